"""A serial line between two pseudo-terminals for the tests: end `a` (for
Quorvant) and end `b` (for the peer) each get a device path; what one end
writes reaches the other at the sender's baud rate, 11 bits a character, and
is garbled when the two ends' line settings do not match. Faults switched on
by the test (a pause inside a frame, a late frame, noise before a frame, two
frames back to back, a dropped byte) apply to the next frame of a chosen end,
and every character delivered is recorded with its times.

The line runs in a process of its own, so that its pacing does not share an
interpreter with the test:

    python3 linesim.py [--quiet MS] [--seed N]

prints "A B" (the two device paths) on its first line and then reads commands
from its standard input, one a line, each answered by "ok" or "error: ...":

    pause END K MS      a gap of MS ms on the line after byte K (from 0) of END's next frame
    delay END MS        END's next frame starts MS ms after it was written
    noise END HEX [MS]  the bytes HEX go out before END's next frame, MS ms before it
    hold END            END's next frame waits until END begins the frame after it;
                        the two then go out back to back
    drop END K          byte K of END's next frame is lost (its time passes on the line)
    settings            "a SETTINGS b SETTINGS" (as read from the two pseudo-terminals)
    record              one line per character handed over so far (see RECORD_FIELDS), then "end"
    clear               forgets the record (it grows with every character: clear it
                        between runs of a long benchmark, and ask for it while the line is quiet)

END is the end that writes the frame (a or b). The program runs until it gets
SIGTERM (an end of its input does not stop it). From Python, LineSim starts
it and wraps these commands.

A frame is a burst of bytes written by one end. A byte starts a new frame
when it comes more than the quiet time (--quiet, 3 ms by default) after the
previous byte from the same end, or when that end has been handed bytes
since its previous byte (it answers what it got, as a master and a slave
take turns). Programs that write a frame in one call (libmodbus, pymodbus,
Quorvant's fast timing) give one burst per frame; two frames from one end
with nothing received between them need a silence above the quiet time.
Quorvant's classic timing writes one byte every 10 ms, so each of its bytes
is a frame unless the quiet time is raised above that.

Line settings are read from the pseudo-terminals with tcgetattr on the
master side, which gives what the end last set on its device. The Linux pty
driver keeps the baud rate, the stop bits and PARODD but forces 8 data bits
and clears PARENB on every tcsetattr, so on Linux odd parity is seen, while
even parity reads as none and 7 data bits as 8: a mismatch of baud rate or of
odd against even or none garbles the line; even against none and 7 against 8
data bits go through unseen.

The two directions are independent (a full-duplex line); the time each
character takes is the same 11 bits whatever the settings."""
import argparse
import errno
import gc
import os
import random
import re
import select
import signal
import subprocess
import sys
import termios
import time
import tty
from collections import deque, namedtuple
from dataclasses import dataclass, field
from pathlib import Path

BITS_PER_CHAR = 11
SPIN = 0.0003  # the last part of every wait is spent spinning on the clock
QUIET = 0.003  # default silence on an end's input that ends a frame
WAIT = 15.0  # seconds the program may take to answer a command
clock = time.perf_counter  # CLOCK_MONOTONIC on Linux: the clock of time.monotonic()

SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if re.fullmatch(r"B\d+", name)}


def char_time(baud):
    return BITS_PER_CHAR / baud


def t15(baud):
    """The longest gap allowed inside an RTU frame."""
    return 0.00075 if baud > 19200 else 1.5 * char_time(baud)


def t35(baud):
    """The silence that separates RTU frames."""
    return 0.00175 if baud > 19200 else 3.5 * char_time(baud)


@dataclass(frozen=True)
class Settings:
    baud: int = 9600
    databits: int = 8
    parity: str = "N"
    stopbits: int = 1

    def __str__(self):
        return f"{self.baud}-{self.databits}{self.parity}{self.stopbits}"

    @classmethod
    def parse(cls, text):
        """ "9600", "38400 8E1" or "38400-8E1"."""
        found = re.fullmatch(r"(\d+)(?:[ -]([5-8])([NEO])([12]))?", text.strip().upper())
        if not found:
            raise ValueError(f"not line settings: {text!r}")
        baud, bits, parity, stop = found.groups()
        return cls(int(baud), int(bits or 8), parity or "N", int(stop or 1))

    def carries(self, other):
        """True when a character sent with these settings is read as sent by
        a receiver with `other` (the stop bits may differ)."""
        return (self.baud, self.databits, self.parity) == (other.baud, other.databits,
                                                            other.parity)


