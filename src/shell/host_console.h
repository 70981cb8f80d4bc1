// The console of the real process: terminal mode when standard output is a
// terminal, plain mode otherwise.
#pragma once

#include <termios.h>

#include <memory>

#include "shell/console.h"

namespace quorvant {

std::unique_ptr<Console> MakeHostConsole();
// Puts the terminal back as it was found (also called from signal handlers).
void RestoreHostTerminal();

// The serial device that is open now (fd -1: none) and its settings from
// before the open: a signal that ends the process restores them and releases
// the device's exclusive mode.
void RegisterDeviceRestore(int fd, const termios* saved);

}  // namespace quorvant
