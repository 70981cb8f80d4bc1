// The flags behind the stop and resize requests. They are process-wide, as
// the signals are.
#include "sys/process_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace quorvant {

namespace {
// volatile sig_atomic_t is the type a signal handler may set while the code it interrupts reads
// it.
volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_hangupReloads = 0;
volatile std::sig_atomic_t g_reload = 0;
}  // namespace

void NoteStopSignal(int sig) {
  if (g_stopSignal == 0) g_stopSignal = sig;
}

int StopSignal() { return g_stopSignal; }

void DieOfSignal(int sig) {
  // The default action must be back before the signal is unblocked. Inside its own handler a
  // signal is normally blocked, and raise would only leave it pending.
  signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  // Reached only if the signal did not end the process; the status follows the shell's custom, 143
  // for SIGTERM (15).
  _exit(128 + sig);
}

void SetHangupReloads(bool on) { g_hangupReloads = on ? 1 : 0; }

bool HangupReloads() { return g_hangupReloads != 0; }

void NoteReloadRequest() { g_reload = 1; }

// Requests that arrive before the flag is taken count as one.
bool TakeReloadRequest() {
  if (g_reload == 0) return false;
  g_reload = 0;
  return true;
}

void NoteWindowResized() { g_resized = 1; }

bool TakeWindowResized() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

}  // namespace quorvant
