// The browse-information file (.tvl): its records, the reader and the
// validation that runs before any fact is made from a unit.
//
// Byte layout, little-endian, every field a 32-bit word unless noted:
//
//   +0    TvlHeader      40 bytes: unit size, magic ".tvl" (6C 76 74 2E on
//                        disk), reserved, kind (9 or 4), object-file name
//                        offset, n_file, n_range, n_object, n_xref, n_string
//   +40   file table     n_file   x 20: name, mod time, includer, include line, line count
//         range table    n_range  x 20: file, first line, last line, first xref, xref count
//         object table   n_object x 20: flags, name, type, enclosing, number
//         xref table     n_xref   x 20: line, type word (16), column (16), A, B, C
//         string table   n_string bytes of NUL-terminated strings
//
// The reader takes the whole file as a byte span; every count is checked in
// 64 bits against the span before anything is allocated.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvl {

inline constexpr std::uint32_t kMagic = 0x2E74766C;
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kRecordSize = 20;

// Load result codes.
enum Result : int {
  kLoaded = 0,
  kNotFound = 2,
  kCannotOpen = 3,
  kNotRegular = 5,
  kNotBrowserFile = 6,
  kInvalid = 7,
  kNoMemory = 8,
  kUnchanged = 10,
};

struct TvlHeader {
  std::uint32_t unit_size, magic, reserved, kind, object_name;
  std::uint32_t n_file, n_range, n_object, n_xref, n_string;
};

struct TvlFileRecord {
  std::uint32_t name, mod_time, includer, include_line, line_count;
};

struct TvlRangeRecord {
  std::uint32_t file, first_line, last_line, first_xref, xref_count;
};

struct TvlObjectRecord {
  std::uint32_t flags, name, type, enclosing, number;
};

struct TvlXrefRecord {
  std::uint32_t line;
  std::uint16_t type_word;
  std::uint16_t column;
  std::uint32_t a, b, c;
  int type() const { return type_word & 0xFF; }
};

// Object kinds: flags & kKindMask.
inline constexpr std::uint32_t kKindMask = 0x3000000F;
enum ObjectKind : std::uint32_t {
  kVariable = 0,
  kFunction = 1,
  kFunctionTemplate = 2,
  kFunctionInstance = 3,
  kClass = 4,
  kClassTemplate = 7,
  kClassInstance = 8,
  kEnumTag = 9,
  kTypedef = 10,
  kEnumerator = 11,
  kLabel = 12,
  kMacro = 13,
};
inline constexpr std::uint32_t kStructKey = 0x10000000;
inline constexpr std::uint32_t kUnionKey = 0x20000000;

// The kind with the class key removed, or -1 for a kind no unit may hold.
int base_kind(std::uint32_t flags);
bool has_type_text(int base_kind);
inline bool is_class_kind(int k) { return k == kClass || k == kClassTemplate || k == kClassInstance; }

// Deepest chain of enclosing objects a unit may hold.
inline constexpr std::uint32_t kMaxNesting = 1000;
// Longest qualified name a unit may give an object.
inline constexpr std::uint64_t kMaxQualifiedName = 65536;

// A unit read from one file. Strings are kept with a NUL added after the
// table so that an unterminated last string ends inside what was read.
struct TvlUnit {
  TvlHeader header{};
  std::vector<TvlFileRecord> files;
  std::vector<TvlRangeRecord> ranges;
  std::vector<TvlObjectRecord> objects;
  std::vector<TvlXrefRecord> xrefs;
  std::vector<char> strings;  // n_string bytes and one NUL

  // The string at an offset, or "" when the offset is not below n_string.
  const char* string_at(std::uint32_t offset) const {
    return offset < header.n_string ? strings.data() + offset : "";
  }
  const char* object_file_name() const { return string_at(header.object_name); }
};

// Reads one unit from the bytes of a file: kLoaded, kNotBrowserFile (short
// header, wrong magic or kind), kInvalid (tables beyond the file) or
// kNoMemory. A cross-reference type above 17 writes "Bad XREF type" to
// *bad_xref_log (when given) and reading goes on.
int read_unit(std::span<const std::uint8_t> bytes, TvlUnit& unit, std::string* bad_xref_log = nullptr);

// Checks every index and offset of a unit read without error: kLoaded or
// kInvalid. Also rejects what the loader cannot process safely: no file
// record, a cross-reference outside every range, a cycle in the
// enclosing-object chain or one deeper than kMaxNesting, and a qualified name
// longer than kMaxQualifiedName.
int validate_unit(const TvlUnit& unit);

}  // namespace tvl