def read_settings(fd):
    attrs = termios.tcgetattr(fd)
    cflag, speed = attrs[2], attrs[5]
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    # The Linux pty driver clears PARENB but keeps PARODD (which libmodbus,
    # pyserial and Quorvant clear when they set no parity): odd parity shows,
    # even parity reads as none.
    parity = "O" if cflag & termios.PARODD else "E" if cflag & termios.PARENB else "N"
    return Settings(SPEEDS.get(speed, 0), bits, parity, 2 if cflag & termios.CSTOPB else 1)


RECORD_FIELDS = ("t", "written", "start", "end", "direction", "frame", "kind", "sent", "byte",
                 "sender", "receiver")
# t: when the byte was handed to the receiver; written: when the sender's byte
# reached the line; start, end: the character on the line; direction "ab" or
# "ba"; frame: the sender's frame number (from 0); kind: data, noise, drop (the
# receiver lost it) or lost (its input queue was full); sent: the byte the
# sender wrote; byte: what the receiver got (None for drop and lost); sender:
# the sender's Settings when it wrote the byte; receiver: the receiver's
# Settings when the byte was handed over.
Delivery = namedtuple("Delivery", RECORD_FIELDS)


def silence_before(records, i):
    """How long the line (both directions) had been quiet when character i
    started; negative when another character was still on the line."""
    start = records[i].start
    before = [r.end for j, r in enumerate(records) if j != i and r.start < start]
    return start - max(before) if before else float("inf")


@dataclass
class Fault:
    delay: float = 0.0
    noise: bytes = b""
    noise_gap: float = 0.0
    pauses: dict = field(default_factory=dict)  # byte index -> gap after it
    drops: set = field(default_factory=set)
    hold: bool = False


@dataclass
class Char:
    written: float
    start: float
    end: float
    frame: int
    kind: str
    sent: int
    sender: Settings


class End:
    """One pseudo-terminal pair; the slave side stays open here, so the
    master never sees a hang-up while the user of the device closes it."""

    def __init__(self, name):
        self.name = name
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        assert len(self.path) <= 15, "device names are stored in 15 characters"
        tty.setraw(self.slave)  # a fresh pty echoes, which would loop bytes back
        os.set_blocking(self.master, False)
        self.received = 0  # bytes handed over to this end

    def settings(self):
        return read_settings(self.master)

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Direction:
    """Bytes written at `src`, delivered to `dst`."""

    def __init__(self, src, dst, seed):
        self.src, self.dst = src, dst
        self.name = src.name + dst.name
        self.rng = random.Random(f"{seed}-{self.name}")
        self.queue = deque()  # Chars on the line, in order of their end
        self.line_end = 0.0
        self.last_input = float("-inf")
        self.received_before = 0  # bytes handed to the sender before its last byte
        self.frame = -1
        self.index = 0
        self.pending = Fault()
        self.fault = Fault()
        self.held = []
        self.holding = False

    def take(self, data, now, quiet):
        """Bytes read from the sender at `now`."""
        settings = self.src.settings()
        for byte in data:
            if now - self.last_input > quiet or self.src.received != self.received_before:
                self._next_frame(now)
            self.last_input = now
            self.received_before = self.src.received
            char = (now, byte, settings, self.frame, self.index, self.fault)
            self.index += 1
            if self.holding:
                self.held.append(char)
            else:
                self._place(char, now)

    def _next_frame(self, now):
        self.frame += 1
        self.index = 0
        self.fault, self.pending = self.pending, Fault()
        if self.holding:
            # The held frame goes out now, so that this one follows it without a gap.
            for char in self.held:
                self._place(char, now)
            self.held, self.holding = [], False
        self.holding = self.fault.hold

    def _place(self, char, release):
        """Puts a byte on the line, not before `release` (when it was
        written, or when its held frame was let go)."""
        written, byte, settings, frame, index, fault = char
        earliest = release + fault.delay
        gap = fault.pauses.get(index - 1, 0.0)
        if index == 0 and fault.noise:
            for noise in fault.noise:
                self._put(written, earliest, 0.0, frame, "noise", noise, settings)
            gap = fault.noise_gap
        kind = "drop" if index in fault.drops else "data"
        self._put(written, earliest, gap, frame, kind, byte, settings)

    def _put(self, written, earliest, gap, frame, kind, byte, settings):
        start = max(earliest, self.line_end + gap)
        self.line_end = start + char_time(max(settings.baud, 50))
        self.queue.append(Char(written, start, self.line_end, frame, kind, byte, settings))

    def due(self):
        return self.queue[0].end if self.queue else None

    def deliver(self, now, record):
        """Hands over every character whose end has passed."""
        if not self.queue or self.queue[0].end > now:
            return
        receiver = self.dst.settings()
        batch = []
        while self.queue and self.queue[0].end <= now:
            batch.append(self.queue.popleft())
        got = [None if c.kind == "drop" else receive(c.sent, c.sender, receiver, self.rng)
               for c in batch]
        data = bytes(b for b in got if b is not None)
        taken = 0
        try:
            taken = os.write(self.dst.master, data) if data else 0
        except BlockingIOError:
            pass  # the receiver's input queue is full: its bytes are lost as on a port
        t = clock()
        self.dst.received += taken
        for c, b in zip(batch, got):
            kind = c.kind
            if b is not None:
                if taken > 0:
                    taken -= 1
                else:
                    kind, b = "lost", None
            record.append(Delivery(t, c.written, c.start, c.end, self.name, c.frame, kind,
                                   c.sent, b, c.sender, receiver))


