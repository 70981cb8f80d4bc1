// set, get and reset over the three tables and the project name.
#include "modbus/commands/entry_checks.h"

#include <gtest/gtest.h>

#include "app/console_loop.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

// Runs command lines and compares the exact text they print and the result they leave in
// lastResult. RunCases gives each row a new Fixture, so rows cannot affect one another and a row
// must create the entries it needs in its setup list. Tests that follow the state through several
// commands, or that write table fields directly, hold a Fixture of their own.
struct Case {
  std::vector<const char*> setup;  // run first, output ignored
  const char* line;
  std::string output;
  int result;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Names the row's command in a failure message, since the expectations below are shared by all
    // rows.
    SCOPED_TRACE(c.line);
    testing::Fixture f;
    // The result of a setup line is not checked. Some rows depend on that, such as the one where a
    // refused project name comes before get prj.
    for (const char* s : c.setup) f.Run(s);
    EXPECT_EQ(f.Run(c.line), c.output);
    EXPECT_EQ(f.ctx.lastResult, c.result);
  }
}

// With kRtu0 this is the least that set con0 accepts; rows that use only one of the two show which
// missing entry is reported.
const char* kSer0 = "set dev0 ser com1 9600 8 n 1";
const char* kRtu0 = "set pro0 rtu 1";

// A table word with a bad number (dev8, prox) gets the message of its table, while dev05, DEV0 and
// a bare dev get the list of words. The con9 row also shows that the entry number is judged before
// the device and protocol, which are unset there.
TEST(SetCommand, TableWordAndNumber) {
  RunCases({
      {{}, "set", "Parameter(s) required!\n", 1},
      {{}, "set dev0", "Parameter(s) required!\n", 1},
      {{}, "set dev8 ser com1 9600 8 n 1", "Device number must be 0-7!\n", 1},
      {{}, "set prox rtu 1", "Protocol number must be 0-7!\n", 1},
      {{}, "set con9 dev0 pro0", "Connection number must be 0-7!\n", 1},
      {{}, "set dev05 ser com1 9600 8 n 1", "1st parameter: dev[0-7] pro[0-7] con[0-7] prj\n", 1},
      {{}, "set DEV0 ser com1 9600 8 n 1", "1st parameter: dev[0-7] pro[0-7] con[0-7] prj\n", 1},
      {{}, "set dev ser", "1st parameter: dev[0-7] pro[0-7] con[0-7] prj\n", 1},
      {{}, "get xyz1", "1st parameter: dev[0-7] pro[0-7] con[0-7] prj\n", 1},
      {{}, "reset", "Parameter(s) required!\n", 1},
  });
}

// The ordinal in a message counts from the word after the command: in set dev0 ser com1 9600 8 n
// 1, the 9600 is the 4th parameter and the last 1 the 7th. Baud rates are compared as text, so
// 09600 is refused although its number is in the list.
TEST(SetCommand, Devices) {
  RunCases({
      {{kSer0}, "get dev0", "dev0:\n device:     com1\n baudrate:   9600\n settings:   8N1\n", 0},
      {{}, "set dev0 ser com1 9600 8 N 1", "6th parameter: e n o\n", 1},
      {{}, "set dev0 ser com1 1234 8 n 1",
       "4th parameter: 1200 2400 4800 9600 19200 38400 57600 115200\n", 1},
      {{}, "set dev0 ser com1 09600 8 n 1",
       "4th parameter: 1200 2400 4800 9600 19200 38400 57600 115200\n", 1},
      {{}, "set dev0 ser com1 9600 9 n 1", "5th parameter: 7-8\n", 1},
      {{}, "set dev0 ser com1 9600 x n 1", "5th parameter: 7-8\n", 1},
      {{}, "set dev0 ser com1 9600 8 n 3", "7th parameter: 1-2\n", 1},
      {{}, "set dev0 ser com1 9600 8 n", "Parameter(s) required!\n", 1},
      {{}, "set dev0 usb com1 9600 8 n 1", "2nd parameter: net ser\n", 1},
      {{}, "set dev0 net eth0", "Parameter(s) required!\n", 1},
      {{}, "set dev0 net eth0 65536", "4th parameter: 0-65535\n", 1},
      {{"var baud 19200", "set dev3 ser /dev/ttyUSB0 $baud 7 e 2"}, "get dev3",
       "dev3:\n device:     /dev/ttyUSB0\n baudrate:   19200\n settings:   7E2\n", 0},
      // a net device keeps the serial fields of an earlier setting, unshown
      {{kSer0, "set dev0 net eth0 502"}, "get dev0", "dev0:\n device:     eth0\n port:       502\n",
       0},
      {{}, "set dev1 ser abcdefghijklmnopqrst 115200 8 o 2", "", 0},
      {{"set dev1 ser abcdefghijklmnopqrst 115200 8 o 2"}, "get dev1",
       "dev1:\n device:     abcdefghijklmno\n baudrate:   115200\n settings:   8O2\n", 0},
      {{}, "get dev5", "dev5 is not set.\n", 0},
  });
}

