#!/usr/bin/python3
"""Modbus exchange timing and idle CPU, printed as figures (not asserted).

  1. A one-register read from the built binary against the libmodbus RTU slave
     on a socat line, against the floor the timing rules set: 8 request bytes
     and 7 reply bytes at 10 ms each plus 100 idle passes = 1.150 s. The time
     of one exchange is the interval between the "Press <Esc>" lines of
     consecutive reads, so start-up does not count.
  2. CPU time of the process while exchanges wait for a silent slave.
  3. CPU time of the process while the console idles at the prompt on a
     pseudo-terminal.

Usage: bench/modbus_exchange.py [path/to/quorvant]   (default: build/quorvant)"""
import os
import sys
import time

import benchlib
from benchlib import peers
from slave_support import cpu_seconds

READS = 8
FLOOR = (8 + 7) * 0.010 + 100 * 0.010
PRESS = b"Press <Esc> to break receiving."


def setup(device):
    return benchlib.serial_connection(device, 9600)


def exchange_times(program, rtu_binary):
    line = peers.PtyPair()
    slave = peers.rtu_slave(rtu_binary, line.b)
    try:
        slave.set("hreg", 1, [1234])
        session = peers.Session(program, setup(line.a) + ["read con0 hreg 1"] * READS)
        stamps = []
        for _ in range(READS):
            before = session.out.seen.count(PRESS)
            while session.out.seen.count(PRESS) == before:
                session.out._fill(time.monotonic() + 30)
            stamps.append(time.monotonic())
        out = session.finish()
        if "error" in out:
            sys.exit("an exchange failed:\n" + out)
        return [b - a for a, b in zip(stamps, stamps[1:])]
    finally:
        slave.stop()
        line.close()


def waiting_cpu(program):
    line = peers.PtyPair()
    try:
        start = time.monotonic()
        session = peers.Session(program, setup(line.a) + ["read con0 hreg 1"] * 3)
        _, _, usage = os.wait4(session.proc.pid, 0)
        wall = time.monotonic() - start
        return usage.ru_utime + usage.ru_stime, wall
    finally:
        line.close()


def idle_cpu(program, seconds=5.0):
    import pexpect
    child = pexpect.spawn(str(program.bin), dimensions=(25, 80), env=program.env,
                          cwd=str(program.dir), timeout=10)
    child.expect_exact("QUORV|default>")
    used0 = cpu_seconds(child.pid)
    time.sleep(seconds)
    used = cpu_seconds(child.pid) - used0
    child.sendline("exit")
    child.expect(pexpect.EOF)
    return used, seconds


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else benchlib.DEFAULT_BINARY
    with benchlib.scratch() as tmp:
        rtu_binary = benchlib.libmodbus_peer(tmp, "rtu_slave")
        program = benchlib.Program(binary, tmp / "program", term=True)

        start = time.monotonic()
        for _ in range(115):
            time.sleep(0.010)
        sleeps = time.monotonic() - start
        print(f"115 sleeps of 10 ms on this host take {sleeps:.4f} s "
              f"({100 * (sleeps / FLOOR - 1):.2f} % above the floor by themselves)")

        times = exchange_times(program, rtu_binary)
        best, mean = min(times), sum(times) / len(times)
        print(f"one-register read, {len(times)} exchanges: best {best:.4f} s, "
              f"mean {mean:.4f} s; floor {FLOOR:.3f} s")
        print(f"  overhead above the floor: best {100 * (best / FLOOR - 1):.2f} %, "
              f"mean {100 * (mean / FLOOR - 1):.2f} %")

        used, wall = waiting_cpu(program)
        print(f"CPU while waiting for a silent slave: {used * 1000:.1f} ms in {wall:.2f} s "
              f"= {100 * used / wall:.2f} % of one core (start-up included)")

        used, wall = idle_cpu(program)
        print(f"CPU while the console idles at the prompt: {used * 1000:.1f} ms in {wall:.1f} s "
              f"= {100 * used / wall:.2f} % of one core")


if __name__ == "__main__":
    main()
