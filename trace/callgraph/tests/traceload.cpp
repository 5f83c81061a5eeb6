// Loads a trace as VORNDALE does and prints the call lists per thread, the
// per-thread times of every procedure that was called, the module names and
// the own-time totals, for a comparison with a reading of the file made
// apart from the library and the loader. Messages go to standard error; the
// exit code is the load's result.
#include <cstdio>

#include "callgraph.h"

namespace {
class StderrMessages final : public vorndale::LoadMessages {
 public:
  void show(int type, const std::string& text) override { std::fprintf(stderr, "message %d: %s\n", type, text.c_str()); }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: traceload TRACE\n");
    return 2;
  }
  vorndale::TraceData data;
  StderrMessages messages;
  const int rc = vorndale::load_trace(data, argv[1], messages);
  std::printf("result %d\n", rc);
  if (rc) return rc;
  for (int t = 0; t < vorndale::kThreads; ++t) {
    for (unsigned id = 0; id <= data.procedure_count; ++id) {
      const vorndale::ProcedureRecord& p = data.procedures[id];
      for (std::uint32_t e = p.list_at[t]; e < p.list_at[t + 1]; ++e)
        std::printf("thread %d call %u %u count %u\n", t + 1, id, unsigned(data.callee(e)), data.count(e));
    }
  }
  for (unsigned id = 0; id <= data.procedure_count; ++id) {
    const vorndale::ProcedureRecord& p = data.procedures[id];
    if (!p.name) continue;
    std::printf("proc %u module %u mask %04x %s\n", id, p.module, p.thread_mask, p.name);
    for (int t = 0; t < vorndale::kThreads; ++t)
      if (p.inclusive_time[t] || p.own_time[t])
        std::printf("  thread %d inclusive %u own %u\n", t + 1, p.inclusive_time[t], p.own_time[t]);
  }
  for (unsigned m = 0; m <= data.module_count; ++m)
    if (data.module_names[m]) std::printf("module %u %s\n", m, data.module_names[m]);
  for (int t = 0; t < vorndale::kThreads; ++t)
    if (data.own_totals[t]) std::printf("total thread %d own %u\n", t + 1, data.own_totals[t]);
  std::printf("present %04x\n", data.threads_present);
  return 0;
}
