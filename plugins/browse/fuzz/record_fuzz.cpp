// Fuzz target of the browse record reader: classification, relocation and,
// for an accepted record, the round trip through serialisation and the
// composer on a small and a large buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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
  // Room for the switches and, per list, each entry's quotes and separator:
  // an entry of one character takes three. The fields' offsets may share
  // their bytes, so the room follows the strings, not the record's size.
  size_t room = 200;
  for (const std::string& s : options.strings) room += 3 * s.size() + 2;
  std::vector<char> big(room);
  browseopt::compose_browse_command(options, sizeof small, small, nullptr);
  if (browseopt::compose_browse_command(options, big.size(), big.data(), nullptr) != 0) __builtin_trap();
  return 0;
}
