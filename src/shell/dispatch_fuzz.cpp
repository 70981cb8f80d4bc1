// Fuzz target: command lines through Dispatch on a fresh state with a fed
// console, the fake clock and the scripted serial port.
//
// Input: the first byte picks the console (odd: terminal, even: plain); then
// lines separated by LF; after a 0 byte, the keys that commands waiting for
// a key are given. The keys count as typed at a terminal, so every wait for
// a key or for Esc ends when they run out.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "shell/dispatcher.h"
#include "shell/screen.h"
#include "shell/terminal_console.h"
#include "testing/fixture.h"

namespace {

namespace fs = std::filesystem;

// Commands write their files into a folder of the fuzzer's own, the current
// folder included. No line may name another folder: lines with "/" are
// skipped, and a value or project name that a command turned into one is
// blanked before the next line. `edit` is skipped, since typed script lines
// run by `run` would get past that check.
// It goes at a normal end. It lies in memory (/dev/shm) where the host has
// that: every save syncs its files, and on a disk those syncs were most of an
// input's time.
const fs::path& Sandbox() {
  static const fs::path* folder = [] {
    char inMemory[] = "/dev/shm/quorvant-fuzz-XXXXXX";
    char onDisk[] = "/tmp/quorvant-fuzz-XXXXXX";
    const char* made = mkdtemp(inMemory);
    if (made == nullptr) made = mkdtemp(onDisk);
    if (made == nullptr) abort();
    atexit([] {
      std::error_code ec;
      fs::remove_all(Sandbox(), ec);
    });
    return new fs::path(made);
  }();
  return *folder;
}

// Each input runs with the sandbox as the current folder, and the folder the
// fuzzer was started in is current again between inputs: libFuzzer writes the
// corpus there, by the paths it was given.
class InSandbox {
 public:
  InSandbox() {
    std::error_code ec;
    home_ = fs::current_path(ec);
    if (ec) abort();
    fs::current_path(Sandbox(), ec);
    if (ec) abort();
  }
  ~InSandbox() {
    std::error_code ec;
    fs::current_path(home_, ec);
    if (ec) abort();
  }

 private:
  fs::path home_;
};

void EmptySandbox() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(Sandbox(), ec)) fs::remove_all(e.path(), ec);
}

bool Skipped(std::string_view line) {
  if (line.find('/') != std::string_view::npos) return true;
  std::string cleaned;
  return quorvant::CleanLine(line, cleaned) && quorvant::SplitLine(cleaned).word == "edit";
}

void BlankFolderNames(quorvant::Context& ctx) {
  for (int i = 0; i < quorvant::kValueEntries; ++i)
    if (ctx.values[i].value.find('/') != std::string::npos) ctx.values[i].value.clear();
  if (ctx.projectName.find('/') != std::string::npos) ctx.projectName = "default";
}

void RunLines(quorvant::StreamConsole& console, std::string_view lines) {
  quorvant::testing::FakeClock clock;
  quorvant::testing::FakeSerialPort serial;
  // Nothing a fuzz input sets up may reach a real host.
  quorvant::testing::FakeNetwork net(clock);
  quorvant::Program program(console, clock, serial, net);
  quorvant::Context& ctx = program.ctx;
  ctx.programDirectory = Sandbox().string() + "/";
  quorvant::CheckTerminalSize(ctx, 80, 25);
  while (!lines.empty()) {
    size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    if (Skipped(line)) continue;
    quorvant::Dispatch(ctx, line);
    BlankFolderNames(ctx);
    console.Output().clear();
  }
}

// A flag naming a place for saved inputs, with a relative place made absolute.
std::string AbsolutePlace(const std::string& flag, std::string_view name, const std::string& here) {
  if (!flag.starts_with(name)) return flag;
  std::string place = flag.substr(name.size());
  return std::string(name) + (place.starts_with('/') ? place : here + place);
}

}  // namespace

// An input that crashes, hangs or leaks is saved while it runs, so while the
// sandbox is current: the places for it (by default the current folder) are
// made absolute before libFuzzer reads its flags.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> flags;
  static std::vector<char*> pointers;
  const std::string here = fs::current_path().string() + "/";
  flags.push_back((*argv)[0]);
  flags.push_back("-artifact_prefix=" + here);  // a later one given by hand wins
  for (int i = 1; i < *argc; ++i) {
    std::string flag = AbsolutePlace((*argv)[i], "-artifact_prefix=", here);
    flags.push_back(AbsolutePlace(flag, "-exact_artifact_path=", here));
  }
  for (std::string& flag : flags) pointers.push_back(flag.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(flags.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  bool terminal = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t split = input.find('\0');
  std::string_view lines = input.substr(0, split);
  std::string keys = split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1));
  std::erase(keys, '/');
  InSandbox inSandbox;
  EmptySandbox();
  if (terminal) {
    quorvant::FakeTerminal console(keys);
    RunLines(console, lines);
  } else {
    quorvant::FakeConsole console(keys, true);
    RunLines(console, lines);
  }
  return 0;
}
