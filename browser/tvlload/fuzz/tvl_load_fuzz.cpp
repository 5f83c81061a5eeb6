// Fuzz target of the whole load: any bytes that pass validation are turned
// into facts, then the unit's primary source is unloaded again, and nothing
// may crash, hang or overrun on the way.
#include <cstddef>
#include <cstdint>

#include "prolog/engine.h"
#include "tvlload/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool started = [] {
    prolog::init_engine();
    tvl::init_loader();
    return true;
  }();
  (void)started;
  static std::int32_t time = 0;
  // A new modification time each run: every input is a changed file.
  if (tvl::load_tvl_bytes({data, size}, "/fuzz/unit.tvl", ++time) == 0) tvl::unload_tvl_file("/fuzz/unit.tvl");
  return 0;
}
