#!/usr/bin/python3
"""Fast timing side by side with third-party peers, in one run; figures are
printed, nothing is asserted.

1. socat line (it has no baud rate; 115200 8N1 is set on both ends), the
   libmodbus RTU slave: 100 reads of 1 and of 125 registers by Quorvant in
   fast timing (one -r script, its start-up taken off), a libmodbus client loop
   (built here from libmodbus_client.c), a pymodbus client and mbpoll (at its
   shortest poll period, 10 ms). Quorvant keeps 3.5 quiet characters before
   each request (1.75 ms at 115200), which the libmodbus loop does not: the
   loop is shown as it is, sleeping that silence after each reply (the peer
   of the ratio), and as the sum of the two.
2. Line simulator at 9600 and 115200 baud, the same slave: Quorvant against the
   wire time, the request's and the reply's characters (11 bits each) plus two
   t3.5 gaps; the libmodbus loop beside it.
3. The Quorvant slave (mbsrv in fast timing) and the libmodbus slave, each
   answering the same pymodbus master on a socat line.
4. Classic timing once, for reference; CPU time while fast timing waits for a
   reply that does not come, and while mbsrv waits for requests.

usage: bench/fast_timing.py [path/to/quorvant]   (default: build/quorvant)"""
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

import benchlib
from benchlib import peers, plural, serial_connection

import linesim  # tests/modbus, on the path through benchlib
from slave_support import rtu

READS = 100
ROUNDS = 5
BAUD = 115200
COUNTS = (1, 125)
REQUEST_BYTES = 8


def reply_bytes(count):
    return 5 + 2 * count


def wire_time(baud, count):
    chars = REQUEST_BYTES + reply_bytes(count)
    return chars * linesim.char_time(baud) + 2 * linesim.t35(baud)


class Program(benchlib.Program):
    """A copy of the binary in its own folder, started in one timing."""

    def __init__(self, binary, folder, mode="fast", timeout=1000):
        super().__init__(binary, folder, f"[modbus]\r\ntiming={mode}\r\ntimeout={timeout}\r\n",
                         term=True)

    def script(self, lines):
        """Wall seconds, CPU seconds and the output of one -r run. The output
        goes to a file: a pipe would wake this process at every line."""
        r = self.run(lines, output="file", stdin=subprocess.DEVNULL)
        return r.wall, r.cpu, r.text

    def reads(self, device, baud, count, reads=READS):
        """Seconds per read (start-up taken off) and the failed reads."""
        setup = serial_connection(device, baud)
        startup = min(self.script(setup)[0] for _ in range(3))
        wall, _, out = self.script(setup + [f"read con0 hreg 1 {count}"] * reads)
        return (wall - startup) / reads, failures(out)


def medians(rounds):
    """Per column, the median seconds of the rounds and the most failures."""
    return [(statistics.median(r[i][0] for r in rounds), max(r[i][1] for r in rounds))
            for i in range(len(rounds[0]))]


def failures(out):
    return sum("error" in line.lower() for line in out.splitlines())


def libmodbus_reads(client, device, baud, count, reads=READS, pause=0.0):
    """Seconds per read of the libmodbus loop; with `pause` (seconds) it
    sleeps that long after each reply."""
    argv = [str(client), device, str(baud), "1", str(count), str(reads)]
    if pause:
        argv.append(str(round(pause * 1e6)))
    out = subprocess.run(argv, capture_output=True, text=True, timeout=120).stdout.split()
    return float(out[0]) / reads, int(out[1])


def pymodbus_reads(device, baud, count, reads=READS):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusRtuFramer
    client = ModbusSerialClient(device, framer=ModbusRtuFramer, baudrate=baud, timeout=1,
                                retries=0, strict=False)
    client.connect()
    failed = 0
    try:
        start = time.monotonic()
        for _ in range(reads):
            rr = client.read_holding_registers(1, count, slave=1)
            failed += rr.isError() or len(rr.registers) != count
        return (time.monotonic() - start) / reads, failed
    finally:
        client.close()


def mbpoll_reads(device, baud, count, reads=READS):
    """Time per poll at mbpoll's shortest poll period, from its output lines."""
    cmd = ["stdbuf", "-oL", "mbpoll", "-m", "rtu", "-b", str(baud), "-P", "none", "-0",
           "-l", "10", "-o", "1", "-t", "4", "-r", "1", "-c", str(count), device]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    stamps, failed = [], 0
    try:
        for line in proc.stdout:
            if line.startswith("[1]:"):
                stamps.append(time.monotonic())
            elif "failed" in line.lower():
                failed += 1
                stamps.append(time.monotonic())
            if len(stamps) > reads:
                break
    finally:
        proc.send_signal(signal.SIGINT)
        proc.wait(10)
        proc.stdout.close()
    return (stamps[-1] - stamps[0]) / (len(stamps) - 1), failed


def ms(seconds):
    return f"{seconds * 1000:8.3f} ms"


def row(name, figures, note=""):
    cells = "".join(f"{ms(s)} ({f} failed)" if f else f"{ms(s)}           "
                    for s, f in figures)
    print(f"  {name:<34}{cells}{note}")


