// The program's main body and its exit paths.
#include "app/startup.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/console_loop.h"
#include "app/program.h"
#include "app/program_config.h"
#include "hw/host.h"
#include "modbus/commands/device_port.h"
#include "script/script_cmds.h"
#include "shell/dispatcher.h"
#include "shell/host_console.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "shell/translation.h"
#include "sys/file_io.h"
#include "sys/process_signals.h"

#ifndef QUORVANT_BUILDER
// The build may define this name and the two below itself, each as a string literal; the values
// here are used only when it does not.
#define QUORVANT_BUILDER ""
#endif
#ifndef QUORVANT_TARGET_OS
#define QUORVANT_TARGET_OS "linux"
#endif
#ifndef QUORVANT_TARGET_CPU
#define QUORVANT_TARGET_CPU "unknown"
#endif

namespace quorvant {

namespace {

constexpr const char* kBaseName = "quorvant";

struct OptionRow {
  const char* shortName;
  const char* longName;
  const char* description;
};

// The order of the rows matters: Main turns the row number, counted from 1, straight into a
// RunMode, and ShowUsage picks its rows by index. Moving a row means changing the enum with it.
constexpr OptionRow kOptionTable[] = {
    {"-h", "--help", "show help"},
    {"-v", "--version", "show version and build information"},
    {"-f", "--fullscreen", "full screen mode"},
    {"-r", "--run", "run script"},
};

// __DATE__ is "Mmm dd yyyy"; the screen shows YYYY/MM/DD.
std::string BuildDate() {
  static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* d = __DATE__;
  // The month's offset in kMonths divided by 3 gives its index: "Mar" is at 6, so 6 / 3 + 1 = 3.
  // atoi skips the blank that pads a one-digit day, so "Mar  5 2026" becomes "2026/03/05".
  int month = static_cast<int>((std::strstr(kMonths, std::string(d, 3).c_str()) - kMonths) / 3) + 1;
  int day = std::atoi(d + 4);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4s/%02d/%02d", d + 7, month, day);
  return buf;
}

}  // namespace

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the length n. A failed call
  // returns -1 and gives the empty result.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetLanguageCode(const char* langValue) {
  if (langValue == nullptr || *langValue == '\0') return "en";
  // Only the first two letters count: "de_DE.UTF-8" gives "de".
  return ToLowerAscii(std::string(langValue).substr(0, 2));
}

// std::exit does not destroy the local objects of Main, so the port and the terminal have to be
// given back here by hand. The terminal comes after the last output, since the colours, the
// clearing and the message still go through the console.
void ExitWithMessage(Context& ctx, int code, bool clear, std::string_view message) {
  // The line settings go back and the lock is given up before the process ends.
  CloseKeptPort(ctx);
  ctx.console.TextColor(7);
  ctx.console.TextBackground(0);
  if (clear) {
    // The window is set to the full screen first, so that the clearing is not confined to a
    // smaller window left by a working mode.
    ctx.console.Window(1, 1, ctx.console.Width(), ctx.console.Height());
    ctx.console.ClearWindow();
  }
  ctx.console.WriteLine(message);
  RestoreHostTerminal();
  // A program stopped by a signal has saved what `exit` saves; it still dies
  // of the signal, so that its parent learns why it ended.
  if (int sig = StopSignal(); sig != 0) DieOfSignal(sig);
  std::exit(code);
}

void ShowVersion(Context& ctx, bool exitAfter) {
  Console& con = ctx.console;
  con.WriteLine("Quorvant v0.1 * " + ctx.Text(kMsg02));
  con.WriteLine("Copyright (C) 2026 the Quorvant developers");
  con.NewLine();
  con.WriteLine(ctx.Text(kMsg94) + BuildDate() + " " + __TIME__);
  if (std::strlen(QUORVANT_BUILDER) > 0) con.WriteLine(ctx.Text(kMsg95) + QUORVANT_BUILDER);
#if defined(__clang__)
  // clang defines __GNUC__ as well, so it has to be tested first or it would be shown as g++.
  con.WriteLine(ctx.Text(kMsg96) + "clang " + __clang_version__);
#elif defined(__GNUC__)
  con.WriteLine(ctx.Text(kMsg96) + "g++ " + __VERSION__);
#else
  con.WriteLine(ctx.Text(kMsg96) + "unknown");
#endif
  std::string os = QUORVANT_TARGET_OS;
  con.WriteLine(ctx.Text(kMsg97) + os + (ToLowerAscii(os) == "go32v2" ? " (DOS)" : ""));
  con.WriteLine(ctx.Text(kMsg98) + QUORVANT_TARGET_CPU);
  if (exitAfter) ExitWithMessage(ctx, 0, false, "");
}

