"""Points written to Debian's InfluxDB 1.x and queried back with their read
times; the database stopped during a fast poll and every point there
afterwards, none twice; an HTTP server that answers 500 or never answers."""
import http.server
import re
import shutil
import socket
import threading
import time
from datetime import datetime

import pytest

import peers
from influx import INFLUXD, Influx

pytestmark = pytest.mark.skipif(shutil.which(INFLUXD) is None, reason="influxdb is not installed")

PLANT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
voltage,hreg,10,u16,,0.1,,V,r,Voltage
counter,hreg,12,u16,,,,,r,Counter
model,hreg,20,text2,,,,,r,Model
gone,hreg,6000,u16,,,,,r,Beyond the slave's cells
"""


def prepare(qv, slave, url, database="plant", **keys):
    slave.set("hreg", 10, [2301, 0, 7])
    slave.set("hreg", 20, [ord("Q") << 8 | ord("1"), 0])
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(PLANT_MAP)
    (qv.dir / "settings").mkdir(exist_ok=True)
    lines = ["[influx]", f"url = {url}", f"database = {database}"]
    lines += [f"{k} = {v}" for k, v in keys.items()]
    (qv.dir / "settings" / "quorvant.ini").write_text("\n".join(lines) + "\n")
    return ["set dev0 net eth0 %d" % slave.port, "set pro0 tcp 127.0.0.1 5",
            "set con0 dev0 pro0", "map con0 plant.csv"]


def line_times(out):
    """The poll lines' times as nanoseconds since 1970 (local time)."""
    stamps = re.findall(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}),", out, re.M)
    return [int(datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%f").timestamp() * 1000) for s in stamps]


@pytest.fixture(scope="module")
def influx(tmp_path_factory):
    db = Influx(tmp_path_factory.mktemp("influx"))
    yield db
    db.stop()


def test_points_are_queried_back_with_their_tags_and_read_times(qv, slave, influx):
    lines = prepare(qv, slave, f"http://127.0.0.1:{influx.port}", flush_ms=50)
    r = qv.run("\n".join(lines + ["poll con0 map every 20 times 5 influx", "exit"]) + "\n")
    assert r.returncode == 0, r.out
    rows = influx.rows("con0")
    assert len(rows) == 5, rows
    for row in rows:
        assert row["connection"] == "con0" and row["unit"] == "5"
        assert row["voltage"] == 230.1 and row["counter"] == 7 and row["model"] == "Q1"
        assert row.get("gone") is None
    # The times are those the poll's lines show, to the millisecond.
    assert [row["time"] // 1_000_000 for row in rows] == line_times(r.out)


def test_a_database_away_during_a_fast_poll_gets_every_point_once(qv, slave, tmp_path):
    db = Influx(tmp_path / "influx", database="outage")
    try:
        lines = prepare(qv, slave, f"http://127.0.0.1:{db.port}", database="outage", flush_ms=20)
        s = peers.Session(qv, lines + ["poll con0 map voltage every 10 times 600 influx", "exit"])
        try:
            peers.wait_until(lambda: db.rows("con0"), 20, "the first points")
            db.stop()
            s.until("InfluxDB does not take the points, trying again: ", timeout=30)
            time.sleep(1)  # the poll goes on meanwhile: its points wait
            db.start()
            text = s.finish(timeout=120)
        finally:
            s.stop()
        assert "InfluxDB takes the points again: " in text
        times = line_times(s.out.seen.decode("latin-1"))
        rows = db.rows("con0")
        assert len(times) == 600
        assert [row["time"] // 1_000_000 for row in rows] == times
    finally:
        db.stop()


class Hostile(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.posts += 1
        self.send_response(500)
        self.send_header("Content-Type", "application/json")
        self.end_headers()
        self.wfile.write(b'{"error":"engine down"}\n')

    def log_message(self, *args):
        pass


def test_a_server_that_answers_500_or_never_answers_does_not_hold_the_poll(qv, slave):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
    server.posts = 0
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        lines = prepare(qv, slave, f"http://127.0.0.1:{server.server_port}", flush_ms=10)
        r = qv.run("\n".join(lines + ["poll con0 map every 20 times 50 influx", "exit"]) + "\n",
                   timeout=60)
        assert r.out.count("InfluxDB does not take the points, trying again: ") == 1, r.out
        assert "HTTP 500: {\"error\":\"engine down\"}" in r.out
        assert "Polls: 50, errors: 50, " in r.out  # the gone point makes each poll an error
        # Kept in the spool for a later poll.
        assert "InfluxDB points kept in the spool for the next poll: 50." in r.out
        assert server.posts >= 1
    finally:
        server.shutdown()
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        # Without a spool what is left at the end is dropped and said.
        lines = prepare(qv, slave, f"http://127.0.0.1:{silent.getsockname()[1]}", flush_ms=10,
                        spool_mb=0)
        started = time.monotonic()
        r = qv.run("\n".join(lines + ["poll con0 map every 20 times 20 influx", "exit"]) + "\n",
                   timeout=60)
        # The poll kept its pace; only its end waited for the writes, boundedly.
        assert "Polls: 20, " in r.out and time.monotonic() - started < 30
        assert "InfluxDB points not written at the end, dropped: 20." in r.out, r.out


def test_points_spooled_while_away_survive_a_kill_and_go_first_after_the_restart(qv, slave,
                                                                                 tmp_path):
    db = Influx(tmp_path / "influx", database="spooled")
    try:
        lines = prepare(qv, slave, f"http://127.0.0.1:{db.port}", database="spooled",
                        flush_ms=20)
        first = peers.Session(qv, lines + ["poll con0 map voltage every 10 influx"])
        try:
            peers.wait_until(lambda: db.rows("con0"), 20, "the first points")
            db.stop()
            first.until("InfluxDB does not take the points, trying again: ", timeout=30)
            # Polls go on into the spool; then the process is killed.
            for _ in range(50):
                first.out.line()
        finally:
            first.proc.kill()
            first.proc.wait(10)
        read_first = line_times(first.out.rest())
        assert (qv.project() / "influx.spool").stat().st_size > 0
        db.start()
        second = peers.Session(qv, lines + ["poll con0 map voltage every 10 times 20 influx",
                                            "exit"])
        text = second.finish(timeout=120)
        assert re.search(r"InfluxDB points left by an earlier poll, sent first: \d+\.", text), text
        # A row a read and no other: a point sent twice with another time
        # would be a row more. Compared by the milliseconds the lines show,
        # as lists, since two reads may share one (a poll woken late runs
        # close before the next slot). Every point read is there, but perhaps
        # the last one read before the kill (killed between its line and its
        # way into the spool).
        read = read_first + line_times(text)
        rows = [row["time"] // 1_000_000 for row in db.rows("con0")]
        all_read = sorted(read)
        but_last = sorted(read_first[:-1] + read[len(read_first):])
        assert rows in (all_read, but_last), (rows, read, len(read_first))
        assert "kept in the spool" not in text
    finally:
        db.stop()
