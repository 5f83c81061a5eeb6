// The compiler's error lines: "file(line[:column]) ... : ... number", parsed
// into a file name, a position and a message number.
#include <cctype>
#include <cstring>

#include "compile/compile.h"
#include "support/support.h"

namespace compile {

namespace {

bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether [first, last) holds only digits and white space; value receives
// its decimal value (white space skipped, up to the first non-digit) in its
// low 32 bits, and at_least_256 whether the whole value is 256 or more.
bool read_number(const char* first, const char* last, uint32_t* value, bool* at_least_256 = nullptr) {
  for (const char* p = first; p < last; ++p)
    if (!is_digit(*p) && !is_white(*p)) return false;
  const char* p = first;
  while (p < last && is_white(*p)) ++p;
  uint32_t v = 0;
  bool large = false;
  for (; p < last && is_digit(*p); ++p) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v >= 256) large = true;  // once 256 or more, the value stays so, whatever its low bits
  }
  *value = v;
  if (at_least_256 != nullptr) *at_least_256 = large;
  return true;
}

}  // namespace

uint32_t parse_error_line(char* line, char* file, size_t file_room, uint32_t* line_number, uint32_t* column,
                          uint32_t* message) {
  *column = 0;
  const char* open = support::dbcs_strchr(line, '(');
  if (open == nullptr || open == line) return 1;
  size_t file_length = static_cast<size_t>(open - line);
  if (file_length + 1 > file_room) return 1;
  const char* close = support::dbcs_strchr(open + 1, ')');
  if (close == nullptr) return 1;
  if (support::dbcs_strchr(close, ':') == nullptr) return 1;

  const char* colon = nullptr;
  for (const char* p = open + 1; p < close; ++p) {
    if (*p == ':') {
      colon = p;
      break;
    }
  }
  uint32_t number = 0;
  if (colon != nullptr) {
    uint32_t col = 0;
    bool col_large = false;
    if (!read_number(open + 1, colon, &number) || !read_number(colon + 1, close, &col, &col_large)) return 1;
    *column = col_large ? 255 : col == 0 ? 0 : col - 1;
  } else if (!read_number(open + 1, close, &number)) {
    return 1;
  }
  std::memcpy(file, line, file_length);
  file[file_length] = '\0';
  *line_number = number;
  if (message == nullptr) return 0;

  const unsigned char* p = reinterpret_cast<const unsigned char*>(close);
  while (*p != 0 && !is_digit(static_cast<char>(*p))) {
    if (support::dbcs_active && support::dbcs_lead_table[*p]) {
      if (p[1] == 0) return 1;
      p += 2;
    } else {
      ++p;
    }
  }
  if (*p == 0) return 1;
  uint32_t value = 0;
  for (; is_digit(static_cast<char>(*p)); ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  *message = value;
  return 0;
}

uint32_t error_item_handle(uint32_t line_number, uint32_t column, uint32_t file_index) {
  return (line_number & 0xFFFF) | (column & 0xFF) << 16 | (file_index & 0xFF) << 24;
}

}  // namespace compile