def receive(byte, sender, receiver, rng):
    """What a receiver reads from a character sent with other settings."""
    if not sender.carries(receiver):
        return byte ^ rng.randrange(1, 256)
    return byte & ((1 << sender.databits) - 1)


ENDS = ("a", "b")
MAX_NOISE = 256  # bytes of noise before one frame
MAX_COMMAND = 4096


def duration(ms_text):
    value = float(ms_text) / 1000
    if not 0 <= value <= 3600:
        raise ValueError(f"not a time from 0 to 3600000 ms: {ms_text}")
    return value


def index(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise ValueError(f"not a byte index from 0 to 65535: {text}")
    return value


class Line:
    """The line itself: two ends and the loop that carries bytes between
    them. `run` serves it, with commands read from `control`."""

    def __init__(self, quiet=QUIET, seed=1):
        self.quiet = quiet
        self.a, self.b = End("a"), End("b")
        self.ways = {"a": Direction(self.a, self.b, seed), "b": Direction(self.b, self.a, seed)}
        self.record = []

    def close(self):
        self.a.close()
        self.b.close()

    def command(self, line):
        """Carries out one command line; returns the lines of its answer."""
        words = line.split()
        try:
            if not words:
                return []
            name, args = words[0], words[1:]
            if name in ("pause", "delay", "noise", "hold", "drop"):
                self._fault(name, args)
                return ["ok"]
            if name == "settings" and not args:
                return [f"a {self.a.settings()} b {self.b.settings()}"]
            if name == "record" and not args:
                return [format_delivery(r) for r in self.record] + ["end"]
            if name == "clear" and not args:
                self.record = []
                return ["ok"]
            raise ValueError(f"unknown command {line.strip()!r}")
        except (ValueError, IndexError, KeyError) as e:
            return [f"error: {e}"]

    def _fault(self, name, args):
        if not args or args[0] not in ENDS:
            raise ValueError("the first word is the end that writes the frame: a or b")
        fault, args = self.ways[args[0]].pending, args[1:]
        if name == "pause" and len(args) == 2:
            fault.pauses[index(args[0])] = duration(args[1])
        elif name == "delay" and len(args) == 1:
            fault.delay = duration(args[0])
        elif name == "noise" and len(args) in (1, 2) and len(args[0]) <= 2 * MAX_NOISE:
            fault.noise = bytes.fromhex(args[0])
            fault.noise_gap = duration(args[1]) if len(args) == 2 else 0.0
        elif name == "hold" and not args:
            fault.hold = True
        elif name == "drop" and len(args) == 1:
            fault.drops.add(index(args[0]))
        else:
            raise ValueError(f"wrong parameters for {name}")

    def run(self, control, answer):
        """Serves the line until a signal ends the process. Lines read from
        the `control` fd (if any) are commands; `answer` gets their answer lines."""
        ends = {self.a.master: self.ways["a"], self.b.master: self.ways["b"]}
        fds = [*ends] + ([] if control is None else [control])
        pending = b""
        while True:
            dues = [d for d in (w.due() for w in self.ways.values()) if d is not None]
            due = min(dues) if dues else None
            left = None if due is None else due - clock()
            # Sleep for most of the wait, then poll without sleeping until it is due.
            wait = None if left is None else max(0.0, left - SPIN)
            ready = select.select(fds, [], [], wait)[0]
            now = clock()
            for fd in ready:
                if fd in ends:
                    data = read_some(fd)
                    if data:
                        ends[fd].take(data, now, self.quiet)
                    continue
                chunk = read_some(fd)
                if chunk == b"":
                    fds.remove(fd)  # no more commands; the line goes on
                    continue
                pending += chunk or b""
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    answer(self.command(line.decode("latin-1")))
                if len(pending) > MAX_COMMAND:
                    pending = b""
                    answer(["error: command line too long"])
            now = clock()
            for way in self.ways.values():
                way.deliver(now, self.record)


def read_some(fd):
    """b"" at the end of the input, None when nothing was there to read."""
    try:
        return os.read(fd, 65536)
    except (BlockingIOError, InterruptedError):
        return None
    except OSError as e:
        if e.errno == errno.EIO:
            return None
        raise


def format_delivery(r):
    got = "-" if r.byte is None else f"{r.byte:02x}"
    return (f"{r.t:.9f} {r.written:.9f} {r.start:.9f} {r.end:.9f} {r.direction} {r.frame} "
            f"{r.kind} {r.sent:02x} {got} {r.sender} {r.receiver}")


def parse_delivery(line):
    w = line.split()
    return Delivery(float(w[0]), float(w[1]), float(w[2]), float(w[3]), w[4], int(w[5]), w[6],
                    int(w[7], 16), None if w[8] == "-" else int(w[8], 16),
                    Settings.parse(w[9]), Settings.parse(w[10]))


class LineSim:
    """The line program as a child process, driven by its commands: times
    are in seconds here, END is "a" or "b" (the end that writes the frame).

        with LineSim() as sim:
            ...open sim.a and sim.b...
            sim.pause("b", 2, 0.005)   # 5 ms after byte 2 of b's next frame
            records = sim.record()     # list of Delivery
    """

    def __init__(self, quiet=QUIET, seed=1):
        self.proc = subprocess.Popen(
            [sys.executable or "/usr/bin/python3", str(Path(__file__).resolve()),
             "--quiet", f"{quiet * 1000:g}", "--seed", str(seed)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._fd = self.proc.stdout.fileno()
        os.set_blocking(self._fd, False)
        self._buffer = b""
        try:
            self.a, self.b = self._until(b"\n").split()
        except (TimeoutError, EOFError, ValueError):
            self._stop()
            error = self.proc.stderr.read().decode(errors="replace")
            self.close()
            raise RuntimeError(f"the line program did not start: {error}")

    @property
    def pid(self):
        return self.proc.pid

    def _until(self, marker):
        """The output up to `marker` (taken away), as text."""
        deadline = time.monotonic() + WAIT
        searched = 0
        while (found := self._buffer.find(marker, searched)) < 0:
            searched = max(0, len(self._buffer) - len(marker))
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._fd], [], [], left)[0]:
                raise TimeoutError(f"the line program did not answer: {self._buffer[-200:]!r}")
            chunk = read_some(self._fd)
            if chunk == b"":
                raise EOFError("the line program ended")
            self._buffer += chunk or b""
        text, self._buffer = self._buffer[:found], self._buffer[found + len(marker):]
        return text.decode("latin-1")

    def command(self, line):
        """Sends one command; returns its first answer line."""
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self._until(b"\n")

    def _ok(self, line):
        answer = self.command(line)
        if answer != "ok":
            raise ValueError(f"{line}: {answer}")

    def pause(self, end, after, seconds):
        self._ok(f"pause {end} {after} {seconds * 1000:.6f}")

    def delay(self, end, seconds):
        self._ok(f"delay {end} {seconds * 1000:.6f}")

    def noise(self, end, data, gap=0.0):
        self._ok(f"noise {end} {bytes(data).hex()} {gap * 1000:.6f}")

    def hold(self, end):
        self._ok(f"hold {end}")

    def drop(self, end, index):
        self._ok(f"drop {end} {index}")

    def settings(self):
        """The two ends' Settings (a, b) as the line sees them now."""
        words = self.command("settings").split()
        return Settings.parse(words[1]), Settings.parse(words[3])

    def record(self):
        self.proc.stdin.write(b"record\n")
        self.proc.stdin.flush()
        text = self._until(b"end\n")
        return [parse_delivery(line) for line in text.splitlines()]

    def clear(self):
        self._ok("clear")

    def _stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()

    def close(self):
        self._stop()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quiet", type=float, default=QUIET * 1000,
                        help="silence in ms on an end's input that ends a frame (default 3)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the garbling")
    args = parser.parse_args()
    # The record holds no cycles; a collection pass would only stall the pacing.
    gc.disable()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    line = Line(args.quiet / 1000, args.seed)
    out = sys.stdout

    def answer(lines):
        out.write("".join(text + "\n" for text in lines))
        out.flush()

    try:
        answer([f"{line.a.path} {line.b.path}"])
        line.run(None if sys.stdin is None else sys.stdin.fileno(), answer)
    except (KeyboardInterrupt, BrokenPipeError):
        pass
    finally:
        line.close()


if __name__ == "__main__":
    main()
