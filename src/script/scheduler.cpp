// The scheduler table, cron and date.
#include "script/scheduler.h"

#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

void CheckSchedule(Context&) {}

CommandResult CmdCron(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "cron"); }
CommandResult CmdDate(Context& ctx, const CommandArgs&) { return NotAvailable(ctx, "date"); }

}  // namespace quorvant
