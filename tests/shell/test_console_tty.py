"""The console on a pseudo-terminal: keys, history, the full-screen layout,
the size check and the terminal settings after every way out."""
import os
import re
import signal
import subprocess
import time

import pexpect
import pytest

UP, DOWN, ESC = "\x1b[A", "\x1b[B", "\x1b"
F8, F9, F10 = "\x1b[19~", "\x1b[20~", "\x1b[21~"
PROMPT = "QUORV|default>"
SANITIZED = bool(os.environ.get("QUORVANT_SANITIZED"))
# PC colour numbers of the ANSI colours (the mapping is its own inverse).
PC = [0, 4, 2, 6, 1, 5, 3, 7]


class Screen:
    """A small VT100 emulator: the sequences the console writes, a scroll
    region, colours per cell and the wrap at the right edge."""

    SEQUENCE = re.compile(r"\x1b\[([0-9;?]*)([@-~])")

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.text = [[" "] * cols for _ in range(rows)]
        self.colour = [[(None, None)] * cols for _ in range(rows)]
        self.x = self.y = 0
        self.wrap = False
        self.top, self.bottom = 0, rows - 1
        self.fg = self.bg = None
        self.rest = ""
        self.asked = 0  # cursor position requests not yet answered

    def feed(self, data):
        data, self.rest = self.rest + data, ""
        i = 0
        while i < len(data):
            c = data[i]
            if c == "\x1b":
                m = self.SEQUENCE.match(data, i)
                if not m:
                    if re.fullmatch(r"\x1b(\[[0-9;?]*)?", data[i:]):
                        self.rest = data[i:]
                        return
                    raise AssertionError(f"unexpected sequence {data[i:i + 12]!r}")
                self.sequence(m.group(1), m.group(2))
                i = m.end()
                continue
            if c == "\r":
                self.x, self.wrap = 0, False
            elif c == "\n":
                self.line_feed()
            elif c == "\b":
                self.x, self.wrap = max(0, self.x - 1), False
            elif c in "\a\x18":
                pass
            elif c < " ":
                raise AssertionError(f"control character {c!r} reached the terminal")
            else:
                self.put(c)
            i += 1

    def put(self, c):
        if self.wrap:
            self.x, self.wrap = 0, False
            self.line_feed()
        self.text[self.y][self.x] = c
        self.colour[self.y][self.x] = (self.fg, self.bg)
        if self.x == self.cols - 1:
            self.wrap = True
        else:
            self.x += 1

    def line_feed(self):
        if self.y == self.bottom:
            del self.text[self.top], self.colour[self.top]
            self.text.insert(self.bottom, [" "] * self.cols)
            self.colour.insert(self.bottom, [(None, self.bg)] * self.cols)
        elif self.y < self.rows - 1:
            self.y += 1

    def erase(self, row, start, end):
        for col in range(start, end):
            self.text[row][col] = " "
            self.colour[row][col] = (None, self.bg)

    def sequence(self, params, final):
        nums = [int(p) if p else 0 for p in params.split(";")] if params else []
        if final == "H":
            row, col = (nums + [1, 1])[:2]
            self.y = min(max(row, 1), self.rows) - 1
            self.x = min(max(col, 1), self.cols) - 1
            self.wrap = False
        elif final == "K":
            self.erase(self.y, 0 if nums and nums[0] == 2 else self.x, self.cols)
        elif final == "J" and nums == [2]:
            for row in range(self.rows):
                self.erase(row, 0, self.cols)
        elif final == "r":
            self.top, self.bottom = (nums[0] - 1, nums[1] - 1) if nums else (0, self.rows - 1)
            self.x = self.y = 0
            self.wrap = False
        elif final == "m":
            for n in nums or [0]:
                if n == 0:
                    self.fg = self.bg = None
                elif 30 <= n <= 37:
                    self.fg = PC[n - 30]
                elif 90 <= n <= 97:
                    self.fg = PC[n - 90] + 8
                elif 40 <= n <= 47:
                    self.bg = PC[n - 40]
                else:
                    raise AssertionError(f"SGR {n}")
        elif final == "n" and nums == [6]:
            self.asked += 1
        else:
            raise AssertionError(f"unexpected sequence ESC [ {params} {final}")

    def row(self, n):
        """Row n (from 1) as text."""
        return "".join(self.text[n - 1])

    def cell_colours(self, row, col):
        return self.colour[row - 1][col - 1]

    def dump(self):
        return "\n".join(f"{i + 1:2}|{self.row(i + 1)}|" for i in range(self.rows))


