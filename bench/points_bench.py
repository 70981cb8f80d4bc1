#!/usr/bin/python3
"""Points per second that a slave serves to one libmodbus client reading 125
coils or 125 holding registers per request, side by side: Quorvant's mbsrv
against libmodbus's own server, over TCP on loopback and over RTU on a socat
line (mbsrv in fast timing). Figures are printed, nothing is asserted.

Each figure is the median of rounds taken in turn across the servers, so a
change in the machine's load falls on both alike.

usage: /usr/bin/python3 bench/points_bench.py [QUORVANT_BINARY] [--reads N] [--rounds N]
"""
import os
import subprocess
import sys

import benchlib
from benchlib import Program, Rounds, peers

COUNT = 125
BAUD = 38400  # socat passes bytes at once whatever the line's speed
START = ["let hreg 1 4660", "let coil 1 1", "let coil 125 1"]


def points_per_second(client, where, kind, reads):
    r = subprocess.run([str(client), *where, "1", kind, str(COUNT), str(reads)],
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"the client failed: {r.stderr}")
    seconds, failed = r.stdout.split()
    return (reads - int(failed)) * COUNT / float(seconds), int(failed)


def main():
    args = benchlib.arguments(reads=2000, rounds=5).parse_args()
    binary = os.path.realpath(args.binary)
    with benchlib.scratch() as tmp:
        client = benchlib.build_c(tmp, "points_client")
        tcp_peer = benchlib.libmodbus_peer(tmp)
        rtu_peer = benchlib.libmodbus_peer(tmp, "rtu_slave")
        lines = [peers.PtyPair(), peers.PtyPair()]
        started, libs = [], []
        try:
            q_tcp, q_port = Program(binary, tmp / "tcp").tcp_slave(START)
            started.append(q_tcp)
            started.append(Program(binary, tmp / "rtu").serial_slave(
                lines[0].a, BAUD, ["timing fast", *START]))
            libs.append(peers.tcp_server(tcp_peer))
            libs.append(peers.rtu_slave(rtu_peer, lines[1].a, baud=BAUD))
            for lib in libs:
                lib.set("hreg", 1, [4660])
                lib.set("coil", 1, [1])
                lib.set("coil", 125, [1])
            servers = {
                ("quorvant", "tcp"): ["tcp", str(q_port)],
                ("libmodbus", "tcp"): ["tcp", str(libs[0].port)],
                ("quorvant", "rtu"): ["rtu", lines[0].b, str(BAUD)],
                ("libmodbus", "rtu"): ["rtu", lines[1].b, str(BAUD)],
            }
            rates = Rounds()
            for _ in range(args.rounds):
                for (name, link), where in servers.items():
                    for kind in ("coil", "hreg"):
                        rates.add((name, link, kind),
                                  *points_per_second(client, where, kind, args.reads))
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
        finally:
            for proc in started:
                peers.stop_process(proc)
            for lib in libs:
                lib.stop()
            for line in lines:
                line.close()


if __name__ == "__main__":
    main()
