// Fuzz target of the message-file reader: looks up a few numbers in the
// input and expands what it finds into a small buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "../msgfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  static char a[] = "insert", b[] = "%1%2";
  PCHAR table[9] = {a, b, a, b, a, b, a, b, a};
  for (ULONG number : {0u, 1u, 2u, 35u, 0xFFFFFFFFu}) {
    std::string_view text;
    if (os2::msg::find_message(file, number, text) != 0) continue;
    char small[16];
    ULONG full = os2::msg::expand_message(text, table, 9, small, sizeof small);
    static char big[1 << 12];
    ULONG again = os2::msg::expand_message(text, table, 9, big, sizeof big);
    if (full != again) __builtin_trap();
  }
  return 0;
}
