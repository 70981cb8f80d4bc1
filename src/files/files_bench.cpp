// Wall time of the file commands over a whole register type: expreg and
// impreg of all 9999 registers in each format, savereg and loadreg of the
// whole buffer. Aim: each well under 20 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "app/program.h"
#include "hw/host.h"
#include "shell/dispatcher.h"
#include "testing/fake_console.h"

namespace quorvant {
namespace {

// Times the file commands through the same dispatcher a typed line takes. Each benchmark builds a
// state with a program on a fake console, a temporary folder and filled registers, then repeats
// one command line on it. Members are built in the order of their declaration, so the console,
// clock and serial port must stay above the program that is built from them, and the context
// reference below it.
struct BenchState {
  BenchState() : serial(MakeHostSerialPort(ProgramSettings{}.comDevices)), program(console, clock, *serial, HostNetwork()) {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
    folder = mkdtemp(pattern.data()) ? pattern + "/" : "/tmp/";
    ctx.programDirectory = folder;
    // The fixed seed gives the same register values on each run, which keeps timings and file
    // sizes comparable.
    std::mt19937 gen(1);
    for (int a = kFirstAddress; a <= kLastAddress; ++a) {
      ctx.registers.dinp[a] = gen() & 1;
      ctx.registers.coil[a] = gen() & 1;
      ctx.registers.ireg[a] = static_cast<uint16_t>(gen());
      ctx.registers.hreg[a] = static_cast<uint16_t>(gen());
    }
  }
  ~BenchState() { std::filesystem::remove_all(folder); }

  void Run(const std::string& line) {
    Dispatch(ctx, line);
    console.Take();
  }

  FakeConsole console;
  SystemClock clock;
  std::unique_ptr<SerialPort> serial;
  Program program;
  Context& ctx = program.ctx;
  std::string folder;
};

const char* kFormats[] = {"csv", "ini", "xml"};

void BM_Expreg(benchmark::State& state) {
  BenchState b;
  std::string name = b.folder + "all." + kFormats[state.range(0)];
  for (auto _ : state) {
    // Deleting the old file stays outside the measured time; if it remained, expreg would ask
    // before overwriting.
    state.PauseTiming();
    ::unlink(name.c_str());  // no overwrite question
    state.ResumeTiming();
    b.Run("expreg " + name + " hreg 1 9999");
  }
  state.SetLabel(kFormats[state.range(0)]);
}
BENCHMARK(BM_Expreg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Impreg(benchmark::State& state) {
  BenchState b;
  std::string name = b.folder + "all." + kFormats[state.range(0)];
  // Written once, before the timed loop, so only the import is measured.
  b.Run("expreg " + name + " hreg 1 9999");
  for (auto _ : state) b.Run("impreg " + name);
  if (b.ctx.lastResult != kSuccess) state.SkipWithError("impreg failed");
  state.SetLabel(kFormats[state.range(0)]);
}
// Starts at 1 because impreg refuses csv, which is index 0.
BENCHMARK(BM_Impreg)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);

void BM_Savereg(benchmark::State& state) {
  BenchState b;
  std::string base = b.folder + "image";
  for (auto _ : state) {
    // savereg writes two files, and both are removed untimed before each round.
    state.PauseTiming();
    ::unlink((base + ".bdt").c_str());
    ::unlink((base + ".wdt").c_str());
    state.ResumeTiming();
    b.Run("savereg " + base);
  }
}
BENCHMARK(BM_Savereg)->Unit(benchmark::kMillisecond);

void BM_Loadreg(benchmark::State& state) {
  BenchState b;
  std::string base = b.folder + "image";
  b.Run("savereg " + base);
  for (auto _ : state) b.Run("loadreg " + base);
  if (b.ctx.lastResult != kSuccess) state.SkipWithError("loadreg failed");
}
BENCHMARK(BM_Loadreg)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvant

BENCHMARK_MAIN();
