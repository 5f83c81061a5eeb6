// Dimensions of the bounded-exhaustive mode for register pressure around
// the instructions that need fixed registers, for deep x87 stacks, and for
// nested frames with dynamic stack space.
//
// `pressure`: f(a, b) of every linkage the rig runs keeps 0 to 8 integer
// values live (in locals across statements, or as operands waiting in one
// expression) around an operation that needs fixed registers: a shift by a
// variable count (ECX), a division or remainder (EDX:EAX), a shift whose
// count is a remainder, a division of a remainder, a call of linkage 4 or 1
// (the caller-saved registers, the register arguments), a division of a
// call's result, a shift by a call's result, a 20-byte copy (ESI, EDI,
// ECX), an int made single at run time (CL and the shift table) and a
// double truncated to an int (the control word).
//
// `x87deep`: a balanced floating tree needing 7, 8 or 9 registers (so the
// last ones spill) in f(x, i, u) of every linkage, with one leaf, the first
// evaluated or the last, replaced by a form that needs stack registers of
// its own: a truncation to an int and back, a narrowing through memory, a
// relation, a call of a floating function, an int, an unsigned and a
// single made from an int at run time, a quotient and an extended static.
//
// `sharedconv`: a value of each integer type (a parameter, a sum, a
// static) read twice: converted to each floating type and to other integer
// widths, and stored as it is, the conversion first or second.
//
// `tailsizes`: f of every linkage and signature (none, one to three ints,
// a double, a double and an int) returns g of every linkage and
// signature, g's arguments f's parameters or constants: the call-then-return
// form where the argument bytes allow it, an ordinary call elsewhere.
//
// `dynframe`: f(a, n, c) of every linkage with a local area of 0 to 0x3001
// bytes written at both ends, calls that leave their arguments on the stack
// (none, 12 or 16 bytes), dynamic stack space of a constant or variable
// size (0 to 0x3001 bytes) written at both ends, then a nested function
// (level 2 with or without parameters, or level 3 through one of level 2,
// reading the level-1 frame through the display) that reads and writes f's
// local and parameter, and a tree that uses every register; f then reads
// everything back.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

const char* const kInt = " type=5 size=4\n";
const char* const kUns = " type=6 size=4\n";
const char* const kDouble = " type=11 size=8\n";
std::string num(int64_t v) { return std::to_string(v); }
const int kLinkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
constexpr int kLinkageCount = 8;

std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(v) + kInt; }
std::string op(const char* o, const char* t = kInt) { return std::string(o) + t; }
std::string call(const program& p, size_t f, int count) {
  return "call sym=" + num(p.functions[f].sym) + " count=" + num(count) + "\n";
}
// A word of a pointer: *(p + off).
std::string at(int p, int off) {
  return var(p) + (off != 0 ? cint(off) + "addradd type=4 size=4\n" : "");
}
void put_double(std::vector<uint32_t>& w, double d) {
  uint32_t x[2];
  std::memcpy(x, &d, 8);
  w.push_back(x[0]);
  w.push_back(x[1]);
}

// ---- register pressure around fixed registers ----

enum : int {
  X_SHL, X_SAR, X_SHR, X_DIV, X_REM, X_UDIV, X_SHL_REM, X_DIV_REM, X_CALL4, X_CALL1, X_DIV_CALL, X_SHL_CALL, X_COPY,
  X_SINGLE, X_TRUNC, NXFORMS
};
const char* const kXNames[NXFORMS] = {"a << (b & 31)",     "a >> (b & 31)",  "(unsigned)a >> (b & 31)",
                                      "a / (b | 1)",       "a % (b | 1)",    "(unsigned)a / (b | 1)",
                                      "(a / (b | 1)) << (a % (b | 1) & 31)",   "(a % (b | 1)) / ((a / 7) | 1)",
                                      "h4(a, b)",          "h1(a, b)",       "h4(a, b) / (b | 1)",
                                      "a << (h4(a, b) & 31)", "a 20-byte copy", "(int)(float)a",
                                      "(int)((double)a + (double)a)"};
const int kLiveCounts[] = {0, 2, 4, 6, 8};
constexpr int kLiveCountCount = 5;

