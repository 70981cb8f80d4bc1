// The exchange loop as the commands run it, against a scripted port and a
// fake clock: what is sent, the timing of the receive loop, the echo with its
// colours, Esc and every outcome message.
#include "modbus/commands/exchange_cmd.h"

#include <gtest/gtest.h>

#include <map>

#include "values/checksum.h"

#include "testing/fixture.h"

namespace quorvant {
namespace {

using namespace std::string_literals;
using testing::FakeClock;
using testing::FakeSerialPort;

// Shows colour changes as "<n>" in the output; keys for the Esc poll become
// visible at a given time on the clock.
class RecordingConsole : public FakeConsole {
 public:
  explicit RecordingConsole(FakeClock& clock) : clock_(clock) {}
  void TextColor(int colour) override { Output() += "<" + std::to_string(colour) + ">"; }
  bool BreakKeyPressed() override {
    // The map is sorted by time, so its first key is the earliest; it counts as pressed once the
    // clock has reached its time.
    return !breakKeys_.empty() && breakKeys_.begin()->first <= clock_.MonotonicMs();
  }
  int ReadKey() override {
    if (!BreakKeyPressed()) return FakeConsole::ReadKey();
    int key = breakKeys_.begin()->second;
    // Each scheduled key is read once; the next one becomes visible when its own time comes.
    breakKeys_.erase(breakKeys_.begin());
    return key;
  }
  void KeyAt(int64_t ms, int key) { breakKeys_.emplace(ms, key); }

 private:
  FakeClock& clock_;
  std::multimap<int64_t, int> breakKeys_;
};

// Bytes arrive at given times; WriteText paces 10 ms per byte on the clock.
class TimedPort : public FakeSerialPort {
 public:
  explicit TimedPort(FakeClock& clock) : clock_(clock) {}
  bool OpenPort(const std::string& name, int baud, int dataBits, int parity,
                int stopBits) override {
    settings = {baud, dataBits, parity, stopBits};
    return FakeSerialPort::OpenPort(name, baud, dataBits, parity, stopBits);
  }
  bool DataAvailable() override {
    // Bytes that are due move into the base class's queue first, so its answer reflects the
    // present time on the clock.
    Release();
    return FakeSerialPort::DataAvailable();
  }
  uint8_t ReadByte() override {
    Release();
    return FakeSerialPort::ReadByte();
  }
  void WriteText(std::string_view bytes) override {
    FakeSerialPort::WriteText(bytes);
    // The time counted for one call is capped at 255 bytes, which matters only if a longer piece
    // is handed over: 8 bytes take 80 ms, 300 would take 2550.
    clock_.Delay(10 * static_cast<int>(std::min<size_t>(bytes.size(), 255)));
  }
  // The time is absolute on the fake clock, not relative to the exchange, so a second exchange in
  // a test must add the current time.
  void ReceiveAt(int64_t ms, const std::string& bytes) { scheduled_.emplace(ms, bytes); }
  std::array<int, 4> settings{};

 private:
  void Release() {
    // Loops because several entries may have come due since the last look; they are delivered in
    // order of time.
    while (!scheduled_.empty() && scheduled_.begin()->first <= clock_.MonotonicMs()) {
      Receive(scheduled_.begin()->second);
      scheduled_.erase(scheduled_.begin());
    }
  }
  FakeClock& clock_;
  std::multimap<int64_t, std::string> scheduled_;
};

// Runs exchanges through RunAndSay with protocol entry 5 over device entry 2, two different
// numbers so that a mix-up of the two would show. Run gives the console text of one exchange and
// Elapsed its time on the fake clock. Registers, tables and clock carry over between the exchanges
// of one test.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeviceEntry& dev = ctx.modbus.tables.devices[2];
    dev.valid = 1;
    dev.deviceType = 1;
    dev.deviceName.Assign("com1");
    dev.baudRateIndex = 3;
    dev.dataBits = 7;
    dev.parityIndex = 0;
    dev.stopBits = 2;
    ProtocolEntry& pro = ctx.modbus.tables.protocols[5];
    pro.valid = 1;
    pro.protocolType = 1;
    pro.uid = 1;
  }
  // Runs one exchange; the reply (if any) arrives right after the request.
  std::string Run(Framing framing, ModbusFunction function, int address, int count,
                  const std::string& reply = {}) {
    // The handler fires for each piece written, so a reply given here suits requests that go out
    // in one piece. With no reply a handler set by the test stays in place for this run.
    if (!reply.empty())
      serial.onWrite = [reply](FakeSerialPort& port, std::string_view) { port.Receive(reply); };
    start = clock.MonotonicMs();
    Exchange(framing, function, address, count);
    // Cleared so that this reply does not also answer a later exchange of the same test.
    serial.onWrite = nullptr;
    return console.Take();
  }
  int64_t Elapsed() { return clock.MonotonicMs() - start; }
  // The framing is the protocol's type.
  void Exchange(Framing framing, ModbusFunction function, int address, int count) {
    ctx.modbus.tables.protocols[5].protocolType = static_cast<uint8_t>(framing);
    // The slave is left 0 because RunAndSay fills it from the uid of the protocol entry, which
    // SetUp makes 1.
    const ModbusRequest request{0, function, static_cast<uint16_t>(address),
                                static_cast<uint16_t>(count)};
    RunAndSay(ctx, {.request = request, .cells = true}, 5, 2);
  }

