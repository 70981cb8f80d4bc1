// Where the file commands put their files: a name typed without a folder goes
// into the project folder of the program directory, created on demand. Also
// the failure lines of a write. (A typed name that may be a value is made a
// path by values/value_params.h.)
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"
#include "sys/file_io.h"
#include "sys/paths.h"

namespace quorvant {

// ProgramDirectory + ProjectName + "/", created when missing (failure ignored).
std::string DefaultFolder(Context& ctx);

// The folder as typed, or the default folder when none was typed.
std::string FolderFor(Context& ctx, const SplitName& split);

// Folder + base of a file set (settings, register images): the typed folder
// or the project folder, and the name with every occurrence of its extension
// removed.
std::string FolderAndBase(Context& ctx, std::string_view fileName);

// The failure line (`id` and `tail`); when a file stood under the name, a
// second line says it is kept as it was (for a set: the old files) and why
// the write failed.
CommandResult FailWrite(Context& ctx, MessageId id, std::string_view tail,
                        const WriteOutcome& outcome, bool set = false);

}  // namespace quorvant
