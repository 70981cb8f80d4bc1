// The script part's entry for the composition root: running a script file.
#pragma once

#include <optional>
#include <string>

#include "shell/context.h"

namespace quorvant {

// Why a script file given with -r did not run: the exit code (2 to 4) and
// the message the program ends with.
struct ScriptFileRefusal {
  int code;
  std::string message;
};

// Mode 4: loads the script file and runs it with jumps; nothing when it ran.
std::optional<ScriptFileRefusal> RunScriptFile(Context& ctx, const std::string& path);

}  // namespace quorvant
