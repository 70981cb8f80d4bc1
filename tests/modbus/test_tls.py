"""Modbus/TCP Security (Modbus TCP inside TLS) against peers that nobody here
wrote, on 127.0.0.1 only, with certificates the tests make with openssl: the
master against socat's OPENSSL-LISTEN in front of the libmodbus TCP server
and against openssl s_server (one message per failure kind); mbsrv over TLS
with roles against the libmodbus client behind socat's OPENSSL address and
against openssl s_client; gateways with a TLS front or a TLS target; tshark
decrypting a capture with the key log; hostile clients (garbage, a cut or
stalled handshake, a plain client, 128 handshakes at once, renegotiation, a
client that never reads). Every process is started by the test on a free
port and stopped by its process id; every loop is bounded in count and time."""
import os
import shutil
import socket
import ssl
import struct
import subprocess
import time
from types import SimpleNamespace

import pytest

import peers
from slave_support import PtyScript, plain, wait_until
from tls_support import Authority, tls_settings

PRESS = "Press <Esc> to break receiving."
ROLES = {"operator": "1,2,3,4", "engineer": "all", "default": ""}

pytestmark = pytest.mark.skipif(shutil.which("openssl") is None, reason="openssl is missing")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    ca = Authority(folder)
    other = Authority(folder, "other")
    p = SimpleNamespace(ca=ca.cert, other=other.cert)
    p.server = ca.leaf("server")
    p.named = ca.leaf("named", san="DNS:plc.example")
    p.expired = ca.leaf("expired", start="20200101000000Z", end="20200201000000Z")
    p.future = ca.leaf("future", start="20990101000000Z", end="20991231000000Z")
    p.operator = ca.leaf("operator", role="operator")
    p.engineer = ca.leaf("engineer", role="engineer")
    p.norole = ca.leaf("norole")
    p.stranger = other.leaf("stranger", role="engineer")
    return p


@pytest.fixture
def libmodbus_server(tcp_binary):
    server = peers.tcp_server(tcp_binary)
    yield server
    server.stop()


def listening(port):
    """True once something listens on the TCP port."""
    hexport = f":{port:04X}"
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if fields[1].endswith(hexport) and fields[3] == "0A":
                    return True
    return False


class Peer:
    """A peer process that listens on `port`, returned once it does."""

    def __init__(self, argv, port):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.port = port
        wait_until(lambda: listening(port) or self.proc.poll() is not None, 15, "listening")
        assert self.proc.poll() is None, self.proc.stdout.read().decode(errors="replace")

    def stop(self):
        peers.stop_process(self.proc)
        return self.proc.stdout.read().decode(errors="replace")


def tls_front(cert, ca, target_port, verify=1, debug=False):
    """socat: TLS on a free port, plain TCP to 127.0.0.1:`target_port`."""
    port = peers.free_port()
    listen = (f"OPENSSL-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,cert={cert[0]},"
              f"key={cert[1]},cafile={ca},verify={verify}")
    return Peer(["socat", *(["-d", "-d"] if debug else []), listen,
                 f"TCP:127.0.0.1:{target_port}"], port)


def tls_back(tls_port, cert, ca):
    """socat: plain TCP on a free port, TLS with `cert` to 127.0.0.1:`tls_port`."""
    port = peers.free_port()
    return Peer(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                 f"OPENSSL:127.0.0.1:{tls_port},cert={cert[0]},key={cert[1]},cafile={ca},"
                 "verify=1"], port)


def s_server(cert, *options):
    port = peers.free_port()
    return Peer(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", str(cert[0]),
                 "-key", str(cert[1]), "-quiet", *options], port)


def tls_connection(n, port, uid=1):
    return [f"set dev{n} net eth0 {port}", f"set pro{n} tls 127.0.0.1 {uid}",
            f"set con{n} dev{n} pro{n}"]


def run(qv, lines, env=None):
    (qv.dir / "test.scr").write_text("\n".join(lines) + "\n")
    return qv.run(args=("-r", str(qv.dir / "test.scr")), env=env, timeout=60)


def tls_slave(qv, port, lines=(), command="mbsrv con0", extra=()):
    script = PtyScript(qv, [*tls_connection(0, port), *extra, *lines, command], name="tls.scr")
    script.expect(f"Listening on 127.0.0.1:{port}")
    return script


def client_context(pki, cert):
    context = ssl.create_default_context(cafile=str(pki.ca))
    if cert:
        context.load_cert_chain(str(cert[0]), str(cert[1]))
    return context


def secure_client(pki, port, cert):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return client_context(pki, cert).wrap_socket(s, server_hostname="127.0.0.1")


def mbap(tid, unit, pdu):
    return struct.pack(">HHHB", tid, 0, len(pdu) + 1, unit) + pdu


def ask(s, tid, pdu, unit=1):
    """Sends one request and returns the answer's PDU."""
    s.sendall(mbap(tid, unit, pdu))
    data = b""
    while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
        chunk = s.recv(300)
        if not chunk:
            return b""
        data += chunk
    assert struct.unpack(">H", data[:2])[0] == tid
    return data[7:]


READ_HREG_1 = bytes([3, 0, 1, 0, 1])


# ---- the master -------------------------------------------------------------