  // Must be declared first: the console, the port and the network are built on the clock, and the
  // program on all four.
  FakeClock clock;
  RecordingConsole console{clock};
  TimedPort serial{clock};
  testing::FakeNetwork net{clock};
  Program program{console, clock, serial, net};
  Context& ctx = program.ctx;
  int64_t start = 0;
};

const std::string kPress = "Press <Esc> to break receiving.\n";
const std::string kQuietEcho = "";  // echo off: nothing written, not even a colour
// Slave 1, function 3, address 0x0064 = 100, count 2, then the CRC with its low byte first. The s
// suffix is needed because the bytes contain zeros, which would end a plain C string.
const std::string kRtuRead100x2 = "\x01\x03\x00\x64\x00\x02\x85\xD4"s;
// Four data bytes follow the count: 0x000A is 10 and 0x0102 is 258.
const std::string kRtuReply10And258 = "\x01\x03\x04\x00\x0A\x01\x02\x5A\x60"s;

TEST_F(ExchangeTest, RtuReadStoresTheRegistersWithTheFloorTiming) {
  std::string out = Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, kRtuReply10And258);
  EXPECT_EQ(out, kPress + kQuietEcho);
  EXPECT_EQ(serial.written, kRtuRead100x2);
  EXPECT_EQ(ctx.registers.hreg[100], 10);
  EXPECT_EQ(ctx.registers.hreg[101], 258);
  EXPECT_EQ(ctx.registers.hreg[102], 0);
  // 8 bytes at 10 ms, one reply byte per pass, then 100 idle passes.
  EXPECT_EQ(Elapsed(), 80 + 9 * 10 + 100 * 10);
  EXPECT_EQ(serial.lastName, "com1");
  // The port receives the baud rate index of the entry as it stands (3), then data bits, parity
  // index and stop bits.
  EXPECT_EQ(serial.settings, (std::array<int, 4>{3, 7, 0, 2}));
  EXPECT_FALSE(serial.open);
}

TEST_F(ExchangeTest, AsciiReadOfTheExample) {
  ctx.modbus.tables.protocols[5].protocolType = 0;
  std::string out = Run(Framing::kAscii, kReadHoldingRegisters, 100, 2, ":010304000A0102EB\r\n");
  EXPECT_EQ(out, kPress + kQuietEcho);
  // The last two digits are the LRC: the message bytes 01, 03, 00, 64, 00, 02 add up to 6A, and
  // its two's complement is 96.
  EXPECT_EQ(serial.written, ":01030064000296\r\n");
  EXPECT_EQ(ctx.registers.hreg[100], 10);
  EXPECT_EQ(ctx.registers.hreg[101], 258);
  // 17 characters sent, 19 received at one per 10 ms pass, then the idle second: 1360 ms.
  EXPECT_EQ(Elapsed(), 170 + 19 * 10 + 1000);
}

