// The traffic log of Modbus frames.
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdMblog(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "mblog"); }

}  // namespace quorvant
