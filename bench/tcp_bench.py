#!/usr/bin/python3
"""Modbus TCP on loopback, side by side with libmodbus and pymodbus; figures
are printed, nothing is asserted.

1. Requests per second of three TCP servers: Quorvant's mbsrv on a tcp
   connection, the libmodbus server and the pymodbus server (tests/modbus:
   tcp_peer.c, pymodbus_slave.py), under 1 and under 10 clients. The load
   generator is the same for all three: the libmodbus client of tcp_peer.c
   ("loop"), each client in its own process reading one holding register
   as fast as the server answers.
2. The round trip of a read of 1 and of 125 registers by three clients
   against the same libmodbus server: Quorvant (a -r script whose for loop
   reads N times; the time of a script with no reads is taken off), the
   libmodbus client ("rtt") and the pymodbus client.

Pinning: the TCP round trip moves by up to 3x with where the scheduler puts
the two processes, so every server runs on one chosen CPU and every client
on another (--server-cpu, --client-cpus; taskset for the programs started
here, sched_setaffinity for the peers' processes and this one's pymodbus
client). --no-pin leaves them to the scheduler. The output says which.

usage: /usr/bin/python3 bench/tcp_bench.py [QUORVANT_BINARY] [--seconds N] [--reads N]
       [--server-cpu N] [--client-cpus LIST] [--no-pin]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "modbus"))
import peers  # noqa: E402


COUNTS = (1, 125)


class Pinning:
    """Where servers and clients run: a CPU for the servers, a set for the
    clients, or nothing (the scheduler decides)."""

    def __init__(self, server_cpu, client_cpus):
        self.server = None if server_cpu is None else {server_cpu}
        self.clients = None if client_cpus is None else set(client_cpus)

    def describe(self):
        if self.server is None:
            return "unpinned (the scheduler places servers and clients)"
        return (f"pinned with taskset/sched_setaffinity: servers on CPU {min(self.server)}, "
                f"a lone client on CPU {','.join(map(str, sorted(self.clients)))}, "
                f"several clients on the other CPUs")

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

    def client_argv(self, argv):
        if self.clients is None:
            return argv
        return ["taskset", "-c", ",".join(map(str, sorted(self.clients)))] + argv


def quorvant_slave(binary, folder):
    """mbsrv on 127.0.0.1 at a free port, stopped by its process id."""
    port = peers.free_port()
    copy = folder / "quorvant"
    shutil.copy(binary, copy)
    (folder / "slave.scr").write_text(
        f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1 1\nset con0 dev0 pro0\n"
        "let hreg 1 4660\nmbsrv con0\n")
    proc = subprocess.Popen([str(copy), "-r", str(folder / "slave.scr")], cwd=folder,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    peers.LineReader(proc.stdout).until(f"Listening on 127.0.0.1:{port}")
    return proc, port


def requests_per_second(tcp_peer, port, clients, seconds, pinning):
    """Sum over the clients of their reads per second, and the failed reads."""
    load = [peers.tcp_client(tcp_peer, port, 1) for _ in range(clients)]
    try:
        for c in load:
            pinning.client_process(c.proc.pid, many=clients > 1)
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


def quorvant_round_trip(binary, folder, port, reads, count, pinning):
    copy = folder / "quorvant"
    shutil.copy(binary, copy)

    def run(n, output):
        script = folder / f"reads{n}.scr"
        script.write_text(f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1 1\n"
                          f"set con0 dev0 pro0\nvar i\n"
                          f"for $i 1 to {n} do read con0 hreg 1 {count}\n")
        start = time.perf_counter()
        subprocess.run(pinning.client_argv([str(copy), "-r", str(script)]), cwd=folder,
                       stdout=output, stderr=subprocess.STDOUT, timeout=600)
        return time.perf_counter() - start

    # The timed runs write to /dev/null: a pipe would wake this process at
    # every line, a file would add the file system's time, neither of which
    # the libmodbus loop has. A shorter run to a file shows the reads work.
    with open(folder / "out.txt", "w+") as out:
        run(100, out)
        out.seek(0)
        text = out.read()
    if text.count("Press <Esc>") != 100 or "reply" in text or "refused" in text:
        sys.exit("a Quorvant read failed:\n" + text[-500:])
    base = min(run(0, subprocess.DEVNULL) for _ in range(3))
    return (run(reads, subprocess.DEVNULL) - base) / reads * 1e6


def libmodbus_round_trip(tcp_peer, port, reads, count, pinning):
    client = peers.tcp_client(tcp_peer, port, 1)
    pinning.client_process(client.proc.pid)
    try:
        return float(client.command(f"rtt {reads} {count}").split()[0])
    finally:
        client.stop()


def pymodbus_round_trip(port, reads, count, pinning):
    from pymodbus.client import ModbusTcpClient
    saved = os.sched_getaffinity(0)
    if pinning.clients is not None:
        os.sched_setaffinity(0, pinning.clients)
    try:
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
        client.connect()
        start = time.perf_counter()
        for _ in range(reads):
            if client.read_holding_registers(1, count, slave=1).isError():
                sys.exit("a pymodbus read failed")
        us = (time.perf_counter() - start) / reads * 1e6
        client.close()
        return us
    finally:
        os.sched_setaffinity(0, saved)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "quorvant"))
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--reads", type=int, default=5000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpus", default="3",
                    help="comma-separated CPUs for the clients (default 3)")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    usable = os.sched_getaffinity(0)
    clients = [int(c) for c in args.client_cpus.split(",")]
    if args.no_pin or not {args.server_cpu, *clients} <= usable:
        pinning = Pinning(None, None)
    else:
        pinning = Pinning(args.server_cpu, clients)
    binary = os.path.realpath(args.binary)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        tcp_peer = peers.build_tcp_peer(tmp)
        if tcp_peer is None:
            sys.exit("libmodbus and a C compiler are needed")

        # Every figure is the median of rounds taken in turn, so that a change in
        # the machine's load falls on all three alike.
        print(f"TCP on 127.0.0.1, {pinning.describe()}")
        print(f"Requests per second, one-register reads by 1 and 10 libmodbus clients, "
              f"median of {args.rounds} rounds of {args.seconds:g} s taken in turn:")
        figures = {}
        quorvant, port = quorvant_slave(binary, tmp)
        pinning.server_process(quorvant.pid)
        servers = [("quorvant", port, quorvant)]
        lib = peers.tcp_server(tcp_peer)
        lib.set("hreg", 1, list(range(1, 126)))
        pinning.server_process(lib.proc.pid)
        servers.append(("libmodbus", lib.port, lib))
        py = peers.pymodbus_tcp_server()
        py.set("hreg", 1, [4660])
        pinning.server_process(py.proc.pid)
        servers.append(("pymodbus", py.port, py))
        try:
            rates, failures = {}, {}
            for _ in range(args.rounds):
                for name, p, _ in servers:
                    for clients in (1, 10):
                        rate, failed = requests_per_second(tcp_peer, p, clients, args.seconds,
                                                           pinning)
                        rates.setdefault((name, clients), []).append(rate)
                        failures[name, clients] = failures.get((name, clients), 0) + failed
            for name, _, _ in servers:
                for clients in (1, 10):
                    rate = figures[name, clients] = median(rates[name, clients])
                    failed = failures[name, clients]
                    print(f"  {name:10s} {clients:2d} client{'s' if clients > 1 else ' '}: "
                          f"{rate:9.0f} requests/s" + (f" ({failed} failed)" if failed else ""))
            for clients in (1, 10):
                q, lm, pm = (figures[n, clients] for n in ("quorvant", "libmodbus", "pymodbus"))
                print(f"  {clients:2d} client(s): quorvant / libmodbus = {q / lm:.2f}, "
                      f"quorvant / pymodbus = {q / pm:.2f}  (target: >= 1.00 against libmodbus)")

            print(f"Round trip of a read of 1 and of 125 registers against the libmodbus "
                  f"server, median of {args.rounds} rounds of {args.reads} reads taken in turn:")
            (tmp / "client").mkdir()
            runs = {}
            for _ in range(args.rounds):
                for count in COUNTS:
                    runs.setdefault(("quorvant", count), []).append(quorvant_round_trip(
                        binary, tmp / "client", lib.port, args.reads, count, pinning))
                    runs.setdefault(("libmodbus", count), []).append(
                        libmodbus_round_trip(tcp_peer, lib.port, args.reads, count, pinning))
                    runs.setdefault(("pymodbus", count), []).append(
                        pymodbus_round_trip(lib.port, args.reads, count, pinning))
            trips = {key: median(values) for key, values in runs.items()}
            print(f"  {'':10s}" + "".join(f"{f'{c} register' + ('s' if c > 1 else ''):>16}"
                                          for c in COUNTS))
            for name in ("quorvant", "libmodbus", "pymodbus"):
                print(f"  {name:10s}" + "".join(f"{trips[name, c]:11.1f} us/rd" for c in COUNTS))
            for peer in ("libmodbus", "pymodbus"):
                ratios = " / ".join(f"{trips['quorvant', c] / trips[peer, c]:.2f}" for c in COUNTS)
                note = "  (target: <= 1.10 against libmodbus)" if peer == "libmodbus" else ""
                print(f"  quorvant / {peer} = {ratios}{note}")
        finally:
            peers.stop_process(quorvant)
            lib.stop()
            py.stop()


if __name__ == "__main__":
    main()
