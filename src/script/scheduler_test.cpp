// cron, date and the scheduled start of the loaded script.
#include "script/scheduler.h"

#include <gtest/gtest.h>

#include "script/script_testing.h"

namespace quorvant::testing {
namespace {

struct Scheduler : ScriptTest {
  // A script that leaves a mark per run: date prints the time.
  void LoadDateScript() {
    ctx.script.buffer.lines[0] = "date";
    ctx.script.buffer.scriptLoaded = true;
  }
  // Sets the clock and lets the scheduler look once; returns what ran.
  std::string CheckAt(int hour, int minute, int second) {
    clock.SetTime(2024, 2, 11, hour, minute, second);
    CheckSchedule(ctx);
    return console.Take();
  }
};

TEST_F(Scheduler, CronSetsResetsAndListsEntries) {
  EXPECT_EQ(Run({"cron 2 7 30", "cron 4 * *", "cron 1 23 59", "cron 1 0 5"}), "");
  EXPECT_EQ(Run("cron"),
            "  line  hour  minute  status\n"
            "    1     0      5       +\n"
            "    2     7      30      +\n"
            "    3     0      0       -\n"
            "    4     *      *       +\n");
  EXPECT_EQ(Run({"cron -r 2", "cron -r 4"}), "");
  EXPECT_EQ(Run("cron"),
            "  line  hour  minute  status\n"
            "    1     0      5       +\n"
            "    2     0      0       -\n"
            "    3     0      0       -\n"
            "    4     0      0       -\n");
  EXPECT_EQ(ctx.lastResult, kSuccess);
}

TEST_F(Scheduler, CronRefusesBadParameters) {
  const std::pair<const char*, const char*> cases[] = {
      {"cron 5 1 1", "1st parameter: 1-4\n"},
      {"cron 0 1 1", "1st parameter: 1-4\n"},
      {"cron 1 24 0", "2nd parameter: 0-23\n"},
      {"cron 1 ** 0", "2nd parameter: 0-23\n"},
      {"cron 1 0 60", "3rd parameter: 0-59\n"},
      {"cron -r", "Parameter(s) required!\n"},
      {"cron x", "1st parameter: -r\n"},
      {"cron x 1", "1st parameter: -r\n"},
      {"cron -r 5", "2nd parameter: 1-4\n"},
      // Parameters are taken literally: no value reference is resolved.
      {"cron $one 1 1", "1st parameter: 1-4\n"},
  };
  Run("const one 1");
  for (const auto& [line, output] : cases) {
    EXPECT_EQ(Run(line), output) << line;
    EXPECT_EQ(ctx.lastResult, kFailure) << line;
  }
  EXPECT_EQ(Run("cron").find('+'), std::string::npos);
}

TEST_F(Scheduler, RunsAtSecondZeroOncePerMinutePerEntry) {
  LoadDateScript();
  Run("cron 1 * *");
  EXPECT_EQ(CheckAt(9, 5, 59), "");
  EXPECT_EQ(CheckAt(9, 6, 0), "2024.2.11. 09:06:00\n");
  // Polled every 25 ms, second 0 is seen many times: one run only.
  for (int i = 0; i < 39; ++i) {
    clock.Advance(25);
    CheckSchedule(ctx);
  }
  EXPECT_EQ(console.Take(), "");
  EXPECT_EQ(CheckAt(9, 6, 1), "");
  EXPECT_EQ(CheckAt(9, 7, 0), "2024.2.11. 09:07:00\n");
  // The same minute of another day is another minute.
  clock.SetTime(2024, 2, 12, 9, 7, 0);
  CheckSchedule(ctx);
  EXPECT_EQ(console.Take(), "2024.2.12. 09:07:00\n");
}

TEST_F(Scheduler, MatchesHourAndMinute) {
  LoadDateScript();
  Run({"cron 2 7 30", "cron 3 * 45", "cron 4 8 *"});
  EXPECT_EQ(CheckAt(7, 30, 0), "2024.2.11. 07:30:00\n");
  EXPECT_EQ(CheckAt(8, 30, 0), "2024.2.11. 08:30:00\n");  // entry 4 only
  EXPECT_EQ(CheckAt(6, 30, 0), "");
  EXPECT_EQ(CheckAt(7, 31, 0), "");
  EXPECT_EQ(CheckAt(13, 45, 0), "2024.2.11. 13:45:00\n");
  Run("cron -r 2");
  EXPECT_EQ(CheckAt(7, 30, 0), "");
}

TEST_F(Scheduler, TwoEntriesOfOneMinuteRunTwiceInOrder) {
  LoadDateScript();
  Run({"cron 1 9 6", "cron 3 * *"});
  EXPECT_EQ(CheckAt(9, 6, 0), "2024.2.11. 09:06:00\n2024.2.11. 09:06:00\n");
  EXPECT_EQ(CheckAt(9, 6, 0), "");
}

TEST_F(Scheduler, NoRunWithoutALoadedScript) {
  ctx.script.buffer.lines[0] = "date";  // loaded by -r: not marked loaded
  Run("cron 1 * *");
  EXPECT_EQ(CheckAt(9, 6, 0), "");
  // Loading later in the same minute still starts it.
  ctx.script.buffer.scriptLoaded = true;
  EXPECT_EQ(CheckAt(9, 6, 0), "2024.2.11. 09:06:00\n");
  // A run that erases the script leaves nothing for the next entry.
  ctx.script.buffer.lines[0] = "erase";
  Run("cron 2 * *");
  EXPECT_EQ(CheckAt(9, 7, 0), "");
  EXPECT_FALSE(ctx.script.buffer.scriptLoaded);
  ctx.script.buffer.lines[0] = "date";
  ctx.script.buffer.scriptLoaded = true;
  // Entry 1 already ran in 09:07, entry 2 did not.
  EXPECT_EQ(CheckAt(9, 7, 0), "2024.2.11. 09:07:00\n");
}

TEST_F(Scheduler, DateShowsTheClock) {
  EXPECT_EQ(Run("date extra words"), "2024.2.11. 09:05:00\n");
  clock.SetTime(2025, 12, 31, 23, 59, 58);
  clock.Advance(1500);
  EXPECT_EQ(Run("date"), "2025.12.31. 23:59:59\n");
  EXPECT_EQ(ctx.lastResult, kSuccess);
}

}  // namespace
}  // namespace quorvant::testing
