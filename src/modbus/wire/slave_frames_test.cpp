// The slave's request checks and answers, in both framings, without I/O.
#include "modbus/wire/slave_frames.h"

#include <gtest/gtest.h>

#include "testing/serial_test_support.h"
#include "values/checksum.h"
#include "values/numeral.h"

namespace quorvant {
namespace {

using testing::Rtu;

// The ASCII frame of the same bytes: ":", hex pairs, LRC, CR LF.
std::string Ascii(const std::vector<uint8_t>& bytes) {
  std::string out = ":";
  for (uint8_t b : bytes) out += HexByte(b);
  return out + HexByte(Lrc(bytes)) + "\r\n";
}

std::string Frame(Framing f, const std::vector<uint8_t>& bytes) {
  return f == Framing::kRtu ? Rtu(bytes) : Ascii(bytes);
}

// Checks a request and, when it is not ignored, stores and answers it as the
// slave step does; the answer is framed again for comparison.
std::optional<std::string> Answer(Framing f, const std::string& frame, RegisterBuffer& buffer) {
  auto request = CheckRequest(f, frame);
  if (!request) return std::nullopt;
  if (request->exceptionCode == kNoException) StoreWrite(*request, buffer);
  return FrameAnswer(f, request->slaveAddress, AnswerPdu(*request, buffer));
}

class BothFramings : public ::testing::TestWithParam<Framing> {};
INSTANTIATE_TEST_SUITE_P(Slave, BothFramings, ::testing::Values(Framing::kRtu, Framing::kAscii),
                         [](const auto& info) {
                           return info.param == Framing::kRtu ? "Rtu" : "Ascii";
                         });

TEST_P(BothFramings, AnswersReadsFromTheBuffer) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  buffer.hreg[10] = 1;
  buffer.hreg[11] = 2;
  buffer.ireg[100] = 0xBEEF;
  buffer.coil[1] = buffer.coil[3] = buffer.coil[9] = 1;
  buffer.coil[10] = 1;  // past the requested range: not sent
  buffer.dinp[9999] = 1;
  struct Case {
    std::vector<uint8_t> request, answer;
  } cases[] = {
      {{1, 3, 0, 10, 0, 2}, {1, 3, 4, 0, 1, 0, 2}},
      {{1, 4, 0, 100, 0, 1}, {1, 4, 2, 0xBE, 0xEF}},
      {{1, 1, 0, 1, 0, 9}, {1, 1, 2, 0x05, 0x01}},
      {{1, 2, 0x27, 0x0F, 0, 1}, {1, 2, 1, 0x01}},  // the last cell
  };
  for (const Case& c : cases) {
    auto answer = Answer(f, Frame(f, c.request), buffer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Frame(f, c.answer)) << HexEcho(Frame(f, c.request));
  }
}

TEST_P(BothFramings, ExceptionCodesFollowTheCheckOrder) {
  Framing f = GetParam();
  struct Case {
    std::vector<uint8_t> request;
    uint8_t code;
  } cases[] = {
      {{1, 3, 0, 10, 0, 0}, 3},             // quantity 0
      {{1, 3, 0, 0, 0, 2}, 2},              // start address 0
      {{1, 0x41, 0, 10, 0, 2}, 1},          // function 41
      {{1, 3, 0, 0, 0, 0}, 3},              // quantity overrides the address
      {{1, 0x41, 0, 0, 0, 0}, 1},           // the function overrides everything
      {{1, 3, 0x27, 0x10, 0, 1}, 2},        // start 10000
      {{1, 3, 0, 1, 0, 126}, 3},            // quantity 126
      {{1, 3, 0x27, 0x06, 0, 20}, 2},       // 9990 + 20 reaches past 9999
      {{1, 1, 0x27, 0x0F, 0, 2}, 2},        // 9999 + 2
      {{0, 3, 0, 0, 0, 2}, 2},              // broadcast: checked as any request
      {{249, 3, 0, 10, 0, 2}, 4},           // slave address 249 ...
      {{248, 3, 0, 0, 0, 0}, 4},            // ... and 248 override 2 and 3
      {{248, 7, 0, 1, 0, 1}, 1},
      {{1, 16, 0, 1, 0, 2, 4, 0, 1}, 4},    // 4 data bytes needed, 2 sent
      {{1, 15, 0, 1, 0, 17, 3, 0xFF}, 4},   // 3 data bytes needed, 1 sent
      {{1, 16, 0x27, 0x0F, 0, 2, 4, 0, 1, 0, 2}, 2},
      {{1, 5, 0, 0, 0xFF, 0}, 2},           // single writes: address 0 ...
      {{1, 6, 0x27, 0x10, 0, 1}, 2},        // ... and 10000
      {{1, 5, 0, 1, 0x12, 0x34}, 3},        // a coil word neither FF00 nor 0000 ...
      {{1, 5, 0, 0, 0, 1}, 3},              // ... overrides the address
      {{1, 8, 0, 1, 0, 0}, 1},              // diagnostics other than return query data
      {{1, 43, 13, 1, 0}, 1},               // a MEI type other than 14
      {{1, 43, 14, 0, 0}, 3},               // read device id codes 0 and 5
      {{1, 43, 14, 5, 0}, 3},
      {{1, 43, 14, 4, 3}, 2},               // one object it does not have (VendorUrl)
      {{249, 17}, 4},                       // slave address 249
      {{1, 1, 0, 1, 0x07, 0xD1}, 3},        // 2001 bits
      {{1, 2, 0, 1, 0, 0}, 3},
      {{1, 4, 0, 1, 0, 126}, 3},            // 126 registers
      {{1, 15, 0, 1, 0x07, 0xB1, 247, 0}, 3},  // 1969 coils
      {{1, 15, 0, 1, 0, 10, 3, 0, 0, 0}, 3},  // byte count 3 for 10 coils
      {{1, 15, 0, 1, 0, 10, 1, 0}, 3},        // ... and 1
      {{1, 16, 0, 1, 0, 124, 6, 0, 1, 0, 2, 0, 3}, 3},  // 124 registers
      {{1, 16, 0, 1, 0, 2, 6, 0, 1, 0, 2, 0, 3}, 3},    // byte count 6 for 2
      {{1, 16, 0, 1, 0, 3, 4, 0, 1, 0, 2}, 3},          // count 4 for 3, short
      {{1, 7}, 1},                          // functions not served, any length
      {{1, 11}, 1},
      {{1, 12, 0}, 1},
      {{1, 24, 1, 0x60}, 1},
      {{1, 0x41, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {{1, 22, 0, 0, 0xFF, 0xFF, 0, 0}, 2},  // mask write at address 0
      {{1, 23, 0, 1, 0, 126, 0, 1, 0, 1, 2, 0, 1}, 3},  // 126 read
      {{1, 23, 0, 1, 0, 0, 0, 1, 0, 1, 2, 0, 1}, 3},    // 0 read
      {{1, 23, 0, 1, 0, 1, 0, 1, 0, 122, 2, 0, 1}, 3},  // 122 written
      {{1, 23, 0, 0, 0, 1, 0, 1, 0, 1, 2, 0, 1}, 2},    // read from 0
      {{1, 23, 0, 1, 0, 1, 0x27, 0x0F, 0, 2, 4, 0, 1, 0, 2}, 2},  // write past 9999
      {{1, 23, 0, 1, 0, 1, 0, 1, 0, 2, 2, 0, 1}, 3},    // byte count 2 for 2
      {{1, 23, 0, 1, 0, 1, 0, 1, 0, 2, 4, 0, 1}, 4},    // data short
      // A quantity of either range overrides an address of the other.
      {{1, 23, 0x01, 0x60, 0, 0, 0, 0, 0, 1, 2, 0x12, 0x34}, 3},  // 0 read, write at 0
      {{1, 23, 0, 0, 0, 1, 0, 1, 0, 0, 0}, 3},                   // read at 0, 0 written
      {{1, 23, 0x01, 0x60, 0, 0x7E, 0x27, 0x0F, 0, 2, 4, 0, 1, 0, 2}, 3},  // 126, past 9999
  };
  for (const Case& c : cases) {
    auto request = CheckRequest(f, Frame(f, c.request));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->exceptionCode, c.code) << HexEcho(Frame(f, c.request));
    RegisterBuffer buffer;
    std::vector<uint8_t> pdu = AnswerPdu(*request, buffer);
    EXPECT_EQ(pdu, (std::vector<uint8_t>{static_cast<uint8_t>(c.request[1] | 0x80), c.code}));
  }
}

TEST_P(BothFramings, WritesStoreAndEchoStartAndQuantity) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  // 10 coils from 20, two data bytes: all 16 bits are stored.
  auto answer = Answer(f, Frame(f, {1, 15, 0, 20, 0, 10, 2, 0xA5, 0xC3}), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 15, 0, 20, 0, 10}));
  std::string bits;
  for (int cell = 19; cell <= 36; ++cell) bits += buffer.coil[cell] ? '1' : '0';
  EXPECT_EQ(bits, "0" "10100101" "11000011" "0");

  answer = Answer(f, Frame(f, {1, 16, 0, 1, 0, 2, 4, 0x12, 0x34, 0xFF, 0xFE}), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 16, 0, 1, 0, 2}));
  EXPECT_EQ(buffer.hreg[1], 0x1234);
  EXPECT_EQ(buffer.hreg[2], 0xFFFE);
  EXPECT_EQ(buffer.hreg[3], 0);
}

