// Dimensions of the bounded-exhaustive mode about the inline integer code
// whose form depends on a constant or a count:
//
// `divisors`: division, remainder, modulo and the paired quotient and
// remainder of integers of every size and sign by a constant of every
// class (1, -1, powers of two of both signs up to the most negative value,
// odd and even non-powers, the ends of the range), the dividend a
// parameter used once, a parameter used again afterwards, or a static;
// every boundary dividend.
//
// `bitstores`: a store into a bit-field of every width (1 to 32) at every
// first bit (0 to 7) of its byte, the byte at the start of the aggregate
// or one past it, reached by address constant or through a pointer; the
// value 0, all ones, a pattern, or a variable of every integer size and
// sign (narrower than the field or not), converted to the field's type or
// not, and the converted value also read after the store. The bits around
// the field start as a pattern and must survive.
//
// `fills`: a fill of every count from 0 to 40 (and 63, 64, 100) with a
// constant byte or a byte from a variable of 1, 2 or 4 bytes, into a
// static, a local (behind 0 to 3 bytes of other locals) or through a
// pointer, at a displacement of 0 to 3, the address or the value used
// again after the fill.
//
// `copies`: an aggregate of every size from 1 to 32 copied from a static
// (by its address constant, through a pointer, or through a pointer read
// again after the copy) at a displacement of 0 or 1 to a static, a local
// or through a pointer at a displacement of 0 to 3.
//
// `switches`: a switch on a selector of every integer size and sign with
// one to three cases (two on a narrow selector) drawn from single values
// and ranges at the ends of the int range and of the narrow ranges (overlapping ones too: the first
// in source order wins), a default or none, the selector at every case's
// ends and next to them; `switchnest`: switches nested up to eight deep.
//
// `subscripts`: elements of every size at a constant or computed index
// from a static, a pointer or a local, loaded and read by operations on
// either side, or stored.
//
// `narrowstores`: an int stored at 1 or 2 bytes by name or through a
// pointer, its register used again after the store; a pointer stored
// narrowed through itself.
//
// `builtins`: the x87 built-in functions at the points where their values
// are exact, with every argument form and result width.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

std::string num(int64_t v) { return std::to_string(v); }
std::string tt(const vtype& t) { return " type=" + num(t.type) + " size=" + num(t.size) + "\n"; }
const std::string kInt = " type=5 size=4\n";
std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(static_cast<int32_t>(v)) + kInt; }

const vtype kTypes[] = {t_int(1), t_int(1, true), t_int(2), t_int(2, true), t_int(4), t_int(4, true)};
std::string tname(const vtype& t) { return std::string(t.type == 6 ? "u" : "i") + num(8 * t.size); }

int64_t tmin(const vtype& t) { return t.type == 6 ? 0 : -(int64_t{1} << (8 * t.size - 1)); }
int64_t tmax(const vtype& t) {
  return t.type == 6 ? (int64_t{1} << (8 * t.size)) - 1 : (int64_t{1} << (8 * t.size - 1)) - 1;
}
bool fits(const vtype& t, int64_t v) { return v >= tmin(t) && v <= tmax(t); }

// An argument word for a parameter of type t: the value with other bits
// above a narrow one.
uint32_t word(const vtype& t, int64_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  if (t.size == 4) return u;
  uint32_t mask = t.size == 1 ? 0xFFu : 0xFFFFu;
  return (u & mask) | (0xA5C3B700u & ~mask);
}

// ---- divisors ----

const char* const kDivOps[] = {"div", "rem", "mod", "divrem"};
const int64_t kDivisors[] = {1,   -1,  2,     -2,     4,      -8,     16,         -64,         64,
                             127, 128, -128,  256,    -256,   16384,  -32768,     32768,       65536,
                             3,   -3,  7,     10,     -10,    255,    65535,      0x40000000,  -0x40000000,
                             0x7FFFFFFF, -0x80000000LL, 0x80000000LL, 0xFFFFFFFFLL};
// p the parameter once, t the parameter used again, s a static.
const char kDividends[] = "pts";

std::vector<int64_t> dividends(const vtype& t) {
  std::set<int64_t> v = {0, 1, 7, 13, 100, tmax(t), tmax(t) - 1, tmax(t) / 2 + 1};
  if (t.type == 5) {
    for (int64_t x : {int64_t{-1}, int64_t{-7}, int64_t{-13}, int64_t{-100}, tmin(t), tmin(t) + 1, tmin(t) / 2 - 1}) v.insert(x);
  }
  return {v.begin(), v.end()};
}

struct div_case {
  vtype t;
  int op;
  int64_t c;
  char form;
};

