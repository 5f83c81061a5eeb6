// The compile plug-in's model, from the plug-in's documented rules.
#include "compile_model.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

#include "walk.h"

namespace walk::compile {

namespace {

// The string offset fields in string-table order, and the serialisation order.
const size_t kOffsetField[kStrings] = {16, 18, 20, 22, 24, 38, 40, 158, 30, 32, 136, 138, 162, 26, 146, 148, 156};
// Strings are laid into the area in this order, while their offsets still go to kOffsetField by
// string-table index. The two orders are therefore independent.
const int kSerial[kStrings] = {sExe,  sObject, sAsm,  sListing, sMap,   sIntermediate, sTemplate, sData,  sCode,
                               sUser, sTitle,  sSubtitle, sVersion, sInclude, sDefines, sUndefines, sLinker};
// There is one code per diagnostic slot at 46 + 2g, with g from 0 to 29. target_command
// concatenates the codes of changed slots in this order.
const char* const kGroupCode[30] = {"cls", "cmp", "cnd", "cns", "cnv", "cpy", "dcl", "eff", "enu", "ext",
                                    "gen", "gnr", "got", "ini", "lan", "obs", "ord", "par", "por", "ppc",
                                    "ppt", "pro", "rea", "ret", "trd", "tru", "und", "uni", "use", "vft"};

}  // namespace

Record defaults() {
  Record r;
  std::memcpy(r.h.data(), "ZEQCOS2 101002", 14);
  r.h[14] = 0x20;
  r.h[15] = 0x08;
  // Every string offset starts at kHeader. encode puts a single NUL there, so each offset names
  // the empty string.
  for (size_t f : kOffsetField) r.put16(f, kHeader);
  r.put16(36, 66);
  r.h[44] = 0x06;
  // The 32-bit values at 108, 116 and 124 start at 65536. For 108 that is the error count's empty
  // value. For 116 and 124 it is what the star fields show as "*".
  r.put32(108, 65536);
  r.h[112] = 0x52;
  r.h[113] = 0x04;
  r.put16(114, 1);
  r.put32(116, 65536);
  r.put16(120, 1);
  r.put32(124, 65536);
  r.h[129] = 0x20;
  r.h[150] = 0x17;
  r.put16(152, 255);
  r.put32(164, 1);
  return r;
}

// Empty strings all share offset kHeader, which holds the area's leading NUL. Each non-empty
// string is appended with its own NUL. If the first non-empty string is "x", it gets kHeader + 1,
// and a following "yz" gets kHeader + 3.
std::vector<uint8_t> encode(const Record& r) {
  Record out = r;
  std::string area(1, '\0');
  for (int i : kSerial) {
    size_t at = kHeader;
    if (!r.s[i].empty()) {
      at = kHeader + area.size();
      area += r.s[i] + '\0';
    }
    out.put16(kOffsetField[i], static_cast<uint32_t>(at));
  }
  // The 32-bit value at 168 is written as 0 whatever the record held.
  out.put32(168, 0);
  std::vector<uint8_t> bytes(kHeader + area.size());
  std::copy(out.h.begin(), out.h.end(), bytes.begin());
  std::copy(area.begin(), area.end(), bytes.begin() + kHeader);
  return bytes;
}

// ---- Pages ------------------------------------------------------------------------

namespace {

// A check box is one bit, number bit of byte at.
Field check(const char* name, unsigned page, unsigned id, size_t at, int bit) {
  Field f{name, page, Kind::check, id};
  f.at = at;
  f.shift = bit;
  return f;
}
// A radio group's choice is the width-bit value starting at shift in byte at; buttons counts the
// valid values.
Field radio(const char* name, unsigned page, unsigned id, int buttons, size_t at, int shift, int width) {
  Field f{name, page, Kind::radio, id};
  f.at = at;
  f.shift = shift;
  f.width = width;
  f.buttons = buttons;
  return f;
}
// A non-zero flag_at names a bit that ok sets when the stored text is non-empty. Offset 0 means
// there is no flag.
Field text(const char* name, unsigned page, unsigned id, int str, bool trimmed, size_t flag_at = 0, int flag_bit = 0) {
  Field f{name, page, Kind::text, id};
  f.str = str;
  f.trimmed = trimmed;
  f.flag_at = flag_at;
  f.flag_bit = flag_bit;
  return f;
}
// count_at holds the number of lines that ok counts in the text.
Field mle(const char* name, unsigned page, unsigned id, int str, size_t count_at) {
  Field f{name, page, Kind::mle, id};
  f.str = str;
  f.count_at = count_at;
  return f;
}
// width is the value's size in bytes, 2 or 4. A negative empty means empty text is refused. star
// lets "*" stand for 65536.
Field number(const char* name, unsigned page, unsigned id, size_t at, int bytes, uint32_t low, uint32_t high,
             int64_t empty, bool star, unsigned message) {
  Field f{name, page, Kind::number, id};
  f.at = at;
  f.width = bytes;
  f.low = low;
  f.high = high;
  f.empty = empty;
  f.star = star;
  f.message = message;
  return f;
}

}  // namespace

// Table order matters: ok parses each page's numbers in this order, and a star field is bounded by
// the number just before it. rules and enabled find fields by name, so names must stay unique.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = [] {
    std::vector<Field> f;
    // File
    f.push_back(check("syntax check only", 3200, 3210, 14, 0));
    f.push_back(check("listing", 3200, 3215, 14, 7));
    f.push_back(text("listing name", 3200, 3226, sListing, true));
    f.push_back(check("intermediate", 3200, 3232, 15, 1));
    f.push_back(text("intermediate name", 3200, 3234, sIntermediate, true));
    f.push_back(check("object", 3200, 3216, 14, 5));
    f.push_back(text("object name", 3200, 3227, sObject, true));
    f.push_back(check("assembler", 3200, 3217, 14, 6));
    f.push_back(text("assembler name", 3200, 3228, sAsm, true));
    f.push_back(check("linker map", 3200, 3218, 15, 0));
    f.push_back(text("linker map name", 3200, 3229, sMap, true));
    f.push_back(text("executable name", 3200, 3225, sExe, true));
    f.push_back(check("browser", 3200, 3235, 15, 2));
    f.push_back(check("template", 3200, 3237, 15, 3));
    f.push_back(text("template directory", 3200, 3238, sTemplate, true));
    // Options
    f.push_back(check("precompiled header file", 3201, 3236, 15, 4));
    f.push_back(check("work files on disk", 3201, 3211, 14, 1));
    f.push_back(check("ignore environment includes", 3201, 3212, 14, 2));
    f.push_back(check("ignore command-line includes", 3201, 3213, 14, 3));
    f.push_back(mle("include path", 3201, 3231, sInclude, 28));
    // Listing
    f.push_back(check("source listing", 3300, 3310, 34, 0));
    f.push_back(check("expand macros", 3300, 3313, 34, 7));
    f.push_back(radio("aggregate layout", 3300, 3323, 3, 34, 3, 2));
    f.push_back(radio("cross reference", 3300, 3326, 3, 34, 1, 2));
    f.push_back(radio("expand include files", 3300, 3320, 3, 34, 5, 2));
    // Format
    f.push_back(number("page length", 3301, 3315, 36, 2, 15, 65535, -1, false, 2053));
    f.push_back(text("title", 3301, 3317, sTitle, false, 35, 0));
    f.push_back(text("subtitle", 3301, 3319, sSubtitle, false, 35, 1));
    // Debugging
    f.push_back(check("debugging information", 3500, 3510, 44, 0));
    f.push_back(number("error count", 3500, 3512, 108, 4, 1, 65535, 65536, false, 2052));
    f.push_back(radio("warning level", 3500, 3514, 4, 44, 1, 2));
    // This field has no offset of its own; fill and ok use the 30 slots at 46 to 104.
    f.push_back(Field{"diagnostics", 3500, Kind::groups, 3519});
    // Generation
    f.push_back(check("debug memory", 3501, 3520, 44, 4));
    f.push_back(check("exception dump", 3501, 3521, 44, 3));
    // Source
    f.push_back(radio("source language", 3400, 3434, 3, 112, 2, 2));
    f.push_back(radio("language level", 3400, 3411, 4, 112, 0, 2));
    f.push_back(radio("conversion rule", 3400, 3416, 2, 112, 4, 1));
    // Details
    f.push_back(check("use precompiled headers", 3401, 3438, 113, 7));
    f.push_back(check("16-bit keywords", 3401, 3437, 113, 4));
    f.push_back(check(".OBJ default", 3401, 3418, 112, 6));
    f.push_back(check("// comments", 3401, 3419, 112, 5));
    f.push_back(check("DBCS", 3401, 3420, 112, 7));
    f.push_back(check("ddnames", 3401, 3425, 113, 0));
    f.push_back(check("memory file", 3401, 3433, 113, 3));
    // Each right column follows its left one, so ok bounds the right value below by the left
    // value.
    f.push_back(number("left margin", 3401, 3421, 120, 2, 1, 65535, -1, false, 2055));
    f.push_back(number("right margin", 3401, 3422, 124, 4, 1, 65535, -1, true, 2055));
    f.push_back(number("left sequence", 3401, 3423, 114, 2, 1, 65535, -1, false, 2056));
    f.push_back(number("right sequence", 3401, 3424, 116, 4, 1, 65535, -1, true, 2056));
    // Bytes
    f.push_back(radio("enum size", 3402, 3429, 4, 113, 5, 2));
    f.push_back(radio("packing", 3402, 3426, 3, 113, 1, 2));
    // Object
    f.push_back(radio("environment", 3600, 3611, 2, 128, 0, 1));
    f.push_back(radio("library", 3600, 3617, 2, 128, 2, 1));
    f.push_back(radio("linkage", 3600, 3614, 2, 128, 1, 1));
    f.push_back(radio("build", 3600, 3624, 2, 128, 3, 2));
    f.push_back(radio("processor", 3600, 3628, 3, 128, 6, 2));
    // Optimize
    f.push_back(check("optimization", 3601, 3633, 129, 2));
    f.push_back(check("no stack pointer optimization", 3601, 3620, 130, 6));
    f.push_back(check("limit working set", 3601, 3621, 130, 7));
    f.push_back(check("VDD", 3601, 3650, 130, 5));
    f.push_back(check("no scheduler", 3601, 3651, 131, 0));
    f.push_back(text("data segment", 3601, 3643, sData, true));
    f.push_back(text("code segment", 3601, 3644, sCode, true));
    f.push_back(check("inlining", 3601, 3645, 130, 3));
    f.push_back(number("inline threshold", 3601, 3646, 132, 4, 1, 65535, 0, false, 2057));
    // Details (object)
    f.push_back(check("profiling", 3602, 3631, 129, 6));
    f.push_back(check("no stack probes", 3602, 3632, 129, 1));
    f.push_back(check("no C++ exceptions", 3602, 3649, 130, 4));
    f.push_back(check("no default library", 3602, 3634, 129, 3));
    f.push_back(check("reglink", 3602, 3635, 129, 5));
    f.push_back(check("tiled memory", 3602, 3636, 129, 4));
    f.push_back(check("fast floating point", 3602, 3637, 128, 5));
    f.push_back(check("ring 0", 3602, 3638, 129, 0));
    f.push_back(check("remove unused data", 3602, 3639, 130, 1));
    f.push_back(check("intermediate linker", 3602, 3640, 130, 2));
    f.push_back(check("FWAIT", 3602, 3641, 129, 7));
    f.push_back(check("fast integer", 3602, 3642, 130, 0));
    // Preprocessor
    f.push_back(check("preprocessor only", 3700, 3711, 140, 0));
    f.push_back(check("stdout", 3700, 3712, 140, 1));
    f.push_back(check("retain comments", 3700, 3719, 140, 3));
    f.push_back(check("no line numbers", 3700, 3720, 140, 4));
    // Macros
    f.push_back(check("remove all macros", 3701, 3714, 140, 2));
    f.push_back(mle("macros to remove", 3701, 3716, sUndefines, 144));
    f.push_back(mle("macro definitions", 3701, 3718, sDefines, 142));
    // Other
    f.push_back(check("preload", 3800, 3819, 150, 4));
    f.push_back(check("compile only", 3800, 3810, 150, 0));
    f.push_back(check("char unsigned", 3800, 3811, 150, 1));
    f.push_back(check("logo", 3800, 3812, 150, 2));
    f.push_back(number("external name length", 3800, 3814, 152, 2, 6, 255, -1, false, 2054));
    f.push_back(text("version", 3800, 3816, sVersion, false));
    f.push_back(mle("linker parameters", 3800, 3818, sLinker, 154));
    f.push_back(number("timeout", 3800, 3820, 160, 2, 1, 65535, 0, false, 2060));
    // User
    f.push_back(text("user options", 4500, 4501, sUser, true));
    return f;
  }();
  return all;
}

