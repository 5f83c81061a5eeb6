// Translation of the .tvl text form into bytes.
#include "tvl_text.h"

#include <array>
#include <map>
#include <sstream>

namespace tvlgen {
namespace {

// Maps each keyword to bits that value() ORs together, so "class|public" gives 0x304. Different
// families reuse the same numbers ("variable" and "use" are both 0), and the field a word appears
// in decides its meaning.
const std::map<std::string, std::uint32_t>& words() {
  static const std::map<std::string, std::uint32_t> w = {
      {"variable", 0}, {"function", 1}, {"ftemplate", 2}, {"finstance", 3},
      {"class", 4}, {"struct", 0x10000004}, {"union", 0x20000004},
      {"ctemplate", 7}, {"stemplate", 0x10000007}, {"utemplate", 0x20000007},
      {"cinstance", 8}, {"sinstance", 0x10000008}, {"uinstance", 0x20000008},
      {"enumtag", 9}, {"typedef", 10}, {"enumerator", 11}, {"label", 12}, {"macro", 13},
      {"extern", 0x10}, {"static", 0x20}, {"auto", 0x30}, {"register", 0x40}, {"extern_c", 0x60},
      {"constructor", 0x70}, {"destructor", 0x80},
      {"private", 0x100}, {"protected", 0x200}, {"public", 0x300},
      {"virtual", 0x4000}, {"pure", 0xC000}, {"override", 0x10000}, {"generated", 0x20000},
      {"located", 0x40000}, {"anonymous", 0x40000000}, {"operator", 0x80000000},
      {"use", 0}, {"lvalue", 1}, {"define", 2}, {"define_init", 3}, {"declare", 4}, {"implicit", 5},
      {"friend", 7}, {"base", 8}, {"block", 9}, {"try", 11}, {"catch_text", 12}, {"catch_class", 13},
      {"throw_text", 14}, {"throw_class", 15}, {"spec_text", 16}, {"spec_class", 17},
      {"bprotected", 0x100}, {"bpublic", 0x200}, {"vbase", 0x4000},
  };
  return w;
}

// Names accepted by "set"; each name's index is its word position in the header.
const char* const kHeaderFields[] = {"unit_size", "magic", "reserved", "kind", "object_name",
                                     "n_file", "n_range", "n_object", "n_xref", "n_string"};

// Collects the string table. strings holds NUL-terminated texts, and offsets maps each text to its
// start, so an identical text is stored once.
class Builder {
 public:
  std::string strings;
  std::map<std::string, std::uint32_t> offsets;

  std::uint32_t intern(const std::string& s) {
    auto it = offsets.find(s);
    if (it != offsets.end()) return it->second;
    auto at = static_cast<std::uint32_t>(strings.size());
    strings += s;
    strings += '\0';
    offsets.emplace(s, at);
    return at;
  }
};

// Splits a line into tokens; a quoted text stays one token with its quotes.
bool tokenize(const std::string& line, std::vector<std::string>& out, std::string& error) {
  // A '#' outside quotes ends the line. Inside quotes, \n and \xHH are decoded and any other
  // escaped character stands for itself; the token keeps its opening quote but not its closing
  // one.
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '#') break;
    if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
    std::string tok;
    if (c == '"') {
      tok += '"';
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') { closed = true; break; }
        if (d == '\\' && i < line.size()) {
          char e = line[i++];
          if (e == 'n') tok += '\n';
          else if (e == 'x' && i + 2 <= line.size()) {
            tok += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            i += 2;
          } else tok += e;
        } else {
          tok += d;
        }
      }
      if (!closed) { error = "unterminated text"; return false; }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') tok += line[i++];
    }
    out.push_back(tok);
  }
  return true;
}

