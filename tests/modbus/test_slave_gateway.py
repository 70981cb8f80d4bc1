"""mbgw between two virtual lines: a third-party master in front, a
third-party slave behind (the libmodbus slave for RTU, the pymodbus slave for
ASCII), reads and writes passing through in both framings."""
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
from peers import PtyPair, build_rtu_slave, pymodbus_slave, rtu_slave  # noqa: E402
from slave_support import SERIAL_SETTINGS, ScriptProcess  # noqa: E402

BAUD = int(SERIAL_SETTINGS.split()[0])
TARGET_UID = 5


@pytest.fixture
def lines():
    front, back = PtyPair(), PtyPair()
    yield front, back
    front.close()
    back.close()


def gateway_script(front, back, framing):
    return "\n".join([
        f"set dev0 ser {front} {SERIAL_SETTINGS}", f"set dev1 ser {back} {SERIAL_SETTINGS}",
        f"set pro0 {framing} 1", f"set pro1 {framing} {TARGET_UID}",
        "set con0 dev0 pro0", "set con1 dev1 pro1", "mbgw con0 con1", ""])


def third_party_slave(framing, device, folder):
    if framing == "ascii":
        return pymodbus_slave(device, TARGET_UID, "ascii", BAUD)
    binary = build_rtu_slave(folder)
    if binary is None:
        pytest.skip("libmodbus slave cannot be built here")
    return rtu_slave(binary, device, TARGET_UID, BAUD)


def front_master(device, framing):
    from pymodbus.client import ModbusSerialClient
    from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer
    client = ModbusSerialClient(device, framer=ModbusRtuFramer if framing == "rtu" else
                                ModbusAsciiFramer, baudrate=BAUD, timeout=10, retries=0,
                                strict=False)
    assert client.connect()
    return client


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_reads_and_writes_pass_through(qv, lines, framing, tmp_path):
    front, back = lines
    target = third_party_slave(framing, back.b, tmp_path)
    gateway = ScriptProcess(qv, gateway_script(front.a, back.a, framing))
    client = None
    try:
        target.set("hreg", 10, [111, 222])
        target.set("ireg", 7, [7])
        target.set("coil", 1, [1, 0, 1])
        target.set("dinp", 3, [1])
        gateway.wait_open(front.a)
        client = front_master(front.b, framing)
        # Reads come from the slave behind, whatever the gateway's buffer held.
        assert client.read_holding_registers(10, 2, slave=1).registers == [111, 222]
        assert client.read_input_registers(7, 1, slave=1).registers == [7]
        assert client.read_coils(1, 3, slave=1).bits[:3] == [True, False, True]
        assert client.read_discrete_inputs(1, 4, slave=1).bits[:4] == [False, False, True, False]
        # Writes reach it with the master's values.
        assert not client.write_registers(20, [5, 6, 7], slave=1).isError()
        assert not client.write_coils(40, [True, True, False, True], slave=1).isError()
        assert target.get("hreg", 20, 3) == [5, 6, 7]
        assert target.get("coil", 40, 4) == [1, 1, 0, 1]
        # A request the gateway refuses is not forwarded; its answer comes at once.
        rr = client.read_holding_registers(0, 1, slave=1)
        assert rr.isError() and rr.exception_code == 2
    finally:
        if client:
            client.close()
        out = gateway.finish()
        target.stop()
    # One client exchange per forwarded request, each with its Esc line.
    assert out.count("Press <Esc> to break receiving.") == 6


def test_mbpoll_in_front_of_an_rtu_gateway(qv, lines, tmp_path):
    front, back = lines
    target = third_party_slave("rtu", back.b, tmp_path)
    gateway = ScriptProcess(qv, gateway_script(front.a, back.a, "rtu"))
    try:
        target.set("hreg", 100, [4660, 22136])
        gateway.wait_open(front.a)
        r = subprocess.run(["mbpoll", "-m", "rtu", "-b", str(BAUD), "-P", "none", "-0", "-1",
                            "-o", "5", "-t", "4:hex", "-r", "100", "-c", "2", front.b],
                           capture_output=True, text=True, timeout=30)
        assert "[100]: \t0x1234" in r.stdout and "[101]: \t0x5678" in r.stdout, r.stdout
    finally:
        gateway.finish()
        target.stop()
