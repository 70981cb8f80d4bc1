// mbinfo, mbping and scan through the dispatcher against a peer played on a
// timed fake line (classic timing: every exchange takes its 10 ms passes and
// a second of quiet, so the round-trip times below are exact).
#include <gtest/gtest.h>

#include <functional>

#include "app/program.h"
#include "testing/fake_console.h"
#include "testing/serial_test_support.h"
#include "values/checksum.h"

namespace quorvant {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Rtu;

const std::string kPress = "Press <Esc> to break receiving.\n";

Bytes Cat(Bytes a, std::string_view text) {
  a.insert(a.end(), text.begin(), text.end());
  return a;
}

// A line whose peer answers each request with `answer(request)` (unit id and
// PDU, without the CRC; an empty answer is silence) 10 ms after it was sent.
// The port's line settings at each open are kept for the scan of a line.
class PeerPort : public testing::TimedSerialPort {
 public:
  explicit PeerPort(testing::FakeClock& clock) : TimedSerialPort(clock), clock_(clock) {
    onWrite = [this](FakeSerialPort&, std::string_view) {
      const std::string& frame = writes.back().second;
      requests.emplace_back(frame.begin(), frame.end() - 2);
      Bytes reply = answer ? answer(requests.back()) : Bytes{};
      if (!reply.empty()) ArriveAt(clock_.MonotonicMs() + 10, Rtu(reply));
    };
  }
  bool OpenPort(const std::string& name, int baud, int bits, int parity, int stop) override {
    settings = {baud, bits, parity, stop};
    return TimedSerialPort::OpenPort(name, baud, bits, parity, stop);
  }

  std::function<Bytes(const Bytes&)> answer;
  std::vector<Bytes> requests;
  std::array<int, 4> settings{};

 private:
  testing::FakeClock& clock_;
};

// con0: COM1 9600 8N1, RTU unit 5.
template <class Keys = testing::TimedKeyConsole>
struct DiagLine {
  DiagLine() : console(clock), serial(clock), net(clock), program(console, clock, serial, net) {
    Run("set dev0 ser COM1 9600 8 n 1");
    Run("set pro0 rtu 5");
    Run("set con0 dev0 pro0");
  }
  std::string Run(std::string_view line) {
    Dispatch(ctx, line);
    return console.Take();
  }
  std::string MbResult() const { return ctx.values.ResolveValue("$mbresult"); }

