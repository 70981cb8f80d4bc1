// Parameters read as values (a "$NAME" stands for its value): a number in a
// range, a variable to store into, a file name. Each check says the standard
// line and gives nothing when the parameter does not do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

// ReadInteger(ResolveValue(text), -1) within lo..hi, or the parameter line
// (" lo-hi") and nothing.
std::optional<int> IntegerOrReport(Context& ctx, int ordinal, std::string_view text, int lo,
                                   int hi);
// The variable index of a $TARGET parameter, or err19 with the parameter.
std::optional<int> VariableOrReport(Context& ctx, std::string_view text);

// The path of a typed file name: the name resolved as a value, put into the
// project folder when no folder was typed. With an `extension` (".log") the
// typed extension is replaced by it, or it is appended.
std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension = {});

}  // namespace quorvant
