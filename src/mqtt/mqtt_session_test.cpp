// The session over a scripted broker on the fake clock, waited on as a
// source of the test doubles' one wait: how connects end, the queue while
// the broker is away, the reconnects' back-off, the subscriptions, what the
// broker is handed, and what a wait needs.
#include "mqtt/mqtt_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <tuple>
#include <vector>

#include "mqtt/mqtt_text.h"
#include "testing/fake_broker.h"
#include "testing/fake_network.h"
#include "testing/fixture.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

using testing::FakeBroker;

constexpr int kTimeoutMs = 500;

struct Session {
  Session() {
    target.host = "broker";
    target.prefix = "site/a";
    target.timeoutMs = kTimeoutMs;
  }
  MqttError Connect() { return s.Connect(target); }
  // Serves the session for `ms` as the program's waits do: one wait on it up
  // to its due time, then Serve with what the wait found, and at the end
  // what the broker still holds; with `untilMessage` done once a message
  // waits to be taken.
  void Pass(int64_t ms, bool untilMessage = false) {
    const int64_t end = Now() + ms;
    while ((Now() < end || s.Holds()) && !(untilMessage && s.HasReceived())) {
      WaitItem item{.what = &s, .read = true, .write = s.WantsWrite()};
      waiter.Wait({&item, 1}, (std::clamp(s.DueMs(), Now(), end) - Now()) * 1000);
      s.Serve(item.readable, item.writable);
    }
  }
  bool Publish(const std::string& payload, int qos = 1, bool retain = false) {
    return s.Publish({"site/a/v", payload, qos, retain});
  }
  // The payloads the broker took over connection `i`.
  std::vector<std::string> Payloads(size_t i) const {
    std::vector<std::string> out;
    for (const MqttMessage& m : broker.connections.at(i).published) out.push_back(m.payload);
    return out;
  }
  int64_t Now() { return clock.MonotonicMs(); }

  testing::FakeClock clock;
  testing::FakeNetwork waiter{clock};  // the test doubles' one wait
  FakeBroker broker{clock};
  bool escape = false;  // Esc is pressed: a connect's wait breaks it off
  MqttSession s{broker, clock, [this](WaitItem& item, int64_t us) {
                  if (escape) return false;
                  waiter.Wait({&item, 1}, us);
                  return true;
                }};
  MqttTarget target;
};

const BrokerStatus kConnRefused{BrokerCode::kSystem, ECONNREFUSED, "refused"};

TEST(MqttSession, ConnectSaysHowItEnded) {
  struct Case {
    const char* what;
    FakeBroker::Answer answer;
    const char* cafile;
    MqttError error;
    const char* detail;
    int64_t tookMs = 0;
    bool escape = false;
  };
  const BrokerStatus lost{BrokerCode::kConnectionLost, 0, "lost"};
  const Case cases[] = {
      {"taken", FakeBroker::Accept(), "", MqttError::kNone, ""},
      {"bad login", FakeBroker::Refuse(4), "", MqttError::kBadLogin, ""},
      {"not allowed", FakeBroker::Refuse(5), "", MqttError::kNotAllowed, ""},
      {"another refusal", FakeBroker::Refuse(2), "", MqttError::kTurnedAway, "refused 2"},
      {"broker busy", FakeBroker::Refuse(3), "", MqttError::kFailed, "refused 3"},
      {"unknown host", FakeBroker::FailAtConnect({BrokerCode::kUnknownHost, 0, "x"}), "",
       MqttError::kUnknownHost, ""},
      {"refused at once", FakeBroker::FailAtConnect(kConnRefused), "", MqttError::kRefused, ""},
      {"refused once used", FakeBroker::FailAtRead(kConnRefused), "", MqttError::kRefused, ""},
      {"dropped", FakeBroker::FailAtRead(lost), "", MqttError::kFailed, "lost"},
      {"dropped by a TLS listener", FakeBroker::FailAtRead(lost), "/ca.pem", MqttError::kTls,
       "lost"},
      {"certificate files", FakeBroker::FailAtConnect({BrokerCode::kTlsFiles, 0, ""}), "/ca.pem",
       MqttError::kTls, "certificate or key file"},
      {"handshake", FakeBroker::FailAtRead({BrokerCode::kTls, 0, "x"}), "/ca.pem",
       MqttError::kTls, "TLS handshake"},
      {"no answer", FakeBroker::Silent(), "", MqttError::kTimedOut, "", kTimeoutMs},
      {"Esc", FakeBroker::Silent(), "", MqttError::kEscaped, "", 0, true},
  };
  for (const Case& c : cases) {
    Session t;
    t.target.cafile = c.cafile;
    t.broker.answers = {c.answer};
    t.escape = c.escape;
    const int64_t before = t.Now();
    EXPECT_EQ(t.Connect(), c.error) << c.what;
    EXPECT_EQ(t.Now() - before, c.tookMs) << c.what;
    if (c.error == MqttError::kNone) {
      EXPECT_EQ(t.s.State(), MqttState::kOnline) << c.what;
      continue;
    }
    if (*c.detail) {
      EXPECT_EQ(t.s.Detail(), c.detail) << c.what;
    }
    EXPECT_EQ(t.s.State(), MqttState::kOff) << c.what;
    EXPECT_FALSE(t.broker.Open()) << c.what;
    EXPECT_FALSE(t.s.Publish({"site/a/v", "1", 1, false})) << c.what;
  }
}

