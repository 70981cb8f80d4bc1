"""What the application protocol promises, checked against mbsrv, mbgw and
the master with peers that nobody here wrote: libmodbus clients sending
hand-made requests (raw_client.c), pymodbus clients per function code, the
libmodbus servers, and the line simulator for frames that noise breaks. The
slave of these tests has unit id 0x11 on a line and answers unit 0xFF over
TCP."""
import re
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import peers  # noqa: E402
from slave_support import (SERIAL_SETTINGS, PtySlave, RawPort, ScriptedServer,  # noqa: E402
                           ascii_frame, mbap, plain, receive_frame, rtu, tcp_connection,
                           tcp_slave)

BAUD = int(SERIAL_SETTINGS.split()[0])
UID = 0x11
PRESS = "Press <Esc> to break receiving."
SIM_SETTINGS = "38400 8N1"  # the line simulator's peer end, as the slave's own settings
SHOW = ["print hreg 352 4", "print coil 1 4"]
START = ["let hreg 352 7", "let hreg 353 8", "let coil 1 1"]


def hexline(data: bytes) -> str:
    return " ".join("%02X" % b for b in data)


@pytest.fixture(scope="session")
def raw_binary(tmp_path_factory):
    binary = peers.build_libmodbus_peer(tmp_path_factory.mktemp("raw-client"), "raw_client")
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


class RawClient:
    """raw_client.c: `ask("11 03 01 60 00 02")` gives the answer's unit and
    PDU in hex, "none" or "error: ..."."""

    def __init__(self, binary, *where):
        self.peer = peers.Slave([str(binary), *where])

    def ask(self, request):
        return self.peer.command(request)

    def stop(self):
        self.peer.stop()


def serve_lines(qv, device, framing, timing, lines=START):
    return PtySlave(qv, device, framing, UID, [f"timing {timing}", *lines], SHOW)


def summary(out):
    found = re.search(r"Requests: \d+, exceptions: \d+, checksum errors: \d+", plain(out))
    return found.group(0) if found else plain(out)


def shown(out):
    """The printed lines of SHOW, digits and truth words only."""
    lines = [ln.strip() for ln in plain(out).splitlines()]
    return [ln for ln in lines if re.fullmatch(r"[0-9 ]+|[TRUEFALS ]+", ln)]


# ---- requests that noise broke ---------------------------------------------

@pytest.mark.parametrize("timing", ["classic", "fast"])
@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_a_request_with_a_bad_checksum_changes_nothing(qv, line, framing, timing):
    frame = rtu if framing == "rtu" else ascii_frame
    slave = serve_lines(qv, line.a, framing, timing, START + ["mblog traffic.log"])
    port = RawPort(line.b, BAUD)
    try:
        good = frame(UID, 6, 0x01, 0x61, 0x22, 0x22)
        bad = (bytes.fromhex("11 06 01 61 22 22 BC C1") if framing == "rtu"
               else good[:-4] + (b"00" if good[-4:-2] != b"00" else b"01") + b"\r\n")
        assert bad != good
        port.send(bad)
        assert port.collect(quiet=0.4) == b""
        # An ASCII frame with a character that is no digit fails its LRC too.
        if framing == "ascii":
            port.send(b":1106016X2222" + good[-4:])
            assert port.collect(quiet=0.4) == b""
        port.send(frame(UID, 3, 0x01, 0x61, 0, 1))
        assert port.collect() == frame(UID, 3, 2, 0, 8)
        port.close()
        out = slave.stop()
    finally:
        slave.close()
    bad_ones = 2 if framing == "ascii" else 1
    assert summary(out) == f"Requests: {bad_ones + 1}, exceptions: 0, checksum errors: {bad_ones}"
    assert shown(out)[0] == "7 8 0 0"
    # The traffic log keeps the refused frames, saying what is wrong with them.
    log = (qv.project() / "traffic.log").read_text(errors="replace")
    assert log.count("CRC BAD" if framing == "rtu" else "LRC BAD") >= 1, log


