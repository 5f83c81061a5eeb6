// Fuzz target of the .tvl reader: reading and validation of any bytes must
// end in a result code, never a crash, a hang or an oversized allocation.
#include <cstddef>
#include <cstdint>

#include "tvlload/tvl_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tvl::TvlUnit unit;
  if (tvl::read_unit({data, size}, unit) == tvl::kLoaded) (void)tvl::validate_unit(unit);
  return 0;
}
