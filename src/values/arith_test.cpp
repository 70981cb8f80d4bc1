// The arithmetic family and inrange: results, defaults, 32-bit wrapping and
// the faults found through the floating-point exception flags.
#include <gtest/gtest.h>

#include <set>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectCases;
using testing::Fixture;
using testing::kFault;
using testing::kRequired;

// Runs calculator commands and checks the text left in $x, the output and the result in $?. The
// tables go to ExpectCases, which gives each row its own Fixture with x holding "old", so rows
// cannot affect one another and their order is free. A null expected text means x must still read
// "old". The fault session and the random draws instead keep one Fixture, because there the
// earlier commands matter.
TEST(ArithFamily, RealArithmetic) {
  ExpectCases({
      {"add $x 1 2", "3"},
      {"sub $x 1 3", "-2"},
      {"mul $x 6 7", "42"},
      {"div $x 1 3", "0.333333333333333"},
      {"div $x -1 8", "-0.125"},
      {"add $x abc 5", "5"},   // unreadable text counts as 0
      {"mul $x 7 abc", "7"},   // ... and as 1 for the second factor
      {"div $x 7 abc", "7"},
      {"add $x 0x10 1", "1"},  // reals are decimal only
      {"add $x 1e3 1.5E-1", "1000.15"},
      {"add $x $pi 0", "3.14159265358979"},
      {"mul $x $EULER 1", "2.71828182845905"},
      {"add $x 0.1 0.2", "0.3"},
      {"mul $x 1e300 1e300", "1E600"},  // within the extended range
      {"mul $x 1e-4000 1e-4000", "0"},  // too small: 0, no fault
      {"add $x inf 1", "Inf"},
      {"sub $x -inf 1", "-Inf"},
      {"add $x nan 1", "Nan"},
      {"sqr $x 3", "9"},
      {"sqr $x -1.5", "2.25"},
      {"sqrt $x 2", "1.4142135623731"},
      {"sqrt $x 0", "0"},
  });
}

// The operands sit close to the limits. 1e4932 still fits an x87 long double, whose maximum is
// about 1.19E4932, but twice that overflows. idiv of -2147483648 by -1 would be 2147483648, which
// 32 bits cannot hold, and it faults where inc would wrap.
TEST(ArithFamily, FaultsLeaveTheTargetAndFail) {
  ExpectCases({
      {"div $x 1 0", nullptr, kFault},
      {"div $x 0 0", nullptr, kFault},
      {"div $x inf inf", nullptr, kFault},
      {"sub $x inf inf", nullptr, kFault},
      {"mul $x 1e4000 1e4000", nullptr, kFault},
      {"add $x 1e4932 1e4932", nullptr, kFault},
      {"exp $x 20000", nullptr, kFault},
      {"sqrt $x -1", nullptr, kFault},
      {"ln $x 0", nullptr, kFault},
      {"ln $x -1", nullptr, kFault},
      {"cotan $x 0", nullptr, kFault},
      {"sin $x inf", nullptr, kFault},
      {"idiv $x 7 0", nullptr, kFault},
      {"idiv $x 0 0", nullptr, kFault},
      {"imod $x 7 0", nullptr, kFault},
      {"idiv $x -2147483648 -1", nullptr, kFault},
      {"pow $x -8 0.5", nullptr, kFault},
      {"pow $x 0 -1", nullptr, kFault},
      {"pow $x 2 2147483647", nullptr, kFault},
      {"pow $x 2 1e10", nullptr, kFault},
      {"round $x 1e19 0", nullptr, kFault},
      {"round $x -1e19 0", nullptr, kFault},
      {"round $x 1 2147483647", nullptr, kFault},
      {"round $x nan 0", nullptr, kFault},
  });
}

