"""Fixtures of the MQTT tests: the broker (one for the module, with TLS), the
libmodbus TCP peer and the pymodbus TCP server as the polled slaves (those
of the Modbus tests, tests/modbus/peer_fixtures.py)."""
import pytest

import broker as mq
from peer_fixtures import pymodbus_server, tcp_binary  # noqa: F401


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    return mq.make_certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def broker(tmp_path_factory, certificates):
    b = mq.Broker(tmp_path_factory.mktemp("broker"), certificates=certificates)
    yield b
    b.stop()


@pytest.fixture
def slave(pymodbus_server):
    """The pymodbus TCP server, every unit id."""
    return pymodbus_server
