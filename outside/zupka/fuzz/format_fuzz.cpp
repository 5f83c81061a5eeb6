// Fuzzes the packed-file reader: what it accepts packs back to the same bytes
// and names only files inside the target directory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zupka/zupka.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<zupka::packed_file> files;
  const zupka::read_result r = zupka::unpack(bytes, files);
  for (const auto& f : files)
    if (!zupka::safe_name(f.name)) std::abort();
  if (r == zupka::read_result::ok && zupka::pack(files) != bytes) std::abort();
  return 0;
}
