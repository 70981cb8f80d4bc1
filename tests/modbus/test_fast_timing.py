"""Fast timing end to end: the built binary as master, slave and gateway
against third-party peers (libmodbus, pymodbus, mbpoll) on the line
simulator, whose record shows when each character was on the line. What the
user sees is the transcript of classic timing; only the time differs."""
import fcntl
import os
import subprocess
import time

import pytest

import linesim
import peers
from linesim import silence_before, t15, t35
from slave_support import RawPort, ScriptProcess, holds_open, rtu, slave_script, wait_until
from test_master import COILS, PARSE, PRESS, PROMPT, connection, read_then_esc, transcript
from test_slave import mbpoll_values, pymodbus_client, run_mbpoll
from test_slave_gateway import front_master, gateway_script

SIM_SETTINGS = 38400  # the simulator's default for this module (see conftest.sim)
BAUD = SIM_SETTINGS


def timing(qv, mode="fast", timeout=1000):
    """The program folder starts in this timing, as its saved settings say."""
    (qv.dir / "settings").mkdir(exist_ok=True)
    (qv.dir / "settings" / "quorvant.ini").write_text(
        f"[modbus]\r\ntiming={mode}\r\ntimeout={timeout}\r\n")


def run(qv, setup, commands):
    return qv.run("\n".join(setup + commands + ["exit"]) + "\n", timeout=120)


def frames(record, direction):
    """The record's frames of one direction ("ab": Quorvant's end sends)."""
    found = {}
    for r in record:
        if r.direction == direction:
            found.setdefault(r.frame, []).append(r)
    return [found[k] for k in sorted(found)]


def received(frame):
    return bytes(r.byte for r in frame if r.byte is not None)


def gaps(frame):
    return [b.start - a.end for a, b in zip(frame, frame[1:])]


def check_requests(record, baud):
    """Every request of Quorvant's end went out in one burst, and only after
    the line had been quiet for 3.5 characters."""
    for frame in frames(record, "ab"):
        assert gaps(frame) == pytest.approx([0] * (len(frame) - 1), abs=1e-6)
        assert silence_before(record, record.index(frame[0])) >= t35(baud)


@pytest.fixture
def ascii_sim():
    """A second simulated line, the pymodbus ASCII slave (unit 2) on its end b."""
    with linesim.LineSim() as line:
        line.slave = peers.pymodbus_slave(line.b, unit=2, framing="ascii", baud=BAUD)
        yield line
        line.slave.stop()


def test_master_reads_writes_and_copies_rtu_and_ascii(qv, sim, sim_rtu, ascii_sim):
    timing(qv)
    sim_rtu.set("dinp", 10, [1, 0, 0, 1, 1])
    sim_rtu.set("ireg", 30, [0, 1, 65535])
    sim_rtu.set("hreg", 100, [10, 258, 65535])
    ascii_sim.slave.set("coil", 1, COILS)
    setup = connection(0, sim.a, "rtu", 1, BAUD) + connection(1, ascii_sim.a, "ascii", 2, BAUD)
    commands = ["read con0 dinp 10 5", "read con0 ireg 30 3",
                "copy con0 hreg con1 hreg 100 3",   # 03 over RTU, 16 over ASCII
                "copy con1 coil con0 coil 1 11",    # 01 over ASCII, 15 over RTU
                "let hreg 7 4660", "write con1 hreg 7 1",
                "print dinp 10 5", "print ireg 30 3"]
    r = run(qv, setup, commands)
    assert r.out == transcript(setup, commands, [
        [PRESS], [PRESS], [PRESS, PRESS], [PRESS, PRESS], [], [PRESS],
        ["TRUE FALSE FALSE TRUE TRUE "], ["0 1 65535 "]])
    assert ascii_sim.slave.get("hreg", 100, 3) == [10, 258, 65535]
    assert ascii_sim.slave.get("hreg", 7, 1) == [4660]
    assert sim_rtu.get("coil", 1, 12) == COILS + [0]
    check_requests(sim.record(), BAUD)
    # ASCII requests go out in one burst too (no quiet time is kept for them).
    assert all(gaps(f) == pytest.approx([0] * (len(f) - 1), abs=1e-6)
               for f in frames(ascii_sim.record(), "ab"))