// The password is the first line of its file, read at each connect and each
// reconnect; a file that cannot be read fails the connect before any.
TEST(MqttSession, ThePasswordIsReadAtEachConnect) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "line.pw";
  std::ofstream(path) << "first\r\nnot this\n";
  Session t;
  t.s.settings.username = "line3";
  t.target.passwordFile = path;
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  std::ofstream(path) << "second\n";
  t.broker.Lose();
  t.Pass(MqttSession::kFirstRetryMs);
  ASSERT_EQ(t.broker.connections.size(), 2u);
  EXPECT_EQ(t.broker.connections[0].options.username, "line3");
  EXPECT_EQ(t.broker.connections[0].options.password, "first");
  EXPECT_EQ(t.broker.connections[1].options.password, "second");

  Session missing;
  missing.target.passwordFile = dir.Folder() + "none.pw";
  EXPECT_EQ(missing.Connect(), MqttError::kPasswordFile);
  EXPECT_TRUE(missing.broker.connections.empty());
}

// While the broker is away QoS 1 messages wait in a bounded queue, the
// unacknowledged ones before those published meanwhile, the oldest dropped
// and counted; QoS 0 ones are dropped. After the reconnect "online" goes
// first, then the queue in order.
TEST(MqttSession, WhatWaitsWhileTheBrokerIsAwayGoesOutInOrder) {
  struct Case {
    int bound;
    std::vector<std::string> afterReconnect;
    int64_t dropped;
  };
  const Case cases[] = {
      {10, {"online", "a", "b", "c", "d", "e"}, 1},
      {3, {"online", "c", "d", "e"}, 3},
      {1, {"online", "e"}, 5},
  };
  for (const Case& c : cases) {
    Session t;
    t.s.settings.queue = c.bound;
    ASSERT_EQ(t.Connect(), MqttError::kNone);
    t.s.Service();  // "online" acknowledged
    t.broker.holdAcks = true;
    t.Publish("a");
    t.Publish("b");
    EXPECT_EQ(t.Payloads(0), (std::vector<std::string>{"online", "a", "b"}));
    t.broker.Lose();
    t.s.Service();
    EXPECT_EQ(t.s.State(), MqttState::kWaiting);
    for (const char* p : {"c", "d", "e"}) EXPECT_TRUE(t.Publish(p));
    EXPECT_TRUE(t.Publish("lost", 0));
    EXPECT_EQ(t.s.Queued(), std::min<int64_t>(c.bound, 5)) << c.bound;
    t.broker.holdAcks = false;
    t.Pass(MqttSession::kFirstRetryMs);
    ASSERT_EQ(t.broker.connections.size(), 2u) << c.bound;
    EXPECT_EQ(t.Payloads(1), c.afterReconnect) << c.bound;
    EXPECT_EQ(t.s.Dropped(), c.dropped) << c.bound;
    EXPECT_EQ(t.s.Queued(), 0) << c.bound;
    EXPECT_EQ(t.s.Sent(), 1 + static_cast<int64_t>(c.afterReconnect.size())) << c.bound;
  }
}

