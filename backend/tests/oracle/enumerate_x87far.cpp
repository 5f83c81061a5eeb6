// Dimensions of the bounded-exhaustive mode for floating values kept on the
// x87 stack across calls, for 16:32 pointers in every reader and for the
// address of a symbol (opcode 81) of every storage class in every reader.
//
// `x87kept`: e(a) keeps 0 to 8 floating values on the x87 stack across a
// call of g(a), either in an expression V_k - (... - (V_1 - g(a))) whose
// operand trees V_i need as many registers as the operand beside them (so
// each is evaluated first and stays on the stack), or as the register
// arguments of a linkage-1 call k(g(a), a + 100, ...); g of every linkage
// the rig runs is a shallow leaf, a leaf needing all eight registers, a
// caller of an ordinary floating function that needs them all, or a
// function needing them all after a call of its own; compiled before or
// after its caller; returning a double (in ST(0)) or an int; called by
// name or through its address constant.
//
// `far32`: 16:32 values (type 35) from the constant 0, a constant, integers
// of every width, data and code addresses, the address constants of a
// static and a function, calls returning an int or a 16:32 pointer, a
// 16:32 variable read by name and through a pointer, and 16:32 statics
// initialised from integers (by the data records: a static, 0 in a named
// segment, a 2-byte integer, a member of a structure); each read by a
// store by name and through a pointer, an argument and a result of every
// linkage (a result also through the result temporary), an argument of
// the call-then-return form, a relation with the value stored, with null,
// and a jump on null.
//
// `addrof`: the address of T (opcode 81), T a static, an automatic
// variable, a parameter, a linkage-1 parameter that arrives in a register,
// or an automatic variable of the enclosing function read by a nested one
// (the three that are not parameters also holding a double or a 12-byte
// aggregate, x in its first word);
// read by a load, a store, a pointer it is stored in, an argument,
// relations with its address constant and with null, a jump, an address
// sum, a subscript, a floating load and a block copy through it, a 16:32
// conversion, and (a static's) a result and an argument of the
// call-then-return form; the function reading it of linkages 4, 13, 16 and
// 17 (1 for the register parameter).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

const char* const kInt = " type=5 size=4\n";
const char* const kDouble = " type=11 size=8\n";
std::string num(int64_t v) { return std::to_string(v); }
const int kLinkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
constexpr int kLinkageCount = 8;

std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(v) + kInt; }
std::string label(int l) { return "label label=" + num(l) + "\n"; }
std::string call(const program& p, size_t f, int count) {
  return "call sym=" + num(p.functions[f].sym) + " count=" + num(count) + "\n";
}

void put_double(std::vector<uint32_t>& w, double d) {
  uint32_t x[2];
  std::memcpy(x, &d, 8);
  w.push_back(x[0]);
  w.push_back(x[1]);
}

// ---- x87 values kept across calls ----

enum : int { K_SHALLOW, K_DEEP, K_CALLS, K_DEEP_AFTER_CALL, NKINDS };
const char* const kKindNames[NKINDS] = {"a shallow leaf", "a deep leaf", "a caller of deep floating code",
                                        "deep code after a call"};

// A balanced tree of sums and differences over the leaves x + i, i = lo to
// hi - 1: 2^(d-1) leaves need d x87 registers.
std::string tree(int x, int lo, int hi) {
  if (hi - lo == 1) return var(x) + cint(lo) + "conv" + kDouble + "add" + kDouble;
  int mid = (lo + hi) / 2;
  return tree(x, lo, mid) + tree(x, mid, hi) + (mid % 3 != 1 ? "add" : "sub") + kDouble;
}

struct kept_case : ext_case {
  int linkage = 4;
  int kind = K_SHALLOW;
  int kept = 0;
  bool args = false;        // kept as a linkage-1 call's register arguments, else in an expression
  bool int_result = false;  // g returns an int, which e converts
  bool callee_first = false;
  bool pointer = false;     // g called through its address constant, else by name

  void add(case_builder& b, long index) const override;
};

