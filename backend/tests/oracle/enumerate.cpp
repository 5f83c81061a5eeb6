// The bounded-exhaustive mode: every combination of the forms of each
// dimension, made into IL programs of many entries each and checked as the
// random programs are. A case is one combination; its values (a small set
// of boundary values per type) are its statements (constant operands) and
// its entries' argument sets (variable operands).
#include "enumerate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "enum_builder.h"
#include "program.h"

namespace oracle {
namespace {

// ---- types ----

enum : int { I8, U8, I16, U16, I32, U32, F32, F64, F80, NSCALAR };
constexpr int AGG = 64;  // AGG + n: an aggregate of n bytes

struct type_row {
  const char* name;
  int type, size;
};
const type_row kTypes[NSCALAR] = {{"i8", 5, 1},  {"u8", 6, 1},  {"i16", 5, 2},  {"u16", 6, 2}, {"i32", 5, 4},
                                  {"u32", 6, 4}, {"f32", 11, 4}, {"f64", 11, 8}, {"f80", 11, 10}};

bool is_float(int t) { return t == F32 || t == F64 || t == F80; }
bool is_agg(int t) { return t >= AGG; }
bool is_signed(int t) { return t == I8 || t == I16 || t == I32; }
int il_type(int t) { return is_agg(t) ? 13 : kTypes[t].type; }
int il_size(int t) { return is_agg(t) ? t - AGG : kTypes[t].size; }
vtype vt(int t) {
  if (is_agg(t)) return t_agg(t - AGG);
  if (is_float(t)) return t_float(kTypes[t].size);
  return t_int(kTypes[t].size, kTypes[t].type == 6);
}
std::string tname(int t) { return is_agg(t) ? "s" + std::to_string(t - AGG) : kTypes[t].name; }
std::string tn(int t) { return " type=" + std::to_string(il_type(t)) + " size=" + std::to_string(il_size(t)) + "\n"; }
std::string num(int64_t v) { return std::to_string(v); }

// ---- values ----

struct lval {
  uint32_t u = 0;  // an integer's bits (normalised to its type)
  double d = 0;    // a floating value (exact at its width)
};

uint32_t norm_to(uint32_t u, int t) {
  int size = il_size(t);
  if (size >= 4) return u;
  uint32_t mask = (1u << (8 * size)) - 1;
  u &= mask;
  if (is_signed(t)) {
    uint32_t sign = 1u << (8 * size - 1);
    u = (u ^ sign) - sign;
  }
  return u;
}

// Value sets: the boundary values of each type (0, 1, -1, the ends of its
// range and values whose sums and products wrap); a smaller set of wrapping
// values for the pairs and trees; and the sets of shift counts and of the
// pieces of count expressions.
enum : int { VS_FULL, VS_SMALL, VS_COUNT, VS_Y, VS_K, VS_MASK, VS_REMD, VS_ROUND };

std::vector<lval> ints(std::initializer_list<int64_t> l, int t) {
  std::vector<lval> out;
  for (int64_t x : l) out.push_back({norm_to(static_cast<uint32_t>(x), t), 0});
  return out;
}
std::vector<lval> floats(std::initializer_list<double> l) {
  std::vector<lval> out;
  for (double x : l) out.push_back({0, x});
  return out;
}

const std::vector<lval>& values(int t, int set) {
  static std::map<std::pair<int, int>, std::vector<lval>> cache;
  auto key = std::make_pair(t, set);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::vector<lval> v;
  const double nan = std::nan(""), inf = INFINITY;
  switch (set) {
    case VS_FULL:
      switch (t) {
        case I8: v = ints({0, 1, -1, 127, -128, 100}, t); break;
        case U8: v = ints({0, 1, 255, 128, 200}, t); break;
        case I16: v = ints({0, 1, -1, 32767, -32768, 300}, t); break;
        case U16: v = ints({0, 1, 65535, 32768, 300}, t); break;
        case I32: v = ints({0, 1, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x10000}, t); break;
        case U32: v = ints({0, 1, 0xFFFFFFFF, 0x80000000, 0x84000000}, t); break;
        case F32: v = floats({0.0, -0.0, 1.0, -1.5, 16777216.0, 2147483648.0, nan, inf}); break;
        case F64: v = floats({0.0, -0.0, 1.0, -1.5, 2147483648.0, 16777217.0, 0.1, nan, -inf}); break;
        default: v = floats({0.0, -0.0, 1.0, -1.5, 2147483648.0, 16777217.0, 0.1, nan, inf}); break;
      }
      break;
    case VS_SMALL:
      switch (t) {
        case I8: v = ints({1, 100, -128}, t); break;
        case U8: v = ints({1, 200, 255}, t); break;
        case I16: v = ints({1, 300, -32768}, t); break;
        case U16: v = ints({1, 300, 65535}, t); break;
        case I32: v = ints({-1, 0x10000, 0x7FFFFFFF}, t); break;
        case U32: v = ints({1, 0x84000000, 0xFFFFFFFF}, t); break;
        case F32: v = floats({-1.5, 16777216.0, nan}); break;
        case F64: v = floats({0.1, -1.5, 2147483648.0}); break;
        default: v = floats({-0.0, 16777217.0, nan}); break;
      }
      break;
    case VS_COUNT:  // shift counts of every integer type (none negative: those have no result)
      for (const lval& x : ints({0, 1, 7, 8, 15, 16, 31, 32, 33, 63, 127, 128, 200, 255, 256, 0x10000, 0x7FFFFFFF}, t))
        if (!is_signed(t) || static_cast<int32_t>(x.u) >= 0) v.push_back(x);
      break;
    case VS_Y:  // values a count expression is made from
      v = ints({0x3F, 0x04000000, 0x7FFFFFFF, 0x80000000, 0x84000000, 0xF8000000, 0xFFFFFFFF, 0x10000020}, t);
      break;
    case VS_K:  // the constant amount of a shift inside a count
      v = ints({0, 1, 8, 16, 24, 25, 26, 27, 28, 31}, t);
      break;
    case VS_MASK:
      v = ints({7, 15, 31, 32, 63, 255}, t);
      break;
    case VS_ROUND:  // values a conversion rounds, cuts or takes out of range
      switch (t) {
        case I8: v = ints({-128, 127, -1}, t); break;
        case U8: v = ints({255, 128}, t); break;
        case I16: v = ints({-32768, 32767, -129}, t); break;
        case U16: v = ints({65535, 32768, 256}, t); break;
        case I32:
          v = ints({0x00FFFFFF, 0x01000001, 0x7FFFFFFF, 0x7FFFFFC0, -0x01000001, -0x00FFFFFF, 0x80000001, 0xFF000001,
                    0x12345678},
                   t);
          break;
        case U32: v = ints({0xFFFFFFFF, 0x80000001, 0x01000001, 0xFFFFFF80, 0xFE000001}, t); break;
        case F32:
          v = floats({0.5, 2.5, -2.5, -0.5, 1.5, 16777215.0, 2147483520.0, -2147483648.0, 4294967040.0, 255.75,
                      -129.5, 65535.5, 1e10, 3.4028234663852886e38, 1.401298464324817e-45});
          break;
        default:
          v = floats({0.5, 2.5, -2.5, -0.5, 0.49999999999999994, 2147483647.5, -2147483648.5, -2147483649.0,
                      4294967295.5, 4294967296.0, 16777217.0, 16777219.0, 3.4028235677973366e38, 3.4028235e38, 1e-46,
                      7.1e-46, 0.1, 1.0 / 3, -65536.5, 9.2233720368547748e18, 1e19});
          break;
      }
      break;
    default:  // VS_REMD: divisors of a remainder inside a count
      v = ints({31, 32, 33}, t);
      break;
  }
  return cache[key] = v;
}

// The bytes of a value of scalar type t as it lies in memory.
std::vector<uint8_t> value_bytes(int t, const lval& v) {
  std::vector<uint8_t> b(static_cast<size_t>(il_size(t)), 0);
  if (t == F32) {
    float f = static_cast<float>(v.d);
    std::memcpy(b.data(), &f, 4);
  } else if (t == F64) {
    std::memcpy(b.data(), &v.d, 8);
  } else if (t == F80) {
    put_extended(v.d, b.data());
  } else {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(v.u >> (8 * i));
  }
  return b;
}

// ---- operations ----

enum : int {
  OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_REM, OP_MOD, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHLU, OP_SAR, OP_SHR,
  OP_NEG, OP_BNOT, OP_ABS, OP_LNOT, OP_ROUND, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, NOPS, OP_CONV
};
const char* const kOpNames[NOPS] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shlu", "sar",
                                    "shr", "neg", "bnot", "abs", "lnot", "round", "eq", "ne", "lt", "le", "gt", "ge"};

bool is_rel(int op) { return op >= OP_EQ && op <= OP_GE; }
bool is_shift(int op) { return op >= OP_SHL && op <= OP_SHR; }
bool is_divf(int op) { return op == OP_DIV || op == OP_REM || op == OP_MOD; }
int arity(int op) { return (op >= OP_NEG && op <= OP_ROUND) || op == OP_CONV ? 1 : 2; }

// Which operations the IL gives a value of each type. A logical shift of a
// signed value narrower than 4 bytes shifts the bits of its own width, and
// the magnitude of an unsigned one is that of its bits read as signed, folded
// or not. An arithmetic shift of an unsigned value is the logical one.
bool valid_form(int op, int t) {
  if (is_agg(t)) return false;
  if (is_float(t))
    return op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV || op == OP_NEG || op == OP_ABS ||
           op == OP_LNOT || op == OP_ROUND || is_rel(op);
  if (op == OP_ROUND) return false;
  return true;
}
// The type of the value an operation of form type t makes.
int result_of(int op, int t) {
  if (op == OP_CONV) return t;
  if (is_rel(op) || op == OP_ROUND || (op == OP_LNOT && is_float(t))) return I32;
  return t;
}
// The type operand k is converted to (a shift count is an int).
int operand_of(int op, int t, int k) {
  if (op == OP_ROUND && !is_float(t)) return F64;
  return is_shift(op) && k == 1 ? I32 : t;
}
// A single-precision sum, difference, product or quotient: the back end
// keeps it unrounded until it is stored, compared or passed.
bool unrounded(int op, int t) { return t == F32 && (op == OP_ADD || op == OP_SUB || op == OP_MUL || op == OP_DIV); }
std::string form_name(int op, int t) { return std::string(kOpNames[op]) + "." + tname(t); }

struct form {
  int op, ty;
};
const std::vector<form>& all_forms() {
  static std::vector<form> v = [] {
    std::vector<form> out;
    for (int op = 0; op < NOPS; ++op)
      for (int t = 0; t < NSCALAR; ++t)
        if (valid_form(op, t)) out.push_back({op, t});
    return out;
  }();
  return v;
}

// ---- cases ----

struct tnode {
  int op = -1;        // -1: a leaf; OP_CONV: a conversion to ty
  int ty = I32;       // the form's type (a leaf's own type)
  int kid[2] = {-1, -1};
  char kind = 'p';    // a leaf: c constant, p parameter, s static, l local, m memory at an address
  int vset = VS_FULL; // a leaf's value set
  bool keep = false;  // taken by the parent at its own type (no conversion)
};

struct tree_case {
  std::vector<tnode> n;
  int root = 0;
  char consumer = 'v';  // v stored, r returned, z jz, n jnz
  int sty = -1;         // v and r: the type stored or returned (-1: the root's)
  bool full = false;    // every combination of the leaves' values (else every pair of the
                        // first two's, the others' in turn)
};

struct call_case {
  int linkage = 4;
  char form = 'd';  // d named, a address constant, t pointer from a table, r pointer a call returns
  int result = -1;  // -1: none
  std::vector<int> params, extras;
  bool variadic = false;
  char args = 'v';  // c constants, v variables
};

struct exit_case {
  int linkage = 4;
  char regs = 'n';   // n none, c block copy, p register pressure, k values live across a call
  int result = -1;
  char shape = 's';  // s one return, e an early return too, m the result set in an earlier list
  char frame = 'n';  // n plain, a dynamic stack space, h a registration record
};

struct enum_case {
  int kind = 0;  // 0 tree, 1 call, 2 exit, 3 built by a dimension of another file
  tree_case t;
  call_case c;
  exit_case e;
  std::function<void(case_builder&, long)> build;
  std::shared_ptr<const ext_case> ext;
  bool slot113 = false;
  bool own_unit = false;  // a program of its own (the case sets options for the whole unit)
  std::string what;
  bool describe = true;  // make() writes `what` (off: only whether the case exists)
};

int add_node(tree_case& c, tnode n) {
  c.n.push_back(n);
  return static_cast<int>(c.n.size() - 1);
}
int leaf(tree_case& c, int t, char kind, int vset = VS_FULL) {
  tnode n;
  n.ty = t;
  n.kind = kind;
  n.vset = vset;
  return add_node(c, n);
}
int opnode(tree_case& c, int op, int t, int a, int b = -1) {
  tnode n;
  n.op = op;
  n.ty = t;
  n.kid[0] = a;
  n.kid[1] = b;
  return add_node(c, n);
}

// The type of node i's value.
int value_type(const tree_case& c, int i) {
  const tnode& n = c.n[static_cast<size_t>(i)];
  return n.op < 0 ? n.ty : result_of(n.op, n.ty);
}

// A single-precision operation whose value reaches anything but a store, a
// relation of singles or an argument cannot be judged: kept out.
bool rounding_judged(const tree_case& c) {
  for (size_t i = 0; i < c.n.size(); ++i) {
    const tnode& n = c.n[i];
    if (n.op < 0 || !unrounded(n.op, n.ty)) continue;
    bool ok = false;
    if (static_cast<int>(i) == c.root) {
      ok = c.consumer == 'v' && (c.sty < 0 || c.sty == F32);
    } else {
      for (const tnode& p : c.n)
        if ((p.kid[0] == static_cast<int>(i) || p.kid[1] == static_cast<int>(i)) && p.op >= 0 && is_rel(p.op) &&
            p.ty == F32)
          ok = true;
    }
    if (!ok) return false;
  }
  return true;
}

std::string kinds_text(const tree_case& c, int i) {
  const tnode& n = c.n[static_cast<size_t>(i)];
  if (n.op < 0) return std::string(1, n.kind) + ":" + tname(n.ty);
  std::string t = n.op == OP_CONV ? "conv." + tname(n.ty) : form_name(n.op, n.ty);
  t += "(";
  for (int k = 0; k < arity(n.op); ++k) t += (k ? ", " : "") + kinds_text(c, n.kid[k]);
  return t + ")";
}
std::string tree_text(const tree_case& c) {
  std::string t = kinds_text(c, c.root);
  switch (c.consumer) {
    case 'v': return t + " stored" + (c.sty >= 0 ? " as " + tname(c.sty) : "");
    case 'r': return t + " returned" + (c.sty >= 0 ? " as " + tname(c.sty) : "");
    case 'z': return t + " tested by jz";
    default: return t + " tested by jnz";
  }
}

// ---- dimensions ----

// A dimension: a space of raw indices, each a case or pruned.
struct dimension {
  std::string name;
  long size = 0;
  long sample_divisor = 1;  // a sample (--sample N) takes about N / this many of its cases
  std::function<bool(long, enum_case&)> make;
  long sample = 0;  // a sample run takes at most about this many of its cases (0: no limit of its own)
};

// Mixed-radix digits of a raw index.
struct digits {
  long rest;
  explicit digits(long r) : rest(r) {}
  long take(long radix) {
    long d = rest % radix;
    rest /= radix;
    return d;
  }
};

const char* const kConsumers = "vrzn";

// Every operation of each type on constants, variables and both (and on
// statics, locals and memory through an address), read by a store, a
// return, a jump and every relation against a constant and a variable.
dimension dim_ops() {
  const auto& forms = all_forms();
  // consumers: 0 store, 1 return, 2 jz, 3 jnz, 4.. relation r against a constant or a variable
  const long consumers = 4 + 6 * 2;
  const char kinds[] = "cpslm";
  const long kk = 5 * 5;  // operand kinds: every pair with the store, the first four pairs otherwise
  dimension d;
  d.name = "ops";
  d.size = static_cast<long>(forms.size()) * consumers * kk;
  d.make = [&forms, kinds](long raw, enum_case& e) {
    digits g(raw);
    const form& f = forms[static_cast<size_t>(g.take(static_cast<long>(forms.size())))];
    long cons = g.take(4 + 6 * 2);
    long k = g.take(25);
    char k0 = kinds[k % 5], k1 = kinds[k / 5];
    if (cons != 0 && !((k0 == 'c' || k0 == 'p') && (k1 == 'c' || k1 == 'p'))) return false;
    if (arity(f.op) == 1 && k1 != 'c') return false;  // one operand: its kinds only once
    tree_case& c = e.t;
    int a = leaf(c, operand_of(f.op, f.ty, 0), k0);
    int b = arity(f.op) == 2 ? leaf(c, operand_of(f.op, f.ty, 1), k1, is_shift(f.op) ? VS_COUNT : VS_FULL) : -1;
    int op = opnode(c, f.op, f.ty, a, b);
    c.root = op;
    if (cons < 4) {
      c.consumer = kConsumers[cons];
    } else {
      int rel = OP_EQ + static_cast<int>((cons - 4) / 2);
      int rt = value_type(c, op);
      int other = leaf(c, rt, (cons - 4) % 2 ? 'p' : 'c');
      c.root = opnode(c, rel, rt, op, other);
    }
    if (!rounding_judged(c)) return false;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Operands of one type converted to an operation of another (also the
// same), its value read at the operation's type, back at the operands'
// type, by every relation at the operands' type, by every relation of the
// value narrowed back and widened again (C's (short)(a - b) <= c), and by a
// jump of either: the widened operands an operation may be narrowed to.
dimension dim_widen() {
  const auto& forms = all_forms();
  static const char* const kKinds[] = {"cc", "cp", "pc", "pp"};
  dimension d;
  d.name = "widen";
  const long cons = 2 + 6 * 2 + 6 * 2 + 2;
  d.size = NSCALAR * static_cast<long>(forms.size()) * 4 * cons;
  d.make = [&forms, cons](long raw, enum_case& e) {
    digits g(raw);
    int lt = static_cast<int>(g.take(NSCALAR));
    const form& f = forms[static_cast<size_t>(g.take(static_cast<long>(forms.size())))];
    const char* kinds = kKinds[g.take(4)];
    long cn = g.take(cons);
    if (arity(f.op) == 1 && kinds[1] != 'c') return false;
    tree_case& c = e.t;
    int a = leaf(c, lt, kinds[0], VS_SMALL);
    int b = -1;
    if (arity(f.op) == 2) b = is_shift(f.op) ? leaf(c, I32, kinds[1], VS_COUNT) : leaf(c, lt, kinds[1], VS_SMALL);
    int op = opnode(c, f.op, f.ty, a, b);
    c.root = op;
    // The value narrowed back to the operands' type as a node of its own.
    auto back = [&]() {
      int n = opnode(c, OP_CONV, lt, op);
      c.n[static_cast<size_t>(op)].keep = true;
      return n;
    };
    if (cn == 0) {
      c.consumer = 'v';
    } else if (cn == 1) {
      c.consumer = 'v';
      c.sty = lt;
    } else if (cn < 14) {
      int rel = OP_EQ + static_cast<int>((cn - 2) / 2);
      int other = leaf(c, lt, (cn - 2) % 2 ? 'p' : 'c', VS_SMALL);
      c.root = opnode(c, rel, lt, op, other);
    } else if (cn < 26) {
      if (is_float(lt)) return false;  // widened again: integers only
      int rel = OP_EQ + static_cast<int>((cn - 14) / 2);
      int other = leaf(c, I32, (cn - 14) % 2 ? 'p' : 'c', VS_SMALL);
      c.root = opnode(c, rel, I32, back(), other);
    } else if (cn == 26) {
      c.consumer = 'z';
    } else {
      c.root = back();
      c.consumer = 'z';
    }
    if (!rounding_judged(c)) return false;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Every pair of operations where one's value is an operand of the other,
// each of every type (the conversion between them where the types differ),
// in either operand place, with the inner operands constant, variable or
// both and the outer one constant or variable.
dimension dim_pairs() {
  const auto& forms = all_forms();
  // inner operand kinds with the outer operand's kind
  static const char* const kKinds[] = {"ccc", "ccp", "ppc", "cpp", "pcc"};
  dimension d;
  d.name = "pairs";
  long nf = static_cast<long>(forms.size());
  d.size = nf * nf * 2 * 5;
  d.make = [&forms, nf](long raw, enum_case& e) {
    digits g(raw);
    const form& in = forms[static_cast<size_t>(g.take(nf))];
    const form& out = forms[static_cast<size_t>(g.take(nf))];
    long pos = g.take(2);
    const char* kinds = kKinds[g.take(5)];
    if (pos == 1 && arity(out.op) == 1) return false;
    if (arity(in.op) == 1 && kinds[1] != kinds[0]) return false;  // one inner operand: c or p
    tree_case& c = e.t;
    int a = leaf(c, operand_of(in.op, in.ty, 0), kinds[0], VS_SMALL);
    int b = arity(in.op) == 2 ? leaf(c, operand_of(in.op, in.ty, 1), kinds[1], is_shift(in.op) ? VS_COUNT : VS_SMALL)
                              : -1;
    int x = opnode(c, in.op, in.ty, a, b);
    int y = -1;
    if (arity(out.op) == 2) {
      int other_t = operand_of(out.op, out.ty, pos == 0 ? 1 : 0);
      y = leaf(c, other_t, kinds[2], is_shift(out.op) && pos == 0 ? VS_COUNT : VS_SMALL);
    }
    c.root = pos == 0 ? opnode(c, out.op, out.ty, x, y) : opnode(c, out.op, out.ty, y, x);
    if (!rounding_judged(c)) return false;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Operation families for the chains: one operation of each kind of code
// (sum, product, quotient, left and right shifts, relation, negation).
const std::vector<form>& tree_forms() {
  static std::vector<form> v = [] {
    std::vector<form> out;
    for (int op : {OP_ADD, OP_MUL, OP_DIV, OP_SHL, OP_SHR, OP_SAR, OP_LT, OP_NEG})
      for (int t = 0; t < NSCALAR; ++t)
        if (valid_form(op, t) && !(op == OP_SHR && t == I32)) out.push_back({op, t});
    return out;
  }();
  return v;
}

// Chains of two operations from operands of one type to a value read at
// that type (a store of it converted back, or a relation of it against an
// operand of that type), as C writes (T)(((U)a op b) op c) for narrow T:
// every operand type, both operations of every family and type, the inner
// one in either place, the operands all constant, all variable, or the
// first variable and the others constant.
dimension dim_chains() {
  const auto& forms = tree_forms();
  static const char* const kKinds[] = {"ccc", "ppp", "pcc"};
  dimension d;
  d.name = "chains";
  long nf = static_cast<long>(forms.size());
  d.size = NSCALAR * nf * nf * 2 * 3 * 2;
  d.make = [&forms, nf](long raw, enum_case& e) {
    digits g(raw);
    int lt = static_cast<int>(g.take(NSCALAR));
    const form& in = forms[static_cast<size_t>(g.take(nf))];
    const form& out = forms[static_cast<size_t>(g.take(nf))];
    long pos = g.take(2);
    const char* kinds = kKinds[g.take(3)];
    long cons = g.take(2);
    if (pos == 1 && arity(out.op) == 1) return false;
    tree_case& c = e.t;
    int a = leaf(c, lt, kinds[0], VS_SMALL);
    int b = arity(in.op) == 2 ? (is_shift(in.op) ? leaf(c, I32, kinds[1], VS_COUNT) : leaf(c, lt, kinds[1], VS_SMALL))
                              : -1;
    if (arity(in.op) == 1 && kinds[1] != kinds[0]) return false;
    int x = opnode(c, in.op, in.ty, a, b);
    int y = -1;
    if (arity(out.op) == 2) {  // of the outer operation's own type (a double's 0.25 in C)
      int yt = operand_of(out.op, out.ty, pos == 0 ? 1 : 0);
      y = leaf(c, yt, kinds[2], is_shift(out.op) && pos == 0 ? VS_COUNT : VS_SMALL);
    }
    int r = pos == 0 ? opnode(c, out.op, out.ty, x, y) : opnode(c, out.op, out.ty, y, x);
    c.root = r;
    if (cons == 0) {
      c.consumer = 'v';
      c.sty = lt;
    } else {
      if (is_rel(out.op)) return false;  // a relation of a relation: the pairs have it
      int other = leaf(c, lt, kinds[0] == 'c' ? 'p' : 'c', VS_SMALL);
      c.root = opnode(c, OP_LT, lt, r, other);
    }
    if (!rounding_judged(c)) return false;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Trees of three operations of every shape (a chain with the inner ones on
// either side, two operations under a third), the operations of the
// families above, each of the types of a reduced set, the operands all
// constant, all variable or mixed.
dimension dim_trees() {
  static const std::vector<form> forms = [] {
    std::vector<form> out;
    for (int op : {OP_ADD, OP_MUL, OP_SUB, OP_SHR, OP_SAR, OP_LT, OP_NEG})
      for (int t : {I8, U16, I32, U32, F64, F32})
        if (valid_form(op, t)) out.push_back({op, t});
    return out;
  }();
  static const char* const kKinds[] = {"cccc", "pppp", "pcpc"};
  dimension d;
  d.name = "trees";
  long nf = static_cast<long>(forms.size());
  d.size = nf * nf * nf * 4 * 3;
  d.make = [nf](long raw, enum_case& e) {
    digits g(raw);
    const form& f1 = forms[static_cast<size_t>(g.take(nf))];
    const form& f2 = forms[static_cast<size_t>(g.take(nf))];
    const form& f3 = forms[static_cast<size_t>(g.take(nf))];
    long shape = g.take(4);
    const char* kinds = kKinds[g.take(3)];
    tree_case& c = e.t;
    int li = 0;
    auto lf = [&](int t, bool count) { return leaf(c, count ? I32 : t, kinds[li++ % 4], count ? VS_COUNT : VS_SMALL); };
    auto node = [&](const form& f, int a, int b) { return opnode(c, f.op, f.ty, a, b); };
    auto bin = [&](const form& f, int x, bool x_first) {
      if (arity(f.op) == 1) return x_first ? node(f, x, -1) : -1;
      int y = lf(operand_of(f.op, f.ty, x_first ? 1 : 0), is_shift(f.op) && x_first);
      return x_first ? node(f, x, y) : node(f, y, x);
    };
    auto base = [&](const form& f) {
      int a = lf(operand_of(f.op, f.ty, 0), false);
      return arity(f.op) == 2 ? node(f, a, lf(operand_of(f.op, f.ty, 1), is_shift(f.op))) : node(f, a, -1);
    };
    int r = -1;
    switch (shape) {
      case 0: r = bin(f3, bin(f2, base(f1), true), true); break;     // ((a f1 b) f2 c) f3 d
      case 1: r = bin(f3, bin(f2, base(f1), false), false); break;   // d f3 (c f2 (a f1 b))
      case 2: r = bin(f3, bin(f2, base(f1), true), false); break;    // d f3 ((a f1 b) f2 c)
      default:                                                        // (a f1 b) f3 (c f2 d)
        if (arity(f3.op) == 1) return false;
        r = node(f3, base(f1), base(f2));
        break;
    }
    for (const tnode& n : c.n)
      if (n.op >= 0 && (n.kid[0] < 0 || (arity(n.op) == 2 && n.kid[1] < 0))) return false;
    if (r < 0) return false;
    c.root = r;
    if (!rounding_judged(c)) return false;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Every conversion and every chain of two: from each type to each, and on
// to a third, of a constant or a variable; and rounding to each integer.
dimension dim_convs() {
  dimension d;
  d.name = "convs";
  d.size = NSCALAR * NSCALAR * (NSCALAR + 1) * 2;
  d.make = [](long raw, enum_case& e) {
    digits g(raw);
    int a = static_cast<int>(g.take(NSCALAR));
    int b = static_cast<int>(g.take(NSCALAR));
    int c3 = static_cast<int>(g.take(NSCALAR + 1));  // NSCALAR: stored at b
    char kind = g.take(2) ? 'p' : 'c';
    tree_case& c = e.t;
    int x = leaf(c, a, kind, VS_FULL);
    int y = opnode(c, OP_CONV, b, x);
    c.n[static_cast<size_t>(x)].keep = true;
    c.root = y;
    if (c3 < NSCALAR) {
      c.n[static_cast<size_t>(y)].keep = true;
      c.root = opnode(c, OP_CONV, c3, y);
    }
    c.consumer = 'v';
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Every conversion, and rounding to each integer type, of values that
// round, lose bits or leave the target's range (ties, 25 significant bits,
// the ends of 32 and 64 bits, single precision's overflow and subnormals),
// from a constant, a parameter, a static, a local and memory at an address,
// stored or returned at the target type.
dimension dim_convround() {
  dimension d;
  d.name = "convround";
  d.sample_divisor = 4;
  static const char kLeafKinds[] = "cpslm";
  d.size = NSCALAR * (NSCALAR + 6) * 5 * 2;
  d.make = [](long raw, enum_case& e) {
    digits g(raw);
    int a = static_cast<int>(g.take(NSCALAR));
    int b = static_cast<int>(g.take(NSCALAR + 6));  // NSCALAR + k: rounding to integer type k
    char kind = kLeafKinds[g.take(5)];
    char consumer = g.take(2) ? 'r' : 'v';
    bool round = b >= NSCALAR;
    if (round && !is_float(a)) return false;
    tree_case& c = e.t;
    int x = leaf(c, a, kind, VS_ROUND);
    c.root = round ? opnode(c, OP_ROUND, a, x) : opnode(c, OP_CONV, b, x);
    c.n[static_cast<size_t>(x)].keep = true;
    if (round) c.sty = b - NSCALAR;
    c.consumer = consumer;
    if (e.describe) e.what = tree_text(c);
    return true;
  };
  return d;
}

// Shifts of every type whose count is an expression: a constant or a
// variable of every integer type (converted to int or taken at its own
// type), another shift by a constant, a mask, a remainder, a conversion to
// a narrower type, a relation (each taken at its own type or converted to
// int); with and without slot 113. Every value shifted meets every count.
dimension dim_shifts() {
  dimension d;
  d.name = "shifts";
  const long counts = 24 + 2 * (8 + 4 + 4 + 8) + 1;
  d.size = 2 * 6 * 4 * 2 * counts;
  d.make = [counts](long raw, enum_case& e) {
    digits g(raw);
    int t = static_cast<int>(g.take(6));
    int op = OP_SHL + static_cast<int>(g.take(4));
    char xk = g.take(2) ? 'p' : 'c';
    long cf = g.take(counts);
    bool s113 = g.take(2) != 0;
    if (!valid_form(op, t)) return false;
    tree_case& c = e.t;
    int x = leaf(c, t, xk, VS_FULL);
    int cnt = -1;
    bool keep = false;
    if (cf < 24) {  // a leaf of each type, kind, converted or not
      int ct = static_cast<int>(cf % 6);
      char k = (cf / 6) % 2 ? 'p' : 'c';
      cnt = leaf(c, ct, k, VS_COUNT);
      keep = cf >= 12;
    } else if (cf < 72) {
      long s = (cf - 24) / 2;
      keep = (cf - 24) % 2 != 0;
      if (s < 8) {  // y >> k, y << k
        static const int kOps[] = {OP_SHR, OP_SAR, OP_SHL, OP_SHL};
        static const int kTy[] = {U32, I32, I32, U32};
        int y = leaf(c, kTy[s % 4], s / 4 ? 'p' : 'c', VS_Y);
        int k = leaf(c, I32, 'c', VS_K);
        cnt = opnode(c, kOps[s % 4], kTy[s % 4], y, k);
      } else if (s < 12) {  // y & m
        s -= 8;
        int y = leaf(c, s % 2 ? U32 : I32, s / 2 ? 'p' : 'c', VS_Y);
        int m = leaf(c, s % 2 ? U32 : I32, 'c', VS_MASK);
        cnt = opnode(c, OP_AND, s % 2 ? U32 : I32, y, m);
      } else if (s < 16) {  // y % d
        s -= 12;
        int y = leaf(c, s % 2 ? U32 : I32, s / 2 ? 'p' : 'c', VS_Y);
        int dd = leaf(c, s % 2 ? U32 : I32, 'c', VS_REMD);
        cnt = opnode(c, OP_REM, s % 2 ? U32 : I32, y, dd);
      } else {  // (narrow) y
        s -= 16;
        static const int kTo[] = {U8, I8, U16, I16};
        int y = leaf(c, I32, s / 4 ? 'p' : 'c', VS_COUNT);
        cnt = opnode(c, OP_CONV, kTo[s % 4], y);
        c.n[static_cast<size_t>(y)].keep = true;
      }
    } else {  // a < b
      int a = leaf(c, I32, 'p', VS_SMALL), b = leaf(c, I32, 'p', VS_SMALL);
      cnt = opnode(c, OP_LT, I32, a, b);
    }
    c.n[static_cast<size_t>(cnt)].keep = keep;
    int r = opnode(c, op, t, x, cnt);
    c.root = r;
    c.consumer = 'v';
    c.full = true;  // the value shifted matters as much as the count
    e.slot113 = s113;
    if (e.describe) e.what = tree_text(c) + (keep ? " (count at its own type)" : "") + (s113 ? " [slot 113]" : "");
    return true;
  };
  return d;
}

// The parameter and result types of calls: every scalar and aggregates of
// the sizes where pieces, words and copies change.
const std::vector<int>& param_types() {
  static std::vector<int> v = [] {
    std::vector<int> out;
    for (int t = 0; t < NSCALAR; ++t) out.push_back(t);
    for (int n : {1, 2, 3, 4, 5, 8, 12, 16, 20}) out.push_back(AGG + n);
    return out;
  }();
  return v;
}
const std::vector<int>& result_types() {
  static std::vector<int> v = [] {
    std::vector<int> out{-1};
    for (int t = 0; t < NSCALAR; ++t) out.push_back(t);
    for (int n : {1, 2, 3, 4, 8, 12, 20}) out.push_back(AGG + n);
    return out;
  }();
  return v;
}
const int kLinkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
const char kCallForms[] = "datr";

// Signatures: none; each type alone; after one to three ints; after one to
// four doubles (the registers of linkage 1 used up); every ordered pair.
const std::vector<std::vector<int>>& signatures() {
  static std::vector<std::vector<int>> v = [] {
    std::vector<std::vector<int>> out{{}};
    const auto& pt = param_types();
    for (int t : pt) out.push_back({t});
    for (int k = 1; k <= 3; ++k)
      for (int t : pt) {
        std::vector<int> s(static_cast<size_t>(k), I32);
        s.push_back(t);
        out.push_back(s);
      }
    for (int k = 1; k <= 4; ++k)
      for (int t : pt) {
        std::vector<int> s(static_cast<size_t>(k), F64);
        s.push_back(t);
        out.push_back(s);
      }
    for (int a : pt)
      for (int b : pt) out.push_back({a, b});
    return out;
  }();
  return v;
}
std::string sig_text(const std::vector<int>& s) {
  std::string t;
  for (int x : s) t += (t.empty() ? "" : ",") + tname(x);
  return t;
}

// Whether a linkage gives a result of this type a place: 17 has no integer
// result register (its callers drop an integer value; an aggregate's
// address, which the result register carries back, has nowhere to go: KQ
// stops with message 6). A floating result is in ST(0) for every linkage,
// 16 and 17 too, although their rows name no floating result register.
bool result_expressible(int linkage, int r) {
  if (r >= 0 && is_agg(r) && linkage == 17) return false;
  return true;
}

// Every call form with every linkage the rig runs, every signature, every
// result, constant and variable arguments.
dimension dim_calls() {
  dimension d;
  d.name = "calls";
  const long ns = static_cast<long>(signatures().size()), nr = static_cast<long>(result_types().size());
  d.size = 8 * 4 * nr * ns * 2;
  d.make = [ns, nr](long raw, enum_case& e) {
    digits g(raw);
    call_case& c = e.c;
    c.linkage = kLinkages[g.take(8)];
    c.form = kCallForms[g.take(4)];
    c.result = result_types()[static_cast<size_t>(g.take(nr))];
    c.params = signatures()[static_cast<size_t>(g.take(ns))];
    c.args = g.take(2) ? 'v' : 'c';
    if (!result_expressible(c.linkage, c.result)) return false;
    // A linkage-14 function's address is a far pointer (6 bytes): it is
    // called by name or through its address constant only.
    if (c.linkage == 14 && (c.form == 't' || c.form == 'r')) return false;
    e.kind = 1;
    if (e.describe) e.what = "call " + std::string(1, c.form) + " linkage " + num(c.linkage) + " (" + sig_text(c.params) + ") -> " +
             (c.result < 0 ? "void" : tname(c.result)) + " args " + c.args;
    return true;
  };
  return d;
}

// Variable argument lists (linkage 1): every fixed part ending in each type
// (alone or before an int), every type of variable argument alone and after
// an int, every result, every call form, constant and variable arguments.
dimension dim_variadic() {
  dimension d;
  d.name = "variadic";
  const long np = static_cast<long>(param_types().size()), nr = static_cast<long>(result_types().size());
  d.size = 4 * nr * (2 * np) * (2 * np) * 2;
  d.make = [np, nr](long raw, enum_case& e) {
    digits g(raw);
    call_case& c = e.c;
    c.linkage = 1;
    c.variadic = true;
    c.form = kCallForms[g.take(4)];
    c.result = result_types()[static_cast<size_t>(g.take(nr))];
    long fx = g.take(2 * np), ex = g.take(2 * np);
    c.args = g.take(2) ? 'v' : 'c';
    int ft = param_types()[static_cast<size_t>(fx % np)], et = param_types()[static_cast<size_t>(ex % np)];
    c.params = fx < np ? std::vector<int>{ft} : std::vector<int>{ft, I32};
    c.extras = ex < np ? std::vector<int>{et} : std::vector<int>{I32, et};
    if (!result_expressible(1, c.result)) return false;
    e.kind = 1;
    if (e.describe) e.what = "variadic call " + std::string(1, c.form) + " (" + sig_text(c.params) + ", ..." + sig_text(c.extras) +
             ") -> " + (c.result < 0 ? "void" : tname(c.result)) + " args " + c.args;
    return true;
  };
  return d;
}

// Every exit: each linkage, with the registers its function saves in use
// or not (none, a block copy, register pressure, values live across a
// call), every result, one return or two or the result set in an earlier
// statement list, plain frames, dynamic stack space and registration
// records.
dimension dim_exits() {
  dimension d;
  d.name = "exits";
  const long nr = static_cast<long>(result_types().size());
  d.size = 8 * 4 * nr * 3 * 3;
  d.make = [nr](long raw, enum_case& e) {
    digits g(raw);
    exit_case& x = e.e;
    x.linkage = kLinkages[g.take(8)];
    x.regs = "ncpk"[g.take(4)];
    x.result = result_types()[static_cast<size_t>(g.take(nr))];
    x.shape = "sem"[g.take(3)];
    x.frame = "nah"[g.take(3)];
    if (!result_expressible(x.linkage, x.result)) return false;
    e.kind = 2;
    if (e.describe) e.what = "exit linkage " + num(x.linkage) + " regs " + x.regs + " -> " + (x.result < 0 ? "void" : tname(x.result)) +
             " shape " + x.shape + " frame " + x.frame;
    return true;
  };
  return d;
}

// A dimension of another file, its cases built through case_builder.
dimension built(const built_dimension& x) {
  dimension d;
  d.name = x.name;
  d.size = x.size;
  d.sample = x.sample;
  d.make = [x](long raw, enum_case& e) {
    built_case b;
    if (!x.make(raw, b)) return false;
    e.kind = 3;
    e.what = b.what;
    e.build = b.build;
    e.own_unit = b.own_unit;
    return true;
  };
  return d;
}

// A dimension of objects made on demand, as a dimension of the table.
dimension from_ext(const ext_dimension& x) {
  dimension d;
  d.name = x.name;
  d.size = x.size;
  d.sample_divisor = x.sample_divisor;
  d.make = [make = x.make](long raw, enum_case& e) {
    std::string what;
    std::shared_ptr<const ext_case> c = make(raw, e.describe ? &what : nullptr);
    if (c == nullptr) return false;
    e.kind = 3;
    e.ext = std::move(c);
    if (e.describe) e.what = what;
    return true;
  };
  return d;
}

const std::vector<dimension>& all_dimensions() {
  static std::vector<dimension> v = [] {
    std::vector<dimension> out = {dim_ops(),    dim_widen(), dim_convs(), dim_shifts(),   dim_pairs(),
                                  dim_chains(), dim_trees(), dim_calls(), dim_variadic(), dim_exits()};
    for (const built_dimension& x : store_dimensions()) out.push_back(built(x));
    for (const ext_dimension& x : entry_dimensions()) out.push_back(from_ext(x));
    for (const ext_dimension& x : x87far_dimensions()) out.push_back(from_ext(x));
    for (const built_dimension& x : cgint_dimensions()) out.push_back(built(x));
    for (const built_dimension& x : fold_dimensions()) out.push_back(built(x));
    for (const built_dimension& x : tree_dimensions()) out.push_back(built(x));
    out.push_back(dim_convround());
    for (const ext_dimension& x : cgcall_dimensions()) out.push_back(from_ext(x));
    for (const ext_dimension& x : tailcall_dimensions()) out.push_back(from_ext(x));
    for (const built_dimension& x : option_dimensions()) out.push_back(built(x));
    return out;
  }();
  return v;
}

// ---- programs ----

// The words an entry receives for a value of type t: an integer narrower
// than 4 bytes with other bits above it (only its own bytes are defined),
// a floating value in its slot, an aggregate's bytes.
void put_words(std::vector<uint32_t>& w, int t, const std::vector<uint8_t>& bytes, uint32_t junk) {
  size_t slot = static_cast<size_t>(param_slot(vt(t)));
  std::vector<uint8_t> b(slot, 0);
  std::memcpy(b.data(), bytes.data(), std::min(slot, bytes.size()));
  if (!is_float(t) && !is_agg(t) && il_size(t) < 4)
    for (size_t i = static_cast<size_t>(il_size(t)); i < 4; ++i) b[i] = static_cast<uint8_t>(junk >> (8 * i));
  for (size_t i = 0; i < slot; i += 4) {
    uint32_t x = 0;
    for (size_t k = 0; k < 4; ++k) x |= static_cast<uint32_t>(b[i + k]) << (8 * k);
    w.push_back(x);
  }
}

// An aggregate's bytes: a pattern of its case, its place and the set.
std::vector<uint8_t> agg_bytes(int n, long seed) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 37 + i * 11 + 0x5B);
  return b;
}

// One program of many cases. Symbols: functions from 1, everything else
// from 60000. Labels from 4000 to 9000: unique in the program (slot 123
// numbers them across functions), above where slot 123 puts each
// function's label 1 (after one entry per function before it), below the
// writer's own (10000 on), and small, as a function's labels are placed
// after the highest label of the functions before it.
class batch : public case_builder {
 public:
  program p;
  std::vector<long> cases;
  int statements = 0, data = 0, functions = 0;

  explicit batch(bool slot113) {
    p.lenient = true;
    p.stack_fill = 0x4000;  // the frames of these programs are small
    if (slot113) p.slots.emplace_back(113, 1);
  }
  int sym() override { return next_sym_++; }
  int label() override { return next_label_++; }
  int labels() const { return next_label_; }
  int add_static(const std::string& name, int t) { return add_static(name, vt(t)); }
  int add_static(const std::string& name, const vtype& t) override {
    static_var v;
    v.sym = sym();
    v.name = name;
    v.type = t.type;
    v.size = t.size;
    v.init.assign(static_cast<size_t>(v.size), 0);
    p.statics.push_back(v);
    data += (v.size + 7) & ~3;
    return v.sym;
  }
  program& prog() override { return p; }
  // A floating constant: a data item of its width.
  int float_item(int t, double d) {
    std::vector<uint8_t> b = value_bytes(t, {0, d});
    return item(11, b, false);
  }
  int agg_item(const std::vector<uint8_t>& b) override { return item(13, b, true); }
  size_t add_function(const std::string& name, int linkage, const vtype& result) override {
    function& f = p.functions.emplace_back();
    f.sym = next_fn_++;
    f.name = name;
    f.linkage = linkage;
    f.result = result;
    ++functions;
    return p.functions.size() - 1;
  }
  int add_param(size_t fi, int t) {
    function& f = p.functions[fi];
    f.params.push_back(vt(t));
    int s = sym();
    f.param_syms.push_back(s);
    return s;
  }
  int add_param(size_t fi, const vtype& t) override {
    function& f = p.functions[fi];
    f.params.push_back(t);
    int s = sym();
    f.param_syms.push_back(s);
    if (fi == group) group_bytes += param_slot(t);
    return s;
  }
  int add_local(size_t fi, int t) { return add_local(fi, vt(t)); }
  int add_local(size_t fi, const vtype& v) override {
    int s = sym();
    p.decls += "symbol num=" + num(s) + " size=" + num(v.size) + " type=" + num(v.type) + " sc=1 owner=" +
               num(p.functions[fi].sym) + " sflags=0x80000000\n";
    return s;
  }
  int fn_sym(size_t fi) const { return p.functions[fi].sym; }

  // What cases of other files write through.
  size_t open_entry(long index) override { return open_group(index); }
  size_t open_own_entry(long index) override {
    close_group();
    return open_group(index);
  }
  void entry_words(const std::vector<std::vector<uint32_t>>& sets) override { group_words.push_back(sets); }
  void count_statements(int count) override {
    statements += count;
    group_statements += count;
  }

  // The open entry of cases that share it, and the argument words each of
  // its cases gives per set.
  size_t group = SIZE_MAX;
  int group_bytes = 0, group_statements = 0;
  std::vector<std::vector<std::vector<uint32_t>>> group_words;
  // The cases of each entry.
  std::map<std::string, std::vector<long>> members;
  bool separate = false;  // each case in entries of its own
  size_t open_group(long index) {
    if (group == SIZE_MAX || group_bytes >= 200 || group_statements >= 48 ||
        (separate && members[p.functions[group].name].back() != index)) {
      close_group();
      group = add_function("e" + num(index), 4, t_void());
      p.functions[group].entry = true;
    }
    auto& m = members[p.functions[group].name];
    if (m.empty() || m.back() != index) m.push_back(index);
    return group;
  }
  void close_group() {
    if (group == SIZE_MAX) return;
    size_t sets = 1;
    for (const auto& w : group_words) sets = std::max(sets, w.size());
    std::vector<std::vector<uint32_t>> all(sets);
    for (size_t s = 0; s < sets; ++s)
      for (const auto& w : group_words)
        if (!w.empty()) all[s].insert(all[s].end(), w[s % w.size()].begin(), w[s % w.size()].end());
    p.entry_args[p.functions[group].name] = all;
    group = SIZE_MAX;
    group_bytes = group_statements = 0;
    group_words.clear();
  }

 private:
  int item(int type, const std::vector<uint8_t>& b, bool literal) {
    auto key = std::make_pair(type, b);
    auto it = items_.find(key);
    if (it != items_.end()) return it->second;
    data_item d;
    d.number = static_cast<int>(p.items.size()) + 1;
    d.type = type;
    d.size = static_cast<int>(b.size());
    d.bytes = b;
    p.items.push_back(d);
    p.data_records += "item item=" + num(d.number) + " size=" + num(d.size) + " count=1 type=" + num(type) +
                      (literal ? " literal=1" : "") + " value=" + hexbytes(b) + "\n";
    data += (d.size + 7) & ~3;
    return items_[key] = d.number;
  }
  int next_sym_ = 60000, next_fn_ = 1, next_label_ = 4000;
  std::map<std::pair<int, std::vector<uint8_t>>, int> items_;
};

// ---- expression cases ----

// Leaves in the order their values are combined: the deepest first (the
// operands of the innermost operation take every pair of their values).
std::vector<int> value_order(const tree_case& c) {
  std::vector<std::pair<int, int>> found;  // depth, node
  std::function<void(int, int)> walk = [&](int i, int depth) {
    const tnode& n = c.n[static_cast<size_t>(i)];
    if (n.op < 0) {
      found.emplace_back(depth, i);
      return;
    }
    for (int k = 0; k < arity(n.op); ++k) walk(n.kid[k], depth + 1);
  };
  walk(c.root, 0);
  std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<int> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

bool is_var(char kind) { return kind != 'c'; }

// A case whose run may trap (a division with an operand that is not
// constant, or of constants the code divides at run time) or whose jump may
// test a value without a defined result: it gets entries of its own, one
// per statement, so that the trap or the undefined test ends that call only.
bool alone(const tree_case& c) {
  bool jump = c.consumer == 'z' || c.consumer == 'n';
  for (size_t i = 0; i < c.n.size(); ++i) {
    const tnode& n = c.n[i];
    if (n.op < 0) continue;
    if (is_divf(n.op) && !is_float(n.ty)) return true;
    if (!jump) continue;
    if (is_shift(n.op) || n.op == OP_ROUND) return true;
    for (int k = 0; k < arity(n.op); ++k) {  // a floating value converted to an integer
      int kid = n.kid[k];
      int want = c.n[static_cast<size_t>(kid)].keep ? value_type(c, kid)
                 : n.op == OP_CONV                    ? n.ty
                                                      : operand_of(n.op, n.ty, k);
      if (is_float(value_type(c, kid)) && !is_float(want)) return true;
    }
  }
  return false;
}

struct tree_emitter {
  batch& b;
  const tree_case& c;
  std::map<int, int> syms;        // leaf node -> the symbol it reads (parameter, static or local)
  std::map<int, const lval*> val;  // leaf node -> its value in this statement

  std::string node(int i, int want) {
    const tnode& n = c.n[static_cast<size_t>(i)];
    std::string t;
    int have;
    if (n.op < 0) {
      have = n.ty;
      switch (n.kind) {
        case 'c':
          if (is_float(n.ty)) t = "const class=18 sym=" + num(b.float_item(n.ty, val.at(i)->d)) + "\n";
          else t = "const value=" + num(static_cast<int32_t>(val.at(i)->u)) + tn(n.ty);
          break;
        case 'm':
          t = "addrconst sym=" + num(syms.at(i)) + "\nload typerec=" + num(typerec_of(vt(n.ty))) + "\n";
          break;
        default: t = "var sym=" + num(syms.at(i)) + "\n"; break;
      }
    } else if (n.op == OP_CONV) {
      t = node(n.kid[0], -1) + "conv" + tn(n.ty);
      have = n.ty;
    } else {
      for (int k = 0; k < arity(n.op); ++k) {
        int kid = n.kid[k];
        t += node(kid, c.n[static_cast<size_t>(kid)].keep ? -1 : operand_of(n.op, n.ty, k));
      }
      have = result_of(n.op, n.ty);
      t += std::string(kOpNames[n.op]) + tn(have);
    }
    if (want >= 0 && want != have) t += "conv" + tn(want);
    return t;
  }
};

void add_tree_case(batch& b, const tree_case& c, long index) {
  std::vector<int> order = value_order(c);
  std::vector<const std::vector<lval>*> sets;
  for (int l : order) sets.push_back(&values(c.n[static_cast<size_t>(l)].ty, c.n[static_cast<size_t>(l)].vset));
  size_t n0 = sets.empty() ? 1 : sets[0]->size(), n1 = sets.size() < 2 ? 1 : sets[1]->size();
  size_t count = n0 * n1;
  if (c.full)
    for (size_t j = 2; j < sets.size(); ++j) count *= sets[j]->size();
  // Each tuple: a value index per leaf (in `order`).
  std::vector<std::vector<size_t>> tuples;
  for (size_t t = 0; t < count; ++t) {
    std::vector<size_t> v;
    size_t rest = t;
    for (size_t j = 0; j < sets.size(); ++j) {
      size_t n = sets[j]->size();
      if (c.full || j < 2) {
        v.push_back(rest % n);
        rest /= n;
      } else {
        v.push_back((t + j) % n);
      }
    }
    // A constant divisor 0 divides at run time: a trap, not a value.
    bool zero = false;
    for (const tnode& n : c.n)
      if (n.op >= 0 && is_divf(n.op) && !is_float(n.ty)) {
        const tnode& d = c.n[static_cast<size_t>(n.kid[1])];
        auto at = std::find(order.begin(), order.end(), n.kid[1]);
        if (d.op < 0 && d.kind == 'c' && at != order.end()) {
          const lval& x = (*sets[static_cast<size_t>(at - order.begin())])[v[static_cast<size_t>(at - order.begin())]];
          if (!is_float(d.ty) && norm_to(x.u, n.ty) == 0) zero = true;
        }
      }
    if (!zero) tuples.push_back(v);
  }
  // Constant parts (statements) and variable parts (argument sets).
  std::vector<std::vector<size_t>> cparts, vparts;
  auto part = [&](const std::vector<size_t>& t, bool var) {
    std::vector<size_t> p;
    for (size_t j = 0; j < order.size(); ++j)
      if (is_var(c.n[static_cast<size_t>(order[j])].kind) == var) p.push_back(t[j]);
    return p;
  };
  std::set<std::vector<size_t>> cseen, vseen;
  for (const auto& t : tuples) {
    auto cp = part(t, false), vp = part(t, true);
    if (cseen.insert(cp).second) cparts.push_back(cp);
    if (vseen.insert(vp).second) vparts.push_back(vp);
  }
  if (tuples.empty()) return;
  const bool own = alone(c);
  const int root_t = value_type(c, c.root);
  const int store_t = c.consumer == 'z' || c.consumer == 'n' ? I32 : c.sty >= 0 ? c.sty : root_t;
  // The argument words of each variable part.
  std::vector<std::vector<uint32_t>> words;
  for (size_t s = 0; s < vparts.size(); ++s) {
    std::vector<uint32_t> w;
    size_t k = 0;
    for (size_t j = 0; j < order.size(); ++j) {
      const tnode& n = c.n[static_cast<size_t>(order[j])];
      if (!is_var(n.kind)) continue;
      const lval& x = (*sets[j])[vparts[s][k++]];
      put_words(w, n.ty, value_bytes(n.ty, x), 0xC35A9600u ^ static_cast<uint32_t>(s * 0x01030507u + j * 0x10203));
    }
    words.push_back(w);
  }
  size_t entries = own || c.consumer == 'r' ? cparts.size() : 1;
  for (size_t e = 0; e < entries; ++e) {
    size_t fi;
    if (own || c.consumer == 'r') {
      b.close_group();
      fi = b.add_function("e" + num(index) + "_" + num(static_cast<int64_t>(e)), 4,
                          c.consumer == 'r' ? vt(store_t) : t_void());
      b.p.functions[fi].entry = true;
      b.members[b.p.functions[fi].name] = {index};
    } else {
      fi = b.open_group(index);
    }
    tree_emitter em{b, c, {}, {}};
    // Variable leaves: parameters; statics, locals and memory are written
    // from them first.
    int pbytes = 0;
    for (int l : order) {
      const tnode& n = c.n[static_cast<size_t>(l)];
      if (!is_var(n.kind)) continue;
      int ps = b.add_param(fi, n.ty);
      pbytes += param_slot(vt(n.ty));
      if (n.kind == 'p') {
        em.syms[l] = ps;
        continue;
      }
      int to = n.kind == 'l' ? b.add_local(fi, n.ty) : b.add_static("v" + num(index) + "_" + num(l), n.ty);
      em.syms[l] = to;
      b.p.functions[fi].prologue.emplace_back(to, "var sym=" + num(ps) + "\nstore sym=" + num(to) + "\n");
    }
    size_t first = entries == 1 ? 0 : e, last = entries == 1 ? cparts.size() : e + 1;
    for (size_t s = first; s < last; ++s) {
      size_t k = 0;
      for (size_t j = 0; j < order.size(); ++j)
        if (!is_var(c.n[static_cast<size_t>(order[j])].kind)) em.val[order[j]] = &(*sets[j])[cparts[s][k++]];
      function& f = b.p.functions[fi];
      if (c.consumer == 'r') {
        f.final_result = em.node(c.root, store_t);
        ++b.statements;
        continue;
      }
      int r = b.add_static("r" + num(index) + "_" + num(static_cast<int64_t>(s)), store_t);
      stmt st;
      if (c.consumer == 'v') {
        st.text = em.node(c.root, store_t) + "store sym=" + num(r) + "\n";
      } else {
        int l1 = b.label(), l2 = b.label();
        st.text = em.node(c.root, -1) + (c.consumer == 'z' ? "jz" : "jnz") + " label=" + num(l1) +
                  "\nconst value=1 type=5 size=4\nstore sym=" + num(r) + "\ngoto label=" + num(l2) + "\nlabel label=" +
                  num(l1) + "\nconst value=2 type=5 size=4\nstore sym=" + num(r) + "\nlabel label=" + num(l2) + "\n";
      }
      b.p.functions[fi].body.push_back(st);
      ++b.statements;
      if (!own) ++b.group_statements;
    }
    if (own || c.consumer == 'r') {
      b.p.entry_args[b.p.functions[fi].name] = words;
    } else {
      b.group_bytes += pbytes;
      b.group_words.push_back(words);
    }
  }
}

// ---- calls and exits ----

// An argument of type t: a constant (an aggregate a literal data item) or
// the entry's own parameter.
struct arg_maker {
  batch& b;
  size_t entry;
  std::vector<std::vector<uint32_t>>& sets;  // per argument set
  long index;
  int k = 0;

  std::string operator()(int t, char kind) {
    ++k;
    if (kind == 'c') {
      if (is_agg(t)) return "itemaddr sym=" + num(b.agg_item(agg_bytes(il_size(t), index + k))) + "\nload typerec=" +
                            num(typerec_of(vt(t))) + "\n";
      const auto& vs = values(t, VS_FULL);
      const lval& x = vs[static_cast<size_t>(index + k) % vs.size()];
      if (is_float(t)) return "const class=18 sym=" + num(b.float_item(t, x.d)) + "\n";
      return "const value=" + num(static_cast<int32_t>(x.u)) + tn(t);
    }
    int ps = b.add_param(entry, t);
    b.group_bytes += param_slot(vt(t));
    for (size_t s = 0; s < sets.size(); ++s) {
      if (is_agg(t)) {
        put_words(sets[s], t, agg_bytes(il_size(t), index * 3 + k + static_cast<long>(s) * 101), 0);
        continue;
      }
      const auto& vs = values(t, VS_FULL);
      const lval& x = vs[static_cast<size_t>(index + k + static_cast<long>(s) * 3) % vs.size()];
      put_words(sets[s], t, value_bytes(t, x), 0x9E3779B9u * static_cast<uint32_t>(k + 1 + static_cast<int>(s)));
    }
    return "var sym=" + num(ps) + "\n";
  }
};

// A call through a pointer. `typed` names the called function's type in
// the record (a symbol of the named call's class), as a front end does for
// a pointer to a function with a variable argument list: without it the
// call is made for a function with fixed arguments.
std::string calli_text(int linkage, int result, size_t count, int typed = 0) {
  if (typed != 0) return "calli class=21 sym=" + num(typed) + " count=" + num(static_cast<int64_t>(count)) + "\n";
  return "calli count=" + num(static_cast<int64_t>(count)) + " auxbyte=" + num(linkage) +
         " type=" + num(result < 0 ? 16 : il_type(result)) + " value=" + num(result < 0 ? 0 : il_size(result)) + "\n";
}

// The value of a result of type r made from a 4-byte integer expression x
// (an aggregate built in local `agg`).
std::string result_from(batch& b, size_t fi, int r, const std::string& x, std::string& pre) {
  if (r < 0) return "";
  if (is_agg(r)) {
    int n = il_size(r);
    int a = b.add_local(fi, r);
    for (int i = 0; i < n; ++i)
      pre += "addrconst sym=" + num(a) + "\n" + x + "const value=" + num(i * 29) + " type=5 size=4\nadd type=5 size=4\n" +
             "conv type=5 size=1\nstoreind typerec=13 offset=" + num(i) + "\n";
    return "var sym=" + num(a) + "\n";
  }
  if (is_float(r)) return x + "const value=65535 type=5 size=4\nand type=5 size=4\nconv" + tn(r);
  return x + (r == I32 ? "" : "conv" + tn(r));
}

// What the caller does with a call's value of type r: stores it (an
// integer widened to int, an aggregate copied) or, for linkage 17 which has
// no result register, drops it.
std::string take_result(batch& b, int linkage, int r, const std::string& name) {
  if (r < 0) return "";
  if (!is_agg(r) && !is_float(r) && linkage == 17) return "exprstmt\n";
  if (is_agg(r)) return "load typerec=" + num(typerec_of(vt(r))) + "\nstore sym=" + num(b.add_static(name, r)) + "\n";
  if (is_float(r)) return "store sym=" + num(b.add_static(name, r)) + "\n";
  return (il_size(r) < 4 ? std::string("conv type=5 size=4\n") : "") + "store sym=" + num(b.add_static(name, I32)) + "\n";
}

void add_call_case(batch& b, const call_case& c, long index) {
  std::string id = num(index);
  size_t g = b.add_function("g" + id, c.linkage, c.result < 0 ? t_void() : vt(c.result));
  for (int t : c.params) b.add_param(g, t);
  if (c.variadic) {
    b.p.functions[g].variadic = true;
    b.p.functions[g].sflags |= 0x20;
    for (int t : c.extras) b.p.functions[g].extras.push_back(vt(t));
  }
  {
    function& f = b.p.functions[g];
    std::vector<int> ps = f.param_syms;
    for (size_t k = 0; k < ps.size(); ++k) {
      stmt st;
      st.text = "var sym=" + num(ps[k]) + "\nstore sym=" + num(b.add_static("a" + id + "_" + num(static_cast<int64_t>(k)), c.params[k])) + "\n";
      b.p.functions[g].body.push_back(st);
    }
    // The variable arguments, found after the last fixed parameter.
    int off = c.params.empty() ? 0 : param_slot(vt(c.params.back()));
    for (size_t k = 0; k < c.extras.size(); ++k) {
      stmt st;
      st.text = "addrconst sym=" + num(ps.back()) + "\nload typerec=" + num(typerec_of(vt(c.extras[k]))) + " offset=" +
                num(off) + "\nstore sym=" + num(b.add_static("x" + id + "_" + num(static_cast<int64_t>(k)), c.extras[k])) + "\n";
      b.p.functions[g].body.push_back(st);
      off += param_slot(vt(c.extras[k]));
    }
    // The result: the first parameter converted when it is a scalar (a
    // floating one to an integer first), else a constant.
    std::string x = "const value=-2023406815 type=5 size=4\n";
    if (!c.params.empty() && !is_agg(c.params[0]))
      x = "var sym=" + num(ps[0]) + "\n" + (c.params[0] == I32 ? "" : is_float(c.params[0]) ? "round type=5 size=4\n" : "conv type=5 size=4\n");
    std::string pre;
    if (c.result >= 0 && is_agg(c.result)) {
      bool same = false;
      for (size_t k = 0; k < c.params.size() && !same; ++k)
        if (c.params[k] == c.result) {
          b.p.functions[g].final_result = "var sym=" + num(ps[k]) + "\n";
          same = true;
        }
      if (!same) b.p.functions[g].final_result = result_from(b, g, c.result, "const value=1234567 type=5 size=4\n", pre);
    } else {
      b.p.functions[g].final_result = result_from(b, g, c.result, x, pre);
    }
    if (!pre.empty()) {
      stmt st;
      st.text = pre;
      b.p.functions[g].body.push_back(st);
    }
  }
  size_t e = b.open_group(index);
  std::vector<std::vector<uint32_t>> sets(c.args == 'v' ? 2 : 1);
  arg_maker arg{b, e, sets, index};
  std::string text;
  for (int t : c.params) text += arg(t, c.args);
  for (int t : c.extras) text += arg(t, c.args);
  size_t count = c.params.size() + c.extras.size();
  int gs = b.fn_sym(g);
  const int typed = c.variadic ? gs : 0;
  switch (c.form) {
    case 'd': text += "call sym=" + num(gs) + " count=" + num(static_cast<int64_t>(count)) + "\n"; break;
    case 'a': text += "addrconst sym=" + num(gs) + "\n" + calli_text(c.linkage, c.result, count, typed); break;
    case 't': {
      int tbl = b.add_static("t" + id, AGG + 8);
      b.p.statics.back().code_addresses = true;
      b.p.functions[e].prologue.emplace_back(
          tbl, "addrconst sym=" + num(tbl) + "\naddrconst sym=" + num(gs) + "\nstoreind typerec=6 offset=4\n");
      text += "addrconst sym=" + num(tbl) + "\nload typerec=6 offset=4\n" + calli_text(c.linkage, c.result, count, typed);
      break;
    }
    default: {
      size_t k = b.add_function("k" + id, 4, t_cptr());
      b.p.functions[k].fixed = "addrconst sym=" + num(gs) + "\nsetresult type=2 size=4\n";
      text += "call sym=" + num(b.fn_sym(k)) + " count=0\n" + calli_text(c.linkage, c.result, count, typed);
      break;
    }
  }
  text += take_result(b, c.linkage, c.result, "r" + id);
  stmt st;
  st.text = text;
  b.p.functions[e].body.push_back(st);
  b.statements += 2;
  b.group_statements += 2;
  b.group_words.push_back(c.args == 'v' ? sets : std::vector<std::vector<uint32_t>>{});
}

void add_exit_case(batch& b, const exit_case& x, long index) {
  std::string id = num(index);
  size_t g = b.add_function("g" + id, x.linkage, x.result < 0 ? t_void() : vt(x.result));
  int p = b.add_param(g, I32);
  int pa = x.regs == 'c' ? b.add_param(g, AGG + 20) : 0;
  std::string pre;
  std::string base;
  switch (x.regs) {
    case 'c': {  // a 20-byte copy (ECX, ESI, EDI)
      int l = b.add_local(g, AGG + 20);
      pre += "var sym=" + num(pa) + "\nstore sym=" + num(l) + "\n";
      base = "addrconst sym=" + num(l) + "\nload typerec=1 offset=8\nvar sym=" + num(p) + "\nadd type=5 size=4\n";
      break;
    }
    case 'p': {  // a tree of sixteen leaves: every register in use
      int v = b.add_local(g, I32);
      std::function<std::string(int, int)> tree = [&](int lo, int hi) -> std::string {
        if (hi - lo == 1) return "var sym=" + num(p) + "\nconst value=" + num(lo * 7 + 3) + " type=5 size=4\nadd type=5 size=4\n";
        int mid = (lo + hi) / 2;
        static const char* kOps[] = {"mul", "xor", "add", "sub"};
        return tree(lo, mid) + tree(mid, hi) + kOps[(lo + hi) % 4] + " type=5 size=4\n";
      };
      pre += tree(0, 16) + "store sym=" + num(v) + "\n";
      base = "var sym=" + num(v) + "\n";
      break;
    }
    case 'k': {  // values live across a call
      size_t h = b.add_function("h" + id, 4, t_int());
      int hp = b.add_param(h, I32);
      b.p.functions[h].fixed = "var sym=" + num(hp) + "\nconst value=5 type=5 size=4\nmul type=5 size=4\n"
                               "const value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\n";
      int v1 = b.add_local(g, I32), v2 = b.add_local(g, I32), v3 = b.add_local(g, I32);
      pre += "var sym=" + num(p) + "\nconst value=7 type=5 size=4\nmul type=5 size=4\nstore sym=" + num(v1) + "\n" +
             "var sym=" + num(p) + "\nconst value=-3 type=5 size=4\nxor type=5 size=4\nstore sym=" + num(v3) + "\n" +
             "var sym=" + num(p) + "\ncall sym=" + num(b.fn_sym(h)) + " count=1\nstore sym=" + num(v2) + "\n";
      base = "var sym=" + num(v1) + "\nvar sym=" + num(v2) + "\nadd type=5 size=4\nvar sym=" + num(v3) +
             "\nsub type=5 size=4\n";
      break;
    }
    default:
      base = "var sym=" + num(p) + "\nconst value=3 type=5 size=4\nmul type=5 size=4\nconst value=1 type=5 size=4\n"
             "add type=5 size=4\n";
      break;
  }
  if (x.frame == 'a') {  // dynamic stack space, read back in the result
    int dp = b.add_local(g, I32);
    pre = "const value=24 type=5 size=4\nalloca type=4 size=4\nstore sym=" + num(dp) + "\nvar sym=" + num(dp) +
          "\nvar sym=" + num(p) + "\nstoreind typerec=1\n" + pre;
    base += "var sym=" + num(dp) + "\nload typerec=1\nadd type=5 size=4\n";
  }
  if (x.frame == 'h') b.p.functions[g].handler = b.fn_sym(g);
  std::string set = x.result < 0 ? "" : "setresult" + tn(x.result);
  std::string r1 = result_from(b, g, x.result, base, pre);
  std::string body = pre;
  if (x.shape == 'e') {
    std::string pre2;
    std::string r2 = result_from(b, g, x.result, base + "const value=1 type=5 size=4\nadd type=5 size=4\n", pre2);
    int l1 = b.label(), lr = b.label();
    body += "var sym=" + num(p) + "\nconst value=1 type=5 size=4\nand type=5 size=4\njz label=" + num(l1) + "\n" + pre2 +
            r2 + set + "goto label=" + num(lr) + "\nlabel label=" + num(l1) + "\n" + r1 + set + "label label=" + num(lr) + "\n";
  } else if (x.shape == 'm') {
    int lm = b.label();
    int z = b.add_local(g, I32);
    body += r1 + set + "label label=" + num(lm) + "\nconst value=0 type=5 size=4\nstore sym=" + num(z) + "\n";
  } else {
    body += r1 + set;
  }
  b.p.functions[g].fixed = body;
  // The caller: a value live across the call, the call, the value used after.
  size_t e = b.open_group(index);
  int ep = b.add_param(e, I32);
  int epa = x.regs == 'c' ? b.add_param(e, AGG + 20) : 0;
  b.group_bytes += x.regs == 'c' ? 24 : 4;
  int lv = b.add_local(e, I32);
  std::vector<std::vector<uint32_t>> sets(2);
  for (size_t s = 0; s < 2; ++s) {
    sets[s].push_back(s == 0 ? 5u : static_cast<uint32_t>(-100001 - index));
    if (x.regs == 'c') put_words(sets[s], AGG + 20, agg_bytes(20, index + static_cast<long>(s)), 0);
  }
  stmt s1, s2, s3;
  s1.text = "var sym=" + num(ep) + "\nconst value=13 type=5 size=4\nmul type=5 size=4\nstore sym=" + num(lv) + "\n";
  std::string call = "var sym=" + num(ep) + "\n" + (x.regs == 'c' ? "var sym=" + num(epa) + "\n" : "") + "call sym=" +
                     num(b.fn_sym(g)) + " count=" + num(x.regs == 'c' ? 2 : 1) + "\n";
  if (x.result >= 0 && !is_agg(x.result) && !is_float(x.result) && x.linkage != 17) {
    s2.text = call + (il_size(x.result) < 4 ? "conv type=5 size=4\n" : "") + "var sym=" + num(lv) +
              "\nadd type=5 size=4\nstore sym=" + num(b.add_static("r" + id, I32)) + "\n";
  } else {
    s2.text = call + take_result(b, x.linkage, x.result, "r" + id);
    s3.text = "var sym=" + num(lv) + "\nstore sym=" + num(b.add_static("q" + id, I32)) + "\n";
  }
  b.p.functions[e].body.push_back(s1);
  b.p.functions[e].body.push_back(s2);
  if (!s3.text.empty()) b.p.functions[e].body.push_back(s3);
  b.statements += 3;
  b.group_statements += 3;
  b.group_words.push_back(sets);
}

void add_case(batch& b, const enum_case& c, long index) {
  b.cases.push_back(index);
  if (c.kind == 0) add_tree_case(b, c.t, index);
  else if (c.kind == 1) add_call_case(b, c.c, index);
  else if (c.kind == 2) add_exit_case(b, c.e, index);
  else if (c.ext != nullptr) c.ext->add(b, index);
  else c.build(b, index);
}

// ---- the run ----

struct selected {
  long index;  // among the selected dimensions' cases
  std::string dim;
  enum_case c;
};

// Walks the selected dimensions' cases in order; calls `take` for those in
// [first, last) on the stride (it returns false to stop).
long valid_cases(const dimension& d, std::vector<long>* raws = nullptr) {
  long n = 0;
  for (long raw = 0; raw < d.size; ++raw) {
    enum_case c;
    c.describe = false;
    if (!d.make(raw, c)) continue;
    ++n;
    if (raws) raws->push_back(raw);
  }
  return n;
}

// Returns the number of cases of the selected dimensions, or -1 when `take`
// stopped the walk.
long walk(const enum_options& o, const std::function<bool(selected&)>& take) {
  long index = 0, chosen = 0;
  for (const dimension& d : all_dimensions()) {
    if (!o.dims.empty() && std::find(o.dims.begin(), o.dims.end(), d.name) == o.dims.end()) continue;
    // A dimension may take a smaller share of a sample: a divisor of the
    // run's count, or a cap of its own.
    long sample = o.sample > 0 ? std::max(1L, o.sample / d.sample_divisor) : 0;
    if (sample > 0 && d.sample > 0) sample = std::min(sample, d.sample);
    // A sample counts the dimension's cases first; the raw numbers of the
    // valid ones are kept, so that the cases left out are not made again.
    std::vector<long> raws;
    long first = index, every = sample > 0 ? std::max(1L, valid_cases(d, &raws) / sample) : 1;
    const long n = sample > 0 ? static_cast<long>(raws.size()) : d.size;
    for (long k = 0; k < n; ++k) {
      const long raw = sample > 0 ? raws[static_cast<size_t>(k)] : k;
      selected s;
      if (sample > 0) {
        s.index = index++;
        if ((s.index - first) % every != 0) continue;
      } else {
        s.c.describe = !o.match.empty();
        if (!d.make(raw, s.c)) continue;
        s.index = index++;
      }
      if (s.index < o.first || (o.last >= 0 && s.index >= o.last)) continue;
      if ((s.index - o.first) % o.stride != 0) continue;
      if (sample > 0 || !s.c.describe) {  // made (again), described
        s.c = enum_case{};
        d.make(raw, s.c);
      }
      if (!o.match.empty() && s.c.what.find(o.match) == std::string::npos) continue;
      if (chosen++ % o.shares != o.share) continue;
      s.dim = d.name;
      if (!take(s)) return -1;
    }
  }
  return index;
}

std::vector<config> rotation(const std::vector<config>& all, long n) {
  const size_t variants = all.size() / 4;
  std::vector<config> chosen;
  for (size_t i = 0; i < all.size(); ++i)
    if (i % variants == 0 || i % variants == 1 + static_cast<size_t>(n) % (variants - 1)) chosen.push_back(all[i]);
  return chosen;
}

// The case a static belongs to: its name is a letter, the case's index,
// then "_" and more or nothing (-1: none).
long case_of_static(const std::string& name) {
  if (name.size() < 2 || name[1] < '0' || name[1] > '9') return -1;
  return std::strtol(name.c_str() + 1, nullptr, 10);
}

// The number after `key` in an IL text line ("" when the line has none).
std::string il_field(const std::string& line, const char* key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += std::strlen(key);
  return line.substr(at, line.find_first_not_of("0123456789", at) - at);
}

// An IL text without the statics its code no longer names (what the
// shrinker removed): their declarations, their first-value records and
// their entries in the list of first values. A first value whose static is
// gone would make the program malformed.
std::string without_unused_statics(const std::string& text) {
  size_t code = text.find(".stream 3\n");
  if (code == std::string::npos) return text;
  std::set<std::string> used, dropped, dropped_numbers;
  for (size_t at = text.find("sym=", code); at != std::string::npos; at = text.find("sym=", at + 4)) {
    size_t end = text.find_first_not_of("0123456789", at + 4);
    used.insert(text.substr(at + 4, end - at - 4));
  }
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("symbol num=", 0) == 0 && line.find(" sc=4 ") != std::string::npos) {
      std::string n = il_field(line, "num=");
      size_t q = line.find("name=\"");
      if (used.count(n) == 0 && q != std::string::npos) {
        dropped.insert(line.substr(q + 6, line.find('"', q + 6) - q - 6));
        dropped_numbers.insert(n);
        continue;
      }
    }
    if (line.rfind("init ", 0) == 0 && dropped_numbers.count(il_field(line, " sym=")) != 0) continue;
    if (line.rfind("# statics before each call:", 0) == 0) {
      std::istringstream words(line.substr(27));
      std::string kept = "# statics before each call:";
      for (std::string w; words >> w;)
        if (dropped.count(w.substr(0, w.find('='))) == 0) kept += " " + w;
      line = kept;
    }
    out += line + "\n";
  }
  return out;
}

class runner {
 public:
  runner(const enum_options& o, std::FILE* out) : o_(o), out_(out) {}

  void add(selected& s) {
    if (b_ != nullptr && (b_->p.slots.empty() != !s.c.slot113 || b_->statements >= 700 || b_->data >= 36000 ||
                          b_->functions >= 400 || b_->labels() >= 9000 || s.c.own_unit || own_unit_))
      flush();
    own_unit_ = s.c.own_unit;
    if (b_ == nullptr) b_ = std::make_unique<batch>(s.c.slot113);
    add_case(*b_, s.c, s.index);
    held_.push_back(s);
    ++t_.cases;
  }
  void flush() {
    if (b_ == nullptr) return;
    b_->close_group();
    std::vector<config> configs = configs_for(t_.programs);
    std::vector<failure> fails;
    renew();
    t_.runs += checker_.check_all(b_->p, configs, fails);
    ++t_.programs;
    if (!fails.empty()) attribute(fails);
    b_.reset();
    held_.clear();
  }
  enum_totals totals() const { return t_; }

 private:
  // A fresh rig machine now and then: the emulator library fails after
  // some thousands of units loaded into one.
  void renew() {
    if (t_.runs - renewed_ < 400) return;
    checker_.renew();
    renewed_ = t_.runs;
  }
  std::vector<config> configs_for(long n) const {
    std::vector<config> all = o_.configs.empty() ? all_configs() : o_.configs;
    if (o_.rotate && o_.configs.empty()) return rotation(all, n);
    return all;
  }
  const selected* find(long index) const {
    for (const selected& s : held_)
      if (s.index == index) return &s;
    return nullptr;
  }
  // Which cases the differences of a batch belong to: a static names its
  // case, an entry of one case names it; a difference of an entry several
  // cases share, or of the program as a whole, is looked for in each case
  // alone.
  void attribute(const std::vector<failure>& fails) {
    std::map<long, failure> first;  // case -> its first difference
    std::vector<std::pair<std::vector<long>, failure>> open;  // cases to try apart, and why
    std::set<std::string> opened;                             // entries already among them
    for (const failure& f : fails) {
      if (f.whole) {
        if (!opened.insert("").second) continue;
        std::vector<long> all;
        for (const selected& s : held_) all.push_back(s.index);
        open.emplace_back(all, f);
        continue;
      }
      std::string entry = f.what.substr(0, f.what.find('('));
      size_t st = f.what.find("): static ");
      long owner = -1;
      if (st != std::string::npos) {
        size_t a = st + 10, e = f.what.find(' ', a);
        owner = case_of_static(f.what.substr(a, e - a));
      }
      const std::vector<long>& members = b_->members[entry];
      if (owner < 0 && members.size() == 1) owner = members[0];
      if (owner >= 0 && find(owner) != nullptr) {
        first.emplace(owner, f);
      } else if (opened.insert(entry).second) {
        open.emplace_back(members, f);
      }
    }
    for (auto& [cases, f] : open) {
      config c;
      parse_config(f.config, c);
      bool any = false;
      std::vector<long> rest;
      for (long index : cases) {
        if (first.count(index) != 0) any = true;
        else if (find(index) != nullptr) rest.push_back(index);
      }
      // The cases in one program, each in entries of its own: a difference
      // names its case. A program KQ refuses: each case alone.
      if (!rest.empty() && !f.whole) {
        batch apart(find(rest.front())->c.slot113);
        apart.separate = true;
        for (long index : rest) add_case(apart, find(index)->c, index);
        apart.close_group();
        std::vector<failure> found;
        renew();
        t_.runs += checker_.check_all(apart.p, {c}, found);
        for (const failure& g : found) {
          if (g.whole) continue;
          const std::vector<long>& m = apart.members[g.what.substr(0, g.what.find('('))];
          if (m.size() == 1 && first.emplace(m[0], g).second) any = true;
        }
        continue_alone(rest, c, first, any, f.whole);
      } else {
        continue_alone(rest, c, first, any, true);
      }
      if (!any) together(cases, f);
    }
    for (auto& [index, f] : first) print(*find(index), f);
  }
  // Each of `cases` not yet given a difference, alone (when `whole`: the
  // difference was of a program KQ refused, which only single cases tell).
  void continue_alone(const std::vector<long>& cases, const config& c, std::map<long, failure>& first, bool& any,
                      bool whole) {
    if (!whole) return;
    for (long index : cases) {
      if (first.count(index) != 0) continue;
      const selected* s = find(index);
      batch one(s->c.slot113);
      add_case(one, s->c, s->index);
      one.close_group();
      std::vector<failure> alone;
      renew();
      t_.runs += checker_.check_all(one.p, {c}, alone);
      if (alone.empty()) continue;
      first.emplace(index, alone.front());
      any = true;
    }
  }
  void print(const selected& s, const failure& f) {
    ++t_.mismatches;
    std::fprintf(out_, "MISMATCH case %ld [%s] %s\n  config %s: %s\n", s.index, s.dim.c_str(), s.c.what.c_str(),
                 f.config.c_str(), f.what.c_str());
    int& shown = shown_[s.dim];
    if (shown < o_.show) {
      ++shown;
      config c;
      parse_config(f.config, c);
      batch one(s.c.slot113);
      add_case(one, s.c, s.index);
      one.close_group();
      report_text(one.p, c);
    }
    std::fflush(out_);
  }
  // The smallest program the shrinker leaves that still shows the difference.
  void report_text(const program& p, const config& c) {
    oracle::report small;
    renew();
    t_.runs += checker_.check_program(p, {c}, o_.shrink, small);
    if (small.mismatch)
      std::fprintf(out_, "  smallest: %s\n%s\n", small.what.c_str(), without_unused_statics(small.smallest).c_str());
    else
      std::fprintf(out_, "  (no difference when run alone)\n");
  }
  // A difference that no case shows alone: the fewest cases that still
  // show it together (halves, then single cases, removed while it stays).
  void together(const std::vector<long>& cases, const failure& f) {
    config c;
    parse_config(f.config, c);
    std::vector<selected> keep;
    for (long index : cases)
      if (const selected* s = find(index)) keep.push_back(*s);
    if (keep.empty()) return;
    auto fails = [&](const std::vector<selected>& cs) {
      batch b(cs.front().c.slot113);
      for (const selected& x : cs) add_case(b, x.c, x.index);
      b.close_group();
      std::vector<failure> found;
      renew();
      t_.runs += checker_.check_all(b.p, {c}, found);
      return !found.empty();
    };
    for (size_t chunk = keep.size() / 2; chunk >= 1; chunk /= 2) {
      for (size_t at = 0; at + chunk <= keep.size() && keep.size() > 1;) {
        std::vector<selected> rest(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(at));
        rest.insert(rest.end(), keep.begin() + static_cast<std::ptrdiff_t>(at + chunk), keep.end());
        if (!rest.empty() && fails(rest)) keep = rest;
        else at += chunk;
      }
      if (chunk == 1) break;
    }
    ++t_.mismatches;
    std::string list;
    for (const selected& x : keep) list += " " + std::to_string(x.index) + " (" + x.c.what + ")";
    std::fprintf(out_, "MISMATCH cases together (none alone):%s\n  config %s: %s\n", list.c_str(), f.config.c_str(),
                 f.what.c_str());
    batch b(keep.front().c.slot113);
    for (const selected& x : keep) add_case(b, x.c, x.index);
    b.close_group();
    report_text(b.p, c);
    std::fflush(out_);
  }

  const enum_options& o_;
  std::FILE* out_;
  checker checker_;
  std::unique_ptr<batch> b_;
  bool own_unit_ = false;  // the batch holds a case that is a program of its own
  std::vector<selected> held_;
  enum_totals t_;
  std::map<std::string, int> shown_;
  long renewed_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, long>> enum_dimensions(const enum_options& o) {
  std::vector<std::pair<std::string, long>> out;
  for (const dimension& d : all_dimensions()) {
    if (!o.dims.empty() && std::find(o.dims.begin(), o.dims.end(), d.name) == o.dims.end()) continue;
    out.emplace_back(d.name, valid_cases(d));
  }
  return out;
}

enum_totals run_enumeration(const enum_options& o, std::FILE* out) {
  runner r(o, out);
  long indexed = walk(o, [&](selected& s) {
    r.add(s);
    return true;
  });
  r.flush();
  enum_totals t = r.totals();
  t.indexed = indexed;
  return t;
}

std::string enum_case_text(const enum_options& o, long index) {
  std::string text;
  enum_options one = o;
  one.first = index;
  one.last = index + 1;
  one.stride = 1;
  walk(one, [&](selected& s) {
    batch b(s.c.slot113);
    add_case(b, s.c, s.index);
    b.close_group();
    text = "# case " + num(s.index) + " [" + s.dim + "] " + s.c.what + "\n" + b.p.emit(nullptr);
    for (const auto& [name, sets] : b.p.entry_args) {
      text += "# " + name + " arguments:";
      for (const auto& w : sets) {
        text += " (";
        for (size_t i = 0; i < w.size(); ++i) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "%s0x%x", i ? ", " : "", w[i]);
          text += buf;
        }
        text += ")";
      }
      text += "\n";
    }
    return false;
  });
  return text;
}

}  // namespace oracle
