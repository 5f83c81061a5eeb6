// Prints what the trace-reading library gives for a trace file: the open's
// outputs, every listed procedure with its module, and every event as
// "kind thread id time", for a comparison with a reading of the file made
// apart from the library.
#include <cstdio>

#include "sapi.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sapi_events TRACE\n");
    return 2;
  }
  PFHANDLE h = nullptr;
  std::uint32_t events = 0, unused = 0, wrapped = 0, hour = 0;
  if (const std::uint16_t rc = _pfOpen(argv[1], 540, 0, &h, &events, &unused, &wrapped, &hour)) {
    std::fprintf(stderr, "sapi_events: open failed, %u\n", rc);
    return 1;
  }
  std::printf("open events %u wrapped %u over-one-hour %u\n", events, wrapped, hour);
  for (unsigned id = 1; id < 65536; ++id) {
    ProcedureInfo p;
    if (_pfProc(h, std::uint16_t(id), &p) == PF_OK) std::printf("proc %u module %u %s\n", id, p.module, p.name);
  }
  for (;;) {
    TraceEvent e;
    if (const std::uint16_t rc = _pfEvent(h, &e)) {
      std::fprintf(stderr, "sapi_events: event failed, %u\n", rc);
      _pfClose(h);
      return 1;
    }
    std::printf("%u %u %u %u\n", e.kind, e.thread, e.id, e.time);
    if (e.kind == PF_EVENT_END) break;
  }
  _pfClose(h);
  return 0;
}
