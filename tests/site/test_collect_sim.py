"""collect on a pipe against the device simulator (a second Quorvant running
mbsrv con0 sim in a folder of its own): a bus of 16 meters on one RTU
pseudo-terminal line at 9600 baud with dead meters on it, busy and corrupt
replies, 50 TCP meters at once, a device of one master only, a line whose
port path is long, a line that asks for RS-485 mode where the device has
none, a line another program holds, an adapter that echoes what is sent,
and the traffic log of each rate's requests. Every process is started by the test and stopped by its process id;
readiness is waited for, never slept for."""
import datetime
import os
import shutil
import re
import socket
import subprocess
import threading
from statistics import mean

import pytest

import peers
from slave_support import ScriptProcess, plain, tcp_connection, wait_until
from tls_support import Authority, tls_settings

LINE = re.compile(r"^(\d{4}-\d\d-\d\dT[\d:.]+),([^,]+),(.*)$")

MAP = ("name,table,address,type,order,scale,offset,unit,access,sim\n"
       "volts,hreg,1,u16,,,,V,r,const 230\n"
       "count,hreg,2,u16,,,,,r,counter 50\n")


class Sim:
    """mbsrv con0 sim WORDS in a program folder of its own, on `connection`."""

    def __init__(self, qv, folder, connection, words, settings=None, map_text=MAP):
        folder.mkdir(parents=True)
        self.qv = type(qv)(folder)
        if settings:
            settings(self.qv)
        (self.qv.dir / "sim.csv").write_text(map_text)
        script = [*connection, f"map con0 {self.qv.dir / 'sim.csv'}", "timing fast",
                  f"mbsrv con0 sim {words}", ""]
        self.process = ScriptProcess(self.qv, "\n".join(script), name="sim.scr")

    def finish(self):
        return plain(self.process.finish())


def serial_sim(qv, folder, device, words, baud=9600):
    sim = Sim(qv, folder, [f"set dev0 ser {device} {baud} 8 n 1", "set pro0 rtu 1",
                       "set con0 dev0 pro0"], words)
    sim.process.wait_open(device)
    return sim


def tcp_sim(qv, folder, port, words, ports=1, protocol="tcp", settings=None, map_text=MAP):
    sim = Sim(qv, folder, tcp_connection(0, port, 1, protocol=protocol), words, settings,
              map_text)
    last = port + ports - 1
    wait_until(lambda: peers.listening(last) or sim.process.proc.poll() is not None, 15,
               f"port {last}")
    assert sim.process.proc.poll() is None, sim.finish()
    return sim


def collect(qv, site, words, timeout=120):
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "m.csv").write_text(MAP)
    (qv.project() / "s.ini").write_text(site)
    return qv.run(f"site s.ini\ncollect {words}\nexit\n", timeout=timeout)


def polled(out):
    """{device: [(time, {name: value}), ...]} of the polled group lines."""
    got = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if m and not m.group(3).startswith("state "):
            at = datetime.datetime.fromisoformat(m.group(1))
            values = dict(f.split("=", 1) for f in m.group(3).split(","))
            got.setdefault(m.group(2), []).append((at, values))
    return got


def summary(out, device):
    m = re.search(rf"^{device}: (\d+) polls, (\d+) errors", out, re.M)
    assert m, out
    return int(m.group(1)), int(m.group(2))


def mean_period(groups):
    times = [at for at, _ in groups]
    return mean((b - a).total_seconds() for a, b in zip(times, times[1:]))


def bus_site(port, dead_too):
    text = (f"[site]\nname = bus\nevery = 1000\n"
            f"[line bus1]\ndevice = {port}\nbaud = 9600\nformat = 8n1\ntimeout = 100\n")
    for unit in range(1, 17):
        text += (f"[device m{unit}]\nline = bus1\nunit = {unit}\nmap = m.csv\nretries = 0\n"
                 f"degrade_after = 2\ndegrade_every = 5000\n")
    return text


