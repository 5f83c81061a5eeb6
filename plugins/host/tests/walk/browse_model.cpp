// The browse plug-in's model, from its documented rules and the
// decisions written on it (values a command cannot carry are refused).
#include "browse_model.h"

#include <cstring>

#include "compile_model.h"
#include "walk.h"

namespace walk::browse {

// The defaults carry the expected signature and version bytes, so check accepts an encoded
// defaults record.
Record defaults() {
  Record r;
  std::memcpy(r.h.data(), "ZEQCKTVL020000", 14);
  r.h[14] = 1;
  return r;
}

namespace {

// The header holds one 32-bit offset per string, in the same order as s.
constexpr size_t kOffsets[kStrings] = {44, 48, 52, 56};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

size_t char_size(const std::string& s, size_t at, bool dbcs) {
  // A lead byte counts as two only when another byte follows it; a lead byte at the end counts as
  // one.
  return dbcs && lead932(static_cast<unsigned char>(s[at])) && at + 1 < s.size() ? 2 : 1;
}

// A list entry may carry a pair of quotes around it, no other quote.
bool entry_refused(const std::string& e) {
  // Traces: "\"a b\"" is accepted and "a\"b" is refused. "\"\"" is accepted, since its last quote
  // pairs with its first.
  size_t first = 0, last = e.size();
  if (last > 0 && e[0] == '"') first = 1;
  if (last > first && e[last - 1] == '"') --last;
  return e.find('"', first) < last;
}

// The masks as the browser reads them: words split at blanks outside quotes.
std::vector<std::string> mask_words(const std::string& masks) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false;
  for (char c : masks) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// 0, 2061 (quotes, a line end) or 2065 (read as an option).
unsigned mask_refusal(const std::string& masks) {
  // A line end anywhere refuses with 2061 before the text is split.
  if (masks.find('\n') != std::string::npos) return 2061;
  for (const std::string& w : mask_words(masks)) {
    // mask_words never yields an empty word, so w[0] exists. A lone quote opens without closing
    // and is refused with 2061.
    const bool opens = w[0] == '"', closes = w.size() >= 2 && w.back() == '"';
    if (opens != closes || entry_refused(w)) return 2061;
    const std::string bare = w.substr(opens ? 1 : 0, w.size() - (opens ? 2 : 0));
    // "?", "-x", "/b" or "/V" would be read as options and give 2065; "/a" passes.
    if (bare == "?" || (!bare.empty() && bare[0] == '-')) return 2065;
    if (bare.size() >= 2 && bare[0] == '/' && std::strchr("bxsfvBXSFV", bare[1]) != nullptr) return 2065;
  }
  return 0;
}

unsigned list_refusal(const std::string& list, bool dbcs) {
  for (const std::string& e : entries(list, dbcs))
    if (entry_refused(e)) return 2061;
  return 0;
}

// A list check as the support library runs it: the boxes it shows (Yes to
// the questions) and whether it refuses.
bool list_check(const std::string& list, Field::Check kind, const Lookup& lookup, bool dbcs,
                std::vector<unsigned>& boxes) {
  // Splits as entries does, with start <= size so a last empty piece is visited. An element of 260
  // bytes or more shows 20005 and refuses at once.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = start;
    while (end < list.size() && list[end] != ';' && list[end] != '\n') end += char_size(list, end, dbcs);
    const std::string element = compile::trimmed(list.substr(start, end - start), dbcs);
    start = end + 1;
    if (element.size() >= 260) {
      boxes.push_back(20005);
      return false;
    }
    // Empty elements, as in "a;;b", are passed over without a lookup.
    if (element.empty()) continue;
    const Found found = lookup(element, kind == Field::masks);
    // Masks never refuse: a missing one shows 20007 and one with no match shows 6719, then the
    // check goes on.
    if (kind == Field::masks) {
      if (found == Found::missing) boxes.push_back(20007);
      else if (found == Found::no_match) boxes.push_back(6719);
      continue;
    }
    // For directories, a name that is a file refuses with 20004. A missing one only shows 20007
    // and the check continues.
    if (found == Found::file) {
      boxes.push_back(20004);
      return false;
    }
    if (found == Found::missing) boxes.push_back(20007);
  }
  return true;
}

std::string quoted(const std::string& e) {
  // Adds quotes only where they are missing: a becomes "a", and "a" stays as it is.
  return (e.front() == '"' ? "" : "\"") + e + (e.size() >= 2 && e.back() == '"' ? "" : "\"");
}

}  // namespace

