// The timing command.
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdTiming(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "timing"); }

}  // namespace quorvant
