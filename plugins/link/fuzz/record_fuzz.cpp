// Fuzz target of the link record reader: classification, relocation (both
// versions) and, for an accepted record, the round trip through
// serialisation and the composer on a small buffer.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <vector>

#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A block of the input's own size, so that a read past the record is caught.
  std::vector<uint8_t> record(data, data + size);
  std::span<const uint8_t> r(record);
  linkopt::classify_record(r);
  for (bool convert : {false, true}) {
    linkopt::Options options;
    if (linkopt::relocate_options(r, options, convert) != 0) continue;
    std::vector<uint8_t> again = linkopt::serialise_options(options);
    linkopt::Options back;
    if (!again.empty() && linkopt::relocate_options(again, back) != 0) __builtin_trap();
    // No project file here: the whole templates word off, not its first byte.
    std::fill_n(options.header.begin() + linkopt::kTemplatesWord, 4, 0);
    linkopt::ComposeCall call;
    call.want_targets = call.want_dependencies = true;
    char small[64];
    std::vector<char> big(70000);
    linkopt::compose_link_command(options, sizeof small, small, call);
    linkopt::compose_link_command(options, big.size(), big.data(), call);
    linkopt::free_compose_lists(call);
  }
  return 0;
}
