// applog: the record format, the file name and the appending.
#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

using Applog = FolderFixture;

TEST_F(Applog, AppendsOneCrLfRecordPerCall) {
  Run({"var three 3", "var msg Valve\\ open"});
  // The ".txt" is replaced, so this and the calls naming plain "events" all write to events.log.
  EXPECT_EQ(Run("applog events.txt \"Pump\\ $$1\\ started.\" 1 $three"), "");
  EXPECT_EQ(ctx.lastResult, kSuccess);
  clock.Advance(61000);
  // A text naming a variable writes its value; an unknown word is literal.
  Run({"applog events $msg 2", "applog events.txt nosuch 0", "applog events \"x\" 6",
       "applog events \"$$5|$$2|$$1\" 4 a"});
  // 61000 ms on the fake clock moves the time to 09:06:01. Level names are padded to seven
  // characters; level 6 has none, which leaves two blanks before "x". Only $$1 to $$4 are filled:
  // "$$5" stays as typed, and "$$2" becomes empty because no second value was given.
  EXPECT_EQ(ReadFile(Project() / "events.log"),
            "2024.2.11. 09:05:00 MESSAGE Pump 3 started.\r\n"
            "2024.2.11. 09:06:01 WARNING Valve open\r\n"
            "2024.2.11. 09:06:01 NOTE    nosuch\r\n"
            "2024.2.11. 09:06:01  x\r\n"
            "2024.2.11. 09:06:01 DEBUG   $$5||a\r\n");
}

TEST_F(Applog, ExtensionBecomesLogAndTypedFoldersStay) {
  // Only the last extension goes: "a.b" is kept as the name.
  Run("applog a.b.txt \"t\" 3");
  // A path with a folder is used as typed instead of being placed in the project folder.
  Run("applog " + dir.string() + "/sub.dat \"t\" 0");
  EXPECT_EQ(ReadFile(Project() / "a.b.log"), "2024.2.11. 09:05:00 ERROR   t\r\n");
  EXPECT_EQ(ReadFile(dir / "sub.log"), "2024.2.11. 09:05:00 NOTE    t\r\n");
  // Every occurrence of the extension's text in the name is replaced.
  Run("applog x.txtx.txt \"t\" 0");
  EXPECT_TRUE(std::filesystem::exists(Project() / "x.logx.log"));
}

TEST_F(Applog, FailuresWriteNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"applog", "Parameter(s) required!\n"},
      {"applog only", "Parameter(s) required!\n"},
      {"applog f \"t\"", "3rd parameter: 0-7\n"},
      {"applog f \"t\" 8", "3rd parameter: 0-7\n"},
      {"applog f \"t\" -1", "3rd parameter: 0-7\n"},
  };
  // A missing level is reported like one out of range, since an empty third parameter is no
  // integer from 0 to 7.
  for (const auto& [line, output] : cases) {
    EXPECT_EQ(Run(line), output) << line;
    EXPECT_EQ(ctx.lastResult, kFailure) << line;
  }
  // The level is checked before the file is opened, so a refused call does not even leave an empty
  // log.
  EXPECT_FALSE(std::filesystem::exists(Project() / "f.log"));
  std::string bad = dir.string() + "/none/f.log";
  // The folder "none" does not exist and is not created, so the append fails; the message shows
  // the path with ".log" already added.
  EXPECT_EQ(Run("applog " + dir.string() + "/none/f \"t\" 1"),
            "Cannot write log record to " + bad + "!\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
}

}  // namespace
}  // namespace quorvant::testing
