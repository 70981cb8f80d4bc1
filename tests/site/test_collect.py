"""collect through the built binary on a pipe, against the libmodbus TCP
server on 127.0.0.1 (started and stopped by its process id): each group of
points at its own rate, a dead device degraded without stalling the live
one, a hole in the device's map split around, and the ending summary."""
import re

import peers

LINE = re.compile(r"^(\d{4}-\d\d-\d\dT[\d:.]+),([^,]+),(.*)$")


def put(qv, name, text):
    folder = qv.project()
    folder.mkdir(exist_ok=True)
    (folder / name).write_text(text)


def polled(out):
    """(device, {name: value}) of each polled group line, in order."""
    got = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m and not m.group(3).startswith("state "):
            got.append((m.group(2), dict(f.split("=", 1) for f in m.group(3).split(","))))
    return got


def test_rates_dead_device_holes_and_summary(qv, tcp_binary):
    server = peers.tcp_server(tcp_binary)
    dead = peers.free_port()
    try:
        server.set("hreg", 1, [230, 50])
        server.set("hreg", 10, [0, 7])
        server.command("hole hreg 5 5")
        put(qv, "em.csv", "name,table,address,type,unit,every\n"
                          "voltage,hreg,1,u16,V,\nfreq,hreg,2,u16,Hz,\n"
                          "gone,hreg,5,u16,,\nenergy,hreg,10,u32,,1000\n")
        put(qv, "t.ini", f"[site]\nname = t\nevery = 100\n"
                         f"[device live]\nhost = 127.0.0.1\nport = {server.port}\nmap = em.csv\n"
                         f"[device dead]\nhost = 127.0.0.1\nport = {dead}\nmap = em.csv\n"
                         f"degrade_after = 2\ndegrade_every = 1000\n")
        r = qv.run("site t.ini\ncollect times 2\nexit\n", timeout=30)
    finally:
        server.stop()
    groups = polled(r.out)
    live = [values for device, values in groups if device == "live"]
    # The fast group about every 100 ms, the slow one twice: at the start and
    # a second later (times 2 of the slowest rate).
    assert 8 <= len(live) <= 14, r.out
    with_energy = [v for v in live if "energy" in v]
    assert len(with_energy) == 2, r.out
    assert with_energy[0]["energy"] == "7"
    assert all(v["voltage"] == "230 V" and v["freq"] == "50 Hz" for v in live)
    # The hole is split around: its own point has no value, the others have.
    assert all(v["gone"] == "exception 2" for v in live)
    # The dead device failed, then degraded: asked no more than every second.
    assert re.search(r",dead,state failed: no answer$", r.out, re.M)
    assert re.search(r",dead,state degraded: no answer$", r.out, re.M)
    assert 2 <= sum(1 for device, _ in groups if device == "dead") <= 4
    summary = [l for l in r.out.splitlines() if l.startswith(("live: ", "dead: "))]
    assert re.fullmatch(r"live: \d+ polls, \d+ errors, mean [\d.]+ ms, degraded 0 s, ok",
                        summary[0]), summary
    assert summary[1].endswith(", degraded")


def test_collect_needs_a_site_and_takes_its_words(qv):
    r = qv.run("collect\ncollect times 0\nexit\n")
    assert "Nothing to collect: no site loaded." in r.out
