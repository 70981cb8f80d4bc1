"""Debian's mosquitto broker for the end-to-end tests, started on 127.0.0.1 at
free ports with a generated configuration (an anonymous listener, one that
wants a password, and a TLS one when asked) and stopped by its process id; a
paho subscriber that collects what arrives; the [mqtt] settings of a Quorvant
copy. Every wait is for a condition, bounded in time."""
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "modbus"))

import paho.mqtt.client as paho  # noqa: E402

import peers  # noqa: E402

MOSQUITTO = "/usr/sbin/mosquitto"
WAIT = 15.0
USER, PASSWORD = "plant", "s3cret word"


def wait_until(condition, timeout=WAIT, what="condition"):
    peers.wait_until(condition, timeout, what)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 signed by it, and a second
    CA that signed nothing of the broker's."""
    folder = Path(folder)
    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    for ca in ("ca", "other-ca"):
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            f"/CN=Test {ca}", "-keyout", f"{ca}.key", "-out", f"{ca}.crt")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
        "server.key", "-out", "server.csr")
    (folder / "san.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt")
    return folder


class Broker:
    """mosquitto with `port` (anonymous), `password_port` (user plant) and,
    given certificates, `tls_port`; `servers` adds a TLS listener for each
    (cert, key) pair, at `tls_ports`, with the certificates' CA `cafile`.
    `persistent` keeps sessions over a restart (saved when it is stopped)."""

    def __init__(self, folder, persistent=False, certificates=None, servers=(), cafile=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.port = peers.free_port()
        self.password_port = peers.free_port()
        self.tls_port = peers.free_port() if certificates else None
        self.tls_ports = [peers.free_port() for _ in servers]
        passwords = self.folder / "passwords"
        subprocess.run(["mosquitto_passwd", "-b", "-c", str(passwords), USER, PASSWORD],
                       check=True, capture_output=True)
        # Started by root, mosquitto would turn into the user "mosquitto",
        # who may not read the test's folder.
        lines = ["user root"] if os.getuid() == 0 else []
        lines += ["per_listener_settings true",
                 f"persistence {'true' if persistent else 'false'}",
                 f"persistence_location {self.folder}/",
                 "max_queued_messages 100000",
                 f"listener {self.port} 127.0.0.1", "allow_anonymous true",
                 f"listener {self.password_port} 127.0.0.1", "allow_anonymous false",
                 f"password_file {passwords}"]
        if certificates:
            c = Path(certificates)
            lines += [f"listener {self.tls_port} 127.0.0.1", "allow_anonymous true",
                      f"cafile {c / 'ca.crt'}", f"certfile {c / 'server.crt'}",
                      f"keyfile {c / 'server.key'}"]
        for port, (cert, key) in zip(self.tls_ports, servers):
            lines += [f"listener {port} 127.0.0.1", "allow_anonymous true", f"cafile {cafile}",
                      f"certfile {cert}", f"keyfile {key}"]
        self.config = self.folder / "mosquitto.conf"
        self.config.write_text("\n".join(lines) + "\n")
        self.proc = None
        self.start()

    def start(self):
        self.log = open(self.folder / "broker.log", "ab")
        self.proc = subprocess.Popen([MOSQUITTO, "-c", str(self.config)], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        wait_until(lambda: accepts(self.port) or self.proc.poll() is not None, what="broker")
        assert self.proc.poll() is None, (self.folder / "broker.log").read_text()

    def stop(self):
        if self.proc:
            peers.stop_process(self.proc)
            self.proc = None
            self.log.close()


class Subscriber:
    """A paho client on the broker's anonymous port, keeping every message as
    (topic, payload text, retained)."""

    def __init__(self, broker, topics, qos=1, client_id=None, clean=True):
        self.messages = []
        self.lock = threading.Lock()
        self.connected = threading.Event()
        self.client = paho.Client(client_id=client_id or "", clean_session=clean)
        self.client.on_message = self._on_message
        self.client.on_connect = lambda c, u, f, rc: (
            [c.subscribe(t, qos) for t in topics], self.connected.set())
        self.client.connect("127.0.0.1", broker.port, keepalive=10)
        self.client.loop_start()
        assert self.connected.wait(WAIT), "subscriber did not connect"
        # The subscriptions are in place once a message of our own comes back.
        mark = f"_mark/{id(self)}"
        self.client.subscribe(mark, 1)
        wait_until(lambda: self.client.publish(mark, "x", 1).rc == 0 and self._has(mark, 0.2),
                   what="subscriptions")

    def _has(self, topic, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                seen = any(m[0] == topic for m in self.messages)
            if seen:
                return True
            time.sleep(0.005)
        return False

    def _on_message(self, client, userdata, m):
        with self.lock:
            self.messages.append((m.topic, m.payload.decode("utf-8", "replace"), bool(m.retain)))

    def snapshot(self):
        with self.lock:
            return [m for m in self.messages if not m[0].startswith("_mark/")]

    def on(self, topic):
        return [m[1] for m in self.snapshot() if m[0] == topic]

    def wait(self, condition, timeout=WAIT, what="messages"):
        wait_until(lambda: condition(self), timeout, what)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def write_settings(qv, broker_port, **keys):
    """[mqtt] in the copy's settings: host 127.0.0.1, the port, and `keys`."""
    lines = ["[mqtt]", "host=127.0.0.1", f"port={broker_port}"]
    lines += [f"{k}={v}" for k, v in keys.items()]
    folder = qv.dir / "settings"
    folder.mkdir(exist_ok=True)
    (folder / "quorvant.ini").write_text("\n".join(lines) + "\n")
