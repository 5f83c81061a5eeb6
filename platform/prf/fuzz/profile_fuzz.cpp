// Fuzzes the profile file reader. A file it accepts must write back to the
// same bytes, since the format has exactly one encoding of each profile.
#include <cstdint>
#include <cstdlib>

#include "../profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  prf::Profile profile;
  std::span<const uint8_t> bytes(data, size);
  if (prf::read_profile(bytes, profile) == prf::ReadError::none && size != 0) {
    std::vector<uint8_t> again = prf::write_profile(profile);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  return 0;
}
