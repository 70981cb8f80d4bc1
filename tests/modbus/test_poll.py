"""poll against the libmodbus RTU slave on a virtual serial line, whose values
the test changes while the poll runs: the lines of a pipe and of the csv
file, a slave that stops answering, and the screen on a pseudo-terminal."""
import re

import pytest

import peers
from tty_support import DOWN, ESC, Tty

PROMPT = "QUORV|default>"
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"
MEAN = r"\d+\.\d ms"


def setup(device):
    return ["timing fast 100", f"set dev0 ser {device} 9600 8 n 1", "set pro0 rtu 1",
            "set con0 dev0 pro0"]


def poll_lines(session, n):
    """The next n poll lines of a running session, as they come."""
    lines = []
    while len(lines) < n:
        line = session.out.line()
        if re.match(STAMP, line):
            lines.append(line)
    return lines


def millis(stamp):
    h, m, s = stamp[11:23].split(":")
    return (int(h) * 60 + int(m)) * 60_000 + round(float(s) * 1000)


def test_pipe_lines_follow_the_slave_and_go_to_the_csv_file(qv, line, rtu):
    rtu.set("hreg", 100, [1, 2, 65535])
    commands = setup(line.a) + ["poll con0 hreg 100 3 every 300 times 4 csv values",
                                "print $?", "print hreg 100 3", "exit"]
    s = peers.Session(qv, commands)
    first = poll_lines(s, 2)
    rtu.set("hreg", 101, [777])
    out = s.finish()
    lines = re.findall(f"^{STAMP},.*$", out, re.M)
    assert lines[:2] == first
    assert [l[24:] for l in lines] == ["1,2,65535", "1,2,65535", "1,777,65535", "1,777,65535"]
    # Poll k starts no earlier than k periods after the first (a lower bound
    # only; the stamps are cut to the millisecond).
    times = [millis(l) for l in lines]
    assert all(t - times[0] >= 300 * k - 1 for k, t in enumerate(times)), times
    assert re.sub(STAMP, "T", out) == (
        "Quorvant v0.1\n" + "".join(f"{PROMPT}{c}\n" for c in setup(line.a)[:1])
        + "Timing: fast, response timeout 100 ms\n"
        + "".join(f"{PROMPT}{c}\n" for c in setup(line.a)[1:])
        + f"{PROMPT}poll con0 hreg 100 3 every 300 times 4 csv values\n"
        + "T,1,2,65535\nT,1,2,65535\nT,1,777,65535\nT,1,777,65535\n"
        + re.search(f"Polls: 4, errors: 0, mean response time: {MEAN}\n", out).group(0)
        + f"{PROMPT}print $?\n0\n{PROMPT}print hreg 100 3\n1 777 65535 \n{PROMPT}exit\n\n")
    assert (qv.project() / "values.csv").read_bytes() == (
        "\r\n".join(["time,hreg100,hreg101,hreg102"] + lines) + "\r\n").encode()


def test_a_slave_that_stops_answering(qv, line, rtu):
    rtu.set("hreg", 1, [5, 6])
    commands = setup(line.a) + ["poll con0 hreg 1 2 every 500 times 5", "print $?",
                                "poll con0 hreg 1 every 100 times 2", "print $?", "exit"]
    s = peers.Session(qv, commands)
    poll_lines(s, 2)
    assert rtu.command("mode silent") == "ok"
    out = re.sub(STAMP, "T", s.finish())
    assert re.search(
        f"T,5,6\nT,5,6\nT,no answer\nT,no answer\nT,no answer\n"
        f"Polls: 5, errors: 3, mean response time: {MEAN}\n{PROMPT}print \\$\\?\n0\n", out), out
    # A silent slave's timeout (100 ms) outlasts the period: the slot after
    # each poll that waited is skipped, and counted.
    assert out.endswith(f"times 2\nT,no answer\nT,no answer\n"
                        f"Polls: 2, errors: 2, mean response time: -, skipped slots: 1\n"
                        f"{PROMPT}print $?\n1\n{PROMPT}exit\n\n"), out


def row_with(screen, text):
    rows = [n for n in range(1, screen.rows + 1) if text in screen.row(n)]
    return rows[0] if rows else None


