"""What map points show and write, through the built binary on pipes and on
a pseudo-terminal, against the libmodbus TCP server with holes in its map:
texts from the device and the map file with their control characters
replaced, csv files quoted as RFC 4180 has it with device texts guarded
against formulas, points not read shown without a value, one float format
everywhere, long texts cut at 80 columns, the loader's rules and wording;
and mbinfo against pymodbus serving hostile identification objects. Every
server is started on a free port of 127.0.0.1 and stopped by its process
id."""
import csv
import json
import re

import pytest

import peers
from slave_support import tcp_connection
from test_map import write_map
from tty_support import ESC, Tty

R = "\ufffd"  # what stands for a control character
# A device text that would retitle, ring, move the cursor back, start a CSI
# and break the line if it reached a terminal raw.
HOSTILE = b"AB\x1b]0;x\x07C\x9bD\x08\r\nE\x01"
SHOWN = f"AB{R}]0;x{R}C{R}D{R}{R}{R}E{R}"
# Control characters that came from the device or the file, as bytes.
RAW_CONTROLS = [b"\x07", b"\x08", b"\x9b", b"\x01", b"\x7f", b"\xc2\x9b", b"\x1b]"]


@pytest.fixture
def server(tcp_binary):
    """The libmodbus TCP server with a hole at hreg 15-19."""
    s = peers.tcp_server(tcp_binary)
    assert s.command("hole hreg 15 19") == "ok"
    yield s
    s.stop()


def words(text: bytes, registers):
    """The registers of a text, two bytes each, high byte first, NUL-filled."""
    raw = text.ljust(2 * registers, b"\0")
    return [raw[i] << 8 | raw[i + 1] for i in range(0, 2 * registers, 2)]


def hostile_map(qv, server):
    """A text point holding HOSTILE, a unit with DEL and U+009B from the file."""
    write_map(qv, "dev.csv", "name,table,address,type,unit\n"
                             "model,hreg,1,text10,\nvolts,hreg,11,u16,V\x7f\u009b\n")
    server.set("hreg", 1, words(HOSTILE, 10))
    server.set("hreg", 11, [230])


def test_device_and_file_texts_are_shown_safe_on_a_pipe(qv, server):
    hostile_map(qv, server)
    lines = tcp_connection(0, server.port) + [
        "map con0 dev.csv", "read con0 map", "print map con0", "var v", "let $v map con0 model",
        "print $v", "poll con0 map times 1", "map con0"]
    r = qv.script("\n".join(lines) + "\n")
    assert r.returncode == 0, r.out
    for control in RAW_CONTROLS + [b"\x1b"]:
        assert control not in r.stdout, control
    out = r.stdout.decode("utf-8").splitlines()
    assert f"model,{SHOWN}," in out
    assert f"volts,230,V{R}{R}" in out
    assert SHOWN in out  # the variable holds the text as shown
    assert any(re.fullmatch(rf"\S+,model={re.escape(SHOWN)},volts=230 V{R}{R}", l) for l in out)
    assert any(l.startswith("volts ") and l.endswith(f"V{R}{R}   rw") for l in out), out


def test_device_and_file_texts_are_shown_safe_on_a_terminal(qv, server):
    hostile_map(qv, server)
    t = Tty(qv, utf8=True)
    for command in tcp_connection(0, server.port) + ["map con0 dev.csv", "read con0 map",
                                                     "print map con0"]:
        t.keys(command + "\r")
    t.until(lambda s: any(s.row(n).startswith("model  " + SHOWN) for n in range(1, 26)),
            "the text point in print map")
    t.keys("poll con0 map every 50\r")
    t.until(lambda s: s.row(4).startswith("model  " + SHOWN) and
            re.match(rf"volts +230  V{R}{R}", s.row(5)), "the view of the poll")
    t.keys(ESC)
    t.until(lambda s: any(s.row(n).startswith("Polls: ") for n in range(1, 26)), "the summary")
    t.keys("exit\r")
    assert t.finish().exitstatus == 0
    raw = t.raw.encode("latin-1")
    for control in RAW_CONTROLS:
        assert control not in raw, control


