"""What the benchmark scripts share: a program folder with a copy of the
binary, Quorvant scripts run and timed, Quorvant slaves and the libmodbus C
peers started and waited for, CPU pinning, and the medians of rounds taken
in turn. The virtual lines and third-party peers themselves are those of the
end-to-end tests (tests/modbus/peers.py), on the import path from here."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "modbus"))
import peers  # noqa: E402
from slave_support import tcp_connection, wait_until, waits_on

DEFAULT_BINARY = str(ROOT / "build" / "quorvant")
NEEDS_LIBMODBUS = "libmodbus and a C compiler are needed"
WEEK = 7 * 86400  # seconds: no limit of its own on reading a run's output


def arguments(**defaults):
    """The command line of a benchmark: the binary to measure (optional,
    first), then an option --NAME N for each of `defaults` (its type that of
    its default); the caller adds its own and parses."""
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=DEFAULT_BINARY)
    for name, default in defaults.items():
        parser.add_argument(f"--{name}", type=type(default), default=default)
    return parser


def median(values):
    """The middle value (of an even count, the upper of the two middle ones)."""
    values = sorted(values)
    return values[len(values) // 2]


def plural(count, word):
    """"1 register", "125 registers"."""
    return f"{count} {word}" + ("s" if count != 1 else "")


def cpu_ns(pid):
    """The processor time that every thread of the process has had so far, in ns."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


@contextmanager
def scratch(prefix="qv-bench."):
    """A temporary folder, removed with everything in it at the end."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        yield Path(tmp)


def build_c(folder, name, packages=("libmodbus",)):
    """Compiles bench/NAME.c against `packages` into `folder`; exits with a
    message when a compiler or a package is missing."""
    target = peers.build_c(ROOT / "bench" / f"{name}.c", Path(folder) / name, packages)
    if target is None:
        sys.exit(f"{' and '.join(packages)} and a C compiler are needed")
    return target


def libmodbus_peer(folder, name="tcp_peer"):
    """A libmodbus peer of the end-to-end tests (tcp_peer, rtu_slave), built
    into `folder`; exits when it cannot be built."""
    target = peers.build_libmodbus_peer(folder, name)
    if target is None:
        sys.exit(NEEDS_LIBMODBUS)
    return target


def serial_connection(device, baud, framing="rtu", uid=1):
    """dev0/pro0/con0 on a serial line at `baud` 8N1."""
    return [f"set dev0 ser {device} {baud} 8 n 1", f"set pro0 {framing} {uid}",
            "set con0 dev0 pro0"]


class Run:
    """One finished run: wall seconds, CPU seconds of the process, its exit
    status and its output (standard output and error; empty when discarded)."""

    def __init__(self, wall, cpu, status, text):
        self.wall, self.cpu, self.status, self.text = wall, cpu, status, text


def timed(argv, cwd, output="pipe", stdin=None, env=None, timeout=600):
    """Runs argv to its end. `output`: "pipe" (read while it runs), "file"
    (out.txt in cwd, read afterwards: a pipe would wake this process at every
    line) or "null" (discarded, costing neither). `stdin`: bytes to feed it
    through a pipe, or what Popen takes (None: this process's own)."""
    cwd = Path(cwd)
    feed = stdin if isinstance(stdin, bytes) else None
    sink = {"pipe": subprocess.PIPE, "null": subprocess.DEVNULL}.get(output)
    log = open(cwd / "out.txt", "w+") if output == "file" else None
    # A run past `timeout` is killed by a timer thread, started before the
    # clock, so that nothing here wakes or starts while the run is measured.
    started, expired = [], threading.Event()

    def stop():
        expired.set()
        for proc in started:
            proc.kill()

    killer = threading.Timer(timeout, stop) if timeout else None
    if killer:
        killer.start()
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=log or sink,
                                stdin=subprocess.PIPE if feed is not None else stdin,
                                stderr=subprocess.STDOUT)
        started.append(proc)
        if feed is not None:
            try:
                proc.stdin.write(feed)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        text = peers.LineReader(proc.stdout).rest(WEEK) if output == "pipe" else ""
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        if expired.is_set():
            sys.exit(f"{argv[0]} took longer than {timeout} s: stopped")
        proc.returncode = os.waitstatus_to_exitcode(status)
        if output == "pipe":
            proc.stdout.close()
        if log:
            log.seek(0)
            text = log.read()
        return Run(wall, usage.ru_utime + usage.ru_stime, proc.returncode, text)
    finally:
        if killer:
            killer.cancel()
        if log:
            log.close()


def per_step(run, steps, startups=3):
    """Seconds a step of run(steps), less the start-up: the best of
    `startups` runs of run(0)."""
    base = min(run(0) for _ in range(startups))
    return (run(steps) - base) / steps


