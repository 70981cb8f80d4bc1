"""Quorvant slaves, hand-made frames and a raw master port for the
end-to-end tests of the internal slave, the gateway and the serial console
commands (the virtual lines and third-party peers are those of peers.py).
Everything is started and stopped by process id; readiness is waited for by
watching the slave's process open its end of the line, never by a guessed
sleep."""
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

from peers import wait_until  # noqa: F401  (the tests take it from here)


def plain(text):
    """Terminal output without its control sequences and carriage returns."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).replace("\r", "")


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def holds_open(pid, path):
    """True when the process has the device behind `path` open."""
    try:
        target = os.path.realpath(path)
        fds = Path(f"/proc/{pid}/fd")
        return any(os.path.realpath(fd) == target for fd in fds.iterdir())
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False


# System calls a program waits in (x86_64 numbers): poll, select, nanosleep,
# clock_nanosleep, epoll_wait, pselect6, ppoll, epoll_pwait, epoll_pwait2.
_WAITING_CALLS = {"7", "23", "35", "230", "232", "270", "271", "281", "441"}


def waits_on(pid, path):
    """True when the process has the device behind `path` open and one of its
    threads waits in a system call. A port is opened, set and emptied of
    stale input without any wait, so a request sent now can no longer be
    thrown away with that stale input. Where the system calls cannot be read
    (another machine), holding the device open has to do."""
    if not holds_open(pid, path):
        return False
    if os.uname().machine != "x86_64":
        return True
    try:
        for task in Path(f"/proc/{pid}/task").iterdir():
            if (task / "syscall").read_text().split()[0] in _WAITING_CALLS:
                return True
    except (FileNotFoundError, ProcessLookupError, PermissionError, IndexError):
        return False
    return False


SERIAL_SETTINGS = "38400 8 n 1"


def slave_script(device, framing="rtu", uid=1, lines=(), command="mbsrv con0"):
    """A script that sets dev0/pro0/con0 on `device`, runs `lines` and then
    `command`."""
    return "\n".join([f"set dev0 ser {device} {SERIAL_SETTINGS}", f"set pro0 {framing} {uid}",
                      "set con0 dev0 pro0", *lines, command, ""])


class ScriptProcess:
    """A Quorvant copy running a script file with -r, with pipes for its
    standard streams (so its key polls never see a key). `drain`: its output
    is read all along (one line a request would fill a pipe nobody reads)."""

    def __init__(self, qv, text, name="slave.scr", drain=False):
        path = qv.dir / name
        path.write_text(text)
        self.proc = subprocess.Popen([str(qv.bin), "-r", str(path)], cwd=qv.dir, env=qv.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT if drain else subprocess.PIPE)
        self._drained = None
        if drain:
            self._drained = []
            self._reader = threading.Thread(
                target=lambda: self._drained.append(self.proc.stdout.read()), daemon=True)
            self._reader.start()

    @property
    def pid(self):
        return self.proc.pid

    def wait_open(self, device, timeout=10.0):
        wait_until(lambda: waits_on(self.pid, device) or self.proc.poll() is not None,
                   timeout, f"{device} to be opened")
        assert self.proc.poll() is None, self.finish()

    def finish(self, sig=signal.SIGTERM, timeout=10.0):
        """Stops the process (if it still runs) and returns its output."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        if self._drained is not None:
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self._reader.join(timeout)
            return b"".join(self._drained).decode("latin-1")
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return out.decode("latin-1") + err.decode("latin-1")


class PtySlave:
    """A Quorvant slave on `device`, on a pseudo-terminal so that Esc stops
    mbsrv; the script then runs the `show` commands."""

    def __init__(self, qv, device, framing="rtu", uid=1, lines=(), show=()):
        script = slave_script(device, framing, uid, lines) + "".join(f"{c}\n" for c in show)
        (qv.dir / "slave.scr").write_text(script)
        self.child = qv.spawn(args=("-r", str(qv.dir / "slave.scr")))
        wait_until(lambda: waits_on(self.child.pid, device) or not self.child.isalive(),
                   what="the slave's port")
        assert self.child.isalive(), "the slave ended early"

    def stop(self):
        """Esc, then what the script printed until it ended."""
        import pexpect
        self.child.send("\x1b")
        self.child.expect(pexpect.EOF, timeout=15)
        return self.child.before

    def close(self):
        if self.child.isalive():
            self.child.kill(signal.SIGTERM)
            self.child.wait()


