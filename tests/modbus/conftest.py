"""Fixtures of the Modbus end-to-end tests: virtual lines and real slaves."""
import shutil
import subprocess

import pytest

import linesim
import peers


def pytest_collection_modifyitems(config, items):
    if shutil.which("socat") is None:
        skip = pytest.mark.skip(reason="socat is not installed")
        for item in items:
            if "modbus" in str(item.fspath):
                item.add_marker(skip)


@pytest.fixture(scope="session")
def rtu_binary(tmp_path_factory):
    binary = peers.build_rtu_slave(tmp_path_factory.mktemp("rtu-slave"))
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


@pytest.fixture(scope="session")
def tcp_binary(tmp_path_factory):
    """The libmodbus TCP server and client of tcp_peer.c."""
    binary = peers.build_tcp_peer(tmp_path_factory.mktemp("tcp-peer"))
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


@pytest.fixture
def line():
    pair = peers.PtyPair()
    yield pair
    pair.close()


@pytest.fixture
def line2():
    pair = peers.PtyPair()
    yield pair
    pair.close()


@pytest.fixture
def sim(request):
    """The line simulator: `sim.a` for Quorvant, `sim.b` for the peer, and
    `sim.peer`, the Settings for the peer: the module's SIM_SETTINGS or 9600
    8N1 unless the test chooses them, e.g.
    @pytest.mark.parametrize("sim", ["38400 8E1"], indirect=True)."""
    default = getattr(request.module, "SIM_SETTINGS", 9600)
    with linesim.LineSim() as line:
        line.peer = linesim.Settings.parse(str(getattr(request, "param", default)))
        yield line


@pytest.fixture
def sim_rtu(rtu_binary, sim):
    """libmodbus RTU slave, unit 1, on `sim.b` with the settings `sim.peer`."""
    p = sim.peer
    slave = peers.rtu_slave(rtu_binary, sim.b, baud=p.baud, parity=p.parity.lower(),
                            databits=p.databits, stopbits=p.stopbits)
    yield slave
    slave.stop()


@pytest.fixture
def rtu(rtu_binary, line):
    """libmodbus RTU slave, unit 1, 9600 8N1, on `line`."""
    slave = peers.rtu_slave(rtu_binary, line.b)
    yield slave
    slave.stop()


@pytest.fixture
def ascii_slave(line2):
    """pymodbus ASCII slave, unit 2, 9600 8N1, on `line2`."""
    slave = peers.pymodbus_slave(line2.b, unit=2)
    yield slave
    slave.stop()


_available = {}


@pytest.fixture
def require(qv):
    """require("print") fails the test when the binary lacks the command."""
    def check(*words):
        for word in words:
            if word not in _available:
                _available[word] = "not available yet" not in qv.run(word + "\n").out
            assert _available[word], f"the command {word} is not built into this binary"
    return check
