"""The hardware-free demo: a newcomer can read and write con0 (a serial line)
and con1 (Modbus TCP on 127.0.0.1) at once, the first screen is clean on a
terminal that answers the cursor position request, and everything the demo
started is gone when the console exits."""
import os
import re
import shutil
import signal
import sys
import time
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).parent))
from slave_support import plain, wait_until  # noqa: E402
from tty_support import Tty  # noqa: E402

ROOT = Path(__file__).parents[2]
DEMO = ["bash", str(ROOT / "scripts" / "demo.sh")]
PROMPT = "QUORV|default>"


def children(pid):
    found = []
    for status in Path("/proc").glob("[0-9]*/status"):
        try:
            if re.search(rf"^PPid:\s+{pid}$", status.read_text(), re.M):
                found.append(int(status.parent.name))
        except OSError:
            pass
    return found


def alive(pid):
    try:
        return "zombie" not in Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False


def started_by(pid):
    """What the demo started: the line, the two slaves and the console."""
    started = children(pid)
    assert len(started) == 4
    return started


def assert_gone(started):
    wait_until(lambda: not any(alive(pid) for pid in started), what="the demo's processes to end")


@pytest.mark.parametrize("ending", ["exit", "sigterm", "sigkill"])
def test_demo_session(qv, ending):
    env = dict(qv.env, QUORVANT_DEMO_BIN=str(qv.bin))
    child = pexpect.spawn(DEMO[0], DEMO[1:], dimensions=(30, 100),
                          env=env, cwd=str(qv.dir), encoding="latin-1", timeout=20)
    # The prompt written after a command has ended (the prompt redrawn while
    # keys are typed does not follow a line end). Keys typed during an exchange
    # would be read and dropped by its Esc check, so each command waits.
    after_command = r"\n(?:\x1b\[[0-9;]*[A-Za-z])*" + re.escape(PROMPT)

    def run(line):
        child.sendline(line)
        child.expect(after_command)
        return plain(child.before)

    try:
        child.expect_exact("demo_map.csv.")  # the second map line's answer
        child.expect_exact("map con1 ")
        child.expect(after_command)
        started = started_by(child.pid)
        assert run("read con0 hreg 1 10").endswith("\nPress <Esc> to break receiving.")
        # The simulated device: a voltage (0.1 V), frequency (0.01 Hz) and
        # temperature (0.1 C) within their ranges, a 32-bit counter, the
        # cells of the registers the map does not simulate.
        cells = [int(v) for v in run("print hreg 1 10").split("\n")[-1].split()]
        assert 2250 <= cells[0] <= 2350 and 4995 <= cells[1] <= 5005, cells
        assert 200 <= cells[2] <= 240, cells
        assert cells[3:5] == [4660, 65535] and cells[7:] == [42, 1000, 12345], cells
        run("let hreg 20 777")
        assert run("write con0 hreg 20").endswith("\nPress <Esc> to break receiving.")
        run("let hreg 20 0")
        run("read con0 hreg 20")
        assert run("print hreg 20").endswith("\n777 ")  # back from the slave
        run("let hreg 5 0")
        assert run("read con1 hreg 4 2").endswith("\nPress <Esc> to break receiving.")
        assert run("print hreg 4 2").endswith("\n4660 65535 ")  # the same registers over TCP
        # The demo's map, bound to both: the points by name.
        run("read con1 map")
        shown = run("print map con1")
        for point in (r"voltage +2[23]\d(\.\d)? +V +2\d\d\d",
                      r"frequency +(49\.9\d|50(\.0\d)?) +Hz", r"counter +\d+ +\d+",
                      r"model +Quorvant +Quorvant", r"door +[01] "):
            assert re.search(point, shown), shown
        # The counter counts: read again a second later, it has grown.
        counted = int(re.search(r"counter +(\d+)", shown).group(1))
        time.sleep(1.2)
        run("read con1 map counter")
        again = int(re.search(r"counter +(\d+)", run("print map con1 counter")).group(1))
        assert again >= counted + 7, (counted, again)
        folders = {Path(os.readlink(f"/proc/{pid}/cwd")) for pid in started}
        if ending == "exit":
            child.sendline("exit")
        else:
            # On SIGTERM the demo cleans up; killed outright it cannot, but
            # what it started ends with it all the same.
            os.kill(child.pid, signal.SIGTERM if ending == "sigterm" else signal.SIGKILL)
        child.expect(pexpect.EOF)
    finally:
        if child.isalive():
            child.kill(signal.SIGTERM)
        child.expect(pexpect.EOF)
        child.close()
    assert_gone(started)
    demo_folders = [f for f in folders if f.name.startswith("quorvant-demo.")]
    assert len(demo_folders) == 1
    if ending == "sigkill":
        shutil.rmtree(demo_folders[0])
    else:
        assert not demo_folders[0].exists()


