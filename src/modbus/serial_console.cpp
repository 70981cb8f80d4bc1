// The serial console commands.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

// Registers three serial console commands as handlers that ignore their arguments and return what
// NotAvailable gives for their own command name, without touching a port.
CommandResult CmdSercons(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "sercons");
}

CommandResult CmdSerread(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "serread");
}

CommandResult CmdSerwrite(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "serwrite");
}

}  // namespace quorvant
