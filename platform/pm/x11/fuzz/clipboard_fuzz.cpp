// Fuzzes the reader of another X client's clipboard text (UTF-8, any bytes):
// what it makes of it is code page text that goes to UTF-8 and back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pm::x11;
  std::string page = cp850_text_of_utf8(std::string(reinterpret_cast<const char*>(data), size));
  if (page.size() > 2 * size) std::abort();
  if (cp850_text_of_utf8(utf8_of_cp850_text(page)) != page) std::abort();
  return 0;
}