@pytest.mark.parametrize("sim", [115200], indirect=True)
@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_master_longest_frames_with_pymodbus(qv, sim, framing):
    """125 registers read (255 bytes in RTU, 511 characters in ASCII) and 100
    written, five times over: a long reply that the host hands over in pieces
    is still one reply."""
    slave = peers.pymodbus_slave(sim.b, unit=3, framing=framing, baud=115200)
    try:
        values = [(7 * i) % 65536 for i in range(1, 126)]
        slave.set("hreg", 1, values)
        timing(qv)
        setup = connection(0, sim.a, framing, 3, 115200)
        commands = []
        for i in range(5):
            commands += ["read con0 hreg 1 125", f"let hreg {1000 + i} {i + 1}",
                         "write con0 hreg 1000 100"]
        commands += ["print hreg 1 125"]
        r = run(qv, setup, commands)
        assert r.out == transcript(setup, commands, [[PRESS], [], [PRESS]] * 5 +
                                   [[" ".join(map(str, values)) + " "]])
        assert slave.get("hreg", 1000, 101) == [1, 2, 3, 4, 5] + [0] * 96
    finally:
        slave.stop()
    if framing == "rtu":
        check_requests(sim.record(), 115200)


ALLOWANCE = 0.020  # what the host may add to a silence before a reply still owed bytes is cut
REPLY = 9  # bytes of the reply to a read of two registers


def reply_of(record):
    return frames(record, "ba")[0]


def gap_between(low, high):
    def check(record):
        assert low < gaps(reply_of(record))[3] < high
    return check


def late(seconds):
    def check(record):
        request, reply = frames(record, "ab")[0], reply_of(record)
        assert reply[0].start - request[-1].end > seconds
    return check


def kinds(expected):
    def check(record):
        assert [r.kind for r in reply_of(record)] == expected
    return check


# name: (timeout ms, switch the fault on, lines of the read, values printed after it, check)
FAULTS = {
    "a pause above t1.5 and below t3.5 is bridged":
        (1000, lambda s: s.pause("b", 3, 0.0012), [PRESS], "1111 2222 ",
         gap_between(t15(BAUD), t35(BAUD))),
    "a pause that a host may add is bridged":
        (1000, lambda s: s.pause("b", 3, 0.010), [PRESS], "1111 2222 ",
         gap_between(t35(BAUD), t35(BAUD) + ALLOWANCE)),
    "a longer pause cuts the reply":
        (1000, lambda s: s.pause("b", 3, 0.060), [PRESS, PARSE], "0 0 ",
         gap_between(t35(BAUD) + ALLOWANCE, 1.0)),
    "a reply after the timeout is a silent slave":
        (100, lambda s: s.delay("b", 0.300), [PRESS, PARSE], "0 0 ", late(0.100)),
    "noise before the reply":
        (1000, lambda s: s.noise("b", b"\xff\x00"), [PRESS, PARSE], "0 0 ",
         kinds(["noise", "noise"] + ["data"] * REPLY)),
    "a dropped CRC byte ends the reply by silence":
        (1000, lambda s: s.drop("b", REPLY - 1), [PRESS], "1111 2222 ",
         kinds(["data"] * (REPLY - 1) + ["drop"])),
}


@pytest.mark.parametrize("name", FAULTS)
def test_master_faults_on_the_line(qv, sim, sim_rtu, name):
    timeout, switch_on, lines, values, check = FAULTS[name]
    sim_rtu.set("hreg", 7, [1111, 2222, 3333])
    timing(qv, timeout=timeout)
    setup = connection(0, sim.a, "rtu", 1, BAUD)
    switch_on(sim)
    commands = ["read con0 hreg 7 2", "print hreg 7 2"]
    r = run(qv, setup, commands)
    assert r.out == transcript(setup, commands, [lines, [values]])
    # Once the line has carried what the slave sent, the next run reads clean.
    sent = REPLY + (2 if "noise" in name else 0)
    wait_until(lambda: len([r for r in sim.record() if r.direction == "ba"]) == sent,
               what="the reply to pass the line")
    record = sim.record()
    check(record)
    check_requests(record, BAUD)
    commands = ["read con0 hreg 9 1", "print hreg 9 1"]
    assert run(qv, setup, commands).out == transcript(setup, commands, [[PRESS], ["3333 "]])


@pytest.mark.parametrize("quorvant,peer", [("38400 8 n 1", "19200"), ("38400 8 o 1", "38400 8N1")],
                         ids=["baud rate", "parity"])
def test_master_fails_on_wrong_line_settings(qv, rtu_binary, sim, quorvant, peer):
    p = linesim.Settings.parse(peer)
    slave = peers.rtu_slave(rtu_binary, sim.b, baud=p.baud, parity=p.parity.lower())
    try:
        timing(qv, timeout=100)
        baud, frame = quorvant.split(" ", 1)
        setup = connection(0, sim.a, "rtu", 1, baud, frame)
        commands = ["read con0 hreg 1 1"]
        assert run(qv, setup, commands).out == transcript(setup, commands, [[PRESS, PARSE]])
        assert slave.command("requests") == "0"
    finally:
        slave.stop()
    request = frames(sim.record(), "ab")[0]
    assert len(request) == 8 and all(r.byte != r.sent for r in request)


