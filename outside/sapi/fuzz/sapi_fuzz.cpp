// Fuzz target: the trace-reading library on an arbitrary file: open, the
// information, every module and procedure lookup the loader makes, and the
// events to the end or the first error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "sapi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One file for the whole run, in the temporary directory, gone when the
  // process ends.
  static const struct Scratch {
    std::string path =
        (std::filesystem::temp_directory_path() / ("qvrnsapi_fuzz." + std::to_string(getpid()) + ".trc")).string();
    ~Scratch() { std::remove(path.c_str()); }
  } scratch;
  const std::string& path = scratch.path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  PFHANDLE h = nullptr;
  std::uint32_t events = 0, unused = 0, wrapped = 0, hour = 0;
  if (_pfOpen(path.c_str(), 524, 0, &h, &events, &unused, &wrapped, &hour) != PF_OK) return 0;
  const std::uint8_t* info = nullptr;
  _pfInfo(h, &info);
  ModuleInfo m;
  for (unsigned i = 0; i < 4; ++i) _pfModule(h, std::uint16_t(i), &m);
  for (long n = 0; n < 4000000; ++n) {
    TraceEvent e;
    if (_pfEvent(h, &e) != PF_OK || e.kind == PF_EVENT_END) break;
    ProcedureInfo p;
    if (e.kind == PF_EVENT_CALL && _pfProc(h, e.id, &p) == PF_OK) _pfModule(h, p.module, &m);
  }
  _pfClose(h);
  return 0;
}
