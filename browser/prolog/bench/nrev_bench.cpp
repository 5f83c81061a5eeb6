// Naive reverse of a 30-element list, in the engine and in SWI-Prolog on the
// same machine: both run the same program in a failure-driven loop, and the
// ratio of their speeds is printed at the end. Each side's speed is that of
// its fastest iteration, so that load from other processes on a shared
// machine disturbs the ratio as little as it can.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/reader.h"

using namespace prolog;

namespace {

constexpr int kLoops = 20000;
constexpr double kInferencesPerRun = 496;
double g_engine_seconds_per_run = 0;
double g_swipl_seconds_per_run = 0;

void load_program() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  init_engine();
  consult_file(g_predicates, NREV_PROGRAM);
  clear_engine_error();
}

// Runs the loop goal to its failure; processor seconds of the whole loop
// (swipl reports processor time too, so machine load affects both alike).
double run_engine_loop() {
  StringInStream in("repeat(" + std::to_string(kLoops) + "), data(L), nrev(L, _), fail.\n");
  ParsedTerm* parsed = nullptr;
  read_term(in, &parsed);
  std::clock_t start = std::clock();
  GoalNode* node = GoalNode::make(*parsed);
  while (node->solve()) {}
  GoalNode::release(node);
  std::clock_t stop = std::clock();
  delete parsed;
  return static_cast<double>(stop - start) / CLOCKS_PER_SEC;
}

void BM_nrev30_engine(benchmark::State& state) {
  load_program();
  for (auto _ : state) {
    double s = run_engine_loop() / kLoops;
    state.SetIterationTime(s);
    if (g_engine_seconds_per_run == 0 || s < g_engine_seconds_per_run) g_engine_seconds_per_run = s;
  }
  state.counters["LIPS"] = kInferencesPerRun / g_engine_seconds_per_run;
}

// swipl reports the processor time of its own loop, start-up excluded.
void BM_nrev30_swipl(benchmark::State& state) {
  auto out = std::filesystem::temp_directory_path() / "prolog_nrev_bench.out";
  std::string goal = "consult('" NREV_PROGRAM "'), statistics(cputime, T0), "
                     "(between(1, " + std::to_string(kLoops) + ", _), data(L), nrev(L, _), fail ; true), "
                     "statistics(cputime, T1), T is T1 - T0, write(T), nl";
  std::string command = "swipl --traditional -q -g \"" + goal + "\" -t halt > " + out.string() + " 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("swipl is not installed or failed");
      return;
    }
    double seconds = 0;
    std::ifstream(out) >> seconds;
    if (seconds <= 0) {
      state.SkipWithError("no time from swipl");
      return;
    }
    double s = seconds / kLoops;
    state.SetIterationTime(s);
    if (g_swipl_seconds_per_run == 0 || s < g_swipl_seconds_per_run) g_swipl_seconds_per_run = s;
  }
  state.counters["LIPS"] = kInferencesPerRun / g_swipl_seconds_per_run;
  std::filesystem::remove(out);
}

BENCHMARK(BM_nrev30_engine)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nrev30_swipl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_engine_seconds_per_run > 0 && g_swipl_seconds_per_run > 0)
    std::printf("nrev30: engine speed / swipl speed = %.2f\n", g_swipl_seconds_per_run / g_engine_seconds_per_run);
  return 0;
}