def test_csv_fields_are_quoted_and_device_texts_guarded(qv, server):
    """A poll's csv file read back by Python's csv module gives every text as
    the device sent it, a formula made harmless by a leading ', numbers as
    they are, negative ones too."""
    texts = {"comma": b"AB,CD", "formula": b"=2+5*cmd|x", "quoted": b'say "hi"',
             "lines": b"x\r\ny", "minus": b"-1", "at": b"@SUM(A1)", "tab": b"\tz"}
    rows = ["name,table,address,type"]
    for n, (name, text) in enumerate(texts.items()):  # above the hole
        rows.append(f"{name},hreg,{20 + 10 * n},text5")
        server.set("hreg", 20 + 10 * n, words(text, 5))
    rows += ["neg,hreg,200,s16", "half,hreg,201,f32"]
    server.set("hreg", 200, [0xFFFB, 0xBF00, 0])  # -5, then -0.5 as f32
    write_map(qv, "texts.csv", "\n".join(rows) + "\n")
    lines = tcp_connection(0, server.port) + [
        "map con0 texts.csv", "poll con0 map times 2 every 10 csv out.csv"]
    r = qv.script("\n".join(lines) + "\n")
    assert r.returncode == 0, r.out
    with open(qv.project() / "out.csv", newline="", encoding="utf-8") as f:
        table = list(csv.reader(f))
    assert table[0] == ["time", *texts, "neg", "half", "not read"]
    expected = ["AB,CD", "'=2+5*cmd|x", 'say "hi"', "x\r\ny", "'-1", "'@SUM(A1)", "'\tz", "-5",
                "-0.5", ""]
    assert [row[1:] for row in table[1:]] == [expected, expected]
    # The line on the pipe: each name=value a field, quoted where it must be.
    polled = [l for l in r.out.splitlines() if "comma=" in l]
    fields = next(csv.reader([polled[0]]))
    assert fields[1:4] == ["comma=AB,CD", "formula==2+5*cmd|x", 'quoted=say "hi"']
    assert fields[4] == f"lines=x{R}{R}y".encode("utf-8").decode("latin-1")


