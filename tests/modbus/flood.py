"""A connection flood against a listener on 127.0.0.1, for the tests and the
benchmark of the servers: `rate` TCP connects a second (None: as many as
go), at most `most_open` at once (the oldest closed with a reset, so that no port is held
in TIME_WAIT), no byte sent on any. It runs in a process of its own, so that
it takes no time from the clients it competes with, and ends after `seconds`
or `count` connects, or when it is stopped."""
import collections
import multiprocessing
import socket
import struct
import time

from peers import wait_until

LINGER_RESET = struct.pack("ii", 1, 0)


def _flood(port, seconds, count, most_open, rate, made, stop):
    held = collections.deque()
    start = time.monotonic()
    end = start + seconds
    n = 0
    while not stop.is_set() and n < count and time.monotonic() < end:
        ahead = start + n / rate - time.monotonic() if rate else 0
        if ahead > 0:
            time.sleep(ahead)
        for _ in range(100):
            s = socket.socket()
            s.setblocking(False)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, LINGER_RESET)
            s.connect_ex(("127.0.0.1", port))
            held.append(s)
            if len(held) > most_open:
                held.popleft().close()
        n += 100
        made.value = n
    for s in held:
        s.close()


class Flood:
    """The flood at `port`, running once it is made."""

    def __init__(self, port, seconds=60.0, count=10_000_000, most_open=200, rate=20_000):
        context = multiprocessing.get_context("fork")
        self._made = context.Value("q", 0, lock=False)
        self._stop = context.Event()
        self.proc = context.Process(target=_flood, daemon=True,
                                    args=(port, seconds, count, most_open, rate, self._made,
                                          self._stop))
        self.proc.start()
        self.wait_for(100)

    @property
    def made(self):
        """The connects made so far."""
        return self._made.value

    def running(self):
        return self.proc.is_alive()

    def wait_for(self, more, timeout=30.0):
        """Returns once `more` connects have been made from now."""
        goal = self.made + more
        wait_until(lambda: self.made >= goal or not self.running(), timeout, "the flood",
                   interval=0.001)

    def stop(self):
        """Ends the flood (by its process id, if asking is not enough); the
        connects it made."""
        self._stop.set()
        self.proc.join(10)
        if self.proc.is_alive():
            self.proc.kill()
            self.proc.join(10)
        return self.made
