// poll against a slave played on the in-memory network (RTU over TCP): the
// parameter lines, one line per poll on a pipe, the period from start to
// start, failed polls by kind, Esc, the csv file, and the terminal screen.
#include <gtest/gtest.h>

#include "app/program.h"
#include "modbus/wire/frames.h"
#include "script/script_testing.h"
#include "testing/fake_console.h"
#include "testing/serial_test_support.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakeClock;
using testing::FakePeer;
using testing::Rtu;

// con1: RTU over TCP to 127.0.0.1:1503, unit 1. The slave answers every
// request from `hreg` (or `coil`) after `delayUs`, unless `plan` says else
// for that request (counted from 0): "silent", "exception", "badcrc".
template <class ConsoleT>
struct Bench {
  Bench() {
    for (const char* line : {"set dev1 net 127.0.0.1 1503", "set pro1 rtu 1", "set con1 dev1 pro1"})
      Run(line);
    net.Serve("127.0.0.1", 1503);
    net.onConnect = [this](FakePeer& peer) {
      peer.onReceive = [this](FakePeer& p, const std::string& all) {
        requestsMs.push_back(clock.MonotonicMs());
        std::string reply = Answer(all.substr(all.size() - 8));
        if (!reply.empty()) p.Send(reply, delayUs);
      };
    };
  }
  std::string Run(std::string_view line) {
    Dispatch(ctx, line);
    return console.Take();
  }

  std::string Answer(const std::string& request) {
    auto byte = [&](int i) { return static_cast<uint8_t>(request[i]); };
    const uint8_t function = byte(1);
    const int address = byte(2) << 8 | byte(3), count = byte(4) << 8 | byte(5);
    std::string what = plan.size() > requestsMs.size() - 1 ? plan[requestsMs.size() - 1] : "";
    if (what == "silent") return {};
    if (what == "exception") return Rtu({1, static_cast<uint8_t>(function | 0x80), 2});
    std::vector<uint8_t> reply{1, function};
    if (function == kReadCoils) {
      reply.push_back(static_cast<uint8_t>((count + 7) / 8));
      for (int k = 0; k < count; k += 8) {
        uint8_t packed = 0;
        for (int j = 0; j < 8 && k + j < count; ++j)
          packed |= static_cast<uint8_t>(coil[address + k + j] << j);
        reply.push_back(packed);
      }
    } else {
      reply.push_back(static_cast<uint8_t>(2 * count));
      for (int k = 0; k < count; ++k) {
        reply.push_back(static_cast<uint8_t>(hreg[address + k] >> 8));
        reply.push_back(static_cast<uint8_t>(hreg[address + k] & 0xFF));
      }
    }
    std::string frame = Rtu(reply);
    if (what == "badcrc") frame.back() ^= 1;
    if (onAnswer) onAnswer();
    return frame;
  }

  FakeClock clock;
  ConsoleT console{clock};
  testing::FakeSerialPort serial;
  testing::FakeNetwork net{clock};
  Program program{console, clock, serial, net};
  Context& ctx = program.ctx;
  std::vector<uint16_t> hreg = std::vector<uint16_t>(200);
  std::vector<uint8_t> coil = std::vector<uint8_t>(200);
  std::vector<std::string> plan;
  std::function<void()> onAnswer;  // after each answer: the slave's values may change
  std::vector<int64_t> requestsMs;
  int64_t delayUs = 500;
};

using PipeBench = Bench<testing::TimedKeyConsole>;

TEST(Poll, ParameterLinesAndNothingSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"poll", "Parameter(s) required!"},
      {"poll con1 hreg", "Parameter(s) required!"},
      {"poll cx1 hreg 1", "1st parameter: con[0-7]"},
      {"poll con8 hreg 1", "1st parameter: con[0-7]"},
      {"poll con1 word 1", "2nd parameter: dinp coil ireg hreg"},
      {"poll con1 hreg 0", "3rd parameter: 1-9999"},
      {"poll con1 hreg 9999 as u32", "3rd parameter: 1-9998"},
      {"poll con1 hreg 9999 as u32 every 5", "3rd parameter: 1-9998"},
      {"poll con1 hreg 1 126", "4th parameter: 1-125"},
      {"poll con1 coil 9990 20", "4th parameter: 1-10"},
      {"poll con1 hreg 1 63 as f32", "4th parameter: 1-62"},
      {"poll con1 hreg 1 2 often", "5th parameter: every times as csv mqtt prometheus json influx"},
      {"poll con1 coil 1 as u16", "4th parameter: every times csv mqtt prometheus json influx"},
      {"poll con1 hreg 1 every 9", "5th parameter: 10-86400000"},
      {"poll con1 hreg 1 times x", "5th parameter: 1-2147483647"},
      {"poll con1 hreg 1 times 0", "5th parameter: 1-2147483647"},
      {"poll con1 hreg 1 as f16", "5th parameter: s16 u16 s32 u32 f32 s64 u64 f64"},
      {"poll con1 hreg 1 as f32 big", "6th parameter: abcd cdab badc dcba"},
      {"poll con1 hreg 1 times 2 times 3", "6th parameter: every as csv mqtt prometheus json influx"},
      {"poll con1 hreg 1 csv", "Parameter(s) required!"},
      {"poll con1 hreg 1 2 every 100 times 3 as f32 abcd often", "12th parameter: csv mqtt prometheus json influx"},
      {"poll con1 hreg 1 mqtt json changes changes", "7th parameter: every times as csv prometheus json influx"},
      {"poll con1 hreg 1 mqtt changes times 2 mqtt", "8th parameter: every as csv prometheus json influx"},
      {"poll con1 hreg 1 prometheus times 2 prometheus", "7th parameter: every as csv mqtt json influx"},
      {"poll con1 hreg 1 mqtt json set", "Writes from the broker need a register map bound to the connection!"},
      {"poll con5 hreg 1", "con5 is not set."},
  };
  for (auto [line, out] : cases) {
    PipeBench f;
    EXPECT_EQ(f.Run(line), std::string(out) + "\n") << line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << line;
    EXPECT_TRUE(f.net.connects.empty()) << line;
  }
}

