// mbsrv and mbgw through the dispatcher, on a timed fake line.
#include "modbus/exchange/slave.h"

#include <gtest/gtest.h>

#include "testing/serial_test_support.h"
#include "values/checksum.h"

namespace quorvant {
namespace {

using testing::LineFixture;
using testing::Rtu;

// Fills the table entry directly instead of running a set command. deviceType 1 makes it a serial
// device; a net device has 0, which the TCP case below sets by hand.
void SetSerialDevice(Context& ctx, int n, const std::string& name) {
  DeviceEntry& d = ctx.modbus.tables.devices[n];
  d.valid = 1;
  d.deviceType = 1;
  d.deviceName.Assign(name);
  d.baudRateIndex = 3;
  d.dataBits = 8;
  d.parityIndex = 1;
  d.stopBits = 1;
}

// The types used here are 0 for ASCII, 1 for RTU and 2 for TCP. Only the type and uid are written,
// so a TCP protocol needs its address set separately.
void SetProtocol(Context& ctx, int n, int type, int uid) {
  ctx.modbus.tables.protocols[n].valid = 1;
  ctx.modbus.tables.protocols[n].protocolType = static_cast<uint8_t>(type);
  ctx.modbus.tables.protocols[n].uid = uid;
}

// The braces follow the entry's field order: valid, device, protocol. Swapping the last two would
// still compile, but would connect the wrong entries.
void SetConnection(Context& ctx, int n, int dev, int pro) {
  ctx.modbus.tables.connections[n] = {1, static_cast<uint8_t>(dev), static_cast<uint8_t>(pro)};
}

// con0 = dev0 (COM1) + pro0 (RTU, uid 1).
struct SlaveLine : LineFixture {
  SlaveLine() {
    SetSerialDevice(ctx, 0, "COM1");
    SetProtocol(ctx, 0, 1, 1);
    SetConnection(ctx, 0, 0, 0);
  }
};

TEST(Mbsrv, ParameterLines) {
  LineFixture f;
  struct Case {
    const char* line;
    const char* out;
  } cases[] = {
      {"mbsrv", "Parameter(s) required!\n"},
      {"mbsrv con8", "1st parameter: con[0-7]\n"},
      {"mbsrv con10", "1st parameter: con[0-7]\n"},
      {"mbsrv CON0", "1st parameter: con[0-7]\n"},
      {"mbgw con0", "Parameter(s) required!\n"},
      {"mbgw cox0 con1", "1st parameter: con[0-7]\n"},
      {"mbgw con0 con9", "2nd parameter: con[0-7]\n"},
  };
  // The index must be one digit from 0 to 7 and the name is case-sensitive, so con10 is not read
  // as con1. mbgw reports a missing parameter before it looks at the one given.
  for (const Case& c : cases) {
    EXPECT_EQ(f.Run(c.line), c.out) << c.line;
    EXPECT_EQ(f.ctx.lastResult, kFailure) << c.line;
  }
  EXPECT_EQ(f.serial.opens, 0);
}

TEST(Mbsrv, StopsOnUnsetEntriesTcpAndARefusedPort) {
  // The tables start empty, so the unset con0 holds zeros and thereby points at pro0 and dev0;
  // that is why these two are named as well.
  LineFixture f;
  // Every one of the three entries is checked and reported.
  EXPECT_EQ(f.Run("mbsrv con0"), "con0 is not set.\npro0 is not set.\ndev0 is not set.\n");
  // Unset entries are reported but still leave kSuccess, unlike a malformed parameter or a refused
  // listen, which give kFailure.
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  SetSerialDevice(f.ctx, 2, "COM1");
  SetConnection(f.ctx, 1, 2, 3);
  EXPECT_EQ(f.Run("mbsrv con1"), "pro3 is not set.\n");
  // A tcp protocol needs a net device; it listens at its address instead,
  // and a taken port ends it at once.
  SetProtocol(f.ctx, 3, 2, 1);
  f.ctx.modbus.tables.protocols[3].ipAddress.Assign("127.0.0.1");
  EXPECT_EQ(f.Run("mbsrv con1"), "A tcp protocol needs a net device: dev2 is a serial device.\n");
  f.ctx.modbus.tables.devices[2].deviceType = 0;
  f.ctx.modbus.tables.devices[2].port = 1502;
  // No Esc is scheduled in this test, so the command returns only because the listen is refused.
  f.net.RefuseListen("127.0.0.1", 1502, NetError::kAddressInUse);
  EXPECT_EQ(f.Run("mbsrv con1"), "Address in use: 127.0.0.1:1502\n");
  EXPECT_EQ(f.ctx.lastResult, kFailure);
  EXPECT_EQ(f.serial.opens, 0);
  f.ctx.modbus.tables.devices[2].deviceType = 1;

  SetProtocol(f.ctx, 3, 1, 1);
  // A refused serial port ends the command with a message but with kSuccess, whereas the taken TCP
  // port above gave kFailure.
  f.serial.refuse = true;
  EXPECT_EQ(f.Run("mbsrv con1"), "Cannot initialize serial port: COM1\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
}

TEST(Mbsrv, AnswersOneQuietPassAfterTheRequest) {
  SlaveLine f;
  f.ctx.registers.hreg[10] = 1;
  f.ctx.registers.hreg[11] = 2;
  // Rtu appends the checksum, so the list holds only unit 1, function 3, address 10 and count 2.
  // The answer carries a byte count of 4 for the two registers.
  f.serial.ArriveAt(500, Rtu({1, 3, 0, 10, 0, 2}));
  // The wait for a request has no time limit, so a test that serves needs an Esc, placed later
  // than the last answer it expects.
  f.console.PressAt(2000, kKeyEsc);
  EXPECT_EQ(f.Run("mbsrv con0"), "Requests: 1, exceptions: 0, checksum errors: 0\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  ASSERT_EQ(f.serial.writes.size(), 1u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 3, 4, 0, 1, 0, 2}));
  // Taken at once, then two empty passes.
  EXPECT_EQ(f.serial.writes[0].first, 520);
  EXPECT_FALSE(f.serial.open);
  EXPECT_EQ(f.serial.opens, 1);  // open from the wait through the answer to the next wait
}

TEST(Mbsrv, ARequestPacedByteByByteIsReceivedWhole) {
  SlaveLine f;
  // 12 ms between bytes, as a sender pausing 10 ms after each byte may drift:
  // the pass ending at 170 brings no byte.
  std::string request = Rtu({1, 3, 0, 1, 0, 1});
  // The eight bytes arrive at 100, 112, 124, 136, 148, 160, 172 and 184. The pass from 160 to 170
  // is empty, but a single empty pass must not end the request; it takes two in a row.
  for (size_t k = 0; k < request.size(); ++k)
    f.serial.ArriveAt(100 + 12 * static_cast<int64_t>(k), request.substr(k, 1));
  f.console.PressAt(1000, kKeyEsc);
  f.Run("mbsrv con0");
  ASSERT_EQ(f.serial.writes.size(), 1u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 3, 2, 0, 0}));
}

// The port has to stay open between requests: the second one arrives at 190, just as the first
// answer has gone out, and would fall into a close and reopen.
TEST(Mbsrv, ARequestSentRightAfterAnAnswerIsServed) {
  SlaveLine f;
  f.serial.ArriveAt(100, Rtu({1, 3, 0, 1, 0, 1}));
  // The answer goes out at 120 and takes 70 ms; the master's next request
  // comes at once.
  f.serial.ArriveAt(190, Rtu({1, 3, 0, 2, 0, 1}));
  f.console.PressAt(1000, kKeyEsc);
  f.Run("mbsrv con0");
  EXPECT_EQ(f.serial.writes.size(), 2u);
  EXPECT_EQ(f.serial.lost, "");
}

TEST(Mbsrv, ServesRequestsInTurnAndStoresWrites) {
  SlaveLine f;
  f.serial.ArriveAt(100, Rtu({1, 16, 0, 5, 0, 2, 4, 0x12, 0x34, 0x56, 0x78}));
  f.serial.ArriveAt(1000, Rtu({2, 3, 0, 5, 0, 2}));  // another slave: no answer
  f.serial.ArriveAt(2000, Rtu({1, 3, 0, 5, 0, 2}));
  // The length is given because the bytes include a zero, at which a string built from the bare
  // literal would stop.
  f.serial.ArriveAt(3000, std::string("\x01\x03\x00", 3));  // shorter than a header
  f.serial.ArriveAt(4000, Rtu({1, 3, 0, 0, 0, 2}));
  f.console.PressAt(5000, kKeyEsc);
  f.Run("mbsrv con0");
  EXPECT_EQ(f.ctx.registers.hreg[5], 0x1234);
  EXPECT_EQ(f.ctx.registers.hreg[6], 0x5678);
  // Five arrivals give three answers: the request for unit 2 and the three-byte fragment are
  // passed over in silence, and the loop goes on after both.
  ASSERT_EQ(f.serial.writes.size(), 3u);
  EXPECT_EQ(f.serial.writes[0].second, Rtu({1, 16, 0, 5, 0, 2}));
  EXPECT_EQ(f.serial.writes[1].second, Rtu({1, 3, 4, 0x12, 0x34, 0x56, 0x78}));
  // An exception repeats the function with its high bit set, 0x03 becoming 0x83, followed by the
  // code. Code 2 is an illegal data address: a read starting at 0 is refused.
  EXPECT_EQ(f.serial.writes[2].second, Rtu({1, 0x83, 2}));
  EXPECT_EQ(f.serial.lost, "");
}

TEST(Mbsrv, EscWhileReceivingDropsTheRequest) {
  SlaveLine f;
  f.serial.ArriveAt(100, "\x01\x03");
  f.serial.ArriveAt(108, std::string("\x00\x0A\x00\x02", 4));
  // Esc falls between the two parts, at 105, so the second part at 108 comes after the user has
  // broken off.
  f.console.PressAt(105, kKeyEsc);
  f.Run("mbsrv con0");
  EXPECT_TRUE(f.serial.writes.empty());
  EXPECT_EQ(f.serial.opens, 1);
}

TEST(Mbsrv, EchoesBothDirections) {
  SlaveLine f;
  f.ctx.settings.echoMode = kEchoHex;
  f.serial.ArriveAt(10, Rtu({1, 3, 0, 10, 0, 1}));
  f.console.PressAt(1000, kKeyEsc);
  // Frames are echoed with their checksum, the request before its answer, and the counts come
  // last, when Esc has ended the serving.
  EXPECT_EQ(f.Run("mbsrv con0"), "01 03 00 0A 00 01 A4 08 \n01 03 02 00 00 B8 44 \n"
                                 "Requests: 1, exceptions: 0, checksum errors: 0\n");
}

// A request counts as served even when its answer cannot be written. The failure is reported per
// answer and does not end the loop, hence two messages and a count of 2.
TEST(Mbsrv, TransmitterNotReadyDropsTheAnswerAndGoesOn) {
  SlaveLine f;
  f.serial.transmitterReady = false;
  f.serial.ArriveAt(10, Rtu({1, 3, 0, 10, 0, 1}));
  f.serial.ArriveAt(500, Rtu({1, 3, 0, 10, 0, 1}));
  f.console.PressAt(1000, kKeyEsc);
  EXPECT_EQ(f.Run("mbsrv con0"),
            "Cannot write data to serial port!\nCannot write data to serial port!\n"
            "Requests: 2, exceptions: 0, checksum errors: 0\n");
  EXPECT_TRUE(f.serial.writes.empty());
}

TEST(Mbsrv, AsciiFraming) {
  SlaveLine f;
  f.ctx.modbus.tables.protocols[0].protocolType = 0;
  f.ctx.registers.hreg[100] = 10;
  f.ctx.registers.hreg[101] = 258;
  // The last two digits are the LRC, the two's complement of the byte sum: 01+03+00+64+00+02 is
  // 6A, which gives 96. The answer sums to 15, which gives EB.
  f.serial.ArriveAt(10, ":01030064000296\r\n");
  f.console.PressAt(1000, kKeyEsc);
  f.ctx.settings.echoMode = kEchoOn;
  EXPECT_EQ(f.Run("mbsrv con0"), ":01030064000296\n\n:010304000A0102EB\n"
                                 "Requests: 1, exceptions: 0, checksum errors: 0\n");
  ASSERT_EQ(f.serial.writes.size(), 1u);
  EXPECT_EQ(f.serial.writes[0].second, ":010304000A0102EB\r\n");
}

TEST(Mbsrv, LongAsciiAnswersGoOutWhole) {
  SlaveLine f;
  f.ctx.modbus.tables.protocols[0].protocolType = 0;
  f.serial.ArriveAt(10, ":0103000100" "7D" "7E\r\n");  // 125 registers
  f.console.PressAt(100000, kKeyEsc);
  f.Run("mbsrv con0");
  std::string sent;
  // The answer is a colon, 254 bytes as two digits each (unit, function, byte count, 250 of data,
  // LRC) and CR LF: 1 + 508 + 2 = 511. At 255 characters a write it needs at least three, joined
  // here before checking.
  for (const auto& w : f.serial.writes) {
    EXPECT_LE(w.second.size(), 255u);
    sent += w.second;
  }
  EXPECT_EQ(sent.size(), 511u);
  EXPECT_EQ(sent.substr(0, 7), ":0103FA");
}

TEST(Mbsrv, WritesOf123RegistersArriveWholeInBothFramings) {
  // The longest write: 255 bytes in RTU, 511 characters in ASCII (longer
  // than one 255-byte piece).
  std::vector<uint8_t> message{1, 16, 0, 1, 0, 123, 246};
  // Register k gets the value k, since the write starts at address 1. Checking registers 1 and 123
  // therefore shows both a shifted and a cut-off write.
  for (int k = 1; k <= 123; ++k) {
    message.push_back(0);
    message.push_back(static_cast<uint8_t>(k));
  }
  std::string hex;
  for (uint8_t b : message) hex += HexWord(2, b);
  std::vector<uint8_t> lrcInput(message);
  std::string ascii = ":" + ToUpperAscii(hex + HexWord(2, Lrc(lrcInput))) + "\r\n";
  ASSERT_EQ(ascii.size(), 511u);
  for (int type : {1, 0}) {
    // A new fixture per framing starts with zeroed registers, so the values of the RTU round
    // cannot satisfy the checks of the ASCII round.
    SlaveLine f;
    f.ctx.modbus.tables.protocols[0].protocolType = static_cast<uint8_t>(type);
    f.serial.ArriveAt(10, type == 1 ? Rtu(message) : ascii);
    f.console.PressAt(100000, kKeyEsc);
    f.Run("mbsrv con0");
    EXPECT_EQ(f.ctx.registers.hreg[1], 1) << type;
    EXPECT_EQ(f.ctx.registers.hreg[123], 123) << type;
    ASSERT_EQ(f.serial.writes.size(), 1u) << type;
  }
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

// con0 = dev0 (COM1) + pro0 (uid 1) receives; con1 = dev1 (COM2) + pro1
// (uid 5) is the target. The target answers every request sent on COM2.
struct GatewayLine : LineFixture {
  // The type sets the framing of the receiving side only; the target stays RTU with uid 5.
  explicit GatewayLine(int type = 1) {
    SetSerialDevice(ctx, 0, "COM1");
    SetProtocol(ctx, 0, type, 1);
    SetConnection(ctx, 0, 0, 0);
    SetSerialDevice(ctx, 1, "COM2");
    SetProtocol(ctx, 1, 1, 5);
    SetConnection(ctx, 1, 1, 1);
    // Plays the target device. Answers written to COM1 are ignored; a frame on COM2 is recorded
    // and its reply arrives 10 ms later. The lambda holds this, so the fixture must not be copied
    // or moved.
    serial.onWrite = [this](testing::FakeSerialPort& port, std::string_view) {
      if (port.lastName != "COM2") return;
      toTarget.push_back(serial.writes.back().second);
      serial.ArriveAt(clock.MonotonicMs() + 10, targetReply);
    };
  }
  // Read at the moment of the write, so a test sets it after construction but before Run. The same
  // reply serves all forwards of a run.
  std::string targetReply;
  std::vector<std::string> toTarget;
};

TEST(Mbgw, ReadsRefreshTheBufferFromTheTargetBeforeTheAnswer) {
  GatewayLine f;
  // A stale value: an answer built before the forward would carry 99 instead of the target's 7.
  f.ctx.registers.hreg[10] = 99;
  f.targetReply = Rtu({5, 3, 4, 0, 7, 0, 8});
  f.serial.ArriveAt(100, Rtu({1, 3, 0, 10, 0, 2}));
  f.console.PressAt(5000, kKeyEsc);
  EXPECT_EQ(f.Run("mbgw con0 con1"),
            "Press <Esc> to break receiving.\nRequests: 1, exceptions: 0, checksum errors: 0\n");
  EXPECT_EQ(f.ctx.lastResult, kSuccess);
  ASSERT_EQ(f.toTarget.size(), 1u);
  EXPECT_EQ(f.toTarget[0], Rtu({5, 3, 0, 10, 0, 2}));  // the target's uid, the same cells
  EXPECT_EQ(f.ctx.registers.hreg[10], 7);
  // Both ports share one list of writes: index 0 is the forward on COM2, index 1 the answer on
  // COM1.
  ASSERT_EQ(f.serial.writes.size(), 2u);
  EXPECT_EQ(f.serial.writes[1].second, Rtu({1, 3, 4, 0, 7, 0, 8}));
  // The forwarded exchange waits a second of quiet before the answer goes out.
  EXPECT_GT(f.serial.writes[1].first, 1100);
}

TEST(Mbgw, WritesAreStoredFirstSoTheTargetGetsTheMastersValues) {
  GatewayLine f;
  // Were the forward sent before the store, the target would get this old 1 instead of 0xABCD.
  f.ctx.registers.hreg[20] = 1;
  f.targetReply = Rtu({5, 16, 0, 20, 0, 2});
  f.serial.ArriveAt(100, Rtu({1, 16, 0, 20, 0, 2, 4, 0xAB, 0xCD, 0, 3}));
  f.console.PressAt(5000, kKeyEsc);
  f.Run("mbgw con0 con1");
  ASSERT_EQ(f.toTarget.size(), 1u);
  EXPECT_EQ(f.toTarget[0], Rtu({5, 16, 0, 20, 0, 2, 4, 0xAB, 0xCD, 0, 3}));
  EXPECT_EQ(f.ctx.registers.hreg[20], 0xABCD);
  EXPECT_EQ(f.serial.writes.back().second, Rtu({1, 16, 0, 20, 0, 2}));
}

TEST(Mbgw, SingleWritesGoOnAsSingleWritesAndDiagnosticsAreAnsweredHere) {
  GatewayLine f;
  f.targetReply = Rtu({5, 6, 0, 20, 0xAB, 0xCD});
  f.serial.ArriveAt(100, Rtu({1, 6, 0, 20, 0xAB, 0xCD}));
  f.serial.ArriveAt(3000, Rtu({1, 8, 0, 0, 0x12, 0x34}));
  f.serial.ArriveAt(3500, Rtu({1, 5, 0, 7, 0x12, 0x34}));  // neither FF00 nor 0000: 85 03
  f.console.PressAt(5000, kKeyEsc);
  f.Run("mbgw con0 con1");
  ASSERT_EQ(f.toTarget.size(), 1u);
  EXPECT_EQ(f.toTarget[0], Rtu({5, 6, 0, 20, 0xAB, 0xCD}));
  EXPECT_EQ(f.ctx.registers.hreg[20], 0xABCD);
  // Three requests make four writes: the forward and answer of the single write, then the
  // diagnostic and the exception, neither of which reaches the target.
  ASSERT_EQ(f.serial.writes.size(), 4u);
  EXPECT_EQ(f.serial.writes[1].second, Rtu({1, 6, 0, 20, 0xAB, 0xCD}));
  EXPECT_EQ(f.serial.writes[2].second, Rtu({1, 8, 0, 0, 0x12, 0x34}));
  EXPECT_EQ(f.serial.writes[3].second, Rtu({1, 0x85, 3}));
}

TEST(Mbgw, ForwardsForAnyAddressButOnlyWhatTheTargetCanServe) {
  GatewayLine f;
  f.targetReply = Rtu({5, 3, 2, 0, 1});
  f.serial.ArriveAt(100, Rtu({9, 3, 0, 10, 0, 1}));                   // another slave: forwarded, not answered
  f.serial.ArriveAt(3000, Rtu({1, 3, 0, 0, 0, 1}));                   // address 0: answered 83 02 at once
  f.serial.ArriveAt(3500, Rtu({1, 16, 0, 20, 0, 2, 4, 0xAB, 0xCD}));  // short data: 90 04
  f.console.PressAt(5000, kKeyEsc);
  f.Run("mbgw con0 con1");
  ASSERT_EQ(f.toTarget.size(), 1u);
  EXPECT_EQ(f.toTarget[0], Rtu({5, 3, 0, 10, 0, 1}));
  EXPECT_EQ(f.ctx.registers.hreg[10], 1);
  // One forward and two exceptions. The request for unit 9 refreshes register 10 but gets no
  // answer, and the write that announces 4 data bytes but brings 2 is refused before anything is
  // stored or forwarded.
  ASSERT_EQ(f.serial.writes.size(), 3u);
  EXPECT_EQ(f.serial.writes[1].second, Rtu({1, 0x83, 2}));
  EXPECT_EQ(f.serial.writes[2].second, Rtu({1, 0x90, 4}));
  EXPECT_EQ(f.ctx.registers.hreg[20], 0);
}

TEST(Mbgw, ForwardsInTheTargetsFramingAndChecksAllSixEntries) {
  // ASCII on the source, RTU on the target: each side speaks its own framing.
  GatewayLine f(0);
  std::vector<uint8_t> reply{5, 3, 20, 0, 10};
  // Pads the reply with zeros to 3 header bytes plus 20 of data, so register 1 is 10 and the other
  // nine are 0.
  reply.resize(3 + 20);
  f.targetReply = Rtu(reply);
  f.serial.ArriveAt(100, ":01030001000AF1\r\n");
  f.console.PressAt(5000, kKeyEsc);
  f.Run("mbgw con0 con1");
  ASSERT_EQ(f.toTarget.size(), 1u);
  EXPECT_EQ(f.toTarget[0], Rtu({5, 3, 0, 1, 0, 10}));
  EXPECT_EQ(f.ctx.registers.hreg[1], 10);
  // The first 11 characters are the colon, unit 01, function 03, byte count 14 (20 in hex) and the
  // first register, 000A.
  EXPECT_EQ(f.serial.writes.back().second.substr(0, 11), ":010314000A");

  // Both connections are unset and point at entry 0, so pro0 and dev0 are reported once for each
  // side.
  LineFixture unset;
  EXPECT_EQ(unset.Run("mbgw con2 con3"),
            "con2 is not set.\npro0 is not set.\ndev0 is not set.\n"
            "con3 is not set.\npro0 is not set.\ndev0 is not set.\n");
}

}  // namespace
}  // namespace quorvant
