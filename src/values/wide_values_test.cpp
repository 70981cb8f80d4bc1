// Values across registers: the word orders, the exact integer ranges, float
// rounding and the texts of NaN and the infinities. The expected registers
// are written out by hand from the bytes of each value.
#include "values/wide_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "values/value_table.h"

namespace quorvant {
namespace {

using Cells = std::vector<uint16_t>;

// Both words must be listed ones in exact lower case, because the optionals are dereferenced
// without a test.
ValueLayout Layout(const char* type, const char* order = "abcd") {
  return {*ValueTypeOf(type), *WordOrderOf(order)};
}

// One value with distinct bytes per width, in all four orders: 0x1122
// (4386), 0x11223344 (287454020), 0x1122334455667788, -123456789
// (F8A4 32EB) and 123.456f (42F6 E979).
TEST(WideValues, WordOrdersPlaceEveryByte) {
  struct Case {
    const char* type;
    const char* text;
    const char* order;
    Cells cells;
  };
  const Case cases[] = {
      {"u16", "4386", "abcd", {0x1122}},
      {"u16", "4386", "cdab", {0x1122}},
      {"u16", "4386", "badc", {0x2211}},
      {"u16", "4386", "dcba", {0x2211}},
      {"u32", "287454020", "abcd", {0x1122, 0x3344}},
      {"u32", "287454020", "cdab", {0x3344, 0x1122}},
      {"u32", "287454020", "badc", {0x2211, 0x4433}},
      {"u32", "287454020", "dcba", {0x4433, 0x2211}},
      {"s32", "-123456789", "cdab", {0x32EB, 0xF8A4}},
      {"s32", "-123456789", "dcba", {0xEB32, 0xA4F8}},
      {"f32", "123.456", "badc", {0xF642, 0x79E9}},
      {"u64", "1234605616436508552", "abcd", {0x1122, 0x3344, 0x5566, 0x7788}},
      {"u64", "1234605616436508552", "cdab", {0x7788, 0x5566, 0x3344, 0x1122}},
      {"u64", "1234605616436508552", "badc", {0x2211, 0x4433, 0x6655, 0x8877}},
      {"u64", "1234605616436508552", "dcba", {0x8877, 0x6655, 0x4433, 0x2211}},
  };
  for (const Case& c : cases) {
    ValueLayout layout = Layout(c.type, c.order);
    EXPECT_EQ(EncodeValue(layout, c.text), c.cells) << c.type << ' ' << c.text << ' ' << c.order;
    std::string back = DecodeValue(layout, c.cells);
    EXPECT_EQ(back, c.text) << c.type << ' ' << c.order;  // a float's fewest digits too
  }
}

// Texts in the default order: the exact ends of every range, one step
// beyond them, the other bases as bit patterns, and float specials.
TEST(WideValues, EncodesTheWholeRangeAndNothingBeyond) {
  // The optional compares directly with the result of EncodeValue: two empty ones are equal, an
  // empty and a filled one are not. One assertion therefore covers accepted and refused texts.
  struct Case {
    const char* type;
    const char* text;
    std::optional<Cells> cells;  // nothing: refused
  };
  // Decimal texts are held to the type's range, other bases to its width: "-$8000" as s16 has
  // magnitude 8000, and negated within 16 bits it is 8000 again. "-0" passes for u16 because the
  // limit below zero is 0, while "-x1" is negative and not zero. Leading blanks are accepted,
  // trailing ones are not. Among floats, 1e-50 quietly becomes zero, since only overflow is
  // refused. 1.79769313486232E308 overflows strtod but does not exceed the shown bound, so it is
  // clamped to the largest double; the text ending in 233 exceeds it and is refused.
  const Case cases[] = {
      {"u16", "65535", Cells{0xFFFF}},
      {"u16", "65536", std::nullopt},
      {"u16", "-1", std::nullopt},
      {"u16", "-0", Cells{0}},
      {"s16", "-32768", Cells{0x8000}},
      {"s16", "32767", Cells{0x7FFF}},
      {"s16", "32768", std::nullopt},
      {"s16", "-32769", std::nullopt},
      {"s16", "$FFFF", Cells{0xFFFF}},
      {"s16", "-$8000", Cells{0x8000}},
      {"s16", "$10000", std::nullopt},
      {"u32", "4294967295", Cells{0xFFFF, 0xFFFF}},
      {"u32", "4294967296", std::nullopt},
      {"u32", "-x1", std::nullopt},
      {"s32", "-2147483648", Cells{0x8000, 0}},
      {"s32", "2147483648", std::nullopt},
      {"s32", "%11", Cells{0, 3}},
      {"u64", "18446744073709551615", Cells{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"u64", "18446744073709551616", std::nullopt},
      {"u64", "$FFFFFFFFFFFFFFFF", Cells{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"u64", "$10000000000000000", std::nullopt},
      {"s64", "-9223372036854775808", Cells{0x8000, 0, 0, 0}},
      {"s64", "9223372036854775807", Cells{0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"s64", "9223372036854775808", std::nullopt},
      {"s64", "-9223372036854775809", std::nullopt},
      {"s64", "  -2", Cells{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
      {"s32", "7 ", std::nullopt},
      {"s32", "1.5", std::nullopt},
      {"u16", "", std::nullopt},
      {"f32", "1.5", Cells{0x3FC0, 0}},
      {"f32", "-0", Cells{0x8000, 0}},
      {"f32", "Inf", Cells{0x7F80, 0}},
      {"f32", "-inf", Cells{0xFF80, 0}},
      {"f32", "-NaN", Cells{0x7FC0, 0}},
      {"f32", "3.40282346638529E38", Cells{0x7F7F, 0xFFFF}},
      {"f32", "3.4028235E38", Cells{0x7F7F, 0xFFFF}},  // rounds to the largest float
      {"f32", "3.4028236E38", std::nullopt},
      {"f32", "1e-45", Cells{0, 1}},
      {"f32", "1e-50", Cells{0, 0}},
      {"f32", "1,5", std::nullopt},
      {"f32", "$10", std::nullopt},
      {"f64", "0.1", Cells{0x3FB9, 0x9999, 0x9999, 0x999A}},
      // Rounded through the 64-bit mantissa first, this would end in E84A.
      {"f64", "0.07510352", Cells{0x3FB3, 0x39FB, 0xFA36, 0xE849}},
      {"f64", "nan", Cells{0x7FF8, 0, 0, 0}},
      // The largest double as it is printed stores the largest double.
      {"f64", "1.79769313486232E308", Cells{0x7FEF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"f64", "-1.79769313486232E308", Cells{0xFFEF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {"f64", "1.79769313486233E308", std::nullopt},
      {"f64", "1e99999", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeValue(Layout(c.type), c.text), c.cells) << c.type << " \"" << c.text << '"';
}

TEST(WideValues, DecodesSignsAndFloatSpecialsAsTheCalculatorWritesThem) {
  struct Case {
    const char* type;
    Cells cells;
    const char* text;
  };
  const Case cases[] = {
      {"s16", {0xFFFF}, "-1"},
      {"u16", {0xFFFF}, "65535"},
      {"s32", {0x8000, 0}, "-2147483648"},
      {"s64", {0x8000, 0, 0, 0}, "-9223372036854775808"},
      {"u64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615"},
      {"f32", {0x7FC0, 1}, "Nan"},
      {"f32", {0xFFC0, 0}, "Nan"},
      {"f32", {0xFF80, 0}, "-Inf"},
      // A float as the fewest digits that read back as the same float.
      {"f32", {0x7F7F, 0xFFFF}, "3.4028235E38"},
      {"f32", {0, 1}, "1E-45"},
      {"f32", {0x0080, 0}, "1.1754944E-38"},
      {"f32", {0x3DCC, 0xCCCD}, "0.1"},
      {"f32", {0x3E99, 0x999A}, "0.3"},
      {"f32", {0x4366, 0x8000}, "230.5"},
      {"f32", {0x4B80, 0x0001}, "16777218"},
      {"f32", {0x3F80, 0x0001}, "1.0000001"},
      {"f64", {0x8000, 0, 0, 0}, "0"},
      {"f64", {0x7FF0, 0, 0, 0}, "Inf"},
      {"f64", {0xC093, 0x4A45, 0x6D5C, 0xFAAD}, "-1234.5678"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeValue(Layout(c.type), c.cells), c.text) << c.type << ' ' << c.text;
}

TEST(WideValues, WordsCountsAndRangeTexts) {
  // WordOf casts a word's position to the enum value, so the word arrays must keep the order of
  // ValueType and WordOrder.
  EXPECT_EQ(ValueTypeWordList(), " s16 u16 s32 u32 f32 s64 u64 f64");
  EXPECT_EQ(WordOrderWordList(), " abcd cdab badc dcba");
  EXPECT_FALSE(ValueTypeOf("F32"));
  EXPECT_FALSE(WordOrderOf("ABCD"));
  // The sample includes every possible count: 1, 2 and 4.
  const std::pair<const char*, int> counts[] = {{"s16", 1}, {"u32", 2}, {"f32", 2}, {"f64", 4}};
  for (auto [type, n] : counts) EXPECT_EQ(RegisterCount(*ValueTypeOf(type)), n) << type;
  // The lower signed bound is built as a minus sign before an unsigned number, Mask(bits - 1) + 1.
  // For s64 that is 2^63, which a signed 64-bit integer could not hold as a positive value. The
  // float bounds are the rounded texts that EncodeValue still accepts.
  const std::pair<const char*, const char*> ranges[] = {
      {"u16", " 0-65535"},
      {"s16", " -32768-32767"},
      {"u32", " 0-4294967295"},
      {"s32", " -2147483648-2147483647"},
      {"u64", " 0-18446744073709551615"},
      {"s64", " -9223372036854775808-9223372036854775807"},
      {"f32", " -3.40282346638529E38-3.40282346638529E38"},
      {"f64", " -1.79769313486232E308-1.79769313486232E308"},
  };
  for (auto [type, text] : ranges) EXPECT_EQ(ValueRangeText(*ValueTypeOf(type)), text) << type;
}

// A float's text is the first precision that reads back as the float, in
// the real numbers' form; the quick path must give the same text for floats
// across every exponent, both signs, subnormals and the neighbours of powers
// of two (where the gaps below and above a float differ).
std::string SearchedFloatText(float value) {
  char digits[32] = {};
  for (int precision = 1; precision <= 9; ++precision) {
    std::snprintf(digits, sizeof digits, "%.*g", precision, static_cast<double>(value));
    if (std::strtof(digits, nullptr) == value) break;
  }
  return FormatReal(ReadReal(digits, value));
}

TEST(WideValues, FloatTextIsTheFewestDigitsThatReadBack) {
  std::vector<uint32_t> patterns;
  for (uint64_t p = 1; p < 0x7F800000u; p += 104729) patterns.push_back(static_cast<uint32_t>(p));
  for (uint32_t e = 1; e < 255; ++e)
    for (uint32_t d : {0u, 1u, 2u, 0x7FFFFFu, 0x7FFFFEu}) patterns.push_back(e << 23 | d);
  for (float f : {0.1f, 1.5f, 23.05f, 100.0f, 1e10f, 1e15f, 1e-5f, 1e-6f, 123.456f, 16777216.0f})
    patterns.push_back(std::bit_cast<uint32_t>(f));
  for (uint32_t p : patterns)
    for (uint32_t sign : {0u, 0x80000000u}) {
      const float f = std::bit_cast<float>(p | sign);
      ASSERT_EQ(FloatText(f), SearchedFloatText(f)) << std::hex << (p | sign);
    }
  EXPECT_EQ(FloatText(-0.0f), "0");
  EXPECT_EQ(FloatText(std::bit_cast<float>(0x7F800000u)), "Inf");
}

}  // namespace
}  // namespace quorvant
