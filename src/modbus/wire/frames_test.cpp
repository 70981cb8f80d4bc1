// Request frames of the six functions in both framings, and reply parsing.
#include "modbus/wire/frames.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvant {
namespace {

// Takes ints, so values above 0x7F such as 0x85 can be listed without a cast. Appending byte by
// byte keeps zero bytes, which would end a plain C string literal early. The result has the string
// type that the RTU frames are compared with and that RtuReplyMessage is given.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The vector counterpart of Bytes, for comparing with BuildRequestMessage and for calling
// ParseReply directly. No checksum is added: a test that needs one lists its bytes.
std::vector<uint8_t> Message(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// One request with its complete frame in both framings: `rtu` ends with the two CRC bytes, low
// byte first, and `ascii` includes the colon, the LRC digits and the line end.
struct FrameCase {
  ModbusRequest request;
  std::string rtu;
  std::string ascii;
};

// GoogleTest constructs a new fixture for each test, so cells that one test changes do not reach
// the next.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // coils 1..10 = 1 0 1 0 0 1 0 1 | 0 1 ; hreg 1..3 = 1, 0x1234, 0xFFFF
    const int coils[] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
    // Cells are addressed from 1, so array index 0 goes to coil 1. Coils 1, 3, 6 and 8 are on,
    // which pack to bits 0, 2, 5 and 7: 1 + 4 + 32 + 128 = 0xA5, the first data byte expected for
    // function 15.
    for (int i = 0; i < 10; ++i) buffer->coil[1 + i] = static_cast<uint8_t>(coils[i]);
    buffer->hreg[1] = 1;
    buffer->hreg[2] = 0x1234;
    buffer->hreg[3] = 0xFFFF;
  }
  std::unique_ptr<RegisterBuffer> buffer = std::make_unique<RegisterBuffer>();
};

// The ASCII checksum can be worked out by hand: for the first case 01 + 03 + 00 + 64 + 00 + 02 =
// 6A, and its two's complement is 96, the last two digits before the line end.
TEST_F(FrameTest, SixFunctionsInBothFramings) {
  // Expected bytes were computed with a third-party Modbus implementation.
  const FrameCase cases[] = {
      {{1, kReadHoldingRegisters, 100, 2}, Bytes({1, 3, 0, 0x64, 0, 2, 0x85, 0xD4}),
       ":01030064000296\r\n"},
      {{1, kReadCoils, 10, 3}, Bytes({1, 1, 0, 10, 0, 3, 0x5C, 0x09}), ":0101000A0003F1\r\n"},
      {{1, kReadDiscreteInputs, 10, 3}, Bytes({1, 2, 0, 10, 0, 3, 0x18, 0x09}),
       ":0102000A0003F0\r\n"},
      {{1, kReadInputRegisters, 10, 3}, Bytes({1, 4, 0, 10, 0, 3, 0x90, 0x09}),
       ":0104000A0003EE\r\n"},
      // ten coils: the second byte carries cells 9 and 10 in bits 0 and 1
      {{1, kWriteCoils, 1, 10}, Bytes({1, 0x0F, 0, 1, 0, 10, 2, 0xA5, 0x02, 0x1E, 0x78}),
       ":010F0001000A02A5023C\r\n"},
      {{1, kWriteHoldingRegisters, 1, 3},
       Bytes({1, 0x10, 0, 1, 0, 3, 6, 0, 1, 0x12, 0x34, 0xFF, 0xFF, 0xCF, 0x83}),
       ":0110000100030600011234FFFFA0\r\n"},
  };
  for (const auto& c : cases) {
    // The checks below are shared by all cases, so the trace says which function failed. The cast
    // makes it print as a number, since an enum over uint8_t can stream as a character.
    SCOPED_TRACE(static_cast<int>(c.request.function));
    // Built once and framed twice: address, function and data are the same in both framings.
    auto message = BuildRequestMessage(c.request, *buffer);
    EXPECT_EQ(RtuFrame(message), c.rtu);
    EXPECT_EQ(AsciiFrame(message), c.ascii);
  }
}

