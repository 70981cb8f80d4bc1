// The timing command: classic (10 ms passes, as every serial exchange has
// always run) or fast (the pace of the line, with a response timeout).
#include "modbus/commands/device_port.h"
#include "modbus/commands/modbus_cmds.h"
#include "shell/report.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr const char* kTimingWords[] = {"classic", "fast"};

void ShowTiming(Context& ctx) {
  const ProgramSettings& s = ctx.settings;
  ctx.console.Write(ctx.Text(kTim01));
  ctx.console.Write(kTimingWords[s.timingMode == kTimingFast ? 1 : 0]);
  // TCP exchanges wait this long in either timing.
  ctx.console.Write(ctx.Text(kTim02));
  ctx.console.Write(std::to_string(s.timeoutMs));
  ctx.console.Write(ctx.Text(kTim03));
  ctx.console.NewLine();
}

}  // namespace

const char* TimingWord(uint8_t mode) { return kTimingWords[mode == kTimingFast ? 1 : 0]; }

CommandResult CmdTiming(Context& ctx, const CommandArgs& args) {
  if (!args.p[1].empty()) {
    std::optional<int> mode = WordOrReport(ctx, 1, args.p[1], {"classic", "fast"});
    if (!mode) return kFailure;
    // Fast timing without a number waits the default time; classic keeps
    // the timeout (its TCP exchanges use it).
    int timeout = *mode == kTimingFast ? kDefaultTimeoutMs : ctx.settings.timeoutMs;
    if (*mode == kTimingFast && !args.p[2].empty()) {
      std::optional<int> t = IntegerOrReport(ctx, 2, args.p[2], kMinTimeoutMs, kMaxTimeoutMs);
      if (!t) return kFailure;
      timeout = *t;
    }
    if (*mode != kTimingFast) CloseKeptPort(ctx);
    ctx.settings.timingMode = static_cast<uint8_t>(*mode);
    ctx.settings.timeoutMs = timeout;
  }
  ShowTiming(ctx);
  return kSuccess;
}

}  // namespace quorvant
