// Fast timing against a timed fake line: requests in one write after a quiet
// line, replies ended by their length, by 3.5 quiet characters, by the
// response timeout or by Esc, and a slave that answers as soon as a request
// is whole. What the user sees is the same as in classic timing.
#include <gtest/gtest.h>

#include "modbus/commands/device_port.h"
#include "modbus/link/receive.h"
#include "modbus/wire/line_timing.h"
#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakeSerialPort;
using testing::LineFixture;
using testing::Rtu;

constexpr int kBaud9600 = 3;
const int64_t kChar = CharacterUs(kBaud9600);
const int64_t kT35 = SilenceT35Us(kBaud9600);

// con0 = dev0 (COM1, 9600 8N1) + pro0 (uid 1, RTU or ASCII).
struct FastLine : LineFixture {
  explicit FastLine(int protocolType = 1) {
    DeviceEntry& d = ctx.modbus.tables.devices[0];
    d.valid = 1;
    d.deviceType = 1;
    d.deviceName.Assign("COM1");
    d.baudRateIndex = kBaud9600;
    d.dataBits = 8;
    d.parityIndex = 1;
    d.stopBits = 1;
    ctx.modbus.tables.protocols[0] = {1, static_cast<uint8_t>(protocolType), {}, {}, 1};
    ctx.modbus.tables.connections[0] = {1, 0, 0};
    Run("timing fast 200");
  }
  // The slave answers `reply` `afterUs` after the request was handed over.
  void Answer(const std::string& reply, int64_t afterUs) {
    serial.onWrite = [this, reply, afterUs](FakeSerialPort&, std::string_view) {
      serial.ArriveAtUs(clock.MonotonicUs() + afterUs, reply);
    };
  }
  int64_t Now() { return clock.MonotonicUs(); }
};

const std::string kPress = "Press <Esc> to break receiving.\n";
const std::string kRead1x2 = Rtu({1, 3, 0, 1, 0, 2});
const std::string kReply7And8 = Rtu({1, 3, 4, 0, 7, 0, 8});

TEST(FastTiming, RequestWaitsForAQuietLineThenGoesOutInOneWrite) {
  FastLine f;
  // Stray bytes while the line settles are dropped, and the quiet time starts again.
  f.serial.ArriveAtUs(f.Now() + 1000, "\x55\x55"s);
  f.Answer(kReply7And8, 10 * kChar);
  EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress);
  ASSERT_EQ(f.serial.writes.size(), 1u);
  EXPECT_EQ(f.serial.written, kRead1x2);
  EXPECT_EQ(f.serial.frameWrites, 1);
  EXPECT_GE(f.serial.writesUs[0], 1000 + kT35);
  EXPECT_EQ(f.ctx.registers.hreg[1], 7);
  EXPECT_EQ(f.ctx.registers.hreg[2], 8);
}

TEST(FastTiming, ThePortStaysOpenWhileItIsUsed) {
  FastLine f;
  f.Answer(kReply7And8, 10 * kChar);
  auto read = [&] { return f.Run("read con0 hreg 1 2"); };
  EXPECT_EQ(read(), kPress);
  // The kept port has listened since the reply: a line quiet for 3.5
  // characters since then takes the next request at once; a byte arrived
  // meanwhile starts the quiet time again.
  f.clock.AdvanceUs(kT35);
  int64_t asked = f.Now();
  EXPECT_EQ(read(), kPress);
  EXPECT_EQ(f.serial.writesUs.back(), asked);
  f.serial.ArriveAtUs(f.Now() + 10, "\x55"s);
  f.clock.AdvanceUs(kT35);
  asked = f.Now();
  EXPECT_EQ(read(), kPress);
  EXPECT_EQ(f.serial.writesUs.back(), asked + kT35);
  EXPECT_EQ(f.serial.opens, 1);
  EXPECT_TRUE(f.serial.open);
  // Closed after a quiet second, wherever the program waits.
  f.clock.Advance(998);
  CloseIdlePort(f.ctx);
  EXPECT_TRUE(f.serial.open);
  f.clock.Advance(2);
  CloseIdlePort(f.ctx);
  EXPECT_FALSE(f.serial.open);
  EXPECT_EQ(read(), kPress);
  EXPECT_EQ(f.serial.opens, 2);

  // Each of these gives the port up; the next exchange opens it again.
  const char* closers[] = {"set dev0 ser COM1 9600 8 n 1", "reset pro7", "timing classic",
                           "pause 1"};
  for (const char* line : closers) {
    EXPECT_EQ(read(), kPress) << line;
    ASSERT_TRUE(f.serial.open) << line;
    f.Run(line);
    EXPECT_FALSE(f.serial.open) << line;
    f.Run("timing fast 200");
  }
  // Other line settings, or a setting of 0, open the port anew each time.
  EXPECT_EQ(read(), kPress);
  const int opens = f.serial.opens;
  f.ctx.modbus.tables.devices[0].baudRateIndex = kBaud9600 + 1;
  EXPECT_EQ(read(), kPress);
  EXPECT_EQ(f.serial.opens, opens + 1);
  f.ctx.settings.portIdleMs = 0;
  EXPECT_EQ(read(), kPress);
  EXPECT_FALSE(f.serial.open);
  EXPECT_EQ(f.serial.opens, opens + 2);
}

