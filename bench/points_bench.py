#!/usr/bin/python3
"""Points per second that a slave serves to one libmodbus client reading 125
coils or 125 holding registers per request, side by side: Quorvant's mbsrv
against libmodbus's own server, over TCP on loopback and over RTU on a socat
line (mbsrv in fast timing). Figures are printed, nothing is asserted.

Each figure is the median of rounds taken in turn across the servers, so a
change in the machine's load falls on both alike.

Pinning, as in tcp_bench.py: every server runs on one chosen CPU, the client
on another and the socat lines on a third (--server-cpu, --client-cpus,
--line-cpu); --no-pin leaves them to the scheduler. The output says which.

usage: /usr/bin/python3 bench/points_bench.py [QUORVANT_BINARY] [--reads N] [--rounds N]
       [--server-cpu N] [--client-cpus LIST] [--line-cpu N] [--no-pin]
"""
import os
import subprocess
import sys

import benchlib
from benchlib import Program, Rounds, peers

COUNT = 125
BAUD = 38400  # socat passes bytes at once whatever the line's speed
START = ["let hreg 1 4660", "let coil 1 1", "let coil 125 1"]


def points_per_second(client, where, kind, reads, pinning):
    r = subprocess.run([*pinning.client_prefix(), str(client), *where, "1", kind, str(COUNT),
                        str(reads)],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"the client failed: {r.stderr}")
    seconds, failed = r.stdout.split()
    return (reads - int(failed)) * COUNT / float(seconds), int(failed)


def main():
    ap = benchlib.arguments(reads=2000, rounds=5)
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpus", default="3",
                    help="comma-separated CPUs for the client (default 3)")
    ap.add_argument("--line-cpu", type=int, default=4, help="the CPU of the socat lines")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    clients = [int(c) for c in args.client_cpus.split(",")]
    pinning = benchlib.Pinning(args.server_cpu, clients,
                               args.no_pin or args.line_cpu not in os.sched_getaffinity(0))
    line_cpus = {args.line_cpu} if pinning.pinned else None
    binary = os.path.realpath(args.binary)
    with benchlib.scratch() as tmp:
        client = benchlib.build_c(tmp, "points_client")
        tcp_peer = benchlib.libmodbus_peer(tmp)
        rtu_peer = benchlib.libmodbus_peer(tmp, "rtu_slave")
        lines = [peers.PtyPair(), peers.PtyPair()]
        for line in lines:
            benchlib.Pinning._pin(line.proc.pid, line_cpus)
        started, libs = [], []
        try:
            q_tcp, q_port = Program(binary, tmp / "tcp").tcp_slave(START)
            started.append(q_tcp)
            q_rtu = Program(binary, tmp / "rtu").serial_slave(
                lines[0].a, BAUD, ["timing fast", *START])
            started.append(q_rtu)
            libs.append(peers.tcp_server(tcp_peer))
            libs.append(peers.rtu_slave(rtu_peer, lines[1].a, baud=BAUD))
            for proc in (q_tcp, q_rtu, libs[0].proc, libs[1].proc):
                pinning.server_process(proc.pid)
            for lib in libs:
                lib.set("hreg", 1, [4660])
                lib.set("coil", 1, [1])
                lib.set("coil", 125, [1])
            servers = {
                ("quorvant", "tcp"): (["tcp", str(q_port)], q_tcp.pid),
                ("libmodbus", "tcp"): (["tcp", str(libs[0].port)], libs[0].proc.pid),
                ("quorvant", "rtu"): (["rtu", lines[0].b, str(BAUD)], q_rtu.pid),
                ("libmodbus", "rtu"): (["rtu", lines[1].b, str(BAUD)], libs[1].proc.pid),
            }
            rates, cpu = Rounds(), Rounds()
            for _ in range(args.rounds):
                for (name, link), (where, pid) in servers.items():
                    for kind in ("coil", "hreg"):
                        before = benchlib.cpu_ns(pid)
                        rates.add((name, link, kind),
                                  *points_per_second(client, where, kind, args.reads, pinning))
                        cpu.add((name, link, kind),
                                (benchlib.cpu_ns(pid) - before) / 1000 / args.reads)
            if pinning.pinned:
                where = (f"pinned with taskset/sched_setaffinity: servers on CPU "
                         f"{args.server_cpu}, the client on CPU {args.client_cpus}, "
                         f"socat lines on CPU {args.line_cpu}")
            else:
                where = "unpinned (the scheduler places servers, client and lines)"
            print(f"TCP on 127.0.0.1, RTU on socat lines, {where}")
            print(f"Points per second, one libmodbus client reading {COUNT} cells a request, "
                  f"median of {args.rounds} rounds of {args.reads} reads taken in turn:")
            print(f"  {'':18s} {'mbsrv':>12s} {'libmodbus':>12s} {'ratio':>7s}")
            for link in ("tcp", "rtu"):
                for kind in ("coil", "hreg"):
                    q = rates.median(("quorvant", link, kind))
                    lm = rates.median(("libmodbus", link, kind))
                    bad = rates.failures(("quorvant", link, kind), ("libmodbus", link, kind))
                    label = f"{link.upper()} {kind}s"
                    print(f"  {label:18s} {q:12.0f} {lm:12.0f} {q / lm:7.2f}" +
                          benchlib.failed_note(bad, "failed reads"))
            print("  (target: ratio >= 1.00)")
            # The server's own share: its processor time per request, which
            # moves far less with the machine's load than the rate does.
            print("Server processor time per request (all its threads), median, µs:")
            print(f"  {'':18s} {'mbsrv':>12s} {'libmodbus':>12s} {'ratio':>7s}")
            for link in ("tcp", "rtu"):
                for kind in ("coil", "hreg"):
                    q = cpu.median(("quorvant", link, kind))
                    lm = cpu.median(("libmodbus", link, kind))
                    label = f"{link.upper()} {kind}s"
                    print(f"  {label:18s} {q:12.1f} {lm:12.1f} {q / lm:7.2f}")
        finally:
            for proc in started:
                peers.stop_process(proc)
            for lib in libs:
                lib.stop()
            for line in lines:
                line.close()


if __name__ == "__main__":
    main()
