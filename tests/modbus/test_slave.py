"""mbsrv against Modbus masters that nobody here wrote (mbpoll, pymodbus) and
against hand-made frames, on virtual serial lines."""
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import slave_support  # noqa: E402
from peers import PtyPair  # noqa: E402
from slave_support import (SERIAL_SETTINGS, RawPort, ScriptProcess, ascii_frame,  # noqa: E402
                           rtu, slave_script, wait_until)

BAUD = int(SERIAL_SETTINGS.split()[0])

# Register contents the slave starts with.
START_VALUES = [
    "let hreg 1 4660", "let hreg 2 0", "let hreg 3 65535", "let hreg 10 1", "let hreg 11 2",
    "let ireg 5 111", "let ireg 6 222",
    "let coil 1 1", "let coil 3 1", "let coil 9 1",
    "let dinp 2 1", "let dinp 9999 1",
]
# What the slave shows of its buffer after it has been stopped with Esc.
SHOW_VALUES = ["print hreg 1 3", "print hreg 20 3", "print coil 30 12", "print ireg 5 2"]


@pytest.fixture
def line():
    ln = PtyPair()
    yield ln
    ln.close()


def PtySlave(qv, line, framing="rtu", uid=1, lines=START_VALUES):
    """A Quorvant slave on end `a` of the line; Esc stops it and the script
    shows SHOW_VALUES."""
    return slave_support.PtySlave(qv, line.a, framing, uid, lines, SHOW_VALUES)


def run_mbpoll(port, *options, values=()):
    """One poll (or one write of `values`) with PDU addressing."""
    cmd = ["mbpoll", "-m", "rtu", "-b", str(BAUD), "-P", "none", "-0", "-1", "-o", "3",
           *options, port, *map(str, values)]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    r.all = r.stdout + r.stderr
    return r


def mbpoll_values(out):
    return {int(k): int(v) for k, v in re.findall(r"\[(\d+)\]:\s+(-?\d+)", out)}


def pymodbus_client(port, framing):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    framer = ModbusRtuFramer if framing == "rtu" else ModbusAsciiFramer
    client = ModbusSerialClient(port, framer=framer, baudrate=BAUD, parity="N", stopbits=1,
                                bytesize=8, timeout=3, retries=0, strict=False)
    assert client.connect()
    return client


def buffer_lines(text):
    """The printed lines of SHOW_VALUES, in order, from the pty output."""
    lines = [ln.strip() for ln in re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text).splitlines()]
    lines = [ln for ln in lines if re.fullmatch(r"[0-9 ]+|[TRUEFALS ]+", ln)]
    return [ln.replace("TRUE", "1").replace("FALSE", "0") for ln in lines]


def test_mbpoll_rtu_all_six_functions(qv, line):
    slave = PtySlave(qv, line)
    try:
        reads = [
            (("-t", "4", "-r", "1", "-c", "3"), {1: 4660, 2: 0, 3: 65535}),
            (("-t", "3", "-r", "5", "-c", "2"), {5: 111, 6: 222}),
            (("-t", "0", "-r", "1", "-c", "10"), {i: int(i in (1, 3, 9)) for i in range(1, 11)}),
            (("-t", "1", "-r", "9998", "-c", "2"), {9998: 0, 9999: 1}),
        ]
        for options, values in reads:
            r = run_mbpoll(line.b, *options)
            assert mbpoll_values(r.stdout) == values, r.all
        r = run_mbpoll(line.b, "-t", "4", "-r", "20", values=(7, 8, 9))
        assert r.returncode == 0 and "Written 3 references" in r.stdout, r.all
        r = run_mbpoll(line.b, "-t", "0", "-r", "30", values=(1, 0, 1, 1, 0, 0, 0, 0, 1, 1))
        assert r.returncode == 0 and "Written 10 references" in r.stdout, r.all
        # What was written reads back through the master ...
        r = run_mbpoll(line.b, "-t", "4", "-r", "20", "-c", "3")
        assert mbpoll_values(r.stdout) == {20: 7, 21: 8, 22: 9}, r.all
        # ... and is in the slave's own buffer.
        shown = buffer_lines(slave.stop())
    finally:
        slave.close()
    assert shown == ["4660 0 65535", "7 8 9", "1 0 1 1 0 0 0 0 1 1 0 0", "111 222"]


