// The handlers of the file commands: settings and register files, their
// export and import, the dump, and the preferences color and echo.
#pragma once

#include "shell/dispatcher.h"

namespace quorvant {

// files/settings_files.cpp
CommandResult CmdSavecfg(Context& ctx, const CommandArgs& args);
CommandResult CmdLoadcfg(Context& ctx, const CommandArgs& args);
// files/register_files.cpp
CommandResult CmdSavereg(Context& ctx, const CommandArgs& args);
CommandResult CmdLoadreg(Context& ctx, const CommandArgs& args);
// files/export_import.cpp
CommandResult CmdExpreg(Context& ctx, const CommandArgs& args);
CommandResult CmdImpreg(Context& ctx, const CommandArgs& args);
// files/dump.cpp
CommandResult CmdDump(Context& ctx, const CommandArgs& args);
// files/preference_cmds.cpp
CommandResult CmdColor(Context& ctx, const CommandArgs& args);
CommandResult CmdEcho(Context& ctx, const CommandArgs& args);

}  // namespace quorvant
