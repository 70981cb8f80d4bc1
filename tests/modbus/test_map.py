"""Register maps through the built binary: map files good and hostile, every
type and order against Python's struct, scaling round trips, and reads
merged into few requests against the libmodbus TCP server with holes in its
map (exception 2), checked in the traffic log; writes by name, refused for
read-only points and values out of range. Every server is started on a free
port of 127.0.0.1 and stopped by its process id."""
import math
import random
import re
import struct

import pytest

import peers
from slave_support import tcp_connection

FORMATS = {"s16": ">h", "u16": ">H", "s32": ">i", "u32": ">I", "f32": ">f", "s64": ">q",
           "u64": ">Q", "f64": ">d"}
ORDERS = ["abcd", "cdab", "badc", "dcba"]
TLOG = re.compile(r"^\S+ (TX|RX) \S+((?: [0-9A-F]{2})*)")


def write_map(qv, name, text):
    folder = qv.project()
    folder.mkdir(exist_ok=True)
    (folder / name).write_text(text)


def registers(fmt, value, order):
    """The registers of a value in a word order, lowest address first."""
    raw = struct.pack(fmt, value)
    words = [raw[i:i + 2] for i in range(0, len(raw), 2)]
    if order in ("cdab", "dcba"):
        words.reverse()
    if order in ("badc", "dcba"):
        words = [w[::-1] for w in words]
    return [int.from_bytes(w, "big") for w in words]


def printed_values(out):
    """name -> (value, unit) of the name,value,unit lines print map writes to a
    pipe; the first line of each name."""
    got = {}
    for line in out.splitlines():
        parts = line.split(",")
        if len(parts) == 3 and re.fullmatch(r"[A-Za-z0-9_.-]+", parts[0]):
            got.setdefault(parts[0], (parts[1], parts[2]))
    return got


def sample(typ, rng):
    if typ.startswith("f"):
        return rng.choice([1.5, -230.25, 3.0e-5, 123456.0, -1.0e30 if typ == "f64" else -7.75])
    bits = int(typ[1:])
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if typ[0] == "s" else (0, (1 << bits) - 1)
    return rng.choice([lo, hi, rng.randint(lo, hi)])


def test_every_type_and_order_matches_struct(qv):
    rng = random.Random(21)
    rows, stores, expected, address = [], [], {}, 1
    for typ, fmt in FORMATS.items():
        for order in ORDERS:
            name = f"{typ}_{order}"
            value = sample(typ, rng)
            rows.append(f"{name},hreg,{address},{typ},{order}")
            stores.append(f"let map con0 {name} {value!r}")
            expected[name] = (address, registers(fmt, value, order), value)
            address += len(registers(fmt, value, order))
    # Decoding the other way: cells set one by one, the values shown.
    decode = {}
    for typ, fmt in FORMATS.items():
        for order in ORDERS:
            name = f"d_{typ}_{order}"
            count = struct.calcsize(fmt) // 2
            cells = [rng.randrange(0x10000) for _ in range(count)]
            if typ.startswith("f"):
                cells[0] &= 0x3FFF  # a finite value in every order
                cells[-1] &= 0x3FFF
            rows.append(f"{name},hreg,{address},{typ},{order}")
            stores += [f"let hreg {address + i} {c}" for i, c in enumerate(cells)]
            decode[name] = (fmt, order, cells)
            address += count
    write_map(qv, "types.csv", "name,table,address,type,order\n" + "\n".join(rows) + "\n")
    prints = [f"print hreg {a} {len(cells)}" for a, cells, _ in expected.values()]
    r = qv.script("\n".join(["map con0 types.csv", *stores, *prints, "print map con0"]) + "\n")
    assert r.returncode == 0, r.out
    lines = r.out.splitlines()
    cell_lines = [l for l in lines if re.fullmatch(r"(\d+ )+", l)]
    assert len(cell_lines) == len(expected)
    for (name, (_, cells, _)), line in zip(expected.items(), cell_lines):
        assert [int(v) for v in line.split()] == cells, name
    shown = printed_values(r.out)
    for name, (_, _, value) in expected.items():
        got = shown[name][0]
        if isinstance(value, float):
            assert math.isclose(float(got), value, rel_tol=1e-6 if "f32" in name else 1e-14), name
        else:
            assert int(got) == value, name
    for name, (fmt, order, cells) in decode.items():
        # The registers back to the value's bytes, most significant first.
        words = [c.to_bytes(2, "big") for c in cells]
        if order in ("badc", "dcba"):
            words = [w[::-1] for w in words]
        if order in ("cdab", "dcba"):
            words.reverse()
        value = struct.unpack(fmt, b"".join(words))[0]
        got = shown[name][0]
        if isinstance(value, float):
            # A float shows seven digits, a double fifteen.
            tolerance = 1e-6 if fmt == ">f" else 1e-14
            assert math.isclose(float(got), value, rel_tol=tolerance, abs_tol=1e-300), name
        else:
            assert int(got) == value, name


