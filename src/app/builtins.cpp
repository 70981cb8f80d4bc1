// The commands without a part of their own: ver, cls, beep and exit CODE.
#include "app/app_cmds.h"
#include "app/startup.h"
#include "values/value_params.h"

namespace quorvant {

CommandResult CmdVer(Context& ctx, const CommandArgs&) {
  ShowVersion(ctx, false);
  return kSuccess;
}

CommandResult CmdCls(Context& ctx, const CommandArgs&) {
  ctx.console.ClearWindow();
  ctx.console.GotoXY(1, 1);
  return kSuccess;
}

CommandResult CmdBeep(Context& ctx, const CommandArgs&) {
  ctx.console.Beep();
  return kSuccess;
}

// exit [$]CODE: the program ends as on exit, with CODE (0-255) as the exit
// code of the process, from a script file, a script run, or the prompt.
CommandResult CmdExitCode(Context& ctx, const CommandArgs& args) {
  std::optional<int> code = IntegerOrReport(ctx, 1, args.p[1], 0, 255);
  if (!code) return kFailure;
  ctx.exitCode = *code;
  return kSuccess;
}

}  // namespace quorvant
