// The timing command: what it shows and the timeout it leaves; and the check
// that refuses a tcp protocol on a serial device.
#include <gtest/gtest.h>

#include "modbus/commands/entry_checks.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

// Each case starts from a new fixture, so its expected output holds only its own lines, joined in
// order. After "timing fast 300", a bare "timing fast" goes back to 1000, while "timing classic"
// keeps 300. "timing fast 9" fails the range check before anything is stored, so the timeout stays
// 1000 and no timing line follows the message.
TEST(Timing, ShowsAndSetsTheResponseTimeout) {
  struct Case {
    std::initializer_list<const char*> lines;
    const char* out;
    int timeout;
  };
  const Case cases[] = {
      {{"timing"}, "Timing: classic, response timeout 1000 ms\n", 1000},
      {{"timing fast 300"}, "Timing: fast, response timeout 300 ms\n", 300},
      {{"timing fast 300", "timing fast"},
       "Timing: fast, response timeout 300 ms\nTiming: fast, response timeout 1000 ms\n", 1000},
      {{"timing fast 300", "timing classic"},
       "Timing: fast, response timeout 300 ms\nTiming: classic, response timeout 300 ms\n", 300},
      {{"timing fast 9"}, "2nd parameter: 10-60000\n", 1000},
  };
  for (const Case& c : cases) {
    testing::Fixture f;
    EXPECT_EQ(f.Run(c.lines), c.out);
    EXPECT_EQ(f.ctx.settings.timeoutMs, c.timeout);
  }
}

TEST(Timing, ATcpProtocolOnASerialDeviceIsRefused) {
  testing::Fixture f;
  f.Run({"set dev0 ser /dev/null 9600 8 n 1", "set pro0 tcp 127.0.0.1", "set con0 dev0 pro0"});
  EXPECT_EQ(f.Run("read con0 hreg 1"), "A tcp protocol needs a net device: dev0 is a serial device.\n");
  // con1 uses the same pro0, so the device is the one difference from the refused con0.
  f.Run({"set dev1 net eth0 1502", "set con1 dev1 pro0"});
  EXPECT_TRUE(CheckConnectionSet(f.ctx, 1));
}

}  // namespace
}  // namespace quorvant