@pytest.mark.parametrize("args,top", [((), 1), (("-f",), 2)])
def test_terminal_screen_follows_the_slave(qv, line, rtu, args, top):
    rtu.set("hreg", 100, [1, 2, 3, 65535])
    t = Tty(qv, args=args, utf8=True)
    for command in setup(line.a):
        t.keys(command + "\r")
    t.keys("poll con0 hreg 100 4 every 500\r")
    s = t.screen
    t.until(lambda s: s.row(top).startswith(f"con0 rtu unit 1 {line.a} 9600 8N1   hreg 100-103   "
                                            "every 500 ms"), "title")
    t.until(lambda s: s.row(top + 4).rstrip() == " 100     1", "the table")
    assert [s.row(top + 4 + k).rstrip() for k in range(4)] == [
        " 100     1", " 101     2", " 102     3", " 103 65535"]
    assert s.row(top + 2).startswith("Errors: no answer 0, exception 0, malformed 0")
    assert s.row(top + 24 - (top - 1) * 2).startswith("Arrows cell  PgUp/PgDn page  F format: decimal")
    # The first value is chosen (its colours inverted); a value that changed
    # shows in yellow until the next poll.
    assert s.cell_colours(top + 4, 10) == (0, 7)
    rtu.set("hreg", 101, [777])
    t.until(lambda s: s.row(top + 5).rstrip() == " 101   777" and
            s.cell_colours(top + 5, 10)[0] == 14, "the changed value highlighted")
    t.keys(DOWN)
    trend = top + 21 - (top - 1) * 2
    t.until(lambda s: s.cell_colours(top + 5, 10) == (0, 7), "the second value chosen")
    t.until(lambda s: re.fullmatch(r"hreg101 ▁+█+  min 2  max 777", s.row(trend).rstrip()),
            "the trend of the second value")
    t.keys("f")
    t.until(lambda s: s.row(top + 5).rstrip() == " 101 0309", "hex")
    t.keys(ESC)
    t.until(lambda s: s.row(top).startswith("Polls: "), "the summary")
    assert re.fullmatch(f"Polls: \\d+, errors: 0, mean response time: {MEAN}", s.row(top).rstrip())
    t.row_is(top + 1, PROMPT)
    # Nothing of the poll is left: the rest of the working window is empty,
    # and the bars of the full-screen layout are still there.
    last = 25 if top == 1 else 24
    assert all(s.row(n).strip() == "" for n in range(top + 2, last + 1)), s.dump()
    if top == 2:
        assert s.row(1).startswith(" Quorvant v0.1") and s.row(25).startswith(" F1 help")
    assert (s.top, s.bottom) == (top - 1, last - 1)
    t.keys("exit\r")
    assert t.finish().exitstatus == 0


@pytest.mark.parametrize("args,top", [((), 1), (("-f",), 2)])
def test_ctrl_c_leaves_the_poll_screen_restored(qv, line, rtu, args, top):
    """Ctrl-C ends the poll as Esc does and the program as exit does: the
    screen is restored, the summary written, the settings saved."""
    import signal
    rtu.set("hreg", 100, [5])
    t = Tty(qv, args=args, utf8=True)
    for command in setup(line.a):
        t.keys(command + "\r")
    t.keys("poll con0 hreg 100 every 200\r")
    t.until(lambda s: s.row(top + 4).rstrip() == " 100     5", "the table")
    t.keys("\x03")
    child = t.finish()
    assert child.signalstatus == signal.SIGINT
    s = t.screen
    assert (s.top, s.bottom) == (0, s.rows - 1) and (s.fg, s.bg) == (None, None)
    rows = [s.row(n).rstrip() for n in range(1, s.rows + 1)]
    if top == 1:
        assert re.fullmatch(f"Polls: \\d+, errors: 0, mean response time: {MEAN}", rows[0]), rows
        assert not any("Arrows cell" in r or r.startswith(" 100 ") for r in rows), rows
    else:
        assert not any(rows), "the full screen is cleared"
    ini = (qv.dir / "settings" / "quorvant.ini").read_text()
    assert "timeout=100" in ini and "line4=poll con0 hreg 100 every 200" in ini


def test_the_poll_view_follows_the_window_size(qv, line, rtu):
    rtu.set("hreg", 100, [1, 2, 3, 4])
    t = Tty(qv, utf8=True)
    for command in setup(line.a):
        t.keys(command + "\r")
    t.keys("poll con0 hreg 100 4 every 200\r")
    t.until(lambda s: s.row(25).startswith("Arrows cell"), "the keys at the bottom")
    t.resize(30, 100)
    t.until(lambda s: s.row(30).startswith("Arrows cell") and s.row(1).startswith("con0 rtu unit 1")
            and s.row(5).rstrip() == " 100     1" and s.row(27).startswith("hreg100 "),
            "the view at 100x30, the trend three rows above the keys")
    t.resize(20, 70)
    t.until(lambda s: s.row(1).startswith("Minimal terminal size is 80x25!"), "the size message")
    t.resize(25, 80)
    t.until(lambda s: s.row(25).startswith("Arrows cell") and s.row(8).rstrip() == " 103     4",
            "the view at 80x25")
    t.keys(ESC)
    t.until(lambda s: s.row(1).startswith("Polls: "), "the summary")
    t.keys("exit\r")
    assert t.finish().exitstatus == 0
def test_polls_keep_to_a_fixed_schedule_over_tcp(qv, tcp_binary):
    """Poll k starts k periods after the first, whatever each took: the
    lateness of one start is not carried into the next, so the last poll is
    on its slot, and the slots a poll overran are the ones counted skipped."""
    server = peers.tcp_server(tcp_binary)
    try:
        server.set("hreg", 1, [42])
        commands = [f"set dev0 net eth0 {server.port}", "set pro0 tcp 127.0.0.1 1",
                    "set con0 dev0 pro0", "poll con0 hreg 1 every 100 times 20", "exit"]
        out = qv.run("\n".join(commands) + "\n", timeout=60).out
    finally:
        server.stop()
    lines = re.findall(f"^{STAMP},42$", out, re.M)
    assert len(lines) == 20, out
    skipped = re.search(r"Polls: 20, errors: 0, mean response time: [\d.]+ ms(, skipped slots: (\d+))?\n",
                        out)
    assert skipped, out
    times = [millis(l) for l in lines]
    slots = [round((t - times[0]) / 100) for t in times]
    assert slots == sorted(set(slots)), times
    assert slots[-1] == 19 + int(skipped.group(2) or 0), times
    # No start before its slot; the last no later than a wake-up's delay after it.
    assert all(t - times[0] >= 100 * s - 1 for s, t in zip(slots, times)), times
    assert times[-1] - times[0] - 100 * slots[-1] <= 40, times
