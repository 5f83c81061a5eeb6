// Two dimensions of the bounded-exhaustive mode about what option nodes and
// label numbers mean across the functions of a unit; each case is a unit of
// its own, and KQ's object (every function encoded into it) passes the
// strict check of the separate OMF reader:
//
// `optnodes`: an option node setting one slot (the processor, the target
// model, shift counts modulo 32, debug output off, HLL or CV, the label
// numbering, stack probes, deferred pops) after a first value given by the
// compile-options record or by a node at the start, placed before the
// first function, inside it, between the two, inside the second or after
// the last; the unit with no debug opcodes, with them in the first function
// or in both (the unit's one type section in the first); for the target
// model and debug output also with the first function in a named code
// segment. The functions shift by a constant 33 (0 unless counts are taken
// modulo 32), reach label 1 and labels of their own through a three-way
// branch, a goto and a jz, write both ends of an 8 KB local and call a
// helper. An option node governs the functions after it and the whole
// function it stands in; KQ must refuse (message 6) only what no object can
// hold: a change of debug output once debug records exist, debug output
// switched on after the unit's types went by while it was off, and a
// change of the fixed segments once debug records or code name the
// segments behind them.
//
// `labelreaders`: three functions reading one label each by a jz, a jnz, a
// goto, a three-way branch in each of its three places, or a goto in a
// switch's arm; the label 1 (one per function), a number of the unit's own,
// a label of the symbol stream, or (in the third function) a label the IL
// never defines, which KQ must refuse (message 6); defined by opcode 33 or
// 63; label numbering across units off, on by the compile-options record,
// by an option node before the first function, between the first two or
// inside the first, or switched off between them; with and without the
// unit directive that places each function's label 1 behind the others.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace options_enum {
namespace {

std::string num(int64_t v) { return std::to_string(v); }
const char* const kInt = " type=5 size=4\n";
std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(v) + kInt; }
std::string op(const char* o) { return std::string(o) + kInt; }
std::string option(int slot, int value) { return "option type=" + num(slot) + " value=" + num(value) + "\n"; }
std::string call(const program& p, size_t f, int count) {
  return "call sym=" + num(p.functions[f].sym) + " count=" + num(count) + "\n";
}
std::string label(int l) { return "label label=" + num(l) + "\n"; }

// The digits of a raw case index, lowest first, each of its own radix.
struct digits {
  long rest;
  int take(long radix) {
    long v = rest % radix;
    rest /= radix;
    return static_cast<int>(v);
  }
};

// ---- optnodes ----

struct slot_row {
  int slot;
  std::vector<int> firsts, values;
  bool by_record;  // the first value in the compile-options record (else a node at the start)
  uint32_t bit;    // its flag-word bit
};
const slot_row kSlotRows[] = {
    {100, {0, 1}, {0, 1, 2}, true, 1u << 0},       {99, {0, 100, 101}, {100, 101}, false, 0},
    {113, {0, 1}, {0, 1}, true, 1u << 13},          {77, {0, 4}, {3, 4, 5}, false, 0},
    {123, {0, 1}, {0, 1}, false, 0},                {112, {0, 1}, {0, 1}, false, 0},
    {83, {0, 1}, {0, 1}, false, 0},
};
const char* const kPlaces[] = {"before the first function", "inside the first function", "between the functions",
                               "inside the second function", "after the last function"};
const char* const kDebugOps[] = {"no debug opcodes", "debug opcodes in the first function",
                                 "debug opcodes in both functions"};

struct opt_case {
  int row = 0;
  int first = 0, value = 0;
  int place = 0;      // kPlaces
  int debug_ops = 0;  // kDebugOps
  bool debug = false; // debug output on from the compile-options record (slots other than 100)
  bool named = false; // the first function in a named code segment
};

// Whether KQ must refuse the unit, from the rules above. g1 and g2 are the
// values of the slot that govern the two functions (the value at each
// one's end); a node at place 2 or later comes after the first function's
// code, at place 4 after the second's too.
bool must_refuse(const opt_case& c) {
  const slot_row& r = kSlotRows[c.row];
  const int g1 = c.place <= 1 ? c.value : c.first;
  const int g2 = c.place <= 3 ? c.value : c.first;
  const bool after_first = c.place >= 2;
  if (r.slot == 100) {
    // Debug records exist once a function with debug opcodes was compiled
    // with debug output on (the types come with the first function).
    const bool records = c.debug_ops >= 1 && g1 != 0;
    if (after_first && records && c.value != c.first) return true;
    if (c.debug_ops == 2 && g1 == 0 && g2 != 0) return true;  // the types went by while it was off
    if (after_first && c.named && (c.first != 0) != (c.value != 0)) return true;
    return false;
  }
  if (r.slot == 99) {
    const bool records = c.debug && c.debug_ops >= 1;
    const bool renumbers = (c.first == 100) != (c.value == 100);
    return after_first && renumbers && (records || c.named);
  }
  return false;
}