void kept_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  size_t g = 0, e = 0;
  auto make_g = [&] {
    size_t h = 0;
    if (kind == K_CALLS || kind == K_DEEP_AFTER_CALL) {
      // h(x): an ordinary floating function that needs every register, or
      // (deep code after a call) an integer one.
      h = b.add_function("h" + id, 4, kind == K_CALLS ? t_float(8) : t_int());
      p.functions[h].sflags = 0x2;
      int hx = b.add_param(h, t_float(8));
      p.functions[h].fixed = kind == K_CALLS ? tree(hx, 0, 128) + "setresult" + kDouble
                                             : var(hx) + "round" + kInt + cint(3) + "add" + kInt + "setresult" + kInt;
    }
    g = b.add_function("g" + id, linkage, int_result ? t_int() : t_float(8));
    if (kind == K_SHALLOW || kind == K_DEEP) p.functions[g].sflags = 0x2;  // the front end's leaf mark
    int ga = b.add_param(g, t_float(8));
    std::string body;
    switch (kind) {
      case K_SHALLOW: body = var(ga) + cint(1) + "conv" + kDouble + "add" + kDouble; break;
      case K_DEEP: body = tree(ga, 0, 128); break;
      case K_CALLS: body = var(ga) + call(p, h, 1) + cint(1) + "conv" + kDouble + "add" + kDouble; break;
      default:
        body = tree(ga, 0, 64) + var(ga) + call(p, h, 1) + "conv" + kDouble + "add" + kDouble + tree(ga, 64, 128) +
               "sub" + kDouble;
        break;
    }
    p.functions[g].fixed = body + (int_result ? "round" + std::string(kInt) + "setresult" + kInt : "setresult" + std::string(kDouble));
  };
  if (callee_first) make_g();
  size_t k = 0;
  if (args) {
    // k(p0, ..., pn) of linkage 1 stores each parameter into o<id>_<i>.
    k = b.add_function("k" + id, 1, t_void());
    std::string body;
    for (int i = 0; i <= kept; ++i) {
      int pi = b.add_param(k, t_float(8));
      body += var(pi) + store(b.add_static("o" + id + "_" + num(i), t_float(8)));
    }
    p.functions[k].fixed = body;
  }
  e = b.open_own_entry(index);
  int a = b.add_param(e, t_float(8));
  if (!callee_first) make_g();
  const std::string call_g =
      var(a) +
      (pointer ? "addrconst sym=" + num(p.functions[g].sym) + "\ncalli count=1 auxbyte=" + num(linkage) +
                     (int_result ? " type=5 value=4\n" : " type=11 value=8\n")
               : call(p, g, 1)) +
      (int_result ? "conv" + std::string(kDouble) : "");
  stmt st;
  if (args) {
    st.text = call_g;
    for (int i = 1; i <= kept; ++i) st.text += var(a) + cint(100 * i) + "conv" + kDouble + "add" + kDouble;
    st.text += call(p, k, kept + 1);
  } else {
    int leaf = 1000;
    for (int i = kept; i >= 1; --i) {
      st.text += tree(a, leaf, leaf + (1 << (i - 1)));
      leaf += 1 << (i - 1);
    }
    st.text += call_g;
    for (int i = 0; i < kept; ++i) st.text += "sub" + std::string(kDouble);
    st.text += store(b.add_static("o" + id, t_float(8)));
  }
  p.functions[e].body.push_back(st);
  std::vector<std::vector<uint32_t>> sets(2);
  put_double(sets[0], 3);
  put_double(sets[1], -2.5);
  // The trees' code counts as statements, so that a program's code stays
  // within the rig's code area: about 20 leaves a statement.
  int leaves = (args ? kept : (1 << kept) - 1) + (kind == K_SHALLOW ? 1 : 128) + (kind == K_CALLS ? 128 : 0);
  b.entry_words(sets);
  b.count_statements(1 + leaves / 20);
}

