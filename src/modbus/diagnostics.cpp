// Device identification, ping and bus scan.
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdMbinfo(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "mbinfo"); }

CommandResult CmdMbping(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "mbping"); }

CommandResult CmdScan(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "scan"); }

}  // namespace quorvant
