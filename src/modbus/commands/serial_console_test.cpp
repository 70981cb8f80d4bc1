// sercons, serread and serwrite on a timed fake line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;

// A line fixture with its own program folder and two device entries: dev0 is a serial device and
// dev1 is set but not serial, while dev3 is left unset for the "is not set" case. The keys and
// bytes of a test are laid on the fake clock before Run, which then plays the whole command
// through.
struct ConsoleLine : testing::LineFixture {
  ConsoleLine() {
    // Process id and test name keep test processes that run side by side out of each other's
    // console.log; what an aborted run left under the same name is removed first.
    folder = fs::temp_directory_path() / ("qv_sercons_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    ctx.programDirectory = folder.string() + "/";
    DeviceEntry& d = ctx.modbus.tables.devices[0];
    d.valid = 1;
    d.deviceType = 1;
    d.deviceName.Assign("COM2");
    DeviceEntry& n = ctx.modbus.tables.devices[1];
    n.valid = 1;
    n.deviceType = 0;
    n.deviceName.Assign("eth0");
  }
  ~ConsoleLine() { fs::remove_all(folder); }

  // A missing file reads as an empty string too, so a test that must tell the two apart also asks
  // fs::exists.
  std::string Log() {
    std::ifstream in(folder / "default" / "console.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The name is stored without the $ that the commands put before it: "answer" here is $answer on
  // the line.
  void Variable(const std::string& name, const std::string& value) {
    int i = ctx.values.FreeIndex();
    ctx.values[i].name = name;
    ctx.values[i].value = value;
  }

  fs::path folder;
};

TEST(SerialConsole, DeviceChecks) {
  ConsoleLine f;
  struct Case {
    const char* line;
    const char* out;
  } cases[] = {
      {"sercons", "Parameter(s) required!\n"},
      {"serread", "Parameter(s) required!\n"},
      {"serwrite dev0", "Parameter(s) required!\n"},
      {"sercons dev8", "1st parameter: dev[0-7]\n"},
      {"sercons devx", "1st parameter: dev[0-7]\n"},
      {"serread dev10", "1st parameter: dev[0-7]\n"},
      {"serwrite DEV0 \"x\"", "1st parameter: dev[0-7]\n"},
      {"sercons dev3", "dev3 is not set.\n"},
      {"sercons dev1", "dev1 is not a serial device!\n"},
      {"serread dev1", "dev1 is not a serial device!\n"},
      {"serwrite dev1 \"x\"", "dev1 is not a serial device!\n"},
      {"serread dev0 $nosuch", "No such variable: $nosuch\n"},
      {"serwrite dev0 hello", "No such variable: hello\n"},
      {"serwrite dev0 $nosuch", "No such variable: $nosuch\n"},
  };
  // All cases share one fixture, so the checks after the loop cover every line of the table: each
  // was refused before the port was opened and before sercons created its log.
  for (const Case& c : cases) {
    EXPECT_EQ(f.Run(c.line), c.out) << c.line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << c.line;
  }
  EXPECT_EQ(f.serial.opens, 0);
  EXPECT_FALSE(fs::exists(f.folder / "default" / "console.log"));

  f.serial.refuse = true;
  for (const char* line : {"sercons dev0", "serread dev0", "serwrite dev0 \"x\""}) {
    EXPECT_EQ(f.Run(line), "Cannot initialize serial port: COM2\n") << line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << line;
  }
  // sercons creates the log before it opens the port, so a refused port still leaves an empty
  // file.
  EXPECT_TRUE(fs::exists(f.folder / "default" / "console.log"));
  EXPECT_EQ(f.Log(), "");
}

TEST(Sercons, SendsKeysShowsBytesAndLogsBothInOrder) {
  ConsoleLine f;
  std::ofstream(f.folder / "default" / "console.log") << "old run";
  f.console.PressAt(100, 'a');
  f.serial.ArriveAt(150, "O");
  f.console.PressAt(200, 'b');
  f.serial.ArriveAt(250, "K\r");
  f.console.PressAt(300, kKeyEsc);
  std::string out = f.Run("sercons dev0");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  // The received carriage return is shown as a line end but logged as the single byte. Esc is
  // sent, shown and logged like any key, because the loop looks at it only after handling it; the
  // two line ends after it come from either side of closing the port.
  EXPECT_EQ(out, "Press <Esc> to break receiving.\naObK\r\n\x1b\n\n");
  EXPECT_EQ(f.serial.written, "ab\x1b");
  EXPECT_EQ(f.Log(), "aObK\r\x1b");
  EXPECT_FALSE(f.serial.open);
}

TEST(Sercons, BusyTransmitterDropsTheKeyAndGoesOn) {
  ConsoleLine f;
  f.serial.transmitterReady = false;
  f.console.PressAt(10, 'a');
  f.console.PressAt(20, kKeyEsc);
  // The message comes twice, for 'a' and for Esc. Esc ends the loop although it was not sent,
  // since the key is noted before the transmitter is asked.
  EXPECT_EQ(f.Run("sercons dev0"),
            "Press <Esc> to break receiving.\nCannot write data to serial port!\n"
            "Cannot write data to serial port!\n\n\n");
  // A key is logged only after it was sent.
  EXPECT_EQ(f.Log(), "");
  EXPECT_EQ(f.serial.written, "");
}

TEST(Sercons, BytesTheLogCannotTakeAreCountedAndSaidOnce) {
  // A log that cannot be created (a folder stands under the name) and one
  // whose every write fails (the full device): the console goes on, and the
  // loss is said once when it ends.
  struct Case {
    const char* name;
    const char* said;
  } cases[] = {
      {"folder", "Console log: 4 bytes lost: Is a directory.\n"},
      {"/dev/full", "Console log: 4 bytes lost: No space left on device.\n"},
  };
  for (const Case& c : cases) {
    if (c.name[0] == '/' && ::access(c.name, W_OK) != 0) continue;
    ConsoleLine f;
    fs::create_directories(f.folder / "default");
    if (c.name[0] == '/')
      fs::create_symlink(c.name, f.folder / "default" / "console.log");
    else
      fs::create_directories(f.folder / "default" / "console.log");
    // Four bytes pass in each case: the key a, the received O and K, and Esc.
    f.console.PressAt(100, 'a');
    f.serial.ArriveAt(150, "OK");
    f.console.PressAt(300, kKeyEsc);
    EXPECT_EQ(f.Run("sercons dev0"),
              std::string("Press <Esc> to break receiving.\naOK\x1b\n\n") + c.said)
        << c.name;
    EXPECT_EQ(f.ctx.lastResult, kSuccess) << c.name;
    EXPECT_EQ(f.serial.written, "a\x1b") << c.name;
  }
}

TEST(Serread, StopsAt255BytesAndStoresThem) {
  ConsoleLine f;
  f.Variable("answer", "");
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>('A' + i % 26);
  f.serial.ArriveAt(5, bytes);
  // No Esc is planned: the limit of 255 alone ends the loop. With a variable given, the text is
  // stored and not printed.
  EXPECT_EQ(f.Run("serread dev0 $answer"), "Press <Esc> to break receiving.\n\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_EQ(f.ctx.values.GetVariableValue("$answer"), bytes.substr(0, 255));
  EXPECT_EQ(f.serial.incoming.size(), 45u);  // the rest stays for the next command
}

TEST(Serread, EchoModesAndTheShownText) {
  struct Case {
    uint8_t echo;
    const char* out;
  } cases[] = {
      {kEchoHex, "Press <Esc> to break receiving.\n41 0D \nA\n"},
      {kEchoOn, "Press <Esc> to break receiving.\nA\r\n\nA\n"},
      {kEchoOff, "Press <Esc> to break receiving.\n\nA\n"},
  };
  // (The plain console drops a carriage return before a line feed.)
  for (const Case& c : cases) {
    ConsoleLine f;
    f.ctx.settings.echoMode = c.echo;
    f.serial.ArriveAt(10, "A\r");
    f.console.PressAt(50, kKeyEsc);
    // With echo on, A and its line end appear as they arrive, then comes the line end after the
    // loop, then the collected text as a line. Esc is not part of that text.
    EXPECT_EQ(f.Run("serread dev0"), c.out) << int(c.echo);
  }
}

TEST(Serwrite, SendsQuotedTextOrAValueWithItsEcho) {
  ConsoleLine f;
  f.Variable("cmd", "ATI");
  f.ctx.settings.echoMode = kEchoHex;
  EXPECT_EQ(f.Run("serwrite dev0 \"AT\\ Z\""), "41 54 20 5A \n");
  EXPECT_EQ(f.serial.written, "AT Z");
  f.ctx.settings.echoMode = kEchoOn;
  EXPECT_EQ(f.Run("serwrite dev0 $cmd"), "ATI\n");
  f.ctx.settings.echoMode = kEchoOff;
  EXPECT_EQ(f.Run("serwrite dev0 $PI"), "");
  // The fake line gathers what all three commands wrote. The constant is found under $PI as under
  // $pi.
  EXPECT_EQ(f.serial.written, "AT ZATI" + f.ctx.values.GetConstantValue("$pi"));
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  EXPECT_FALSE(f.serial.open);
  // WriteText pacing: 10 ms per byte.
  EXPECT_EQ(f.serial.writes[0].second, "AT Z");
  // Four bytes at 10 ms make 40, so the pause after the last byte counts too.
  EXPECT_EQ(f.serial.writes[1].first - f.serial.writes[0].first, 40);

  f.serial.transmitterReady = false;
  EXPECT_EQ(f.Run("serwrite dev0 $cmd"), "Cannot write data to serial port!\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  // Here the port was opened before the transmitter was found busy, so the failing path has to
  // close it as well.
  EXPECT_FALSE(f.serial.open);
}

}  // namespace
}  // namespace quorvant
