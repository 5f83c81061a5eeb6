// The link plug-in's model, from the plug-in's documented rules.
#include "link_model.h"

#include <algorithm>
#include <cstring>

#include "walk.h"

namespace walk::link {

Record defaults() {
  Record r;
  std::memcpy(r.h.data(), "ZEQCLINK101001", 14);
  r.h[20] = 0x42;
  r.h[21] = 0x51;
  r.h[62] = 1;
  r.s[kTarget] = "%o";
  return r;
}

// Builds the encoded form. It copies the header and clears every two-byte offset pair. For each
// non-empty slot except kUnused, it stores the string's offset low byte first and appends the
// string with a zero terminator. Offsets are measured from kHeader and keep only their low 16
// bits.
std::vector<uint8_t> encode(const Record& r) {
  std::vector<uint8_t> out(r.h.begin(), r.h.end());
  // Clears all kSlots offset pairs starting at byte 36, so kUnused and any empty slot read back as
  // offset 0.
  for (size_t k = 0; k < kSlots; ++k) out[36 + 2 * k] = out[37 + 2 * k] = 0;
  // This extra zero byte comes before the first string. When the header is kHeader bytes long, the
  // first string gets offset 1, so 0 can only mean an absent string.
  out.push_back(0);
  for (size_t k = 0; k < kSlots; ++k) {
    if (k == kUnused || r.s[k].empty()) continue;
    const size_t offset = out.size() - kHeader;
    out[36 + 2 * k] = static_cast<uint8_t>(offset);
    out[37 + 2 * k] = static_cast<uint8_t>(offset >> 8);
    out.insert(out.end(), r.s[k].begin(), r.s[k].end());
    out.push_back(0);
  }
  return out;
}

namespace {

// Describes a one-bit flag at bit `bit` of header byte `at`.
Field check(const char* name, unsigned page, unsigned id, size_t at, int bit) {
  Field f{name, page, Kind::check, id};
  f.at = at;
  f.shift = bit;
  return f;
}
// Describes a two-bit choice in bits 0-1 of byte `at`. `buttons` is how many stored values count
// as a real selection.
Field radio(const char* name, unsigned page, unsigned id, int buttons, size_t at) {
  Field f{name, page, Kind::radio, id};
  f.at = at;
  f.width = 2;
  f.buttons = buttons;
  return f;
}
// A non-zero maximum makes the entry numeric. ok checks it against that limit and reports
// `message` if it fails.
Field entry(const char* name, unsigned page, unsigned id, int slot, uint32_t maximum = 0, unsigned message = 0) {
  Field f{name, page, Kind::entry, id};
  f.slot = slot;
  f.maximum = maximum;
  f.message = message;
  return f;
}
Field combo(const char* name, unsigned page, unsigned id, int slot) {
  Field f{name, page, Kind::combo, id};
  f.slot = slot;
  return f;
}

}  // namespace

// A field's position in this table is its index into View.text and View.value. Byte 20 holds the
// application-type radio in bits 0-1 and check flags in bits 2-7, so the two never overlap.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      check("debug information", 355, 358, 20, 2),
      check("far calls", 355, 359, 20, 3),
      check("segment ordering", 355, 360, 20, 4),
      check("no NULL region", 355, 361, 20, 5),
      radio("application type", 355, 362, 4, 20),
      entry("stack size", 355, 366, kStack, 0xFFFFFFFFu, 8006),
      entry("load address", 355, 368, kBase, 0xFFFFFFFFu, 8007),
      check("pack code", 333, 346, 20, 6),
      entry("code segment size", 333, 348, kCodeSize, 0xFFFFFFFFu, 8008),
      check("pack data", 333, 349, 20, 7),
      entry("data segment size", 333, 351, kDataSize, 0xFFFFFFFFu, 8009),
      entry("segments", 333, 352, kSegments, 16375, 8010),
      combo("alignment", 333, 353, kAlignment),
      check("no logo", 316, 317, 21, 1),
      check("link-time information", 316, 318, 21, 2),
      check("batch mode", 316, 319, 21, 3),
      check("fixup warnings", 316, 321, 21, 5),
      check("extended library", 316, 322, 21, 6),
      check("ignore default libraries", 316, 323, 21, 7),
      entry("libraries to ignore", 316, 325, kIgnoreLibs),
      radio("map file", 316, 327, 3, 22),
      entry("target", 311, 312, kTarget),
      entry("map name", 311, 313, kMap),
      entry("libraries", 311, 314, kLibraries),
      entry("definition file", 311, 315, kDefFile),
      Field{"templates", 356, Kind::templates, 370},
      combo("compile action", 356, 376, kCompileAction),
  };
  return all;
}