class Program:
    """A program folder with its own copy of the binary (its settings,
    projects and logs stay in it). `settings`: the text of its
    settings/quorvant.ini; `term`: TERM=xterm and no LANG, as on a console."""

    def __init__(self, binary, folder, settings=None, term=False):
        self.dir = Path(folder)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.bin = self.dir / "quorvant"
        shutil.copy(binary, self.bin)
        if settings is not None:
            (self.dir / "settings").mkdir(exist_ok=True)
            (self.dir / "settings" / "quorvant.ini").write_text(settings)
        self.env = dict(os.environ)
        if term:
            self.env["TERM"] = "xterm"
            self.env.pop("LANG", None)

    def write(self, name, lines):
        path = self.dir / name
        path.write_text("\n".join(lines) + "\n")
        return path

    def start(self, lines, name="slave.scr", stdin=subprocess.PIPE, stdout=subprocess.PIPE,
              stderr=subprocess.DEVNULL):
        """Starts `lines` as a -r script; the process."""
        path = self.write(name, lines)
        return subprocess.Popen([str(self.bin), "-r", str(path)], cwd=self.dir, env=self.env,
                                stdin=stdin, stdout=stdout, stderr=stderr)

    def run(self, lines, name="bench.scr", output="pipe", prefix=(), stdin=None, timeout=600):
        """Runs `lines` as a -r script to its end (`prefix`: taskset's words);
        a Run, see timed()."""
        path = self.write(name, lines)
        return timed([*prefix, str(self.bin), "-r", str(path)], self.dir, output, stdin=stdin,
                     env=self.env, timeout=timeout)

    def tcp_slave(self, lines, protocol="tcp"):
        """mbsrv of unit 1 on 127.0.0.1 at a free port after `lines`, once it
        listens; the process (stopped by its id) and the port."""
        port = peers.free_port()
        proc = self.start([*tcp_connection(0, port, 1, protocol=protocol), *lines, "mbsrv con0"])
        peers.LineReader(proc.stdout).until(f"Listening on 127.0.0.1:{port}")
        return proc, port

    def serial_slave(self, device, baud, lines, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     stdin=subprocess.PIPE):
        """mbsrv of unit 1 in RTU on `device` after `lines`, once it holds the
        port open."""
        proc = self.start([*serial_connection(device, baud), *lines, "mbsrv con0"],
                          stdin=stdin, stdout=stdout, stderr=stderr)
        wait_until(lambda: waits_on(proc.pid, device) or proc.poll() is not None,
                   what="the slave's port")
        return proc


class Pinning:
    """Where servers and clients run: a CPU for the servers, a set for the
    clients, or nothing (the scheduler decides)."""

    def __init__(self, server_cpu, client_cpus, no_pin=False):
        """Unpinned with `no_pin` or when a CPU named is not this process's."""
        wanted = {server_cpu, *client_cpus}
        if no_pin or not wanted <= os.sched_getaffinity(0):
            self.server = self.clients = None
        else:
            self.server, self.clients = {server_cpu}, set(client_cpus)

    @property
    def pinned(self):
        return self.server is not None

    @staticmethod
    def _pin(pid, cpus):
        if cpus is None:
            return
        # Every thread of the process (the affinity of a pid is its main thread's).
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                os.sched_setaffinity(int(task.name), cpus)
            except (ProcessLookupError, FileNotFoundError):
                pass

    def server_process(self, pid):
        self._pin(pid, self.server)

    def client_process(self, pid, many=False):
        """`many`: one of several clients, which share every CPU but the servers'."""
        if many and self.server is not None:
            self._pin(pid, os.sched_getaffinity(0) - self.server)
        else:
            self._pin(pid, self.clients)

    def client_prefix(self):
        """taskset's words that start a program on the clients' CPUs."""
        if self.clients is None:
            return []
        return ["taskset", "-c", ",".join(map(str, sorted(self.clients)))]

    @contextmanager
    def as_client(self):
        """This process on the clients' CPUs for the time of the block."""
        saved = os.sched_getaffinity(0)
        if self.clients is not None:
            os.sched_setaffinity(0, self.clients)
        try:
            yield
        finally:
            os.sched_setaffinity(0, saved)


def client_load(tcp_peer, ports, seconds, pinning=None):
    """One libmodbus client ("loop" of tcp_peer.c) at each of `ports`, all
    reading one holding register for `seconds`: the sum of their reads per
    second and their failed reads."""
    load = [peers.tcp_client(tcp_peer, port, 1) for port in ports]
    try:
        if pinning is not None:
            for c in load:
                pinning.client_process(c.proc.pid, many=len(load) > 1)
        for c in load:
            c.proc.stdin.write(f"loop {seconds}\n".encode())
            c.proc.stdin.flush()
        rate = failed = 0
        for c in load:
            reads, bad, elapsed = c.out.line(timeout=seconds + 30).split()
            rate += int(reads) / float(elapsed)
            failed += int(bad)
        return rate, failed
    finally:
        for c in load:
            c.stop()


class Rounds:
    """Figures of rounds taken in turn (so that a change in the machine's load
    falls on all alike), by key: the median of its values, the sum of its
    failures."""

    def __init__(self):
        self.values, self.failed = {}, {}

    def add(self, key, value, failed=0):
        self.values.setdefault(key, []).append(value)
        self.failed[key] = self.failed.get(key, 0) + failed

    def median(self, key):
        return median(self.values[key])

    def failures(self, *keys):
        return sum(self.failed[k] for k in keys)


def failed_note(count, what="failed"):
    """" (3 failed)" after a figure, nothing when none failed."""
    return f" ({count} {what})" if count else ""
