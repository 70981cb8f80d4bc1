// varmon: switches the variable monitor, or marks and unmarks a variable for
// it. The console draws the monitor line after every command.
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdVarmon(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  if (args.p[2].empty()) {
    auto on = WordOrReport(ctx, 1, args.p[1], {"off", "on"});
    if (!on) return kFailure;
    ctx.varmonOn = *on == 1;
    Say(ctx, kMsg32, args.p[1]);
    return kSuccess;
  }
  auto variable = VariableOrReport(ctx, args.p[1]);
  if (!variable) return kFailure;
  auto on = WordOrReport(ctx, 2, args.p[2], {"off", "on"});
  if (!on) return kFailure;
  ctx.values[*variable].monitored = *on == 1;
  return kSuccess;
}

}  // namespace quorvant
