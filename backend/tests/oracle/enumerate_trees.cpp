// Dimensions of the bounded-exhaustive mode about what the tree builder and
// the statement lists make of the IL:
//
// `members`: a member of a member (s.t.b, and s.t.u.c one level deeper) of
// an int, a short or a char, in a 20-byte aggregate that is a static of
// storage class 4 or 7 or an automatic variable, written by one form and
// read back by another: by name in record classes 18, 19, 13 (with and
// without a type record), 14 and 36; through its address from opcode 81
// (classes 18 and 13) or an address constant (classes 18, 19 and 13);
// through a pointer to the aggregate (an address constant, or a local
// pointer) naming the member in classes 13, 18 and 19; and, for a static,
// by an initialiser record naming the member. Every other byte of the
// aggregate holds a value of its own, and the whole aggregate is copied
// into a static afterwards: a form that names another byte shows.
//
// `argrecs`: calls of two and three arguments whose arguments are given by
// number (opcode 106), each argument a variable, a constant, a call without
// arguments, a call of one argument given by number or on the stack, a
// call whose arguments are a call and a variable, or the two-argument
// function itself called with a nested call; the numbers given after each
// value from the first argument or from the last, or after all values, or
// the outer call's arguments on the stack; linkages 4 and 1. The result,
// whether it is what C computes (the case knows), and how often the
// argument-less callee ran are compared.
//
// `listends`: a goto right after every kind of list end and its neighbours
// (nothing, a label, a goto to the next label, a jump if zero over
// nothing, the debug records closing the types and describing one, a line
// marker, a return), alone or two in a row, at the start of a function
// without parameters (right after another function's unit ended), of one
// with a parameter, and after a statement; the goto skips a result of 111
// for one of 222.
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

std::string num(int64_t v) { return std::to_string(v); }
const std::string kInt = " type=5 size=4\n";

// ---- members of members ----

// The aggregate: a at 0, t at 4 (12 bytes: x at 0, then at 4 either b or u,
// 8 bytes: y at 0, c at 4), w at 8 of t, z at 16. The inner member (b, or c)
// lies at 8, or at 12.
constexpr int kAggSize = 20;

struct member_form {
  const char* name;
  bool static_only;  // an initialiser
  bool reads;        // also a reader
};
// 0 init, 1 class 18, 2 class 19, 3 class 13, 4 class 13 with a type
// record, 5 class 14, 6 class 36, 7 opcode 81 (class 18), 8 opcode 81
// (class 13), 9 address constant (class 18), 10 (class 19), 11 (class
// 13), 12 through the aggregate's address constant naming the member in
// class 13, 13 in class 18, 14 in class 19, 15 through a local pointer
// (class 13).
const member_form kForms[] = {
    {"an initialiser", true, false},     {"class 18", false, true},
    {"class 19", false, true},           {"class 13", false, true},
    {"class 13 with a type record", false, true}, {"class 14", false, true},
    {"class 36", false, true},           {"opcode 81, class 18", false, true},
    {"opcode 81, class 13", false, true}, {"an address constant, class 18", false, true},
    {"an address constant, class 19", false, true}, {"an address constant, class 13", false, true},
    {"a pointer, class 13", false, true}, {"a pointer, class 18", false, true},
    {"a pointer, class 19", false, true}, {"a local pointer, class 13", false, true},
};
constexpr int kNumForms = static_cast<int>(std::size(kForms));
const vtype kMemberTypes[] = {t_int(4), t_int(2), t_int(1, true)};
// Storage class of the aggregate (1: automatic). The rig places no class-5
// (COMDAT) data.
const int kPlaces[] = {4, 7, 1};

struct member_case {
  int place, depth, type, writer, reader;
};