// Bytes as a string, to be joined with texts: B({1, 5}) + "QUORV".
std::string B(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::vector<uint8_t> V(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_P(BothFramings, SingleWritesEchoAndStore) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  const std::vector<std::vector<uint8_t>> requests = {
      {1, 5, 0, 20, 0xFF, 0}, {1, 5, 0, 21, 0, 0}, {1, 6, 0x27, 0x0F, 0xAB, 0xCD}};
  buffer.coil[21] = 1;
  for (const auto& request : requests) {
    auto answer = Answer(f, Frame(f, request), buffer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Frame(f, request));
  }
  EXPECT_EQ(buffer.coil[20], 1);
  EXPECT_EQ(buffer.coil[21], 0);
  EXPECT_EQ(buffer.hreg[9999], 0xABCD);
}

TEST_P(BothFramings, DiagnosticsAndIdentification) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  const SlaveIdentity identity{7, "plant1"};
  const std::string basic = B({0, 8}) + "Quorvant" + B({1, 5}) + "QUORV" + B({2, 3}) + "0.1";
  struct Case {
    std::vector<uint8_t> request, answer;
  } cases[] = {
      {{1, 8, 0, 0, 0x12, 0x34}, {1, 8, 0, 0, 0x12, 0x34}},
      {{1, 17}, V(B({1, 17, 14, 7, 0xFF}) + "Quorvant 0.1")},
      {{1, 43, 14, 1, 0}, V(B({1, 43, 14, 1, 0x82, 0, 0, 3}) + basic)},
      // Stream access from an object on; the basic category has no object 5,
      // so it starts from the first.
      {{1, 43, 14, 1, 5}, V(B({1, 43, 14, 1, 0x82, 0, 0, 3}) + basic)},
      {{1, 43, 14, 2, 4},
       V(B({1, 43, 14, 2, 0x82, 0, 0, 2, 4, 8}) + "Quorvant" + B({6, 6}) + "plant1")},
      {{1, 43, 14, 4, 6}, V(B({1, 43, 14, 4, 0x82, 0, 0, 1, 6, 6}) + "plant1")},
  };
  for (const Case& c : cases) {
    auto request = CheckRequest(f, Frame(f, c.request));
    ASSERT_TRUE(request) << HexEcho(Frame(f, c.request));
    EXPECT_EQ(FrameAnswer(f, 1, AnswerPdu(*request, buffer, identity)), Frame(f, c.answer))
        << HexEcho(Frame(f, c.request));
  }
}