struct pressure_case : ext_case {
  int linkage = 4;
  int live = 0;
  bool in_expr = false;  // waiting operands of one expression, else locals across statements
  int form = X_SHL;
  void add(case_builder& b, long index) const override;
};

void pressure_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  int r = b.add_static("r" + id, t_int());
  // h(a, b) = a * 3 - b, of linkage 4 and of linkage 1.
  auto helper = [&](int lk) {
    size_t h = b.add_function("h" + num(lk) + "_" + id, lk, t_int());
    int ha = b.add_param(h, t_int()), hb = b.add_param(h, t_int());
    p.functions[h].fixed = var(ha) + cint(3) + op("mul") + var(hb) + op("sub") + "setresult" + kInt;
    return h;
  };
  size_t h4 = 0, h1 = 0;
  if (form == X_CALL4 || form == X_DIV_CALL || form == X_SHL_CALL) h4 = helper(4);
  if (form == X_CALL1) h1 = helper(1);
  int src = form == X_COPY ? b.add_static("s" + id, t_agg(20)) : 0;
  size_t f = b.add_function("f" + id, linkage, t_void());
  int a = b.add_param(f, t_int()), bb = b.add_param(f, t_int());
  const std::string b_or_1 = var(bb) + cint(1) + op("or");
  const std::string b_and_31 = var(bb) + cint(31) + op("and");
  std::string x;
  switch (form) {
    case X_SHL: x = var(a) + b_and_31 + op("shl"); break;
    case X_SAR: x = var(a) + b_and_31 + op("sar"); break;
    case X_SHR: x = var(a) + "conv" + std::string(kUns) + b_and_31 + op("shr", kUns) + "conv" + kInt; break;
    case X_DIV: x = var(a) + b_or_1 + op("div"); break;
    case X_REM: x = var(a) + b_or_1 + op("rem"); break;
    case X_UDIV:
      x = var(a) + "conv" + std::string(kUns) + b_or_1 + "conv" + kUns + op("div", kUns) + "conv" + kInt;
      break;
    case X_SHL_REM: x = var(a) + b_or_1 + op("div") + var(a) + b_or_1 + op("rem") + cint(31) + op("and") + op("shl"); break;
    case X_DIV_REM: x = var(a) + b_or_1 + op("rem") + var(a) + cint(7) + op("div") + cint(1) + op("or") + op("div"); break;
    case X_CALL4: x = var(a) + var(bb) + call(p, h4, 2); break;
    case X_CALL1: x = var(a) + var(bb) + call(p, h1, 2); break;
    case X_DIV_CALL: x = var(a) + var(bb) + call(p, h4, 2) + b_or_1 + op("div"); break;
    case X_SHL_CALL: x = var(a) + var(a) + var(bb) + call(p, h4, 2) + cint(31) + op("and") + op("shl"); break;
    case X_SINGLE: x = var(a) + "conv type=11 size=4\nround" + std::string(kInt); break;
    case X_TRUNC:
      x = var(a) + "conv" + std::string(kDouble) + var(a) + "conv" + kDouble + op("add", kDouble) + "conv" + kInt;
      break;
    default: break;  // X_COPY: the copy is a statement of its own, made below
  }
  std::string body;
  if (form == X_COPY) {
    int l = b.add_local(f, t_agg(20));
    body += var(src) + store(l);
    x = "addrof sym=" + num(l) + "\nload typerec=1 offset=8\n" + var(a) + op("add");
  }
  // The live values: V_i = (a * (2i + 3)) ^ (b + i).
  auto v = [&](int i) {
    return var(a) + cint(2 * i + 3) + op("mul") + var(bb) + cint(i) + op("add") + op("xor");
  };
  std::string sum;
  if (in_expr) {
    // V_k + (... + (V_1 + X)): each V_i needs as many registers as the
    // operand beside it needs or more, so it waits in a register.
    for (int i = live; i >= 1; --i) sum += v(i);
    sum += x;
    for (int i = 0; i < live; ++i) sum += op("add");
  } else {
    std::vector<int> locals;
    for (int i = 1; i <= live; ++i) {
      int l = b.add_local(f, t_int());
      locals.push_back(l);
      body += v(i) + store(l);
    }
    int xl = b.add_local(f, t_int());
    body += x + store(xl);
    sum = var(xl);
    for (int l : locals) sum += var(l) + op("add");
    // The locals again after a further fixed-register operation.
    for (int l : locals) sum += var(l) + b_or_1 + op("rem") + op("xor");
  }
  body += sum + store(r);
  p.functions[f].fixed = body;
  size_t e = b.open_entry(index);
  int ea = b.add_param(e, t_int()), eb = b.add_param(e, t_int());
  stmt s;
  s.text = var(ea) + var(eb) + call(p, f, 2);
  p.functions[e].body.push_back(s);
  b.entry_words({{7, 3}, {0xFFFE7960u, 12345}, {0x7FFFFFFF, 0xFFFFFFFF}, {0x80000000u, 0x40000005u}});
  b.count_statements(2 + live);
}

