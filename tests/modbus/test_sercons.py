"""sercons, serread and serwrite over a virtual line driven by the test; keys
through a pseudo-terminal where a command needs them."""
import os
import re
import sys
from pathlib import Path

import pexpect
import pytest

sys.path.insert(0, str(Path(__file__).parent))
from peers import PtyPair  # noqa: E402
from slave_support import SERIAL_SETTINGS, RawPort, ScriptProcess, holds_open, waits_on, wait_until  # noqa: E402

BAUD = int(SERIAL_SETTINGS.split()[0])
PROMPT = "QUORV|default>"


@pytest.fixture
def line():
    ln = PtyPair()
    port = RawPort(ln.b, BAUD)
    yield ln, port
    port.close()
    ln.close()


def receive(port, n, timeout=5.0):
    """The next n bytes from the test's end of the line."""
    buf = bytearray()

    def more():
        buf.extend(port.port.read(n - len(buf)))
        return len(buf) >= n
    wait_until(more, timeout, f"{n} bytes on the line")
    return bytes(buf)


def shown(text):
    """A pattern for `text` as the screen shows it: colour changes may come
    between its characters."""
    return "(?:\x1b\\[[0-9;]*m)*".join(re.escape(c) for c in text)


def start_console(qv, line_a):
    child = qv.spawn()
    child.expect_exact(PROMPT)
    child.sendline(f"set dev0 ser {line_a} {SERIAL_SETTINGS}")
    child.expect_exact(PROMPT)
    return child


def test_sercons_sends_keys_shows_bytes_and_logs_them(qv, line):
    ln, port = line
    (qv.project() / "console.log").parent.mkdir(exist_ok=True)
    (qv.project() / "console.log").write_bytes(b"an older run")
    child = start_console(qv, ln.a)
    child.sendline("sercons dev0")
    child.expect_exact("Press <Esc> to break receiving.")
    wait_until(lambda: waits_on(child.pid, ln.a), what="sercons to open the line")
    child.send("a")
    assert receive(port, 1) == b"a"
    port.send(b"OK\r")
    child.expect(shown("OK"))
    child.send("b")
    assert receive(port, 1) == b"b"
    child.send("\x1b")
    assert receive(port, 1) == b"\x1b"
    child.expect_exact(PROMPT)
    wait_until(lambda: not holds_open(child.pid, ln.a), what="sercons to close the line")
    assert (qv.project() / "console.log").read_bytes() == b"aOK\rb\x1b"
    child.sendline("exit")
    child.expect(pexpect.EOF)


def test_sercons_on_a_full_disk_logs_whole_bytes_says_the_loss_and_goes_on(qv, line, small_disk):
    ln, port = line
    disk = small_disk()
    qv.project().symlink_to(disk.path)  # the default folder, where console.log goes
    page = os.sysconf("SC_PAGE_SIZE")
    before = b"before"
    # More than the log's last page holds once the disk is full.
    during = b"".join(b"%04d\r" % i for i in range(2 * page // 5))
    child = start_console(qv, ln.a)
    child.sendline("sercons dev0")
    child.expect_exact("Press <Esc> to break receiving.")
    wait_until(lambda: waits_on(child.pid, ln.a), what="sercons to open the line")
    port.send(before)
    child.expect(shown("before"))
    disk.fill()
    port.send(during)
    child.expect(shown(during[-5:-1].decode()), timeout=30)
    disk.free()
    port.send(b"after")
    child.expect(shown("after"))
    child.send("\x1b")
    assert receive(port, 1) == b"\x1b"
    child.expect(r"Console log: (\d+) bytes lost: No space left on device\.\r*\n")
    lost = int(child.match.group(1))
    child.expect_exact(PROMPT)
    log = (disk.path / "console.log").read_bytes()
    # The log's page was filled to its end, the rest lost until the room came
    # back, and nothing else changed.
    kept = len(before) + len(during) - lost
    assert kept % page == 0 and 0 < lost < len(during)
    assert log == (before + during)[:kept] + b"after\x1b"
    child.sendline("exit")
    child.expect(pexpect.EOF)


def test_serread_shows_hex_echo_and_the_text_after_esc(qv, line):
    ln, port = line
    child = start_console(qv, ln.a)
    child.sendline("echo hex")
    child.expect_exact(PROMPT)
    child.sendline("serread dev0")
    child.expect_exact("Press <Esc> to break receiving.")
    wait_until(lambda: waits_on(child.pid, ln.a), what="serread to open the line")
    port.send(b"A\r")
    child.expect(shown("41 0D "))
    child.send("\x1b")
    child.expect_exact(PROMPT)
    screen = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", child.before)
    assert screen.replace("\r", "") == "\nA\n"  # the line break, then the text
    child.sendline("exit")
    child.expect(pexpect.EOF)


def test_serread_into_a_variable_stops_at_255_bytes(qv, line):
    ln, port = line
    script = "\n".join([f"set dev0 ser {ln.a} {SERIAL_SETTINGS}", "var answer",
                        "serread dev0 $answer", "print $answer", "print $?", ""])
    proc = ScriptProcess(qv, script, name="read.scr")
    proc.wait_open(ln.a)
    data = bytes(ord("a") + i % 26 for i in range(300))
    port.send(data)
    proc.proc.wait(timeout=30)
    out = proc.finish()
    assert out == ("Press <Esc> to break receiving.\n\n" + data[:255].decode() + "\n0\n\n")


def test_serwrite_sends_quoted_text_and_variables(qv, line):
    ln, port = line
    script = "\n".join([f"set dev0 ser {ln.a} {SERIAL_SETTINGS}", "var cmd ATI\\ 3",
                        'serwrite dev0 "AT\\ Z"', "echo hex", "serwrite dev0 $cmd",
                        "serwrite dev0 hello", "set dev1 net eth0 502", 'serwrite dev1 "x"', ""])
    r = qv.script(script)
    assert r.out == ("Echo mode: hex\n41 54 49 20 33 \nNo such variable: hello\n"
                     "dev1 is not a serial device!\n\n")
    assert receive(port, 9) == b"AT ZATI 3"