TEST_P(BothFramings, CoilFillBitsPastTheLastCellAreDropped) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  auto answer = Answer(f, Frame(f, {1, 15, 0x27, 0x0B, 0, 5, 1, 0xFF}), buffer);  // 9995..9999
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 15, 0x27, 0x0B, 0, 5}));
  for (int cell = 9995; cell <= 9999; ++cell) EXPECT_TRUE(buffer.coil[cell]) << cell;
  EXPECT_EQ(buffer.ireg[0], 0);  // the memory after the coil cells
}

TEST_P(BothFramings, ShortDataIsNeitherStoredNorForwarded) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  // Quantity 2 needs four data bytes; the frame carries two and its checksum.
  auto request = CheckRequest(f, Frame(f, {1, 16, 0, 1, 0, 2, 4, 0x12, 0x34}));
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->dataComplete);
  EXPECT_FALSE(ShouldForward(*request));
  StoreWrite(*request, buffer);
  EXPECT_EQ(buffer.hreg[1], 0);
}

TEST(SlaveFrames, ForwardsOnlyRequestsTheTargetCanServe) {
  auto forward = [](std::vector<uint8_t> bytes) {
    return ShouldForward(*CheckRequest(Framing::kRtu, Rtu(bytes)));
  };
  EXPECT_TRUE(forward({9, 3, 0, 1, 0, 10}));   // for any slave address
  EXPECT_TRUE(forward({0, 1, 0, 1, 0, 10}));
  EXPECT_TRUE(forward({1, 16, 0, 1, 0, 1, 2, 0, 7}));
  EXPECT_TRUE(forward({1, 5, 0, 1, 0xFF, 0}));
  EXPECT_TRUE(forward({1, 6, 0, 9, 0x12, 0x34}));
  EXPECT_FALSE(forward({1, 5, 0, 1, 0, 1}));     // neither FF00 nor 0000
  EXPECT_FALSE(forward({1, 6, 0, 0, 0, 1}));     // address 0
  EXPECT_FALSE(forward({1, 8, 0, 0, 0x12, 0x34}));
  EXPECT_FALSE(forward({1, 0x41, 0, 1, 0, 1}));
  EXPECT_FALSE(forward({1, 3, 0, 0, 0, 1}));
  EXPECT_FALSE(forward({1, 3, 0, 1, 0, 0}));
  EXPECT_FALSE(forward({1, 3, 0x27, 0x06, 0, 20}));
}

