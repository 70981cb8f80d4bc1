#!/usr/bin/python3
"""poll on its schedule, side by side with a libmodbus polling loop; figures
are printed, nothing is asserted.

`poll con0 hreg 1 every 10 times 500` over Modbus TCP against the libmodbus
server on 127.0.0.1, beside a libmodbus client that reads the same register
500 times and sleeps 10 ms after each reply (bench/libmodbus_poll.c, the usual
usleep loop, which writes a line per read as Quorvant does; both write to a
file). Shown for each: the mean period (first start to last start over
the polls between), how far the last start lies behind a fixed schedule of
10 ms slots (skipped slots taken into account for Quorvant) and the CPU time
of the process (Quorvant's less that of a script that only sets up).

The server runs on one CPU and the clients on another (taskset); the output
says which. --no-pin leaves them to the scheduler.

usage: bench/poll_schedule.py [path/to/quorvant] [--server-cpu N] [--client-cpu N] [--no-pin]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "modbus"))
import peers  # noqa: E402

PERIOD_MS = 10
POLLS = 500
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d\.\d{3}),", re.M)


def build_poller(folder):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "libmodbus"],
                           capture_output=True, text=True, check=True).stdout.split()
    target = Path(folder) / "libmodbus_poll"
    subprocess.run(["gcc", "-O2", "-Wall", "-o", str(target),
                    str(ROOT / "bench" / "libmodbus_poll.c"), *flags], check=True)
    return target


def run_measured(argv, cwd, stdout):
    """Runs argv; returns its CPU seconds."""
    proc = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return usage.ru_utime + usage.ru_stime


def quorvant(binary, folder, port, pin):
    copy = folder / "quorvant"
    shutil.copy(binary, copy)
    (folder / "default").mkdir(exist_ok=True)
    setup = f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1 1\nset con0 dev0 pro0\n"
    (folder / "setup.scr").write_text(setup)
    (folder / "poll.scr").write_text(setup + f"poll con0 hreg 1 every {PERIOD_MS} times {POLLS}\n")
    base = min(run_measured(pin + [str(copy), "-r", str(folder / "setup.scr")], folder,
                            subprocess.DEVNULL) for _ in range(3))
    with open(folder / "out.txt", "w+") as out:
        cpu = run_measured(pin + [str(copy), "-r", str(folder / "poll.scr")], folder, out)
        out.seek(0)
        text = out.read()
    stamps = [(int(h) * 3600 + int(m) * 60) * 1000 + round(float(s) * 1000)
              for h, m, s in STAMP.findall(text)]
    summary = re.search(r"Polls: (\d+), errors: (\d+).*?(?:, skipped slots: (\d+))?$", text, re.M)
    if len(stamps) != POLLS or not summary or summary.group(2) != "0":
        sys.exit("the poll failed:\n" + text[-500:])
    skipped = int(summary.group(3) or 0)
    span = (stamps[-1] - stamps[0]) / 1000
    behind = span - (POLLS - 1 + skipped) * PERIOD_MS / 1000
    return span / (POLLS - 1), behind, skipped, cpu - base


def libmodbus(poller, folder, port, pin):
    with open(folder / "libmodbus.txt", "w+") as out:
        subprocess.run(pin + [str(poller), str(port), str(PERIOD_MS), str(POLLS)],
                       stdout=out, timeout=120, check=True)
        out.seek(0)
        last = out.read().splitlines()[-1].split()
    span, cpu, failed = float(last[0]), float(last[1]), int(last[2])
    if failed:
        sys.exit(f"the libmodbus poller failed {failed} reads")
    return span / (POLLS - 1), span - (POLLS - 1) * PERIOD_MS / 1000, 0, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=str(ROOT / "build" / "quorvant"))
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpu", type=int, default=3)
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    pinned = not args.no_pin and {args.server_cpu, args.client_cpu} <= os.sched_getaffinity(0)
    pin = ["taskset", "-c", str(args.client_cpu)] if pinned else []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        tcp_peer = peers.build_tcp_peer(tmp)
        if tcp_peer is None:
            sys.exit("libmodbus and a C compiler are needed")
        poller = build_poller(tmp)
        server = peers.tcp_server(tcp_peer)
        try:
            server.set("hreg", 1, [4660])
            if pinned:
                os.sched_setaffinity(server.proc.pid, {args.server_cpu})
                print(f"pinned with taskset: server on CPU {args.server_cpu}, "
                      f"clients on CPU {args.client_cpu}")
            else:
                print("unpinned (the scheduler places server and clients)")
            (tmp / "q").mkdir()
            q = quorvant(Path(args.binary).resolve(), tmp / "q", server.port, pin)
            lm = libmodbus(poller, tmp, server.port, pin)
        finally:
            server.stop()
    print(f"{POLLS} polls of one register every {PERIOD_MS} ms over TCP:")
    print(f"  {'':34}{'mean period':>12}{'behind schedule':>17}{'skipped':>9}{'CPU':>10}")
    for name, (period, behind, skipped, cpu) in (
            (f"Quorvant poll ... every {PERIOD_MS}", q), ("libmodbus usleep loop", lm)):
        print(f"  {name:34}{period * 1000:9.3f} ms{behind * 1000:12.1f} ms{skipped:9d}"
              f"{cpu * 1000:7.1f} ms")
    print(f"  CPU Quorvant / libmodbus loop = {q[3] / max(lm[3], 1e-6):.2f}  "
          f"(target: period exact on average, CPU <= 1.2x)")


if __name__ == "__main__":
    main()
