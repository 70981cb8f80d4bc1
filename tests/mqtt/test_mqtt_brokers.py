"""Several brokers in turn: a poll whose broker is stopped goes on to the next
one, and a session the broker keeps brings, after Quorvant comes back, what
was sent to it while it was on another broker; two Debian mosquitto brokers
on loopback, each on its own ports, paho clients as subscribers and
publishers, the pymodbus TCP server as the polled slave."""
import json

import pytest

import broker as mq
import peers
from slave_support import tcp_connection


def hosts(*brokers):
    return ",".join(f"127.0.0.1:{b.port}" for b in brokers)


def poll_times(subscriber):
    return [json.loads(p)["time"] for _, p, _ in subscriber.snapshot()]


def test_a_stopped_broker_is_left_for_the_next_and_mqtt_shows_the_move(qv, tmp_path, slave):
    a, b = mq.Broker(tmp_path / "a"), mq.Broker(tmp_path / "b")
    on_a = on_b = None
    try:
        # host and port name a port nobody listens on: the list is used.
        mq.write_settings(qv, peers.free_port(), hosts=hosts(a, b))
        on_a = mq.Subscriber(a, ["quorvant/default/con0"])
        on_b = mq.Subscriber(b, ["quorvant/default/con0"])
        polls = 100
        s = peers.Session(qv, tcp_connection(0, slave.port) + [
            f"poll con0 hreg 100 1 every 50 times {polls} mqtt json", "mqtt", "pause 60"])
        try:
            on_a.wait(lambda l: len(l.snapshot()) >= 5)
            a.stop()
            s.until("Polls: ", timeout=60)
            s.until("moves: ")
            on_b.wait(lambda l: len(set(poll_times(l) + poll_times(on_a))) >= polls,
                      timeout=60, what="every value on one broker or the other")
        finally:
            s.stop()
    finally:
        for subscriber in (on_a, on_b):
            if subscriber:
                subscriber.close()
        a.stop()
        b.stop()
    out = s.out.seen.decode()
    assert f"MQTT broker: 127.0.0.1:{b.port}, connected\n" in out, out
    assert f" hosts:      {hosts(a, b)} (on 2 of 2), moves: 1\n" in out, out
    assert "dropped: 0" in out, out
    # The values went to a, then on to b with none left out in between; one
    # whose acknowledgement a took along may come again on b.
    first, then = poll_times(on_a), poll_times(on_b)
    assert first and then and first == sorted(first) and then == sorted(then)
    assert min(set(then) - set(first)) > max(first)


SETPOINT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
setpoint,hreg,11,s16,,0.5,10,C,rw,Set point
"""


@pytest.mark.parametrize("kept", [True, False], ids=["clean_session off", "clean_session on"])
def test_a_kept_session_brings_what_came_while_quorvant_was_away(qv, tmp_path, slave, kept):
    """A persistent broker restarted keeps the session of a client whose
    connect asked for it: its subscription, and the write request queued for
    it while Quorvant was on the other broker, which comes once Quorvant is
    back. A clean session leaves nothing behind to bring."""
    slave.set("hreg", 11, [30])
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(SETPOINT_MAP)
    a, b = mq.Broker(tmp_path / "a", persistent=True), mq.Broker(tmp_path / "b")
    subscribers = []
    try:
        keys = {"hosts": hosts(a, b), "prefix": "ks", "client_id": "line7"}
        if kept:
            keys["clean_session"] = "off"
        mq.write_settings(qv, a.port, **keys)
        on_a = mq.Subscriber(a, ["ks/con0/setpoint"])
        on_b = mq.Subscriber(b, ["ks/con0/setpoint"])
        subscribers += [on_a, on_b]
        s = peers.Session(qv, tcp_connection(0, slave.port) + [
            "map con0 plant.csv", "poll con0 map setpoint every 100 times 100000 mqtt set"])
        try:
            on_a.wait(lambda l: l.on("ks/con0/setpoint"))
            a.stop()
            on_b.wait(lambda l: l.on("ks/con0/setpoint"), what="the values on b")
            a.start()
            back = mq.Subscriber(a, ["ks/con0/setpoint"])
            subscribers.append(back)
            # Not retained: only a session kept for Quorvant holds it.
            back.client.publish("ks/con0/setpoint/set", "21.5", 1).wait_for_publish(mq.WAIT)
            b.stop()
            back.wait(lambda l: len(l.on("ks/con0/setpoint")) >= 3, what="the values on a again")
            if kept:
                mq.wait_until(lambda: slave.get("hreg", 11, 1) == [23], what="the write")
                back.wait(lambda l: "21.5" in l.on("ks/con0/setpoint"))
            else:
                assert slave.get("hreg", 11, 1) == [30]
        finally:
            s.stop()
    finally:
        for subscriber in subscribers:
            subscriber.close()
        a.stop()
        b.stop()
