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


LIMIT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
limit,hreg,12,u16,,,,,rw,Limit
"""


def test_a_request_retained_while_subscribed_is_recognised(qv, broker, slave):
    """Over MQTT 5 with retain-as-published the flag of a request published
    retained while the poll is subscribed is kept; under 3.1.1 the broker
    clears it on live delivery and the request would be written."""
    slave.set("hreg", 12, [7])
    mq.write_settings(qv, broker.port, prefix="rap")
    sub = mq.Subscriber(broker, ["rap/con0/#"])
    s = start_map_poll(qv, slave, LIMIT_MAP, "poll con0 map every 50 times 600 mqtt set")
    try:
        sub.wait(lambda l: l.on("rap/con0/limit"))
        sub.client.publish("rap/con0/limit/set", "99", 1, retain=True)
        sub.wait(lambda l: l.on("rap/con0/limit/error"))
        assert sub.on("rap/con0/limit/error") == ["retained write requests are not taken"]
        sub.client.publish("rap/con0/limit/set", "", 1, retain=True)  # clears it
        sub.client.publish("rap/con0/limit/set", "42", 1)
        sub.wait(lambda l: slave.get("hreg", 12, 1) == [42], what="the live request written")
        assert sub.on("rap/con0/limit/error") == ["retained write requests are not taken"]
    finally:
        s.stop()
        sub.close()


def test_mqtt_5_where_the_broker_speaks_it_and_3_1_1_otherwise(qv, broker):
    from fake_broker import FakeBroker
    old = FakeBroker(levels=(4,))
    try:
        mq.write_settings(qv, old.port)
        r = run_commands(qv, ["mqtt connect", "mqtt", f"mqtt connect 127.0.0.1 {broker.port}",
                              "mqtt"])
    finally:
        old.close()
    assert old.connects == [5, 4]  # refused by its protocol level, then 3.1.1
    first, second = r.out.split("QUORV|default>mqtt\n")[1:3]
    assert f"MQTT broker: 127.0.0.1:{old.port}, connected\n" in first
    assert " protocol:   MQTT 3.1.1\n" in first, r.out
    assert " protocol:   MQTT 5\n" in second, r.out


def run_commands(qv, commands):
    return qv.run("\n".join(commands + ["exit"]) + "\n", timeout=60)


def test_a_refused_subscription_is_said_once_and_shown(qv, slave):
    """SUBACK 0x80 for the set topics: said once on a pipe, shown by mqtt
    afterwards; the poll goes on publishing."""
    from fake_broker import FakeBroker
    fake = FakeBroker(suback=0x80)
    try:
        mq.write_settings(qv, fake.port)
        qv.project().mkdir(exist_ok=True)
        (qv.project() / "plant.csv").write_text(LIMIT_MAP)
        r = run_commands(qv, tcp_connection(slave.port) + [
            "map con0 plant.csv", "poll con0 map every 50 times 20 mqtt set", "mqtt"])
        published = fake.sent_to("quorvant/default/con0/limit")
    finally:
        fake.close()
    assert fake.subscriptions == ["quorvant/default/con0/+/set"]
    said = "The MQTT broker refused the subscription to quorvant/default/con0/+/set: " \
           "no writes from the broker come.\n"
    assert r.out.count(said) == 1, r.out
    assert " refused:    quorvant/default/con0/+/set\n" in r.out
    assert "Polls: 20, errors: 0" in r.out and len(published) == 20


def test_the_poll_header_shows_a_refused_subscription(qv, slave):
    from tty_support import ESC, Tty
    from fake_broker import FakeBroker
    fake = FakeBroker(suback=0x80)
    try:
        mq.write_settings(qv, fake.port)
        qv.project().mkdir(exist_ok=True)
        (qv.project() / "plant.csv").write_text(LIMIT_MAP)
        t = Tty(qv, utf8=True, cols=200)  # the header names the map's whole path
        for command in tcp_connection(slave.port) + ["map con0 plant.csv"]:
            t.keys(command + "\r")
        t.keys("poll con0 map every 100 mqtt set\r")
        t.until(lambda s: s.row(1).rstrip().endswith("mqtt connected, subscription refused"),
                "the refusal in the header")
        t.keys(ESC)
        t.until(lambda s: any("refused the subscription" in s.row(r) for r in range(1, 26)),
                "said after the poll")
        t.keys("exit\r")
        t.finish()
    finally:
        fake.close()


FLOOD_MAP = "name,table,address,type,order,scale,offset,unit,access,description\n" + "".join(
    f"{p},hreg,{11 + i},u16,,,,,rw,\n" for i, p in enumerate("abcd"))


def test_a_flood_of_write_requests_does_not_starve_the_poll(qv, tcp_binary):
    """10,000 requests a second against a poll every 100 ms: no slot of the
    schedule is skipped, the newest value of a point wins, writes stay within
    max_writes_per_s, every point has its turn, and the requests that waited
    too long are refused with the reason. The libmodbus server counts the
    requests it answered."""
    from fake_broker import FakeBroker
    server = peers.tcp_server(tcp_binary)
    fake = FakeBroker()
    try:
        mq.write_settings(qv, fake.port, max_writes_per_s=2)
        qv.project().mkdir(exist_ok=True)
        (qv.project() / "plant.csv").write_text(FLOOD_MAP)
        polls = 60
        s = peers.Session(qv, tcp_connection(server.port) + [
            "map con0 plant.csv", f"poll con0 map every 100 times {polls} mqtt set", "exit"])
        try:
            fake.wait_for_client()
            peers.wait_until(lambda: fake.subscriptions, 15, "the subscription")
            base = "quorvant/default/con0"
            # One point alone: its newest value is written after the flood.
            last_a = fake.flood([f"{base}/a/set"], 10_000, 1.5)
            peers.wait_until(lambda: server.get("hreg", 11, 1) == [last_a], 5, "the newest")
            # Four in turn: value n goes to point n % 4.
            fake.flood([f"{base}/{p}/set" for p in "abcd"], 10_000, 3)
            out = s.finish()
        finally:
            s.stop()
        served = int(server.command("served"))
        values = server.get("hreg", 11, 4)
        errors = [e for p in "abcd" for e in fake.sent_to(f"{base}/{p}/error")]
    finally:
        fake.close()
        server.stop()
    summary = [line for line in out.splitlines() if line.startswith("Polls: ")]
    assert summary and summary[0].startswith(f"Polls: {polls}, errors: 0"), out
    assert "skipped" not in summary[0], out
    # Each poll reads the points in one request; each write is a write and
    # its read-back. At most 2 writes a second over the 6 s of the poll.
    writes = (served - polls) // 2
    assert 0 < writes <= 2 * 6 + 2, (served, writes)
    assert [v % 4 for v in values] == [0, 1, 2, 3] and values[0] != last_a, values
    assert errors and set(errors) == {"too many write requests: at most 2 a second"}
