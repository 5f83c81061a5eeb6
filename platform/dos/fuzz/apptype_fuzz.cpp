// Fuzz target of DosQueryAppType's header reader: the input is written to a
// file of its own and its type queried; flags appear only with NO_ERROR.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os2/bsedos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/apptype_fuzz." + std::to_string(getpid());
  }();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size != 0) std::fwrite(data, 1, size, out);
  std::fclose(out);
  ULONG flags = 0xFFFFFFFF;
  APIRET rc = DosQueryAppType(path.c_str(), &flags);
  std::remove(path.c_str());
  if (rc != NO_ERROR && flags != 0) __builtin_trap();
  return 0;
}