void ShowUsage(Context& ctx, bool badParameter) {
  Console& con = ctx.console;
  if (badParameter) {
    con.WriteLine("There are one or more bad parameter in command line.");
  } else {
    con.WriteLine(std::string("Usage: ") + kBaseName + " [parameter]");
    con.NewLine();
    con.WriteLine("parameters:");
    for (int i = 0; i < 3; ++i) {
      con.Write("  ");
      con.Write(kOptionTable[i].shortName);
      // Fixed columns 8 and 30 line up the long names and descriptions whatever the length of the
      // text before them.
      con.GotoXY(8, con.WhereY());
      con.Write(kOptionTable[i].longName);
      con.GotoXY(30, con.WhereY());
      con.WriteLine(kOptionTable[i].description);
    }
    con.NewLine();
  }
  ExitWithMessage(ctx, 0, false, "");
}

int Main(int argc, char** argv) {
  TightenHostTimers();
  std::unique_ptr<Console> console = MakeHostConsole();
  SystemClock clock;
  // The serial layer reads the port names at every open, so it may be made
  // before the configuration is loaded.
  std::array<std::string, 4> comDevices = ProgramSettings{}.comDevices;
  // The port names are shared through the local array, not through ctx.settings. It is declared
  // before serial and program, so it outlives both.
  std::unique_ptr<SerialPort> serial = MakeHostSerialPort(comDevices);
  std::unique_ptr<Broker> broker = MakeHostBroker();
  Program program(*console, clock, *serial, HostNetwork(), *broker, HostTlsLoader(),
                  HostHttpClient());
  Context& ctx = program.ctx;
  // The collector's lines each open a port of their own.
  program.site.makeSerialPort = [&comDevices] { return MakeHostSerialPort(comDevices); };
  program.site.notifier = ServiceNotifier::FromEnvironment();
  ctx.programDirectory = ProgramDirectory();

  std::string language = GetLanguageCode(std::getenv("LANG"));
  LoadTranslation(ctx.catalog, ctx.programDirectory, language, kBaseName, ".mo");
  if (!CheckTerminalSize(ctx, 80, 25)) ExitWithMessage(ctx, 1, false, ctx.Text(kErr99));
  ctx.random.seed(static_cast<unsigned>(
      std::chrono::system_clock::now().time_since_epoch().count()));

  std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty()) {
    int row = 0;
    for (int i = 0; i < 4; ++i)
      if (first == kOptionTable[i].shortName || first == kOptionTable[i].longName) row = i + 1;
    // ShowUsage does not return, so the cast below sees only rows 1 to 4.
    if (row == 0) ShowUsage(ctx, true);
    ctx.runMode = static_cast<RunMode>(row);
    if (row == kHelpMode) ShowUsage(ctx, false);
    if (row == kVersionMode) ShowVersion(ctx, true);
  }

  // Help and version have already ended the program here, so they neither read nor write the
  // configuration.
  LoadProgramConfig(ctx);
  // Without this copy the serial layer would go on opening the default port names, as it looks at
  // the local array and not at the loaded settings.
  comDevices = ctx.settings.comDevices;
  ctx.values.InitBuiltinValues();

  switch (ctx.runMode) {
    case kFullScreen:
      StartFullScreen(ctx);
      break;
    case kScriptMode:
      // A file that cannot be used ends the program at once, saving nothing.
      if (auto refused = RunScriptFile(ctx, argc > 2 ? argv[2] : ""))
        ExitWithMessage(ctx, refused->code, false, refused->message);
      break;
    default:
      ConsoleLoop(ctx);
      break;
  }
  // A failed save is reported but does not change the exit code.
  if (WriteOutcome saved = SaveProgramConfig(ctx); !saved.ok())
    Say(ctx, kDsk05, ProgramConfigPath(ctx) + ": " + ErrorText(saved.error) + ".");
  // This has to be called explicitly, because ExitWithMessage ends the process without running the
  // destructor of program.
  ctx.mqtt.Off();  // "offline" said, the queue sent, a clean disconnect
  ExitWithMessage(ctx, ctx.exitCode.value_or(0), false, "");
}

}  // namespace quorvant
