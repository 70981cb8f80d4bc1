// What the script commands share: reading script files into the buffer and
// the line end of the text files they write.
#pragma once

#include <string>
#include <string_view>

#include "files/file_io.h"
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

}  // namespace quorvant