def test_bus_of_16_with_two_dead_keeps_the_healthy_periods(qv, tmp_path):
    periods = {}
    for run, dead in (("clean", ""), ("dead", " dead 7,12")):
        line = peers.PtyPair()
        sim = serial_sim(qv, tmp_path / run, line.b, f"units 1-16{dead}")
        try:
            r = collect(qv, bus_site(line.a, bool(dead)), "for 6")
        finally:
            sim.finish()
            line.close()
        groups = polled(r.out)
        healthy = [f"m{u}" for u in range(1, 17) if u not in (7, 12)]
        for device in healthy:
            assert all(v == {"volts": "230 V", "count": v["count"]} for _, v in groups[device])
            assert len(groups[device]) >= 5, r.out
        periods[run] = mean(mean_period(groups[d]) for d in healthy)
        if dead:
            for device in ("m7", "m12"):
                assert re.search(rf",{device},state degraded: no answer$", r.out, re.M), r.out
                assert all(v["volts"] == "no answer" for _, v in groups[device])
    assert abs(periods["dead"] - periods["clean"]) <= 0.1 * periods["clean"], periods


def test_busy_replies_asked_again_until_read(qv, tmp_path):
    port = peers.free_port()
    sim = tcp_sim(qv, tmp_path / "sim", port, "busy 20")
    try:
        r = collect(qv, f"[site]\nname = b\nevery = 100\n[device m]\nhost = 127.0.0.1\n"
                        f"port = {port}\nmap = m.csv\nretries = 6\nbusy_wait = 10\n",
                    "times 40")
    finally:
        sim_out = sim.finish()
    groups = polled(r.out)["m"]
    assert len(groups) >= 40
    assert all(v["volts"] == "230 V" for _, v in groups), r.out
    busy = int(re.search(r"(\d+) busy", sim_out).group(1))
    polls, errors = summary(r.out, "m")
    assert busy > 0 and errors == busy, (busy, r.out)


def test_corrupt_replies_counted_never_stored(qv, tmp_path):
    line = peers.PtyPair()
    sim = serial_sim(qv, tmp_path / "sim", line.b, "corrupt 5", baud=38400)
    try:
        r = collect(qv, f"[site]\nname = c\nevery = 50\n"
                        f"[line l]\ndevice = {line.a}\nbaud = 38400\nformat = 8n1\n"
                        f"timeout = 200\n"
                        f"[device m]\nline = l\nmap = m.csv\nretries = 0\n", "times 200",
                    timeout=180)
    finally:
        sim_out = sim.finish()
        line.close()
    corrupted = int(re.search(r"(\d+) corrupted", sim_out).group(1))
    groups = polled(r.out)["m"]
    failed = [v for _, v in groups if v["volts"] != "230 V"]
    assert corrupted > 0, sim_out
    assert all(v == {"volts": "malformed", "count": "malformed"} for v in failed), failed
    assert len(failed) == corrupted
    assert summary(r.out, "m")[1] == corrupted


def test_fifty_tcp_devices_polled_at_once(qv, tmp_path):
    base = peers.free_ports(50)
    if base is None:
        pytest.skip("no run of 50 free ports")
    # Each answer takes 100 ms: one after the other, a round would take 5 s.
    sim = tcp_sim(qv, tmp_path / "sim", base, "ports 50 delay 100", ports=50)
    try:
        site = "[site]\nname = f\nevery = 250\n"
        for k in range(50):
            site += f"[device t{k}]\nhost = 127.0.0.1\nport = {base + k}\nmap = m.csv\n"
        r = collect(qv, site, "for 3")
    finally:
        sim.finish()
    groups = polled(r.out)
    assert len(groups) == 50
    for device, got in groups.items():
        assert len(got) >= 8, (device, len(got))
        assert all(v["volts"] == "230 V" for _, v in got)


class CountingProxy:
    """Forwards 127.0.0.1:`port` to `target`, counting the connections."""

    def __init__(self, target):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.target = target
        self.accepted = 0
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(0.2)
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            self.accepted += 1
            upstream = socket.create_connection(("127.0.0.1", self.target), timeout=5)
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(a, b):
        try:
            while data := a.recv(4096):
                b.sendall(data)
        except OSError:
            pass
        finally:
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        self.stopped = True
        self.thread.join(5)
        self.listener.close()