// Exception flags are sticky: the one raised by 1 / 0 stays up until it is cleared, so without the
// clearing in Evaluate the add after it would fail as well. The order of the steps is therefore
// the point. The last product raises no flag in kArithmeticFaults, as underflow is left out of
// that mask, and so it stores 0.
TEST(ArithFamily, FaultsDoNotLeakIntoTheNextCommand) {
  Fixture f;
  f.Run("var x 5");
  testing::ExpectSession(f, {
      {"div $x 1 0", kFault, 1},
      {"print $?", "1\n"},
      {"print $x", "5\n"},
      {"add $x 1 2", ""},
      {"print $?", "0\n"},
      {"exp $x 20000", kFault, 1},
      {"mul $x 1e-4000 1e-4000", ""},
      {"print $x", "0\n"},
  });
}

// mulinv of 0, a negative number or nan keeps the old text but writes nothing and leaves 0 in $?,
// so a script cannot tell from the result that no value was stored. exp of -20000 underflows to 0,
// while exp of 20000 is a fault.
TEST(ArithFamily, FunctionsOfOneValue) {
  ExpectCases({
      {"cos $x $pi", "-1"},
      {"cos $x 0", "1"},
      {"sin $x 0", "0"},
      {"sin $x 1", "0.841470984807897"},
      {"tan $x 1", "1.5574077246549"},
      {"cotan $x 1", "0.642092615934331"},
      {"exp $x 1", "2.71828182845905"},
      {"exp $x -20000", "0"},
      {"ln $x 1", "0"},
      {"ln $x $euler", "1"},
      {"mulinv $x 4", "0.25"},
      {"mulinv $x inf", "0"},
      {"mulinv $x -4", nullptr},  // no value for 0 and below, and no failure
      {"mulinv $x 0", nullptr},
      {"mulinv $x abc", nullptr},
      {"mulinv $x nan", nullptr},
  });
}

// Division truncates toward zero and the remainder takes the dividend's sign: -7 = -3 * 2 + -1.
// INT32_MIN % -1 is undefined in C++, so imod must reach its 0 without that 32-bit operation. odd
// cannot simply compare a remainder with 1, since -3 % 2 is -1.
TEST(ArithFamily, IntegersWrapAtThirtyTwoBits) {
  ExpectCases({
      {"inc $x 2147483647", "-2147483648"},
      {"dec $x -2147483648", "2147483647"},
      {"dec $x 0", "-1"},
      {"inc $x 1.5", "1"},  // no integer text: 0 + 1
      {"inc $x $FF", "256"},
      {"inc $x $FFFFFFFF", "0"},
      {"inc $x %111", "8"},
      {"dec $x &10", "7"},
      {"idiv $x 7 2", "3"},
      {"idiv $x -7 2", "-3"},
      {"idiv $x 7 -2", "-3"},
      {"idiv $x 7 abc", "7"},
      {"idiv $x -2147483648 1", "-2147483648"},
      {"idiv $x 2147483647 -1", "-2147483647"},
      {"imod $x -7 2", "-1"},
      {"imod $x 7 -2", "1"},
      {"imod $x 6 3", "0"},
      {"imod $x -2147483648 -1", "0"},
      {"odd $x 3", "1"},
      {"odd $x 4", "0"},
      {"odd $x -3", "1"},
      {"odd $x 0", "0"},
  });
}

TEST(ArithFamily, RoundHalfToEven) {
  ExpectCases({
      {"round $x 2.5 0", "2"},
      {"round $x 3.5 0", "4"},
      {"round $x -2.5 0", "-2"},
      {"round $x -0.4 0", "0"},
      {"round $x 0.125 2", "0.12"},
      {"round $x 0.375 2", "0.38"},
      {"round $x 1234 -2", "1200"},
      {"round $x 1250 -2", "1200"},
      {"round $x 1350 -2", "1400"},
      {"round $x 2.345678 3", "2.346"},
      {"round $x 1.5 abc", "2"},
      {"round $x 9e18 0", "9E18"},
      {"round $x 5 -20", "0"},
  });
}

