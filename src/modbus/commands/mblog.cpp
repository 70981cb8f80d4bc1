// mblog: the traffic log's file, opened, closed or shown.
#include "files/paths.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

CommandResult CmdMblog(Context& ctx, const CommandArgs& args) {
  const std::string& p1 = args.p[1];
  if (p1 == "off") {
    ctx.traffic.Close();
  } else if (!p1.empty()) {
    std::string path = FilePathFor(ctx, p1);
    if (!ctx.traffic.Open(path)) return Fail(ctx, kLog02, path + "!");
  }
  if (ctx.traffic.IsOpen()) {
    Say(ctx, kLog01, ctx.traffic.Path());
  } else {
    Say(ctx, kLog03);
  }
  return kSuccess;
}

}  // namespace quorvant