// ok visits the pages in this order, and the first refusal ends it.
const std::vector<unsigned>& pages() {
  static const std::vector<unsigned> p = {3200, 3201, 3300, 3301, 3500, 3501, 3400, 3401,
                                          3402, 3600, 3601, 3602, 3700, 3701, 3800, 4500};
  return p;
}

namespace {

// An unknown name yields 0, the first field.
size_t index_of(const char* name) {
  const auto& all = fields();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == name) return i;
  return 0;
}

// Only a star field shows 65536 as "*". A field's empty value shows as empty text: error count
// 65536 gives "" and inline threshold 0 gives "".
std::string number_text(const Field& f, uint32_t v) {
  if (f.star && v == 65536) return "*";
  if (f.empty >= 0 && v == static_cast<uint32_t>(f.empty)) return "";
  return std::to_string(v);
}

// The rules a page applies when it is filled and after any change.
void rules(View& v, unsigned page) {
  // at returns a reference, so assignments below change the view itself.
  auto at = [&](const char* name) -> int& { return v.value[index_of(name)]; };
  switch (page) {
    case 3300:
      if (at("source listing") == 0) {
        at("expand macros") = 0;
        at("expand include files") = 0;
      }
      break;
    case 3500:
      // A warning level below 2 clears every diagnostic selection, matching the groups control
      // being disabled in enabled.
      if (at("warning level") < 2) v.selected.fill(false);
      break;
    case 3400:
      // Language 1 cannot keep level 3, and language 2 cannot keep level 1 or conversion rule 0.
      // Each is moved to an allowed value, the same buttons that enabled turns off.
      if (at("source language") == 1) {
        if (at("language level") == 3) at("language level") = 2;
      } else if (at("source language") == 2) {
        if (at("language level") == 1) at("language level") = 2;
        if (at("conversion rule") == 0) at("conversion rule") = 1;
      }
      break;
    case 3600:
      if (at("environment") == 1) at("library") = 0;
      break;
    case 3700:
      // The chained assignment clears the three dependent flags at once.
      if (at("preprocessor only") == 0) at("stdout") = at("retain comments") = at("no line numbers") = 0;
      break;
    default:
      break;
  }
}

}  // namespace

