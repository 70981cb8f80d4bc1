"""The traffic log and a poll's csv file on a small tmpfs that fills while a
poll runs against the pymodbus TCP server: only whole lines and rows, every
lost line counted and said once, and the log going on when room returns."""
import re

import peers
from slave_support import tcp_connection

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}")


def poll_lines(session, n):
    lines = []
    while len(lines) < n:
        line = session.out.line()
        if STAMP.match(line):
            lines.append(line)
    return lines


def test_traffic_log_on_a_full_disk_keeps_whole_lines_and_goes_on(qv, small_disk, pymodbus_server):
    disk = small_disk()
    log = disk.path / "t.log"
    polls = 120
    s = peers.Session(qv, [*tcp_connection(0, pymodbus_server.port), f"mblog {log}",
                           f"poll con0 hreg 1 2 every 10 times {polls}", "mblog"])
    try:
        poll_lines(s, 10)
        # The log's last page has room for some lines; then they are lost
        # until the room comes back.
        disk.fill()
        size = log.stat().st_size
        poll_lines(s, 60)
        assert log.stat().st_size - size < 4096
        disk.free()
        out = s.finish()
    finally:
        s.stop()
    data = log.read_bytes()
    assert data.endswith(b"\r\n")
    lines = data.decode().split("\r\n")[:-1]
    assert all(re.match(r"^\S+ (TX|RX) 127\.0\.0\.1:\d+( [0-9A-F]{2})+ \| transaction \d+", x)
               for x in lines), lines
    lost = 2 * polls - len(lines)
    assert lost > 0
    # The last exchange was logged after the room came back.
    assert f"transaction {polls}, " in lines[-1]
    said = re.findall(r"Traffic log: (\d+) lines lost: No space left on device\.", out)
    assert said == [str(lost)]
    assert f"Traffic log: {log}, lines lost: {lost}\n" in out


def test_poll_csv_on_a_full_disk_stops_on_a_whole_row(qv, small_disk, pymodbus_server):
    disk = small_disk()
    csv = disk.path / "p.csv"
    s = peers.Session(qv, [*tcp_connection(0, pymodbus_server.port),
                           f"poll con0 hreg 1 20 every 10 times 2000 csv {csv}"])
    try:
        poll_lines(s, 5)
        disk.fill()
        out = s.finish()
    finally:
        s.stop()
    assert f"Cannot write poll values to {csv}!\n" in out
    rows = csv.read_bytes().split(b"\r\n")
    assert rows[-1] == b""
    sep = b";" if b";" in rows[0] else b","
    assert len(rows) > 6
    assert all(row.count(sep) == rows[0].count(sep) for row in rows[1:-1]), rows


def test_poll_refuses_a_csv_name_that_is_only_a_folder(qv, pymodbus_server):
    names = [f"{qv.dir}/", ".csv", "."]
    r = qv.run("\n".join([*tcp_connection(0, pymodbus_server.port),
                          *(f"poll con0 hreg 1 2 times 1 csv {n}" for n in names), ""]))
    for n in names:
        assert f"times 1 csv {n}\n8th parameter: FILE\nQUORV" in r.out
    assert "Polls" not in r.out
    assert not (qv.dir / ".csv").exists() and not (qv.project() / ".csv").exists()
