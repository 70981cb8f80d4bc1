// run, if, for and pause.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdRun(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "run");
}

CommandResult CmdIf(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "if");
}

CommandResult CmdFor(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "for");
}

CommandResult CmdPause(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "pause");
}

}  // namespace quorvant
