#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz_seeds/<target>/:
valid RTU, ASCII and Modbus TCP requests and replies of every function the
program speaks (and an exception answer of each), laid out as each target
reads its input (see the comment at the top of each *_fuzz.cpp), command
lines, key sequences, catalogs and value texts. test.sh fuzzes a copy of
these. Run again after changing a target's input layout:
    python3 scripts/fuzz_seeds.py
Inputs a longer run found that raise coverage are kept beside them under
names starting with "found-"; this script leaves those alone."""
import hashlib
import struct
import zlib
from pathlib import Path

OUT = Path(__file__).resolve().parents[1] / "tests" / "fuzz_seeds"
ASCII, RTU, TCP = 0, 1, 2  # the program's order of the framings


def crc16(data: bytes) -> int:
    """Modbus CRC-16: polynomial 0xA001 (reflected 0x8005), start 0xFFFF;
    crc16(b"123456789") == 0x4B37."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


assert crc16(b"123456789") == 0x4B37


def rtu(message: bytes) -> bytes:
    return message + struct.pack("<H", crc16(message))


def ascii_frame(message: bytes) -> bytes:
    lrc = (-sum(message)) & 0xFF
    return b":" + (message + bytes([lrc])).hex().upper().encode() + b"\r\n"


def mbap(tid: int, message: bytes) -> bytes:
    return struct.pack(">HHH", tid, 0, len(message)) + message


def framed(framing: int, message: bytes, tid: int = 1) -> bytes:
    return {RTU: rtu, ASCII: ascii_frame}.get(framing, lambda m: mbap(tid, m))(message)


def words(*values):
    return b"".join(struct.pack(">H", v) for v in values)


# (function, request PDU, reply PDU) of every function, unit 1.
DEVICE_ID = bytes([0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00, 0x04]) + b"Qvnt" + \
    bytes([0x01, 0x02]) + b"QV" + bytes([0x02, 0x04]) + b"v0.1"
EXCHANGES = [
    (0x01, bytes([1]) + words(0, 10), bytes([1, 2, 0xCD, 0x01])),
    (0x02, bytes([2]) + words(1, 3), bytes([2, 1, 0x05])),
    (0x03, bytes([3]) + words(0, 2), bytes([3, 4]) + words(0x1234, 0xFFFF)),
    (0x04, bytes([4]) + words(4, 1), bytes([4, 2]) + words(111)),
    (0x05, bytes([5]) + words(2, 0xFF00), bytes([5]) + words(2, 0xFF00)),
    (0x06, bytes([6]) + words(3, 9), bytes([6]) + words(3, 9)),
    (0x0F, bytes([0x0F]) + words(0, 10) + bytes([2, 0xCD, 0x01]), bytes([0x0F]) + words(0, 10)),
    (0x10, bytes([0x10]) + words(0, 2) + bytes([4]) + words(1, 2), bytes([0x10]) + words(0, 2)),
    (0x08, bytes([8]) + words(0, 0xA537), bytes([8]) + words(0, 0xA537)),
    (0x11, bytes([0x11]), bytes([0x11, 6]) + b"QVNT" + bytes([0xFF, 0x01])),
    (0x2B, bytes([0x2B, 0x0E, 0x01, 0x00]), DEVICE_ID),
]
READS = [0x01, 0x02, 0x03, 0x04]
FRAMES_FUNCTIONS = [0x01, 0x02, 0x03, 0x04, 0x0F, 0x10]  # frames_fuzz and tcp_fuzz order


def exception(function):
    return bytes([function | 0x80, 2])


def with_unit(unit, pdu):
    return bytes([unit]) + pdu


def write(target: str, name: str, data: bytes):
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def frame_length():
    for f, request, reply in EXCHANGES:
        for framing, tag in ((RTU, "rtu"), (ASCII, "ascii"), (TCP, "tcp")):
            write("frame_length_fuzz", f"{tag}-{f:02x}-request",
                  framed(framing, with_unit(1, request)))
            write("frame_length_fuzz", f"{tag}-{f:02x}-reply", framed(framing, with_unit(1, reply)))
        write("frame_length_fuzz", f"rtu-{f:02x}-exception", rtu(with_unit(1, exception(f))))


