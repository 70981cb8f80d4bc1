"""The traffic log (mblog) against an independent record of the same bytes:
socat's hex dump of what crossed the virtual line or the TCP proxy, for RTU,
ASCII and Modbus TCP, as master and as slave; and lines written one by one,
so a process killed outright has logged every frame it exchanged."""
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import peers  # noqa: E402
from slave_support import RawPort, ScriptProcess, rtu, slave_script, wait_until  # noqa: E402

LINE = re.compile(r"^(\S+) (TX|RX) (\S+)((?: [0-9A-F]{2})*)(?: \| (.*))?$")


class DumpedLink:
    """socat between two addresses with its hex dump (-x): what went from the
    first to the second ('>') and back ('<')."""

    def __init__(self, first, second):
        self.proc = subprocess.Popen(["socat", "-x", "-d", "-d", first, second],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.err = peers.LineReader(self.proc.stderr)
        self.names = []
        if first.startswith("pty"):
            while True:
                line = self.err.line()
                found = re.search(r"PTY is (\S+)", line)
                if found:
                    self.names.append(found.group(1))
                if "starting data transfer loop" in line:
                    break
        else:
            self.err.until("listening on")

    def _parsed(self):
        got = {">": b"", "<": b""}
        text = self.err.seen.decode("latin-1")
        for record in re.finditer(r"^([<>]) \d{4}/.*length=\d+.*\n((?: [0-9a-f]{2})+)\n",
                                  text, re.M):
            got[record.group(1)] += bytes.fromhex(record.group(2))
        return got

    def dump(self, rows):
        """The bytes of each direction, run together, once socat has dumped
        at least as many as the log `rows` hold (bounded: a log with bytes
        that never crossed fails the comparison after it), then stops socat."""
        want = {">": len(joined(rows, "TX")), "<": len(joined(rows, "RX"))}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            got = self._parsed()
            if all(len(got[k]) >= want[k] for k in want):
                break
            try:
                self.err._fill(deadline)
            except (TimeoutError, EOFError):
                break
        peers.stop_process(self.proc)
        try:
            self.err.rest()
        except TimeoutError:
            pass
        return self._parsed()


def logged(path):
    """(direction, where, bytes, description) of each line of a traffic log."""
    rows = []
    for line in Path(path).read_bytes().decode().split("\r\n")[:-1]:
        m = LINE.match(line)
        assert m, line
        rows.append((m.group(2), m.group(3), bytes.fromhex(m.group(4)), m.group(5) or ""))
    return rows


def joined(rows, direction):
    return b"".join(r[2] for r in rows if r[0] == direction)


@pytest.mark.parametrize("framing", ["rtu", "ascii"])
def test_master_log_matches_what_crossed_the_line(qv, rtu_binary, framing):
    link = DumpedLink("pty,raw,echo=0", "pty,raw,echo=0")
    a, b = link.names
    slave = (peers.rtu_slave(rtu_binary, b, baud=38400) if framing == "rtu" else
             peers.pymodbus_slave(b, unit=1, framing="ascii", baud=38400))
    try:
        slave.set("hreg", 1, [7, 8])
        r = qv.script(f"mblog traffic.log\nset dev0 ser {a} 38400 8 n 1\nset pro0 {framing} 1\n"
                      "set con0 dev0 pro0\ntiming fast\nread con0 hreg 1 2\nlet hreg 5 300\n"
                      "write con0 hreg 5\nread con0 coil 1 8\n")
        assert r.returncode == 0, r.out
    finally:
        slave.stop()
    rows = logged(qv.project() / "traffic.log")
    crossed = link.dump(rows)
    assert [(d, w) for d, w, _, _ in rows] == [("TX", a), ("RX", a)] * 3
    assert joined(rows, "TX") == crossed[">"]
    assert joined(rows, "RX") == crossed["<"]
    check = "CRC ok" if framing == "rtu" else "LRC ok"
    assert rows[0][3] == f"unit 1, read holding registers (3), address 1, count 2, {check}"
    assert rows[1][3] == f"unit 1, read holding registers (3), 4 bytes, {check}"
    assert rows[2][3] == f"unit 1, write multiple registers (16), address 5, count 1, {check}"
    assert rows[5][3] == f"unit 1, read coils (1), 1 bytes, {check}"


def test_tcp_log_matches_what_crossed_the_proxy(qv):
    server = peers.pymodbus_tcp_server()
    proxy_port = peers.free_port()
    link = DumpedLink(f"TCP-LISTEN:{proxy_port},bind=127.0.0.1,reuseaddr",
                      f"TCP:127.0.0.1:{server.port}")
    try:
        r = qv.script(f"mblog traffic.log\nset dev0 net eth0 {proxy_port}\nset pro0 tcp 127.0.0.1\n"
                      "set con0 dev0 pro0\nread con0 hreg 1 3\nread con0 coil 1 8\n")
        assert r.returncode == 0, r.out
    finally:
        server.stop()
    rows = logged(qv.project() / "traffic.log")
    crossed = link.dump(rows)
    where = f"127.0.0.1:{proxy_port}"
    assert [(d, w) for d, w, _, _ in rows] == [("TX", where), ("RX", where)] * 2
    assert joined(rows, "TX") == crossed[">"]
    assert joined(rows, "RX") == crossed["<"]
    assert rows[0][3] == "transaction 1, unit 0, read holding registers (3), address 1, count 3"
    assert rows[3][3] == "transaction 2, unit 0, read coils (1), 1 bytes"


def test_slave_log_holds_every_frame_even_when_killed(qv):
    link = DumpedLink("pty,raw,echo=0", "pty,raw,echo=0")
    a, b = link.names
    proc = ScriptProcess(qv, slave_script(a, lines=["timing fast", "mblog traffic.log",
                                                    "let hreg 3 4660"]))
    try:
        proc.wait_open(a)
        port = RawPort(b, 38400)
        assert port.exchange(rtu(1, 3, 0, 3, 0, 1), 7) == rtu(1, 3, 2, 0x12, 0x34)
        assert port.exchange(rtu(1, 6, 0, 3, 0, 9), 8) == rtu(1, 6, 0, 3, 0, 9)
        port.close()
        # Killed outright: nothing is flushed on the way out.
        proc.proc.send_signal(signal.SIGKILL)
        proc.proc.wait(10)
    finally:
        proc.finish()
    rows = logged(qv.project() / "traffic.log")
    crossed = link.dump(rows)
    assert [d for d, _, _, _ in rows] == ["RX", "TX", "RX", "TX"]
    assert joined(rows, "RX") == crossed["<"]
    assert joined(rows, "TX") == crossed[">"]
    assert rows[3][3] == "unit 1, write single register (6), address 3, value 0009, CRC ok"
