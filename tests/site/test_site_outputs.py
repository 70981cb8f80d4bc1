"""The outputs of collect through the built binary: the csv files a device a
day in a folder, and Debian's mosquitto with a topic a point, against the
libmodbus TCP server on 127.0.0.1 (every process started here and stopped
by its process id)."""
import datetime
import re

import pytest

import peers

MAP = ("name,table,address,type,unit,every\n"
       "voltage,hreg,1,u16,V,\n"
       "label,hreg,2,text4,,\n"
       "gone,hreg,8,u16,,\n"
       "energy,hreg,10,u32,,400\n")


@pytest.fixture
def server(tcp_binary):
    s = peers.tcp_server(tcp_binary)
    # "=A,B" in the text point: a formula's first character and a comma.
    s.set("hreg", 1, [230, 0x3D41, 0x2C42, 0, 0])
    s.set("hreg", 10, [0, 7])
    s.command("hole hreg 8 8")
    yield s
    s.stop()


def put(qv, name, text):
    folder = qv.project()
    folder.mkdir(exist_ok=True)
    (folder / name).write_text(text)


def site(qv, port, outputs):
    put(qv, "em.csv", MAP)
    put(qv, "t.ini", f"[site]\nname = t\nevery = 100\n"
                     f"[device m1]\nhost = 127.0.0.1\nport = {port}\nmap = em.csv\n"
                     f"[device m2]\nhost = 127.0.0.1\nport = {port}\nunit = 2\nmap = em.csv\n"
                     + outputs)


def test_csv_files_a_device_a_day_with_whole_guarded_lines(qv, server):
    site(qv, server.port, "[csv]\nfolder = logs\n")
    r = qv.run("site t.ini\ncollect times 2\nexit\n", timeout=30)
    assert r.returncode == 0, r.out
    day = datetime.date.today().isoformat()
    folder = qv.project() / "logs"
    assert sorted(p.name for p in folder.iterdir()) == [f"m1-{day}.csv", f"m2-{day}.csv"]
    raw = (folder / f"m1-{day}.csv").read_bytes()
    assert raw.endswith(b"\r\n")
    lines = raw.decode().split("\r\n")[:-1]
    assert lines[0] == "time,voltage,label,gone,energy,not read"
    assert lines.count(lines[0]) == 1
    rows = lines[1:]
    assert len(rows) >= 4
    stamp = r"\d{4}-\d\d-\d\dT[\d:.]+"
    fast = rf"{stamp},230,\"'=A,B\",,,gone=exception 2"
    slow = rf"{stamp},230,\"'=A,B\",,7,gone=exception 2"
    assert all(re.fullmatch(fast, row) or re.fullmatch(slow, row) for row in rows), rows
    assert sum(1 for row in rows if re.fullmatch(slow, row)) >= 1
    # A second collect appends under the one header.
    r = qv.run("site t.ini\ncollect times 1\nexit\n", timeout=30)
    again = (folder / f"m1-{day}.csv").read_text().splitlines()
    assert again.count(lines[0]) == 1 and len(again) > len(lines)


def test_csv_folder_that_cannot_be_made_stops_collect(qv, server):
    (qv.dir / "file").write_text("")
    site(qv, server.port, "[csv]\nfolder = file/logs\n")
    r = qv.run("site t.ini\ncollect times 1\nexit\n", timeout=30)
    assert "Cannot make the csv folder " in r.out
    assert "m1: " not in r.out  # no summary: nothing was polled


def test_mqtt_a_topic_a_point_changes_only(qv, server, tmp_path):
    import broker as mq
    b = mq.Broker(tmp_path / "broker")
    sub = None
    try:
        mq.write_settings(qv, b.port)
        site(qv, server.port, "[mqtt]\nprefix = plant\n")
        sub = mq.Subscriber(b, ["plant/#"])
        r = qv.run("site t.ini\ncollect times 3\nexit\n", timeout=30)
        assert r.returncode == 0, r.out
        sub.wait(lambda s: s.on("plant/m2/energy"))
        assert sub.on("plant/m1/voltage") == ["230"]  # the same value went once
        assert sub.on("plant/m1/label") == ["=A,B"]
        assert sub.on("plant/m2/energy") == ["7"]
        # A point not read publishes nothing: its topic keeps its last value.
        assert not sub.on("plant/m1/gone")
    finally:
        if sub:
            sub.close()
        b.stop()


WRITABLE = ("name,table,address,type,order,scale,offset,unit,access\n"
            "voltage,hreg,1,u16,,,,V,r\n"
            "setpoint,hreg,11,s16,,0.5,10,C,rw\n"
            "limit,hreg,12,u32,,,,,rw\n"
            "pump,coil,3,,,,,,rw\n")


def test_mqtt_set_writes_rw_points_on_the_devices_thread(qv, server, tmp_path):
    import threading

    import broker as mq
    b = mq.Broker(tmp_path / "broker")
    sub = None
    done = []
    try:
        mq.write_settings(qv, b.port)
        put(qv, "w.csv", WRITABLE)
        put(qv, "w.ini", f"[site]\nname = w\nevery = 200\n"
                         f"[device m1]\nhost = 127.0.0.1\nport = {server.port}\nmap = w.csv\n"
                         f"[mqtt]\nprefix = plant\nset = on\n")
        sub = mq.Subscriber(b, ["plant/#"])
        run = threading.Thread(
            target=lambda: done.append(qv.run("site w.ini\ncollect for 8\nexit\n", timeout=60)))
        run.start()
        # Its first value is published after its subscription to the requests.
        sub.wait(lambda s: s.on("plant/m1/setpoint"))
        assert sub.on("plant/m1/setpoint") == ["13.5"]  # hreg 11 = 7
        before = server.get("hreg", 11, 3)
        refusals = [("voltage", "1", "read-only point"), ("nothing", "1", "no such point"),
                    ("setpoint", "warm", "not a number")]
        for name, payload, _ in refusals:
            sub.client.publish(f"plant/m1/{name}/set", payload, 1)
        sub.wait(lambda s: sum(len(s.on(f"plant/m1/{n}/error")) for n, _, _ in refusals) == 3)
        for name, _, reason in refusals:
            assert sub.on(f"plant/m1/{name}/error") == [reason]
        assert server.get("hreg", 11, 3) == before
        # Written scaled back, read back and published; of two requests of a
        # point the newer one is what the device keeps.
        sub.client.publish("plant/m1/setpoint/set", "15", 1)
        sub.client.publish("plant/m1/setpoint/set", "21.5", 1)
        sub.client.publish("plant/m1/limit/set", "100000", 1)
        sub.client.publish("plant/m1/pump/set", "1", 1)
        sub.wait(lambda s: "21.5" in s.on("plant/m1/setpoint") and
                 "100000" in s.on("plant/m1/limit") and "1" in s.on("plant/m1/pump"))
        assert server.get("hreg", 11, 3) == [23, 1, 34464]
        assert server.get("coil", 3, 1) == [1]
        assert sub.on("plant/m1/setpoint/error") == ["not a number"]
        assert not sub.on("plant/m1/limit/error") and not sub.on("plant/m1/pump/error")
        run.join(60)
        assert done and done[0].returncode == 0, done and done[0].out
    finally:
        if sub:
            sub.close()
        b.stop()