  testing::FakeClock clock;
  Keys console;
  PeerPort serial;
  testing::FakeNetwork net;
  Program program;
  Context& ctx = program.ctx;
};
using Line = DiagLine<>;

// A device with read device identification: basic objects split over two
// answers (more follows, next object 2), a regular object and a private one.
Bytes IdentifyingDevice(const Bytes& q) {
  if (q[1] != 43) return {5, static_cast<uint8_t>(q[1] | 0x80), 1};
  if (q[3] == 1 && q[4] == 0)
    return Cat(Cat({5, 43, 14, 1, 0x82, 0xFF, 2, 2, 0, 4}, "ACME"), "\x01\x02X1");
  if (q[3] == 1 && q[4] == 2) return Cat({5, 43, 14, 1, 0x82, 0, 0, 1, 2, 3}, "2.1");
  if (q[3] == 2) return Cat(Cat({5, 43, 14, 2, 0x82, 0, 0, 2, 4, 5}, "Meter"), "\x80\x02\x01\x02");
  return {};
}

TEST(Mbinfo, ReadsTheBasicAndRegularObjectsFollowingMoreFollows) {
  Line f;
  f.serial.answer = IdentifyingDevice;
  EXPECT_EQ(f.Run("mbinfo con0"), kPress +
                                      "VendorName:          ACME\n"
                                      "ProductCode:         X1\n"
                                      "MajorMinorRevision:  2.1\n"
                                      "ProductName:         Meter\n"
                                      "Object 0x80:         01 02\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.serial.requests,
            (std::vector<Bytes>{{5, 43, 14, 1, 0}, {5, 43, 14, 1, 2}, {5, 43, 14, 2, 3}}));
}

TEST(Mbinfo, FallsBackToReportServerId) {
  Line f;
  f.serial.answer = [](const Bytes& q) -> Bytes {
    if (q[1] == 17) return Cat({5, 17, 10, 0xB4, 0xFF}, "LMB3.1.6");
    return {5, 0xAB, 1};
  };
  EXPECT_EQ(f.Run("mbinfo con0"), kPress +
                                      "Read device identification (function 43): exception 1 (illegal function)\n"
                                      "Server ID:       B4\n"
                                      "Run indicator:   on\n"
                                      "Additional data: LMB3.1.6\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.MbResult(), "0");  // the device told who it is

  // A text id is shown as text too; a device that tells nothing gives 1.
  f.serial.answer = [](const Bytes& q) -> Bytes {
    if (q[1] == 17) return Cat({5, 17, 4}, "PM1\xFF");
    return Cat({5, 43, 14, 1, 0x81, 0, 0, 1, 0, 0xFF}, "");  // an object past the end
  };
  EXPECT_EQ(f.Run("mbinfo con0"), kPress +
                                      "Read device identification (function 43): malformed\n"
                                      "Server ID:       50 4D 31 \"PM1\"\n"
                                      "Run indicator:   on\n");
  f.serial.answer = nullptr;
  EXPECT_EQ(f.Run("mbinfo con0"), kPress +
                                      "Read device identification (function 43): no reply\n"
                                      "Report server id (function 17): no reply\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.MbResult(), "256");
}

TEST(Diagnostics, ParameterLinesAndUnsetEntries) {
  Line f;
  const std::pair<const char*, const char*> cases[] = {
      {"mbinfo", "Parameter(s) required!\n"},
      {"mbinfo con8", "1st parameter: con[0-7]\n"},
      {"mbping", "Parameter(s) required!\n"},
      {"mbping cx0", "1st parameter: con[0-7]\n"},
      {"mbping con0 0", "2nd parameter: 1-65535\n"},
      {"mbping con0 65536", "2nd parameter: 1-65535\n"},
      {"scan", "Parameter(s) required!\n"},
      {"scan pro0", "1st parameter: con[0-7] dev[0-7]\n"},
      {"scan con8", "1st parameter: con[0-7] dev[0-7]\n"},
      {"scan con0 0", "2nd parameter: 1-247\n"},
      {"scan con0 5 4", "3rd parameter: 5-247\n"},
      {"scan con0 1 248", "3rd parameter: 1-247\n"},
      {"scan dev0 248", "2nd parameter: 1-247\n"},
      {"mbinfo con1", "con1 is not set.\n"},
      {"mbping con1", "con1 is not set.\n"},
      {"scan con1", "con1 is not set.\n"},
      {"scan dev1", "dev1 is not set.\n"},
  };
  for (const auto& [line, out] : cases) {
    EXPECT_EQ(f.Run(line), out) << line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << line;
  }
  f.Run("set dev1 net eth0 502");
  EXPECT_EQ(f.Run("scan dev1"), "dev1 is not a serial device.\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.serial.opens, 0);
  f.serial.refuse = true;
  EXPECT_EQ(f.Run("mbping con0"), "Cannot initialize serial port: COM1\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
}

// An 8-byte request is sent in 80 ms; an n-byte reply takes n passes and a
// hundred quiet ones: 8 bytes make 1.160 s, a one-register read reply 1.150 s.
TEST(Mbping, ReturnQueryDataWithTheSequenceNumber) {
  Line f;
  int calls = 0;
  f.serial.answer = [&](const Bytes& q) -> Bytes {
    ++calls;
    if (calls == 2) return {};                       // lost
    if (calls == 3) return {5, 8, 0, 0, 0, 9};       // not what was sent
    if (calls == 4) return {5, 0x88, 4};             // an exception is an answer
    return q;
  };
  EXPECT_EQ(f.Run("mbping con0 5"), kPress +
                                        "Ping of unit 5 with return query data (function 8):\n"
                                        "1: reply in 1160.000 ms\n"
                                        "2: no reply\n"
                                        "3: malformed\n"
                                        "4: exception 4 (slave device failure) in 1130.000 ms\n"
                                        "5: reply in 1160.000 ms\n"
                                        "5 sent, 3 answered, 2 lost\n"
                                        "Round trip min/mean/max: 1130.000/1150.000/1160.000 ms\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.MbResult(), "256");  // the first ping that had no answer
  EXPECT_EQ(f.serial.requests[2], (Bytes{5, 8, 0, 0, 0, 3}));
}

TEST(Mbping, ReadsARegisterWhenFunction8IsRefused) {
  for (bool silent : {false, true}) {
    Line f;
    f.serial.answer = [&](const Bytes& q) -> Bytes {
      if (q[1] == 8) return silent ? Bytes{} : Bytes{5, 0x88, 1};
      return {5, 3, 2, 0, 7};
    };
    EXPECT_EQ(f.Run("mbping con0 2"),
              kPress + "Ping of unit 5 with a read of hreg 1 (function 3):\n"
                       "1: reply in 1150.000 ms\n"
                       "2: reply in 1150.000 ms\n"
                       "2 sent, 2 answered, 0 lost\n"
                       "Round trip min/mean/max: 1150.000/1150.000/1150.000 ms\n");
    EXPECT_EQ(f.serial.requests,
              (std::vector<Bytes>{{5, 8, 0, 0, 0, 1}, {5, 3, 0, 1, 0, 1}, {5, 3, 0, 1, 0, 1}}));
    EXPECT_EQ(f.MbResult(), "0");  // the refused function 8 was no ping
  }
}

TEST(Mbping, PausesASecondBetweenRequestsAndStopsOnEsc) {
  Line f;
  f.ctx.settings.timingMode = kTimingFast;
  f.serial.answer = [](const Bytes& q) { return q; };
  f.console.PressAt(1500, kKeyEsc);  // in the pause after the second request
  const int64_t start = f.clock.MonotonicUs();
  // The first request waits for 3.5 quiet characters on the port just
  // opened; the port stays open, and has been quiet for long when the
  // second goes out.
  EXPECT_EQ(f.Run("mbping con0 10"),
            kPress + "Ping of unit 5 with return query data (function 8):\n"
                     "1: reply in 14.000 ms\n"
                     "2: reply in 10.000 ms\n"
                     "2 sent, 2 answered, 0 lost\n"
                     "Round trip min/mean/max: 10.000/12.000/14.000 ms\n");
  ASSERT_EQ(f.serial.writesUs.size(), 2u);
  // One ping a second, counted from the start of each.
  EXPECT_EQ(f.serial.writesUs[1] - start, 1'000'000);
  // Nothing answered: result 1.
  f.serial.answer = nullptr;
  f.ctx.settings.timeoutMs = 10;
  EXPECT_EQ(f.Run("mbping con0 1").substr(kPress.size()),
            "Ping of unit 5 with a read of hreg 1 (function 3):\n1: no reply\n"
            "1 sent, 0 answered, 1 lost\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
}

TEST(Scan, ListsTheUnitsThatAnswer) {
  Line f;
  f.ctx.settings.timingMode = kTimingFast;
  f.ctx.settings.timeoutMs = 100;
  f.serial.answer = [](const Bytes& q) -> Bytes {
    if (q[0] == 3) return {3, 3, 2, 0, 1};
    if (q[0] == 5) return {5, 0x83, 2};
    if (q[0] == 4) return {9, 3, 2, 0, 1};  // another unit's reply
    return {};
  };
  EXPECT_EQ(f.Run("scan con0 1 6"),
            kPress + "Unit 3 answers.\nUnit 5 answers with exception 2.\n"
                     "Answered: 2 of 6 tried.\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.MbResult(), "0");
  ASSERT_EQ(f.serial.requests.size(), 6u);
  EXPECT_EQ(f.serial.requests[5], (Bytes{6, 3, 0, 1, 0, 1}));

  EXPECT_EQ(f.Run("scan con0 7"), kPress + "Answered: 0 of 241 tried.\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.MbResult(), "256");

  f.serial.answer = nullptr;
  f.console.PressAt(f.clock.MonotonicMs() + 250, kKeyEsc);  // in the third probe
  EXPECT_EQ(f.Run("scan con0"), kPress + "Answered: 0 of 2 tried, stopped with <Esc>.\n");
}

TEST(Scan, FindsTheLineSettingsOfAUnit) {
  Line f;
  f.ctx.settings.timingMode = kTimingFast;
  f.ctx.settings.timeoutMs = 50;
  // Answers only at 19200 8E1 in RTU.
  f.serial.answer = [&](const Bytes& q) -> Bytes {
    const bool rtu = q.size() == 6 && q[1] == 3;
    if (!rtu || f.serial.settings != std::array<int, 4>{4, 8, 0, 1}) return {};
    return {q[0], 0x83, 2};
  };
  EXPECT_EQ(f.Run("scan dev0 9"),
            kPress + "Answer at 19200 8E1 rtu with exception 2.\nAnswered: 1 of 64 tried.\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.serial.requests.front(), (Bytes{9, 3, 0, 1, 0, 1}));
  // The device entry keeps its own settings.
  EXPECT_EQ(f.Run("get dev0"), "dev0:\n device:     COM1\n baudrate:   9600\n settings:   8N1\n");
}

TEST(Scan, DrawsItsProgressOnOneRowOfATerminal) {
  // A terminal at which nobody presses a key.
  struct TimedTerminal : FakeTerminal {
    explicit TimedTerminal(testing::FakeClock&) {}
    bool BreakKeyPressed() override { return false; }
  };
  DiagLine<TimedTerminal> f;
  f.ctx.settings.timingMode = kTimingFast;
  f.ctx.settings.timeoutMs = 20;
  f.serial.answer = [](const Bytes& q) -> Bytes {
    if (q[0] == 2) return {2, 3, 2, 0, 1};
    return {};
  };
  std::string out = f.Run("scan con0 1 3");
  EXPECT_NE(out.find("[######..............] 1/3 unit 2"), std::string::npos) << out;
  EXPECT_NE(out.find("[#############.......] 2/3 unit 3"), std::string::npos) << out;
  EXPECT_NE(out.find("Unit 2 answers.\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 25), "Answered: 1 of 3 tried.\r\n") << out;
}

}  // namespace
}  // namespace quorvant
