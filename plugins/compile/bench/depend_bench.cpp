// The dependency pass over a generated tree of 5,000 headers and 50 sources
// (header i includes headers 2i+1 and 2i+2, source k includes 40 headers
// spread over the tree), beside `gcc -MM -MG` on the same sources in one
// run: files per second of each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../depend.h"

namespace {

namespace fs = std::filesystem;

// The tree's shape: 5,000 headers and 50 sources of 40 include lines each, so each pass starts
// from 2,000 include lines.
constexpr int kHeaders = 5000;
constexpr int kSources = 50;
constexpr int kIncludesPerSource = 40;

// The tree is built once per process by the lambda that initialises the function-local static;
// later calls, from either benchmark, return the same root. remove_all first clears whatever an
// earlier run left under the same name.
fs::path tree() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / "qvrnycx2_bench_tree";
    fs::remove_all(r);
    fs::create_directories(r / "src");
    fs::create_directories(r / "inc");
    for (int i = 0; i < kHeaders; ++i) {
      std::ofstream h(r / "inc" / ("h" + std::to_string(i) + ".h"));
      h << "#ifndef H" << i << "\n#define H" << i << "\n";
      // Header i includes headers 2i+1 and 2i+2 only when they are below kHeaders: header 2499
      // includes h4999.h and skips 5000, and every header from 2500 on includes nothing.
      for (int child : {2 * i + 1, 2 * i + 2})
        if (child < kHeaders) h << "#include \"h" << child << ".h\"\n";
      h << "int v" << i << ";\n/* a comment that the scanner skips */\n#endif\n";
    }
    for (int k = 0; k < kSources; ++k) {
      std::ofstream s(r / "src" / ("s" + std::to_string(k) + ".c"));
      // Source k's line j names header (k*97 + j*131) % 5000; for k = 1, j = 2 that is 97 + 262 =
      // 359, so the line includes h359.h.
      for (int j = 0; j < kIncludesPerSource; ++j) s << "#include \"h" << (k * 97 + j * 131) % kHeaders << ".h\"\n";
      s << "int main" << k << "(void) { return 0; }\n";
    }
    return r;
  }();
  return root;
}

// Callback passed to collect_dependencies for growing its buffers; it always asks realloc for 16
// bytes more than the size it is given.
void* grow(void* buffer, uint32_t size) { return std::realloc(buffer, size + 16); }

// Every header is reached from some source: the files scanned per pass.
int scanned_files() { return kHeaders + kSources; }

void BM_dependency_pass(benchmark::State& state) {
  const fs::path root = tree();
  // The environment is set once before timing: INCLUDE names the tree's header directory and YCX
  // is removed.
  setenv("INCLUDE", (root / "inc").c_str(), 1);
  unsetenv("YCX");
  compile::Options options{compile::default_header(), {}};
  support::message_context head{};
  size_t found = 0;
  const std::string sources = (root / "src").string();
  for (auto _ : state) {
    compile::DependencyContext c;
    c.compose.state = 1;
    for (int k = 0; k < kSources; ++k) c.sources.push_back("s" + std::to_string(k) + ".c");
    // The list and the path buffer are passed by address along with grow, so the frees below
    // release whatever buffers the call left in the two variables.
    auto* list = static_cast<name_list*>(std::calloc(1, sizeof(name_list) + 16));
    ULONG path_size = 8;
    char* path = static_cast<char*>(std::calloc(1, path_size));
    compile::DependencyCall call{&head, &options, sources.c_str(), 260, nullptr, nullptr, nullptr};
    if (compile::collect_dependencies(c, call, &list, grow, &path, &path_size) != 0) state.SkipWithError("pass failed");
    // Only the last iteration's count survives to be reported as the dependencies counter.
    found = list->count;
    std::free(list);
    std::free(path);
  }
  state.counters["dependencies"] = static_cast<double>(found);
  // kIsRate divides by elapsed time, so the rate is 5,050 files times the iterations, per second.
  state.counters["files_per_s"] =
      benchmark::Counter(double(scanned_files()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One gcc command covers all 50 sources with the header directory on -I, and its output is
// discarded; a nonzero exit status marks the benchmark with an error.
void BM_gcc_MM_MG(benchmark::State& state) {
  const fs::path root = tree();
  std::string command = "gcc -MM -MG -I" + (root / "inc").string();
  for (int k = 0; k < kSources; ++k) command += " " + (root / "src" / ("s" + std::to_string(k) + ".c")).string();
  command += " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("gcc failed");
  state.counters["files_per_s"] =
      benchmark::Counter(double(scanned_files()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Real time rather than CPU time: gcc runs as a child process, whose work this process's CPU time
// would not count, so both benchmarks are measured the same way.
BENCHMARK(BM_dependency_pass)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gcc_MM_MG)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
