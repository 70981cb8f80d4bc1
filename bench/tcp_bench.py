#!/usr/bin/python3
"""Modbus TCP on loopback, side by side with libmodbus and pymodbus; figures
are printed, nothing is asserted.

1. Requests per second of three TCP servers: Quorvant's mbsrv on a tcp
   connection, the libmodbus server and the pymodbus server (tests/modbus:
   tcp_peer.c, pymodbus_slave.py), under 1 and under 10 clients. The load
   generator is the same for all three: the libmodbus client of tcp_peer.c
   ("loop"), each client in its own process reading one holding register
   as fast as the server answers.
2. The round trip of a one-register read by three clients against the same
   libmodbus server: Quorvant (a -r script whose for loop reads N times; the
   time of a script with no reads is taken off), the libmodbus client ("rtt")
   and the pymodbus client.

usage: /usr/bin/python3 bench/tcp_bench.py [QUORVANT_BINARY] [--seconds N] [--reads N]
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


def requests_per_second(tcp_peer, port, clients, seconds):
    """Sum over the clients of their reads per second, and the failed reads."""
    load = [peers.tcp_client(tcp_peer, port, 1) for _ in range(clients)]
    try:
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


def quorvant_round_trip(binary, folder, port, reads):
    copy = folder / "quorvant"
    shutil.copy(binary, copy)

    def run(n):
        script = folder / f"reads{n}.scr"
        script.write_text(f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1 1\n"
                          f"set con0 dev0 pro0\nvar i\nfor $i 1 to {n} do read con0 hreg 1\n")
        start = time.perf_counter()
        r = subprocess.run([str(copy), "-r", str(script)], cwd=folder, capture_output=True,
                           text=True, timeout=600)
        elapsed = time.perf_counter() - start
        if r.stdout.count("Press <Esc>") != n or "reply" in r.stdout or "refused" in r.stdout:
            sys.exit("a Quorvant read failed:\n" + r.stdout[-500:])
        return elapsed

    base = min(run(0) for _ in range(3))
    return (run(reads) - base) / reads * 1e6


def libmodbus_round_trip(tcp_peer, port, reads):
    client = peers.tcp_client(tcp_peer, port, 1)
    try:
        return float(client.command(f"rtt {reads}").split()[0])
    finally:
        client.stop()


def pymodbus_round_trip(port, reads):
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
    client.connect()
    start = time.perf_counter()
    for _ in range(reads):
        if client.read_holding_registers(1, 1, slave=1).isError():
            sys.exit("a pymodbus read failed")
    us = (time.perf_counter() - start) / reads * 1e6
    client.close()
    return us


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "quorvant"))
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--reads", type=int, default=5000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        tcp_peer = peers.build_tcp_peer(tmp)
        if tcp_peer is None:
            sys.exit("libmodbus and a C compiler are needed")

        # Every figure is the median of rounds taken in turn, so that a change in
        # the machine's load falls on all three alike.
        print(f"Requests per second, one-register reads by 1 and 10 libmodbus clients, "
              f"median of {args.rounds} rounds of {args.seconds:g} s taken in turn:")
        figures = {}
        quorvant, port = quorvant_slave(binary, tmp)
        servers = [("quorvant", port, quorvant)]
        lib = peers.tcp_server(tcp_peer)
        lib.set("hreg", 1, [4660])
        servers.append(("libmodbus", lib.port, lib))
        py = peers.pymodbus_tcp_server()
        py.set("hreg", 1, [4660])
        servers.append(("pymodbus", py.port, py))
        try:
            rates, failures = {}, {}
            for _ in range(args.rounds):
                for name, p, _ in servers:
                    for clients in (1, 10):
                        rate, failed = requests_per_second(tcp_peer, p, clients, args.seconds)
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

            print(f"Round trip of a one-register read against the libmodbus server, median of "
                  f"{args.rounds} rounds of {args.reads} reads taken in turn:")
            (tmp / "client").mkdir()
            runs = {"quorvant": [], "libmodbus": [], "pymodbus": []}
            for _ in range(args.rounds):
                runs["quorvant"].append(
                    quorvant_round_trip(binary, tmp / "client", lib.port, args.reads))
                runs["libmodbus"].append(libmodbus_round_trip(tcp_peer, lib.port, args.reads))
                runs["pymodbus"].append(pymodbus_round_trip(lib.port, args.reads))
            trips = {name: median(values) for name, values in runs.items()}
            for name, us in trips.items():
                print(f"  {name:10s} {us:8.1f} us per read")
            print(f"  quorvant / libmodbus = {trips['quorvant'] / trips['libmodbus']:.2f}, "
                  f"quorvant / pymodbus = {trips['quorvant'] / trips['pymodbus']:.2f}  "
                  "(target: <= 1.20 against libmodbus)")
        finally:
            peers.stop_process(quorvant)
            lib.stop()
            py.stop()


if __name__ == "__main__":
    main()