const std::vector<unsigned>& pages() {
  // Sets the order of pages for view_of and ok. ok refuses at the first failing page in this
  // order.
  static const std::vector<unsigned> p = {355, 333, 316, 311, 356};
  return p;
}

// Sizes the view to one text and one value per field, then fills every page from the record.
View view_of(const Record& shown, const Lists& lists) {
  View v;
  v.text.resize(fields().size());
  v.value.resize(fields().size());
  for (unsigned page : pages()) fill(v, page, shown, lists);
  return v;
}

void fill(View& v, unsigned page, const Record& from, const Lists& lists) {
  const auto& all = fields();
  for (size_t i = 0; i < all.size(); ++i) {
    const Field& f = all[i];
    if (f.page != page) continue;
    switch (f.kind) {
      case Kind::check: v.value[i] = static_cast<int>(from.bits(f.at, f.shift, 1)); break;
      case Kind::radio: {
        const int b = static_cast<int>(from.bits(f.at, 0, 2));
        // A stored value with no matching button shows as -1, meaning nothing is selected. For
        // example, map file has 3 buttons, so a stored 3 shows -1.
        v.value[i] = b < f.buttons ? b : -1;
        break;
      }
      // The templates box is on whenever the word at 24 is non-zero.
      case Kind::templates: v.value[i] = from.word(24) != 0 ? 1 : 0; break;
      case Kind::entry: v.text[i] = from.s[f.slot]; break;
      case Kind::combo: {
        // The item equal to the stored text, or none (an empty box).
        const auto& items = f.slot == kAlignment ? lists.alignment : lists.actions;
        v.text[i] = std::find(items.begin(), items.end(), from.s[f.slot]) != items.end() ? from.s[f.slot] : "";
        break;
      }
    }
  }
}

// Applies one user edit. A check toggles and ignores `typed`. Radio and templates parse `typed`
// with std::stoi, which throws on non-numeric text. All other kinds replace the text.
void type(View& v, size_t i, const std::string& typed) {
  const Field& f = fields()[i];
  switch (f.kind) {
    case Kind::check: v.value[i] = v.value[i] == 1 ? 0 : 1; break;
    case Kind::radio:
    case Kind::templates: v.value[i] = std::stoi(typed); break;
    default: v.text[i] = typed; break;
  }
}

// Picks input that always differs from the current state. Numeric entries alternate between "0x40"
// and "64", the same number written two ways. Combos alternate between item 1 and the last item,
// so each list needs at least two items.
std::string typed_value(const View& v, size_t i, const Lists& lists) {
  const Field& f = fields()[i];
  switch (f.kind) {
    case Kind::radio:
    case Kind::templates: return v.value[i] == 0 ? "1" : "0";
    case Kind::entry:
      if (f.maximum != 0) return v.text[i] == "0x40" ? "64" : "0x40";
      return v.text[i] == "typed" ? "other" : "typed";
    case Kind::combo: {
      const auto& items = f.slot == kAlignment ? lists.alignment : lists.actions;
      return v.text[i] == items[1] ? items.back() : items[1];
    }
    default: return "";
  }
}

