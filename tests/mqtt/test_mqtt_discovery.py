"""Discovery for a home automation hub against Debian's mosquitto: with
[mqtt] discovery = homeassistant a map poll sends a retained config message
a point (sensor, binary_sensor, number, switch) naming its topics, its unit
and the device as the pymodbus server identifies itself; a paho subscriber
reads them as JSON and writes a point through the command topic a config
names. A device that does not identify itself has no model."""
import json

import broker as mq
import peers

MAP = """name,table,address,type,order,scale,offset,unit,access,description
flow,hreg,1,u16,,0.1,,l/s,r,Flow
setpoint,hreg,2,s16,,0.5,,degC,rw,Set point
pump,coil,3,,,,,,rw,Pump
alarm,dinp,4,,,,,,r,Alarm
"""


def tcp_connection(port):
    return [f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"]


def start_poll(qv, port, poll, after=()):
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(MAP)
    return peers.Session(qv, tcp_connection(port) + ["map con0 plant.csv", poll, *after, "exit"])


def configs(sub, node):
    """The config messages of `node` as (component, object) -> JSON."""
    out = {}
    for topic, payload, _ in sub.snapshot():
        parts = topic.split("/")
        if len(parts) == 5 and parts[0] == "homeassistant" and parts[2] == node:
            out[(parts[1], parts[3])] = json.loads(payload)
    return out


def test_each_point_is_announced_and_written_through_its_command_topic(qv, broker, slave):
    slave.set("hreg", 1, [123, 40])
    mq.write_settings(qv, broker.port, prefix="hass/hall", discovery="homeassistant")
    node = "hass_hall_con0"
    sub = mq.Subscriber(broker, ["homeassistant/#", "hass/hall/#"])
    s = start_poll(qv, slave.port, "poll con0 map every 50 times 600 mqtt set")
    try:
        sub.wait(lambda l: len(configs(l, node)) == 4 and l.on("hass/hall/con0/flow"))
        found = configs(sub, node)
        assert set(found) == {("sensor", "flow"), ("number", "setpoint"), ("switch", "pump"),
                              ("binary_sensor", "alarm")}, found
        # The configs come before the first value.
        order = [m[0] for m in sub.snapshot()]
        assert max(order.index(f"homeassistant/{c}/{node}/{o}/config") for c, o in found) < \
            order.index("hass/hall/con0/flow")
        device = {"identifiers": [node], "name": "hass/hall/con0", "manufacturer": "Pymodbus",
                  "model": "TS-1", "sw_version": "3.0"}
        availability = [{"topic": "hass/hall/con0/availability"}, {"topic": "hass/hall/status"}]
        flow = found[("sensor", "flow")]
        assert flow == {"name": "flow", "unique_id": f"{node}_flow",
                        "state_topic": "hass/hall/con0/flow", "unit_of_measurement": "l/s",
                        "state_class": "measurement", "availability": availability,
                        "availability_mode": "all", "payload_available": "online",
                        "payload_not_available": "offline", "qos": 1, "device": device}, flow
        setpoint = found[("number", "setpoint")]
        assert (setpoint["command_topic"], setpoint["min"], setpoint["max"], setpoint["step"],
                setpoint["unit_of_measurement"]) == ("hass/hall/con0/setpoint/set", -16384,
                                                     16383.5, 0.5, "degC"), setpoint
        pump = found[("switch", "pump")]
        assert (pump["command_topic"], pump["payload_on"], pump["state_on"]) == \
            ("hass/hall/con0/pump/set", "1", "1"), pump
        assert "command_topic" not in found[("binary_sensor", "alarm")]
        # What the states say matches what the configs expect.
        sub.wait(lambda l: l.on("hass/hall/con0/setpoint") and l.on("hass/hall/con0/pump"))
        assert sub.on("hass/hall/con0/flow")[-1] == "12.3"
        assert sub.on("hass/hall/con0/pump")[-1] in (pump["state_on"], pump["state_off"])
        assert sub.on("hass/hall/con0/availability")[-1] == flow["payload_available"]
        # The hub writes as it would: to the command topics of the configs.
        sub.client.publish(setpoint["command_topic"], "21.5", 1)
        sub.client.publish(pump["command_topic"], pump["payload_on"], 1)
        sub.wait(lambda l: slave.get("hreg", 2, 1) == [43] and slave.get("coil", 3, 1) == [1],
                 what="the writes")
        sub.wait(lambda l: "21.5" in l.on("hass/hall/con0/setpoint"))
    finally:
        s.stop()
        sub.close()
    # A hub that comes later finds the configs kept by the broker.
    late = mq.Subscriber(broker, ["homeassistant/#"])
    try:
        late.wait(lambda l: len(configs(l, node)) == 4)
        assert all(m[2] for m in late.snapshot() if m[0].startswith("homeassistant/"))
    finally:
        late.close()


def test_a_device_without_identification_and_a_poll_without_writes(qv, broker, tcp_binary):
    """The libmodbus server does not identify itself: the device has no
    model. A poll without `set` offers sensors only; with the setting off
    nothing is announced."""
    server = peers.tcp_server(tcp_binary)
    try:
        mq.write_settings(qv, broker.port, prefix="hass/bare", discovery="homeassistant",
                          payload="json")
        sub = mq.Subscriber(broker, ["homeassistant/#", "hass/bare/#", "hass/off/#"])
        try:
            s = start_poll(qv, server.port, "poll con0 map every 50 times 5 mqtt", ["mqtt"])
            out = s.finish()
            assert "Polls: 5, errors: 0" in out, out
            assert " discovery:  homeassistant, a config a point of a map poll\n" in out, out
            found = configs(sub, "hass_bare_con0")
            assert set(found) == {("sensor", "flow"), ("sensor", "setpoint"),
                                  ("binary_sensor", "pump"), ("binary_sensor", "alarm")}, found
            assert found[("sensor", "flow")]["device"] == {"identifiers": ["hass_bare_con0"],
                                                           "name": "hass/bare/con0"}
            assert found[("sensor", "flow")]["value_template"] == "{{ value_json.value }}"
            assert all("command_topic" not in c for c in found.values())
            # The state in the JSON form, as the template reads it.
            assert "value" in json.loads(sub.on("hass/bare/con0/flow")[-1])

            mq.write_settings(qv, broker.port, prefix="hass/off")
            out = start_poll(qv, server.port, "poll con0 map every 50 times 3 mqtt",
                             ["mqtt"]).finish()
            assert "Polls: 3, errors: 0" in out and "discovery" not in out, out
            sub.wait(lambda l: l.on("hass/off/con0/flow"))
            assert not configs(sub, "hass_off_con0")
        finally:
            sub.close()
    finally:
        server.stop()
