// Tab completion: what fits the place of the word, from the usage texts, the
// tables that are set and the maps that are bound.
#include "app/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/commands/modbus_state.h"
#include "modbus/map/map_binding.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

using Words = std::vector<std::string>;

TEST(Completion, OffersWhatFitsThePlaceOfTheWord) {
  testing::Fixture f;
  Context& ctx = f.ctx;
  ctx.modbus.tables.connections[0].valid = 1;
  ctx.modbus.tables.connections[3].valid = 1;
  MapBinding& map = ctx.maps[3].emplace();
  for (const char* name : {"voltage", "frequency", "valve"}) {
    MapPoint point;
    point.name = name;
    map.points.push_back(point);
  }
  const Words types = {"f32", "f64", "s16", "s32", "s64", "u16", "u32", "u64"};
  const Words trailing = {"as", "csv", "every", "mqtt", "times"};
  struct Case {
    const char* line;
    Words candidates;
  };
  const Case cases[] = {
      {"poll con0 hreg 1 10 ", trailing},
      {"poll con0 hreg 1 ", trailing},  // COUNT may be left out
      {"poll con0 hreg 1 10 every 100 csv t ", trailing},  // in any order
      {"poll con0 hreg 1 10 as ", types},
      {"poll con0 hreg 1 10 as s32 ", {"abcd", "as", "badc", "cdab", "csv", "dcba", "every",
                                       "mqtt", "times"}},
      {"poll con0 hreg 1 10 mqtt j", {"json"}},
      {"poll c", {"con0", "con3"}},
      {"poll con0 ", {"coil", "dinp", "hreg", "ireg", "map"}},
      {"read ", {"con0", "con3"}},  // not the words after "read" in prose
      {"read con3 ", {"coil", "dinp", "hreg", "ireg", "map"}},
      {"read con3 map ", {"frequency", "valve", "voltage"}},
      {"read con3 map voltage v", {"valve", "voltage"}},
      {"print map con3 v", {"valve", "voltage"}},
      {"let $x map con3 f", {"frequency"}},
      {"let map con3 ", {"frequency", "valve", "voltage"}},
      {"write con3 map fr", {"frequency"}},
      {"write con3 map valve 1 x ", {}},  // a remark after the form is no part of it
      {"poll con3 map ", {"csv", "every", "frequency", "mqtt", "times", "valve", "voltage"}},
      {"print map con0 ", {}},  // no map bound there
      {"print ", {"coil", "dinp", "hreg", "ireg", "map"}},
      {"set con0 ", {"dev0", "dev1", "dev2", "dev3", "dev4", "dev5", "dev6", "dev7"}},
      {"set pro2 ", {"ascii", "rtu", "tcp", "tls"}},
      {"mqtt pub t 1 ", {"qos", "retain"}},
      {"mqtt pub t 1 qos ", {"0", "1"}},
      {"timing f", {"fast"}},
      {"timing fast 100 ", {}},
      {"help mbp", {"mbping"}},
      {"if $a = 1 then print m", {"map"}},  // the rest is a command line
      {"for $i 1 to 3 do re", {"read", "reset"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteWord(ctx, c.line).candidates, c.candidates) << c.line;
  }
  // The word completed is the last one, inside the command after "then" too.
  EXPECT_EQ(CompleteWord(ctx, "if $a = 1 then print m").wordStart, 21u);
}

TEST(Completion, ReadsTheFormsOfAUsageText) {
  const std::string usage =
      "cmd con? a|b [x [$]N] [y] [z FILE]\r\n"
      "  cmd con? c NAME ...\r\n"
      "  TYPE: s1|s2 (the words; and more)\r\n"
      "Notes:\r\n  - cmd takes counts of things.";
  struct Case {
    Words typed;
    Words keywords;
    bool file;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{"con1"}, {"a", "b", "c"}, false},
      {{"dev1"}, {}, false},  // no form takes it
      {{"con1", "a"}, {"x", "y", "z"}, false},
      {{"con1", "a", "z"}, {}, true},
      {{"con1", "a", "y", "x", "5"}, {"x", "y", "z"}, false},
      {{"con1", "c", "n1", "n2"}, {}, false},
  };
  for (const Case& c : cases) {
    Expected e = ExpectedAt("cmd", usage, c.typed, false);
    EXPECT_EQ(e.keywords, c.keywords) << ::testing::PrintToString(c.typed);
    EXPECT_EQ(e.file, c.file) << ::testing::PrintToString(c.typed);
  }
  EXPECT_EQ(ExpectedAt("cmd", usage, {}, false).entries, Words{"con"});
}

}  // namespace
}  // namespace quorvant
