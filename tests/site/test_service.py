"""The collector as a service: quorvant-collect (the script the unit runs)
started as the unit starts it, its notify messages read from the test's own
datagram socket (abstract and at a path), SIGHUP with a changed and with a
broken site file, SIGTERM ending it as exit does; and the unit itself checked
by systemd-analyze where it exists. The devices are the libmodbus TCP server
on 127.0.0.1, started and stopped by its process id."""
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

import peers

SCRIPTS = Path(__file__).parents[2] / "scripts"
UNIT = SCRIPTS / "quorvant-collect@.service"
MAP = "name,table,address,type,unit\nvoltage,hreg,1,u16,V\nfreq,hreg,2,u16,Hz\n"


class NotifySocket:
    """A datagram socket standing in for the service manager's, read all
    along by a thread of its own (as the manager reads it)."""

    def __init__(self, name):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + name[1:] if name.startswith("@") else name)
        self.sock.settimeout(0.2)
        self.name = name
        self.got = []
        self.open = True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while self.open:
            try:
                self.got.append(self.sock.recv(4096).decode())
            except (socket.timeout, OSError):
                pass

    def until(self, wanted, timeout=15.0):
        """Waits for a datagram for which wanted(text) holds; returns it."""
        found = []
        peers.wait_until(lambda: found.extend(t for t in list(self.got) if wanted(t)) or found,
                         timeout, f"a notify message; got {self.got[-6:]!r}")
        return found[0]

    def close(self):
        self.open = False
        self.reader.join()
        self.sock.close()


def device(name, port, map_name="em.csv"):
    return f"[device {name}]\nhost = 127.0.0.1\nport = {port}\nmap = {map_name}\n"


def site(*devices):
    return "[site]\nname = plant\nevery = 200\n" + "".join(devices)


