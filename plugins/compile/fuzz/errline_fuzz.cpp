// Fuzz target for the compiler error-line parser: the input is one output
// line; the parser must leave it unchanged and fill at most its buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "compile/compile.h"
#include "support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const unsigned char kRanges932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  if (size > 0 && (data[0] & 1)) {
    support::dbcs_set_ranges(kRanges932, sizeof kRanges932);
  } else {
    support::dbcs_set_ranges(nullptr, 0);
  }
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.c_str();  // up to the first NUL, as the host's lines are
  std::string before = line;
  std::unique_ptr<char[]> file(new char[291]);
  uint32_t number = 0, column = 0, message = 0;
  if (compile::parse_error_line(line.data(), file.get(), 291, &number, &column, &message) == 0 &&
      (std::strlen(file.get()) > 290 || column > 255))
    __builtin_trap();
  if (line != before) __builtin_trap();
  return 0;
}