TEST_F(ExchangeTest, EveryFunctionStoresIntoItsOwnCells) {
  // Bits go to cells from the lowest up: 0x05 is 00000101, so coils 10 and 12 are set and 11 is
  // not.
  Run(Framing::kRtu, kReadCoils, 10, 3, "\x01\x01\x01\x05"s);
  Run(Framing::kRtu, kReadDiscreteInputs, 10, 9, "\x01\x02\x02\xFF\x01"s);
  Run(Framing::kRtu, kReadInputRegisters, 10, 1, "\x01\x04\x02\xBE\xEF"s);
  // all eight bits of the byte are stored, fill bits included
  EXPECT_EQ(ctx.registers.coil[10], 1);
  EXPECT_EQ(ctx.registers.coil[11], 0);
  EXPECT_EQ(ctx.registers.coil[12], 1);
  for (int a = 13; a <= 17; ++a) EXPECT_EQ(ctx.registers.coil[a], 0);
  // Nine inputs need two bytes: 0xFF fills 10 to 17, and the lowest bit of 0x01 sets 18.
  for (int a = 10; a <= 18; ++a) EXPECT_EQ(ctx.registers.dinp[a], 1) << a;
  EXPECT_EQ(ctx.registers.dinp[19], 0);
  EXPECT_EQ(ctx.registers.ireg[10], 0xBEEF);
  // The same address in another table must stay untouched by the input register read.
  EXPECT_EQ(ctx.registers.hreg[10], 0);
}

TEST_F(ExchangeTest, WritesSendTheBufferAndLeaveItAsItWas) {
  ctx.registers.hreg[1] = 4660;
  ctx.registers.coil[1] = 1;
  ctx.registers.coil[9] = 1;
  std::string out = Run(Framing::kRtu, kWriteHoldingRegisters, 1, 1, "\x01\x10\x00\x01\x00\x01"s);
  EXPECT_EQ(out, kPress + kQuietEcho);
  // 4660 is 0x1234, sent high byte first after the byte count 2. The comparison stops before the
  // CRC.
  EXPECT_EQ(serial.written.substr(0, 9), "\x01\x10\x00\x01\x00\x01\x02\x12\x34"s);
  serial.written.clear();
  Run(Framing::kRtu, kWriteCoils, 1, 10, "\x01\x0F\x00\x01\x00\x0A"s);
  // Ten coils from 1 take two bytes: coil 1 is the lowest bit of the first and coil 9 the lowest
  // bit of the second, hence 01 01.
  EXPECT_EQ(serial.written.substr(0, 9), "\x01\x0F\x00\x01\x00\x0A\x02\x01\x01"s);
  EXPECT_EQ(ctx.registers.hreg[1], 4660);
}

TEST_F(ExchangeTest, OutcomeMessages) {
  struct Case {
    std::string reply;
    std::string message;
  };
  // The request is always function 3 for two registers. An exception reply repeats the function
  // with its high bit set, so 0x83 followed by a code belongs to it, while 0x81 answers function 1
  // and is passed over without a message. The empty string stands for a slave that stays silent.
  const Case cases[] = {
      {"\x01\x83\x01"s, "Modbus error: illegal function.\n"},
      {"\x01\x83\x02\xC0\xF1"s, "Modbus error: illegal data address.\n"},
      {"\x01\x83\x03"s, "Modbus error: illegal data value.\n"},
      {"\x01\x83\x04"s, "Modbus error: slave device failure.\n"},
      {"\x01\x83\x05"s, "Modbus error: acknowledge.\n"},
      {"\x01\x83\x06"s, "Modbus error: server busy.\n"},
      {"\x01\x83\x07"s, ""},  // a code without a name
      {"\x01\x83\x08"s, "Modbus error: memory parity error.\n"},
      {"\x01\x83\x0A"s, "Modbus error: gateway path unavailable.\n"},
      {"\x01\x83\x0B"s, "Modbus error: gateway target failed to respond.\n"},
      {"\x01\x03\x02\x00\x0A"s, "Modbus telegram parsing error!\n"},  // one register of two
      {"\x01\x81\x02"s, ""},  // another function's exception
      {"\x02\x03\x04\x00\x0A\x01\x02"s, "Modbus telegram parsing error!\n"},
      {"\x01\x03\x04\x00\x0A\x01"s, "Modbus telegram parsing error!\n"},
      {"\x01"s, "Modbus telegram parsing error!\n"},
      {"", "Modbus telegram parsing error!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Set anew for each case; finding 77 afterwards shows that a reply which was refused or
    // reported an exception stored nothing.
    ctx.registers.hreg[100] = 77;
    EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, c.reply),
              kPress + kQuietEcho + c.message);
    EXPECT_EQ(ctx.registers.hreg[100], 77);
  }
}

