"""Fixtures of the third-party peers, shared by the Modbus and the MQTT
tests (each conftest.py imports the ones it uses): the libmodbus C peers
built once a session, virtual lines, the line simulator and the slaves on
them, the libmodbus and pymodbus TCP servers. Every process is stopped by its
process id when its test ends."""
import pytest

import linesim
import peers


def _built(tmp_path_factory, build, name):
    binary = build(tmp_path_factory.mktemp(name))
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


@pytest.fixture(scope="session")
def rtu_binary(tmp_path_factory):
    """The libmodbus RTU slave of rtu_slave.c."""
    return _built(tmp_path_factory, peers.build_rtu_slave, "rtu-slave")


@pytest.fixture(scope="session")
def tcp_binary(tmp_path_factory):
    """The libmodbus TCP server and client of tcp_peer.c."""
    return _built(tmp_path_factory, peers.build_tcp_peer, "tcp-peer")


def _pty_pair():
    pair = peers.PtyPair()
    yield pair
    pair.close()


line = pytest.fixture(_pty_pair, name="line")
line2 = pytest.fixture(_pty_pair, name="line2")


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


def _running(peer):
    """Yields a started peer to its test and stops it afterwards."""
    try:
        yield peer
    finally:
        peer.stop()


@pytest.fixture
def sim_rtu(rtu_binary, sim):
    """libmodbus RTU slave, unit 1, on `sim.b` with the settings `sim.peer`."""
    p = sim.peer
    yield from _running(peers.rtu_slave(rtu_binary, sim.b, baud=p.baud, parity=p.parity.lower(),
                                        databits=p.databits, stopbits=p.stopbits))


@pytest.fixture
def rtu(rtu_binary, line):
    """libmodbus RTU slave, unit 1, 9600 8N1, on `line`."""
    yield from _running(peers.rtu_slave(rtu_binary, line.b))


@pytest.fixture
def ascii_slave(line2):
    """pymodbus ASCII slave, unit 2, 9600 8N1, on `line2`."""
    yield from _running(peers.pymodbus_slave(line2.b, unit=2))


@pytest.fixture
def libmodbus_server(tcp_binary):
    """The libmodbus TCP server of tcp_peer.c on 127.0.0.1."""
    yield from _running(peers.tcp_server(tcp_binary))


@pytest.fixture
def pymodbus_server():
    """The pymodbus TCP server on 127.0.0.1, answering every unit id."""
    yield from _running(peers.pymodbus_tcp_server())