std::string describe(const opt_case& c) {
  const slot_row& r = kSlotRows[c.row];
  std::string t = "slot " + num(r.slot) + " from " + num(c.first) + (r.by_record ? " (record)" : " (node)") + " to " +
                  num(c.value) + " " + kPlaces[c.place] + ", " + kDebugOps[c.debug_ops];
  if (r.slot != 100) t += c.debug ? ", debug output on" : ", debug output off";
  if (c.named) t += ", the first function in a named code segment";
  return t;
}

// Debug records of a function: its procedure, its body block and its
// first parameter; the unit's type section (one int, type 1) in the first.
std::string debug_head(int fsym, int param, bool types) {
  std::string t;
  if (types) t += "unitdir value=12 w3=1\ndbg58 class=30 value=1 offset=5 aux=4\ndbg54 value=0\n";
  t += "dbg68 class=11 b0=" + num(fsym) + " b4=0 b8=0\ndbg66\n";
  t += "dbg68 class=11 b0=" + num(param) + " b4=1 b8=2\n";
  return t;
}

// f(a, b): a << 33, both ends of an 8 KB local, g(a) + g(b), a three-way
// branch to label 1 and labels of its own, a jz; `inside` stands between
// the first statements and the rest.
void write_function(case_builder& b, size_t f, size_t g, int salt, const std::string& inside, bool debug_ops,
                    bool types) {
  program& p = b.prog();
  int a = b.add_param(f, t_int()), bb = b.add_param(f, t_int());
  int t = b.add_local(f, t_int());
  int big = b.add_local(f, t_agg(8192));
  int l2 = b.label(), l3 = b.label(), l4 = b.label();
  std::string body = debug_ops ? debug_head(p.functions[f].sym, a, types) : "";
  body += var(a) + cint(33) + op("shl") + store(t);
  body += "addrof sym=" + num(big) + "\n" + var(a) + "storeind typerec=1\n";
  body += "addrof sym=" + num(big) + "\n" + cint(8188) + "addradd type=4 size=4\n" + var(bb) + "storeind typerec=1\n";
  body += inside;
  body += var(a) + call(p, g, 1) + var(bb) + call(p, g, 1) + op("add") + var(t) + op("add") + store(t);
  body += var(a) + cint(0) + "branch3 value=1 offset=" + num(l2) + " w3=0\n";
  body += var(t) + cint(1000 + salt) + op("add") + store(t) + "goto label=" + num(l3) + "\n";
  body += label(1) + var(t) + cint(2000 + salt) + op("add") + store(t) + "goto label=" + num(l3) + "\n";
  body += label(l2) + var(t) + cint(3000 + salt) + op("add") + store(t);
  body += label(l3) + var(bb) + "jz label=" + num(l4) + "\n" + var(t) + cint(7) + op("xor") + store(t);
  body += label(l4) + var(t) + "addrof sym=" + num(big) + "\nload typerec=1\n" + op("add");
  body += "addrof sym=" + num(big) + "\n" + cint(8188) + "addradd type=4 size=4\nload typerec=1\n" + op("add");
  body += "setresult type=5 size=4\n";
  if (debug_ops) body += "dbg67\n";
  p.functions[f].fixed = body;
}

void add_opt_case(case_builder& b, const opt_case& c, long index) {
  program& p = b.prog();
  const slot_row& r = kSlotRows[c.row];
  const std::string id = num(index);
  p.check_object = true;
  p.refused_with = must_refuse(c) ? 6 : 0;
  uint32_t flags = 0;
  if (r.slot == 100 ? c.first != 0 : c.debug) flags |= 1u << 0;
  if (r.by_record && r.slot != 100 && c.first != 0) flags |= r.bit;
  p.compile_options = "options flags=" + num(flags) + "\n";
  if (c.named) p.decls += "unitdir value=16 w3=1\nsymattr kind=5 num=1 text=\"MYCODE\"\n";
  const std::string node = option(r.slot, c.value);
  size_t g = b.add_function("g" + id, 4, t_int());
  int gx = b.add_param(g, t_int());
  p.functions[g].fixed = var(gx) + cint(3) + op("mul") + cint(1) + op("add") + "setresult type=5 size=4\n";
  size_t f1 = b.add_function("f" + id + "_1", 4, t_int());
  size_t f2 = b.add_function("f" + id + "_2", 4, t_int());
  if (c.named) p.functions[f1].segment = 1;
  if (!r.by_record) p.functions[f1].before += option(r.slot, c.first);
  if (c.place == 0) p.functions[f1].before += node;
  if (c.place == 2) p.functions[f2].before += node;
  if (c.place == 4) p.tail += node;
  write_function(b, f1, g, 10, c.place == 1 ? node : "", c.debug_ops >= 1, true);
  write_function(b, f2, g, 20, c.place == 3 ? node : "", c.debug_ops == 2, false);
  // The helper first, then f1 and f2: the option's places are about them.
  p.functions[g].before = p.functions[f1].before;
  p.functions[f1].before.clear();
  int r1 = b.add_static("r" + id + "_1", t_int()), r2 = b.add_static("r" + id + "_2", t_int());
  size_t e = b.open_own_entry(index);
  int ea = b.add_param(e, t_int()), eb = b.add_param(e, t_int());
  stmt s;
  s.text = var(ea) + var(eb) + call(p, f1, 2) + store(r1) + var(ea) + var(eb) + call(p, f2, 2) + store(r2);
  p.functions[e].body.push_back(s);
  b.entry_words({{5, 1}, {0xFFFFFFFDu, 0}, {0, 7}});
  b.count_statements(4);
}