def test_first_screen_is_clean(qv):
    """At 80x25 on a terminal that answers the console's cursor position
    request, the answer shows nowhere, and the console shows the six set
    lines, the two map lines with their answers and a fresh prompt with con0
    and con1 ready."""
    qv.env["QUORVANT_DEMO_BIN"] = str(qv.bin)
    t = Tty(qv, command=DEMO, rows=25, cols=80)

    def ready(s):
        # The second map line answered (rows may wrap in a long folder), then the prompt.
        rows = [s.row(n).rstrip() for n in range(1, s.rows + 1)]
        text = "".join(r.ljust(s.cols) for r in rows)
        shown = [r for r in rows if r]
        return text.count("demo_map.csv.") == 2 and shown[-1] == PROMPT
    t.until(ready, "con0 and con1 ready")
    t.pump(0.5)  # whatever else comes on its own
    s = t.screen
    rows = [s.row(n).rstrip() for n in range(1, s.rows + 1)]
    screen = s.dump()
    assert "^[" not in screen and not re.search(r"\d+;\d+R", screen), screen
    title = rows.index("Quorvant v0.1")
    # The banner is wrapped between words, never by the terminal.
    banner = [r for r in rows[:title] if r]
    assert banner and all(len(r) < 80 for r in banner), screen
    assert any("simulates" in r for r in banner), screen
    assert rows[title + 1].startswith(PROMPT + "set dev0 ser /dev/pts/"), screen
    assert rows[title + 2:title + 4] == [PROMPT + "set pro0 rtu 1", PROMPT + "set con0 dev0 pro0"]
    assert rows[title + 4].startswith(PROMPT + "set dev1 net eth0 "), screen
    assert rows[title + 5:title + 7] == [PROMPT + "set pro1 tcp 127.0.0.1",
                                         PROMPT + "set con1 dev1 pro1"], screen
    rest = "".join(r.ljust(s.cols) for r in rows[title + 7:])
    assert re.fullmatch(r"(?:" + re.escape(PROMPT) + r"map con[01] \S+demo_map\.csv *"
                        r"Map of 13 points loaded from \S+demo_map\.csv\. *){2}"
                        + re.escape(PROMPT) + " *", rest), screen
    started = started_by(t.child.pid)
    t.keys("exit\r")
    assert t.finish().exitstatus == 0
    assert_gone(started)


def start_demo(qv):
    env = dict(qv.env, QUORVANT_DEMO_BIN=str(qv.bin))
    child = pexpect.spawn(DEMO[0], DEMO[1:], dimensions=(30, 100),
                          env=env, cwd=str(qv.dir), encoding="latin-1", timeout=20)
    after_command = r"\n(?:\x1b\[[0-9;]*[A-Za-z])*" + re.escape(PROMPT)
    child.expect_exact("demo_map.csv.")  # the second map line's answer
    child.expect_exact("map con1 ")
    child.expect(after_command)

    def run(line):
        child.sendline(line)
        child.expect(after_command)
        return plain(child.before).split("\n")[-1]
    return child, run


def test_demo_registers_change_and_settings_start_afresh(qv):
    child, run = start_demo(qv)
    try:
        # The console starts in fast timing, as its slaves answer.
        assert run("timing").strip() == "Timing: fast, response timeout 1000 ms"
        assert run("timing fast 300").strip() == "Timing: fast, response timeout 300 ms"
        def counter_on(connection):
            run(f"read {connection} hreg 15 2")
            counter, sine = (int(v) for v in run("print hreg 15 2").split())
            assert 0 <= sine <= 2000
            return counter

        # The counter steps each second, seen over the line and over TCP.
        last = counter_on("con0")
        for connection in ("con1", "con0"):
            deadline = time.monotonic() + 5
            while (now := counter_on(connection)) <= last:
                assert time.monotonic() < deadline, f"the counter stays at {now} on {connection}"
            last = now
        child.sendline("exit")
        child.expect(pexpect.EOF)
    finally:
        child.close()
    assert not (qv.dir / "settings").exists(), "the built binary's settings are not touched"
    # The next demo starts afresh, not with the timeout of the last one.
    child, run = start_demo(qv)
    try:
        assert run("timing").strip() == "Timing: fast, response timeout 1000 ms"
        child.sendline("exit")
        child.expect(pexpect.EOF)
    finally:
        child.close()