// A quoted token becomes the offset of its interned text. Anything else is split on '|' and the
// parts are ORed: "none" sets every bit, a keyword adds its bits, and a number may use a base
// prefix. For example, "function|static|0x4000" gives 1 | 0x20 | 0x4000 = 0x4021.
bool value(Builder& b, const std::string& tok, std::uint32_t& v, std::string& error) {
  if (!tok.empty() && tok[0] == '"') {
    v = b.intern(tok.substr(1));
    return true;
  }
  v = 0;
  std::stringstream parts(tok);
  std::string part;
  while (std::getline(parts, part, '|')) {
    if (part == "none") { v |= 0xFFFFFFFF; continue; }
    auto it = words().find(part);
    if (it != words().end()) { v |= it->second; continue; }
    try {
      std::size_t used = 0;
      unsigned long long n = std::stoull(part, &used, 0);
      // Trailing characters such as "12ab", or a value above 32 bits, are rejected as bad values.
      if (used != part.size() || n > 0xFFFFFFFFull) throw std::invalid_argument(part);
      v |= static_cast<std::uint32_t>(n);
    } catch (const std::exception&) {
      error = "bad value '" + part + "'";
      return false;
    }
  }
  return true;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes the low 16 bits of v, least significant byte first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// Reads one directive per line into row tables and header settings, then writes the header, the
// tables and the string table in that order. The first problem found stops the translation with
// "line N: what" in error.
bool translate(const std::string& text, std::vector<std::uint8_t>& out, std::string& error) {
  Builder b;
  using Row = std::array<std::uint32_t, 6>;
  std::vector<Row> files, ranges, objects, xrefs;
  std::uint32_t kind = 9, object_name = 0xFFFFFFFF;
  std::map<int, std::uint32_t> overrides;
  bool unterminated = false;
  long long truncate_to = -1;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  // Prefixes the current line number and returns false, so each error path can end with return
  // fail(...).
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++line_no;
    std::vector<std::string> t;
    if (!tokenize(line, t, error)) return fail(error);
    if (t.empty()) continue;
    const std::string& d = t[0];
    // Requires exactly n values after the directive name; a Row holds six, so file, range and
    // object rows leave the last one at 0.
    auto fields = [&](std::size_t n, Row& row) {
      if (t.size() != n + 1) return fail(d + " takes " + std::to_string(n) + " fields");
      for (std::size_t i = 0; i < n; ++i)
        if (!value(b, t[i + 1], row[i], error)) return fail(error);
      return true;
    };
    Row row{};
    if (d == "file" || d == "range" || d == "object") {
      if (!fields(5, row)) return false;
      (d == "file" ? files : d == "range" ? ranges : objects).push_back(row);
    } else if (d == "xref") {
      if (!fields(6, row)) return false;
      xrefs.push_back(row);
    } else if (d == "kind") {
      if (!fields(1, row)) return false;
      kind = row[0];
    } else if (d == "objfile") {
      if (!fields(1, row)) return false;
      object_name = row[0];
    } else if (d == "rawstrings") {
      if (t.size() != 2 || t[1].empty() || t[1][0] != '"') return fail("rawstrings takes one text");
      // Offsets interned earlier would point into the replaced table, so the raw text is accepted
      // only while the table is empty. Texts interned later are appended after it.
      if (!b.strings.empty()) return fail("rawstrings must come before every other text");
      b.strings = t[1].substr(1);
    } else if (d == "set") {
      if (t.size() != 3) return fail("set takes a field and a value");
      int field = -1;
      for (int i = 0; i < 10; ++i)
        if (t[1] == kHeaderFields[i]) field = i;
      if (field < 0) return fail("unknown header field " + t[1]);
      if (!value(b, t[2], row[0], error)) return fail(error);
      // Overrides are applied after the header is computed, so they replace counts or the size.
      overrides[field] = row[0];
    } else if (d == "unterminated") {
      unterminated = true;
    } else if (d == "truncate") {
      if (!fields(1, row)) return false;
      truncate_to = row[0];
    } else {
      return fail("unknown directive " + d);
    }
  }
  std::string strings = b.strings;
  // "unterminated" drops the string table's final NUL.
  if (unterminated && !strings.empty() && strings.back() == '\0') strings.pop_back();
  auto count = [](const std::vector<Row>& v) { return static_cast<std::uint32_t>(v.size()); };
  std::uint32_t header[10] = {0, 0x2E74766C, 0, kind, object_name, count(files), count(ranges),
                              count(objects), count(xrefs), static_cast<std::uint32_t>(strings.size())};
  // The unit size is 40 header bytes, plus 20 per row, plus the string table: 1 file, 2 objects, 3
  // xrefs and 12 string bytes give 40 + 120 + 12 = 172. A row is five 32-bit words, or one xref of
  // 4 + 2 + 2 + 4 + 4 + 4 bytes.
  header[0] = static_cast<std::uint32_t>(40 + 20 * (files.size() + ranges.size() + objects.size() + xrefs.size()) +
                                         strings.size());
  for (auto [field, v] : overrides) header[field] = v;
  out.clear();
  for (std::uint32_t v : header) put32(out, v);
  // Files, then ranges, then objects, five words each.
  for (const auto* table : {&files, &ranges, &objects})
    for (const Row& r : *table)
      for (int i = 0; i < 5; ++i) put32(out, r[i]);
  for (const Row& r : xrefs) {
    // Fields in text order: type, line, column, A, B, C.
    put32(out, r[1]);
    put16(out, r[0]);
    put16(out, r[2]);
    put32(out, r[3]);
    put32(out, r[4]);
    put32(out, r[5]);
  }
  out.insert(out.end(), strings.begin(), strings.end());
  // Truncation runs after the header is written, so the header still states the untruncated size
  // and counts.
  if (truncate_to >= 0 && static_cast<std::size_t>(truncate_to) < out.size()) out.resize(truncate_to);
  return true;
}

}  // namespace tvlgen
