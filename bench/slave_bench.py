"""Benchmark of the internal slave (mbsrv) on a virtual serial line; figures
are printed, nothing is asserted.

1. Requests per second that mbsrv answers for a third-party master
   (pymodbus) polling one holding register as fast as it can.
2. The answer latency after the request's last byte, measured with a raw
   port: the time to the first and to the last answer byte, against the floor
   of the timing rules (one 10 ms pass, then 10 ms per answer byte; the pause
   follows every byte, so the n-th byte leaves 10 ms x n after the first).

usage: /usr/bin/python3 bench/slave_bench.py [QUORVANT_BINARY] [--seconds N]
"""
import statistics
import subprocess
import time

import benchlib
from benchlib import Program, peers
from slave_support import RawPort, rtu

BAUD = 38400
ANSWER_BYTES = 7  # one register: address, function, count, 2 data bytes, CRC


def start_slave(binary, folder, device):
    return Program(binary, folder).serial_slave(device, BAUD, ["let hreg 1 4660"],
                                                stdout=subprocess.DEVNULL)


def requests_per_second(device, seconds):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusRtuFramer
    client = ModbusSerialClient(device, framer=ModbusRtuFramer, baudrate=BAUD, timeout=2,
                                retries=0, strict=False)
    client.connect()
    done = failed = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        rr = client.read_holding_registers(1, 1, slave=1)
        if rr.isError() or rr.registers != [4660]:
            failed += 1
        else:
            done += 1
    elapsed = time.monotonic() - start
    client.close()
    return done / elapsed, done, failed


def latencies(device, count):
    port = RawPort(device, BAUD)
    request = rtu(1, 3, 0, 1, 0, 1)
    first, last = [], []
    for _ in range(count):
        port.port.reset_input_buffer()
        port.port.write(request)
        port.port.flush()  # tcdrain: the request's last byte is out
        sent = time.monotonic()
        got = b""
        times = []
        deadline = sent + 2
        while len(got) < ANSWER_BYTES and time.monotonic() < deadline:
            chunk = port.port.read(ANSWER_BYTES - len(got))
            if chunk:
                got += chunk
                times += [time.monotonic()] * len(chunk)
            else:
                time.sleep(0.0002)
        if len(got) == ANSWER_BYTES:
            first.append((times[0] - sent) * 1000)
            last.append((times[-1] - sent) * 1000)
        time.sleep(0.05)  # let the slave's pause after its last byte pass
    port.close()
    return first, last


def describe(values):
    values = sorted(values)
    p95 = values[int(0.95 * (len(values) - 1))]
    return f"median {statistics.median(values):6.1f} ms, p95 {p95:6.1f} ms, min {values[0]:6.1f} ms"


def measure(args, folder):
    line = peers.PtyPair()
    slave = start_slave(args.binary, folder, line.a)
    try:
        rate, done, failed = requests_per_second(line.b, args.seconds)
        print(f"mbsrv, RTU at {BAUD} baud, pymodbus polling hreg 1: {rate:.1f} requests/s "
              f"({done} answered, {failed} failed in {args.seconds:.0f} s)")
        first, last = latencies(line.b, args.samples)
        floor_first = 10
        floor_last = 10 + 10 * (ANSWER_BYTES - 1)
        print(f"answer latency after the request's last byte ({len(first)} samples):")
        print(f"  first answer byte: {describe(first)}   floor {floor_first} ms "
              "(one 10 ms pass; mbsrv ends a frame after two quiet passes)")
        print(f"  last answer byte:  {describe(last)}   floor {floor_last} ms "
              f"(one pass + 10 ms per byte before each of the {ANSWER_BYTES - 1} later bytes)")
        print(f"  a whole exchange, with the pause after the last byte: floor "
              f"{10 + 10 * ANSWER_BYTES} ms, i.e. at most {1000 / (10 + 10 * ANSWER_BYTES):.1f} "
              "requests/s")
    finally:
        slave.terminate()
        slave.wait()
        line.close()


def main():
    args = benchlib.arguments(seconds=10.0, samples=50).parse_args()
    with benchlib.scratch() as folder:
        measure(args, folder)


if __name__ == "__main__":
    main()
