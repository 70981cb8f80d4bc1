// Loading script files into the buffer.
#include "script/script_io.h"

#include <fstream>

#include "script/script_buffer.h"

namespace quorvant {

ScriptLoadResult LoadScriptLines(const CommandTable& table, ScriptBuffer& buffer,
                                 const std::string& path, bool dropComments) {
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
    const int slot = result.stored++;
    buffer.lines[slot] = line.substr(start);
    PreparedSlot(table, buffer, slot);
  }
  // A folder opens but cannot be read: the stream goes bad.
  if (in.bad()) result.outcome = ScriptLoad::kUnreadable;
  return result;
}

std::shared_ptr<const PreparedLine> PreparedSlot(const CommandTable& table, ScriptBuffer& buffer,
                                                 int slot) {
  std::shared_ptr<const PreparedLine>& cached = buffer.prepared[slot];
  const std::string& text = buffer.lines[slot];
  if (!cached || cached->source != text)
    cached = std::make_shared<const PreparedLine>(PrepareLine(table, text));
  return cached;
}

}  // namespace quorvant
