"""A small MQTT server of the tests' own, on 127.0.0.1, for what Debian's
mosquitto will not do on demand: speak 3.1.1 only (an MQTT 5 connect is
refused by its protocol level, as the 3.1.1 standard says), refuse a
subscription (SUBACK 0x80), and flood a client with messages at a set rate.
It serves one client at a time in a thread of its own; every wait is bounded
and `close()` ends it."""
import socket
import struct
import threading
import time

CONNECT, CONNACK, PUBLISH, PUBACK = 1, 2, 3, 4
SUBSCRIBE, SUBACK, UNSUBSCRIBE, UNSUBACK = 8, 9, 10, 11
PINGREQ, PINGRESP, DISCONNECT = 12, 13, 14


def varint(n):
    out = b""
    while True:
        n, digit = n >> 7, n & 0x7F
        out += bytes([digit | (0x80 if n else 0)])
        if not n:
            return out


def packet(kind, flags, body):
    return bytes([kind << 4 | flags]) + varint(len(body)) + body


def text(s):
    data = s.encode()
    return struct.pack(">H", len(data)) + data


class Connection:
    """One client's socket: whole packets in, packets out under a lock."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()
        self.level = 4
        self.buffer = b""

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        self.buffer += chunk

    def read(self):
        """(kind, flags, body) of the next packet."""
        while True:
            if len(self.buffer) >= 2:
                length, shift, i = 0, 0, 1
                while i < len(self.buffer) and i <= 4:
                    b = self.buffer[i]
                    length |= (b & 0x7F) << shift
                    shift += 7
                    i += 1
                    if not b & 0x80:
                        if len(self.buffer) >= i + length:
                            head, body = self.buffer[0], self.buffer[i:i + length]
                            self.buffer = self.buffer[i + length:]
                            return head >> 4, head & 0x0F, body
                        break
            self._fill()


class FakeBroker:
    """`levels`: the protocol levels taken (4 is 3.1.1, 5 is MQTT 5);
    `suback`: the code every subscription gets (None grants QoS 1)."""

    def __init__(self, levels=(4, 5), suback=None):
        self.levels = levels
        self.suback = suback
        self.connects = []        # the protocol level of each CONNECT
        self.subscriptions = []   # filters asked for
        self.published = []       # (topic, payload) the client sent
        self.lock = threading.Lock()
        self.client = None        # the Connection once it is taken
        self.taken = threading.Event()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.server.settimeout(0.2)
        while not self.stopped:
            try:
                sock, _ = self.server.accept()
            except OSError:
                continue
            sock.settimeout(30)
            try:
                self._talk(Connection(sock))
            except (OSError, ConnectionError):
                pass
            finally:
                sock.close()

    def _talk(self, c):
        kind, _, body = c.read()
        if kind != CONNECT:
            return
        name_length = struct.unpack(">H", body[:2])[0]
        c.level = body[2 + name_length]
        with self.lock:
            self.connects.append(c.level)
        if c.level not in self.levels:
            # A 3.1.1 server answers an unknown level with its own CONNACK.
            c.send(packet(CONNACK, 0, b"\x00\x01"))
            return
        c.send(packet(CONNACK, 0, b"\x00\x00" + (b"\x00" if c.level == 5 else b"")))
        self.client = c
        self.taken.set()
        while not self.stopped:
            kind, flags, body = c.read()
            v5 = c.level == 5
            if kind == PUBLISH:
                qos = (flags >> 1) & 3
                n = struct.unpack(">H", body[:2])[0]
                topic, at = body[2:2 + n].decode(), 2 + n
                packet_id = body[at:at + 2]
                at += 2 if qos else 0
                if v5:
                    at += 1 + body[at]  # short properties only
                with self.lock:
                    self.published.append((topic, body[at:].decode("latin-1")))
                if qos:
                    c.send(packet(PUBACK, 0, packet_id))
            elif kind == SUBSCRIBE:
                packet_id, at = body[:2], 2 + (1 + body[2] if v5 else 0)
                codes = b""
                while at < len(body):
                    n = struct.unpack(">H", body[at:at + 2])[0]
                    with self.lock:
                        self.subscriptions.append(body[at + 2:at + 2 + n].decode())
                    at += 3 + n
                    codes += bytes([1 if self.suback is None else self.suback])
                c.send(packet(SUBACK, 0, packet_id + (b"\x00" if v5 else b"") + codes))
            elif kind == UNSUBSCRIBE:
                c.send(packet(UNSUBACK, 0, body[:2] + (b"\x00\x00" if v5 else b"")))
            elif kind == PINGREQ:
                c.send(packet(PINGRESP, 0, b""))
            elif kind == DISCONNECT:
                return

    def wait_for_client(self, timeout=15):
        assert self.taken.wait(timeout), "no client connected"
        return self.client

    def publish(self, topic, payload, retain=False):
        """A QoS 0 message to the client."""
        c = self.client
        body = text(topic) + (b"\x00" if c.level == 5 else b"") + payload.encode()
        c.send(packet(PUBLISH, 1 if retain else 0, body))

    def flood(self, topics, per_second, seconds):
        """QoS 0 messages 1, 2, 3 ... to the topics in turn at `per_second`
        for `seconds`, sent in batches every 10 ms; returns how many went."""
        c = self.client
        props = b"\x00" if c.level == 5 else b""
        start, sent = time.monotonic(), 0
        while (elapsed := time.monotonic() - start) < seconds:
            due = int(elapsed * per_second)
            batch = b"".join(packet(PUBLISH, 0, text(topics[n % len(topics)]) + props +
                                    str(n).encode())
                             for n in range(sent + 1, due + 1))
            if batch:
                c.send(batch)
            sent = max(sent, due)
            time.sleep(0.01)
        return sent

    def sent_to(self, topic):
        with self.lock:
            return [p for t, p in self.published if t == topic]

    def close(self):
        self.stopped = True
        self.server.close()
        if self.client:
            try:
                self.client.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.thread.join(10)
