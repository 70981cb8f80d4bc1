#!/usr/bin/python3
"""The device simulator as the test bed of a site collector: 100 simulated
Modbus TCP devices (mbsrv con0 sim ports 100) behind one process, each
with a map of 1,000 f32 points (2,000 holding registers, every point a sine,
ramp, walk, random value or counter computed at each request). Figures are
printed, nothing is asserted.

1. A collector's load: each device read in 16 requests of 125 registers once
   a second (100,000 points a second in all) by a libmodbus client thread a
   device, for --seconds: the server's processor time per second and per
   device, its resident memory in all and per device, the requests served.
2. Saturation: the 100 client threads reading as fast as they can
   (--reads each): requests per second and processor time per request.

Beside it in the same run: the same map served without its sim column
(frozen cells, the same serve loop), and a libmodbus server on the same
100 ports, a thread a port (bench/sim_peer.c), serving frozen cells.

Pinning: the servers run on one CPU (--server-cpu, default 2), the client
threads on others (--client-cpus, default 3-6); --no-pin leaves them to the
scheduler. The output says which.

usage: /usr/bin/python3 bench/sim_bench.py [QUORVANT_BINARY] [--seconds N] [--reads N]
       [--server-cpu N] [--client-cpus LIST] [--no-pin]
"""
import os
import subprocess
import sys
import time

import benchlib
from benchlib import Program, peers

DEVICES = 100
POINTS = 1000
REQUESTS = 16  # 125 registers each: the 2,000 registers of a device
REGISTERS = 125
KINDS = ["sine -100 100 60", "ramp 0 1000 30", "walk 200 240 0.5", "random 0 1",
         "counter 0.25"]


def map_text(simulated):
    rows = ["name,table,address,type,unit,sim"]
    for k in range(POINTS):
        sim = KINDS[k % len(KINDS)] if simulated else ""
        rows.append(f"p{k},hreg,{1 + 2 * k},f32,V,{sim}")
    return "\n".join(rows) + "\n"


def free_ports(count):
    base = peers.free_ports(count)
    if base is None:
        sys.exit("no run of free ports")
    return base


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def start_quorvant(binary, folder, port, simulated):
    program = Program(binary, folder)
    (program.dir / "map.csv").write_text(map_text(simulated))
    proc = program.start([f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1 1",
                          "set con0 dev0 pro0", f"map con0 {program.dir / 'map.csv'}",
                          f"mbsrv con0 sim ports {DEVICES}"], stdout=subprocess.DEVNULL)
    return proc


def start_peer(peer, port):
    proc = subprocess.Popen([str(peer), str(port), str(DEVICES), str(2 * POINTS)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if proc.stdout.readline().strip() != b"ready":
        sys.exit("the libmodbus peer did not start")
    return proc


def measure(client, pinning, port, proc, seconds, reads):
    """The load and the saturation against the server `proc` on the ports."""
    benchlib.wait_until(lambda: peers.listening(port + DEVICES - 1) or proc.poll() is not None,
                        30, "the listeners")
    if proc.poll() is not None:
        sys.exit("the server ended before it listened")
    pinning.server_process(proc.pid)
    idle = rss_kib(proc.pid)
    cpu = benchlib.cpu_ns(proc.pid) / 1e9
    start = time.monotonic()
    r = subprocess.run([*pinning.client_prefix(), str(client), "load", str(port), str(DEVICES),
                        str(seconds), "1", str(REQUESTS), str(REGISTERS)],
                       capture_output=True, text=True, timeout=seconds + 120)
    wall = time.monotonic() - start
    load_cpu = benchlib.cpu_ns(proc.pid) / 1e9 - cpu
    loaded = rss_kib(proc.pid)
    words = r.stdout.split()
    if len(words) < 4:
        sys.exit(f"the load client failed: {r.stdout} {r.stderr}")
    ok, failed = int(words[1]), int(words[3])
    cpu = benchlib.cpu_ns(proc.pid) / 1e9
    r = subprocess.run([*pinning.client_prefix(), str(client), "fleet", str(port), str(DEVICES),
                        str(reads), "1", "1", str(REGISTERS), "3000"],
                       capture_output=True, text=True, timeout=600)
    words = r.stdout.split()
    if len(words) < 6:
        sys.exit(f"the fleet client failed: {r.stdout} {r.stderr}")
    fleet_ok, fleet_failed, fleet_s = int(words[1]), int(words[3]), float(words[5])
    fleet_cpu = benchlib.cpu_ns(proc.pid) / 1e9 - cpu
    return {
        "cpu_per_s": load_cpu / wall,
        "served": ok, "failed": failed,
        "idle_kib": idle, "loaded_kib": loaded,
        "rate": fleet_ok / fleet_s, "fleet_failed": fleet_failed,
        "cpu_per_request_us": fleet_cpu / max(1, fleet_ok) * 1e6,
    }


def main():
    ap = benchlib.arguments(seconds=10, reads=200)
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpus", default="3,4,5,6")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    pinning = benchlib.Pinning(args.server_cpu, [int(c) for c in args.client_cpus.split(",")],
                               args.no_pin)
    binary = os.path.realpath(args.binary)
    results = {}
    with benchlib.scratch() as tmp:
        client = peers.build_libmodbus_peer(tmp, "sim_client")
        peer = benchlib.build_c(tmp, "sim_peer")
        if client is None:
            sys.exit(benchlib.NEEDS_LIBMODBUS)
        for name, start in (
                ("Quorvant, simulated", lambda p: start_quorvant(binary, tmp / "sim", p, True)),
                ("Quorvant, frozen", lambda p: start_quorvant(binary, tmp / "frozen", p, False)),
                ("libmodbus, a thread a port", lambda p: start_peer(peer, p))):
            port = free_ports(DEVICES)
            proc = start(port)
            try:
                results[name] = measure(client, pinning, port, proc, args.seconds, args.reads)
            finally:
                peers.stop_process(proc)
    where = (f"servers on CPU {args.server_cpu}, clients on CPUs {args.client_cpus}"
             if pinning.pinned else "unpinned")
    print(f"{DEVICES} TCP devices x {POINTS} f32 points ({REQUESTS} requests of {REGISTERS} "
          f"registers a device), {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.2f}, {where}")
    wanted = DEVICES * REQUESTS * args.seconds
    print(f"1. {args.seconds} s of {DEVICES * REQUESTS} requests a second "
          f"({DEVICES * POINTS:,} points a second):")
    for name, r in results.items():
        print(f"   {name:28} CPU {100 * r['cpu_per_s']:5.1f} % of a core "
              f"({1000 * r['cpu_per_s'] / DEVICES:.3f} ms a second a device), "
              f"RSS {r['loaded_kib'] / 1024:6.1f} MiB "
              f"({r['loaded_kib'] / DEVICES:5.0f} KiB a device, "
              f"{(r['loaded_kib'] - r['idle_kib']) / DEVICES:5.0f} KiB of it from the first "
              f"request), served {r['served']} of {wanted}, failed {r['failed']}")
    print(f"2. saturation, {DEVICES} clients x {args.reads} reads of {REGISTERS} registers:")
    base = results["libmodbus, a thread a port"]
    for name, r in results.items():
        print(f"   {name:28} {r['rate']:9,.0f} requests/s "
              f"({r['rate'] * REGISTERS / 2:11,.0f} points/s), "
              f"CPU {r['cpu_per_request_us']:5.1f} us a request "
              f"({r['cpu_per_request_us'] / base['cpu_per_request_us']:.2f}x libmodbus), "
              f"failed {r['fleet_failed']}")


if __name__ == "__main__":
    main()
