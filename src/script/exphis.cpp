// exphis: writes the command-line history as a script that is at the same
// time a batch file starting the program on itself. The program skips the
// batch lines, since the dispatcher ignores lines beginning with "@" or ":".
#include "script/script_cmds.h"
#include "script/script_io.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_params.h"

namespace quorvant {

CommandResult CmdExphis(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::string path = FilePathFor(ctx, args.p[1], ".bat");
  if (FileExists(path) && !AskOverwrite(ctx)) return kSuccess;

  std::string content;
  auto line = [&](std::string_view text) {
    content += text;
    content += kFileLineEnd;
  };
  line("@quorvant -r %0");
  line("@goto :eof");
  line("");
  for (const std::string& entry : ctx.history.lines)
    if (!entry.empty()) line(entry);
  line("");
  line(":eof");
  if (WriteOutcome out = WriteWholeFile(path, content); !out.ok())
    return FailWrite(ctx, kErr07, path + "!", out);
  Say(ctx, kMsg15, path + ".");
  return kSuccess;
}

}  // namespace quorvant
