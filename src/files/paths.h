// The file-name rule shared by every file command: a name without a folder
// goes into the project folder of the program directory, created on demand.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

struct SplitName {
  std::string folder;     // up to and including the last "\", "/" or ":"
  std::string name;       // the rest
  std::string extension;  // from the last "." of the name, dot included; may be empty
};

SplitName SplitFileName(std::string_view fileName);

// ProgramDirectory + ProjectName + "/", created when missing (failure ignored).
std::string DefaultFolder(Context& ctx);

// The folder as typed, or the default folder when none was typed.
std::string FolderFor(Context& ctx, const SplitName& split);

// Every occurrence of `what` in `text` replaced by `with`.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with);

// The name with its extension replaced by `extension` (".log", ".bat"): every
// occurrence of the typed extension in the name is replaced, or the extension
// is appended when none was typed.
std::string WithExtension(const SplitName& split, std::string_view extension);

// The name with every occurrence of its extension removed (the base of the
// settings and register image files).
std::string BaseName(const SplitName& split);

bool FileExists(const std::string& path);

// The path of a typed file name: the name resolved as a value, put into the
// project folder when no folder was typed. With an `extension` (".log") the
// typed extension is replaced by it, or it is appended.
std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension = {});

}  // namespace quorvant