// Every page is filled, so each field's text or value starts from the shown record.
View view_of(const Record& shown) {
  View v;
  v.text.resize(fields().size());
  v.value.resize(fields().size());
  for (unsigned page : pages()) fill(v, page, shown);
  return v;
}

void fill(View& v, unsigned page, const Record& from) {
  const auto& all = fields();
  for (size_t i = 0; i < all.size(); ++i) {
    const Field& f = all[i];
    if (f.page != page) continue;
    switch (f.kind) {
      case Kind::check: v.value[i] = static_cast<int>(from.bits(f.at, f.shift, 1)); break;
      case Kind::radio: {
        const int b = static_cast<int>(from.bits(f.at, f.shift, f.width));
        // Bits beyond the last button show no checked button. A 2-bit group of 3 buttons that
        // holds 3 shows -1.
        v.value[i] = b < f.buttons ? b : -1;
        break;
      }
      case Kind::text:
      case Kind::mle: v.text[i] = from.s[f.str]; break;
      case Kind::number: v.text[i] = number_text(f, f.width == 2 ? from.u16(f.at) : from.u32(f.at)); break;
      case Kind::groups:
        // A slot is selected only when it holds exactly 1; any other value shows unselected.
        for (size_t g = 0; g < 30; ++g) v.selected[g] = from.u16(46 + 2 * g) == 1;
        break;
    }
  }
  // The page's rules run after filling, so the view never shows a combination the page would not
  // allow.
  rules(v, page);
}

// The typed text matters only for radio, text, mle and number fields. Check boxes toggle, and
// groups toggle slot 0 only.
void type(View& v, size_t i, const std::string& typed) {
  const Field& f = fields()[i];
  switch (f.kind) {
    case Kind::check: v.value[i] = v.value[i] == 1 ? 0 : 1; break;
    case Kind::radio: v.value[i] = std::stoi(typed); break;
    case Kind::groups: v.selected[0] = !v.selected[0]; break;
    default: v.text[i] = typed; break;
  }
  rules(v, f.page);
}

// Text fields get different strings for trimmed and untrimmed fields, and multi-line fields get
// two lines.
std::string typed_value(const View& v, size_t i) {
  const Field& f = fields()[i];
  switch (f.kind) {
    case Kind::radio: return v.value[i] == 0 ? "1" : "0";
    case Kind::text: return f.trimmed ? "typed" : "Typed text";
    case Kind::mle: return "t1\nt2";
    case Kind::number: {
      // A valid value that differs from the one shown.
      const std::string a = std::to_string(std::max<uint32_t>(f.low, 7) + 10), b = std::to_string(f.low + 1);
      return v.text[i] == a ? b : a;
    }
    default: return "";
  }
}

