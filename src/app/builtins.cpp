// The commands without a part of their own: ver, cls and beep.
#include "app/app_cmds.h"
#include "app/startup.h"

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

}  // namespace quorvant