// UIDs 0 and 248 lie just outside the range, and 247 is its upper end. The set con0 rows go from
// nothing set to both entries set, so each refusal is reached in the order in which SetConnection
// checks.
TEST(SetCommand, ProtocolsConnectionsProject) {
  RunCases({
      {{}, "set pro0 rtu 0", "UID must be 1-247!\n", 1},
      {{}, "set pro0 rtu 248", "UID must be 1-247!\n", 1},
      {{}, "set pro0 rtu x", "UID must be 1-247!\n", 1},
      {{"set pro0 ascii 247"}, "get pro0", "pro0:\n protocol:   ascii\n device UID: 247\n", 0},
      {{}, "set pro0 modbus 1", "2nd parameter: ascii rtu tcp tls\n", 1},
      {{}, "set pro1 tcp 1.2.3", "IP address is not valid!\n", 1},
      {{"set pro1 tcp 1.2.3.4.5"}, "get pro1", "pro1:\n protocol:   tcp\n IP address: 1.2.3.4.5\n",
       0},
      {{"var ip 10.0.0.1", "set pro1 tcp $ip"}, "get pro1",
       "pro1:\n protocol:   tcp\n IP address: 10.0.0.1\n", 0},
      {{}, "set con0 dev0 pro0", "dev0 is not set.\n", 1},
      {{kSer0}, "set con0 dev0 pro0", "pro0 is not set.\n", 1},
      {{kSer0, kRtu0}, "set con0 dev0", "Parameter(s) required!\n", 1},
      {{kSer0, kRtu0}, "set con0 pro0 dev0", "2nd parameter: dev[0-7]\n", 1},
      {{kSer0, kRtu0}, "set con0 dev9 pro0", "Device number must be 0-7!\n", 1},
      {{kSer0, kRtu0}, "set con0 dev0 dev0", "3rd parameter: pro[0-7]\n", 1},
      {{kSer0, kRtu0}, "set con0 dev0 pro8", "Protocol number must be 0-7!\n", 1},
      {{kSer0, kRtu0, "set con7 dev0 pro0"}, "get con7",
       "con7:\n device:     dev0\n protocol:   pro0\n", 0},
      // later resets do not touch the connection
      {{kSer0, kRtu0, "set con7 dev0 pro0", "reset dev0"}, "get con7",
       "con7:\n device:     dev0\n protocol:   pro0\n", 0},
      {{}, "reset con3", "", 0},
      {{"reset con3"}, "get con3", "con3 is not set.\n", 0},
      {{}, "get prj", "default\n", 0},
      {{}, "set prj abc.def", "Illegal character in the project name!\n", 1},
      {{"set prj abc.def"}, "get prj", "default\n", 0},
      {{"set prj abcdefghij"}, "get prj", "abcdefgh\n", 0},
      {{"set prj abcdefgh!"}, "get prj", "abcdefgh\n", 0},
      {{"set prj"}, "get prj", "\n", 0},
      {{"set prj Line_2-b"}, "reset prj", "", 0},
      {{"set prj Line_2-b", "reset prj"}, "get prj", "default\n", 0},
  });
}

