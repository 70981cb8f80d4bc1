// The console of the real process: terminal mode when standard output is a
// terminal, plain mode otherwise.
#pragma once

#include <memory>

#include "shell/console.h"

namespace quorvant {

std::unique_ptr<Console> MakeHostConsole();
// Puts the terminal back as it was found (also called from signal handlers).
void RestoreHostTerminal();

}  // namespace quorvant