def test_scaling_round_trips_and_refusals(qv):
    write_map(qv, "scaled.csv",
              "name;table;address;type;order;scale;offset;unit\n"
              "voltage;ireg;1;u16;;0.1;;V\n"
              "temp;ireg;2;s16;;0.01;-40;\"deg C\"\n"
              "energy;hreg;10;u32;cdab;0.001;;kWh\n"
              "power;hreg;20;f32;badc;1000;;W\n"
              "model;hreg;30;text4;;;;\n"
              "alarm;hreg;40;bit3;;;;\n")
    r = qv.script("map con0 scaled.csv\n"
                  "let map con0 voltage 230.46\nlet map con0 temp -12.344\n"
                  "let map con0 energy 123456.789\nlet map con0 power 1.5\n"
                  "let map con0 model QV-21\nlet hreg 40 65535\nlet map con0 alarm 0\n"
                  "print ireg 1 2\nprint hreg 10 2\nprint hreg 40\nprint map con0\n"
                  "var v\nlet $v map con0 energy\nprint $v\n"
                  "let map con0 voltage 6553.6\nprint $?\nlet map con0 temp nonsense\n"
                  "let map con0 model 123456789\nlet map con0 model A\\ B\n"
                  "print map con0 model\nprint ireg 1\n")
    assert r.returncode == 0, r.out
    lines = r.out.splitlines()
    assert "2305 2766 " in lines          # 230.46 -> 2305; (-12.344 + 40) / 0.01 -> 2766
    assert "52501 1883 " in lines         # 123456789 = 0x075BCD15, cdab
    assert "65527 " in lines              # bit 3 cleared, the others kept
    shown = printed_values(r.out)
    assert shown["voltage"] == ("230.5", "V")
    assert shown["temp"] == ("-12.34", "deg C")
    assert shown["energy"] == ("123456.789", "kWh")
    assert shown["power"] == ("1.5", "W")
    assert shown["model"] == ("QV-21", "")
    assert shown["alarm"] == ("0", "")
    assert "123456.789" in lines
    assert "4th parameter: 0-6553.5" in lines
    assert "1" in lines  # $? after the refusal
    assert "4th parameter: -367.68 to 287.67" in lines
    assert "4th parameter: text of at most 8 characters" in lines
    assert "model,A B," in lines  # "\\ " is a blank in a text, as in a variable
    assert [l for l in lines if l][-1] == "2305 "  # refused values changed nothing


def test_hostile_map_files_load_nothing(qv):
    bad = ("name,table,address,type,scale\n"
           "ok,hreg,1,,\n"
           "OK,hreg,2,,\n"
           "far,hreg,9998,u64,\n"
           "zero,hreg,3,u16,0\n"
           "\"open,hreg,4,,\n"
           "huge,hreg,99999999999999999999999,,\n"
           "x\x00y,hreg,5,,\n")
    write_map(qv, "bad.csv", bad)
    write_map(qv, "good.csv", "name,table,address\nkept,hreg,1\n")
    r = qv.run("map con0 good.csv\nmap con0 bad.csv\nprint $?\nmap con0\n")
    out = r.out.splitlines()
    errors = [l for l in out if l.startswith("Line ")]
    assert errors == [
        "Line 3, column name: a name of no other point; the same name is on line 2",
        "Line 4, column address: 1-9996",
        "Line 5, column scale: a number other than 0",
        "Line 6, column name: a closing quote, then the separator or the line end",
        "Line 7, column address: 1-9999",
        "Line 8: no NUL or control character",
    ]
    assert any(l.startswith("Cannot load map from ") and
               l.endswith("bad.csv: errors in the file (map check lists them)!") for l in out)
    assert "1" in out
    # The binding before stays as it was.
    assert any(l.startswith("kept ") for l in out)
    # A spreadsheet's "CSV UTF-8" starts with a byte-order mark.
    (qv.project() / "bom.csv").write_bytes(b"\xef\xbb\xbfname,table,address\r\nmarked,hreg,1\r\n")
    r = qv.run("map con2 bom.csv\nprint $?\nmap con2\n")
    assert "Cannot load map" not in r.out and "Line " not in r.out, r.out
    assert any(l.startswith("marked ") for l in r.out.splitlines()), r.out
    # Too large a file is refused before it is read.
    write_map(qv, "big.csv", "name,table,address\n" + "#" * (1 << 20) + "\n")
    r = qv.run("map con1 big.csv\nmap con1\n")
    assert "Map file is larger than 1 MiB: " in r.out
    assert "con1 has no map." in r.out


