// The application log.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdApplog(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "applog");
}

}  // namespace quorvant
