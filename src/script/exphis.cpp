// The history export.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdExphis(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "exphis");
}

}  // namespace quorvant
