"""A pseudo-terminal for the end-to-end tests: a small VT100 emulator that
renders what a program writes, and a program started on a pseudo-terminal
whose output is fed into it, cursor position requests answered like a
terminal does."""
import codecs
import os
import re
import time

import pexpect
import pytest

PROMPT = "QUORV|default>"
UP, DOWN, ESC = "\x1b[A", "\x1b[B", "\x1b"
# PC colour numbers of the ANSI colours (the mapping is its own inverse).
PC = [0, 4, 2, 6, 1, 5, 3, 7]


class Screen:
    """A small VT100 emulator: the sequences the console writes, a scroll
    region, colours per cell and the wrap at the right edge."""

    SEQUENCE = re.compile(r"\x1b\[([0-9;?]*)([@-~])")

    def __init__(self, rows, cols, utf8=False):
        """With `utf8` the bytes are decoded as UTF-8, one cell a character;
        otherwise each byte takes a cell."""
        self.rows, self.cols = rows, cols
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace") if utf8 else None
        self.text = [[" "] * cols for _ in range(rows)]
        self.colour = [[(None, None)] * cols for _ in range(rows)]
        self.x = self.y = 0
        self.wrap = False
        self.top, self.bottom = 0, rows - 1
        self.fg = self.bg = None
        self.rest = ""
        self.asked = 0  # cursor position requests not yet answered

    def feed(self, data):
        if self.decoder:
            data = self.decoder.decode(data.encode("latin-1"))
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

    def __init__(self, qv, args=(), rows=25, cols=80, command=None, utf8=False):
        if command is None:
            self.child = qv.spawn(args, rows=rows, cols=cols)
        else:
            # A sanitizer's report of a crash stays plain text.
            env = dict(qv.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":color=never",
                       UBSAN_OPTIONS=os.environ.get("UBSAN_OPTIONS", "") + ":color=never")
            self.child = pexpect.spawn(command[0], list(command[1:]), dimensions=(rows, cols),
                                       env=env, cwd=str(qv.dir), encoding="latin-1", timeout=10)
        self.screen = Screen(rows, cols, utf8)
        self.raw = ""

    def pump(self, wait=0.05, limit=0.5):
        """Takes what the program wrote until it is quiet for `wait` seconds or
        `limit` seconds have passed (a view redrawn every few milliseconds is
        never quiet); False once it has ended."""
        end = time.monotonic() + limit
        try:
            while time.monotonic() < end:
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

    def resize(self, rows, cols):
        """Gives the pseudo-terminal a new size (the program gets SIGWINCH);
        what the program writes from then on goes to a screen of that size."""
        self.pump()
        self.child.setwinsize(rows, cols)
        self.screen = Screen(rows, cols, self.screen.decoder is not None)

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
