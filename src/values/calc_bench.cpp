// Calculator commands per second through Dispatch, and the share of each
// command's time spent writing its result with FormatReal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "app/program.h"
#include "hw/host.h"
#include "shell/clock.h"
#include "shell/dispatcher.h"
#include "testing/fake_console.h"

namespace quorvant {
namespace {

class NoSerialPort : public SerialPort {
 public:
  bool OpenPort(const std::string&, int, int, int, int) override { return false; }
  void ClosePort() override {}
  bool DataAvailable() override { return false; }
  bool TransmitterReady() override { return false; }
  uint8_t ReadByte() override { return 0; }
  void WriteText(std::string_view) override {}
  void WriteFrame(std::string_view) override {}
  bool WaitReceived(int64_t, std::span<WaitItem>) override { return false; }
};

struct BenchProgram {
  BenchProgram() : program(console, clock, serial, HostNetwork()) {}
  FakeConsole console;
  SystemClock clock;
  NoSerialPort serial;
  Program program;
  Context& ctx = program.ctx;
};

struct CommandCase {
  const char* name;
  std::vector<const char*> setup;
  // Run in turn, one per iteration (two lines that undo each other keep the
  // target's text the same from one iteration to the next).
  std::vector<const char*> lines;
  // The result the command formats with FormatReal; NaN when it formats none.
  long double result;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunCommand(benchmark::State& state, const CommandCase& c) {
  BenchProgram p;
  Dispatch(p.ctx, "var x 0");
  for (const char* line : c.setup) Dispatch(p.ctx, line);
  size_t next = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Dispatch(p.ctx, c.lines[next]);
    next = (next + 1) % c.lines.size();
    p.console.Output().clear();  // conv writes its result
  }
  double perCommand = SecondsSince(start) / static_cast<double>(state.iterations());
  if (p.ctx.lastResult != kSuccess) state.SkipWithError("the command failed");
  state.SetItemsProcessed(state.iterations());
  if (std::isnan(c.result)) return;
  constexpr int kFormats = 20000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFormats; ++i) benchmark::DoNotOptimize(FormatReal(c.result));
  double perFormat = SecondsSince(start) / kFormats;
  state.counters["FormatReal%"] = 100.0 * perFormat / perCommand;
}

const CommandCase kCases[] = {
    {"add", {}, {"add $x 1.5 2.25"}, 3.75L},
    {"div", {}, {"div $x 1 3"}, 1.0L / 3},
    {"sqrt", {}, {"sqrt $x 2"}, std::sqrt(2.0L)},
    {"strrepl", {"var s a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p"}, {"strrepl $s - +", "strrepl $s + -"},
     NAN},
    {"conv_dec_hex", {}, {"conv dec hex 65535"}, NAN},
};

void FormatRealAlone(benchmark::State& state) {
  const long double values[] = {3.75L, 1.0L / 3, std::sqrt(2.0L), 1e-7L, 123456789012345678.0L};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(FormatReal(values[i++ % std::size(values)]));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace
}  // namespace quorvant

int main(int argc, char** argv) {
  for (const auto& c : quorvant::kCases)
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { quorvant::RunCommand(s, c); });
  benchmark::RegisterBenchmark("FormatReal", quorvant::FormatRealAlone);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