def test_a_point_not_read_has_no_value(qv, server):
    write_map(qv, "dev.csv", "name,table,address,unit\nok,hreg,1,V\nghost,hreg,16,A\n")
    server.set("hreg", 1, [5])
    lines = tcp_connection(0, server.port) + [
        "map con0 dev.csv", "map con0 gap 0", "read con0 map", "print map con0", "var v",
        "let $v 7", "let $v map con0 ghost", "print $?", "print $v",
        "poll con0 map times 1 csv p.csv", "let map con0 ghost 3", "print map con0 ghost",
        "let $v map con0 ghost", "print $v"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    assert "Points not read: ghost" in out
    assert "ok,5,V" in out
    assert "ghost,,A,not read: exception 2" in out
    assert "Point has no value (not read: exception 2): ghost" in out
    at = out.index("Point has no value (not read: exception 2): ghost")
    assert out[at + 1:at + 3] == ["1", "7"]  # result 1, the variable as it was
    assert any(re.fullmatch(r"\S+,ok=5 V,ghost=exception 2", l) for l in out), out
    csv_lines = (qv.project() / "p.csv").read_bytes().decode().split("\r\n")
    assert csv_lines[0] == "time,ok,ghost,not read"
    assert re.fullmatch(r"\S+,5,,ghost=exception 2", csv_lines[1]), csv_lines
    assert "ghost,3,A" in out and [l for l in out if l][-1] == "3"  # set by name: a value


def test_a_long_text_is_cut_at_80_columns(qv, server):
    """A text60 point (120 characters) in the map poll at 80 columns: cut
    with an ellipsis, and the other rows keep their values; a point not read
    shows why in place of its value, in the poll and in print map."""
    text = bytes(range(ord("A"), ord("Z") + 1)) * 4 + b"0123456789" * 2
    write_map(qv, "dev.csv", "name,table,address,type,scale,unit\n"
                             "voltage,hreg,1,u16,0.1,V\nlabel,hreg,100,text60,,\n"
                             "count,hreg,2,u32,,pulses\ngone,hreg,16,u16,,A\n")
    server.set("hreg", 1, [2305, 1, 34464])
    server.set("hreg", 100, words(text, 60))
    t = Tty(qv, utf8=True)
    for command in tcp_connection(0, server.port) + ["map con0 dev.csv", "map con0 gap 0",
                                                     "read con0 map", "print map con0"]:
        t.keys(command + "\r")
    t.until(lambda s: any(re.match(r"gone +A +not read: exception 2$", s.row(n).rstrip())
                          for n in range(1, 26)), "the point not read in print map")
    t.keys("poll con0 map every 50\r")

    def view(s):
        rows = [s.row(n).rstrip() for n in range(4, 8)]
        return (re.fullmatch(r"voltage +230\.5  V", rows[0]) and
                rows[1].startswith("label    ABCDEFG") and rows[1].endswith("\u2026") and
                re.fullmatch(r"count +100000  pulses", rows[2]) and
                re.fullmatch(r"gone +A +exception 2", rows[3]))
    t.until(view, "the view with the long text cut")
    assert all(len(t.screen.row(n).rstrip()) <= 79 for n in range(1, 26))
    t.keys(ESC)
    t.until(lambda s: any(s.row(n).startswith("Polls: ") for n in range(1, 26)), "the summary")
    t.keys("exit\r")
    assert t.finish().exitstatus == 0


def test_one_float_format_with_decimals_where_set(qv, server):
    """0.1 as a float reads 0.1 in print, the map, the csv file and the poll
    of a range; a decimals column fixes the digits."""
    write_map(qv, "f.csv", "# overlap ok\nname,table,address,type,scale,decimals\n"
                           "f,hreg,1,f32,,\nfixed,hreg,1,f32,,3\nmilli,hreg,1,f32,1000,\n")
    server.set("hreg", 1, [0x3DCC, 0xCCCD])
    lines = tcp_connection(0, server.port) + [
        "map con0 f.csv", "map con0", "read con0 map", "print hreg 1 f32", "print map con0",
        "poll con0 map times 1 csv f.csv", "poll con0 hreg 1 1 as f32 times 1"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    assert "0.1 " in out
    assert out[1].split() == ["name", "table", "address", "type", "order", "scale", "offset",
                              "decimals", "unit", "access"], out
    assert out[3].split() == ["fixed", "hreg", "1", "f32", "abcd", "1", "0", "3", "rw"]
    assert ["f,0.1,", "fixed,0.100,", "milli,100,"] == [l for l in out
                                                        if re.fullmatch(r"\w+,[\d.]+,", l)]
    assert any(re.fullmatch(r"\S+,f=0\.1,fixed=0\.100,milli=100", l) for l in out)
    assert any(re.fullmatch(r"\S+,0\.1", l) for l in out)  # the range poll as f32
    assert re.fullmatch(r"\S+,0\.1,0\.100,100,", (qv.project() / "f.csv").read_bytes()
                        .decode().split("\r\n")[1])


def test_texts_in_quotes_ranges_and_wording(qv, server):
    write_map(qv, "one.csv", "name,table,address,type,scale,offset\nmodel,hreg,40,text4,,\n")
    write_map(qv, "two.csv", "name,table,address,type,scale,offset\n"
                             "t,hreg,50,s16,0.5,-10\nu,hreg,51,u16,,\nw,coil,1,,,\n")
    lines = tcp_connection(0, server.port) + [
        "map con0 one.csv", "map con0 plan", "map", 'write con0 map model "Hi"',
        'let map con0 model "A\\ B"', "print map con0 model", "map con1 two.csv",
        "map con1 plan", "let map con1 t 20000"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    assert any(re.fullmatch(r"Map of 1 point loaded from \S+one\.csv\.", l) for l in out), out
    assert "1 request for 1 point" in out
    assert any(re.fullmatch(r"con0  \S+one\.csv  1 point, gap 16", l) for l in out)
    assert server.get("hreg", 40, 4) == words(b"Hi", 4)  # without its quotes
    assert "model,A B," in out
    assert any(re.fullmatch(r"Map of 3 points loaded from \S+two\.csv\.", l) for l in out)
    assert "2 requests for 3 points" in out
    assert "4th parameter: -16394 to 16373.5" in out


def test_the_loader_says_what_is_wrong_and_where(qv):
    write_map(qv, "overlap.csv", "name,table,address,type\nenergy,hreg,10,u32\nlow,hreg,11,\n"
                                 "b0,hreg,20,bit0\nb1,hreg,20,bit1\n")
    write_map(qv, "turned.csv", "name,table,address,unit\nv,hreg,1,\u202e0001\n")
    write_map(qv, "comma.csv", "name;table;address;scale;offset\nv;hreg;1;0,1;-0,5\n")
    (qv.project() / "folder.csv").mkdir()
    r = qv.run("map con0 overlap.csv\nmap con0 turned.csv\nmap con0 folder.csv\n"
               "map con0 comma.csv\nlet hreg 1 2305\nprint map con0\n")
    out = r.stdout.decode("utf-8").splitlines()
    assert ("Line 3, column address: cells that no other point takes, or a line # overlap ok;"
            " it overlaps line 2 (energy)") in out
    assert len([l for l in out if l.startswith("Line ")]) == 2
    assert "Line 2, column unit: no bidirectional control (U+202A-U+202E, U+2066-U+2069)" in out
    assert any(l.endswith("folder.csv: Is a directory!") for l in out), out
    assert "v,230,"  in out
    write_map(qv, "overlap.csv", "# overlap ok\n" +
              (qv.project() / "overlap.csv").read_text())
    r = qv.run("map con0 overlap.csv\nprint $?\n")
    assert "Map of 4 points loaded from " in r.out and "\n0\n" in r.out


def test_a_map_not_loaded_at_start_says_why(qv):
    write_map(qv, "keep.csv", "name,table,address\na,hreg,1\n")
    qv.run("map con3 keep.csv\n")
    (qv.project() / "keep.csv").unlink()
    r = qv.run("map\nread con3 map\nprint $?\nprint map con3\n")
    out = r.out.splitlines()
    assert any(re.fullmatch(r"Cannot load map from \S+keep\.csv: No such file or directory!", l)
               for l in out), r.out
    said = [l for l in out if re.fullmatch(r"con3: map not loaded from \S+keep\.csv: "
                                           r"No such file or directory\.", l)]
    assert len(said) == 2, r.out
    assert "1" in out


def test_identification_texts_reach_no_terminal_raw(qv, monkeypatch):
    """mbinfo of a pymodbus server whose objects hold escapes, BEL, an 8-bit
    CSI and a backspace: none reaches the output, on a pipe or a terminal."""
    monkeypatch.setenv("PYMODBUS_IDENTITY", json.dumps(
        {"VendorName": "Evil\x1b]0;pwn\x07", "ProductCode": "\x9b2J", "ModelName": "ok\x08\x08",
         "MajorMinorRevision": "1.0"}))
    slave = peers.pymodbus_tcp_server()
    try:
        port = int(slave.command("port"))
        setup = [f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1 1", "set con0 dev0 pro0"]
        r = qv.run("\n".join(setup + ["mbinfo con0"]) + "\n", timeout=60)
        assert "VendorName:" in r.out and "MajorMinorRevision:  1.0" in r.out, r.out
        assert "45 76 69 6C 1B 5D 30 3B 70 77 6E 07" in r.out  # shown as bytes
        t = Tty(qv)
        for command in setup + ["mbinfo con0"]:
            t.keys(command + "\r")
        t.until(lambda s: any(s.row(n).startswith("ModelName:") for n in range(1, 26)),
                "the objects")
        t.keys("exit\r")
        t.finish()
    finally:
        slave.stop()
    for raw in (r.stdout, t.raw.encode("latin-1")):
        for control in (b"\x07", b"\x08", b"\x9b", b"\x1b]"):
            assert control not in raw, control
