// The string family: operations on operands and on the target's own text,
// the 255-character limit and the two checksums.
#include <gtest/gtest.h>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectCases;
using testing::Fixture;
using testing::kFault;
using testing::kRequired;

TEST(StringFamily, OperandsToResults) {
  ExpectCases({
      {"upcase $x abc1", "ABC1"},
      {"lowcase $x AbC1", "abc1"},
      {"upcase $x \xe9z", "\xe9Z"},  // only A-Z and a-z change
      {"length $x abc", "3"},
      {"length $x hello\\ world", "12"},  // the backslash counts
      {"length $x $pi", "16"},
      {"stritem $x hello 2", "e"},
      {"stritem $x hello 5", "o"},
      {"stritem $x hello 0", ""},  // outside the text: empty
      {"stritem $x hello 6", ""},
      {"stritem $x hello abc", ""},
      {"chr $x 65", "A"},
      {"chr $x 321", "A"},
      {"chr $x $7A", "z"},
      {"ord $x A", "65"},
      {"ord $x ABC", "65"},
      {"ord $x \xff", "255"},
      {"concat $x foo bar", "foobar"},
      {"concat $x $pi !", "3.14159265358979!"},
      {"mkcrc $x 123456789", "19255"},
      {"mkcrc $x A", "28799"},
      {"mklrc $x 0103000A0001", "241"},
      {"mklrc $x 0103", "252"},
      {"mklrc $x 01030", "252"},  // an odd last digit is ignored
      {"mklrc $x 0103000a0001", "241"},
      {"mklrc $x 01GZ", nullptr, kFault},
      {"mklrc $x 5", nullptr, kFault},  // no byte at all
  });
}

TEST(StringFamily, EditsOfTheTargetsText) {
  ExpectCases({
      {"strdel $x 2 3", "aef"},
      {"strdel $x 0 3", "abcdef"},
      {"strdel $x 7 1", "abcdef"},
      {"strdel $x 2 0", "abcdef"},
      {"strdel $x 5 99", "abcd"},
      {"strdel $x 1 6", ""},
      {"strins $x 3 XY", "abXYcdef"},
      {"strins $x 99 XY", "abcdefXY"},
      {"strins $x 7 XY", "abcdefXY"},
      {"strins $x 0 XY", "XYabcdef"},
      {"strins $x -5 XY", "XYabcdef"},
      {"strfind $x cd", "3"},
      {"strfind $x abcdef", "1"},
      {"strfind $x zz", "0"},
      {"strfind $x CD", "0"},
  }, {"let $x abcdef"});
  ExpectCases({
      {"strrepl $x X -", "a-b-c"},
      {"strrepl $x x -", "aXbXc"},
      {"strrepl $x X XX", "aXXbXXc"},  // inserted text is not scanned again
      {"strrepl $x aX a", "abXc"},
      {"strrepl $x XbX $pi", "a3.14159265358979c"},
  }, {"let $x aXbXc"});
}

TEST(StringFamily, ParametersAndTargets) {
  ExpectCases({
      {"upcase $x", nullptr, kRequired},
      {"stritem $x hello", nullptr, kRequired},
      {"concat $x a", nullptr, kRequired},
      {"strdel $x 1", nullptr, kRequired},
      {"strins $x 1", nullptr, kRequired},
      {"strrepl $x a", nullptr, kRequired},
      {"strfind $x", nullptr, kRequired},
      {"upcase $nosuch a", nullptr, "No such variable: $nosuch\n"},
      {"concat $euler a b", nullptr, "No such variable: $euler\n"},
      {"concat $x a b c", "ab"},
  });
}

TEST(StringFamily, EscapedBlanksStayInTheStoredText) {
  Fixture f;
  f.Run({"var x", "concat $x a\\ b c"});
  int x = f.ctx.values.FindVariableIndex("$x");
  EXPECT_EQ(f.ctx.values[x].value, "a\\ bc");
  EXPECT_EQ(f.Value("x"), "a bc");  // read back through a reference
  f.Run("strins $x 1 \\ z");
  EXPECT_EQ(f.ctx.values[x].value, "\\ za\\ bc");
}

TEST(StringFamily, ResultsAreCutAt255) {
  // A command line holds at most 255 characters, so long texts come from variables.
  Fixture f;
  std::string a(200, 'a'), b(200, 'b');
  f.Run({"var x"});
  f.Run("var a " + a);
  f.Run("var b " + b);
  f.Run("concat $x $a $b");
  EXPECT_EQ(f.Value("x"), a + std::string(55, 'b'));
  f.Run("strins $x 1 XY");
  EXPECT_EQ(f.Value("x"), "XY" + a + std::string(53, 'b'));
  f.Run("strins $x 999 Z");
  EXPECT_EQ(f.Value("x"), "XY" + a + std::string(53, 'b'));
  f.Run("strrepl $x a $b");
  EXPECT_EQ(f.Value("x"), "XY" + std::string(253, 'b'));
}

}  // namespace
}  // namespace quorvant