ext_dimension dim_pressure() {
  ext_dimension d;
  d.name = "pressure";
  d.sample_divisor = 3;  // CTest's sample stays small
  d.size = kLinkageCount * kLiveCountCount * 2 * NXFORMS;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<pressure_case>();
    c->linkage = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->live = kLiveCounts[raw % kLiveCountCount];
    raw /= kLiveCountCount;
    c->in_expr = raw % 2 != 0;
    raw /= 2;
    c->form = static_cast<int>(raw);
    if (what != nullptr)
      *what = "pressure " + num(c->live) + (c->in_expr ? " waiting operands" : " live locals") + " around " +
              kXNames[c->form] + " in f of linkage " + num(c->linkage);
    return c;
  };
  return d;
}

// ---- deep x87 stacks ----

enum : int {
  S_LEAF, S_TRUNC, S_NARROW, S_REL, S_CALL, S_INT, S_UNSIGNED, S_SINGLE, S_QUOTIENT, S_EXTENDED, NSPECIALS
};
const char* const kSpecialNames[NSPECIALS] = {"a plain leaf", "(double)(int)x", "(double)(float)x", "(double)(x < 3)",
                                              "g(x)",         "(double)i",      "(double)u",        "(double)(float)i",
                                              "x / 3",        "an extended static"};
const int kDepths[] = {7, 8, 9};

struct deep_case : ext_case {
  int linkage = 4;
  int depth = 7;
  int special = S_LEAF;
  bool last = false;  // the special leaf evaluated last (the stack fullest), else first
  void add(case_builder& b, long index) const override;
};

void deep_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  int r = b.add_static("r" + id, t_float(8));
  int ext = special == S_EXTENDED ? b.add_static("x" + id, t_float(10)) : 0;
  size_t g = 0;
  if (special == S_CALL) {
    g = b.add_function("g" + id, 4, t_float(8));
    int gx = b.add_param(g, t_float(8));
    p.functions[g].fixed = var(gx) + var(gx) + op("mul", kDouble) + "setresult" + kDouble;
  }
  size_t f = b.add_function("f" + id, linkage, t_void());
  int x = b.add_param(f, t_float(8)), i = b.add_param(f, t_int()), u = b.add_param(f, t_int(4, true));
  std::string pre;
  if (ext) pre = var(x) + cint(2) + "conv" + kDouble + op("mul", kDouble) + "conv type=11 size=10\n" + store(ext);
  auto special_text = [&]() -> std::string {
    switch (special) {
      case S_TRUNC: return var(x) + "conv" + std::string(kInt) + "conv" + kDouble;
      case S_NARROW: return var(x) + "conv type=11 size=4\nconv" + std::string(kDouble);
      case S_REL: return var(x) + cint(3) + "conv" + kDouble + op("lt", kDouble) + "conv" + kDouble;
      case S_CALL: return var(x) + call(p, g, 1);
      case S_INT: return var(i) + "conv" + std::string(kDouble);
      case S_UNSIGNED: return var(u) + "conv" + std::string(kDouble);
      case S_SINGLE: return var(i) + "conv type=11 size=4\nconv" + std::string(kDouble);
      case S_QUOTIENT: return var(x) + cint(3) + "conv" + kDouble + op("div", kDouble);
      case S_EXTENDED: return var(ext) + "conv" + std::string(kDouble);
      default: return var(x) + cint(5) + "conv" + kDouble + op("add", kDouble);
    }
  };
  const int leaves = 1 << (depth - 1);
  const int at_leaf = last ? leaves - 1 : 0;
  std::function<std::string(int, int)> tree = [&](int lo, int hi) -> std::string {
    if (hi - lo == 1) {
      if (lo == at_leaf) return special_text();
      return var(x) + cint(lo) + "conv" + kDouble + op(lo % 2 ? "add" : "mul", kDouble);
    }
    int mid = (lo + hi) / 2;
    return tree(lo, mid) + tree(mid, hi) + op(mid % 3 != 1 ? "add" : "sub", kDouble);
  };
  p.functions[f].fixed = pre + tree(0, leaves) + store(r);
  size_t e = b.open_own_entry(index);
  int ex = b.add_param(e, t_float(8)), ei = b.add_param(e, t_int()), eu = b.add_param(e, t_int(4, true));
  stmt s;
  s.text = var(ex) + var(ei) + var(eu) + call(p, f, 3);
  p.functions[e].body.push_back(s);
  std::vector<std::vector<uint32_t>> sets(2);
  put_double(sets[0], 1.25);
  sets[0].push_back(0xFEFFFFFFu);
  sets[0].push_back(0x80000001u);
  put_double(sets[1], -3.5);
  sets[1].push_back(0x01000001u);
  sets[1].push_back(0xFFFFFFFFu);
  b.entry_words(sets);
  b.count_statements(2 + leaves / 20);
}

