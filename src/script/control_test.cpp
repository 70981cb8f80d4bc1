// run, if, for and pause.
#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

// The fake clock's time, as date shows it.
const std::string kDate = "2024.2.11. 09:05:00\n";

std::string Times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

struct Control : ScriptTest {
  void Load(std::initializer_list<const char*> lines) {
    ctx.script.buffer.Clear();
    int slot = 0;
    for (const char* line : lines) ctx.script.buffer.lines[slot++] = line;
    ctx.script.buffer.scriptLoaded = true;
    ctx.script.buffer.lineCount = slot;
  }
};

struct LineCase {
  const char* line;
  std::string output;
  CommandResult result;
};

TEST_F(Control, IfComparesBySignAndRunsTheRestOfTheLine) {
  Run({"var i", "var a 4", "const max 5"});
  const LineCase cases[] = {
      {"if 5 => 3 then date", kDate, 0},
      {"if 3 => 3 then date", kDate, 0},
      {"if 2 => 3 then date", "", 0},
      {"if 2 < 3 then date", kDate, 0},
      {"if 3 < 3 then date", "", 0},
      {"if 3 <= 3 then date", kDate, 0},
      {"if 4 <= 3 then date", "", 0},
      {"if 0 = 0 THEN date", kDate, 0},
      {"if 65535 > 65534 Then date", kDate, 0},
      {"if 2 > 2 then date", "", 0},
      {"if 2 <> 3 then date", kDate, 0},
      {"if 3 <> 3 then date", "", 0},
      {"if $a < $max then date", kDate, 0},
      {"if $max < $a then date", "", 0},
      {"if $MAX => $a then date", kDate, 0},
      // Nesting: the command of the outer if is the inner one.
      {"if 1 = 1 then if 2 = 2 then date", kDate, 0},
      {"if 1 = 1 then if 2 = 3 then date", "", 0},
      {"if 1 = 1 then for $i 1 to 2 do date", kDate + kDate, 0},
      // Nothing after the keyword: no command.
      {"if 1 = 1 then", "", 0},
      {"if 5 >= 3 then date", "2nd parameter: < <= = => > <>\n", 1},
      {"if 70000 = 1 then date", "1st parameter: 0-65535\n", 1},
      {"if -1 = 1 then date", "1st parameter: 0-65535\n", 1},
      {"if $nosuch = 1 then date", "1st parameter: 0-65535\n", 1},
      {"if 1 = x then date", "3rd parameter: 0-65535\n", 1},
      {"if 1 = 1 than date", "4th parameter:  then\n", 1},
      {"if 1 = 1", "Parameter(s) required!\n", 1},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Run(c.line), c.output) << c.line;
    EXPECT_EQ(ctx.lastResult, c.result) << c.line;
    EXPECT_EQ(ctx.values[0].value, std::to_string(c.result)) << c.line;  // $?
  }
}

TEST_F(Control, IfReportsItsOwnResultAfterAFailingCommand) {
  EXPECT_EQ(Run("if 1 = 1 then run"), "No script loaded.\n");
  EXPECT_EQ(ctx.lastResult, kSuccess);
}

TEST_F(Control, ForCountsWithFixedBounds) {
  Run("var i 7");
  const LineCase cases[] = {
      {"for $i 1 to 3 do if $i = 2 then date", kDate, 0},
      {"for $i 1 TO 2 DO date", kDate + kDate, 0},
      {"for $i 65535 to 65535 do date", kDate, 0},
      {"for $i 5 to 1 do date", "", 0},
      // The inner loop sets $i to 9, the outer one still makes three passes.
      {"for $i 1 to 3 do for $i 7 to 9 do date", Times(kDate, 9), 0},
      {"for $x 1 to 2 do date", "No such variable: $x\n", 1},
      {"for i 1 to 2 do date", "No such variable: i\n", 1},
      {"for $i 70000 to 2 do date", "2nd parameter: 0-65535\n", 1},
      {"for $i 1 til 2 do date", "3rd parameter:  to\n", 1},
      {"for $i 1 to x do date", "4th parameter: 0-65535\n", 1},
      {"for $i 1 to 2 then date", "5th parameter:  do\n", 1},
      {"for $i 1 to 2", "Parameter(s) required!\n", 1},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Run(c.line), c.output) << c.line;
    EXPECT_EQ(ctx.lastResult, c.result) << c.line;
  }
  EXPECT_EQ(Value("i"), "9");
  Run("for $i 0 to 4 do");
  EXPECT_EQ(Value("i"), "4");
  Run("for $i 9 to 8 do date");
  EXPECT_EQ(Value("i"), "4");
}

