// collect: the site's devices polled without end (placeholder until the
// collector lands).
#include "shell/report.h"
#include "site/site_cmds.h"
#include "site/site_state.h"

namespace quorvant {

CommandResult CmdCollect(Context& ctx, const CommandArgs&) {
  if (!ctx.site.site) return Fail(ctx, kSit47);
  return kSuccess;
}

}  // namespace quorvant
