/*
 * Runs command lines through a fixture with no broker connected and compares the whole printed
 * text and last result, then checks that a pause lasts its exact time while the session is off.
 */
#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant {
namespace {

// Without a broker: the parameter lines, the state, and what needs one.
TEST(MqttCommand, ParameterLinesAndWhatNeedsABroker) {
  const std::pair<const char*, const char*> cases[] = {
      {"mqtt nope", "1st parameter: connect off pub"},
      {"mqtt pub a", "Parameter(s) required!"},
      {"mqtt pub a b qos 2", "5th parameter: 0-1"},
      {"mqtt pub a b qos", "5th parameter: 0-1"},
      {"mqtt pub a b retain retain", "5th parameter: qos"},
      {"mqtt pub a b now", "4th parameter: retain qos"},
      {"mqtt connect 127.0.0.1 0", "3rd parameter: 1-65535"},
      {"mqtt connect 127.0.0.1 70000", "3rd parameter: 1-65535"},
      {"mqtt pub a b", "Not connected to an MQTT broker!"},
      {"mqtt off", "Not connected to an MQTT broker!"},
  };
  // Each line gets its own fixture, so no state carries over from one case to the next.
  for (auto [line, out] : cases) {
    testing::Fixture f;
    EXPECT_EQ(f.Run(line), std::string(out) + "\n") << line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << line;
  }
  testing::Fixture f;
  // A fixed client id keeps the expected text the same everywhere, since the default holds the
  // host name and process id.
  f.ctx.mqtt.settings.clientId = "line1";
  f.ctx.mqtt.settings.retain = false;
  EXPECT_EQ(f.Run("mqtt"),
            "MQTT broker: localhost:1883, off\nSent: 0, queued: 0, dropped: 0\n"
            " client id:  line1\n prefix:     quorvant/default\n qos:        1, retain: off\n"
            " tls:        off\n writes:     at most 20 a second from the broker\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
}

TEST(MqttCommand, AnOffSessionWaitsOnTheProgramsClock) {
  testing::Fixture f;
  // Measured on the fixture's clock: 3 s must read as exactly 3000 ms.
  const int64_t before = f.clock.MonotonicMs();
  f.Run("pause 3");
  EXPECT_EQ(f.clock.MonotonicMs() - before, 3000);
}

}  // namespace
}  // namespace quorvant