built_dimension dim_optnodes() {
  built_dimension d;
  d.name = "optnodes";
  // slot row, first, value (as indexes), place, debug opcodes, debug, named
  d.size = static_cast<long>(std::size(kSlotRows)) * 3 * 3 * 5 * 3 * 2 * 2;
  d.sample = 12;
  d.make = [](long raw, built_case& out) {
    digits x{raw};
    opt_case c;
    c.row = x.take(static_cast<long>(std::size(kSlotRows)));
    const slot_row& r = kSlotRows[c.row];
    int fi = x.take(3), vi = x.take(3);
    c.place = x.take(5);
    c.debug_ops = x.take(3);
    c.debug = x.take(2) != 0;
    c.named = x.take(2) != 0;
    if (fi >= static_cast<int>(r.firsts.size()) || vi >= static_cast<int>(r.values.size())) return false;
    c.first = r.firsts[static_cast<size_t>(fi)];
    c.value = r.values[static_cast<size_t>(vi)];
    if (r.slot == 100 && c.debug) return false;  // the first value says it
    if (c.named && r.slot != 99 && r.slot != 100) return false;
    out.what = describe(c);
    out.own_unit = true;
    out.build = [c](case_builder& b, long index) { add_opt_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- labelreaders ----

enum reader_kind { R_JZ, R_JNZ, R_GOTO, R_B3_GREATER, R_B3_EQUAL, R_B3_LESS, R_SWITCH, NREADERS };
const char* const kReaders[NREADERS] = {"jz", "jnz", "goto", "branch3 greater", "branch3 equal", "branch3 less",
                                        "goto in a switch arm"};
enum target_kind { T_ONE, T_OWN, T_SYMBOL, T_UNDEFINED, NTARGETS };
const char* const kTargets[NTARGETS] = {"label 1", "a label of its own number", "a label of the symbol stream",
                                        "a label never defined (third function)"};
enum numbering_kind { N_OFF, N_RECORD, N_NODE_FIRST, N_NODE_BETWEEN, N_NODE_INSIDE, N_OFF_BETWEEN, NNUMBERINGS };
const char* const kNumberings[NNUMBERINGS] = {
    "numbering per function", "numbering across units from the record", "numbering across units from a node before",
    "numbering across units from a node between the first two", "numbering across units from a node inside the first",
    "numbering across units switched off between the first two"};

struct label_case {
  int reader = 0, target = 0, numbering = 0;
  bool plain = false;      // defined by opcode 63 (else 33)
  bool directive = false;  // unit directive 7 places each function's label 1 behind the others
};

// Which functions number their labels across units: the numbering in
// force at a function's entry governs all of it (a node inside the first
// function takes effect at the second).
bool numbered_across(int numbering, int k) {
  switch (numbering) {
    case N_OFF: return false;
    case N_RECORD: case N_NODE_FIRST: return true;
    case N_NODE_BETWEEN: case N_NODE_INSIDE: return k > 0;
    default: return k == 0;
  }
}

void add_label_case(case_builder& b, const label_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  p.check_object = true;
  p.refused_with = c.target == T_UNDEFINED ? 6 : 0;
  const bool record = c.numbering == N_RECORD || c.numbering == N_OFF_BETWEEN;
  p.compile_options = "options flags=" + num(record ? 1u << 19 : 0) + "\n";
  if (c.directive) p.decls += "unitdir value=7 w3=20000\n";
  std::vector<int> results;
  std::vector<size_t> fs;
  for (int k = 0; k < 3; ++k) {
    size_t f = b.add_function("f" + id + "_" + num(k), 4, t_int());
    fs.push_back(f);
    int a = b.add_param(f, t_int());
    // Numbered per function, labels start again in every function (also at
    // numbers an earlier function numbered across units used); numbered
    // across units, a function takes numbers no function before it used.
    int next = numbered_across(c.numbering, k) ? 4000 + 100 * k : 4000;
    const bool undefined = c.target == T_UNDEFINED && k == 2;
    const int target_kind = c.target == T_UNDEFINED ? T_OWN : c.target;
    int number = target_kind == T_ONE ? 1 : target_kind == T_OWN ? next++ : b.sym();
    if (undefined) number += 50;
    if (target_kind == T_SYMBOL)
      p.decls += "symbol num=" + num(number) + " type=15 sc=92 owner=" + num(p.functions[f].sym) + "\n";
    const std::string ref = (target_kind == T_SYMBOL ? "kind=2 " : "") + std::string("label=") + num(number);
    std::string t;
    if (c.numbering == N_NODE_INSIDE && k == 0) t += option(123, 1);
    switch (c.reader) {
      case R_JZ: t += var(a) + "jz " + ref + "\n"; break;
      case R_JNZ: t += var(a) + "jnz " + ref + "\n"; break;
      case R_GOTO: {
        int skip = next++;
        t += var(a) + "jz label=" + num(skip) + "\ngoto " + ref + "\n" + label(skip);
        break;
      }
      case R_SWITCH:
        t += var(a) + "switch\ncase type=2 value=0\ngoto " + ref + "\ncase type=1\nleave class=1\nendswitch\n";
        break;
      default: {
        int field = c.reader - R_B3_GREATER;
        std::string n3[3] = {"0", "0", "0"};
        n3[field] = num(number);
        t += var(a) + cint(0) + "branch3 value=" + n3[0] + " offset=" + n3[1] + " w3=" + n3[2] + "\n";
        break;
      }
    }
    t += cint(100 * (k + 1) + 1) + "setresult type=5 size=4\nret\n";
    if (!undefined) {
      t += (c.plain ? "label63 " : "label ") + ref + "\n";
      t += cint(100 * (k + 1) + 2) + "setresult type=5 size=4\n";
    }
    p.functions[f].fixed = t;
    results.push_back(b.add_static("r" + id + "_" + num(k), t_int()));
  }
  // The numbering the unit starts with, after any the configuration sets.
  p.functions[fs[0]].before += option(123, numbered_across(c.numbering, 0) ? 1 : 0);
  if (c.numbering == N_NODE_BETWEEN) p.functions[fs[1]].before += option(123, 1);
  if (c.numbering == N_OFF_BETWEEN) p.functions[fs[1]].before += option(123, 0);
  if (record || c.numbering == N_NODE_FIRST) p.functions[fs[0]].before.clear();
  if (c.numbering == N_NODE_FIRST) p.functions[fs[0]].before = option(123, 1);
  size_t e = b.open_own_entry(index);
  int ea = b.add_param(e, t_int());
  stmt s;
  for (int k = 0; k < 3; ++k) s.text += var(ea) + call(p, fs[static_cast<size_t>(k)], 1) + store(results[static_cast<size_t>(k)]);
  p.functions[e].body.push_back(s);
  b.entry_words({{0xFFFFFFFEu}, {0}, {3}});
  b.count_statements(3);
}

built_dimension dim_labelreaders() {
  built_dimension d;
  d.name = "labelreaders";
  d.size = static_cast<long>(NREADERS) * NTARGETS * NNUMBERINGS * 2 * 2;
  d.sample = 12;
  d.make = [](long raw, built_case& out) {
    digits x{raw};
    label_case c;
    c.reader = x.take(NREADERS);
    c.target = x.take(NTARGETS);
    c.numbering = x.take(NNUMBERINGS);
    c.plain = x.take(2) != 0;
    c.directive = x.take(2) != 0;
    // A three-way branch names labels of the table only.
    if (c.target == T_SYMBOL && c.reader >= R_B3_GREATER && c.reader <= R_B3_LESS) return false;
    out.what = std::string(kReaders[c.reader]) + " to " + kTargets[c.target] + " (" + (c.plain ? "63" : "33") + "), " +
               kNumberings[c.numbering] + (c.directive ? ", directive 7" : "");
    out.own_unit = true;
    out.build = [c](case_builder& b, long index) { add_label_case(b, c, index); };
    return true;
  };
  return d;
}

}  // namespace
}  // namespace options_enum

std::vector<built_dimension> option_dimensions() {
  return {options_enum::dim_optnodes(), options_enum::dim_labelreaders()};
}

}  // namespace oracle
