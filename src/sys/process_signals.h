// Requests that reach the process as signals: a stop (SIGINT, SIGTERM,
// SIGHUP), which ends the program the way `exit` ends it, and a new window
// size (SIGWINCH). The handlers only set these flags; the command thread
// reads them at its waits.
#pragma once

namespace quorvant {

// Async-signal-safe: records the first stop signal.
void NoteStopSignal(int sig);
// The stop signal that arrived, or 0.
int StopSignal();

// Async-signal-safe: the default action of the signal, so that the process
// dies of it and its parent learns why it ended.
[[noreturn]] void DieOfSignal(int sig);

// While a collector runs, SIGHUP asks for its site file to be read again
// instead of a stop. Async-signal-safe, all three.
void SetHangupReloads(bool on);
bool HangupReloads();
void NoteReloadRequest();
// True once after each reload request.
bool TakeReloadRequest();

// Async-signal-safe.
void NoteWindowResized();
// True once after each resize.
bool TakeWindowResized();

}  // namespace quorvant
