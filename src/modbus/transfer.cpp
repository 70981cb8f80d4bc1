// The transfer commands read, write and copy.
#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

// Each handler hands its own command word to NotAvailable and returns the result as its own; the
// arguments play no part in it.
CommandResult CmdRead(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "read");
}

CommandResult CmdWrite(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "write");
}

CommandResult CmdCopy(Context& ctx, const CommandArgs& args) {
  (void)args;
  return NotAvailable(ctx, "copy");
}

}  // namespace quorvant
