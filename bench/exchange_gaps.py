#!/usr/bin/python3
"""The time of one exchange, Quorvant's script loop of `read con0 hreg 1 N`
beside a libmodbus C loop of the same reads, in one run; figures are printed,
nothing is asserted.

1. TCP on 127.0.0.1 against the libmodbus server (tests/modbus/tcp_peer.c):
   reads of 1 and of 125 registers; Quorvant's start-up (a script with no
   reads) is taken off. Target: at most 1.10x libmodbus.
2. Fast RTU at 115200 8N1 on a socat line against the libmodbus RTU slave.
   Quorvant keeps 3.5 quiet characters before each request, which the
   libmodbus loop does not: the peer figure is the loop plus that gap.
   Target: at most 1.05x. The loop sleeping t3.5 after each reply is shown
   too: the sleep lets both ends go idle, which the sum hides.
3. Unless --no-counts: system calls per exchange of both (perf stat of a
   loop of reads, less a loop of none), and Quorvant's heap allocations per
   exchange (valgrind's count of a loop of reads, less a loop of none).

Unpinned (the scheduler places every process), each figure the best of
rounds taken in turn, Quorvant's and libmodbus's interleaved, so that a
change in the machine's load falls on both alike.

usage: /usr/bin/python3 bench/exchange_gaps.py [QUORVANT_BINARY] [--rounds N] [--reads N]
       [--rtu_reads N] [--no-counts]
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import benchlib
from benchlib import Program, peers, plural, serial_connection, tcp_connection

import linesim  # tests/modbus, on the path through benchlib

COUNTS = (1, 125)
BAUD = 115200
TCP_TARGET = 1.10
RTU_TARGET = 1.05


def fast_program(binary, folder):
    return Program(binary, folder, "[modbus]\r\ntiming=fast\r\ntimeout=1000\r\n", term=True)


def read_loop(setup, count, reads):
    return [*setup, "var i", f"for $i 1 to {reads} do read con0 hreg 1 {count}"]


def quorvant_seconds(program, setup, count, reads, startups=3):
    """Seconds a read of the script loop, its start-up (the best of `startups`
    runs of no reads) taken off. The output goes to /dev/null, as the C loop
    writes nothing; a short run to a file first shows the reads work."""
    check = program.run(read_loop(setup, count, 10), name="check.scr", output="file",
                        stdin=subprocess.DEVNULL)
    if check.text.count("Press <Esc>") != 10 or re.search("error|reply|refused", check.text, re.I):
        sys.exit("a Quorvant read failed:\n" + check.text[-500:])

    def run(n):
        return program.run(read_loop(setup, count, n), name=f"reads{n}.scr", output="null",
                           stdin=subprocess.DEVNULL).wall

    return benchlib.per_step(run, reads, startups)


def libmodbus_tcp_seconds(tcp_peer, port, count, reads):
    client = peers.tcp_client(tcp_peer, port, 1)
    try:
        us, failed = client.command(f"rtt {reads} {count}").split()
        if int(failed):
            sys.exit(f"{failed} libmodbus reads failed")
        return float(us) / 1e6
    finally:
        client.stop()


def libmodbus_rtu_seconds(client, device, count, reads, pause=0.0):
    """Seconds a read of the loop; with `pause` it sleeps that long after
    each reply."""
    argv = [str(client), device, str(BAUD), "1", str(count), str(reads)]
    if pause:
        argv.append(str(round(pause * 1e6)))
    out = subprocess.run(argv, capture_output=True, text=True, timeout=120).stdout.split()
    if int(out[1]):
        sys.exit(f"{out[1]} libmodbus reads failed")
    return float(out[0]) / reads


def us(seconds):
    return f"{seconds * 1e6:9.1f} us"


def table(title, rows, ratios, target):
    """Rows of (name, {count: seconds}); then, for each pair of row names in
    `ratios`, the first's figures over the second's against the target."""
    print(title)
    print(f"  {'':48}" + "".join(f"{plural(c, 'register'):>14}" for c in COUNTS))
    for name, figures in rows:
        print(f"  {name:48}" + "".join(f"{us(figures[c]):>14}" for c in COUNTS))
    for mine, peer in ratios:
        a, b = dict(rows)[mine], dict(rows)[peer]
        cells = "".join(f"{a[c] / b[c]:13.3f}x" for c in COUNTS)
        verdicts = ", ".join("met" if a[c] / b[c] <= target else "missed" for c in COUNTS)
        print(f"  {f'{mine} / {peer}':48}{cells}   target <= {target:.2f}x: {verdicts}")


def tcp_gaps(binary, tcp_peer, tmp, rounds, reads):
    server = peers.tcp_server(tcp_peer)
    server.set("hreg", 1, list(range(1, 126)))
    program = Program(binary, tmp / "tcp")
    setup = tcp_connection(0, server.port, 1)
    best = {"Quorvant": {}, "libmodbus": {}}
    try:
        for _ in range(rounds):
            for c in COUNTS:
                q = quorvant_seconds(program, setup, c, reads)
                lm = libmodbus_tcp_seconds(tcp_peer, server.port, c, reads)
                best["Quorvant"][c] = min(best["Quorvant"].get(c, q), q)
                best["libmodbus"][c] = min(best["libmodbus"].get(c, lm), lm)
    finally:
        server.stop()
    table(f"TCP on 127.0.0.1, the libmodbus server, {reads} reads, best of {rounds} rounds "
          f"(unpinned)", list(best.items()), [("Quorvant", "libmodbus")], TCP_TARGET)


def rtu_counts(program, setup, client, device, reads=300):
    print(f"  system calls per exchange, {reads} reads of 1 register less a run of none:")
    runs = {}
    for n in (0, reads):
        path = program.write(f"calls{n}.scr", read_loop(setup, 1, n))
        runs[n] = syscalls([str(program.bin), "-r", str(path)], program.dir)
    say_calls("Quorvant", per_read(runs[reads], runs[0], reads))
    runs = {n: syscalls([str(client), device, str(BAUD), "1", "1", str(max(n, 1))], program.dir)
            for n in (1, reads + 1)}
    say_calls("libmodbus", per_read(runs[reads + 1], runs[1], reads))


def rtu_gaps(binary, client, rtu_slave, tmp, rounds, reads, count_calls=False):
    line = peers.PtyPair()
    slave = peers.rtu_slave(rtu_slave, line.b, baud=BAUD)
    program = fast_program(binary, tmp / "rtu")
    setup = serial_connection(line.a, BAUD)
    gap = linesim.t35(BAUD)
    names = ("Quorvant, fast timing", "libmodbus loop", "libmodbus loop, t3.5 sleep")
    best = {name: {} for name in names}
    try:
        slave.set("hreg", 1, list(range(1, 126)))
        for _ in range(rounds):
            for c in COUNTS:
                figures = (quorvant_seconds(program, setup, c, reads),
                           libmodbus_rtu_seconds(client, line.a, c, reads),
                           libmodbus_rtu_seconds(client, line.a, c, reads, pause=gap))
                for name, seconds in zip(names, figures):
                    best[name][c] = min(best[name].get(c, seconds), seconds)
        rows = list(best.items())
        rows.append(("libmodbus loop + t3.5",
                     {c: s + gap for c, s in best["libmodbus loop"].items()}))
        table(f"Fast RTU, socat line at {BAUD} 8N1, the libmodbus slave, {reads} reads, best of "
              f"{rounds} rounds (unpinned; t3.5 = {gap * 1e3:.3f} ms)", rows,
              [(names[0], "libmodbus loop + t3.5"), (names[0], names[2])], RTU_TARGET)
        if count_calls and shutil.which("perf"):
            rtu_counts(program, setup, client, line.a)
    finally:
        slave.stop()
        line.close()


# The calls an exchange makes, counted by the kernel's tracepoints (perf
# stat): strace would slow the client so much that every reply is there at
# its first look, hiding the waits.
TRACED = ("sendto", "recvfrom", "ppoll", "pselect6", "poll", "read", "write")


def syscalls(argv, cwd, stdin=subprocess.DEVNULL):
    """System calls of argv and its threads: {"all": n, name: n, ...}."""
    out = Path(cwd) / "perf.txt"
    events = ["raw_syscalls:sys_enter"] + [f"syscalls:sys_enter_{n}" for n in TRACED]
    subprocess.run(["perf", "stat", "-x", ",", "-o", str(out), "-e", ",".join(events), *argv],
                   cwd=cwd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)
    calls = {}
    for line in out.read_text().splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].isdigit():
            event = fields[2]
            calls["all" if event.startswith("raw_") else event.rsplit("_", 1)[-1]] = int(fields[0])
    return calls


def per_read(many, none, reads):
    diff = {k: (many.get(k, 0) - none.get(k, 0)) / reads for k in many}
    return {k: v for k, v in diff.items() if v >= 0.05}


def say_calls(name, calls):
    detail = ", ".join(f"{k} {v:.1f}" for k, v in sorted(calls.items(), key=lambda kv: -kv[1])
                       if k != "all")
    print(f"  {name:28} {calls.get('all', 0):5.1f}   ({detail})")


def allocations(argv, cwd, env=None, stdin=subprocess.DEVNULL):
    """Heap allocations of a run of argv under valgrind (its "total heap usage")."""
    r = subprocess.run(["valgrind", "--tool=memcheck", "--leak-check=no", *argv], cwd=cwd,
                       env=env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, timeout=600)
    found = re.search(r"total heap usage: ([\d,]+) allocs", r.stderr)
    return int(found.group(1).replace(",", "")) if found else None


def counts(binary, tcp_peer, tmp, reads=1000):
    if shutil.which("perf") is None:
        print("\n(perf is needed for the counts)")
        return
    print(f"\nTCP, per exchange, {reads} reads of 1 register less a run of none:")
    server = peers.tcp_server(tcp_peer)
    program = Program(binary, tmp / "counts")
    setup = tcp_connection(0, server.port, 1)
    try:
        runs = {}
        for n in (0, reads):
            path = program.write(f"calls{n}.scr", read_loop(setup, 1, n))
            runs[n] = syscalls([str(program.bin), "-r", str(path)], program.dir)
        print("  system calls")
        say_calls("Quorvant", per_read(runs[reads], runs[0], reads))
        def libmodbus(measure, n):
            feed = tmp / "feed.txt"
            feed.write_bytes(f"rtt {n} 1\n".encode() if n else b"")
            with open(feed, "rb") as f:
                return measure([str(tcp_peer), "client", str(server.port), "1"], tmp, stdin=f)

        say_calls("libmodbus", per_read(libmodbus(syscalls, reads), libmodbus(syscalls, 0), reads))
        if shutil.which("valgrind"):
            def quorvant(n):
                path = program.write(f"alloc{n}.scr", read_loop(setup, 1, n))
                return allocations([str(program.bin), "-r", str(path)], program.dir, program.env)

            made = {"Quorvant": (quorvant(0), quorvant(reads)),
                    "libmodbus": (libmodbus(allocations, 0), libmodbus(allocations, reads))}
            if all(None not in m for m in made.values()):
                print("  heap allocations: " + ", ".join(
                    f"{name} {(m[1] - m[0]) / reads:.1f}" for name, m in made.items()))
    finally:
        server.stop()


def main():
    ap = benchlib.arguments(rounds=5, reads=5000, rtu_reads=300)
    ap.add_argument("--no-counts", action="store_true",
                    help="leave out the system calls and allocations per exchange")
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    for tool in ("socat", "gcc", "pkg-config"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    print(f"{os.cpu_count()} CPUs, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    with benchlib.scratch() as tmp:
        tcp_peer = benchlib.libmodbus_peer(tmp)
        client = benchlib.build_c(tmp, "libmodbus_client")
        rtu_slave = benchlib.libmodbus_peer(tmp, "rtu_slave")
        tcp_gaps(binary, tcp_peer, tmp, args.rounds, args.reads)
        print()
        rtu_gaps(binary, client, rtu_slave, tmp, args.rounds, args.rtu_reads, not args.no_counts)
        if not args.no_counts:
            counts(binary, tcp_peer, tmp)


if __name__ == "__main__":
    main()