TEST(SetCommand, FailureLeavesTheEntryAsItWas) {
  testing::Fixture f;
  // The stop bits are checked last, so com2, 19200, 7 and e have already passed when 3 is refused.
  // A SetDevice that stored fields as it went would show up here.
  f.Run({kSer0, "set dev0 ser com2 19200 7 e 3"});
  EXPECT_EQ(f.Run("get dev0"), "dev0:\n device:     com1\n baudrate:   9600\n settings:   8N1\n");
  // The type tcp is valid and only the address is refused, so this catches a type written too
  // early.
  f.Run({"set pro0 rtu 5", "set pro0 tcp 1.2.3"});
  EXPECT_EQ(f.Run("get pro0"), "pro0:\n protocol:   rtu\n device UID: 5\n");
  // the tcp address stays stored behind a later rtu setting
  f.Run({"set pro0 tcp 9.9.9.9", "set pro0 rtu 7"});
  // Read from the table because get prints only the UID of an rtu entry.
  EXPECT_EQ(f.ctx.modbus.tables.protocols[0].ipAddress.Str(), "9.9.9.9");
  f.Run("set prj myproj");
  // Run with a list returns the output of its lines joined, here the refusal and then the name
  // that is still in place.
  EXPECT_EQ(f.Run({"set prj a.b", "get prj"}), "Illegal character in the project name!\nmyproj\n");
}

// The prompt follows the name at once, and an empty name leaves nothing between the bar and the
// closing sign.
TEST(SetCommand, PromptShowsTheProjectName) {
  testing::Fixture f;
  f.Run("set prj plant7");
  EXPECT_EQ(Prompt(f.ctx), "QUORV|plant7>");
  f.Run("set prj");
  EXPECT_EQ(Prompt(f.ctx), "QUORV|>");
}

// Entries loaded from a settings file are not checked: fields outside their
// tables show as "?" and are never used as an index.
TEST(GetCommand, LoadedEntriesOutsideTheTables) {
  testing::Fixture f;
  // The fields are written through references into the tables, because set would refuse these
  // values.
  DeviceEntry& d = f.ctx.modbus.tables.devices[0];
  d.valid = 1;
  d.deviceType = 1;
  d.deviceName.Assign("com1");
  // The list has eight baud rates, so 200 is far past its end.
  d.baudRateIndex = 200;
  d.dataBits = 9;
  // One past the last parity word. Data bits and stop bits are printed as stored, which gives 9?0.
  d.parityIndex = 3;
  d.stopBits = 0;
  EXPECT_EQ(f.Run("get dev0"), "dev0:\n device:     com1\n baudrate:   ?\n settings:   9?0\n");
  // Neither 0 (net) nor 1 (ser), so ShowDevice prints the name and nothing more.
  d.deviceType = 7;
  EXPECT_EQ(f.Run("get dev0"), "dev0:\n device:     com1\n");
  ProtocolEntry& p = f.ctx.modbus.tables.protocols[0];
  p.valid = 1;
  p.protocolType = 4;  // 3 is tls
  EXPECT_EQ(f.Run("get pro0"), "pro0:\n protocol:   ?\n");
  ConnectionEntry& c = f.ctx.modbus.tables.connections[0];
  c = {1, 9, 200};
  EXPECT_EQ(f.Run("get con0"), "con0:\n device:     dev9\n protocol:   pro200\n");
  // Numbers outside 0 to 7 are answered as not set. Both messages stay in the console until Take
  // collects them.
  EXPECT_FALSE(CheckEntrySet(f.ctx, EntryKind::kDevice, 9));
  EXPECT_FALSE(CheckEntrySet(f.ctx, EntryKind::kProtocol, -1));
  EXPECT_EQ(f.console.Take(), "dev9 is not set.\npro-1 is not set.\n");
}

TEST(IpAddress, Groups) {
  // The address is added to the failure text, since one expectation serves the whole list.
  for (const char* ok : {"192.168.1.10", "0.0.0.0", "255.255.255.255", "1.2.3.4.5", "1.2.3.4..5"})
    EXPECT_TRUE(IsValidIpAddress(ok)) << ok;
  for (const char* bad : {"192.168.1", "10.0.0.256", "", "a.b.c.d", "1..2.3", "1.2.3.-1",
                          "1.2.3.4.256", "...."})
    EXPECT_FALSE(IsValidIpAddress(bad)) << bad;
}

}  // namespace
}  // namespace quorvant