// Four fields depend on a check-like field named by its string. If that name is not in the table,
// the dependent field counts as disabled.
bool enabled(const View& v, size_t i) {
  const auto& all = fields();
  auto on = [&](const char* name) {
    for (size_t j = 0; j < all.size(); ++j)
      if (all[j].name == name) return v.value[j] == 1;
    return false;
  };
  const std::string& n = all[i].name;
  if (n == "code segment size") return on("pack code");
  if (n == "data segment size") return on("pack data");
  if (n == "libraries to ignore") return on("ignore default libraries");
  if (n == "compile action") return on("templates");
  return true;
}

// Returns 0 to accept and 1 to refuse. Empty text is accepted. A leading "0x" means hex (lowercase
// x only), any other leading 0 means octal, and otherwise the base is decimal. For example, "0x40"
// gives 64 and is accepted; "08" is refused because 8 is not below base 8; "0X1" is refused
// because X is not a digit.
int check_numeric(const std::string& text, uint32_t maximum) {
  if (text.empty()) return 0;
  if (text[0] == '-') return 1;
  unsigned base = 10;
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    base = 16;
    at = 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  // This is only reached for exactly "0x", a prefix with no digits.
  if (at == text.size()) return 1;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return 1;
    if (d >= base) return 1;
    value = value * base + d;
    // Checking after each digit keeps the value inside 64 bits and refuses anything beyond 32 bits
    // whatever the maximum.
    if (value > 0xFFFFFFFFull) return 1;
  }
  return value > maximum ? 1 : 0;
}

namespace {

// Strips leading spaces and 0x81 0x40 pairs. It then records where each character starts, treating
// a lead932 byte plus the next byte as one character. Trailing blanks are removed only as whole
// characters, so a space that is the second byte of a two-byte character stays.
std::string trim(const std::string& s, bool dbcs) {
  size_t start = 0, end = s.size();
  for (;;) {
    if (start < end && s[start] == ' ') ++start;
    else if (dbcs && start + 1 < end && static_cast<unsigned char>(s[start]) == 0x81 &&
             static_cast<unsigned char>(s[start + 1]) == 0x40)
      start += 2;
    else break;
  }
  std::vector<size_t> starts;
  for (size_t at = start; at < end;) {
    starts.push_back(at);
    at += dbcs && lead932(static_cast<unsigned char>(s[at])) && at + 1 < end ? 2 : 1;
  }
  while (!starts.empty()) {
    const size_t last = starts.back();
    const bool blank = (end - last == 1 && s[last] == ' ') ||
                       (dbcs && end - last == 2 && static_cast<unsigned char>(s[last]) == 0x81 &&
                        static_cast<unsigned char>(s[last + 1]) == 0x40);
    if (!blank) break;
    end = last;
    starts.pop_back();
  }
  return s.substr(start, end - start);
}

}  // namespace

Ok ok(const View& v, const Record& shown, bool dbcs) {
  Ok result;
  // Starts from defaults() rather than `shown`, so header bytes that no field writes keep their
  // default values.
  Record w = defaults();
  const auto& all = fields();
  for (unsigned page : pages()) {
    for (size_t i = 0; i < all.size(); ++i) {
      const Field& f = all[i];
      // On each page, numeric entries are checked, after trimming, before anything on that page is
      // written. The first failure returns only its message.
      if (f.page == page && f.kind == Kind::entry && f.maximum != 0 &&
          check_numeric(trim(v.text[i], dbcs), f.maximum) != 0) {
        result.refused = f.message;
        return result;
      }
    }
    for (size_t i = 0; i < all.size(); ++i) {
      const Field& f = all[i];
      if (f.page != page) continue;
      switch (f.kind) {
        case Kind::check: w.set_bits(f.at, f.shift, 1, static_cast<uint32_t>(v.value[i])); break;
        case Kind::radio:
          // A radio showing -1 keeps the bits from `shown`, so a stored value with no button
          // survives OK unchanged.
          w.set_bits(f.at, 0, 2, v.value[i] >= 0 ? static_cast<uint32_t>(v.value[i]) : shown.bits(f.at, 0, 2));
          break;
        case Kind::templates: w.put_word(24, static_cast<uint32_t>(v.value[i])); break;
        case Kind::entry: w.s[f.slot] = trim(v.text[i], dbcs); break;
        // Combo text is stored untrimmed, while entry text is trimmed.
        case Kind::combo: w.s[f.slot] = v.text[i]; break;
      }
    }
  }
  result.written = w;
  return result;
}

