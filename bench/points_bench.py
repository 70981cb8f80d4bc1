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
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "modbus"))
import peers  # noqa: E402
from slave_support import holds_open, wait_until  # noqa: E402
from tcp_bench import Pinning  # noqa: E402

COUNT = 125
BAUD = 38400  # socat passes bytes at once whatever the line's speed
START = ["let hreg 1 4660", "let coil 1 1", "let coil 125 1"]


def build_client(folder):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libmodbus"],
                           capture_output=True, text=True)
    if flags.returncode != 0 or not shutil.which("gcc"):
        return None
    target = Path(folder) / "points_client"
    subprocess.run(["gcc", "-O2", "-o", str(target), str(ROOT / "bench" / "points_client.c"),
                    *flags.stdout.split()], check=True)
    return target


def quorvant(binary, folder, lines):
    """mbsrv after `lines` (its connection), stopped by its process id."""
    folder.mkdir(exist_ok=True)
    copy = folder / "quorvant"
    shutil.copy(binary, copy)
    (folder / "slave.scr").write_text("\n".join(lines + START + ["mbsrv con0"]) + "\n")
    return subprocess.Popen([str(copy), "-r", str(folder / "slave.scr")], cwd=folder,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)


def quorvant_tcp(binary, folder):
    port = peers.free_port()
    proc = quorvant(binary, folder, [f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1 1",
                                     "set con0 dev0 pro0"])
    peers.LineReader(proc.stdout).until(f"Listening on 127.0.0.1:{port}")
    return proc, port


def quorvant_rtu(binary, folder, device):
    proc = quorvant(binary, folder, [f"set dev0 ser {device} {BAUD} 8 n 1", "set pro0 rtu 1",
                                     "set con0 dev0 pro0", "timing fast"])
    wait_until(lambda: holds_open(proc.pid, device) or proc.poll() is not None,
               what="the slave's port")
    return proc


def cpu_ns(pid):
    """The processor time that every thread of the process has had so far."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def points_per_second(client, where, kind, reads, pinning):
    r = subprocess.run(pinning.client_argv([str(client), *where, "1", kind, str(COUNT),
                                            str(reads)]),
                       capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"the client failed: {r.stderr}")
    seconds, failed = r.stdout.split()
    return (reads - int(failed)) * COUNT / float(seconds), int(failed)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "quorvant"))
    ap.add_argument("--reads", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpus", default="3",
                    help="comma-separated CPUs for the client (default 3)")
    ap.add_argument("--line-cpu", type=int, default=4, help="the CPU of the socat lines")
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    clients = [int(c) for c in args.client_cpus.split(",")]
    if args.no_pin or not {args.server_cpu, args.line_cpu, *clients} <= os.sched_getaffinity(0):
        pinning, line_cpus = Pinning(None, None), None
    else:
        pinning, line_cpus = Pinning(args.server_cpu, clients), {args.line_cpu}
    binary = os.path.realpath(args.binary)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        client = build_client(tmp)
        tcp_peer = peers.build_tcp_peer(tmp)
        rtu_peer = peers.build_rtu_slave(tmp)
        if client is None or tcp_peer is None or rtu_peer is None:
            sys.exit("libmodbus and a C compiler are needed")
        lines = [peers.PtyPair(), peers.PtyPair()]
        for line in lines:
            Pinning._pin(line.proc.pid, line_cpus)
        started = []
        try:
            q_tcp, q_port = quorvant_tcp(binary, tmp / "tcp")
            started.append(q_tcp)
            q_rtu = quorvant_rtu(binary, tmp / "rtu", lines[0].a)
            started.append(q_rtu)
            lib_tcp = peers.tcp_server(tcp_peer)
            lib_rtu = peers.rtu_slave(rtu_peer, lines[1].a, baud=BAUD)
            for proc in (q_tcp, q_rtu, lib_tcp.proc, lib_rtu.proc):
                pinning.server_process(proc.pid)
            for lib in (lib_tcp, lib_rtu):
                lib.set("hreg", 1, [4660])
                lib.set("coil", 1, [1])
                lib.set("coil", 125, [1])
            servers = {
                ("quorvant", "tcp"): (["tcp", str(q_port)], q_tcp.pid),
                ("libmodbus", "tcp"): (["tcp", str(lib_tcp.port)], lib_tcp.proc.pid),
                ("quorvant", "rtu"): (["rtu", lines[0].b, str(BAUD)], q_rtu.pid),
                ("libmodbus", "rtu"): (["rtu", lines[1].b, str(BAUD)], lib_rtu.proc.pid),
            }
            rates, failures, cpu = {}, {}, {}
            for _ in range(args.rounds):
                for (name, link), (where, pid) in servers.items():
                    for kind in ("coil", "hreg"):
                        before = cpu_ns(pid)
                        rate, failed = points_per_second(client, where, kind, args.reads,
                                                         pinning)
                        cpu.setdefault((name, link, kind), []).append(
                            (cpu_ns(pid) - before) / 1000 / args.reads)
                        rates.setdefault((name, link, kind), []).append(rate)
                        failures[name, link, kind] = failures.get((name, link, kind), 0) + failed
            where = pinning.describe()
            if line_cpus is not None:
                where = (f"pinned with taskset/sched_setaffinity: servers on CPU "
                         f"{args.server_cpu}, the client on CPU {args.client_cpus}, "
                         f"socat lines on CPU {args.line_cpu}")
            print(f"TCP on 127.0.0.1, RTU on socat lines, {where}")
            print(f"Points per second, one libmodbus client reading {COUNT} cells a request, "
                  f"median of {args.rounds} rounds of {args.reads} reads taken in turn:")
            print(f"  {'':18s} {'mbsrv':>12s} {'libmodbus':>12s} {'ratio':>7s}")
            for link in ("tcp", "rtu"):
                for kind in ("coil", "hreg"):
                    q = median(rates["quorvant", link, kind])
                    lm = median(rates["libmodbus", link, kind])
                    bad = failures["quorvant", link, kind] + failures["libmodbus", link, kind]
                    label = f"{link.upper()} {kind}s"
                    print(f"  {label:18s} {q:12.0f} {lm:12.0f} {q / lm:7.2f}" +
                          (f"  ({bad} failed reads)" if bad else ""))
            print("  (target: ratio >= 1.00)")
            # The server's own share: its processor time per request, which
            # moves far less with the machine's load than the rate does.
            print("Server processor time per request (all its threads), median, µs:")
            print(f"  {'':18s} {'mbsrv':>12s} {'libmodbus':>12s} {'ratio':>7s}")
            for link in ("tcp", "rtu"):
                for kind in ("coil", "hreg"):
                    q = median(cpu["quorvant", link, kind])
                    lm = median(cpu["libmodbus", link, kind])
                    print(f"  {link.upper() + ' ' + kind + 's':18s} {q:12.1f} {lm:12.1f} "
                          f"{q / lm:7.2f}")
        finally:
            for proc in started:
                peers.stop_process(proc)
            for peer in ("lib_tcp", "lib_rtu"):
                if peer in locals():
                    locals()[peer].stop()
            for line in lines:
                line.close()


if __name__ == "__main__":
    main()
