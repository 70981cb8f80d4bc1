// The script buffer commands: loadscr, savescr, list and erase.
#include "script/script_cmds.h"

#include "script/script_buffer.h"
#include "script/script_io.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/numeral.h"

namespace quorvant {

CommandResult CmdLoadscr(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::string path = FilePathFor(ctx, args.p[1]);
  ScriptLoadResult load =
      LoadScriptLines(ctx.commands, ctx.script.buffer, path, /*dropComments=*/false);
  switch (load.outcome) {
    case ScriptLoad::kUnreadable:
      return Fail(ctx, kErr22, path);
    case ScriptLoad::kFull:
      // The first 1024 lines stay, but the flags keep their old values.
      return Fail(ctx, kErr23);
    case ScriptLoad::kLoaded:
      break;
  }
  ctx.script.buffer.scriptLoaded = true;
  ctx.script.buffer.lineCount = load.stored;
  return kSuccess;
}

CommandResult CmdSavescr(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::string path = FilePathFor(ctx, args.p[1]);
  if (FileExists(path) && !AskOverwrite(ctx)) return kSuccess;
  std::string content;
  for (const std::string& line : ctx.script.buffer.lines) {
    if (line.empty()) continue;
    content += line;
    content += kFileLineEnd;
  }
  if (WriteOutcome out = WriteWholeFile(path, content); !out.ok())
    return FailWrite(ctx, kErr37, path, out);
  return kSuccess;
}

CommandResult CmdList(Context& ctx, const CommandArgs&) {
  if (!ctx.script.buffer.scriptLoaded) return Fail(ctx, kMsg38);
  const ProgramSettings& s = ctx.settings;
  Pager pager(ctx, ctx.screenHeight - 6);
  for (int slot = 0; slot < kScriptLines; ++slot) {
    const std::string& line = ctx.script.buffer.lines[slot];
    if (line.empty()) continue;
    ctx.console.TextColor(s.backgroundColor);
    ctx.console.TextBackground(s.foregroundColor);
    ctx.console.Write(PadLeftZeros(4, std::to_string(slot + 1)));
    ctx.console.TextColor(s.foregroundColor);
    ctx.console.TextBackground(s.backgroundColor);
    ctx.console.Write(" ");
    ctx.console.WriteLine(line);
    if (!pager.Count()) break;
  }
  return kSuccess;
}

CommandResult CmdErase(Context& ctx, const CommandArgs&) {
  ctx.script.buffer.Clear();
  ctx.script.buffer.scriptLoaded = false;
  return kSuccess;
}

}  // namespace quorvant