def test_mbpoll_writes_one_value_with_function_5_or_6(qv, line):
    """One value is one single write for mbpoll: function 6 for a register,
    5 for a coil."""
    slave = PtySlave(qv, line)
    try:
        r = run_mbpoll(line.b, "-t", "4", "-r", "2", values=(517,))
        assert r.returncode == 0 and "Written 1 references" in r.stdout, r.all
        r = run_mbpoll(line.b, "-t", "0", "-r", "31", values=(1,))
        assert r.returncode == 0 and "Written 1 references" in r.stdout, r.all
        r = run_mbpoll(line.b, "-t", "4", "-r", "9990", "-c", "20")
        assert "Illegal data address" in r.all
        shown = buffer_lines(slave.stop())
    finally:
        slave.close()
    assert shown == ["4660 517 65535", "0 0 0", "0 1 0 0 0 0 0 0 0 0 0 0", "111 222"]


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_pymodbus_all_six_functions(qv, line, framing):
    slave = PtySlave(qv, line, framing=framing, uid=17)
    client = pymodbus_client(line.b, framing)
    try:
        rr = client.read_holding_registers(10, 2, slave=17)
        assert rr.registers == [1, 2]
        rr = client.read_input_registers(5, 2, slave=17)
        assert rr.registers == [111, 222]
        rr = client.read_coils(1, 10, slave=17)
        assert rr.bits[:10] == [i in (1, 3, 9) for i in range(1, 11)]
        rr = client.read_discrete_inputs(9992, 8, slave=17)
        assert rr.bits == [False] * 7 + [True]
        assert not client.write_registers(20, [7, 8, 9], slave=17).isError()
        bits = [True, False, True, True, False, False, False, False, True, True]
        assert not client.write_coils(30, bits, slave=17).isError()
        assert client.read_holding_registers(20, 3, slave=17).registers == [7, 8, 9]
        assert client.read_coils(30, 10, slave=17).bits[:10] == bits
        # The longest read: 125 registers (an ASCII answer of 511 characters,
        # paced at 10 ms each).
        client.params.timeout = client.socket.timeout = 15
        assert client.read_holding_registers(1, 125, slave=17).registers[:3] == [4660, 0, 65535]
        client.close()
        shown = buffer_lines(slave.stop())
    finally:
        client.close()
        slave.close()
    assert shown == ["4660 0 65535", "7 8 9", "1 0 1 1 0 0 0 0 1 1 0 0", "111 222"]


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_pymodbus_exception_codes_and_other_unit_ids(qv, line, framing):
    from pymodbus.diag_message import ReturnBusMessageCountRequest
    from pymodbus.exceptions import ModbusIOException
    from pymodbus.pdu import ExceptionResponse
    slave = PtySlave(qv, line, framing=framing)
    client = pymodbus_client(line.b, framing)
    try:
        cases = [
            (lambda: client.execute(ReturnBusMessageCountRequest(unit=1)), 0x88, 1),  # 08 / 0B
            (lambda: client.read_holding_registers(0, 2, slave=1), 0x83, 2),  # address 0
            (lambda: client.read_holding_registers(9990, 20, slave=1), 0x83, 2),
            (lambda: client.read_holding_registers(1, 0, slave=1), 0x83, 3),  # quantity 0
            (lambda: client.read_coils(1, 2001, slave=1), 0x81, 3),
        ]
        for call, function, code in cases:
            rr = call()
            assert isinstance(rr, ExceptionResponse), rr
            assert (rr.function_code, rr.exception_code) == (function, code)
        # Another unit id gets no answer; the slave goes on serving its own.
        client.params.timeout = client.socket.timeout = 1
        rr = client.read_holding_registers(10, 2, slave=2)
        assert isinstance(rr, ModbusIOException) or rr.isError()
        assert client.read_holding_registers(10, 2, slave=1).registers == [1, 2]
    finally:
        client.close()
        slave.close()


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_pymodbus_single_writes_query_data_and_identification(qv, line, framing):
    from pymodbus.mei_message import ReadDeviceInformationRequest
    from pymodbus.other_message import ReportSlaveIdRequest
    from pymodbus.pdu import ExceptionResponse
    # In fast timing: pymodbus sizes an RTU identification answer from its
    # first bytes and fails on one that arrives a byte at a time.
    slave = PtySlave(qv, line, framing=framing, uid=17, lines=START_VALUES + ["timing fast"])
    client = pymodbus_client(line.b, framing)
    try:
        assert not client.write_register(2, 517, slave=17).isError()
        assert not client.write_coil(31, True, slave=17).isError()
        assert not client.write_coil(1, False, slave=17).isError()
        assert client.read_coils(1, 1, slave=17).bits[0] is False
        assert client.diag_query_data(0x1234, slave=17).message == (0x1234,)
        rr = client.execute(ReportSlaveIdRequest(unit=17))
        # The server id (the unit id), the run indicator on, the name and version.
        assert rr.identifier == b"\x11\xffQuorvant 0.1"
        rr = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=0, unit=17))
        assert rr.information == {0: b"Quorvant", 1: b"QUORV", 2: b"0.1"}
        assert rr.conformity == 0x82
        rr = client.execute(ReadDeviceInformationRequest(read_code=2, object_id=0, unit=17))
        assert rr.information == {0: b"Quorvant", 1: b"QUORV", 2: b"0.1", 4: b"Quorvant",
                                  6: b"default"}
        rr = client.execute(ReadDeviceInformationRequest(read_code=4, object_id=2, unit=17))
        assert rr.information == {2: b"0.1"}
        for request, code in [(ReadDeviceInformationRequest(read_code=4, object_id=3, unit=17), 2),
                              (ReadDeviceInformationRequest(read_code=5, object_id=0, unit=17), 3)]:
            rr = client.execute(request)
            assert isinstance(rr, ExceptionResponse) and rr.exception_code == code, rr
        client.close()
        shown = buffer_lines(slave.stop())
    finally:
        client.close()
        slave.close()
    assert shown == ["4660 517 65535", "0 0 0", "0 1 0 0 0 0 0 0 0 0 0 0", "111 222"]


