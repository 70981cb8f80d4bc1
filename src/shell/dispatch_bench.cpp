// Dispatch throughput for simple command lines on a fresh state.
#include <benchmark/benchmark.h>

#include "shell/dispatcher.h"
#include "testing/fixture.h"

namespace {

void DispatchLine(benchmark::State& state, const char* setup, const char* line) {
  quorvant::testing::Fixture f;
  quorvant::Dispatch(f.ctx, setup);
  for (auto _ : state) {
    quorvant::Dispatch(f.ctx, line);
    f.console.Output().clear();
  }
  state.SetItemsProcessed(state.iterations());
}

// `var` of a name that exists: the lookup and its message.
void BM_VarExistingName(benchmark::State& state) { DispatchLine(state, "var x 5", "var x 6"); }
void BM_PrintVariable(benchmark::State& state) { DispatchLine(state, "var x 5", "print $x"); }
// Cleaning and splitting alone: a comment line ends after the split.
void BM_CommentLine(benchmark::State& state) {
  DispatchLine(state, "", "#  a comment with  several   words @ and blanks");
}
void BM_UnknownWord(benchmark::State& state) { DispatchLine(state, "", "nosuch a b c"); }

}  // namespace

BENCHMARK(BM_VarExistingName);
BENCHMARK(BM_PrintVariable);
BENCHMARK(BM_CommentLine);
BENCHMARK(BM_UnknownWord);

BENCHMARK_MAIN();