// Reads (or, with `write`, stores the value on top of the stack into) member
// m of the aggregate `agg` of type `t`; `ptr` is a local pointer holding the
// aggregate's address.
std::string member_access(int form, bool write, int m, int agg, int ptr, const vtype& t) {
  const std::string sm = num(m), tr = num(typerec_of(t));
  const std::string through = write ? "swap\nstoreind typerec=" + tr + "\n" : "load typerec=" + tr + "\n";
  auto named = [&](const std::string& fields) { return (write ? "store " : "var ") + fields + "\n"; };
  auto node = [&](const std::string& fields) {
    return std::string(write ? "store " : "var ") + fields + "\n";
  };
  auto via = [&](const std::string& address, const std::string& load_fields) {
    // The aggregate's address, then the member named by the load or store.
    if (!write) return address + "load " + load_fields + "\n";
    return address + "swap\nstoreind " + load_fields + "\n";
  };
  switch (form) {
    case 1: return named("sym=" + sm);
    case 2: return node("class=19 sym=" + sm + " w3=0");
    case 3: return named("class=13 sym=" + sm + " offset=0");
    case 4: return named("class=13 sym=" + sm + " typerec=" + tr + " offset=0");
    case 5: return node("class=14 sym=" + sm + " typerec=" + tr + " offset=0 w3=0");
    case 6: return named("class=36 sym=" + sm + " offset=0");
    case 7: return "addrof sym=" + sm + "\n" + through;
    case 8: return "addrof class=13 sym=" + sm + " offset=0\n" + through;
    case 9: return "addrconst sym=" + sm + "\n" + through;
    case 10: return "addrconst class=19 sym=" + sm + " w3=0\n" + through;
    case 11: return "addrconst class=13 sym=" + sm + " offset=0\n" + through;
    case 12: return via("addrconst sym=" + num(agg) + "\n", "class=13 sym=" + sm);
    case 13: return via("addrconst sym=" + num(agg) + "\n", "class=18 sym=" + sm);
    case 14: return via("addrconst sym=" + num(agg) + "\n", "class=19 sym=" + sm + " w3=0");
    default: return via("var sym=" + num(ptr) + "\n", "class=13 sym=" + sm);
  }
}