def test_single_connection_device_reconnects_each_cycle(qv, tmp_path):
    port = peers.free_port()
    sim = tcp_sim(qv, tmp_path / "sim", port, "")
    one, kept = CountingProxy(port), CountingProxy(port)
    try:
        r = collect(qv, f"[site]\nname = s\nevery = 100\n"
                        f"[device one]\nhost = 127.0.0.1\nport = {one.port}\nmap = m.csv\n"
                        f"single_connection = on\n"
                        f"[device kept]\nhost = 127.0.0.1\nport = {kept.port}\nmap = m.csv\n",
                    "times 10")
    finally:
        one.stop()
        kept.stop()
        sim.finish()
    groups = polled(r.out)
    assert all(v["volts"] == "230 V" for d in groups.values() for _, v in d), r.out
    assert one.accepted == len(groups["one"]) and one.accepted >= 10
    assert kept.accepted == 1


def test_a_long_port_path(qv, tmp_path):
    # socat makes the ends as links with long names.
    a, b = tmp_path / "line-with-a-long-name-a", tmp_path / "line-with-a-long-name-b"
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    sim = None
    try:
        wait_until(lambda: a.exists() and b.exists(), 10, "the links")
        sim = serial_sim(qv, tmp_path / "sim", os.path.realpath(b), "", baud=38400)
        r = collect(qv, f"[site]\nname = p\nevery = 100\n"
                        f"[line long]\ndevice = {a}\nbaud = 38400\nformat = 8n1\n"
                        f"[device m]\nline = long\nmap = m.csv\n", "times 3")
        assert len(str(a)) > 15
        got = polled(r.out)["m"]
        assert len(got) >= 3 and all(v["volts"] == "230 V" for _, v in got), r.out
    finally:
        if sim:
            sim.finish()
        peers.stop_process(socat)


def test_rs485_refused_by_a_pty_line_does_not_start(qv, tmp_path):
    line = peers.PtyPair()
    port = peers.free_port()
    sim = tcp_sim(qv, tmp_path / "sim", port, "")
    try:
        r = collect(qv, f"[site]\nname = r\nevery = 100\n"
                        f"[line rs]\ndevice = {line.a}\nrs485 = on\n"
                        f"[device bus]\nline = rs\nmap = m.csv\n"
                        f"[device net]\nhost = 127.0.0.1\nport = {port}\nmap = m.csv\n",
                    "for 2")
    finally:
        sim.finish()
        line.close()
    said = f"Kernel RS-485 mode refused on {line.a}, the line does not start"
    assert r.out.count(said) == 1, r.out
    groups = polled(r.out)
    assert "bus" not in groups and len(groups["net"]) >= 5
    assert re.search(r"^bus: 0 polls, 0 errors, .*, failed$", r.out, re.M), r.out


