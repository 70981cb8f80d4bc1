// Parameters resolved as values: numbers, variables, file names.
#include "values/value_params.h"

#include "shell/project_files.h"
#include "shell/report.h"
#include "values/value_table.h"

namespace quorvant {

// Turns typed parameters into a checked integer, a variable's index or a file path, resolving "$"
// references to values for numbers and file names. The integer and variable checks print their own
// message, so a caller that gets nothing only has to stop.
std::optional<int> IntegerOrReport(Context& ctx, int ordinal, std::string_view text, int lo,
                                   int hi) {
  // Unreadable text becomes -1 and is refused by the range check, which works only while lo is 0
  // or more.
  int32_t v = ReadInteger(ctx.values.ResolveValue(text), -1);
  if (v < lo || v > hi) {
    SayParameter(ctx, ordinal, " " + std::to_string(lo) + "-" + std::to_string(hi));
    return std::nullopt;
  }
  return v;
}

std::optional<int> VariableOrReport(Context& ctx, std::string_view text) {
  int index = ctx.values.FindVariable(text);
  if (index < 0) {
    Say(ctx, kErr19, text);
    return std::nullopt;
  }
  return index;
}

std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension) {
  SplitName split = SplitFileName(ctx.values.ResolveValue(typed));
  std::string folder = FolderFor(ctx, split);
  return folder + (extension.empty() ? split.name : WithExtension(split, extension));
}

}  // namespace quorvant