// The answer is whether a control, or one radio button given by button, can be used in view v. The
// rules mirror those in rules.
bool enabled(const View& v, size_t i, int button) {
  const Field& f = fields()[i];
  auto on = [&](const char* name) { return v.value[index_of(name)] == 1; };
  auto value = [&](const char* name) { return v.value[index_of(name)]; };
  const std::string& n = f.name;
  switch (f.page) {
    case 3200: {
      // On the file page, syntax check only turns off everything after the listing controls.
      // Intermediate then turns off the object, assembler, map and executable controls.
      if (n == "syntax check only" || n == "listing") return true;
      if (n == "listing name") return on("listing");
      if (on("syntax check only")) return false;
      if (n == "intermediate" || n == "browser" || n == "template") return true;
      if (n == "intermediate name") return on("intermediate");
      if (n == "template directory") return on("template");
      if (on("intermediate")) return false;
      if (n == "object name") return on("object");
      if (n == "assembler name") return on("assembler");
      if (n == "linker map name") return on("linker map");
      return true;
    }
    case 3201: return n != "include path" || !on("ignore command-line includes");
    case 3300:
      return (n != "expand macros" && n != "expand include files") || on("source listing");
    case 3500: return n != "diagnostics" || value("warning level") >= 2;
    case 3400:
      if (n == "language level" && button == 3) return value("source language") != 1;
      if (n == "language level" && button == 1) return value("source language") != 2;
      if (n == "conversion rule" && button == 0) return value("source language") != 2;
      return true;
    case 3600: return n != "library" || value("environment") != 1;
    case 3601: return n != "inline threshold" || on("inlining");
    case 3700: return n == "preprocessor only" || on("preprocessor only");
    case 3701: return n != "macros to remove" || !on("remove all macros");
    case 3800:
      if (n == "linker parameters") return !on("compile only");
      if (n == "timeout") return on("preload");
      return true;
    default: return true;
  }
}

std::string trimmed(const std::string& s, bool dbcs) {
  size_t start = 0, end = s.size();
  for (;;) {
    // Leading blanks are single spaces or the two-byte pair 0x81 0x40, when dbcs is set, removed
    // in any mix.
    if (start < end && s[start] == ' ') ++start;
    else if (dbcs && start + 1 < end && static_cast<unsigned char>(s[start]) == 0x81 &&
             static_cast<unsigned char>(s[start + 1]) == 0x40)
      start += 2;
    else break;
  }
  // From the end, only whole characters: walk the characters from the start.
  std::vector<size_t> starts;
  for (size_t at = start; at < end;) {
    starts.push_back(at);
    // A lead byte in the last position counts as a one-byte character.
    at += dbcs && lead932(static_cast<unsigned char>(s[at])) && at + 1 < end ? 2 : 1;
  }
  while (!starts.empty()) {
    const size_t last = starts.back();
    // Only whole characters are tested from the end, so a two-byte character is never cut in half.
    // Only the pair 0x81 0x40 counts as a two-byte blank.
    const bool blank = (end - last == 1 && s[last] == ' ') ||
                       (dbcs && end - last == 2 && static_cast<unsigned char>(s[last]) == 0x81 &&
                        static_cast<unsigned char>(s[last + 1]) == 0x40);
    if (!blank) break;
    end = last;
    starts.pop_back();
  }
  return s.substr(start, end - start);
}

namespace {

// A number field's text read as the page reads it: true with the value.
bool parse(const Field& f, const std::string& shown, uint32_t low_bound, uint32_t& out) {
  // Checks run in order: empty text, then "*", then at most five digits, then the range. "007"
  // reads as 7. "70000" passes the size test but fails the 65535 bound, and six digits are refused
  // before stoul.
  const std::string t = trimmed(shown, double_byte());
  if (t.empty()) {
    if (f.empty < 0) return false;
    out = static_cast<uint32_t>(f.empty);
    return true;
  }
  if (f.star && t == "*") {
    out = 65536;
    return true;
  }
  if (t.size() > 5) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  const uint32_t value = static_cast<uint32_t>(std::stoul(t));
  // low_bound raises the lower bound for a right column. With a left margin of 10, a right margin
  // of 5 is refused.
  if (value < std::max(f.low, low_bound) || value > f.high) return false;
  out = value;
  return true;
}

uint32_t line_count(const std::string& text) {
  // Empty text counts 0 lines, otherwise newlines plus one. "t1\nt2" gives 2, and "a\n" also gives
  // 2.
  return text.empty() ? 0 : static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n') + 1);
}

// A directory list's check on OK: an element of the path length or more is
// refused (20005); a missing one is asked about and, answered Yes, passes.
unsigned check_directories(const std::string& list, uint32_t max_path) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = start;
    // Separators are looked for only at character starts, so a trail byte equal to ';' does not
    // split an element.
    while (end < list.size() && list[end] != ';' && list[end] != '\n')
      end += double_byte() && lead932(static_cast<unsigned char>(list[end])) && end + 1 < list.size() ? 2 : 1;
    // The loop runs while start <= size, so the empty element after a trailing separator is
    // checked as well.
    if (trimmed(list.substr(start, end - start), double_byte()).size() >= max_path) return 20005;
    start = end + 1;
  }
  return 0;
}

}  // namespace

Ok ok(const View& v, const Record& shown, uint32_t max_path) {
  Ok result;
  // The record starts from defaults, so bytes no field covers take default values, not the shown
  // record's. A refusal returns with written left default-constructed.
  Record w = defaults();
  const auto& all = fields();
  const bool dbcs = double_byte();
  for (unsigned page : pages()) {
    // The page's numbers first, in table order; the right columns against
    // the left ones entered before them.
    uint32_t last = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const Field& f = all[i];
      if (f.page != page || f.kind != Kind::number) continue;
      uint32_t value = 0;
      // last is the page's previous number field, so a star field is bounded by it.
      if (!parse(f, v.text[i], f.star ? last : 0, value)) {
        result.refused = f.message;
        return result;
      }
      last = value;
      if (f.width == 2) w.put16(f.at, value);
      else w.put32(f.at, value);
    }
    for (size_t i = 0; i < all.size(); ++i) {
      const Field& f = all[i];
      if (f.page != page) continue;
      switch (f.kind) {
        case Kind::check: w.set_bits(f.at, f.shift, 1, static_cast<uint32_t>(v.value[i])); break;
        case Kind::radio:
          w.set_bits(f.at, f.shift, f.width,
                     v.value[i] >= 0 ? static_cast<uint32_t>(v.value[i]) : shown.bits(f.at, f.shift, f.width));
          break;
        case Kind::text: {
          const std::string t = f.trimmed ? trimmed(v.text[i], dbcs) : v.text[i];
          w.s[f.str] = t;
          // Title and subtitle set their flag bits in byte 35 when their text is non-empty.
          if (f.flag_at != 0) w.set_bits(f.flag_at, f.flag_bit, 1, t.empty() ? 0 : 1);
          break;
        }
        case Kind::mle:
          w.s[f.str] = v.text[i];
          w.put16(f.count_at, line_count(v.text[i]));
          break;
        case Kind::groups:
          for (size_t g = 0; g < 30; ++g) w.put16(46 + 2 * g, 0);
          // The slots are written only when the warning level is at least 2. The level is already
          // in w because its field precedes the groups field on page 3500.
          if (w.bits(44, 1, 2) >= 2)
            for (size_t g = 0; g < 30; ++g)
              if (v.selected[g]) w.put16(46 + 2 * g, 1);
          break;
        case Kind::number: break;
      }
    }
    // Without preprocessor only, mask 0x1B clears bits 0, 1, 3 and 4 of byte 140. Bit 2, remove
    // all macros, is left for page 3701.
    if (page == 3700 && w.bits(140, 0, 1) == 0) w.h[140] &= static_cast<uint8_t>(~0x1B);
    // The directory lists are checked only after their page's fields are written, and only when
    // non-empty.
    if (page == 3200 && !w.s[sTemplate].empty())
      if (unsigned r = check_directories(w.s[sTemplate], max_path); r != 0) {
        result.refused = r;
        return result;
      }
    if (page == 3201 && !w.s[sInclude].empty())
      if (unsigned r = check_directories(w.s[sInclude], max_path); r != 0) {
        result.refused = r;
        return result;
      }
  }
  result.written = w;
  return result;
}

