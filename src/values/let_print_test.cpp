// let and print: buffer cells, variables, messages and every parameter line.
#include <gtest/gtest.h>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectSession;
using testing::Fixture;

// Drives let and print through sessions in which each step sees the cells and variables left by
// the steps before it, so the order of the lines matters. A print after a refused let shows
// whether the old content survived. Each step also checks the result code, 0 unless the step gives
// 1. The later tests spread one value over several registers and check how type word, order word,
// count and -n are told apart.
constexpr const char* kTypeLine = "1st parameter: dinp coil ireg hreg\n";

// Addresses run from 1 to 9999. A missing value is reported as out of range, since err05 covers
// just the first two parameters of let. An unknown name or a constant as first parameter is not a
// variable reference, so it is tried as a register type and gets that message.
TEST(Let, RegisterCellsWithTheirRangesAndOperandForms) {
  Fixture f;
  ExpectSession(f, {
      {"let hreg 10 65535", ""},
      {"print hreg 10", "65535 \n"},
      {"let hreg 10 65536", "3rd parameter: 0-65535\n", 1},
      {"let hreg 10 -1", "3rd parameter: 0-65535\n", 1},
      {"let hreg 10", "3rd parameter: 0-65535\n", 1},
      {"print hreg 10", "65535 \n"},  // failures leave the cell alone
      {"let hreg 1 0", ""},
      {"let hreg 9999 9", ""},
      {"let hreg 10000 9", "2nd parameter: 1-9999\n", 1},
      {"let hreg 0 9", "2nd parameter: 1-9999\n", 1},
      {"let hreg x 9", "2nd parameter: 1-9999\n", 1},
      {"print hreg 9998 5", "0 9 \n"},  // nothing above 9999
      {"let ireg 1 $FF", ""},
      {"let ireg 2 0x10", ""},
      {"let ireg 3 %101", ""},
      {"let ireg 4 &17", ""},
      {"let ireg 5 $FFFF", ""},
      {"print ireg 1 5", "255 16 5 15 65535 \n"},
      {"print hreg 1 1", "0 \n"},  // the four tables are separate
      {"let Hreg 1 1", kTypeLine, 1},
      {"let $nosuch 5", kTypeLine, 1},
      {"let $pi 5", kTypeLine, 1},
      {"let hreg", "Parameter(s) required!\n", 1},
      {"let", "Parameter(s) required!\n", 1},
  });
}

// Entry names match in either case, so $ADDR finds addr. That is also why declaring ff changes the
// meaning of $FF from 255 to 3, and why var ff has to come before the let that uses it.
TEST(Let, ReferencesResolveAddressesAndValues) {
  Fixture f;
  ExpectSession(f, {
      {"const addr 10", ""},
      {"var v 70", ""},
      {"let hreg $addr $v", ""},
      {"print hreg $ADDR", "70 \n"},
      // A reference that names nothing stays literal text and is refused.
      {"let hreg $nosuch 1", "2nd parameter: 1-9999\n", 1},
      // "$FF" is hexadecimal only while no entry is called ff.
      {"var ff 3", ""},
      {"let hreg 11 $FF", ""},
      {"print hreg 11", "3 \n"},
      // Register addresses keep "\ " (invalid); the copy form reads " 10".
      {"let hreg \\ 10 1", "2nd parameter: 1-9999\n", 1},
      {"let $v hreg \\ 10", ""},
      {"print $v", "70\n"},
  });
}

