// mblog: the traffic log's file, opened, closed or shown.
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/traffic_log.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "values/value_params.h"

namespace quorvant {

// With no parameter this changes nothing and only shows the state. After "off" the code still runs
// on to the status below, so closing answers with kLog03; a failed open returns before it.
CommandResult CmdMblog(Context& ctx, const CommandArgs& args) {
  const std::string& p1 = args.p[1];
  if (p1 == "off") {
    ctx.modbus.traffic.Close();
  } else if (!p1.empty()) {
    std::string path = FilePathFor(ctx, p1);
    if (!ctx.modbus.traffic.Open(path)) return Fail(ctx, kLog02, path + "!");
  }
  if (ctx.modbus.traffic.IsOpen()) {
    std::string lost;
    // The count of lost lines follows the path only when it is above zero.
    if (ctx.modbus.traffic.Lost() > 0) lost = ctx.Text(kDsk04) + std::to_string(ctx.modbus.traffic.Lost());
    Say(ctx, kLog01, ctx.modbus.traffic.Path() + lost);
  } else {
    Say(ctx, kLog03);
  }
  return kSuccess;
}

void ReportTrafficLoss(Context& ctx) {
  int error = 0;
  // TakeLossNotice fills in `error` and decides whether there is anything to say; the count
  // printed is Lost(), the log's running total.
  if (!ctx.modbus.traffic.TakeLossNotice(error)) return;
  Say(ctx, kLog01, std::to_string(ctx.modbus.traffic.Lost()) + ctx.Text(kDsk03) + ErrorText(error) + ".");
}

}  // namespace quorvant
