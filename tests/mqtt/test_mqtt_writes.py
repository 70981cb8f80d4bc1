"""Writes from the broker to a map poll's points against Debian's mosquitto
and the pymodbus TCP server: the yes-or-no words for bits, retained requests
recognised while subscribed (MQTT 5), and a flood of requests that must not
starve the poll."""
import re
import time

import broker as mq
import peers

STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"

BITS_MAP = """name,table,address,type,order,scale,offset,unit,access,description
pump,coil,3,,,,,,rw,Pump
alarm,hreg,5,bit2,,,,,rw,Alarm bit
level,hreg,6,u16,,,,,rw,Level
"""


def tcp_connection(port):
    return [f"set dev0 net eth0 {port}", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"]


def start_map_poll(qv, slave, text, poll):
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(text)
    return peers.Session(qv, tcp_connection(slave.port) + ["map con0 plant.csv", poll, "exit"])


def test_bits_take_on_off_true_false(qv, broker, slave):
    slave.set("coil", 3, [0])
    slave.set("hreg", 5, [0x0001, 7])
    mq.write_settings(qv, broker.port, prefix="bits")
    sub = mq.Subscriber(broker, ["bits/con0/#"])
    s = start_map_poll(qv, slave, BITS_MAP, "poll con0 map every 50 times 600 mqtt set")
    try:
        sub.wait(lambda l: l.on("bits/con0/pump"))
        steps = [("pump", "on", "coil", 3, [1]), ("alarm", "TRUE", "hreg", 5, [0x0005]),
                 ("pump", "Off", "coil", 3, [0]), ("alarm", "false", "hreg", 5, [0x0001])]
        for name, payload, table, address, want in steps:
            sub.client.publish(f"bits/con0/{name}/set", payload, 1)
            sub.wait(lambda l: slave.get(table, address, 1) == want, what=f"{name} {payload}")
        # A number point is no bit: the words are not numbers there.
        sub.client.publish("bits/con0/level/set", "on", 1)
        sub.wait(lambda l: l.on("bits/con0/level/error"))
        assert sub.on("bits/con0/level/error") == ["not a number"]
        assert slave.get("hreg", 6, 1) == [7]
        assert not sub.on("bits/con0/pump/error") and not sub.on("bits/con0/alarm/error")
    finally:
        s.stop()
        sub.close()