@pytest.mark.parametrize("timing", ["classic", "fast"])
def test_bytes_past_the_announced_length_belong_to_their_frame(qv, line, timing):
    """A write whose byte count (0) announces 9 bytes, sent as 15 with the CRC
    at its end: the frame is all 15 (exception 3 for quantity 0), and the read
    right after it is answered."""
    slave = serve_lines(qv, line.a, "rtu", timing)
    port = RawPort(line.b, BAUD)
    try:
        burst = bytes.fromhex("11 10 01 60 00 00 00 02 2B 00 01 00 64 8C 88")
        assert rtu(*burst[:-2]) == burst
        port.send(burst)
        assert port.collect(quiet=0.4) == rtu(UID, 0x90, 3)
        port.send(rtu(UID, 3, 0x01, 0x60, 0, 2))
        assert port.collect() == rtu(UID, 3, 4, 0, 7, 0, 8)
        # A frame whose CRC fails at its announced length and at its end:
        # dropped whole, the bytes after it with it.
        port.send(rtu(UID, 6, 0x01, 0x60, 0, 9)[:-1] + b"\x00" + rtu(UID, 6, 0x01, 0x61, 0, 9))
        assert port.collect(quiet=0.4) == b""
        port.close()
        out = slave.stop()
    finally:
        slave.close()
    assert shown(out)[0] == "7 8 0 0"


@pytest.mark.parametrize("sim", [SIM_SETTINGS], indirect=True)
@pytest.mark.parametrize("timing", ["classic", "fast"])
def test_noise_and_lost_bytes_on_a_simulated_line(qv, sim, timing):
    """Noise glued onto a request, a byte lost from a write: neither is
    answered nor stored. Noise that a silence sets apart is a frame of its
    own, and the request after it is served."""
    slave = serve_lines(qv, sim.a, "rtu", timing)
    port = RawPort(sim.b, BAUD)
    try:
        write = rtu(UID, 16, 0x01, 0x60, 0, 2, 4, 0x12, 0x34, 0x56, 0x78)
        sim.drop("b", 8)
        port.send(write)
        assert port.collect(quiet=0.4) == b""
        sim.noise("b", b"\x01", 0.0)
        port.send(rtu(UID, 6, 0x01, 0x62, 0xBE, 0xEF))
        assert port.collect(quiet=0.4) == b""
        sim.noise("b", b"\x01\x05", 0.06)
        port.send(rtu(UID, 6, 0x01, 0x63, 0, 42))
        assert port.collect() == rtu(UID, 6, 0x01, 0x63, 0, 42)
        port.close()
        out = slave.stop()
    finally:
        slave.close()
    assert summary(out) == "Requests: 4, exceptions: 0, checksum errors: 3"
    assert shown(out)[0] == "7 8 0 42"


# ---- broadcast ---------------------------------------------------------------

@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_broadcast_writes_are_carried_out_without_an_answer(qv, line, framing):
    frame = rtu if framing == "rtu" else ascii_frame
    slave = serve_lines(qv, line.a, framing, "fast")
    port = RawPort(line.b, BAUD)
    try:
        for request in [(0, 6, 0x01, 0x62, 0xBE, 0xEF),             # hreg 354 := BEEF
                        (0, 16, 0x01, 0x60, 0, 2, 4, 0, 1, 0, 2),   # hreg 352, 353 := 1, 2
                        (0, 5, 0, 2, 0xFF, 0),                       # coil 2 on
                        (0, 15, 0, 3, 0, 2, 1, 3),                   # coils 3, 4 on
                        (0, 22, 0x01, 0x63, 0, 0, 0, 0x55),          # hreg 355 := 55
                        (0, 3, 0x01, 0x60, 0, 1),                    # a read: ignored
                        (0, 7)]:                                     # unserved: ignored
            port.send(frame(*request))
            assert port.collect(quiet=0.3) == b"", request
        port.send(frame(UID, 3, 0x01, 0x60, 0, 4))
        assert port.collect() == frame(UID, 3, 8, 0, 1, 0, 2, 0xBE, 0xEF, 0, 0x55)
        port.close()
        out = slave.stop()
    finally:
        slave.close()
    assert shown(out) == ["1 2 48879 85", "TRUE TRUE TRUE TRUE"]


# ---- the ranges, exceptions and unserved functions -------------------------

