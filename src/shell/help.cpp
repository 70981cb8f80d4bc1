// The help command.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdHelp(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "help");
}

}  // namespace quorvant
