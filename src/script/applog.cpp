// applog: appends one timestamped, levelled record to a log file. The file is
// opened and closed for every record, so the log survives a crash and other
// programs may read it meanwhile.
#include "script/scheduler.h"
#include "script/script_cmds.h"
#include "script/script_io.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// Levels 5 to 7 have no name.
constexpr const char* kLogLevelNames[8] = {"NOTE   ", "MESSAGE", "WARNING", "ERROR  ",
                                           "DEBUG  ", "",        "",        ""};

}  // namespace

CommandResult CmdApplog(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty() || p[2].empty()) return Fail(ctx, kErr05);
  std::string text = Unquote(p[2]);
  if (text.empty()) text = ctx.values.ResolveValue(p[2]);
  auto level = IntegerOrReport(ctx, 3, p[3], 0, 7);
  if (!level) return kFailure;
  std::string path = FilePathFor(ctx, p[1], ".log");

  std::string record =
      DateTimeText(ctx.clock.Now()) + " " + kLogLevelNames[*level] + " " + text;
  // In order: a value that itself holds "$$2" is filled by the second value.
  for (int n = 1; n <= 4; ++n)
    record = ReplaceAll(std::move(record), "$$" + std::to_string(n),
                        ctx.values.ResolveValue(p[3 + n]));
  record += kFileLineEnd;
  // A record the disk has no room for is left out whole.
  if (!AppendToFile(path, record).ok()) return Fail(ctx, kErr36, path + "!");
  return kSuccess;
}

}  // namespace quorvant
