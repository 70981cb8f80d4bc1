"""Fixtures of the outputs' end-to-end tests: the pymodbus TCP server as the
polled slave (that of the Modbus tests, tests/modbus/peer_fixtures.py)."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parents[1] / "modbus"))

from peer_fixtures import pymodbus_server  # noqa: E402,F401


@pytest.fixture
def slave(pymodbus_server):  # noqa: F811
    return pymodbus_server
