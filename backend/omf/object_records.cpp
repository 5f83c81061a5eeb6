// The object module's records: the unit set-up (area bases, segment indexes,
// the first code record), the header (THEADR, comments, LNAMES, SEGDEF,
// GRPDEF, threads), the symbol records (PUBDEF, EXTDEF, weak externals,
// COMDEF), COMDAT and data records with their fix-ups, and the end of the
// body (YMR2, final patches, MODEND32).
#define INCL_DOS
#include <os2/os2.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "omf/debug_state.h"
#include "omf/object_state.h"
#include "omf/omf.h"

// Set by obj_begin_unit from the processor option: 16 for processors 4 and 5, otherwise 4.
int32_t unit_alignment = 4;
uint8_t alignment_mask = 3;
int32_t initialised_bytes = 0;
// Offset of each storage class's area inside DATA32 or CONST32, indexed by class number 0-20; the
// areas are laid out by obj_begin_unit.
int32_t area_base[21];
// The literals defined before obj_begin_unit (class 5) and the last literal record among them;
// later literal records belong to class 6.
int32_t class5_size = 0;
data_record* class5_last = nullptr;
int32_t data32_end = 0, const32_end = 0;
bool additional_external = false;
// The number of fixed SEGDEFs that the current segment numbers assume; obj_follow_fixed_segments
// compares it with the options.
int32_t fixed_segments = 3;

symbol* obj_entry_symbol = nullptr;
bool obj_main_program = false;
uint32_t obj_ymr2_value = 0;
std::string obj_additional_name;
std::string obj_code_prefix, obj_data_prefix;

