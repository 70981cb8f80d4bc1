"""Modbus/TCP Security (Modbus TCP inside TLS) against peers that nobody here
wrote, on 127.0.0.1 only, with certificates the tests make with openssl: the
master against socat's OPENSSL-LISTEN in front of the libmodbus TCP server
and against openssl s_server (one message per failure kind); mbsrv over TLS
with roles against the libmodbus client behind socat's OPENSSL address and
against openssl s_client; gateways with a TLS front or a TLS target; tshark
decrypting a capture with the key log; hostile clients (garbage, a cut or
stalled handshake, a plain client, 256 handshakes at once, renegotiation, a
client that never reads, one that floods and leaves, a flood of silent
connections). Every process is started by the test on a free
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
from slave_support import PtyScript, plain, tcp_connection, wait_until
from tls_support import Authority, locked_key, tls_settings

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
    p.cn_only = ca.leaf("127.0.0.1", san=None)
    p.expired = ca.leaf("expired", start="20200101000000Z", end="20200201000000Z")
    p.future = ca.leaf("future", start="20990101000000Z", end="20991231000000Z")
    p.operator = ca.leaf("operator", role="operator")
    p.engineer = ca.leaf("engineer", role="engineer")
    p.norole = ca.leaf("norole")
    p.stranger = other.leaf("stranger", role="engineer")
    return p


class Peer:
    """A peer process that listens on `port`, returned once it does."""

    def __init__(self, argv, port):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.port = port
        wait_until(lambda: peers.listening(port) or self.proc.poll() is not None, 15, "listening")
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
    return tcp_connection(n, port, uid, protocol="tls")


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
                     "scan con0 1 2", "mbinfo con0", "copy con0 coil con0 coil 1 2",
                     "print $?"])
    finally:
        log = front.stop()
    out = plain(r.out)
    assert " protocol:   tls\n IP address: 127.0.0.1\n device UID: 1\n" in out
    assert "4660 7 \n" in out and "2 sent, 2 answered, 0 lost" in out
    assert "Answered: 2 of 2 tried." in out and "TLS" not in out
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
        (pki.cn_only, [], (pki.ca, *pki.operator), "Certificate does not name the host: "),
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
        # A name mismatch says what the certificate names instead.
        names = {pki.named: " (the certificate names DNS:plc.example)",
                 pki.cn_only: " (the certificate names no host)"}.get(cert, "")
        assert f"{message}127.0.0.1:{port}{names}\n1\n" in plain(r.out), (message, r.out)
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


# ---- the tls command and the stored protocol ---------------------------------

def test_tls_shows_the_certificates_and_their_role(qv, pki):
    tls_settings(qv, pki.ca, *pki.operator, roles={"operator": "1,2,3,4", "engineer": "all"})
    out = plain(qv.run("tls\nprint $?\n").out)
    expected = (f"ca:          {pki.ca}\n subject:    CN=Test ca\n issuer:     CN=Test ca\n"
                " valid from: ")
    assert expected in out
    assert (f"cert:        {pki.operator[0]}\n subject:    CN=operator\n"
            " issuer:     CN=Test ca\n") in out
    assert (" valid to:   " in out and " names:      IP:127.0.0.1\n role:       operator\n"
            in out and f"key:         {pki.operator[1]}\n" in out), out
    assert "verify_name: on\nroles:       engineer=all operator=1,2,3,4\n" in out
    assert ">print $?\n0\n" in out, out


def test_tls_names_what_is_wrong_with_the_files(qv, pki, tmp_path):
    garbage = tmp_path / "garbage.pem"
    garbage.write_text("not a certificate\n")
    cases = [  # settings, message
        ((pki.ca, tmp_path / "none.pem", pki.operator[1]), f"TLS file not found: {tmp_path}/none.pem!"),
        ((pki.ca, garbage, pki.operator[1]), f"Cannot read the TLS file {garbage}!"),
        ((pki.ca, pki.operator[0], pki.engineer[1]),
         f"The key does not match its certificate: {pki.engineer[1]}!"),
        ((pki.ca, *pki.expired), f"Own certificate expired or not yet valid: {pki.expired[0]}!"),
        ((pki.ca, pki.operator[0]), "TLS setting not set: [tls] key!"),
    ]
    for settings, message in cases:
        tls_settings(qv, *settings)
        out = plain(qv.run("tls\nprint $?\n").out)
        assert f"{message}\n" in out and ">print $?\n1\n" in out, (message, out)
    # What mbsrv or its clients would refuse though every file loads.
    stranger = pki.stranger[0]
    cases = [  # [tls] files, [tls-roles] lines, messages
        (pki.operator, {"operator": "1,2,99,x"},
         ["Bad rights in [tls-roles]: operator (no function codes: 99, x)!"]),
        (pki.operator, {"engineer": "all", "operator 1,2": None, "=3": None},
         ["Not a role line in [tls-roles]: operator 1,2!", "Not a role line in [tls-roles]: =3!"]),
        (pki.stranger, {},
         [f"Our certificate is not signed by the CA: {stranger} "
          "(unable to get local issuer certificate)!"]),
    ]
    for files, roles, messages in cases:
        lines = "".join(f"{k}={v}\n" if v is not None else f"{k}\n" for k, v in roles.items())
        tls_settings(qv, pki.ca, *files, extra="[tls-roles]\n" + lines if roles else "")
        out = plain(qv.run("tls\nprint $?\n").out)
        assert all(f"{m}\n" in out for m in messages) and ">print $?\n1\n" in out, (messages, out)


def test_tls_protocol_is_stored_and_loaded_beside_the_old_ones(qv):
    r = qv.run("set pro0 tls 192.168.1.20 7\nset pro1 tcp 10.0.0.1\nset pro2 rtu 3\n"
               "savecfg pro\nreset pro0\nloadcfg pro\nget pro0\nget pro1\nget pro2\n"
               "set pro3 tls 1.2.3\n")
    out = plain(r.out)
    assert ("pro0:\n protocol:   tls\n IP address: 192.168.1.20\n device UID: 7\n"
            "QUORV|default>get pro1\npro1:\n protocol:   tcp\n IP address: 10.0.0.1\n") in out
    assert "pro2:\n protocol:   rtu\n device UID: 3\n" in out
    assert "IP address is not valid!" in out
    record = (qv.project() / "pro.pdt").read_bytes()
    size = len(record) // 8
    assert record[0:2] == b"\x01\x03" and record[size:size + 2] == b"\x01\x02"


# ---- the slave --------------------------------------------------------------

def test_mbsrv_over_tls_enforces_roles_for_the_libmodbus_client(qv, pki, tcp_binary):
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["let hreg 1 4660", "let hreg 2 5"])
    backs, clients = [], []
    try:
        for cert in (pki.operator, pki.engineer, pki.norole):
            backs.append(tls_back(port, cert, pki.ca))
            clients.append(peers.tcp_client(tcp_binary, backs[-1].port, 1))
        operator, engineer, norole = clients
        assert operator.command("read hreg 1 2") == "4660 5"
        assert operator.command("write hreg 1 9").startswith("error: Illegal function")
        assert engineer.command("write hreg 2 77") == "ok"
        assert operator.command("read hreg 1 2") == "4660 77"
        assert norole.command("read hreg 1 1").startswith("error: Illegal function")
    finally:
        for p in clients + backs:
            p.stop()
        out = plain(slave.stop())
        slave.close()
    assert "Requests: 5, exceptions: 2, clients: 3, refused handshakes: 0, refused requests: 2" \
        in out, out


def test_mbsrv_over_tls_gives_a_roleless_client_the_default_rights(qv, pki):
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles={"operator": "all", "default": "3"})
    slave = tls_slave(qv, port, ["let hreg 1 4660"])
    try:
        with secure_client(pki, port, pki.norole) as s:
            assert ask(s, 1, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
            assert ask(s, 2, bytes([6, 0, 1, 0, 9])) == bytes([0x86, 1])
            assert ask(s, 3, bytes([4, 0, 1, 0, 1])) == bytes([0x84, 1])
    finally:
        out = plain(slave.stop())
        slave.close()
    assert "refused handshakes: 0, refused requests: 2" in out


def test_mbsrv_over_tls_resumes_sessions_of_openssl_s_client(qv, pki):
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port)
    try:
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-CAfile",
                            str(pki.ca), "-cert", str(pki.operator[0]), "-key",
                            str(pki.operator[1]), "-reconnect", "-tls1_2"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    finally:
        out = plain(slave.stop())
        slave.close()
    assert r.stdout.count("Reused, TLSv1.2") >= 5, r.stdout
    assert "refused handshakes: 0" in out


def test_mbsrv_over_tls_drops_hostile_clients_and_serves_the_others(qv, pki):
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["timing fast 500", "let hreg 1 4660"])
    good = None
    try:
        good = secure_client(pki, port, pki.operator)
        assert ask(good, 1, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
        hostile = []
        # Garbage instead of a ClientHello; a plain Modbus TCP request.
        for data in (os.urandom(300), mbap(1, 1, READ_HREG_1), b"\x16\x03\x01\x00\x05hello"):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(data)
            hostile.append(s)
        # A handshake cut in the middle: half a real ClientHello, then nothing.
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        half = client_context(pki, pki.operator).wrap_bio(incoming, outgoing,
                                                          server_hostname="127.0.0.1")
        try:
            half.do_handshake()
        except ssl.SSLWantReadError:
            pass
        hello = outgoing.read()
        cut = socket.create_connection(("127.0.0.1", port), timeout=5)
        cut.sendall(hello[:len(hello) // 2])
        hostile.append(cut)
        # Without a certificate, and with one of another CA.
        for cert in (None, pki.stranger):
            try:
                with secure_client(pki, port, cert) as s:
                    assert ask(s, 2, READ_HREG_1) == b""
            except (ssl.SSLError, ConnectionError):
                pass
        # The good client was never held up.
        assert ask(good, 3, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
        # Each hostile client is dropped: the stalled ones after the timeout.
        for s in hostile:
            s.settimeout(5)
            try:
                while s.recv(4096):
                    pass
            except ConnectionError:
                pass
            s.close()
        assert ask(good, 4, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
    finally:
        if good:
            good.close()
        out = plain(slave.stop())
        slave.close()
    assert "clients: 7, refused handshakes: 6, refused requests: 0" in out, out


def try_handshake(pki, port, cert, pdu=READ_HREG_1):
    """A handshake with `cert` and one request; the answer's PDU, or None
    when the handshake or the request was refused."""
    try:
        with secure_client(pki, port, cert) as s:
            return ask(s, 1, pdu) or None
    except (ssl.SSLError, ConnectionError, socket.timeout):
        return None


def test_mbsrv_over_tls_says_each_refused_peer_on_screen_and_in_the_traffic_log(qv, pki,
                                                                                tmp_path):
    crls = Authority(tmp_path, "crls")
    good, revoked = crls.leaf("good", role="operator"), crls.leaf("revoked", role="operator")
    crls.revoke(revoked[0])
    expired = crls.leaf("old", role="operator", start="20200101000000Z", end="20200201000000Z")
    port = peers.free_port()
    tls_settings(qv, crls.cert, *pki.server, roles=ROLES, more={"crl": crls.crl()})
    # The server's certificate is of the test's CA: its clients trust that one.
    (qv.dir / "both.pem").write_text(crls.cert.read_text() + pki.ca.read_text())
    trusting = SimpleNamespace(ca=qv.dir / "both.pem")
    slave = tls_slave(qv, port, ["let hreg 1 4660", "mblog traffic.log"])
    try:
        assert try_handshake(trusting, port, good) == bytes([3, 2, 0x12, 0x34])
        cases = [  # client certificate, request, what the line says
            (None, READ_HREG_1, "no certificate"),
            (pki.stranger, READ_HREG_1, "unknown CA"),
            (expired, READ_HREG_1, "certificate expired or not yet valid"),
            (revoked, READ_HREG_1, "certificate revoked"),
            (good, bytes([6, 0, 1, 0, 9]), "role refused: function 6, role operator"),
        ]
        for cert, pdu, said in cases:
            for _ in range(2):
                assert try_handshake(trusting, port, cert, pdu) in (None, bytes([0x86, 1]))
            slave.expect(f"Peer refused: tls 127.0.0.1:")
            slave.expect(f": {said}.")
        assert try_handshake(trusting, port, good) == bytes([3, 2, 0x12, 0x34])
    finally:
        out = plain(slave.stop())
        slave.close()
    # On the screen once a minute per address and reason: never twice here.
    assert "Peer refused" not in out, out
    log = (qv.project() / "traffic.log").read_text()
    for _, _, said in cases:
        assert len([l for l in log.splitlines() if f" {said}" in l and " REFUSED tls 127.0.0.1:"
                    in l]) == 2, (said, log)
    assert "refused handshakes: 8, refused requests: 2" in out, out


def test_tls_revocation_list_refuses_a_revoked_server_and_the_tls_command_shows_it(qv, pki,
                                                                                 tmp_path):
    crls = Authority(tmp_path, "crls")
    revoked = crls.leaf("127.0.0.1")
    crls.revoke(revoked[0])
    crl = crls.crl()
    server = s_server(revoked)
    try:
        for more, message in (({"crl": crl}, "Certificate revoked: "), ({}, None)):
            tls_settings(qv, crls.cert, more=more)
            r = run(qv, ["timing fast 500", *tls_connection(0, server.port), "read con0 hreg 1 1"])
            if message:
                assert f"{message}127.0.0.1:{server.port}\n" in plain(r.out), r.out
            else:
                assert "revoked" not in r.out and PRESS in r.out, r.out
    finally:
        server.stop()
    tls_settings(qv, crls.cert, more={"crl": crl})
    out = plain(qv.run("tls\nprint $?\n").out)
    assert (f"crl:         {crl}\n issuer:     CN=Test crls\n this:       " in out
            and " revoked:    1\n" in out and ">print $?\n0\n" in out), out
    # A list past its next update refuses every certificate checked against it.
    made = time.time()
    stale = crls.crl("stale", seconds=1)
    wait_until(lambda: time.time() > made + 2.5, 5, "the list to expire")
    tls_settings(qv, crls.cert, more={"crl": stale})
    out = plain(qv.run("tls\nprint $?\n").out)
    assert f"A revocation list has expired: every certificate checked against it is refused: " \
        f"{stale}!\n" in out and ">print $?\n1\n" in out, out


def test_mbsrv_over_tls_opens_a_locked_key_with_the_password_file_and_never_shows_it(qv, pki,
                                                                                    tmp_path):
    locked = locked_key(pki.server[1], "Sesame-42", tmp_path / "locked.key")
    password = tmp_path / "key.pass"
    wrong = tmp_path / "wrong.pass"
    password.write_text("Sesame-42\n")
    wrong.write_text("open-up\n")
    cases = [  # key_password_file, message
        (None, f"The key is protected by a pass phrase and [tls] key_password_file is not set: "
               f"{locked}!"),
        (wrong, f"The pass phrase of [tls] key_password_file does not open the key: {locked}!"),
    ]
    for file, message in cases:
        tls_settings(qv, pki.ca, pki.server[0], locked,
                     more={"key_password_file": file} if file else None)
        out = plain(qv.run("tls\nprint $?\n").out)
        assert f"{message}\n" in out and ">print $?\n1\n" in out, (message, out)
    tls_settings(qv, pki.ca, pki.server[0], locked, roles=ROLES,
                 more={"key_password_file": password})
    out = plain(qv.run("tls\nprint $?\n").out)
    assert f" password:   {password}\n" in out and ">print $?\n0\n" in out, out
    port = peers.free_port()
    slave = tls_slave(qv, port, ["let hreg 1 4660", "mblog traffic.log"])
    try:
        assert try_handshake(pki, port, pki.operator) == bytes([3, 2, 0x12, 0x34])
    finally:
        out += plain(slave.stop())
        slave.close()
    assert "Sesame" not in out and "Sesame" not in (qv.project() / "traffic.log").read_text()


def test_mbsrv_over_tls_refuses_renegotiation(qv, pki):
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["let hreg 1 4660"])
    try:
        client = subprocess.Popen(
            ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-CAfile", str(pki.ca),
             "-cert", str(pki.operator[0]), "-key", str(pki.operator[1]), "-tls1_2"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        reader = peers.LineReader(client.stdout)
        reader.until("Verify return code: 0")
        client.stdin.write(b"R\n")  # s_client's renegotiation request
        client.stdin.flush()
        client.wait(30)
        assert "RENEGOTIATING" in reader.rest(5)
        with secure_client(pki, port, pki.operator) as s:
            assert ask(s, 1, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
    finally:
        out = plain(slave.stop())
        slave.close()
    assert "clients: 2," in out


def test_mbsrv_over_tls_takes_a_client_while_others_stall_in_every_handshake_place(qv, pki):
    """256 handshakes (as many as are kept at once) stalled after three bytes:
    a good client pushes out one of those that have said less than it has."""
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["timing fast 20000", "let hreg 1 4660"])
    stalled = []
    try:
        for _ in range(256):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(b"\x16\x03\x01")
            stalled.append(s)
        start = time.monotonic()
        with secure_client(pki, port, pki.operator) as s:
            assert ask(s, 1, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
        assert time.monotonic() - start < 10
    finally:
        for s in stalled:
            s.close()
        out = plain(slave.stop())
        slave.close()
    assert "clients: 257," in out


def test_mbsrv_over_tls_is_not_stalled_by_a_client_that_never_reads(qv, pki):
    """Run with pipes (the terminal's colour changes around every answer
    would fill a terminal nobody reads)."""
    from slave_support import ScriptProcess
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = ScriptProcess(qv, "\n".join([*tls_connection(0, port), "let hreg 1 4660",
                                         "mbsrv con0", ""]))
    try:
        wait_until(lambda: peers.listening(port) or slave.proc.poll() is not None, 15, "listening")
        greedy = secure_client(pki, port, pki.operator)
        greedy.setblocking(False)
        request = mbap(1, 1, bytes([3, 0, 1, 0, 125]))
        sent = 0
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and sent < 20000:
            try:
                greedy.send(request)
                sent += 1
            except (ssl.SSLWantWriteError, BlockingIOError):
                break
        with secure_client(pki, port, pki.operator) as s:
            for tid in range(1, 20):
                assert ask(s, tid, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
        greedy.close()
        assert slave.proc.poll() is None
    finally:
        slave.finish()


def socket_count(pid):
    """The sockets the process holds open."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except FileNotFoundError:
            pass
    return count


