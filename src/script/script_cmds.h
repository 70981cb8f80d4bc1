// The handlers of the script commands, and the running of a script file given
// at the start.
#pragma once

#include <optional>
#include <string>

#include "shell/dispatcher.h"

namespace quorvant {

// script/script_cmds.cpp
CommandResult CmdLoadscr(Context& ctx, const CommandArgs& args);
CommandResult CmdSavescr(Context& ctx, const CommandArgs& args);
CommandResult CmdList(Context& ctx, const CommandArgs& args);
CommandResult CmdErase(Context& ctx, const CommandArgs& args);
// script/runner.cpp
CommandResult CmdGoto(Context& ctx, const CommandArgs& args);
CommandResult CmdLabel(Context& ctx, const CommandArgs& args);
// script/control.cpp
CommandResult CmdRun(Context& ctx, const CommandArgs& args);
CommandResult CmdIf(Context& ctx, const CommandArgs& args);
CommandResult CmdFor(Context& ctx, const CommandArgs& args);
CommandResult CmdPause(Context& ctx, const CommandArgs& args);
// script/scheduler.cpp
CommandResult CmdCron(Context& ctx, const CommandArgs& args);
CommandResult CmdDate(Context& ctx, const CommandArgs& args);
// script/applog.cpp, script/editor.cpp, script/exphis.cpp
CommandResult CmdApplog(Context& ctx, const CommandArgs& args);
CommandResult CmdEdit(Context& ctx, const CommandArgs& args);
CommandResult CmdExphis(Context& ctx, const CommandArgs& args);

// Why a script file given with -r did not run: the exit code (2 to 4) and
// the message the program ends with.
struct ScriptFileRefusal {
  int code;
  std::string message;
};

// script/runner.cpp: mode 4, the script file loaded and run with jumps;
// nothing when it ran.
std::optional<ScriptFileRefusal> RunScriptFile(Context& ctx, const std::string& path);

}  // namespace quorvant