// ---- Names --------------------------------------------------------------------------

Parts split(const std::string& name, bool dbcs) {
  // Character starts; a lead byte with no byte after it ends the walk.
  std::vector<size_t> starts;
  for (size_t at = 0; at < name.size();) {
    const bool lead = dbcs && lead932(static_cast<unsigned char>(name[at]));
    // A lead byte with nothing after it is not a character start, so no separator can be found
    // there.
    if (lead && at + 1 >= name.size()) break;
    starts.push_back(at);
    at += lead ? 2 : 1;
  }
  auto single = [&](size_t at, char c) {
    // A separator counts only at a character start and never as a lead byte.
    return std::find(starts.begin(), starts.end(), at) != starts.end() && name[at] == c &&
           !(dbcs && lead932(static_cast<unsigned char>(name[at])));
  };
  Parts p;
  size_t from = 0;
  if (name.size() >= 2 && single(1, ':')) {
    p.drive = name.substr(0, 2);
    from = 2;
  }
  size_t slash = std::string::npos, dot = std::string::npos;
  // The last slash at or after the drive ends the directory part. The last dot after it starts the
  // extension, dot included. "c:\d\a.b.c" splits into "c:", "\d\", "a.b" and ".c".
  for (size_t at : starts) {
    if (at < from) continue;
    if (single(at, '\\') || single(at, '/')) slash = at;
  }
  if (slash != std::string::npos) {
    p.dir = name.substr(from, slash + 1 - from);
    from = slash + 1;
  }
  for (size_t at : starts)
    if (at >= from && single(at, '.')) dot = at;
  if (dot != std::string::npos) {
    p.base = name.substr(from, dot - from);
    p.ext = name.substr(dot);
  } else {
    p.base = name.substr(from);
  }
  return p;
}

// ---- The TARGET command's short form ----------------------------------------------

namespace {

class Writer {
 public:
  // A blank follows each item, so option("") writes a lone blank. outputs_of_command reads that
  // blank as an empty word.
  void option(const std::string& t) { out += t + " "; }
  void quoted(const std::string& t) {
    if (t.empty()) return;
    // Quotes are added only where missing, and empty text writes nothing. a b becomes "a b", and
    // "x becomes "x".
    out += (t.front() == '"' ? "" : "\"") + t + (t.back() == '"' ? "" : "\"") + " ";
  }
  // A multi-line string's lines (up to count), trimmed, empty ones skipped.
  void lines(uint32_t count, const std::string& text, const std::string& prefix, bool dbcs) {
    size_t start = 0;
    // Empty lines still use up the count. With count 1, "t1\nt2" writes only t1.
    for (uint32_t n = 0; n < count && start <= text.size(); ++n) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = trimmed(text.substr(start, end - start), dbcs);
      if (!line.empty()) option(prefix + line);
      if (end == text.size()) break;
      start = end + 1;
    }
  }
  std::string out;
};

// At most one quote is removed from each end.
std::string unquoted(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// A slot's name for the source "a": the user's name completed, or the
// source's base name and the slot's extension.
std::string slot_name(const std::string& user, const std::string& ext, bool dbcs) {
  if (user.empty()) return "a" + ext;
  const Parts p = split(user, dbcs);
  if (!p.base.empty() || (p.drive.empty() && p.dir.empty())) return p.drive + p.dir + p.base + (p.ext.empty() ? ext : p.ext);
  return p.drive + p.dir + "a" + ext;
}

}  // namespace