def test_tls_devices_each_with_the_settings_certificates(qv, tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is missing")
    ca = Authority(tmp_path / "pki")
    server, client = ca.leaf("server"), ca.leaf("engineer", role="engineer")
    base = peers.free_ports(3)
    if base is None:
        pytest.skip("no run of 3 free ports")
    sim = tcp_sim(qv, tmp_path / "sim", base, "ports 3", ports=3, protocol="tls",
                  settings=lambda q: tls_settings(q, ca.cert, *server,
                                                  roles={"engineer": "all", "default": ""}))
    tls_settings(qv, ca.cert, *client)
    try:
        site = "[site]\nname = t\nevery = 100\n"
        for k in range(3):
            site += (f"[device s{k}]\nhost = 127.0.0.1\nport = {base + k}\nprotocol = tls\n"
                     f"map = m.csv\n")
        r = collect(qv, site, "times 5")
    finally:
        sim.finish()
    groups = polled(r.out)
    assert sorted(groups) == ["s0", "s1", "s2"], r.out
    assert all(v["volts"] == "230 V" for got in groups.values() for _, v in got), r.out


RATES_MAP = ("name,table,address,type,order,scale,offset,unit,access,sim,every\n"
             "volts,hreg,1,u16,,,,V,r,const 230,200\n"
             "energy,hreg,400,u16,,,,,r,const 7,1000\n")
TRAFFIC = re.compile(r"^(\S+) (TX|RX) (\S+) (\S+) ((?:[0-9A-F]{2} ?)+?)(?: \| .*)?$")


def test_traffic_log_shows_each_group_at_its_own_rate(qv, tmp_path):
    base = peers.free_ports(2)
    if base is None:
        pytest.skip("no run of 2 free ports")
    sim = tcp_sim(qv, tmp_path / "sim", base, "ports 2", ports=2,
                  map_text=MAP + "energy,hreg,400,u16,,,,,r,const 7\n")
    try:
        qv.project().mkdir(exist_ok=True)
        (qv.project() / "r.csv").write_text(RATES_MAP)
        (qv.project() / "m.csv").write_text(MAP)
        (qv.project() / "s.ini").write_text(
            f"[site]\nname = r\nevery = 500\n"
            f"[device rated]\nhost = 127.0.0.1\nport = {base}\nmap = r.csv\n"
            f"[device plain]\nhost = 127.0.0.1\nport = {base + 1}\nmap = m.csv\n")
        r = qv.run("mblog traffic.log\nsite s.ini\ncollect for 4\nexit\n", timeout=60)
    finally:
        sim.finish()
    sent = {}
    answered = {}
    for line in (qv.project() / "traffic.log").read_text().splitlines():
        m = TRAFFIC.match(line)
        assert m, line
        frame = bytes.fromhex(m.group(5))
        (sent if m.group(2) == "TX" else answered).setdefault(m.group(3), []).append(
            (datetime.datetime.fromisoformat(m.group(1)), m.group(4), frame))
    # Each device's frames named by it, beside the route they took.
    assert sorted(sent) == ["plain", "rated"], sent.keys()
    assert {where for _, where, _ in sent["rated"]} == {f"127.0.0.1:{base}"}
    assert {where for _, where, _ in sent["plain"]} == {f"127.0.0.1:{base + 1}"}
    assert len(answered["rated"]) == len(sent["rated"])
    # The map's two rates as two request streams, each at its own pace; the
    # plain device at the site's rate.
    by_address = {}
    for at, _, frame in sent["rated"]:
        by_address.setdefault(int.from_bytes(frame[8:10], "big"), []).append((at, None))
    assert sorted(by_address) == [1, 400], by_address.keys()
    assert 0.17 <= mean_period(by_address[1]) <= 0.26, by_address[1]
    assert 0.9 <= mean_period(by_address[400]) <= 1.1, by_address[400]
    assert 0.45 <= mean_period([(at, None) for at, _, _ in sent["plain"]]) <= 0.55
    assert all(v["volts"] == "230 V" for _, v in polled(r.out)["rated"] if "volts" in v)


def test_a_line_held_by_another_process_is_not_shared(qv, tmp_path):
    line = peers.PtyPair()
    meter = serial_sim(qv, tmp_path / "meter", line.b, "", baud=38400)
    site = (f"[site]\nname = x\nevery = 100\n"
            f"[line l]\ndevice = {line.a}\nbaud = 38400\nformat = 8n1\ntimeout = 100\n"
            f"[device m]\nline = l\nmap = m.csv\nretries = 0\n")
    try:
        # A second program holds the collector's end of the line.
        holder = serial_sim(qv, tmp_path / "holder", line.a, "", baud=38400)
        try:
            held = collect(qv, site, "for 1")
        finally:
            holder.finish()
        free = collect(qv, site, "times 3")
    finally:
        meter.finish()
        line.close()
    # Never opened while held: every request fails at once, nothing is read.
    got = polled(held.out)["m"]
    assert got and all(v == {"volts": "no answer", "count": "no answer"} for _, v in got)
    polls, errors = summary(held.out, "m")
    assert polls == errors == len(got), held.out
    got = polled(free.out)["m"]
    assert len(got) >= 3 and all(v["volts"] == "230 V" for _, v in got), free.out


class EchoingAdapter:
    """Between the collector's line and the meter's: every byte the collector
    sends is heard back on its own end (as a two-wire adapter hears itself)
    and passed on; the meter's replies come back after it."""

    def __init__(self, near, far):
        self.fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (near, far)]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._relay, daemon=True)
        self.thread.start()

    def _relay(self):
        import select
        near, far = self.fds
        while not self.stopped.is_set():
            ready, _, _ = select.select(self.fds, [], [], 0.1)
            if near in ready:
                data = os.read(near, 512)
                os.write(near, data)
                os.write(far, data)
            if far in ready:
                os.write(near, os.read(far, 512))

    def close(self):
        self.stopped.set()
        self.thread.join(5)
        for fd in self.fds:
            os.close(fd)


