// The link options record: defaults, validation with relocation, and
// serialisation.
//
//   0   8  signature "ZEQCLINK"        8   6  version "101001" (no NUL)
//   20 .. 24  flags and the templates word; 36 .. 61  13 string offsets
//   68        NUL, the empty string; strings follow from 69
//
// Every offset is checked against the record's length and every string must
// end inside it, so a record of exactly 68 bytes is read no further than its
// header.
#include <cstring>

#include "link/link.h"

namespace linkopt {

namespace {

constexpr char kSignature[] = "ZEQCLINK";
constexpr char kVersionCurrent[] = "101001";
constexpr char kVersionOldest[] = "101000";
constexpr size_t kOffsetFields = 36;

Header make_default_header() {
  Header h{};
  std::memcpy(h.data(), kSignature, 8);
  std::memcpy(h.data() + 8, kVersionCurrent, 6);
  h[kGenFlags] = 0x42;
  h[kProcFlags] = 0x51;
  h[62] = 1;
  return h;
}

size_t read_u16(std::span<const uint8_t> r, size_t at) { return r[at] | r[at + 1] << 8; }

bool read_string(std::span<const uint8_t> record, size_t position, std::string& out) {
  if (position >= record.size()) return false;
  const uint8_t* start = record.data() + position;
  const void* nul = std::memchr(start, 0, record.size() - position);
  if (nul == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(nul) - start);
  return true;
}

bool has_line_end(const std::string& s) { return s.find_first_of("\n\r") != std::string::npos; }

// A file name the composer writes: surrounding double quotes allowed, none
// inside, no line end.
bool name_is_safe(const std::string& s) {
  if (has_line_end(s)) return false;
  size_t first = 0, last = s.size();
  if (last > 0 && s[0] == '"') first = 1;
  if (last > first && s[last - 1] == '"') --last;
  return s.find('"', first) >= last;
}

// The libraries list as the composer walks it: a name in double quotes runs
// to the closing quote, which must end the name; other names hold no quote.
bool library_list_is_safe(const std::string& s) {
  if (has_line_end(s)) return false;
  size_t at = 0;
  while (at < s.size()) {
    if (s[at] == ' ') {
      ++at;
      continue;
    }
    if (s[at] == '"') {
      size_t close = s.find('"', at + 1);
      if (close == std::string::npos) return true;  // runs to the end
      if (close + 1 < s.size() && s[close + 1] != ' ') return false;
      at = close + 1;
      continue;
    }
    size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    if (s.find('"', at) < end) return false;
    at = end;
  }
  return true;
}

}  // namespace

const Header& default_header() {
  static const Header h = make_default_header();
  return h;
}

Options default_options() {
  Options o{default_header(), {}};
  o.strings[kTarget] = "%o";
  return o;
}

RecordKind classify_record(std::span<const uint8_t> record) {
  if (record.size() < kHeaderSize || std::memcmp(record.data(), kSignature, 8) != 0)
    return RecordKind::bad_length_or_signature;
  if (std::memcmp(record.data() + 8, kVersionCurrent, 6) == 0) return RecordKind::current;
  if (std::memcmp(record.data() + 8, kVersionOldest, 6) == 0) return RecordKind::oldest;
  return RecordKind::bad_version;
}

uint32_t check_values(const Options& o) {
  // The numbers are checked on their pages only; in the quoted linker-option
  // group they, like the libraries to ignore and the alignment, hold no
  // quote and no line end.
  for (Slot s : {kCodeSize, kDataSize, kSegments, kStack, kBase, kIgnoreLibs, kAlignment})
    if (o.strings[s].find_first_of("\"\n\r") != std::string::npos) return kMsgBadRecord;
  for (Slot s : {kTarget, kMap, kDefFile})
    if (!name_is_safe(o.strings[s])) return kMsgBadRecord;
  if (!library_list_is_safe(o.strings[kLibraries])) return kMsgBadRecord;
  if (has_line_end(o.strings[kCompileAction])) return kMsgBadRecord;
  return 0;
}

uint32_t relocate_options(std::span<const uint8_t> record, Options& out, bool convert_oldest) {
  if (record.size() < kHeaderSize) return kMsgBadRecord;
  Options o;
  std::memcpy(o.header.data(), record.data(), kHeaderSize);
  for (size_t slot = 0; slot < kStringCount; ++slot) {
    if (slot == kUnused) continue;  // nothing reads it
    const size_t offset = read_u16(record, kOffsetFields + 2 * slot);
    if (offset == 0) continue;
    if (!read_string(record, kHeaderSize + offset, o.strings[slot])) return kMsgBadRecord;
  }
  if (convert_oldest) {
    o.strings[kCompileAction].clear();
    std::memcpy(o.header.data() + 8, kVersionCurrent, 6);
  }
  if (check_values(o) != 0) return kMsgBadRecord;
  out = std::move(o);
  return 0;
}

std::vector<uint8_t> serialise_options(const Options& o) {
  std::vector<uint8_t> out(o.header.begin(), o.header.end());
  std::memset(out.data() + kOffsetFields, 0, 2 * kStringCount);
  // Fields no page owns come from the default.
  const Header& d = default_header();
  std::memcpy(out.data(), d.data(), 20);
  out[kProcFlags] = static_cast<uint8_t>((out[kProcFlags] & ~0x11) | (d[kProcFlags] & 0x11));
  out[kMapFlags] &= 0x03;
  out[23] = 0;
  for (size_t i = 28; i < 36; ++i) out[i] = 0;
  out[62] = 1;
  out[63] = 0;
  for (size_t i = 64; i < 68; ++i) out[i] = 0;
  out.push_back(0);
  for (size_t slot = 0; slot < kStringCount; ++slot) {
    if (slot == kUnused || o.strings[slot].empty()) continue;
    const size_t offset = out.size() - kHeaderSize;
    if (offset > 0xFFFF) return {};
    out[kOffsetFields + 2 * slot] = static_cast<uint8_t>(offset & 0xFF);
    out[kOffsetFields + 2 * slot + 1] = static_cast<uint8_t>(offset >> 8);
    out.insert(out.end(), o.strings[slot].begin(), o.strings[slot].end());
    out.push_back(0);
  }
  return out;
}

}  // namespace linkopt
