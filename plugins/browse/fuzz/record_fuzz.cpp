// Fuzz target of the browse record reader: classification, relocation and,
// for an accepted record, the round trip through serialisation and the
// composer on a small and a large buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "browse/browse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> record(data, data + size);
  browseopt::classify_record(record);
  browseopt::Options options;
  if (browseopt::relocate_options(record, options) != 0) return 0;
  std::vector<uint8_t> again = browseopt::serialise_options(options);
  browseopt::Options back;
  if (browseopt::relocate_options(again, back) != 0 || back.strings != options.strings) __builtin_trap();
  char small[40];
  std::vector<char> big(size * 2 + 200);
  browseopt::compose_browse_command(options, sizeof small, small, nullptr);
  if (browseopt::compose_browse_command(options, big.size(), big.data(), nullptr) != 0) __builtin_trap();
  return 0;
}