def header(title):
    print(f"\n{title}")
    print(f"  {'':<34}" + "".join(f"{plural(c, 'register'):>12}{'':11}" for c in COUNTS))


def socat_masters(binary, client, rtu_slave, tmp):
    line = peers.PtyPair()
    slave = peers.rtu_slave(rtu_slave, line.b, baud=BAUD)
    try:
        slave.set("hreg", 1, list(range(1, 126)))
        program = Program(binary, Path(tmp) / "socat")
        header(f"socat line, {BAUD} 8N1 on both ends, the libmodbus RTU slave, {READS} reads each "
               "(unpinned: master, socat and slave placed by the scheduler)")
        silence = linesim.t35(BAUD)
        # Rounds taken in turn, each figure the median of its rounds, so that
        # a change in the machine's load falls on all alike. The loop sleeping
        # t3.5 after each reply is measured: the sleep lets the processes on
        # both ends go idle, which a sum of the two would hide.
        rounds = {"quorvant": [], "loop": [], "sleep": []}
        for _ in range(ROUNDS):
            rounds["quorvant"].append([program.reads(line.a, BAUD, c) for c in COUNTS])
            rounds["loop"].append([libmodbus_reads(client, line.a, BAUD, c) for c in COUNTS])
            rounds["sleep"].append([libmodbus_reads(client, line.a, BAUD, c, pause=silence)
                                    for c in COUNTS])
        quorvant, loop, with_silence = (medians(rounds[k]) for k in ("quorvant", "loop", "sleep"))
        row(f"Quorvant, fast timing ({ROUNDS} rounds)", quorvant)
        row("libmodbus loop", loop)
        row("libmodbus loop, t3.5 sleep", with_silence)
        row("  (loop + t3.5 as a sum)", [(s + silence, f) for s, f in loop])
        row("pymodbus client", [pymodbus_reads(line.a, BAUD, c) for c in COUNTS])
        row("mbpoll, poll period 10 ms", [mbpoll_reads(line.a, BAUD, c) for c in COUNTS])
        ratios = "".join(f"{q / w:10.2f}x{'':12}" for (q, _), (w, _) in zip(quorvant, with_silence))
        print(f"  {'Quorvant / (loop, t3.5 sleep)':<34}{ratios}target: 1.05x or less")
        ratios = "".join(f"{q / (w + silence):10.2f}x{'':12}"
                         for (q, _), (w, _) in zip(quorvant, loop))
        print(f"  {'Quorvant / (loop + t3.5 as a sum)':<34}{ratios}target: 1.05x or less")
        ratios = "".join(f"{q / w:10.2f}x{'':12}" for (q, _), (w, _) in zip(quorvant, loop))
        print(f"  {'Quorvant / loop':<34}{ratios}")

        classic = Program(binary, Path(tmp) / "classic", mode="classic")
        seconds, failed = classic.reads(line.a, BAUD, 1, reads=3)
        print(f"  classic timing, for reference: {seconds:.3f} s per one-register read "
              f"(3 reads{f', {failed} failed' if failed else ''}), "
              f"{seconds / quorvant[0][0]:.0f}x the fast figure")
    finally:
        slave.stop()
        line.close()
    # What the port costs an exchange: open, settings, reader thread, close
    # (on a line of its own: the bytes would upset the slave).
    line = peers.PtyPair()
    try:
        setup = [f"set dev0 ser {line.a} {BAUD} 8 n 1"]
        startup = min(program.script(setup)[0] for _ in range(3))
        wall, _, out = program.script(setup + ['serwrite dev0 "A"'] * READS)
        print(f"  opening and closing the port (serwrite of one byte): "
              f"{ms((wall - startup) / READS).strip()} each"
              f"{f' ({failures(out)} failed)' if failures(out) else ''}")
    finally:
        line.close()


def settle(sim, quiet=0.3):
    """Waits until the simulated line has carried everything (no character
    for `quiet` seconds), so that one run's leftovers do not reach the next;
    then forgets the record."""
    seen, since = -1, time.monotonic()
    while time.monotonic() - since < quiet:
        count = len(sim.record())
        if count != seen:
            seen, since = count, time.monotonic()
        time.sleep(0.05)
    sim.clear()


def simulated_masters(binary, client, rtu_slave, tmp):
    for baud in (9600, 115200):
        with linesim.LineSim() as sim:
            slave = peers.rtu_slave(rtu_slave, sim.b, baud=baud)
            try:
                program = Program(binary, Path(tmp) / f"sim{baud}")
                # 125 registers at 9600 take 0.3 s a read: fewer of them.
                reads = {1: READS, 125: READS if baud > 9600 else 20}
                header(f"line simulator at {baud} baud, the libmodbus RTU slave "
                       f"({reads[1]} and {reads[125]} reads)")
                wire = [(wire_time(baud, c), 0) for c in COUNTS]
                quorvant, loop = [], []
                for c in COUNTS:
                    quorvant.append(program.reads(sim.a, baud, c, reads[c]))
                    settle(sim)
                    loop.append(libmodbus_reads(client, sim.a, baud, c, reads[c]))
                    settle(sim)
                row("wire time (chars + 2 x t3.5)", wire)
                row("Quorvant, fast timing", quorvant)
                row("libmodbus loop", loop)
                ratios = "".join(f"{q / w:10.2f}x{'':12}" for (q, _), (w, _) in zip(quorvant, wire))
                print(f"  {'Quorvant / wire time':<34}{ratios}target: within 1.2x")
            finally:
                slave.stop()