def test_classic_and_fast_show_the_same_transcript(qv, sim, sim_rtu, ascii_sim):
    """One script, echo hex, against the same two slaves in both timings:
    values, an exception, a silent unit, $?. (Noise before a reply gives
    err28 in both, but fast timing ends the frame where its length or a
    silence says, so its echo may show fewer of the bytes that follow.)"""
    sim_rtu.set("hreg", 7, [1111, 2222])
    ascii_sim.slave.set("coil", 1, COILS)
    # Unit 5 is silent on the ASCII line (libmodbus would take our next
    # request for unit 5's answer and drop it).
    setup = (connection(0, sim.a, "rtu", 1, BAUD) + connection(1, ascii_sim.a, "ascii", 2, BAUD)
             + connection(2, ascii_sim.a, "ascii", 5, BAUD))
    commands = ["echo hex", "read con0 hreg 7 2", "print hreg 7 2",
                "let hreg 20 5", "write con1 hreg 20 1", "read con1 coil 1 11",
                "read con1 hreg 4999 2", "read con2 hreg 1 1", "print $?", "print coil 1 11",
                "echo off"]
    shown = {}
    for mode in ("classic", "fast"):
        timing(qv, mode)
        r = run(qv, setup, commands)
        assert r.returncode == 0
        shown[mode] = r.out
    assert shown["classic"] == shown["fast"]
    out = shown["fast"]
    assert out.count(PARSE) == 1 and "Modbus error: illegal data address." in out
    assert f"{PROMPT}print hreg 7 2\n1111 2222 \n" in out
    assert "\n01 03 00 07 00 02 75 CA \n01 03 04 04 57 08 AE CC AF \n" in out
    assert ascii_sim.slave.get("hreg", 20, 1) == [5]


SLAVE_VALUES = ["timing fast", "let hreg 1 4660", "let hreg 2 0", "let hreg 3 65535",
                "let ireg 5 111", "let coil 3 1"]


@pytest.fixture
def fast_slave(qv, sim, request):
    """mbsrv in fast timing on `sim.a` (RTU unless the test says "ascii"),
    unit 1, 38400 8N1, with SLAVE_VALUES in its buffer."""
    framing = getattr(request, "param", "rtu")
    proc = ScriptProcess(qv, slave_script(sim.a, framing, 1, SLAVE_VALUES))
    proc.wait_open(sim.a)
    yield framing
    proc.finish()


@pytest.mark.parametrize("fast_slave", ["rtu", "ascii"], indirect=True)
def test_slave_answers_pymodbus(sim, fast_slave):
    client = pymodbus_client(sim.b, fast_slave)
    try:
        assert client.read_holding_registers(1, 3, slave=1).registers == [4660, 0, 65535]
        assert client.read_input_registers(5, 1, slave=1).registers == [111]
        assert not client.write_registers(20, [7, 8, 9], slave=1).isError()
        assert client.read_holding_registers(20, 3, slave=1).registers == [7, 8, 9]
        assert not client.write_coils(30, [True, False, True], slave=1).isError()
        assert client.read_coils(1, 3, slave=1).bits[:3] == [False, False, True]
        assert client.read_coils(30, 3, slave=1).bits[:3] == [True, False, True]
        rr = client.read_holding_registers(0, 1, slave=1)
        assert rr.isError() and rr.exception_code == 2
        # The longest requests and answers: 100 registers written, 125 read.
        values = [(977 * i) % 65536 for i in range(125)]
        assert not client.write_registers(100, values[:100], slave=1).isError()
        assert not client.write_registers(200, values[100:], slave=1).isError()
        assert client.read_holding_registers(100, 125, slave=1).registers == values
    finally:
        client.close()
    answers = frames(sim.record(), "ab")
    assert len(answers) == 11
    assert all(gaps(f) == pytest.approx([0] * (len(f) - 1), abs=1e-6) for f in answers)


def test_slave_answers_mbpoll(sim, fast_slave):
    r = run_mbpoll(sim.b, "-t", "4", "-r", "1", "-c", "3")
    assert mbpoll_values(r.stdout) == {1: 4660, 2: 0, 3: 65535}, r.all
    r = run_mbpoll(sim.b, "-t", "4", "-r", "40", values=(5, 6))
    assert r.returncode == 0 and "Written 2 references" in r.stdout, r.all
    r = run_mbpoll(sim.b, "-t", "4", "-r", "40", "-c", "2")
    assert mbpoll_values(r.stdout) == {40: 5, 41: 6}, r.all


def test_slave_answers_two_requests_back_to_back(sim, fast_slave):
    """Two requests with no silence between them: each is whole at its own
    length, so both are answered (classic timing takes them as one frame)."""
    port = RawPort(sim.b, BAUD)
    try:
        sim.hold("b")
        port.send(rtu(1, 3, 0, 1, 0, 1))
        time.sleep(0.02)  # a silence above the simulator's quiet time: a second frame
        port.send(rtu(1, 3, 0, 3, 0, 1))
        assert port.collect(quiet=0.3) == rtu(1, 3, 2, 0x12, 0x34) + rtu(1, 3, 2, 0xFF, 0xFF)
    finally:
        port.close()
    first, second = frames(sim.record(), "ba")
    assert second[0].start == pytest.approx(first[-1].end, abs=1e-6)


