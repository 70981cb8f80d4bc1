#!/usr/bin/python3
"""Reading a register map of 200 points from the libmodbus TCP server on
loopback, whose map has holes (a read that reaches one gets exception 2);
figures are printed, nothing is asserted.

Three ways to read the same points, each R times over (median of rounds
taken in turn):
1. Quorvant's `read con0 map`: the requests it sends per read, counted in
   its traffic log, beside the fewest the gap rule allows (computed here from
   the map and the holes), and the time per read;
2. one request per point, as a hand-written loop does: a Quorvant script of
   200 `read` lines;
3. the libmodbus client sending the very requests Quorvant sent (taken from
   its traffic log), in a loop of its own.

usage: /usr/bin/python3 bench/map_bench.py [QUORVANT_BINARY] [--reads R] [--rounds N]
"""
import os
import random
import struct
import sys

import benchlib
from benchlib import Program, Rounds, peers, tcp_connection

GAP = 16
SIZES = {"u16": 1, "s16": 1, "u32": 2, "f32": 2, "u64": 4}
TABLES = {"ireg": 4, "hreg": 3}


def build_map(rng):
    """200 points in 25 clusters of 8, 60 cells apart (beyond the gap), with
    0 to 3 unused cells between the points of a cluster; every fifth cluster
    has a hole of the device in one of those unused cells. Returns the points
    (name, table, address, type), the holes (table, address) and the clusters."""
    points, holes, clusters = [], [], []
    for k in range(25):
        table = "ireg" if k % 2 else "hreg"
        address = 1 + (k // 2) * 60
        members = []
        spare = []
        for j in range(8):
            typ = rng.choice(list(SIZES))
            members.append((f"p{k:02d}_{j}", table, address, typ))
            address += SIZES[typ]
            skip = rng.randint(0, 3) if j < 7 else 0
            spare += [address + s for s in range(skip)]
            address += skip
        if k % 5 == 2 and spare:
            holes.append((table, rng.choice(spare)))
        elif k % 5 == 2:
            # No unused cell inside: the hole goes on the last cell of the cluster
            # beyond its points, which no request reaches.
            holes.append((table, address + 1))
        points += members
        clusters.append(members)
    return points, holes, clusters


def fewest_requests(points, holes):
    """The requests the gap rule allows: points of a table within GAP unused
    cells share one, up to 125 registers; a merged request that reaches a hole
    cannot be sent, so it is parted at each hole (every hole lies in cells no
    point takes) into the fewest requests around them."""
    total = 0
    for table in TABLES:
        mine = sorted((p for p in points if p[1] == table), key=lambda p: p[2])
        groups = []
        for p in mine:
            end = p[2] + SIZES[p[3]] - 1
            if groups and p[2] - groups[-1][1] - 1 <= GAP and end - groups[-1][0] + 1 <= 125:
                groups[-1][1] = max(groups[-1][1], end)
                groups[-1][2].append(p)
            else:
                groups.append([p[2], end, [p]])
        for first, last, members in groups:
            total += 1 + len({a for t, a in holes if t == table and first <= a <= last})
    return total


def logged_requests(path):
    """(function, address, count) of each request in a traffic log."""
    sent = []
    for line in path.read_text().splitlines():
        words = line.split(" | ")[0].split()
        if words[1] == "TX":
            data = bytes.fromhex("".join(words[3:]))
            sent.append(struct.unpack(">BHH", data[7:12]))
    return sent


def run_script(program, name, lines):
    r = program.run(lines, name=name, timeout=900)
    if "Points not read" in r.text or "refused" in r.text or "No answer" in r.text:
        sys.exit(f"a Quorvant read failed ({name}):\n" + r.text[-800:])
    return r.wall


def main():
    args = benchlib.arguments(reads=200, rounds=5).parse_args()
    binary = os.path.realpath(args.binary)
    rng = random.Random(200)
    points, holes, _ = build_map(rng)
    with benchlib.scratch() as tmp:
        tcp_peer = benchlib.libmodbus_peer(tmp)
        server = peers.tcp_server(tcp_peer)
        try:
            for table, address in holes:
                assert server.command(f"hole {table} {address} {address}") == "ok"
            for table in TABLES:
                for first in range(1, 801, 200):  # the server takes 260 words a line
                    server.set(table, first, [rng.randrange(0x4000) for _ in range(200)])
            program = Program(binary, tmp)
            project = tmp / "default"
            project.mkdir()
            (project / "bench.csv").write_text(
                "name,table,address,type\n" + "".join(f"{n},{t},{a},{y}\n" for n, t, a, y in points))
            setup = [*tcp_connection(0, server.port, 1), "map con0 bench.csv",
                     f"map con0 gap {GAP}"]
            # The first read learns where the holes are; the log then holds one read.
            run_script(program, "learn.scr", setup + ["read con0 map", "mblog one.log",
                                                      "read con0 map", "mblog off"])
            merged = logged_requests(project / "one.log")
            words = " ".join(f"{'hreg' if f == 3 else 'ireg'} {a} {c}" for f, a, c in merged)
            single = [f"read con0 {t} {a} {SIZES[y]}" for _, t, a, y in points]
            loop = ["var i", "let $i 0", "label top"]
            tail = ["inc $i $i", f"if $i < {args.reads} then goto top"]
            times = Rounds()
            for _ in range(args.rounds):
                base = run_script(program, "base.scr", setup + ["read con0 map"])
                t = run_script(program, "map.scr", setup + ["read con0 map", "var i",
                               f"for $i 1 to {args.reads} do read con0 map"])
                times.add("quorvant map", (t - base) / args.reads)
                base1 = run_script(program, "base1.scr", setup + ["read con0 map"] + loop +
                                   ["inc $i $i", "if $i < 1 then goto top"])
                t = run_script(program, "single.scr",
                               setup + ["read con0 map"] + loop + single + tail)
                times.add("one per point", (t - base1) / args.reads)
                client = peers.tcp_client(tcp_peer, server.port, 1)
                try:
                    reads, failed, elapsed = client.command(f"batch {args.reads} {words}").split()
                finally:
                    client.stop()
                if int(failed):
                    sys.exit(f"{failed} libmodbus reads failed")
                times.add("libmodbus loop", float(elapsed) / args.reads)
            print(f"A map of {len(points)} points in {len(TABLES)} tables, {len(holes)} holes "
                  f"in the device's map, gap {GAP}; median of {args.rounds} rounds of "
                  f"{args.reads} reads of every point:")
            requests = {"quorvant map": len(merged), "one per point": len(points),
                        "libmodbus loop": len(merged)}
            for name in requests:
                print(f"  {name:15s} {requests[name]:4d} requests per read  "
                      f"{times.median(name) * 1e3:8.3f} ms per read")
            fewest = fewest_requests(points, holes)
            q, lm = times.median("quorvant map"), times.median("libmodbus loop")
            print(f"  requests: quorvant {len(merged)}, the fewest the gap rule allows {fewest}, "
                  f"one per point {len(points)}  (target: quorvant = fewest)")
            print(f"  time: quorvant / libmodbus loop = {q / lm:.2f}  (target: <= 1.20), "
                  f"one per point / quorvant = {times.median('one per point') / q:.2f}")
        finally:
            server.stop()


if __name__ == "__main__":
    main()