namespace {

bool blank_at(const std::string& s, size_t at, bool dbcs) {
  return s[at] == ' ' || (dbcs && at + 1 < s.size() && static_cast<unsigned char>(s[at]) == 0x81 &&
                          static_cast<unsigned char>(s[at + 1]) == 0x40);
}
size_t char_size(const std::string& s, size_t at, bool dbcs) {
  // A lead byte in the final position counts as a single byte, so callers never step past the end.
  return dbcs && lead932(static_cast<unsigned char>(s[at])) && at + 1 < s.size() ? 2 : 1;
}
// Names separated by blanks (single or double-byte).
std::vector<std::string> words(const std::string& s, bool dbcs) {
  // Runs of blanks, and blanks at either end, never produce empty words.
  std::vector<std::string> out;
  std::string word;
  for (size_t at = 0; at < s.size();) {
    const size_t n = char_size(s, at, dbcs);
    if (blank_at(s, at, dbcs)) {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += s.substr(at, n);
    }
    at += n;
  }
  if (!word.empty()) out.push_back(word);
  return out;
}
// ASCII case-insensitive equality; strings of different lengths never match.
bool same_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
bool ends_with(const std::string& s, const char* ending) {
  const size_t n = std::strlen(ending);
  return s.size() >= n && same_ascii_case(s.substr(s.size() - n), ending);
}
std::string in_quotes(const std::string& t) {
  // Adds a quote only at an end that lacks one, and `t` must be non-empty. For example, `a"`
  // becomes `"a"`, and a lone `"` becomes `""`.
  return (t.front() == '"' ? "" : "\"") + t + (t.size() >= 2 && t.back() == '"' ? "" : "\"");
}
std::string without_quotes(std::string s) {
  // Removes every leading and trailing quote, not just one pair.
  size_t start = 0;
  while (start < s.size() && s[start] == '"') ++start;
  size_t end = s.size();
  while (end > start && s[end - 1] == '"') --end;
  return s.substr(start, end - start);
}

}  // namespace