TEST(Let, BitCellsTakeTheBitWords) {
  Fixture f;
  for (const char* word : {"h", "TRUE", "1", "true", "H"}) {
    // The cell is set to the opposite state first, so a word that is accepted but not written
    // shows up in the print.
    f.Run("let coil 5 0");
    EXPECT_EQ(f.Run(std::string("let coil 5 ") + word), "") << word;
    // Printing cells 4 to 6 also proves that the neighbours of cell 5 stay untouched.
    EXPECT_EQ(f.Run("print coil 4 3"), "FALSE TRUE FALSE \n") << word;
  }
  for (const char* word : {"l", "False", "0", "L", "FALSE"}) {
    f.Run("let dinp 5 1");
    EXPECT_EQ(f.Run(std::string("let dinp 5 ") + word), "") << word;
    EXPECT_EQ(f.Run("print dinp 5"), "FALSE \n") << word;
  }
  // Coil 5 is still TRUE from the last word of the first loop, and the print relies on that. Bit
  // words ignore case, but type words do not, so Coil is refused.
  ExpectSession(f, {
      {"let coil 5 2", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"let coil 5 yes", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"let coil 5", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"print coil 5", "TRUE \n"},
      {"let Coil 5 1", kTypeLine, 1},
  });
}

// A bit is copied as 1 or 0, although print shows it as TRUE or FALSE. A missing address reads as
// -1 and fails the range check. DINP in capitals is no type word and is therefore stored as plain
// text.
TEST(Let, VariablesTakeValuesOrCopiesOfCells) {
  Fixture f;
  ExpectSession(f, {
      {"let hreg 10 65535", ""},
      {"let coil 5 1", ""},
      {"var v", ""},
      {"let $v coil 5", ""},
      {"print $v", "1\n"},
      {"let $v coil 6", ""},
      {"print $v", "0\n"},
      {"let $v hreg 10", ""},
      {"print $v", "65535\n"},
      {"let $v dinp", "3rd parameter: 1-9999\n", 1},
      {"let $v dinp 10000", "3rd parameter: 1-9999\n", 1},
      {"print $v", "65535\n"},
      {"let $v DINP", ""},
      {"print $v", "DINP\n"},
      {"let $v hello\\ world", ""},
      {"print $v", "hello world\n"},
      {"let $v $pi ignored", ""},
      {"print $V", "3.14159265358979\n"},
  });
}

// print tries a quoted message, then a constant or variable, then a register type. A blank without
// a backslash splits the message, so its first half has no closing quote and ends up as a bad type
// word. An unreadable count, -n included, means 1, but a readable one outside 1 to 9999 is
// refused.
TEST(Print, MessagesValuesAndRuns) {
  Fixture f;
  ExpectSession(f, {
      {"print \"Hello,\\ world\" -n", "Hello, world"},
      {"print \"Hello, world\"", kTypeLine, 1},
      {"print \"a\\ \"b\"", "a b\n"},
      {"print $pi", "3.14159265358979\n"},
      {"print $pi -n", "3.14159265358979"},
      {"var e", ""},
      {"print $e", kTypeLine, 1},  // an empty value falls through to the cell form
      {"print", "Parameter(s) required!\n", 1},
      {"print hreg", "2nd parameter: 1-9999\n", 1},
      {"print hreg 10000", "2nd parameter: 1-9999\n", 1},
      {"print hreg 1 abc", "0 \n"},
      {"print hreg 1 -n", "0 "},
      {"print hreg 1 3 -n", "0 0 0 "},
      {"print hreg 1 0", "3rd parameter: 1-9999\n", 1},
      {"print hreg 1 10000", "3rd parameter: 1-9999\n", 1},
      {"print dinp 9999 9999", "FALSE \n"},
      {"print hreg 1 -1", "3rd parameter: 1-9999\n", 1},
  });
  std::string all = f.Run("print ireg 1 9999");
  // Every untouched cell prints as "0 ", two characters, and the line end adds one: 19999 in all.
  EXPECT_EQ(all.size(), 9999u * 2 + 1);
}

// The type word is parameter 4 after a value in let and after a count in print, so both share this
// line.
constexpr const char* kValueTypeLine = "4th parameter: s16 u16 s32 u32 f32 s64 u64 f64\n";