void add_member_case(case_builder& b, const member_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const vtype mt = kMemberTypes[c.type];
  const int sc = kPlaces[c.place];
  const bool automatic = sc == 1;
  const int at = c.depth == 2 ? 8 : 12;
  size_t e = b.open_entry(index);
  const int v = b.add_param(e, t_int());
  // The aggregate and its members, each numbered after it.
  int agg;
  std::string decls;
  std::vector<uint8_t> bytes(kAggSize);
  for (int i = 0; i < kAggSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i + index * 7);
  const std::string aname = "m" + id;
  if (automatic) {
    agg = b.add_local(e, t_agg(kAggSize));
  } else {
    agg = b.add_static(aname, t_agg(kAggSize));
    static_var& sv = p.statics.back();
    sv.initialised = true;
    sv.sc = sc;
    decls += "symbol num=" + num(agg) + " size=" + num(kAggSize) + " type=13 sc=" + num(sc) +
             " sflags=0x80000000 name=\"" + aname + "\"\n";
  }
  const int ma = b.sym(), mt_ = b.sym(), mx = b.sym(), mw = b.sym(), mz = b.sym();
  const std::string tsz = num(mt.size), ttype = num(mt.type);
  decls += "member num=" + num(ma) + " size=4 agg=" + num(agg) + " moff=0 type=5\n";
  decls += "member num=" + num(mt_) + " size=12 agg=" + num(agg) + " moff=4 type=13\n";
  decls += "member num=" + num(mx) + " size=4 agg=" + num(mt_) + " moff=0 type=5\n";
  int inner;
  if (c.depth == 2) {
    inner = b.sym();
    decls += "member num=" + num(inner) + " size=" + tsz + " agg=" + num(mt_) + " moff=4 type=" + ttype + "\n";
  } else {
    const int mu = b.sym(), my = b.sym();
    inner = b.sym();
    decls += "member num=" + num(mu) + " size=8 agg=" + num(mt_) + " moff=4 type=13\n";
    decls += "member num=" + num(my) + " size=4 agg=" + num(mu) + " moff=0 type=5\n";
    decls += "member num=" + num(inner) + " size=" + tsz + " agg=" + num(mu) + " moff=4 type=" + ttype + "\n";
  }
  decls += "member num=" + num(mw) + " size=4 agg=" + num(mt_) + " moff=8 type=5\n";
  decls += "member num=" + num(mz) + " size=4 agg=" + num(agg) + " moff=16 type=5\n";
  // The value the writer stores: the entry's parameter, cut to the member.
  const uint32_t value = 0x5A3C9E00u + static_cast<uint32_t>(index % 97);
  std::string body;
  if (automatic) {
    p.decls += decls;
    // Every byte of the local its own value first, word by word.
    for (int w = 0; w < kAggSize; w += 4) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(bytes[static_cast<size_t>(w + i)]) << (8 * i);
      body += "const value=" + num(static_cast<int32_t>(word)) + kInt + "store class=13 sym=" + num(agg) +
              " typerec=" + num(typerec_of(t_int())) + " offset=" + num(w) + "\n";
    }
  } else {
    // The initialisers: every word but the member's, then the member by
    // its own record (or its word when no initialiser writes it).
    std::vector<uint8_t>& init = p.statics.back().init;
    std::string recs;
    for (int w = 0; w < kAggSize; w += 4) {
      std::vector<uint8_t> word(bytes.begin() + w, bytes.begin() + w + 4);
      recs += "init off=" + num(w) + " esize=4 sym=" + num(agg) + " etype=5 value=" + hexbytes(word) + "\n";
    }
    init = bytes;
    if (c.writer == 0) {
      std::vector<uint8_t> mv(static_cast<size_t>(mt.size));
      for (int i = 0; i < mt.size; ++i) mv[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
      recs += "init off=0 esize=" + tsz + " sym=" + num(inner) + " etype=" + ttype + " value=" + hexbytes(mv) + "\n";
      for (int i = 0; i < mt.size; ++i) init[static_cast<size_t>(at + i)] = mv[static_cast<size_t>(i)];
    }
    if (sc == 7) recs += "symname sym=" + num(agg) + " text=\"" + aname + "\"\n";
    p.data_records += decls + recs;
  }
  int ptr = 0;
  if (c.writer == 15 || c.reader == 15) {
    ptr = b.add_local(e, t_dptr());
    body += "addrconst sym=" + num(agg) + "\nstore sym=" + num(ptr) + "\n";
  }
  if (c.writer != 0)
    body += "var sym=" + num(v) + "\n" + (mt.size < 4 ? "conv type=" + ttype + " size=" + tsz + "\n" : "") +
            member_access(c.writer, true, inner, agg, ptr, mt);
  const int out = b.add_static("r" + id, t_int());
  body += member_access(c.reader, false, inner, agg, ptr, mt) + (mt.size < 4 ? "conv" + kInt : "") +
          "store sym=" + num(out) + "\n";
  const int copy = b.add_static("c" + id, t_agg(kAggSize));
  body += "var sym=" + num(agg) + "\nstore sym=" + num(copy) + "\n";
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words({{value}});
  b.count_statements(8);
}

