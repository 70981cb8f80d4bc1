// The script line editor.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdEdit(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "edit");
}

}  // namespace quorvant
