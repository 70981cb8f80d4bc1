// avg, prop, conv and ascii.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdAvg(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "avg");
}

CommandResult CmdProp(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "prop");
}

CommandResult CmdConv(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "conv");
}

CommandResult CmdAscii(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "ascii");
}

}  // namespace quorvant
