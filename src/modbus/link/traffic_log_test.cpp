// Traffic log lines: what each frame says, and the mblog command.
#include "modbus/link/traffic_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/file_size_limit.h"
#include "testing/serial_test_support.h"
#include "testing/temp_dir.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::Rtu;

// The bad checksums can be worked out by hand. The ASCII reply's bytes 01 03 04 00 0A 01 02 add up
// to 15 hex, whose two's complement is EB, while the frame carries EC. In ":0103" the last pair is
// taken as the LRC, so only 01 is summed and FF is expected. The last TCP frame claims 9 bytes
// after its length field but has 3, and its function 90 hex is 10 hex (16) with the exception bit
// set.
TEST(TrafficLog, WhatEachFrameSays) {
  struct Case {
    Framing framing;
    FrameRole role;
    // A std::string, because many frames hold zero bytes: the s suffix on their literals keeps the
    // length, where a plain char pointer would end at the first zero.
    std::string bytes;
    const char* said;
  } cases[] = {
      {Framing::kRtu, FrameRole::kRequest, Rtu({1, 3, 0, 1, 0, 2}),
       "unit 1, read holding registers (3), address 1, count 2, CRC ok"},
      {Framing::kRtu, FrameRole::kReply, "\x01\x03\x02\x00\x07\x00\x00"s,
       "unit 1, read holding registers (3), 2 bytes, CRC BAD (86F9 expected)"},
      {Framing::kRtu, FrameRole::kReply, Rtu({1, 0x83, 2}),
       "unit 1, read holding registers (3) exception 2 illegal data address, CRC ok"},
      {Framing::kRtu, FrameRole::kRequest, Rtu({1, 6, 0, 9, 0x12, 0x34}),
       "unit 1, write single register (6), address 9, value 1234, CRC ok"},
      {Framing::kRtu, FrameRole::kReply, "\x01\x03"s, "too short"},
      {Framing::kRtu, FrameRole::kRequest, Rtu({1, 3, 0}),
       "unit 1, read holding registers (3), too short, CRC ok"},
      {Framing::kAscii, FrameRole::kRequest, ":01030064000296\r\n",
       "unit 1, read holding registers (3), address 100, count 2, LRC ok"},
      {Framing::kAscii, FrameRole::kReply, ":010304000A0102EC\r\n",
       "unit 1, read holding registers (3), 4 bytes, LRC BAD (EB expected)"},
      {Framing::kAscii, FrameRole::kReply, ":0103", "too short, LRC BAD (FF expected), no CR LF"},
      {Framing::kAscii, FrameRole::kReply, "x:01", "no ':'"},
      {Framing::kTcp, FrameRole::kRequest, "\x00\x05\x00\x00\x00\x06\x11\x10\x00\x01\x00\x02"s,
       "transaction 5, unit 17, write multiple registers (16), address 1, count 2"},
      {Framing::kTcp, FrameRole::kReply, "\x00\x05\x00\x01\x00\x09\x11\x90\x04"s,
       "transaction 5, protocol 1, length 9 BAD, unit 17, write multiple registers (16) "
       "exception 4 slave device failure"},
      {Framing::kRtu, FrameRole::kRaw, "AT\r", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeFrame(c.framing, c.role, c.bytes), c.said) << c.said;
  // A raw line ends after the hex pairs, with no " | " and no description.
  EXPECT_EQ(TrafficLine("T", Traffic::kSent, "dev0 COM1", Framing::kRtu, FrameRole::kRaw, "AT"),
            "T TX dev0 COM1 41 54");
}

TEST(TrafficLog, MblogAppendsLineByLineAndShowsItsState) {
  testing::TempDir dir;
  testing::Fixture f;
  f.ctx.programDirectory = dir.Folder();
  // timestamp is a plain function pointer, so the lambda must not capture anything.
  f.ctx.modbus.traffic.timestamp = [] { return std::string("2026-01-02T03:04:05.000006"); };
  EXPECT_EQ(f.Run("mblog"), "Traffic log: off\n");
  // A bare file name given to mblog lands in the "default/" folder under the program directory.
  const std::string path = dir.Folder() + "default/t.log";
  EXPECT_EQ(f.Run("mblog t.log"), "Traffic log: " + path + "\n");
  f.ctx.modbus.traffic.Record(Traffic::kReceived, "con0", Framing::kRtu, FrameRole::kReply,
                       Rtu({1, 3, 2, 0, 7}));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();  // on the disk before the log is closed
  // The CRC goes out low byte first: F9 86 here is the 86F9 that the table above expects for the
  // same reply.
  EXPECT_EQ(text.str(), "2026-01-02T03:04:05.000006 RX con0 01 03 02 00 07 F9 86 | unit 1, read "
                        "holding registers (3), 2 bytes, CRC ok\r\n");
  EXPECT_EQ(f.Run("mblog off"), "Traffic log: off\n");
  // The folder "missing" does not exist, and opening creates only the file, so the command fails.
  EXPECT_EQ(f.Run("mblog " + dir.Folder() + "missing/t.log"),
            "Cannot open the traffic log " + dir.Folder() + "missing/t.log!\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
}

TEST(TrafficLog, AFullDiskLosesWholeLinesSaysSoOnceAndTheLogGoesOn) {
  testing::TempDir dir;
  testing::Fixture f;
  f.ctx.programDirectory = dir.Folder();
  f.ctx.modbus.traffic.timestamp = [] { return std::string("2026-01-02T03:04:05.000006"); };
  const std::string path = dir.Folder() + "default/t.log";
  f.Run("mblog t.log");
  auto record = [&] {
    f.ctx.modbus.traffic.Record(Traffic::kSent, "con0", Framing::kRtu, FrameRole::kRequest,
                         Rtu({1, 3, 0, 1, 0, 2}));
  };
  const std::string line =
      "2026-01-02T03:04:05.000006 TX con0 01 03 00 01 00 02 95 CB | unit 1, read holding "
      "registers (3), address 1, count 2, CRC ok\r\n";
  // Reads the file anew at each call, so it shows what is on the disk while the log still has it
  // open.
  auto text = [&] {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  };
  // This line is written before any limit holds, so the limit below has to count it too.
  record();
  {
    // Room for a line and a half: the second line is cut back, the third fails.
    testing::FileSizeLimit limit(line.size() * 5 / 2);
    // The line is 125 bytes, so the limit is 312. The file grows from 125 to 250 here; each of the
    // next two records would need 375 and is lost whole.
    record();
    record();
    record();
    EXPECT_EQ(text(), line + line);
    EXPECT_EQ(f.ctx.modbus.traffic.Lost(), 2u);
  }
  // The next command says it after its own output, once.
  const std::string shown = "Traffic log: " + path + ", lines lost: 2\n";
  // Two lines were lost in one run of failures, so there is a single notice with the total. Taking
  // it clears it, which is why the second mblog shows only the state.
  EXPECT_EQ(f.Run("mblog"), shown + "Traffic log: 2 lines lost: File too large.\n");
  EXPECT_EQ(f.Run("mblog"), shown);
  // With room again the log goes on; a later failure is said again.
  record();
  // This successful write also ends the run of failures; without it the next failure would raise
  // no notice.
  EXPECT_EQ(text(), line + line + line);
  {
    // The file already holds three lines, 375 bytes, so with a limit of 125 not even a part of the
    // next one fits.
    testing::FileSizeLimit limit(line.size());
    record();
  }
  // The count is 3 and not 1 because it runs on until the log is opened again. The notice follows
  // any command, not just mblog, and it is searched for because ver prints its own text first.
  EXPECT_NE(f.Run("ver").find("Traffic log: 3 lines lost: File too large.\n"), std::string::npos);
  EXPECT_EQ(text(), line + line + line);
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// Every kind of exchange lands in the log: a master's request and reply, a
// gateway's request, forward and answer, the serial console's bytes.
TEST(TrafficLog, MasterGatewayAndSerialConsoleFrames) {
  testing::TempDir dir;
  testing::LineFixture f;
  f.ctx.programDirectory = dir.Folder();
  f.ctx.modbus.traffic.timestamp = [] { return std::string("T"); };
  f.Run("set dev0 ser COM1 9600 8 n 1");
  f.Run("set dev1 ser COM2 9600 8 n 1");
  f.Run("set pro0 rtu 1");
  f.Run("set pro1 ascii 5");
  f.Run("set con0 dev0 pro0");
  f.Run("set con1 dev1 pro1");
  f.Run("timing fast");
  f.Run("mblog t.log");
  // Plays the device behind con1: each write to COM2 brings unit 5's reply, register value 10, 5
  // ms later. Its LRC is EC because 05 03 02 00 0A add up to 14 hex.
  f.serial.onWrite = [&f](testing::FakeSerialPort& port, std::string_view) {
    if (port.lastName == "COM2") f.serial.ArriveAt(f.clock.MonotonicMs() + 5, ":050302000AEC\r\n");
  };
  // The request and the Esc key that ends the gateway are both scheduled beforehand, since mbgw
  // keeps control until it returns.
  f.serial.ArriveAt(10, Rtu({1, 3, 0, 1, 0, 1}));
  f.console.PressAt(500, kKeyEsc);
  f.Run("mbgw con0 con1");
  f.serial.onWrite = nullptr;
  // Sent as plain bytes, so its log line has hex but no description.
  f.Run("serwrite dev0 \"AT\"");
  std::stringstream text;
  text << std::ifstream(dir.Folder() + "default/t.log").rdbuf();
  // The lines stand in the order of the exchange: the request for unit 1 arrives as RTU, goes on
  // to unit 5 as ASCII, and the answer comes back the same way with the unit changed back to 1.
  // ASCII frames are logged as the characters on the wire, so 3A is the ':' and 30 35 is "05".
  EXPECT_EQ(text.str(),
            "T RX COM1 01 03 00 01 00 01 D5 CA | unit 1, read holding registers (3), address 1, "
            "count 1, CRC ok\r\n"
            "T TX COM2 3A 30 35 30 33 30 30 30 31 30 30 30 31 46 36 0D 0A | unit 5, read holding "
            "registers (3), address 1, count 1, LRC ok\r\n"
            "T RX COM2 3A 30 35 30 33 30 32 30 30 30 41 45 43 0D 0A | unit 5, read holding "
            "registers (3), 2 bytes, LRC ok\r\n"
            "T TX COM1 01 03 02 00 0A 38 43 | unit 1, read holding registers (3), 2 bytes, CRC ok\r\n"
            "T TX COM1 41 54\r\n");
}

}  // namespace
}  // namespace quorvant
