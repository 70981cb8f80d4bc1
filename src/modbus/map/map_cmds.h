// The map forms of print, let, read, write and poll; their commands hand
// over when their words name a map (see map_cmds.cpp).
#pragma once

#include "shell/dispatcher.h"

namespace quorvant {

// print map con? [NAME ...]
CommandResult PrintMap(Context& ctx, const CommandArgs& args);
// let $VARIABLE map con? NAME (target: the variable's index)
CommandResult LetVariableFromMap(Context& ctx, const CommandArgs& args, int target);
// let map con? NAME [$]VALUE
CommandResult LetMap(Context& ctx, const CommandArgs& args);
// read con? map [NAME ...]
CommandResult ReadMap(Context& ctx, const CommandArgs& args);
// write con? map NAME [$]VALUE
CommandResult WriteMap(Context& ctx, const CommandArgs& args);
// poll con? map [NAME ...] [every [$]MS] [times [$]N] [csv FILE]
CommandResult PollMap(Context& ctx, const CommandArgs& args);

// Loads the map file at `path` into a binding; the file's errors are shown,
// one line each, and nothing is bound then. Used by map and, `quiet` about
// a success, at start.
bool LoadMapBinding(Context& ctx, int connection, const std::string& path, bool quiet = false);

}  // namespace quorvant