def test_pymodbus_tcp_master_single_writes_and_identification(qv):
    import socket
    from pymodbus.client import ModbusTcpClient
    from pymodbus.mei_message import ReadDeviceInformationRequest
    from pymodbus.other_message import ReportSlaveIdRequest

    def listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False

    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    port = free.getsockname()[1]
    free.close()
    proc = ScriptProcess(qv, f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1 9\n"
                             "set con0 dev0 pro0\nmbsrv con0\n")
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=3, retries=0)
    try:
        wait_until(lambda: proc.proc.poll() is not None or listening(port), what="the listener")
        assert client.connect()
        assert not client.write_register(3, 4242, slave=9).isError()
        assert not client.write_coil(8, True, slave=9).isError()
        assert client.read_holding_registers(3, 1, slave=9).registers == [4242]
        assert client.read_coils(8, 1, slave=9).bits[0] is True
        assert client.diag_query_data(0xBEEF, slave=9).message == (0xBEEF,)
        assert client.execute(ReportSlaveIdRequest(unit=9)).identifier == b"\x09\xffQuorvant 0.1"
        rr = client.execute(ReadDeviceInformationRequest(read_code=2, object_id=4, unit=9))
        assert rr.information == {4: b"Quorvant", 6: b"default"}
    finally:
        client.close()
        out = proc.finish()
    assert f"Listening on 127.0.0.1:{port}" in out


