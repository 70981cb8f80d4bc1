"""The broker over TLS against Debian's mosquitto with certificates made by
openssl: each way a connect fails has its own message, as the Modbus
master's TLS messages do, and the broker's certificate is held to the
master's host-name rule (tests/modbus/test_tls.py has the master refuse the
same common-name-only certificate)."""
from types import SimpleNamespace

import pytest

import broker as mq
import peers
from tls_support import Authority

PROMPT = "QUORV|default>"


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    folder = tmp_path_factory.mktemp("pki")
    ca, other = Authority(folder), Authority(folder, "other")
    return SimpleNamespace(
        folder=folder, ca=ca.cert, other=other.cert,
        good=ca.leaf("broker", san="IP:127.0.0.1,DNS:localhost"),
        elsewhere=ca.leaf("elsewhere", san="DNS:other.example,IP:10.9.8.7"),
        cn_only=ca.leaf("127.0.0.1", san=None),
        expired=ca.leaf("old", start="20200101000000Z", end="20200201000000Z"))


@pytest.fixture(scope="module")
def tls_broker(tmp_path_factory, pki):
    b = mq.Broker(tmp_path_factory.mktemp("broker"), cafile=pki.ca,
                  servers=[pki.good, pki.elsewhere, pki.cn_only, pki.expired])
    yield b
    b.stop()


def said_after(out, command):
    lines = out.split("\n")
    return lines[lines.index(PROMPT + command) + 1]


def test_each_tls_failure_with_the_broker_has_its_message(qv, pki, tls_broker):
    good, elsewhere, cn_only, expired = tls_broker.tls_ports
    closed = peers.free_port()
    cases = [  # cafile, port, message
        (pki.ca, good, f"Connected to the MQTT broker 127.0.0.1:{good}."),
        (pki.other, good, f"Unknown certificate authority: 127.0.0.1:{good}!"),
        (pki.ca, elsewhere, f"Certificate does not name the host: 127.0.0.1:{elsewhere} "
                            "(the certificate names DNS:other.example, IP:10.9.8.7)!"),
        # A common name is no IP address: the Modbus master's rule.
        (pki.ca, cn_only, f"Certificate does not name the host: 127.0.0.1:{cn_only} "
                          "(the certificate names no host)!"),
        (pki.ca, expired, f"Certificate expired or not yet valid: 127.0.0.1:{expired}!"),
        (pki.ca, closed, f"The MQTT broker refused the connection: 127.0.0.1:{closed}!"),
        (pki.ca, tls_broker.port, f"Not a TLS peer: 127.0.0.1:{tls_broker.port}!"),
    ]
    for cafile, port, message in cases:
        mq.write_settings(qv, port, cafile=cafile)
        r = qv.run("timing fast 3000\nmqtt connect\nprint $?\nexit\n", timeout=60)
        assert said_after(r.out, "mqtt connect") == message, (message, r.out)
        assert f"{PROMPT}print $?\n{0 if 'Connected' in message else 1}\n" in r.out