TEST_F(FrameTest, MaskWriteAndReadWriteRequests) {
  buffer->hreg[7] = 0xABCD;
  buffer->hreg[8] = 0x0102;
  // The count of 1 never shows in the message. After the address 0, 4 come the two masks, each
  // high byte first.
  ModbusRequest mask{1, kMaskWriteRegister, 4, 1};
  mask.andMask = 0x00F2;
  mask.orMask = 0x0025;
  EXPECT_EQ(BuildRequestMessage(mask, *buffer), Message({1, 22, 0, 4, 0, 0xF2, 0, 0x25}));
  // Read 3 from 1, write hreg 7 and 8: the write's cells come from the buffer.
  ModbusRequest readWrite{1, kReadWriteRegisters, 1, 3};
  readWrite.writeAddress = 7;
  readWrite.writeCount = 2;
  // Bytes 0, 1, 0, 3 are the range to read and 0, 7, 0, 2 the range to write. The 4 is the byte
  // count of the written data alone, two registers of two bytes.
  EXPECT_EQ(BuildRequestMessage(readWrite, *buffer),
            Message({1, 23, 0, 1, 0, 3, 0, 7, 0, 2, 4, 0xAB, 0xCD, 0x01, 0x02}));
  // The reply of 23 reads like one of 3, the reply of 22 acknowledges.
  EXPECT_EQ(ParseReply(Message({1, 23, 6, 0, 1, 0, 2, 0, 3}), 1, kReadWriteRegisters, 3).values,
            (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(ParseReply(Message({1, 22, 0, 4, 0, 0xF2, 0, 0x25}), 1, kMaskWriteRegister, 1).kind,
            ReplyVerdict::kAcknowledged);
}

TEST_F(FrameTest, SingleWritesSendTheCellInPlaceOfTheCount) {
  // Expected bytes were computed with a third-party Modbus implementation.
  buffer->coil[3] = 0;
  buffer->hreg[2] = 0x1234;
  // SetUp left coil 2 off and coil 3 on. With both turned round, address 2 must send FF 00 and
  // address 3 must send 00 00.
  buffer->coil[2] = 1;
  // The first case carries a count of 7, yet the bytes after the address are the coil word FF 00:
  // the count has no effect on a single write.
  const FrameCase cases[] = {
      {{1, kWriteSingleCoil, 2, 7}, Bytes({1, 5, 0, 2, 0xFF, 0, 0x2D, 0xFA}),
       ":01050002FF00F9\r\n"},
      {{1, kWriteSingleCoil, 3, 1}, Bytes({1, 5, 0, 3, 0, 0, 0x3D, 0xCA}), ":010500030000F7\r\n"},
      {{1, kWriteSingleRegister, 2, 1}, Bytes({1, 6, 0, 2, 0x12, 0x34, 0x25, 0x7D}),
       ":010600021234B1\r\n"},
  };
  for (const auto& c : cases) {
    auto message = BuildRequestMessage(c.request, *buffer);
    EXPECT_EQ(RtuFrame(message), c.rtu);
    EXPECT_EQ(AsciiFrame(message), c.ascii);
  }
  // A reply echoing the request acknowledges it, as a reply to 15 or 16 does.
  EXPECT_EQ(ParseReply(Message({1, 6, 0, 2, 0x12, 0x34}), 1, kWriteSingleRegister, 1).kind,
            ReplyVerdict::kAcknowledged);
  // 0x85 is function 5 with kExceptionFlag set, and the byte after it is the exception code.
  EXPECT_EQ(ParseReply(Message({1, 0x85, 2}), 1, kWriteSingleCoil, 1).exceptionCode, 2);
}

TEST(VerifiedMessage, ChecksumsOfEachFraming) {
  const auto rtu = Message({1, 5, 0, 2, 0xFF, 0, 0x2D, 0xFA});
  auto body = VerifiedMessage(Framing::kRtu, rtu);
  ASSERT_TRUE(body);
  EXPECT_EQ(std::vector<uint8_t>(body->begin(), body->end()), Message({1, 5, 0, 2, 0xFF, 0}));
  auto spoilt = rtu;
  // Flips one bit of the CRC only (FA becomes FB), so the message is refused although its six data
  // bytes are intact.
  spoilt.back() ^= 1;
  EXPECT_FALSE(VerifiedMessage(Framing::kRtu, spoilt));
  // Two bytes are no more than a CRC, with no message in front of it.
  EXPECT_FALSE(VerifiedMessage(Framing::kRtu, Message({1, 5})));
  // ASCII: the decoded LRC is the last byte.
  auto ascii = AsciiReplyMessage(":01050002FF00F9\r\n");
  // The sum 01 + 05 + 00 + 02 + FF + 00 is 0x107. Its low byte 07 negated gives F9, so this text
  // passes, and the same text ending in F8 below does not.
  body = VerifiedMessage(Framing::kAscii, *ascii);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 6u);
  EXPECT_FALSE(VerifiedMessage(Framing::kAscii, *AsciiReplyMessage(":01050002FF00F8\r\n")));
  EXPECT_FALSE(VerifiedMessage(Framing::kAscii, {}));
  // TCP frames carry no checksum, so nothing is cut off and the same two bytes that RTU refuses
  // come back whole.
  EXPECT_EQ(VerifiedMessage(Framing::kTcp, Message({1, 5}))->size(), 2u);
}

TEST_F(FrameTest, WriteHoldingRegisterExampleOfSlave17) {
  // 4660 is 0x1234, seen as the digits 1234 just before the LRC 95; slave 17 is the leading 11.
  buffer->hreg[1] = 4660;
  auto message = BuildRequestMessage({17, kWriteHoldingRegisters, 1, 1}, *buffer);
  EXPECT_EQ(AsciiFrame(message), ":11100001000102123495\r\n");
}

TEST_F(FrameTest, CoilPackingLeavesBitsBeyondTheCountZero) {
  // Cells beyond the requested run are on as well, so packing that went past the count would show
  // up as extra bits.
  for (int i = 1; i <= 20; ++i) buffer->coil[i] = 1;
  // 9 coils from 3: byte 0 = cells 3..10, byte 1 = cell 11 only.
  auto message = BuildRequestMessage({1, kWriteCoils, 3, 9}, *buffer);
  // Seven bytes come before the data: slave, function, two of address, two of quantity and the
  // byte count at index 6. Nine coils need (9 + 7) / 8 = 2 data bytes.
  ASSERT_EQ(message.size(), 7u + 2u);
  EXPECT_EQ(message[6], 2);
  EXPECT_EQ(message[7], 0xFF);
  EXPECT_EQ(message[8], 0x01);
  // 16 coils make exactly two full bytes; 17 a third with one bit.
  EXPECT_EQ(BuildRequestMessage({1, kWriteCoils, 1, 16}, *buffer)[6], 2);
  auto seventeen = BuildRequestMessage({1, kWriteCoils, 1, 17}, *buffer);
  EXPECT_EQ(seventeen[6], 3);
  // Only coil 17 may appear in the third byte, although coils 18 to 20 are on too.
  EXPECT_EQ(seventeen.back(), 0x01);
}

TEST_F(FrameTest, WriteDataNeverReadsPastTheLastCell) {
  buffer->hreg[9999] = 0xABCD;
  buffer->coil[9999] = 1;
  // 9999 is 0x270F. The second register would be cell 10000, so it goes out as 0, 0, while the
  // quantity stays 2 and the byte count 4: the frame remains consistent with itself.
  auto regs = BuildRequestMessage({1, kWriteHoldingRegisters, 9999, 2}, *buffer);
  EXPECT_EQ(regs, Message({1, 0x10, 0x27, 0x0F, 0, 2, 4, 0xAB, 0xCD, 0, 0}));
  // Cells 9998, 9999 and 10000 give the bits 0, 1, 0, hence 0x02. This relies on coil 9998 being
  // off in a new buffer.
  auto coils = BuildRequestMessage({1, kWriteCoils, 9998, 3}, *buffer);
  EXPECT_EQ(coils.back(), 0x02);
}

// One reply and the verdict expected from it. All three results are compared in every row, so
// `values` stays empty and `exceptionCode` 0 where the kind carries none.
struct ReplyCase {
  const char* name;
  ModbusFunction function;
  int count;  // cells asked for
  std::string reply;
  ReplyVerdict::Kind kind;
  std::vector<uint16_t> values;
  int exceptionCode;
};

// The same logical replies in RTU bytes and in ASCII text.
TEST(ReplyParse, RtuTable) {
  // Bytes after the announced data are ignored, which is why a wrong or absent CRC still gives
  // kValues. The byte count must fit the request: 10 coils need 2 bytes, so 1 is malformed. For
  // bits, `values` holds the padding too: 3 coils asked for give 8 values, which PollReplyOf later
  // cuts to the cells asked for.
  const ReplyCase cases[] = {
      {"registers", kReadHoldingRegisters, 2, Bytes({1, 3, 4, 0, 10, 1, 2, 0x5A, 0x60}),
       ReplyVerdict::kValues, {10, 258}, 0},
      {"wrong crc is decoded", kReadHoldingRegisters, 2, Bytes({1, 3, 4, 0, 10, 1, 2, 0, 0}),
       ReplyVerdict::kValues, {10, 258}, 0},
      {"no crc at all", kReadInputRegisters, 1, Bytes({1, 4, 2, 0xFF, 0xFE}), ReplyVerdict::kValues,
       {0xFFFE}, 0},
      {"odd byte count for one register", kReadHoldingRegisters, 1, Bytes({1, 3, 3, 0, 7, 9}),
       ReplyVerdict::kMalformed, {}, 0},
      {"bits: all eight of each byte", kReadCoils, 3, Bytes({1, 1, 1, 0x05, 0, 0}),
       ReplyVerdict::kValues, {1, 0, 1, 0, 0, 0, 0, 0}, 0},
      {"byte count zero", kReadDiscreteInputs, 1, Bytes({1, 2, 0}), ReplyVerdict::kMalformed, {}, 0},
      {"more than requested", kReadHoldingRegisters, 2, Bytes({1, 3, 6, 0, 1, 0, 2, 0, 3}),
       ReplyVerdict::kMalformed, {}, 0},
      {"fewer than requested", kReadHoldingRegisters, 2, Bytes({1, 3, 2, 0, 9}),
       ReplyVerdict::kMalformed, {}, 0},
      {"8 coils for 10", kReadCoils, 10, Bytes({1, 1, 1, 0xFF}), ReplyVerdict::kMalformed, {}, 0},
      {"write acknowledged", kWriteHoldingRegisters, 3, Bytes({1, 0x10, 0, 1, 0, 3}),
       ReplyVerdict::kAcknowledged, {}, 0},
      {"write acknowledged short", kWriteCoils, 1, Bytes({1, 0x0F}), ReplyVerdict::kAcknowledged, {}, 0},
      {"exception", kReadHoldingRegisters, 2, Bytes({1, 0x83, 2, 0xC0, 0xF1}),
       ReplyVerdict::kException, {}, 2},
      {"exception of a write", kWriteCoils, 1, Bytes({1, 0x8F, 1}), ReplyVerdict::kException, {}, 1},
      {"exception without its code", kReadCoils, 1, Bytes({1, 0x81}), ReplyVerdict::kMalformed, {}, 0},
      {"other function", kReadHoldingRegisters, 1, Bytes({1, 4, 2, 0, 1}), ReplyVerdict::kOtherFunction,
       {}, 0},
      {"foreign slave", kReadHoldingRegisters, 1, Bytes({2, 3, 2, 0, 1}), ReplyVerdict::kMalformed,
       {}, 0},
      {"empty", kReadHoldingRegisters, 1, "", ReplyVerdict::kMalformed, {}, 0},
      {"address only", kReadHoldingRegisters, 1, Bytes({1}), ReplyVerdict::kMalformed, {}, 0},
      {"no byte count", kReadHoldingRegisters, 1, Bytes({1, 3}), ReplyVerdict::kMalformed, {}, 0},
      {"shorter than its byte count", kReadHoldingRegisters, 2, Bytes({1, 3, 4, 0, 10, 1}),
       ReplyVerdict::kMalformed, {}, 0},
      {"bits shorter than the count", kReadCoils, 9, Bytes({1, 1, 2, 0xFF}), ReplyVerdict::kMalformed,
       {}, 0},
      {"count 255 with little data", kReadHoldingRegisters, 1, Bytes({1, 3, 255, 1, 2}),
       ReplyVerdict::kMalformed, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferenced without a check, so RtuReplyMessage has to return a message for every row, the
    // empty reply included.
    ReplyVerdict parsed = ParseReply(*RtuReplyMessage(c.reply), 1, c.function, c.count);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.values, c.values);
    EXPECT_EQ(parsed.exceptionCode, c.exceptionCode);
  }
}

TEST(ReplyParse, AsciiTable) {
  // The request is for slave 1 throughout. Text that opens with a colon but breaks off or holds a
  // bad digit within the needed fields is still a message, and it is ParseReply that calls it
  // malformed.
  const ReplyCase cases[] = {
      {"registers", kReadHoldingRegisters, 2, ":010304000A0102EB\r\n", ReplyVerdict::kValues,
       {10, 258}, 0},
      {"lower-case digits", kReadHoldingRegisters, 2, ":010304000a0102eb\r\n", ReplyVerdict::kValues,
       {10, 258}, 0},
      {"wrong lrc, no line end", kReadHoldingRegisters, 2, ":010304000A010200", ReplyVerdict::kValues,
       {10, 258}, 0},
      {"bits", kReadCoils, 3, ":01010105F8\r\n", ReplyVerdict::kValues, {1, 0, 1, 0, 0, 0, 0, 0}, 0},
      {"exception 4", kReadInputRegisters, 1, ":01840477\r\n", ReplyVerdict::kException, {}, 4},
      {"write acknowledged", kWriteHoldingRegisters, 3, ":011000010003EB\r\n",
       ReplyVerdict::kAcknowledged, {}, 0},
      {"foreign slave", kReadHoldingRegisters, 1, ":020302000AEF\r\n", ReplyVerdict::kMalformed, {}, 0},
      {"empty", kReadHoldingRegisters, 1, "", ReplyVerdict::kMalformed, {}, 0},
      {"colon only", kReadHoldingRegisters, 1, ":", ReplyVerdict::kMalformed, {}, 0},
      {"half a field", kReadHoldingRegisters, 1, ":0", ReplyVerdict::kMalformed, {}, 0},
      {"non-hex address", kReadHoldingRegisters, 2, ":G10304000A0102EB\r\n", ReplyVerdict::kMalformed,
       {}, 0},
      {"non-hex data", kReadHoldingRegisters, 2, ":010304000A01X2EB\r\n", ReplyVerdict::kMalformed, {},
       0},
      {"data cut by the line end", kReadHoldingRegisters, 2, ":010304000A\r\n",
       ReplyVerdict::kMalformed, {}, 0},
      {"non-hex after the data is not read", kReadHoldingRegisters, 1, ":01030200FFzz",
       ReplyVerdict::kValues, {0xFF}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = AsciiReplyMessage(c.reply);
    // Must hold before the dereference below. A failure here leaves the whole test, so later rows
    // would not run.
    ASSERT_TRUE(message.has_value());
    ReplyVerdict parsed = ParseReply(*message, 1, c.function, c.count);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.values, c.values);
    EXPECT_EQ(parsed.exceptionCode, c.exceptionCode);
  }
}

TEST(ReplyParse, AsciiWithoutLeadingColonIsNoFrame) {
  using namespace std::string_literals;
  // The s suffix keeps the leading zero byte. Without it the literal would convert to an empty
  // string, which does yield a message, as the "empty" row above shows.
  EXPECT_FALSE(AsciiReplyMessage("\x00:010304000A0102EB\r\n"s).has_value());
  EXPECT_FALSE(AsciiReplyMessage("010304000A0102EB").has_value());
}

// 257 is 0x101, so a comparison cut down to one byte would accept this otherwise valid reply.
TEST(ReplyParse, SlaveAddressIsComparedWithTheWholeUid) {
  // A uid loaded as 257 sends address 1 but no reply can match it.
  EXPECT_EQ(ParseReply(Message({1, 3, 2, 0, 1}), 257, kReadHoldingRegisters, 1).kind,
            ReplyVerdict::kMalformed);
}

TEST(StoreReply, CellsPastTheLastOneAreDropped) {
  auto buffer = std::make_unique<RegisterBuffer>();
  // The parentheses make eight values of 1. From 9995 only cells up to 9999 exist, so five are
  // stored and three dropped.
  EXPECT_EQ(StoreReplyValues(*buffer, kReadCoils, 9995, std::vector<uint16_t>(8, 1)), 5);
  for (int a = 9995; a <= 9999; ++a) EXPECT_EQ(buffer->coil[a], 1);
  EXPECT_EQ(StoreReplyValues(*buffer, kReadInputRegisters, 9999, {7, 8}), 1);
  EXPECT_EQ(buffer->ireg[9999], 7);
  // A bit cell takes any nonzero value as 1, so 2 is stored as 1. The return value counts cells
  // written, whether they were set or cleared.
  EXPECT_EQ(StoreReplyValues(*buffer, kReadDiscreteInputs, 1, {0, 2}), 2);
  EXPECT_EQ(buffer->dinp[1], 0);
  EXPECT_EQ(buffer->dinp[2], 1);
  // Address 0 lies before the first cell: the value is dropped, not moved to cell 1, and cell 0
  // stays untouched.
  EXPECT_EQ(StoreReplyValues(*buffer, kReadHoldingRegisters, 0, {1}), 0);
  EXPECT_EQ(buffer->hreg[0], 0);
}

}  // namespace
}  // namespace quorvant
