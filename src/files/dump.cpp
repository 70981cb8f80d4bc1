// The register dump.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdDump(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "dump");
}

}  // namespace quorvant
