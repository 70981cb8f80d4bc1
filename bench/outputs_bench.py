#!/usr/bin/python3
"""The outputs of a poll beside a small C loop doing the same work with the
same libraries; figures are printed, nothing is asserted.

One poller of a 100-point register map (u16 points at holding registers 1 to
100 of the libmodbus TCP server of tests/modbus/tcp_peer.c) every 10 ms, with
one output a run: Quorvant's "poll con0 map every 10 times N OUTPUT", and
bench/outputs_loop.c, the same poll written with libmodbus and the output's
library, handing each round to the same peer:

  mqtt json          one JSON message a poll to mosquitto (QoS 1, retained,
                     libmosquitto); a paho subscriber counts what arrives
  influx             the line protocol posted every 100 ms (libcurl) to an
                     HTTP endpoint here that counts the lines and answers 204
  prometheus scrape  /metrics served while a scraper here asks every 10 ms
  json lines         a JSON line a poll on standard output (into a file)

For each: the points that reached the peer a second (a scrape's points for
Prometheus: the points polled, and the scrapes answered a second), and the
CPU time of the poller (user and system, every thread) as a share of one
CPU and per point polled.

usage: /usr/bin/python3 bench/outputs_bench.py [QUORVANT_BINARY] [--seconds N]
"""
import http.server
import sys
import threading
import time
import urllib.request

import benchlib
from benchlib import ROOT, Program, peers, tcp_connection

sys.path.insert(0, str(ROOT / "tests" / "mqtt"))
import broker as mq  # noqa: E402

POINTS = 100
EVERY_MS = 10
MAP = "name,table,address,type\n" + "".join(f"p{n},hreg,{n},u16\n" for n in range(1, POINTS + 1))


class LineCounter(http.server.ThreadingHTTPServer):
    """An InfluxDB write endpoint that counts the lines it takes."""

    def __init__(self):
        self.lines = 0
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with outer.lock:
                    outer.lines += body.count(b"\n") + (0 if body.endswith(b"\n") else 1)
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


class Scraper:
    """Asks for /metrics every 10 ms until stopped; counts the answers."""

    def __init__(self, port):
        self.port, self.answers, self.stopped = port, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        url = f"http://127.0.0.1:{self.port}/metrics"
        while not self.stopped.is_set():
            try:
                with urllib.request.urlopen(url, timeout=2) as r:
                    if r.status == 200 and b"quorvant_point" in r.read():
                        self.answers += 1
            except OSError:
                pass
            self.stopped.wait(EVERY_MS / 1000)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.answers


def report(name, run, points, polled):
    cpu_share = run.cpu / run.wall * 100 if run.wall else 0
    per_point = run.cpu / polled * 1e6 if polled else 0
    print(f"  {name:30s} {points / run.wall:9.0f} points/s   CPU {cpu_share:5.1f} %"
          f"   {per_point:6.2f} us a point polled")


def main():
    args = benchlib.arguments(seconds=5.0).parse_args()
    rounds = int(args.seconds * 1000 / EVERY_MS)
    polled = rounds * POINTS
    with benchlib.scratch() as folder:
        tcp_peer = benchlib.libmodbus_peer(folder)
        loop = benchlib.build_c(folder, "outputs_loop", ("libmodbus", "libmosquitto", "libcurl"))
        broker = mq.Broker(folder / "broker")
        slave = peers.tcp_server(tcp_peer)
        sink = LineCounter()
        try:
            print(f"{POINTS} points every {EVERY_MS} ms over Modbus TCP, {rounds} polls a run:")

            def quorvant(word, settings):
                program = Program(args.binary, folder / "qv", settings)
                (program.dir / "default").mkdir(exist_ok=True)
                (program.dir / "default" / "bench.csv").write_text(MAP)
                return program.run([*tcp_connection(0, slave.port), "map con0 bench.csv",
                                    f"poll con0 map every {EVERY_MS} times {rounds} {word}"],
                                   output="file")

            def c_loop(mode, target):
                return benchlib.timed([str(loop), mode, str(slave.port), str(target), str(POINTS),
                                       str(EVERY_MS), str(rounds)], folder, output="file")

            # MQTT: a JSON message a poll.
            print(" mqtt json")
            mqtt_ini = f"[mqtt]\nhost=127.0.0.1\nport={broker.port}\nprefix=qv\n"
            for name, run in (("Quorvant poll ... mqtt json", lambda: quorvant("mqtt json", mqtt_ini)),
                              ("libmosquitto loop", lambda: c_loop("mqtt", broker.port))):
                sub = mq.Subscriber(broker, ["qv/con0"])
                try:
                    r = run()
                    peers.wait_until(lambda: len(sub.on("qv/con0")) >= rounds, 10,
                                     "every message at the subscriber")
                finally:
                    sub.close()
                report(name, r, len(sub.on("qv/con0")) * POINTS, polled)

            # InfluxDB: lines posted to the counting endpoint.
            print(" influx")
            influx_ini = f"[influx]\nurl=http://127.0.0.1:{sink.port}\ndatabase=bench\n" \
                         "flush_ms=100\nspool_mb=0\n"
            url = f"http://127.0.0.1:{sink.port}/write?db=bench&precision=ns"
            for name, run in (("Quorvant poll ... influx", lambda: quorvant("influx", influx_ini)),
                              ("libcurl loop", lambda: c_loop("influx", url))):
                before = sink.lines
                r = run()
                report(name, r, (sink.lines - before) * POINTS, polled)

            # Prometheus: scraped every 10 ms while the poll runs.
            print(" prometheus scrape")
            for name, word in (("Quorvant poll ... prometheus", "prometheus"),
                               ("socket loop", None)):
                port = peers.free_port()
                scraper = Scraper(port)
                if word:
                    r = quorvant(word, f"[prometheus]\nlisten=127.0.0.1:{port}\n")
                else:
                    r = c_loop("prom", port)
                answers = scraper.stop()
                report(name, r, polled, polled)
                print(f"  {'':30s} {answers / r.wall:9.0f} scrapes/s answered")

            # JSON lines on standard output.
            print(" json lines")
            for name, run in (("Quorvant poll ... json", lambda: quorvant("json", None)),
                              ("stdio loop", lambda: c_loop("jsonl", "-"))):
                r = run()
                lines = sum(1 for line in r.text.splitlines() if line.startswith("{"))
                report(name, r, lines * POINTS, polled)
        finally:
            sink.shutdown()
            slave.stop()
            broker.stop()


if __name__ == "__main__":
    main()