// Strings follow the header in order, each offset being the size reached before its text. The
// first offset is the header size, and each empty string advances the next offset by one.
std::vector<uint8_t> encode(const Record& r) {
  std::vector<uint8_t> out(r.h.begin(), r.h.end());
  for (int i = 0; i < kStrings; ++i) {
    put32(out, kOffsets[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), r.s[i].begin(), r.s[i].end());
    out.push_back(0);
  }
  return out;
}

std::vector<std::string> entries(const std::string& list, bool dbcs) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = start;
    while (end < list.size() && list[end] != ';' && list[end] != '\n') end += char_size(list, end, dbcs);
    const std::string e = compile::trimmed(list.substr(start, end - start), dbcs);
    if (!e.empty()) out.push_back(e);
    start = end + 1;
  }
  return out;
}

const std::vector<Field>& fields() {
  // Built once on first use. The order fixes the indexes that View.text and View.value use.
  static const std::vector<Field> all = [] {
    auto radio = [](const char* name, unsigned page, unsigned id, size_t at, int buttons) {
      Field f{name, page, Kind::radio, id};
      f.at = at;
      f.buttons = buttons;
      return f;
    };
    auto entry = [](const char* name, unsigned page, unsigned id, int str, Field::Check check) {
      Field f{name, page, Kind::entry, id};
      f.str = str;
      f.check = check;
      return f;
    };
    return std::vector<Field>{
        radio("variables", 502, 80, kVariables, 4),
        radio("enumerators", 502, 84, kEnumerators, 2),
        radio("typedefs", 502, 88, kTypedefs, 2),
        radio("macros", 502, 86, kMacros, 2),
        entry("exclude header files", 502, 110, sExclude, Field::masks),
        radio("verbosity", 503, 106, kVerbosity, 3),
        entry("browser file directories", 503, 109, sBrowserDirs, Field::directories),
        entry("file masks", 503, 111, sMasks, Field::none),
        entry("source directories", 503, 112, sSourceDirs, Field::directories),
    };
  }();
  return all;
}

const std::vector<unsigned>& pages() {
  static const std::vector<unsigned> p = {502, 503};
  return p;
}

View view_of(const Record& shown) {
  View v;
  v.text.resize(fields().size());
  v.value.resize(fields().size());
  for (unsigned page : pages()) fill(v, page, shown);
  return v;
}

void fill(View& v, unsigned page, const Record& from) {
  for (size_t i = 0; i < fields().size(); ++i) {
    const Field& f = fields()[i];
    if (f.page != page) continue;
    if (f.kind == Kind::radio) {
      const uint32_t c = from.u16(f.at);
      // A stored choice past the last button shows none selected; for example, verbosity 3 with 3
      // buttons gives -1.
      v.value[i] = c < static_cast<uint32_t>(f.buttons) ? static_cast<int>(c) : -1;
    } else {
      // The entry fields take 1299 characters (the page's buffers are 1300
      // bytes): a longer stored list is shown cut.
      v.text[i] = from.s[f.str].substr(0, 1299);
    }
  }
}

void type(View& v, size_t i, const std::string& typed) {
  // A radio value is typed as a number, so stoi throws on non-numeric text.
  if (fields()[i].kind == Kind::radio) v.value[i] = std::stoi(typed);
  else v.text[i] = typed;
}

