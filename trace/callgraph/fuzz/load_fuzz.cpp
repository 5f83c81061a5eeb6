// Fuzz target: an arbitrary file loaded as a trace through QVRNSAPI and the
// loader, then its call lists walked and checked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "callgraph.h"

namespace {
class NoMessages final : public vorndale::LoadMessages {
 public:
  void show(int, const std::string&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/vorndale_load_fuzz." + std::to_string(getpid()) + ".trc";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  vorndale::TraceData trace;
  NoMessages messages;
  if (vorndale::load_trace(trace, path, messages) != 0) return 0;
  // Every call-list entry names procedures the trace has.
  for (unsigned id = 0; id <= trace.procedure_count; ++id)
    for (const vorndale::CalleeEntry* list : trace.procedures[id].callees)
      for (const vorndale::CalleeEntry* e = list; e; e = trace.next(*e))
        if (e->caller > trace.procedure_count || e->callee > trace.procedure_count) std::abort();
  return 0;
}