def frames():
    for i, f in enumerate(FRAMES_FUNCTIONS):
        reply = next(r for g, _, r in EXCHANGES if g == f)
        for framing, tag in ((RTU, "rtu"), (ASCII, "ascii")):
            head = bytes([i, 0, 1, 1])
            write("frames_fuzz", f"{tag}-{f:02x}", head + framed(framing, with_unit(1, reply)))
            write("frames_fuzz", f"{tag}-{f:02x}-exception",
                  head + framed(framing, with_unit(1, exception(f))))
        # Values near the end of the buffer.
        write("frames_fuzz", f"rtu-{f:02x}-end", bytes([i, 0x27, 0x0E, 1]) +
              rtu(with_unit(1, reply)))


def poll_reply():
    cells = {0x01: 10, 0x02: 3, 0x03: 2, 0x04: 1}
    for i, f in enumerate(READS):
        reply = next(r for g, _, r in EXCHANGES if g == f)
        for framing, tag in ((ASCII, "ascii"), (RTU, "rtu"), (TCP, "tcp")):
            head = bytes([framing + 3 * i, cells[f] - 1, 1])
            write("poll_reply_fuzz", f"{tag}-{f:02x}", head + framed(framing, with_unit(1, reply)))
            write("poll_reply_fuzz", f"{tag}-{f:02x}-exception",
                  head + framed(framing, with_unit(1, exception(f))))
    # An MBAP length longer than what came.
    write("poll_reply_fuzz", "tcp-03-long", bytes([TCP + 3 * 2, 1, 1]) +
          struct.pack(">HHH", 1, 0, 300) + with_unit(1, bytes([3, 4]) + words(1, 2)))


def diag_frames():
    for f, _, reply in EXCHANGES:
        if f not in (0x08, 0x11, 0x2B):
            continue
        for framing, tag in ((ASCII, "ascii"), (RTU, "rtu"), (TCP, "tcp")):
            write("diag_frames_fuzz", f"{tag}-{f:02x}",
                  bytes([framing, f]) + framed(framing, with_unit(1, reply)))
            write("diag_frames_fuzz", f"{tag}-{f:02x}-exception",
                  bytes([framing, f]) + framed(framing, with_unit(1, exception(f))))


def slave():
    for f, request, _ in EXCHANGES:
        for framing, tag in ((ASCII, "ascii"), (RTU, "rtu"), (TCP, "tcp")):
            write("slave_fuzz", f"{tag}-{f:02x}", bytes([framing]) +
                  framed(framing, with_unit(1, request)))
        # Patterned buffer, broadcast, an address past the end.
        write("slave_fuzz", f"rtu-{f:02x}-broadcast", bytes([RTU | 4]) +
              rtu(with_unit(0, request)))
    write("slave_fuzz", "rtu-03-beyond", bytes([RTU]) + rtu(with_unit(1, bytes([3]) +
                                                                 words(9990, 20))))
    write("slave_fuzz", "tcp-10-short", bytes([TCP]) + mbap(
        1, with_unit(1, bytes([0x10]) + words(0, 3) + bytes([6]) + words(1))))


def tcp():
    # Each stream twice: to the receivers alone, and through the commands
    # (bit 5 of the first byte).
    def write_both(name: str, data: bytes):
        write("tcp_fuzz", name, data)
        write("tcp_fuzz", f"{name}-commands", bytes([data[0] | 0x20]) + data[1:])

    requests = b"".join(mbap(t + 1, with_unit(1, r)) for t, (_, r, _) in enumerate(EXCHANGES))
    write_both("slave-stream", bytes([1, 0x12, 0x34]) + requests)
    # A tcp protocol entry's unit id is 0 until one is given: the slave
    # answers units 0 and 255 there.
    for unit in (0, 255):
        answered = b"".join(mbap(t + 1, with_unit(unit, r))
                            for t, (_, r, _) in enumerate(EXCHANGES))
        write_both(f"slave-stream-unit{unit}", bytes([1, 0x56, 0x78]) + answered)
    write_both("slave-one-byte-pieces", bytes([1, 0, 0]) + requests[:40])
    for i, f in enumerate(FRAMES_FUNCTIONS):
        reply = next(r for g, _, r in EXCHANGES if g == f)
        write_both(f"master-{f:02x}", bytes([i << 1 | 0x10, 0x56, 0x78]) +
                   mbap(1, with_unit(0, reply)))
        write_both(f"master-{f:02x}-exception", bytes([i << 1 | 0x10, 0, 7]) +
                   mbap(1, with_unit(0, exception(f))))


