#!/usr/bin/python3
"""A site of 100 Modbus TCP devices collected without end: `collect` of a
site file of 100 devices beside a collector written with libmodbus, a thread
a device (bench/site_peer.c, built here), sending the same requests: each
device's 248 f32 points in 4 requests of 124 registers every --every ms. The
devices are the simulator (mbsrv con0 sim ports 100) in another process.
Both collectors write a line per polled group to a file.

Figures, taken over the steady middle of a run of --seconds (the first
second and the last half second left out): points read per second, the
collector's processor time (user and system, from /proc) per point, its
resident memory; the machine's load and core count first. Nothing is
asserted.

usage: /usr/bin/python3 bench/site_bench.py [QUORVANT_BINARY] [--seconds N] [--every MS]
"""
import datetime
import os
import subprocess
import sys
import time

import benchlib
from benchlib import Program, peers

DEVICES = 100
POINTS = 248
REQUESTS = 4
REGISTERS = 124  # 62 f32 points a request: the merge's most under 125
KINDS = ["sine -100 100 60", "ramp 0 1000 30", "walk 200 240 0.5", "random 0 1",
         "counter 0.25"]
TICK = os.sysconf("SC_CLK_TCK")


def map_text(simulated):
    rows = ["name,table,address,type,unit" + (",sim" if simulated else "")]
    for k in range(POINTS):
        sim = "," + KINDS[k % len(KINDS)] if simulated else ""
        rows.append(f"p{k},hreg,{1 + 2 * k},f32,V{sim}")
    return "\n".join(rows) + "\n"


def site_text(port, every, folder):
    text = f"[site]\nname = bench\nevery = {every}\n"
    for k in range(DEVICES):
        text += (f"[device d{k}]\nhost = 127.0.0.1\nport = {port + k}\n"
                 f"map = {folder / 'map.csv'}\n")
    return text


def start_simulator(binary, folder, port):
    program = Program(binary, folder)
    (program.dir / "sim.csv").write_text(map_text(True))
    proc = program.start([f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1 1",
                          "set con0 dev0 pro0", f"map con0 {program.dir / 'sim.csv'}",
                          f"mbsrv con0 sim ports {DEVICES}"], stdout=subprocess.DEVNULL)
    benchlib.wait_until(lambda: peers.listening(port + DEVICES - 1) or proc.poll() is not None,
                        30, "the simulator's listeners")
    if proc.poll() is not None:
        sys.exit("the simulator ended before it listened")
    return proc


def sample(pid):
    """(wall time, CPU seconds, RSS KiB) of the process now."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
    rss = 0
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
    return datetime.datetime.now(), cpu, rss


def measure(argv, cwd, seconds, env=None):
    """Runs a collector writing to cwd/out.txt; its points a second, CPU
    seconds a point and RSS over the middle of the run."""
    out = open(cwd / "out.txt", "w+")
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    try:
        start = time.monotonic()
        time.sleep(1.0)
        first = sample(proc.pid)
        time.sleep(max(0.5, seconds - 1.5 - (time.monotonic() - start)))
        last = sample(proc.pid)
        proc.wait(timeout=seconds + 60)
    finally:
        peers.stop_process(proc)
    out.seek(0)
    points = 0
    for line in out:
        stamp, _, rest = line.partition(",")
        if not stamp[:1].isdigit() or "=" not in rest:
            continue
        try:
            at = datetime.datetime.fromisoformat(stamp)
        except ValueError:
            continue
        if first[0] <= at < last[0]:
            points += rest.count("=")
    out.close()
    span = (last[0] - first[0]).total_seconds()
    cpu = last[1] - first[1]
    return {"rate": points / span, "cpu_us": cpu / max(1, points) * 1e6,
            "cpu_share": cpu / span, "rss_kib": last[2]}


def main():
    ap = benchlib.arguments(seconds=10, every=100)
    args = ap.parse_args()
    binary = os.path.realpath(args.binary)
    results = {}
    with benchlib.scratch() as tmp:
        peer = benchlib.build_c(tmp, "site_peer")
        port = peers.free_ports(DEVICES)
        if port is None:
            sys.exit("no run of free ports")
        sim = start_simulator(binary, tmp / "sim", port)
        try:
            program = Program(binary, tmp / "collect")
            (program.dir / "map.csv").write_text(map_text(False))
            (program.dir / "site.ini").write_text(site_text(port, args.every, program.dir))
            script = program.write("collect.scr", [f"site {program.dir / 'site.ini'}",
                                                   f"collect for {args.seconds}", "exit"])
            results["Quorvant collect"] = measure([str(program.bin), "-r", str(script)],
                                                  program.dir, args.seconds, program.env)
            results["libmodbus, a thread a device"] = measure(
                [str(peer), str(port), str(DEVICES), str(args.seconds), str(args.every),
                 str(REQUESTS), str(REGISTERS)], tmp, args.seconds)
        finally:
            peers.stop_process(sim)
    wanted = DEVICES * POINTS * 1000 / args.every
    print(f"{DEVICES} simulated TCP devices x {POINTS} f32 points ({REQUESTS} requests of "
          f"{REGISTERS} registers) every {args.every} ms ({wanted:,.0f} points/s asked), "
          f"{args.seconds} s; {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f}, unpinned")
    for name, r in results.items():
        print(f"   {name:30} {r['rate']:9,.0f} points/s, CPU {r['cpu_us']:6.3f} us a point "
              f"({100 * r['cpu_share']:5.1f} % of a core), RSS {r['rss_kib'] / 1024:6.1f} MiB")


if __name__ == "__main__":
    main()