// A connect that did not reach the broker may go on as after an outage:
// QoS 1 messages wait, and the broker is tried again 1 s later, then 2 s
// later, until it answers.
TEST(MqttSession, AConnectThatDidNotReachTheBrokerKeepsTrying) {
  Session t;
  t.broker.answers = {FakeBroker::FailAtConnect(kConnRefused), FakeBroker::Silent()};
  ASSERT_EQ(t.Connect(), MqttError::kRefused);
  EXPECT_TRUE(NotReachedYet(MqttError::kRefused));
  t.s.KeepTrying();
  EXPECT_EQ(t.s.State(), MqttState::kWaiting);
  EXPECT_EQ(t.s.RetryInMs(), MqttSession::kFirstRetryMs);
  EXPECT_TRUE(t.Publish("queued"));
  EXPECT_TRUE(t.Publish("lost", 0));
  t.Pass(MqttSession::kFirstRetryMs + kTimeoutMs + 2000);
  ASSERT_EQ(t.broker.connections.size(), 3u);
  EXPECT_EQ(t.broker.connections[2].atMs - t.broker.connections[1].atMs, kTimeoutMs + 2000);
  EXPECT_EQ(t.Payloads(2), (std::vector<std::string>{"online", "queued"}));
  EXPECT_EQ(t.s.State(), MqttState::kOnline);
  EXPECT_EQ(t.s.Dropped(), 1);

  // Answers that a later try would get again are no outage.
  for (MqttError e : {MqttError::kBadLogin, MqttError::kNotAllowed, MqttError::kTurnedAway,
                      MqttError::kTls, MqttError::kUnknownHost, MqttError::kPasswordFile,
                      MqttError::kEscaped})
    EXPECT_FALSE(NotReachedYet(e)) << static_cast<int>(e);
  EXPECT_TRUE(NotReachedYet(MqttError::kTimedOut));
}

// Reconnects follow a failure after 1, 2, 4 ... s, at most 30 s, whichever
// way the attempt fails; one that succeeds starts the count again.
TEST(MqttSession, ReconnectsBackOffUpToThirtySeconds) {
  struct Attempt {
    FakeBroker::Answer answer;
    int64_t afterMs;   // since the failure before it
    int64_t failsMs;   // how long it takes to fail
  };
  const Attempt attempts[] = {
      {FakeBroker::FailAtConnect(kConnRefused), 1000, 0},
      {FakeBroker::FailAtRead(kConnRefused), 2000, 0},
      {FakeBroker::Refuse(5), 4000, 0},
      {FakeBroker::Silent(), 8000, kTimeoutMs},
      {FakeBroker::FailAtConnect(kConnRefused), 16000, 0},
      {FakeBroker::FailAtConnect(kConnRefused), 30000, 0},
      {FakeBroker::Accept(), 30000, 0},
  };
  Session t;
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  for (const Attempt& a : attempts) t.broker.answers.push_back(a.answer);
  t.broker.Lose();
  int64_t failedAt = t.Now();
  t.Pass(100'000);
  ASSERT_EQ(t.broker.connections.size(), 1 + std::size(attempts));
  for (size_t i = 0; i < std::size(attempts); ++i) {
    const int64_t at = t.broker.connections[i + 1].atMs;
    EXPECT_EQ(at - failedAt, attempts[i].afterMs) << "attempt " << i + 1;
    failedAt = at + attempts[i].failsMs;
  }
  EXPECT_EQ(t.s.State(), MqttState::kOnline);

  t.broker.Lose();
  const int64_t lostAt = t.Now();
  t.Pass(5000);
  ASSERT_EQ(t.broker.connections.size(), 2 + std::size(attempts));
  EXPECT_EQ(t.broker.connections.back().atMs - lostAt, MqttSession::kFirstRetryMs);
}

// Subscriptions made online or while away, less the ones ended, are made
// again on each connection; what arrives waits to be taken, bounded in
// count and length.
TEST(MqttSession, SubscriptionsOutliveReconnects) {
  Session t;
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  t.s.Subscribe("site/a/con0/+/set");
  t.s.Subscribe("site/a/x");
  t.s.Subscribe("site/a/x");
  EXPECT_EQ(t.broker.connections[0].subscriptions,
            (std::vector<std::string>{"site/a/con0/+/set", "site/a/x"}));
  t.s.Unsubscribe("site/a/x");
  t.broker.Lose();
  t.s.Service();
  t.s.Subscribe("site/a/con1/+/set");
  t.Pass(MqttSession::kFirstRetryMs);
  ASSERT_EQ(t.broker.connections.size(), 2u);
  EXPECT_EQ(t.broker.connections[1].subscriptions,
            (std::vector<std::string>{"site/a/con0/+/set", "site/a/con1/+/set"}));

  EXPECT_FALSE(t.broker.Deliver({"site/a/x", "1", 1, false}));
  ASSERT_TRUE(t.broker.Deliver({"site/a/con1/sp/set", "21.5", 1, true}));
  ASSERT_TRUE(t.broker.Deliver({"site/a/con0/sp/set", std::string(500, '7'), 0, false}));
  t.Pass(1000, true);
  std::optional<MqttMessage> m = t.s.TakeReceived();
  ASSERT_TRUE(m);
  EXPECT_EQ(std::tie(m->topic, m->payload, m->qos, m->retain),
            std::make_tuple("site/a/con1/sp/set", "21.5", 1, true));
  m = t.s.TakeReceived();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload.size(), kMaxSetPayloadBytes + 1);
  EXPECT_FALSE(t.s.TakeReceived());

  for (size_t i = 0; i < MqttSession::kMaxReceived + 10; ++i)
    t.broker.Deliver({"site/a/con0/sp/set", "1", 1, false});
  t.s.Service();
  size_t taken = 0;
  while (t.s.TakeReceived()) ++taken;
  EXPECT_EQ(taken, MqttSession::kMaxReceived);
}

