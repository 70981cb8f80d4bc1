"""The demo: a Quorvant slave serving the registers of registers.scr over Modbus
TCP on 127.0.0.1 (a free port), simulating the device of demo_map.csv (mbsrv
con0 sim: a voltage that wanders, counters, a door that opens now and then,
the simulations of the map's sim column), a virtual serial line (a socat pty
pair) with a Quorvant gateway on one end that answers as RTU unit 1 from that
slave, and Quorvant at its prompt on the other end of the line with con0 (the
line) and con1 (the TCP slave) already set, and the same map bound to both.
The console and both slaves run in fast timing. When the console exits (or
this process is stopped) the slaves and the line are stopped by process id
and the demo folder is removed. This process stands between the terminal and
the console as a transparent proxy that types the set lines.

The console runs from its own copy of the binary in a `demo` folder beside the
binary: its settings start afresh with every demo, in fast timing (so a timing
or a history of one demo does not carry into the next), and files saved into
its project folders stay there.

usage: demo.py QUORVANT_BINARY
"""
import ctypes
import fcntl
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import textwrap
import time
import tty
from pathlib import Path

HERE = Path(__file__).parent
LINE_SETTINGS = "19200 8 n 1"
PROMPT = "QUORV|default>"
# The terminal's answer to a cursor position request: ESC [ row ; column R.
CURSOR_REPORT = re.compile(rb"\x1b\[[0-9]+;[0-9]+R")
# A prompt written after a line end; the prompt redrawn while keys are typed
# follows a carriage return only.
FRESH_PROMPT = re.compile(rb"\n(?:\x1b\[[0-9;]*[A-Za-z])*" + re.escape(PROMPT.encode()))


def die_with_parent():
    """Run in a started child: it gets SIGTERM when the demo itself ends, even
    when the demo is killed outright and its cleanup cannot run."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def wait_until(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"demo: timed out waiting for {what}")
        time.sleep(0.01)


def start_line(folder):
    """socat joining two pseudo-terminals; returns the process and their names."""
    log = open(folder / "socat.log", "w+")
    proc = subprocess.Popen(["socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                            start_new_session=True, preexec_fn=die_with_parent)

    def ready():
        if proc.poll() is not None:
            sys.exit("demo: socat ended: " + (folder / "socat.log").read_text())
        return "starting data transfer loop" in (folder / "socat.log").read_text()
    wait_until(ready, "the virtual serial line")
    names = re.findall(r"PTY is (\S+)", (folder / "socat.log").read_text())
    return proc, names[0], names[1]


def holds_open(pid, device):
    try:
        target = os.path.realpath(device)
        return any(os.path.realpath(fd) == target for fd in Path(f"/proc/{pid}/fd").iterdir())
    except OSError:
        return False


def start_gateway(binary, folder, device, tcp_port):
    """A copy of the binary on the line's slave end: a gateway (mbgw) that
    answers as RTU unit 1 with the registers of the TCP slave."""
    return run_slave(binary, folder, "slave",
                     f"set dev0 ser {device} {LINE_SETTINGS}\nset pro0 rtu 1\n"
                     f"set dev1 net eth0 {tcp_port}\nset pro1 tcp 127.0.0.1\n"
                     "set con1 dev1 pro1\n",
                     lambda proc, log: holds_open(proc.pid, device), command="mbgw con0 con1")


def start_tcp_slave(binary, folder):
    """The device of demo_map.csv simulated over Modbus TCP on 127.0.0.1 at a
    free port, from the registers; returns the process and the port."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = run_slave(binary, folder, "tcp-slave", f"set dev0 net eth0 {port}\n"
                     "set pro0 tcp 127.0.0.1 1\n",
                     lambda proc, log: f"Listening on 127.0.0.1:{port}" in log.read_text(),
                     command=f"map con0 {HERE / 'demo_map.csv'}\nmbsrv con0 sim")
    return proc, port


def run_slave(binary, folder, name, connection, ready, command="mbsrv con0"):
    """A copy of the binary in the demo folder running NAME.scr: the
    connection lines, the registers, fast timing, then the command (mbsrv
    con0), until `ready(proc, log)`."""
    copy = folder / "quorvant"
    if not copy.exists():
        shutil.copy(binary, copy)
    registers = (HERE / "registers.scr").read_text()
    (folder / f"{name}.scr").write_text(
        f"{connection}set con0 dev0 pro0\n{registers}timing fast\n{command}\n")
    log = folder / f"{name}.log"
    proc = subprocess.Popen([str(copy), "-r", str(folder / f"{name}.scr")], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=open(log, "w"),
                            stderr=subprocess.STDOUT, start_new_session=True,
                            preexec_fn=die_with_parent)

    def started():
        if proc.poll() is not None:
            sys.exit(f"demo: the {name} ended: " + log.read_text())
        return ready(proc, log)
    wait_until(started, f"the {name} to be ready")
    return proc


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(5)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def copy_window_size(master):
    size = os.get_terminal_size(sys.stdout.fileno())
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", size.lines, size.columns, 0, 0))


def console_copy(binary):
    """The console's own copy of the binary in the `demo` folder beside it,
    its settings written afresh, so each demo starts with the defaults but
    for fast timing, the pace its slaves answer at."""
    home = Path(binary).parent / "demo"
    home.mkdir(exist_ok=True)
    shutil.rmtree(home / "settings", ignore_errors=True)
    (home / "settings").mkdir()
    (home / "settings" / "quorvant.ini").write_text("[modbus]\ntiming=fast\n")
    copy = home / "quorvant"
    shutil.copy(binary, copy)
    catalogs = Path(binary).parent / "message"
    if catalogs.is_dir():
        shutil.rmtree(home / "message", ignore_errors=True)
        shutil.copytree(catalogs, home / "message")
    return str(copy)


