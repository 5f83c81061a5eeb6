// Two dimensions of the bounded-exhaustive mode about what the optimizer
// folds:
//
// `folds`: every two-operand integer operation of every integer type with
// one operand an integer constant of each class (0, 1, -1, powers of two,
// 3, the ends of the range, shift counts at and over the width, a negative
// count, a byte mask), the constant on the right and on the left, the other
// operand a variable, a constant, a call that counts its calls in a static
// (its call must stay where the value is thrown away), the same operation
// over a variable and a constant, or an add-immediate / subtract-immediate
// over a variable. A comparison is read by a jump; any other value is
// stored into a static of its type.
//
// `regparams`: functions of linkage 1 with every sequence of up to three
// parameters of the types that travel in registers and the types that use
// up the budget (a char, a short, an int, a float, a double, aggregates of
// 8 and 40 bytes), after none, an int, a 40-byte aggregate or two doubles;
// the callee reads every parameter plainly, after changing the first, or
// after taking the last one's address, and a second function of the
// reversed signature is called right after the first.
//
// `datarec`: an aggregate static of storage class 4, 7 or 5 initialised by
// up to three data records, each an element of a kind (integers of 1, 2
// and 4 bytes, signed and not, a floating value of 4 and 8 bytes, bytes of
// 3 and 20, a zero word) repeated 1, 2, 5 or 100 times, at places with
// gaps of 0, 1, 3 and over 1024 bytes, written in order, in reverse and
// middle first (writes behind what was written), followed by an int static
// of the same class initialised after it; the entry copies both, and the
// copies are compared with the bytes the records mean.
//
// `stmts`: every sequence of three statements among a jump if not zero
// and a jump if zero on the constants 0, 1 and 7 and a goto (each over the
// statement after it), a call whose value is thrown away (it counts its
// calls), an expression without effect thrown away, and an addition to a
// static; what the jumps skip, the calls made and the static are compared.
//
// `locals`: every sequence of three automatic variables among a char, a
// short, an int, a float, a double and aggregates of 3 and 12 bytes, none
// or one of them with its address taken; each is written from a static,
// then all are read back in reverse order into statics, so that two
// variables laid out over each other show.
//
// `subs`: a load and a store through a subscript of every stride (valid
// scale factors and others), lower bound and no-fold mark, the index a
// constant (also the lower bound itself), a variable, or a variable plus
// or minus a constant, the base a static's address, that address plus a
// constant, a local pointer or that pointer plus a constant.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

std::string num(int64_t v) { return std::to_string(v); }
std::string tt(const vtype& t) { return " type=" + num(t.type) + " size=" + num(t.size) + "\n"; }

uint32_t norm(uint32_t u, const vtype& t) {
  if (t.size >= 4) return u;
  uint32_t mask = (1u << (8 * t.size)) - 1;
  u &= mask;
  if (t.type == 5) {
    uint32_t sign = 1u << (8 * t.size - 1);
    u = (u ^ sign) - sign;
  }
  return u;
}

// ---- folds ----

struct fold_op {
  const char* name;
  bool relation, address_only;
};
const fold_op kFoldOps[] = {{"add", false, false}, {"sub", false, false},  {"mul", false, false},
                            {"div", false, false}, {"rem", false, false},  {"mod", false, false},
                            {"and", false, false}, {"or", false, false},   {"xor", false, false},
                            {"shl", false, false}, {"sar", false, false},  {"shlu", false, false},
                            {"shr", false, false}, {"eq", true, false},    {"ne", true, false},
                            {"lt", true, false},   {"le", true, false},    {"gt", true, false},
                            {"ge", true, false},   {"addradd", false, true}, {"addrsub", false, true}};
const vtype kFoldTypes[] = {t_int(4), t_int(4, true), t_int(2), t_int(1, true), t_dptr()};
const int64_t kConsts[] = {0, 1, -1, 2, 8, 3, 0x40000000, -0x7FFFFFFFLL - 1, 0x7FFFFFFF, 31, 32, 33, -2, 255};
// v a variable, k constant -7, K the most negative value, f a counted call,
// n the same operation over a variable and 6, a add-immediate 9 over a
// variable, s subtract-immediate 5 from a variable.
const char kOther[] = "vkKfnas";

