// Register buffer access: let and print.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdLet(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "let");
}

CommandResult CmdPrint(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "print");
}

}  // namespace quorvant
