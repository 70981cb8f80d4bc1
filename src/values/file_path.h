// The path a file parameter names: the typed text may be a value ($NAME).
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

// The path of a typed file name: the name resolved as a value, put into the
// project folder when no folder was typed. With an `extension` (".log") the
// typed extension is replaced by it, or it is appended.
std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension = {});

}  // namespace quorvant