def test_gateway_forwards_in_fast_timing(qv, rtu_binary, sim):
    """A pymodbus master in front, the libmodbus slave (unit 5) behind, both
    lines simulated; every forwarded request waits for a quiet line."""
    with linesim.LineSim() as back:
        target = peers.rtu_slave(rtu_binary, back.b, 5, BAUD)
        gateway = ScriptProcess(qv, "timing fast\n" + gateway_script(sim.a, back.a, "rtu"))
        client = None
        try:
            target.set("hreg", 10, [111, 222])
            gateway.wait_open(sim.a)
            client = front_master(sim.b, "rtu")
            assert client.read_holding_registers(10, 2, slave=1).registers == [111, 222]
            assert not client.write_registers(20, [5, 6, 7], slave=1).isError()
            assert target.get("hreg", 20, 3) == [5, 6, 7]
            assert not client.write_coils(40, [True, False, True], slave=1).isError()
            assert client.read_coils(40, 3, slave=1).bits[:3] == [True, False, True]
        finally:
            if client:
                client.close()
            out = gateway.finish()
            target.stop()
        assert out.count(PRESS) == 4
        check_requests(back.record(), BAUD)
        assert len(frames(back.record(), "ab")) == 4


@pytest.mark.parametrize("mode", ["classic", "fast"])
def test_serwrite_in_one_burst(qv, sim, mode):
    timing(qv, mode)
    port = RawPort(sim.b, BAUD)
    try:
        r = qv.run(f'set dev0 ser {sim.a} {BAUD} 8 n 1\nserwrite dev0 "AT\\ Z"\nprint $?\nexit\n')
        assert r.out.endswith("serwrite dev0 \"AT\\ Z\"\nQUORV|default>print $?\n0\n"
                              "QUORV|default>exit\n\n")
        assert port.collect(quiet=0.2) == b"AT Z"
    finally:
        port.close()
    sent = [r for r in sim.record() if r.direction == "ab"]
    if mode == "fast":
        assert gaps(sent) == pytest.approx([0, 0, 0], abs=1e-6)
    else:
        # Classic bytes leave at least 10 ms apart. The record can see a byte a
        # few ms late when the simulator wakes late, which shortens one gap and
        # lengthens the next, so the check is on the whole span of the three.
        assert sum(gaps(sent)) >= 3 * 0.010 - 0.005


def test_esc_ends_a_fast_wait_at_once(qv, sim):
    """A silent line and a response timeout of a minute: Esc ends the wait."""
    pytest.importorskip("pexpect")
    timing(qv, timeout=60000)
    read_then_esc(qv, sim.a, BAUD, within=20.0)
    assert len(frames(sim.record(), "ab")) == 1


def locked_by_another(device):
    """True when a second program finds the device locked (taken with flock)."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    else:
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    finally:
        os.close(fd)


def test_port_stays_open_and_locked_until_a_quiet_spell(qv, sim, sim_rtu):
    """Fast reads keep the port open and locked between them; it is given up
    after `[modbus] port_idle_ms` without an exchange, and opened again by
    the next read."""
    sim_rtu.set("hreg", 100, [5, 6])
    (qv.dir / "settings").mkdir(exist_ok=True)
    (qv.dir / "settings" / "quorvant.ini").write_text(
        "[modbus]\r\ntiming=fast\r\ntimeout=1000\r\nport_idle_ms=3000\r\n")
    proc = subprocess.Popen([str(qv.bin)], cwd=qv.dir, env=qv.env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        lines = connection(0, sim.a, "rtu", 1, BAUD) + ["read con0 hreg 100 2"] * 3
        proc.stdin.write(("\n".join(lines) + "\n").encode())
        proc.stdin.flush()
        wait_until(lambda: sim_rtu_requests(sim) >= 3, 10, "three requests")
        # The third reply may still be on its way: the port is held meanwhile.
        assert holds_open(proc.pid, sim.a)
        assert locked_by_another(sim.a)
        wait_until(lambda: not holds_open(proc.pid, sim.a), 15, "the port to be closed")
        assert not locked_by_another(sim.a)
        proc.stdin.write(b"read con0 hreg 100 2\nprint hreg 100 2\nexit\n")
        proc.stdin.flush()
        out, _ = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert out.decode().count(PRESS) == 4
    assert "5 6 \n" in out.decode()
    assert sim_rtu_requests(sim) == 4


def sim_rtu_requests(sim):
    return len(frames(sim.record(), "ab"))
