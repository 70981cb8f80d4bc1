"""A poll on a pseudo-terminal whose window shrinks below 80x25: the polls,
the csv file and the broker go on while only the size message shows, and the
view comes back when the window grows, against the pymodbus TCP server and
mosquitto."""
import re

import pytest

import broker as mq
from tty_support import ESC, Tty

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"
SMALL = "Minimal terminal size is 80x25!"


def csv_rows(path):
    return path.read_text().splitlines()[1:] if path.exists() else []


@pytest.mark.parametrize("args,top", [((), 1), (("-f",), 2)])
def test_a_poll_goes_on_while_the_window_is_too_small(qv, broker, slave, args, top):
    slave.set("hreg", 1, [5, 6])
    mq.write_settings(qv, broker.port)
    sub = mq.Subscriber(broker, ["quorvant/default/con0"])
    t = Tty(qv, args=args, utf8=True)
    for command in [f"set dev0 net eth0 {slave.port}", "set pro0 tcp 127.0.0.1",
                    "set con0 dev0 pro0", "poll con0 hreg 1 2 every 100 csv t mqtt json"]:
        t.keys(command + "\r")
    t.until(lambda s: s.row(top + 4).rstrip() == "   1     5", "the view")
    csv = qv.project() / "t.csv"
    t.resize(20, 60)
    t.until(lambda s: s.row(1).startswith(SMALL), "the size message")
    rows, published = len(csv_rows(csv)), len(sub.on("quorvant/default/con0"))
    # Three seconds of polls while the message stands, each in the file and
    # at the broker.
    t.until(lambda s: len(csv_rows(csv)) >= rows + 30, "30 more rows in the csv file")
    sub.wait(lambda l: len(l.on("quorvant/default/con0")) >= published + 30)
    assert t.screen.row(1).startswith(SMALL)
    assert all(not t.screen.row(n).strip() for n in range(2, 21)), t.screen.dump()
    t.resize(25, 80)
    t.until(lambda s: s.row(top + 4).rstrip() == "   1     5" and
            s.row(top + 1).startswith("Polls: "), "the view again")
    t.keys(ESC)
    t.until(lambda s: s.row(top).startswith("Polls: "), "the summary")
    summary = t.screen.row(top).rstrip()
    lines = csv_rows(csv)
    assert all(re.fullmatch(f"{STAMP},5,6", line) for line in lines), lines
    assert re.fullmatch(rf"Polls: {len(lines)}, errors: 0, mean response time: [\d.]+ ms"
                        r"(, skipped slots: \d)?", summary), summary
    t.keys("exit\r")
    assert t.finish().exitstatus == 0