def traffic_log():
    for f, request, reply in EXCHANGES:
        write("traffic_log_fuzz", f"rtu-{f:02x}", rtu(with_unit(1, request)))
        write("traffic_log_fuzz", f"ascii-{f:02x}", ascii_frame(with_unit(1, reply)))
        write("traffic_log_fuzz", f"tcp-{f:02x}", mbap(7, with_unit(1, reply)))
    write("traffic_log_fuzz", "rtu-bad-crc", with_unit(1, bytes([3, 2, 0, 1, 0, 0])))


SESSIONS = {
    "values": "let hreg 1 4660\nprint hreg 1 2\nvar x 5\nadd $x 1 2\nprint $x\n"
              "let hreg 1 230.5 f32 cdab\nprint hreg 1 f32 cdab\nconst k $FF\nprint $k\n",
    "calc": "var s hello\nupcase $s $s\nconcat $s $s world\nstrfind $x $s lo\nlength $x $s\n"
            "conv dec hex 255\nconv bin dec 0101\nmkcrc $x 123456789\nmklrc $x 0103000A0001\n"
            "bit $x 32768 15\navg $x 1 2\ninrange $x 1 10 10\nsqrt $x 2\nround $x 2.5 0\n",
    "script": "label loop\nfor $i 1 to 3 do print $i\nif $i = 3 then goto done\n"
              "goto loop\nlabel done\nprint done\n",
    "files": "savereg plant\nloadreg plant\nexpreg r.csv hreg 1 10\nexpreg r.xml hreg 1 10\n"
             "impreg r.xml\nsavecfg plant\nloadcfg plant\nexphis h\nsavescr s.scr\n"
             "loadscr s.scr\nlist\napplog a \"text $$1\" 3 $x\n",
    "connections": "set dev0 net eth0 1502\nset pro0 tcp 127.0.0.1\nset con0 dev0 pro0\nget con0\n"
                   "timing fast 200\ntiming\necho hex\necho off\nmblog t.log\nmblog\nmblog off\n",
    "help": "help\nhelp let\nver\ndate\nvarmon\ncolor 7 0 2 3 4\n",
}


def dispatch():
    for name, lines in SESSIONS.items():
        write("dispatch_fuzz", f"plain-{name}", bytes([0]) + lines.encode())
        write("dispatch_fuzz", f"terminal-{name}", bytes([1]) + lines.encode() + b"\x00y\x1b")


def key_input():
    keys = {
        "arrows": b"ab\x1b[A\x1b[B\x1b[C\x1b[D\r",
        "functions": b"\x1bOP\x1bOQ\x1b[15~\x1b[17~\x1b[24~\xff\x1b\xffx",
        "editing": b"\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x7f\x08\t",
        "cursor-report": b"\x1b[12;40Rabc\x1b[1;1R",
        "output": b"\x1b[2J\x1b[10;20Htext\r\n\x1b[K\x1b[1;24r\x1b[0m\x1b[31;44m",
    }
    for name, data in keys.items():
        write("key_input_fuzz", name, data)


def mo_file(entries, big_endian=False):
    """A GNU .mo catalog of (original, translation) pairs, sorted by original."""
    entries = sorted(entries)
    e = ">" if big_endian else "<"
    n = len(entries)
    originals_at, translations_at = 28, 28 + 8 * n
    strings_at = 28 + 16 * n
    body, originals, translations = b"", b"", b""
    for i, (original, _) in enumerate(entries):
        data = original.encode()
        originals += struct.pack(e + "II", len(data), strings_at + len(body))
        body += data + b"\0"
    for _, translation in entries:
        data = translation.encode()
        translations += struct.pack(e + "II", len(data), strings_at + len(body))
        body += data + b"\0"
    head = struct.pack(e + "IIIIIII", 0x950412DE, 0, n, originals_at, translations_at, 0, 0)
    return head + originals + translations + body


