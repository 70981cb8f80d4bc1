"""collect feeding the outputs that take readings, against the device
simulator (a second Quorvant running mbsrv con0 sim on two TCP ports): the
scrape endpoint of [prometheus] checked by promtool, and the points of
[influx] and [json] queried back from Debian's InfluxDB and read from the
file, a device each. The settings' sections fill in what the site leaves
out. Every process is started by the test and stopped by its process id."""
import json
import subprocess
import sys
import urllib.request
from pathlib import Path

import peers
from test_collect_sim import collect, tcp_sim

sys.path.insert(0, str(Path(__file__).parents[1] / "outputs"))

from influx import Influx  # noqa: E402


def two_meters(port, every=100):
    site = f"[site]\nname = o\nevery = {every}\n"
    for k in range(2):
        site += f"[device m{k}]\nhost = 127.0.0.1\nport = {port + k}\nunit = 1\nmap = m.csv\n"
    return site


def settings(qv, text):
    (qv.dir / "settings").mkdir(exist_ok=True)
    (qv.dir / "settings" / "quorvant.ini").write_text(text)


def test_prometheus_section_serves_a_value_per_device(qv, tmp_path):
    port = peers.free_ports(2)
    sim = tcp_sim(qv, tmp_path / "sim", port, "ports 2", ports=2)
    listen = peers.free_port()
    # The settings' address is not the one used: the site's key wins.
    settings(qv, "[prometheus]\nlisten = 127.0.0.1:1\n")
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "m.csv").write_text(
        "name,table,address,type,order,scale,offset,unit,access,sim\n"
        "volts,hreg,1,u16,,,,V,r,const 230\n")
    (qv.project() / "s.ini").write_text(
        two_meters(port) + f"[prometheus]\nlisten = 127.0.0.1:{listen}\n")
    s = peers.Session(qv, ["site s.ini", "collect"])
    try:
        s.until(f"http://127.0.0.1:{listen}/metrics")
        seen = {}

        def both():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{listen}/metrics", timeout=5) as r:
                    seen["body"] = r.read().decode()
            except OSError:
                return False
            return all(f'device="m{k}",point="volts"' in seen["body"] for k in range(2))
        try:
            peers.wait_until(both, 15, "both devices in the metrics")
        except TimeoutError:
            raise AssertionError(seen.get("body", "") + s.out.seen[-3000:].decode())
    finally:
        s.stop()
        sim.finish()
    body = seen["body"]
    for k in range(2):
        assert f'quorvant_point{{device="m{k}",point="volts",unit="V"}} 230\n' in body, body
        assert f'quorvant_requests_total{{device="m{k}",result="ok"}}' in body
    check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True,
                           text=True, timeout=30)
    assert check.returncode == 0, check.stdout + check.stderr


def test_influx_and_json_sections_get_every_group_per_device(qv, tmp_path):
    db = Influx(tmp_path / "influx", database="site")
    port = peers.free_ports(2)
    sim = tcp_sim(qv, tmp_path / "sim", port, "ports 2", ports=2)
    try:
        # The url is the settings', the database and flush the site's.
        settings(qv, f"[influx]\nurl = http://127.0.0.1:{db.port}\ndatabase = other\n")
        r = collect(qv, two_meters(port) + "[influx]\ndatabase = site\nflush_ms = 50\n"
                    "[json]\nfile = lines\n", "times 5")
        assert r.returncode == 0, r.out
        lines = [json.loads(x) for x in
                 (qv.project() / "lines.ndjson").read_text().splitlines()]
        for k in range(2):
            rows = db.rows(f"m{k}")
            assert len(rows) >= 5, rows
            for row in rows:
                assert row["route"] == f"127.0.0.1:{port + k}" and row["unit"] == "1"
                assert row["volts"] == 230
            # Each read is a point of its own, at its read time.
            assert len({row["time"] for row in rows}) == len(rows), rows
            mine = [x for x in lines if x.get("device") == f"m{k}"]
            assert len(mine) == len(rows), lines
    finally:
        sim.finish()
        db.stop()
