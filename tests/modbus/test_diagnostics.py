"""mbinfo, mbping, single writes and scan from the built binary against
slaves nobody here wrote (pymodbus on a virtual serial line and over TCP,
the libmodbus RTU slave), the line settings scan on the line simulator, and
the scan's progress row on a pseudo-terminal."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

import peers

sys.path.insert(0, str(Path(__file__).parents[1] / "shell"))
from test_console_tty import ESC, Tty, prompt_row  # noqa: E402

PRESS = "Press <Esc> to break receiving."
PROMPT = "QUORV|default>"


def outputs(qv, setup, commands):
    """Runs the lines through a pipe; the output of each command, as lines."""
    r = qv.run("\n".join(setup + commands + ["exit"]) + "\n", timeout=300)
    parts = r.out.split(PROMPT)[1 + len(setup):]
    shown = [part.split("\n")[1:-1] for part in parts[:len(commands)]]
    for command, part in zip(commands, parts):
        assert part.startswith(command + "\n"), r.out
    return shown


def serial(device, uid, framing="rtu", baud=9600, frame="8 n 1"):
    return [f"set dev0 ser {device} {baud} {frame}", f"set pro0 {framing} {uid}",
            "set con0 dev0 pro0"]


PING_LINE = re.compile(r"\d+: reply in \d+\.\d{3} ms")
FIGURES = re.compile(r"Round trip min/mean/max: (\d+\.\d{3})/(\d+\.\d{3})/(\d+\.\d{3}) ms")


@pytest.fixture(params=["rtu", "ascii", "tcp"])
def pymodbus_unit3(request, line):
    """pymodbus serving unit 3 on a serial line (RTU or ASCII, 9600 8N1) or at
    a TCP port of 127.0.0.1; the Quorvant lines that make con0 reach it."""
    if request.param == "tcp":
        slave = peers.pymodbus_slave("0", unit=3, framing="tcp")
        setup = [f"set dev0 net eth0 {slave.command('port')}", "set pro0 tcp 127.0.0.1 3",
                 "set con0 dev0 pro0"]
    else:
        slave = peers.pymodbus_slave(line.b, unit=3, framing=request.param)
        setup = serial(line.a, 3, request.param)
    yield slave, setup, request.param
    slave.stop()


# The single write requests, as the echo shows them: hex digit pairs, or
# the text of ASCII frames.
SINGLE_WRITES = {
    "hex": ["03 06 00 14 00 4D", "03 06 00 15 FF FF", "03 05 00 04 FF 00", "03 05 00 05 00 00"],
    "on": [":03060014004D", ":03060015FFFF", ":03050004FF00", ":030500050000"],
}


def test_identify_ping_and_write_singly_against_pymodbus(qv, pymodbus_unit3):
    slave, setup, framing = pymodbus_unit3
    echo = "on" if framing == "ascii" else "hex"
    slave.set("coil", 5, [1])
    commands = ["timing fast 500", "mbinfo con0", "mbping con0 3", "print $?",
                "let hreg 20 77", "let hreg 21 65535", "let coil 4 1", f"echo {echo}",
                "write con0 hreg 20 2 single", "write con0 coil 4 2 single", "echo off"]
    out = dict(zip(commands, outputs(qv, setup, commands)))
    assert out["mbinfo con0"] == [PRESS, "VendorName:          Pymodbus",
                                  "ProductCode:         PM",
                                  "MajorMinorRevision:  3.0",
                                  "VendorUrl:           http://localhost/",
                                  "ProductName:         Test slave",
                                  "ModelName:           TS-1"]
    ping = out["mbping con0 3"]
    assert ping[:2] == [PRESS, "Ping of unit 3 with return query data (function 8):"]
    assert all(PING_LINE.fullmatch(line) for line in ping[2:5]), ping
    assert ping[5] == "3 sent, 3 answered, 0 lost"
    low, mean, high = map(float, FIGURES.fullmatch(ping[6]).groups())
    assert 0 < low <= mean <= high
    assert out["print $?"] == ["0"]
    # Each cell went as its own function 6 or 5 request.
    sent = " ".join(out["write con0 hreg 20 2 single"] + out["write con0 coil 4 2 single"])
    for request in SINGLE_WRITES[echo]:
        assert request in sent, sent
    assert slave.get("hreg", 20, 2) == [77, 65535]
    assert slave.get("coil", 4, 2) == [1, 0]


def test_libmodbus_slave_in_classic_timing(qv, line, rtu):
    """libmodbus does not know functions 43 and 8 and leaves them unanswered:
    mbinfo falls back to its server id and mbping to a register read; the
    single writes land in its cells."""
    version = subprocess.run(["pkg-config", "--modversion", "libmodbus"], capture_output=True,
                             text=True, check=True).stdout.strip()
    rtu.set("coil", 11, [1])
    commands = ["mbinfo con0", "mbping con0 2", "let hreg 5 1", "let hreg 6 2", "let coil 10 1",
                "write con0 hreg 5 2 single", "write con0 coil 10 2 single"]
    out = dict(zip(commands, outputs(qv, serial(line.a, 1), commands)))
    assert out["mbinfo con0"] == [PRESS, "Read device identification (function 43): no reply",
                                  "Server ID:       B4", "Run indicator:   on",
                                  "Additional data: LMB" + version]
    ping = out["mbping con0 2"]
    assert ping[1] == "Ping of unit 1 with a read of hreg 1 (function 3):"
    assert ping[4] == "2 sent, 2 answered, 0 lost"
    # Classic timing: every reply ends after a second of quiet.
    assert float(FIGURES.fullmatch(ping[5]).group(1)) >= 1000
    assert out["write con0 hreg 5 2 single"] == [PRESS]
    assert rtu.get("hreg", 5, 2) == [1, 2]
    assert rtu.get("coil", 10, 2) == [1, 0]


def test_scan_finds_two_pymodbus_units_among_silent_ids(qv, line):
    slave = peers.pymodbus_slave(line.b, unit="3,7", framing="rtu")
    try:
        commands = ["timing fast 100", "scan con0 1 10", "print $?", "scan con0 4 6",
                    "print $?"]
        out = outputs(qv, serial(line.a, 1), commands)
    finally:
        slave.stop()
    assert out[1:] == [[PRESS, "Unit 3 answers.", "Unit 7 answers.", "Answered: 2 of 10 tried."],
                       ["0"], [PRESS, "Answered: 0 of 3 tried."], ["1"]]


@pytest.mark.parametrize("sim", ["38400 8E1"], indirect=True)
def test_scan_finds_the_line_settings_on_the_simulator(qv, sim, sim_rtu):
    """A libmodbus slave at 38400 8E1: the scan finds its baud rate and its
    RTU framing, and refuses odd parity and two stop bits. This machine's
    pseudo-terminals do not show even parity (it reads as none), so the
    simulator passes 8N1 as well as 8E1: both are listed, and the test can
    show no more than that about the parity."""
    commands = ["timing fast 100", "scan dev0", "print $?"]
    out = outputs(qv, serial(sim.a, 1), commands)
    assert out[1] == [PRESS, "Answer at 38400 8N1 rtu.", "Answer at 38400 8E1 rtu.",
                      "Answered: 2 of 64 tried."]
    assert out[2] == ["0"]


def test_scan_on_a_terminal_draws_one_row_and_stops_on_esc(qv, line):
    slave = peers.pymodbus_slave(line.b, unit=7, framing="rtu")
    try:
        t = Tty(qv)
        prompt_row(t)
        for command in serial(line.a, 1) + ["timing fast 50", "scan con0 1 12"]:
            t.keys(command + "\r")
        bar = re.compile(r"\[[#.]{20}\] \d+/12 unit \d+")
        t.until(lambda s: any(bar.fullmatch(s.row(n).rstrip()) for n in range(1, 26)), "bar")
        t.until(lambda s: any(s.row(n).startswith("Answered: 1 of 12 tried.")
                              for n in range(1, 26)), "scan summary")
        rows = [t.screen.row(n).rstrip() for n in range(1, 26)]
        end = rows.index("Answered: 1 of 12 tried.")
        assert rows[end - 2:end] == [PRESS, "Unit 7 answers."]
        assert not any("[#" in row or "/12" in row for row in rows)

        # A long scan: Esc at the bar ends it with its figures.
        t.keys("scan con0\r")
        long_bar = re.compile(r"\[[#.]{20}\] (\d+)/247 unit \d+")
        t.until(lambda s: any((m := long_bar.fullmatch(s.row(n).rstrip())) and int(m.group(1)) > 8
                              for n in range(1, 26)), "the bar past unit 8")
        t.keys(ESC)
        stopped = re.compile(r"Answered: 1 of \d+ tried, stopped with <Esc>\.")
        t.until(lambda s: any(stopped.fullmatch(s.row(n).rstrip()) for n in range(1, 26)),
                "stopped scan")
        assert not any(long_bar.search(t.screen.row(n)) for n in range(1, 26))
        t.keys("exit\r")
        assert t.finish().exitstatus == 0
    finally:
        slave.stop()