def translation():
    entries = [("", "Content-Type: text/plain; charset=UTF-8\n"),
               ("No such command!", "Kein solcher Befehl!"),
               ("quorvant.err05\x04Parameter(s) required!", "Parameter fehlen!"),
               ("Polls: ", "Abfragen: ")]
    little, big = mo_file(entries), mo_file(entries, big_endian=True)
    write("translation_fuzz", "little-endian", little)
    write("translation_fuzz", "big-endian", big)
    # The target also tries its input behind a magic number of its own.
    write("translation_fuzz", "after-magic", little[4:])


def wide_values():
    texts = {0: b"-123", 1: b"65535", 2: b"-70000", 3: b"4000000000", 4: b"230.5",
             5: b"-9000000000000000000", 6: b"18446744073709551615", 7: b"1e300"}
    for t, text in texts.items():
        for order in range(4):
            write("wide_values_fuzz", f"type{t}-order{order}",
                  bytes([t | order << 3]) + bytes([0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0])
                  + text)


def intent_record():
    """Records of a settings set and of a register image as a save writes
    them (see sys/intent_record.h), one with the room taken after it."""
    def record(files):
        body = b"quorvant file set\n" + b"".join(
            b"file %d %08x %s %s %s\n" % (len(data), zlib.crc32(data), suffix, old, target)
            for data, suffix, old, target in files)
        return body + b"end %08x\n" % zlib.crc32(body)
    settings = record([(bytes(192), b"Ab12Cd", b"OLD", b"/srv/qv/default/plant.ddt"),
                       (bytes(192), b"xY9z0Q", b"OLD", b"/srv/qv/default/plant.pdt"),
                       (bytes(24), b"000000", b"NONE", b"/srv/qv/default/plant.cdt")])
    image = record([(bytes(19998), b"QQqq11", b"NONE", b"my%20plant%25.bdt"),
                    (bytes(39996), b"ZZzz99", b"NONE", b"my%20plant%25.wdt")])
    write("intent_record_fuzz", "settings", settings)
    write("intent_record_fuzz", "image-with-room", image + bytes(64))
    write("intent_record_fuzz", "cut-short", settings[:100])


def http_request():
    """Request heads as scrapers and browsers send them, and a few broken ones."""
    heads = {
        "scrape": b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9502\r\nUser-Agent: Prometheus/2.42.0\r\n"
                  b"Accept: text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\nAccept-Encoding: gzip\r\n"
                  b"X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n",
        "http10-lf": b"GET /metrics?x=1 HTTP/1.0\n\n",
        "head": b"\r\nHEAD / HTTP/1.1\r\nConnection: close\r\n\r\n",
        "folded": b"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n",
        "cut": b"GET /metrics HTTP/1.1\r\nHost: a",
        "long": b"GET /metrics HTTP/1.1\r\nX: " + b"a" * 600 + b"\r\n\r\n",
    }
    for name, head in heads.items():
        write("http_request_fuzz", name, head)


def record_log():
    """Spool files: records of line-protocol batches, one torn at its end, one
    whose checksum does not match."""
    def record(payload):
        return struct.pack("<II", len(payload), zlib.crc32(payload)) + payload
    lines = b"con0,connection=con0,unit=1 voltage=230.1 1798207460328000000\n"
    whole = b"QVSPOOL1" + record(lines) + record(lines * 3)
    write("record_log_fuzz", "two", whole)
    write("record_log_fuzz", "torn", whole + record(lines)[:20])
    write("record_log_fuzz", "bad-crc", whole + record(b"x")[:-1] + b"y")
    write("record_log_fuzz", "empty", b"QVSPOOL1")