// The pow2 rows agree with an exponent cut to its low eight bits: 263 becomes 7 and gives 128, -1
// becomes 255 and wraps to 0.
TEST(ArithFamily, PowersAndPowersOfTwo) {
  ExpectCases({
      {"pow $x 2 10", "1024"},
      {"pow $x 2 0.5", "1.4142135623731"},
      {"pow $x 2 -2", "0.25"},
      {"pow $x -2 3", "-8"},
      {"pow $x 0 0", "1"},
      {"pow $x nan 0", "1"},
      {"pow $x 0 5", "0"},
      {"pow $x 0 0.5", "0"},
      {"pow $x 10 15", "1E15"},
      {"pow $x 8 $third", "2"},
      // Whole exponents up to 2^31 - 1 by squaring: no long loop.
      {"pow $x 1 2147483647", "1"},
      {"pow $x -1 2147483647", "-1"},
      {"pow $x 0.5 2147483647", "0"},
      {"pow2 $x 0", "1"},
      {"pow2 $x 7", "128"},
      {"pow2 $x 256", "1"},
      {"pow2 $x 263", "128"},
      // Beyond 7 the power wraps like every integer result.
      {"pow2 $x 8", "256"},
      {"pow2 $x 31", "-2147483648"},
      {"pow2 $x 32", "0"},
      {"pow2 $x -1", "0"},
      {"pow $x 2", nullptr, kRequired},
  }, {"var third 0.333333333333333333333"});
}

// Both bounds belong to the range, and bounds given in the wrong order are not swapped, so 10 to 1
// contains nothing. A nan fails every ordered comparison and so lies outside.
TEST(ArithFamily, InRange) {
  ExpectCases({
      {"inrange $x 1 10 10", "1"},
      {"inrange $x 1 10 1", "1"},
      {"inrange $x 1 10 10.5", "0"},
      {"inrange $x 10 1 5", "0"},
      {"inrange $x 1 10 nan", "0"},
      {"inrange $x 1 10 abc", "0"},  // no number: 0
      {"inrange $x -inf inf 5", "1"},
      {"inrange $x 1 10", nullptr, kRequired},
  });
}

// Constants such as $pi are refused as targets just like unknown names. Surplus parameters are
// ignored.
TEST(ArithFamily, ParametersAndTargets) {
  ExpectCases({
      {"add $y 1 2", nullptr, "No such variable: $y\n"},
      {"add $pi 1 2", nullptr, "No such variable: $pi\n"},
      {"add $x", nullptr, kRequired},
      {"add $x 1", nullptr, kRequired},
      {"round $x 1", nullptr, kRequired},
      {"idiv $x 1", nullptr, kRequired},
      {"sqrt $x", nullptr, kRequired},
      {"add $y 1", nullptr, kRequired},  // err05 before the target check
      {"sqrt $x 4 ignored", "2"},
      {"add $x 1\\ 2 3", "3"},  // "1\ 2" is no number
  });
}

// With even, independent draws the chance that 400 of them miss a given value out of ten is
// 0.9^400, about 5e-19, so a failure here points to the command and not to bad luck.
TEST(ArithFamily, RandomNumbersCoverTheirRange) {
  Fixture f;
  f.Run("var x");
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    // ASSERT ends the test at the first refused command instead of reporting it up to 400 times.
    ASSERT_EQ(f.Run("rnd $x 10"), "");
    seen.insert(f.Value("x"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  // Without this the values 0 to 9 of the first loop would still be in the set compared below.
  seen.clear();
  for (int i = 0; i < 200; ++i) {
    f.Run("rnd $x -3");
    seen.insert(f.Value("x"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"-2", "-1", "0"}));
  // A range of 0 or 1 leaves 0 as the sole result, and texts that are no integer end there too.
  for (const char* n : {"0", "1", "abc", "1.5"}) {
    f.Run(std::string("rnd $x ") + n);
    EXPECT_EQ(f.Value("x"), "0") << n;
  }
  f.Run("rnd $x -2147483648");
  // The default of 1 makes unreadable text fail the check below, which accepts -2147483647 to 0.
  int32_t r = ReadInteger(f.Value("x"), 1);
  EXPECT_TRUE(r <= 0 && r > INT32_MIN) << r;
}

}  // namespace
}  // namespace quorvant
