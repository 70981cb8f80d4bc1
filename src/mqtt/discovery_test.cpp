/*
 * Builds config messages from small hand-made points, reads the payloads back with a JSON parser
 * and compares topics and keys with literal values. Going through a parser means that a payload
 * with broken quoting fails the test by throwing, and that the order of the keys does not matter.
 * The cases share one device and a helper for the topics, in which the payload form and the taking
 * of commands can be varied. Id and identification clean-up are also checked directly on strings.
 */
#include "mqtt/discovery.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

namespace quorvant {
namespace {

namespace pt = boost::property_tree;

// The tree keeps every value as text, so the tests see what a number reads as but not whether it
// was quoted.
pt::ptree Parsed(const std::string& json) {
  std::istringstream in(json);
  pt::ptree tree;
  pt::read_json(in, tree);  // throws on anything that is not JSON
  return tree;
}

// swVersion is empty on purpose: one test checks that its key is then missing.
const DiscoveryDevice kDevice{.node = "q_plant_con0", .name = "q/plant/con0",
                              .manufacturer = "Acme", .model = "M-7", .swVersion = {}};

// Commands are on by default, so a test that wants a read-only device has to say so.
DiscoveryTopics Topics(DiscoveryForm form = DiscoveryForm::kText, bool commands = true) {
  return {.base = "q/plant/con0", .availability = "q/plant/con0/availability",
          .status = "q/plant/status", .form = form, .commands = commands};
}

// Each row gives a point, whether commands are taken, and the topic and command topic that must
// follow. The last two rows repeat the writable number and bit with commands off, where both fall
// back to their read-only component.
TEST(Discovery, EachKindOfPointIsItsComponentAndOnlyWrittenOnesTakeCommands) {
  struct Case {
    DiscoveryPoint point;
    bool commands;
    const char* topic;
    bool commandTopic;
  } cases[] = {
      {{.name = "flow", .unit = "l/s", .number = true}, true,
       "homeassistant/sensor/q_plant_con0/flow/config", false},
      {{.name = "alarm", .bit = true}, true,
       "homeassistant/binary_sensor/q_plant_con0/alarm/config", false},
      {{.name = "setpoint", .number = true, .writable = true}, true,
       "homeassistant/number/q_plant_con0/setpoint/config", true},
      {{.name = "pump", .bit = true, .writable = true}, true,
       "homeassistant/switch/q_plant_con0/pump/config", true},
      // Text is never written from the broker.
      {{.name = "model", .writable = true}, true, "homeassistant/sensor/q_plant_con0/model/config",
       false},
      // A poll that takes no writes offers none.
      {{.name = "setpoint", .number = true, .writable = true}, false,
       "homeassistant/sensor/q_plant_con0/setpoint/config", false},
      {{.name = "pump", .bit = true, .writable = true}, false,
       "homeassistant/binary_sensor/q_plant_con0/pump/config", false},
  };
  for (const Case& c : cases) {
    // A span over the single point of the row, so no id can clash and the object is the plain
    // name.
    const auto m =
        DiscoveryMessages(kDevice, {&c.point, 1}, Topics(DiscoveryForm::kText, c.commands), 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].topic, c.topic);
    EXPECT_TRUE(m[0].retain);
    EXPECT_EQ(m[0].qos, 1);
    const pt::ptree config = Parsed(m[0].payload);
    // Compares two bools, so a command topic that should not be there fails as much as a missing
    // one.
    EXPECT_EQ(config.count("command_topic") == 1, c.commandTopic) << c.topic;
    if (c.commandTopic) {
      EXPECT_EQ(config.get<std::string>("command_topic"), "q/plant/con0/" + c.point.name + "/set");
    }
  }
}

TEST(Discovery, ConfigOfAWrittenNumber) {
  // The unit is split in two literals because "C" is a hex digit: written as one, the escape would
  // run on into "\xB0C". The range is that of a signed 16-bit register scaled by 0.1.
  const DiscoveryPoint p{.name = "setpoint", .unit = "\xC2\xB0" "C", .number = true,
                         .writable = true, .min = -3276.8, .max = 3276.7, .step = 0.1};
  const auto m = DiscoveryMessages(kDevice, {&p, 1}, Topics(), 0);
  const pt::ptree c = Parsed(m.at(0).payload);
  EXPECT_EQ(c.get<std::string>("name"), "setpoint");
  EXPECT_EQ(c.get<std::string>("unique_id"), "q_plant_con0_setpoint");
  EXPECT_EQ(c.get<std::string>("state_topic"), "q/plant/con0/setpoint");
  EXPECT_EQ(c.get<std::string>("unit_of_measurement"), "\xC2\xB0" "C");
  // Exact comparison of doubles holds here because JsonNumber writes text that reads back as the
  // same double, even for 0.1.
  EXPECT_EQ(c.get<double>("min"), -3276.8);
  EXPECT_EQ(c.get<double>("max"), 3276.7);
  EXPECT_EQ(c.get<double>("step"), 0.1);
  // Plain text on the state topic needs no template, and the key is absent rather than empty.
  EXPECT_EQ(c.count("value_template"), 0u);
  std::vector<std::string> availability;
  // The parser gives the elements of an array as children with empty keys, so only the entries
  // count; their order is the order written.
  for (const auto& [key, entry] : c.get_child("availability"))
    availability.push_back(entry.get<std::string>("topic"));
  EXPECT_EQ(availability,
            (std::vector<std::string>{"q/plant/con0/availability", "q/plant/status"}));
  EXPECT_EQ(c.get<std::string>("availability_mode"), "all");
  const pt::ptree& d = c.get_child("device");
  // The first element of the identifiers array, whose text is the node.
  EXPECT_EQ(d.get_child("identifiers").front().second.data(), "q_plant_con0");
  EXPECT_EQ(d.get<std::string>("model"), "M-7");
  EXPECT_EQ(d.get<std::string>("manufacturer"), "Acme");
  EXPECT_EQ(d.count("sw_version"), 0u);  // the device did not say
  EXPECT_EQ(m[0].qos, 0);
}

// The form changes two things together: where the state is read and how the value is taken out of
// it. Only the poll form reads the base topic.
TEST(Discovery, TheValueTemplateFollowsThePayloadForm) {
  const DiscoveryPoint p{.name = "flow", .number = true};
  struct Case {
    DiscoveryForm form;
    const char* state;
    const char* tmpl;  // empty: none
  } cases[] = {
      {DiscoveryForm::kText, "q/plant/con0/flow", ""},
      {DiscoveryForm::kJson, "q/plant/con0/flow", "{{ value_json.value }}"},
      {DiscoveryForm::kPollJson, "q/plant/con0", "{{ value_json['values']['flow'] }}"},
      {DiscoveryForm::kLine, "q/plant/con0/flow", "{{ value.split(' ')[1].split('=', 1)[1] }}"},
  };
  for (const Case& c : cases) {
    const pt::ptree config =
        Parsed(DiscoveryMessages(kDevice, {&p, 1}, Topics(c.form), 1)[0].payload);
    EXPECT_EQ(config.get<std::string>("state_topic"), c.state);
    // The default "" stands for a missing key, which is how the plain text row expects no
    // template.
    EXPECT_EQ(config.get<std::string>("value_template", ""), c.tmpl);
  }
}

TEST(Discovery, IdsAreTopicLevelsAndStayDistinct) {
  // In order: "a.b" becomes a_b; "a_b" finds that taken and gets a_b_2; "a-b" is kept as it is;
  // "a.b_2" becomes a_b_2, by now taken, and gets a_b_2_2.
  const DiscoveryPoint points[] = {
      {.name = "a.b"}, {.name = "a_b"}, {.name = "a-b"}, {.name = "a.b_2"}};
  const auto m = DiscoveryMessages(kDevice, points, Topics(), 1);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].topic, "homeassistant/sensor/q_plant_con0/a_b/config");
  EXPECT_EQ(m[1].topic, "homeassistant/sensor/q_plant_con0/a_b_2/config");
  EXPECT_EQ(m[2].topic, "homeassistant/sensor/q_plant_con0/a-b/config");
  EXPECT_EQ(m[3].topic, "homeassistant/sensor/q_plant_con0/a_b_2_2/config");
  EXPECT_EQ(Parsed(m[1].payload).get<std::string>("unique_id"), "q_plant_con0_a_b_2");
  // The suffix is in the id only; the state topic still ends in the point's real name.
  EXPECT_EQ(Parsed(m[1].payload).get<std::string>("state_topic"), "q/plant/con0/a_b");
  // The last five underscores stand for "/", "+", "#" and the two bytes of one UTF-8 letter.
  EXPECT_EQ(DiscoveryId("site/hall 1/+#\xC3\xA9"), "site_hall_1_____");
}

