// File names: folder, name and extension.
#include "sys/paths.h"

#include <sys/stat.h>

namespace quorvant {

// The last separator of any of the three kinds cuts: "C:\logs\run.txt" gives "C:\logs\", "run.txt"
// and ".txt". The name keeps its extension.
SplitName SplitFileName(std::string_view fileName) {
  SplitName s;
  size_t cut = fileName.find_last_of("\\/:");
  if (cut != std::string_view::npos) {
    s.folder = fileName.substr(0, cut + 1);
    s.name = fileName.substr(cut + 1);
  } else {
    s.name = fileName;
  }
  // Only the name is searched, so the dot in "a.b/c" makes no extension.
  size_t dot = s.name.rfind('.');
  if (dot != std::string::npos) s.extension = s.name.substr(dot);
  return s;
}

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  // An empty `what` is found at every position without moving on, and the loop would not end.
  if (what.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(with);
    // The search resumes behind the hit in the old text, so what was put in is not searched again.
    pos = hit + what.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string WithExtension(const SplitName& split, std::string_view extension) {
  if (split.extension.empty()) return split.name + std::string(extension);
  return ReplaceAll(split.name, split.extension, extension);
}

std::string BaseName(const SplitName& split) { return ReplaceAll(split.name, split.extension, ""); }

bool FileExists(const std::string& path) {
  // stat follows symbolic links: a link to a regular file counts, a folder or a failed call does
  // not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quorvant
