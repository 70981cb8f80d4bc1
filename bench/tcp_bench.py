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
import os
import sys
import time

import benchlib
from benchlib import Pinning, Program, Rounds, peers, plural, tcp_connection

COUNTS = (1, 125)


def quorvant_round_trip(program, port, reads, count, pinning):
    def run(n, output="null"):
        r = program.run([*tcp_connection(0, port, 1), "var i",
                         f"for $i 1 to {n} do read con0 hreg 1 {count}"],
                        name=f"reads{n}.scr", output=output, prefix=pinning.client_prefix())
        return r if output != "null" else r.wall

    # The timed runs write to /dev/null: a pipe would wake this process at
    # every line, a file would add the file system's time, neither of which
    # the libmodbus loop has. A shorter run to a file shows the reads work.
    text = run(100, "file").text
    if text.count("Press <Esc>") != 100 or "reply" in text or "refused" in text:
        sys.exit("a Quorvant read failed:\n" + text[-500:])
    return benchlib.per_step(run, reads) * 1e6


def libmodbus_round_trip(tcp_peer, port, reads, count, pinning):
    client = peers.tcp_client(tcp_peer, port, 1)
    pinning.client_process(client.proc.pid)
    try:
        return float(client.command(f"rtt {reads} {count}").split()[0])
    finally:
        client.stop()


def pymodbus_round_trip(port, reads, count, pinning):
    from pymodbus.client import ModbusTcpClient
    with pinning.as_client():
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
        client.connect()
        start = time.perf_counter()
        for _ in range(reads):
            if client.read_holding_registers(1, count, slave=1).isError():
                sys.exit("a pymodbus read failed")
        us = (time.perf_counter() - start) / reads * 1e6
        client.close()
        return us


def describe(pinning):
    if not pinning.pinned:
        return "unpinned (the scheduler places servers and clients)"
    return (f"pinned with taskset/sched_setaffinity: servers on CPU {min(pinning.server)}, "
            f"a lone client on CPU {','.join(map(str, sorted(pinning.clients)))}, "
            f"several clients on the other CPUs")


def main():
    ap = benchlib.arguments(seconds=1.0, reads=5000, rounds=5)
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpus", default="3",
                    help="comma-separated CPUs for the clients (default 3)")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    pinning = Pinning(args.server_cpu, [int(c) for c in args.client_cpus.split(",")],
                      args.no_pin)
    binary = os.path.realpath(args.binary)
    with benchlib.scratch() as tmp:
        tcp_peer = benchlib.libmodbus_peer(tmp)

        # Every figure is the median of rounds taken in turn, so that a change in
        # the machine's load falls on all three alike.
        print(f"TCP on 127.0.0.1, {describe(pinning)}")
        print(f"Requests per second, one-register reads by 1 and 10 libmodbus clients, "
              f"median of {args.rounds} rounds of {args.seconds:g} s taken in turn:")
        figures = {}
        quorvant, port = Program(binary, tmp).tcp_slave(["let hreg 1 4660"])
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
            rates = Rounds()
            for _ in range(args.rounds):
                for name, p, _ in servers:
                    for clients in (1, 10):
                        rates.add((name, clients), *benchlib.client_load(
                            tcp_peer, [p] * clients, args.seconds, pinning))
            for name, _, _ in servers:
                for clients in (1, 10):
                    rate = figures[name, clients] = rates.median((name, clients))
                    print(f"  {name:10s} {clients:2d} client{'s' if clients > 1 else ' '}: "
                          f"{rate:9.0f} requests/s" +
                          benchlib.failed_note(rates.failures((name, clients))))
            for clients in (1, 10):
                q, lm, pm = (figures[n, clients] for n in ("quorvant", "libmodbus", "pymodbus"))
                print(f"  {clients:2d} client(s): quorvant / libmodbus = {q / lm:.2f}, "
                      f"quorvant / pymodbus = {q / pm:.2f}  (target: >= 1.00 against libmodbus)")

            print(f"Round trip of a read of 1 and of 125 registers against the libmodbus "
                  f"server, median of {args.rounds} rounds of {args.reads} reads taken in turn:")
            client = Program(binary, tmp / "client")
            trips = Rounds()
            for _ in range(args.rounds):
                for count in COUNTS:
                    trips.add(("quorvant", count), quorvant_round_trip(
                        client, lib.port, args.reads, count, pinning))
                    trips.add(("libmodbus", count),
                              libmodbus_round_trip(tcp_peer, lib.port, args.reads, count, pinning))
                    trips.add(("pymodbus", count),
                              pymodbus_round_trip(lib.port, args.reads, count, pinning))
            print(f"  {'':10s}" + "".join(f"{plural(c, 'register'):>16}" for c in COUNTS))
            for name in ("quorvant", "libmodbus", "pymodbus"):
                print(f"  {name:10s}" + "".join(f"{trips.median((name, c)):11.1f} us/rd"
                                              for c in COUNTS))
            for peer in ("libmodbus", "pymodbus"):
                ratios = " / ".join(f"{trips.median(('quorvant', c)) / trips.median((peer, c)):.2f}"
                                    for c in COUNTS)
                note = "  (target: <= 1.10 against libmodbus)" if peer == "libmodbus" else ""
                print(f"  quorvant / {peer} = {ratios}{note}")
        finally:
            peers.stop_process(quorvant)
            lib.stop()
            py.stop()


if __name__ == "__main__":
    main()