ext_dimension dim_x87deep() {
  ext_dimension d;
  d.name = "x87deep";
  d.sample_divisor = 20;  // CTest's sample stays small
  d.size = kLinkageCount * 3 * NSPECIALS * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<deep_case>();
    c->linkage = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->depth = kDepths[raw % 3];
    raw /= 3;
    c->special = static_cast<int>(raw % NSPECIALS);
    raw /= NSPECIALS;
    c->last = raw != 0;
    if (what != nullptr)
      *what = "x87deep a tree needing " + num(c->depth) + " registers with " + kSpecialNames[c->special] +
              (c->last ? " evaluated last" : " evaluated first") + " in f of linkage " + num(c->linkage);
    return c;
  };
  return d;
}

// ---- nested frames and dynamic stack space ----

const int kFrameSizes[] = {0, 8, 2049, 8192, 0x3001};
const int kPendings[] = {0, 12, 16};
const int kAllocSizes[] = {0, 10, 12, 4096, 0x3001};
enum : int { N_NONE, N_LEVEL2, N_LEVEL2_PARAMS, N_LEVEL3, N_LEVEL3_BOTH, NNESTED };
const char* const kNestedNames[NNESTED] = {"no nested function", "a level-2 function", "a level-2 function with parameters",
                                           "a level-3 function reading level 1",
                                           "a level-3 function reading levels 1 and 2"};

struct dyn_case : ext_case {
  int linkage = 4;
  int frame = 0;
  int pending = 0;
  int alloc = 0;
  bool variable = false;  // the size a parameter, else a constant
  int nested = N_NONE;
  bool pressure = false;
  void add(case_builder& b, long index) const override;
};

