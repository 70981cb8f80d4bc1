// Live polling of registers.
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdPoll(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "poll"); }

}  // namespace quorvant
