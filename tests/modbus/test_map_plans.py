"""How map reads plan their requests, through the built binary against the
libmodbus TCP server with holes in its map (exception 2 for a read that
reaches one), every request checked in the traffic log: a refused request
split at its unused cells and then in halves until the hole is found, the
bits of a register read once, the gap and the most registers of a request
planned anew and saved, splits forgotten after ten minutes (the clock moved
on by libfaketime), and map check. Every server is started on a free port
of 127.0.0.1 and stopped by its process id."""
import re
import subprocess
from pathlib import Path

import pytest

import peers
from slave_support import tcp_connection
from test_map import requests_logged, write_map

FAKETIME = Path("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")


@pytest.fixture
def server(tcp_binary):
    """The libmodbus TCP server; each test makes its own holes."""
    s = peers.tcp_server(tcp_binary)
    yield s
    s.stop()


def holes(server, *ranges):
    for table, first, last in ranges:
        assert server.command(f"hole {table} {first} {last}") == "ok"


def logged(qv, name):
    """(function, address, count) of each request in a traffic log, and the
    exception codes of the replies, in the order they came."""
    return requests_logged(qv.project() / name)


def test_a_run_of_points_is_halved_until_the_hole_is_found(qv, server):
    """Sixteen points side by side, three of them in a hole: no unused cell
    to split at, so the request is halved, and halved again where it still
    fails, until only the three points fail; the next read sends the points
    around the hole in two requests and each of the three alone."""
    write_map(qv, "run.csv", "name,table,address\n" +
              "".join(f"p{a},hreg,{a}\n" for a in range(10, 26)))
    server.set("hreg", 10, list(range(100, 116)))
    holes(server, ("hreg", 15, 17))
    lines = tcp_connection(0, server.port) + [
        "map con0 run.csv", "mblog first.log", "read con0 map", "print $?", "mblog second.log",
        "read con0 map", "print $?", "mblog off", "print map con0", "map con0 plan"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    first, exceptions = logged(qv, "first.log")
    assert first[0] == (3, 10, 16)
    assert len(first) < 16, first  # fewer than a request a point, the first try included
    assert exceptions.count(2) == len(exceptions) and len(exceptions) >= 3
    parts = [(3, 10, 5), (3, 15, 1), (3, 16, 1), (3, 17, 1), (3, 18, 8)]
    second, exceptions = logged(qv, "second.log")
    assert second == parts
    assert exceptions == [2, 2, 2]  # only the points in the hole
    assert out.count("Points not read: p15 p16 p17") == 2
    assert [l for l in out if l in ("0", "1")] == ["1", "1"]
    shown = {l.split(",")[0]: l for l in out if l.startswith("p")}
    assert shown["p14"] == "p14,104," and shown["p18"] == "p18,108,"
    assert shown["p16"] == "p16,,,not read: exception 2"
    assert "5 requests for 16 points" in out


def test_the_bits_of_a_register_are_read_once(qv, server):
    """Four bit points of hreg 30 and a word at 40 across a hole: the split
    leaves hreg 30 one request, however many bits it holds."""
    write_map(qv, "bits.csv", "name,table,address,type\n"
                              "b0,hreg,30,bit0\nb1,hreg,30,bit1\nb2,hreg,30,bit2\n"
                              "b15,hreg,30,bit15\nword,hreg,40,\n")
    server.set("hreg", 30, [0x8005])
    server.set("hreg", 40, [7])
    holes(server, ("hreg", 35, 37))
    lines = tcp_connection(0, server.port) + [
        "map con0 bits.csv", "mblog bits.log", "read con0 map", "read con0 map",
        "read con0 map b1 b2", "mblog off", "print map con0", "map con0 plan"]
    r = qv.script("\n".join(lines) + "\n")
    sent, exceptions = logged(qv, "bits.log")
    assert sent == [(3, 30, 11), (3, 30, 1), (3, 40, 1), (3, 30, 1), (3, 40, 1), (3, 30, 1)]
    assert exceptions == [2]
    out = r.out.splitlines()
    assert ["b0,1,", "b1,0,", "b2,1,", "b15,1,", "word,7,"] == [
        l for l in out if re.fullmatch(r"\w+,\d,", l)]
    assert "hreg  30-30  1  b0 b1 b2 b15" in out, r.out
    assert "2 requests for 5 points" in out


def test_gap_and_most_registers_plan_anew_and_are_saved(qv, server):
    """A new gap or most registers forgets what the holes taught (the next
    read tries the merged request again); max keeps every request within R
    registers but a longer point in one; both come back at start."""
    write_map(qv, "dev.csv", "name,table,address,type\n"
                             "a,hreg,1,\nb,hreg,2,u32\nc,hreg,10,\nlong,hreg,20,text8\n"
                             "d,hreg,40,\n")
    holes(server, ("hreg", 5, 5))
    lines = tcp_connection(0, server.port) + [
        "map con0 dev.csv", "mblog learn.log", "read con0 map", "read con0 map", "mblog off",
        "map con0 gap 20", "mblog gap.log", "read con0 map", "mblog off",
        "map con0 max 4", "mblog max.log", "read con0 map", "mblog off", "map con0 plan", "map",
        "map con0 max 0", "map con0 max 126", "map con0 max"]
    r = qv.script("\n".join(lines) + "\n")
    out = r.out.splitlines()
    learn, exceptions = logged(qv, "learn.log")
    # Split at hreg 20 for a try, then at 10 beside the hole: only that one is
    # kept, so the second read sends two requests.
    assert learn == [(3, 1, 40), (3, 1, 10), (3, 1, 3), (3, 10, 1), (3, 20, 21),
                     (3, 1, 3), (3, 10, 31)]
    assert exceptions == [2, 2]
    gap, exceptions = logged(qv, "gap.log")
    assert gap[0] == (3, 1, 40) and exceptions == [2, 2]  # tried merged again
    most, exceptions = logged(qv, "max.log")
    assert all(count <= 4 for _, _, count in most if count != 8), most
    assert (3, 20, 8) in most  # the text of 8 registers still in one
    assert "hreg    1-3  3  a b" in out
    assert re.search(r"^con0  \S+dev\.csv  5 points, gap 20, max 4$", r.out, re.M), r.out
    assert out.count("3rd parameter: 1-125") == 2
    ini = (qv.dir / "settings" / "quorvant.ini").read_text()
    assert "con0_max=4" in ini and "con0_gap=20" in ini
    r = qv.run("map\nmap con0 max 125\n")
    assert re.search(r"^con0  \S+dev\.csv  5 points, gap 20, max 4$", r.out, re.M), r.out
    ini = (qv.dir / "settings" / "quorvant.ini").read_text()
    assert "con0_max" not in ini and "con0_gap=20" in ini


def bin_with_sanitizer(path):
    r = subprocess.run(["ldd", str(path)], capture_output=True, text=True)
    return "libasan" in r.stdout or "libubsan" in r.stdout


def test_a_split_is_forgotten_after_ten_minutes(qv, server, tmp_path):
    """A hole that was there for a moment: the split it taught is kept while
    the clock moves on by nine minutes, and forgotten at ten, when the merged
    request goes out again and, the hole filled, brings every point."""
    if not FAKETIME.exists():
        pytest.skip("libfaketime is not installed")
    if bin_with_sanitizer(qv.bin):
        pytest.skip("a sanitizer's runtime must be the first library; libfaketime cannot be")
    write_map(qv, "dev.csv", "name,table,address\nlow,hreg,10\nhigh,hreg,20\n")
    holes(server, ("hreg", 15, 15))
    clock = tmp_path / "faketime"
    clock.write_text("+0\n")
    env = dict(qv.env, LD_PRELOAD=str(FAKETIME), FAKETIME_TIMESTAMP_FILE=str(clock),
               FAKETIME_NO_CACHE="1")
    proc = subprocess.Popen([str(qv.bin)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, cwd=qv.dir)
    out = peers.LineReader(proc.stdout)

    def run(*commands, mark):
        for c in [*commands, f'print "{mark}"']:
            proc.stdin.write((c + "\n").encode())
        proc.stdin.flush()
        out.until(f"\n{mark}\n")

    try:
        run(*tcp_connection(0, server.port), "map con0 dev.csv", "mblog t.log", "read con0 map",
            mark="learnt")
        assert server.command("fill hreg 15 15") == "ok"
        clock.write_text("+9m\n")
        run("read con0 map", mark="nine")
        clock.write_text("+10m\n")
        run("read con0 map", "mblog off", mark="ten")
        proc.stdin.write(b"exit\n")
        proc.stdin.close()
        out.rest()
        proc.wait(30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    sent, exceptions = logged(qv, "t.log")
    assert sent == [(3, 10, 11), (3, 10, 1), (3, 20, 1), (3, 10, 1), (3, 20, 1), (3, 10, 11)]
    assert exceptions == [2]


def test_map_check_binds_nothing(qv):
    write_map(qv, "good.csv", "name,table,address,type\nv,ireg,1,\nw,ireg,2,u32\nc,coil,4,\n")
    write_map(qv, "bad.csv", "name,table,address\nv,ireg,0\nw,ireg,1\nw,ireg,2\n")
    r = qv.run("map check good.csv\nprint $?\nmap check bad\nprint $?\nmap check none.csv\n"
               "print $?\nmap check\nmap\n")
    out = r.out.splitlines()
    assert out[2:5] == ["coil  4-4  1  c", "ireg  1-3  3  v w", "2 requests for 3 points"]
    assert "Line 2, column address: 1-9999" in out
    assert "Line 4, column name: a name of no other point; the same name is on line 3" in out
    assert any(l.startswith("Cannot load map from ") and
               l.endswith("none.csv: No such file or directory!") for l in out), r.out
    assert [l for l in out if l in ("0", "1")] == ["0", "1", "1"]
    assert "No connection has a map." in out
