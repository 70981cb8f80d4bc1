"""collect's live screen on a pseudo-terminal, against the libmodbus TCP
server on 127.0.0.1 (started and stopped by its process id) and a port
where nothing answers: a row a device with its state, Enter shows the
chosen device's points, Esc goes back and then ends; the screen follows the
window from 80x25 to 120x40."""
import re

import peers
from tty_support import DOWN, ESC, UP, Tty

KEYS = "<Up>/<Down> device  <Enter> points  <Esc> end"


def row_with(s, text):
    return next((s.row(n) for n in range(1, s.rows + 1) if text in s.row(n)), "")


def test_devices_points_back_and_resize(qv, tcp_binary):
    server = peers.tcp_server(tcp_binary)
    dead = peers.free_port()
    try:
        server.set("hreg", 1, [230, 50])
        folder = qv.project()
        folder.mkdir()
        (folder / "em.csv").write_text("name,table,address,type,unit\n"
                                       "voltage,hreg,1,u16,V\nfreq,hreg,2,u16,Hz\n")
        (folder / "t.ini").write_text(
            f"[site]\nname = t\nevery = 100\n"
            f"[device live]\nhost = 127.0.0.1\nport = {server.port}\nmap = em.csv\n"
            f"[device dead]\nhost = 127.0.0.1\nport = {dead}\nmap = em.csv\n")
        t = Tty(qv, utf8=True)
        t.keys("site t.ini\r", "collect\r")
        t.until(lambda s: s.row(1).startswith("t   outputs: none") and s.row(25).startswith(KEYS)
                and re.match(r"live +127\.0\.0\.1:\S+ +ok ", s.row(5))
                and re.match(r"dead .* (failed|degraded) .* [1-9]\d* +0 +0 +0 *$", s.row(6)),
                "the devices at 80x25")
        # The chosen row is drawn inverted.
        assert t.screen.cell_colours(5, 1) != t.screen.cell_colours(6, 1)
        t.resize(40, 120)
        t.until(lambda s: s.row(40).startswith(KEYS)
                and re.match(r"live +127\.0\.0\.1:\d+ tcp +ok ", s.row(5))
                and not s.row(25).strip(), "the devices at 120x40")
        t.keys(DOWN, UP, "\r")
        t.until(lambda s: s.row(1).startswith("live ") and re.match(r"voltage +230 +V", s.row(4))
                and re.match(r"freq +50 +Hz", s.row(5))
                and s.row(40).startswith("<Up>/<Down> point  <Esc> back"), "live's points")
        t.keys(ESC)
        t.until(lambda s: s.row(40).startswith(KEYS) and s.row(6).startswith("dead "),
                "the devices again")
        t.keys(ESC)
        t.until(lambda s: re.match(r"live: \d+ polls, 0 errors", row_with(s, "live: "))
                and row_with(s, "dead: "), "the summary")
        t.keys("exit\r")
        assert t.finish().exitstatus == 0
    finally:
        server.stop()