TEST(SlaveFrames, IgnoresFramesShorterThanAHeader) {
  EXPECT_FALSE(CheckRequest(Framing::kRtu, ""));
  EXPECT_FALSE(CheckRequest(Framing::kRtu, std::string("\x01\x03\x00\x0A\x00\x02\x00", 7)));
  EXPECT_TRUE(CheckRequest(Framing::kRtu, std::string("\x01\x03\x00\x0A\x00\x02\x00\x00", 8)));
  EXPECT_FALSE(CheckRequest(Framing::kAscii, ":010300640002FF\r"));  // 16 characters
  EXPECT_TRUE(CheckRequest(Framing::kAscii, ":010300640002FF\r\n"));
  // Report server id and read device identification have shorter headers.
  EXPECT_TRUE(CheckRequest(Framing::kRtu, Rtu({1, 17})));
  EXPECT_FALSE(CheckRequest(Framing::kRtu, std::string("\x01\x11\x00", 3)));
  EXPECT_TRUE(CheckRequest(Framing::kRtu, Rtu({1, 43, 14, 1, 0})));
  EXPECT_FALSE(CheckRequest(Framing::kRtu, Rtu({1, 43, 14, 1})));
  EXPECT_FALSE(CheckRequest(Framing::kRtu, Rtu({1, 8, 0, 0})));
}