def test_libmodbus_master_single_writes_and_server_id(qv, line, tmp_path):
    from peers import build_libmodbus_peer
    client = build_libmodbus_peer(tmp_path, "rtu_client")
    if client is None:
        pytest.skip("libmodbus or a C compiler is missing")
    slave = PtySlave(qv, line)
    try:
        r = subprocess.run([str(client), line.b, str(BAUD), "1", "517"], capture_output=True,
                           text=True, timeout=30)
        assert r.stdout.splitlines() == [
            "coil ok", "register ok",
            "id 01 FF " + " ".join("%02X" % ord(c) for c in "Quorvant 0.1")], r.stdout + r.stderr
        shown = buffer_lines(slave.stop())
    finally:
        slave.close()
    assert shown == ["4660 0 65535", "0 517 0", "1 0 0 0 0 0 0 0 0 0 0 0", "111 222"]


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_raw_frames_short_broken_and_too_little_data(qv, line, framing):
    """Frames no library sends: shorter than a header, writes whose data is
    shorter than their quantity, an ASCII frame without its colon. The slave
    answers exception 4 where it cannot store, ignores what has no header and
    keeps its buffer as it was."""
    frame = rtu if framing == "rtu" else ascii_frame
    slave = PtySlave(qv, line, framing=framing)
    port = RawPort(line.b, BAUD)
    try:
        headless = [frame(1, 3, 0, 10), b"\x01\x03\x00" if framing == "rtu" else b":0103\r\n"]
        for request in headless:
            port.send(request)
            assert port.collect(quiet=0.4) == b""
        short = [
            (1, 16, 0, 1, 0, 3, 6, 0, 9, 0, 9),  # quantity 3 needs 6 data bytes; 4 are sent
            (1, 15, 0, 30, 0, 17, 3, 0xFF),      # 17 coils need 3 data bytes; 1 is sent
        ]
        for request in short:
            port.send(frame(*request))
            assert port.collect() == frame(1, request[1] | 0x80, 4)
        if framing == "ascii":
            port.send(b"X" + ascii_frame(1, 3, 0, 10, 0, 2)[1:])
            assert port.collect() == ascii_frame(1, 0x83, 4)
        port.send(frame(1, 3, 0, 10, 0, 2))                          # still serving
        assert port.collect() == frame(1, 3, 4, 0, 1, 0, 2)
        port.close()
        shown = buffer_lines(slave.stop())
    finally:
        slave.close()
    assert shown[0] == "4660 0 65535" and shown[2] == "0 0 0 0 0 0 0 0 0 0 0 0"


def test_burst_of_back_to_back_requests(qv, line):
    """A master that sends its next request as soon as the answer is in gets
    every answer right; two requests glued together with no pause are one
    frame to the slave, whose CRC (the second request's) fails: neither is
    answered, and it goes on."""
    slave = PtySlave(qv, line)
    client = pymodbus_client(line.b, "rtu")
    try:
        for i in range(40):
            assert not client.write_registers(100 + i, [i, i * 3], slave=1).isError()
            assert client.read_holding_registers(100 + i, 2, slave=1).registers == [i, i * 3]
        client.close()
        port = RawPort(line.b, BAUD)
        port.send(rtu(1, 3, 0, 10, 0, 1) + rtu(1, 3, 0, 11, 0, 1))
        assert port.collect() == b""
        port.send(rtu(1, 3, 0, 11, 0, 1))
        assert port.collect() == rtu(1, 3, 2, 0, 2)
        port.close()
    finally:
        client.close()
        slave.close()


def test_sigterm_ends_a_running_slave_and_puts_the_line_back(qv, line):
    def settings():
        return subprocess.run(["stty", "-F", line.a, "-g"], capture_output=True,
                              text=True, check=True).stdout
    before = settings()
    script = slave_script(line.a).replace(SERIAL_SETTINGS, "19200 7 e 2")
    proc = ScriptProcess(qv, script + 'print "not reached"\n')
    proc.wait_open(line.a)
    wait_until(lambda: settings() != before, 10, "the line settings to change")
    proc.proc.send_signal(signal.SIGTERM)
    proc.proc.wait(timeout=10)
    assert "not reached" not in proc.finish()
    assert proc.proc.returncode == -signal.SIGTERM
    assert settings() == before


def test_mbsrv_without_a_usable_connection_returns(qv):
    import socket
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port = taken.getsockname()[1]
    try:
        r = qv.script("mbsrv con0\nprint $?\nset dev0 ser /tmp/none 9600 8 n 1\nset pro0 rtu 1\n"
                      "set con0 dev0 pro0\nmbsrv con0\nprint $?\n"
                      f"set dev0 net eth0 {port}\nset pro0 tcp 127.0.0.1\nmbsrv con0\nprint $?\n"
                      "mbsrv con9\nprint $?\n")
    finally:
        taken.close()
    assert r.out == ("con0 is not set.\npro0 is not set.\ndev0 is not set.\n0\n"
                     "Cannot initialize serial port: /tmp/none\n0\n"
                     f"Address in use: 127.0.0.1:{port}\n1\n"
                     "1st parameter: con[0-7]\n1\n\n")
