// The script buffer commands.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdLoadscr(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "loadscr");
}

CommandResult CmdSavescr(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "savescr");
}

CommandResult CmdList(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "list");
}

CommandResult CmdErase(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "erase");
}

}  // namespace quorvant