// A connect asks for MQTT 5; a broker that speaks only 3.1.1 refuses it by
// its protocol level, and the session speaks 3.1.1 to it at once and at
// every reconnect, until a connect to another target.
TEST(MqttSession, FallsBackToMqtt311ForABrokerThatSpeaksNoMqtt5) {
  Session t;
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  EXPECT_EQ(t.broker.connections[0].options.protocol, kMqtt5);
  EXPECT_EQ(t.s.Protocol(), kMqtt5);

  Session old;
  old.broker.only311 = true;
  ASSERT_EQ(old.Connect(), MqttError::kNone);
  ASSERT_EQ(old.broker.connections.size(), 2u);
  EXPECT_EQ(old.broker.connections[1].options.protocol, kMqtt311);
  EXPECT_EQ(old.s.Protocol(), kMqtt311);
  old.broker.Lose();
  old.Pass(MqttSession::kFirstRetryMs);
  ASSERT_EQ(old.broker.connections.size(), 3u);
  EXPECT_EQ(old.broker.connections[2].options.protocol, kMqtt311);
  EXPECT_EQ(old.s.State(), MqttState::kOnline);

  // A reconnect that meets a broker now of 3.1.1 only falls back as well.
  t.broker.only311 = true;
  t.broker.Lose();
  t.Pass(MqttSession::kFirstRetryMs);
  ASSERT_EQ(t.broker.connections.size(), 3u);
  EXPECT_EQ(t.broker.connections[2].options.protocol, kMqtt311);
  EXPECT_EQ(t.s.State(), MqttState::kOnline);
}

// A subscription the broker refuses is listed while the connection lasts and
// handed out once to be said; it is asked for again at each reconnect.
TEST(MqttSession, ARefusedSubscriptionIsToldOnce) {
  Session t;
  t.broker.refusedFilters = {"site/a/con0/+/set"};
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  t.s.Subscribe("site/a/con0/+/set");
  t.s.Subscribe("site/a/ok");
  t.Pass(10);
  EXPECT_EQ(t.s.RefusedSubscriptions(), (std::vector<std::string>{"site/a/con0/+/set"}));
  EXPECT_EQ(t.s.TakeRefusal(), "site/a/con0/+/set");
  EXPECT_EQ(t.s.TakeRefusal(), std::nullopt);
  t.broker.Lose();
  t.Pass(MqttSession::kFirstRetryMs + 10);
  EXPECT_EQ(t.s.RefusedSubscriptions().size(), 1u);
  EXPECT_EQ(t.s.TakeRefusal(), std::nullopt);  // said once
  // Granted on a later connection, it is no longer listed.
  t.broker.refusedFilters.clear();
  t.broker.Lose();
  t.Pass(2 * MqttSession::kFirstRetryMs + 10);
  EXPECT_TRUE(t.s.RefusedSubscriptions().empty());
  EXPECT_EQ(t.broker.connections.back().subscriptions,
            (std::vector<std::string>{"site/a/con0/+/set", "site/a/ok"}));
}

