// Fuzz target: an arbitrary file loaded as a trace through QVRNSAPI and the
// loader, then its call lists walked and checked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "callgraph.h"

namespace {
class NoMessages final : public vorndale::LoadMessages {
 public:
  void show(int, const std::string&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file for the whole run, in the temporary directory, gone when the
  // process ends.
  static const struct Scratch {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vorndale_load_fuzz." + std::to_string(getpid()) + ".trc")).string();
    ~Scratch() { std::remove(path.c_str()); }
  } scratch;
  const std::string& path = scratch.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  vorndale::TraceData trace;
  NoMessages messages;
  if (vorndale::load_trace(trace, path, messages) != 0) return 0;
  // Every call-list entry names procedures the trace has.
  for (unsigned id = 0; id <= trace.procedure_count; ++id) {
    const vorndale::ProcedureRecord& p = trace.procedures[id];
    for (int t = 0; t < vorndale::kThreads; ++t) {
      if (p.list_at[t] > p.list_at[t + 1] || p.list_at[t + 1] > trace.entry_count) std::abort();
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e)
        if (trace.callee(e) > trace.procedure_count || trace.count(e) == 0) std::abort();
    }
  }
  return 0;
}
