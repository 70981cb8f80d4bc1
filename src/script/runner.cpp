// Script files run with -r: their loader, the execution loop with jumps, and
// the goto and label commands that only work there.
#include <sys/stat.h>

#include "script/script_buffer.h"
#include "script/script_cmds.h"
#include "script/script_io.h"
#include "shell/dispatcher.h"
#include "shell/report.h"

namespace quorvant {

std::optional<ScriptFileRefusal> RunScriptFile(Context& ctx, const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return ScriptFileRefusal{2, ctx.Text(kErr21) + path + "!"};
  ScriptLoadResult load =
      LoadScriptLines(ctx.commands, ctx.script.buffer, path, /*dropComments=*/true);
  if (load.outcome == ScriptLoad::kUnreadable)
    return ScriptFileRefusal{3, ctx.Text(kErr22) + path + "!"};
  if (load.outcome == ScriptLoad::kFull) return ScriptFileRefusal{4, ctx.Text(kErr23)};

  ctx.script.jumpTarget.reset();
  int slot = 0;
  while (slot >= 0 && slot < kScriptLines) {
    if (!ctx.script.buffer.lines[slot].empty()) {
      // Held: the line may replace the buffer (loadscr) while it runs.
      std::shared_ptr<const PreparedLine> current =
          PreparedSlot(ctx.commands, ctx.script.buffer, slot);
      if (current->source == "exit") break;
      DispatchPrepared(ctx, *current);
      if (ctx.exitCode) break;  // exit CODE, maybe from an if or a for
    }
    if (ctx.script.jumpTarget) {
      slot = *ctx.script.jumpTarget;
      ctx.script.jumpTarget.reset();
    } else {
      ++slot;
    }
  }
  return std::nullopt;
}

CommandResult CmdGoto(Context& ctx, const CommandArgs& args) {
  const std::string& label = args.p[1];
  if (label.empty()) return Fail(ctx, kErr05);
  if (ctx.runMode != kScriptMode) return Fail(ctx, kMsg33);
  const std::string wanted = "label" + label;
  for (int slot = 0; slot < kScriptLines; ++slot) {
    const std::string& text = ctx.script.buffer.lines[slot];
    if (text.empty()) continue;
    std::string squeezed;
    for (char c : text)
      if (c != ' ') squeezed += c;
    if (squeezed == wanted) {
      ctx.script.jumpTarget = slot;
      return kSuccess;
    }
  }
  return Fail(ctx, kErr35, label);
}

// Running a label does nothing; the line exists to be found by the text search in CmdGoto.
CommandResult CmdLabel(Context& ctx, const CommandArgs&) {
  if (ctx.runMode != kScriptMode) return Fail(ctx, kMsg33);
  return kSuccess;
}

}  // namespace quorvant