Command target_command(const Record& r, bool reused, bool dbcs, bool cpp) {
  const Record d = defaults();
  // Most options are written only when their bits differ from the defaults. The order of writes is
  // the command's word order, which must match exactly.
  auto changed = [&](size_t at, int shift, int width = 1) { return r.bits(at, shift, width) != d.bits(at, shift, width); };
  auto get = [&](size_t at, int shift, int width = 1) { return r.bits(at, shift, width); };
  Writer w;
  Command c;
  // Output flags.
  bool listing_flag = false, syntax = false, preprocess = false, keep = false, compile_only = false, code_linker = false,
       to_stdout = false;
  bool asm_flag = false, map_flag = false, browser = false, object = false, exe_given = false, dll = false;

  // The user's options come first, as typed.
  if (!r.s[sUser].empty()) w.option(r.s[sUser]);
  // A changed preload bit wins over the timeout. Otherwise a non-zero timeout writes "/Tl" with
  // its value.
  if (changed(150, 4)) w.option("/Tl-");
  else if (r.u16(160) != 0) w.option("/Tl" + std::to_string(r.u16(160)));
  if (changed(14, 1)) w.option("/Fd");
  if (changed(14, 2)) w.option("/Xi");
  if (changed(14, 3)) w.option("/Xc");
  // Include lines are written only while the command-line includes bit keeps its default.
  if (!changed(14, 3)) w.lines(r.u16(28), r.s[sInclude], "/I", dbcs);
  if (changed(140, 2)) w.option("/U*");
  else w.lines(r.u16(144), r.s[sUndefines], "/U", dbcs);
  w.lines(r.u16(142), r.s[sDefines], "/D", dbcs);
  const uint32_t language = get(112, 2, 2);
  if (changed(112, 2, 2)) {
    if (language == 1) w.option("/Tdc");
    if (language == 2) w.option("/Tdp");
  }
  // The 2-bit level picks one of the four options.
  if (changed(112, 0, 2)) w.option(std::vector<std::string>{"/Sa", "/S2", "/Se", "/Sc"}[get(112, 0, 2)]);
  if (changed(113, 4)) w.option("/Sm");
  // Enum size 0 writes nothing even when changed, and packing value 3 writes nothing.
  if (changed(113, 5, 2) && get(113, 5, 2) != 0) w.option(std::vector<std::string>{"", "/Su1", "/Su2", "/Su4"}[get(113, 5, 2)]);
  if (changed(113, 1, 2) && get(113, 1, 2) != 3) w.option(std::vector<std::string>{"/Sp1", "/Sp2", "/Sp4"}[get(113, 1, 2)]);
  if (changed(112, 4)) w.option("/Sr");
  if (changed(112, 6)) w.option("/Sd");
  if (changed(112, 7)) w.option("/Sn");
  // Only when the language is not 2 are these options and the margin and sequence pairs written.
  if (language != 2) {
    if (changed(112, 5)) w.option("/Ss");
    if (changed(130, 5)) w.option("/Gv");
    for (auto [letters, left, right] : {std::tuple{"/Sg", 120, 124}, std::tuple{"/Sq", 114, 116}}) {
      // A pair is written when either column differs from the defaults, and an unchanged right
      // column shows "*". A left margin of 5 with the default right gives "/Sg5,*".
      if (r.u16(left) == d.u16(left) && r.u32(right) == d.u32(right)) continue;
      w.option(std::string(letters) + std::to_string(r.u16(left)) + "," +
               (r.u32(right) == d.u32(right) ? std::string("*") : std::to_string(r.u32(right))));
    }
  }
  if (changed(150, 1)) w.option("/J-");
  if (changed(150, 2)) w.option("/Q");
  if (r.u16(152) != d.u16(152)) w.option("/H" + std::to_string(r.u16(152)));
  {
    std::string codes;
    int count = 0;
    // Changed slots' codes are joined in table order, and all 30 changed give "/Wall" instead.
    for (size_t g = 0; g < 30; ++g)
      if (r.u16(46 + 2 * g) != d.u16(46 + 2 * g)) {
        codes += kGroupCode[g];
        ++count;
      }
    if (count == 30) w.option("/Wall");
    else if (count > 0) w.option("/W" + codes);
  }
  preprocess = changed(140, 0);
  syntax = changed(14, 0);
  if (changed(44, 3)) w.option("/Tx");
  if (changed(131, 0)) w.option("/Os-");
  if (!preprocess) {
    if (changed(15, 4)) w.option("/Fi");
    if (changed(113, 7)) w.option("/Si");
  }
  // Listing options are left out only when preprocessing without a syntax check.
  if (!preprocess || syntax) {
    bool written = false;
    if (changed(14, 7)) {
      w.option("/Fl");
      // Without a name, or in a reused context, a lone blank is written so the reader sees an
      // empty word after "/Fl".
      if (!r.s[sListing].empty() && !reused) w.quoted(r.s[sListing]);
      else w.option("");
      written = true;
    }
    if (changed(34, 0)) {
      w.option("/Ls");
      if (get(34, 5, 2) == 1) w.option("/Li");
      if (get(34, 5, 2) == 2) w.option("/Lj");
      if (changed(34, 7)) w.option("/Le");
      written = true;
    }
    if (get(34, 1, 2) == 1 || get(34, 1, 2) == 2) {
      w.option(get(34, 1, 2) == 1 ? "/Lx" : "/Ly");
      written = true;
    }
    if (get(34, 3, 2) == 1 || get(34, 3, 2) == 2) {
      w.option(get(34, 3, 2) == 1 ? "/La" : "/Lb");
      written = true;
    }
    // Page length, title and subtitle follow only some written listing option, and listing_flag
    // then adds the .lst target.
    if (written) {
      if (r.u16(36) != d.u16(36)) w.option("/Lp" + std::to_string(r.u16(36)));
      if (!r.s[sTitle].empty()) {
        w.option("/Lt");
        w.quoted(r.s[sTitle]);
      }
      if (!r.s[sSubtitle].empty()) {
        w.option("/Lu");
        w.quoted(r.s[sSubtitle]);
      }
      listing_flag = true;
    }
  }
  if (changed(129, 6)) w.option("/Gh");
  if (changed(129, 7)) w.option("/Gw");
  // "%f" ends the command with no blank after it, and each branch below ends with it.
  auto tail = [&]() { w.out += "%f"; };
  // A syntax check wins over preprocessing, and both exclude the compile and link options.
  if (syntax) {
    w.option("/Fc");
    tail();
  } else if (preprocess) {
    std::string p = "/P";
    if (changed(140, 1)) {
      p += "d";
      to_stdout = true;
    }
    if (changed(140, 3)) p += "c";
    if (changed(140, 4)) p += "e";
    w.option(p);
    tail();
  } else {
    if (!r.s[sVersion].empty()) {
      w.option("/V");
      w.quoted(r.s[sVersion]);
    }
    // "/Ti" needs the debugging bit changed and the object bit at its default.
    if (changed(44, 0) && !changed(14, 5)) w.option("/Ti");
    if (changed(129, 2)) w.option("/O");
    if (changed(130, 6)) w.option("/Op-");
    if (changed(130, 7)) w.option("/Om");
    if (r.u32(108) != d.u32(108)) w.option("/N" + std::to_string(r.u32(108)));
    if (changed(44, 1, 2)) w.option("/W" + std::to_string(get(44, 1, 2)));
    // Environment 1 writes "/Rn" and may add "/Gr". Any other value may write "/Gm", "/Sh" and
    // "/Sv" instead.
    if (get(128, 0) == 1) {
      w.option("/Rn");
      if (changed(129, 0)) w.option("/Gr");
    } else {
      if (changed(128, 2)) w.option("/Gm");
      if (changed(113, 0)) w.option("/Sh");
      if (changed(113, 3)) w.option("/Sv");
    }
    if (changed(128, 1)) w.option("/Gd");
    if (get(128, 3, 2) == 1) {
      w.option("/Ge-");
      dll = true;
    }
    if (get(128, 6, 2) == 1) w.option("/G4");
    if (get(128, 6, 2) == 2) w.option("/G5");
    if (changed(129, 1)) w.option("/Gs");
    if (changed(129, 3)) w.option("/Gn");
    // "/Tm" is written only when the tiled memory bit keeps its default.
    if (changed(129, 4)) w.option("/Gt");
    else if (changed(44, 4)) w.option("/Tm");
    if (changed(129, 5)) w.option("/Ms");
    if (changed(128, 5)) w.option("/Gf");
    if (changed(130, 0)) w.option("/Gi");
    // "/ND" and "/NT" with their room of 3: the quoted name follows directly.
    if (!r.s[sData].empty()) {
      w.out += "/ND";
      w.quoted(r.s[sData]);
    }
    if (!r.s[sCode].empty()) {
      w.out += "/NT";
      w.quoted(r.s[sCode]);
    }
    // A non-zero threshold is appended to "/Oi".
    if (changed(130, 3)) w.option(r.u32(132) != 0 ? "/Oi" + std::to_string(r.u32(132)) : std::string("/Oi"));
    // Language 1 skips these options, so C sources never get browser files or templates.
    if (language != 1) {
      if (changed(130, 4)) w.option("/Gx");
      if (changed(15, 2)) {
        w.option("/Fb");
        browser = true;
      }
      if (changed(15, 3)) w.option("/Ft-");
      else if (!r.s[sTemplate].empty()) {
        w.option("/Ft");
        w.quoted(r.s[sTemplate]);
      }
    }
    if (changed(130, 1)) w.option("/Gu");
    // Keeping intermediate files ends the command after "/Fw", with no object, assembler or link
    // options.
    if (changed(15, 1)) {
      keep = true;
      w.option("/Fw");
      if (!r.s[sIntermediate].empty() && !reused) w.quoted(r.s[sIntermediate]);
      else w.option("");
      // One C source among the files: the command ends here.
      tail();
    } else {
      if (changed(130, 2)) {
        w.option("/Ol");
        code_linker = true;
      }
      if (changed(14, 5)) {
        w.option("/Fo-");
      } else {
        object = true;
        if (!r.s[sObject].empty() && !reused) {
          w.option("/Fo");
          w.quoted(r.s[sObject]);
        }
      }
      if (changed(14, 6)) {
        asm_flag = true;
        w.option("/Fa");
        if (!r.s[sAsm].empty() && !reused) w.quoted(r.s[sAsm]);
        else w.option("");
      }
      // With the compile-only bit at its default this is a link step. A changed bit gives "/C"
      // instead.
      if (changed(150, 0)) {
        if (changed(15, 0)) {
          map_flag = true;
          w.option("/Fm");
          if (!r.s[sMap].empty() && !reused) w.quoted(r.s[sMap]);
          else w.option("");
        }
        if (!r.s[sExe].empty() && !reused) {
          exe_given = true;
          w.option("/Fe");
          w.quoted(r.s[sExe]);
        }
        uint32_t count = r.u16(154);
        const std::string& params = r.s[sLinker];
        size_t start = 0;
        // Linker lines are quoted as stored, untrimmed, up to the count at 154.
        for (uint32_t n = 0; n < count && start <= params.size(); ++n) {
          size_t end = params.find('\n', start);
          if (end == std::string::npos) end = params.size();
          const std::string line = params.substr(start, end - start);
          if (!line.empty()) w.option("/B\"" + line + "\"");
          if (end == params.size()) break;
          start = end + 1;
        }
      } else {
        w.option("/C");
        compile_only = true;
      }
      tail();
    }
  }
  c.text = w.out;

  // The targets of the one source: its language is the record's when the
  // record forces C or C++, else its extension's. A reused context's
  // command leaves the user's output names out, so the compiler names every
  // output after the source, and so do its targets.
  auto named = [&](int str) { return reused ? std::string() : unquoted(r.s[str]); };
  // add keeps the first occurrence only, so each target appears once.
  auto add = [&](const std::string& t) {
    for (const std::string& x : c.targets)
      if (x == t) return;
    c.targets.push_back(t);
  };
  // The record forces the language only when the bits changed to 1 or 2. Otherwise cpp decides; a
  // changed value of 0 also falls back to cpp.
  const uint32_t lang = changed(112, 2, 2) && (language == 1 || language == 2) ? language : cpp ? 2 : 1;
  if (listing_flag && (syntax || !preprocess)) add(slot_name(named(sListing), ".lst", dbcs));
  if (!syntax) {
    if (preprocess) {
      if (!to_stdout) add("a.i");
    } else {
      if (browser && lang == 2) add("a.tvl");
      if (keep) {
        // The stem is "a" unless the user named the intermediate files, and the three extensions
        // are added to it.
        const std::string stem = named(sIntermediate).empty() ? "a" : named(sIntermediate);
        for (const char* e : {".W", ".WH", ".WI"}) add(stem + e);
      } else if (!code_linker) {
        if (object) add(slot_name(named(sObject), ".obj", dbcs));
        if (asm_flag) add(slot_name(named(sAsm), ".asm", dbcs));
      }
    }
  }
  // A syntax check, preprocessing or kept intermediate files produce no link targets.
  if (syntax || preprocess || keep) return c;
  if (code_linker) {
    // The first object and assembler names: the user's, else the source's base name.
    const std::string first_object = named(sObject).empty() ? "a" : named(sObject);
    std::string asm_name = named(sAsm).empty() ? std::string("a") : named(sAsm);
    // A name with a dot keeps it as given, and a name starting with '.' adds no target.
    if (asm_name.find('.') == std::string::npos) asm_name += ".asm";
    std::string object_name = first_object;
    if (object_name.find('.') == std::string::npos) object_name += ".obj";
    if (object && object_name[0] != '.') add(object_name);
    if (asm_flag && asm_name[0] != '.') add(asm_name);
  }
  if (compile_only) return c;
  // A DLL's name ending in ".exe" is switched to ".dll". A given "prog.exe" with build 1 gives
  // "prog.dll".
  std::string exe = slot_name(exe_given ? named(sExe) : std::string(), dll ? ".dll" : ".exe", dbcs);
  if (dll && exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0) exe.replace(exe.size() - 4, 4, ".dll");
  if (map_flag) add(slot_name(named(sMap), ".map", dbcs));
  add(exe);
  return c;
}

