// Seed-loop fuzz target of the random-program check: the first four bytes
// are the generator's seed, the fifth picks the configuration. A mismatch
// prints the shrunk program and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t seed = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  std::vector<oracle::config> all = oracle::all_configs();
  std::vector<oracle::config> one = {all[data[4] % all.size()]};
  oracle::shapes shapes;
  oracle::checker c;
  oracle::report r;
  c.check_seed(seed, shapes, one, true, r);
  if (r.mismatch) {
    std::fprintf(stderr, "MISMATCH seed %u config %s: %s\n%s\n", seed, r.config.c_str(), r.what.c_str(),
                 r.smallest.c_str());
    std::abort();
  }
  return 0;
}