// The transfer says nothing of its outcome itself: the command says it after.
TEST_F(ExchangeTest, TransactionRunsQuietlyAndIsSaidAfter) {
  ctx.modbus.tables.protocols[5].protocolType = static_cast<uint8_t>(Framing::kRtu);
  // Set by hand because this test goes round Run, which would also say the outcome.
  serial.onWrite = [](FakeSerialPort& port, std::string_view) {
    port.Receive("\x01\x83\x02\xC0\xF1"s);
  };
  CommandExchange site(ctx, *RouteOf(ctx.modbus.tables, 5, 2), ctx.modbus.tables.devices[2]);
  // The uid has to be given here, since RunAndSay is not there to take it from the protocol entry.
  Transaction done = RunTransaction(
      site.Env(), {.request = {0, kReadHoldingRegisters, 100, 2}, .uid = 1, .cells = true},
      ctx.registers);
  serial.onWrite = nullptr;
  EXPECT_EQ(console.Take(), kPress + kQuietEcho);
  ASSERT_TRUE(done.reply);
  EXPECT_EQ(done.reply->exceptionCode, 2);
  // An exception from the slave is reported but does not fail the command; false is kept for a TCP
  // stream that failed.
  EXPECT_TRUE(SayTransaction(ctx, done));
  EXPECT_EQ(console.Take(), "Modbus error: illegal data address.\n");
}

TEST_F(ExchangeTest, AsciiReplyWithoutColonIsIgnoredSilently) {
  ctx.registers.hreg[100] = 5;
  // The reply starts with a character other than the colon, so it is dropped without the parsing
  // error that the bad digit Z brings below.
  EXPECT_EQ(Run(Framing::kAscii, kReadHoldingRegisters, 100, 2, "?:010304000A0102EB\r\n"),
            kPress + kQuietEcho);
  EXPECT_EQ(ctx.registers.hreg[100], 5);
  EXPECT_EQ(Run(Framing::kAscii, kReadHoldingRegisters, 100, 2, ":0103040Z0A0102EB\r\n"),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
  EXPECT_EQ(Run(Framing::kAscii, kReadHoldingRegisters, 100, 2, ":018302\r\n"),
            kPress + kQuietEcho + "Modbus error: illegal data address.\n");
}

TEST_F(ExchangeTest, SilentSlaveTakesTheSendTimeAndOneSecond) {
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
  // Only the 8 request bytes at 10 ms and the 100 idle passes of 10 ms count, as nothing arrives.
  EXPECT_EQ(Elapsed(), 80 + 1000);
}

TEST_F(ExchangeTest, AGapShorterThanTheIdleLimitDoesNotEndTheReply) {
  // Request sent by 80 ms; first half of the reply at once, the rest 990 ms later.
  serial.ReceiveAt(80, "\x01\x03\x04\x00"s);
  // The four bytes of the first half are read by 120 ms, so the rest comes after 99 idle passes,
  // one short of the limit.
  serial.ReceiveAt(80 + 40 + 990, "\x0A\x01\x02"s);
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2), kPress + kQuietEcho);
  EXPECT_EQ(ctx.registers.hreg[101], 258);
  // A gap of a full second splits it: the first part alone is too short.
  serial.ReceiveAt(clock.MonotonicMs() + 80, "\x01\x03\x04\x00"s);
  // 1010 ms is past the 100 idle passes, so the exchange has ended before these bytes come due.
  // The current time is added because the first exchange has moved the clock.
  serial.ReceiveAt(clock.MonotonicMs() + 80 + 40 + 1010, "\x0A\x01\x02"s);
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
}

TEST_F(ExchangeTest, RefusedPortSendsNothing) {
  serial.refuse = true;
  // Another name than the one from SetUp, to show that the message takes it from the table entry.
  ctx.modbus.tables.devices[2].deviceName.Assign("com7");
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, kRtuReply10And258),
            "Cannot initialize serial port: com7\n");
  EXPECT_EQ(serial.written, "");
  // A port that does not open ends the exchange before the wait begins, so neither the Esc line
  // nor any time is spent.
  EXPECT_EQ(Elapsed(), 0);
  EXPECT_EQ(ctx.registers.hreg[100], 0);
}