// Most flags and radios add a switch only where the record differs from defaults(). The switches
// collect into one /B group. The target and map file go into `targets`; libraries and the
// definition file go into `dependencies`.
Command link_command(const Record& r, bool found, const std::string& entry, bool dbcs) {
  const Record d = defaults();
  auto differs = [&](size_t at, int bit) { return r.bits(at, bit, 1) != d.bits(at, bit, 1); };
  Command c;
  std::string& out = c.text;
  out = "\x40\xFF\x02";
  if (r.word(24) != 0) {
    // If templates are set and `found` is false, this adds " /Tdp". If found, `entry` is appended
    // unless it starts with 'C'.
    if (!found) out += " /Tdp \n";
    else if (entry.empty() || entry[0] != 'C') out += entry;
  }
  std::string group;
  bool any = false;
  auto add = [&](const std::string& t) {
    group += t;
    any = true;
  };
  const auto& s = r.s;
  if (differs(20, 2)) add(" /de");
  if (differs(20, 3)) add(" /f");
  if (differs(20, 4)) add(" /do");
  if (differs(20, 5)) add(" /non");
  if (!s[kStack].empty()) add(" /st:" + s[kStack]);
  if (!s[kBase].empty()) add(" /base:" + s[kBase]);
  // Application type 1 or 3 adds a /pmtype switch; values 0 and 2 add nothing.
  if (r.bits(20, 0, 2) == 1) add(" /pmtype:pm");
  if (r.bits(20, 0, 2) == 3) add(" /pmtype:novio");
  // A changed pack-code bit emits /nop and ignores the code size. Otherwise a code size alone
  // emits /packc.
  if (differs(20, 6)) add(" /nop");
  else if (!s[kCodeSize].empty()) add(" /packc:" + s[kCodeSize]);
  if (differs(20, 7)) add(s[kDataSize].empty() ? " /packd" : " /packd:" + s[kDataSize]);
  if (!s[kSegments].empty()) add(" /se:" + s[kSegments]);
  if (!s[kAlignment].empty()) add(" /align:" + s[kAlignment]);
  if (differs(21, 1)) add(" /nologo");
  if (differs(21, 2)) add(" /i");
  if (differs(21, 3)) add(" /bat");
  if (differs(21, 5)) add(" /w");
  if (differs(21, 6)) add(" /noe");
  if (r.bits(22, 0, 2) != d.bits(22, 0, 2)) {
    // Any change to the map radio forces the /B line, even for values 0 or 3, which add no switch
    // text.
    any = true;
    if (r.bits(22, 0, 2) == 1) group += " /m";
    if (r.bits(22, 0, 2) == 2) group += " /m:full";
  }
  const std::vector<std::string> ignored = words(s[kIgnoreLibs], dbcs);
  // Without names, /nod goes in the group. With names, each gets its own /B line after the group.
  if (differs(21, 7)) {
    any = true;
    if (ignored.empty()) group += " /nod";
  }
  if (any) out += " /B\"" + group + "\"\n";
  if (differs(21, 7))
    for (const std::string& name : ignored) out += " /B\" /nod:" + name + "\"\n";
  // An empty target falls back to "%o". "%o" in any case is written unquoted, and the target list
  // keeps the name without quotes.
  const std::string target = s[kTarget].empty() ? std::string("%o") : s[kTarget];
  out += " /Fe" + (same_ascii_case(target, "%o") ? target : in_quotes(target)) + " \n";
  c.targets.push_back(without_quotes(target));
  if (!s[kMap].empty()) {
    out += " /Fm" + in_quotes(s[kMap]) + " \n";
    std::string name = without_quotes(s[kMap]);
    // The .map extension is added only to the target list, not to the /Fm text.
    if (name.find('.') == std::string::npos) name += ".map";
    c.targets.push_back(name);
  }
  const std::string& libs = s[kLibraries];
  // Splits the libraries into names. A quoted name runs to its closing quote or the end of the
  // text; an unquoted name runs to the next blank. For example, `"my lib" x.obj` yields `"my
  // lib.lib"` and `x.obj`.
  for (size_t at = 0; at < libs.size();) {
    while (at < libs.size() && blank_at(libs, at, dbcs)) at += libs[at] == ' ' ? 1 : 2;
    if (at >= libs.size()) break;
    std::string name;
    if (libs[at] == '"') {
      size_t close = at + 1;
      while (close < libs.size() && libs[close] != '"') close += char_size(libs, close, dbcs);
      name = libs.substr(at + 1, std::min(close, libs.size()) - at - 1);
      at = close >= libs.size() ? libs.size() : close + 1;
    } else {
      size_t end = at;
      while (end < libs.size() && !blank_at(libs, end, dbcs)) end += char_size(libs, end, dbcs);
      name = libs.substr(at, end - at);
      at = end;
    }
    // An empty pair of quotes gives an empty name, which is skipped.
    if (name.empty()) continue;
    if (!ends_with(name, ".lib") && !ends_with(name, ".obj")) name += ".lib";
    out += " " + (name.find(' ') != std::string::npos ? in_quotes(name) : name) + " \n";
    c.dependencies.push_back(name);
  }
  if (!s[kDefFile].empty()) {
    std::string name = without_quotes(s[kDefFile]);
    // The definition file gets .def unless it already ends that way in any case, and it is quoted
    // only if it contains a space.
    if (!ends_with(name, ".def")) name += ".def";
    out += " " + (name.find(' ') != std::string::npos ? in_quotes(name) : name) + "\n";
    c.dependencies.push_back(name);
  }
  out += " %a\n %z\xFF\x02";
  return c;
}

}  // namespace walk::link