Ok ok(const View& v, const Lookup& lookup, bool dbcs) {
  Ok result;
  Record w = defaults();
  // Pages are handled in order. On each page, quote and option rules run on every entry before any
  // lookup, and the first refusal shows its box and stops with nothing written. written is set
  // only when both pages pass.
  for (unsigned page : pages()) {
    std::vector<size_t> page_entries;
    for (size_t i = 0; i < fields().size(); ++i)
      if (fields()[i].page == page && fields()[i].kind == Kind::entry) page_entries.push_back(i);
    for (size_t i : page_entries) {
      const std::string t = compile::trimmed(v.text[i], dbcs);
      const unsigned why = fields()[i].check == Field::none ? mask_refusal(t) : list_refusal(t, dbcs);
      if (why != 0) {
        result.boxes.push_back(why);
        result.refused = true;
        return result;
      }
    }
    for (size_t i : page_entries) {
      const std::string t = compile::trimmed(v.text[i], dbcs);
      // The masks field (check none) and empty fields skip the lookups.
      if (t.empty() || fields()[i].check == Field::none) continue;
      if (!list_check(t, fields()[i].check, lookup, dbcs, result.boxes)) {
        result.refused = true;
        return result;
      }
    }
    for (size_t i = 0; i < fields().size(); ++i) {
      const Field& f = fields()[i];
      if (f.page != page) continue;
      // A radio with no button selected is written as 0.
      if (f.kind == Kind::radio) w.put16(f.at, v.value[i] >= 0 ? static_cast<uint32_t>(v.value[i]) : 0);
      else w.s[f.str] = compile::trimmed(v.text[i], dbcs);
    }
  }
  result.written = w;
  return result;
}

unsigned check(const std::vector<uint8_t>& b, Record& out) {
  out = defaults();
  if (b.size() < kHeader || std::memcmp(b.data(), "ZEQCKTVL", 8) != 0) return 6716;
  if (std::memcmp(b.data() + 8, "020000", 6) != 0) return 6717;
  Record r;
  std::memcpy(r.h.data(), b.data(), kHeader);
  for (int i = 0; i < kStrings; ++i) {
    const uint32_t at = get32(b, kOffsets[i]);
    if (at == 0) continue;
    if (at < kHeader || at >= b.size()) return 6716;
    const void* nul = std::memchr(b.data() + at, 0, b.size() - at);
    if (nul == nullptr) return 6716;
    r.s[i].assign(reinterpret_cast<const char*>(b.data() + at), static_cast<const uint8_t*>(nul) - (b.data() + at));
  }
  // A choice past its buttons refuses the whole record with 6716, as do texts that the quote or
  // option rules refuse.
  if (r.u16(kVariables) > 3 || r.u16(kEnumerators) > 1 || r.u16(kMacros) > 1 || r.u16(kTypedefs) > 1 ||
      r.u16(kVerbosity) > 2)
    return 6716;
  const bool dbcs = double_byte();
  if (mask_refusal(r.s[sMasks]) != 0 || list_refusal(r.s[sExclude], dbcs) != 0 ||
      list_refusal(r.s[sBrowserDirs], dbcs) != 0 || list_refusal(r.s[sSourceDirs], dbcs) != 0)
    return 6716;
  out = r;
  return 0;
}

std::string command(const Record& r, bool dbcs) {
  static const char* const kScopes[] = {"all ", "none ", "global ", "member+global "};
  // Enumerators, macros and typedefs give "- " only for 1 and "+ " for any other value. The
  // variables choice is masked to pick one of the four scopes.
  auto sign = [&](size_t at) { return r.u16(at) == 1 ? "- " : "+ "; };
  std::string out = std::string("-Fv") + kScopes[r.u16(kVariables) & 3] + "-Fe" + sign(kEnumerators) + "-Fm" +
                    sign(kMacros) + "-Fd" + sign(kTypedefs);
  const uint32_t verbosity = r.u16(kVerbosity);
  // Any verbosity other than 1 or 2 gives -V0.
  out += verbosity == 1 ? "-V1 " : verbosity == 2 ? "-V2 " : "-V0 ";
  auto list = [&](const char* letter, const std::string& text) {
    const std::vector<std::string> e = entries(text, dbcs);
    if (e.empty()) return;
    out += letter;
    // Entries are joined with ';' and each one is quoted; for example, a stored "a; b" gives
    // -X"a";"b".
    for (size_t i = 0; i < e.size(); ++i) out += (i == 0 ? "" : ";") + quoted(e[i]);
    out += " ";
  };
  list("-X", r.s[sExclude]);
  list("-S", r.s[sSourceDirs]);
  list("-B", r.s[sBrowserDirs]);
  // The masks go in as stored: untrimmed and unquoted.
  if (!r.s[sMasks].empty()) out += r.s[sMasks] + " ";
  // Every part before this ends in a blank, so the command always has two blanks before %a.
  out += " %a %z";
  return out;
}

}  // namespace walk::browse