TEST(FastTiming, AnUnansweredRequestGivesThePortUp) {
  FastLine f;
  EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + "Modbus telegram parsing error!\n");
  EXPECT_FALSE(f.serial.open);
}

TEST(FastTiming, ReplyEndsAsSoonAsItsLengthHasArrived) {
  struct Case {
    const char* what;
    std::string reply;
    int64_t gapUs;  // between the reply's bytes
    const char* out;
    uint16_t cell1;
  } cases[] = {
      {"values", kReply7And8, kChar, "", 7},
      {"a pause longer than 1.5 characters is bridged", kReply7And8, 3 * kChar, "", 7},
      {"exception", Rtu({1, 0x83, 2}), kChar, "Modbus error: illegal data address.\n", 0},
      {"another unit", Rtu({2, 3, 4, 0, 7, 0, 8}), kChar, "Modbus telegram parsing error!\n", 0},
  };
  for (const Case& c : cases) {
    FastLine f;
    f.serial.onWrite = [&f, &c](FakeSerialPort&, std::string_view) {
      f.serial.TrickleAtUs(f.Now() + 5000, c.reply, c.gapUs);
    };
    const int64_t start = f.Now();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + c.out) << c.what;
    const int64_t lastByte = kT35 + 5000 + static_cast<int64_t>(c.reply.size() - 1) * c.gapUs;
    EXPECT_EQ(f.Now() - start, lastByte) << c.what;
    EXPECT_EQ(f.ctx.registers.hreg[1], c.cell1) << c.what;
  }
}

TEST(FastTiming, SilenceTimeoutAndEscEndTheReply) {
  {  // A reply still owed bytes is cut by a silence of 3.5 characters plus
     // the host's delivery allowance; a shorter one, a host holding bytes
     // back, is bridged. What came is parsed.
    struct Case {
      int64_t pauseUs;
      const char* out;
      uint16_t cell1;
    } cases[] = {
        {kT35 + 3 * kChar, "", 7},
        {kT35 + kDeliveryAllowanceUs - 100, "", 7},
        {kT35 + kDeliveryAllowanceUs + 100, "Modbus telegram parsing error!\n", 0},
    };
    for (const Case& c : cases) {
      FastLine f;
      f.serial.onWrite = [&f, &c](FakeSerialPort&, std::string_view) {
        f.serial.ArriveAtUs(f.Now() + 1000, kReply7And8.substr(0, 4));
        f.serial.ArriveAtUs(f.Now() + 1000 + c.pauseUs, kReply7And8.substr(4));
      };
      EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + c.out) << c.pauseUs;
      EXPECT_EQ(f.ctx.registers.hreg[1], c.cell1) << c.pauseUs;
    }
  }
  {  // A short frame that ends in its own CRC owes nothing: 3.5 characters end it.
    FastLine f;
    f.Answer(Rtu({2, 3, 4, 0, 7}), 1000);
    const int64_t start = f.Now();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + "Modbus telegram parsing error!\n");
    EXPECT_EQ(f.Now() - start, kT35 + 1000 + kT35);
  }
  {  // A function the program does not know ends 3.5 characters after its last byte.
    FastLine f;
    f.Answer(Rtu({1, 0x41, 9, 9}), 1000);
    const int64_t start = f.Now();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress);
    EXPECT_EQ(f.Now() - start, kT35 + 1000 + kT35);
  }
  {  // Nothing: the timeout runs from the end of the request on the wire.
    FastLine f;
    const int64_t start = f.Now();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + "Modbus telegram parsing error!\n");
    EXPECT_EQ(f.Now() - start, kT35 + 8 * kChar + 200'000);
  }
  {  // Esc ends the wait within a few milliseconds.
    FastLine f;
    f.Run("timing fast 60000");
    f.console.PressAt(f.clock.MonotonicMs() + 50, kKeyEsc);
    const int64_t start = f.Now();
    EXPECT_EQ(f.Run("read con0 hreg 1 2"), kPress + "Modbus telegram parsing error!\n");
    EXPECT_LT(f.Now() - start, 80'000);
    EXPECT_GE(f.Now() - start, 50'000);
  }
}

TEST(FastTiming, AsciiEndsAtCrLfAndAllowsOneSecondBetweenCharacters) {
  const std::string reply = ":010304000A0102EB\r\n";
  {
    FastLine f(0);
    f.serial.onWrite = [&](FakeSerialPort&, std::string_view) {
      f.serial.TrickleAtUs(f.Now() + 1000, reply, 900'000);
    };
    EXPECT_EQ(f.Run("read con0 hreg 100 2"), kPress);
    EXPECT_EQ(f.serial.written, ":01030064000296\r\n");
    EXPECT_EQ(f.ctx.registers.hreg[100], 10);
    EXPECT_EQ(f.ctx.registers.hreg[101], 258);
  }
  {
    FastLine f(0);
    f.serial.onWrite = [&](FakeSerialPort&, std::string_view) {
      f.serial.ArriveAtUs(f.Now() + 1000, reply.substr(0, 9));
      f.serial.ArriveAtUs(f.Now() + 1000 + 1'100'000, reply.substr(9));
    };
    EXPECT_EQ(f.Run("read con0 hreg 100 2"), kPress + "Modbus telegram parsing error!\n");
  }
}

TEST(FastTiming, WhatTheUserSeesIsTheSameInBothTimings) {
  std::string shown[2];
  for (int fast = 0; fast < 2; ++fast) {
    FastLine f;
    if (!fast) f.Run("timing classic");
    f.Run("echo hex");
    f.Answer(kReply7And8, 2000);
    shown[fast] = f.Run("read con0 hreg 1 2") + f.Run("print hreg 1 2");
    f.serial.onWrite = nullptr;
    shown[fast] += f.Run("read con0 coil 1 8") + f.Run("print $?");
  }
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0].substr(0, kPress.size() + 25), kPress + "01 03 00 01 00 02 95 CB \n");
}

