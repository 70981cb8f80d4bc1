"""The demo: a virtual serial line (a socat pty pair), a Quorvant slave on one
end serving the registers of registers.scr, a second Quorvant slave serving
the same registers over Modbus TCP on 127.0.0.1 (a free port), and Quorvant at
its prompt on the other end of the line with con0 (the line) and con1 (the
TCP slave) already set. When the console exits (or this process is stopped)
the slaves and the line are stopped by process id and the demo folder is
removed.

usage: demo.py QUORVANT_BINARY
"""
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).parent
LINE_SETTINGS = "19200 8 n 1"
PROMPT = "QUORV|default>"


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


def start_slave(binary, folder, device):
    """A copy of the binary in the demo folder running the slave script."""
    return run_slave(binary, folder, "slave", f"set dev0 ser {device} {LINE_SETTINGS}\n"
                     "set pro0 rtu 1\n", lambda proc, log: holds_open(proc.pid, device))


def start_tcp_slave(binary, folder):
    """The same registers served over Modbus TCP on 127.0.0.1 at a free port;
    returns the process and the port."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    proc = run_slave(binary, folder, "tcp-slave", f"set dev0 net eth0 {port}\n"
                     "set pro0 tcp 127.0.0.1 1\n",
                     lambda proc, log: f"Listening on 127.0.0.1:{port}" in log.read_text())
    return proc, port


def run_slave(binary, folder, name, connection, ready):
    """A copy of the binary in the demo folder running NAME.scr: the
    connection lines, the registers, then mbsrv con0, until `ready(proc, log)`."""
    copy = folder / "quorvant"
    if not copy.exists():
        shutil.copy(binary, copy)
    registers = (HERE / "registers.scr").read_text()
    (folder / f"{name}.scr").write_text(f"{connection}set con0 dev0 pro0\n{registers}mbsrv con0\n")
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


def run_console(binary, device, tcp_port):
    """Quorvant at its prompt on a pseudo-terminal of this terminal's size; the
    set lines of con0 and con1 are typed for the user, then the keyboard is
    theirs."""
    import pexpect
    cols, rows = shutil.get_terminal_size((80, 25))
    child = pexpect.spawn(binary, [], dimensions=(rows, cols), encoding=None, timeout=15)

    def resize(*_):
        c, r = shutil.get_terminal_size((80, 25))
        child.setwinsize(r, c)
    signal.signal(signal.SIGWINCH, resize)
    try:
        child.logfile_read = sys.stdout.buffer  # the user sees the lines being typed
        for line in (f"set dev0 ser {device} {LINE_SETTINGS}", "set pro0 rtu 1",
                     "set con0 dev0 pro0", f"set dev1 net eth0 {tcp_port}",
                     "set pro1 tcp 127.0.0.1", "set con1 dev1 pro1"):
            child.expect_exact(PROMPT.encode())
            child.sendline(line)
        child.logfile_read = None
        child.interact()
    finally:
        if child.isalive():
            child.terminate(force=True)
    return child.exitstatus or 0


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
    line = slave = tcp_slave = None
    try:
        line, console_end, slave_end = start_line(folder)
        slave = start_slave(binary, folder, slave_end)
        tcp_slave, tcp_port = start_tcp_slave(binary, folder)
        print(f"Demo: a Quorvant slave (uid 1) answers on {slave_end}; this console is on "
              f"{console_end} as con0. Another serves the same registers over Modbus TCP "
              f"at 127.0.0.1:{tcp_port} as con1.\nTry: read con0 hreg 1 10, print hreg 1 10, "
              "let hreg 20 7, write con0 hreg 20, read con1 hreg 1 10. "
              "Leave with exit or F10.\n", flush=True)
        return run_console(binary, console_end, tcp_port)
    finally:
        # A second signal must not cut the cleanup short.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        stop(tcp_slave)
        stop(slave)
        stop(line)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