def coil_write(address, count, byte_count=None):
    data = bytes([0x55]) * ((count + 7) // 8 if byte_count is None else byte_count)
    return bytes([UID, 15, address >> 8, address & 0xFF, count >> 8, count & 0xFF,
                  len(data)]) + data


def register_write(address, count, byte_count=None, values=None):
    data = b"".join((v & 0xFFFF).to_bytes(2, "big") for v in (values or range(count)))
    count_byte = 2 * count if byte_count is None else byte_count
    return bytes([UID, 16, address >> 8, address & 0xFF, count >> 8, count & 0xFF,
                  count_byte & 0xFF]) + data[:max(2 * count, count_byte)]


def request(*fields):
    return bytes([UID, *fields])


# (request, answer) with the unit id 0x11; the TCP cases ask unit 0xFF.
RANGE_CASES = [
    (request(1, 0x01, 0x30, 0, 126), request(1, 16) + bytes(16)),        # 126 coils
    (request(1, 0, 1, 0x07, 0xD0), request(1, 250, 1) + bytes(249)),    # 2000
    (request(2, 0, 1, 0x07, 0xD0), request(2, 250) + bytes(250)),
    (request(1, 0, 1, 0x07, 0xD1), request(0x81, 3)),                   # 2001
    (request(2, 0, 1, 0, 0), request(0x82, 3)),
    (request(3, 0x01, 0x60, 0, 125), None),
    (request(4, 0x01, 0x60, 0, 126), request(0x84, 3)),
    (coil_write(1, 1968), request(15, 0, 1, 0x07, 0xB0)),
    (coil_write(1, 1969), request(0x8F, 3)),
    (coil_write(1, 10, 3), request(0x8F, 3)),                           # byte count 2 due
    (register_write(0x160, 123), request(16, 0x01, 0x60, 0, 123)),
    (register_write(0x160, 124, 6, [1, 2, 3]), request(0x90, 3)),       # 124 values
    (register_write(0x160, 2, 6, [1, 2, 3]), request(0x90, 3)),         # 2 values, count 6
    (request(7), request(0x87, 1)),
    (request(11), request(0x8B, 1)),
    (request(12), request(0x8C, 1)),
    (request(24, 0x01, 0x60), request(0x98, 1)),
    (request(0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9), request(0xC1, 1)),
    (request(22, 0x01, 0x63, 0, 0x0F, 0, 0xA0), request(22, 0x01, 0x63, 0, 0x0F, 0, 0xA0)),
    (request(23, 0x01, 0x60, 0, 2, 0x01, 0x62, 0, 1, 2, 0x12, 0x34),
     request(23, 4, 0, 0, 0, 1)),                                       # 354 := 1234 first
    (request(23, 0x01, 0x60, 0, 126, 0x01, 0x62, 0, 1, 2, 0, 1), request(0x97, 3)),
    (request(23, 0x01, 0x60, 0, 1, 0x01, 0x62, 0, 122, 4, 0, 1, 0, 2), request(0x97, 3)),
    (request(23, 0x01, 0x60, 0, 1, 0x01, 0x62, 0, 2, 2, 0, 1), request(0x97, 3)),
    # A quantity of either range of 23 comes before an address of the other.
    (request(23, 0x01, 0x60, 0, 0, 0, 0, 0, 1, 2, 0x12, 0x34), request(0x97, 3)),  # 0 read
    (request(23, 0, 0, 0, 1, 0x01, 0x62, 0, 0, 0), request(0x97, 3)),              # 0 written
    (request(23, 0x01, 0x60, 0, 1, 0x27, 0x0F, 0, 2, 4, 0, 1, 0, 2), request(0x97, 2)),
]


def check_range_cases(client, unit):
    for asked, due in RANGE_CASES:
        answer = client.ask(hexline(bytes([unit]) + asked[1:]))
        if due is None:  # 125 registers from hreg 352 (the two that START set)
            due = request(3, 250, 0, 7, 0, 8) + bytes(246)
        assert answer == hexline(bytes([unit]) + due[1:]), hexline(asked[:8])
    # What the writes left: 1968 coils of 55, registers 0..122 from 352 on,
    # then 355 masked to (3 AND 000F) OR (00A0 AND FFF0) and 23's write.
    assert client.ask(hexline(bytes([unit, 1, 0, 1, 0, 16]))) == hexline(
        bytes([unit, 1, 2, 0x55, 0x55]))
    assert client.ask(hexline(bytes([unit, 3, 0x01, 0x60, 0, 4]))) == hexline(
        bytes([unit, 3, 8, 0, 0, 0, 1, 0x12, 0x34, 0, 0xA3]))


@pytest.mark.parametrize("timing", ["classic", "fast"])
def test_ranges_exceptions_and_unserved_functions_on_a_line(qv, line, raw_binary, timing):
    slave = serve_lines(qv, line.a, "rtu", timing)
    client = RawClient(raw_binary, "rtu", line.b, str(BAUD))
    try:
        check_range_cases(client, UID)
        client.stop()
        out = slave.stop()
    finally:
        client.stop()
        slave.close()
    assert "checksum errors: 0" in summary(out)


def test_ranges_exceptions_and_unserved_functions_over_tcp(qv, raw_binary):
    port = peers.free_port()
    slave = tcp_slave(qv, port, UID, START)
    client = RawClient(raw_binary, "tcp", str(port))
    try:
        check_range_cases(client, 0xFF)
    finally:
        client.stop()
        slave.close()


# ---- functions 22 and 23 with pymodbus clients -----------------------------

def pymodbus_client(kind, where):
    from pymodbus.client import ModbusSerialClient, ModbusTcpClient
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    if kind == "tcp":
        client = ModbusTcpClient("127.0.0.1", port=where, timeout=5, retries=0)
    else:
        framer = ModbusRtuFramer if kind == "rtu" else ModbusAsciiFramer
        client = ModbusSerialClient(where, framer=framer, baudrate=BAUD, timeout=10, retries=0,
                                    strict=False)
    assert client.connect()
    return client


def exercise_all_functions(client, unit):
    """Every function the slave serves, with a pymodbus request each, over
    the widest ranges; the values are checked by reading them back."""
    from pymodbus.register_read_message import ReadWriteMultipleRegistersRequest
    from pymodbus.register_write_message import MaskWriteRegisterRequest
    bits = [i % 3 == 0 for i in range(1968)]
    assert not client.write_coils(1, bits, slave=unit).isError()
    assert client.read_coils(1, 2000, slave=unit).bits[:1968] == bits
    assert len(client.read_discrete_inputs(1, 2000, slave=unit).bits) == 2000
    values = [(i * 517) & 0xFFFF for i in range(123)]
    assert not client.write_registers(1000, values, slave=unit).isError()
    assert client.read_holding_registers(1000, 123, slave=unit).registers == values
    assert client.read_input_registers(1, 125, slave=unit).registers == [0] * 125
    assert not client.write_register(2000, 0x1234, slave=unit).isError()
    assert not client.write_coil(3000, True, slave=unit).isError()
    rr = client.execute(MaskWriteRegisterRequest(2000, 0xF0F0, 0x0101, unit=unit))
    assert not rr.isError() and (rr.and_mask, rr.or_mask) == (0xF0F0, 0x0101)
    # (1234 AND F0F0) OR (0101 AND 0F0F) = 1131
    rr = client.execute(ReadWriteMultipleRegistersRequest(
        read_address=1999, read_count=3, write_address=2001, write_registers=[7, 8],
        unit=unit))
    assert rr.registers == [0, 0x1131, 7]
    rr = client.execute(ReadWriteMultipleRegistersRequest(
        read_address=1, read_count=126, write_address=1, write_registers=[0] * 2, unit=unit))
    assert rr.isError() and rr.exception_code == 3
    assert client.read_holding_registers(2001, 2, slave=unit).registers == [7, 8]


@pytest.mark.parametrize("kind", ["rtu", "ascii", "tcp"])
def test_pymodbus_client_every_function(qv, line, kind):
    if kind == "tcp":
        port = peers.free_port()
        slave = tcp_slave(qv, port, UID, ["timing fast"])
        client = pymodbus_client("tcp", port)
    else:
        slave = serve_lines(qv, line.a, kind, "fast")
        client = pymodbus_client(kind, line.b)
    try:
        exercise_all_functions(client, UID)
    finally:
        client.close()
        slave.close()


def test_gateway_forwards_the_full_ranges_and_22_and_23(qv, tcp_binary):
    """A pymodbus client in front of mbgw over TCP, the libmodbus server
    behind it: every function and range reaches the server."""
    server = peers.tcp_server(tcp_binary)
    port = peers.free_port()
    gateway = tcp_slave(qv, port, UID, ["echo off"], command="mbgw con0 con1",
                        extra=tcp_connection(1, server.port, 1, device="eth1"))
    client = pymodbus_client("tcp", port)
    try:
        server.set("dinp", 1, [1, 0, 1])
        server.set("ireg", 1, [0] * 125)
        exercise_all_functions(client, UID)
        assert server.get("hreg", 2000, 3) == [0x1131, 7, 8]
        assert server.get("coil", 1, 6) == [1, 0, 0, 1, 0, 0]
        assert server.get("coil", 3000, 1) == [1]
        assert client.read_discrete_inputs(1, 3, slave=UID).bits[:3] == [True, False, True]
    finally:
        client.close()
        gateway.close()
        server.stop()


# ---- the master: 22, 23, every exception, short replies -------------------

MASTER_PEERS = ["libmodbus-tcp", "libmodbus-rtu", "pymodbus-ascii"]


@pytest.fixture
def master_peer(request, tcp_binary, rtu_binary, line):
    """A third-party slave and the connection lines that reach it as con0."""
    kind = request.param
    if kind == "libmodbus-tcp":
        peer = peers.tcp_server(tcp_binary)
        lines = tcp_connection(0, peer.port, 1)
    else:
        peer = (peers.rtu_slave(rtu_binary, line.b) if kind == "libmodbus-rtu"
                else peers.pymodbus_slave(line.b, unit=1))
        lines = [f"set dev0 ser {line.a} 9600 8 n 1",
                 f"set pro0 {kind.split('-')[1]} 1", "set con0 dev0 pro0", "timing fast"]
    yield peer, lines
    peer.stop()


@pytest.mark.parametrize("master_peer", MASTER_PEERS, indirect=True)
def test_master_mask_write_and_read_write(qv, master_peer):
    peer, lines = master_peer
    peer.set("hreg", 352, [0x1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 111, 222])
    r = qv.script("\n".join(lines + [
        "var m 61680", "write con0 hreg 352 mask $m 257", "print $?",
        "let hreg 360 5", "let hreg 361 6",
        "write con0 hreg 360 2 read 370 2", "print hreg 370 2", "print $?",
        "write con0 hreg 352 mask 65536 0", "print $?",
        "write con0 hreg 352 mask 1", "print $?",
        "write con0 hreg 360 122 read 370 1", "print $?",
        "write con0 hreg 360 1 read 370 126", "print $?"]) + "\n", timeout=60)
    out = r.out.replace("Timing: fast, response timeout 1000 ms\n", "")
    assert out == (f"{PRESS}\n0\n{PRESS}\n111 222 \n0\n"
                   "5th parameter: 0-65535\n1\nParameter(s) required!\n1\n"
                   "4th parameter: 1-121\n1\n7th parameter: 1-125\n1\n\n"), r.out
    assert peer.get("hreg", 352, 1) == [0x1131]
    assert peer.get("hreg", 360, 2) == [5, 6]


EXCEPTION_MESSAGES = {
    1: "Modbus error: illegal function.",
    2: "Modbus error: illegal data address.",
    3: "Modbus error: illegal data value.",
    4: "Modbus error: slave device failure.",
    5: "Modbus error: acknowledge.",
    6: "Modbus error: server busy.",
    8: "Modbus error: memory parity error.",
    10: "Modbus error: gateway path unavailable.",
    11: "Modbus error: gateway target failed to respond.",
}


def answering(*pdus):
    """A peer behaviour that answers each request with the next PDU."""
    def behaviour(conn):
        for pdu in pdus:
            req = receive_frame(conn)
            if not req:
                return
            conn.sendall(mbap(int.from_bytes(req[:2], "big"), req[6], pdu))
    return behaviour


def test_master_names_every_exception_and_refuses_short_replies(qv):
    codes = list(EXCEPTION_MESSAGES)
    exceptions = [bytes([0x83, code]) for code in codes]
    short = [bytes([3, 2, 0, 9]),            # one register for two
             bytes([3, 6, 0, 1, 0, 2, 0, 3]),  # three for two
             bytes([1, 1, 0xFF]),             # 8 coils for 10
             bytes([3, 4, 0, 1])]             # two announced, one there
    server = ScriptedServer([answering(*exceptions, *short, bytes([0x83, 7]))])
    try:
        r = qv.script("\n".join(tcp_connection(0, server.port, 1) + [
            "let hreg 352 7", "let hreg 353 8", "let coil 1 1"] +
            ["read con0 hreg 352 2"] * len(codes) +
            ["read con0 hreg 352 2", "read con0 hreg 352 2", "read con0 coil 1 10",
             "read con0 hreg 352 2", "read con0 hreg 352 2",
             "print hreg 352 2", "print coil 1 2"]) + "\n", timeout=60)
    finally:
        server.close()
    expected = "".join(f"{PRESS}\n{EXCEPTION_MESSAGES[c]}\n" for c in codes)
    expected += f"{PRESS}\nModbus telegram parsing error!\n" * 4
    expected += f"{PRESS}\n"  # exception 7 has no name: nothing is said
    assert r.out == expected + "7 8 \nTRUE FALSE \n\n"


def test_diagnostics_and_poll_name_the_exceptions(qv):
    server = ScriptedServer([answering(bytes([0x88, 6]), bytes([0x83, 11]))])
    try:
        r = qv.script("\n".join(tcp_connection(0, server.port, 1) + [
            "mbping con0 1", "poll con0 hreg 1 1 times 1"]) + "\n", timeout=60)
    finally:
        server.close()
    assert "exception 6 (server busy)" in r.out, r.out
    assert "Modbus error: gateway target failed to respond." in r.out or \
        ",exception 11" in r.out, r.out