// -2 as s32 is FFFF FFFE, high register first, hence 65535 65534. Read as cdab the halves swap to
// FFFEFFFF, which is -65537. 1.5 as f32 is 3FC00000, so cdab stores 0 and then 16320. The u32 run
// at 9997 stops after one value, because the next would start at 9999 and need register 10000.
TEST(LetPrint, ValuesAcrossRegistersInTypesAndOrders) {
  Fixture f;
  ExpectSession(f, {
      {"let hreg 1 -2 s32", ""},
      {"print hreg 1 2", "65535 65534 \n"},
      {"print hreg 1 s32", "-2 \n"},
      {"print hreg 1 u32", "4294967294 \n"},
      {"print hreg 1 s32 cdab", "-65537 \n"},
      {"let ireg 10 1.5 f32 cdab", ""},
      {"print ireg 10 2", "0 16320 \n"},
      {"print ireg 10 1 f32 cdab", "1.5 \n"},
      {"let hreg 20 -1 s64 dcba", ""},
      {"let hreg 24 $FFFF s16 badc", ""},
      {"print hreg 20 2 u32", "4294967295 4294967295 \n"},
      {"print hreg 20 u64", "18446744073709551615 \n"},
      // Values are counted, not registers; each takes its own registers.
      {"var n 3", ""},
      {"print hreg 20 $n s16", "-1 -1 -1 \n"},
      // -n may stand anywhere after the type word.
      {"print hreg 24 s16 -n badc", "-1 "},
      {"print hreg 24 1 s16 badc -n", "-1 "},
      {"print hreg 24 -n s16", "-1 "},
      // A value whose registers would pass 9999 is left out of a run.
      {"let hreg 9997 7 u32", ""},
      {"print hreg 9997 5 u32", "7 \n"},
      {"let ireg 5 inf f64", ""},
      {"print ireg 5 f64", "Inf \n"},
      {"var v", ""},
      {"let $v ireg 10 f32 cdab", ""},
      {"print $v", "1.5\n"},
      {"let $v hreg 20 s64", ""},
      {"print $v", "-1\n"},
  });
}

TEST(LetPrint, RefusedValuesChangeNoRegister) {
  Fixture f;
  // Four registers from 9996 are the last place an f64 fits. 1.5 is 3FF8 followed by zeros, which
  // the print below expects as 16376 0 0 0 after all the refusals.
  f.Run("let hreg 9996 1.5 f64");
  f.Run("var v old");
  // The type and order words are checked before the address, and the address before the value.
  // After f32 in third place the 2 is taken for an order word, not a count. With -n skipped, the
  // bad order word is reported at its real position, the 6th.
  ExpectSession(f, {
      {"let hreg 9996 2147483648 s32", "3rd parameter: -2147483648-2147483647\n", 1},
      {"let hreg 9996 -1 u64", "3rd parameter: 0-18446744073709551615\n", 1},
      {"let hreg 9996 1e39 f32", "3rd parameter: -3.40282346638529E38-3.40282346638529E38\n", 1},
      {"let hreg 9996 abc f64", "3rd parameter: -1.79769313486232E308-1.79769313486232E308\n",
       1},
      {"let hreg 9997 1 f64", "2nd parameter: 1-9996\n", 1},
      {"let hreg 9999 1 s32", "2nd parameter: 1-9998\n", 1},
      {"let hreg 9996 1 f16", kValueTypeLine, 1},
      {"let hreg 9996 1 f64 ABCD", "5th parameter: abcd cdab badc dcba\n", 1},
      {"print hreg 9996 4", "16376 0 0 0 \n"},
      {"print hreg 1 2 float", kValueTypeLine, 1},
      {"print hreg 1 f32 2", "4th parameter: abcd cdab badc dcba\n", 1},
      {"print hreg 1 2 f32 -n xx", "6th parameter: abcd cdab badc dcba\n", 1},
      {"print hreg 9999 f32", "2nd parameter: 1-9998\n", 1},
      {"print hreg 1 0 f32", "3rd parameter: 1-9999\n", 1},
      {"let $v hreg 9997 u64", "3rd parameter: 1-9996\n", 1},
      {"let $v hreg 1 u64 dbca", "5th parameter: abcd cdab badc dcba\n", 1},
      {"print $v", "old\n"},
      // The bit tables take no type words; their forms ignore them.
      {"let coil 1 1 f32", ""},
      {"print coil 1 f32", "TRUE \n"},
  });
}

}  // namespace
}  // namespace quorvant
