// Register image files.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdSavereg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "savereg");
}

CommandResult CmdLoadreg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "loadreg");
}

}  // namespace quorvant
