"""The scrape endpoint of a poll: its exposition checked by promtool, a
Debian prometheus server scraping it and the values queried back through
its HTTP API, and clients that break the rules (a megabyte of header, one
that never reads, more at once than it serves)."""
import json
import re
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

import peers

PLANT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
voltage,hreg,10,u16,,0.1,,V,r,Voltage
current,hreg,11,s16,,0.01,,A,r,Current
gone,hreg,6000,u16,,,,,r,Beyond the slave's cells
model,hreg,20,text2,,,,,r,Model
"""


def settings(qv, port):
    (qv.dir / "settings").mkdir(exist_ok=True)
    (qv.dir / "settings" / "quorvant.ini").write_text(f"[prometheus]\nlisten = 127.0.0.1:{port}\n")


def tcp_connection(port):
    return ["set dev0 net eth0 %d" % port, "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"]


def scrape(port, path="/metrics", timeout=5):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as r:
        return r.status, r.headers, r.read().decode()


def wait_for_metrics(port, text):
    """The exposition once it holds `text`."""
    seen = {}

    def has():
        try:
            seen["body"] = scrape(port)[2]
        except OSError:
            return False
        return text in seen["body"]
    peers.wait_until(has, 15, f"{text} in the metrics")
    return seen["body"]


@pytest.fixture
def polling(qv, slave):
    """A map poll of the slave every 50 ms with the endpoint on a free port;
    gives the port."""
    slave.set("hreg", 10, [2301, 65036])  # 230.1 V, -5 A
    slave.set("hreg", 20, [0x5176, 0x0000])
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(PLANT_MAP)
    port = peers.free_port()
    settings(qv, port)
    s = peers.Session(qv, tcp_connection(slave.port) + [
        "map con0 plant.csv", "poll con0 map every 50 prometheus"])
    try:
        s.until(f"Metrics served at http://127.0.0.1:{port}/metrics")
        yield port
    finally:
        s.stop()


def test_metrics_pass_promtool_and_hold_each_point_and_result(polling):
    body = wait_for_metrics(polling, 'result="exception_2"')
    assert 'quorvant_point{device="con0",point="voltage",unit="V"} 230.1\n' in body
    assert 'quorvant_point{device="con0",point="current",unit="A"} -5\n' in body
    # Neither a point the slave refuses nor a text point has a value.
    assert 'point="gone"' not in body and 'point="model"' not in body
    assert 'quorvant_requests_total{device="con0",result="ok"}' in body
    assert 'quorvant_response_seconds_bucket{device="con0",le="+Inf"}' in body
    assert 'quorvant_device_up{device="con0"} 0\n' in body
    check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True,
                           text=True, timeout=30)
    assert check.returncode == 0, check.stdout + check.stderr


@pytest.mark.parametrize("method,path,status", [
    ("GET", "/", 404), ("GET", "/metrics/x", 404), ("POST", "/metrics", 405),
    ("GET", "/metrics?name[]=x", 200), ("HEAD", "/metrics", 200)])
def test_other_requests_get_their_status(polling, method, path, status):
    request = urllib.request.Request(f"http://127.0.0.1:{polling}{path}", method=method)
    try:
        with urllib.request.urlopen(request, timeout=5) as r:
            got = r.status
    except urllib.error.HTTPError as e:
        got = e.code
    assert got == status


def raw(port, data, timeout=10):
    """Sends `data` and reads until the server closes; what came back."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may close before it took all of it
        chunks = []
        try:
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except ConnectionResetError:
            pass
        return b"".join(chunks)


def test_hostile_clients_are_bounded_and_the_rest_still_served(polling):
    port = polling
    wait_for_metrics(port, "quorvant_point")
    # A megabyte of header is cut off at the bound.
    huge = b"GET /metrics HTTP/1.1\r\nX-Fill: " + b"a" * (1 << 20) + b"\r\n\r\n"
    answer = raw(port, huge)
    assert answer == b"" or answer.startswith(b"HTTP/1.1 431 "), answer[:80]
    assert raw(port, b"NOT HTTP\r\n\r\n").startswith(b"HTTP/1.1 400 ")
    # Clients that never read (nor finish their request) hold their places
    # for a while; one more is refused while they do, and scrapes work again
    # once they have been closed.
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(4)]
    try:
        peers.wait_until(lambda: raw(port, b"GET /metrics HTTP/1.1\r\n\r\n")
                         .startswith(b"HTTP/1.1 503 "), 10, "a fifth client refused")
    finally:
        for s in idle:
            s.close()
    peers.wait_until(lambda: raw(port, b"GET /metrics HTTP/1.1\r\n\r\n")
                     .startswith(b"HTTP/1.1 200 "), 20, "scrapes served again")