class Collect:
    """quorvant-collect SITE run with the notify socket, its output read."""

    def __init__(self, qv, tmp_path, name, notify, watchdog_us=None):
        env = dict(qv.env, QUORVANT=str(qv.bin), RUNTIME_DIRECTORY=str(tmp_path),
                   NOTIFY_SOCKET=notify, COLUMNS="40", LINES="10")
        if watchdog_us:
            env["WATCHDOG_USEC"] = str(watchdog_us)
        self.proc = subprocess.Popen([str(SCRIPTS / "quorvant-collect"), name], cwd=qv.dir,
                                     env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = peers.LineReader(self.proc.stdout)

    def until_more(self, text, timeout=15.0):
        """Waits for `text` in the output that comes from now on."""
        mark, deadline = len(self.out.seen), time.monotonic() + timeout
        while text.encode() not in self.out.seen[mark:]:
            self.out._fill(deadline)

    def stop(self):
        peers.stop_process(self.proc)


def test_notify_reload_and_stop(qv, tmp_path, tcp_binary):
    server = peers.tcp_server(tcp_binary)
    project = qv.project()
    project.mkdir()
    (project / "em.csv").write_text(MAP)
    (project / "em2.csv").write_text(MAP + "third,hreg,3,u16,\n")
    site_file = project / "plant.ini"
    site_file.write_text(site(device("kept", server.port), device("changed", server.port)))
    notify = NotifySocket(f"@quorvant-test-{os.getpid()}")
    collect = None
    try:
        server.set("hreg", 1, [230, 50, 7])
        collect = Collect(qv, tmp_path, "plant.ini", notify.name, watchdog_us=400_000)
        ready = notify.until(lambda t: t.startswith("READY=1"))
        assert re.search(r"^STATUS=plant: ok 2, late 0, degraded 0, failed 0$", ready, re.M)
        # WATCHDOG=1 every 200 ms, from the loop.
        peers.wait_until(lambda: notify.got.count("WATCHDOG=1") >= 3, 15, "three WATCHDOG=1")
        collect.out.until(",changed,voltage=230 V,freq=50 Hz")

        # The changed device starts anew, an added one joins; the kept one
        # keeps its schedule and counts on.
        site_file.write_text(site(device("kept", server.port),
                                  device("changed", server.port, "em2.csv"),
                                  device("added", server.port)))
        before = len(notify.got)
        collect.proc.send_signal(signal.SIGHUP)
        collect.out.until("Site reloaded: plant, 0 lines, 3 devices, 7 points")
        notify.until(lambda t: t == "RELOADING=1")
        assert notify.until(lambda t: t.startswith("READY=1") and notify.got.index(t) >= before)
        collect.out.until(",changed,voltage=230 V,freq=50 Hz,third=7")
        collect.out.until(",added,voltage=230 V")

        # A broken file: the old site runs on, the fault said in one line and
        # in the status.
        site_file.write_text(site(device("kept", server.port)) + "bogus = 1\n")
        collect.proc.send_signal(signal.SIGHUP)
        collect.out.until("Site reload refused, the old site runs on: Line 8: Unknown key: bogus")
        notify.until(lambda t: re.search(r"^STATUS=plant: .*Unknown key: bogus$", t, re.M))
        collect.until_more(",added,voltage=230 V")  # still polled

        collect.proc.send_signal(signal.SIGTERM)
        out = collect.out.rest()
        assert collect.proc.wait(10) == -signal.SIGTERM
        notify.until(lambda t: t == "STOPPING=1")
    finally:
        if collect:
            collect.stop()
        server.stop()
        notify.close()
    polls = {name: len(re.findall(rf"^[^,]+,{name},voltage=", out, re.M))
             for name in ("kept", "changed", "added")}
    summary = dict(re.findall(r"^(\w+): (\d+) polls, ", out, re.M))
    # Kept counted from the start, changed only since the reload, which came
    # after it had been polled.
    assert int(summary["kept"]) == polls["kept"], out
    assert 0 < int(summary["changed"]) < polls["changed"], out
    assert int(summary["added"]) == polls["added"], out


def test_a_site_that_does_not_load_ends_the_service(qv, tmp_path):
    notify_path = tmp_path / "notify"
    notify = NotifySocket(str(notify_path))
    try:
        collect = Collect(qv, tmp_path, "missing.ini", notify.name)
        out = collect.out.rest()
        assert collect.proc.wait(10) == 6, out
        assert "Cannot load site from " in out
        assert not notify.got
    finally:
        notify.close()
    bad = subprocess.run([str(SCRIPTS / "quorvant-collect"), "a b;exit"], capture_output=True,
                         text=True, env=dict(os.environ, QUORVANT="/bin/false"))
    assert bad.returncode == 2 and "letters, digits" in bad.stderr


def test_the_unit_verifies(tmp_path):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        pytest.skip("systemd-analyze missing")
    # The unit as installed, with its folder here: verify checks that the
    # programs it names are there.
    folder = tmp_path / "opt"
    folder.mkdir()
    shutil.copy(SCRIPTS / "quorvant-collect", folder)
    shutil.copy(os.environ.get("QUORVANT_BIN", "build/quorvant"), folder / "quorvant")
    text = UNIT.read_text().replace("/opt/quorvant", str(folder))
    assert "Type=notify" in text and re.search(r"^WatchdogSec=\d+", text, re.M)
    unit = tmp_path / "quorvant-collect@plant.ini.service"
    unit.write_text(text)
    r = subprocess.run([analyze, "verify", "--man=no", str(unit)], capture_output=True,
                       text=True)
    assert r.returncode == 0 and r.stdout + r.stderr == "", r.stdout + r.stderr


def test_reload_keeps_the_broker_session(qv, tmp_path, tcp_binary):
    import broker as mq
    server = peers.tcp_server(tcp_binary)
    b = mq.Broker(tmp_path / "broker")
    sub = collect = None
    notify = NotifySocket(f"@quorvant-test-mqtt-{os.getpid()}")
    try:
        server.set("hreg", 1, [230, 50])
        mq.write_settings(qv, b.port)
        project = qv.project()
        project.mkdir()
        (project / "em.csv").write_text(MAP)
        site_file = project / "plant.ini"
        outputs = "[mqtt]\nprefix = plant\n"
        site_file.write_text(site(device("kept", server.port)) + outputs)
        sub = mq.Subscriber(b, ["plant/#"])
        collect = Collect(qv, tmp_path, "plant.ini", notify.name)
        sub.wait(lambda s: s.on("plant/kept/voltage"))
        site_file.write_text(site(device("kept", server.port), device("added", server.port))
                             + outputs)
        collect.proc.send_signal(signal.SIGHUP)
        sub.wait(lambda s: s.on("plant/added/freq"))
        server.set("hreg", 1, [231])
        sub.wait(lambda s: s.on("plant/kept/voltage") == ["230", "231"])
        collect.proc.send_signal(signal.SIGTERM)
        assert collect.proc.wait(10) == -signal.SIGTERM
    finally:
        if collect:
            collect.stop()
        if sub:
            sub.close()
        b.stop()
        server.stop()
        notify.close()
    # The subscriber's connection and Quorvant's one session.
    log = (tmp_path / "broker" / "broker.log").read_text()
    assert log.count("New client connected") == 2, log