built_dimension dim_members() {
  built_dimension d;
  d.name = "members";
  d.sample = 30;
  const long np = static_cast<long>(std::size(kPlaces)), nt = static_cast<long>(std::size(kMemberTypes));
  d.size = np * 2 * nt * kNumForms * kNumForms;
  d.make = [np, nt](long raw, built_case& out) {
    long r = raw;
    member_case c;
    c.place = static_cast<int>(r % np);
    r /= np;
    c.depth = 2 + static_cast<int>(r % 2);
    r /= 2;
    c.type = static_cast<int>(r % nt);
    r /= nt;
    c.writer = static_cast<int>(r % kNumForms);
    r /= kNumForms;
    c.reader = static_cast<int>(r % kNumForms);
    if (!kForms[c.reader].reads) return false;
    if (kForms[c.writer].static_only && kPlaces[c.place] == 1) return false;
    const vtype mt = kMemberTypes[c.type];
    out.what = std::string(c.depth == 2 ? "s.t.b" : "s.t.u.c") + " (" + (mt.size == 4 ? "int" : mt.size == 2 ? "short" : "uchar") +
               ") of " + (kPlaces[c.place] == 1 ? std::string("an automatic aggregate") : "a static of class " + num(kPlaces[c.place])) +
               ", written by " + kForms[c.writer].name + ", read by " + kForms[c.reader].name;
    out.build = [c](case_builder& b, long index) { add_member_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- arguments given by number around nested calls ----

// x a variable, k a constant, g g(), r g1(x + 1) by number, s g1(x + 1) on
// the stack, n g2(g(), x) by number, f f2(x, g()) by number, t g1(x + 1)
// through a pointer by number (the pointer is number 0).
const char kArgKinds[] = "xkgrsnft";
constexpr int kNumArgKinds = 8;
// 'l' numbers given after each value from the first argument, 'b' from the
// last argument back, 'a' after all values, 'p' the outer call's arguments
// on the stack (nested calls by number from the first argument).
const char kArgStyles[] = "lbap";
const int kArgLinkages[] = {4, 1};

struct arg_case {
  std::vector<char> kinds;
  char style;
  int linkage;
  bool through_pointer = false;  // the outer call is made through a pointer
};

struct arg_env {
  int x, f2, f3, g, g1, g2;
};

// The IL of a call of `fn` with the argument texts (each pushing one value)
// in `style`; the C value is computed alongside. Through a pointer (linkage
// `linkage`), the pointer is operand 1: given by number it is number 0 and
// the last argument number 1; on the stack it is pushed last.
std::string numbered_call(int fn, const std::vector<std::string>& args, char style, int linkage = 0) {
  const size_t n = args.size();
  const size_t first = linkage != 0 ? 1 : 0;  // the last argument's number
  const std::string pointer = linkage != 0 ? "addrconst sym=" + num(fn) + "\n" : "";
  std::string t;
  auto argnum = [](size_t k) { return "argnum offset=" + num(static_cast<int64_t>(k)) + "\n"; };
  switch (style) {
    case 'l':
      if (linkage != 0) t += pointer + argnum(0);
      for (size_t i = 0; i < n; ++i) t += args[i] + argnum(first + n - 1 - i);
      break;
    case 'b':
      for (size_t i = n; i-- > 0;) t += args[i] + argnum(first + n - 1 - i);
      if (linkage != 0) t += pointer + argnum(0);
      break;
    case 'a':
      t += pointer;
      for (size_t i = 0; i < n; ++i) t += args[i];
      for (size_t k = 0; k < n; ++k) t += argnum(first + k);
      if (linkage != 0) t += argnum(0);
      break;
    default:
      for (size_t i = 0; i < n; ++i) t += args[i];
      t += pointer;
      break;
  }
  if (linkage != 0)
    return t + "calli count=" + num(static_cast<int64_t>(n)) + " auxbyte=" + num(linkage) + " type=5 value=4\n";
  return t + "call sym=" + num(fn) + " count=" + num(static_cast<int64_t>(n)) + "\n";
}

// The argument of kind `k` and its C value (x is the entry's argument).
std::string arg_text(char k, const arg_env& env, char style, int linkage, int32_t x, int32_t* value) {
  const char inner = style == 'p' ? 'l' : style;
  const std::string vx = "var sym=" + num(env.x) + "\n";
  const std::string g = "call sym=" + num(env.g) + " count=0\n";
  switch (k) {
    case 'x': *value = x; return vx;
    case 'k': *value = 9; return "const value=9" + kInt;
    case 'g': *value = 7; return g;
    case 'r': *value = 3 * (x + 1) + 1; return numbered_call(env.g1, {vx + "const value=1" + kInt + "add" + kInt}, inner);
    case 's': *value = 3 * (x + 1) + 1; return numbered_call(env.g1, {vx + "const value=1" + kInt + "add" + kInt}, 'p');
    case 'n': *value = 10 * 7 + x; return numbered_call(env.g2, {g, vx}, inner);
    case 't':
      *value = 3 * (x + 1) + 1;
      return numbered_call(env.g1, {vx + "const value=1" + kInt + "add" + kInt}, inner, linkage);
    default: *value = 100 * x + 7; return numbered_call(env.f2, {vx, g}, inner);
  }
}

void add_arg_case(case_builder& b, const arg_case& c, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const int count = b.add_static("n" + id, t_int());
  auto function = [&](const std::string& name, int params, const std::string& result) {
    size_t f = b.add_function(name + id, c.linkage, t_int());
    std::vector<int> ps;
    for (int i = 0; i < params; ++i) ps.push_back(b.add_param(f, t_int()));
    std::string body = result;
    for (int i = 0; i < params; ++i) {
      const std::string from = "#" + num(i);
      for (size_t at = body.find(from); at != std::string::npos; at = body.find(from))
        body.replace(at, from.size(), "var sym=" + num(ps[static_cast<size_t>(i)]) + "\n");
    }
    p.functions[f].fixed = body + "setresult" + kInt;
    return p.functions[f].sym;
  };
  arg_env env{};
  env.f2 = function("f", 2, "#0const value=100" + kInt + "mul" + kInt + "#1add" + kInt);
  env.f3 = function("h", 3, "#0const value=10000" + kInt + "mul" + kInt + "#1const value=100" + kInt + "mul" + kInt +
                                 "add" + kInt + "#2add" + kInt);
  {
    size_t g = b.add_function("g" + id, c.linkage, t_int());
    p.functions[g].fixed = "var sym=" + num(count) + "\nconst value=1" + kInt + "add" + kInt + "store sym=" + num(count) +
                           "\nconst value=7" + kInt + "setresult" + kInt;
    env.g = p.functions[g].sym;
  }
  env.g1 = function("k", 1, "#0const value=3" + kInt + "mul" + kInt + "const value=1" + kInt + "add" + kInt);
  env.g2 = function("j", 2, "#0const value=10" + kInt + "mul" + kInt + "#1add" + kInt);
  size_t e = b.open_entry(index);
  env.x = b.add_param(e, t_int());
  const int32_t x = 5;
  std::vector<std::string> args;
  std::vector<int32_t> values;
  for (char k : c.kinds) {
    int32_t v = 0;
    args.push_back(arg_text(k, env, c.style, c.linkage, x, &v));
    values.push_back(v);
  }
  int32_t want = 0;
  for (int32_t v : values) want = want * 100 + v;
  const int r = b.add_static("r" + id, t_int()), q = b.add_static("q" + id, t_int());
  std::string body =
      numbered_call(c.kinds.size() == 2 ? env.f2 : env.f3, args, c.style, c.through_pointer ? c.linkage : 0);
  body += "dup\nstore sym=" + num(r) + "\nconst value=" + num(want) + kInt + "eq" + kInt + "store sym=" + num(q) + "\n";
  stmt st;
  st.text = body;
  p.functions[e].body.push_back(st);
  b.entry_words({{static_cast<uint32_t>(x)}});
  b.count_statements(4);
}

built_dimension dim_argrecs() {
  built_dimension d;
  d.name = "argrecs";
  d.sample = 12;  // five functions a case: a sample of CTest's size takes fewer
  const long nk = kNumArgKinds, ns = static_cast<long>(std::size(kArgStyles)) - 1,
             nl = static_cast<long>(std::size(kArgLinkages));
  // Two-argument calls directly and through a pointer, three-argument
  // calls directly.
  const long shapes = 2 * nk * nk + nk * nk * nk;
  d.size = shapes * ns * nl;
  d.make = [nk, ns, nl, shapes](long raw, built_case& out) {
    long r = raw;
    arg_case c;
    c.linkage = kArgLinkages[r % nl];
    r /= nl;
    c.style = kArgStyles[r % ns];
    r /= ns;
    long shape = r % shapes;
    int n = shape < 2 * nk * nk ? 2 : 3;
    if (n == 3) shape -= 2 * nk * nk;
    if (n == 2 && shape >= nk * nk) {
      c.through_pointer = true;
      shape -= nk * nk;
    }
    for (int i = 0; i < n; ++i) {
      c.kinds.push_back(kArgKinds[shape % nk]);
      shape /= nk;
    }
    out.what = std::string(c.through_pointer ? "(*&f)" : n == 2 ? "f" : "h") + "(";
    for (size_t i = 0; i < c.kinds.size(); ++i) out.what += (i ? ", " : "") + std::string(1, c.kinds[i]);
    out.what += ") numbered " + std::string(c.style == 'l' ? "from the first" : c.style == 'b' ? "from the last"
                                           : c.style == 'a' ? "after all" : "not (stack)") +
                ", linkage " + num(c.linkage);
    out.build = [c](case_builder& b, long index) { add_arg_case(b, c, index); };
    return true;
  };
  return d;
}

// ---- list ends before a goto ----

// 0 nothing, 1 a label, 2 a goto to the label right after it, 3 a jump if
// zero over nothing, 4 the record closing the types, 5 a type record, 6 a
// line marker, 7 a return of 333, 8 the record closing the types with value
// 1 (which ends a unit between functions).
const char* const kEnds[] = {"nothing", "a label", "a goto to the next label", "a jump if zero over nothing",
                             "the types closed", "a type record", "a line marker", "a return",
                             "the types closed with value 1"};
constexpr int kNumEnds = static_cast<int>(std::size(kEnds));
const char* const kGotoPlaces[] = {"first, no parameter", "first, a parameter", "after a statement"};

void add_listend_case(case_builder& b, const std::vector<int>& ends, int place, long index) {
  program& p = b.prog();
  const std::string id = num(index);
  const int side = b.add_static("s" + id, t_int());
  size_t f = b.add_function("f" + id, 4, t_int());
  int param = place == 0 ? 0 : b.add_param(f, t_int());
  std::string body;
  if (place == 2) body += "var sym=" + num(param) + "\nstore sym=" + num(side) + "\n";
  for (int k : ends) {
    switch (k) {
      case 1: body += "label label=" + num(b.label()) + "\n"; break;
      case 2: {
        int l = b.label();
        body += "goto label=" + num(l) + "\nlabel label=" + num(l) + "\n";
        break;
      }
      case 3: {
        int l = b.label();
        body += (param != 0 ? "var sym=" + num(param) + "\n" : "const value=0" + kInt) + "jz label=" + num(l) +
                "\nlabel label=" + num(l) + "\n";
        break;
      }
      case 4: body += "dbg54 value=0 offset=0 w3=0 text=\"t\"\n"; break;
      case 5: body += "dbg55 value=1 offset=0 w3=0 text=\"u\"\n"; break;
      case 6: body += "line value=1 offset=" + num(10 + index % 50) + "\n"; break;
      case 7: body += "const value=333" + kInt + "setresult" + kInt + "ret\n"; break;
      case 8: body += "dbg54 value=1 offset=0 w3=0 text=\"t\"\n"; break;
      default: break;
    }
  }
  const int l = b.label();
  body += "goto label=" + num(l) + "\nconst value=111" + kInt + "setresult" + kInt + "ret\nlabel label=" + num(l) +
          "\nconst value=222" + kInt;
  if (param != 0) body += "var sym=" + num(param) + "\nadd" + kInt;
  p.functions[f].fixed = body + "setresult" + kInt;
  size_t e = b.open_entry(index);
  std::string call;
  if (param != 0) {
    const int a = b.add_param(e, t_int());
    call = "var sym=" + num(a) + "\n";
  }
  stmt st;
  st.text = call + "call sym=" + num(p.functions[f].sym) + " count=" + (param != 0 ? "1" : "0") + "\nstore sym=" +
            num(b.add_static("r" + id, t_int())) + "\n";
  p.functions[e].body.push_back(st);
  if (param != 0) b.entry_words({{3}, {0}});
  else b.entry_words({});
  b.count_statements(2);
}

built_dimension dim_listends() {
  built_dimension d;
  d.name = "listends";
  d.sample = 20;
  const long one = kNumEnds, two = kNumEnds * kNumEnds, places = static_cast<long>(std::size(kGotoPlaces));
  d.size = (1 + one + two) * places;
  d.make = [one, places](long raw, built_case& out) {
    int place = static_cast<int>(raw % places);
    long r = raw / places;
    std::vector<int> ends;
    if (r > 0 && r <= one) {
      ends.push_back(static_cast<int>(r - 1));
    } else if (r > one) {
      r -= one + 1;
      ends.push_back(static_cast<int>(r % one));
      ends.push_back(static_cast<int>(r / one));
    }
    out.what = "a goto " + std::string(kGotoPlaces[place]) + ", after ";
    if (ends.empty()) out.what += "nothing";
    for (size_t i = 0; i < ends.size(); ++i) out.what += (i ? ", then " : "") + std::string(kEnds[ends[i]]);
    out.build = [ends, place](case_builder& b, long index) { add_listend_case(b, ends, place, index); };
    return true;
  };
  return d;
}

}  // namespace

std::vector<built_dimension> tree_dimensions() { return {dim_members(), dim_argrecs(), dim_listends()}; }

}  // namespace oracle
