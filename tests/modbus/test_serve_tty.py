"""mbsrv at the prompt of a terminal that stops reading: the libmodbus client
is served all the same, whatever the echo writes, and the terminal is in step
again once it reads."""
import re

import pytest

import peers
from slave_support import tcp_connection
from tty_support import ESC, PROMPT, Tty, prompt_row


TYPED = r'print "in\ step"'


def rows_with(screen, text):
    return [n for n in range(1, screen.rows + 1) if text in screen.row(n)]


@pytest.mark.parametrize("echo,args", [("off", ()), ("hex", ()), ("hex", ("-f",))])
def test_a_terminal_that_stops_reading_does_not_stop_the_server(qv, tcp_binary, echo, args):
    port = peers.free_port()
    t = Tty(qv, args=args)
    prompt_row(t)
    for line in [f"echo {echo}", *tcp_connection(0, port, 1), "mbsrv con0"]:
        t.keys(line + "\r")
    t.until(lambda s: rows_with(s, f"Listening on 127.0.0.1:{port}"), "the server listening")
    t.pump()
    written = len(t.raw)
    # From here on nothing reads the terminal: what the server writes fills
    # the pseudo-terminal's buffer (the hex echo of 4,000 requests and their
    # answers is some 300 kB) and a write to it would wait for ever.
    client = peers.tcp_client(tcp_binary, port)
    try:
        reads, failed, _ = client.command("batch 4000 hreg 1 1").split()
        assert (reads, failed) == ("4000", "0")
    finally:
        client.stop()
    t.pump()
    if echo == "off":
        assert t.raw[written:] == "", "nothing drawn, nothing written"
    t.keys(ESC)
    t.until(lambda s: rows_with(s, "Requests: 4000, exceptions: 0"), "the counts")
    counts = rows_with(t.screen, "Requests: 4000")[-1]
    assert re.fullmatch(r"Requests: 4000, exceptions: 0, clients: 1",
                        t.screen.row(counts).rstrip()), t.screen.dump()
    # The terminal is in step again: the prompt under the counts, a line
    # typed then shows where it belongs, in the colours of the settings.
    t.row_is(counts + 1, PROMPT)
    t.keys(TYPED + "\r")

    def answered(s):
        typed = rows_with(s, PROMPT + TYPED)
        return typed and typed[-1] < s.rows and s.row(typed[-1] + 1).rstrip() == "in step"
    t.until(answered, "the answer under its line")
    shown = rows_with(t.screen, PROMPT + TYPED)[-1] + 1
    assert t.screen.cell_colours(shown, 1)[0] in (None, 7)
    t.keys("exit\r")
    assert t.finish().exitstatus == 0
