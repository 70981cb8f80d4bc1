// The handlers that belong to the program as a whole.
#pragma once

#include "shell/dispatcher.h"

namespace quorvant {

// app/builtins.cpp: ver, cls, beep and exit CODE (plain exit has no handler)
CommandResult CmdVer(Context& ctx, const CommandArgs& args);
CommandResult CmdCls(Context& ctx, const CommandArgs& args);
CommandResult CmdBeep(Context& ctx, const CommandArgs& args);
CommandResult CmdExitCode(Context& ctx, const CommandArgs& args);
// app/help.cpp
CommandResult CmdHelp(Context& ctx, const CommandArgs& args);
// app/program_config.cpp: the [tls] sections read again, then CheckTls
CommandResult CmdTls(Context& ctx, const CommandArgs& args);

}  // namespace quorvant
