// exphis: the batch-compatible history script.
#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

using Exphis = FolderFixture;

TEST_F(Exphis, WritesHeaderHistoryAndClosingLabelWithCrLf) {
  std::string path = (Project() / "hist.bat").string();
  // The .txt extension gives way to .bat, and with an empty history the file holds just the
  // header, two blank lines and the closing label.
  EXPECT_EQ(Run("exphis hist.txt"), "Command line history has exported to " + path + ".\n");
  EXPECT_EQ(ReadFile(path), "@quorvant -r %0\r\n@goto :eof\r\n\r\n\r\n:eof\r\n");

  ctx.history.Add("var x 1");
  ctx.history.Add("nosuch");  // failed lines are exported like any other
  // Set directly, leaving the slots between unused; the export skips empty slots, so date follows
  // nosuch without a gap.
  ctx.history.lines[10] = "date";
  // The first export left hist.bat in place, so the second one asks before overwriting it.
  console.Feed("y");
  EXPECT_EQ(Run("exphis hist"), "File exist, overwrite? (y/n)\n"
                                "Command line history has exported to " + path + ".\n");
  EXPECT_EQ(ReadFile(path),
            "@quorvant -r %0\r\n@goto :eof\r\n\r\nvar x 1\r\nnosuch\r\ndate\r\n\r\n:eof\r\n");
}

TEST_F(Exphis, NoAnswerKeepsTheFileAndFailuresReport) {
  std::string path = dir.string() + "/h.bat";
  WriteFile(path, "old");
  console.Feed("N");
  EXPECT_EQ(Run("exphis " + dir.string() + "/h"), "File exist, overwrite? (y/n)\n");
  // Declining the overwrite counts as success, not as a failed command.
  EXPECT_EQ(ctx.lastResult, kSuccess);
  EXPECT_EQ(ReadFile(path), "old");

  // The folder "none" does not exist, so no overwrite question appears and the write itself fails.
  std::string bad = dir.string() + "/none/h.bat";
  EXPECT_EQ(Run("exphis " + dir.string() + "/none/h.x"),
            "Cannot export command line history to " + bad + "!\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
  EXPECT_EQ(Run("exphis"), "Parameter(s) required!\n");
}

}  // namespace
}  // namespace quorvant::testing