std::vector<std::string> outputs_of_command(const std::string& command, const std::vector<std::string>& files,
                                            bool dbcs) {
  // The words between single blanks; a written-out blank item is an empty
  // word, and a quoted word is the name of the option before it.
  std::vector<std::string> words;
  // Words are split at each single blank, so the blank that option("") writes gives an empty word.
  // A trailing blank gives a final empty word.
  for (size_t at = 0; at <= command.size();) {
    size_t end = command.find(' ', at);
    if (end == std::string::npos) end = command.size();
    words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  bool syntax = false, preprocess = false, to_stdout = false, listing = false, keep = false, code_linker = false,
       object = true, assembler = false, map = false, compile_only = false, dll = false, browser = false;
  int forced = 0;
  std::string listing_name, w_name, object_name, asm_name, map_name, exe_name;
  auto name_after = [&](size_t i) {
    // A name counts only when the next word is non-empty and starts with a quote.
    if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1][0] != '"') return std::string();
    return unquoted(words[i + 1]);
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "/Tdc") forced = 1;
    else if (w == "/Tdp") forced = 2;
    else if (w == "/Fc") syntax = true;
    else if (w.size() >= 2 && w.compare(0, 2, "/P") == 0 && w.find_first_not_of("dce", 2) == std::string::npos) {
      preprocess = true;
      to_stdout = w.find('d', 2) != std::string::npos;
    } else if (w == "/Fl") {
      listing = true;
      listing_name = name_after(i);
    } else if (w == "/Ls" || w == "/Lx" || w == "/Ly" || w == "/La" || w == "/Lb") {
      listing = true;
    } else if (w == "/Fw") {
      keep = true;
      w_name = name_after(i);
    } else if (w == "/Ol") {
      code_linker = true;
    } else if (w == "/Fo-") {
      object = false;
    } else if (w == "/Fo") {
      object_name = name_after(i);
    } else if (w == "/Fa") {
      assembler = true;
      asm_name = name_after(i);
    } else if (w == "/Fm") {
      map = true;
      map_name = name_after(i);
    } else if (w == "/Fe") {
      exe_name = name_after(i);
    } else if (w == "/C") {
      compile_only = true;
    } else if (w == "/Ge-") {
      dll = true;
    } else if (w == "/Fb") {
      browser = true;
    }
  }
  std::vector<std::string> out;
  auto add = [&](const std::string& t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  // A name given on the command line, completed as the compiler completes
  // it: its own extension or the output's; a directory alone takes the
  // source's base name.
  auto complete = [&](const std::string& given, const std::string& base, const std::string& ext) {
    if (given.empty()) return base + ext;
    const Parts p = split(given, dbcs);
    if (!p.base.empty() || (p.drive.empty() && p.dir.empty())) return p.drive + p.dir + p.base + (p.ext.empty() ? ext : p.ext);
    return p.drive + p.dir + base + ext;
  };
  // In these modes only the first compiled file yields outputs.
  const bool first_only = syntax || preprocess || keep || (compile_only && !code_linker);
  std::string first_base;
  // The program and the map take the first file the compiler is given, an
  // object too (libraries and definition files aside).
  std::string first_file_base;
  bool first_file = true;
  size_t compiled = 0;
  for (const std::string& file : files) {
    const Parts p = split(file, dbcs);
    std::string ext = p.ext;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    // The first file that is neither a library nor a definition file gives the program's and map's
    // base, even when it is an object.
    if (first_file && ext != ".LIB" && ext != ".DEF") {
      first_file = false;
      first_file_base = p.base;
    }
    // An object names none of the outputs the command gives a name to: those
    // are the first source's.
    if (ext == ".OBJ" || ext == ".LIB" || ext == ".DEF" || ext == ".W" || ext.empty()) continue;
    if (first_only && compiled > 0) break;
    const bool first = compiled++ == 0;
    // A forced language wins; otherwise .CPP and .CXX, upper-cased, mean C++.
    const int language = forced != 0 ? forced : (ext == ".CPP" || ext == ".CXX") ? 2 : 1;
    if (first) first_base = p.base;
    // Only the first source takes the names given on the command line.
    auto own = [&](const std::string& given) { return first ? given : std::string(); };
    if (listing && (syntax || !preprocess)) add(complete(own(listing_name), p.base, ".lst"));
    if (syntax) continue;
    if (preprocess) {
      if (!to_stdout) add(p.base + ".i");
      continue;
    }
    if (browser && language == 2) add(p.base + ".tvl");
    if (keep) {
      const std::string stem = own(w_name).empty() ? p.base : w_name;
      for (const char* e : {".W", ".WH", ".WI"}) add(stem + e);
    } else if (!code_linker) {
      if (object) add(complete(own(object_name), p.base, ".obj"));
      if (assembler) add(complete(own(asm_name), p.base, ".asm"));
    }
  }
  // With nothing compiled, out is still empty.
  if (compiled == 0 || syntax || preprocess || keep) return out;
  if (code_linker) {
    // The intermediate link step writes one object (and assembler listing),
    // named by the command or after the first source.
    std::string o = object_name.empty() ? first_base : object_name;
    std::string a = asm_name.empty() ? first_base : asm_name;
    if (o.find('.') == std::string::npos) o += ".obj";
    if (a.find('.') == std::string::npos) a += ".asm";
    if (object && o[0] != '.') add(o);
    if (assembler && a[0] != '.') add(a);
  }
  if (compile_only) return out;
  // The program takes the first file's base, which may be an object's, unless "/Fe" named it.
  std::string exe = complete(exe_name, first_file_base, dll ? ".dll" : ".exe");
  if (dll && exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0) exe.replace(exe.size() - 4, 4, ".dll");
  if (map) add(complete(map_name, first_file_base, ".map"));
  add(exe);
  return out;
}

}  // namespace walk::compile