// The connect names the will ("offline", retained, at PREFIX/status); each
// message keeps its QoS and retain flag; off sends what waits, "offline"
// retained last, and ends with a clean disconnect.
TEST(MqttSession, TheBrokerGetsTheFlagsAsPublished) {
  Session t;
  t.s.settings.clientId = "line3";
  t.s.settings.keepalive = 1;
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  const BrokerConnect& o = t.broker.connections[0].options;
  EXPECT_EQ(std::tie(o.will.topic, o.will.payload, o.will.qos, o.will.retain),
            std::make_tuple("site/a/status", "offline", 1, true));
  EXPECT_EQ(o.clientId, "line3");
  EXPECT_EQ(o.keepalive, 5);  // the least the session asks for
  EXPECT_FALSE(o.password);

  using Sent = std::tuple<std::string, std::string, int, bool>;
  const std::vector<Sent> published = {
      {"site/a/v", "1", 1, true},
      {"site/a/v", "2", 0, false},
      {"site/a/w", "3", 1, false},
      {"site/a/w", "4", 0, true},
  };
  for (const auto& [topic, payload, qos, retain] : published)
    EXPECT_TRUE(t.s.Publish({topic, payload, qos, retain}));
  EXPECT_TRUE(t.s.Publish({"site/a/+", "never", 1, false}));  // no broker takes it
  t.s.Off();
  std::vector<Sent> seen;
  for (const MqttMessage& m : t.broker.connections[0].published)
    seen.emplace_back(m.topic, m.payload, m.qos, m.retain);
  std::vector<Sent> expected = {{"site/a/status", "online", 1, true}};
  expected.insert(expected.end(), published.begin(), published.end());
  expected.emplace_back("site/a/status", "offline", 1, true);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(t.broker.connections[0].disconnected);
  EXPECT_EQ(t.s.State(), MqttState::kOff);
  EXPECT_EQ(t.s.Sent(), 6);
  EXPECT_EQ(t.s.Dropped(), 1);
}

// What one wait needs to serve the session, and Serve acting on it only
// when something is due.
TEST(MqttSession, TellsAWaitWhenItNeedsServing) {
  Session t;
  EXPECT_EQ(t.s.Fd(), -1);
  EXPECT_EQ(t.s.DueMs(), INT64_MAX);
  t.broker.answers = {FakeBroker::Accept(), FakeBroker::Silent(), FakeBroker::Accept()};
  ASSERT_EQ(t.Connect(), MqttError::kNone);
  t.s.Service();
  EXPECT_EQ(t.s.DueMs(), t.Now() + MqttSession::kLookEveryMs);  // the keep-alive
  EXPECT_FALSE(t.s.WantsWrite());

  t.broker.Lose();
  EXPECT_EQ(t.s.DueMs(), t.Now());  // the broker holds the news
  t.s.Serve(true, false);
  EXPECT_EQ(t.s.State(), MqttState::kWaiting);
  EXPECT_EQ(t.s.DueMs(), t.Now() + 1000);  // the reconnect
  t.clock.Advance(999);
  t.s.Serve(false, false);
  EXPECT_EQ(t.broker.connections.size(), 1u);
  t.clock.Advance(1);
  t.s.Serve(false, false);
  EXPECT_EQ(t.broker.connections.size(), 2u);
  EXPECT_EQ(t.s.State(), MqttState::kConnecting);
  EXPECT_EQ(t.s.DueMs(), t.Now() + kTimeoutMs);  // the connect's deadline

  t.clock.Advance(kTimeoutMs);
  t.s.Serve(false, false);
  EXPECT_EQ(t.s.State(), MqttState::kWaiting);
  EXPECT_EQ(t.s.DueMs(), t.Now() + 2000);
  t.clock.Advance(2000);
  t.s.Serve(false, false);
  EXPECT_EQ(t.broker.connections.size(), 3u);
  EXPECT_EQ(t.s.DueMs(), t.Now());  // the broker's answer is there
  t.s.Serve(true, false);
  EXPECT_EQ(t.s.State(), MqttState::kOnline);
  t.s.Off();
  EXPECT_EQ(t.s.DueMs(), INT64_MAX);
}

}  // namespace
}  // namespace quorvant
