// Assembler and dumper of the IL text form (see il_text.h). Both work from
// one table of record layouts: a head name, the record class (and unit
// sub-kind), and the fields with their offsets and widths.
#include "il_text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "toolset/text_escape.h"

namespace ilasm {
namespace {

// How a field's bytes are written and read back: integer fields go through put_le and get_le at a
// fixed offset, while the other three take their extent from the record itself, either from the
// integer field that `len_field` names or from the record's end.
enum class kind : uint8_t {
  integer,  // little-endian integer of `width` bytes
  text,     // bytes whose count stands in the field named by `len_field`
  words,    // 32-bit words whose count stands in the field named by `len_field`
  bytes,    // the rest of the record
};

// Stands in for an offset: the field starts where the previous variable field ended, tracked as
// text_end in both build_record and describe. For example, an import with module="abc" puts module
// at 24 and entry at 27.
constexpr int kAfterPrevious = -1;  // a text that follows the previous text

// One field of a record layout. `name` is both the key in the text form and the label the dump
// prints. `offset` and `width` are in bytes from the record start. `len_field` names the integer
// field that receives this field's element count.
struct field {
  const char* name;
  int offset;
  int width;
  kind k = kind::integer;
  const char* len_field = nullptr;
};

// One record shape shared by assembly and dump. build_record writes the 2-byte length at 0, the
// opcode at 2 and the class at 3, so every layout's own fields start at offset 4 or later.
struct layout {
  const char* head;       // null for node layouts (the head is the mnemonic)
  int rec_class;
  int sub_kind;           // class 12: sub-kind at offset 6; -1 otherwise
  int kind8;              // class 12 sub-kind 5: the kind byte at 8; -1 otherwise
  // describe prints op= only when the record's opcode differs from this value, so a record built
  // without op= dumps without it.
  int default_op;         // opcode byte when op= is not given
  int min_size;           // bytes the fixed fields occupy
  std::vector<field> fields;
};

using F = field;
const kind T = kind::text;

// Declaration and unit records, by head name.
const std::vector<layout>& named_layouts() {
  // Head names are looked up by layout_by_head when assembling. When dumping, describe finds these
  // rows by class, and for class 12 also by sub-kind and, where kind8 is set, by byte 8. The
  // "unit" row's sub_kind of -2 keeps the head from writing offset 6, so its own `sub` field
  // carries the sub-kind; describe falls back to it when no other class-12 row matches.
  static const std::vector<layout> rows = {
      {"symbol", 15, -1, -1, 0, 32,
       {F{"num", 4, 4}, F{"size", 8, 4}, F{"owner", 12, 4}, F{"sflags", 16, 4}, F{"aflags", 20, 4},
        F{"type", 24, 1}, F{"sc", 25, 1}, F{"align", 26, 1}, F{"seg", 27, 1}, F{"namelen", 30, 2},
        F{"name", 32, 0, T, "namelen"}}},
      {"typerec", 16, -1, -1, 0, 38,
       {F{"num", 4, 4}, F{"link2", 8, 4}, F{"link1", 12, 4}, F{"w1", 16, 4}, F{"w2", 20, 4},
        F{"v1", 24, 4}, F{"v2", 28, 4}, F{"w3", 32, 4}, F{"type", 36, 1}, F{"align", 37, 1}}},
      {"wordlist", 17, -1, -1, 87, 12,
       {F{"num", 4, 4}, F{"count", 8, 2}, F{"words", 12, 0, kind::words, "count"}}},
      {"init", 22, -1, -1, 0, 28,
       {F{"off", 4, 4}, F{"esize", 8, 4}, F{"repeat", 12, 4}, F{"sym", 16, 4}, F{"etype", 24, 1},
        F{"value", 28, 0, kind::bytes}}},
      {"item", 23, -1, -1, 0, 20,
       {F{"item", 4, 2}, F{"size", 8, 4}, F{"count", 12, 4}, F{"type", 16, 1}, F{"literal", 17, 1},
        F{"value", 20, 0, kind::bytes}}},
      {"shortitem", 24, -1, -1, 0, 16, {F{"item", 4, 2}, F{"type", 8, 1}, F{"value", 12, 4}}},
      {"name", 27, -1, -1, 73, 12, {F{"index", 4, 2}, F{"len", 10, 2}, F{"text", 12, 0, T, "len"}}},
      {"linkage", 29, -1, -1, 0, 20,
       {F{"sym", 4, 4}, F{"typerec", 8, 4}, F{"value", 12, 4}, F{"linkage", 16, 1},
        F{"frames", 17, 1}, F{"callinfo", 18, 2}}},
      {"wholeinit", 31, -1, -1, 0, 8, {F{"sym", 4, 4}, F{"value", 8, 0, kind::bytes}}},
      {"member", 32, -1, -1, 0, 32,
       {F{"num", 4, 4}, F{"size", 8, 4}, F{"agg", 12, 4}, F{"moff", 16, 4}, F{"value", 20, 4},
        F{"aflags", 24, 4}, F{"type", 28, 1}, F{"namelen", 30, 2}, F{"name", 32, 0, T, "namelen"}}},
      {"symname", 37, -1, -1, 0, 12, {F{"sym", 4, 4}, F{"len", 10, 2}, F{"text", 12, 0, T, "len"}}},
      {"options", 12, 0, -1, 0, 26,
       {F{"flags", 8, 4}, F{"s99", 12, 1}, F{"s77", 13, 1}, F{"s79", 14, 1}, F{"s80", 16, 2},
        F{"s87", 18, 2}, F{"s107", 20, 2}, F{"s73", 22, 2}, F{"s119", 24, 2}}},
      {"unittext", 12, 1, -1, 0, 12,
       {F{"kind", 8, 2}, F{"len", 10, 2}, F{"text", 12, 0, T, "len"}}},
      {"unitvalue", 12, 2, -1, 0, 16, {F{"kind", 8, 2}, F{"value", 12, 4}}},
      {"symattr", 12, 3, -1, 0, 22,
       {F{"kind", 8, 1}, F{"num", 12, 4}, F{"value", 16, 4}, F{"len", 20, 2},
        F{"text", 22, 0, T, "len"}}},
      {"pairs", 12, 4, -1, 0, 24,
       {F{"kind", 8, 2}, F{"sym", 12, 4}, F{"w1", 16, 4}, F{"w2", 20, 4}}},
      {"import", 12, 5, 0, 0, 24,
       {F{"sym", 12, 4}, F{"ordinal", 16, 4}, F{"modlen", 20, 2}, F{"entlen", 22, 2},
        F{"module", 24, 0, T, "modlen"}, F{"entry", kAfterPrevious, 0, T, "entlen"}}},
      {"comment", 12, 5, 1, 0, 24,
       {F{"len1", 20, 2}, F{"len2", 22, 1}, F{"text1", 24, 0, T, "len1"},
        F{"text2", kAfterPrevious, 0, T, "len2"}}},
      {"unit", 12, -2, -1, 0, 8, {F{"sub", 6, 2}, F{"data", 8, 0, kind::bytes}}},
  };
  return rows;
}

// Node records, by class.
const layout* node_layout(int rec_class) {
  // Node layouts keyed by record class; for node records the head is the opcode mnemonic. A class
  // missing here makes assemble_line use a header-only layout and makes describe give up, so such
  // records dump as raw.
  static const std::map<int, layout> rows = {
      {1, {nullptr, 1, -1, -1, 0, 4, {}}},
      {25, {nullptr, 25, -1, -1, 0, 4, {}}},
      {2, {nullptr, 2, -1, -1, 0, 8, {F{"value", 4, 4}}}},
      {3, {nullptr, 3, -1, -1, 0, 12, {F{"value", 4, 4}, F{"offset", 8, 4}}}},
      {4, {nullptr, 4, -1, -1, 0, 8, {F{"type", 4, 1}}}},
      {5, {nullptr, 5, -1, -1, 0, 12, {F{"value", 4, 4}, F{"type", 8, 1}}}},
      {6, {nullptr, 6, -1, -1, 0, 16, {F{"value", 4, 4}, F{"size", 8, 4}, F{"type", 12, 1}}}},
      {7, {nullptr, 7, -1, -1, 0, 12, {F{"label", 4, 4}, F{"kind", 8, 2}}}},
      {8, {nullptr, 8, -1, -1, 0, 12, {F{"label", 4, 4}, F{"kind", 8, 2}}}},
      {9, {nullptr, 9, -1, -1, 0, 16, {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w3", 12, 4}}}},
      {10, {nullptr, 10, -1, -1, 0, 24,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w3", 12, 4}, F{"aux", 16, 4}, F{"size", 20, 4}}}},
      {11, {nullptr, 11, -1, -1, 0, 40,
            {F{"b0", 4, 4}, F{"b4", 8, 4}, F{"b8", 12, 4}, F{"b12", 16, 4}, F{"b16", 20, 4},
             F{"b20", 24, 4}, F{"b24", 28, 4}, F{"b28", 32, 2}, F{"namelen", 34, 2},
             F{"name", 36, 0, T, "namelen"}}}},
      {13, {nullptr, 13, -1, -1, 0, 16, {F{"sym", 4, 4}, F{"typerec", 8, 4}, F{"offset", 12, 4}}}},
      {14, {nullptr, 14, -1, -1, 0, 20,
            {F{"sym", 4, 4}, F{"typerec", 8, 4}, F{"offset", 12, 4}, F{"w3", 16, 1}}}},
      {18, {nullptr, 18, -1, -1, 0, 8, {F{"sym", 4, 4}}}},
      {19, {nullptr, 19, -1, -1, 0, 12, {F{"sym", 4, 4}, F{"w3", 8, 1}}}},
      {20, {nullptr, 20, -1, -1, 0, 12,
            {F{"value", 4, 4}, F{"count", 8, 2}, F{"auxbyte", 10, 1}, F{"type", 11, 1}}}},
      {21, {nullptr, 21, -1, -1, 0, 16, {F{"sym", 4, 4}, F{"count", 8, 2}}}},
      {26, {nullptr, 26, -1, -1, 0, 8, {F{"lo16", 4, 2}, F{"hi8", 6, 1}, F{"off8", 7, 1}}}},
      {28, {nullptr, 28, -1, -1, 0, 8, {F{"lo8", 4, 1}, F{"hi8", 5, 1}}}},
      {30, {nullptr, 30, -1, -1, 0, 20,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w3", 12, 4}, F{"aux", 16, 4}}}},
      {33, {nullptr, 33, -1, -1, 0, 8, {F{"value", 4, 2}, F{"offset", 6, 2}}}},
      {34, {nullptr, 34, -1, -1, 0, 12,
            {F{"value", 4, 2}, F{"offset", 6, 2}, F{"size", 10, 2}, F{"text", 12, 0, T, "size"}}}},
      {35, {nullptr, 35, -1, -1, 0, 20,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w3", 12, 4}, F{"size", 18, 2},
             F{"text", 20, 0, T, "size"}}}},
      {36, {nullptr, 36, -1, -1, 0, 12, {F{"sym", 4, 4}, F{"offset", 8, 4}}}},
      {38, {nullptr, 38, -1, -1, 0, 24,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w1", 12, 4}, F{"w3", 16, 4}, F{"size", 22, 2},
             F{"text", 24, 0, T, "size"}}}},
      {40, {nullptr, 40, -1, -1, 0, 28,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"w3", 12, 4}, F{"aux", 16, 4}, F{"w0", 20, 4},
             F{"size", 24, 4}}}},
      {41, {nullptr, 41, -1, -1, 0, 16,
            {F{"value", 4, 4}, F{"offset", 8, 4}, F{"size", 14, 2}, F{"text", 16, 0, T, "size"}}}},
      {42, {nullptr, 42, -1, -1, 0, 28,
            {F{"b0", 4, 4}, F{"b4", 8, 4}, F{"b8", 12, 4}, F{"b12", 16, 4}, F{"b16", 20, 4},
             F{"b20", 24, 2}, F{"namelen", 26, 2}, F{"name", 28, 0, T, "namelen"}}}},
  };
  auto it = rows.find(rec_class);
  return it == rows.end() ? nullptr : &it->second;
}

// Linear search over the named rows, all of which have a non-null head; both assemble_line and
// describe call it.
const layout* layout_by_head(std::string_view head) {
  for (const auto& l : named_layouts())
    if (head == l.head) return &l;
  return nullptr;
}

// ---- writing ----

void put_le(std::vector<uint8_t>& rec, size_t at, int width, uint64_t v) {
  // Grows the record with zero bytes when the field lies past its end, so a field can be written
  // at any offset. Bits above the width are dropped: width 2 with v=0x12345 writes 45 23.
  if (rec.size() < at + width) rec.resize(at + width, 0);
  for (int i = 0; i < width; ++i) rec[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The caller must make sure `width` bytes are readable at p; the result is unsigned, and sign
// extension is up to the caller.
uint64_t get_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Accepts an optional '-', then either 0x/0X hex digits or decimal digits. No '+', spaces or
// suffixes are allowed. For example, "-0x1f" gives -31, while "0x" alone fails because the size
// check sends it down the decimal path, where 'x' is rejected.
std::optional<int64_t> parse_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Catches "-" with nothing after it.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * base + d;
  }
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// Returns -1 for a non-hex character so parse_bytes can report it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into whitespace-separated tokens; quoted texts stay whole.
bool tokenize(std::string_view line, std::vector<std::string>& out, std::string& error) {
  // Separators are space, tab and CR, so CRLF input tokenizes like LF input. A '#' starts a
  // comment only where a token would begin, so one inside a token or a quoted text stays. Quote
  // characters are kept in the token, so name="a b" stays one token with its quotes, and unquote
  // strips them later.
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string tok;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r'))) {
      char c = line[i];
      if (c == '"') quoted = !quoted;
      // A backslash inside quotes copies itself and the next character as they are, so an escaped
      // quote does not end the quoted part; unquote interprets the pair later.
      if (quoted && c == '\\' && i + 1 < line.size()) {
        tok += c;
        ++i;
        c = line[i];
      }
      tok += c;
      ++i;
    }
    // A line that ends inside a quoted text is an error rather than a token running to the end of
    // the line.
    if (quoted) {
      error = "unterminated text";
      return false;
    }
    out.push_back(std::move(tok));
  }
  return true;
}

// The text form's escapes, and two more that hand-written inputs use: \0 for
// a zero byte, and a backslash before any other character for that character.
bool unquote(std::string_view s, std::vector<uint8_t>& out, std::string& error) {
  // Drops the first and last characters, which parse_bytes has checked are quotes.
  s = s.substr(1, s.size() - 2);
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out.push_back(static_cast<uint8_t>(s[i++]));
      continue;
    }
    // A backslash that is the last character inside the quotes ends the loop and adds no byte.
    if (i + 1 >= s.size()) break;
    // i is not advanced on this path, so the call is what moves past the escape when it yields a
    // byte.
    int byte = toolset::unescape_one(s, i);
    if (byte >= 0) {
      out.push_back(static_cast<uint8_t>(byte));
      continue;
    }
    // A \x that unescape_one rejects is an error rather than a literal 'x', so a malformed hex
    // escape is not silently read as text.
    if (s[i + 1] == 'x') {
      error = "bad \\x escape";
      return false;
    }
    // Fallback escapes: \0 gives a zero byte, and any other character stands for itself, so \q
    // gives 'q'.
    out.push_back(s[i + 1] == '0' ? 0 : static_cast<uint8_t>(s[i + 1]));
    i += 2;
  }
  return true;
}

// Always returns at least one part: "" gives one empty part and "1,,2" gives three with an empty
// middle. parse_int rejects empty parts, so these end in an error.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ',') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// A byte value: "text", hex:..., i8:/i16:/i32:/f32:/f64: lists.
bool parse_bytes(std::string_view v, std::vector<uint8_t>& out, std::string& error) {
  // A value counts as quoted text only when the whole token starts and ends with a quote.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return unquote(v, out, error);
  size_t colon = v.find(':');
  if (colon == std::string_view::npos) {
    error = "bad byte value '" + std::string(v) + "'";
    return false;
  }
  std::string_view form = v.substr(0, colon), rest = v.substr(colon + 1);
  // Digits are taken in pairs, high nibble first, so hex:0aff gives 0a ff, and "hex:" gives no
  // bytes.
  if (form == "hex") {
    if (rest.size() % 2 != 0) {
      error = "odd hex digit count";
      return false;
    }
    for (size_t i = 0; i < rest.size(); i += 2) {
      int hi = hex_digit(rest[i]), lo = hex_digit(rest[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "bad hex digit";
        return false;
      }
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
  }
  // Each comma-separated part is converted on its own and appended in order, so i16:1,-1 gives 01
  // 00 ff ff.
  for (std::string_view part : split_commas(rest)) {
    std::vector<uint8_t> one;
    // Both floating forms parse as double first; f32 then narrows, which can round the value.
    if (form == "f32" || form == "f64") {
      std::string text(part);
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      // The whole part must be consumed by strtod, and an empty part is refused.
      if (text.empty() || *end != '\0') {
        error = "bad floating value '" + text + "'";
        return false;
      }
      if (form == "f32") {
        float f = static_cast<float>(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put_le(one, 0, 4, bits);
      } else {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        put_le(one, 0, 8, bits);
      }
    } else {
      // An unknown form name leaves width 0, which is reported like an unparsable number, with the
      // whole value quoted in the message.
      int width = form == "i8" ? 1 : form == "i16" ? 2 : form == "i32" ? 4 : 0;
      auto n = parse_int(part);
      if (width == 0 || !n) {
        error = "bad byte value '" + std::string(v) + "'";
        return false;
      }
      // Out-of-range values are cut to the width through two's complement: i8:300 stores 0x2c and
      // i8:-1 stores 0xff.
      put_le(one, 0, width, static_cast<uint64_t>(*n));
    }
    out.insert(out.end(), one.begin(), one.end());
  }
  return true;
}

// Produces the same hex: form that parse_bytes reads, with two lowercase digits per byte.
std::string hex_of(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "hex:";
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// escape_text's output inside quotes, the form tokenize keeps whole and unquote reads back.
std::string quote(const uint8_t* p, size_t n) {
  return "\"" + toolset::escape_text(std::string_view(reinterpret_cast<const char*>(p), n)) + "\"";
}

// A record's key=value pairs, looked up by the layouts' field names
// without making a string of each.
using field_values = std::map<std::string, std::string, std::less<>>;

// What the head token and op=/class= decide before any field is laid out. A sub_kind of -1 means
// nothing is written at offset 6 from the head.
struct record_head {
  const layout* lay = nullptr;
  int opcode = 0;
  int rec_class = 0;
  int sub_kind = -1;
};

// Lays one record out from its key=value pairs.
bool build_record(const record_head& rec_head, const field_values& values,
                  std::vector<uint8_t>& rec, std::string& error) {
  // The order matters: header bytes first, then the variable fields so their element counts are
  // known, then the integer fields, so an explicit length value overrides the computed count.
  // Unknown keys, pad and the length come last.
  const layout& lay = *rec_head.lay;
  // Every byte a key does not set stays zero, which is the default that describe omits when
  // dumping.
  rec.assign(lay.min_size, 0);
  put_le(rec, 2, 1, static_cast<uint64_t>(rec_head.opcode));
  put_le(rec, 3, 1, static_cast<uint64_t>(rec_head.rec_class));
  if (rec_head.sub_kind >= 0) put_le(rec, 6, 2, static_cast<uint64_t>(rec_head.sub_kind));
  if (lay.kind8 >= 0) put_le(rec, 8, 1, static_cast<uint64_t>(lay.kind8));
  std::map<std::string, uint64_t, std::less<>> counts;  // computed length fields
  size_t text_end = 0;
  for (const field& f : lay.fields) {
    auto it = values.find(f.name);
    // Integer fields wait for the second pass, after the counts they may take are known.
    if (f.k == kind::integer) continue;
    // A field laid at kAfterPrevious follows the previous variable field. When that field was
    // absent it adds no bytes, and text_end is still moved to its start.
    size_t at = f.offset == kAfterPrevious ? text_end : static_cast<size_t>(f.offset);
    std::vector<uint8_t> bytes;
    uint64_t count = 0;
    if (it != values.end()) {
      if (f.k == kind::words) {
        for (std::string_view w : split_commas(it->second)) {
          auto n = parse_int(w);
          if (!n) {
            error = "bad word '" + std::string(w) + "'";
            return false;
          }
          put_le(bytes, bytes.size(), 4, static_cast<uint64_t>(*n));
          ++count;
        }
      } else {
        if (!parse_bytes(it->second, bytes, error)) return false;
        count = bytes.size();
      }
    }
    if (rec.size() < at + bytes.size()) rec.resize(at + bytes.size(), 0);
    if (!bytes.empty()) std::memcpy(rec.data() + at, bytes.data(), bytes.size());
    text_end = at + bytes.size();
    // The count is in elements: bytes for text, words for word lists. Rest-of-record fields have
    // no len_field and leave no count.
    if (f.len_field != nullptr) counts[f.len_field] = count;
  }
  for (const field& f : lay.fields) {
    if (f.k != kind::integer) continue;
    uint64_t v = 0;
    auto it = values.find(f.name);
    if (it != values.end()) {
      auto n = parse_int(it->second);
      if (!n) {
        error = "bad number for " + std::string(f.name) + ": '" + it->second + "'";
        return false;
      }
      v = static_cast<uint64_t>(*n);
    } else if (auto c = counts.find(std::string_view(f.name)); c != counts.end()) {
      v = c->second;
    }
    put_le(rec, f.offset, f.width, v);
  }
  for (const auto& [key, value] : values) {
    // op, class, len and pad are header keys accepted in every record. Anything else must be one
    // of this layout's field names.
    bool known = key == "op" || key == "class" || key == "len" || key == "pad";
    for (const field& f : lay.fields) known = known || key == f.name;
    if (!known) {
      error = "no field '" + key + "' in this record";
      return false;
    }
  }
  // Zero bytes appended after everything laid out, at most 0x10000, and counted in the record
  // length.
  if (auto it = values.find("pad"); it != values.end()) {
    auto n = parse_int(it->second);
    if (!n || *n < 0 || *n > 0x10000) {
      error = "bad pad";
      return false;
    }
    rec.resize(rec.size() + static_cast<size_t>(*n), 0);
  }
  // The length written at bytes 0-1 is the built size unless len= overrides it, in which case it
  // may disagree with the real size. Without len=, sizes above 0x7fff are refused because
  // dump_stream reads the length as signed 16-bit.
  uint64_t length = rec.size();
  if (auto it = values.find("len"); it != values.end()) {
    auto n = parse_int(it->second);
    if (!n) {
      error = "bad len";
      return false;
    }
    length = static_cast<uint64_t>(*n);
  } else if (length > 0x7fff) {
    error = "record longer than 32,767 bytes";
    return false;
  }
  // Only the low 16 bits are stored, so len=70000 writes 4464.
  put_le(rec, 0, 2, length);
  return true;
}

// A number is tried first and must lie in 0..255; otherwise the token must be a known mnemonic.
bool parse_opcode(std::string_view s, int& opcode) {
  if (auto n = parse_int(s)) {
    if (*n < 0 || *n > 255) return false;
    opcode = static_cast<int>(*n);
    return true;
  }
  const opcode_row* row = opcode_by_mnemonic(s);
  if (row == nullptr) return false;
  opcode = row->value;
  return true;
}

// Splits at the first '=', so a value may itself contain '='. Values stay as raw strings, quotes
// included, for build_record to parse. A key given twice is an error.
bool assemble_line(const std::vector<std::string>& toks, std::vector<uint8_t>& rec,
                   std::string& error) {
  field_values values;
  for (size_t i = 1; i < toks.size(); ++i) {
    size_t eq = toks[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      // The one token allowed without '=' is raw's single byte value.
      if (toks[0] == "raw" && toks.size() == 2) break;
      error = "expected key=value, got '" + toks[i] + "'";
      return false;
    }
    std::string key = toks[i].substr(0, eq);
    if (values.count(key) != 0) {
      error = "field '" + key + "' given twice";
      return false;
    }
    values[key] = toks[i].substr(eq + 1);
  }
  const std::string& head = toks[0];
  // Raw bytes go out exactly as given, with no length, opcode or class added.
  if (head == "raw") {
    rec.clear();
    if (toks.size() != 2) {
      error = "raw takes one byte value";
      return false;
    }
    return parse_bytes(toks[1], rec, error);
  }
  record_head rec_head;
  // Named heads are tried before mnemonics and numbers.
  if (const layout* lay = layout_by_head(head)) {
    rec_head.lay = lay;
    rec_head.rec_class = lay->rec_class;
    rec_head.opcode = lay->default_op;
    // Negative sub-kinds, -1 and the "unit" row's -2, both become -1, so only the named class-12
    // rows write a sub-kind from the head.
    rec_head.sub_kind = lay->sub_kind >= 0 ? lay->sub_kind : -1;
  } else {
    int opcode = 0;
    // "node" takes its opcode from op=. Its class then comes from the opcode table as for a
    // mnemonic head.
    if (head == "node") {
      auto it = values.find("op");
      if (it == values.end() || !parse_opcode(it->second, opcode)) {
        error = "node needs op=NAME or op=N";
        return false;
      }
    } else if (!parse_opcode(head, opcode)) {
      error = "unknown record '" + head + "'";
      return false;
    }
    rec_head.opcode = opcode;
    const opcode_row* row = opcode_by_value(opcode);
    // An opcode missing from the table, such as 200, defaults to class 1, which is header only.
    rec_head.rec_class = row != nullptr ? row->rec_class : 1;
  }
  // op= on a named or mnemonic head changes only the opcode byte. The class and layout already
  // chosen stay.
  if (auto it = values.find("op"); it != values.end() && head != "node") {
    if (!parse_opcode(it->second, rec_head.opcode)) {
      error = "bad op '" + it->second + "'";
      return false;
    }
  }
  if (auto it = values.find("class"); it != values.end()) {
    auto n = parse_int(it->second);
    // class= takes a number or a named head's class, so class=symbol gives 15. For a named head
    // only the class byte changes; the layout stays the named one.
    if (const layout* named = layout_by_head(it->second)) n = named->rec_class;  // class=symbol ...
    if (!n || *n < 0 || *n > 255) {
      error = "bad class";
      return false;
    }
    rec_head.rec_class = static_cast<int>(*n);
  }
  if (rec_head.lay == nullptr) {
    // Only node heads reach here, so the layout follows the final class, including one changed by
    // class=.
    rec_head.lay = node_layout(rec_head.rec_class);
    if (rec_head.lay == nullptr) {
      // The 4-byte header alone, for classes with no known layout.
      static const layout bare{nullptr, 0, -1, -1, 0, 4, {}};
      rec_head.lay = &bare;  // a class without a layout: header only (pad= adds bytes)
    }
  }
  return build_record(rec_head, values, rec, error);
}

}  // namespace

// Records go to stream 1 until a .stream line switches the target, and assembly stops at the first
// bad line. On failure, `out` keeps the records appended before that line.
bool assemble(std::string_view text, il_streams& out, std::string& error) {
  int current = 0;
  int line_no = 0;
  size_t pos = 0;
  // One token list and record for every line: their storage is reused.
  std::vector<std::string> toks;
  std::vector<uint8_t> rec;
  std::string why;
  // Using <= also processes the text after the last newline. When the text ends in a newline, this
  // gives one final empty line that tokenizes to nothing.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    toks.clear();
    if (!tokenize(line, toks, why)) {
      error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    }
    if (toks.empty()) continue;
    if (toks[0] == ".stream") {
      auto n = toks.size() == 2 ? parse_int(toks[1]) : std::nullopt;
      if (!n || *n < 1 || *n > 3) {
        error = "line " + std::to_string(line_no) + ": .stream takes 1, 2 or 3";
        return false;
      }
      current = static_cast<int>(*n) - 1;
      continue;
    }
    if (!assemble_line(toks, rec, why)) {
      error = "line " + std::to_string(line_no) + ": " + why;
      return false;
    }
    out.stream[current].insert(out.stream[current].end(), rec.begin(), rec.end());
  }
  return true;
}

namespace {

// The record's head and fields as text, or nothing when the layout does not
// describe the bytes exactly.
std::optional<std::string> describe(const uint8_t* rec, size_t n) {
  // dump_stream calls this only with n of at least 4, so the header bytes are present.
  int opcode = rec[2], rec_class = rec[3];
  const layout* lay = nullptr;
  std::string line;
  if (rec_class == 12) {
    // The sub-kind is read as signed 16-bit. When several rows match, the last one wins. Rows with
    // kind8 also need byte 8 to be present and equal.
    int sub = n >= 8 ? static_cast<int16_t>(get_le(rec + 6, 2)) : -1;
    for (const auto& l : named_layouts())
      if (l.rec_class == 12 && l.sub_kind == sub && (l.kind8 < 0 || (n > 8 && rec[8] == l.kind8)))
        lay = &l;
    // The fallback "unit" layout shows the sub-kind as sub= and the remaining bytes as data=, so
    // any class-12 record of 8 or more bytes gets a head.
    if (lay == nullptr) lay = layout_by_head("unit");
    line = lay->head;
    if (opcode != 0) line += " op=" + std::to_string(opcode);
  } else {
    for (const auto& l : named_layouts())
      if (l.rec_class == rec_class) lay = &l;
    if (lay != nullptr) {
      line = lay->head;
      if (opcode != lay->default_op) line += " op=" + std::to_string(opcode);
    } else {
      // A node record: the mnemonic heads the line when the opcode is known, otherwise "node
      // op=N". For example, opcode 27 in class 2 prints "const class=2", since the table's class
      // for it is 6.
      lay = node_layout(rec_class);
      if (lay == nullptr) return std::nullopt;
      const opcode_row* row = opcode_by_value(opcode);
      line = row != nullptr ? row->mnemonic : "node op=" + std::to_string(opcode);
      int default_class = row != nullptr ? row->rec_class : 1;
      if (rec_class != default_class) line += " class=" + std::to_string(rec_class);
    }
  }
  // A record shorter than its fixed fields cannot be described.
  if (n < static_cast<size_t>(lay->min_size)) return std::nullopt;
  size_t text_end = 0, end = lay->min_size;
  for (const field& f : lay->fields) {
    if (f.k == kind::integer) {
      uint64_t v = get_le(rec + f.offset, f.width);
      // Two- and four-byte values print signed, so 0xffff in a 2-byte field prints -1, which
      // parse_int and put_le turn back into ff ff. One-byte fields end up printed unsigned.
      int64_t sv = f.width == 1 ? static_cast<int8_t>(v) : f.width == 2 ? static_cast<int16_t>(v)
                                                                          : static_cast<int32_t>(v);
      if (f.width == 1) sv = static_cast<int64_t>(v);
      bool is_length = false;
      for (const field& g : lay->fields)
        is_length = is_length || (g.len_field != nullptr && std::strcmp(g.len_field, f.name) == 0);
      // Zero values and fields that some variable field uses as its length are left out, because
      // assembly defaults them to zero or recomputes them from the text.
      if (v == 0 || is_length) continue;  // zero and computed lengths are the defaults
      // Fields whose names contain "flags" print in hex.
      if (std::strstr(f.name, "flags") != nullptr) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        line += " " + std::string(f.name) + "=" + buf;
      } else {
        line += " " + std::string(f.name) + "=" + std::to_string(sv);
      }
      continue;
    }
    size_t at = f.offset == kAfterPrevious ? text_end : static_cast<size_t>(f.offset);
    size_t count;
    if (f.k == kind::bytes) {
      // A rest-of-record field runs to the record's end, so nothing after it is left for pad=.
      count = n - at;
    } else {
      const field* len = nullptr;
      for (const field& g : lay->fields)
        if (std::strcmp(g.name, f.len_field) == 0) len = &g;
      int64_t c = static_cast<int64_t>(get_le(rec + len->offset, len->width));
      // Two-byte lengths are read signed; a negative one cannot be described.
      if (len->width == 2) c = static_cast<int16_t>(c);
      if (c < 0) return std::nullopt;
      // A word-list count is in words, each taking 4 bytes.
      count = static_cast<size_t>(c) * (f.k == kind::words ? 4 : 1);
    }
    // A variable field that would run past the record makes the whole record undescribable.
    if (at + count > n) return std::nullopt;
    if (count > 0) {
      line += " " + std::string(f.name) + "=";
      if (f.k == kind::text) {
        line += quote(rec + at, count);
      } else if (f.k == kind::words) {
        // Words print as a signed 32-bit comma list, the form build_record reads back through
        // split_commas and parse_int.
        for (size_t i = 0; i < count; i += 4)
          line += (i ? "," : "") + std::to_string(static_cast<int32_t>(get_le(rec + at + i, 4)));
      } else {
        line += hex_of(rec + at, count);
      }
    }
    text_end = at + count;
    if (text_end > end) end = text_end;
  }
  // Trailing bytes become pad=, which assembly fills with zeros. Nonzero trailing bytes therefore
  // fail the round-trip check in dump_stream, and the record dumps as raw.
  if (end < n) line += " pad=" + std::to_string(n - end);
  return line;
}

}  // namespace

// Walks the records by their 2-byte length prefix. Each description is kept only when
// re-assembling it gives back exactly the same bytes; otherwise the record is printed as raw hex,
// so the dump always assembles back to the same stream.
std::string dump_stream(const uint8_t* data, size_t size) {
  std::string out;
  size_t pos = 0;
  while (pos < size) {
    size_t rest = size - pos;
    // The length is read signed, so a length above 0x7fff appears negative and ends the walk.
    int length = rest >= 2 ? static_cast<int16_t>(get_le(data + pos, 2)) : 0;
    std::string line;
    // Fewer than 4 bytes left, a length under 4, or one running past the end cannot be stepped
    // over. The rest goes out as one raw line and the walk stops.
    if (rest < 4 || length < 4 || static_cast<size_t>(length) > rest) {
      line = "raw " + hex_of(data + pos, rest);  // not a record: the rest as it stands
      out += line + "\n";
      break;
    }
    const uint8_t* rec = data + pos;
    if (auto text = describe(rec, static_cast<size_t>(length))) {
      // The text has no .stream line, so assemble puts the record in stream 1, where it is
      // compared.
      il_streams check;
      std::string error;
      if (assemble(*text, check, error) && check.stream[0].size() == static_cast<size_t>(length) &&
          std::memcmp(check.stream[0].data(), rec, static_cast<size_t>(length)) == 0)
        line = *text;
    }
    if (line.empty()) line = "raw " + hex_of(rec, static_cast<size_t>(length));
    out += line + "\n";
    pos += static_cast<size_t>(length);
  }
  return out;
}

// Each stream is preceded by its .stream line, even when empty, so assembling the output puts
// every record back in its own stream.
std::string dump(const il_streams& streams) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    out += ".stream " + std::to_string(i + 1) + "\n";
    out += dump_stream(streams.stream[i].data(), streams.stream[i].size());
  }
  return out;
}

// `error` may be null, in which case only the result reports failure.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  // The error_code overload does not throw. On a failure other than a missing path, the type is
  // not regular, and the regular-file check reports it.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return fail(path + " does not exist");
  // A directory opens as a stream and then fails every read; a FIFO without
  // a writer blocks the open, and a device may never end.
  if (status.type() == std::filesystem::file_type::directory) return fail(path + " is a directory");
  if (status.type() != std::filesystem::file_type::regular) return fail(path + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  bytes.clear();
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.insert(bytes.end(), block, block + in.gcount());
  // Reaching the end sets eofbit and failbit, which are normal here; only badbit means the read
  // itself failed.
  if (in.bad()) return fail("cannot read " + path);
  return true;
}

bool write_streams(const il_streams& streams, const std::string& base, std::string& error) {
  // Streams 1, 2 and 3 are written to these suffixes in that order.
  static const char* const suffixes[3] = {".wh", ".wi", ".w"};
  for (int i = 0; i < 3; ++i) {
    std::string path = base + suffixes[i];
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(streams.stream[i].data()),
              static_cast<std::streamsize>(streams.stream[i].size()));
    // What the stream still buffers is written at the close, which must
    // succeed too (a full disk fails there for a small stream).
    out.close();
    // Checked after the close, which also covers a failed open, since writing to a stream that
    // never opened leaves its failbit set.
    if (!out) {
      error = "cannot write " + path;
      // No stream set is left half written: the files are already cut.
      std::error_code ec;
      // Removes every file opened so far, including the failing one. Removal errors are collected
      // in ec and not reported.
      for (int j = 0; j <= i; ++j) std::filesystem::remove(base + suffixes[j], ec);
      return false;
    }
  }
  return true;
}

}  // namespace ilasm