def site_file():
    """Site files: a whole one, and pieces of the faults a reader refuses."""
    whole = (b"# a site\n[site]\nname = plant1\nevery = 1000   # ms\n\n"
             b"[line bus1]\ndevice = /dev/ttyUSB0\nbaud = 9600\nformat = 8e1\n"
             b"framing = rtu\ntimeout = 300\ngap = 5\nrs485 = on\nrts_before = 10\necho = off\n"
             b"[device meter1]\nline = bus1\nunit = 3\nmap = em24.csv\nevery = 1000\n"
             b"[device plc1]\nhost = 127.0.0.1\nport = 502\nprotocol = tcp\nunit = 1\n"
             b"map = plc1.csv\nretries = 2\nsingle_connection = on\nbusy_wait = 50\n"
             b"degrade_after = 3\ndegrade_every = 10000\nmap_gap = 4\nmap_max = 60\n"
             b"[csv]\nfolder = out\n[mqtt]\nprefix = site/a\nset = on\n")
    write("site_file_fuzz", "whole", whole)
    write("site_file_fuzz", "bad-map", b"[device a]\nhost = h\nmap = bad.csv\n")
    write("site_file_fuzz", "outputs", b"[prometheus]\nlisten = 127.0.0.1:9600\n"
          b"[influx]\nurl = http://h\ndatabase = d\nbatch = 10\nflush_ms = x\nspool_mb = 0\n"
          b"[json]\nfile = lines\n")
    write("site_file_fuzz", "shard", b"[site]\nshard = 2/3\n[device a]\nhost = h\nmap = m.csv\n"
          b"[device b]\nhost = h\nmap = m.csv\n")
    write("site_file_fuzz", "faults", b"[site\nx\n[line a]\n[line b]\ndevice = p\n"
          b"[line c]\ndevice = p\n[device d]\nline = z\nhost = h\n[device d]\n; c\n")


def codec():
    """Unit and function, then a frame of any codec: the target tries it as
    a frame of each."""
    for f, request, reply in EXCHANGES:
        for framing, tag in ((RTU, "rtu"), (ASCII, "ascii"), (TCP, "tcp")):
            for role, pdu in (("request", request), ("reply", reply), ("exception", exception(f))):
                write("codec_fuzz", f"{tag}-{f:02x}-{role}",
                      bytes([1, f]) + framed(framing, with_unit(1, pdu), tid=7))
    write("codec_fuzz", "rtu-03-bad-crc", bytes([1, 3]) + with_unit(1, bytes([3, 2, 0, 1, 0, 0])))
    write("codec_fuzz", "ascii-03-lower-case", bytes([1, 3]) +
          ascii_frame(with_unit(1, EXCHANGES[2][2])).lower())


MAP_HEADER = "name,table,address,type,order,scale,offset,unit,access,description\n"


def map_file():
    """Map files: the demo's, one of every type and order, the separators,
    quotes and comments a spreadsheet writes, and files with errors."""
    demo = (MAP_HEADER +
            "voltage,hreg,1,u16,,0.1,,V,r,Voltage L1\n"
            "frequency,hreg,2,u16,,0.01,,Hz,r,Line frequency\n"
            "temperature,hreg,3,s16,,0.1,,C,r,Cabinet temperature\n"
            "counter,hreg,6,u32,,,,,r,\"Energy pulses, 32 bits\"\n"
            "setpoint,hreg,8,u16,,,,,rw,A value to change\n"
            "model,hreg,11,text4,,,,,r,Model name\n"
            "year,ireg,1,u16,,,,,,Year of manufacture\n"
            "relay1,coil,1,,,,,,,Relay 1\n"
            "door,dinp,1,,,,,,,Door contact\n")
    write("map_file_fuzz", "demo", demo.encode())
    types = ["s16", "u16", "s32", "u32", "f32", "s64", "u64", "f64", "bit0", "bit15", "text1",
             "text125"]
    rows = [f"p{i},{'ireg' if i % 2 else 'hreg'},{1 + 10 * i},{t},{order},{scale},{offset},u,,d"
            for i, (t, order, scale, offset) in enumerate(
                (t, ["abcd", "cdab", "badc", "dcba"][i % 4] if not t.startswith(("bit", "text"))
                 else "", ["", "0.5", "-2", "1e-3"][i % 4], ["", "-40", "0.25", ""][i % 4])
                for i, t in enumerate(types))]
    rows.append("last,hreg,9996,u64,,,,,,the last cells")
    rows.append("bits,coil,9999,bool,,,,,rw,")
    write("map_file_fuzz", "every-type", (MAP_HEADER + "\n".join(rows) + "\n").encode())
    write("map_file_fuzz", "semicolons-quotes-comments",
          ("# exported\r\nDescription;Address;Table;Name;Unit\r\n"
           "\"Say \"\"hi\"\"; twice\";7;hreg;greeting;\"\"\r\n"
           "# a comment row\r\n;8;HREG;Second.Point-2;°C\r\n").encode("utf-8"))
    write("map_file_fuzz", "byte-order-mark", b"\xef\xbb\xbf" + demo.encode())
    write("map_file_fuzz", "errors",
          (MAP_HEADER + "voltage,hreg,1,u16,,,,,,\nVOLTAGE,hreg,2,u16,,,,,,\n"
           "x,table,3,u16,,,,,,\ny,hreg,9999,u32,,,,,,\nz,hreg,1,u16,zyxw,0,,,rx,\n"
           "\"open quote,hreg,4\n").encode())
    write("map_file_fuzz", "header-only", MAP_HEADER.encode())


