// The scheduler table with cron, its check in the console's idle wait, and date.
#include "script/scheduler.h"

#include "script/script_buffer.h"
#include "script/script_cmds.h"
#include "shell/dispatcher.h"
#include "shell/report.h"
#include "values/numeral.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// Lies outside both 0-23 and 0-59, so it cannot be mistaken for a real hour or minute, and still
// fits the uint8_t fields.
constexpr uint8_t kAny = 255;

// Minutes since 1970-01-01 of a local time, to tell one minute from another.
int64_t MinuteCount(const LocalTime& t) {
  // Days from the civil date (proleptic Gregorian calendar).
  int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months count from March = 0, which puts February, with its leap day, at the end of the year;
  // January and February therefore belong to the previous year.
  int64_t mp = (t.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the offset that makes 1970-01-01 day 0. For
  // that date era is 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  int64_t days = era * 146097 + doe - 719468;
  return (days * 24 + t.hour) * 60 + t.minute;
}

// cron reads its numbers literally: no value reference is resolved.
std::optional<int> LiteralOrReport(Context& ctx, int ordinal, const std::string& text, int lo,
                                   int hi) {
  // The fallback -1 is below every lo passed in this file, so text that is not a number fails the
  // same range check.
  int32_t v = ReadInteger(text, -1);
  if (v < lo || v > hi) {
    SayParameter(ctx, ordinal, " " + std::to_string(lo) + "-" + std::to_string(hi));
    return std::nullopt;
  }
  return v;
}

std::optional<int> TimeFieldOrReport(Context& ctx, int ordinal, const std::string& text, int hi) {
  // The star skips the range check; a typed 255 does not, and is refused because hi is 23 or 59.
  if (text == "*") return kAny;
  return LiteralOrReport(ctx, ordinal, text, 0, hi);
}

std::string FieldText(uint8_t value) { return value == kAny ? "*" : std::to_string(value); }

// Columns follow the header widths, so a translated header moves its values.
void ListSchedule(Context& ctx) {
  Console& con = ctx.console;
  const int l1 = static_cast<int>(ctx.Text(kMsg34).size());
  const int l2 = static_cast<int>(ctx.Text(kMsg35).size());
  const int l3 = static_cast<int>(ctx.Text(kMsg36).size());
  const int l4 = static_cast<int>(ctx.Text(kMsg37).size());
  const int headers[4] = {3, 1 + l1 + 4, 1 + l1 + l2 + 6, 1 + l1 + l2 + l3 + 8};
  const int values[4] = {headers[0] + l1 / 2, headers[1] + l2 / 2, headers[2] + l3 / 2,
                         headers[3] + l4 / 2};
  auto row = [&](const int* columns, const std::string (&texts)[4]) {
    con.Write(" ");
    int y = con.WhereY();
    for (int i = 0; i < 4; ++i) {
      con.GotoXY(columns[i], y);
      con.Write(texts[i]);
    }
    con.NewLine();
  };
  row(headers, {ctx.Text(kMsg34), ctx.Text(kMsg35), ctx.Text(kMsg36), ctx.Text(kMsg37)});
  for (int i = 0; i < 4; ++i) {
    const ScheduleEntry& e = ctx.script.schedule.entries[i];
    row(values, {std::to_string(i + 1), FieldText(e.hour), FieldText(e.minute),
                 e.enabled ? "+" : "-"});
  }
}

}  // namespace

std::string DateTimeText(const LocalTime& t) {
  auto two = [](int v) { return PadLeftZeros(2, std::to_string(v)); };
  return std::to_string(t.year) + "." + std::to_string(t.month) + "." + std::to_string(t.day) +
         ". " + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

void CheckSchedule(Context& ctx) {
  const LocalTime now = ctx.clock.Now();
  if (now.second != 0) return;
  const int64_t minute = MinuteCount(now);
  for (int i = 0; i < 4; ++i) {
    const ScheduleEntry& e = ctx.script.schedule.entries[i];
    if (!e.enabled) continue;
    if (e.hour != kAny && e.hour != now.hour) continue;
    if (e.minute != kAny && e.minute != now.minute) continue;
    if (ctx.script.schedule.lastRunMinute[i] == minute) continue;
    // Checked for each entry: the run of an earlier one may have erased the script.
    if (!ctx.script.buffer.scriptLoaded) return;
    ctx.script.schedule.lastRunMinute[i] = minute;
    Dispatch(ctx, "run");
  }
}

CommandResult CmdCron(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty()) {
    ListSchedule(ctx);
    return kSuccess;
  }
  if (p[2].empty()) {
    if (p[1] == "-r") return Fail(ctx, kErr05);  // the entry number is missing
    return ParameterFailure(ctx, 1, " -r");
  }
  if (p[3].empty()) {
    if (p[1] != "-r") return ParameterFailure(ctx, 1, " -r");
    auto entry = LiteralOrReport(ctx, 2, p[2], 1, 4);
    if (!entry) return kFailure;
    ctx.script.schedule.entries[*entry - 1] = ScheduleEntry{};
    return kSuccess;
  }
  auto entry = LiteralOrReport(ctx, 1, p[1], 1, 4);
  if (!entry) return kFailure;
  auto hour = TimeFieldOrReport(ctx, 2, p[2], 23);
  if (!hour) return kFailure;
  auto minute = TimeFieldOrReport(ctx, 3, p[3], 59);
  if (!minute) return kFailure;
  ctx.script.schedule.entries[*entry - 1] =
      ScheduleEntry{1, static_cast<uint8_t>(*hour), static_cast<uint8_t>(*minute)};
  return kSuccess;
}

CommandResult CmdDate(Context& ctx, const CommandArgs&) {
  ctx.console.WriteLine(DateTimeText(ctx.clock.Now()));
  return kSuccess;
}

}  // namespace quorvant
