// Allocates and encodes one million generated instructions: about 1000
// statement lists of about 1000 instructions each (random pseudo-register
// programs with spill pressure and fixed-register instructions). Reports the
// time of allocation and encoding (generation excluded) and the peak
// resident memory of the process.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "codegen/regalloc.h"
#include "common/common.h"
#include "driver/il_records.h"
#include "driver/symbols.h"
#include "kq/kq.h"
#include "omf/encoder.h"
#include "program_gen.h"

namespace {

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int count_list() {
  int n = 0;
  for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next) ++n;
  return n;
}

void AllocateAndEncodeOneMillion(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    reset_backend_state();
    regs_init(3);
    emit_init("", "");
    symbol function{};
    function.storage_class = 9;
    current_function = &function;
    state.ResumeTiming();
    int64_t instructions = 0, bytes = 0;
    encoder_env env;
    for (uint32_t list = 0; instructions < 1000000; ++list) {
      std::memset(&function, 0, sizeof function);
      function.storage_class = 9;
      regs_begin_function(&function);
      state.PauseTiming();  // generating the list is not measured
      gen::program prog(list + 1);
      prog.build(260, 12);
      instructions += count_list();
      state.ResumeTiming();
      allocate_registers();
      for (insn* i = function_first; i != nullptr; i = i == function_last ? nullptr : i->next) {
        if (i->code == IC_LABEL) continue;
        encoded_insn e;
        if (encode_insn(*i, env, e) != 0) {
          state.SkipWithError("an instruction did not encode");
          return;
        }
        bytes += e.length;
      }
      reset_insn_list();
      release_function_records();
      regs_end_function();
    }
    state.counters["instructions"] = static_cast<double>(instructions);
    state.counters["code_bytes"] = static_cast<double>(bytes);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib()) / 1024.0;
  current_function = nullptr;
}

BENCHMARK(AllocateAndEncodeOneMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
