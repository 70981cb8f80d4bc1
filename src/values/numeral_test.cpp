// Numeral conversions on digit texts, fractions included.
#include "values/numeral.h"

#include <gtest/gtest.h>

namespace quorvant {
namespace {

using Conversion = std::string (*)(std::string_view);

// One table row. Every conversion takes a string_view and returns a string, so a plain function
// pointer covers them all; the name is there only for the failure message.
struct ConversionCase {
  Conversion convert;
  const char* name;
  const char* input;
  const char* output;
};

// Writes the function once and uses it twice, as the pointer and, through #f, as its printed name.
// The one-letter macro is undefined again right after the table.
#define C(f, in, out) {f, #f, in, out}

TEST(Numeral, ConversionsAsTheirAlgorithmsSay) {
  const ConversionCase cases[] = {
      // Decimal to the others: the integer part modulo 65536, ReadInteger's texts.
      C(DecToHex, "255", "FF"), C(DecToHex, "10", "A"), C(DecToHex, "256", "100"),
      C(DecToHex, "0", "0"), C(DecToHex, "65535", "FFFF"), C(DecToHex, "65536", "0"),
      C(DecToHex, "65537", "1"), C(DecToHex, "0.5", "0.8"), C(DecToHex, ".5", "0.8"),
      C(DecToBin, "5", "101"), C(DecToBin, "$10", "10000"), C(DecToBin, "abc", "0"),
      C(DecToBin, "-5", "0"), C(DecToBin, "+5", "101"), C(DecToBin, "%11", "11"),
      C(DecToBin, "0.5", "0.1"), C(DecToBin, "2.25", "10.01"), C(DecToBin, "5.00", "101."),
      C(DecToBin, "5,5", "101.1"), C(DecToBin, "0.75", "0.11"),
      // Not a finite binary fraction: 31 places.
      C(DecToBin, "0.1", "0.0001100110011001100110011001100"),
      C(DecToOct, "8", "10"), C(DecToOct, "65535", "177777"),
      // Binary to the others: groups from the point outwards, leading zeros kept.
      C(BinToHex, "11111", "1F"), C(BinToHex, "00001111", "0F"), C(BinToHex, "0", "0"),
      C(BinToHex, "1.1", "1.8"), C(BinToHex, ".1", "0.8"), C(BinToHex, "1.000011", "1.0C"),
      C(BinToOct, "111111", "77"), C(BinToOct, "1.1", "1.4"), C(BinToOct, "1000", "10"),
      C(BinToDec, "101", "5"), C(BinToDec, "101.1", "5.5"), C(BinToDec, "0.0001", "0.0625"),
      C(BinToDec, "101.00", "5."), C(BinToDec, "1,1", "1.5"), C(BinToDec, "101.0", "5"),
      C(BinToDec, "", "0"), C(BinToDec, "1111111111111111", "65535"),
      // 2^-30 has 30 decimal places exactly; 2^-31 is rounded at the 30th.
      C(BinToDec, "0.000000000000000000000000000001", "0.000000000931322574615478515625"),
      C(BinToDec, "0.0000000000000000000000000000001", "0.000000000465661287307739257812"),
      // Digits to bits: leading zeros dropped, fractional zeros kept.
      C(HexToBin, "0", "0"), C(HexToBin, "A.8", "1010.1000"), C(HexToBin, "00F", "1111"),
      C(HexToBin, "0.8", "0.1000"), C(HexToBin, "ff", "11111111"),
      C(OctToBin, "0.4", "0.100"), C(OctToBin, "17", "1111"), C(OctToBin, "0", "0"),
      C(HexToDec, "ff", "255"), C(HexToDec, "F.8", "15.5"), C(HexToDec, "FFFF", "65535"),
      C(OctToDec, "777", "511"), C(OctToDec, "0.4", "0.5"),
      C(HexToOct, "FFFF", "177777"), C(OctToHex, "177777", "FFFF"), C(OctToHex, "0.4", "0.8"),
  };
  // EXPECT rather than ASSERT, so a wrong row does not hide the rows after it. The comparison is
  // by content, since convert returns a std::string.
  for (const auto& c : cases) EXPECT_EQ(c.convert(c.input), c.output) << c.name << "(" << c.input << ")";
}

#undef C

TEST(Numeral, BuildingBlocks) {
  EXPECT_EQ(IntegerPart("12.5"), "12");
  // Point and comma both separate, and the first one found splits the text; a later one stays in
  // the fraction.
  EXPECT_EQ(IntegerPart("12,5.1"), "12");
  EXPECT_EQ(IntegerPart("12"), "12");
  EXPECT_EQ(FractionPart("12.5"), "5");
  EXPECT_EQ(FractionPart("12,5.1"), "5.1");
  EXPECT_EQ(FractionPart("12"), "0");
  EXPECT_EQ(FractionPart("12."), "0");
  EXPECT_EQ(GroupToDigit("1010"), "A");
  // Any character but 1 weighs as a zero bit: 1x1 is read as 101, which is 5.
  EXPECT_EQ(GroupToDigit("1x1"), "5");
  EXPECT_EQ(GroupToDigit("11111"), "0");
  EXPECT_EQ(GroupToDigit(""), "0");
  EXPECT_EQ(DigitToBits('5', true), "101");
  EXPECT_EQ(DigitToBits('5', false), "0101");
  // 8 and 9 get four bits even in octal. So 9 as octal becomes 1001, then decimal 9, then octal
  // 11, and a round trip shows that it was no octal number.
  EXPECT_EQ(DigitToBits('9', true), "1001");
  EXPECT_EQ(DigitToBits('f', false), "1111");
  EXPECT_EQ(PadLeftZeros(2, "A"), "0A");
  EXPECT_EQ(PadLeftZeros(2, "ABC"), "ABC");
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(0x1FF), "FF");
}

TEST(Numeral, HexByteIsTheNumeralOfEveryByte) {
  // Running past 0xFF shows that higher bits are ignored.
  for (unsigned v = 0; v <= 0x3FF; ++v)
    ASSERT_EQ(HexByte(v), PadLeftZeros(2, DecToHex(std::to_string(v & 0xFF)))) << v;
}

TEST(Numeral, EveryRegisterValueRoundTrips) {
  // conv accepts a value when it survives the way to decimal and back; every
  // 16-bit value written without leading zeros must.
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    std::string dec = std::to_string(v);
    std::string hex = DecToHex(dec), bin = DecToBin(dec), oct = DecToOct(dec);
    ASSERT_EQ(HexToDec(hex), dec);
    ASSERT_EQ(BinToDec(bin), dec);
    ASSERT_EQ(OctToDec(oct), dec);
    // Holds because leading zeros are dropped after the digits are expanded: 1 gives 0001, then 1.
    // An all-zero result is put back as a single 0.
    ASSERT_EQ(HexToBin(hex), bin);
    ASSERT_EQ(BinToOct(bin), oct);
  }
  // These fractions end in binary, so nothing is rounded: 0.01 is 0.25, which doubles to 0.5
  // (digit 0), then to exactly 1, which ends the loop and adds the last 1.
  for (const char* bin : {"101.1", "0.01", "1111111111111111.1111"})
    EXPECT_EQ(DecToBin(BinToDec(bin)), bin);
  EXPECT_EQ(DecToHex(HexToDec("F.8")), "F.8");
  EXPECT_EQ(DecToOct(OctToDec("7.4")), "7.4");
}

TEST(Numeral, LongTextsAreCutAt255) {
  std::string ones(300, '1');
  EXPECT_EQ(HexToBin(std::string(100, 'F')).size(), 255u);
  // Only results are cut, not inputs: 300 bits in groups of four make 75 digits.
  EXPECT_EQ(BinToHex(ones).size(), 75u);
  EXPECT_LE(BinToDec(ones).size(), 255u);
}

}  // namespace
}  // namespace quorvant
