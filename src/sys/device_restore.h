// The serial device that is open now, for the signal handlers that end the
// process: they put its line settings back and release its exclusive mode.
#pragma once

#include <termios.h>

namespace quorvant {

// The device open now (fd -1: none) and its settings from before the open.
void RegisterDeviceRestore(int fd, const termios* saved);

// Async-signal-safe: puts the registered device back as it was found, once.
void RestoreDevice();

}  // namespace quorvant
