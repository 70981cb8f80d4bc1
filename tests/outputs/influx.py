"""Debian's InfluxDB 1.x for the end-to-end tests: started on 127.0.0.1 at a
free port with its own folders and a configuration of its own, queried over
its HTTP API, stopped by its process id (and started again on the same port
and folders). Every wait is for a condition, bounded in time."""
import json
import subprocess
import urllib.parse
import urllib.request

import peers

INFLUXD = "/usr/bin/influxd"


class Influx:
    def __init__(self, folder, database="plant"):
        self.folder = folder
        self.port = peers.free_port()
        self.rpc = peers.free_port()
        self.database = database
        folder.mkdir(parents=True, exist_ok=True)
        self.config = folder / "influxdb.conf"
        self.config.write_text(f"""reporting-disabled = true
bind-address = "127.0.0.1:{self.rpc}"
[meta]
  dir = "{folder / 'meta'}"
[data]
  dir = "{folder / 'data'}"
  wal-dir = "{folder / 'wal'}"
  query-log-enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:{self.port}"
  log-enabled = false
[logging]
  level = "warn"
[ifql]
  enabled = false
""")
        self.proc = None
        self.start()
        self.query(f'CREATE DATABASE "{database}"')

    def start(self):
        self.log = open(self.folder / "influxd.log", "ab")
        self.proc = subprocess.Popen([INFLUXD, "run", "-config", str(self.config)],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        peers.wait_until(self.ready, 30, "influxd to answer")

    def ready(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/ping", timeout=1) as r:
                return r.status == 204
        except OSError:
            return False

    def stop(self):
        if self.proc is not None:
            peers.stop_process(self.proc)
            self.proc = None
            self.log.close()

    def query(self, q):
        data = urllib.parse.urlencode({"q": q, "db": self.database, "epoch": "ns"}).encode()
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/query", data, timeout=10) as r:
            return json.load(r)

    def rows(self, measurement):
        """Every row of the measurement as dicts, by time."""
        result = self.query(f'SELECT * FROM "{measurement}"')["results"][0]
        rows = []
        for series in result.get("series", []):
            rows += [dict(zip(series["columns"], v)) for v in series["values"]]
        return sorted(rows, key=lambda r: r["time"])
