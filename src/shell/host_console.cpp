// Chooses the console of the process by its standard streams, puts a terminal
// input into raw mode and puts the terminal back on every way out.
#include "shell/host_console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/key_input.h"
#include "shell/plain_console.h"
#include "shell/terminal_console.h"
#include "sys/device_restore.h"
#include "sys/process_signals.h"

namespace quorvant {

namespace {

// How long the start waits for the terminal to report the cursor position.
constexpr int kCursorReportMs = 200;

// What the signal handlers need to put the terminal back. It is process-wide
// like the terminal itself, and only async-signal-safe calls touch it there.
struct TerminalRestore {
  bool outputTerminal = false;
  termios saved{};
  volatile sig_atomic_t rawMode = 0;
  volatile sig_atomic_t regionSet = 0;
  volatile sig_atomic_t done = 0;
  // CAN ends a sequence that a signal cut in half; then the colours reset,
  // and with a scroll region set also the region, the cursor at the bottom.
  char reset[16] = "\x18\x1b[0m";
  char resetRegion[48] = {};
};

TerminalRestore g_restore;

struct sigaction g_previous[NSIG];

void WriteAll(const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: write and tcsetattr only.
void Restore(bool lineEnd) {
  RestoreDevice();
  if (g_restore.done) return;
  g_restore.done = 1;
  int savedErrno = errno;
  if (g_restore.outputTerminal) {
    const char* bytes = g_restore.regionSet ? g_restore.resetRegion : g_restore.reset;
    WriteAll(bytes, strlen(bytes));
  }
  if (lineEnd) {
    if (g_restore.outputTerminal)
      WriteAll("\r\n", 2);
    else
      WriteAll("\n", 1);
  }
  if (g_restore.rawMode) tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.saved);
  errno = savedErrno;
}

// How long a stop request may take to end the program the way `exit` ends
// it; a command that does not return by then is cut short.
constexpr unsigned kStopGraceSeconds = 5;

// Ends the process at once with the terminal put back: nothing is saved.
[[noreturn]] void DieOf(int sig) {
  Restore(true);
  DieOfSignal(sig);
}

// SIGINT (Ctrl-C), SIGTERM, SIGHUP: the command thread sees the request at
// its next wait, the running command ends as on Esc and the program ends as
// `exit` ends it (settings and history saved, screen and terminal restored).
// A second signal, or a command still running after the grace time, ends it
// at once. While a collector runs, SIGHUP only asks it to reload its site.
void OnTermination(int sig) {
  if (sig == SIGHUP && HangupReloads()) {
    NoteReloadRequest();
    return;
  }
  int first = StopSignal();
  if (first != 0) DieOf(first);
  NoteStopSignal(sig);
  alarm(kStopGraceSeconds);
}

void OnStopTimeout(int) { DieOf(StopSignal() != 0 ? StopSignal() : SIGTERM); }

void OnWindowChange(int) { NoteWindowResized(); }

// A crash: the terminal back, then the handler that was there before (the
// default one, or a sanitizer's) gets the signal again.
void OnCrash(int sig, siginfo_t* info, void*) {
  Restore(true);
  sigaction(sig, &g_previous[sig], nullptr);
  // A fault repeats when the instruction runs again; a sent signal does not.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void InstallSignalHandlers() {
  struct sigaction term {};
  sigfillset(&term.sa_mask);
  term.sa_handler = OnTermination;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &term, nullptr);  // nohup stays in force
  }
  struct sigaction timeout {};
  sigfillset(&timeout.sa_mask);
  timeout.sa_handler = OnStopTimeout;
  sigaction(SIGALRM, &timeout, nullptr);
  struct sigaction winch {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = OnWindowChange;
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, nullptr);
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_sigaction = OnCrash;
  crash.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS})
    sigaction(sig, &crash, &g_previous[sig]);
}

// Raw keys: no line editing, no echo, CR stays CR, Ctrl-S and Ctrl-Q are
// keys. Ctrl-C still raises SIGINT; Ctrl-\ and Ctrl-Z are plain keys, so the
// process is never stopped with the terminal left raw.
void EnterRawMode() {
  if (tcgetattr(STDIN_FILENO, &g_restore.saved) != 0) return;
  termios raw = g_restore.saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_restore.rawMode = 1;
}

int FromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

void TerminalSize(int& width, int& height) {
  winsize ws{};
  bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
  width = known ? ws.ws_col : FromEnvironment("COLUMNS", 80);
  height = known ? ws.ws_row : FromEnvironment("LINES", 25);
  // A line of text and the screen tables stay of sensible size.
  if (width > 1000) width = 1000;
  if (height > 1000) height = 1000;
}

void RestoreAtExit() { Restore(false); }

// The input exists before the console that reads it.
struct StdinHolder {
  FdKeyInput input{STDIN_FILENO};
};

class HostPlainConsole : private StdinHolder, public PlainConsole {
 public:
  HostPlainConsole() : PlainConsole(input, STDOUT_FILENO) {}
};

void NoteScreenHeight(int height) {
  std::snprintf(g_restore.resetRegion, sizeof g_restore.resetRegion, "%s\x1b[r\x1b[%d;1H",
                g_restore.reset, height);
}

class HostTerminalConsole;
// The console on the terminal, for the answers to take before the end.
HostTerminalConsole* g_terminal = nullptr;

class HostTerminalConsole : private StdinHolder, public TerminalConsole {
 public:
  HostTerminalConsole(int width, int height)
      : TerminalConsole(input, STDOUT_FILENO, width, height) {
    g_terminal = this;
  }
  ~HostTerminalConsole() override { g_terminal = nullptr; }

  bool TakeResize() override {
    if (TakeWindowResized()) {
      int width = 80, height = 25;
      TerminalSize(width, height);
      PendResize(width, height);
    }
    if (!TerminalConsole::TakeResize()) return false;
    NoteScreenHeight(Height());
    // The terminal has moved the cursor while it rewrapped its rows.
    if (input.IsTerminal()) AskCursorPosition(kCursorReportMs);
    return true;
  }
};

}  // namespace

std::unique_ptr<Console> MakeHostConsole() {
  bool inputTerminal = isatty(STDIN_FILENO) == 1;
  // A terminal that declares itself dumb (an editor's shell buffer) takes no
  // escape sequences: it gets the plain output.
  const char* term = std::getenv("TERM");
  bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  bool outputTerminal = isatty(STDOUT_FILENO) == 1 && !dumb;
  if (inputTerminal) EnterRawMode();
  g_restore.outputTerminal = outputTerminal;
  // Installed for pipes too: a signal must put back an open serial device.
  InstallSignalHandlers();
  if (inputTerminal || outputTerminal) std::atexit(RestoreAtExit);
  if (!outputTerminal) return std::make_unique<HostPlainConsole>();

  int width = 80, height = 25;
  TerminalSize(width, height);
  NoteScreenHeight(height);
  auto console = std::make_unique<HostTerminalConsole>(width, height);
  console->onRegionChange = [](bool set) { g_restore.regionSet = set ? 1 : 0; };
  // The answer comes on the input, so only a terminal input can give it.
  if (inputTerminal)
    console->AskCursorPosition(kCursorReportMs);
  else
    console->AssumeBottomRow();
  return console;
}

void RestoreHostTerminal() {
  // An answer the terminal gives after the end would be typed into the shell.
  if (g_terminal != nullptr && g_restore.rawMode) g_terminal->AwaitAnswers(kCursorReportMs);
  Restore(false);
}

}  // namespace quorvant
