/*
 * Drives a SparkplugNode with no broker and checks what it would publish. The fixture gives the
 * node a send function that decodes each outgoing message into sent_, so a test feeds in readings
 * and host messages, then compares topics, sequence numbers and metric values by position. The
 * tests call Will() before Online(), as a connection would, because the births repeat the
 * birth-death number the will drew. A derived fixture names a primary host, which makes the node
 * hold its data until that host says it is online.
 */
#include "outputs/sparkplug_node.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

SpbMetric Command(std::string name, SpbType type, SpbValue value) {
  SpbMetric m;
  m.name = std::move(name);
  m.type = type;
  m.value = std::move(value);
  return m;
}

struct Sent {
  std::string topic;
  SpbPayload payload;
};

// A node of group g, node n with one device con0 of three points, its
// messages decoded as they go.
class NodeTest : public ::testing::Test {
 protected:
  // An empty hostId lets the node publish as soon as it is connected. The 2 is degradeAfter, so
  // the second poll in a row that reads nothing is the device's death. The clock stands still at
  // one value.
  explicit NodeTest(std::string hostId = {})
      : node_({"g", "n", std::move(hostId), 2},
              [this](MqttMessage m) {
                auto p = DecodeSpbPayload(m.payload);
                // A fatal assertion leaves just this lambda: the message is not recorded and the
                // test runs on, so later checks on sent_ may fail as well.
                ASSERT_TRUE(p) << m.topic;
                sent_.push_back({m.topic, *p});
              },
              [] { return uint64_t{1798207460000}; }) {
    node_.AddDevice("con0", {{"voltage", SpbType::kDouble, "V", 0, 6553.5},
                             {"setpoint", SpbType::kInt16, "", -32768, 32767},
                             {"model", SpbType::kString, "", {}, {}}});
  }

  // With a voltage, the other two points keep the same values, so two readings can differ in
  // voltage alone; without one, all three points fail, which makes a poll that read nothing. The
  // text "x" is no number, so a sent 229.9 must come from the numeric field.
  DeviceReading Reading(std::optional<double> voltage, int second = 0) {
    DeviceReading r;
    r.device = "con0";
    r.at = {2026, 12, 25, 10, 0, second, 0, 0};
    PointReading v{"voltage", "V", voltage ? "x" : "", voltage, voltage ? "" : "no answer"};
    PointReading s{"setpoint", "", "-5", -5.0, ""};
    PointReading m{"model", "", "QV", std::nullopt, ""};
    if (!voltage) s = {"setpoint", "", "", std::nullopt, "no answer"};
    if (!voltage) m = {"model", "", "", std::nullopt, "no answer"};
    r.points = {v, s, m};
    return r;
  }

  std::vector<std::string> Topics() const {
    std::vector<std::string> t;
    for (const Sent& s : sent_) t.push_back(s.topic);
    return t;
  }

  // Declared before node_ so that it is built first and destroyed last, as the node's send
  // function appends to it.
  std::vector<Sent> sent_;
  SparkplugNode node_;
};