@pytest.mark.parametrize("echo", ["on", "off"])
def test_echo_of_the_adapter_dropped_before_the_reply(qv, tmp_path, echo):
    near, far = peers.PtyPair(), peers.PtyPair()
    meter = serial_sim(qv, tmp_path / "meter", far.b, "", baud=38400)
    adapter = EchoingAdapter(near.b, far.a)
    try:
        r = collect(qv, f"[site]\nname = e\nevery = 100\n"
                        f"[line l]\ndevice = {near.a}\nbaud = 38400\nformat = 8n1\n"
                        f"timeout = 200\necho = {echo}\n"
                        f"[device m]\nline = l\nmap = m.csv\nretries = 0\n", "for 2")
    finally:
        adapter.close()
        meter.finish()
        near.close()
        far.close()
    got = polled(r.out)["m"]
    if echo == "on":
        assert len(got) >= 5 and all(v["volts"] == "230 V" for _, v in got), r.out
        assert summary(r.out, "m")[1] == 0
    else:
        # Its own request taken for the reply: never a value.
        assert got and all(v["volts"] == "malformed" for _, v in got), r.out


def test_three_shards_together_poll_each_device_once(qv, tmp_path):
    base = peers.free_ports(30)
    if base is None:
        pytest.skip("no run of 30 free ports")
    sim = tcp_sim(qv, tmp_path / "sim", base, "ports 30", ports=30)
    names = [f"t{k}" for k in range(30)]
    runs = {}

    def run(k):
        (tmp_path / f"c{k}").mkdir()
        collector = type(qv)(tmp_path / f"c{k}")
        site = f"[site]\nname = sh\nevery = 100\nshard = {k}/3\n"
        for i, name in enumerate(names):
            site += f"[device {name}]\nhost = 127.0.0.1\nport = {base + i}\nmap = m.csv\n"
        collector.project().mkdir(parents=True)
        (collector.project() / "m.csv").write_text(MAP)
        (collector.project() / "s.ini").write_text(site)
        runs[k] = collector.run("site s.ini\nsite\nsite plan\ncollect times 3\nexit\n",
                                timeout=60)

    try:
        threads = [threading.Thread(target=run, args=(k,)) for k in (1, 2, 3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(90)
    finally:
        sim.finish()
    held = {}
    for k in (1, 2, 3):
        out = runs[k].out
        groups = polled(out)
        share = re.search(rf"^shard {k}/3 holds (\d+)/30 devices(?:: (.*))?$", out, re.M)
        assert share, out
        said = share.group(2).split(", ") if share.group(2) else []
        assert len(said) == int(share.group(1))
        # site and site plan say the share; collect polls it and nothing else.
        assert out.count(share.group(0)) == 2, out
        assert sorted(groups) == sorted(said), out
        assert re.findall(r"^(t\d+) \(127", out, re.M) == said, out
        assert all(len(g) >= 3 and all(v["volts"] == "230 V" for _, v in g)
                   for g in groups.values()), out
        for name in said:
            held.setdefault(name, []).append(k)
    assert sorted(held) == sorted(names)
    assert all(len(k) == 1 for k in held.values()), held