namespace {

using bytes = std::vector<uint8_t>;


// Unit records kept for the header. The initialised bytes and the comment
// texts are split into records as they arrive: a record takes a call's bytes
// whole, so a new one starts when they would take it past its limit, or when
// they would not fit in the record buffer the records are packed into.
struct direct_record {
  int32_t offset;  // in DATA32
  bytes data;
};
std::vector<direct_record> init_records;  // add_data_bytes kind 1: LEDATA32
std::vector<std::string> exestr_texts;    // other kinds: COMENT class A4
int32_t init_running = 0;                 // initialised bytes so far
// Per-record data limit, size of the packed record buffer, and header bytes per record, for the
// initialised bytes and for the text comments.
constexpr int32_t kInitLimit = 1024, kInitBuffer = 3098, kInitHeader = 8;
constexpr int32_t kTextLimit = 255, kTextBuffer = 782, kTextHeader = 5;
// Simulated place and end in the packed record buffer; both start at 0, so the first call always
// starts a new buffer.
int32_t init_cursor = 0, init_end = 0;  // place in the current record buffer
int32_t text_cursor = 0, text_end = 0;

// Whether `length` more bytes need a new record, moving the buffer cursor
// as the packed record buffers would: a new record costs its header and
// the previous record's checksum byte, a new buffer starts at 0.
bool needs_new_record(int32_t* cursor, int32_t* end, int32_t count, bool any, int32_t length, int32_t limit,
                      int32_t header, int32_t buffer) {
  // A new record is needed when there is none yet or when the bytes would take the current one
  // past its limit.
  bool fresh = !any || count + length > limit;
  // When the bytes, plus a header and checksum byte if a new record starts, overflow the buffer, a
  // new buffer starts. For example, cursor 3000 in a 3098 buffer with 100 more bytes restarts at 0
  // and moves the cursor to 8 + 100 = 108.
  if (*cursor + length + (fresh ? header + 1 : 0) > *end) {
    *cursor = 0;
    *end = buffer;
    fresh = true;
  } else if (fresh) {
    *cursor += 1;  // the checksum byte that closes the current record
  }
  if (fresh) *cursor += header;
  *cursor += length;
  return fresh;
}
std::string comment_first, comment_second;
struct export_entry {
  int32_t number, ordinal;
  std::string name;
};
struct import_entry {
  int32_t number, ordinal;
  std::string module, entry;
};
std::vector<export_entry> exports;
std::vector<import_entry> imports;

// LNAMES index of the first named segment name: the eight fixed names take indexes 1-8, and the
// YMR and debug names add 4 each.
int32_t lname_next = 9;
bool unit_begun = false;

// Fields the writer keeps in each named code segment entry.
struct code_segment_fields {
  int32_t size;
  int32_t index;
};
// The writer's fields live in opaque storage in each entry and are copied in and out with memcpy.
static_assert(sizeof(code_segment_fields) <= sizeof(named_code_segment::writer_fields));

code_segment_fields code_fields(int32_t i) {
  code_segment_fields f{};
  std::memcpy(&f, unit.code_segments[i].writer_fields, sizeof f);
  return f;
}
void set_code_fields(int32_t i, const code_segment_fields& f) {
  std::memcpy(unit.code_segments[i].writer_fields, &f, sizeof f);
}
// Entry 0 is the unnamed CODE32 segment; named code segments are entries 1 to count - 1.
int32_t named_code_count() { return unit.code_segment_count > 1 ? unit.code_segment_count - 1 : 0; }
int32_t named_data_count() { return user_segments != nullptr ? user_segment_count : 0; }

[[noreturn]] void internal_error(uint32_t line) { il_fatal(KQEMITB, 6, line); }

// Rounds x up to a multiple of a: round_to(13, 4) = 16, and an alignment of 0 or 1 leaves x
// unchanged.
int32_t round_to(int64_t x, int32_t a) {
  if (a > 1 && x % a != 0) x += a - x % a;
  return static_cast<int32_t>(x);
}

void put8(bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void put16(bytes& b, uint32_t v) {
  put8(b, v);
  put8(b, v >> 8);
}
void put32(bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}
// Encodes through omf_put_index into a two-byte scratch buffer and appends only the bytes it used.
void put_index(bytes& b, uint32_t v) {
  uint8_t tmp[2];
  uint8_t* p = tmp;
  omf_put_index(&p, v);
  b.insert(b.end(), tmp, p);
}
// A counted name, cut to 255 bytes with a warning.
void put_cstr(bytes& b, const char* text, size_t length) {
  if (length > 255) {
    ErrSet(KQEMITB, 28, SEV_WARNING, __LINE__, 0);
    length = 255;
  }
  put8(b, static_cast<uint32_t>(length));
  b.insert(b.end(), text, text + length);
}
void put_cstr(bytes& b, const std::string& s) { put_cstr(b, s.data(), s.size()); }
// Every header record goes through put_record, so it shares the body buffer's flush and
// header-phase rules.
void emit(uint8_t type, const bytes& b) { put_record(type, b.data(), b.size()); }

std::string sym_name(symbol* sym) {
  int32_t length = 0;
  const char* text = object_name_of(sym, &length);
  return std::string(text, static_cast<size_t>(length));
}

bool option_on(int slot) { return options[slot] != 0; }
bool target100() { return options[99] == 100; }
bool debug_on() { return options[100] != 0; }

// ---- external indexes ----

struct external_counts {
  // EXTDEF and COMDEF index order: external variables, external functions, the additional name,
  // FAR communals, "@BSS" FAR communals, NEAR communals, the unit "@BSS", then COMDAT EXTDEFs. A
  // symbol's index is its group base plus its list_index.
  int32_t list1, list2, additional, far, bss_far, near, unit_bss;
  int32_t far_base() const { return list1 + list2 + additional; }
  int32_t bss_far_base() const { return far_base() + far; }
  int32_t near_base() const { return bss_far_base() + bss_far; }
  int32_t unit_bss_index() const { return near_base() + near + 1; }
  // With list1 2, list2 3 and an additional name, far_base is 6; 2 FAR communals give a
  // bss_far_base of 8, and one "@BSS" FAR gives a near_base of 9.
  int32_t comdat_base() const { return near_base() + near + unit_bss; }
};

external_counts counts() {
  external_counts c{};
  // List count fields hold the last index, as the loops running to count show, so count + 1 is the
  // entry count.
  c.list1 = external_variables.count + 1;
  c.list2 = external_functions.count + 1;
  c.additional = additional_external ? 1 : 0;
  c.far = seg16_communal_list.count + 1;
  c.bss_far = seg16_uninit_list.count + 1;
  c.near = communal_list.count + 1;
  c.unit_bss = uninitialised_size > 0 ? 1 : 0;
  return c;
}

// External index of a COMDAT variable (kind 5, classes 18-20): after the
// unit's "@BSS" communal, in the order of the three COMDAT lists.
int32_t comdat_variable_index(const symbol* sym) {
  external_counts c = counts();
  int32_t base = c.comdat_base();
  if (sym->segment >= 19) base += comdat_list.count + 1;
  if (sym->segment == 20) base += readonly_comdat_list.count + 1;
  return base + sym->list_index;
}

// Returns 0 for any symbol outside these cases; callers that need an index treat 0 as an internal
// error.
int32_t external_index(const symbol* sym) {
  external_counts c = counts();
  switch (sym->storage_class) {
    case 6: return sym->list_index;
    case 10: return c.list1 + sym->list_index;
    case 5:
    case 4:
    case 7:
      if (sym->segment == 16) return c.far_base() + sym->list_index;
      if (sym->segment == 7) return c.near_base() + sym->list_index;
      if (sym->segment >= 18 && sym->segment <= 20) return comdat_variable_index(sym);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

// Indexes the code path's fix-ups name (object_state.h).
int32_t obj_external_index(const symbol* sym) { return external_index(sym); }
int32_t obj_comdat_variable_index(const symbol* sym) { return comdat_variable_index(sym); }
int32_t obj_unit_bss_index() { return counts().unit_bss_index(); }
int32_t obj_bss_far_index(const symbol* sym) { return counts().bss_far_base() + sym->list_index; }
int32_t obj_code_segment_count() { return unit.code_segment_count > 1 ? unit.code_segment_count : 1; }
// Number 0 and out-of-range numbers mean the CODE32 segment, 1; named ones go through
// obj_named_index, which records that a later segment was named.
int32_t obj_code_segment_index(int32_t number) {
  if (number <= 0 || number >= unit.code_segment_count) return 1;
  return obj_named_index(code_fields(number).index);
}
int32_t obj_code_segment_size(int32_t number) {
  return number >= 0 && number < unit.code_segment_count ? code_fields(number).size : 0;
}
void obj_set_code_segment_size(int32_t number, int32_t size) {
  if (number < 0 || number >= unit.code_segment_count) return;
  code_segment_fields f = code_fields(number);
  f.size = size;
  set_code_fields(number, f);
}

namespace {

// ---- unit name of the "@BSS" communal ----

std::string module_name() {
  const char* name = source_file_name(0);
  return name != nullptr ? std::string(name) : std::string();
}

// Without a module name the communal is "@BSS" plus the process id. A name with a drive letter, or
// a YCX value containing -YB or /YB, is used as given; otherwise the name DosSearchPath finds from
// ".\" is used, and the plain name when nothing is found.
std::string unit_bss_name() {
  std::string name = module_name();
  if (name.empty()) {
    PTIB tib = nullptr;
    PPIB pib = nullptr;
    DosGetInfoBlocks(&tib, &pib);
    return "@BSS" + std::to_string(pib != nullptr ? pib->pib_ulpid : 0);
  }
  bool plain = false;
  PCSZ ycx = nullptr;
  if (DosScanEnv("YCX", &ycx) == NO_ERROR && ycx != nullptr) {
    std::string v(ycx, strnlen(ycx, 255));
    for (char& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    plain = v.find("-YB") != std::string::npos || v.find("/YB") != std::string::npos;
  }
  if ((name.size() > 1 && name[1] == ':') || plain) return "@BSS" + name;
  char found[256] = {};
  if (DosSearchPath(0, ".\\", name.c_str(), reinterpret_cast<PBYTE>(found), 255) == NO_ERROR)
    return "@BSS" + std::string(found, strnlen(found, 255));
  return "@BSS" + name;
}

// ---- header records ----

void write_theadr() {
  std::string name = module_name();
  bytes b;
  // An empty module name is written as a one-byte name holding a zero byte.
  if (name.empty()) put_cstr(b, "\0", 1);
  else put_cstr(b, name);
  emit(0x80, b);
}

// COMENT order: the unit comment pair, option 105's comment, the text comments, default libraries,
// imports, exports, option 111's comment, then the debug style comment for options[100] 1 or 2.
void write_comments() {
  if (!comment_first.empty()) {
    bytes b{0x00, 0xaf};
    put_cstr(b, comment_first);
    put_cstr(b, comment_second);
    emit(0x88, b);
  }
  if (option_on(105)) emit(0x88, bytes{0x40, 0xaa});
  for (const std::string& text : exestr_texts) {
    bytes b{0x80, 0xa4};
    b.insert(b.end(), text.begin(), text.end());
    emit(0x88, b);
  }
  for (int32_t i = 0; i < unit.library_count; ++i) {
    bytes b{0x40, 0x9f};
    const default_library& lib = unit.libraries[i];
    // Library texts are cut to 255 bytes without a warning.
    b.insert(b.end(), lib.text, lib.text + (lib.length > 255 ? 255 : lib.length));
    emit(0x88, b);
  }
  for (const import_entry& imp : imports) {
    symbol* sym = stream_symbol(imp.number);
    // The fourth byte is 1 for an import by ordinal, which is written as a 16-bit value; otherwise
    // the entry name follows.
    bytes b{0x80, 0xa0, 0x01, static_cast<uint8_t>(imp.ordinal != 0 ? 1 : 0)};
    put_cstr(b, sym != nullptr ? sym_name(sym) : std::string());
    put_cstr(b, imp.module);
    if (imp.ordinal != 0) put16(b, static_cast<uint32_t>(imp.ordinal));
    else put_cstr(b, imp.entry);
    emit(0x88, b);
  }
  for (const export_entry& exp : exports) {
    symbol* sym = stream_symbol(exp.number);
    std::string own = sym != nullptr ? sym_name(sym) : std::string();
    bytes b{0x80, 0xa0, 0x02, static_cast<uint8_t>(exp.ordinal != 0 ? 0x80 : 0)};
    // With an export name, that name comes first and the symbol's own name follows it; without
    // one, the own name is followed by an empty name.
    if (!exp.name.empty()) {
      put_cstr(b, exp.name);
      put_cstr(b, own);
    } else {
      put_cstr(b, own);
      put8(b, 0);
    }
    if (exp.ordinal != 0) put16(b, static_cast<uint32_t>(exp.ordinal));
    emit(0x88, b);
  }
  if (option_on(111)) emit(0x88, bytes{0x40, 0xa0, 0x04});
  if (options[100] == 1) emit(0x88, bytes{0x80, 0xa1, 0x03, 'H', 'L', 'L', 0x00});
  else if (options[100] == 2) emit(0x88, bytes{0x80, 0xa1, 0x01, 'C', 'V', 0x00, 0x00});
}

// LNAMES records of `names`, a new record whenever the next name would take
// the names past 1023 bytes.
void write_lnames(const std::vector<std::string>& names) {
  bytes b;
  for (const std::string& n : names) {
    size_t length = n.size() > 255 ? 255 : n.size();
    // The length is cut as put_cstr will cut it, so a record never passes 1023 bytes.
    if (!b.empty() && b.size() + 1 + length > 1023) {
      emit(0x96, b);
      b.clear();
    }
    put_cstr(b, n);
  }
  if (!b.empty()) emit(0x96, b);
}

struct segdef_row {
  uint8_t acbp;
  uint32_t length;
  int32_t name, class_index;
};

// Any alignment other than 0, 1, 2, 4, 8 or 16 is an internal error.
uint8_t code_acbp(int32_t alignment) {
  switch (alignment) {
    case 0: case 1: return 0x29;
    case 2: return 0x49;
    case 4: return 0xa9;
    case 8: case 16: return 0x69;
    default: internal_error(__LINE__);
  }
}
uint32_t code_length(int32_t size, int32_t alignment) {
  // Rounded to 16 when functions are aligned to 8 or more, otherwise to 4: size 37 with alignment
  // 8 gives 48.
  return static_cast<uint32_t>(round_to(size, alignment >= 8 ? 16 : 4));
}

int32_t code_size() {
  // With named code segments, the default segment's size is kept in entry 0's fields; otherwise it
  // is the location counter.
  return named_code_count() > 0 ? code_fields(0).size : location_counter;
}

void write_names_and_segments() {
  bool debug = debug_on();
  std::vector<std::string> names;
  // The three prefixed names get a record of their own, so CODE32, DATA32 and CONST32 keep indexes
  // 1-3 in both cases.
  if (!obj_code_prefix.empty() || !obj_data_prefix.empty()) {
    write_lnames({obj_code_prefix + "CODE32", obj_data_prefix + "DATA32", obj_data_prefix + "CONST32"});
  } else {
    names = {"CODE32", "DATA32", "CONST32"};
  }
  for (const char* n : {"CODE", "DATA", "CONST", "DGROUP", "FLAT"}) names.emplace_back(n);
  if (target100()) for (const char* n : {"YMR_CLASS", "YMR1", "YMR2", "YMR3"}) names.emplace_back(n);
  if (debug) for (const char* n : {"DEBSYM", "$$SYMBOLS", "DEBTYP", "$$TYPES"}) names.emplace_back(n);
  write_lnames(names);
  // For example, target 100 together with debug output makes the first named segment name 17.
  lname_next = 9 + (target100() ? 4 : 0) + (debug ? 4 : 0);

  int32_t n = named_code_count(), m = named_data_count();
  names.clear();
  for (int32_t i = 1; i <= n; ++i) names.emplace_back(unit.code_segments[i].name != nullptr ? unit.code_segments[i].name : "");
  for (int32_t j = 1; j <= m; ++j) names.emplace_back(user_segments[j].name != nullptr ? user_segments[j].name : "");
  write_lnames(names);
  seg16_table* tables[4] = {&seg16_data, &seg16_literal, &seg16_uninit, &seg16_code};
  bool any16 = false;
  for (seg16_table* t : tables) any16 = any16 || t->current >= 0;
  // Index that "DATA16" will take, after all named segment names; CONST16 and BSS16 follow it.
  int32_t class16 = lname_next + n + m;
  if (any16) {
    write_lnames({"DATA16", "CONST16", "BSS16"});
    names.clear();
    for (seg16_table* t : tables)
      for (int32_t k = 0; k <= t->current; ++k) {
        const seg16_entry& e = t->entries[k];
        names.emplace_back(e.name != nullptr ? std::string(e.name, e.name_length) : std::string());
      }
    write_lnames(names);
  }

  int32_t alignment = largest_function_alignment;
  std::vector<segdef_row> rows;
  // SEGDEF numbers follow row order: 1 CODE32, 2 DATA32 and 3 CONST32 with classes CODE, DATA and
  // CONST (LNAMES 4-6), each data length rounded up to 16.
  rows.push_back({code_acbp(alignment), code_length(code_size(), alignment), 1, 4});
  rows.push_back({0x69, static_cast<uint32_t>((data32_end + 15) & ~15), 2, 5});
  rows.push_back({0x69, static_cast<uint32_t>((const32_end + 15) & ~15), 3, 6});
  if (target100()) {
    // Three segments in class YMR_CLASS (name 9), numbered 4-6; the second has length 12.
    rows.push_back({0xa9, 0, 10, 9});
    rows.push_back({0xa9, 12, 11, 9});
    rows.push_back({0xa9, 0, 12, 9});
  }
  if (debug) {
    // DEBSYM is name 9, or 13 after the YMR names; $$SYMBOLS and $$TYPES follow their class names.
    int32_t base = target100() ? 13 : 9;
    rows.push_back({0xa9, static_cast<uint32_t>(obj_symbols_size), base + 1, base});
    rows.push_back({0xa9, static_cast<uint32_t>(obj_types_size), base + 3, base + 2});
  }
  for (int32_t i = 1; i <= n; ++i)
    rows.push_back({code_acbp(alignment), code_length(code_fields(i).size, alignment), lname_next + i - 1, 4});
  for (int32_t j = 1; j <= m; ++j) {
    const user_segment& us = user_segments[j];
    int32_t a = us.value;
    uint8_t acbp = a == 2 ? 0x49 : a == 4 ? 0xa9 : 0x69;
    // Alignment 2 and 4 map to their own byte, and any other value to 0x69; the size is rounded to
    // the alignment, or to 16 when it is 0.
    rows.push_back({acbp, static_cast<uint32_t>(round_to(us.running_size, a == 0 ? 16 : a)), lname_next + n + j - 1, 5});
  }
  int32_t name16 = class16 + 3;
  for (int t = 0; t < 4; ++t)
    for (int32_t k = 0; k <= tables[t]->current; ++k) {
      const seg16_entry& e = tables[t]->entries[k];
      // 16-bit code items go in class CODE, while data, literal and uninitialised items use
      // DATA16, CONST16 and BSS16; uninitialised items have length 0.
      int32_t cls = t == 3 ? 4 : class16 + t;
      rows.push_back({0x40, static_cast<uint32_t>(t == 2 ? 0 : e.size), name16++, cls});
    }
  for (const segdef_row& r : rows) {
    bytes b;
    put8(b, r.acbp);
    put32(b, r.length);
    put_index(b, static_cast<uint32_t>(r.name));
    put_index(b, static_cast<uint32_t>(r.class_index));
    put8(b, 0);
    emit(0x99, b);
  }
  // GRPDEF FLAT (name 8) with no segments; DGROUP (name 7) over DATA32 and CONST32 only without a
  // data prefix, matching the group index 0 used elsewhere in that case; then FIXUPP thread
  // definitions for later fix-ups.
  emit(0x9a, bytes{0x08});
  if (obj_data_prefix.empty()) emit(0x9a, bytes{0x07, 0xff, 0x02, 0xff, 0x03});
  emit(0x9d, bytes{0x00, 0x01, 0x01, 0x02, 0x02, 0x03, 0x50, 0x45, 0x01});
}

// ---- symbol records ----

// PUBDEF records of `list`; `segment_of` gives a symbol's base segment (a new
// record starts when it changes), `offset_of` its offset.
template <class SegmentOf, class OffsetOf>
void write_publics(const symbol_list& list, int32_t group, int32_t extra, SegmentOf segment_of, OffsetOf offset_of) {
  bytes entries;
  int32_t segment = -1;
  auto close = [&] {
    if (entries.empty()) return;
    bytes b;
    put_index(b, static_cast<uint32_t>(group));
    put_index(b, static_cast<uint32_t>(segment));
    b.insert(b.end(), entries.begin(), entries.end());
    emit(0x91, b);
    entries.clear();
  };
  for (int32_t i = 0; i <= list.count; ++i) {
    symbol* sym = list.entries[i];
    std::string name = sym_name(sym);
    int32_t seg = segment_of(sym);
    // The name is measured uncut: 100 entry bytes with extra 7 and a 12-byte name make 119, which
    // closes the record.
    if (seg != segment || static_cast<int32_t>(entries.size()) + extra + static_cast<int32_t>(name.size()) > 118) {
      close();
      segment = seg;
    }
    put_cstr(entries, name);
    put32(entries, static_cast<uint32_t>(offset_of(sym)));
    put_index(entries, sym->debug_type);
  }
  close();
}

// Gives the raw SEGDEF index, so publics in named code segments do not mark segments as named.
int32_t code_segment_index(const symbol* sym) {
  if (sym->named_segment <= 0 || sym->named_segment >= unit.code_segment_count) return 1;
  return code_fields(sym->named_segment).index;
}
// A data symbol outside 1..user_segment_count is an internal error.
int32_t data_segment_index(const symbol* sym) {
  if (user_segments == nullptr || sym->named_segment < 1 || sym->named_segment > user_segment_count)
    internal_error(__LINE__);
  return user_segments[sym->named_segment].index;
}
int32_t seg16_index(const seg16_table& t, const symbol* sym) {
  if (sym->named_segment < 0 || sym->named_segment > t.current) internal_error(__LINE__);
  return t.entries[sym->named_segment].index;
}

}  // namespace

// The indexes handed to the code path go through obj_named_index, which blocks a later change in
// the fixed segment count.
int32_t obj_data_segment_index(const symbol* sym) { return obj_named_index(data_segment_index(sym)); }
int32_t obj_seg16_data_index(const symbol* sym) { return obj_named_index(seg16_index(seg16_data, sym)); }
int32_t obj_seg16_literal_index(const symbol* sym) { return obj_named_index(seg16_index(seg16_literal, sym)); }
int32_t obj_seg16_code_index(const symbol* sym) { return obj_named_index(seg16_index(seg16_code, sym)); }

namespace {

// Records come in the order counts() assumes: EXTDEF lists 1 and 2 and the additional name, then
// FAR, "@BSS" FAR, NEAR and unit "@BSS" communals, then the COMDAT EXTDEFs.
void write_symbol_records() {
  // DGROUP is index 2 only when it is written, that is without a data prefix.
  int32_t dgroup = obj_data_prefix.empty() ? 2 : 0;
  auto code_address = [](const symbol* s) { return s->code_offset; };
  write_publics(defined_functions, 0, 7, [](const symbol*) { return 1; }, code_address);
  write_publics(public_list, dgroup, 7, [](const symbol*) { return 2; },
                [](const symbol* s) { return s->offset + area_base[8]; });
  write_publics(readonly_public_list, dgroup, 7, [](const symbol*) { return 3; },
                [](const symbol* s) { return s->offset; });
  write_publics(named_segment_functions, 0, 8, code_segment_index, code_address);
  write_publics(named_public_list, 0, 8, data_segment_index, [](const symbol* s) { return s->offset; });
  write_publics(seg16_public_list, 0, 7, [](const symbol* s) { return seg16_index(seg16_data, s); },
                [](const symbol* s) { return s->offset; });
  write_publics(entry16_list, 0, 7, [](const symbol* s) { return seg16_index(seg16_code, s); }, code_address);

  // EXTDEF: list 1, list 2 and the additional name in one run.
  bytes b;
  auto add_extdef = [&](const std::string& name, uint32_t type) {
    size_t length = name.size() > 255 ? 255 : name.size();
    if (!b.empty() && b.size() + 2 + length > 1020) {
      emit(0x8c, b);
      b.clear();
    }
    put_cstr(b, name);
    put_index(b, type);
  };
  for (const symbol_list* list : {&external_variables, &external_functions})
    for (int32_t i = 0; i <= list->count; ++i) add_extdef(sym_name(list->entries[i]), list->entries[i]->debug_type);
  if (additional_external) add_extdef(obj_additional_name, 0);
  if (!b.empty()) emit(0x8c, b);

  // Weak externals: pairs of external indexes.
  b.clear();
  for (int32_t i = 0; i < unit.pair_count; ++i) {
    symbol* weak = stream_symbol(unit.pairs[i].number);
    symbol* fallback = stream_symbol(unit.pairs[i].value);
    int32_t w = weak != nullptr ? external_index(weak) : 0, d = fallback != nullptr ? external_index(fallback) : 0;
    // Both sides of a weak pair must have external indexes; a symbol that is missing or has no
    // index is an internal error.
    if (w <= 0 || d <= 0) internal_error(__LINE__);
    if (!b.empty() && b.size() + 4 > 1020) {
      b.insert(b.begin(), {0x40, 0xa8});
      emit(0x88, b);
      b.clear();
    }
    put_index(b, static_cast<uint32_t>(w));
    put_index(b, static_cast<uint32_t>(d));
  }
  if (!b.empty()) {
    b.insert(b.begin(), {0x40, 0xa8});
    emit(0x88, b);
  }

  // COMDEF: FAR and "@BSS" FAR communals, then NEAR and the unit's "@BSS".
  auto add_comdef = [&](const std::string& name, int32_t extra, const bytes& tail, uint32_t type) {
    size_t length = name.size() > 255 ? 255 : name.size();
    if (!b.empty() && b.size() + static_cast<size_t>(extra) + length > 1020) {
      emit(0xb0, b);
      b.clear();
    }
    put_cstr(b, name);
    put_index(b, type);
    b.insert(b.end(), tail.begin(), tail.end());
  };
  auto far_size = [](uint32_t size) {
    // Element size in the communal length form: 81 + 2 bytes up to 64 KB - 1,
    // 84 + 3 bytes and 88 + 4 bytes beyond, so no size is cut.
    bytes t{0x61, 0x01};
    if (size <= 0xffff) {
      put8(t, 0x81);
      put16(t, size);
    } else if (size <= 0xffffff) {
      put8(t, 0x84);
      put16(t, size);
      put8(t, size >> 16);
    } else {
      put8(t, 0x88);
      put32(t, size);
    }
    return t;
  };
  b.clear();
  for (int32_t i = 0; i <= seg16_communal_list.count; ++i) {
    symbol* sym = seg16_communal_list.entries[i];
    add_comdef(sym_name(sym), 9, far_size(static_cast<uint32_t>(sym->size)), sym->debug_type);
  }
  PTIB tib = nullptr;
  PPIB pib = nullptr;
  DosGetInfoBlocks(&tib, &pib);
  uint32_t pid = pib != nullptr ? static_cast<uint32_t>(pib->pib_ulpid) : 0;
  // One "@BSS" communal per entry, named from the process id plus its position, so pid 40 gives
  // @BSS40 and @BSS41; the size comes from the 16-bit segment of the entry's symbol.
  for (int32_t i = 0; i <= seg16_uninit_list.count; ++i) {
    const symbol* first = seg16_uninit_list.entries[i];
    uint32_t size = static_cast<uint32_t>(seg16_uninit.entries[first->named_segment].size);
    add_comdef("@BSS" + std::to_string(pid + static_cast<uint32_t>(i)), 13, far_size(size), 0);
  }
  if (!b.empty()) emit(0xb0, b);
  b.clear();
  for (int32_t i = 0; i <= communal_list.count; ++i) {
    symbol* sym = communal_list.entries[i];
    bytes t{0x62, 0x88};
    put32(t, static_cast<uint32_t>(sym->size));
    add_comdef(sym_name(sym), 9, t, sym->debug_type);
  }
  // The unit "@BSS" communal comes last among the COMDEFs, which is where unit_bss_index places
  // it.
  if (uninitialised_size > 0) {
    bytes t{0x62, 0x88};
    put32(t, static_cast<uint32_t>(uninitialised_size));
    add_comdef(unit_bss_name(), 13, t, 0);
  }
  if (!b.empty()) emit(0xb0, b);

  // COMENT class C0: the positions among the COMDEF entries (FAR, "@BSS"
  // FAR, NEAR) of the communals whose stream record carries the object
  // writer's flag (stream_flags bit 2).
  b.clear();
  auto c0_comment = [&]() {
    b.insert(b.begin(), {0x40, 0xc0});
    emit(0x88, b);
    b.clear();
  };
  auto flag_position = [&](const symbol* sym, int32_t position) {
    if ((sym->stream_flags & SF_OBJ_FLAG) == 0) return;
    if (b.size() + 2 > 1020) c0_comment();
    put_index(b, static_cast<uint32_t>(position));
  };
  for (int32_t i = 0; i <= seg16_communal_list.count; ++i) flag_position(seg16_communal_list.entries[i], i + 1);
  // Positions count from 1: two FAR communals and one "@BSS" FAR give a near_first of 3, so the
  // first NEAR communal is position 4.
  int32_t near_first = seg16_communal_list.count + 1 + seg16_uninit_list.count + 1;
  for (int32_t i = 0; i <= communal_list.count; ++i) flag_position(communal_list.entries[i], near_first + i + 1);
  if (!b.empty()) c0_comment();

  // COMDAT variables are referred to through EXTDEFs of their own, counted
  // after the unit's "@BSS" communal.
  b.clear();
  for (const symbol_list* list : {&comdat_list, &readonly_comdat_list, &named_comdat_list})
    for (int32_t i = 0; i <= list->count; ++i) add_extdef(sym_name(list->entries[i]), list->entries[i]->debug_type);
  if (!b.empty()) emit(0x8c, b);
}

// ---- data fix-ups ----

struct subrecord_sink {
  bytes subrecords;
  void add(const bytes& sub) {
    // Flushes before a subrecord would take the record past 1024 bytes, or once it already holds
    // 1014 or more.
    if (!subrecords.empty() && (subrecords.size() + 1 > 1014 || subrecords.size() + sub.size() > 1024)) flush();
    subrecords.insert(subrecords.end(), sub.begin(), sub.end());
  }
  void flush() {
    if (!subrecords.empty()) emit(0x9d, subrecords);
    subrecords.clear();
  }
};

// One data fix-up subrecord; `position` is the field's place in the record's data.
bytes data_fixup(const fixup_entry& f, int32_t position) {
  // The fix-up kind picks the locat byte, and the 10-bit position is split between it and the next
  // byte: kind 0 at 0x123 gives 0xe5 0x23. Field widths are 4 bytes for kinds 0 and 1, 6 for kind
  // 2 and 2 for kind 3.
  static const uint8_t kLocat[4] = {0xe4, 0xcc, 0xec, 0xc8};
  if (f.kind > 3 || position < 0 || position > 1023) internal_error(__LINE__);
  bytes s;
  put8(s, static_cast<uint32_t>(kLocat[f.kind] | (position >> 8)));
  put8(s, static_cast<uint32_t>(position & 0xff));
  symbol* t = f.target;
  if (t == nullptr) {
    if (f.kind == 3) {
      // The selector word after an integer in a 16:32 pointer: the data
      // segment's (frame thread 1, FLAT; target thread 1, DATA32), as the
      // conversion of an integer made at run time gives it.
      put8(s, 0x9d);
      return s;
    }
    // Without a target, the fix-up refers to its source symbol.
    t = f.source;
    if (t == nullptr) internal_error(__LINE__);
  }
  uint8_t frame = f.kind == 1 ? 0x80 : 0x90;
  auto with_disp = [&](uint8_t fixdat, int64_t datum, int64_t disp) {
    put8(s, fixdat);
    if (datum >= 0) put_index(s, static_cast<uint32_t>(datum));
    put32(s, static_cast<uint32_t>(disp));
  };
  // A zero addend uses the form without a displacement.
  auto external = [&](int32_t index, int32_t addend, uint8_t external_frame) {
    // A non-zero addend keeps its displacement.
    if (index <= 0) internal_error(__LINE__);
    if (addend != 0) {
      with_disp(static_cast<uint8_t>(external_frame | 0x02), index, addend);
    } else {
      put8(s, static_cast<uint8_t>(external_frame | 0x06));
      put_index(s, static_cast<uint32_t>(index));
    }
  };
  int64_t addend = f.addend;
  uint8_t kind = t->storage_class;
  int16_t cls = t->segment;
  // Kind 5 in classes 7 and 16 is handled like a communal.
  if (kind == 5 && (cls == 7 || cls == 16)) kind = 4;
  switch (kind) {
    case 4:
    case 7:
      switch (cls) {
        case 8: case 1: case 2:
          // Classes 8, 1 and 2 lie in DATA32 and classes 3, 5 and 6 in CONST32, each at its area
          // base plus the symbol offset; class 11 starts at CONST32 offset 0.
          with_disp(static_cast<uint8_t>(frame | 0x09), -1, addend + t->offset + area_base[cls]);
          return s;
        case 3: case 5: case 6:
          with_disp(static_cast<uint8_t>(frame | 0x0a), -1, addend + t->offset + area_base[cls]);
          return s;
        case 11:
          with_disp(static_cast<uint8_t>(frame | 0x0a), -1, addend + t->offset);
          return s;
        case 10:
          with_disp(frame, data_segment_index(t), t->offset + addend);
          return s;
        case 12: case 17:
          with_disp(frame, seg16_index(seg16_data, t), t->offset + addend);
          return s;
        case 15:
          // Class 15 takes the frame byte that the other classes do not use for this kind.
          with_disp(f.kind == 1 ? 0x90 : 0x80, seg16_index(seg16_literal, t), t->offset + addend);
          return s;
        case 4:
          // Uninitialised class 4 data is reached through the unit "@BSS" communal, with the
          // symbol offset as displacement.
          with_disp(static_cast<uint8_t>(frame | 0x02), counts().unit_bss_index(), t->offset + addend);
          return s;
        case 14:
          with_disp(static_cast<uint8_t>(frame | 0x02), counts().bss_far_base() + t->list_index, t->offset + addend);
          return s;
        case 7: case 16:
          external(external_index(t), f.addend, frame);
          return s;
        default:
          internal_error(__LINE__);
      }
    case 5:
      if (cls >= 18 && cls <= 20) {
        external(comdat_variable_index(t), f.addend, frame);
        return s;
      }
      internal_error(__LINE__);
    case 6:
      external(external_index(t), f.addend, frame);
      return s;
    case 10:
      // An external function is reached through FLAT for every field type,
      // a 16:16 pointer too.
      external(external_index(t), f.addend, 0x90);
      return s;
    case 9:
    case 11: {
      bool named = t->named_segment > 0 && t->named_segment < unit.code_segment_count;
      int32_t index = named ? code_fields(t->named_segment).index : 1;
      // Kind 1 writes explicit frame and target segment indexes with a 32-bit displacement; kind 3
      // refers only to the segment, using the named index or the default byte.
      if (f.kind == 1) {
        put8(s, 0x00);
        put_index(s, static_cast<uint32_t>(index));
        put_index(s, static_cast<uint32_t>(index));
        put32(s, static_cast<uint32_t>(t->code_offset + addend));
      } else if (f.kind == 3) {
        if (named) {
          put8(s, 0x94);
          put_index(s, static_cast<uint32_t>(index));
        } else {
          put8(s, 0x9c);
        }
      } else if (named) {
        with_disp(0x90, index, t->code_offset + addend);
      } else {
        with_disp(0x98, -1, t->code_offset + addend);
      }
      return s;
    }
    case 92: {
      bool named = t->named_segment > 0 && t->named_segment < unit.code_segment_count;
      if (named) with_disp(0x90, code_fields(t->named_segment).index, t->code_offset + addend);
      else with_disp(0x98, -1, t->code_offset + addend);
      return s;
    }
    default:
      internal_error(__LINE__);
  }
}

// The fix-ups of `rec` whose fields lie in [from, from + count) of `data`.
void write_data_fixups(const data_record* rec, const uint8_t* data, int32_t from, int32_t count) {
  // Positions are relative to `from`, so each piece's fix-ups stay within the 0-1023 range that
  // data_fixup checks.
  if (rec->fixups == nullptr) return;
  subrecord_sink sink;
  for (const fixup_entry* f = rec->fixups->first; f != nullptr; f = f->next) {
    int32_t at = static_cast<int32_t>(f->location - data);
    if (at < from || at >= from + count) continue;
    sink.add(data_fixup(*f, at - from));
  }
  sink.flush();
}

int32_t data_length(const data_record* rec, const uint8_t* data) {
  // last is the final byte written, so a record from content to content + 10 is 11 bytes long; a
  // null last means 0.
  return rec->last == nullptr ? 0 : static_cast<int32_t>(rec->last - data + 1);
}

// ---- COMDAT records ----

uint8_t comdat_align(const symbol* sym) {
  // Alignments other than 1, 2, 4, 8 and 16 are internal errors.
  switch (sym->align) {
    case 1: return 0x01;
    case 2: return 0x02;
    case 4: return 0x05;
    case 8: case 16: return 0x03;
    default: internal_error(__LINE__);
  }
}

// A split point at or before `limit` that cuts through no fix-up field.
int32_t split_point(const data_record* rec, const uint8_t* data, int32_t from, int32_t limit) {
  // The cut moves back to the start of any fix-up field that crosses it, and the pass repeats
  // because the new cut may cross another field. A field starting at `from` is never chosen: limit
  // 1000 with a 4-byte field at 998 gives 998.
  int32_t cut = limit;
  if (rec->fixups == nullptr) return cut;
  for (bool moved = true; moved;) {
    moved = false;
    for (const fixup_entry* f = rec->fixups->first; f != nullptr; f = f->next) {
      int32_t at = static_cast<int32_t>(f->location - data);
      int32_t width = f->kind == 1 || f->kind == 0 ? 4 : f->kind == 2 ? 6 : 2;
      if (at < cut && at + width > cut && at > from) {
        cut = at;
        moved = true;
      }
    }
  }
  return cut;
}

void write_comdat_list(const data_chain& chain, const symbol_list& list, int which) {
  int32_t next_symbol = 0;
  symbol* sym = nullptr;
  for (const data_record* rec = chain.head; rec != nullptr; rec = rec->next) {
    // A record with flag bit 0 continues the previous symbol's COMDAT; any other record takes the
    // list's next symbol, and running out of symbols is an internal error.
    if ((rec->comdat_flags & 1) == 0 || sym == nullptr) {
      if (next_symbol > list.count) internal_error(__LINE__);
      sym = list.entries[next_symbol++];
    }
    const uint8_t* data = rec->comdat_start != nullptr ? rec->comdat_start : rec->content;
    int32_t length = data_length(rec, data);
    std::string name = sym_name(sym);
    bool iterated = (rec->comdat_flags & 2) != 0;
    int32_t from = 0;
    bool first = true;
    do {
      bytes b;
      // Every piece after the first sets bit 0, the continuation flag, and its offset moves on by
      // `from`.
      put8(b, static_cast<uint32_t>(rec->comdat_flags | (first ? 0 : 1)));
      put8(b, which == 1 ? 0x24 : 0x20);
      put8(b, comdat_align(sym));
      put32(b, static_cast<uint32_t>(rec->offset + from));
      put_index(b, sym->debug_type);
      // Read-only COMDATs name the group (DGROUP, or 0 with a data prefix) and CONST32; named ones
      // name their data segment; the others name none.
      if (which == 2) {
        put_index(b, obj_data_prefix.empty() ? 2 : 0);
        put_index(b, 3);
      } else if (which == 3) {
        put_index(b, 0);
        put_index(b, static_cast<uint32_t>(data_segment_index(sym)));
      }
      put_cstr(b, name);
      // Pieces of at most 1024 bytes of contents; fix-up positions stay
      // below 1024 in each.
      int32_t room = 1024 - static_cast<int32_t>(b.size());
      // An iterated record goes in one piece, since its bytes cannot be cut.
      int32_t count = iterated ? length - from : std::min(length - from, room);
      if (!iterated && from + count < length) count = split_point(rec, data, from, from + count) - from;
      // When no cut without a crossed field is found, the piece takes the room as it is.
      if (count <= 0) count = std::min(length - from, room);
      b.insert(b.end(), data + from, data + from + count);
      emit(0xc3, b);
      write_data_fixups(rec, data, from, count);
      from += count;
      first = false;
    } while (from < length);
  }
}

// ---- data records ----

void write_data_node(const data_record* rec, int32_t segment, int32_t base) {
  int32_t length = data_length(rec, rec->content);
  if (length <= 0) return;
  bytes b;
  put_index(b, static_cast<uint32_t>(segment));
  put32(b, static_cast<uint32_t>(rec->offset + base));
  b.insert(b.end(), rec->content, rec->content + length);
  emit(rec->iterated ? 0xa3 : 0xa1, b);
  write_data_fixups(rec, rec->content, 0, length);
}

// ---- data written over earlier data ----
//
// A write behind a chain's high-water mark starts a record of its own, and
// its bytes may lie where an earlier record of the chain already put bytes:
// the zeros of a gap the earlier writes filled, or an earlier value of the
// same bytes. The later record's bytes are the data. So that no byte of a
// segment is written twice, an earlier record is then written without the
// bytes a later one holds: what is left of it as plain data records (split
// at 1024 bytes and never through a fix-up field), runs of one repeated
// pattern as an iterated record; a fix-up whose field a later record
// covers whole goes with the earlier bytes, one covered in part is an
// internal error (message 6).

// `pattern` (length bytes) repeated `repeat` times from segment offset `at`.
struct data_piece {
  int64_t at;
  int32_t length;
  int64_t repeat;
  const uint8_t* pattern;
};

// Reads iterated blocks from p (at most `count` of them, or up to `end`
// when count is negative); false when they run past the content.
bool read_blocks(const uint8_t*& p, const uint8_t* end, int64_t count, int64_t& at, std::vector<data_piece>& out,
                 int depth) {
  // A block is a 32-bit repeat count and a 16-bit block count. Count 0 is followed by a length
  // byte and that many pattern bytes; otherwise nested blocks follow. Nesting deeper than 4, or a
  // block running past `end`, fails.
  for (int64_t k = 0; count < 0 ? p < end : k < count; ++k) {
    if (end - p < 6 || depth > 4) return false;
    uint32_t repeat = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
    uint16_t blocks = static_cast<uint16_t>(p[4] | p[5] << 8);
    p += 6;
    if (blocks == 0) {
      if (end - p < 1 || end - p - 1 < p[0]) return false;
      int32_t length = p[0];
      // For example, repeat 3 of a two-byte pattern at offset 100 gives piece {100, 2, 3}, and
      // `at` moves to 106.
      out.push_back(data_piece{at, length, repeat, p + 1});
      at += static_cast<int64_t>(length) * repeat;
      p += 1 + length;
      continue;
    }
    std::vector<data_piece> inner;
    int64_t inner_at = 0;
    if (!read_blocks(p, end, blocks, inner_at, inner, depth + 1)) return false;
    // Nested blocks are read from 0, and each repetition copies them shifted by the nested span:
    // repeat 2 with span 5 places copies at `at` and `at` + 5.
    for (uint32_t r = 0; r < repeat; ++r)
      for (const data_piece& piece : inner) out.push_back(data_piece{at + r * inner_at + piece.at, piece.length,
                                                                     piece.repeat, piece.pattern});
    at += inner_at * repeat;
  }
  return true;
}

std::vector<data_piece> record_pieces(const data_record* rec) {
  std::vector<data_piece> out;
  int32_t length = data_length(rec, rec->content);
  if (length <= 0) return out;
  if (!rec->iterated) {
    out.push_back(data_piece{rec->offset, length, 1, rec->content});
    return out;
  }
  const uint8_t* p = rec->content;
  int64_t at = rec->offset;
  // A malformed iterated record is an internal error.
  if (!read_blocks(p, rec->content + length, -1, at, out, 0)) internal_error(__LINE__);
  return out;
}

int32_t fixup_width(const fixup_entry& f) { return f.kind == 0 || f.kind == 1 ? 4 : f.kind == 2 ? 6 : 2; }

// Data records of one segment written piece by piece.
class data_writer {
 public:
  data_writer(int32_t segment, int32_t base) : segment_(segment), base_(base) {}
  ~data_writer() = default;

  void plain(int64_t at, const uint8_t* bytes_at, int32_t count) {
    // Bytes continuing the current run are appended; a gap flushes the run and starts a new one.
    if (start_ < 0 || at != start_ + static_cast<int64_t>(data_.size())) {
      flush();
      start_ = at;
    }
    data_.insert(data_.end(), bytes_at, bytes_at + count);
  }
  void fixup(int64_t at, const fixup_entry* f) { fixups_.emplace_back(at, f); }
  void iterated(int64_t at, const uint8_t* pattern, int32_t length, int64_t repeat) {
    // Pending plain bytes go out first, so records keep their offset order; this writes one block
    // with a zero nested count, then the pattern length and pattern.
    flush();
    bytes b;
    put_index(b, static_cast<uint32_t>(segment_));
    put32(b, static_cast<uint32_t>(at + base_));
    put32(b, static_cast<uint32_t>(repeat));
    put8(b, 0);
    put8(b, 0);
    put8(b, static_cast<uint32_t>(length));
    b.insert(b.end(), pattern, pattern + length);
    emit(0xa3, b);
  }
  void flush() {
    size_t from = 0;
    while (from < data_.size()) {
      // Chunks of at most 1024 bytes, moved back to the start of any fix-up field that crosses the
      // cut, as split_point does.
      size_t cut = std::min(data_.size(), from + 1024);
      for (bool moved = true; moved && cut < data_.size();) {
        moved = false;
        for (const auto& [at, f] : fixups_) {
          int64_t field = at - start_;
          if (field > static_cast<int64_t>(from) && field < static_cast<int64_t>(cut) &&
              field + fixup_width(*f) > static_cast<int64_t>(cut)) {
            cut = static_cast<size_t>(field);
            moved = true;
          }
        }
      }
      bytes b;
      put_index(b, static_cast<uint32_t>(segment_));
      put32(b, static_cast<uint32_t>(start_ + static_cast<int64_t>(from) + base_));
      b.insert(b.end(), data_.begin() + static_cast<std::ptrdiff_t>(from), data_.begin() + static_cast<std::ptrdiff_t>(cut));
      emit(0xa1, b);
      subrecord_sink sink;
      for (const auto& [at, f] : fixups_) {
        int64_t field = at - start_;
        if (field >= static_cast<int64_t>(from) && field < static_cast<int64_t>(cut))
          sink.add(data_fixup(*f, static_cast<int32_t>(field - static_cast<int64_t>(from))));
      }
      sink.flush();
      from = cut;
    }
    data_.clear();
    fixups_.clear();
    // start_ -1 marks the writer as empty, so the next plain call starts a new run.
    start_ = -1;
  }

 private:
  int32_t segment_, base_;
  int64_t start_ = -1;
  bytes data_;
  std::vector<std::pair<int64_t, const fixup_entry*>> fixups_;
};

// The part [from, to) of a record's pieces that no later record covers.
void write_record_part(data_writer& w, const data_record* rec, const std::vector<data_piece>& pieces, int64_t from,
                       int64_t to) {
  for (const data_piece& piece : pieces) {
    if (piece.length == 0) continue;
    const int64_t end = piece.at + piece.length * piece.repeat;
    int64_t a = std::max(from, piece.at), b = std::min(to, end);
    if (a >= b) continue;
    // The piece's fix-ups (fields inside its pattern) at every repetition.
    std::vector<const fixup_entry*> own;
    if (rec->fixups != nullptr)
      for (const fixup_entry* f = rec->fixups->first; f != nullptr; f = f->next)
        if (f->location >= piece.pattern && f->location < piece.pattern + piece.length) own.push_back(f);
    // The first whole repetition at or after a: a piece at 100 of length 4 with a = 102 gives 104,
    // and b = 130 leaves 6 whole repetitions.
    int64_t first_whole = piece.at + (a - piece.at + piece.length - 1) / piece.length * piece.length;
    int64_t whole = first_whole < b ? (b - first_whole) / piece.length : 0;
    auto bytes_of = [&](int64_t x, int64_t y) {  // plain bytes of [x, y) with the fix-ups wholly inside
      while (x < y) {
        int64_t in = (x - piece.at) % piece.length;
        int64_t n = std::min<int64_t>(y - x, piece.length - in);
        w.plain(x, piece.pattern + in, static_cast<int32_t>(n));
        for (const fixup_entry* f : own) {
          int64_t field = x - in + (f->location - piece.pattern);
          // A fix-up is written only when its field lies wholly in both this stretch and the kept
          // range.
          if (field >= x && field + fixup_width(*f) <= x + n && field >= a && field + fixup_width(*f) <= b)
            w.fixup(field, f);
          // A later record over part of an address: no record can hold
          // the address with some of its bytes replaced.
          else if (field < b && field + fixup_width(*f) > a)
            internal_error(__LINE__);
        }
        x += n;
      }
    };
    // An iterated record is used only without fix-ups, with at least two whole repetitions, and
    // for more than 16 bytes; the partial ends go out as plain bytes.
    if (own.empty() && whole >= 2 && whole * piece.length > 16) {
      bytes_of(a, first_whole);
      w.iterated(first_whole, piece.pattern, piece.length, whole);
      bytes_of(first_whole + whole * piece.length, b);
    } else {
      bytes_of(a, b);
    }
  }
}

// Spans run from each record's offset to the end of its furthest piece; after sorting by start, an
// overlap anywhere shows up between neighbours.
bool records_overlap(const data_record* from, const data_record* to) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const data_record* rec = from; rec != nullptr && rec != to; rec = rec->next) {
    if (data_length(rec, rec->content) <= 0) continue;
    std::vector<data_piece> pieces = record_pieces(rec);
    int64_t end = rec->offset;
    for (const data_piece& piece : pieces) end = std::max(end, piece.at + piece.length * piece.repeat);
    spans.emplace_back(rec->offset, end);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return true;
  return false;
}

void write_chain(const data_record* from, const data_record* to, int32_t segment, int32_t base) {
  // Without overlap every record is written whole, as it stands.
  if (!records_overlap(from, to)) {
    for (const data_record* rec = from; rec != nullptr && rec != to; rec = rec->next) write_data_node(rec, segment, base);
    return;
  }
  std::vector<const data_record*> records;
  for (const data_record* rec = from; rec != nullptr && rec != to; rec = rec->next) records.push_back(rec);
  // From the last record back: what the later records cover, as disjoint
  // [start, end) spans by start.
  std::map<int64_t, int64_t> covered;
  std::vector<std::vector<std::pair<int64_t, int64_t>>> kept(records.size());
  for (size_t i = records.size(); i-- > 0;) {
    const data_record* rec = records[i];
    std::vector<data_piece> pieces = record_pieces(rec);
    for (const data_piece& piece : pieces) {
      int64_t a = piece.at, b = piece.at + piece.length * piece.repeat;
      if (a >= b) continue;
      // [a, b) minus the covered spans
      int64_t x = a;
      // Starts past the covered span that begins at or before a, when that span reaches into [a,
      // b).
      auto it = covered.upper_bound(a);
      if (it != covered.begin()) {
        auto before = std::prev(it);
        if (before->second > x) x = before->second;
      }
      // Walks the covered spans from x and keeps the gaps between them inside [a, b).
      for (; x < b; ++it) {
        int64_t next = it == covered.end() ? b : std::min(b, it->first);
        if (next > x) kept[i].emplace_back(x, next);
        if (it == covered.end()) break;
        x = std::max(x, it->second);
      }
      // add [a, b) to the covered spans
      int64_t na = a, nb = b;
      // Merges [a, b) with every span it overlaps or touches: {[0,10), [20,30)} plus [5,25)
      // becomes {[0,30)}.
      auto j = covered.lower_bound(a);
      if (j != covered.begin() && std::prev(j)->second >= a) j = std::prev(j);
      while (j != covered.end() && j->first <= nb) {
        na = std::min(na, j->first);
        nb = std::max(nb, j->second);
        j = covered.erase(j);
      }
      covered[na] = nb;
    }
  }
  data_writer w(segment, base);
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<data_piece> pieces = record_pieces(records[i]);
    int64_t whole = 0;
    for (const data_piece& piece : pieces) whole += piece.length * piece.repeat;
    int64_t kept_bytes = 0;
    for (const auto& [a, b] : kept[i]) kept_bytes += b - a;
    // A record that no later record covers is written whole, keeping its iterated form; any other
    // record is written as its kept parts.
    if (kept_bytes == whole) {
      w.flush();
      write_data_node(records[i], segment, base);
      continue;
    }
    for (const auto& [a, b] : kept[i]) write_record_part(w, records[i], pieces, a, b);
    w.flush();
  }
}

void write_data_records() {
  for (const direct_record& rec : init_records) {
    // Initialised bytes go to DATA32 (segment index 2) at their running offsets.
    bytes b{0x02};
    put32(b, static_cast<uint32_t>(rec.offset));
    b.insert(b.end(), rec.data.begin(), rec.data.end());
    emit(0xa1, b);
  }
  // DATA32 holds classes 8, 1 and 2 at their area bases. CONST32 holds class 11, then the class 5
  // literals (the literal chain up to class5_last), class 3, and then the class 6 literals after
  // it.
  for (int cls : {8, 1, 2}) write_chain(chains[cls].head, nullptr, 2, area_base[cls]);
  write_chain(chains[11].head, nullptr, 3, 0);
  // Without class 5 records the whole literal chain is class 6, and the class 5 call gets an empty
  // range.
  const data_record* class6_first = class5_last != nullptr ? class5_last->next : literal_chain.head;
  write_chain(class5_last != nullptr ? literal_chain.head : nullptr, class6_first, 3, area_base[5]);
  write_chain(chains[3].head, nullptr, 3, area_base[3]);
  write_chain(class6_first, nullptr, 3, area_base[6]);
  for (int32_t j = 1; j <= named_data_count(); ++j)
    write_chain(user_segments[j].chain.head, nullptr, user_segments[j].index, 0);
  for (const seg16_table* t : {&seg16_data, &seg16_literal})
    for (int32_t k = 0; k <= t->current; ++k) write_chain(t->entries[k].chain.head, nullptr, t->entries[k].index, 0);
}

void write_modend() {
  symbol* entry = obj_entry_symbol;
  if (entry == nullptr) {
    // Without an entry point only the main-program flag byte is written; with one, the start
    // address follows, in its named code segment or the default one.
    emit(0x8b, bytes{static_cast<uint8_t>(obj_main_program ? 0x81 : 0x01)});
    return;
  }
  bytes b{0xc1};
  bool named = entry->named_segment > 0 && entry->named_segment < unit.code_segment_count;
  if (named) {
    put8(b, 0x90);
    put_index(b, static_cast<uint32_t>(code_fields(entry->named_segment).index));
  } else {
    put8(b, 0x98);
  }
  put32(b, static_cast<uint32_t>(entry->code_offset));
  emit(0x8b, b);
}

}  // namespace

int32_t obj_symbols_size = 0;
int32_t obj_types_size = 0;

const char* object_name_of(symbol* sym, int32_t* length) {
  const char* text = symbol_is_numbered(sym) ? label_name(sym) : symbol_name(sym);
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  if (n > 255) {
    ErrSet(KQEMITB, 28, SEV_WARNING, __LINE__, 0);
    n = 255;
  }
  *length = static_cast<int32_t>(n);
  return text;
}

void add_data_bytes(const uint8_t* data, int32_t length, int32_t kind) {
  if (length < 0) internal_error(__LINE__);
  if (kind == 1) {
    // More than 1024 initialised bytes in one call is fatal, and a text longer than 255 bytes is
    // cut with a warning.
    if (length > kInitLimit) il_fatal(KQEMIT, 6, __LINE__);
    if (length == 0) return;
    bool any = !init_records.empty();
    int32_t count = any ? static_cast<int32_t>(init_records.back().data.size()) : 0;
    if (needs_new_record(&init_cursor, &init_end, count, any, length, kInitLimit, kInitHeader, kInitBuffer))
      init_records.push_back({init_running, {}});
    init_records.back().data.insert(init_records.back().data.end(), data, data + length);
    init_running += length;
    return;
  }
  if (length > kTextLimit) {
    ErrSet(KQEMIT, 28, SEV_WARNING, __LINE__, 0);
    length = kTextLimit;
  }
  if (length == 0) return;
  bool any = !exestr_texts.empty();
  int32_t count = any ? static_cast<int32_t>(exestr_texts.back().size()) : 0;
  if (needs_new_record(&text_cursor, &text_end, count, any, length, kTextLimit, kTextHeader, kTextBuffer))
    exestr_texts.emplace_back();
  exestr_texts.back().append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

void add_export(int32_t number, int32_t ordinal, int32_t length, const char* text) {
  // A null text or a length of zero or less gives an empty name.
  exports.push_back({number, ordinal, std::string(text != nullptr && length > 0 ? text : "", length > 0 ? static_cast<size_t>(length) : 0)});
}

void add_import(int32_t number, int32_t ordinal, const char* module, int32_t module_length, const char* entry,
                int32_t entry_length) {
  imports.push_back({number, ordinal,
                     std::string(module != nullptr ? module : "", module != nullptr && module_length > 0 ? static_cast<size_t>(module_length) : 0),
                     std::string(entry != nullptr ? entry : "", entry != nullptr && entry_length > 0 ? static_cast<size_t>(entry_length) : 0)});
}

// The unit comment keeps 8-bit lengths: a longer text is cut to 255 bytes.
void set_unit_comment(const char* first, int32_t first_length, const char* second, int32_t second_length) {
  auto take = [](std::string& into, const char* text, int32_t length) {
    if (length > 255) {
      ErrSet(KQEMIT, 28, SEV_WARNING, __LINE__, 0);
      length = 255;
    }
    into.assign(text != nullptr && length > 0 ? text : "", length > 0 ? static_cast<size_t>(length) : 0);
  };
  take(comment_first, first, first_length);
  take(comment_second, second, second_length);
}

namespace {

// What the unit's records say of the module as a whole: the program entry
// point (unit value 0, a symbol number; 0 = none), the YMR2 value (unit
// value 5), the main-program flag (a defined function marked by the symbol
// stream), the additional external name (the module text) and the code and
// data segment name prefixes (the first and second module-header texts).
void take_unit_globals() {
  obj_main_program = object_flag_defined;
  obj_ymr2_value = static_cast<uint32_t>(unit.value_kind5);
  obj_entry_symbol = nullptr;
  if (unit.value_kind0 != 0) {
    symbol* entry = stream_symbol(unit.value_kind0);
    // The entry point must be a function defined in this module.
    if (entry == nullptr || entry->type != 14 || entry->storage_class != 9) il_fatal(KQEMITB, 6, __LINE__);
    obj_entry_symbol = entry;
  }
  // Each text is cut to 255 bytes without a warning.
  obj_additional_name.assign(unit.module_text, std::min<size_t>(unit.module_text_length, 255));
  obj_code_prefix.assign(unit.header_text[0], std::min<size_t>(unit.header_text_length[0], 255));
  obj_data_prefix.assign(unit.header_text[1], std::min<size_t>(unit.header_text_length[1], 255));
}

}  // namespace

namespace {

// 3 segments, plus 3 for target 100 and 2 for debug output: both give 8.
int32_t fixed_segment_count() { return 3 + (target100() ? 3 : 0) + (debug_on() ? 2 : 0); }

// The named code and data segments and the 16-bit items follow the fixed
// segments in SEGDEF order.
void number_segments() {
  fixed_segments = fixed_segment_count();
  int32_t next = fixed_segments + 1;
  for (int32_t i = 0; i < unit.code_segment_count; ++i) {
    code_segment_fields f = code_fields(i);
    f.index = i == 0 ? 1 : next++;
    set_code_fields(i, f);
  }
  for (int32_t j = 1; j <= named_data_count(); ++j) user_segments[j].index = static_cast<uint16_t>(next++);
  for (seg16_table* t : {&seg16_data, &seg16_literal, &seg16_uninit, &seg16_code})
    for (int32_t k = 0; k <= t->current; ++k) t->entries[k].index = static_cast<uint16_t>(next++);
}

}  // namespace

bool segments_named = false;

// Any index above 3 records that a segment whose number depends on the fixed count has been used.
int32_t obj_named_index(int32_t index) {
  if (index > 3) segments_named = true;
  return index;
}

// Called again when options may have changed; renumbering is allowed only while nothing has used a
// number that would move.
void obj_follow_fixed_segments() {
  if (!unit_begun || fixed_segment_count() == fixed_segments) return;
  // Records already written name the segments by their old numbers, and
  // debug records (written or waiting) their debug segments: only code in
  // the first three segments, whose numbers stay, leaves them free.
  if (segments_named || types_written) internal_error(__LINE__);
  number_segments();
}

void obj_begin_unit() {
  take_unit_globals();
  int32_t processor = options[77];
  // Processor 4 gives 16-byte alignment with mask 15, processor 5 gives 16 with mask 7, and any
  // other gives 4 with mask 3.
  unit_alignment = processor == 4 || processor == 5 ? 16 : 4;
  alignment_mask = processor == 4 ? 15 : processor == 5 ? 7 : 3;
  additional_external = options[68] != 0 || (options[101] == 0 && obj_main_program);

  int32_t a = unit_alignment;
  initialised_bytes = init_running;
  std::memset(area_base, 0, sizeof area_base);
  // Areas follow the initialised bytes in DATA32, each rounded up: 10 initialised bytes with
  // alignment 4 put class 8 at 12, and a class 8 size of 5 puts class 1 at 20.
  area_base[8] = round_to(initialised_bytes, a);
  area_base[1] = round_to(static_cast<int64_t>(area_base[8]) + running_size[8], a);
  area_base[2] = round_to(static_cast<int64_t>(area_base[1]) + running_size[1], a);
  data32_end = area_base[2] + running_size[2];
  area_base[11] = 0;
  class5_size = literal_size;
  class5_last = literal_chain.tail;
  // CONST32 holds class 11 from 0, then class 5, class 3 and class 6, each rounded to the
  // alignment.
  area_base[5] = round_to(running_size[11], a);
  area_base[3] = round_to(static_cast<int64_t>(area_base[5]) + class5_size, a);
  area_base[6] = round_to(static_cast<int64_t>(area_base[3]) + running_size[3], a);
  // Items defined from here on (the code generator's constants) are laid out
  // in class 6, from offset 0.
  literal_size = 0;
  literal_segment_code = 6;
  literal_chain.current = nullptr;

  obj_make_body_buffers();
  code_record_start = 0;
  code_data_count = 0;
  location_counter = 0;
  current_code_segment = 0;
  current_code_index = 1;

  number_segments();

  // The code fix-up buffer comes from the arena, so obj_writer_reset only forgets the pointers.
  code_fixups = static_cast<uint8_t*>(arena_alloc(kCodeFixupBytes));
  code_fixups_cursor = code_fixups;
  open_code_record();
  unit_begun = true;
}

void obj_finish_records() {
  // A unit never begun is begun here, so the layout and segment numbers exist before any record is
  // written.
  if (!unit_begun) obj_begin_unit();  // input without a symbol stream still gets its object
  obj_follow_fixed_segments();
  save_code_segment();
  // Under target 100 a 12-byte LEDATA goes to segment 5 at offset 0, holding 0, the code length
  // and the YMR2 value, followed by fix-ups on its first two fields.
  if (target100()) {
    close_code_record();
    bytes b{0x05, 0, 0, 0, 0};
    put32(b, 0);
    put32(b, static_cast<uint32_t>(location_counter));
    put32(b, obj_ymr2_value);
    emit(0xa1, b);
    emit(0x9d, bytes{0xe4, 0x00, 0x9c, 0xe4, 0x04, 0x9c});
    location_counter += 12;
  } else {
    close_code_record();
  }
  // Differences and patches in $$SYMBOLS must all be resolved before its bytes are spilled; any
  // still open is an internal error.
  apply_symbols_differences();
  for (int32_t i = 0; i <= symbols_patches.last; ++i) {
    if (patch_value(symbols_patches.entries[i]) == -1) internal_error(__LINE__);
    apply_patch(symbols_buf.start, symbols_patches.entries[i]);
  }
  symbols_patches.last = -1;
  for (int32_t i = 0; i <= body_patches.last; ++i) {
    // A target never placed is an internal error, not a silent wrong field.
    if (patch_value(body_patches.entries[i]) == -1) internal_error(__LINE__);
    apply_patch(body.start, body_patches.entries[i]);
  }
  body_patches.last = -1;
  // Symbols count as written when a size was recorded or when bytes were spilled here.
  bool symbols_written = obj_symbols_size > 0;
  if (symbols_buf.start != nullptr && symbols_buf.current > symbols_buf.start) {
    spill_write(symbols_buf.start, static_cast<size_t>(symbols_buf.current - symbols_buf.start));
    symbols_buf.current = symbols_buf.start;
    symbols_written = true;
  }
  obj_write_line_numbers(symbols_written);
  write_modend();
  body_flush_test();
  // The header phase starts only after MODEND, so the header records land in front of the body in
  // the file.
  obj_write_header();
}

void obj_write_header() {
  obj_open_object_file();
  // The CONST32 length includes the class 6 items laid out during code generation.
  const32_end = area_base[6] + literal_size;
  write_theadr();
  write_comments();
  write_names_and_segments();
  write_symbol_records();
  write_comdat_list(chains[18], comdat_list, 1);
  write_comdat_list(chains[19], readonly_comdat_list, 2);
  write_comdat_list(chains[20], named_comdat_list, 3);
  // A fixed COMENT after the COMDATs, with the data records after it.
  emit(0x88, bytes{0x40, 0xa2, 0x01});
  write_data_records();
}

// Returns every unit field to its starting value, so the next run begins with fixed_segments 3 and
// lname_next 9.
void obj_unit_reset() {
  init_records.clear();
  exestr_texts.clear();
  init_running = 0;
  init_cursor = init_end = text_cursor = text_end = 0;
  comment_first.clear();
  comment_second.clear();
  exports.clear();
  imports.clear();
  unit_begun = false;
  segments_named = false;
  lname_next = 9;
  unit_alignment = 4;
  alignment_mask = 3;
  initialised_bytes = 0;
  std::memset(area_base, 0, sizeof area_base);
  class5_size = 0;
  class5_last = nullptr;
  data32_end = const32_end = 0;
  additional_external = false;
  fixed_segments = 3;
  obj_entry_symbol = nullptr;
  obj_main_program = false;
  obj_ymr2_value = 0;
  obj_additional_name.clear();
  obj_code_prefix.clear();
  obj_data_prefix.clear();
  obj_symbols_size = obj_types_size = 0;
}