def mqtt_text():
    """Byte 0 is the topic's length, then the topic, then the payload."""
    def request(topic: bytes, payload: bytes) -> bytes:
        return bytes([len(topic)]) + topic + payload
    set_topic = b"quorvant/default/con0/voltage/set"
    for name, payload in (("number", b"230.5"), ("blanks-sign-exponent", b"  -1.5e3 "),
                          ("plus", b"+7"), ("hex", b"0x10"), ("nan", b"nan"),
                          ("json-controls", b'{"v": "a\tb\x01\\"}\n')):
        write("mqtt_text_fuzz", f"set-{name}", request(set_topic, payload))
    write("mqtt_text_fuzz", "two-levels", request(b"quorvant/default/con0/a/b/set", b"1"))
    write("mqtt_text_fuzz", "leading-slash", request(b"/site/a", b"1"))
    write("mqtt_text_fuzz", "wildcards", request(b"quorvant/+/con0/#", b"1"))
    write("mqtt_text_fuzz", "utf8", request("quorvant/default/con0/Spannung_°/set".encode(),
                                            b"3"))
    write("mqtt_text_fuzz", "bad-utf8", request(b"site/\xc3\x28", b"\xff\xfe"))


def broker_hosts():
    """The [mqtt] hosts value as it stands."""
    for name, text in (("names", b"node1.plant:1883,node2.plant:1884"),
                       ("ipv6-and-default-port", b" [::1]:1883 , [fe80::1%eth0], 10.0.0.7"),
                       ("bare-ipv6", b"::1:1883"), ("empty-entry", b"a,,b"),
                       ("bad-port", b"h:65536,h:0")):
        write("broker_hosts_fuzz", name, text)


def tls_role():
    """The role extension's DER (one UTF8String) and, the same bytes read as
    text, a rights value of a roles section."""
    def utf8_string(text: bytes) -> bytes:
        n = len(text)
        length = bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else \
            bytes([0x82, n >> 8, n & 0xFF])
        return b"\x0c" + length + text
    for name, text in (("operator", b"operator"), ("utf8", "Bediener-ä".encode()),
                       ("long-form", b"r" * 200), ("longest", b"r" * 255),
                       ("too-long", b"r" * 256), ("control", b"op\x01")):
        write("tls_role_fuzz", f"role-{name}", utf8_string(text))
    write("tls_role_fuzz", "role-trailing-byte", utf8_string(b"operator") + b"\x00")
    write("tls_role_fuzz", "role-printable-string", b"\x13\x08operator")
    for name, text in (("all", b"all"), ("codes", b"1, 2,3 ,4,15,16"), ("highest", b"255"),
                       ("out-of-range", b"0,256"), ("empty", b"")):
        write("tls_role_fuzz", f"rights-{name}", text)


def catalog_usages():
    """The usage texts of the catalog by key ("usg98"), as the program has them."""
    import re
    source = (OUT.parents[1] / "src" / "shell" / "catalog_texts.cpp").read_text()
    usages = {}
    for key, text in re.findall(r'\{"quorvant\.(usg\d+)", "((?:[^"\\]|\\.)*)"\}', source):
        usages[key] = text.encode().decode("unicode_escape").encode("latin-1")
    return usages


def completion():
    """Byte 0 (taken modulo the size) ends the usage text that starts at
    byte 1; the rest are keys, each an edit by its value modulo 12 (9-11:
    typed as it is)."""
    usages = catalog_usages()
    typing = b"-9EQ]ijkuvw" * 3
    keys = {
        "typing": typing,
        "editing": typing + bytes([0, 0, 1, 2, 3, 6, 5, 4, 7]) + typing + bytes([8, 8]),
        "long-line": typing * 12,
        "controls": bytes(range(0x00, 0x20)) + b"\x7f\x9b" + typing,
    }
    for key in ("usg03", "usg06", "usg11", "usg15", "usg73", "usg98", "usg100"):
        usage = usages[key][:250]
        for name, typed in keys.items():
            write("completion_fuzz", f"{key}-{name}", bytes([len(usage) + 1]) + usage + typed)


