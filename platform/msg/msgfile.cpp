// Reader of message files and the %-insertion rules.
#include "msgfile.h"

#include <cstring>

#include "os2/bseerr.h"

namespace os2::msg {
namespace {

// Little-endian read of four bytes at at. Callers keep at + 4 within the span.
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

APIRET find_message(std::span<const uint8_t> file, ULONG number, std::string_view& text) {
  // The size bounds come first, so the fixed header reads below stay in range.
  if (file.size() < kHeaderSize || file.size() > kMaxFileSize) return ERROR_MR_INV_MSGF_FORMAT;
  if (std::memcmp(file.data(), "MSGF", 4) != 0 || u16_at(file, 4) != kVersion) return ERROR_MR_INV_MSGF_FORMAT;
  const uint64_t count = u32_at(file, 12);
  // Computed in 64 bits, so a count of 0xFFFFFFFF gives a start far past any file and is refused,
  // where 32 bits would wrap to a small value.
  const uint64_t texts_start = kHeaderSize + count * kIndexEntrySize;
  // Once texts_start lies within the file, every index entry the loop reads does too.
  if (texts_start > file.size()) return ERROR_MR_INV_MSGF_FORMAT;
  // Every entry is checked, so a damaged file is refused whichever number is asked.
  uint64_t found = UINT64_MAX;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kIndexEntrySize;
    const uint32_t num = u32_at(file, at), offset = u32_at(file, at + 4), length = u32_at(file, at + 8);
    // Each number must exceed the previous one, which also refuses duplicates.
    if (i > 0 && num <= u32_at(file, at - kIndexEntrySize)) return ERROR_MR_INV_MSGF_FORMAT;
    // The end is summed in 64 bits: offset 0xFFFFFFFF with length 4 gives 0x100000003, past the
    // file, instead of wrapping to 3. An offset below texts_start would point into the header or
    // index.
    if (offset < texts_start || static_cast<uint64_t>(offset) + length > file.size()) return ERROR_MR_INV_MSGF_FORMAT;
    if (num == number) found = i;
  }
  if (found == UINT64_MAX) return ERROR_MR_MID_NOT_FOUND;
  const size_t at = kHeaderSize + found * kIndexEntrySize;
  text = std::string_view(reinterpret_cast<const char*>(file.data()) + u32_at(file, at + 4), u32_at(file, at + 8));
  return NO_ERROR;
}

ULONG expand_message(std::string_view text, const PCHAR* table, ULONG table_count, char* out, ULONG cb_out) {
  uint64_t length = 0;
  // put counts every byte it is given but copies only what still fits in out, so length can exceed
  // cb_out.
  auto put = [&](const char* p, size_t n) {
    if (length < cb_out) {
      const uint64_t room = cb_out - length;
      std::memcpy(out + length, p, n < room ? n : static_cast<size_t>(room));
    }
    length += n;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '%' that is the last character stays as written.
    if (c != '%' || i + 1 == text.size()) {
      put(&c, 1);
      continue;
    }
    const char next = text[i + 1];
    // %0 ends the message: neither it nor anything after it is copied or counted.
    if (next == '0') break;
    if (next == '%') {
      put("%", 1);
      ++i;
    } else if (next >= '1' && next <= '9' && static_cast<ULONG>(next - '0') <= table_count) {
      // Takes table entry digit minus one. A null entry inserts nothing but still consumes both
      // characters, and the inserted text is never scanned for '%'.
      const char* insert = table != nullptr ? table[next - '1'] : nullptr;
      if (insert != nullptr) put(insert, std::strlen(insert));
      ++i;
    } else {
      // Any other pair keeps the '%' and leaves the next character for the next pass, so "%x"
      // stays "%x".
      put(&c, 1);
    }
  }
  // The length saturates at UINT32_MAX instead of wrapping.
  return length > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(length);
}

}  // namespace os2::msg
