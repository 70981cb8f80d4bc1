// Register export and import.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdExpreg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "expreg");
}

CommandResult CmdImpreg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "impreg");
}

}  // namespace quorvant
