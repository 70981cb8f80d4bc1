// read, write and copy: parameter lines, the entry checks in order, dispatch
// by protocol type and what copy moves.
#include <gtest/gtest.h>

#include "testing/fixture.h"
#include "testing/serial_test_support.h"

namespace quorvant {
namespace {

using namespace std::string_literals;

// Printed once a port or stream has opened, so an expected output without it means that the
// exchange never got past opening.
const std::string kPress = "Press <Esc> to break receiving.\n";
const std::string kParseError = "Modbus telegram parsing error!\n";

// Every test gets its own fixture, so registers, tables and the counters of the fake port start
// afresh. Tests with more than one request install their own `onWrite` instead of `Answer`.
class TransferTest : public ::testing::Test {
 protected:
  // con0 is RTU to unit 1 on com1 and con1 is ASCII to unit 2 on com2; the request bytes expected
  // below rest on these unit numbers.
  void SetUp() override {
    f.Run({"set dev0 ser com1 9600 8 n 1", "set pro0 rtu 1", "set con0 dev0 pro0",
           "set dev1 ser com2 19200 7 e 2", "set pro1 ascii 2", "set con1 dev1 pro1"});
  }
  // Answers every request with `reply`.
  void Answer(const std::string& reply) {
    // `reply` is captured by value because the handler outlives this call and runs again at each
    // later write.
    f.serial.onWrite = [reply](testing::FakeSerialPort& port, std::string_view) {
      port.Receive(reply);
    };
  }
  testing::Fixture f;
};

TEST_F(TransferTest, ParameterLines) {
  struct Case {
    const char* line;
    const char* output;
  };
  // Each line has one wrong or absent parameter, and the message names its position and what is
  // accepted there. A count is limited by the type's maximum or by the cells left, whichever is
  // smaller: from 9990 there are 9999 - 9990 + 1 = 10 cells, so 20 is refused with 1-10. For copy
  // the source type decides the target: ireg goes to hreg, dinp to coil.
  const Case cases[] = {
      {"read con0 hreg", "Parameter(s) required!\n"},
      {"read con0 hreg 1 126", "4th parameter: 1-125\n"},
      {"read con0 hreg 1 0", "4th parameter: 1-125\n"},
      {"read con0 hreg 0", "3rd parameter: 1-9999\n"},
      {"read con0 hreg 10000", "3rd parameter: 1-9999\n"},
      {"read con0 hreg x", "3rd parameter: 1-9999\n"},
      {"read con0 word 1", "2nd parameter: dinp coil ireg hreg\n"},
      {"read con0 HREG 1", "2nd parameter: dinp coil ireg hreg\n"},
      {"write con0 dinp 1", "2nd parameter: coil hreg\n"},
      {"write con0 ireg 1", "2nd parameter: coil hreg\n"},
      {"read con10 hreg 1", "1st parameter: con[0-7]\n"},
      {"read cn0 hreg 1", "1st parameter: con[0-7]\n"},
      {"read con8 hreg 1", "1st parameter: con[0-7]\n"},
      {"read conx hreg 1", "1st parameter: con[0-7]\n"},
      {"read con hreg 1", "1st parameter: con[0-7]\n"},
      {"write con0", "Parameter(s) required!\n"},
      // the last cell is 9999: the count may not reach past it
      {"read con0 hreg 9990 20", "4th parameter: 1-10\n"},
      {"read con0 coil 9999 2", "4th parameter: 1-1\n"},
      {"write con0 hreg 9900 125", "4th parameter: 1-100\n"},
      {"copy con0 coil con1 coil", "Parameter(s) required!\n"},
      {"copy cx0 coil con1 coil 1", "1st parameter: con[0-7]\n"},
      {"copy con0 word con1 coil 1", "2nd parameter: dinp coil ireg hreg\n"},
      {"copy con0 coil cx1 coil 1", "3rd parameter: con[0-7]\n"},
      {"copy con0 ireg con1 coil 10", "4th parameter: hreg\n"},
      {"copy con0 dinp con1 hreg 10", "4th parameter: coil\n"},
      {"copy con0 hreg con1 hreg 0", "5th parameter: 1-9999\n"},
      {"copy con0 hreg con1 hreg 1 126", "6th parameter: 1-125\n"},
      {"copy con0 hreg con1 hreg 9999 2", "6th parameter: 1-1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(f.Run(c.line), c.output);
    // A wrong parameter line is a failure of the command, unlike the exchange outcomes and unset
    // entries further down, which leave 0.
    EXPECT_EQ(f.ctx.lastResult, 1);
  }
  EXPECT_EQ(f.serial.opens, 0);
}

TEST_F(TransferTest, RtuAndAsciiByTheProtocolType) {
  // One register, 0x002A = 42, with no checksum after it; the transfer stores it all the same
  // because checksums are ignored. The `s` suffix keeps the zero bytes, at the first of which a
  // plain literal would end.
  Answer("\x01\x03\x02\x00\x2A"s);
  EXPECT_EQ(f.Run("read con0 hreg 1"), kPress);
  EXPECT_EQ(f.ctx.lastResult, 0);
  EXPECT_EQ(f.ctx.registers.hreg[1], 42);
  EXPECT_EQ(f.serial.lastName, "com1");
  // Cell 1 goes out as address 0x0001, with no shift by one, and the omitted count becomes 1. The
  // last two bytes are the CRC.
  EXPECT_EQ(f.serial.written, "\x01\x03\x00\x01\x00\x01\xD5\xCA"s);
  // The fake port gathers everything written, so the RTU request must go before the ASCII one is
  // compared whole.
  f.serial.written.clear();
  Answer(":0204020101F6\r\n");
  EXPECT_EQ(f.Run("read con1 ireg 7 1"), kPress);
  // The LRC makes the bytes sum to zero: 02+04+00+07+00+01 = 0E, and 100 - 0E = F2 in hex.
  EXPECT_EQ(f.serial.written, ":020400070001F2\r\n");
  EXPECT_EQ(f.serial.lastName, "com2");
  EXPECT_EQ(f.ctx.registers.ireg[7], 0x0101);
}

TEST_F(TransferTest, ValueReferencesForAddressAndCount) {
  f.Run({"var addr 40", "const n 5"});
  // No reply is set up, so the parse error is expected here; the test is about the request, where
  // 40 becomes 0x0028 and 5 becomes 0x0005.
  EXPECT_EQ(f.Run("read con0 hreg $addr $n"), kPress + kParseError);
  EXPECT_EQ(f.serial.written.substr(0, 6), "\x01\x03\x00\x28\x00\x05"s);
}

TEST_F(TransferTest, ExchangeOutcomesNeverFailTheCommand) {
  // Silence from the device counts as a parse error on the screen, yet the command itself has
  // succeeded.
  EXPECT_EQ(f.Run("read con0 coil 1 8"), kPress + kParseError);
  EXPECT_EQ(f.ctx.lastResult, 0);
  f.serial.refuse = true;
  EXPECT_EQ(f.Run("write con0 hreg 1"), "Cannot initialize serial port: com1\n");
  EXPECT_EQ(f.ctx.lastResult, 0);
}

TEST_F(TransferTest, EntriesAreCheckedConnectionProtocolDevice) {
  EXPECT_EQ(f.Run("read con3 coil 1"), "con3 is not set.\n");
  EXPECT_EQ(f.ctx.lastResult, 0);
  // con3 stays set while both entries it refers to are reset. The next read then names pro2
  // although dev0 is unset too, which shows that the protocol is checked before the device.
  f.Run({"set pro2 rtu 3", "set con3 dev0 pro2", "reset pro2", "reset dev0"});
  EXPECT_EQ(f.Run("read con3 coil 1"), "pro2 is not set.\n");
  // With the protocol back, the check gets as far as the device.
  f.Run("set pro2 rtu 3");
  EXPECT_EQ(f.Run("write con3 coil 1"), "dev0 is not set.\n");
  EXPECT_EQ(f.ctx.lastResult, 0);
  EXPECT_EQ(f.serial.opens, 0);
}

TEST_F(TransferTest, UnknownProtocolTypesDoNothing) {
  f.Run({"set pro4 rtu 4", "set con4 dev0 pro4"});
  // A nonzero cell, so that a read wrongly storing zeros would show.
  f.ctx.registers.coil[1] = 1;
  // a type loaded from a settings file outside the table
  f.ctx.modbus.tables.protocols[4].protocolType = 9;
  EXPECT_EQ(f.Run("read con4 coil 1 8"), "");
  EXPECT_EQ(f.serial.opens, 0);
  EXPECT_EQ(f.ctx.registers.coil[1], 1);
}

TEST_F(TransferTest, ConnectionWithLoadedNumbersOutsideTheTables) {
  // The fields are the valid flag, the device number and the protocol number. pro0 is set, so the
  // check passes it and stops at device 12; the second entry has a good device and fails at
  // protocol 255.
  f.ctx.modbus.tables.connections[5] = {1, 12, 0};
  EXPECT_EQ(f.Run("read con5 hreg 1"), "dev12 is not set.\n");
  f.ctx.modbus.tables.connections[5] = {1, 0, 255};
  EXPECT_EQ(f.Run("read con5 hreg 1"), "pro255 is not set.\n");
  // line settings outside their tables reach the port, which refuses them
  f.ctx.modbus.tables.devices[0].baudRateIndex = 11;
  f.serial.refuse = true;
  EXPECT_EQ(f.Run("read con0 hreg 1"), "Cannot initialize serial port: com1\n");
}

TEST_F(TransferTest, CopyReadsThenWritesTheSameCells) {
  // hreg 10..13 from con0 (RTU), then to con1 (ASCII)
  std::vector<std::string> requests;
  // Clearing `written` at each call makes `all` hold one request at a time. Only the first
  // request, the read, is answered, which is why the output ends in one parse error, from the
  // write.
  f.serial.onWrite = [&](testing::FakeSerialPort& port, std::string_view all) {
    requests.emplace_back(all);
    port.written.clear();
    if (requests.size() == 1) port.Receive("\x01\x03\x08\x00\x01\x00\x02\x00\x03\xFF\xFF"s);
  };
  // The surplus `x` is dropped, and each half of the copy announces itself.
  EXPECT_EQ(f.Run("copy con0 hreg con1 hreg 10 4 x"), kPress + kPress + kParseError);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, 6), "\x01\x03\x00\x0A\x00\x04"s);
  // Function 0x10 for four registers from 0x000A, 8 data bytes. The data are the values just read,
  // so the read has to store them before the write request is built.
  EXPECT_EQ(requests[1], ":0210000A000408000100020003FFFFD4\r\n");
}

TEST_F(TransferTest, CopyFromInputsWritesTheTargetTypesCells) {
  f.ctx.registers.coil[1] = 1;
  f.ctx.registers.coil[3] = 1;
  std::vector<std::string> requests;
  f.serial.onWrite = [&](testing::FakeSerialPort& port, std::string_view all) {
    requests.emplace_back(all);
    port.written.clear();
    // Bits 4 to 7 of 0xF0 are set; counted from cell 1, bit 4 is dinp 5.
    if (requests.size() == 1) port.Receive("\x01\x02\x01\xF0"s);
  };
  f.Run("copy con0 dinp con0 coil 1 4");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(f.ctx.registers.dinp[5], 1);  // the read landed in dinp
  // The data byte 0x05 has bits 0 and 2 set, which are coils 1 and 3 as prepared above. The bits
  // read into dinp were 0 for the first four cells, so they are not what is sent.
  EXPECT_EQ(requests[1].substr(0, 8), "\x01\x0F\x00\x01\x00\x04\x01\x05"s);
}

TEST_F(TransferTest, SingleWritesSendACellARequestAndStopAtTheFirstRefusal) {
  f.Run({"let hreg 10 4660", "let hreg 11 7", "let hreg 12 9", "let coil 5 1"});
  std::vector<std::string> requests;
  bool refuseSecond = false;
  f.serial.onWrite = [&](testing::FakeSerialPort& port, std::string_view all) {
    // A single write has a fixed length: 8 bytes in RTU, 17 characters in ASCII (the colon, 7
    // bytes as 14 digits, CR and LF). The frame is cut from the end of what was written.
    std::string frame(all.substr(all.size() - (all[0] == ':' ? 17 : 8)));
    requests.push_back(frame);
    port.written.clear();
    // The reply echoes the request, or refuses it with exception 2.
    port.Receive(refuseSecond && requests.size() >= 2 ? "\x01\x86\x02"s : frame);
  };
  // Three requests go out, but the wait is announced only with the first.
  EXPECT_EQ(f.Run("write con0 hreg 10 3 single"), kPress);
  EXPECT_EQ(f.ctx.lastResult, 0);
  // Function 6 at cells 10, 11 and 12, with 4660 sent as 0x1234.
  EXPECT_EQ(requests, (std::vector<std::string>{"\x01\x06\x00\x0A\x12\x34\xA4\xBF"s,
                                                "\x01\x06\x00\x0B\x00\x07\xB9\xCA"s,
                                                "\x01\x06\x00\x0C\x00\x09\x89\xCF"s}));
  // The count may be left out; a coil goes as FF00 or 0000.
  requests.clear();
  EXPECT_EQ(f.Run("write con1 coil 5 single"), kPress);
  EXPECT_EQ(requests, (std::vector<std::string>{":02050005FF00F5\r\n"}));
  // The second cell is refused: its message, and the third is not sent.
  requests.clear();
  refuseSecond = true;
  EXPECT_EQ(f.Run("write con0 hreg 10 3 single"), kPress + "Modbus error: illegal data address.\n");
  // Cell 12 was never asked for, as the refusal of cell 11 ended the run.
  EXPECT_EQ(requests.size(), 2u);
  // Any other word after the count is dropped, as surplus words always are.
  requests.clear();
  // This handler keeps the whole request, because a write of several registers is longer than 8
  // bytes and the cut above would lose its start.
  f.serial.onWrite = [&](testing::FakeSerialPort& port, std::string_view all) {
    requests.emplace_back(all);
    port.written.clear();
  };
  f.Run("write con0 hreg 10 2 singel");
  ASSERT_EQ(requests.size(), 1u);
  // Function 0x10 shows that the misspelt word did not select single writes.
  EXPECT_EQ(requests[0].substr(0, 2), "\x01\x10"s);
}

TEST_F(TransferTest, MbresultTellsWhatTheDeviceDid) {
  struct Case {
    // A std::string and not a char pointer, since the replies contain zero bytes.
    std::string reply;  // to a read of hreg 1..2 of unit 1
    const char* result;
  };
  // An exception code is one byte and is given in decimal, so 0x0B reads 11; the other failures
  // start at 256, where no exception code can reach.
  const Case cases[] = {
      {testing::Rtu({1, 3, 4, 0, 7, 0, 8}), "0"},
      {testing::Rtu({1, 0x83, 2}), "2"},
      {testing::Rtu({1, 0x83, 0x0B}), "11"},
      {"", "256"},                                           // nothing came
      {"\x01\x03\x04\x00\x07\x00\x08\x00\x00"s, "257"},  // taken, its CRC wrong
      {testing::Rtu({2, 3, 4, 0, 7, 0, 8}), "258"},          // another unit
      {testing::Rtu({1, 3, 2, 0, 7}), "258"},                // one register of two
  };
  for (const Case& c : cases) {
    Answer(c.reply);
    f.Run("read con0 hreg 1 2");
    // The streamed number is the index of the case that failed.
    EXPECT_EQ(f.ctx.values.ResolveValue("$mbresult"), c.result) << &c - cases;
    EXPECT_EQ(f.ctx.lastResult, kSuccess);  // $? stays 0 after a device's refusal
  }
  // A command that sends nothing leaves it; a port that cannot be had is no link.
  f.Run("read con0 hreg 0");
  // The 258 comes from the last case of the table, so changing the order of the cases changes this
  // value too.
  EXPECT_EQ(f.ctx.values.ResolveValue("$mbresult"), "258");
  f.serial.refuse = true;
  f.Run("read con0 hreg 1");
  EXPECT_EQ(f.ctx.values.ResolveValue("$mbresult"), "259");
  f.serial.refuse = false;
  // copy tells the first failure: the read's exception, not the write's answer.
  int request = 0;
  f.serial.onWrite = [&](testing::FakeSerialPort& port, std::string_view) {
    port.written.clear();
    // The first request is the read and gets exception 2; the second is the write and gets a
    // proper acknowledgement, so a result of 0 would mean that the write had overwritten the
    // read's failure.
    port.Receive(++request == 1 ? testing::Rtu({1, 0x83, 2}) : testing::Rtu({1, 16, 0, 1, 0, 1}));
  };
  f.Run("copy con0 hreg con0 hreg 1");
  EXPECT_EQ(request, 2);
  EXPECT_EQ(f.ctx.values.ResolveValue("$mbresult"), "2");
}

TEST_F(TransferTest, CopyWritesEvenWhenTheSourceIsUnset) {
  // Only the reading half is dropped: the write still opens the port once and sends coil 1 as it
  // stands in the registers.
  EXPECT_EQ(f.Run("copy con6 coil con0 coil 1"), "con6 is not set.\n" + kPress + kParseError);
  EXPECT_EQ(f.serial.opens, 1);
  EXPECT_EQ(f.ctx.lastResult, 0);
}

}  // namespace
}  // namespace quorvant