bool is_division(const std::string& op) { return op == "div" || op == "rem" || op == "mod"; }
bool address_op_ok(const std::string& op) {
  return op == "add" || op == "sub" || op == "and" || op == "eq" || op == "lt" || op == "ge" || op == "addradd" ||
         op == "addrsub";
}

struct fold_case {
  int op, ty;
  int64_t c;
  bool left;
  char other;
};

void add_fold_case(case_builder& b, const fold_case& fc, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const fold_op& o = kFoldOps[fc.op];
  const std::string op = o.name;
  const vtype t = kFoldTypes[fc.ty];
  const bool narrow = t.size < 4;
  // An address operation takes an address and an integer; the others take
  // the type on both sides.
  const vtype ct = o.address_only ? t_int() : t;
  auto konst = [&](int64_t v, const vtype& at) {
    return "const value=" + num(static_cast<int32_t>(norm(static_cast<uint32_t>(v), at))) + tt(at);
  };
  // The entry takes the variable; a division gets an entry of its own (a
  // trap ends the call).
  size_t e = is_division(op) ? b.open_own_entry(index) : b.open_entry(index);
  int v = b.add_param(e, t);
  const std::string var = "var sym=" + num(v) + "\n";
  std::string x;
  switch (fc.other) {
    case 'k': x = konst(-7, t); break;
    case 'K': x = konst(-0x7FFFFFFFLL - 1, t); break;
    case 'f': {
      int cnt = b.add_static("c" + id, t_int());
      size_t g = b.add_function("g" + id, 4, t);
      p.functions[g].fixed = "var sym=" + num(cnt) + "\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=" +
                             num(cnt) + "\nvar sym=" + num(cnt) + "\nconst value=3 type=5 size=4\nmul type=5 size=4\n" +
                             (narrow ? "conv" + tt(t) : "") + "setresult" + tt(t);
      x = "call sym=" + num(p.functions[g].sym) + " count=0\n";
      break;
    }
    case 'n': {
      const vtype nt = o.relation ? t : t;
      x = var + konst(6, o.address_only ? t_int() : nt) + op + tt(o.relation ? t : t);
      if (o.relation) x = var + konst(6, t) + "xor" + tt(t);  // a relation's value is no operand of its type
      break;
    }
    case 'a': x = var + "addimm value=9" + tt(t); break;
    case 's': x = var + "subimm value=5" + tt(t); break;
    default: x = var; break;
  }
  const std::string c = konst(fc.c, fc.left ? t : ct);
  // The constant on the left of an address operation is an address: the
  // variable (an integer) then stands on the right.
  std::string expr = fc.left ? c + x : x + c;
  expr += op + tt(t);
  std::string body;
  if (o.relation) {
    int r = b.add_static("r" + id, t_int());
    int skip = b.label();
    body = expr + "jz label=" + num(skip) + "\nconst value=1 type=5 size=4\nstore sym=" + num(r) + "\nlabel label=" +
           num(skip) + "\n";
  } else if (fc.other == 'f' && (fc.c == 0 || fc.c == 1 || fc.c == -1)) {
    // The value thrown away: the call must still be made.
    body = expr + "exprstmt\n";
    int r = b.add_static("r" + id, t);
    body += x + konst(fc.c, fc.left ? t : ct) + op + tt(t) + "store sym=" + num(r) + "\n";
  } else {
    int r = b.add_static("r" + id, t);
    body = expr + "store sym=" + num(r) + "\n";
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  const int64_t args[] = {0x12345, -1, -0x7FFFFFFFLL - 1, 7, 0};
  std::vector<std::vector<uint32_t>> sets;
  for (int64_t a : args) {
    // A divisor of 0 or a quotient that overflows ends the call; its entry
    // is the case's own.
    sets.push_back({norm(static_cast<uint32_t>(a), t)});
  }
  b.entry_words(sets);
  b.count_statements(2);
}

built_dimension dim_folds() {
  built_dimension d;
  d.name = "folds";
  const long no = static_cast<long>(std::size(kFoldOps)), nt = static_cast<long>(std::size(kFoldTypes)),
             nc = static_cast<long>(std::size(kConsts)), nx = static_cast<long>(std::size(kOther)) - 1;
  d.size = no * nt * nc * 2 * nx;
  d.make = [no, nt, nc, nx](long raw, built_case& out) {
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    fold_case c;
    c.op = static_cast<int>(take(no));
    c.ty = static_cast<int>(take(nt));
    c.c = kConsts[take(nc)];
    c.left = take(2) != 0;
    c.other = kOther[take(nx)];
    const fold_op& o = kFoldOps[c.op];
    const vtype t = kFoldTypes[c.ty];
    if (o.address_only && t.type != 4) return false;
    if (t.type == 4 && !address_op_ok(o.name)) return false;
    // An address operation's left operand is the address.
    if (o.address_only && c.left) return false;
    // An ordering of an address against the constant 0 compares signed:
    // the constant becomes a signed one (docs/decisions/backend.md).
    if (t.type == 4 && c.c == 0 && o.relation && std::string(o.name) != "eq" && std::string(o.name) != "ne")
      return false;
    // A constant made of the type's bits once: values that are the same at
    // a narrow width are the same case.
    if (t.size < 4) {
      uint32_t mine = norm(static_cast<uint32_t>(c.c), t);
      for (int64_t k : kConsts) {
        if (k == c.c) break;
        if (norm(static_cast<uint32_t>(k), t) == mine) return false;
      }
    }
    out.what = std::string("fold ") + o.name + " " + (t.type == 4 ? "p" : t.type == 6 ? "u" : "i") +
               num(8 * t.size) + " const " + num(c.c) + (c.left ? " on the left" : " on the right") + " other " +
               c.other;
    out.build = [c](case_builder& b, long index) { add_fold_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- subscripts ----

const int kStrides[] = {1, 2, 3, 4, 5, 8, 12, 16};
const int kLowers[] = {0, 1, -2};
// c constant 3 from the bound, z the bound itself, v a variable, p the
// variable plus 2, m the variable minus 1 (an add-immediate of -1), q the
// variable plus 1 by an addition.
const char kIndexes[] = "czvpmq";
// s a static's address, k that plus 8 (add-immediate), l a local pointer,
// d the local pointer plus 8.
const char kBases[] = "skld";
constexpr int kArea = 160;

struct sub_case {
  int stride, lower;
  char index, base;
  bool nofold, store, checked;
};

void add_sub_case(case_builder& b, const sub_case& sc, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int u = b.add_static("u" + id, t_agg(kArea));
  std::vector<uint8_t> pat(kArea);
  for (int i = 0; i < kArea; ++i) pat[static_cast<size_t>(i)] = static_cast<uint8_t>(index * 7 + i * 13 + 0x21);
  p.statics.back().init = pat;
  size_t e = b.open_entry(index);
  int iv = b.add_param(e, t_int());
  std::string base;
  if (sc.base == 'l' || sc.base == 'd') {
    int lp = b.add_local(e, t_dptr());
    base = "addrconst sym=" + num(u) + "\nstore sym=" + num(lp) + "\n";
    // The local is written before the subscript's statement.
    stmt st;
    st.text = base;
    p.functions[e].body.push_back(st);
    base = "var sym=" + num(lp) + "\n";
  } else {
    base = "addrconst sym=" + num(u) + "\n";
  }
  if (sc.base == 'k' || sc.base == 'd') base += "addimm value=8 type=4 size=4\n";
  const std::string var = "var sym=" + num(iv) + "\n";
  std::string ix;
  switch (sc.index) {
    case 'c': ix = "const value=" + num(sc.lower + 3) + " type=5 size=4\n"; break;
    case 'z': ix = "const value=" + num(sc.lower) + " type=5 size=4\n"; break;
    case 'p': ix = var + "addimm value=2 type=5 size=4\n"; break;
    case 'm': ix = var + "addimm value=-1 type=5 size=4\n"; break;
    case 'q': ix = var + "const value=1 type=5 size=4\nadd type=5 size=4\n"; break;
    default: ix = var; break;
  }
  // A record of class 10 carries the bounds too; one of class 9 only the
  // lower bound.
  const std::string sub = "subscript class=" + std::string(sc.checked ? "10" : "9") + " value=" + num(sc.stride) +
                          " offset=" + (sc.nofold ? "1" : "0") + " w3=" + num(sc.lower) +
                          (sc.checked ? " aux=" + num(sc.lower + 40) + " size=0\n" : "\n");
  std::string body;
  if (sc.store) {
    body = base + ix + sub + "const value=" + num(0x5A000000 + index % 100000) + " type=5 size=4\nstoreind typerec=" +
           num(typerec_of(t_int())) + "\n";
  } else {
    int r = b.add_static("r" + id, t_int());
    body = base + ix + sub + "load typerec=" + num(typerec_of(t_int())) + "\nstore sym=" + num(r) + "\n";
  }
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  // Index values whose element lies in the area: 0, 1 and 3 elements from
  // the bound (one more for the index minus 1).
  std::vector<std::vector<uint32_t>> sets;
  for (int k : {0, 1, 3}) sets.push_back({static_cast<uint32_t>(sc.lower + k + (sc.index == 'm' ? 1 : 0))});
  b.entry_words(sets);
  b.count_statements(3);
}

built_dimension dim_subs() {
  built_dimension d;
  d.name = "subs";
  const long ns = static_cast<long>(std::size(kStrides)), nl = static_cast<long>(std::size(kLowers)),
             ni = static_cast<long>(std::size(kIndexes)) - 1, nb = static_cast<long>(std::size(kBases)) - 1;
  d.size = ns * nl * ni * nb * 2 * 2 * 2;
  d.make = [ns, nl, ni, nb](long raw, built_case& out) {
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    sub_case c;
    c.stride = kStrides[take(ns)];
    c.lower = kLowers[take(nl)];
    c.index = kIndexes[take(ni)];
    c.base = kBases[take(nb)];
    c.nofold = take(2) != 0;
    c.store = take(2) != 0;
    c.checked = take(2) != 0;
    // The mark of a subscript not to fold also asks code generation for a
    // bounds check, whose upper bound only a class-10 record carries.
    if (c.nofold && !c.checked) return false;
    out.what = std::string(c.store ? "store" : "load") + " through " + (c.checked ? "a class-10 " : "a class-9 ") +
               "subscript stride " + num(c.stride) + " lower " +
               num(c.lower) + (c.nofold ? " not folded" : "") + " index " + c.index + " base " + c.base;
    out.build = [c](case_builder& b, long index) { add_sub_case(b, c, index); };
    return true;
  };
  return d;
}


// ---- register parameters ----

const vtype kParamTypes[] = {t_int(1, true), t_int(2), t_int(4), t_float(4), t_float(8), t_agg(8), t_agg(40)};
const char* const kParamNames[] = {"u8", "i16", "i32", "f32", "f64", "s8", "s40"};
// n none, i an int, s a 40-byte aggregate, d two doubles.
const char kPrefixes[] = "nisd";
// p plain reads, c the first parameter changed first, a the last one's
// address taken.
const char kReads[] = "pca";

std::vector<uint8_t> param_bytes(const vtype& t, long seed) {
  std::vector<uint8_t> b(static_cast<size_t>(t.size));
  if (t.k == 'f') {
    double d = static_cast<double>(seed % 1000) * 1.25 - 300.5;
    if (t.size == 4) {
      float f = static_cast<float>(d);
      std::memcpy(b.data(), &f, 4);
    } else {
      std::memcpy(b.data(), &d, 8);
    }
    return b;
  }
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed * 31 + static_cast<long>(i) * 7 + 0x35);
  return b;
}

struct param_case {
  std::vector<int> sig;
  char reads;
};

void add_param_case(case_builder& b, const param_case& pc, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  size_t e = b.open_entry(index);
  std::string call_body;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<int> sig = pc.sig;
    if (pass == 1) std::reverse(sig.begin(), sig.end());
    const std::string fid = id + (pass ? "b" : "a");
    size_t f = b.add_function("f" + fid, 1, t_void());
    std::vector<int> ps, ins;
    for (size_t k = 0; k < sig.size(); ++k) {
      const vtype t = kParamTypes[sig[k]];
      ps.push_back(b.add_param(f, t));
      ins.push_back(b.add_static("a" + fid + "_" + num(static_cast<int64_t>(k)), t));
      p.statics.back().init = param_bytes(t, index * 11 + pass * 5 + static_cast<long>(k));
    }
    std::string fb;
    const vtype first = kParamTypes[sig[0]];
    if (pc.reads == 'c' && first.k != 's') {
      // The first parameter changed before anything reads it.
      fb += "var sym=" + num(ps[0]) + "\n" + (first.k == 'f' ? "var sym=" + num(ps[0]) + "\nadd" : "const value=3" + tt(first) + "add") +
            tt(first) + "store sym=" + num(ps[0]) + "\n";
    }
    int ptr = 0;
    if (pc.reads == 'a') {
      ptr = b.add_static("p" + fid, t_dptr());
      p.statics.back().code_addresses = true;
      fb += "addrconst sym=" + num(ps.back()) + "\nstore sym=" + num(ptr) + "\n";
    }
    for (size_t k = 0; k < sig.size(); ++k) {
      const vtype t = kParamTypes[sig[k]];
      int out = b.add_static("o" + fid + "_" + num(static_cast<int64_t>(k)), t);
      if (ptr != 0 && k + 1 == sig.size())
        fb += "var sym=" + num(ptr) + "\nload typerec=" + num(typerec_of(t)) + "\n";
      else
        fb += "var sym=" + num(ps[k]) + "\n";
      fb += "store sym=" + num(out) + "\n";
    }
    p.functions[f].fixed = fb;
    for (int in : ins) call_body += "var sym=" + num(in) + "\n";
    call_body += "call sym=" + num(p.functions[f].sym) + " count=" + num(static_cast<int64_t>(sig.size())) + "\n";
  }
  stmt st;
  st.text = call_body;
  p.functions[e].body.push_back(st);
  b.entry_words({});
  b.count_statements(4);
}

built_dimension dim_regparams() {
  built_dimension d;
  d.name = "regparams";
  const long nt = static_cast<long>(std::size(kParamTypes));
  const long nsig = nt + nt * nt + nt * nt * nt;
  d.size = nsig * 4 * 3;
  d.make = [nt](long raw, built_case& out) {
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    long s = take(nt + nt * nt + nt * nt * nt);
    param_case c;
    char prefix = kPrefixes[take(4)];
    c.reads = kReads[take(3)];
    if (prefix == 'i') c.sig.push_back(2);
    if (prefix == 's') c.sig.push_back(6);
    if (prefix == 'd') c.sig.insert(c.sig.end(), {4, 4});
    int len = s < nt ? 1 : s < nt + nt * nt ? 2 : 3;
    long rest = s - (len == 1 ? 0 : len == 2 ? nt : nt + nt * nt);
    for (int k = 0; k < len; ++k) {
      c.sig.push_back(static_cast<int>(rest % nt));
      rest /= nt;
    }
    std::string sig;
    for (int t : c.sig) sig += std::string(sig.empty() ? "" : ",") + kParamNames[t];
    out.what = "linkage 1 (" + sig + ") read " + c.reads;
    out.build = [c](case_builder& b, long index) { add_param_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- data records ----

struct element_kind {
  int etype, esize;
};
const element_kind kElements[] = {{5, 1}, {6, 2}, {5, 4}, {1, 4}, {11, 4}, {11, 8}, {13, 3}, {13, 20}, {21, 4}};
const int kRepeats[] = {1, 2, 5, 100};
const int kGaps[] = {0, 1, 3, 1030};
const int kDataClasses[] = {4, 7};
// o in order, r reversed, m the middle one first.
const char kOrders[] = "orm";

struct data_write {
  int element, repeat, gap;
};
struct data_case {
  int sc;
  char order;
  std::vector<data_write> writes;
};

std::vector<uint8_t> element_value(const element_kind& k, long seed) {
  std::vector<uint8_t> b(static_cast<size_t>(k.esize));
  if (k.etype == 21) return std::vector<uint8_t>(4, 0);
  if (k.etype == 11) {
    double d = 1.5 + static_cast<double>(seed % 97);
    if (k.esize == 4) {
      float f = static_cast<float>(-d);
      std::memcpy(b.data(), &f, 4);
    } else {
      std::memcpy(b.data(), &d, 8);
    }
    return b;
  }
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed * 29 + static_cast<long>(i) * 11 + 0x81);
  return b;
}

void add_data_case(case_builder& b, const data_case& dc, long index) {
  program& p = b.prog();
  p.check_object = true;  // the data records as the separate OMF reader reads them
  const std::string id = num(index);
  // Where each write lies: one after another, each after its gap.
  std::vector<int> at;
  int end = 0;
  for (const data_write& w : dc.writes) {
    at.push_back(end + w.gap);
    end = at.back() + kElements[w.element].esize * w.repeat;
  }
  const int size = (end + 3) / 4 * 4;
  const std::string sname = "d" + id, tname = "t" + id;
  int s = b.add_static(sname, t_agg(size));
  static_var& sv = p.statics.back();
  sv.initialised = true;
  sv.sc = dc.sc;
  std::vector<uint8_t>& bytes = sv.init;
  std::string recs = "symbol num=" + num(s) + " size=" + num(size) + " type=13 sc=" + num(dc.sc) +
                     " sflags=0x80000000 name=\"" + sname + "\"\n";
  std::vector<size_t> order(dc.writes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  if (dc.order == 'r') std::reverse(order.begin(), order.end());
  if (dc.order == 'm' && order.size() == 3) order = {1, 0, 2};
  for (size_t k : order) {
    const data_write& w = dc.writes[k];
    const element_kind& e = kElements[w.element];
    std::vector<uint8_t> v = element_value(e, index * 5 + static_cast<long>(k));
    for (int r = 0; r < w.repeat; ++r)
      std::copy(v.begin(), v.end(), bytes.begin() + at[k] + r * e.esize);
    recs += "init off=" + num(at[k]) + " esize=" + num(e.esize) + (w.repeat > 1 ? " repeat=" + num(w.repeat) : "") +
            " sym=" + num(s) + " etype=" + num(e.etype) + (e.etype == 21 ? "" : " value=" + hexbytes(v)) + "\n";
  }
  // The int after it, in the same segment.
  int t = b.add_static(tname, t_int());
  static_var& tv = p.statics.back();
  tv.initialised = true;
  tv.sc = dc.sc;
  std::vector<uint8_t> tb = {static_cast<uint8_t>(index), 0x5A, 0xA5, 0x3C};
  tv.init = tb;
  recs += "symbol num=" + num(t) + " size=4 type=5 sc=" + num(dc.sc) + " sflags=0x80000000 name=\"" + tname +
          "\"\ninit off=0 esize=4 sym=" + num(t) + " etype=5 value=" + hexbytes(tb) + "\n";
  // A class-7 static has no name of its own: a name record gives the rig one.
  if (dc.sc == 7) recs += "symname sym=" + num(s) + " text=\"" + sname + "\"\nsymname sym=" + num(t) + " text=\"" + tname + "\"\n";
  p.data_records += recs;
  int so = b.add_static("c" + id, t_agg(size)), to = b.add_static("x" + id, t_int());  // (k16 names a stub of the rig)
  size_t e = b.open_entry(index);
  stmt st;
  st.text = "var sym=" + num(s) + "\nstore sym=" + num(so) + "\nvar sym=" + num(t) + "\nstore sym=" + num(to) + "\n";
  p.functions[e].body.push_back(st);
  b.entry_words({});
  b.count_statements(2);
}

built_dimension dim_datarec() {
  built_dimension d;
  d.name = "datarec";
  const long ne = static_cast<long>(std::size(kElements)), nr = static_cast<long>(std::size(kRepeats)),
             ng = static_cast<long>(std::size(kGaps));
  const long one = ne * nr * ng;  // one write
  // One write, or two or three whose kinds and places take every value one
  // at a time beside a plain 4-byte write.
  d.size = 2 * 3 * (one + one * 2 + one * 3);
  d.make = [ne, nr, ng, one](long raw, built_case& out) {
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    data_case c;
    c.sc = kDataClasses[take(2)];
    c.order = kOrders[take(3)];
    long w = r;
    data_write plain{2, 1, 0};
    long rest = w;
    int count;
    long slot = 0;
    if (rest < one) {
      count = 1;
    } else if (rest < 3 * one) {
      count = 2;
      rest -= one;
      slot = rest / one;
      rest %= one;
    } else {
      count = 3;
      rest -= 3 * one;
      slot = rest / one;
      rest %= one;
      if (slot >= 3) return false;
    }
    data_write x;
    x.element = static_cast<int>(rest % ne);
    x.repeat = kRepeats[(rest / ne) % nr];
    x.gap = kGaps[(rest / ne / nr) % ng];
    for (int k = 0; k < count; ++k) c.writes.push_back(k == slot ? x : plain);
    if (count == 1 && c.order != 'o') return false;
    if (count == 2 && c.order == 'm') return false;
    // A zero value comes only as a symbol's one write.
    if (kElements[x.element].etype == 21 && count > 1) return false;
    std::string what = "data class " + num(c.sc) + " order " + c.order + ":";
    for (const data_write& dw : c.writes)
      what += " etype " + num(kElements[dw.element].etype) + "/" + num(kElements[dw.element].esize) + " x" +
              num(dw.repeat) + " gap " + num(dw.gap);
    out.what = what;
    out.build = [c](case_builder& b, long index) { add_data_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- statements ----

// J jnz on a constant, Z jz on a constant (each with 0, 1, 7), G a goto,
// C a counted call thrown away, P an expression without effect thrown
// away, S an addition to a static.
struct stmt_slot {
  char kind;
  int c;
};
const stmt_slot kSlots[] = {{'J', 0}, {'J', 1}, {'J', 7}, {'Z', 0}, {'Z', 1}, {'Z', 7},
                            {'G', 0}, {'C', 0}, {'P', 0}, {'S', 0}};

void add_stmt_case(case_builder& b, const std::vector<stmt_slot>& slots, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  int cnt = b.add_static("n" + id, t_int());
  int acc = b.add_static("s" + id, t_int());
  size_t g = b.add_function("g" + id, 4, t_int());
  p.functions[g].fixed = "var sym=" + num(cnt) + "\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=" +
                         num(cnt) + "\nvar sym=" + num(cnt) + "\nsetresult type=5 size=4\n";
  size_t e = b.open_entry(index);
  int v = b.add_param(e, t_int());
  const std::string var = "var sym=" + num(v) + "\n";
  std::string body;
  std::vector<int> pending;  // labels to place after the next statement
  for (size_t k = 0; k < slots.size(); ++k) {
    const stmt_slot& sl = slots[k];
    std::vector<int> place = std::move(pending);
    pending.clear();
    switch (sl.kind) {
      case 'J': case 'Z': case 'G': {
        int l = b.label();
        if (sl.kind == 'G') body += "goto label=" + num(l) + "\n";
        else body += "const value=" + num(sl.c) + " type=5 size=4\n" + (sl.kind == 'J' ? "jnz" : "jz") + " label=" + num(l) + "\n";
        pending.push_back(l);
        break;
      }
      case 'C': body += "call sym=" + num(p.functions[g].sym) + " count=0\nexprstmt\n"; break;
      case 'P': body += var + "const value=3 type=5 size=4\nadd type=5 size=4\nexprstmt\n"; break;
      default:
        body += "var sym=" + num(acc) + "\n" + var + "const value=" + num(static_cast<int64_t>(k + 1)) +
                " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\nstore sym=" + num(acc) + "\n";
        break;
    }
    for (int l : place) body += "label label=" + num(l) + "\n";
  }
  for (int l : pending) body += "label label=" + num(l) + "\n";
  // A statement after the last label, so that the function goes on past it.
  body += "var sym=" + num(acc) + "\nconst value=100 type=5 size=4\nadd type=5 size=4\nstore sym=" + num(acc) + "\n";
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words({{5}, {0xFFFFFFF0u}});
  b.count_statements(static_cast<int>(slots.size()) + 1);
}

built_dimension dim_stmts() {
  built_dimension d;
  d.name = "stmts";
  const long ns = static_cast<long>(std::size(kSlots));
  d.size = ns * ns * ns;
  d.make = [ns](long raw, built_case& out) {
    std::vector<stmt_slot> slots;
    long r = raw;
    std::string what = "statements";
    for (int k = 0; k < 3; ++k) {
      slots.push_back(kSlots[r % ns]);
      r /= ns;
      what += std::string(" ") + slots.back().kind + (slots.back().kind == 'J' || slots.back().kind == 'Z' ? num(slots.back().c) : "");
    }
    out.what = what;
    out.build = [slots](case_builder& b, long index) { add_stmt_case(b, slots, index); };
    return true;
  };
  return d;
}

// ---- automatic variables ----

const vtype kLocalTypes[] = {t_int(1, true), t_int(2), t_int(4), t_float(4), t_float(8), t_agg(3), t_agg(12)};
const char* const kLocalNames[] = {"u8", "i16", "i32", "f32", "f64", "s3", "s12"};

void add_locals_case(case_builder& b, const std::vector<int>& types, int addressed, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  size_t e = b.open_entry(index);
  std::vector<int> locals, ins, outs;
  for (size_t k = 0; k < types.size(); ++k) {
    const vtype t = kLocalTypes[types[k]];
    locals.push_back(b.add_local(e, t));
    ins.push_back(b.add_static("a" + id + "_" + num(static_cast<int64_t>(k)), t));
    p.statics.back().init = param_bytes(t, index * 7 + static_cast<long>(k));
    outs.push_back(b.add_static("o" + id + "_" + num(static_cast<int64_t>(k)), t));
  }
  std::string body;
  if (addressed >= 0) {
    int ptr = b.add_static("p" + id, t_dptr());
    p.statics.back().code_addresses = true;
    body += "addrconst sym=" + num(locals[static_cast<size_t>(addressed)]) + "\nstore sym=" + num(ptr) + "\n";
  }
  for (size_t k = 0; k < types.size(); ++k)
    body += "var sym=" + num(ins[k]) + "\nstore sym=" + num(locals[k]) + "\n";
  for (size_t k = types.size(); k-- > 0;)
    body += "var sym=" + num(locals[k]) + "\nstore sym=" + num(outs[k]) + "\n";
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words({});
  b.count_statements(static_cast<int>(2 * types.size()));
}

built_dimension dim_locals() {
  built_dimension d;
  d.name = "locals";
  const long nt = static_cast<long>(std::size(kLocalTypes));
  d.size = nt * nt * nt * 4;
  d.make = [nt](long raw, built_case& out) {
    long r = raw;
    std::vector<int> types;
    std::string what = "locals";
    for (int k = 0; k < 3; ++k) {
      types.push_back(static_cast<int>(r % nt));
      r /= nt;
      what += std::string(" ") + kLocalNames[types.back()];
    }
    int addressed = static_cast<int>(r % 4) - 1;
    what += addressed < 0 ? " none addressed" : " the " + num(addressed + 1) + ". addressed";
    out.what = what;
    out.build = [types, addressed](case_builder& b, long index) { add_locals_case(b, types, addressed, index); };
    return true;
  };
  return d;
}

}  // namespace

std::vector<built_dimension> fold_dimensions() {
  return {dim_folds(), dim_subs(), dim_regparams(), dim_datarec(), dim_stmts(), dim_locals()};
}

}  // namespace oracle
