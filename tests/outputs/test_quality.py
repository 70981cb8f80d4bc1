"""Quality and availability over the broker: each point's quality topic and
the connection's availability, retained, sent as they change; a slave that
stops answering makes the connection offline after degrade_after polls."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "mqtt"))

import broker as mq  # noqa: E402
import peers  # noqa: E402

MAP = """name,table,address,type,unit
voltage,hreg,10,u16,V
gone,hreg,6000,u16,
"""


def test_quality_and_availability_follow_the_slave(qv, tmp_path):
    b = mq.Broker(tmp_path / "broker")
    slave = peers.pymodbus_tcp_server()
    try:
        slave.set("hreg", 10, [230])
        qv.project().mkdir(exist_ok=True)
        (qv.project() / "plant.csv").write_text(MAP)
        mq.write_settings(qv, b.port, prefix="qa", degrade_after=2)
        sub = mq.Subscriber(b, ["qa/con0/#"])
        s = peers.Session(qv, ["set dev0 net eth0 %d" % slave.port, "set pro0 tcp 127.0.0.1",
                               "set con0 dev0 pro0", "map con0 plant.csv",
                               "poll con0 map every 100 mqtt"])
        try:
            sub.wait(lambda l: l.on("qa/con0/gone/quality") and l.on("qa/con0/availability"))
            assert sub.on("qa/con0/voltage/quality") == ["good"]
            assert sub.on("qa/con0/gone/quality")[0] == "exception 2"
            # Three periods without a read: stale.
            sub.wait(lambda l: "stale (exception 2)" in l.on("qa/con0/gone/quality"))
            assert sub.on("qa/con0/availability") == ["online"]
            slave.stop()
            sub.wait(lambda l: l.on("qa/con0/availability")[-1:] == ["offline"], timeout=30)
            assert "no answer" in sub.on("qa/con0/voltage/quality")
            # The values themselves keep their last reading.
            assert sub.on("qa/con0/voltage")[-1] == "230" and not sub.on("qa/con0/gone")
        finally:
            s.stop()
            sub.close()
    finally:
        slave.stop()
        b.stop()
