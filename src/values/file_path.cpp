// File parameters resolved as values and placed in the project folder.
#include "values/file_path.h"

#include "shell/project_files.h"
#include "values/value_table.h"

namespace quorvant {

std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension) {
  SplitName split = SplitFileName(ctx.values.ResolveValue(typed));
  std::string folder = FolderFor(ctx, split);
  return folder + (extension.empty() ? split.name : WithExtension(split, extension));
}

}  // namespace quorvant
