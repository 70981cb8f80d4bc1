"""Fixtures of the MQTT tests: the broker (one for the module, with TLS), the
libmodbus TCP peer and the pymodbus TCP server as the polled slaves."""
import pytest

import broker as mq
import peers


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return mq.make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def broker(tmp_path_factory, certificates):
    b = mq.Broker(tmp_path_factory.mktemp("broker"), certificates=certificates)
    yield b
    b.stop()


@pytest.fixture(scope="session")
def tcp_binary(tmp_path_factory):
    binary = peers.build_tcp_peer(tmp_path_factory.mktemp("tcp-peer"))
    if binary is None:
        pytest.skip("libmodbus or a C compiler is missing")
    return binary


@pytest.fixture
def slave():
    """The pymodbus TCP server, every unit id."""
    s = peers.pymodbus_tcp_server()
    yield s
    s.stop()
