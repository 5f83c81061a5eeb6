// The 16 pages of the compile options notebook. Each page is a table of
// controls tied to record bits, fields and strings, plus its enabling rules
// and checks. Pages fill from the current or the default options and store
// into the notebook's working options on kPageStore.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "book.h"

namespace compile {

namespace {

using support::notebook_page;

// How a Bind moves data: a check box as one bit, a radio group as a bit field, an entry field as a
// string, a multi-line field as a string plus its line count.
enum Kind : uint8_t { kCheck, kRadio, kText, kMle };
// kTrim strips blanks before the check and the store. kQuoted allows only a surrounding pair of
// quotes. kQuoteOnly refuses any double quote.
enum : uint8_t { kTrim = 1, kQuoted = 2, kQuoteOnly = 4 };

// One control, or one radio group (count buttons from id on).
struct Bind {
  Kind kind;
  USHORT id;
  uint8_t byte, shift, width;  // kCheck, kRadio: the bits; kText: a flag bit set when not empty (byte 0: none)
  uint8_t count;                // kRadio: buttons
  uint8_t string;               // kText, kMle
  uint8_t flags;
  uint16_t limit;               // kText: text limit; kMle: the line-count field
};

// A single bit: check(3215, 14, 7) ties the box to bit 7 of header byte 14.
constexpr Bind check(USHORT id, uint8_t byte, uint8_t bit) { return {kCheck, id, byte, bit, 1, 0, 0, 0, 0}; }
// Buttons take consecutive ids from id, and the checked button's index is stored in width bits.
// For example, radio(3326, 3, 34, 1, 2) keeps 0 to 2 in bits 1 and 2 of byte 34.
constexpr Bind radio(USHORT id, uint8_t count, uint8_t byte, uint8_t shift, uint8_t width) {
  return {kRadio, id, byte, shift, width, count, 0, 0, 0};
}
// byte 0 means no flag bit. text(3317, ..., 35, 0) sets bit 0 of byte 35 whenever the title is not
// empty.
constexpr Bind text(USHORT id, uint8_t string, uint8_t flags, uint16_t limit, uint8_t byte = 0, uint8_t bit = 0) {
  return {kText, id, byte, bit, 1, 0, string, flags, limit};
}
// count_field travels in limit: the header offset where the line count is stored as 16 bits, such
// as 28 for the include directories.
constexpr Bind mle(USHORT id, uint8_t string, uint16_t count_field, uint8_t flags = 0) {
  return {kMle, id, 0, 0, 0, 0, string, flags, count_field};
}

// A number field: its offset and width in the header, its range, and how
// the special values show.
struct Number {
  USHORT id;
  // width 2 reads and writes 16 bits, and any other width 32 bits.
  uint8_t at, width;
  uint32_t low, high;
  uint32_t empty_value;  // stored for an empty field; ~0u: an empty field is refused
  bool star;             // "*" is 65536 (right columns)
  uint8_t limit;
};

// def_of matches dialog against the page window's ID.
struct PageDef {
  ULONG dialog;
  std::vector<Bind> binds;
  std::vector<Number> numbers;  // shown and checked by the page's own code
  // changed is the control that notified, or 0 when called from fill.
  void (*enable)(HWND page, USHORT changed);
  // kPageStore: 0 stored, or the refusal already shown (1).
  MRESULT (*store)(HWND page, CompileBook& book);
};

// The field is width bits from shift. With byte 0x16, shift 1 and width 2, the result is (0x16 >>
// 1) & 3 = 3.
uint32_t bits_of(const Options& o, const Bind& b) { return (o.header[b.byte] >> b.shift) & ((1u << b.width) - 1); }
// Only the field's bits change. A value wider than width is cut to it, and the byte's other bits
// are kept.
void put_bits(Options& o, uint8_t byte, uint8_t shift, uint8_t width, uint32_t value) {
  uint32_t mask = ((1u << width) - 1) << shift;
  o.header[byte] = static_cast<uint8_t>((o.header[byte] & ~mask) | ((value << shift) & mask));
}

HWND item(HWND page, USHORT id) { return WinWindowFromID(page, id); }
// Only state 1 counts as checked, so a button in state 2 reads as unchecked.
bool checked(HWND page, USHORT id) { return SHORT1FROMMR(WinSendDlgItemMsg(page, id, BM_QUERYCHECK, nullptr, nullptr)) == 1; }
void set_check(HWND page, USHORT id, bool on) {
  WinSendDlgItemMsg(page, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr);
}
void enable(HWND page, USHORT id, bool on) { WinEnableWindow(item(page, id), on ? TRUE : FALSE); }
// One byte is added for the NUL. The resize to strlen drops the unused tail, and a negative length
// counts as 0.
std::string field(HWND page, USHORT id) {
  const LONG length = WinQueryWindowTextLength(item(page, id));
  std::string text(static_cast<size_t>(std::max<LONG>(length, 0)) + 1, '\0');
  WinQueryDlgItemText(page, id, static_cast<LONG>(text.size()), text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Sets a field's text whole: a stored value longer than the field's limit
// raises the limit to it, so that OK writes it back unchanged or the page's
// check refuses it, instead of a cut value passing unseen.
void set_whole_text(HWND page, USHORT id, uint16_t limit, const std::string& text) {
  WinSendDlgItemMsg(page, id, EM_SETTEXTLIMIT, MPFROMSHORT(std::max<size_t>(limit, text.size())), nullptr);
  WinSetDlgItemText(page, id, text.c_str());
}
// trim_blanks works in place on a NUL-terminated buffer, so the text is copied into one, and the
// result ends at the first NUL.
std::string trimmed(std::string s) {
  std::vector<char> buffer(s.begin(), s.end());
  buffer.push_back('\0');
  support::trim_blanks(buffer.data());
  return buffer.data();
}
// The checked button's index; a group that shows no choice (a stored value
// without a button) keeps the value of the record the notebook started from.
uint32_t radio_index(HWND page, const Bind& b, const Options& shown) {
  for (uint8_t i = 0; i < b.count; ++i)
    if (checked(page, static_cast<USHORT>(b.id + i))) return i;
  return bits_of(shown, b);
}
// An index of count or more checks no button. radio_index then falls back to the stored value.
void set_radio(HWND page, USHORT first, uint8_t count, uint32_t index) {
  for (uint8_t i = 0; i < count; ++i) set_check(page, static_cast<USHORT>(first + i), i == index);
}

// A number shown as the page shows it.
std::string number_text(const Options& o, const Number& n) {
  uint32_t v = n.width == 2 ? get_u16(o.header, n.at) : get_u32(o.header, n.at);
  // A star column shows 65536 as "*". A value equal to empty_value shows as an empty field; for
  // the debugging number at 108, 65536 shows empty.
  if (n.star && v == 65536) return "*";
  if (n.empty_value != ~0u && v == n.empty_value) return "";
  return std::to_string(v);
}

// Parses a number field: true with the value, false when refused.
bool parse_number(const std::string& typed, const Number& n, uint32_t* out, uint32_t low_bound) {
  // Blanks are trimmed before any test, so a field of spaces counts as empty.
  std::string t = trimmed(typed);
  if (t.empty()) {
    if (n.empty_value == ~0u) return false;
    *out = n.empty_value;
    return true;
  }
  if (n.star && t == "*") {
    *out = 65536;
    return true;
  }
  // At most five digits are accepted, so strtoul never sees more than 99999 and no sign or blank
  // inside.
  if (t.size() > 5 || support::has_non_digit(t.c_str(), static_cast<int>(t.size()))) return false;
  uint32_t v = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 10));
  // The lower bound is the larger of the range's low and low_bound. With a left column of 40, a
  // right column of 39 is refused.
  if (v < std::max(n.low, low_bound) || v > n.high) return false;
  *out = v;
  return true;
}
void put_number(Options& o, const Number& n, uint32_t v) {
  if (n.width == 2) put_u16(o.header, n.at, v);
  else put_u32(o.header, n.at, v);
}

// These are declared early because fill and the stores use them before the table is defined.
const std::vector<PageDef>& page_defs();
const PageDef* def_of(HWND page);

// Fills the page's controls from a record, then its numbers and the diagnostics list, and last
// runs the enabling rule so that greyed controls match the filled values.
void fill(HWND page, const Options& from) {
  const PageDef* d = def_of(page);
  if (d == nullptr) return;
  for (const Bind& b : d->binds) {
    switch (b.kind) {
      case kCheck: set_check(page, b.id, bits_of(from, b) != 0); break;
      case kRadio: set_radio(page, b.id, b.count, bits_of(from, b)); break;
      case kText: set_whole_text(page, b.id, b.limit, from.strings[b.string]); break;
      case kMle: {
        // The field's text is replaced, not added to; the fill is no edit
        // that Undo could take back.
        HWND field = item(page, b.id);
        const std::string& text = from.strings[b.string];
        support::mle_clear(field);
        // A stored text longer than the field's limit raises it: shown whole.
        WinSendMsg(field, MLM_SETTEXTLIMIT,
                   MPFROMLONG(std::max<LONG>(support::kMleTextLimit, static_cast<LONG>(text.size()))), nullptr);
        support::mle_set_text(field, text.c_str());
        WinSendMsg(field, MLM_RESETUNDO, nullptr, nullptr);
        break;
      }
    }
  }
  for (const Number& n : d->numbers) set_whole_text(page, n.id, n.limit, number_text(from, n));
  if (d->dialog == 3500) {
    // The diagnostics list: item i selected when group i is 1.
    HWND list = item(page, 3519);
    for (size_t i = 0; i < kGroupCount; ++i)
      WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(get_u16(from.header, 46 + 2 * i) == 1));
  }
  // 3416 is enabled before the page's rule runs; the rule greys it again when C++ is checked.
  if (d->dialog == 3400) enable(page, 3416, true);
  if (d->enable != nullptr) d->enable(page, 0);
}

// A value the composers quote may carry a pair of quotes around it but no
// other quote and no line end; a linker parameter line no double quote.
bool quote_free(const std::string& s, uint8_t flags) {
  // kQuoted is tested before kQuoteOnly, so a control with both flags gets the pair-of-quotes
  // rule.
  if (flags & kQuoted) return quoted_value_is_safe(s);
  if (flags & kQuoteOnly) return s.find('"') == std::string::npos;
  return true;
}

// Checks the page's texts for quotes: the first refused control, or 0.
USHORT quote_refusal(HWND page, const PageDef& d) {
  for (const Bind& b : d.binds) {
    if ((b.kind != kText && b.kind != kMle) || (b.flags & (kQuoted | kQuoteOnly)) == 0) continue;
    const std::string text = field(page, b.id);
    if (!quote_free((b.flags & kTrim) ? trimmed(text) : text, b.flags)) return b.id;
  }
  return 0;
}

// Stores the page's bound controls into the working options.
void store_binds(HWND page, CompileBook& book, const PageDef& d) {
  // Every bind is written, enabled or not. Values that a rule cleared or reset are stored as
  // shown.
  Options& w = book.data->working;
  for (const Bind& b : d.binds) {
    switch (b.kind) {
      case kCheck: put_bits(w, b.byte, b.shift, 1, checked(page, b.id) ? 1 : 0); break;
      // The fallback record is current, the record the notebook started from, not the working
      // copy.
      case kRadio: put_bits(w, b.byte, b.shift, b.width, radio_index(page, b, book.data->current)); break;
      case kText: {
        std::string t = field(page, b.id);
        if (b.flags & kTrim) t = trimmed(t);
        w.strings[b.string] = t;
        if (b.byte != 0) put_bits(w, b.byte, b.shift, 1, t.empty() ? 0 : 1);
        break;
      }
      case kMle: {
        // The buffer holds the field's limit, raised for a long stored text.
        HWND field = item(page, b.id);
        const LONG limit = LONGFROMMR(WinSendMsg(field, MLM_QUERYTEXTLIMIT, nullptr, nullptr));
        std::vector<char> buffer(static_cast<size_t>(std::max<LONG>(limit, support::kMleTextLimit)) + 1, '\0');
        USHORT lines = 0;
        support::mle_query_text(field, buffer.data(), &lines);
        // A field with no lines stores an empty string whatever the buffer holds. The line count
        // goes to the header offset kept in limit.
        w.strings[b.string] = lines == 0 ? std::string() : std::string(buffer.data());
        put_u16(w.header, b.limit, lines);
        break;
      }
    }
  }
}

// The insert lives in a thread_local string, so the pointer handed to text_insert stays valid
// after return. Each refusal replaces the previous insert.
MRESULT refuse(HWND page, USHORT id, ULONG message, CompileBook& book, const std::string& insert = {}) {
  static thread_local std::string shown;
  shown = insert;
  book.book.head.text_insert = shown.c_str();
  return support::refuse_field(page, id, message);
}

// The usual store: the quote check, then every bound control.
MRESULT store_plain(HWND page, CompileBook& book) {
  // The quote check runs before any store, so a refused page leaves the working options untouched.
  const PageDef& d = *def_of(page);
  if (USHORT bad = quote_refusal(page, d); bad != 0) return refuse(page, bad, kMsgQuoteRefused, book, field(page, bad));
  store_binds(page, book, d);
  return MRFROMLONG(0);
}

// Stores, then checks a directory list (the File and Options pages) when it
// is not empty, whether or not its field is enabled.
MRESULT store_then_check_dirs(HWND page, CompileBook& book, USHORT id, size_t string) {
  // The list is stored first, so it is already in the working options when the directory check
  // refuses it. An empty list is not checked.
  if (MRESULT r = store_plain(page, book); LONGFROMMR(r) != 0) return r;
  const std::string& list = book.data->working.strings[string];
  if (list.empty()) return MRFROMLONG(0);
  // The check's messages are owned by the notebook's frame.
  book.book.head.owner = book.book.frame;
  support::path_list_check c{&book.book.head, book.max_path, list.c_str()};
  if (support::validate_directory_list(c, compile_message_styles()) != 0) {
    int index = support::page_index(book.book, page);
    // Both moves are posted, not sent, so the notebook turns to the page and focuses field id
    // after the store message returns.
    if (index >= 0) WinPostMsg(book.book.notebook, BKM_TURNTOPAGE, MPFROMLONG(book.book.page_id[index]), nullptr);
    WinPostMsg(page, support::kPageFocus, MPFROMSHORT(id), nullptr);
    return MRFROMLONG(1);
  }
  return MRFROMLONG(0);
}

// Checks the page's numbers in order and stores them with the rest.
MRESULT store_numbers(HWND page, CompileBook& book, const std::vector<std::pair<size_t, ULONG>>& order) {
  const PageDef& d = *def_of(page);
  std::vector<uint32_t> values(d.numbers.size());
  for (auto [index, message] : order) {
    const Number& n = d.numbers[index];
    uint32_t low = 0;
    // A right column is not below its left one (the number before it).
    if (n.star && index > 0) low = values[index - 1];
    if (!parse_number(field(page, n.id), n, &values[index], low)) return refuse(page, n.id, message, book);
  }
  if (USHORT bad = quote_refusal(page, d); bad != 0) return refuse(page, bad, kMsgQuoteRefused, book, field(page, bad));
  for (auto [index, message] : order) put_number(book.data->working, d.numbers[index], values[index]);
  store_binds(page, book, d);
  return MRFROMLONG(0);
}

// ---- Enabling rules --------------------------------------------------------

void enable_file(HWND p, USHORT) {
  // A checked syntax-only box 3210 greys every output control. Otherwise the intermediate box 3232
  // decides between its own name field and the object, listing and map controls.
  const bool syntax = checked(p, 3210);
  static const USHORT kAll[] = {3232, 3234, 3216, 3227, 3217, 3228, 3218, 3229, 3220, 3225, 3235, 3237, 3239, 3238};
  // The listing name 3226 follows 3215 whether or not syntax-only is checked.
  enable(p, 3226, checked(p, 3215));
  if (syntax) {
    for (USHORT id : kAll) enable(p, id, false);
    return;
  }
  enable(p, 3232, true);
  const bool inter = checked(p, 3232);
  enable(p, 3234, inter);
  for (USHORT id : {3216, 3217, 3218, 3220, 3225}) enable(p, id, !inter);
  // Each name field is enabled only when intermediate output is off and its own box is checked.
  enable(p, 3227, !inter && checked(p, 3216));
  enable(p, 3228, !inter && checked(p, 3217));
  enable(p, 3229, !inter && checked(p, 3218));
  enable(p, 3235, true);
  enable(p, 3237, true);
  enable(p, 3239, checked(p, 3237));
  enable(p, 3238, checked(p, 3237));
}

void enable_options(HWND p, USHORT) {
  // A checked 3213 greys 3230 and the include directory field 3231.
  enable(p, 3230, !checked(p, 3213));
  enable(p, 3231, !checked(p, 3213));
}

void enable_listing(HWND p, USHORT) {
  // Unchecking 3310 clears 3313 and moves the 3320 group to its first button before greying them,
  // so the store writes those reset values.
  const bool source = checked(p, 3310);
  if (!source) {
    set_check(p, 3313, false);
    set_radio(p, 3320, 3, 0);
  }
  // The radio buttons' caption (3329) greys with them.
  for (USHORT id : {3313, 3329, 3320, 3321, 3322}) enable(p, id, source);
}

void enable_debugging(HWND p, USHORT) {
  // 3516 and 3517 are buttons 2 and 3 of the 3514 group. These are the levels at which
  // store_debugging stores the group list.
  const bool list = checked(p, 3516) || checked(p, 3517);
  // Deselecting notifies the page again: only while something is selected,
  // so that the notification finds nothing more to do.
  if (!list && static_cast<LONG>(LONGFROMMR(WinSendDlgItemMsg(p, 3519, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr))) != LIT_NONE)
    WinSendDlgItemMsg(p, 3519, LM_SELECTITEM, MPFROMSHORT(LIT_NONE), MPFROMSHORT(FALSE));
  enable(p, 3518, list);
  enable(p, 3519, list);
}

void enable_source(HWND p, USHORT) {
  // The 3434 group's buttons are 3434 to 3436. Under C a checked 3414 moves to 3413, the 3411
  // group's third button. Under C++ a checked 3412 does the same, and a checked 3416 moves to
  // 3417.
  if (checked(p, 3435)) {  // C
    if (checked(p, 3414)) set_radio(p, 3411, 4, 2);
    enable(p, 3414, false);
    enable(p, 3412, true);
    enable(p, 3416, true);
  } else if (checked(p, 3436)) {  // C++
    if (checked(p, 3412)) set_radio(p, 3411, 4, 2);
    enable(p, 3412, false);
    enable(p, 3414, true);
    if (checked(p, 3416)) set_radio(p, 3416, 2, 1);
    enable(p, 3416, false);
  } else {
    enable(p, 3412, true);
    enable(p, 3414, true);
    enable(p, 3416, true);
  }
}

void enable_object(HWND p, USHORT) {
  // 3612 is the second button of the 3611 group. When it is checked, the 3617 group returns to its
  // first button and both of its buttons grey.
  const bool subsystem = checked(p, 3612);
  if (subsystem) set_radio(p, 3617, 2, 0);
  enable(p, 3617, !subsystem);
  enable(p, 3618, !subsystem);
}

void enable_optimize(HWND p, USHORT) {
  // The number field 3646 and its neighbours follow box 3645.
  for (USHORT id : {3646, 3647, 3648}) enable(p, id, checked(p, 3645));
}

void enable_preprocessor(HWND p, USHORT) {
  // Unchecking 3711 clears its three dependent boxes as well as greying them.
  const bool only = checked(p, 3711);
  for (USHORT id : {3712, 3719, 3720}) {
    if (!only) set_check(p, id, false);
    enable(p, id, only);
  }
}

void enable_macros(HWND p, USHORT) {
  enable(p, 3715, !checked(p, 3714));
  enable(p, 3716, !checked(p, 3714));
}

void enable_other(HWND p, USHORT) {
  enable(p, 3817, !checked(p, 3810));
  enable(p, 3818, !checked(p, 3810));
  enable(p, 3820, checked(p, 3819));
  enable(p, 3821, checked(p, 3819));
}

// ---- Stores with checks ------------------------------------------------------

MRESULT store_file(HWND p, CompileBook& b) { return store_then_check_dirs(p, b, 3238, kTemplateDir); }
// The id is the field that gets focus when the directory list is refused.
MRESULT store_options(HWND p, CompileBook& b) { return store_then_check_dirs(p, b, 3231, kIncludeDirs); }
// Message 2053 refuses the page number.
MRESULT store_format(HWND p, CompileBook& b) { return store_numbers(p, b, {{0, 2053}}); }

MRESULT store_debugging(HWND p, CompileBook& b) {
  MRESULT r = store_numbers(p, b, {{0, 2052}});
  if (LONGFROMMR(r) != 0) return r;
  // The level comes from bits 1 and 2 of byte 44, just written by the radio bind. All 30 groups
  // are zeroed first, so levels 0 and 1 store no group.
  const uint32_t level = (b.data->working.header[44] >> 1) & 3;
  for (size_t i = 0; i < kGroupCount; ++i) put_u16(b.data->working.header, 46 + 2 * i, 0);
  if (level >= 2) {
    // Each query starts after the previous selection. The walk stops at LIT_NONE or at an index
    // beyond the 30 groups.
    for (LONG at = LIT_FIRST;;) {
      at = LONGFROMMR(WinSendDlgItemMsg(p, 3519, LM_QUERYSELECTION, MPFROMSHORT(at), nullptr));
      if (at < 0 || static_cast<size_t>(at) >= kGroupCount) break;
      put_u16(b.data->working.header, 46 + 2 * static_cast<size_t>(at), 1);
    }
  }
  return r;
}

// The first pair of numbers is refused with 2055 and the second pair with 2056.
MRESULT store_details(HWND p, CompileBook& b) { return store_numbers(p, b, {{0, 2055}, {1, 2055}, {2, 2056}, {3, 2056}}); }

MRESULT store_optimize(HWND p, CompileBook& b) {
  put_bits(b.data->working, 130, 3, 1, checked(p, 3645) ? 1 : 0);
  return store_numbers(p, b, {{0, 2057}});
}

// This page has no quoted texts, so binds are stored without a quote check. Mask 0x1B clears bits
// 0, 1, 3 and 4 of byte 140 but keeps bit 2, which belongs to box 3714 on page 3701.
MRESULT store_preprocessor(HWND p, CompileBook& b) {
  store_binds(p, b, *def_of(p));
  if (!checked(p, 3711)) b.data->working.header[140] &= static_cast<uint8_t>(~0x1B);
  return MRFROMLONG(0);
}

// The two numbers are refused with 2054 and 2060.
MRESULT store_other(HWND p, CompileBook& b) { return store_numbers(p, b, {{0, 2054}, {1, 2060}}); }

// There is one entry per dialog, built on the first call and kept for the process.
const std::vector<PageDef>& page_defs() {
  static const std::vector<PageDef> defs = {
      {3200,
       {check(3210, 14, 0), check(3215, 14, 7), text(3226, kListing, kTrim | kQuoted, 259), check(3232, 15, 1),
        text(3234, kIntermediate, kTrim | kQuoted, 259), check(3216, 14, 5), text(3227, kObject, kTrim | kQuoted, 259),
        check(3217, 14, 6), text(3228, kAsmListing, kTrim | kQuoted, 259), check(3218, 15, 0),
        text(3229, kLinkerMap, kTrim | kQuoted, 259), text(3225, kExecutable, kTrim | kQuoted, 259), check(3235, 15, 2),
        check(3237, 15, 3), text(3238, kTemplateDir, kTrim | kQuoted, 259)},
       {},
       enable_file,
       store_file},
      {3201,
       {check(3236, 15, 4), check(3211, 14, 1), check(3212, 14, 2), check(3213, 14, 3), mle(3231, kIncludeDirs, 28)},
       {},
       enable_options,
       store_options},
      {3300,
       {check(3310, 34, 0), check(3313, 34, 7), radio(3323, 3, 34, 3, 2), radio(3326, 3, 34, 1, 2),
        radio(3320, 3, 34, 5, 2)},
       {},
       enable_listing,
       store_plain},
      {3301,
       {text(3317, kListingTitle, kQuoted, 256, 35, 0), text(3319, kListingSubtitle, kQuoted, 256, 35, 1)},
       {{3315, 36, 2, 15, 65535, ~0u, false, 5}},
       nullptr,
       store_format},
      {3500,
       {check(3510, 44, 0), radio(3514, 4, 44, 1, 2)},
       {{3512, 108, 4, 1, 65535, 65536, false, 5}},
       enable_debugging,
       store_debugging},
      {3501, {check(3520, 44, 4), check(3521, 44, 3)}, {}, nullptr, store_plain},
      {3400,
       {radio(3434, 3, 112, 2, 2), radio(3411, 4, 112, 0, 2), radio(3416, 2, 112, 4, 1)},
       {},
       enable_source,
       store_plain},
      {3401,
       {check(3438, 113, 7), check(3437, 113, 4), check(3418, 112, 6), check(3419, 112, 5), check(3420, 112, 7),
        check(3425, 113, 0), check(3433, 113, 3)},
       {{3421, 120, 2, 1, 65535, ~0u, false, 5},
        {3422, 124, 4, 1, 65535, ~0u, true, 5},
        {3423, 114, 2, 1, 65535, ~0u, false, 5},
        {3424, 116, 4, 1, 65535, ~0u, true, 5}},
       nullptr,
       store_details},
      {3402, {radio(3429, 4, 113, 5, 2), radio(3426, 3, 113, 1, 2)}, {}, nullptr, store_plain},
      {3600,
       {radio(3611, 2, 128, 0, 1), radio(3617, 2, 128, 2, 1), radio(3614, 2, 128, 1, 1), radio(3624, 2, 128, 3, 2),
        radio(3628, 3, 128, 6, 2)},
       {},
       enable_object,
       store_plain},
      {3601,
       {check(3633, 129, 2), check(3620, 130, 6), check(3621, 130, 7), check(3650, 130, 5), check(3651, 131, 0),
        text(3643, kDataSegment, kTrim | kQuoted, 259), text(3644, kCodeSegment, kTrim | kQuoted, 259),
        check(3645, 130, 3)},
       {{3646, 132, 4, 1, 65535, 0, false, 5}},
       enable_optimize,
       store_optimize},
      {3602,
       {check(3631, 129, 6), check(3632, 129, 1), check(3649, 130, 4), check(3634, 129, 3), check(3635, 129, 5),
        check(3636, 129, 4), check(3637, 128, 5), check(3638, 129, 0), check(3639, 130, 1), check(3640, 130, 2),
        check(3641, 129, 7), check(3642, 130, 0)},
       {},
       nullptr,
       store_plain},
      {3700, {check(3711, 140, 0), check(3712, 140, 1), check(3719, 140, 3), check(3720, 140, 4)}, {},
       enable_preprocessor, store_preprocessor},
      {3701, {check(3714, 140, 2), mle(3716, kMacrosToRemove, 144), mle(3718, kMacroDefs, 142)}, {}, enable_macros,
       store_plain},
      {3800,
       {check(3819, 150, 4), check(3810, 150, 0), check(3811, 150, 1), check(3812, 150, 2),
        text(3816, kVersion, kQuoted, 256), mle(3818, kLinkerParams, 154, kQuoteOnly)},
       {{3814, 152, 2, 6, 255, ~0u, false, 3}, {3820, 160, 2, 1, 65535, 0, false, 5}},
       enable_other,
       store_other},
      {4500, {text(4501, kUserOptions, kTrim, 259)}, {}, nullptr, store_plain},
  };
  return defs;
}

// Returns null for a window whose ID is no page dialog, and callers such as fill then do nothing.
const PageDef* def_of(HWND page) {
  const ULONG id = WinQueryWindowUShort(page, QWS_ID);
  for (const PageDef& d : page_defs())
    if (d.dialog == id) return &d;
  return nullptr;
}

// Limits and double-byte subclassing are set before the fill. On the diagnostics page the list is
// loaded before the fill selects its items.
void init_page(HWND page, CompileBook& book) {
  const PageDef* d = def_of(page);
  if (d == nullptr) return;
  support::associate_help(page, book.book.head, compile_message_styles());
  for (const Bind& b : d->binds) {
    if (b.kind == kText) {
      WinSendDlgItemMsg(page, b.id, EM_SETTEXTLIMIT, MPFROMSHORT(b.limit), nullptr);
      if (support::dbcs_active) support::subclass_entry_field(item(page, b.id));
    } else if (b.kind == kMle) {
      support::mle_init(item(page, b.id));
    }
  }
  for (const Number& n : d->numbers) {
    WinSendDlgItemMsg(page, n.id, EM_SETTEXTLIMIT, MPFROMSHORT(n.limit), nullptr);
    if (support::dbcs_active) support::subclass_entry_field(item(page, n.id));
  }
  if (d->dialog == 3500) {
    HWND list = item(page, 3519);
    // The 30 strings 4000 to 4029 go in group order, so item i is group i, as fill and
    // store_debugging assume.
    for (ULONG id = 4000; id < 4030; ++id)
      support::list_insert_string(list, id, book.book.head.hab, book.book.head.resource_module);
  }
  fill(page, book.data->current);
}

// WM_INITDLG's mp2 is the notebook, kept in QWL_USER. notebook_of finds it there for every later
// message.
MRESULT EXPENTRY page_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    WinSetWindowPtr(hwnd, QWL_USER, mp2);
    auto* book = static_cast<support::options_notebook*>(mp2);
    if (book != nullptr) init_page(hwnd, compile_book(*book));
    return MRFROMLONG(0);
  }
  support::options_notebook* book = support::notebook_of(hwnd);
  if (book == nullptr) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  CompileBook& cb = compile_book(*book);
  MRESULT answer = nullptr;
  // The shared page handling gets each message first, and its answer is returned as is.
  if (support::page_message(hwnd, msg, mp1, mp2, &answer)) return answer;
  const PageDef* d = def_of(hwnd);
  switch (msg) {
    case WM_CONTROL:
      // Every control notification reruns the page's enabling rule with the control's id.
      if (d != nullptr && d->enable != nullptr) d->enable(hwnd, SHORT1FROMMP(mp1));
      return MRFROMLONG(0);
    case WM_COMMAND: {
      const int index = support::page_index(*book, hwnd);
      // Reset fills from the current record and clears the page's changed flag. Default fills from
      // the defaults and sets the flag.
      if (SHORT1FROMMP(mp1) == support::kCmdResetPage) {
        fill(hwnd, cb.data->current);
        if (index >= 0) book->changed[index] = 0;
        return MRFROMLONG(0);
      }
      if (SHORT1FROMMP(mp1) == support::kCmdDefaultPage) {
        fill(hwnd, cb.data->defaults);
        if (index >= 0) book->changed[index] = 1;
        return MRFROMLONG(0);
      }
      return MRFROMLONG(0);
    }
    case support::kPageStore:
      // A page without a store answers 0, that is, stored.
      return d != nullptr && d->store != nullptr ? d->store(hwnd, cb) : MRFROMLONG(0);
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Each entry's dialog id appears in page_defs, so def_of finds its table.
constexpr notebook_page kPages[kPageCount] = {
    {0x141, page_proc, 3200, 1100, 3951}, {0x181, page_proc, 3201, 1100, 3952}, {0x141, page_proc, 3300, 1200, 3954},
    {0x181, page_proc, 3301, 1200, 3955}, {0x141, page_proc, 3500, 1300, 3957}, {0x181, page_proc, 3501, 1300, 3958},
    {0x141, page_proc, 3400, 1400, 3960}, {0x181, page_proc, 3401, 1400, 3961}, {0x181, page_proc, 3402, 1400, 3962},
    {0x141, page_proc, 3600, 1500, 3964}, {0x181, page_proc, 3601, 1500, 3965}, {0x181, page_proc, 3602, 1500, 3966},
    {0x141, page_proc, 3700, 1600, 3968}, {0x181, page_proc, 3701, 1600, 3969}, {0x140, page_proc, 3800, 1700, 3970},
    {0x140, page_proc, 4500, 1800, 3971},
};

}  // namespace

// The address is reinterpreted unchanged, so this is valid only for a notebook that begins a
// CompileBook.
CompileBook& compile_book(support::options_notebook& book) { return *reinterpret_cast<CompileBook*>(&book); }

// Returns the kPageCount entries of kPages.
const support::notebook_page* compile_pages() { return kPages; }

}  // namespace compile
