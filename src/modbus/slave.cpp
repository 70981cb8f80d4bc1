// The internal slave and the gateway.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdMbsrv(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "mbsrv");
}

CommandResult CmdMbgw(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "mbgw");
}

}  // namespace quorvant