TEST_F(NodeTest, BirthsCarryTheWillsBdSeqAndDataOnlyWhatChanged) {
  MqttMessage will = node_.Will();
  EXPECT_EQ(will.topic, "spBv1.0/g/NDEATH/n");
  EXPECT_EQ(will.qos, 1);
  EXPECT_FALSE(will.retain);
  auto death = DecodeSpbPayload(will.payload);
  ASSERT_TRUE(death);
  ASSERT_EQ(death->metrics.size(), 1u);
  EXPECT_EQ(death->metrics[0].name, "bdSeq");
  EXPECT_EQ(death->metrics[0].value, SpbValue(int64_t{0}));

  node_.Online();
  node_.Take(Reading(229.9));
  node_.Take(Reading(229.9, 1));  // nothing changed: nothing sent
  node_.Take(Reading(230.1, 2));
  // Online() alone births just the node: con0 has not been read yet, so its birth comes with the
  // first reading.
  ASSERT_EQ(Topics(), (std::vector<std::string>{"spBv1.0/g/NBIRTH/n", "spBv1.0/g/DBIRTH/n/con0",
                                                "spBv1.0/g/DDATA/n/con0"}));
  const SpbPayload& birth = sent_[0].payload;
  EXPECT_EQ(birth.seq, 0u);
  ASSERT_EQ(birth.metrics.size(), 2u);
  EXPECT_EQ(birth.metrics[0].value, SpbValue(int64_t{0}));
  EXPECT_EQ(birth.metrics[1].name, "Node Control/Rebirth");
  EXPECT_EQ(birth.metrics[1].value, SpbValue(false));

  const SpbPayload& dbirth = sent_[1].payload;
  EXPECT_EQ(dbirth.seq, 1u);
  ASSERT_EQ(dbirth.metrics.size(), 3u);
  EXPECT_EQ(dbirth.metrics[0].name, "voltage");
  EXPECT_EQ(dbirth.metrics[0].engUnit, "V");
  EXPECT_EQ(dbirth.metrics[0].engHigh, 6553.5);
  EXPECT_EQ(dbirth.metrics[1].type, SpbType::kInt16);
  EXPECT_EQ(dbirth.metrics[1].value, SpbValue(int64_t{-5}));
  EXPECT_EQ(dbirth.metrics[2].value, SpbValue(std::string("QV")));
  EXPECT_FALSE(dbirth.metrics[2].engLow);

  const SpbPayload& data = sent_[2].payload;
  EXPECT_EQ(data.seq, 2u);
  ASSERT_EQ(data.metrics.size(), 1u);
  // After the birth a metric goes by its alias alone, so the host needs the birth to know which
  // point it is.
  EXPECT_EQ(data.metrics[0].alias, dbirth.metrics[0].alias);
  EXPECT_TRUE(data.metrics[0].name.empty());
  EXPECT_EQ(data.metrics[0].value, SpbValue(230.1));
  // The time is the reading's own, cut from nanoseconds to milliseconds, not the node's fixed
  // clock. The voltage 0 is a filler, as just the time is used.
  EXPECT_EQ(data.metrics[0].timestamp, static_cast<uint64_t>(UnixNs(Reading(0, 2).at) / 1000000));

  // The next connect has the next bdSeq, and its birth says so.
  node_.Offline();
  node_.Will();
  node_.Online();
  EXPECT_EQ(sent_[3].payload.metrics[0].value, SpbValue(int64_t{1}));
  // No new reading was taken: a device already read is born again from its last values once the
  // connection is up.
  EXPECT_EQ(sent_[4].topic, "spBv1.0/g/DBIRTH/n/con0");
}

TEST_F(NodeTest, SeqWrapsAfter255AndABirthStartsItAtZero) {
  node_.Will();
  node_.Online();
  // 300 different voltages make 301 messages: NBIRTH, DBIRTH from the first reading and 299 DDATA.
  // The last has index 300 and seq 300 % 256 = 44, so the rebirth below has to go back to 0
  // instead of on to 45.
  for (int i = 0; i < 300; ++i) node_.Take(Reading(200 + i));
  for (size_t i = 1; i < sent_.size(); ++i) ASSERT_EQ(sent_[i].payload.seq, i % 256);
  EXPECT_EQ(sent_[256].payload.seq, 0u);
  // A rebirth asked by the host: NBIRTH at 0 with the same bdSeq, then the device.
  SpbPayload rebirth;
  rebirth.metrics.push_back(Command("Node Control/Rebirth", SpbType::kBoolean, true));
  std::vector<std::string> refusals;
  sent_.clear();
  node_.Message({"spBv1.0/g/NCMD/n", EncodeSpbPayload(rebirth)}, refusals);
  EXPECT_TRUE(refusals.empty());
  ASSERT_EQ(Topics(), (std::vector<std::string>{"spBv1.0/g/NBIRTH/n", "spBv1.0/g/DBIRTH/n/con0"}));
  EXPECT_EQ(sent_[0].payload.seq, 0u);
  EXPECT_EQ(sent_[0].payload.metrics[0].value, SpbValue(int64_t{0}));
  EXPECT_EQ(sent_[1].payload.seq, 1u);
}

TEST_F(NodeTest, ADeviceThatAnswersNothingDiesAndIsBornAgain) {
  node_.Will();
  node_.Online();
  node_.Take(Reading(229.9));
  node_.Take(Reading(std::nullopt));  // one failed poll of the two it takes
  node_.Take(Reading(std::nullopt));
  node_.Take(Reading(std::nullopt));  // dead already: said once
  node_.Take(Reading(230.0));
  EXPECT_EQ(Topics(), (std::vector<std::string>{"spBv1.0/g/NBIRTH/n", "spBv1.0/g/DBIRTH/n/con0",
                                                "spBv1.0/g/DDEATH/n/con0",
                                                "spBv1.0/g/DBIRTH/n/con0"}));
  EXPECT_EQ(sent_[2].payload.seq, 2u);
  EXPECT_EQ(sent_[3].payload.metrics[0].value, SpbValue(230.0));
}