@pytest.fixture
def holey_server(tcp_binary):
    """The libmodbus server with holes: hreg 15-19 and 60-69, ireg 8."""
    server = peers.tcp_server(tcp_binary)
    for line in ("hole hreg 15 19", "hole hreg 60 69", "hole ireg 8 8"):
        assert server.command(line) == "ok"
    yield server
    server.stop()


def requests_logged(path):
    """(function, address, count) of each request in a traffic log, and the
    exception codes of the replies."""
    sent, exceptions = [], []
    for line in path.read_text().splitlines():
        m = TLOG.match(line)
        data = bytes.fromhex(m.group(2).replace(" ", ""))
        pdu = data[7:]
        if m.group(1) == "TX":
            function, address, count = struct.unpack(">BHH", pdu[:5])
            sent.append((function, address, count))
        elif pdu[0] & 0x80:
            exceptions.append(pdu[1])
    return sent, exceptions


def test_reads_merge_within_the_gap_and_split_at_holes(qv, holey_server):
    points = ["v1,ireg,1,u16,0.1", "v2,ireg,2,u16,0.1", "v3,ireg,3,u16,0.1",
              "f,ireg,10,f32,", "e,hreg,10,u32,", "c,hreg,12,u16,", "d,hreg,20,u16,",
              "t,hreg,30,text4,", "h1,hreg,55,u16,", "h2,hreg,70,u16,",
              "relay,coil,1,,", "lamp,coil,9,,"]
    write_map(qv, "dev.csv", "name,table,address,type,scale\n" + "\n".join(points) + "\n")
    holey_server.set("ireg", 1, [2305, 2310, 2299])
    holey_server.set("ireg", 10, [0x4348, 0])   # 200.0 as f32
    holey_server.set("hreg", 10, [1, 2, 3])
    holey_server.set("hreg", 20, [77])
    holey_server.set("hreg", 30, [0x5156, 0x2D32, 0x3100, 0])
    holey_server.set("hreg", 55, [55])
    holey_server.set("hreg", 70, [70])
    holey_server.set("coil", 9, [1])
    lines = tcp_connection(0, holey_server.port) + [
        "mblog first.log", "map con0 dev.csv", "map con0 plan", "read con0 map", "print $?",
        "mblog second.log", "read con0 map", "print $?", "mblog off", "print map con0",
        "map con0 gap 0", "map con0 plan"]
    r = qv.script("\n".join(lines) + "\n")
    assert r.returncode == 0, r.out
    out = r.out.splitlines()
    # Before the first read: coils 1-9, ireg 1-3 and 10-11 (gap 6), hreg 10-33 and 55-70.
    assert "4 requests for 12 points" in out
    first, exceptions = requests_logged(qv.project() / "first.log")
    # ireg 1-11 reaches the hole at 8, hreg 10-33 the one at 15-19, 55-70 the
    # one at 60-69: each, refused, is split in two at once in the middle of
    # the cells its points leave unused, and a half refused too again.
    assert first == [(1, 1, 9), (4, 1, 11), (4, 1, 3), (4, 10, 2),
                     (3, 10, 24), (3, 10, 11), (3, 10, 3), (3, 20, 1), (3, 30, 4),
                     (3, 55, 16), (3, 55, 1), (3, 70, 1)]
    assert exceptions == [2, 2, 2, 2]
    second, exceptions = requests_logged(qv.project() / "second.log")
    assert exceptions == []
    # Only the splits next to a hole are kept: hreg 20-33 is one request again.
    assert second == [(1, 1, 9), (4, 1, 3), (4, 10, 2), (3, 10, 3), (3, 20, 14), (3, 55, 1),
                      (3, 70, 1)]
    assert out.count("0") >= 2  # both reads brought every point
    shown = printed_values(r.out)
    assert shown["v1"][0] == "230.5" and shown["f"][0] == "200"
    assert shown["e"][0] == str(65538) and shown["t"][0] == "QV-21"
    assert shown["lamp"][0] == "1" and shown["h2"][0] == "70"
    assert "9 requests for 12 points" in out  # gap 0 parts the coils too


