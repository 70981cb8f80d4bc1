// varmon: the switch, the marks and their messages.
#include <gtest/gtest.h>

#include "values/calc_test_support.h"

namespace quorvant {
namespace {

using testing::ExpectSession;
using testing::Fixture;

// Both directions of the switch run on one Fixture, so each session starts from the state the
// previous one left.
TEST(Varmon, SwitchesTheMonitor) {
  Fixture f;
  EXPECT_FALSE(f.ctx.varmonOn);
  ExpectSession(f, {
      {"varmon", "Parameter(s) required!\n", 1},
      {"varmon on", "Variable monitor mode: on\n"},
      {"varmon ON", "1st parameter: off on\n", 1},
  });
  // The refused "ON" ran after the accepted "on", so this also proves that a failed switch leaves
  // varmonOn unchanged.
  EXPECT_TRUE(f.ctx.varmonOn);
  ExpectSession(f, {{"varmon off", "Variable monitor mode: off\n"}});
  EXPECT_FALSE(f.ctx.varmonOn);
}

TEST(Varmon, MarksVariablesOnly) {
  Fixture f;
  f.Run({"var t 20", "var a", "const k 1"});
  // CmdVarmon looks up the variable before it reads the word, so "$b $a" reports the variable
  // although its second word is wrong too. A successful mark prints nothing.
  ExpectSession(f, {
      {"varmon $t on", ""},
      {"varmon $pi on", "No such variable: $pi\n", 1},
      {"varmon $k on", "No such variable: $k\n", 1},
      {"varmon $nosuch on", "No such variable: $nosuch\n", 1},
      {"varmon $a $b", "2nd parameter: off on\n", 1},  // the listed many-variable form
      {"varmon $b $a", "No such variable: $b\n", 1},
      {"varmon $a On", "2nd parameter: off on\n", 1},
      {"varmon on", "Variable monitor mode: on\n"},
      {"varmon off", "Variable monitor mode: off\n"},
  });
  const ValueTable& v = f.ctx.values;
  EXPECT_TRUE(v[v.FindVariableIndex("$t")].monitored);  // kept while switched off
  // The rows naming $a failed on their second word, before the mark is written.
  EXPECT_FALSE(v[v.FindVariableIndex("$a")].monitored);
  // Variable names match in either case, unlike the words on and off.
  EXPECT_EQ(f.Run("varmon $T off"), "");
  EXPECT_FALSE(v[v.FindVariableIndex("$t")].monitored);
}

}  // namespace
}  // namespace quorvant
