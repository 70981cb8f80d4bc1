// File names taken apart: folder, name and extension, and the names made
// from them. Where a name without a folder goes is shell/project_files.h.
#pragma once

#include <string>
#include <string_view>

namespace quorvant {

struct SplitName {
  std::string folder;     // up to and including the last "\", "/" or ":"
  std::string name;       // the rest
  std::string extension;  // from the last "." of the name, dot included; may be empty
};

SplitName SplitFileName(std::string_view fileName);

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

}  // namespace quorvant