TEST(SlaveFrames, AsciiHeaderAndData) {
  RegisterBuffer buffer;
  buffer.hreg[100] = 0x0A;
  buffer.hreg[101] = 0x0102;
  // The request of the example: :010300640002, its LRC and CR LF.
  auto answer = Answer(Framing::kAscii, ":01030064000296\r\n", buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ":010304000A0102EB\r\n");
  // Lower-case digits are read; the LRC is RequestChecksumOk's to check.
  answer = Answer(Framing::kAscii, ":0110000a0001020abc00\r\n", buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(buffer.hreg[10], 0x0ABC);

  EXPECT_FALSE(CheckRequest(Framing::kAscii, ":0103006400G296\r\n"));  // header not hex
  auto noColon = CheckRequest(Framing::kAscii, "X01030064000296\r\n");
  ASSERT_TRUE(noColon);
  EXPECT_EQ(noColon->exceptionCode, kSlaveDeviceFailure);
  auto badData = CheckRequest(Framing::kAscii, ":01100001000102XX3495\r\n");
  ASSERT_TRUE(badData);
  EXPECT_EQ(badData->exceptionCode, kSlaveDeviceFailure);
}

TEST(SlaveFrames, LongestAnswersAreWhole) {
  RegisterBuffer buffer;
  // High and low bytes differ, so a swapped pair shows.
  for (int i = 1; i <= 125; ++i) buffer.hreg[i] = static_cast<uint16_t>(i << 8 | (255 - i));
  auto request = CheckRequest(Framing::kAscii, Ascii({1, 3, 0, 1, 0, 125}));
  ASSERT_TRUE(request);
  std::string frame = FrameAnswer(Framing::kAscii, 1, AnswerPdu(*request, buffer));
  EXPECT_EQ(frame.size(), 11u + 4u * 125u);
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");
  request = CheckRequest(Framing::kRtu, Rtu({1, 3, 0, 1, 0, 125}));
  frame = FrameAnswer(Framing::kRtu, 1, AnswerPdu(*request, buffer));
  ASSERT_EQ(frame.size(), 255u);
  std::vector<uint8_t> expected{1, 3, 250};
  for (int i = 1; i <= 125; ++i) {
    expected.push_back(static_cast<uint8_t>(i));
    expected.push_back(static_cast<uint8_t>(255 - i));
  }
  EXPECT_EQ(frame, Rtu(expected));
}

TEST_P(BothFramings, MaskWriteAndReadWriteRegisters) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  buffer.hreg[5] = 0x1234;
  buffer.hreg[6] = 0x0011;
  // (1234 AND F0F2) OR (0025 AND 0F0D) = 1035; the answer echoes the request.
  auto answer = Answer(f, Frame(f, {1, 22, 0, 5, 0xF0, 0xF2, 0, 0x25}), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 22, 0, 5, 0xF0, 0xF2, 0, 0x25}));
  EXPECT_EQ(buffer.hreg[5], 0x1035);
  // 23 writes 6 and 7 first, then reads 5..7.
  answer = Answer(f, Frame(f, {1, 23, 0, 5, 0, 3, 0, 6, 0, 2, 4, 0xAB, 0xCD, 0, 9}), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 23, 6, 0x10, 0x35, 0xAB, 0xCD, 0, 9}));
  EXPECT_EQ(buffer.hreg[8], 0);
}

TEST_P(BothFramings, TheWidestRanges) {
  Framing f = GetParam();
  RegisterBuffer buffer;
  buffer.coil[2000] = 1;
  auto answer = Answer(f, Frame(f, {1, 1, 0, 1, 0x07, 0xD0}), buffer);  // 2000 coils
  ASSERT_TRUE(answer);
  std::vector<uint8_t> due{1, 1, 250};
  due.resize(3 + 250);
  due.back() = 0x80;
  EXPECT_EQ(*answer, Frame(f, due));
  std::vector<uint8_t> write{1, 15, 0, 1, 0x07, 0xB0, 246};  // 1968 coils
  write.resize(7 + 246, 0xFF);
  answer = Answer(f, Frame(f, write), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 15, 0, 1, 0x07, 0xB0}));
  EXPECT_TRUE(buffer.coil[1968]);
  EXPECT_TRUE(buffer.coil[2000]);
  EXPECT_FALSE(buffer.coil[1969]);
  std::vector<uint8_t> registers{1, 16, 0, 1, 0, 123, 246};  // 123 registers
  registers.resize(7 + 246, 0x11);
  answer = Answer(f, Frame(f, registers), buffer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Frame(f, {1, 16, 0, 1, 0, 123}));
  EXPECT_EQ(buffer.hreg[123], 0x1111);
  EXPECT_EQ(buffer.hreg[124], 0);
}