TEST_F(Control, RunExecutesEveryLineOnceWithoutJumps) {
  Load({"date", "# date", "goto x", "label x", "exit", "", "if 1 = 1 then date"});
  const std::string refused = "This command can only be used in a script!\n";
  EXPECT_EQ(Run("run"), kDate + refused + refused + kDate);
  EXPECT_EQ(ctx.lastResult, kSuccess);
  // Each slot is read when it is reached: erase empties what follows.
  Load({"erase", "date"});
  EXPECT_EQ(Run("run"), "");
  Load({});
  EXPECT_EQ(Run("run"), "");
  EXPECT_EQ(ctx.lastResult, kSuccess);
}

TEST_F(Control, ExitWithACodeEndsTheRunAndEveryLoopAroundIt) {
  Load({"date", "exit", "var i", "for $i 1 to 5 do if $i = 2 then exit 3", "date"});
  EXPECT_EQ(Run("run"), kDate);
  EXPECT_EQ(ctx.exitCode, 3);
  EXPECT_EQ(Value("i"), "2");
  EXPECT_EQ(Run("date"), "");  // no further line runs
}

TEST_F(Control, ExitTakesCodesFrom0To255) {
  Run("var c 255");
  for (const char* bad : {"exit 256", "exit -1", "exit x", "exit $nosuch"}) {
    EXPECT_EQ(Run(bad), "1st parameter: 0-255\n") << bad;
    EXPECT_EQ(ctx.lastResult, kFailure) << bad;
    EXPECT_FALSE(ctx.exitCode) << bad;
  }
  EXPECT_EQ(Run("exit"), "");  // plain exit is the caller's, its result kept
  EXPECT_EQ(ctx.lastResult, kFailure);
  EXPECT_FALSE(ctx.exitCode);
  Run("exit $c");
  EXPECT_EQ(ctx.exitCode, 255);
}

TEST_F(Control, RunTokenizesOnceButFollowsEveryChangeOfALine) {
  Run({"var s 0", "var i"});
  Load({"add $s $s 1", "for $i 1 to 3 do add $s $s $i"});
  EXPECT_EQ(Run("run"), "");
  EXPECT_EQ(Value("s"), "7");
  // A slot changed in place (as edit does) runs its new text; a slot emptied
  // runs nothing; references are read anew on each pass.
  ctx.script.buffer.lines[0] = "mul $s $s 10";
  ctx.script.buffer.lines[1].clear();
  ctx.script.buffer.lines[2] = "sub $s $s 1";
  EXPECT_EQ(Run("run"), "");
  EXPECT_EQ(Value("s"), "69");
  ctx.script.buffer.lines[0] = "nosuch";
  EXPECT_EQ(Run("run"), "No such command!\n");
  EXPECT_EQ(Value("s"), "68");
  // A line that replaces the buffer while it (and the loop it is in) runs.
  Load({"for $i 1 to 2 do erase", "date"});
  EXPECT_EQ(Run("run"), "");
  EXPECT_FALSE(ctx.script.buffer.scriptLoaded);
}

TEST_F(Control, RunStepModeWaitsForAKeyAfterEachLine) {
  Load({"date", "# comment", "date"});
  // An arrow key is one key press.
  console.Feed("a\x1b[Ab" "r");
  EXPECT_EQ(Run("run -s"), kDate + kDate);
  EXPECT_EQ(console.ReadKey(), 'r');
  // Any other parameter is ignored.
  console.Feed("x");
  EXPECT_EQ(Run("run -x"), kDate + kDate);
  EXPECT_EQ(console.ReadKey(), 'x');
}

TEST_F(Control, NestedRunsStopAtSixteenLevels) {
  const std::string refused = "Scripts nested too deeply: run refused at 16 levels!\n";
  Load({"run"});
  EXPECT_EQ(Run("run"), refused);
  EXPECT_EQ(ctx.script.runDepth, 0);
  // Through if, each level goes on below the refused line.
  Load({"if 1 = 1 then run", "date"});
  EXPECT_EQ(Run("run"), refused + Times(kDate, 16));
  Run("var i");
  Load({"for $i 1 to 1 do run"});
  EXPECT_EQ(Run("run"), refused);
  EXPECT_EQ(ctx.script.runDepth, 0);
}

TEST_F(Control, PauseWaitsSecondsOnTheClockOrForAKey) {
  int64_t before = clock.MonotonicMs();
  EXPECT_EQ(Run({"pause 70", "const t 2", "pause $t"}), "");
  EXPECT_EQ(clock.MonotonicMs() - before, 72000);
  for (const char* bad : {"pause 0", "pause -1", "pause 65536", "pause x"}) {
    EXPECT_EQ(Run(bad), "1st parameter: 1-65535\n") << bad;
    EXPECT_EQ(ctx.lastResult, kFailure);
  }
  console.Feed("\x1b[5~q");
  EXPECT_EQ(Run("pause"), "");
  EXPECT_EQ(console.ReadKey(), 'q');
  // At the end of piped input the wait for a key ends at once.
  EXPECT_EQ(Run("pause"), "");
  EXPECT_EQ(ctx.lastResult, kSuccess);
}

}  // namespace
}  // namespace quorvant::testing
