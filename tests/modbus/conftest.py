"""Fixtures of the Modbus end-to-end tests: virtual lines and real slaves
(those of peer_fixtures.py), and `require`."""
import shutil

import pytest

from peer_fixtures import (ascii_slave, libmodbus_server, line, line2, pymodbus_server,  # noqa: F401
                           rtu, rtu_binary, sim, sim_rtu, tcp_binary)


def pytest_collection_modifyitems(config, items):
    if shutil.which("socat") is None:
        skip = pytest.mark.skip(reason="socat is not installed")
        for item in items:
            if "modbus" in str(item.fspath):
                item.add_marker(skip)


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
