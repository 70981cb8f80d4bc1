"""The broker connection, publishing from scripts and polls, and the broker
going away, against Debian's mosquitto broker with paho and mosquitto_sub as
subscribers and pymodbus or libmodbus TCP slaves as the polled devices."""
import json
import os
import re
import signal
import socket
import subprocess

import pytest

import broker as mq
import peers

PROMPT = "QUORV|default>"
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}"


def tcp_connection(n, port):
    return [f"set dev{n} net eth0 {port}", f"set pro{n} tcp 127.0.0.1", f"set con{n} dev{n} pro{n}"]


def run(qv, commands, timeout=60):
    return qv.run("\n".join(commands + ["exit"]) + "\n", timeout=timeout)


@pytest.fixture
def silent_port():
    """A port that takes connections and never says a word."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen(4)
        yield s.getsockname()[1]


def connect_cases(broker, certificates, silent_port, tmp):
    (tmp / "good").write_text(mq.PASSWORD + "\n")
    (tmp / "bad").write_text("wrong\n")
    refused = peers.free_port()
    return {
        "refused": ({}, f"mqtt connect 127.0.0.1 {refused}",
                    f"The MQTT broker refused the connection: 127.0.0.1:{refused}!"),
        "unknown host": ({}, "mqtt connect no-such-host.invalid",
                         "Unknown host: no-such-host.invalid!"),
        "bad password": ({"username": mq.USER, "password_file": tmp / "bad"},
                         f"mqtt connect 127.0.0.1 {broker.password_port}",
                         # mosquitto answers "not authorised" for a wrong password too
                         "The MQTT broker did not authorise this login!"),
        "anonymous": ({}, f"mqtt connect 127.0.0.1 {broker.password_port}",
                      "The MQTT broker did not authorise this login!"),
        "no password file": ({"username": mq.USER, "password_file": "missing.pw"},
                             "mqtt connect", None),
        "timeout": ({}, f"mqtt connect 127.0.0.1 {silent_port}",
                    "No answer from the MQTT broker within 300 ms!"),
        "untrusted broker": ({"cafile": certificates / "other-ca.crt"},
                             f"mqtt connect 127.0.0.1 {broker.tls_port}",
                             f"Unknown certificate authority: 127.0.0.1:{broker.tls_port}!"),
        "good password": ({"username": mq.USER, "password_file": tmp / "good"},
                          f"mqtt connect 127.0.0.1 {broker.password_port}",
                          f"Connected to the MQTT broker 127.0.0.1:{broker.password_port}."),
        "tls": ({"cafile": certificates / "ca.crt"},
                f"mqtt connect 127.0.0.1 {broker.tls_port}",
                f"Connected to the MQTT broker 127.0.0.1:{broker.tls_port}."),
    }


CASES = ["refused", "unknown host", "bad password", "anonymous", "no password file",
         "timeout", "untrusted broker", "good password", "tls"]


@pytest.mark.parametrize("case", CASES)
def test_connect_says_why_it_failed_and_returns_1(qv, broker, certificates, silent_port,
                                                   tmp_path, case):
    keys, command, message = connect_cases(broker, certificates, silent_port, tmp_path)[case]
    mq.write_settings(qv, broker.port, **keys)
    r = run(qv, ["timing fast 300", command, "print $?", "mqtt"])
    lines = r.out.split("\n")
    said = lines[lines.index(PROMPT + command) + 1]
    ok = case in ("good password", "tls")
    if message is None:
        message = f"Cannot read the MQTT password file {qv.dir}/settings/missing.pw!"
    assert said.startswith(message), r.out
    assert f"{PROMPT}print $?\n{0 if ok else 1}\n" in r.out
    assert ("connected" if ok else ", off") in r.out
    # The password is in no output and no settings file written back.
    assert mq.PASSWORD not in r.out
    assert mq.PASSWORD.encode() not in (qv.dir / "settings" / "quorvant.ini").read_bytes()


def test_script_publishes_retained_and_the_last_will_follows_a_kill(qv, broker):
    mq.write_settings(qv, broker.port, prefix="plant/line1")
    live = mq.Subscriber(broker, ["plant/line1/#", "abs/#"])
    commands = ["mqtt connect", "var v 17",
                "mqtt pub a/b hello\\ world retain", "mqtt pub /abs/x $v qos 0",
                "mqtt pub bad/+ x", "print $?", "mqtt pub a b qos 2", "mqtt pub a b nope",
                "print \"ready\"", "pause 60"]
    s = peers.Session(qv, commands)
    try:
        s.until("ready\n")
        live.wait(lambda l: l.on("abs/x") == ["17"] and l.on("plant/line1/a/b"))
        # A subscriber that comes later gets the retained values.
        late = mq.Subscriber(broker, ["plant/line1/#"])
        late.wait(lambda l: len(l.snapshot()) >= 2)
        assert sorted(late.snapshot()) == [("plant/line1/a/b", "hello world", True),
                                           ("plant/line1/status", "online", True)]
        os.kill(s.proc.pid, signal.SIGKILL)
        s.proc.wait(10)
        live.wait(lambda l: l.on("plant/line1/status")[-1:] == ["offline"], what="last will")
        late.close()
    finally:
        s.stop()
        live.close()
    out = s.out.seen.decode("latin-1")
    assert (f"{PROMPT}mqtt pub bad/+ x\nNot a topic to publish to: bad/+!\n"
            f"{PROMPT}print $?\n1\n{PROMPT}mqtt pub a b qos 2\n5th parameter: 0-1\n"
            f"{PROMPT}mqtt pub a b nope\n4th parameter: retain qos\n") in out


def test_a_clean_end_says_offline_and_sends_what_waits(qv, broker):
    # A script that publishes faster than the broker acknowledges waits for
    # room in the queue; it loses nothing.
    mq.write_settings(qv, broker.port, queue=20)
    sub = mq.Subscriber(broker, ["quorvant/default/#"])
    r = run(qv, ["mqtt connect"] + [f"mqtt pub n {i}" for i in range(500)] + ["mqtt"])
    assert r.returncode == 0 and "dropped: 0" in r.out
    sub.wait(lambda l: l.on("quorvant/default/status")[-1:] == ["offline"])
    assert sub.on("quorvant/default/n") == [str(i) for i in range(500)]
    sub.close()


def poll_lines(text):
    return re.findall(f"^{STAMP},.*$", text, re.M)


def test_poll_publishes_each_value_retained_and_json_with_failures(qv, broker, slave):
    slave.set("hreg", 100, [1, 65535, 7])
    mq.write_settings(qv, broker.port)
    sub = mq.Subscriber(broker, ["quorvant/default/#"])
    refused = peers.free_port()
    r = run(qv, tcp_connection(0, slave.port) + tcp_connection(1, refused) + [
        "poll con0 hreg 100 3 every 50 times 2 mqtt",
        "poll con0 hreg 100 1 as s32 every 50 times 1 mqtt json",
        "poll con1 hreg 5 2 times 1 mqtt json changes"])
    assert r.returncode == 0
    # The poll's own lines are as without mqtt.
    assert [l[24:] for l in poll_lines(r.out)] == ["1,65535,7", "1,65535,7", "131071",
                                                   "no answer"]
    sub.wait(lambda l: len(l.on("quorvant/default/con1")) == 1)
    for address, value in [(100, "1"), (101, "65535"), (102, "7")]:
        assert sub.on(f"quorvant/default/con0/hreg/{address}") == [value, value]
    con0 = json.loads(sub.on("quorvant/default/con0")[0])
    assert re.fullmatch(STAMP, con0["time"]) and con0["values"] == {"hreg/100": 131071}
    con1 = json.loads(sub.on("quorvant/default/con1")[0])
    assert con1["values"] == {"hreg/5": {"error": "no answer"},
                              "hreg/6": {"error": "no answer"}}
    sub.close()
    late = mq.Subscriber(broker, ["quorvant/default/con0/hreg/+"])
    late.wait(lambda l: len(l.snapshot()) == 3)
    assert all(retained for _, _, retained in late.snapshot())
    late.close()


def test_poll_changes_publishes_only_what_changed(qv, broker, slave):
    slave.set("hreg", 100, [1, 2])
    mq.write_settings(qv, broker.port, retain="off", prefix="chg")
    sub = mq.Subscriber(broker, ["chg/con0/#"])
    s = peers.Session(qv, tcp_connection(0, slave.port) + [
        "poll con0 hreg 100 2 every 100 times 8 mqtt changes", "exit"])
    s.until("T")
    first = s.out.line()
    while not re.match(STAMP, first):
        first = s.out.line()
    slave.set("hreg", 101, [5])
    out = s.finish()
    assert poll_lines(out)[-1].endswith(",1,5"), out
    assert sub.on("chg/con0/hreg/100") == ["1"]
    assert sub.on("chg/con0/hreg/101") == ["2", "5"]
    assert not any(retained for _, _, retained in sub.snapshot())
    sub.close()


def test_broker_restart_during_a_poll_loses_no_qos1_value(qv, tmp_path, slave):
    b = mq.Broker(tmp_path / "broker", persistent=True)
    try:
        mq.write_settings(qv, b.port)
        keeper = mq.Subscriber(b, ["quorvant/default/con0"], client_id="keeper", clean=False)
        keeper.client.reconnect_delay_set(min_delay=1, max_delay=1)
        polls = 100
        s = peers.Session(qv, tcp_connection(0, slave.port) + [
            f"poll con0 hreg 100 1 every 50 times {polls} mqtt json", "mqtt", "pause 60"])
        try:
            keeper.wait(lambda k: len(k.snapshot()) >= 5)
            b.stop()
            b.start()
            s.until("Polls: ", timeout=60)
            s.until("dropped: ")
            keeper.wait(lambda k: len({m[1] for m in k.snapshot()}) >= polls, timeout=60,
                        what="every value")
        finally:
            s.stop()
            keeper.close()
    finally:
        b.stop()
    assert_every_poll_once_in_order(keeper, polls)
    assert "dropped: 0" in s.out.seen.decode()


def assert_every_poll_once_in_order(keeper, polls):
    """The JSON messages of `polls` polls, in order; a value whose
    acknowledgement a restart took may come twice in a row."""
    times = [json.loads(p)["time"] for _, p, _ in keeper.snapshot()]
    distinct = [t for i, t in enumerate(times) if i == 0 or t != times[i - 1]]
    assert distinct == sorted(set(times)) and len(distinct) == polls


def test_twenty_pollers_publish_to_one_broker(qv, tmp_path, broker, tcp_binary):
    Quorvant = type(qv)
    sub = mq.Subscriber(broker, ["site/+/con0/hreg/1"])
    slaves, runs = [], []
    try:
        for n in range(20):
            server = peers.tcp_server(tcp_binary)
            slaves.append(server)
            server.set("hreg", 1, [1000 + n])
            (tmp_path / f"poller{n}").mkdir()
            q = Quorvant(tmp_path / f"poller{n}")
            mq.write_settings(q, broker.port, prefix=f"site/p{n}")
            (q.dir / "job.scr").write_text("\n".join(
                tcp_connection(0, server.port) + ["poll con0 hreg 1 1 every 20 times 25 mqtt"])
                + "\n")
            runs.append(subprocess.Popen([str(q.bin), "-r", "job.scr"], cwd=q.dir, env=q.env,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT))
        outs = [p.communicate(timeout=60)[0].decode() for p in runs]
        assert all("Polls: 25, errors: 0" in o for o in outs), outs
        sub.wait(lambda l: all(len(l.on(f"site/p{n}/con0/hreg/1")) == 25 for n in range(20)))
        for n in range(20):
            assert set(sub.on(f"site/p{n}/con0/hreg/1")) == {str(1000 + n)}
    finally:
        for p in runs:
            peers.stop_process(p)
        for server in slaves:
            server.stop()
        sub.close()


PLANT_MAP = """name,table,address,type,order,scale,offset,unit,access,description
flow,hreg,10,u16,,0.1,,l/s,r,Flow
setpoint,hreg,11,s16,,0.5,10,C,rw,Set point
limit,hreg,12,u32,,,,,rw,Limit
pump,coil,3,,,,,,rw,Pump
model,hreg,20,text2,,,,,rw,Model
"""


def write_map(qv, text):
    qv.project().mkdir(exist_ok=True)
    (qv.project() / "plant.csv").write_text(text)


def test_map_poll_publishes_names_and_takes_writes_back_safely(qv, broker, slave):
    slave.set("hreg", 10, [123, 30, 0, 7])
    write_map(qv, PLANT_MAP)
    mq.write_settings(qv, broker.port, prefix="wr")
    sub = mq.Subscriber(broker, ["wr/con0/#"])
    # A stale request kept by the broker, as a careless client may leave one.
    sub.client.publish("wr/con0/limit/set", "99", 1, retain=True)
    sub.wait(lambda l: l.on("wr/con0/limit/set"))
    s = peers.Session(qv, tcp_connection(0, slave.port) + [
        "map con0 plant.csv", "poll con0 map flow setpoint limit pump every 50 times 400 mqtt set",
        "print $?"])
    try:
        sub.wait(lambda l: l.on("wr/con0/flow") and l.on("wr/con0/setpoint"))
        assert sub.on("wr/con0/flow")[0] == "12.3" and sub.on("wr/con0/setpoint")[0] == "25"
        before = slave.get("hreg", 10, 5)
        refusals = [("flow", "1", "read-only point"), ("nothing", "1", "no such point"),
                    ("setpoint", "warm", "not a number"), ("setpoint", "0x10", "not a number"),
                    ("setpoint", "1e6", "out of range: -16374 to 16393.5"),
                    ("model", "1", "text points are not written from the broker")]
        for name, payload, _ in refusals:
            sub.client.publish(f"wr/con0/{name}/set", payload, 1)
        sub.wait(lambda l: sum(len(l.on(f"wr/con0/{n}/error")) for n in
                               {n for n, _, _ in refusals}) == len(refusals))
        for name in {n for n, _, _ in refusals}:
            assert sub.on(f"wr/con0/{name}/error") == [r for n, _, r in refusals if n == name]
        assert slave.get("hreg", 10, 5) == before
        # The request retained before the poll began is not taken.
        sub.wait(lambda l: l.on("wr/con0/limit/error"))
        assert sub.on("wr/con0/limit/error") == ["retained write requests are not taken"]
        assert slave.get("hreg", 12, 2) == [0, 7]
        sub.client.publish("wr/con0/limit/set", "", 1, retain=True)  # clears it
        # Good writes land on the slave, scaled back, and are published again.
        sub.client.publish("wr/con0/setpoint/set", " 21.5 ", 1)
        sub.client.publish("wr/con0/limit/set", "+100000", 1)
        sub.client.publish("wr/con0/pump/set", "1", 1)
        sub.wait(lambda l: slave.get("hreg", 11, 3) == [23, 1, 34464]
                 and slave.get("coil", 3, 1) == [1], what="writes on the slave")
        sub.wait(lambda l: "21.5" in l.on("wr/con0/setpoint") and "100000" in
                 l.on("wr/con0/limit") and "1" in l.on("wr/con0/pump"))
        assert len(sub.on("wr/con0/setpoint/error")) == 3 and not sub.on("wr/con0/pump/error")
    finally:
        s.stop()
        sub.close()


def test_map_poll_json_names_its_points(qv, broker, slave):
    slave.set("hreg", 10, [5, 4])
    write_map(qv, PLANT_MAP)
    mq.write_settings(qv, broker.port, prefix="js")
    sub = mq.Subscriber(broker, ["js/con0"])
    r = run(qv, tcp_connection(0, slave.port) + [
        "map con0 plant.csv", "poll con0 map flow setpoint times 1 mqtt json"])
    assert r.returncode == 0, r.out
    sub.wait(lambda l: l.on("js/con0"))
    assert json.loads(sub.on("js/con0")[0])["values"] == {"flow": 0.5, "setpoint": 12}
    sub.close()


class Prompted:
    """Quorvant through pipes, one command at a time, each waited for."""

    def __init__(self, qv):
        self.proc = subprocess.Popen([str(qv.bin)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=qv.env, cwd=qv.dir)
        self.out = peers.LineReader(self.proc.stdout)
        self.marks = 0

    def do(self, *commands):
        """Runs the commands; the output they wrote."""
        self.marks += 1
        mark = f"done{self.marks}"
        start = len(self.out.seen)
        self.proc.stdin.write(("\n".join(commands) + f"\nprint \"{mark}\"\n").encode())
        self.proc.stdin.flush()
        self.out.until(f"\n{mark}\n")
        return self.out.seen[start:].decode("latin-1")

    def stop(self):
        peers.stop_process(self.proc)


def test_queue_keeps_the_newest_while_the_broker_is_away(qv, tmp_path):
    b = mq.Broker(tmp_path / "broker", persistent=True)
    mq.write_settings(qv, b.port, queue=5)
    q = Prompted(qv)
    try:
        keeper = mq.Subscriber(b, ["quorvant/default/q"], client_id="keeper2", clean=False)
        keeper.client.reconnect_delay_set(min_delay=1, max_delay=1)
        assert "Connected" in q.do("mqtt connect")
        b.stop()
        mq.wait_until(lambda: "reconnecting in" in q.do("mqtt"), what="the loss noticed")
        state = q.do(*[f"mqtt pub q {n}" for n in range(10)], "mqtt", "mqtt pub q10 x qos 0",
                     "mqtt")
        assert "queued: 5, dropped: 5" in state and "queued: 5, dropped: 6" in state, state
        b.start()
        keeper.wait(lambda k: len(k.on("quorvant/default/q")) >= 5, timeout=40)
        mq.wait_until(lambda: "connected\nSent: " in q.do("mqtt") and "queued: 0" in q.do("mqtt"),
                      what="the queue sent")
        assert keeper.on("quorvant/default/q") == ["5", "6", "7", "8", "9"]
        keeper.close()
    finally:
        q.stop()
        b.stop()


def test_poll_screen_header_shows_the_broker_and_nothing_else_does(qv, tmp_path, slave):
    from tty_support import ESC, Tty
    b = mq.Broker(tmp_path / "broker")
    try:
        mq.write_settings(qv, b.port)
        t = Tty(qv, utf8=True)
        for command in tcp_connection(0, slave.port):
            t.keys(command + "\r")
        t.keys("poll con0 hreg 100 2 every 100 mqtt\r")
        t.until(lambda s: s.row(1).rstrip().endswith("every 100 ms   mqtt connected"), "online")
        b.stop()
        t.until(lambda s: "mqtt reconnecting in " in s.row(1), "the loss in the header")
        b.start()
        t.until(lambda s: s.row(1).rstrip().endswith("mqtt connected"), "online again")
        screen = "\n".join(t.screen.row(r) for r in range(2, 26))
        assert "MQTT" not in screen and "mqtt" not in screen
        t.keys(ESC)
        t.until(lambda s: any(s.row(r).startswith("Polls: ") for r in range(1, 26)), "the end")
    finally:
        b.stop()


@pytest.mark.parametrize("poll", ["poll con0 hreg 10 2 times 1 csv out mqtt",
                                  "poll con0 map times 1 csv out mqtt set"])
def test_a_broker_that_refuses_stops_the_poll_before_its_csv_file(qv, broker, poll):
    """The broker is asked first: a poll whose login it refuses writes no csv
    header and sends no request, for a range and for a map alike."""
    write_map(qv, PLANT_MAP)
    mq.write_settings(qv, broker.password_port)
    r = run(qv, tcp_connection(0, peers.free_port()) + ["map con0 plant.csv", poll, "print $?"])
    assert (f"{PROMPT}{poll}\nThe MQTT broker did not authorise this login!\n"
            f"{PROMPT}print $?\n1\n") in r.out, r.out
    assert "Polls:" not in r.out and not (qv.project() / "out.csv").exists()


def test_a_poll_whose_broker_is_down_at_start_polls_and_queues(qv, tmp_path, slave):
    """As during an outage: said once, every poll kept in the queue and sent,
    in order, once the broker comes."""
    slave.set("hreg", 100, [5])
    b = mq.Broker(tmp_path / "broker", persistent=True)
    try:
        mq.write_settings(qv, b.port)
        keeper = mq.Subscriber(b, ["quorvant/default/con0"], client_id="keeper3", clean=False)
        keeper.client.reconnect_delay_set(min_delay=1, max_delay=1)
        b.stop()
        polls = 30
        s = peers.Session(qv, tcp_connection(0, slave.port) + [
            f"poll con0 hreg 100 1 every 100 times {polls} mqtt json", "print $?", "mqtt",
            "pause 60"])
        try:
            s.until("not reached yet")
            b.start()
            s.until("Polls: ", timeout=30)
            s.until("dropped: ")
            keeper.wait(lambda k: len({m[1] for m in k.snapshot()}) >= polls, timeout=60,
                        what="every value")
        finally:
            s.stop()
            keeper.close()
    finally:
        b.stop()
    out = s.out.seen.decode()
    assert out.count(f"The MQTT broker is not reached yet: 127.0.0.1:{b.port}; polling goes on, "
                     "the values wait in the queue.\n") == 1, out
    assert f"Polls: {polls}, errors: 0" in out and "\n0\n" in out, out
    assert_every_poll_once_in_order(keeper, polls)
