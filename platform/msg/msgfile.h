// Internal to the platform layer: the message-file format and its reader.
//
// A message file holds numbered texts, all integers little-endian:
//
//   offset  size        field
//   0       4           magic "MSGF"
//   4       2           version, 1
//   6       2           reserved, 0
//   8       4           component id: up to three characters, NUL-padded
//   12      4           count: number of messages
//   16      12 * count  index, sorted by strictly ascending number; each entry:
//                         +0 u32 message number
//                         +4 u32 offset of the text from the start of the file
//                         +8 u32 length of the text in bytes
//   16 + 12 * count     the texts, in any order; each lies wholly in the file
//                       after the index. A text is raw bytes (see os2/bsemsg.h
//                       for %-rules and line ends), not NUL-terminated.
//
// tools/msgc writes this format; the reader below is the only one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "os2/os2def.h"

namespace os2::msg {

constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kIndexEntrySize = 12;
constexpr uint16_t kVersion = 1;
// Larger files are not message files.
constexpr uint32_t kMaxFileSize = 64u << 20;

// Checks the whole header and index of `file`, then finds message `number`.
// Returns NO_ERROR with `text` viewing into `file`, ERROR_MR_INV_MSGF_FORMAT
// when any field is out of bounds or the index is not strictly ascending,
// ERROR_MR_MID_NOT_FOUND when the file is sound but lacks the number.
APIRET find_message(std::span<const uint8_t> file, ULONG number, std::string_view& text);

// Expands %-insertions of `text` into out[0..cb_out) (never writing past it)
// and returns the full expanded length.
ULONG expand_message(std::string_view text, const PCHAR* table, ULONG table_count, char* out, ULONG cb_out);

}  // namespace os2::msg
