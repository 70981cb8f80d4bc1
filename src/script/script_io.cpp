// Script files, text files and file names of the script commands.
#include "script/script_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "files/paths.h"

namespace quorvant {

ScriptLoadResult LoadScriptLines(ScriptBuffer& buffer, const std::string& path,
                                 bool dropComments) {
  ScriptLoadResult result;
  buffer.Clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.outcome = ScriptLoad::kUnreadable;
    return result;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    if (dropComments && line[start] == '#') continue;
    if (result.stored == kScriptLines) {
      result.outcome = ScriptLoad::kFull;
      return result;
    }
    buffer.lines[result.stored++] = line.substr(start);
  }
  // A folder opens but cannot be read: the stream goes bad.
  if (in.bad()) result.outcome = ScriptLoad::kUnreadable;
  return result;
}

std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension) {
  SplitName split = SplitFileName(ctx.values.ResolveValue(typed));
  std::string folder = FolderFor(ctx, split);
  return folder + (extension.empty() ? split.name : WithExtension(split, extension));
}

namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteWithFlags(const std::string& path, std::string_view content, int flags) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool WriteTextFile(const std::string& path, std::string_view content) {
  return WriteWithFlags(path, content, O_TRUNC);
}

bool AppendTextFile(const std::string& path, std::string_view content) {
  return WriteWithFlags(path, content, O_APPEND);
}

void WaitForKey(Console& console) {
  if (console.ReadKey() == 0) console.ReadKey();
}

}  // namespace quorvant