def simulation():
    """A sim column entry of each word for the points of simulation_fuzz.cpp
    (byte 0 the point, bytes 1-4 the moment in ms, byte 5 the read)."""
    entries = [(0, b"const 42"), (1, b"ramp -100 100 10"), (2, b"sine 0 1000 60"),
               (4, b"random -5.5 5.5"), (3, b"walk -400 400 2"), (6, b"counter 7 0.5"),
               (7, b"counter -1000"), (5, b"sine -1e300 1e300 0.001"), (8, b"toggle 2"),
               (10, b"toggle 0.25"), (11, b"text Sim 8"), (12, b"follow q"), (0, b"follow Q"),
               (9, b"const TRUE"), (0, b"exception 6"), (13, b"walk 1 65 0.001")]
    for n, (point, entry) in enumerate(entries):
        word = entry.split()[0].decode()
        write("simulation_fuzz", f"{n:02d}-{word}",
              bytes([point]) + struct.pack(">I", 1234567 * (n + 1)) + bytes([n]) + entry)


def varint(n: int) -> bytes:
    out = b""
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def field(number: int, wire: int, body: bytes) -> bytes:
    """A protocol buffers field: its key, then the body (a length first for wire 2)."""
    key = varint(number << 3 | wire)
    return key + (varint(len(body)) + body if wire == 2 else body)


def sparkplug_payload():
    """Commands as a host sends them: a rebirth, writes of each value kind by
    name and by alias, properties, and a few broken ones."""
    def metric(*parts: bytes) -> bytes:
        return field(2, 2, b"".join(parts))
    ts = field(1, 0, varint(1798207460328))
    rebirth = metric(field(1, 2, b"Node Control/Rebirth"), field(4, 0, varint(11)),
                     field(14, 0, varint(1)))
    write("sparkplug_payload_fuzz", "ncmd-rebirth", ts + rebirth)
    write("sparkplug_payload_fuzz", "dcmd-double",
          ts + metric(field(1, 2, b"setpoint"), field(4, 0, varint(10)),
                      field(13, 1, struct.pack("<d", 21.5))))
    write("sparkplug_payload_fuzz", "dcmd-alias-int",
          ts + metric(field(2, 0, varint(5)), field(4, 0, varint(2)),
                      field(10, 0, varint(0xFFFFFFFF))) + field(3, 0, varint(7)))
    write("sparkplug_payload_fuzz", "dcmd-long-float-string",
          metric(field(4, 0, varint(4)), field(11, 0, varint(2**64 - 1))) +
          metric(field(4, 0, varint(9)), field(12, 5, struct.pack("<f", 1.5))) +
          metric(field(4, 0, varint(12)), field(15, 2, b"QV-21")))
    props = field(1, 2, b"engUnit") + field(2, 2, field(1, 0, varint(12)) + field(8, 2, b"V")) + \
        field(1, 2, b"engLow") + field(2, 2, field(1, 0, varint(10)) +
                                       field(6, 1, struct.pack("<d", 0.0)))
    write("sparkplug_payload_fuzz", "birth-properties",
          metric(field(1, 2, b"voltage"), field(9, 2, props), field(7, 0, varint(1))))
    write("sparkplug_payload_fuzz", "cut-short", (ts + rebirth)[:-3])
    write("sparkplug_payload_fuzz", "huge-length", field(2, 2, b"")[:1] + varint(2**40))


def main():
    for builder in (frame_length, frames, poll_reply, diag_frames, slave, tcp, traffic_log,
                    dispatch, key_input, translation, wide_values, intent_record, codec,
                    map_file, mqtt_text, broker_hosts, tls_role, completion, simulation,
                    http_request, record_log, sparkplug_payload, site_file):
        builder()
    total = sum(p.stat().st_size for p in OUT.rglob("*") if p.is_file())
    digest = hashlib.sha256(b"".join(p.read_bytes() for p in sorted(OUT.rglob("*"))
                                     if p.is_file())).hexdigest()[:12]
    print(f"{OUT}: {total} bytes, digest {digest}")


if __name__ == "__main__":
    main()
