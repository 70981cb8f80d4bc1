// Connection settings files.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdSavecfg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "savecfg");
}

CommandResult CmdLoadcfg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "loadcfg");
}

}  // namespace quorvant