ext_dimension dim_x87kept() {
  ext_dimension d;
  d.name = "x87kept";
  d.size = 9L * kLinkageCount * NKINDS * 2 * 2 * 2 * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<kept_case>();
    c->kept = static_cast<int>(raw % 9);
    raw /= 9;
    c->linkage = kLinkages[raw % kLinkageCount];
    raw /= kLinkageCount;
    c->kind = static_cast<int>(raw % NKINDS);
    raw /= NKINDS;
    c->args = raw % 2 != 0;
    raw /= 2;
    c->int_result = raw % 2 != 0;
    raw /= 2;
    c->callee_first = raw % 2 != 0;
    raw /= 2;
    c->pointer = raw % 2 != 0;
    // Linkage-1 register arguments: four x87 registers, the first g's value.
    if (c->args && (c->kept < 1 || c->kept > 3)) return nullptr;
    // A double result takes an eighth register; linkage 17 has no integer
    // result register (its callers drop such a value).
    if (!c->int_result && c->kept > 7) return nullptr;
    if (c->int_result && c->linkage == 17) return nullptr;
    if (what != nullptr)
      *what = "x87kept " + num(c->kept) + (c->args ? " as register arguments" : " in an expression") + " across g of linkage " +
              num(c->linkage) + ", " + kKindNames[c->kind] + ", " + (c->int_result ? "int" : "double") + " result, callee " +
              (c->callee_first ? "first" : "last") + (c->pointer ? ", called through its address" : "");
    return c;
  };
  return d;
}

// ---- 16:32 pointers in every reader ----

enum : int {
  S_NULL, S_CONST, S_INT, S_SHORT, S_UBYTE, S_DATA, S_CODE, S_STATIC_ADDR, S_FUNC_ADDR, S_CALL_INT, S_CALL_FAR,
  S_VAR, S_LOAD, S_INIT, S_INIT_ZERO, S_INIT_SHORT, S_INIT_MEMBER, S_INIT_ADDR, NSOURCES
};
const char* const kSourceNames[NSOURCES] = {
    "the constant 0", "a constant", "an int", "a short", "an unsigned byte", "a data address", "a code address",
    "a static's address constant", "a function's address constant", "a call's int", "a call's 16:32 pointer",
    "a 16:32 variable", "a 16:32 pointer read through a pointer", "a static initialised from an integer",
    "a static initialised from 0 in a named segment", "a static initialised from a 2-byte integer",
    "a member initialised from an integer", "a static initialised from a static's address"};

// The parameter a source reads (none: {'v'}).
vtype source_param(int s) {
  switch (s) {
    case S_INT: case S_CALL_INT: case S_CALL_FAR: case S_VAR: case S_LOAD: return t_int();
    case S_SHORT: return t_int(2);
    case S_UBYTE: return t_int(1, true);
    case S_DATA: return t_dptr();
    case S_CODE: return t_cptr();
    default: return t_void();
  }
}

// A source's value holds an address of the unit: its bytes are not
// compared, what is read from it is.
bool address_source(int s) { return s == S_STATIC_ADDR || s == S_FUNC_ADDR || s == S_INIT_ADDR; }

enum : int {
  R_STORE, R_STOREIND, R_ARG, R_RESULT, R_RESULT_TEMP, R_TAIL, R_REL_STORED, R_REL_NULL, R_JUMP, R_TO_INT, NREADERS
};
const char* const kReaderNames[NREADERS] = {"a store",  "a store through a pointer", "an argument", "a result",
                                            "a result through the temporary", "an argument of the call-then-return form",
                                            "a relation with the value stored", "a relation with null",
                                            "a jump on null", "a conversion to an int"};
bool reader_has_linkage(int r) { return r == R_ARG || r == R_RESULT || r == R_RESULT_TEMP || r == R_TAIL; }

struct far_case : ext_case {
  int source = S_NULL;
  int reader = R_STORE;
  int linkage = 4;

  void add(case_builder& b, long index) const override;
};

