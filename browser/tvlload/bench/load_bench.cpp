// Loading a generated .tvl of 100,000 objects and 1,000,000 cross-references
// into the engine, beside SWI-Prolog consulting the same facts: facts per
// second of processor time and peak resident memory of each. The engine runs
// the browser's rule file, so the facts go to its indexed fact tables and
// unloading the unit's source runs its location removal; unload_per_load is
// the unload's time over the load's. With BENCH_PERF_CONTROL naming perf
// record's control fifo (perf record -D -1 --control fifo:PATH), profiling is
// enabled for the load, or with BENCH_PERF_UNLOAD set for the unload.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "prolog/consult.h"
#include "prolog/engine.h"
#include "prolog/store.h"
#include "prolog/streams.h"
#include "prolog/writer.h"
#include "tvl_bench_unit.h"
#include "tvlload/loader.h"

using namespace prolog;

namespace {

constexpr std::uint32_t kObjects = 100000;
constexpr std::uint32_t kXrefs = 1000000;

std::filesystem::path scratch(const char* name) { return std::filesystem::temp_directory_path() / name; }

// Peak resident set of this process in kB (VmHWM).
long peak_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

long asserted_facts(const tvl::LoadStatistics& s) {
  long n = 0;
  for (int i = 0; i < tvl::LoadStatistics::units; ++i) n += s.counts[i];
  return n;
}

// Writes every pd_ fact of the engine as Prolog text.
void write_facts(const std::filesystem::path& path) {
  StringOutStream text;
  g_quoting = true;
  auto write_fact = [&](Term* t) {
    write_term(text, t);
    text.write(".\n");
  };
  for (std::uint32_t b = 0; b < kPredicateBuckets; ++b) {
    for (ClausePredicate* p = g_predicates.clauses[b]; p; p = p->next)
      if (p->functor->name->text().rfind("pd_", 0) == 0)
        for (ClauseNode* c = p->first; c; c = c->next)
          if (c->head) write_fact(c->head);
    for (ExtPredicate* t = g_predicates.tables[b]; t; t = t->next)
      for (TupleNode* n = t->first; n; n = n->next)
        if (n->term) write_fact(n->term);
  }
  g_quoting = false;
  std::ofstream(path) << text.text();
}

long g_facts = 0;

void BM_load_tvl_engine(benchmark::State& state) {
  auto tvl = scratch("tvlload_bench.tvl");
  {
    std::vector<std::uint8_t> bytes = tvlgen::bench_unit(kObjects, kXrefs);
    std::ofstream(tvl, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  init_engine();
  tvl::keep_heap_for_loads();  // as the browser does
  tvl::init_loader();
  consult_file(g_predicates, RULE_FILE);
  if (g_engine_error.code != kEndOfFile) {
    state.SkipWithError("the rule file did not consult");
    return;
  }
  clear_engine_error();
  long before_kb = peak_kb();
  const char* perf_control = std::getenv("BENCH_PERF_CONTROL");
  const bool perf_unload = std::getenv("BENCH_PERF_UNLOAD") != nullptr;
  auto perf = [&](bool on, bool unload) {
    if (perf_control && unload == perf_unload) std::ofstream(perf_control) << (on ? "enable\n" : "disable\n");
  };
  for (auto _ : state) {
    perf(true, false);
    std::clock_t start = std::clock();
    int rc = tvl::load_tvl_file(tvl.string());
    double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    perf(false, false);
    if (rc != 0) {
      state.SkipWithError("load failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_facts = asserted_facts(tvl::last_load_statistics());
    state.counters["facts"] = static_cast<double>(g_facts);
    state.counters["facts_per_s"] = g_facts / seconds;
    state.counters["peak_MiB"] = peak_kb() / 1024.0;
    state.counters["load_MiB"] = (peak_kb() - before_kb) / 1024.0;
    write_facts(scratch("tvlload_bench_facts.pl"));
    perf(true, true);
    start = std::clock();
    rc = tvl::unload_tvl_file((tvl.parent_path() / "bench/big.cpp").string());
    double unload_seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    perf(false, true);
    if (rc != 0) {
      state.SkipWithError("unload failed");
      return;
    }
    state.counters["unload_s"] = unload_seconds;
    state.counters["unload_per_load"] = unload_seconds / seconds;
  }
  std::filesystem::remove(tvl);
}

// swipl consults the facts the engine loaded; it reports its processor time
// for the consult and its own peak resident set.
void BM_consult_facts_swipl(benchmark::State& state) {
  auto facts = scratch("tvlload_bench_facts.pl");
  auto out = scratch("tvlload_bench_swipl.out");
  std::string goal =
      "statistics(cputime, T0), consult('" + facts.string() + "'), statistics(cputime, T1), T is T1 - T0, "
      "read_file_to_string('/proc/self/status', S, []), sub_string(S, B, _, _, 'VmHWM:'), "
      "sub_string(S, B, 40, _, L), split_string(L, ' \\t\\n', ' \\t\\n', Parts), "
      "nth0(1, Parts, KB), write(T), nl, write(KB), nl";
  std::string command = "swipl --traditional -q -g \"" + goal + "\" -t halt > " + out.string() + " 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("swipl is not installed or failed");
      return;
    }
    double seconds = 0;
    std::string kb;
    std::ifstream in(out);
    in >> seconds >> kb;
    if (seconds <= 0) {
      state.SkipWithError("no time from swipl");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["facts_per_s"] = g_facts / seconds;
    state.counters["peak_MiB"] = std::atof(kb.c_str()) / 1024.0;
  }
  std::filesystem::remove(facts);
  std::filesystem::remove(out);
}

BENCHMARK(BM_load_tvl_engine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_consult_facts_swipl)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