TEST(Discovery, WhatADeviceSaysOfItselfStaysPrintableAndBounded) {
  // Blanks go at both ends only; the quotes and the backslash are printable and stay, since
  // escaping them is left to the JSON step.
  EXPECT_EQ(IdentificationText("  TS-1 \"x\"\\ "), "TS-1 \"x\"\\");
  // The length of 5 keeps the bytes after the NUL, which become "?" like the line break and 0xFF.
  EXPECT_EQ(IdentificationText(std::string("a\0b\n\xFF", 5)), "a?b??");
  EXPECT_EQ(IdentificationText(std::string(500, 'm')).size(), 64u);
  EXPECT_EQ(IdentificationText("   "), "");
  // Quotes and backslashes of a device's text keep the config JSON.
  DiscoveryDevice d = kDevice;
  // The control byte turns into "?" before the JSON is built, while the quote and the backslash
  // reach it unchanged and have to be escaped there.
  d.model = IdentificationText("M\"7\\\x01");
  const DiscoveryPoint p{.name = "flow"};
  // The dot in the path steps into the nested device object. Parsing undoes the escapes, so the
  // model must come back exactly as IdentificationText gave it.
  EXPECT_EQ(Parsed(DiscoveryMessages(d, {&p, 1}, Topics(), 1)[0].payload)
                .get<std::string>("device.model"),
            "M\"7\\?");
}

}  // namespace
}  // namespace quorvant
