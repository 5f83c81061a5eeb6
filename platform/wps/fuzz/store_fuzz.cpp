// Fuzzes the object store reader. A store it accepts must format back to
// text that reads as the same store.
#include <cstdint>
#include <cstdlib>

#include "../object_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os2::wps::Store store, again;
  int line;
  if (!os2::wps::parse_store({data, size}, store, line)) return 0;
  std::string text = os2::wps::format_store(store);
  if (!os2::wps::parse_store({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, again, line) ||
      os2::wps::format_store(again) != text)
    std::abort();
  return 0;
}
