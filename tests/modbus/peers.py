"""Virtual serial lines and Modbus peers for the end-to-end tests: socat pty
pairs, the libmodbus RTU slave (built here from rtu_slave.c), the libmodbus
TCP server and client (tcp_peer.c), the pymodbus serial slave and TCP server,
each a process started and stopped by its process id, each waited for by what
it prints, never by a guessed sleep. TCP peers use 127.0.0.1 only."""
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).parent
WAIT = 15.0  # seconds a peer may take to become ready


class LineReader:
    """Reads lines from a pipe with a deadline."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        os.set_blocking(self.fd, False)
        self.buffer = b""
        self.seen = b""

    def _fill(self, deadline):
        sel = selectors.DefaultSelector()
        sel.register(self.fd, selectors.EVENT_READ)
        try:
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise TimeoutError(f"no output in time; so far: {self.seen[-400:]!r}")
            chunk = os.read(self.fd, 65536)
        finally:
            sel.close()
        if not chunk:
            raise EOFError(f"pipe closed; output: {self.seen[-400:]!r}")
        self.buffer += chunk
        self.seen += chunk

    def line(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            self._fill(deadline)
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1")

    def until(self, text, timeout=WAIT):
        """Waits until `text` has appeared in everything read so far."""
        deadline = time.monotonic() + timeout
        needle = text.encode("latin-1")
        while needle not in self.seen:
            self._fill(deadline)

    def rest(self, timeout=WAIT):
        """Everything until the pipe closes."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(deadline)
        except EOFError:
            pass
        return self.seen.decode("latin-1")


def wait_until(condition, timeout=10.0, what="condition", interval=0.005):
    """Returns once condition() is true; TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for {what}")


def stop_process(proc, timeout=10):
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


class PtyPair:
    """Two connected pseudo-terminals: `a` for Quorvant, `b` for the peer."""

    def __init__(self):
        self.proc = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        reader = LineReader(self.proc.stderr)
        names = []
        while True:
            line = reader.line()
            found = re.search(r"PTY is (\S+)", line)
            if found:
                names.append(found.group(1))
            if "starting data transfer loop" in line:
                break
        self.a, self.b = names
        assert os.path.exists(self.a) and os.path.exists(self.b)
        assert len(self.a) <= 15, "device names are stored in 15 characters"

    def close(self):
        stop_process(self.proc)


class Slave:
    """A peer process driven by lines on its standard input. It prints "ready"
    first, a TCP server "ready PORT" (its port is `port` then)."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = LineReader(self.proc.stdout)
        try:
            first = self.out.line()
        except (TimeoutError, EOFError):
            self.stop()
            raise RuntimeError(self.proc.stderr.read().decode(errors="replace"))
        words = first.split()
        assert words[:1] == ["ready"] and len(words) <= 2, first
        self.port = int(words[1]) if len(words) == 2 else None

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.out.line()

    def set(self, kind, address, values):
        assert self.command(f"set {kind} {address} " + " ".join(map(str, values))) == "ok"

    def get(self, kind, address, count):
        return [int(v) for v in self.command(f"get {kind} {address} {count}").split()]

    def stop(self):
        stop_process(self.proc)


def build_c(source, target, packages=("libmodbus",)):
    """Compiles the C file `source` into `target` against the pkg-config
    `packages`; None when gcc, pkg-config or a package is missing."""
    if not shutil.which("gcc") or not shutil.which("pkg-config"):
        return None
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", *packages],
                           capture_output=True, text=True)
    if flags.returncode != 0:
        return None
    subprocess.run(["gcc", "-O2", "-Wall", "-o", str(target), str(source),
                    *flags.stdout.split()], check=True)
    return Path(target)


def build_libmodbus_peer(folder, name):
    """Compiles HERE/NAME.c against libmodbus; None when no compiler or libmodbus."""
    return build_c(HERE / f"{name}.c", Path(folder) / name)


def build_rtu_slave(folder):
    return build_libmodbus_peer(folder, "rtu_slave")


def build_tcp_peer(folder):
    return build_libmodbus_peer(folder, "tcp_peer")


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on now."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_ports(count):
    """The first of a run of `count` TCP ports of 127.0.0.1 that nothing
    listens on now, or None when 50 tries found none."""
    import random
    import socket
    for _ in range(50):
        base = random.randrange(20000, 60000 - count)
        held = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    return None


def listening(port):
    """True once something listens on the TCP port (of 127.0.0.1 or ::1)."""
    hexport = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if fields[1].endswith(hexport) and fields[3] == "0A":
                    return True
    return False


def tcp_server(binary, port=0):
    """The libmodbus TCP server on 127.0.0.1; `port` 0 takes a free one."""
    return Slave([str(binary), "server", str(port)])


def tcp_client(binary, port, unit=1):
    """The libmodbus TCP client, connected to 127.0.0.1:`port`."""
    return Slave([str(binary), "client", str(port), str(unit)])


def pymodbus_tcp_server(unit=0, port=0):
    """The pymodbus TCP server on 127.0.0.1; unit 0 answers every unit id,
    another unit only that one."""
    return Slave(["/usr/bin/python3", str(HERE / "pymodbus_slave.py"), "tcp", str(unit),
                  str(port)])


LINE_WORDS = {"n": "N", "e": "E", "o": "O"}


def rtu_slave(binary, device, unit=1, baud=9600, parity="n", databits=8, stopbits=1):
    return Slave([str(binary), device, str(unit), str(baud), LINE_WORDS[parity],
                  str(databits), str(stopbits)])


def pymodbus_slave(device, unit=1, framing="ascii", baud=9600, parity="n", databits=8,
                   stopbits=1):
    return Slave([sys.executable if sys.executable else "/usr/bin/python3",
                  str(HERE / "pymodbus_slave.py"), device, str(unit), framing, str(baud),
                  parity, str(databits), str(stopbits)])


class Session:
    """Quorvant fed with commands through a pipe, read while it runs."""

    def __init__(self, qv, commands):
        self.proc = subprocess.Popen([str(qv.bin)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=qv.env, cwd=qv.dir)
        self.out = LineReader(self.proc.stdout)
        self.proc.stdin.write(("\n".join(commands) + "\n").encode("latin-1"))
        self.proc.stdin.close()

    def until(self, text, timeout=WAIT):
        self.out.until(text, timeout)

    def finish(self, timeout=60):
        text = self.out.rest(timeout)
        self.proc.wait(timeout)
        return text

    def stop(self):
        stop_process(self.proc)
