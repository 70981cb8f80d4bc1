// The script buffer commands: loadscr, savescr, list and erase.
#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

using ScriptCommands = FolderFixture;

// Gaps between slots vanish here, so a comparison with this result checks order and content but
// not slot numbers. Tests that depend on a position index `lines` directly or read the output of
// `list`.
std::vector<std::string> StoredLines(const ScriptBuffer& b) {
  std::vector<std::string> out;
  for (const std::string& line : b.lines)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Counting starts at 1, so slot n holds "var v" followed by n + 1; slot 1023 is expected to hold
// "var v1024".
std::string Lines(int count, const std::string& end) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "var v" + std::to_string(i) + end;
  return text;
}

TEST_F(ScriptCommands, LoadsCrLfAndLfFilesAlikeAndKeepsComments) {
  const std::vector<std::string> want = {"date", "run -s  ", "# note", "@x"};
  for (const char* end : {"\n", "\r\n"}) {
    std::string e = end;
    WriteFile(dir / "in.scr",
              "date" + e + e + "\t  run -s  " + e + " \t " + e + "  # note" + e + "@x");
    EXPECT_EQ(Run("loadscr " + dir.string() + "/in.scr"), "");
    EXPECT_EQ(StoredLines(ctx.script.buffer), want) << "line end " << (e.size() == 2 ? "CR LF" : "LF");
    EXPECT_TRUE(ctx.script.buffer.scriptLoaded);
    EXPECT_EQ(ctx.script.buffer.lineCount, 4);
    EXPECT_EQ(ctx.lastResult, kSuccess);
  }
}

TEST_F(ScriptCommands, BareNameLivesInTheProjectFolderCreatedOnDemand) {
  EXPECT_FALSE(std::filesystem::exists(Project()));
  EXPECT_EQ(Run("loadscr prog.scr"), "Cannot load script from " + Project().string() + "/prog.scr\n");
  EXPECT_TRUE(std::filesystem::is_directory(Project()));
  WriteFile(Project() / "prog.scr", "date\n");
  // The name goes through value references; no extension is added.
  Run({"const name prog.scr", "loadscr $name"});
  EXPECT_EQ(StoredLines(ctx.script.buffer), std::vector<std::string>{"date"});
  ctx.projectName = "plant1";
  Run("savescr copy");
  EXPECT_EQ(ReadFile(dir / "plant1" / "copy"), "date\r\n");
}

TEST_F(ScriptCommands, BufferHoldsExactly1024Lines) {
  WriteFile(dir / "full.scr", Lines(1024, "\r\n"));
  EXPECT_EQ(Run("loadscr " + dir.string() + "/full.scr"), "");
  EXPECT_EQ(ctx.script.buffer.lineCount, 1024);
  EXPECT_EQ(ctx.script.buffer.lines[1023], "var v1024");

  WriteFile(dir / "short.scr", "date\n");
  Run("loadscr " + dir.string() + "/short.scr");
  WriteFile(dir / "over.scr", Lines(1025, "\n"));
  EXPECT_EQ(Run("loadscr " + dir.string() + "/over.scr"), "Script buffer is full!\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
  // The first 1024 lines stay; the flags keep what the last good load set.
  EXPECT_EQ(ctx.script.buffer.lines[1023], "var v1024");
  EXPECT_EQ(ctx.script.buffer.lineCount, 1);
  EXPECT_TRUE(ctx.script.buffer.scriptLoaded);
}

TEST_F(ScriptCommands, FailedLoadLeavesAnEmptyBufferStillMarkedLoaded) {
  WriteFile(dir / "a.scr", "date\ndate\n");
  Run("loadscr " + dir.string() + "/a.scr");
  std::string missing = dir.string() + "/missing.scr";
  EXPECT_EQ(Run("loadscr " + missing), "Cannot load script from " + missing + "\n");
  EXPECT_EQ(Run("loadscr " + dir.string()), "Cannot load script from " + dir.string() + "\n");
  EXPECT_TRUE(StoredLines(ctx.script.buffer).empty());
  EXPECT_EQ(Run("list"), "");
  EXPECT_EQ(ctx.lastResult, kSuccess);
  EXPECT_EQ(Run("loadscr"), "Parameter(s) required!\n");
}

TEST_F(ScriptCommands, ListShowsLineNumbersOfTheSlots) {
  EXPECT_EQ(Run("list"), "No script loaded.\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
  WriteFile(dir / "a.scr", "date\n\n  # c\nrun\n");
  Run("loadscr " + dir.string() + "/a.scr");
  ctx.script.buffer.lines[9] = "cron";  // as edit may leave it
  EXPECT_EQ(Run("list"), "0001 date\n0002 # c\n0003 run\n0010 cron\n");
}

TEST_F(ScriptCommands, SavescrWritesCrLfAndAsksBeforeOverwriting) {
  std::string path = dir.string() + "/out.scr";
  // Not loaded: an empty buffer gives an empty file.
  EXPECT_EQ(Run("savescr " + path), "");
  EXPECT_EQ(ReadFile(path), "");
  ctx.script.buffer.lines[0] = "date";
  ctx.script.buffer.lines[5] = "run -s ";
  console.Feed("xn");
  EXPECT_EQ(Run("savescr " + path), "File exist, overwrite? (y/n)\n");
  EXPECT_EQ(ctx.lastResult, kSuccess);
  EXPECT_EQ(ReadFile(path), "");
  console.Feed("Y");
  Run("savescr " + path);
  EXPECT_EQ(ReadFile(path), "date\r\nrun -s \r\n");
  // At the end of piped input the question is answered n.
  Run("savescr " + path);
  EXPECT_EQ(ReadFile(path), "date\r\nrun -s \r\n");

  std::string bad = dir.string() + "/no/such/folder.scr";
  EXPECT_EQ(Run("savescr " + bad), "Cannot save script to " + bad + "\n");
  EXPECT_EQ(ctx.lastResult, kFailure);
  EXPECT_EQ(Run("savescr"), "Parameter(s) required!\n");
}

TEST_F(ScriptCommands, EraseEmptiesTheBufferAndKeepsLineCount) {
  WriteFile(dir / "a.scr", "date\ndate\n");
  Run("loadscr " + dir.string() + "/a.scr");
  EXPECT_EQ(Run({"erase", "list", "run"}), "No script loaded.\nNo script loaded.\n");
  EXPECT_TRUE(StoredLines(ctx.script.buffer).empty());
  EXPECT_EQ(ctx.script.buffer.lineCount, 2);
}

}  // namespace
}  // namespace quorvant::testing