TEST_F(NodeTest, WritesByNameOrAliasAndWhatIsRefused) {
  node_.Will();
  node_.Online();
  node_.Take(Reading(229.9));
  SpbPayload cmd;
  cmd.metrics.push_back(Command("setpoint", SpbType::kInt16, int64_t{-7}));
  SpbMetric byAlias;
  byAlias.alias = sent_[1].payload.metrics[0].alias;
  byAlias.type = SpbType::kDouble;
  byAlias.value = 21.5;
  cmd.metrics.push_back(byAlias);
  cmd.metrics.push_back(Command("ghost", SpbType::kBoolean, true));
  cmd.metrics.push_back(Command("model", SpbType::kString, std::monostate{}));
  std::vector<std::string> refusals;
  auto writes = node_.Message({"spBv1.0/g/DCMD/n/con0", EncodeSpbPayload(cmd)}, refusals);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].point, "setpoint");
  EXPECT_EQ(writes[0].text, "-7");
  EXPECT_EQ(writes[1].point, "voltage");
  EXPECT_EQ(writes[1].text, "21.5");
  EXPECT_EQ(refusals, (std::vector<std::string>{"con0/ghost: no such metric", "con0/model: no value"}));
  refusals.clear();
  EXPECT_TRUE(node_.Message({"spBv1.0/g/DCMD/n/con9", EncodeSpbPayload(cmd)}, refusals).empty());
  EXPECT_TRUE(node_.Message({"spBv1.0/g/DCMD/n/con0", "\x12\x05\x0a"}, refusals).empty());
  // Both calls add to the same list, so the refusals stand in the order of the messages.
  EXPECT_EQ(refusals, (std::vector<std::string>{"con9: no such device", "con0: not a payload"}));
  // The value read back goes out at once.
  sent_.clear();
  node_.Written("con0", "setpoint", "-7");
  ASSERT_EQ(Topics(), (std::vector<std::string>{"spBv1.0/g/DDATA/n/con0"}));
  EXPECT_EQ(sent_[0].payload.metrics[0].value, SpbValue(int64_t{-7}));
}

class HostNodeTest : public NodeTest {
 protected:
  HostNodeTest() : NodeTest("scada") {}
  void State(const std::string& payload) {
    std::vector<std::string> refusals;
    node_.Message({"spBv1.0/STATE/scada", payload, 1, true}, refusals);
  }
};

TEST_F(HostNodeTest, NothingGoesOutUntilTheHostIsOnlineAndWhatWaitedIsHistorical) {
  EXPECT_EQ(node_.Filters().back(), "spBv1.0/STATE/scada");
  node_.Will();
  node_.Online();
  node_.Take(Reading(229.9, 0));
  node_.Take(Reading(230.5, 1));
  EXPECT_TRUE(sent_.empty());
  State(R"({"online" : true, "timestamp": 1798207460000})");
  // The host's coming online releases the two kept readings: births first, so that the aliases are
  // known, then one DDATA for each reading.
  ASSERT_EQ(Topics(), (std::vector<std::string>{"spBv1.0/g/NBIRTH/n", "spBv1.0/g/DBIRTH/n/con0",
                                                "spBv1.0/g/DDATA/n/con0",
                                                "spBv1.0/g/DDATA/n/con0"}));
  EXPECT_EQ(sent_[1].payload.metrics[0].value, SpbValue(230.5));  // the birth: the last value
  for (int i : {2, 3}) {
    ASSERT_FALSE(sent_[i].payload.metrics.empty());
    EXPECT_TRUE(sent_[i].payload.metrics[0].historical);
  }
  EXPECT_EQ(sent_[2].payload.metrics[0].value, SpbValue(229.9));
  EXPECT_EQ(sent_[3].payload.metrics[0].value, SpbValue(230.5));
  EXPECT_EQ(sent_[3].payload.seq, 3u);
  // Offline again: kept; the older text form of the state is read too.
  State("OFFLINE");
  node_.Take(Reading(231, 2));
  EXPECT_EQ(sent_.size(), 4u);
  // Voltage alone went from 230.5 to 231, so one metric is kept.
  EXPECT_EQ(node_.Kept(), 1u);
  State("{\"online\":true}");
  // Three more messages: NBIRTH, DBIRTH and the kept DDATA. The host's return brings new births
  // though the connection never went down.
  EXPECT_EQ(sent_.size(), 7u);
  EXPECT_TRUE(sent_.back().payload.metrics[0].historical);
  EXPECT_EQ(HostStateOnline("{\"online\":maybe}"), std::nullopt);
  EXPECT_EQ(HostStateOnline("{\"online\":false}"), false);
}

}  // namespace
}  // namespace quorvant