TEST_F(ExchangeTest, BusyTransmitterSendsNothingButStillListens) {
  serial.transmitterReady = false;
  // Scheduled on the clock instead of passed to Run, because nothing is written that could trigger
  // the reply handler. Time 0 makes the bytes due at once.
  serial.ReceiveAt(0, kRtuReply10And258);
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2),
            kPress + "Cannot write data to serial port!\n");
  EXPECT_EQ(serial.written, "");
  EXPECT_EQ(ctx.registers.hreg[100], 10);
}

TEST_F(ExchangeTest, EchoHexShowsBothDirectionsInTheirColours) {
  ctx.settings.echoMode = kEchoHex;
  std::string out =
      Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, "\x01\x03\x04\x00\x0A\x01\x02"s);
  std::string rx;
  // Received bytes are echoed one at a time, each in colour 10 and back to 7, while the request is
  // one block in colour 12. The last line end comes from ReceiveEnded.
  for (const char* b : {"01", "03", "04", "00", "0A", "01", "02"})
    rx += "<10>" + std::string(b) + " <7>";
  EXPECT_EQ(out, kPress + "<12>01 03 00 64 00 02 85 D4 \n<7>" + rx + "\n");
}

TEST_F(ExchangeTest, EchoOnWritesTheBytesAsCharacters) {
  ctx.settings.echoMode = kEchoOn;
  ctx.modbus.tables.protocols[5].protocolType = 0;
  // The reply is too short to parse, yet it is echoed byte by byte as it arrives; the error
  // follows only when the wait is over.
  std::string out = Run(Framing::kAscii, kReadHoldingRegisters, 100, 2, ":0103\r\n");
  std::string rx;
  for (char c : std::string_view(":0103")) rx += "<10>" + std::string(1, c) + "<7>";
  // CR and LF arrive as two bytes, hence two pairs of colour changes with only one line end
  // between them.
  rx += "<10><7><10>\n<7>";  // the console turns CR LF into one line end
  // The frame's own CR LF ends the request line; one more line end follows.
  EXPECT_EQ(out, kPress + "<12>:01030064000296\n<7>" + rx + "\nModbus telegram parsing error!\n");
  ctx.settings.echoMode = 7;  // a mode loaded out of range shows nothing
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, kRtuReply10And258),
            kPress + kQuietEcho);
}

TEST_F(ExchangeTest, EscEndsTheWaitAtTheNextPass) {
  console.KeyAt(300, 'x');  // other keys are read and dropped
  console.KeyAt(500, kKeyEsc);
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
  // Without the key the wait would last until 1080 ms. The x at 300 ms was taken out of the queue
  // and did not end it.
  EXPECT_EQ(Elapsed(), 500);
}

TEST_F(ExchangeTest, EscAfterAReplyStillStoresIt) {
  // The reply is complete at 80 + 90 = 170 ms, so Esc comes 50 ms into the idle time, at 220. It
  // cuts the wait short but keeps what was received.
  console.KeyAt(80 + 9 * 10 + 50, kKeyEsc);
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, kRtuReply10And258),
            kPress + kQuietEcho);
  EXPECT_EQ(ctx.registers.hreg[101], 258);
  EXPECT_EQ(Elapsed(), 80 + 9 * 10 + 50);
}

TEST_F(ExchangeTest, ExtendedKeyWithScanCode27DoesNotStop) {
  // The 0 and the scan code come due 10 ms apart, so the second must still be taken as part of the
  // first on a later pass.
  console.KeyAt(100, 0);
  console.KeyAt(110, kKeyEsc);  // the scan code of an extended key
  Run(Framing::kRtu, kReadHoldingRegisters, 100, 2);
  EXPECT_EQ(Elapsed(), 80 + 1000);
}

TEST_F(ExchangeTest, ReplyStopsAt255BytesAndTheRestWaitsForTheNextExchange) {
  // 300 bytes: a header of 3 whose count 0xFA announces 250, then 250 data bytes and two in the
  // place of the CRC, which make 255, and 45 more.
  std::string reply = "\x01\x03\xFA"s + std::string(252, '\x11') + std::string(45, '\x22');
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 1, 125, reply), kPress + kQuietEcho);
  // Reaching the cap ends the wait at once: 80 + 2550 ms, with no idle second added.
  EXPECT_EQ(Elapsed(), 80 + 255 * 10);
  EXPECT_EQ(ctx.registers.hreg[1], 0x1111);
  EXPECT_EQ(ctx.registers.hreg[125], 0x1111);
  EXPECT_EQ(serial.incoming.size(), 45u);
  // The next exchange reads the left-over bytes as the start of its reply.
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 1, 1),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
}

