// The one wait of the commands on the fake clock: it sleeps until the first
// of its due time, a key, the clock's next second and the kept port's idle
// close, in one wait each, never in slices.
#include "modbus/commands/waits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/commands/device_port.h"
#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

// A network that counts the waits it is asked for, as the fake one serves them.
struct CountingNetwork : testing::FakeNetwork {
  using FakeNetwork::FakeNetwork;
  void Wait(std::span<WaitItem> items, int64_t timeoutUs) override {
    ++waits;
    FakeNetwork::Wait(items, timeoutUs);
  }
  int waits = 0;
};

struct WaitLine {
  WaitLine() : console(clock), serial(clock), net(clock), program(console, clock, serial, net) {}
  testing::FakeClock clock;
  testing::TimedKeyConsole console;
  testing::TimedSerialPort serial;
  CountingNetwork net;
  Program program;
  Context& ctx = program.ctx;
};

TEST(Waits, TheWaitEndsAtItsTimeOrAtEscInOneWaitAndHandsOnTheOtherKeys) {
  {
    WaitLine w;
    EXPECT_TRUE(WaitWatchingKeys(w.ctx, 5'000'000));
    EXPECT_EQ(w.clock.MonotonicUs(), 5'000'000);
    EXPECT_EQ(w.net.waits, 1);
  }
  {
    WaitLine w;
    w.console.PressAt(1234, 'x');
    w.console.PressAt(1234, 0);
    w.console.PressAt(1234, 0x50);  // an extended key: neither half is Esc
    w.console.PressAt(2345, kKeyEsc);
    std::vector<std::pair<int, int>> keys;
    EXPECT_FALSE(
        WaitWatchingKeys(w.ctx, 5'000'000, [&](int k, int s) { keys.push_back({k, s}); }));
    EXPECT_EQ(w.clock.MonotonicUs(), 2'345'000);
    EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{'x', 0}, {0, 0x50}}));
    EXPECT_EQ(w.net.waits, 2);
  }
}

TEST(Waits, AClockOnTheScreenWakesTheWaitAtEachSecond) {
  WaitLine w;
  std::vector<int64_t> looks;
  EXPECT_TRUE(
      WaitWatchingKeys(w.ctx, 2'500'000, {}, [&] { looks.push_back(w.clock.MonotonicUs()); }));
  EXPECT_EQ(looks, (std::vector<int64_t>{0, 1'000'000, 2'000'000, 2'500'000}));
}

TEST(Waits, AKeptPortClosesOnTimeWhileTheProgramWaits) {
  for (bool watchingKeys : {true, false}) {
    WaitLine w;
    w.ctx.settings.timingMode = kTimingFast;
    w.ctx.settings.portIdleMs = 300;
    DeviceEntry device;
    device.deviceName.Assign("COM1");
    int64_t quietSince = 0;
    SerialLine line = LineOf(w.ctx);
    ASSERT_TRUE(line.Use(device, true, quietSince));
    line.Done(true);
    // A pause of 1 s: the port is given up 300 ms after its last use.
    if (watchingKeys)
      WaitWatchingKeys(w.ctx, 1'000'000);
    else
      WaitWithoutKeys(w.ctx, 1'000'000);
    EXPECT_FALSE(w.serial.open) << watchingKeys;
    EXPECT_FALSE(w.ctx.modbus.keptPort.open) << watchingKeys;
    EXPECT_EQ(w.clock.MonotonicUs(), 1'000'000) << watchingKeys;
    EXPECT_EQ(w.net.waits, 2) << "one wait to the close, one to the end";
  }
}

}  // namespace
}  // namespace quorvant