void dyn_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  int r = b.add_static("r" + id, t_int());
  int q = b.add_static("q" + id, t_int());
  size_t k = 0;
  if (pending > 0) {  // k(...) of linkage 4 adds its arguments into q
    k = b.add_function("k" + id, 4, t_void());
    std::string t = cint(0);
    for (int i = 0; i < pending / 4; ++i) t += var(b.add_param(k, t_int())) + op("add");
    p.functions[k].fixed = t + store(q);
  }
  size_t f = b.add_function("f" + id, linkage, t_void());
  // A third parameter: linkage 1 passes it in ECX, which the probe loop of
  // a large frame uses.
  int a = b.add_param(f, t_int()), n = b.add_param(f, t_int()), c3 = b.add_param(f, t_int());
  int t = b.add_local(f, t_int());
  int big = frame > 0 ? b.add_local(f, t_agg(frame)) : 0;
  int dp = b.add_local(f, t_dptr());
  std::string body = var(a) + cint(11) + op("add") + store(t);
  const int last_word = frame / 4 * 4 - 4;
  if (big) {
    body += "addrof sym=" + num(big) + "\n" + var(a) + "storeind typerec=1\n";
    body += "addrof sym=" + num(big) + "\n" + cint(last_word) + "addradd type=4 size=4\n" + var(a) + cint(2) + op("add") +
            "storeind typerec=1\n";
  }
  if (k) {
    for (int i = 0; i < pending / 4; ++i) body += var(a) + cint(i) + op("add");
    body += call(p, k, pending / 4);
  }
  body += (variable ? var(n) : cint(alloc)) + "alloca type=4 size=4\n" + store(dp);
  const int alloc_last = alloc / 4 * 4 - 4;
  if (alloc >= 4) {
    body += at(dp, 0) + var(a) + cint(3) + op("mul") + "storeind typerec=1\n";
    body += at(dp, alloc_last) + var(a) + cint(5) + op("xor") + "storeind typerec=1\n";
  }
  if (nested != N_NONE) {
    // g, nested in f: reads f's a and t, writes t; for level 3, h nested in
    // g reads f's t (two levels out) and, with both, g's own local.
    size_t g = b.add_function("g" + id, 4, t_void());
    p.functions[g].owner = static_cast<int>(f);
    p.functions[g].level = 2;
    int gp = 0;
    if (nested == N_LEVEL2_PARAMS) {
      gp = b.add_param(g, t_int());
      b.add_param(g, t_int());
    }
    int gl = b.add_local(g, t_int());
    std::string gt = var(a) + cint(100) + op("mul") + store(gl);
    if (nested == N_LEVEL3 || nested == N_LEVEL3_BOTH) {
      size_t h = b.add_function("h" + id, 4, t_void());
      p.functions[h].owner = static_cast<int>(g);
      p.functions[h].level = 3;
      std::string ht = var(t) + cint(1000) + op("add") + (nested == N_LEVEL3_BOTH ? var(gl) + op("add") : "") + store(t);
      p.functions[h].fixed = ht;
      gt += call(p, h, 0);
    }
    gt += var(t) + var(a) + op("sub") + (gp ? var(gp) + op("add") : "") + store(q) + var(t) + cint(7) + op("mul") +
          store(t);
    p.functions[g].fixed = gt;
    body += gp ? var(a) + cint(9) + op("add") + var(a) + call(p, g, 2) : call(p, g, 0);
  }
  std::string sum = var(t) + var(c3) + op("add");
  if (big) {
    sum += "addrof sym=" + num(big) + "\nload typerec=1\n" + op("add");
    sum += "addrof sym=" + num(big) + "\n" + cint(last_word) + "addradd type=4 size=4\nload typerec=1\n" + op("add");
  }
  if (alloc >= 4) {
    sum += at(dp, 0) + "load typerec=1\n" + op("add");
    sum += at(dp, alloc_last) + "load typerec=1\n" + op("add");
  }
  if (pressure) {
    std::function<std::string(int, int)> tree = [&](int lo, int hi) -> std::string {
      if (hi - lo == 1) return var(a) + cint(lo * 7 + 3) + op("add");
      int mid = (lo + hi) / 2;
      static const char* kOps[] = {"mul", "xor", "add", "sub"};
      return tree(lo, mid) + tree(mid, hi) + op(kOps[(lo + hi) % 4]);
    };
    sum += tree(0, 16) + op("add");
  }
  body += sum + store(r);
  p.functions[f].fixed = body;
  size_t e = b.open_own_entry(index);
  int ea = b.add_param(e, t_int()), en = b.add_param(e, t_int()), ec = b.add_param(e, t_int());
  stmt s;
  s.text = var(ea) + var(en) + var(ec) + call(p, f, 3);
  p.functions[e].body.push_back(s);
  b.entry_words({{5, static_cast<uint32_t>(alloc), 0x1234567}, {0xFFFFFF00u, static_cast<uint32_t>(alloc), 0xFFFF0001u}});
  b.count_statements(6);
}