void far_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const vtype z = t_far32();
  const std::string load_far = "load typerec=" + num(typerec_of(z)) + "\n";
  // What the sources name: a static, a function, helpers, initialised statics.
  int st = b.add_static("t" + id, t_int());
  size_t fn = 0, c_int = 0, c_far = 0;
  int fv = 0, init = 0;
  if (source == S_FUNC_ADDR) {
    fn = b.add_function("a" + id, 4, t_void());
    p.functions[fn].fixed = "";
  }
  if (source == S_CALL_INT) {
    c_int = b.add_function("c" + id, 4, t_int());
    int x = b.add_param(c_int, t_int());
    p.functions[c_int].fixed = var(x) + cint(0x10101) + "add" + kInt + "setresult" + kInt;
  }
  if (source == S_CALL_FAR) {
    c_far = b.add_function("c" + id, 4, z);
    int x = b.add_param(c_far, t_int());
    p.functions[c_far].fixed = var(x) + "conv type=35 size=6\nsetresult type=35 size=6\n";
  }
  if (source == S_VAR || source == S_LOAD) fv = b.add_static("v" + id, z);
  if (source >= S_INIT) {
    // Declared with its data records; its bytes as they mean: the offset
    // zero-extended, the data segment's selector (0 for 0).
    init = b.sym();
    static_var v;
    v.sym = init;
    v.name = "i" + id;
    v.initialised = true;
    uint32_t value = source == S_INIT ? 0x00203040u : source == S_INIT_ZERO ? 0 : source == S_INIT_SHORT ? 0xFFFE : 0x00300000u;
    if (source == S_INIT_ADDR) v.addresses.emplace_back(0, st, 4);  // the interpreter's address of st, + 4
    int at = source == S_INIT_MEMBER ? 4 : 0;
    v.type = source == S_INIT_MEMBER ? 13 : 35;
    v.size = source == S_INIT_MEMBER ? 12 : 6;
    v.init.assign(static_cast<size_t>(v.size), 0);
    for (int i = 0; i < 4; ++i) v.init[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (8 * i));
    if (value != 0) v.init[static_cast<size_t>(at + 4)] = 0x10;
    p.data_records += "symbol num=" + num(init) + " size=" + num(v.size) + " type=" + num(v.type) +
                      (source == S_INIT_ZERO ? " sc=4 seg=1" : " sc=4") + " sflags=0x80000000 name=\"" + v.name + "\"\n";
    if (source == S_INIT_ZERO) v.segment = "MYSEG";
    if (source == S_INIT_MEMBER) {
      int m = b.sym();
      p.data_records += "member num=" + num(m) + " size=6 agg=" + num(init) + " moff=4 type=35\ninit esize=4 sym=" +
                        num(init) + " etype=5 value=i32:0\ninit esize=4 sym=" + num(m) + " etype=4 value=i32:" +
                        num(value) + "\n";
    } else if (source == S_INIT_ADDR) {
      p.data_records += "init esize=4 sym=" + num(init) + " etype=17 value=i32:4," + num(st) + "\n";
    } else if (source == S_INIT_SHORT) {
      p.data_records += "init esize=2 sym=" + num(init) + " etype=1 value=i16:-2\n";
    } else {
      p.data_records += "init esize=4 sym=" + num(init) + " etype=4 value=i32:" + num(value) + "\n";
    }
    p.statics.push_back(v);
    if (source == S_INIT_ZERO && p.data_records.find("text=\"MYSEG\"") == std::string::npos)
      p.data_records = "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"MYSEG\"\n" + p.data_records;
  }
  // The source's value read in a function whose parameter x it reads.
  auto value_text = [&](int x) -> std::string {
    const std::string conv = "conv type=35 size=6\n";
    switch (source) {
      case S_NULL: return cint(0) + conv;
      case S_CONST: return cint(0x200000) + conv;
      case S_INT: case S_SHORT: case S_UBYTE: case S_DATA: case S_CODE: return var(x) + conv;
      case S_STATIC_ADDR: return "addrconst sym=" + num(st) + "\n" + conv;
      case S_FUNC_ADDR: return "addrconst sym=" + num(p.functions[fn].sym) + "\n" + conv;
      case S_CALL_INT: return var(x) + call(p, c_int, 1) + conv;
      case S_CALL_FAR: return var(x) + call(p, c_far, 1);
      case S_VAR: return var(fv);
      case S_LOAD: return "addrconst sym=" + num(fv) + "\n" + load_far;
      case S_INIT_MEMBER: return "addrconst sym=" + num(init) + "\nload typerec=" + num(typerec_of(z)) + " offset=4\n";
      default: return var(init);
    }
  };
  // A 16:32 variable's value is made first, from the parameter.
  auto prologue = [&](int x) { return source == S_VAR || source == S_LOAD ? var(x) + "conv type=35 size=6\n" + store(fv) : ""; };
  const vtype pt = source_param(source);
  const bool has_param = pt.k != 'v';
  int out = b.add_static("f" + id, z);
  if (address_source(source)) p.statics.back().code_addresses = true;
  int rel = b.add_static("r" + id, t_int());
  std::string text;
  size_t e = b.open_own_entry(index);
  int ex = has_param ? b.add_param(e, pt) : 0;
  switch (reader) {
    case R_STORE: text = prologue(ex) + value_text(ex) + store(out); break;
    case R_STOREIND: {
      int ptr = b.add_static("p" + id, t_dptr());
      p.statics.back().code_addresses = true;
      text = prologue(ex) + "addrconst sym=" + num(out) + "\n" + store(ptr) + var(ptr) + value_text(ex) +
             "storeind typerec=" + num(typerec_of(z)) + "\n";
      break;
    }
    case R_ARG: {
      size_t k = b.add_function("k" + id, linkage, t_void());
      int kp = b.add_param(k, z);
      p.functions[k].fixed = var(kp) + store(out);
      text = prologue(ex) + value_text(ex) + call(p, k, 1);
      break;
    }
    case R_RESULT: case R_RESULT_TEMP: {
      size_t r = b.add_function("k" + id, linkage, z);
      int rx = has_param ? b.add_param(r, pt) : 0;
      std::string body = prologue(rx) + value_text(rx) + "setresult type=35 size=6\n";
      if (reader == R_RESULT_TEMP) body += label(b.label()) + cint(0) + store(rel);
      p.functions[r].fixed = body;
      text = (has_param ? var(ex) : "") + call(p, r, has_param ? 1 : 0) + store(out);
      break;
    }
    case R_TAIL: {
      // f(x) returns k(the value): k stores it and returns 1 (nothing for
      // linkage 17, which has no integer result register).
      const bool void_result = linkage == 17;
      size_t k = b.add_function("k" + id, linkage, void_result ? t_void() : t_int());
      int kp = b.add_param(k, z);
      p.functions[k].fixed = var(kp) + store(out) + (void_result ? "" : cint(1) + "setresult" + kInt);
      size_t f = b.add_function("g" + id, linkage, void_result ? t_void() : t_int());
      int fx = has_param ? b.add_param(f, pt) : 0;
      p.functions[f].fixed = prologue(fx) + value_text(fx) + call(p, k, 1) + (void_result ? "" : "setresult" + std::string(kInt));
      text = (has_param ? var(ex) : "") + call(p, f, has_param ? 1 : 0) + (void_result ? "" : store(rel));
      break;
    }
    case R_REL_STORED:
      text = prologue(ex) + value_text(ex) + store(out) + var(out) + value_text(ex) + "eq" + kInt + store(rel);
      break;
    case R_REL_NULL:
      text = prologue(ex) + value_text(ex) + store(out) + value_text(ex) + cint(0) + "conv type=35 size=6\neq" + kInt +
             store(rel);
      break;
    case R_JUMP: {
      int l = b.label();
      text = prologue(ex) + value_text(ex) + store(out) + cint(0) + store(rel) + value_text(ex) + cint(0) +
             "conv type=35 size=6\nne" + kInt + "jz label=" + num(l) + "\n" + cint(1) + store(rel) + label(l);
      break;
    }
    default:
      // Its offset; an address's less the address of what it points into.
      text = prologue(ex) + value_text(ex) + store(out) + value_text(ex) + "conv" + kInt;
      if (source == S_FUNC_ADDR) text += "addrconst sym=" + num(p.functions[fn].sym) + "\nconv" + kInt + "sub" + kInt;
      else if (address_source(source)) text += "addrconst sym=" + num(st) + "\nconv" + kInt + "sub" + kInt;
      text += store(rel);
      break;
  }
  // An address source's pointer is read back: its selector, and whether it
  // equals the source's value made again.
  if (address_source(source))
    text += "addrconst sym=" + num(out) + "\nload typerec=" + num(typerec_of(t_int(2, true))) + " offset=4\nconv" + kInt +
            store(b.add_static("s" + id, t_int())) + var(out) + value_text(ex) + "eq" + kInt +
            store(b.add_static("q" + id, t_int()));
  stmt s;
  s.text = text;
  p.functions[e].body.push_back(s);
  std::vector<std::vector<uint32_t>> sets;
  if (has_param) {
    for (uint32_t x : {0u, 0x00201234u, 0xFFFF8001u}) sets.push_back({x});
  }
  b.entry_words(sets);
  b.count_statements(1);
}