TEST(FastTiming, SlaveAnswersAsSoonAsARequestIsWhole) {
  FastLine f;
  f.ctx.registers.hreg[1] = 0x1234;
  // Two requests back to back in one burst, and one of a function it lacks.
  f.serial.ArriveAt(100, Rtu({1, 3, 0, 1, 0, 1}) + Rtu({1, 6, 0, 1, 0, 5}));
  f.serial.TrickleAtUs(300'000, Rtu({1, 0x41, 0, 0, 0, 0}), kChar);
  f.console.PressAt(1000, kKeyEsc);
  f.Run("mbsrv con0");
  ASSERT_EQ(f.serial.writes.size(), 3u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 3, 2, 0x12, 0x34}));
  EXPECT_EQ(f.serial.writesUs[0], 100'000);
  EXPECT_EQ(f.serial.writes[1].second, Rtu({1, 6, 0, 1, 0, 5}));
  EXPECT_EQ(f.serial.writes[2].second, Rtu({1, 0xC1, 1}));
  EXPECT_EQ(f.serial.writesUs[2], 300'000 + 7 * kChar + kT35);
  EXPECT_EQ(f.serial.frameWrites, 3);
}

TEST(FastTiming, SlaveKeepsInStepWithOtherSlavesRepliesAndHeldBytes) {
  FastLine f;
  f.ctx.registers.hreg[1] = 0x1234;
  // Another slave's 7-byte reply, read by the request rule as an 8-byte
  // request, ends 3.5 characters after its CRC; the request 2 ms later is
  // answered. A request held up 10 ms after its third byte is still one.
  f.serial.ArriveAt(100, Rtu({2, 3, 2, 0, 9}));
  f.serial.ArriveAtUs(100'000 + 2000 + kT35, Rtu({1, 3, 0, 1, 0, 1}));
  const std::string held = Rtu({1, 3, 0, 1, 0, 1});
  f.serial.ArriveAt(300, held.substr(0, 3));
  f.serial.ArriveAt(310, held.substr(3));
  f.console.PressAt(1000, kKeyEsc);
  f.Run("mbsrv con0");
  ASSERT_EQ(f.serial.writes.size(), 2u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 3, 2, 0x12, 0x34}));
  EXPECT_EQ(f.serial.writesUs[0], 100'000 + 2000 + kT35);
  EXPECT_EQ(f.serial.writesUs[1], 310'000);
}

TEST(FastTiming, SerwriteSendsTheTextInOneWrite) {
  FastLine f;
  f.Run("serwrite dev0 \"AT\\ Z\"");
  EXPECT_EQ(f.serial.written, "AT Z");
  EXPECT_EQ(f.serial.frameWrites, 1);
  EXPECT_EQ(f.clock.MonotonicMs(), 0);
}

TEST(LineTiming, CharacterTimesAndFixedSilences) {
  EXPECT_EQ(CharacterUs(3), 1146);  // 11 bits at 9600 baud, rounded up
  EXPECT_EQ(SilenceT15Us(3), 1719);
  EXPECT_EQ(SilenceT35Us(3), 4011);
  EXPECT_EQ(SilenceT35Us(4), 2006);  // 19200
  EXPECT_EQ(SilenceT15Us(5), 750);   // 38400 and above: fixed
  EXPECT_EQ(SilenceT35Us(7), 1750);
  EXPECT_EQ(CharacterUs(7), 96);
  EXPECT_EQ(SilenceT35Us(0), 32084);  // 1200
}

}  // namespace
}  // namespace quorvant
