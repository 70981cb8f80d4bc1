// set, get and reset of devices, protocols, connections and the project name.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdSet(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "set");
}

CommandResult CmdGet(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "get");
}

CommandResult CmdReset(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "reset");
}

}  // namespace quorvant
