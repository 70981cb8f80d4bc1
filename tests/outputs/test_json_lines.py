"""Times on every value: a poll's JSON lines on a pipe and in a file, the
broker's messages of one value as JSON with their unit and read time, and the
csv file's head with the units. The local zone is set for each run (TZ), so
the offsets the times carry are known."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "mqtt"))

import broker as mq  # noqa: E402

PLANT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
voltage,hreg,10,u16,,0.1,,V,r,Voltage
model,hreg,20,text2,,,,,r,Model
gone,hreg,6000,u16,,,,,r,Beyond the slave's cells
current,hreg,11,s16,,0.01,,A,r,Current
"""
# 2026-12-25T... with milliseconds and the zone of TZ below.
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"


def prepare(qv, slave, tz):
    slave.set("hreg", 10, [2301, 65036])
    slave.set("hreg", 20, [ord("Q") << 8 | ord(","), ord("1") << 8])
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(PLANT_MAP)
    qv.env["TZ"] = tz
    return ["set dev0 net eth0 %d" % slave.port, "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0",
            "map con0 plant.csv"]


def test_json_lines_on_a_pipe_and_in_a_file_carry_the_zoned_time(qv, slave):
    lines = prepare(qv, slave, "XYZ-5:30")  # +05:30
    r = qv.run("\n".join(lines + ["poll con0 map every 20 times 2 json",
                                  "poll con0 map voltage gone times 2 every 20 json p",
                                  "exit"]) + "\n")
    objects = [json.loads(l) for l in r.out.splitlines() if l.startswith("{")]
    assert len(objects) == 2, r.out
    for o in objects:
        assert list(o) == ["device", "time", "values"] and o["device"] == "con0"
        assert re.fullmatch(STAMP + r"\+05:30", o["time"]), o["time"]
        assert o["values"] == {"voltage": 230.1, "model": "Q,1", "gone": {"error": "exception 2"},
                               "current": -5}
    # With a file the lines go there, and the poll's own lines stay on the pipe.
    assert len(re.findall(r"^\S+,voltage=230\.1 V,gone=exception 2$", r.out, re.M)) == 2
    written = (qv.project() / "p.ndjson").read_text().splitlines()
    assert [json.loads(l)["values"] for l in written] == [
        {"voltage": 230.1, "gone": {"error": "exception 2"}}] * 2


def test_a_range_poll_as_json_lines_in_utc(qv, slave):
    lines = prepare(qv, slave, "UTC")
    r = qv.run("\n".join(lines + ["poll con0 hreg 10 2 times 1 json", "exit"]) + "\n")
    o = json.loads(next(l for l in r.out.splitlines() if l.startswith("{")))
    assert re.fullmatch(STAMP + "Z", o["time"]) and o["values"] == {"hreg/10": 2301,
                                                                   "hreg/11": 65036}


def test_csv_heads_its_columns_with_units_only_when_asked(qv, slave):
    lines = prepare(qv, slave, "UTC")
    r = qv.run("\n".join(lines + ["poll con0 map times 1 csv plain",
                                  "poll con0 map times 1 csv units units", "exit"]) + "\n")
    assert r.returncode == 0
    plain = (qv.project() / "plain.csv").read_text().splitlines()
    units = (qv.project() / "units.csv").read_text().splitlines()
    assert plain[0] == "time,voltage,model,gone,current,not read"
    assert units[0] == "time,voltage [V],model,gone,current [A],not read"
    assert units[1].split(",", 1)[1] == plain[1].split(",", 1)[1] == \
        '230.1,"Q,1",,-5,gone=exception 2'


def test_mqtt_json_payload_per_value_with_unit_and_time(qv, slave, tmp_path):
    b = mq.Broker(tmp_path / "broker")
    try:
        lines = prepare(qv, slave, "XYZ+2")  # -02:00
        mq.write_settings(qv, b.port, prefix="pv", payload="json")
        sub = mq.Subscriber(b, ["pv/con0/#"])
        r = qv.run("\n".join(lines + ["poll con0 map times 1 mqtt", "exit"]) + "\n")
        assert r.returncode == 0, r.out
        sub.wait(lambda l: l.on("pv/con0/current") and l.on("pv/con0/gone"))
        voltage = json.loads(sub.on("pv/con0/voltage")[0])
        assert list(voltage) == ["value", "unit", "time"]
        assert voltage["value"] == 230.1 and voltage["unit"] == "V"
        assert re.fullmatch(STAMP + "-02:00", voltage["time"])
        assert json.loads(sub.on("pv/con0/model")[0])["value"] == "Q,1"
        gone = json.loads(sub.on("pv/con0/gone")[0])
        assert gone["error"] == "exception 2" and "value" not in gone
        sub.close()
    finally:
        b.stop()


def test_mqtt_line_payload_per_value_for_a_line_protocol_consumer(qv, slave, tmp_path):
    b = mq.Broker(tmp_path / "broker")
    try:
        lines = prepare(qv, slave, "UTC")
        mq.write_settings(qv, b.port, prefix="lp", payload="line")
        sub = mq.Subscriber(b, ["lp/con0/#"])
        r = qv.run("\n".join(lines + ["poll con0 map times 1 mqtt", "exit"]) + "\n")
        assert r.returncode == 0, r.out
        sub.wait(lambda l: l.on("lp/con0/current") and l.on("lp/con0/model"))
        assert re.fullmatch(r"con0,connection=con0,unit=\d+ voltage=230\.1 \d{19}",
                            sub.on("lp/con0/voltage")[0])
        assert re.fullmatch(r'con0,connection=con0,unit=\d+ model="Q,1" \d{19}',
                            sub.on("lp/con0/model")[0])
        assert not sub.on("lp/con0/gone")  # a failed read sends no line
        sub.close()
    finally:
        b.stop()