TEST_F(ExchangeTest, AsciiReadOf125RegistersIsReceivedWhole) {
  // 511 characters: more than the 255 bytes of an RTU reply, within the ASCII cap.
  std::string data;
  // Each register holds its own number, so a shifted or missing one would show; each takes four
  // hex digits.
  for (int k = 0; k < 125; ++k) data += HexWord(4, static_cast<uint16_t>(k + 1));
  std::string body = "0103FA" + data;
  std::string reply = ":" + ToUpperAscii(body) +
                      ToUpperAscii(HexWord(2, *Lrc(std::string_view(body)))) + "\r\n";
  // 1 colon, 6 header digits, 500 data digits, 2 for the LRC and CR LF.
  ASSERT_EQ(reply.size(), 511u);
  EXPECT_EQ(Run(Framing::kAscii, kReadHoldingRegisters, 1, 125, reply), kPress + kQuietEcho);
  EXPECT_EQ(ctx.registers.hreg[1], 1);
  EXPECT_EQ(ctx.registers.hreg[125], 125);
  EXPECT_TRUE(serial.incoming.empty());
}

TEST_F(ExchangeTest, RequestsAreCutAtTheLastCell) {
  Run(Framing::kRtu, kReadHoldingRegisters, 9998, 5, "\x01\x03\x04\x00\x01\x00\x02"s);
  // 0x270E is 9998. The last cell is 9999, so the count of 5 becomes 2.
  EXPECT_EQ(serial.written.substr(0, 6), "\x01\x03\x27\x0E\x00\x02"s);
  EXPECT_EQ(ctx.registers.hreg[9998], 1);
  EXPECT_EQ(ctx.registers.hreg[9999], 2);
  serial.written.clear();
  // Cell 0, like 10000 below, is outside 1..9999: nothing is left to ask for, so not even the Esc
  // line appears.
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 0, 1), "");
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 10000, 1), "");
  EXPECT_EQ(serial.written, "");
}

TEST_F(ExchangeTest, LongRequestsAreSentWhole) {
  // 125 registers: 259 bytes in RTU, 519 characters in ASCII; each piece
  // handed to the port is at most 255 bytes.
  for (int a = 1; a <= 125; ++a) ctx.registers.hreg[a] = static_cast<uint16_t>(a);
  size_t pieces = 0;
  serial.onWrite = [&](FakeSerialPort&, std::string_view) { ++pieces; };
  // Called directly because Run would remove the handler that counts the pieces after the first
  // exchange. For the same reason start is set by hand before the second.
  Exchange(Framing::kRtu, kWriteHoldingRegisters, 1, 125);
  // The expected frame is built from the same registers by the program's own functions, so this
  // checks that nothing is lost between pieces, not the encoding itself.
  EXPECT_EQ(serial.written, RtuFrame(BuildRequestMessage({1, kWriteHoldingRegisters, 1, 125},
                                                         ctx.registers)));
  // 7 header bytes, 250 of data and 2 of CRC make 259, sent as 255 + 4.
  EXPECT_EQ(pieces, 2u);
  serial.written.clear();
  start = clock.MonotonicMs();
  Exchange(Framing::kAscii, kWriteHoldingRegisters, 1, 125);
  EXPECT_EQ(serial.written.size(), 519u);
  EXPECT_EQ(serial.written.substr(517), "\r\n");
  // 257 message bytes become 514 digits; with colon, LRC and CR LF that is 519, sent as 255 + 255
  // + 9.
  EXPECT_EQ(pieces, 2u + 3u);
  EXPECT_EQ(Elapsed(), 5190 + 1000);
}

TEST_F(ExchangeTest, SlaveAddressIsTheLowByteOfTheUid) {
  // 0x111 is 273 and does not fit one byte; 0x11 goes out. The reply comes from that slave but
  // holds one register instead of two, hence the parsing error.
  ctx.modbus.tables.protocols[5].uid = 0x111;
  EXPECT_EQ(Run(Framing::kRtu, kReadHoldingRegisters, 100, 2, "\x11\x03\x02\x00\x01"s),
            kPress + kQuietEcho + "Modbus telegram parsing error!\n");
  EXPECT_EQ(serial.written[0], '\x11');
}

}  // namespace
}  // namespace quorvant
