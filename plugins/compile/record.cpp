// The compile options record: defaults, validation with relocation, the two
// conversions of older versions, and serialisation.
//
//   0   8  signature "ZEQCOS2 "        8   6  version "101002" (no NUL)
//   14 .. 175  option fields and 16-bit string offsets (see the tables below)
//   176        NUL, the shared empty string; strings follow from 177
//
// Every offset is checked against the record's length and every string must
// end inside it, so a record of exactly 176 bytes is refused without byte 176
// being read.
#include <cstring>
#include <string_view>

#include "compile/compile.h"

namespace compile {

const std::array<uint16_t, kStringCount> kTableOffsetFields = {
    16, 18, 20, 22, 24, 38, 40, 158, 30, 32, 136, 138, 162, 26, 146, 148, 156};

const std::array<size_t, kStringCount> kSerialisationOrder = {
    kExecutable, kObject, kAsmListing, kListing, kLinkerMap, kIntermediate, kTemplateDir, kDataSegment,
    kCodeSegment, kUserOptions, kListingTitle, kListingSubtitle, kVersion, kIncludeDirs, kMacroDefs,
    kMacrosToRemove, kLinkerParams};

const std::array<const char*, kGroupCount> kGroupCodes = {
    "cls", "cmp", "cnd", "cns", "cnv", "cpy", "dcl", "eff", "enu", "ext", "gen", "gnr", "got", "ini", "lan",
    "obs", "ord", "par", "por", "ppc", "ppt", "pro", "rea", "ret", "trd", "tru", "und", "uni", "use", "vft"};

namespace {

constexpr char kSignature[] = "ZEQCOS2 ";
constexpr char kVersionCurrent[] = "101002";
constexpr size_t kOldHeaderSize = 114;  // "101000": string offsets count from here

Header make_default_header() {
  Header h{};
  std::memcpy(h.data(), kSignature, 8);
  std::memcpy(h.data() + 8, kVersionCurrent, 6);
  h[14] = 0x20;
  h[15] = 0x08;
  for (uint16_t field : kTableOffsetFields) put_u16(h, field, kHeaderSize);
  put_u16(h, 36, 66);
  h[44] = 0x06;
  put_u32(h, 108, 65536);
  h[112] = 0x52;
  h[113] = 0x04;
  put_u16(h, 114, 1);
  put_u32(h, 116, 65536);
  put_u16(h, 120, 1);
  put_u32(h, 124, 65536);
  h[129] = 0x20;
  h[150] = 0x17;
  put_u16(h, 152, 255);
  put_u32(h, 164, 1);
  return h;
}

uint32_t read_u16(std::span<const uint8_t> r, size_t at) { return r[at] | r[at + 1] << 8; }
uint32_t read_u32(std::span<const uint8_t> r, size_t at) {
  return read_u16(r, at) | static_cast<uint32_t>(read_u16(r, at + 2)) << 16;
}

// The string at position in record: false when position is outside it or the
// string has no NUL inside it.
bool read_string(std::span<const uint8_t> record, size_t position, std::string& out) {
  if (position >= record.size()) return false;
  const uint8_t* start = record.data() + position;
  const void* nul = std::memchr(start, 0, record.size() - position);
  if (nul == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(nul) - start);
  return true;
}

uint32_t bit(uint32_t byte, int n) { return (byte >> n) & 1; }

void set_bits(Header& h, size_t at, int first, int count, uint32_t value) {
  uint32_t mask = ((1u << count) - 1) << first;
  h[at] = static_cast<uint8_t>((h[at] & ~mask) | ((value << first) & mask));
}

}  // namespace

uint32_t get_u8(const Header& h, size_t at) { return h[at]; }
uint32_t get_u16(const Header& h, size_t at) { return h[at] | h[at + 1] << 8; }
uint32_t get_u32(const Header& h, size_t at) {
  return get_u16(h, at) | static_cast<uint32_t>(get_u16(h, at + 2)) << 16;
}
void put_u16(Header& h, size_t at, uint32_t value) {
  h[at] = static_cast<uint8_t>(value);
  h[at + 1] = static_cast<uint8_t>(value >> 8);
}
void put_u32(Header& h, size_t at, uint32_t value) {
  put_u16(h, at, value & 0xFFFF);
  put_u16(h, at + 2, value >> 16);
}

const Header& default_header() {
  static const Header header = make_default_header();
  return header;
}

std::vector<uint8_t> default_record() {
  std::vector<uint8_t> record(default_header().begin(), default_header().end());
  record.push_back(0);
  return record;
}

RecordKind classify_record(std::span<const uint8_t> record) {
  // Every version needs the current header's 176 bytes, "101000" too,
  // although its own header has 114.
  if (record.size() < kHeaderSize || std::memcmp(record.data(), kSignature, 8) != 0) return RecordKind::bad;
  const char* version = reinterpret_cast<const char*>(record.data() + 8);
  if (std::memcmp(version, "101002", 6) == 0) return RecordKind::current;
  if (std::memcmp(version, "101001", 6) == 0) return RecordKind::older;
  if (std::memcmp(version, "101000", 6) == 0) return RecordKind::oldest;
  return RecordKind::bad;
}

bool quoted_value_is_safe(std::string_view value) {
  // A pair of quotes around a name is how a name with blanks is written; the
  // composers then add none. A quote inside, a lone quote or a line end
  // would change what the command does.
  if (value.find_first_of("\n\r") != std::string_view::npos || value == "\"") return false;
  size_t first = 0, last = value.size();
  if (last > 0 && value.front() == '"') first = 1;
  if (last > first && value.back() == '"') --last;
  return value.find('"', first) >= last;
}

uint32_t check_option_values(const Options& options) {
  // Values the composers write between double quotes, and the linker
  // parameter lines, each written unchanged between quotes.
  static const size_t kQuoted[] = {kExecutable, kObject, kAsmListing, kListing, kLinkerMap, kListingTitle,
                                   kListingSubtitle, kVersion, kIntermediate, kTemplateDir, kDataSegment,
                                   kCodeSegment};
  for (size_t index : kQuoted)
    if (!quoted_value_is_safe(options.strings[index])) return kMsgBadRecord;
  if (options.strings[kLinkerParams].find('"') != std::string::npos) return kMsgBadRecord;
  return 0;
}

uint32_t relocate_options(std::span<const uint8_t> record, Options& out) {
  if (classify_record(record) != RecordKind::current) return kMsgBadRecord;
  std::memcpy(out.header.data(), record.data(), kHeaderSize);
  put_u32(out.header, 168, 0);  // a stored run-time pointer means nothing here
  for (size_t i = 0; i < kStringCount; ++i)
    if (!read_string(record, read_u16(record, kTableOffsetFields[i]), out.strings[i])) return kMsgBadRecord;
  return check_option_values(out);
}

uint32_t convert_options_101001(std::span<const uint8_t> record, Options& out) {
  if (classify_record(record) != RecordKind::older) return kMsgBadRecord;
  Header h = default_header();
  auto copy = [&](size_t first, size_t last) { std::memcpy(&h[first], &record[first], last - first + 1); };
  copy(14, 41);
  copy(44, 139);
  copy(140, 149);
  copy(152, 155);
  set_bits(h, 150, 0, 4, record[150]);
  h[44] &= static_cast<uint8_t>(~0x10);  // debug memory management off
  // The header's string offsets keep pointing into the old record, which
  // holds the strings; the user's options were at 160.
  static const std::array<uint16_t, kStringCount> kOldFields = {
      16, 18, 20, 22, 24, 38, 40, 158, 30, 32, 136, 138, 160, 26, 146, 148, 156};
  for (size_t i = 0; i < kStringCount; ++i)
    if (!read_string(record, read_u16(record, kOldFields[i]), out.strings[i])) return kMsgBadRecord;
  out.header = h;
  return check_option_values(out);
}

uint32_t convert_options_101000(std::span<const uint8_t> record, Options& out) {
  if (classify_record(record) != RecordKind::oldest) return kMsgBadRecord;
  Header h = default_header();
  auto b = [&](size_t at) -> uint32_t { return record[at]; };
  h[14] = record[14];
  set_bits(h, 15, 0, 1, b(15));
  put_u16(h, 28, read_u16(record, 30));
  uint32_t l = b(32);
  h[34] = static_cast<uint8_t>(bit(l, 0) | bit(l, 1) << 1 | bit(l, 2) << 3 | ((l >> 3) & 3) << 5 | bit(l, 5) << 7);
  set_bits(h, 35, 0, 2, bit(l, 6) | bit(l, 7) << 1);
  put_u16(h, 36, read_u16(record, 36));
  set_bits(h, 44, 0, 3, b(42));
  put_u32(h, 108, read_u32(record, 68));
  static const struct {
    uint8_t group;
    uint8_t old_field;
  } kGroups[] = {{8, 60},  {9, 62},  {10, 46}, {12, 54}, {13, 64}, {17, 58}, {18, 48},
                 {19, 52}, {20, 50}, {24, 56}, {25, 66}, {27, 64}, {28, 62}};
  for (auto g : kGroups) put_u16(h, 46 + 2 * g.group, read_u16(record, g.old_field));
  uint32_t s = b(72);
  set_bits(h, 112, 0, 2, s);
  set_bits(h, 112, 4, 1, bit(s, 2) ^ 1);
  set_bits(h, 112, 5, 3, s >> 3);
  set_bits(h, 113, 0, 1, bit(s, 6));
  set_bits(h, 113, 1, 2, read_u16(record, 72) >> 7);
  put_u16(h, 114, read_u16(record, 76));
  put_u32(h, 116, read_u16(record, 78));
  put_u16(h, 120, read_u16(record, 80));
  put_u32(h, 124, read_u32(record, 82));
  uint32_t o = b(86);
  set_bits(h, 128, 0, 3, ~o);
  set_bits(h, 128, 3, 2, (o & 0x18) != 0 ? 1 : 0);
  set_bits(h, 128, 5, 1, bit(o, 5));
  set_bits(h, 128, 6, 2, bit(o, 6) == 0 ? 1 : 0);
  set_bits(h, 129, 0, 1, bit(o, 7));
  set_bits(h, 129, 1, 6, b(87));
  set_bits(h, 140, 0, 4, b(90));
  put_u16(h, 142, read_u16(record, 94));
  put_u16(h, 144, read_u16(record, 96));
  set_bits(h, 150, 0, 1, bit(b(102), 0) ^ 1);
  set_bits(h, 150, 1, 3, b(102) >> 1);
  put_u16(h, 152, read_u16(record, 106));
  put_u16(h, 154, read_u16(record, 108));
  if (get_u16(h, 120) == 0) put_u16(h, 120, 1);
  if (get_u16(h, 114) == 0) put_u16(h, 114, 1);
  if (get_u32(h, 116) == 0) put_u32(h, 116, 65536);

  // Old string offsets count from byte 114; 0 is the empty string.
  static const std::array<uint16_t, kStringCount> kOldFields = {
      18, 20, 22, 24, 26, 38, 40, 112, 0, 0, 0, 0, 0, 28, 98, 100, 110};
  for (size_t i = 0; i < kStringCount; ++i) {
    out.strings[i].clear();
    if (kOldFields[i] == 0) continue;
    uint32_t offset = read_u16(record, kOldFields[i]);
    if (offset == 0) continue;
    if (!read_string(record, kOldHeaderSize + offset, out.strings[i])) return kMsgBadRecord;
  }
  out.header = h;
  return check_option_values(out);
}

std::vector<uint8_t> serialise_options(const Options& options) {
  Header h = options.header;
  std::vector<uint8_t> area{0};  // byte 176, the shared empty string
  for (size_t index : kSerialisationOrder) {
    const std::string& text = options.strings[index];
    size_t position = kHeaderSize;
    if (!text.empty()) {
      position = kHeaderSize + area.size();
      if (position > 0xFFFF) return {};  // beyond a 16-bit offset
      area.insert(area.end(), text.begin(), text.end());
      area.push_back(0);
    }
    put_u16(h, kTableOffsetFields[index], static_cast<uint32_t>(position));
  }
  put_u32(h, 168, 0);  // no run-time pointer in stored data
  std::vector<uint8_t> record(h.begin(), h.end());
  record.insert(record.end(), area.begin(), area.end());
  return record;
}

}  // namespace compile