def tcp_queues(local_port, remote_port):
    """The bytes (unsent, unread) of a connection of 127.0.0.1 as the kernel
    holds them."""
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            if (fields[1].endswith(f":{local_port:04X}") and
                    fields[2].endswith(f":{remote_port:04X}")):
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    return None


@pytest.mark.parametrize("command", ["mbsrv con0", "mbgw con0 con1"])
def test_tls_server_closes_a_client_that_flooded_it_and_left(qv, pki, libmodbus_server,
                                                             command):
    """A client sends requests until the server stops reading (its answers
    untaken), then closes: the server closes its end too and does not spin.
    (Over TLS the server keeps decrypted requests that its polls never see.)"""
    from slave_support import ScriptProcess, cpu_seconds
    libmodbus_server.set("hreg", 1, [4660])
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    lines = [*tls_connection(0, port), *tcp_connection(1, libmodbus_server.port, 1),
             "let hreg 1 4660", command, ""]
    slave = ScriptProcess(qv, "\n".join(lines), drain=True)
    try:
        wait_until(lambda: peers.listening(port) or slave.proc.poll() is not None, 15, "listening")
        # A small receive buffer: the answers soon stay unsent.
        raw = socket.socket()
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(5)
        raw.connect(("127.0.0.1", port))
        flood = client_context(pki, pki.operator).wrap_socket(raw, server_hostname="127.0.0.1")
        flood.setblocking(False)
        request = mbap(1, 1, bytes([3, 0, 1, 0, 125])) * 1365
        # Requests go until the server has stopped reading: its end of the
        # connection holds received bytes that stay where they are.
        client_port = flood.getsockname()[1]
        last, deadline = None, time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                while True:
                    flood.send(request)
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                pass
            now = tcp_queues(port, client_port)
            if now == last and now[1] > 0:
                break
            last = now
            time.sleep(0.1)
        held = socket_count(slave.pid)
        flood.close()
        wait_until(lambda: socket_count(slave.pid) < held, 10, "the client's socket to close")
        used = cpu_seconds(slave.pid)
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            time.sleep(0.05)
        assert cpu_seconds(slave.pid) - used < 0.25
        with secure_client(pki, port, pki.operator) as s:
            assert ask(s, 2, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
    finally:
        slave.finish()


class SlowClient:
    """A TLS client on a slow line: after its ClientHello it runs `pause`
    before it goes on with its handshake; then asks as ask() does."""

    def __init__(self, pki, port, cert, pause):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = client_context(pki, cert).wrap_bio(self.incoming, self.outgoing,
                                                      server_hostname="127.0.0.1")
        paused = False
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.sock.sendall(self.outgoing.read())
                if not paused:
                    pause()
                    paused = True
                self._receive()
        self.sock.sendall(self.outgoing.read())

    def _receive(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.incoming.write(data)

    def ask(self, tid, pdu, unit=1):
        self.tls.write(mbap(tid, unit, pdu))
        self.sock.sendall(self.outgoing.read())
        data = b""
        while len(data) < 6 or len(data) < 6 + struct.unpack(">H", data[4:6])[0]:
            try:
                data += self.tls.read(300)
            except ssl.SSLWantReadError:
                self.sock.sendall(self.outgoing.read())
                self._receive()
        return data[7:]

    def close(self):
        self.sock.close()


def test_mbsrv_over_tls_serves_good_clients_under_a_connection_flood(qv, pki):
    """20,000 connections a second that never say a word (at most 200 open)
    keep no good client out, not even one on a slow line whose handshake
    lasts while 1,000 of them come. (bench/tls_bench.py shows plain TCP
    beside it.)"""
    from flood import Flood
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["timing fast 5000", "let hreg 1 4660"])
    flood = Flood(port)
    served = 0
    try:
        for tid in range(1, 21):
            client = SlowClient(pki, port, pki.operator, lambda: flood.wait_for(1000))
            try:
                served += client.ask(tid, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
            finally:
                client.close()
        assert flood.running()  # the flood went on all along
    finally:
        flood.stop()
        slave.stop()
        slave.close()
    assert served == 20


def test_mbsrv_over_tls_keeps_its_served_clients_through_a_flood(qv, pki):
    """Newcomers never push out a served client: with every place taken, a
    good newcomer is refused after its handshake, and all 128 stay served."""
    from flood import Flood
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    slave = tls_slave(qv, port, ["let hreg 1 4660"])
    served = []
    try:
        for tid in range(128):
            served.append(secure_client(pki, port, pki.operator))
            assert ask(served[-1], tid, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
        flood = Flood(port, count=20_000)
        flood.proc.join(30)
        assert flood.stop() == 20_000
        try:
            with secure_client(pki, port, pki.operator) as s:
                assert ask(s, 1, READ_HREG_1) == b""
        except (ssl.SSLError, ConnectionError):
            pass
        for tid, s in enumerate(served):
            assert ask(s, tid, READ_HREG_1) == bytes([3, 2, 0x12, 0x34])
    finally:
        for s in served:
            s.close()
        slave.stop()
        slave.close()


# ---- gateways ---------------------------------------------------------------

def test_gateway_puts_a_tls_front_on_an_rtu_line(qv, pki, tcp_binary, line, rtu):
    rtu.set("hreg", 10, [111, 222])
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.server, roles=ROLES)
    gateway = tls_slave(qv, port, ["timing fast"], command="mbgw con0 con1",
                        extra=[f"set dev1 ser {line.a} 9600 8 n 1", "set pro1 rtu 1",
                               "set con1 dev1 pro1"])
    backs, clients = [], []
    try:
        for cert in (pki.engineer, pki.operator):
            backs.append(tls_back(port, cert, pki.ca))
            clients.append(peers.tcp_client(tcp_binary, backs[-1].port, 1))
        engineer, operator = clients
        assert engineer.command("read hreg 10 2") == "111 222"
        assert engineer.command("write hreg 50 5 6") == "ok"
        assert operator.command("write hreg 52 7").startswith("error: Illegal function")
        assert operator.command("read hreg 50 2") == "5 6"
    finally:
        for p in clients + backs:
            p.stop()
        out = plain(gateway.stop())
        gateway.close()
    assert rtu.get("hreg", 50, 3) == [5, 6, 0]
    assert "refused handshakes: 0, refused requests: 1" in out


def test_gateway_forwards_a_plain_tcp_front_to_a_tls_target(qv, pki, tcp_binary,
                                                            libmodbus_server):
    libmodbus_server.set("hreg", 20, [333, 444])
    front = tls_front(pki.server, pki.ca, libmodbus_server.port)
    port = peers.free_port()
    tls_settings(qv, pki.ca, *pki.operator)
    script = PtyScript(qv, [f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1 1",
                            "set con0 dev0 pro0", *tls_connection(1, front.port),
                            "mbgw con0 con1"], name="gw.scr")
    script.expect(f"Listening on 127.0.0.1:{port}")
    client = None
    try:
        client = peers.tcp_client(tcp_binary, port, 1)
        assert client.command("read hreg 20 2") == "333 444"
        assert client.command("write hreg 60 1 2 3") == "ok"
    finally:
        if client:
            client.stop()
        script.stop()
        script.close()
        front.stop()
    assert libmodbus_server.get("hreg", 60, 3) == [1, 2, 3]


# ---- tshark with the key log ---------------------------------------------------

@pytest.mark.skipif(shutil.which("tshark") is None, reason="tshark is not installed")
def test_tshark_decrypts_well_formed_modbus_tcp_with_the_key_log(qv, pki, tmp_path,
                                                                 libmodbus_server):
    from test_tcp import Capture
    front = tls_front(pki.server, pki.ca, libmodbus_server.port)
    tls_settings(qv, pki.ca, *pki.operator)
    keys = tmp_path / "keys.log"
    env = dict(qv.env, SSLKEYLOGFILE=str(keys))
    capture = Capture(tmp_path, [front.port])
    try:
        r = run(qv, [*tls_connection(0, front.port), "read con0 hreg 1 10",
                     "write con0 hreg 1 2", "read con0 coil 1 8"], env=env)
        capture.finish()
    finally:
        capture.stop()
        front.stop()
    assert r.out.count(PRESS) == 3
    assert "CLIENT_HANDSHAKE_TRAFFIC_SECRET" in keys.read_text()
    out = subprocess.run(
        ["tshark", "-r", str(capture.file), "-o", f"tls.keylog_file:{keys}",
         "-o", f"mbtcp.tls.port:{front.port}", "-d", f"tcp.port=={front.port},tls",
         "-Y", "mbtcp", "-T", "fields", "-e", "tcp.dstport", "-e", "mbtcp.trans_id",
         "-e", "modbus.func_code", "-e", "_ws.malformed", "-e", "_ws.expert.severity"],
        capture_output=True, text=True, timeout=60, check=True).stdout
    rows = [line.split("\t") for line in out.splitlines()]
    requests = [(int(r[1]), int(r[2])) for r in rows if r[0] == str(front.port)]
    if not rows:  # what tshark saw at all, to tell a lost capture from a failed decryption
        out = subprocess.run(["tshark", "-r", str(capture.file), "-o", f"tls.keylog_file:{keys}",
                              "-d", f"tcp.port=={front.port},tls"],
                             capture_output=True, text=True, timeout=60).stdout
    assert requests == [(1, 3), (2, 16), (3, 1)], out
    assert len(rows) == 6 and not any(r[3] or r[4] for r in rows), out


def test_key_log_is_made_0600_and_refused_when_others_may_read_it_or_it_is_a_link(qv, pki,
                                                                                  tmp_path):
    server = s_server(pki.server)
    tls_settings(qv, pki.ca, *pki.operator)
    keys, link = tmp_path / "keys.log", tmp_path / "link.log"
    try:
        def read(path):
            return plain(run(qv, ["timing fast 300", *tls_connection(0, server.port),
                                  "read con0 hreg 1 1", "print $?"],
                             env=dict(qv.env, SSLKEYLOGFILE=str(path))).out)
        out = read(keys)
        assert PRESS in out and "SSLKEYLOGFILE" not in out, out
        assert "CLIENT_HANDSHAKE_TRAFFIC_SECRET" in keys.read_text()
        assert keys.stat().st_mode & 0o777 == 0o600
        link.symlink_to(keys)
        size = keys.stat().st_size
        for path, message in ((keys, "SSLKEYLOGFILE may be read by others than its owner "
                                     "(chmod 600 it): "),
                              (link, "SSLKEYLOGFILE is a symbolic link, not followed: ")):
            keys.chmod(0o640 if path == keys else 0o600)
            out = read(path)
            assert f"{message}{path}!\n" in out and PRESS not in out and "\n1\n" in out, out
        assert keys.stat().st_size == size
    finally:
        server.stop()