ext_dimension dim_far32() {
  ext_dimension d;
  d.name = "far32";
  d.size = static_cast<long>(NSOURCES) * NREADERS * kLinkageCount;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<far_case>();
    c->source = static_cast<int>(raw % NSOURCES);
    raw /= NSOURCES;
    c->reader = static_cast<int>(raw % NREADERS);
    raw /= NREADERS;
    int l = static_cast<int>(raw % kLinkageCount);
    c->linkage = kLinkages[l];
    if (!reader_has_linkage(c->reader) && l != 1) return nullptr;  // linkage 4 only
    // Linkages 16 and 17 have no register for the selector of a result.
    if ((c->reader == R_RESULT || c->reader == R_RESULT_TEMP) && (c->linkage == 16 || c->linkage == 17)) return nullptr;
    if (what != nullptr)
      *what = "far32 " + std::string(kSourceNames[c->source]) + " read by " + kReaderNames[c->reader] +
              (reader_has_linkage(c->reader) ? " of linkage " + num(c->linkage) : "");
    return c;
  };
  return d;
}

// ---- the address of a symbol of every storage class ----

enum : int { T_STATIC, T_AUTO, T_PARAM, T_REG_PARAM, T_OUTER, NSTORAGE };
const char* const kStorageNames[NSTORAGE] = {"a static", "an automatic variable", "a parameter",
                                             "a register parameter", "an enclosing function's variable"};