def test_failed_points_are_named_once_and_fail_the_read(qv, holey_server):
    write_map(qv, "dev.csv", "name,table,address\nok,hreg,1\nmissing,hreg,16\n")
    lines = tcp_connection(0, holey_server.port) + [
        "map con0 dev.csv", "map con0 gap 0", "read con0 map", "print $?", "read con0 map ok",
        "print $?", "read con0 map nosuch", "print $?"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    assert out.count("Points not read: missing") == 1
    assert out.count("Modbus error: illegal data address.") == 1, r.out
    results = [l for l in out if l in ("0", "1")]
    assert results == ["1", "0", "1"]
    assert "No such point: nosuch" in out


def test_writes_by_name(qv, holey_server):
    write_map(qv, "dev.csv",
              "name,table,address,type,order,scale,access\n"
              "setpoint,hreg,100,u16,,0.1,\n"
              "limit,hreg,110,f32,cdab,,\n"
              "mode,hreg,120,bit2,,,\n"
              "relay,coil,7,,,,\n"
              "fixed,hreg,130,u16,,,r\n"
              "measured,ireg,1,u16,,,\n")
    holey_server.set("hreg", 120, [0x8001])
    lines = tcp_connection(0, holey_server.port) + [
        "map con0 dev.csv", "mblog w.log",
        "write con0 map setpoint 21.5", "write con0 map limit -2.5",
        "write con0 map mode 1", "write con0 map relay on", "write con0 map relay 1",
        "write con0 map fixed 1", "print $?", "write con0 map measured 1",
        "write con0 map setpoint 7000", "print $?", "mblog off"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    assert "5th parameter" not in r.out
    assert "4th parameter: 0 L FALSE 1 H TRUE" in out  # "on" is no bit word
    assert "Point is read-only (access r): fixed" in out
    assert "Point is read-only (access r): measured" in out
    assert "4th parameter: 0-6553.5" in out
    assert [l for l in out if l in ("0", "1")] == ["1", "1"]
    assert holey_server.get("hreg", 100, 1) == [215]
    assert holey_server.get("hreg", 110, 2) == registers(">f", -2.5, "cdab")
    assert holey_server.get("hreg", 120, 1) == [0x8005]  # the device's other bits kept
    assert holey_server.get("coil", 7, 1) == [1]
    assert holey_server.get("hreg", 130, 1) == [0]
    sent, _ = requests_logged(qv.project() / "w.log")
    assert [s[0] for s in sent] == [6, 16, 3, 6, 5]


def test_bindings_come_back_at_start(qv):
    write_map(qv, "keep.csv", "name,table,address\na,hreg,1\n")
    qv.run("map con3 keep.csv\nmap con3 gap 4\n")
    r = qv.run("map\n")
    assert re.search(r"^con3  \S+keep.csv  1 point, gap 4$", r.out, re.M), r.out
    (qv.project() / "keep.csv").unlink()
    r = qv.run("map\nmap con3\n")
    assert "Cannot load map from " in r.out
    assert re.search(r"^con3  \S+keep.csv  0 points, gap 4 \(not loaded\)$", r.out, re.M)
    write_map(qv, "keep.csv", "name,table,address\na,hreg,1\nb,hreg,2\n")
    r = qv.run("map\nmap con3 off\n")
    assert re.search(r"^con3  \S+keep.csv  2 points, gap 4$", r.out, re.M), r.out
    assert "register-maps" not in (qv.dir / "settings" / "quorvant.ini").read_text()


def test_poll_by_name_through_a_pipe_and_into_csv(qv, holey_server):
    write_map(qv, "dev.csv", "name,table,address,type,scale,unit\n"
                             "voltage,ireg,1,u16,0.1,V\nfreq,ireg,2,u16,0.01,Hz\n"
                             "gone,hreg,16,u16,,\nlamp,coil,3,,,\n")
    holey_server.set("ireg", 1, [2305, 4999])
    holey_server.set("coil", 3, [1])
    lines = tcp_connection(0, holey_server.port) + [
        "map con0 dev.csv", "mblog p.log", "poll con0 map every 20 times 3 csv p.csv",
        "poll con0 map voltage lamp times 2 every 10", "print $?", "mblog off",
        "poll con0 map voltage times 1 times 2", "poll con0 map voltage every 5"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    polls = [l for l in out if "voltage=" in l]
    assert len(polls) == 5
    assert all(re.fullmatch(r"\S+,voltage=230\.5 V,freq=49\.99 Hz,gone=exception 2,lamp=1", l)
               for l in polls[:3]), polls
    assert all(re.fullmatch(r"\S+,voltage=230\.5 V,lamp=1", l) for l in polls[3:]), polls
    assert "Polls: 3, errors: 3, " in r.out and "Polls: 2, errors: 0, " in r.out
    assert "0" in out
    assert "6th parameter: every csv mqtt prometheus json units influx" in out
    assert "5th parameter: 10-86400000" in out
    csv = (qv.project() / "p.csv").read_bytes().decode().split("\r\n")
    # A point not read is an empty field, and the last column says why.
    assert csv[0] == "time,voltage,freq,gone,lamp,not read"
    assert all(re.fullmatch(r"\S+,230\.5,49\.99,,1,gone=exception 2", l) for l in csv[1:4]), csv
    # Each poll sends the merged requests: the split after the first hole is kept.
    sent, exceptions = requests_logged(qv.project() / "p.log")
    assert sent[:4] == [(1, 3, 1), (4, 1, 2), (3, 16, 1), (1, 3, 1)]
    assert len(sent) == 3 * 3 + 2 * 2


def test_poll_by_name_on_a_terminal(qv, holey_server):
    from slave_support import PtyScript, plain
    write_map(qv, "dev.csv", "name,table,address,type,scale,unit\n"
                             "voltage,ireg,1,u16,0.1,V\nfreq,ireg,2,u16,0.01,Hz\n")
    holey_server.set("ireg", 1, [2305, 4999])
    script = PtyScript(qv, tcp_connection(0, holey_server.port) +
                       ["map con0 dev.csv", "poll con0 map every 50"])
    try:
        script.expect("49.99")
        script.expect("Trend of voltage:")
        script.child.send("\x1b[B")  # Down: the trend of freq
        script.expect("Trend of freq:")
        rest = plain(script.stop())
    finally:
        script.close()
    assert re.search(r"Polls: \d+, errors: 0, ", rest), rest


def test_poll_by_name_follows_the_window_size(qv, holey_server):
    from tty_support import ESC, Tty
    write_map(qv, "dev.csv", "name,table,address,type,scale,unit\n"
                             "voltage,ireg,1,u16,0.1,V\nfreq,ireg,2,u16,0.01,Hz\n")
    holey_server.set("ireg", 1, [2305, 4999])
    t = Tty(qv, utf8=True)
    for command in tcp_connection(0, holey_server.port) + ["map con0 dev.csv",
                                                           "poll con0 map every 50"]:
        t.keys(command + "\r")
    keys = "<Up>/<Down> point"
    t.until(lambda s: s.row(25).startswith(keys) and s.row(23).startswith("Trend of voltage:"),
            "the keys at the bottom")
    t.resize(30, 100)
    t.until(lambda s: s.row(30).startswith(keys) and s.row(28).startswith("Trend of voltage:")
            and re.match(r"voltage +230\.5 +V", s.row(4)) and not s.row(25).strip(),
            "the view at 100x30")
    t.resize(20, 70)
    t.until(lambda s: s.row(1).startswith("Minimal terminal size is 80x25!"), "the size message")
    t.resize(25, 80)
    t.until(lambda s: s.row(25).startswith(keys) and s.row(1).startswith("con0 map ")
            and re.match(r"freq +49\.99 +Hz", s.row(5)), "the view at 80x25")
    t.keys(ESC)
    t.until(lambda s: any(s.row(n).startswith("Polls: ") for n in range(1, 26)), "the summary")
    t.keys("exit\r")
    assert t.finish().exitstatus == 0


def test_poll_by_name_in_the_full_screen_layout(qv, holey_server):
    """The view fills the working window between the two bars: the title on
    its first row, the trend above the keys."""
    from tty_support import ESC, Tty
    write_map(qv, "dev.csv", "name,table,address,type,scale,unit\nvoltage,ireg,1,u16,0.1,V\n")
    holey_server.set("ireg", 1, [2305])
    t = Tty(qv, args=("-f",), utf8=True)
    t.row_is(2, "QUORV|default>")
    for command in tcp_connection(0, holey_server.port) + ["map con0 dev.csv",
                                                           "poll con0 map every 50"]:
        t.keys(command + "\r")
    t.until(lambda s: s.row(2).startswith("con0 map ") and s.row(3).startswith("Polls: ")
            and re.match(r"voltage +230\.5 +V", s.row(5)) and s.row(22).startswith("Trend of")
            and s.row(23).startswith("\u2581") and s.row(24).startswith("<Up>/<Down> point")
            and s.row(25).startswith(" F1 help"), "the view between the bars")
    t.keys(ESC)
    t.until(lambda s: any(s.row(n).startswith("Polls: ") for n in range(2, 25)), "the summary")
    t.keys("\x1b[21~")  # F10
    assert t.finish().exitstatus == 0
