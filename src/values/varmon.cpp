// varmon: switches the variable monitor, or marks and unmarks a variable for
// it; and the monitor line the console draws after every command.
#include "values/varmon.h"

#include "shell/report.h"
#include "shell/screen.h"
#include "values/calc_cmds.h"
#include "values/value_params.h"
#include "values/value_table.h"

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

void ShowMonitoredVariables(Context& ctx) {
  if (!ctx.varmonOn) return;
  std::string row;
  for (int i = 0; i < kValueEntries; ++i) {
    const ValueEntry& e = ctx.values[i];
    if (!e.isConstant && e.monitored && !e.name.empty()) row += " " + e.name + "=" + UnescapeBlanks(e.value) + " ";
  }
  Console& con = ctx.console;
  if (!con.IsTerminal()) {
    if (con.WhereX() > 1) con.NewLine();
    con.WriteLine(row);
    return;
  }
  int x = con.WhereX(), y = con.WhereY();
  con.GotoXY(1, 1);
  con.TextColor(ctx.settings.varmonColor);
  // The last column stays free, so the row never wraps into the next one.
  con.Write(HeadColumns(row, ctx.screenWidth - 1));
  con.ClearToEol();
  con.TextColor(ctx.settings.foregroundColor);
  con.GotoXY(x, y);
}

}  // namespace quorvant
