"""Fixtures of the site tests: the third-party peers of the Modbus tests
(tests/modbus/peer_fixtures.py) and the broker helpers of the MQTT tests on
the import path."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "modbus"))
sys.path.insert(0, str(Path(__file__).parents[1] / "mqtt"))

from peer_fixtures import tcp_binary  # noqa: E402,F401