def test_master_reads_writes_and_pings_over_one_kept_tls_connection(qv, pki, libmodbus_server):
    libmodbus_server.set("hreg", 1, [4660, 7])
    front = tls_front(pki.server, pki.ca, libmodbus_server.port, debug=True)
    tls_settings(qv, pki.ca, *pki.operator)
    try:
        r = run(qv, [*tls_connection(0, front.port), "mblog tls.log", "get pro0",
                     "read con0 hreg 1 2", "print hreg 1 2", "let hreg 10 11", "let hreg 11 12",
                     "write con0 hreg 10 2", "read con0 coil 1 4", "mbping con0 2",
                     "print $?"])
    finally:
        log = front.stop()
    out = plain(r.out)
    assert " protocol:   tls\n IP address: 127.0.0.1\n device UID: 1\n" in out
    assert "4660 7 \n" in out and "2 sent, 2 answered, 0 lost" in out
    assert out.rstrip().endswith("0"), out
    assert libmodbus_server.get("hreg", 10, 2) == [11, 12]
    # One TLS connection carried every request.
    assert log.count("accepting connection from") == 1, log
    lines = (qv.project() / "tls.log").read_text().splitlines()
    frames = [line for line in lines if " TX " in line or " RX " in line]
    assert len(frames) >= 10 and all(f" tls 127.0.0.1:{front.port} " in f for f in frames)


def test_master_has_one_message_for_each_kind_of_tls_failure(qv, pki, libmodbus_server):
    require_cert = ["-Verify", "1", "-verify_return_error", "-CAfile", str(pki.ca)]
    cases = [  # server certificate, s_server options, client [tls] settings, message
        (pki.server, [], (pki.other, *pki.operator), "Unknown certificate authority: "),
        (pki.expired, [], (pki.ca, *pki.operator), "Certificate expired or not yet valid: "),
        (pki.future, [], (pki.ca, *pki.operator), "Certificate expired or not yet valid: "),
        (pki.named, [], (pki.ca, *pki.operator), "Certificate does not name the host: "),
        (pki.server, require_cert, (pki.ca,), "The server wants a client certificate: "),
        (pki.server, require_cert, (pki.ca, *pki.stranger), "Our certificate was refused: "),
        (pki.server, ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], (pki.ca, *pki.operator),
         "No common TLS version or cipher: "),
        (None, [], (pki.ca, *pki.operator), "Not a TLS peer: "),
    ]
    for cert, options, settings, message in cases:
        server = s_server(cert, *options) if cert else None
        port = server.port if server else libmodbus_server.port
        tls_settings(qv, *settings)
        try:
            r = run(qv, ["timing fast 2000", *tls_connection(0, port), "read con0 hreg 1 2",
                         "print $?"])
        finally:
            if server:
                server.stop()
        assert f"{message}127.0.0.1:{port}\n1\n" in plain(r.out), (message, r.out)
        assert r.out.count(message) == 1


def test_master_with_verify_name_off_takes_a_certificate_for_another_name(qv, pki):
    server = s_server(pki.named)
    tls_settings(qv, pki.ca, *pki.operator, verify_name="off")
    try:
        r = run(qv, ["timing fast 300", *tls_connection(0, server.port), "read con0 hreg 1 2"])
    finally:
        server.stop()
    # The handshake passes (s_server then gives no Modbus answer).
    assert PRESS in r.out and "Certificate does not name the host" not in r.out, r.out


def other_program(qv, tmp_path, name):
    """A second Quorvant program folder beside the test's own."""
    folder = tmp_path / name
    folder.mkdir()
    return type(qv)(folder)


def test_master_resumes_its_session_on_reconnect(qv, pki, tmp_path):
    """Our own TLS slave serves; tshark sees the second ClientHello offer
    the session (pre_shared_key, extension 41) and the server take it."""
    if shutil.which("tshark") is None:
        pytest.skip("tshark is not installed")
    from test_tcp import Capture
    server_qv = other_program(qv, tmp_path, "server")
    port = peers.free_port()
    tls_settings(server_qv, pki.ca, *pki.server, roles=ROLES)
    tls_settings(qv, pki.ca, *pki.operator)
    slave = tls_slave(server_qv, port)
    try:
        capture = Capture(tmp_path, [port])
        try:
            r = run(qv, [*tls_connection(0, port), "read con0 hreg 1 1",
                         "set pro0 tls 127.0.0.1 1", "read con0 hreg 1 1"])
            capture.finish()
        finally:
            capture.stop()
    finally:
        out = slave.stop()
        slave.close()
    assert r.out.count(PRESS) == 2 and "TLS" not in r.out, r.out
    hellos = subprocess.run(
        ["tshark", "-r", str(capture.file), "-d", f"tcp.port=={port},tls", "-Y",
         "tls.handshake.type == 1 || tls.handshake.type == 2", "-T", "fields", "-e",
         "tls.handshake.type", "-e", "tls.handshake.extension.type"],
        capture_output=True, text=True, timeout=60, check=True).stdout.splitlines()
    offered = [41 in [int(x) for x in h.split("\t")[1].split(",") if x] for h in hellos]
    assert offered == [False, False, True, True], hellos
    assert "clients: 2, refused handshakes: 0, refused requests: 0" in plain(out)
