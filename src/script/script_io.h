// What the script commands share: reading script files into the buffer,
// writing text files with CR LF line ends, the project-folder file names and
// the wait for one key.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

enum class ScriptLoad { kLoaded, kUnreadable, kFull };

struct ScriptLoadResult {
  ScriptLoad outcome = ScriptLoad::kLoaded;
  int stored = 0;  // lines put into the buffer
};

// Empties the buffer, then fills it from the file: lines end with LF or CR LF,
// empty lines and lines of blanks and tabs are skipped, leading blanks and
// tabs are removed. With `dropComments` lines beginning with "#" take no
// slot either. A 1025th line stops the load with kFull (1024 lines stay).
ScriptLoadResult LoadScriptLines(ScriptBuffer& buffer, const std::string& path,
                                 bool dropComments);

// The path of a typed file name: the name resolved as a value, put into the
// project folder when no folder was typed. With an `extension` (".log") the
// typed extension is replaced by it, or it is appended.
std::string FilePathFor(Context& ctx, std::string_view typed, std::string_view extension = {});

// Creates or replaces the file with `content`; false when it cannot be
// created or written completely.
bool WriteTextFile(const std::string& path, std::string_view content);
// Appends `content` to the file, creating it when missing, in one write.
bool AppendTextFile(const std::string& path, std::string_view content);

// Text files end their lines with CR LF.
constexpr std::string_view kFileLineEnd = "\r\n";

// Waits for one key; an extended key is read with its scan code, so that no
// half of it is left for the next reader.
void WaitForKey(Console& console);

}  // namespace quorvant