ext_dimension dim_dynframe() {
  ext_dimension d;
  d.name = "dynframe";
  d.sample_divisor = 6;  // CTest's sample stays small
  d.size = kLinkageCount * 5 * 3 * 5 * 2 * NNESTED * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<dyn_case>();
    c->linkage = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->frame = kFrameSizes[raw % 5];
    raw /= 5;
    c->pending = kPendings[raw % 3];
    raw /= 3;
    c->alloc = kAllocSizes[raw % 5];
    raw /= 5;
    c->variable = raw % 2 != 0;
    raw /= 2;
    c->nested = static_cast<int>(raw % NNESTED);
    raw /= NNESTED;
    c->pressure = raw != 0;
    if (what != nullptr)
      *what = "dynframe f of linkage " + num(c->linkage) + ", locals of " + num(c->frame) + " bytes, " +
              num(c->pending) + " bytes of arguments left, " + (c->variable ? "variable" : "constant") +
              " dynamic space of " + num(c->alloc) + " bytes, " + kNestedNames[c->nested] +
              (c->pressure ? ", every register in use" : "");
    return c;
  };
  return d;
}

// ---- a converted value with a further use ----

const char* const kSharedTypes[] = {" type=5 size=1\n", " type=6 size=1\n", " type=5 size=2\n",
                                    " type=6 size=2\n", " type=5 size=4\n", " type=6 size=4\n"};
const char* const kSharedTypeNames[] = {"i8", "u8", "i16", "u16", "i32", "u32"};
const char* const kSharedTargets[] = {" type=11 size=4\n", " type=11 size=8\n", " type=11 size=10\n",
                                      " type=5 size=1\n",  " type=6 size=2\n",  " type=5 size=4\n"};
const char* const kSharedTargetNames[] = {"f32", "f64", "f80", "i8", "u16", "i32"};
const char* const kSharedSources[] = {"a parameter", "a sum", "a static"};

struct shared_case : ext_case {
  int type = 0, source = 0, target = 0;
  bool store_first = false;  // the value's other use comes first, else the conversion
  void add(case_builder& b, long index) const override;
};

void shared_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const vtype it = {'i', type % 2 ? 6 : 5, type < 2 ? 1 : type < 4 ? 2 : 4};
  const vtype ft = target < 3 ? t_float(target == 0 ? 4 : target == 1 ? 8 : 10)
                              : vtype{'i', target == 4 ? 6 : 5, target == 3 ? 1 : target == 4 ? 2 : 4};
  int oi = b.add_static("i" + id, it);
  int of = b.add_static("c" + id, ft);
  int st = source == 2 ? b.add_static("s" + id, it) : 0;
  size_t e = b.open_own_entry(index);
  int a = b.add_param(e, t_int()), bb = b.add_param(e, t_int());
  const char* ty = kSharedTypes[type];
  std::string x;
  switch (source) {
    case 0: x = var(a) + "conv" + ty; break;
    case 1: x = var(a) + "conv" + std::string(ty) + var(bb) + "conv" + ty + "add" + ty; break;
    default: x = var(a) + "conv" + std::string(ty) + store(st) + var(st); break;
  }
  stmt s;
  s.text = x + "dup\n" +
           (store_first ? store(oi) + "conv" + kSharedTargets[target] + store(of)
                        : "conv" + std::string(kSharedTargets[target]) + store(of) + store(oi));
  p.functions[e].body.push_back(s);
  b.entry_words({{0x7FFFFFFF, 1}, {0xFEFFFFFFu, 0x80000001u}, {0x01000001, 0x00FFFFFF}, {0xFFFFFFFFu, 200},
                 {0x12345678, 0x0000FF80}});
  b.count_statements(2);
}

ext_dimension dim_sharedconv() {
  ext_dimension d;
  d.name = "sharedconv";
  d.sample_divisor = 4;  // CTest's sample stays small
  d.size = 6 * 3 * 6 * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<shared_case>();
    c->type = static_cast<int>(raw % 6);
    raw /= 6;
    c->source = static_cast<int>(raw % 3);
    raw /= 3;
    c->target = static_cast<int>(raw % 6);
    raw /= 6;
    c->store_first = raw != 0;
    if (what != nullptr)
      *what = std::string("sharedconv ") + kSharedSources[c->source] + " of " + kSharedTypeNames[c->type] +
              " converted to " + kSharedTargetNames[c->target] + (c->store_first ? " after" : " before") +
              " its other use, a store";
    return c;
  };
  return d;
}

// ---- the call-then-return form with other argument bytes ----