TEST(SlaveFrames, RequestChecksums) {
  const std::string rtu = Rtu({0x11, 6, 1, 0x61, 0x22, 0x22});
  EXPECT_TRUE(RequestChecksumOk(Framing::kRtu, rtu));
  EXPECT_FALSE(RequestChecksumOk(Framing::kRtu, "\x11\x06\x01\x61\x22\x22\xBC\xC1"));
  EXPECT_FALSE(RequestChecksumOk(Framing::kRtu, rtu + '\x55'));  // a byte past the CRC
  EXPECT_FALSE(RequestChecksumOk(Framing::kRtu, rtu.substr(0, 7)));
  EXPECT_FALSE(RequestChecksumOk(Framing::kRtu, Rtu({0x11}).substr(0, 3)));
  EXPECT_FALSE(RequestChecksumOk(Framing::kRtu, ""));
  EXPECT_TRUE(RequestChecksumOk(Framing::kRtu, Rtu({0x11, 7})));

  EXPECT_TRUE(RequestChecksumOk(Framing::kAscii, ":01030064000296\r\n"));
  EXPECT_TRUE(RequestChecksumOk(Framing::kAscii, ":0110000a0001020abc1c\r\n"));  // lower case
  EXPECT_TRUE(RequestChecksumOk(Framing::kAscii, "X01030064000296\r\n"));  // refused later
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, ":01030064000297\r\n"));
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, ":01030064000296"));      // no CR LF
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, ":0103006400029\r\n"));  // half a pair
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, ":01030064 00296\r\n"));
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, ":FF01\r\n"));  // no function
  EXPECT_FALSE(RequestChecksumOk(Framing::kAscii, "\r\n"));
  EXPECT_TRUE(RequestChecksumOk(Framing::kTcp, "anything"));
}

TEST(SlaveFrames, BroadcastsCarryOutWritesOnly) {
  auto check = [](Framing f, std::vector<uint8_t> bytes) {
    return *CheckRequest(f, f == Framing::kRtu ? Rtu(bytes) : Ascii(bytes));
  };
  for (Framing f : {Framing::kRtu, Framing::kAscii}) {
    for (auto bytes : std::vector<std::vector<uint8_t>>{{0, 5, 0, 1, 0xFF, 0},
                                                        {0, 6, 0, 1, 0, 7},
                                                        {0, 15, 0, 1, 0, 1, 1, 1},
                                                        {0, 16, 0, 1, 0, 1, 2, 0, 1},
                                                        {0, 22, 0, 1, 0, 0, 0, 1}}) {
      SlaveRequest r = check(f, bytes);
      EXPECT_TRUE(IsBroadcast(f, r) && CarriedOutOnBroadcast(r)) << int{bytes[1]};
    }
    for (auto bytes : std::vector<std::vector<uint8_t>>{
             {0, 3, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1}, {0, 8, 0, 0, 0, 0}, {0, 17}, {0, 7},
             {0, 23, 0, 1, 0, 1, 0, 1, 0, 1, 2, 0, 1}}) {
      SlaveRequest r = check(f, bytes);
      EXPECT_TRUE(IsBroadcast(f, r) && !CarriedOutOnBroadcast(r)) << int{bytes[1]};
    }
  }
  EXPECT_FALSE(IsBroadcast(Framing::kRtu, check(Framing::kRtu, {1, 6, 0, 1, 0, 7})));
  // Over TCP unit 0 is whoever listens: answered like any other.
  std::string tcp("\0\1\0\0\0\6\0\6\0\1\0\7", 12);
  EXPECT_FALSE(IsBroadcast(Framing::kTcp, *CheckRequest(Framing::kTcp, tcp)));
}

TEST(SlaveFrames, HexEcho) {
  EXPECT_EQ(HexEcho(std::string("\x41\x0D\x00\xFF", 4)), "41 0D 00 FF ");
  EXPECT_EQ(HexEcho(""), "");
}

}  // namespace
}  // namespace quorvant
