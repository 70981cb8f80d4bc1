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
import re
import subprocess
import sys

import benchlib
from benchlib import Pinning, Program, peers, tcp_connection

PERIOD_MS = 10
POLLS = 500
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d\.\d{3}),", re.M)


def quorvant(program, port, pin):
    (program.dir / "default").mkdir(exist_ok=True)
    setup = tcp_connection(0, port, 1)

    def run(lines, name, output):
        r = program.run(lines, name=name, output=output, prefix=pin, timeout=None)
        if r.status != 0:
            sys.exit(f"{pin[0] if pin else program.bin} failed")
        return r

    base = min(run(setup, "setup.scr", "null").cpu for _ in range(3))
    r = run(setup + [f"poll con0 hreg 1 every {PERIOD_MS} times {POLLS}"], "poll.scr", "file")
    cpu, text = r.cpu, r.text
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
    ap = benchlib.arguments()
    ap.add_argument("--server-cpu", type=int, default=2)
    ap.add_argument("--client-cpu", type=int, default=3)
    ap.add_argument("--no-pin", action="store_true")
    args = ap.parse_args()
    pinning = Pinning(args.server_cpu, [args.client_cpu], args.no_pin)
    pin = pinning.client_prefix()
    with benchlib.scratch() as tmp:
        tcp_peer = benchlib.libmodbus_peer(tmp)
        poller = benchlib.build_c(tmp, "libmodbus_poll")
        server = peers.tcp_server(tcp_peer)
        try:
            server.set("hreg", 1, [4660])
            if pinning.pinned:
                pinning.server_process(server.proc.pid)
                print(f"pinned with taskset: server on CPU {args.server_cpu}, "
                      f"clients on CPU {args.client_cpu}")
            else:
                print("unpinned (the scheduler places server and clients)")
            q = quorvant(Program(args.binary, tmp / "q"), server.port, pin)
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