enum : int {
  A_LOAD, A_STORE, A_POINTER, A_ARG, A_REL_CONST, A_REL_NULL, A_JUMP, A_SUM, A_SUBSCRIPT, A_FLOAT, A_BLOCK, A_FAR32,
  A_RESULT, A_TAIL, NAREADERS
};
const char* const kAddrReaderNames[NAREADERS] = {
    "a load through it", "a store through it", "a pointer it is stored in", "an argument",
    "a relation with its address constant", "a relation with null", "a jump", "an address sum", "a subscript",
    "a floating load through it", "a block copy through it", "a 16:32 conversion", "a result",
    "an argument of the call-then-return form"};

const int kAddrLinkages[] = {4, 13, 16, 17};

// T's type: an int, a double, or a 12-byte aggregate (x kept in its first
// word, which the readers reach through the address).
enum : int { V_INT, V_DOUBLE, V_AGG, NVKINDS };
const char* const kVKindNames[NVKINDS] = {"an int", "a double", "a 12-byte aggregate"};

struct addr_case : ext_case {
  int storage = T_STATIC;
  int reader = A_LOAD;
  int linkage = 4;  // f's, which reads T (1 for a register parameter)
  int vkind = V_INT;

  void add(case_builder& b, long index) const override;
};

void addr_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const bool void_f = linkage == 17;  // no integer result register
  int r = b.add_static("r" + id, t_int());
  // k(p) adds 5 to the int p points at.
  size_t k = b.add_function("k" + id, 4, t_void());
  int kp = b.add_param(k, t_dptr());
  p.functions[k].fixed = var(kp) + var(kp) + "load typerec=1\n" + cint(5) + "add" + kInt + "storeind typerec=1\n";
  // f(x) of `linkage` holds x in T and reads T's address; for T an
  // enclosing function's variable, f stores it and a nested n reads it.
  size_t f = b.add_function("f" + id, storage == T_REG_PARAM ? 1 : linkage,
                            reader == A_RESULT ? t_dptr() : void_f ? t_void() : t_int());
  int x = b.add_param(f, t_int());
  int t = 0;
  std::string before;
  const vtype tt = vkind == V_DOUBLE ? t_float(8) : vkind == V_AGG ? t_agg(12) : t_int();
  switch (storage) {
    case T_STATIC: t = b.add_static("t" + id, tt); break;
    case T_AUTO: case T_OUTER: t = b.add_local(f, tt); break;
    default: t = x; break;
  }
  // T's first word by name: T itself when it is an int.
  auto word = [&](const char* op) {
    return vkind == V_INT ? std::string(op) + " sym=" + num(t) + "\n"
                          : std::string(op) + " class=13 sym=" + num(t) + " typerec=1 offset=0\n";
  };
  if (storage == T_STATIC || storage == T_AUTO || storage == T_OUTER) before = var(x) + word("store");
  size_t reading = f;
  int rx = x;  // x as the reading function sees it
  if (storage == T_OUTER) {
    reading = b.add_function("n" + id, 4, t_void());
    p.functions[reading].owner = static_cast<int>(f);
    p.functions[reading].level = 2;
    rx = t;  // n reads x from T itself
  }
  const std::string xv = storage == T_OUTER ? word("var") : var(rx);
  const std::string a = "addrof sym=" + num(t) + "\n";
  std::string text;
  switch (reader) {
    case A_LOAD: text = a + "load typerec=1\n" + cint(1) + "add" + kInt + store(r); break;
    case A_STORE: text = a + xv + cint(3) + "mul" + kInt + "storeind typerec=1\n" + word("var") + store(r); break;
    case A_POINTER: {
      int pp = b.add_static("p" + id, t_dptr());
      p.statics.back().code_addresses = true;
      text = a + store(pp) + var(pp) + "load typerec=1\n" + cint(2) + "add" + kInt + store(r);
      break;
    }
    case A_ARG: text = a + call(p, k, 1) + word("var") + store(r); break;
    case A_REL_CONST: text = a + "addrconst sym=" + num(t) + "\neq" + kInt + store(r); break;
    case A_REL_NULL: text = a + "const value=0 type=4 size=4\nne" + kInt + store(r); break;
    case A_JUMP: {
      int l = b.label();
      text = cint(0) + store(r) + a + "jz label=" + num(l) + "\n" + cint(1) + store(r) + label(l);
      break;
    }
    case A_SUM:
      text = a + cint(4) + "addradd type=4 size=4\n" + cint(-4) + "addradd type=4 size=4\nload typerec=1\n" + store(r);
      break;
    case A_SUBSCRIPT: text = a + xv + xv + "sub" + kInt + "subscript value=4\nload typerec=1\n" + store(r); break;
    case A_FLOAT:
      text = a + "load typerec=" + num(typerec_of(t_float(4))) + "\n" + store(b.add_static("l" + id, t_float(4)));
      break;
    case A_BLOCK: text = a + "load typerec=" + num(typerec_of(t_agg(4))) + "\n" + store(b.add_static("l" + id, t_agg(4))); break;
    case A_FAR32: {
      int fp = b.add_static("p" + id, t_far32());
      p.statics.back().code_addresses = true;
      text = a + "conv type=35 size=6\n" + store(fp) + var(fp) + "addrof sym=" + num(t) + "\nconv type=35 size=6\neq" +
             kInt + "addrconst sym=" + num(fp) + "\nload typerec=" + num(typerec_of(t_int(2, true))) + " offset=4\nconv" +
             kInt + "add" + kInt + store(r);
      break;
    }
    case A_RESULT: text = a; break;  // f returns it; e compares it with T's address constant
    default: {
      // f returns m(&T), m of f's linkage reading *p + 7, in the
      // call-then-return form where the level allows it.
      size_t m = b.add_function("m" + id, linkage, void_f ? t_void() : t_int());
      int mp = b.add_param(m, t_dptr());
      p.functions[m].fixed = var(mp) + "load typerec=1\n" + cint(7) + "add" + kInt + store(r) +
                             (void_f ? "" : var(r) + "setresult" + kInt);
      text = a + call(p, m, 1);
      break;
    }
  }
  if (storage == T_OUTER) {
    p.functions[reading].fixed = text;
    text = call(p, reading, 0);
  }
  std::string result;
  if (reader == A_RESULT) result = "setresult type=4 size=4\n";
  else if (reader == A_TAIL) result = void_f ? "" : "setresult" + std::string(kInt);
  else if (!void_f) result = cint(0) + "setresult" + kInt;
  p.functions[f].fixed = before + text + result;
  size_t e = b.open_own_entry(index);
  int ex = b.add_param(e, t_int());
  stmt s;
  s.text = var(ex) + call(p, f, 1);
  if (reader == A_RESULT) s.text += "addrconst sym=" + num(t) + "\neq" + kInt + store(b.add_static("q" + id, t_int()));
  else if (!void_f) s.text += "exprstmt\n";
  p.functions[e].body.push_back(s);
  // x: values whose bytes as a single are ordinary numbers.
  std::vector<std::vector<uint32_t>> sets = {{7}, {0x3F800000u}, {0x40490FDBu}};
  b.entry_words(sets);
  b.count_statements(1);
}

