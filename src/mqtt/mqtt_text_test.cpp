/*
 * Checks the topic, payload and JSON functions against tables of literals, then drives a
 * PollPublisher with hand-made polls. No broker is needed: the fixture's send callback stores
 * messages in `sent`, and the time of a poll is an argument. Within a publisher test the calls
 * build on each other, because what goes out depends on what was published before.
 */
#include "mqtt/mqtt_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mqtt/poll_publisher.h"

namespace quorvant {
namespace {

TEST(MqttText, TopicsUnderThePrefixOrAbsolute) {
  EXPECT_EQ(TopicUnder("quorvant/default", "a/b"), "quorvant/default/a/b");
  EXPECT_EQ(TopicUnder("quorvant/default/", "a"), "quorvant/default/a");
  EXPECT_EQ(TopicUnder("quorvant/default", "/site/a"), "site/a");
  // The byte strings are bad UTF-8 of three kinds: an overlong form of "/", an encoded surrogate
  // (U+D800) and a three-byte sequence cut off after two.
  for (const char* bad : {"", "a/+/b", "a/#", "\xC0\xAF", "\xED\xA0\x80", "a\xE2\x82"})
    EXPECT_FALSE(PublishableTopic(bad)) << bad;
  // The length is given because a plain literal would end at the NUL and leave "a".
  EXPECT_FALSE(PublishableTopic(std::string("a\0b", 3)));
  EXPECT_TRUE(PublishableTopic("quorvant/x/\xC3\xA9t\xC3\xA9"));
}

TEST(MqttText, SetTopicNamesOnePointUnderTheBase) {
  const std::string base = "q/p/con0";
  // "q/p/con0x/flow/set" starts with the base as a string but not as a topic level, so a bare
  // prefix comparison would not be enough.
  struct Case {
    const char* topic;
    std::optional<std::string> name;
  } cases[] = {
      {"q/p/con0/flow/set", "flow"},   {"q/p/con0/set", std::nullopt},
      {"q/p/con0//set", std::nullopt}, {"q/p/con0/a/b/set", std::nullopt},
      {"q/p/con1/flow/set", std::nullopt}, {"q/p/con0x/flow/set", std::nullopt},
      {"q/p/con0/flow/sets", std::nullopt}, {"q/p/con0/flow", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SetTopicName(c.topic, base), c.name) << c.topic;
}

TEST(MqttText, SetPayloadsAreDecimalNumbersOnly) {
  // "1e999" is well formed but too large for a double, so it is refused for not being finite.
  struct Case {
    const char* payload;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5}, {" -3 ", -3.0}, {"+1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0},
      {"", std::nullopt}, {"0x10", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"1e999", std::nullopt}, {"1,5", std::nullopt},
      {"12 3", std::nullopt}, {"-", std::nullopt}, {"1e", std::nullopt}, {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SetPayloadNumber(c.payload), c.value) << c.payload;
  // 65 digits still make a finite double, so it is the length that refuses them.
  EXPECT_EQ(SetPayloadNumber(std::string(kMaxSetPayloadBytes + 1, '1')), std::nullopt);
}

// A bit takes the yes-or-no words as well as its numbers; other points do not.
TEST(MqttText, ABitTakesOnOffTrueFalse) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"on", "1"},  {"OFF", "0"}, {" True ", "1"}, {"false", "0"}, {"yes", "1"},
      {"1", "1"},   {"0", "0"},   {"+1", "1"},     {"maybe", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [payload, want] : cases) {
    EXPECT_EQ(SetPayloadDecimal(payload, true), want) << payload;
    // Without `bit` the words yield nothing. "1", "0" and "+1" are left out of this check because
    // they are numbers for any point.
    if (want && *want != payload && std::string_view(payload) != "+1") {
      EXPECT_EQ(SetPayloadDecimal(payload), std::nullopt) << payload;
    }
  }
}

TEST(MqttText, JsonOfAPollQuotesWhatIsNoNumber) {
  const JsonEntry entries[] = {
      {"hreg/100", "17", false}, {"t", "-1.5E-3", false}, {"f", "NaN", false},
      {"q\"\\\n", "x", false},   {"c", "no answer", true},
  };
  EXPECT_EQ(JsonPollMessage("2024-02-11T09:05:00.123", entries),
            "{\"time\":\"2024-02-11T09:05:00.123\",\"values\":{\"hreg/100\":17,\"t\":-1.5E-3,"
            "\"f\":\"NaN\",\"q\\\"\\\\\\u000a\":\"x\",\"c\":{\"error\":\"no answer\"}}}");
  for (const char* n : {"0", "-0.5", "1e5", "12"}) EXPECT_TRUE(IsJsonNumber(n)) << n;
  // JSON is stricter than a write request: SetPayloadNumber takes ".5", "5." and a leading "+",
  // none of which may stand bare in a message.
  for (const char* n : {"", "01", "+1", ".5", "1.", "-", "1e"}) EXPECT_FALSE(IsJsonNumber(n)) << n;
}

// The publisher's choice of what goes out: per point or one JSON message,
// all or the changed ones with everything again after a minute.
class PublisherTest : public testing::Test {
 protected:
  PollPublisher Make(bool json, bool changes) {
    return PollPublisher([this](MqttMessage m) { sent.push_back(std::move(m)); }, "q/con0",
                         {.json = json, .changes = changes, .qos = 1, .retain = true});
  }
  // Empties `sent` as well, so each call shows just the messages since the last one.
  std::vector<std::string> Topics() {
    std::vector<std::string> t;
    for (auto& m : sent) t.push_back(m.topic + "=" + m.payload);
    sent.clear();
    return t;
  }
  std::vector<MqttMessage> sent;
  LocalTime at{2024, 2, 11, 9, 5, 0, 123000};
};

TEST_F(PublisherTest, ChangesGoOutAloneAndEverythingEachMinute) {
  PollPublisher p = Make(false, true);
  std::vector<PolledValue> v = {{"a", "1"}, {"b", "2"}};
  p.Publish(at, v, 0);
  EXPECT_EQ(Topics(), (std::vector<std::string>{"q/con0/a=1", "q/con0/b=2"}));
  p.Publish(at, v, 1000);
  EXPECT_TRUE(Topics().empty());
  v[1].text = "3";
  p.Publish(at, v, 2000);
  EXPECT_EQ(Topics(), (std::vector<std::string>{"q/con0/b=3"}));
  // A failure publishes nothing on the point topics and is no change.
  std::vector<PolledValue> failed = {{"a", "no answer", true}, {"b", "no answer", true}};
  p.Publish(at, failed, 3000);
  EXPECT_TRUE(Topics().empty());
  // The last full round was the poll at 0, so this time just reaches the limit and a=1 goes out
  // again unchanged.
  p.Publish(at, v, PollPublisher::kFullEveryMs);
  EXPECT_EQ(Topics(), (std::vector<std::string>{"q/con0/a=1", "q/con0/b=3"}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(PublisherTest, JsonSaysFailuresAndOnlyChangedValues) {
  PollPublisher p = Make(true, true);
  std::vector<PolledValue> v = {{"a", "1"}, {"b", "2"}};
  p.Publish(at, v, 0);
  // A failure differs from the remembered "1", so it goes out once; the poll at 20 finds the same
  // failure remembered.
  v[0] = {"a", "no answer", true};
  p.Publish(at, v, 10);
  p.Publish(at, v, 20);  // nothing changed: no message
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].topic, "q/con0");
  EXPECT_EQ(sent[1].payload,
            "{\"time\":\"2024-02-11T09:05:00.123\",\"values\":{\"a\":{\"error\":\"no answer\"}}}");
  p.PublishError("a", "read-only point");
  EXPECT_EQ(sent.back().topic, "q/con0/a/error");
  EXPECT_FALSE(sent.back().retain);
}

}  // namespace
}  // namespace quorvant
