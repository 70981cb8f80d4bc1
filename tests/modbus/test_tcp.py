"""Modbus TCP against peers that nobody here wrote, on 127.0.0.1 only: the
master (read, write, copy) against the pymodbus and libmodbus TCP servers;
mbsrv on a tcp connection against the pymodbus and libmodbus clients and
mbpoll; gateways from TCP to an RTU line and back; tshark reading a capture
of the loopback traffic; and hostile peers over real sockets (split, merged,
oversize and garbage frames, silent peers, a reply cut off, 100 clients at
once). Every server is started by the test on a free port and stopped by its
process id; every loop is bounded in count and time."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import time

import pytest

import peers
from slave_support import (ScriptedServer, connect, cpu_seconds, mbap, plain,  # noqa: E402
                           receive_frame, tcp_connection, tcp_slave, wait_until)

PRESS = "Press <Esc> to break receiving."
UNIT = 5  # the unit id of the Quorvant slaves here
START_VALUES = ["let hreg 1 4660", "let hreg 2 0", "let hreg 3 65535", "let ireg 5 111",
                "let ireg 6 222", "let coil 1 1", "let coil 3 1", "let dinp 2 1"]


@pytest.fixture
def port():
    return peers.free_port()


def read_pdu(address, count, function=3):
    return struct.pack(">BHH", function, address, count)


def run_master(qv, port, lines, uid=None):
    return qv.script("\n".join(tcp_connection(0, port, uid) + lines) + "\n", timeout=60)


# ---- the master against third-party servers --------------------------------

@pytest.mark.parametrize("kind", ["pymodbus", "libmodbus"])
def test_master_reads_and_writes_a_tcp_server(qv, kind, request):
    server = request.getfixturevalue(f"{kind}_server")
    server.set("hreg", 40, [12345, 54321])
    server.set("ireg", 30, [0, 1, 65535])
    server.set("coil", 20, [1, 0, 1, 1, 0, 0, 0, 1, 1])
    server.set("dinp", 10, [1, 0, 0, 1, 1])
    r = run_master(qv, server.port, [
        "read con0 hreg 40 2", "read con0 ireg 30 3", "read con0 coil 20 9", "read con0 dinp 10 5",
        "print hreg 40 2", "print ireg 30 3", "print coil 20 9", "print dinp 10 5",
        "let hreg 500 7", "let hreg 501 65535", "write con0 hreg 500 2",
        "let coil 600 1", "let coil 608 1", "write con0 coil 600 9",
        "copy con0 hreg con0 hreg 40 2", "print $?"])
    t, f = "TRUE", "FALSE"
    assert r.out == (f"{PRESS}\n" * 4 + "12345 54321 \n0 1 65535 \n" +
                     " ".join([t, f, t, t, f, f, f, t, t]) + " \n" +
                     " ".join([t, f, f, t, t]) + " \n" + f"{PRESS}\n" * 4 + "0\n\n")
    assert server.get("hreg", 500, 2) == [7, 65535]
    assert server.get("coil", 600, 10) == [1, 0, 0, 0, 0, 0, 0, 0, 1, 0]
    assert server.get("hreg", 40, 2) == [12345, 54321]


def test_master_exceptions_and_unit_ids(qv):
    server = peers.pymodbus_tcp_server(unit=3)  # answers unit 3 only
    try:
        server.set("hreg", 7, [77])
        r = run_master(qv, server.port, [
            "read con0 hreg 7", "print hreg 7 1",
            "read con0 hreg 4990 20",  # past the server's 5000 cells
            "read con0 hreg 1", "print $?",
            f"set pro0 tcp 127.0.0.1 4", "read con0 hreg 7", "print $?"], uid=3)
    finally:
        server.stop()
    assert r.out == (f"{PRESS}\n77 \n{PRESS}\nModbus error: illegal data address.\n"
                     f"{PRESS}\n0\n{PRESS}\nNo reply in time from 127.0.0.1:{server.port}\n1\n\n")


# ---- mbsrv against third-party clients ------------------------------------

def pymodbus_client(port):
    from pymodbus.client import ModbusTcpClient
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
    assert client.connect()
    return client


def mbpoll(port, *options, values=()):
    cmd = ["mbpoll", "-m", "tcp", "-p", str(port), "-a", str(UNIT), "-0", "-1", "-o", "3",
           *options, "127.0.0.1", *map(str, values)]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    return r.stdout + r.stderr


def mbpoll_values(out):
    return {int(k): int(v) for k, v in re.findall(r"\[(\d+)\]:\s+(-?\d+)", out)}


def test_third_party_clients_against_mbsrv(qv, port, tcp_binary):
    slave = tcp_slave(qv, port, UNIT, START_VALUES + ["echo off"],
                      command="mbsrv con0\nprint hreg 1 3\nprint hreg 20 3\nprint coil 30 4\n"
                              "print hreg 40 2")
    client = lib = None
    try:
        client = pymodbus_client(port)
        assert client.read_holding_registers(1, 3, slave=UNIT).registers == [4660, 0, 65535]
        assert client.read_input_registers(5, 2, slave=UNIT).registers == [111, 222]
        assert client.read_coils(1, 3, slave=UNIT).bits[:3] == [True, False, True]
        assert client.read_discrete_inputs(1, 2, slave=UNIT).bits[:2] == [False, True]
        assert not client.write_registers(20, [7, 8, 9], slave=UNIT).isError()
        assert not client.write_coils(30, [True, False, True, True], slave=UNIT).isError()
        assert client.read_holding_registers(0, 1, slave=UNIT).exception_code == 2
        assert client.read_holding_registers(1, 1, slave=0).registers == [4660]
        lib = peers.tcp_client(tcp_binary, port, UNIT)
        assert lib.command("read hreg 20 3") == "7 8 9"
        assert lib.command("write hreg 40 11 12") == "ok"
        assert lib.command("read hreg 9999 2").startswith("error: Illegal data address")
        assert mbpoll_values(mbpoll(port, "-t", "4", "-r", "1", "-c", "3")) == \
            {1: 4660, 2: 0, 3: 65535}
        assert "Written 2 references" in mbpoll(port, "-t", "4", "-r", "2", values=(5, 6))
    finally:
        if client:
            client.close()
        if lib:
            lib.stop()
    try:
        out = slave.stop()
    finally:
        slave.close()
    # pymodbus 8 requests, libmodbus 3, mbpoll 2; each mbpoll run is a client.
    assert ("Requests: 13, exceptions: 2, clients: 4\n4660 5 6 \n7 8 9 \n"
            "TRUE FALSE TRUE TRUE \n11 12 \n") in plain(out)


# ---- gateways between TCP and an RTU line ---------------------------------

def test_gateway_from_tcp_to_an_rtu_line(qv, port, line, rtu):
    rtu.set("hreg", 10, [111, 222])
    gateway = tcp_slave(qv, port, 1, ["timing fast"], command="mbgw con0 con1",
                        extra=[f"set dev1 ser {line.a} 9600 8 n 1", "set pro1 rtu 1",
                               "set con1 dev1 pro1"])
    client = None
    try:
        client = pymodbus_client(port)
        assert client.read_holding_registers(10, 2, slave=1).registers == [111, 222]
        assert not client.write_registers(50, [5, 6], slave=1).isError()
        assert mbpoll_values(mbpoll(port, "-a", "1", "-t", "4", "-r", "50", "-c", "2")) == \
            {50: 5, 51: 6}
    finally:
        if client:
            client.close()
        out = gateway.stop()
        gateway.close()
    assert rtu.get("hreg", 50, 2) == [5, 6]
    assert "Requests: 3, exceptions: 0, clients: 2" in out


def test_gateway_from_an_rtu_line_to_tcp(qv, line, libmodbus_server):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusRtuFramer
    libmodbus_server.set("hreg", 10, [333, 444])
    script = "\n".join([f"set dev0 ser {line.a} 9600 8 n 1", "set pro0 rtu 1",
                        "set con0 dev0 pro0", *tcp_connection(1, libmodbus_server.port, 9),
                        "mbgw con0 con1", ""])
    from slave_support import ScriptProcess
    gateway = ScriptProcess(qv, script)
    gateway.wait_open(line.a)
    client = ModbusSerialClient(line.b, framer=ModbusRtuFramer, baudrate=9600, timeout=5,
                                retries=0, strict=False)
    try:
        assert client.connect()
        assert client.read_holding_registers(10, 2, slave=1).registers == [333, 444]
        assert not client.write_registers(60, [1, 2, 3], slave=1).isError()
    finally:
        client.close()
        gateway.finish()
    assert libmodbus_server.get("hreg", 60, 3) == [1, 2, 3]


# ---- tshark on the loopback traffic ---------------------------------------

class Capture:
    """tshark capturing on lo for the given ports into a file, started and
    stopped by process id. To know when it captures, and when everything so
    far has reached the file (packets come in batches, and dumpcap drops what
    it has not handed over when it is stopped), it knocks at a port nobody
    listens on: each knock from a source port of its own, so that a knock of
    an earlier round still on its way is never taken for this one."""

    def __init__(self, folder, ports):
        self.file = folder / "lo.pcapng"
        self.knock = peers.free_port()
        rule = " or ".join(f"tcp port {p}" for p in [*ports, self.knock])
        self.proc = subprocess.Popen(["tshark", "-i", "lo", "-f", rule, "-w", str(self.file),
                                      "-P", "-l"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = peers.LineReader(self.proc.stdout)
        self._knock()

    def _knock(self):
        """Knocks until tshark shows a SYN from one of this round's source
        ports; gives that port."""
        sources = []
        deadline = time.monotonic() + 30
        while True:
            assert time.monotonic() < deadline and self.proc.poll() is None, "tshark"
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                sources.append(s.getsockname()[1])
                try:
                    s.connect(("127.0.0.1", self.knock))
                except OSError:
                    pass
            wait = time.monotonic() + 0.5
            while time.monotonic() < wait:
                for source in sources:
                    if re.search(rf"\b{source}\s*\S+\s*{self.knock} \[SYN\]".encode(),
                                 self.out.seen):
                        return source
                try:
                    self.out._fill(wait)
                except TimeoutError:
                    pass

    def _in_file(self, source):
        """True once the file holds the knock from `source` (a file still
        being written may end in a cut packet: tshark then says so and exits
        non-zero after the packets before it)."""
        out = subprocess.run(
            ["tshark", "-r", str(self.file), "-Y",
             f"tcp.srcport == {source} && tcp.dstport == {self.knock}", "-T", "fields",
             "-e", "tcp.srcport"], capture_output=True, text=True, timeout=60).stdout
        return str(source) in out.split()

    def finish(self):
        """Knocks once more and waits until that knock is in the file, so
        that everything before it is there too, then stops."""
        source = self._knock()
        deadline = time.monotonic() + 30
        while not self._in_file(source):
            assert time.monotonic() < deadline and self.proc.poll() is None, \
                "the last knock never reached the capture file"
        self.stop()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                peers.stop_process(self.proc)


def dissected(capture, server_port):
    """(source port, destination port, TCP payload length, [MBAP lengths],
    flagged?) of every segment with a payload to or from `server_port`, as
    tshark's Modbus/TCP dissector decodes it; flagged when tshark marks it
    malformed or adds an expert note."""
    out = subprocess.run(
        ["tshark", "-r", str(capture.file), "-o", f"mbtcp.tcp.port:{server_port}",
         "-Y", f"tcp.port == {server_port} && tcp.len > 0", "-T", "fields",
         "-E", "occurrence=a", "-E", "aggregator=,", "-e", "tcp.srcport", "-e", "tcp.dstport",
         "-e", "tcp.len", "-e", "mbtcp.len", "-e", "_ws.malformed", "-e", "_ws.expert.severity"],
        capture_output=True, text=True, timeout=60, check=True).stdout
    rows = []
    for line in out.splitlines():
        src, dst, length, mb, malformed, severity = (line.split("\t") + [""] * 6)[:6]
        rows.append((int(src), int(dst), int(length),
                     [int(x) for x in mb.split(",") if x], bool(malformed or severity)))
    return rows


@pytest.mark.skipif(shutil.which("tshark") is None,
                    reason="tshark is not installed")
def test_tshark_sees_well_formed_modbus_tcp_in_every_frame_quorvant_sends(
        qv, tmp_path, port, pymodbus_server):
    server_port = pymodbus_server.port
    capture = Capture(tmp_path, [port, server_port])
    try:
        r = run_master(qv, server_port, [
            "read con0 coil 1 16", "read con0 dinp 1 3", "read con0 ireg 1 125",
            "read con0 hreg 1 125", "read con0 hreg 4999 5", "write con0 hreg 1 123",
            "write con0 coil 1 33", "echo hex", "read con0 hreg 1"], uid=0)
        assert r.out.count(PRESS) == 8
        slave = tcp_slave(qv, port, UNIT, START_VALUES)
        try:
            client = pymodbus_client(port)
            client.read_holding_registers(1, 125, slave=UNIT)
            client.read_coils(1, 100, slave=UNIT)
            client.read_holding_registers(0, 1, slave=UNIT)  # an exception answer
            client.write_registers(1, list(range(100)), slave=UNIT)
            client.close()
            polled = mbpoll(port, "-t", "3", "-r", "5", "-c", "2")
            assert mbpoll_values(polled) == {5: 111, 6: 222}, polled
        finally:
            slave.stop()
            slave.close()
        capture.finish()
    finally:
        capture.stop()
    master = [row for row in dissected(capture, server_port) if row[1] == server_port]
    answers = [row for row in dissected(capture, port) if row[0] == port]
    assert len(master) == 8 and len(answers) == 5
    for src, dst, length, frames, bad in master + answers:
        assert frames and not bad, (src, dst, length, frames)
        assert sum(n + 6 for n in frames) == length
    # The echo's frame is the frame on the wire.
    assert "00 08 00 00 00 06 00 03 00 01 00 01 \n" in r.out


# ---- hostile peers over real sockets --------------------------------------

def closed_by_peer(s):
    try:
        return s.recv(4096) == b""
    except ConnectionResetError:
        return True


NO_DESCRIPTOR = ("No descriptor left for a new connection, waiting for one to close: "
                 "Too many open files.")


@pytest.mark.skipif(shutil.which("prlimit") is None, reason="prlimit is not installed")
@pytest.mark.skipif(bool(os.environ.get("QUORVANT_SANITIZED")),
                    reason="UBSan's vptr check opens a pipe for each check, so at the "
                           "descriptor limit it reports an error of its own")
def test_mbsrv_at_its_descriptor_limit_rests_says_so_once_and_serves_again(qv, port):
    slave = tcp_slave(qv, port, UNIT, START_VALUES)
    pid = slave.child.pid
    out = ""
    try:
        # Room for exactly one more descriptor: the lowest free number.
        fds = {int(n) for n in os.listdir(f"/proc/{pid}/fd")}
        lowest_free = next(n for n in range(len(fds) + 1) if n not in fds)
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={lowest_free + 1}"], check=True)
        first = connect(port)
        first.sendall(mbap(1, UNIT, read_pdu(1, 1)))
        assert receive_frame(first) == mbap(1, UNIT, bytes([3, 2, 0x12, 0x34]))
        # The second waits in the listener's queue: no descriptor to take it.
        waiting = connect(port)
        waiting.sendall(mbap(2, UNIT, read_pdu(3, 1)))
        slave.expect(NO_DESCRIPTOR)
        # It does not spin meanwhile: a quiet second costs it next to no CPU
        # (spinning on accept takes most of a core). Its screen is read as it
        # goes, so that it never waits on the terminal.
        import pexpect
        used = cpu_seconds(pid)
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            try:
                out += slave.child.read_nonblocking(65536, timeout=0.05)
            except pexpect.TIMEOUT:
                pass
        assert cpu_seconds(pid) - used < 0.25
        # The first client is still served.
        for tid in range(3, 23):
            first.sendall(mbap(tid, UNIT, read_pdu(1, 1)))
            assert receive_frame(first) == mbap(tid, UNIT, bytes([3, 2, 0x12, 0x34]))
        # A client that leaves makes room for the one waiting.
        first.close()
        assert receive_frame(waiting) == mbap(2, UNIT, bytes([3, 2, 0xFF, 0xFF]))
        waiting.close()
    finally:
        out += slave.stop()
    assert NO_DESCRIPTOR not in plain(out)  # said once


def test_mbsrv_takes_split_and_merged_frames_and_drops_broken_clients(qv, port):
    slave = tcp_slave(qv, port, UNIT, START_VALUES)
    try:
        answer = mbap(1, UNIT, bytes([3, 2, 0x12, 0x34]))
        # Split: the request a byte at a time.
        s = connect(port)
        for b in mbap(1, UNIT, read_pdu(1, 1)):
            s.sendall(bytes([b]))
            time.sleep(0.005)
        assert receive_frame(s) == answer
        # Merged: four requests in one piece; the one for unit 9 gets no
        # answer, units 0 and 255 do; the answers come in order.
        s.sendall(mbap(2, 0, read_pdu(1, 1)) + mbap(3, 9, read_pdu(1, 1)) +
                  mbap(4, 255, read_pdu(2, 1)) + mbap(5, UNIT, read_pdu(0, 1)))
        got = [receive_frame(s) for _ in range(3)]
        assert got == [mbap(2, 0, bytes([3, 2, 0x12, 0x34])), mbap(4, 255, bytes([3, 2, 0, 0])),
                       mbap(5, UNIT, bytes([0x83, 2]))]
        # Broken headers close the stream of their client only.
        broken = [mbap(1, UNIT, read_pdu(1, 1), pid=1),                  # protocol id 1
                  mbap(1, UNIT, read_pdu(1, 1) + bytes(300), length=300),  # oversize
                  struct.pack(">HHH", 1, 0, 1) + b"\x05",                 # length 1
                  bytes(range(256)) * 4]                                   # garbage
        for frame in broken:
            b = connect(port)
            b.sendall(frame)
            assert closed_by_peer(b), frame[:8]
            b.close()
        s.sendall(mbap(6, UNIT, read_pdu(1, 1)))
        assert receive_frame(s) == mbap(6, UNIT, bytes([3, 2, 0x12, 0x34]))
        s.close()
    finally:
        out = slave.stop()
        slave.close()
    assert "Requests: 6, exceptions: 1, clients: 5" in out


def test_mbsrv_serves_100_clients_at_once_beside_a_silent_one(qv, port):
    slave = tcp_slave(qv, port, UNIT, START_VALUES)
    silent = connect(port)  # connects and sends nothing
    clients = []
    try:
        clients = [connect(port, timeout=10) for _ in range(100)]
        for k, c in enumerate(clients):
            c.sendall(mbap(k, UNIT, read_pdu(1, 1)))
        for k, c in enumerate(clients):
            assert receive_frame(c) == mbap(k, UNIT, bytes([3, 2, 0x12, 0x34]))
        silent.sendall(mbap(7, UNIT, read_pdu(3, 1)))
        assert receive_frame(silent) == mbap(7, UNIT, bytes([3, 2, 0xFF, 0xFF]))
    finally:
        for c in clients + [silent]:
            c.close()
        out = slave.stop()
        slave.close()
    assert "Requests: 101, exceptions: 0, clients: 101" in out


def request_of(conn):
    return receive_frame(conn)


def silent(conn):
    request_of(conn)
    conn.recv(1)  # until the master gives up and closes


def cut_off(conn):
    req = request_of(conn)
    conn.sendall(mbap(struct.unpack(">H", req[:2])[0], req[6], bytes([3, 4, 0, 7]))[:9])


def oversize(conn):
    request_of(conn)
    conn.sendall(struct.pack(">HHHB", 1, 0, 255, 0))
    conn.recv(1)


def answers(value, requests):
    def behaviour(conn):
        for _ in range(requests):
            req = request_of(conn)
            if not req:
                return
            conn.sendall(mbap(struct.unpack(">H", req[:2])[0], req[6], bytes([3, 2, 0, value])))
    return behaviour


def test_master_against_peers_that_fail(qv):
    # Each connection the master makes meets the next of these peers; the
    # fourth closes its end after one answer, as devices do with idle
    # connections, and the next read connects anew.
    server = ScriptedServer([silent, cut_off, oversize, answers(41, 1), answers(42, 2)])
    refused = peers.free_port()
    try:
        p = server.port
        start = time.monotonic()
        r = qv.script("\n".join(
            tcp_connection(0, p) + tcp_connection(1, refused) +
            ["read con0 hreg 1", "print $?", "read con0 hreg 1", "print $?",
             "read con0 hreg 1", "print $?", "read con0 hreg 1", "print hreg 1 1", "pause 1",
             "read con0 hreg 1", "print $?", "print hreg 1 1", "read con0 hreg 1",
             "read con1 hreg 1", "print $?"]) + "\n", timeout=60)
        elapsed = time.monotonic() - start
    finally:
        server.close()
    assert r.out == (f"{PRESS}\nNo reply in time from 127.0.0.1:{p}\n1\n"
                     f"{PRESS}\nConnection closed by the peer: 127.0.0.1:{p}\n1\n"
                     f"{PRESS}\nModbus telegram parsing error!\n0\n"
                     f"{PRESS}\n41 \n{PRESS}\n0\n42 \n{PRESS}\n"
                     f"Connection refused: 127.0.0.1:{refused}\n1\n\n")
    assert elapsed >= 1.0  # the silent peer was waited for, for the whole timeout


def length_300(conn):
    """Answers every request with an MBAP length no frame can have."""
    while True:
        req = request_of(conn)
        if not req:
            return
        conn.sendall(struct.pack(">HHHB", struct.unpack(">H", req[:2])[0], 0, 300, req[6]) +
                     bytes([3, 4, 0, 7, 0, 8]))


def test_a_reply_no_frame_can_be_is_malformed_in_every_command(qv):
    # Each command meets it on a connection of its own: the master closes a
    # stream that is out of step. mbinfo asks twice.
    server = ScriptedServer([length_300] * 5)
    try:
        r = run_master(qv, server.port, ["read con0 hreg 1 2", "poll con0 hreg 1 2 times 1",
                                         "mbping con0 1", "mbinfo con0"])
    finally:
        server.close()
    out = plain(r.out)
    assert re.sub(r"^\S+,malformed$", "STAMP,malformed", out, flags=re.M) == (
        f"{PRESS}\nModbus telegram parsing error!\n"
        "STAMP,malformed\nPolls: 1, errors: 1, mean response time: 0.0 ms\n"
        f"{PRESS}\nPing of unit 0 with return query data (function 8):\n1: malformed\n"
        "1 sent, 0 answered, 1 lost\n"
        f"{PRESS}\nRead device identification (function 43): malformed\n"
        "Report server id (function 17): malformed\n\n")


def test_mbsrv_says_why_it_cannot_listen_on_a_port_below_1024(qv):
    """Without CAP_NET_BIND_SERVICE (dropped from the bounding set when the
    tests run as root) the host refuses a port below 1024."""
    prefix = []
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            pytest.skip("setpriv is missing")
        prefix = ["setpriv", "--bounding-set=-net_bind_service", "--"]
    port = next(p for p in range(502, 1024) if not peers.listening(p))
    (qv.dir / "low.scr").write_text("\n".join(
        [*tcp_connection(0, port, 1), "mbsrv con0", "print $?"]) + "\n")
    r = subprocess.run([*prefix, str(qv.bin), "-r", str(qv.dir / "low.scr")],
                       capture_output=True, timeout=60, env=qv.env, cwd=qv.dir)
    out = plain(r.stdout.decode("latin-1"))
    assert (f"Cannot listen on 127.0.0.1:{port}: permission denied (ports below 1024 need "
            "root or CAP_NET_BIND_SERVICE)!\n") in out, out