def quorvant_slave(binary, folder, device):
    return Program(binary, folder).serial_slave(
        device, BAUD, ["timing fast"] + [f"let hreg {a} {a}" for a in range(1, 126)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def answer_time(device, samples=200):
    """Median time from a one-register request written on a raw port to the
    last byte of its answer."""
    import serial
    port = serial.Serial(device, BAUD, timeout=0)
    request, times = rtu(1, 3, 0, 1, 0, 1), []
    try:
        for _ in range(samples):
            os.write(port.fileno(), request)
            start, got = time.perf_counter(), b""
            while len(got) < reply_bytes(1):
                select.select([port.fileno()], [], [], 1.0)
                got += os.read(port.fileno(), 64)
            times.append(time.perf_counter() - start)
    finally:
        port.close()
    return statistics.median(times), 0


def slaves(binary, rtu_slave, tmp):
    """Both slaves run at once, each on its own line, and are asked in turn,
    so that a change in the machine's load falls on both."""
    rounds = 5
    header(f"slaves on socat lines at {BAUD}, the same pymodbus master, {READS} requests each "
           f"(medians of {rounds} rounds taken in turn)")
    ours, theirs = peers.PtyPair(), peers.PtyPair()
    proc = quorvant_slave(binary, Path(tmp) / "slave", ours.a)
    slave = peers.rtu_slave(rtu_slave, theirs.a, baud=BAUD)
    names = {"Quorvant mbsrv, fast timing": ours.b, "libmodbus slave": theirs.b}
    try:
        taken = {name: {c: [] for c in COUNTS} for name in names}
        for _ in range(rounds):
            for name, device in names.items():
                for c in COUNTS:
                    taken[name][c].append(pymodbus_reads(device, BAUD, c, READS // rounds))
        medians = {name: [(statistics.median(s for s, _ in taken[name][c]),
                           sum(f for _, f in taken[name][c])) for c in COUNTS] for name in names}
        for name in names:
            row(name, medians[name])
        q, l = medians.values()
        ratios = "".join(f"{a / b:10.2f}x{'':12}" for (a, _), (b, _) in zip(q, l))
        print(f"  {'Quorvant / libmodbus':<34}{ratios}target: 1.00x or less")
        turn = {name: answer_time(device) for name, device in names.items()}
        q, l = turn.values()
        print(f"  answer to a raw one-register request, median of 200: Quorvant {ms(q[0])}, "
              f"libmodbus {ms(l[0])} ({q[0] / l[0]:.2f}x)")
    finally:
        proc.terminate()
        proc.wait(10)
        proc.stdout.close()
        slave.stop()
        ours.close()
        theirs.close()


def cpu_of(pid):
    """Seconds on a processor of all the process's threads (nanosecond counts)."""
    return sum(int((task / "schedstat").read_text().split()[0])
               for task in Path(f"/proc/{pid}/task").iterdir()) / 1e9


def waiting_cpu(binary, tmp):
    print("\nCPU time while waiting (fast timing)")
    line = peers.PtyPair()
    try:
        program = Program(binary, Path(tmp) / "waiting", timeout=3000)
        setup = serial_connection(line.a, BAUD)
        wall, cpu, out = program.script(setup + ["read con0 hreg 1"] * 2)
        print(f"  2 reads from a slave that never answers (3 s timeout): {cpu * 1000:.1f} ms CPU "
              f"in {wall:.2f} s = {100 * cpu / wall:.2f} % of one core (start-up included, "
              f"{failures(out)} timed out)")
    finally:
        line.close()
    line = peers.PtyPair()
    proc = quorvant_slave(binary, Path(tmp) / "idle", line.a)
    try:
        before, seconds = cpu_of(proc.pid), 3.0
        time.sleep(seconds)
        used = cpu_of(proc.pid) - before
        print(f"  mbsrv waiting {seconds:.0f} s for a request: {used * 1000:.2f} ms CPU "
              f"= {100 * used / seconds:.2f} % of one core")
    finally:
        proc.terminate()
        proc.wait(10)
        proc.stdout.close()
        line.close()


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else benchlib.DEFAULT_BINARY
    for tool in ("socat", "mbpoll", "gcc", "pkg-config", "stdbuf"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed")
    with benchlib.scratch() as tmp:
        client = benchlib.build_c(tmp, "libmodbus_client")
        rtu_slave = benchlib.libmodbus_peer(tmp, "rtu_slave")
        socat_masters(binary, client, rtu_slave, tmp)
        simulated_masters(binary, client, rtu_slave, tmp)
        slaves(binary, rtu_slave, tmp)
        waiting_cpu(binary, tmp)


if __name__ == "__main__":
    main()