class Tty:
    """The binary on a pseudo-terminal, its output fed into a Screen. The
    cursor position request of the start is answered like a terminal does."""

    def __init__(self, qv, args=(), rows=25, cols=80, command=None):
        if command is None:
            self.child = qv.spawn(args, rows=rows, cols=cols)
        else:
            # A sanitizer's report of a crash stays plain text.
            env = dict(qv.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":color=never",
                       UBSAN_OPTIONS=os.environ.get("UBSAN_OPTIONS", "") + ":color=never")
            self.child = pexpect.spawn(command[0], list(command[1:]), dimensions=(rows, cols),
                                       env=env, cwd=str(qv.dir), encoding="latin-1", timeout=10)
        self.screen = Screen(rows, cols)
        self.raw = ""

    def pump(self, wait=0.05):
        try:
            while True:
                data = self.child.read_nonblocking(65536, timeout=wait)
                self.raw += data
                self.screen.feed(data)
                while self.screen.asked:
                    self.screen.asked -= 1
                    self.child.send(f"\x1b[{self.screen.y + 1};{self.screen.x + 1}R")
        except pexpect.TIMEOUT:
            pass
        except pexpect.EOF:
            return False
        return True

    def until(self, check, what, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            alive = self.pump()
            if check(self.screen):
                return
            if not alive:
                break
        pytest.fail(f"no {what} on the screen:\n{self.screen.dump()}")

    def row_is(self, n, text):
        self.until(lambda s: s.row(n).rstrip() == text.rstrip(), f"row {n} {text!r}")

    def keys(self, *keys):
        for k in keys:
            self.child.send(k)
            # A lone Esc needs its pause, and each key its redraw.
            time.sleep(0.1 if k == ESC else 0.02)

    def finish(self, timeout=10):
        """Waits for the end; the pseudo-terminal stays open for inspection.
        Short reads: pexpect notices a dead child only between reads."""
        end = time.monotonic() + timeout
        while self.pump(0.05):
            if time.monotonic() > end:
                pytest.fail(f"the program did not end:\n{self.screen.dump()}")
        self.child.wait()
        return self.child


def prompt_row(t):
    t.until(lambda s: any(s.row(n).startswith(PROMPT) for n in range(1, s.rows + 1)), "prompt")
    return max(n for n in range(1, t.screen.rows + 1) if t.screen.row(n).startswith(PROMPT))


def test_history_browsing_and_line_editing(qv):
    t = Tty(qv)
    row = prompt_row(t)
    assert t.screen.row(row - 1).startswith("Quorvant v0.1")
    t.keys("var a 1\r", "var b 2\r")
    row += 2
    t.row_is(row, PROMPT)
    for key, shown in [(UP, "var b 2"), (UP, "var a 1"), (UP, "var a 1"), (DOWN, "var b 2"),
                       (DOWN, "var b 2"), (ESC, ""), ("abc", "abc"), ("\x7f", "ab"), ("\b", "a"),
                       ("\x1b[D\x1b[C\x1b[5~", "a"), ("\t", "a "), (ESC, ""),
                       ("x" * 90, "x" * 65)]:
        t.keys(key)
        t.row_is(row, PROMPT + shown)
    t.keys(ESC, F10)
    assert t.finish().exitstatus == 0


def test_hotkeys_replace_or_run_the_line(qv):
    t = Tty(qv)
    row = prompt_row(t)
    for key, shown in [("\x1bs", "set "), ("1\x1bp", "print "), ("\x1bw", "write "),
                       ("x\x1bm", "varmon ")]:
        t.keys(key)
        t.row_is(row, PROMPT + shown)
        assert t.screen.x == len(PROMPT + shown), "the blank after the word"
    # A function key runs its command at once: the row shows it, a new prompt follows.
    t.keys(ESC, F9)
    t.until(lambda s: s.row(row).rstrip() == PROMPT + "echo swap"
            and any(s.row(n).rstrip() == PROMPT for n in range(row + 1, s.rows + 1)), "echo run")
    t.keys(F8)
    t.row_is(1, PROMPT)  # cls clears and the prompt comes back at the top
    t.keys(UP)
    t.row_is(1, PROMPT + "cls")
    t.keys(ESC, F10)
    assert t.finish().exitstatus == 0


@pytest.mark.parametrize("rows,cols", [(25, 80), (30, 100)])
def test_full_screen_layout(qv, rows, cols):
    t = Tty(qv, args=("-f",), rows=rows, cols=cols)
    clock = (cols - 8, cols - 1)  # columns of hh:mm:ss
    t.until(lambda s: re.fullmatch(r"\d\d:\d\d:\d\d", s.row(1)[clock[0] - 1:clock[1]]), "clock")
    s = t.screen
    title = s.row(1)
    assert title.startswith(" Quorvant v0.1 ")
    subtitle = "Command-driven scriptable Modbus utility"
    assert title.index(subtitle) + 1 == cols // 2 - len(subtitle) // 2
    assert title[clock[1]:] == " "
    assert all(s.cell_colours(1, c)[1] == 7 for c in range(1, cols + 1))
    assert all(s.cell_colours(1, c) == (0, 7) for c in range(clock[0], clock[1] + 1))
    assert s.cell_colours(1, 2) == (0, 7)
    assert f"\x1b[1;{clock[0]}H" in t.raw
    bar = s.row(rows)
    assert bar.rstrip() == " F1 help F2 savecfg F3 loadcfg F4 savereg F5 loadreg F6 dump F8 clear F10 exit"
    assert [s.cell_colours(rows, c)[0] for c in (2, 3, 4, 5)] == [4, 4, 0, 0]
    assert s.cell_colours(rows, cols) == (None, 7)
    t.row_is(2, PROMPT)
    assert s.cell_colours(2, 1) == (7, 0)
    # The working window scrolls between the bars.
    t.keys(*(["var x 1\r"] * (rows + 2)))
    t.row_is(rows - 1, PROMPT)
    assert s.row(1).startswith(" Quorvant v0.1") and s.row(rows).startswith(" F1 help")
    assert s.row(rows - 3).rstrip() == PROMPT + "var x 1"
    assert s.row(rows - 2).startswith("There is already a variable")
    t.keys(F8)
    t.row_is(2, PROMPT)
    assert s.row(3).strip() == "" and s.row(1).startswith(" Quorvant v0.1")
    t.keys(F10)
    assert t.finish().exitstatus == 0
    assert all(t.screen.row(n).strip() == "" for n in range(1, rows - 1))
    assert (t.screen.top, t.screen.bottom) == (0, rows - 1)
    assert (t.screen.fg, t.screen.bg) == (None, None)


@pytest.mark.parametrize("rows,cols,args", [(24, 80, ()), (25, 79, ("-h",)), (24, 100, ("-f",))])
def test_small_console_is_refused(qv, rows, cols, args):
    t = Tty(qv, args=args, rows=rows, cols=cols)
    t.until(lambda s: any(s.row(n).startswith("Minimal terminal size is 80x25!")
                          for n in range(1, rows + 1)), "refusal")
    child = t.finish()
    assert child.exitstatus == 1


def stty(device):
    return subprocess.run(["stty", "-g", "-F", device], capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.mark.parametrize("mode", [(), ("-f",)])
@pytest.mark.parametrize("ending", ["F10", "SIGTERM", "SIGHUP", "Ctrl-C", "SIGSEGV", "SIGABRT"])
def test_terminal_settings_restored(qv, mode, ending):
    # The shell prints the settings it had, then becomes the program.
    t = Tty(qv, command=["/bin/sh", "-c", 'ulimit -c 0; stty -g; exec "$0" "$@"', str(qv.bin),
                         *mode])
    t.until(lambda s: re.match(r"[0-9a-f:]{20,}\r\n", t.raw), "settings")
    before = t.raw.split("\r\n")[0]
    device = os.readlink(f"/proc/{t.child.pid}/fd/0")
    keep = os.open(device, os.O_RDWR | os.O_NOCTTY)
    try:
        t.until(lambda s: any(PROMPT in s.row(n) for n in range(1, s.rows + 1)), "prompt")
        assert stty(device) != before, "keys are read raw"
        t.keys("var x")
        if ending == "F10":
            t.keys(F10)
        elif ending == "Ctrl-C":
            t.keys("\x03")
        else:
            t.child.kill(getattr(signal, ending))
        child = t.finish()
        assert stty(device) == before
    finally:
        os.close(keep)
    if ending == "F10":
        assert child.exitstatus == 0
    else:
        want = {"SIGTERM": signal.SIGTERM, "SIGHUP": signal.SIGHUP, "Ctrl-C": signal.SIGINT,
                "SIGSEGV": signal.SIGSEGV, "SIGABRT": signal.SIGABRT}[ending]
        if ending in ("SIGSEGV", "SIGABRT") and SANITIZED:
            assert child.exitstatus or child.signalstatus  # the sanitizer's own report
        else:
            assert child.signalstatus == want
        assert not (qv.dir / "settings").exists(), "nothing saved"
    # Colours and the scroll region are back to the terminal's own.
    assert (t.screen.top, t.screen.bottom) == (0, t.screen.rows - 1)
    assert (t.screen.fg, t.screen.bg) == (None, None)


def test_output_to_a_pipe_keys_from_the_terminal(qv):
    # quorvant | cat: raw keys, but a transcript without escape codes.
    t = Tty(qv, command=["/bin/sh", "-c", '"$0" | cat', str(qv.bin)])
    t.until(lambda s: PROMPT in s.row(2), "prompt")
    t.keys("var x 5\r", UP, "\x7f6\r", F10)
    t.finish()
    assert "\x1b" not in t.raw
    assert t.raw.replace("\r\n", "\n") == (
        f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}var x 6\n"
        "There is already a variable or a constant with that name.\n"
        f"{PROMPT}exit\n\n")


def test_a_dumb_terminal_gets_the_plain_output(qv):
    t = Tty(qv, command=["/usr/bin/env", "TERM=dumb", str(qv.bin)])
    t.until(lambda s: PROMPT in s.row(2), "prompt")
    t.keys("var x 5\r", F10)
    assert t.finish().exitstatus == 0
    assert "\x1b" not in t.raw
    assert t.raw.replace("\r\n", "\n") == f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}exit\n\n"


def test_keys_from_a_pipe_output_to_the_terminal(qv):
    t = Tty(qv, command=["/bin/sh", "-c", 'printf "var x 5\\n\\033[A\\n" | "$0"', str(qv.bin)])
    child = t.finish()
    assert child.exitstatus == 0
    rows = [t.screen.row(n).rstrip() for n in range(1, t.screen.rows + 1)]
    text = "\n".join(r for r in rows if r)
    assert text == (f"Quorvant v0.1\n{PROMPT}var x 5\n{PROMPT}var x 5\n"
                    "There is already a variable or a constant with that name.\n"
                    f"{PROMPT}exit")
