// The command table: lookup by name, the further forms and their handlers,
// the family tables by name.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include "modbus/commands/modbus_cmds.h"
#include "modbus/map/map_cmds.h"
#include "testing/fixture.h"
#include "values/calc_cmds.h"

namespace quorvant {
namespace {

TEST(CommandTable, HasEveryWordOnceInLowerCase) {
  for (int i = 0; i < kCommandCount; ++i) {
    EXPECT_EQ(ProgramCommands().Find(kCommandTable[i].name), i);
    for (char c : kCommandTable[i].name) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  }
  EXPECT_EQ(ProgramCommands().Find("HELP"), -1);
}

TEST(CommandTable, FindsNoNameOutsideTheTable) {
  // Before the first name, after the last, a prefix, an extension, a gap.
  for (const char* miss : {"", "aaa", "zzz", "po", "pow3", "exi", "maps", "Map", "str"})
    EXPECT_EQ(ProgramCommands().Find(miss), -1) << miss;
}

// A line and the handler it runs.
struct RouteCase {
  const char* line;
  Handler handler;
};

TEST(CommandTable, RoutesEachFurtherFormToItsHandler) {
  testing::Fixture f;
  f.Run("var v");
  const RouteCase cases[] = {
      {"print map con0", PrintMap},
      {"print map", PrintMap},  // its handler asks for the connection
      {"print hreg 1", CmdPrint},
      {"print $v", CmdPrint},
      {"let map con0 a 1", LetMap},
      {"let map", CmdLet},             // which asks for the parameters
      {"let map @ a 1", CmdLet},       // an empty second parameter too
      {"let $v map con0 a", LetVariableFromMap},
      {"let $v map con0", LetVariableFromMap},
      {"let $v map", CmdLet},          // no connection word: the text "map"
      {"let $nosuch map con0 a", CmdLet},  // not a variable
      {"let $v hreg 1", CmdLet},
      {"read con0 map", ReadMap},
      {"read conx map a b", ReadMap},  // its handler judges the connection word
      {"read @ map", CmdRead},         // no first parameter
      {"read con0 hreg 1", CmdRead},
      {"read map con0", CmdRead},
      {"write con0 map a 1", WriteMap},
      {"write con0 hreg 1 map", CmdWrite},
      {"poll con0 map every 100", PollMap},
      {"poll con0 hreg 1", CmdPoll},
      {"copy con0 map con1 map 1", CmdCopy},  // no forms of its own
  };
  for (const RouteCase& c : cases) {
    PreparedLine prepared = PrepareLine(ProgramCommands(), c.line);
    ASSERT_EQ(prepared.kind, PreparedLine::Kind::kCommand) << c.line;
    EXPECT_EQ(ProgramCommands().HandlerFor(f.ctx, *prepared.command, prepared.args), c.handler)
        << c.line;
  }
}

// Where the routing decides, each side says what it says.
TEST(CommandTable, MapFormsSayWhatTheyAlwaysSaid) {
  testing::Fixture f;
  f.Run("var v");
  const std::pair<const char*, const char*> cases[] = {
      {"print map conx", "2nd parameter: con[0-7]\n"},
      {"print map", "Parameter(s) required!\n"},
      {"read con0 map", "con0 has no map.\n"},
      {"let $nosuch map con0 a", "1st parameter: dinp coil ireg hreg\n"},
      {"let map @ a 1", "Parameter(s) required!\n"},
      {"let $v map", ""},
      {"print $v", "map\n"},
  };
  for (const auto& [line, out] : cases) EXPECT_EQ(f.Run(line), out) << line;
}

TEST(CommandTable, EveryFamilyCommandFindsItsOperation) {
  testing::Fixture f;
  for (const CommandSpec& command : kCommandTable) {
    if (command.handler != BitFamily && command.handler != ArithFamily &&
        command.handler != StringFamily)
      continue;
    // Without parameters each one asks for them.
    EXPECT_EQ(f.Run(command.name), "Parameter(s) required!\n") << command.name;
  }
  // A family handler given a name its table lacks says so.
  CommandArgs args;
  args.command = "add";
  EXPECT_EQ(BitFamily(f.ctx, args), kFailure);
  EXPECT_EQ(f.console.Take(), "add: this command is not available yet.\n");
}

}  // namespace
}  // namespace quorvant
