// Value references, integer and real texts, var and const.
#include "values/value_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "testing/fixture.h"

namespace quorvant {
namespace {

// Checks how texts become numbers and back, how "$" references resolve, and what the var and const
// commands accept, refuse and list. The reader tests call the functions directly with a fallback
// that no valid case expects, so a refused text cannot pass for a read one. The table tests type
// commands into a fixture and then look at the printed text or at the value table behind it. Each
// of them starts with a new fixture, so definitions do not carry over between tests.
TEST(ReadInteger, ReadsEveryBaseAndRefusesTheRest) {
  const std::pair<const char*, int32_t> valid[] = {
      {"$FF", 255}, {"0xff", 255}, {"xFF", 255}, {"0XfF", 255}, {"%101", 5}, {"&17", 15},
      {"-12", -12}, {"+7", 7}, {"  7", 7}, {"\t7", 7}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"0", 0},
      {"-$10", -16},
  };
  for (auto [text, want] : valid) EXPECT_EQ(ReadInteger(text, 999), want) << text;
  for (const char* text : {"7 ", "1.5", "12abc", "", "2147483648", "-2147483649",
                           "$100000000", "%102", "&8", "x", "$", "-", "0x", "+"})
    EXPECT_EQ(ReadInteger(text, 999), 999) << text;
}

TEST(ReadReal, ReadsDecimalTextsOnly) {
  EXPECT_EQ(ReadReal("1.5e2", -1), 150);
  EXPECT_EQ(ReadReal(" -0.5 ", -1), -0.5L);
  EXPECT_EQ(ReadReal("5.", -1), 5);
  EXPECT_EQ(ReadReal(".5", -1), 0.5L);
  EXPECT_TRUE(std::isinf(ReadReal("inf", -1)));
  EXPECT_TRUE(ReadReal("-INF", -1) < 0);
  EXPECT_TRUE(std::isnan(ReadReal("NaN", -1)));
  // "$10" is an integer text but no real text, and "1e99999" has the right form but is too large;
  // both must give the fallback.
  for (const char* text : {"1,5", "", "abc", "1e", "1.2.3", "--1", "$10", "e5", "1e99999"})
    EXPECT_EQ(ReadReal(text, -7), -7) << text;
}

// The texts lie on both sides of the 18-digit limit of the short path: 123456789012345678 is
// summed digit by digit, 1234567890123456789 goes through strtold. Both ways must give the same
// real.
TEST(ReadReal, PlainIntegersReadAsStrtoldReadsThem) {
  for (const char* text : {"0", "-0", "+7", "007", "-42", "123456789012345678",
                           "-999999999999999999", "1234567890123456789", "18446744073709551617"}) {
    long double want = std::strtold(text, nullptr);
    long double got = ReadReal(text, -7);
    EXPECT_EQ(got, want) << text;
    // Needed for "-0", because -0 and 0 compare equal in the line above.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
  }
}

// Several cases sit on a change of form. 1e15 - 0.5 is not whole, so it is rounded to 15 digits,
// which lifts the exponent to 15 and gives "1E15". The root of 2 rounds to 1.41421356237310 and
// then loses its last zero.
TEST(FormatReal, WritesFifteenSignificantDigits) {
  const std::pair<long double, const char*> cases[] = {
      {3, "3"},
      {2.5L, "2.5"},
      {1.0L / 3, "0.333333333333333"},
      {0.00001L, "0.00001"},
      {0.000001L, "1E-6"},
      {1e15L, "1E15"},
      {1e14L, "100000000000000"},
      {999999999999999.0L, "999999999999999"},
      {-999999999999999.0L, "-999999999999999"},
      {1e15L - 0.5L, "1E15"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {-0.5L, "-0.5"},
      {0, "0"},
      {-0.0L, "0"},
      {1.4142135623730950488L, "1.4142135623731"},
      {-1, "-1"},
      {0.999999999999999999L, "1"},
      {1.5e-7L, "1.5E-7"},
      {-2.5e300L, "-2.5E300"},
  };
  for (auto [x, want] : cases) EXPECT_EQ(FormatReal(x), want) << static_cast<double>(x);
}

TEST(ValueTable, ResolvesReferencesByTheirRules) {
  testing::Fixture f;
  f.Run({"var Count 5", "var t hello\\ world", "var a", "var b $count", "var c $nosuch"});
  ValueTable& v = f.ctx.values;
  EXPECT_EQ(v.ResolveValue("$COUNT"), "5");
  EXPECT_EQ(v.ResolveValue("$$count"), "5");
  EXPECT_EQ(v.ResolveValue("count"), "count");
  EXPECT_EQ(v.ResolveValue("$t"), "hello world");
  // The variable exists but its value is empty, so the reference itself comes back.
  EXPECT_EQ(v.ResolveValue("$a"), "$a");
  // $count was resolved when b was defined; b holds the text "5", not a link to Count.
  EXPECT_EQ(f.Value("b"), "5");
  EXPECT_EQ(f.Value("c"), "$nosuch");
  EXPECT_EQ(v.ResolveValue("$PI"), "3.14159265358979");
  EXPECT_EQ(v.ResolveValue("$euler"), "2.71828182845905");
  EXPECT_EQ(v.ResolveValue("$MBresult"), "0");  // a built-in past the 128 entries
  EXPECT_FALSE(v.IsVariableRef("$pi"));
  EXPECT_TRUE(v.IsConstantRef("$Pi"));
  EXPECT_EQ(v.FindVariableIndex("$nosuch"), 0);
}

TEST(VarConst, DefineWithEveryMessage) {
  testing::Fixture f;
  EXPECT_EQ(f.Run("var my-var_2 x"), "");
  EXPECT_EQ(f.Run("var pi 3"), "There is already a variable or a constant with that name.\n");
  // mbresult appears in no listing, yet its name is taken.
  EXPECT_EQ(f.Run("const mbresult 3"),
            "There is already a variable or a constant with that name.\n");
  EXPECT_EQ(f.Run({"const x 1", "var x 2"}),
            "There is already a variable or a constant with that name.\n");
  EXPECT_EQ(f.Run("const y"), "Parameter(s) required!\n");
  EXPECT_EQ(f.Run("const y.z 1"), "Illegal character in the constant name!\n");
  EXPECT_EQ(f.Run("var $y"), "Illegal character in the variable name!\n");
  // A long name is cut to 16; the same long name again makes a second entry.
  f.Run("var abcdefghijklmnopqrst 1");
  EXPECT_EQ(f.Run("var abcdefghijklmnopqrst 2"), "");
  // Both entries carry the same 16-character name, and the lookup finds the higher one, defined
  // last.
  EXPECT_EQ(f.ctx.values.ResolveValue("$abcdefghijklmnop"), "2");
}

TEST(VarConst, FullTableRefusesBothKinds) {
  testing::Fixture f;
  // 3 built-ins, 1 defined above the loop: fill the rest.
  for (int i = 0; i < 125; ++i) f.Run("var v" + std::to_string(i));
  // The three built-in constants and v0 to v124 fill all 128 entries. Variables and constants
  // share them, so both commands are refused.
  EXPECT_EQ(f.Run("var one-more"), "Cannot define more variable!\n");
  EXPECT_EQ(f.Run("const one-more 1"), "Cannot define more constant!\n");
}

TEST(VarConst, ListingsInIndexOrder) {
  testing::Fixture f;
  EXPECT_EQ(f.Run("var"), "");
  // Names are stored in lower case; the const listing shows them in capitals, the var listing as
  // stored.
  EXPECT_EQ(f.Run("const"),
            " $?                0\n $PI               3.14159265358979\n"
            " $EULER            2.71828182845905\n");
  f.Run({"var b 2", "const k 9", "var a"});
  // The constant k lies between b and a in the table and is skipped. A variable without a value
  // ends its line right after the name, with no padding.
  EXPECT_EQ(f.Run("var"), " $b                2\n $a\n");
}

}  // namespace
}  // namespace quorvant
