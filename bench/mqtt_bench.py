#!/usr/bin/python3
"""MQTT publishing beside a small libmosquitto loop; figures are printed,
nothing is asserted.

One poller of a 100-point register map (u16 points at holding registers 1 to
100 of the libmodbus TCP server of tests/modbus/tcp_peer.c) at every 10 ms
publishes each point to the mosquitto broker (QoS 1, retained): Quorvant's
"poll con0 map every 10 mqtt", and bench/mqtt_loop.c, the same work written
directly with libmodbus and libmosquitto. Both run against the same broker
and slave, one after the other; mosquitto_sub records every message with its
arrival time.

1. Points published per second (messages that reached the subscriber, over
   the span between the first and the last).
2. The latency from a change of register 1 on the slave to the subscriber's
   first message carrying the new value: median and 99th percentile over
   the changes made while the poller runs (one every 30 ms). A poll every
   10 ms puts up to 10 ms of waiting for the next poll into every figure.

usage: /usr/bin/python3 bench/mqtt_bench.py [QUORVANT_BINARY] [--seconds N]
"""
import random
import statistics
import subprocess
import sys
import time

import benchlib
from benchlib import ROOT, Program, peers, tcp_connection, wait_until

sys.path.insert(0, str(ROOT / "tests" / "mqtt"))
import broker as mq  # noqa: E402

POINTS = 100
EVERY_MS = 10


def quorvant_poller(binary, folder, slave_port, broker_port, rounds):
    program = Program(binary, folder,
                      f"[mqtt]\nhost=127.0.0.1\nport={broker_port}\nprefix=qv\n")
    (folder / "default").mkdir(exist_ok=True)
    (folder / "default" / "bench.csv").write_text(
        "name,table,address,type\n" +
        "".join(f"p{n},hreg,{n},u16\n" for n in range(1, POINTS + 1)))
    # The poll's lines go to a file: a pipe nobody reads would hold it up.
    return program.start([*tcp_connection(0, slave_port), "map con0 bench.csv", "mqtt connect",
                          'print "ready"', f"poll con0 map every {EVERY_MS} times {rounds} mqtt",
                          'print "done"'], name="job.scr", stdin=None,
                         stdout=open(folder / "qv.out", "w"), stderr=subprocess.STDOUT)


def loop_poller(loop, slave_port, broker_port, rounds):
    return subprocess.Popen([str(loop), str(slave_port), str(broker_port), "loop", str(POINTS),
                             str(EVERY_MS), str(rounds)],
                            stdout=open(loop.parent / "loop.out", "w"), stderr=subprocess.STDOUT)


def wait_for_word(path, word, timeout):
    wait_until(lambda: path.exists() and f"{word}\n" in path.read_text(errors="replace"),
               timeout, f"{word} in {path}", interval=0.01)


def measure(name, start, slave, broker, folder, prefix, seconds):
    """Runs one poller while register 1 changes; its two figures."""
    record = folder / f"{prefix}.log"
    sub = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
                            "-t", f"{prefix}/con0/+", "-q", "1", "-F", "%U %t %p"],
                           stdout=open(record, "w"), stderr=subprocess.DEVNULL)
    slave.set("hreg", 1, [0])
    time.sleep(0.3)  # mosquitto_sub's subscription in place (it says nothing)
    proc = start()
    out = folder / f"{prefix}.out"
    changes = []
    try:
        wait_for_word(out, "ready", 30)
        deadline = time.monotonic() + seconds * 0.8
        value = 1
        while time.monotonic() < deadline:
            value = value % 60000 + random.randint(1, 50)
            changes.append((time.time(), str(value)))
            slave.set("hreg", 1, [value])
            time.sleep(0.03)
        wait_for_word(out, "done", seconds * 3 + 30)
    finally:
        peers.stop_process(proc)
        time.sleep(0.3)
        peers.stop_process(sub)
    rows = []
    for line in record.read_text().splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            rows.append((float(parts[0]), parts[1], parts[2]))
    span = rows[-1][0] - rows[0][0] if len(rows) > 1 else 0
    rate = (len(rows) - 1) / span if span > 0 else 0
    first = {}
    for t, topic, payload in rows:
        if topic.endswith("/p1"):
            first.setdefault(payload, t)
    latencies = sorted((first[v] - t0) * 1000 for t0, v in changes if v in first and first[v] >= t0)
    median = statistics.median(latencies) if latencies else float("nan")
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] if latencies else float("nan")
    print(f"  {name:34s} {rate:9.0f} points/s   latency median {median:6.2f} ms"
          f"   p99 {p99:6.2f} ms   ({len(latencies)} of {len(changes)} changes seen)")
    return rate, median, p99


def main():
    args = benchlib.arguments(seconds=6.0).parse_args()
    rounds = int(args.seconds * 1000 / EVERY_MS)
    with benchlib.scratch() as folder:
        tcp_peer = benchlib.libmodbus_peer(folder)
        loop = benchlib.build_c(folder, "mqtt_loop", ("libmodbus", "libmosquitto"))
        broker = mq.Broker(folder / "broker")
        slave = peers.tcp_server(tcp_peer)
        try:
            print(f"{POINTS} points every {EVERY_MS} ms over Modbus TCP to mosquitto, "
                  f"QoS 1, {args.seconds:g} s each:")
            q = measure("Quorvant poll ... map mqtt", lambda: quorvant_poller(
                args.binary, folder, slave.port, broker.port, rounds), slave, broker, folder,
                "qv", args.seconds)
            c = measure("libmodbus + libmosquitto loop", lambda: loop_poller(
                loop, slave.port, broker.port, rounds), slave, broker, folder, "loop",
                args.seconds)
            if q[0] > 0:
                print(f"  loop / Quorvant points per second: {c[0] / q[0]:.2f}x")
        finally:
            slave.stop()
            broker.stop()


if __name__ == "__main__":
    main()