TEST(Poll, OneLinePerPollFromTheStartOfEachAndTheBufferHoldsTheValues) {
  PipeBench f;
  f.hreg[10] = 1;
  f.hreg[11] = 2;
  f.onAnswer = [&] { ++f.hreg[11]; };
  f.Run("var n 2");
  EXPECT_EQ(f.Run("poll con1 hreg 10 $n every 100 times 3"),
            "2024-02-11T09:05:00.000,1,2\n"
            "2024-02-11T09:05:00.100,1,3\n"
            "2024-02-11T09:05:00.200,1,4\n"
            "Polls: 3, errors: 0, mean response time: 0.5 ms\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.requestsMs, (std::vector<int64_t>{0, 100, 200}));
  EXPECT_EQ(f.ctx.registers.hreg[11], 4);
  // Polls keep to the schedule of the first: a poll slower than the period
  // skips the slots it overran, none is made up for, and the skipped slots
  // are counted.
  f.requestsMs.clear();
  f.delayUs = 150'000;
  std::string out = f.Run("poll con1 hreg 10 every 100 times 3");
  const int64_t t0 = f.requestsMs[0];
  EXPECT_EQ(f.requestsMs, (std::vector<int64_t>{t0, t0 + 200, t0 + 400}));
  EXPECT_TRUE(out.ends_with("mean response time: 150.0 ms, skipped slots: 2\n")) << out;
  // A poll that ends within its period leaves no slot out, and the late
  // start of one is not carried into the next.
  f.requestsMs.clear();
  f.delayUs = 30'000;
  out = f.Run("poll con1 hreg 10 every 100 times 4");
  const int64_t t1 = f.requestsMs[0];
  EXPECT_EQ(f.requestsMs, (std::vector<int64_t>{t1, t1 + 100, t1 + 200, t1 + 300}));
  EXPECT_TRUE(out.ends_with("mean response time: 30.0 ms\n")) << out;
}

TEST(Poll, FailedPollsCountByKindAndPollingGoesOn) {
  PipeBench f;
  f.Run("timing fast 300");
  f.hreg[10] = 7;
  f.plan = {"", "exception", "badcrc", "silent", ""};
  EXPECT_EQ(f.Run("poll con1 hreg 10 every 100 times 5"),
            "2024-02-11T09:05:00.000,7\n"
            "2024-02-11T09:05:00.100,exception 2\n"
            "2024-02-11T09:05:00.200,malformed\n"
            "2024-02-11T09:05:00.300,no answer\n"
            "2024-02-11T09:05:00.600,7\n"
            "Polls: 5, errors: 3, mean response time: 0.5 ms, skipped slots: 2\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  // No poll answered: result 1, and the buffer is left alone.
  f.plan.assign(20, "silent");
  f.requestsMs.clear();
  f.ctx.registers.hreg[10] = 0;
  std::string out = f.Run("poll con1 hreg 10 every 100 times 2");
  EXPECT_TRUE(out.ends_with("no answer\nPolls: 2, errors: 2, mean response time: -, skipped slots: 2\n"))
      << out;
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.ctx.registers.hreg[10], 0);
}

TEST(Poll, EscEndsTheWaitAndTheExchange) {
  PipeBench f;
  f.console.PressAt(250, kKeyEsc);
  std::string out = f.Run("poll con1 hreg 10 every 100");
  EXPECT_TRUE(out.ends_with("Polls: 3, errors: 0, mean response time: 0.5 ms\n")) << out;
  EXPECT_EQ(f.clock.MonotonicMs(), 250);
  // Esc while the slave is silent breaks the exchange: that poll is not counted.
  f.plan.assign(20, "silent");
  f.requestsMs.clear();
  f.console.PressAt(500, kKeyEsc);
  EXPECT_EQ(f.Run("poll con1 hreg 10"), "Polls: 0, errors: 0, mean response time: -\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_LT(f.clock.MonotonicMs(), 600);
}

TEST(Poll, TypesBitsAndNoEcho) {
  PipeBench f;
  f.Run("echo hex");
  f.hreg[20] = 0x8000;
  f.hreg[21] = 0x4366;  // 230.5 in cdab
  for (int a : {1, 3, 4}) f.coil[a] = 1;
  EXPECT_EQ(f.Run("poll con1 hreg 20 as f32 cdab times 1"),
            "2024-02-11T09:05:00.000,230.5\nPolls: 1, errors: 0, mean response time: 0.5 ms\n");
  EXPECT_EQ(f.Run("poll con1 coil 1 5 times 1").substr(23, 11), ",1,0,1,1,0\n");
  EXPECT_EQ(f.ctx.registers.coil[4], 1);
  EXPECT_EQ(f.ctx.registers.coil[6], 0);  // the padding bits of the reply are no values
  EXPECT_EQ(f.ctx.settings.echoMode, kEchoHex);
}

TEST(Poll, CsvFileGetsAHeaderAndEveryLine) {
  testing::TempDir dir;
  PipeBench f;
  f.ctx.programDirectory = dir.Folder();
  f.hreg[1] = 5;
  std::string lines = f.Run("poll con1 hreg 1 2 every 100 times 2 csv trend.txt");
  f.Run("poll con1 hreg 1 2 times 1 csv trend");
  EXPECT_EQ(testing::ReadFile(dir.path() / "default" / "trend.csv"),
            "time,hreg1,hreg2\r\n"
            "2024-02-11T09:05:00.000,5,0\r\n"
            "2024-02-11T09:05:00.100,5,0\r\n"
            "time,hreg1,hreg2\r\n"
            "2024-02-11T09:05:00.100,5,0\r\n");
  EXPECT_TRUE(lines.starts_with("2024-02-11T09:05:00.000,5,0\n"));
  // A file that cannot be written: nothing is polled.
  const std::string bad = dir.Folder() + "missing/folder/x";
  EXPECT_EQ(f.Run("poll con1 hreg 1 csv " + bad),
            "Cannot write poll values to " + bad + ".csv!\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.requestsMs.size(), 3u);
}

using TerminalBench = Bench<testing::TimedKeys<FakeTerminal>>;

TEST(Poll, TerminalScreenIsRedrawnInPlaceAndLeftClear) {
  TerminalBench f;
  f.hreg[10] = 40;
  f.hreg[11] = 2;
  f.console.PressAt(150, 0);
  f.console.PressAt(150, scan::kDown);
  f.console.PressAt(160, 'f');
  f.console.PressAt(250, kKeyEsc);
  f.Run("echo on");
  std::string out = f.Run("poll con1 hreg 10 2 every 100");
  const std::string summary = "Polls: 3, errors: 0, mean response time: 0.5 ms\r\n";
  // Nothing scrolled: the one line end is the summary's, on a cleared screen.
  ASSERT_TRUE(out.ends_with("\x1b[2J\x1b[1;1H" + summary)) << out;
  EXPECT_EQ(out.find("\r\n"), out.size() - 2);
  // The scroll region of the messages was given back.
  EXPECT_GT(out.rfind("\x1b[r"), out.rfind("\x1b[23;24r"));
  // The second value chosen, then shown in hex in the table and the trend.
  EXPECT_NE(out.find("hreg11 "), std::string::npos);
  EXPECT_NE(out.find("0002"), std::string::npos);
  EXPECT_NE(out.find(" 10 0028"), std::string::npos);
}

}  // namespace
}  // namespace quorvant