def crc16(data: bytes) -> int:
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(*data) -> bytes:
    body = bytes(data)
    c = crc16(body)
    return body + bytes([c & 0xFF, c >> 8])


def ascii_frame(*data) -> bytes:
    body = bytes(data)
    lrc = (-sum(body)) & 0xFF
    return b":" + (body.hex() + "%02x" % lrc).upper().encode() + b"\r\n"


class RawPort:
    """The master end of a line, opened raw by the test to send hand-made
    frames and collect what comes back."""

    def __init__(self, path, baud=38400):
        import serial
        self.port = serial.Serial(path, baud, timeout=0)

    def send(self, data: bytes):
        self.port.write(data)
        self.port.flush()

    def collect(self, quiet=0.5, limit=10.0):
        """Everything that arrives until the line has been quiet for `quiet`
        seconds after the last byte (or after the start)."""
        got = b""
        start = last = time.monotonic()
        while time.monotonic() - last < quiet and time.monotonic() - start < limit:
            chunk = self.port.read(4096)
            if chunk:
                got += chunk
                last = time.monotonic()
            else:
                time.sleep(0.002)
        return got

    def exchange(self, data: bytes, answer_len, timeout=5.0):
        """Sends a request and reads until `answer_len` bytes came back."""
        self.port.reset_input_buffer()
        self.send(data)
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < answer_len and time.monotonic() < deadline:
            chunk = self.port.read(answer_len - len(got))
            if chunk:
                got += chunk
            else:
                time.sleep(0.001)
        return got

    def close(self):
        self.port.close()


def tcp_connection(n, port, uid=None, device="eth0", protocol="tcp"):
    """dev/pro/con lines of a tcp (or `protocol`) connection to (or a slave
    on) 127.0.0.1:`port`."""
    unit = "" if uid is None else f" {uid}"
    return [f"set dev{n} net {device} {port}", f"set pro{n} {protocol} 127.0.0.1{unit}",
            f"set con{n} dev{n} pro{n}"]


class PtyScript:
    """A Quorvant copy running a script on a pseudo-terminal, so that Esc
    reaches a running mbsrv or mbgw; `expect` waits for its output."""

    def __init__(self, qv, lines, name="tcp.scr"):
        (qv.dir / name).write_text("\n".join(lines) + "\n")
        self.child = qv.spawn(args=("-r", str(qv.dir / name)))

    def expect(self, text, timeout=15):
        self.child.expect_exact(text, timeout=timeout)

    def stop(self, timeout=15):
        """Esc, then everything the script printed from then until it ended."""
        import pexpect
        self.child.send("\x1b")
        self.child.expect(pexpect.EOF, timeout=timeout)
        return self.child.before

    def close(self):
        if self.child.isalive():
            self.child.kill(signal.SIGTERM)
            self.child.wait()


def tcp_slave(qv, port, uid=1, lines=(), command="mbsrv con0", extra=()):
    """mbsrv (or `command`) on a tcp connection at 127.0.0.1:`port`, after
    `extra` lines (other connections) and `lines`; returned once it listens."""
    script = PtyScript(qv, [*tcp_connection(0, port, uid), *extra, *lines, command])
    script.expect(f"Listening on 127.0.0.1:{port}")
    return script


# ---- Modbus TCP over real sockets ------------------------------------------

def mbap(tid, unit, pdu, pid=0, length=None):
    return struct.pack(">HHHB", tid, pid, len(pdu) + 1 if length is None else length, unit) + pdu


def connect(port, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def receive_frame(s):
    """One whole MBAP frame (and not a byte more), or b"" when the peer
    closed the stream."""
    data = b""
    while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        need = 6 - len(data) if len(data) < 6 else 6 + struct.unpack(">H", data[4:6])[0] - len(data)
        chunk = s.recv(need)
        if not chunk:
            return b""
        data += chunk
    return data


class ScriptedServer:
    """A server thread in this process on 127.0.0.1: each connection it
    accepts is handed to the next behaviour (a function of the socket)."""

    def __init__(self, behaviours):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.behaviours = list(behaviours)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        for behaviour in self.behaviours:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(10)
                behaviour(conn)

    def close(self):
        self.listener.close()
        self.thread.join(10)
