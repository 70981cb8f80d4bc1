"""Nothing lost while the broker is away: a broker stopped during a poll,
Quorvant killed and started again inside the outage, and every value read
meanwhile reaching a persistent subscriber once the broker is back, in
order, with its read time (Debian's mosquitto, a paho subscriber)."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "mqtt"))

import broker as mq  # noqa: E402
import peers  # noqa: E402

STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}),", re.M)


def test_values_read_while_away_survive_a_kill_and_arrive_in_order(qv, tmp_path, slave):
    b = mq.Broker(tmp_path / "broker", persistent=True)
    try:
        mq.write_settings(qv, b.port)
        keeper = mq.Subscriber(b, ["quorvant/default/con0"], client_id="keeper", clean=False)
        keeper.client.reconnect_delay_set(min_delay=1, max_delay=1)
        connection = ["set dev0 net eth0 %d" % slave.port, "set pro0 tcp 127.0.0.1",
                      "set con0 dev0 pro0"]
        first = peers.Session(qv, connection + ["poll con0 hreg 100 1 every 20 mqtt json"])
        try:
            keeper.wait(lambda k: len(k.snapshot()) >= 3)
            b.stop()
            for _ in range(40):  # polls while away, into the spool
                first.out.line()
        finally:
            first.proc.kill()
            first.proc.wait(10)
        read = STAMP.findall(first.out.rest())
        assert (qv.project() / "mqtt.spool").stat().st_size > 8
        # Started again while the broker is still away: its polls queue
        # behind what the first one left.
        second = peers.Session(qv, connection + [
            "poll con0 hreg 100 1 every 20 times 30 mqtt json", "mqtt", "pause 60"])
        try:
            for _ in range(10):
                second.out.line()
            b.start()
            second.until("Polls: ", timeout=60)
            second.until("dropped: ")
            read += STAMP.findall(second.out.seen.decode("latin-1"))
            keeper.wait(lambda k: {json.loads(p)["time"][:23] for _, p, _ in k.snapshot()}
                        >= set(read[:-31] + read[-30:]), timeout=60, what="every value")
        finally:
            second.stop()
            keeper.close()
    finally:
        b.stop()
    times = [json.loads(p)["time"][:23] for _, p, _ in keeper.snapshot()]
    # In order of their first arrival; those handed to the broker just before
    # it went, whose acknowledgement did not come, are sent again (QoS 1).
    first_seen = list(dict.fromkeys(times))
    assert first_seen == sorted(first_seen)
    # Every value read is there but perhaps the last one before the kill
    # (killed between its line and its way into the spool).
    missing = sorted(set(read) - set(times))
    assert missing in ([], [read[-31]]), missing