def test_the_database_output_is_counted_beside_the_points(qv, slave):
    """With influx in the same poll the scrape holds the database output's
    counters: while nobody answers at its URL the points go to its spool."""
    port, away = peers.free_port(), peers.free_port()
    (qv.dir / "settings").mkdir(exist_ok=True)
    (qv.dir / "settings" / "quorvant.ini").write_text(
        f"[prometheus]\nlisten = 127.0.0.1:{port}\n"
        f"[influx]\nurl = http://127.0.0.1:{away}\nflush_ms = 0\n")
    s = peers.Session(qv, tcp_connection(slave.port) + [
        "poll con0 hreg 1 every 50 prometheus influx"])
    try:
        s.until(f"Metrics served at http://127.0.0.1:{port}/metrics")
        spooled = re.compile(r'^quorvant_output_spooled\{output="influx"\} ([1-9]\d*)$', re.M)
        body = {}

        def counted():
            body["text"] = scrape(port)[2]
            return spooled.search(body["text"])
        peers.wait_until(counted, 15, "the database's points counted in its spool")
    finally:
        s.stop()
    text = body["text"]
    assert 'quorvant_output_queued{output="influx"} ' in text
    assert 'quorvant_output_dropped_total{output="influx"} 0\n' in text
    assert 'output="mqtt"' not in text  # no broker in this poll
    check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                           text=True, timeout=30)
    assert check.returncode == 0, check.stdout + check.stderr


def test_a_taken_port_is_said_and_the_poll_does_not_start(qv, slave):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        settings(qv, port)
        r = qv.run("\n".join(tcp_connection(slave.port) +
                             ["poll con0 hreg 1 times 2 prometheus", "print $?", "exit"]) + "\n")
    assert f"Address in use: 127.0.0.1:{port}" in r.out
    assert "Polls: " not in r.out and "print $?\n1\n" in r.out
    (qv.dir / "settings" / "quorvant.ini").write_text("[prometheus]\nlisten = 0.0.0.0\n")
    r = qv.run("\n".join(tcp_connection(slave.port) + ["poll con0 hreg 1 prometheus", "exit"]) + "\n")
    assert "Not an address to listen on: [prometheus] listen = 0.0.0.0!" in r.out


PROMETHEUS = shutil.which("prometheus")


@pytest.mark.skipif(PROMETHEUS is None, reason="prometheus is not installed")
def test_a_prometheus_server_scrapes_the_values(qv, tmp_path, polling):
    port = polling
    api = peers.free_port()
    config = tmp_path / "prometheus.yml"
    config.write_text(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: quorvant
    static_configs:
      - targets: ['127.0.0.1:{port}']
""")
    server = subprocess.Popen(
        [PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'data'}",
         f"--web.listen-address=127.0.0.1:{api}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        query = urllib.parse.urlencode({"query": 'quorvant_point{point="voltage"}'})
        found = {}

        def answered():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{api}/api/v1/query?{query}",
                                            timeout=2) as r:
                    found["result"] = json.load(r)["data"]["result"]
            except OSError:
                return False
            return bool(found["result"])
        peers.wait_until(answered, 60, "the voltage in prometheus")
        sample = found["result"][0]
        assert sample["metric"]["device"] == "con0" and sample["metric"]["unit"] == "V"
        assert float(sample["value"][1]) == 230.1
        # The target is up: the scrapes pass.
        up = urllib.parse.urlencode({"query": "up"})
        with urllib.request.urlopen(f"http://127.0.0.1:{api}/api/v1/query?{up}", timeout=5) as r:
            assert json.load(r)["data"]["result"][0]["value"][1] == "1"
    finally:
        peers.stop_process(server)