void add_div_case(case_builder& b, const div_case& c, long index) {
  const std::string id = num(index);
  const std::string T = tt(c.t);
  int r = b.add_static("r" + id, c.t);
  size_t e = b.open_own_entry(index);
  int x = b.add_param(e, c.t);
  std::string body, dividend = var(x);
  if (c.form == 's') {
    int s = b.add_static("s" + id, c.t);
    body += var(x) + store(s);
    dividend = var(s);
  }
  body += dividend + "const value=" + num(static_cast<int32_t>(c.c)) + T;
  if (c.op == 3) body += "divrem" + T + "sub" + T;
  else body += std::string(kDivOps[c.op]) + T;
  if (c.form == 't') body += var(x) + "xor" + T;
  body += store(r);
  stmt st;
  st.text = body;
  b.prog().functions[e].body.push_back(st);
  std::vector<std::vector<uint32_t>> sets;
  for (int64_t v : dividends(c.t)) sets.push_back({word(c.t, v)});
  b.entry_words(sets);
  b.count_statements(2);
}

built_dimension dim_divisors() {
  built_dimension d;
  d.name = "divisors";
  const long nt = static_cast<long>(std::size(kTypes)), nc = static_cast<long>(std::size(kDivisors));
  d.size = nt * 4 * nc * 3;
  d.make = [nt, nc](long raw, built_case& out) {
    div_case c;
    c.t = kTypes[raw % nt];
    c.op = static_cast<int>(raw / nt % 4);
    c.c = kDivisors[raw / nt / 4 % nc];
    c.form = kDividends[raw / nt / 4 / nc];
    if (!fits(c.t, c.c)) return false;
    if (c.op == 3 && c.t.size != 4) return false;  // the pair is of 4-byte operands
    out.what = std::string(kDivOps[c.op]) + " " + tname(c.t) + " by " + num(c.c) + " dividend " + c.form;
    out.build = [c](case_builder& b, long index) { add_div_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- bit-field stores ----

// 0 the constant 0, 1 all ones (-1), 2 the field's ones only, 3 a pattern,
// 4-9 a parameter of each integer type, 10 a converted int parameter, 11
// the same kept and read after the store, 12 a constant whose field bits
// are 0 with a bit above them, 13 one whose field bits are all ones with
// other bits above them, 14 a relation of an int parameter (0 or 1), 15
// the same converted to the field's type.
constexpr int kFieldValues = 16;
std::vector<uint8_t> pattern(long index, int size) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(0x96 + index * 7 + i * 0x3B);
  return v;
}

struct field_case {
  int width, bit, moff, value;
  bool is_signed, through;
};

void add_field_case(case_builder& b, const field_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int agg = b.sym(), m = b.sym();
  p.decls += "symbol num=" + num(agg) + " size=8 type=13\n";
  p.decls += "member num=" + num(m) + " size=" + num((static_cast<int64_t>(c.width) << 16) | c.bit) +
             " agg=" + num(agg) + " moff=" + num(c.moff) + " type=" + (c.is_signed ? "7" : "8") + "\n";
  int s = b.add_static("b" + id, t_agg(8));
  p.statics.back().init = pattern(index, 8);
  size_t e = b.open_own_entry(index);
  std::string pre, addr = "addrconst sym=" + num(s) + "\n";
  if (c.through) {
    int ptr = b.add_static("p" + id, t_dptr());
    p.statics.back().code_addresses = true;
    pre = addr + store(ptr);
    addr = var(ptr);
  }
  const std::string fieldconv = std::string("conv type=") + (c.is_signed ? "7" : "8") + " size=4\n";
  std::string value;
  std::vector<std::vector<uint32_t>> sets;
  const int64_t ones = c.width == 32 ? 0xFFFFFFFFLL : (int64_t{1} << c.width) - 1;
  switch (c.value) {
    case 0: value = cint(0); break;
    case 1: value = cint(-1); break;
    case 2: value = cint(ones); break;
    case 3: value = cint(0x5A3C96E1LL & ~(int64_t{1} << (c.width - 1))); break;
    case 12: value = cint(ones + 1); break;
    case 13: value = cint(ones | 0x70F00000LL); break;
    default: {  // 4 to 11, 14 and 15
      const vtype t = c.value <= 9 ? kTypes[c.value - 4] : t_int();
      int x = b.add_param(e, t);
      value = var(x);
      if (c.value >= 14) value += cint(5) + "lt" + kInt;
      if (c.value == 10 || c.value == 11 || c.value == 15) value += fieldconv;
      for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{0x5A3C96E1}, int64_t{0x80000000LL},
                        int64_t{0x7FFFFFFE}, ones, ones >> 1})
        sets.push_back({word(t, v)});
      break;
    }
  }
  std::string body = pre;
  if (c.value == 11) {
    int r = b.add_static("r" + id, t_int());
    body += value + "dup\n" + addr + "swap\nstoreind sym=" + num(m) + "\nconv" + kInt + store(r);
  } else {
    body += addr + value + "storeind sym=" + num(m) + "\n";
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(2);
}

built_dimension dim_bitstores() {
  built_dimension d;
  d.name = "bitstores";
  d.size = 32L * 8 * 2 * kFieldValues * 2 * 2;
  d.make = [](long raw, built_case& out) {
    field_case c;
    long r = raw;
    c.width = static_cast<int>(r % 32) + 1;
    r /= 32;
    c.bit = static_cast<int>(r % 8);
    r /= 8;
    c.moff = static_cast<int>(r % 2);
    r /= 2;
    c.value = static_cast<int>(r % kFieldValues);
    r /= kFieldValues;
    c.is_signed = r % 2 != 0;
    c.through = r / 2 != 0;
    out.what = "bit-field " + std::string(c.is_signed ? "signed " : "unsigned ") + num(c.width) + " bits at " +
               num(c.bit) + " of byte " + num(c.moff) + " value " + num(c.value) + (c.through ? " through a pointer" : "");
    out.build = [c](case_builder& b, long index) { add_field_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- fills ----

constexpr int kArea = 112;
const int kCounts[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 63, 64, 100};
// c0 the constant 0, c1 0x41, c2 0x1FF (its low byte), c3 -1, then a
// parameter of 1, 2 or 4 bytes.
constexpr int kFillValues = 7;
// s a static, l a local (behind 0 to 3 bytes of other locals), p through a
// pointer.
const char kFillPlaces[] = "slp";
// n nothing after, a the address used again, v the value used again.
const char kFillAfter[] = "nav";

struct fill_case {
  int count, value, pad, disp;
  char place, after;
};

void add_fill_case(case_builder& b, const fill_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int s = b.add_static("f" + id, t_agg(kArea));
  p.statics.back().init = pattern(index, kArea);
  size_t e = b.open_own_entry(index);
  std::string body, addr;
  int l = 0;
  if (c.place == 'l') {
    // Other locals first, written so that they are kept.
    if (c.pad > 0) {
      const vtype pt = c.pad == 3 ? t_agg(3) : t_int(c.pad);
      int pad = b.add_local(e, pt);
      if (c.pad < 3) body += "const value=1" + tt(pt) + store(pad);
    }
    l = b.add_local(e, t_agg(kArea));
    body += var(s) + store(l);
    addr = "addrconst sym=" + num(l) + "\n";
  } else if (c.place == 'p') {
    int ptr = b.add_static("p" + id, t_dptr());
    p.statics.back().code_addresses = true;
    body += "addrconst sym=" + num(s) + "\n" + store(ptr);
    addr = var(ptr);
  } else {
    addr = "addrconst sym=" + num(s) + "\n";
  }
  if (c.disp != 0) addr += cint(c.disp) + "addradd type=4 size=4\n";
  std::string value;
  std::vector<std::vector<uint32_t>> sets;
  vtype vt = t_int();
  if (c.value < 4) {
    const int64_t k[] = {0, 0x41, 0x1FF, -1};
    value = cint(k[c.value]);
  } else {
    vt = c.value == 4 ? t_int(1, true) : c.value == 5 ? t_int(2) : t_int();
    int x = b.add_param(e, vt);
    value = var(x);
    for (int64_t v : {int64_t{0x5A}, int64_t{-1}, int64_t{0x1280}}) sets.push_back({word(vt, v)});
  }
  const std::string fill = "fill value=" + num(c.count) + kInt;
  if (c.after == 'a') {
    // The address kept: a word stored through it after the fill.
    body += addr + "dup\n" + value + fill + cint(0x1234567) + "storeind typerec=" + num(typerec_of(t_int())) +
            " offset=" + num(c.count + 4) + "\n";
  } else if (c.after == 'v' && c.value >= 4) {
    int r = b.add_static("r" + id, vt);
    body += value + "dup\n" + addr + "swap\n" + fill + store(r);
  } else {
    body += addr + value + fill;
  }
  if (c.place == 'l') body += var(l) + store(s);
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(4);
}

built_dimension dim_fills() {
  built_dimension d;
  d.name = "fills";
  const long nc = static_cast<long>(std::size(kCounts));
  d.size = nc * kFillValues * 4 * 4 * 3 * 3;
  d.make = [nc](long raw, built_case& out) {
    fill_case c;
    long r = raw;
    c.count = kCounts[r % nc];
    r /= nc;
    c.value = static_cast<int>(r % kFillValues);
    r /= kFillValues;
    c.disp = static_cast<int>(r % 4);
    r /= 4;
    c.pad = static_cast<int>(r % 4);
    r /= 4;
    c.place = kFillPlaces[r % 3];
    c.after = kFillAfter[r / 3];
    if (c.pad != 0 && c.place != 'l') return false;
    if (c.after == 'v' && c.value < 4) return false;  // a constant is not kept
    if (c.after == 'a' && c.count + 8 + c.disp > kArea) return false;
    out.what = "fill " + num(c.count) + " value " + num(c.value) + " at " + c.place + "+" + num(c.disp) + " pad " +
               num(c.pad) + " then " + c.after;
    out.build = [c](case_builder& b, long index) { add_fill_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- block copies ----

// s a static by name, l a local by name, p through a pointer, a through
// the local's address constant.
const char kCopyPlaces[] = "slpa";

// The source: a static's address constant, a pointer, or a pointer used
// again after the copy.
const char kCopySources[] = "spq";

struct copy_case {
  int size, from, to;
  char place, source;
};

void add_copy_case(case_builder& b, const copy_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int u = b.add_static("u" + id, t_agg(40));
  p.statics.back().init = pattern(index, 40);
  int v = b.add_static("v" + id, t_agg(40));
  p.statics.back().init = pattern(index + 5, 40);
  size_t e = b.open_own_entry(index);
  const std::string typed = "typerec=" + num(typerec_of(t_agg(c.size))) + " offset=";
  std::string body, src = "addrconst sym=" + num(u) + "\n", again;
  if (c.source != 's') {
    int sp = b.add_static("s" + id, t_dptr());
    p.statics.back().code_addresses = true;
    body += src + store(sp);
    src = var(sp);
    // A kept pointer is read again after the copy, in the same statement.
    if (c.source == 'q')
      again = "load typerec=" + num(typerec_of(t_int())) + " offset=" + num(c.from + 4) + "\n" +
              store(b.add_static("w" + id, t_int()));
  }
  const std::string kept = c.source == 'q' ? src + "dup\n" : "";
  const std::string load = "load " + typed + num(c.from) + "\n";
  // The copy through the destination address `dst` (storeind), or by name.
  auto through = [&](const std::string& dst) {
    if (kept.empty()) return dst + src + load + "storeind " + typed + num(c.to) + "\n";
    return kept + dst + "swap\n" + load + "storeind " + typed + num(c.to) + "\n" + again;
  };
  auto named = [&](int sym) {
    return (kept.empty() ? src : kept) + load + "store class=13 sym=" + num(sym) + " " + typed + num(c.to) + "\n" + again;
  };
  int l = 0;
  switch (c.place) {
    case 'l': case 'a':
      l = b.add_local(e, t_agg(40));
      body += var(v) + store(l);
      body += c.place == 'l' ? named(l) : through("addrconst sym=" + num(l) + "\n");
      body += var(l) + store(v);
      break;
    case 'p': {
      int ptr = b.add_static("p" + id, t_dptr());
      p.statics.back().code_addresses = true;
      body += "addrconst sym=" + num(v) + "\n" + store(ptr) + through(var(ptr));
      break;
    }
    default:
      body += named(v);
      break;
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words({});
  b.count_statements(4);
}

built_dimension dim_copies() {
  built_dimension d;
  d.name = "copies";
  d.size = 32L * 2 * 4 * 4 * 3;
  d.make = [](long raw, built_case& out) {
    copy_case c;
    c.size = static_cast<int>(raw % 32) + 1;
    c.from = static_cast<int>(raw / 32 % 2);
    c.to = static_cast<int>(raw / 64 % 4);
    c.place = kCopyPlaces[raw / 256 % 4];
    c.source = kCopySources[raw / 1024];
    out.what = "copy " + num(c.size) + " from " + c.source + "+" + num(c.from) + " to " + c.place + "+" + num(c.to);
    out.build = [c](case_builder& b, long index) { add_copy_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- switches ----

struct case_entry {
  int64_t lo, hi;
};
const case_entry kCaseEntries[] = {
    {0, 0},       {1, 1},           {-1, -1},          {INT32_MIN, INT32_MIN},     {INT32_MAX, INT32_MAX},
    {255, 255},   {256, 256},       {-129, -129},      {3, 3},                     {0, 10},
    {-5, 5},      {INT32_MIN, INT32_MIN + 2},          {INT32_MAX - 2, INT32_MAX}, {INT32_MIN, INT32_MAX},
    {100, 300},   {-200, -100},     {65535, 65536},    {7, 7}};
constexpr long kEntries = static_cast<long>(std::size(kCaseEntries));
const vtype kSelectors[] = {t_int(), t_int(4, true), t_int(2), t_int(2, true), t_int(1), t_int(1, true)};

struct switch_case {
  std::vector<int> entries;
  int selector;
  bool dflt;
};

void add_switch_case(case_builder& b, const switch_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const vtype t = kSelectors[c.selector];
  int r = b.add_static("r" + id, t_int());
  size_t e = b.open_entry(index);
  int x = b.add_param(e, t);
  std::string body = var(x) + "switch\n";
  std::set<int64_t> probe = {0, -1, INT32_MIN, INT32_MAX, 255, 256, 65535, -32768, -128};
  int arm = 1;
  for (int k : c.entries) {
    const case_entry& ce = kCaseEntries[k];
    if (ce.lo == ce.hi) body += "case type=2 value=" + num(ce.lo) + "\n";
    else body += "case type=3 value=" + num(ce.lo) + " size=" + num(ce.hi) + "\n";
    body += cint(arm++) + store(r) + "leave class=1\n";
    for (int64_t v : {ce.lo - 1, ce.lo, ce.lo + 1, ce.hi - 1, ce.hi, ce.hi + 1}) probe.insert(static_cast<int32_t>(v));
  }
  if (c.dflt) body += "case type=1\n" + cint(99) + store(r);
  body += "endswitch\n";
  stmt st;
  st.text = cint(-7) + store(r);
  p.functions[e].body.push_back(st);
  st.text = body;
  p.functions[e].body.push_back(st);
  std::vector<std::vector<uint32_t>> sets;
  for (int64_t v : probe) sets.push_back({word(t, v)});
  b.entry_words(sets);
  b.count_statements(3);
}

built_dimension dim_switches() {
  built_dimension d;
  d.name = "switches";
  const long lists = kEntries + kEntries * kEntries + kEntries * kEntries * kEntries;
  const long ns = static_cast<long>(std::size(kSelectors));
  d.size = lists * ns * 2;
  d.make = [ns](long raw, built_case& out) {
    switch_case c;
    c.selector = static_cast<int>(raw % ns);
    c.dflt = raw / ns % 2 != 0;
    long l = raw / ns / 2;
    if (l < kEntries) {
      c.entries = {static_cast<int>(l)};
    } else if ((l -= kEntries) < kEntries * kEntries) {
      c.entries = {static_cast<int>(l % kEntries), static_cast<int>(l / kEntries)};
    } else {
      l -= kEntries * kEntries;
      c.entries = {static_cast<int>(l % kEntries), static_cast<int>(l / kEntries % kEntries),
                   static_cast<int>(l / kEntries / kEntries)};
    }
    // Three cases on 4-byte selectors, up to two on narrow ones.
    if (c.entries.size() == 3 && kSelectors[c.selector].size != 4) return false;
    // A case value twice is not C; a range may overlap another.
    const std::vector<int>& en = c.entries;
    for (size_t i = 0; i < en.size(); ++i)
      for (size_t j = i + 1; j < en.size(); ++j)
        if (en[i] == en[j]) return false;
    // Made for every case of a sample's count too: one allocation.
    out.what.reserve(96);
    out.what = "switch on ";
    out.what += tname(kSelectors[c.selector]);
    out.what += c.dflt ? " with default cases" : " cases";
    for (int k : en) {
      char buf[32];
      std::snprintf(buf, sizeof buf, " %lld..%lld", static_cast<long long>(kCaseEntries[k].lo),
                    static_cast<long long>(kCaseEntries[k].hi));
      out.what += buf;
    }
    out.build = [c](case_builder& b, long index) { add_switch_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- inline built-in functions ----

// Each x87 built-in at the points where its value is exact (x / 4 for the
// values that are not integers).
struct builtin_use {
  const char* name;
  int args;                         // 1, or 2 (x then y: y * log2(x) and y * log2(1 + x); the angle and an address)
  std::vector<int> x4, y4;          // argument values times 4
};
const builtin_use kBuiltins[] = {
    {"__fsqrt", 1, {0, 4, 16, 9, 1, 4000000}, {}},
    {"__fsin", 1, {0}, {}},
    {"__fcos", 1, {0}, {}},
    {"__f2xm1", 1, {0, 4, -4}, {}},
    {"__fptan", 1, {0}, {}},
    {"__fpatan", 1, {0}, {}},
    {"__fasin", 1, {0}, {}},
    {"__facos", 1, {4}, {}},
    {"__fyl2x", 2, {4, 8, 32, 2}, {12, -6}},
    {"__fyl2xp1", 2, {0}, {12, -6}},
    {"__fsincos", 2, {0}, {}},
    {"__fcossin", 2, {0}, {}},
};
// c a constant, v a double parameter, t the parameter used again after
// the call, 4, 8 and 0 a static of 4, 8 or 10 bytes.
const char kBuiltinArgs[] = "cvt480";

struct builtin_case {
  int which, result, x4;  // result: 4, 8 or 10 bytes; x4: a constant argument times 4
  char arg;
};

int ftyperec(int size) { return size == 4 ? 9 : size == 8 ? 2 : 10; }

void add_builtin_case(case_builder& b, const builtin_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const builtin_use& u = kBuiltins[c.which];
  const vtype rt = t_float(c.result);
  const std::string F10 = tt(t_float(10));
  int fn = b.sym();
  p.decls += "symbol num=" + num(fn) + " type=14 sc=10 sflags=0x40 name=\"" + u.name + "\"\nlinkage sym=" + num(fn) +
             " typerec=" + num(ftyperec(c.result)) + " linkage=4 frames=1\n";
  const bool sincos = u.args == 2 && u.y4.empty();
  size_t e = b.open_own_entry(index);
  auto quarter = [&](int v4) { return cint(v4) + "conv" + F10 + cint(4) + "conv" + F10 + "div" + F10; };
  std::string pre, x;
  std::vector<std::vector<uint32_t>> sets;
  if (c.arg == 'c') {
    x = quarter(c.x4);
  } else {
    int xp = b.add_param(e, t_float(8));
    x = var(xp) + "conv" + F10;
    if (c.arg != 'v' && c.arg != 't') {
      const int size = c.arg == '4' ? 4 : c.arg == '8' ? 8 : 10;
      int s = b.add_static("s" + id, t_float(size));
      pre = var(xp) + (size != 8 ? "conv" + tt(t_float(size)) : "") + store(s);
      x = var(s) + (size != 10 ? "conv" + F10 : "");
    }
    for (int v4 : u.x4) {
      double d = v4 / 4.0;
      uint32_t w[2];
      std::memcpy(w, &d, 8);
      sets.push_back({w[0], w[1]});
    }
  }
  if (c.arg == 't') x += "dup\n";  // the argument kept, added to the result afterwards
  std::string body = pre;
  const size_t ny = std::max<size_t>(u.y4.size(), 1);
  for (size_t k = 0; k < ny; ++k) {
    std::string call = x;
    if (sincos) call += "addrconst sym=" + num(b.add_static("q" + id + "_" + num(static_cast<int64_t>(k)), rt)) + "\n";
    else if (u.args == 2) call += quarter(u.y4[k]);
    call += "call sym=" + num(fn) + " count=" + num(u.args) + "\n";
    if (c.arg == 't') call += (c.result != 10 ? "conv" + F10 : "") + "add" + F10 + (c.result != 10 ? "conv" + tt(rt) : "");
    body += call + store(b.add_static("r" + id + "_" + num(static_cast<int64_t>(k)), rt));
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(4);
}

built_dimension dim_builtins() {
  built_dimension d;
  d.name = "builtins";
  const long nb = static_cast<long>(std::size(kBuiltins)), na = static_cast<long>(std::size(kBuiltinArgs)) - 1;
  d.size = nb * na * 3 * 6;
  d.make = [nb, na](long raw, built_case& out) {
    builtin_case c;
    c.which = static_cast<int>(raw % nb);
    c.arg = kBuiltinArgs[raw / nb % na];
    const int sizes[] = {4, 8, 10};
    c.result = sizes[raw / nb / na % 3];
    const long value = raw / nb / na / 3;  // a constant argument's value
    const builtin_use& u = kBuiltins[c.which];
    if (value >= static_cast<long>(c.arg == 'c' ? u.x4.size() : 1)) return false;
    c.x4 = u.x4[static_cast<size_t>(value)];
    out.what = std::string("built-in ") + u.name + " argument " + c.arg + (c.arg == 'c' ? " " + num(c.x4) + "/4" : "") +
               " result " + num(c.result);
    out.build = [c](case_builder& b, long index) { add_builtin_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- subscripts ----

constexpr int kArray = 176, kMiddle = 64;
const int kElements[] = {1, 2, 3, 4, 5, 8, 12, 16};
// An index: a constant (0, 1, 3, -1, -4), a parameter, the parameter plus
// 2, the parameter times 2.
const char* const kIndexForms[] = {"0", "1", "3", "-1", "-4", "v", "w", "m"};
// s the static's address plus the middle, p a pointer to the middle, l a
// local array's address plus the middle.
const char kBases[] = "spl";
// Loads of i8, u16, i32 and f8, stores of i8, i16 and i32.
const vtype kAccess[] = {t_int(1), t_int(2, true), t_int(4), t_float(8), t_int(1), t_int(2), t_int(4)};

// What reads a loaded element: a store; the element plus a constant; a
// constant minus it; it minus a static of its type; a static times it; it
// below the static (a relation); it AND the static. The element stands
// left and right of the operations, in memory, as the templates take it.
constexpr int kReaders = 7;
const char* const kReaderNames[] = {"store", "+k", "k-", "-y", "y*", "<y", "&y"};

struct subscript_case {
  int element, index, access, disp, reader;
  char base;
};

void add_subscript_case(case_builder& b, const subscript_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int a = b.add_static("a" + id, t_agg(kArray));
  p.statics.back().init = pattern(index, kArray);
  size_t e = b.open_own_entry(index);
  std::string body, base;
  int l = 0;
  const std::string middle = cint(kMiddle) + "addradd type=4 size=4\n";
  switch (c.base) {
    case 'p': {
      int ptr = b.add_static("p" + id, t_dptr());
      p.statics.back().code_addresses = true;
      body += "addrconst sym=" + num(a) + "\n" + middle + store(ptr);
      base = var(ptr);
      break;
    }
    case 'l':
      l = b.add_local(e, t_agg(kArray));
      body += var(a) + store(l);
      base = "addrconst sym=" + num(l) + "\n" + middle;
      break;
    default:
      base = "addrconst sym=" + num(a) + "\n" + middle;
      break;
  }
  std::string ix;
  std::vector<std::vector<uint32_t>> sets;
  const std::string form = kIndexForms[c.index];
  if (form == "v" || form == "w" || form == "m") {
    int x = b.add_param(e, t_int());
    ix = var(x);
    if (form == "w") ix += cint(2) + "add" + kInt;
    if (form == "m") ix += cint(2) + "mul" + kInt;
    for (int v : form == "m" ? std::vector<int>{0, 1, 2, -2} : std::vector<int>{0, 1, 3, -1, -4})
      sets.push_back({static_cast<uint32_t>(v)});
  } else {
    ix = cint(std::stoi(form));
  }
  const vtype t = kAccess[c.access];
  const std::string at = base + ix + "subscript value=" + num(c.element) + " type=4 size=4\n";
  const std::string typed = "typerec=" + num(typerec_of(t)) + " offset=" + num(c.disp) + "\n";
  if (c.access < 4) {
    const std::string T = tt(t), elem = at + "load " + typed;
    std::string y;
    if (c.reader >= 3) {
      y = var(b.add_static("y" + id, t));
      p.statics.back().init = pattern(index + 3, t.size);
    }
    const std::string k = t.k == 'f' ? cint(100) + "conv" + T : "const value=" + num(t.size == 1 ? 100 : 1000) + T;
    std::string v;
    vtype rt = t;
    switch (c.reader) {
      case 1: v = elem + k + "add" + T; break;
      case 2: v = k + elem + "sub" + T; break;
      case 3: v = elem + y + "sub" + T; break;
      case 4: v = y + elem + "mul" + T; break;
      case 5: v = elem + y + "lt" + kInt; rt = t_int(); break;
      case 6: v = elem + y + "and" + T; break;
      default: v = elem; break;
    }
    body += v + store(b.add_static("r" + id, rt));
  } else {
    body += at + "const value=" + num(static_cast<int32_t>(0x5AC3A55Au)) + tt(t) + "storeind " + typed;
  }
  if (l != 0) body += var(l) + store(a);
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(4);
}

built_dimension dim_subscripts() {
  built_dimension d;
  d.name = "subscripts";
  const long ne = static_cast<long>(std::size(kElements)), ni = static_cast<long>(std::size(kIndexForms)),
             na = static_cast<long>(std::size(kAccess));
  d.size = ne * ni * 3 * na * 2 * kReaders;
  d.make = [ne, ni, na](long raw, built_case& out) {
    subscript_case c;
    long r = raw;
    c.element = kElements[r % ne];
    r /= ne;
    c.index = static_cast<int>(r % ni);
    r /= ni;
    c.base = kBases[r % 3];
    r /= 3;
    c.access = static_cast<int>(r % na);
    r /= na;
    c.disp = 2 * static_cast<int>(r % 2);
    c.reader = static_cast<int>(r / 2);
    if (c.reader != 0 && (c.access >= 4 || (kAccess[c.access].k == 'f' && c.reader == 6))) return false;
    out.what = std::string(c.access < 4 ? "load " : "store ") + (kAccess[c.access].k == 'f' ? "f64" : tname(kAccess[c.access])) +
               " at " + c.base + "[" + kIndexForms[c.index] + " * " + num(c.element) + "] + " + num(c.disp) +
               (c.reader != 0 ? std::string(" read by ") + kReaderNames[c.reader] : "");
    out.build = [c](case_builder& b, long index) { add_subscript_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- nested switches ----

// Switches nested `depth` deep (the next one inside the first case of the
// one before), each on a parameter of its own with a single value, a range
// that falls through into a leave, a negative value and a default or none;
// after each inner switch its enclosing arm goes on and records that it
// did, so an outer switch's cases and end survive the inner ones.
void add_nest_case(case_builder& b, int depth, bool dflt, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  size_t e = b.open_own_entry(index);
  std::vector<int> xs, rs;
  for (int k = 0; k < depth; ++k) {
    xs.push_back(b.add_param(e, t_int()));
    rs.push_back(b.add_static("r" + id + "_" + num(k), t_int()));
  }
  std::string inner;
  for (int k = depth - 1; k >= 0; --k) {
    const int r = rs[static_cast<size_t>(k)];
    std::string sw = var(xs[static_cast<size_t>(k)]) + "switch\ncase type=2 value=1\n" + inner +
                     cint(10 * k + 1) + var(r) + "add" + kInt + store(r) + "leave class=1\n" +
                     "case type=3 value=2 size=5\n" + cint(10 * k + 2) + store(r) +
                     "case type=2 value=-1\n" + cint(10 * k + 3) + var(r) + "add" + kInt + store(r) +
                     "leave class=1\n";
    if (dflt) sw += "case type=1\n" + cint(10 * k + 9) + store(r);
    sw += "endswitch\n";
    inner = sw;
  }
  stmt st;
  st.text = inner;
  p.functions[e].body.push_back(st);
  std::vector<std::vector<uint32_t>> sets;
  const int32_t kv[] = {1, 3, -1, 7};
  for (int32_t v : kv) sets.push_back(std::vector<uint32_t>(static_cast<size_t>(depth), static_cast<uint32_t>(v)));
  for (int j = 0; j < depth; ++j)
    for (int32_t v : {3, -1, 7}) {
      std::vector<uint32_t> w(static_cast<size_t>(depth), 1u);
      w[static_cast<size_t>(j)] = static_cast<uint32_t>(v);
      sets.push_back(w);
    }
  b.entry_words(sets);
  b.count_statements(depth * 6);
}

built_dimension dim_switchnest() {
  built_dimension d;
  d.name = "switchnest";
  d.size = 8 * 2;
  d.make = [](long raw, built_case& out) {
    const int depth = static_cast<int>(raw % 8) + 1;
    const bool dflt = raw / 8 != 0;
    out.what = "switches nested " + num(depth) + " deep" + (dflt ? " with defaults" : "");
    out.build = [depth, dflt](case_builder& b, long index) { add_nest_case(b, depth, dflt, index); };
    return true;
  };
  return d;
}

// ---- narrowing stores ----

// A 4-byte value stored at 1 or 2 bytes (signed or unsigned) into an
// aggregate at byte 0 to 3, by name or through a pointer: an int
// parameter, used once or again after the store (its register narrowed
// for the store and widened back), or the pointer itself stored through
// itself (*(char *) p = (char) p: the address is the rig's, so the case
// compares the byte read back with the same narrowing of the whole
// address stored before, 1 when they agree).
struct narrow_case {
  int width, at;
  bool is_unsigned, again, self, named;
};

void add_narrow_case(case_builder& b, const narrow_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const vtype t = t_int(c.width, c.is_unsigned);
  const std::string T = tt(t);
  const std::string typed = "typerec=" + num(typerec_of(t)) + " offset=" + num(c.at) + "\n";
  int a = b.add_static("a" + id, t_agg(16));
  p.statics.back().init = pattern(index, 16);
  int ptr = b.add_static("p" + id, t_dptr());
  p.statics.back().code_addresses = true;
  size_t e = b.open_own_entry(index);
  std::string body = "addrconst sym=" + num(a) + "\n" + store(ptr);
  std::vector<std::vector<uint32_t>> sets;
  if (c.self) {
    p.statics[p.statics.size() - 2].code_addresses = true;  // holds address bytes
    int w = b.add_static("w" + id, t_int());
    p.statics.back().code_addresses = true;
    body += var(ptr) + "conv" + kInt + store(w);
    body += var(ptr) + "dup\nconv" + T + "storeind " + typed;
    if (c.again) body += var(ptr) + "load typerec=" + num(typerec_of(t_int())) + " offset=8\n" +
                         store(b.add_static("s" + id, t_int()));
    body += var(ptr) + "load " + typed + "conv" + kInt + var(w) + "conv" + T + "conv" + kInt + "eq" + kInt +
            store(b.add_static("r" + id, t_int()));
  } else {
    int x = b.add_param(e, t_int());
    std::string v = var(x) + (c.again ? "dup\n" : "") + "conv" + T;
    if (c.named) body += v + "store class=13 sym=" + num(a) + " " + typed;
    else body += c.again ? var(x) + "dup\n" + var(ptr) + "swap\nconv" + T + "storeind " + typed
                         : var(ptr) + v + "storeind " + typed;
    if (c.again) body += cint(3) + "add" + kInt + store(b.add_static("r" + id, t_int()));
    for (int64_t v0 : {int64_t{0x12345678}, int64_t{-1}, int64_t{0x80}, int64_t{0x7FFF8001}, int64_t{0x1FF}})
      sets.push_back({static_cast<uint32_t>(v0)});
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(4);
}

built_dimension dim_narrowstores() {
  built_dimension d;
  d.name = "narrowstores";
  d.size = 2L * 4 * 2 * 2 * 2 * 2;
  d.make = [](long raw, built_case& out) {
    narrow_case c;
    long r = raw;
    c.width = r % 2 != 0 ? 2 : 1;
    r /= 2;
    c.at = static_cast<int>(r % 4);
    r /= 4;
    c.is_unsigned = r % 2 != 0;
    r /= 2;
    c.again = r % 2 != 0;
    r /= 2;
    c.self = r % 2 != 0;
    c.named = r / 2 != 0;
    if (c.self && c.named) return false;
    out.what = "narrowing store " + tname(t_int(c.width, c.is_unsigned)) + " at +" + num(c.at) +
               (c.self ? " of the pointer through itself" : c.named ? " by name" : " through a pointer") +
               (c.again ? ", the value used again" : "");
    out.build = [c](case_builder& b, long index) { add_narrow_case(b, c, index); };
    return true;
  };
  return d;
}

}  // namespace

std::vector<built_dimension> cgint_dimensions() {
  std::vector<built_dimension> v = {dim_divisors(),   dim_bitstores(),  dim_fills(),
                                    dim_copies(),     dim_switches(),   dim_builtins(),
                                    dim_subscripts(), dim_switchnest(), dim_narrowstores()};
  // Their cases call their entries with many argument sets: CTest's sample
  // takes a few of each (the whole runs in make oracle-enum-cgint).
  const long kSample[] = {8, 12, 12, 12, 6, 12, 12, 4, 8};
  for (size_t i = 0; i < v.size(); ++i) v[i].sample = kSample[i];
  return v;
}

}  // namespace oracle
