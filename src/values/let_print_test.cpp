// let and print: buffer cells, variables, messages and every parameter line.
#include <gtest/gtest.h>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectSession;
using testing::Fixture;

constexpr const char* kTypeLine = "1st parameter: dinp coil ireg hreg\n";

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
    f.Run("let coil 5 0");
    EXPECT_EQ(f.Run(std::string("let coil 5 ") + word), "") << word;
    EXPECT_EQ(f.Run("print coil 4 3"), "FALSE TRUE FALSE \n") << word;
  }
  for (const char* word : {"l", "False", "0", "L", "FALSE"}) {
    f.Run("let dinp 5 1");
    EXPECT_EQ(f.Run(std::string("let dinp 5 ") + word), "") << word;
    EXPECT_EQ(f.Run("print dinp 5"), "FALSE \n") << word;
  }
  ExpectSession(f, {
      {"let coil 5 2", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"let coil 5 yes", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"let coil 5", "3rd parameter: 0 L FALSE 1 H TRUE\n", 1},
      {"print coil 5", "TRUE \n"},
      {"let Coil 5 1", kTypeLine, 1},
  });
}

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
  EXPECT_EQ(all.size(), 9999u * 2 + 1);
}

}  // namespace
}  // namespace quorvant
