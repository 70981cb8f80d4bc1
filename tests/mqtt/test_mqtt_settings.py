"""The [mqtt] settings as Quorvant reads them at start: values that are not
allowed are said (file, key, what is allowed) and their defaults used, every
yes-or-no setting takes the same words in any case, and `mqtt` shows the
settings in effect; against Debian's mosquitto with a paho subscriber."""
import broker as mq

PROMPT = "QUORV|default>"


def run(qv, commands):
    return qv.run("\n".join(commands + ["exit"]) + "\n", timeout=60)


def test_bad_values_are_said_at_start_and_the_defaults_used(qv, broker):
    mq.write_settings(qv, broker.port, qos=2, keepalive="abc", retain="maybe",
                      max_writes_per_s=0, client_id="line7", prefix="site/l7",
                      discovery="HomeAssistant")
    r = run(qv, ["mqtt connect", "mqtt pub v 1", "mqtt"])
    ini = f"{qv.dir}/settings/quorvant.ini"
    said = [line for line in r.out.split("\n") if line.startswith("Bad setting")]
    assert said == [
        f"Bad setting in {ini}: [mqtt] keepalive=abc (allowed: 5-65535), using 30.",
        f"Bad setting in {ini}: [mqtt] qos=2 (allowed: 0-1), using 1.",
        f"Bad setting in {ini}: [mqtt] retain=maybe (allowed: on off true false yes no 1 0), "
        "using on.",
        f"Bad setting in {ini}: [mqtt] max_writes_per_s=0 (allowed: 1-1000), using 20.",
        f"Bad setting in {ini}: [mqtt] discovery=HomeAssistant (allowed: off homeassistant), "
        "using off.",
    ], r.out
    state = r.out[r.out.index(PROMPT + "mqtt\n"):]
    assert (f"MQTT broker: 127.0.0.1:{broker.port}, connected\n" in state and
            " client id:  line7\n prefix:     site/l7\n qos:        1, retain: on\n"
            " tls:        off\n writes:     at most 20 a second from the broker\n" in state), state


def test_yes_or_no_words_in_any_case(qv, broker, slave):
    """retain=OFF is off (it was taken for on): a poll's values are not
    retained, so a subscriber that comes later finds only the status."""
    slave.set("hreg", 1, [42])
    mq.write_settings(qv, broker.port, retain="OFF", prefix="words")
    r = run(qv, [f"set dev0 net eth0 {slave.port}", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0",
                 "poll con0 hreg 1 1 times 1 mqtt", "mqtt"])
    assert "Bad setting" not in r.out and "retain: off" in r.out, r.out
    late = mq.Subscriber(broker, ["words/#"])
    try:
        late.wait(lambda s: s.on("words/status"))
        assert [m[0] for m in late.snapshot()] == ["words/status"], late.snapshot()
    finally:
        late.close()
