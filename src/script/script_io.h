// What the script commands share: reading script files into the buffer.
#pragma once

#include <string>
#include <string_view>

#include "script/script_buffer.h"
#include "shell/context.h"
#include "shell/dispatcher.h"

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
// Each line is prepared with `table`.
ScriptLoadResult LoadScriptLines(const CommandTable& table, ScriptBuffer& buffer,
                                 const std::string& path, bool dropComments);

// The slot's line, prepared for DispatchPrepared: the one prepared when it
// was loaded, or a new one when the slot's text has changed since. The
// caller's copy stays valid while the line runs, even when the line itself
// replaces the buffer (loadscr, erase, edit).
std::shared_ptr<const PreparedLine> PreparedSlot(const CommandTable& table, ScriptBuffer& buffer,
                                                 int slot);

}  // namespace quorvant