ext_dimension dim_addrof() {
  ext_dimension d;
  d.name = "addrof";
  d.size = static_cast<long>(NSTORAGE) * NAREADERS * 4 * NVKINDS;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<addr_case>();
    c->storage = static_cast<int>(raw % NSTORAGE);
    raw /= NSTORAGE;
    c->reader = static_cast<int>(raw % NAREADERS);
    raw /= NAREADERS;
    c->linkage = kAddrLinkages[raw % 4];
    raw /= 4;
    c->vkind = static_cast<int>(raw % NVKINDS);
    // A parameter is the int x itself.
    if (c->vkind != V_INT && (c->storage == T_PARAM || c->storage == T_REG_PARAM)) return nullptr;
    // A register parameter arrives in a register of a linkage-1 function.
    if (c->storage == T_REG_PARAM && c->linkage != 4) return nullptr;
    // Only a static's address outlives its function: the result and the
    // call-then-return argument are a static's (the others' frames are
    // gone, or are overwritten by the arguments: the call-then-return
    // dimension takes those).
    if ((c->reader == A_RESULT || c->reader == A_TAIL) && c->storage != T_STATIC) return nullptr;
    // The result is an address: linkage 17 has no register for it.
    if (c->reader == A_RESULT && c->linkage == 17) return nullptr;
    if (what != nullptr)
      *what = "addrof " + std::string(kStorageNames[c->storage]) +
              (c->vkind != V_INT ? std::string(" holding ") + kVKindNames[c->vkind] : "") + " read by " + kAddrReaderNames[c->reader] +
              " in a function of linkage " + num(c->storage == T_REG_PARAM ? 1 : c->linkage);
    return c;
  };
  return d;
}

}  // namespace

std::vector<ext_dimension> x87far_dimensions() { return {dim_x87kept(), dim_far32(), dim_addrof()}; }

}  // namespace oracle
