// Reading a module of 26213 functions in 40 object files, its symbol
// records in address order and shuffled, beside `nm -n -C` on an ELF object
// (assembled by `as --32`) with the same mangled names: functions per second
// and peak resident memory of each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lx_image.h"
#include "recorder.h"

namespace {

namespace fs = std::filesystem;

// The same name set is used for both the module and the assembly, so both readers handle equal
// symbol counts.
constexpr int kFunctions = 26213;
constexpr int kFiles = 40;

fs::path scratch(const std::string& name) { return fs::temp_directory_path() / ("ksylvo_bench." + name); }

// lib<k>::Shape<i>::draw(int)
std::string mangled(int file, int i) {
  const std::string a = "lib" + std::to_string(file), b = "Shape" + std::to_string(i);
  // Builds a nested mangled name from each part prefixed by its length, so file 3, function 7
  // gives _ZN4lib36Shape74drawEi.
  return "_ZN" + std::to_string(a.size()) + a + std::to_string(b.size()) + b + "4drawEi";
}

// Reads VmHWM, the process's peak resident size in kB since the process started. std::stol skips
// the leading spaces and stops at " kB", and the function returns 0 if the line is missing.
long peak_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The module file, written once per order.
fs::path module_file(bool shuffle) {
  // Once written, the file stays in the temp directory, so later runs reuse it and skip the
  // generation.
  const fs::path path = scratch(shuffle ? "shuffled.exe" : "ordered.exe");
  if (fs::exists(path)) return path;
  lxgen::Module m;
  m.kind = "program";
  m.name = path.filename().string();
  m.objects.push_back(lxgen::Object{true, 0x10000, 0x2005});
  m.hook_object = 1;
  m.shuffle = shuffle;
  for (int i = 0; i < kFunctions; ++i) {
    // i * 40 / 26213 never decreases, so functions fill files 0 to 39 in order and back() is
    // always the current file. The last function, 26212, lands in file 39.
    const int file = i * kFiles / kFunctions;
    if (int(m.objfiles.size()) <= file) {
      m.objfiles.emplace_back();
      m.objfiles.back().name = "SRC" + std::to_string(file) + ".OBJ";
    }
    lxgen::Proc p;
    p.name = mangled(file, i);
    m.objfiles.back().procs.push_back(p);
  }
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!lxgen::write_module(m, bytes, error)) std::abort();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

class FixedDebuggee final : public ksylvo::Debuggee {
 public:
  // Object n is placed at n << 16, so object 1 is at 0x10000. Reads and writes return 1 without
  // touching the buffer.
  std::uint32_t object_address(std::uint32_t, std::uint32_t object) override { return object << 16; }
  int read(std::uint32_t, void*, std::uint32_t) override { return 1; }
  int write(std::uint32_t, const void*, std::uint32_t) override { return 1; }
};

void read_module(benchmark::State& state, bool shuffle) {
  const fs::path path = module_file(shuffle);
  FixedDebuggee debuggee;
  for (auto _ : state) {
    // A fresh Reader is created each iteration, so every pass reads the whole module and carries
    // no state from the previous one.
    ksylvo::Reader reader(debuggee);
    reader.add_module(1);
    reader.set_module_name(0, path.string(), path.string());
    reader.read_module_debug_info(1, 0);
    if (reader.module_entry(1)->functions.size() != std::size_t(kFunctions)) state.SkipWithError("functions lost");
  }
  // kIsRate divides the total by elapsed time, which turns the count into functions per second.
  state.counters["functions_per_s"] =
      benchmark::Counter(double(kFunctions) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = peak_kb() / 1024.0;
}

void BM_reader_address_order(benchmark::State& state) { read_module(state, false); }
void BM_reader_shuffled(benchmark::State& state) { read_module(state, true); }

void BM_nm_demangled(benchmark::State& state) {
  const fs::path source = scratch("names.s"), object = scratch("names.o");
  // The assembly and object are built on the first run only; each function is a global symbol of
  // function type holding a single ret.
  if (!fs::exists(object)) {
    std::ofstream s(source);
    s << ".text\n";
    for (int i = 0; i < kFunctions; ++i) {
      const std::string n = mangled(i * kFiles / kFunctions, i);
      s << ".globl " << n << "\n.type " << n << ",@function\n" << n << ":\n ret\n";
    }
    s.close();
    if (std::system(("as --32 -o " + object.string() + " " + source.string()).c_str()) != 0) {
      state.SkipWithError("as --32 failed");
      return;
    }
  }
  // -n sorts the symbols by address and -C demangles them; the output goes to /dev/null, so
  // writing it costs little.
  const std::string command = "nm -n -C " + object.string() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("nm failed");
  }
  rusage usage{};
  // RUSAGE_CHILDREN covers the nm runs that std::system has waited for. ru_maxrss is in kB on
  // Linux, so dividing by 1024 gives MiB.
  getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["functions_per_s"] =
      benchmark::Counter(double(kFunctions) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

}  // namespace

// Real time is used because nm's work runs in child processes that this process's CPU time does
// not include.
BENCHMARK(BM_reader_address_order)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reader_shuffled)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nm_demangled)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
