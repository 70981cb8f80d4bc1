// CRC-16 and LRC against known frames of both framings, and the hex helpers.
#include "values/checksum.h"

#include <gtest/gtest.h>

#include "values/numeral.h"

namespace quorvant {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame followed by its CRC, low byte first, checks to 0.
void ExpectRtuFrame(const Bytes& message, uint8_t low, uint8_t high) {
  uint16_t crc = Crc16(message);
  EXPECT_EQ(crc & 0xFF, low);
  EXPECT_EQ(crc >> 8, high);
  Bytes frame = message;
  frame.push_back(low);
  frame.push_back(high);
  EXPECT_EQ(Crc16(frame), 0);
}

TEST(Crc16, CheckValueAndTable) {
  EXPECT_EQ(Crc16(std::string_view("123456789")), 0x4B37);
  EXPECT_EQ(Crc16(std::string_view()), 0xFFFF);
  // One byte b gives 0x00FF XOR table[0xFF XOR b]: this pins entries 1 and 255.
  EXPECT_EQ(Crc16(Bytes{0xFE}) ^ 0x00FF, 0xC0C1);
  EXPECT_EQ(Crc16(Bytes{0x00}) ^ 0x00FF, 0x4040);
  // Characters are bytes, above 127 too.
  EXPECT_EQ(Crc16(std::string_view("\xff")), Crc16(Bytes{0xFF}));
}

TEST(Crc16, ReadHoldingRegistersRequestAndReply) {
  ExpectRtuFrame({0x01, 0x03, 0x00, 0x64, 0x00, 0x02}, 0x85, 0xD4);
  ExpectRtuFrame({0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}, 0x5A, 0x60);
}

TEST(Lrc, ReadHoldingRegistersRequestAndReply) {
  // :01030064000296 and its reply :010304000A0102EB
  EXPECT_EQ(Lrc(std::string_view("010300640002")), 0x96);
  EXPECT_EQ(Lrc(std::string_view("010304000A0102")), 0xEB);
  EXPECT_EQ(Lrc(std::string_view("010304000a0102")), 0xEB);
  // :11100001000102123495, a write of one register
  EXPECT_EQ(Lrc(std::string_view("111000010001021234")), 0x95);
  EXPECT_EQ(Lrc(std::string_view("0103")), 0xFC);
  EXPECT_EQ(Lrc(Bytes{}), 0);
  EXPECT_EQ(Lrc(Bytes{0x80, 0x80}), 0);
  for (const char* bad : {"", "0", "010", "01G3", "0x03", " 103"})
    EXPECT_FALSE(Lrc(std::string_view(bad)).has_value()) << bad;
}

TEST(HexText, WordsAndBytes) {
  EXPECT_EQ(HexWord(4, 4660), "1234");
  EXPECT_EQ(HexWord(2, 300), "2c");
  EXPECT_EQ(HexWord(4, 0xABCD), "abcd");
  EXPECT_EQ(HexWord(2, 0), "00");
  EXPECT_EQ(HexToBytes("0103000A0001"), (Bytes{0x01, 0x03, 0x00, 0x0A, 0x00, 0x01}));
  EXPECT_EQ(HexToBytes("fF"), (Bytes{0xFF}));
  EXPECT_FALSE(HexToBytes("").has_value());
  EXPECT_FALSE(HexToBytes("123").has_value());
  EXPECT_FALSE(HexToBytes("zz").has_value());
}

TEST(HexText, PairsOfEveryByte) {
  EXPECT_EQ(HexPairs(std::string_view()), "");
  EXPECT_EQ(HexPairs(std::string_view("\x0A", 1)), "0A");
  EXPECT_EQ(HexEcho(std::string_view()), "");
  EXPECT_EQ(HexEcho("A\r"), "41 0D ");
  Bytes all;
  std::string expected;
  for (unsigned b = 0; b < 256; ++b) {
    all.push_back(static_cast<uint8_t>(b));
    expected += (b ? " " : "") + HexByte(b);
  }
  EXPECT_EQ(HexPairs(all), expected);
}

}  // namespace
}  // namespace quorvant