// Signatures: none, an int, two ints, a double, three ints, a double and
// an int.
const int kSigCount = 6;
std::vector<vtype> signature(int k) {
  switch (k) {
    case 0: return {};
    case 1: return {t_int()};
    case 2: return {t_int(), t_int()};
    case 3: return {t_float(8)};
    case 4: return {t_int(), t_int(), t_int()};
    default: return {t_float(8), t_int()};
  }
}
const char* const kSigNames[kSigCount] = {"()", "(int)", "(int, int)", "(double)", "(int, int, int)", "(double, int)"};

struct tailsize_case : ext_case {
  int lf = 4, lg = 4;
  int pf = 0, pg = 0;  // signatures of f and g
  void add(case_builder& b, long index) const override;
};

void tailsize_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const bool int_result = lf != 17 && lg != 17;  // linkage 17 has no integer result register
  int r = b.add_static("r" + id, t_int());
  // g stores a weighted sum of its parameters (and returns it).
  size_t g = b.add_function("g" + id, lg, int_result ? t_int() : t_void());
  std::vector<vtype> gs = signature(pg), fs = signature(pf);
  std::string body = cint(7);
  int w = 3;
  for (const vtype& t : gs) {
    int q = b.add_param(g, t);
    body += var(q) + (t.k == 'f' ? "round" + std::string(kInt) : "") + cint(w) + op("mul") + op("add");
    w = w * 5 + 1;
  }
  body += store(r);
  if (int_result) body += var(r) + "setresult" + kInt;
  p.functions[g].fixed = body;
  size_t f = b.add_function("f" + id, lf, int_result ? t_int() : t_void());
  std::vector<int> fp;
  for (const vtype& t : fs) fp.push_back(b.add_param(f, t));
  // g's arguments: f's parameters in reverse where their types agree, else
  // constants.
  std::string args;
  for (size_t i = 0; i < gs.size(); ++i) {
    const vtype& t = gs[i];
    size_t j = fs.size() - 1 - std::min(i, fs.size() - 1);
    if (!fs.empty() && fs[j] == t) args += var(fp[j]);
    else args += t.k == 'f' ? cint(static_cast<int64_t>(i) * 11 + 2) + "conv" + kDouble : cint(static_cast<int64_t>(i) * 13 + 1);
  }
  std::string text;
  text = args + call(p, g, static_cast<int>(gs.size()));
  p.functions[f].fixed = int_result ? text + "setresult" + kInt : text;
  size_t e = b.open_own_entry(index);
  std::vector<int> ep;
  for (const vtype& t : fs) ep.push_back(b.add_param(e, t));
  stmt s;
  for (int q : ep) s.text += var(q);
  s.text += call(p, f, static_cast<int>(fs.size()));
  if (int_result) s.text += store(b.add_static("q" + id, t_int()));
  p.functions[e].body.push_back(s);
  std::vector<std::vector<uint32_t>> sets(2);
  for (int set = 0; set < 2; ++set)
    for (size_t i = 0; i < fs.size(); ++i) {
      if (fs[i].k == 'f') put_double(sets[static_cast<size_t>(set)], set ? -2.5 + static_cast<double>(i) : 4.0 * static_cast<double>(i + 1));
      else sets[static_cast<size_t>(set)].push_back(set ? 0xFFFFFF00u + static_cast<uint32_t>(i) : 100u * static_cast<uint32_t>(i + 1));
    }
  b.entry_words(sets);
  b.count_statements(2);
}

ext_dimension dim_tailsizes() {
  ext_dimension d;
  d.name = "tailsizes";
  d.sample_divisor = 3;  // CTest's sample stays small
  d.size = kLinkageCount * kLinkageCount * kSigCount * kSigCount;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<tailsize_case>();
    c->lf = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->lg = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->pf = static_cast<int>(raw % kSigCount);
    raw /= kSigCount;
    c->pg = static_cast<int>(raw);
    if (what != nullptr)
      *what = "tailsizes f" + std::string(kSigNames[c->pf]) + " of linkage " + num(c->lf) + " returns g" +
              kSigNames[c->pg] + " of linkage " + num(c->lg);
    return c;
  };
  return d;
}

}  // namespace

std::vector<ext_dimension> cgcall_dimensions() {
  return {dim_pressure(), dim_x87deep(), dim_dynframe(), dim_sharedconv(), dim_tailsizes()};
}

}  // namespace oracle
