// The main body: language, catalogs, size check, option, configuration, one
// working mode, save and exit; the version screen and the exit paths.
#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"

namespace quorvant {

int Main(int argc, char** argv);

// Folder of the running executable with a trailing "/"; empty when unknown.
std::string ProgramDirectory();
std::string GetLanguageCode(const char* langValue);
// Colours back to light gray on black, optional clearing, the message and a
// line end; restores the terminal and ends the process (by the stop signal,
// when one came). Nothing is saved.
[[noreturn]] void ExitWithMessage(Context& ctx, int code, bool clear, std::string_view message);

void ShowVersion(Context& ctx, bool exitAfter);
[[noreturn]] void ShowUsage(Context& ctx, bool badParameter);

}  // namespace quorvant