def start_console(binary, master, slave):
    """Quorvant on a pseudo-terminal of this terminal's size (`slave`, which
    becomes its controlling terminal; `master` is this process's side)."""
    copy_window_size(master)

    def preexec():
        die_with_parent()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    try:
        return subprocess.Popen([binary], stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True, preexec_fn=preexec)
    finally:
        os.close(slave)  # the console's end of file shows on the master only then


class Proxy:
    """This process between the user's terminal and the console: bytes copied
    both ways, the window size passed on. The terminal is raw before the
    console writes its first byte, so its answer to the console's cursor
    position request (ESC [ 6 n) is neither echoed nor held as typed text but
    passed on to the console, which waits for it. The set and map lines are typed
    at the first three prompts; keys the user types meanwhile are held back
    (cursor reports excepted) and sent after them."""

    def __init__(self, master, lines):
        self.master = master  # the console's pseudo-terminal
        self.lines = list(lines)
        self.seen = b""  # console output since the last typed line
        self.held = b""  # keys typed before the set lines are in

    def from_console(self, data):
        write_all(sys.stdout.fileno(), data)
        if not self.lines:
            return
        self.seen += data
        if FRESH_PROMPT.search(self.seen):
            write_all(self.master, self.lines.pop(0).encode() + b"\r")
            self.seen = b""
            if not self.lines:
                write_all(self.master, self.held)
                self.held = b""

    def from_terminal(self, data):
        if not self.lines:
            write_all(self.master, data)
            return
        self.held += data
        for report in CURSOR_REPORT.findall(self.held):
            write_all(self.master, report)
        self.held = CURSOR_REPORT.sub(b"", self.held)

    def run(self):
        """Copies until the console closes its side or the terminal goes."""
        terminal = sys.stdin.fileno()
        while True:
            ready, _, _ = select.select([terminal, self.master], [], [])
            if self.master in ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:  # EIO: every holder of the console's side has closed it
                    data = b""
                if not data:
                    return
                self.from_console(data)
            if terminal in ready:
                data = os.read(terminal, 4096)
                if not data:
                    return
                self.from_terminal(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = os.path.realpath(sys.argv[1])
    if not sys.stdin.isatty() or not sys.stdout.isatty():
        sys.exit("demo: run this in a terminal")
    for tool in ("socat",):
        if not shutil.which(tool):
            sys.exit(f"demo: {tool} is missing (bash scripts/install-deps.sh installs it)")
    # A stop from outside ends the demo through the cleanup below.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(1))

    folder = Path(tempfile.mkdtemp(prefix="quorvant-demo."))
    line = slave = tcp_slave = console = master = saved = None
    try:
        tcp_slave, tcp_port = start_tcp_slave(binary, folder)
        line, console_end, slave_end = start_line(folder)
        slave = start_gateway(binary, folder, slave_end, tcp_port)
        width = min(os.get_terminal_size(sys.stdout.fileno()).columns, 100) - 1
        for paragraph in (
                f"Demo: a Quorvant slave serves registers over Modbus TCP at "
                f"127.0.0.1:{tcp_port} (con1); a Quorvant gateway answers as RTU unit 1 "
                f"with them on {slave_end}, at the other end of this console's line "
                f"{console_end} (con0). The console and both slaves run in fast timing "
                "(timing classic for the classic pace). The slave simulates the device of "
                "demo_map.csv: its voltage wanders, its counters count, its door opens now "
                "and then.",
                "Try: read con0 hreg 1 10, print hreg 1 10, poll con0 map voltage seconds door, "
                "timing, let hreg 20 7, write con0 hreg 20, read con1 hreg 1 10; by name: "
                "read con0 map, print map con0, write con0 map setpoint 55, poll con1 map. "
                "Tab completes, Ctrl+R searches the history. Leave with exit or F10."):
            print(textwrap.fill(paragraph, width), flush=True)
        print(flush=True)
        saved = termios.tcgetattr(sys.stdin.fileno())
        tty.setraw(sys.stdin.fileno(), termios.TCSANOW)
        master, console_side = os.openpty()
        console = start_console(console_copy(binary), master, console_side)
        signal.signal(signal.SIGWINCH, lambda *_: copy_window_size(master))
        Proxy(master, [f"set dev0 ser {console_end} {LINE_SETTINGS}", "set pro0 rtu 1",
                       "set con0 dev0 pro0", f"set dev1 net eth0 {tcp_port}",
                       "set pro1 tcp 127.0.0.1", "set con1 dev1 pro1",
                       f"map con0 {HERE / 'demo_map.csv'}", f"map con1 {HERE / 'demo_map.csv'}"]).run()
        code = console.wait()
        return code if code >= 0 else 128 - code
    finally:
        # A second signal must not cut the cleanup short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGWINCH):
            signal.signal(sig, signal.SIG_IGN)
        if saved is not None:
            termios.tcsetattr(sys.stdin.fileno(), termios.TCSANOW, saved)
        stop(console)
        stop(tcp_slave)
        stop(slave)
        stop(line)
        if master is not None:
            os.close(master)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
