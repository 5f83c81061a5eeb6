// Dimensions of the bounded-exhaustive mode for what the call-then-return
// form must leave alone: a result set before the last call, and the
// current function's frame that the callee may still reach.
//
// `tailresult`: f(a, b) of every linkage the rig runs with an int, double,
// 12-byte aggregate or 16:32 result sets its result, then runs 0 to 2
// statements (a store, a discarded call of a function of f's result type,
// a discarded int call, a void call, a call whose value is stored), then
// returns: directly, by a jump to a label the return follows, by falling
// into a label that another path jumps to, or on either of two paths that
// a conditional jump right after the result parts (each path runs the
// statements and has its own return). The result statement comes first in
// the text, or after the returns (reached by a jump there and back, the
// function's closing return behind it reached by no path), so that it runs
// before the calls but is generated after them.
// The callees are of f's linkage and take f's argument bytes, so each
// last call is a candidate for the form; f's caller must get the result
// that was set.
//
// `tailaddr`: f of every linkage makes a value in one of its frame objects
// (a local, a parameter, a member of a local or of an aggregate parameter,
// an aggregate parameter, an element of a local array, a dynamic block)
// and its last call reaches that object: its address is an argument
// (made by an address constant or by address-of), a copy of it in a local
// pointer is, or it escaped before into a static (directly or through an
// earlier call) that the callee reads. The callee fills a frame of its own
// first, then reads the value through the address or writes it and reads
// it back; the call is returned (`return g(..)`), discarded before the
// return, or a void call before it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

const char* const kInt = " type=5 size=4\n";
const char* const kPtr = " type=4 size=4\n";
std::string num(int64_t v) { return std::to_string(v); }
const int kLinkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
constexpr int kLinkageCount = 8;

std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(v) + kInt; }
std::string label(int l) { return "label label=" + num(l) + "\n"; }
std::string jump(int l) { return "goto label=" + num(l) + "\n"; }
std::string call(const program& p, size_t f, int count) {
  return "call sym=" + num(p.functions[f].sym) + " count=" + num(count) + "\n";
}
// A word of an aggregate variable, read or written by its type record.
std::string part(int s, int offset) { return "var class=13 sym=" + num(s) + " typerec=1 offset=" + num(offset) + "\n"; }
std::string set_part(int s, int offset) { return "store class=13 sym=" + num(s) + " typerec=1 offset=" + num(offset) + "\n"; }

// ---- a result set before the last call ----

enum : int { R_INT, R_DOUBLE, R_AGG, R_FAR, NRESULTS };
const char* const kResultNames[NRESULTS] = {"int", "double", "s12", "16:32"};
vtype result_type(int r) {
  switch (r) {
    case R_DOUBLE: return t_float(8);
    case R_AGG: return t_agg(12);
    case R_FAR: return t_far32();
    default: return t_int();
  }
}
std::string set_result(int r) {
  const vtype t = result_type(r);
  return "setresult type=" + num(t.type) + " size=" + num(t.size) + "\n";
}

// The statements between the result and the return.
enum : int { S_STORE, S_SAME, S_INT, S_VOID, S_KEPT, NSTMTS };
const char kStmtNames[NSTMTS + 1] = "sdivk";
// The return: the next statement, a jump to its label, falling into its
// label, or one of two after a conditional jump.
enum : int { T_DIRECT, T_GOTO, T_LABEL, T_SPLIT, NREACH };
const char* const kReachNames[NREACH] = {"direct", "goto", "label", "split"};

struct result_case : ext_case {
  int linkage = 4;
  int result = R_INT;
  std::vector<int> stmts;  // 0 to 2 of S_*
  int reach = T_DIRECT;
  bool late = false;       // the result statement after the return in the text

  void add(case_builder& b, long index) const override;
};

void result_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const vtype rt = result_type(result);
  // Every call is recorded in c: c = c * 31 + x * 1000 + y + k.
  int c = b.add_static("c" + id, t_int());
  auto record = [&](int x, int y, int k) {
    return var(c) + cint(31) + "mul" + kInt + var(x) + cint(1000) + "mul" + kInt + "add" + kInt + var(y) + "add" + kInt +
           cint(k) + "add" + kInt + store(c);
  };
  // f's aggregate result is made in a static that the callees change.
  int fa = result == R_AGG ? b.add_static("a" + id, t_agg(12)) : 0;
  // gs(x, y): f's result type.
  size_t gs = b.add_function("s" + id, linkage, rt);
  {
    int x = b.add_param(gs, t_int()), y = b.add_param(gs, t_int());
    std::string t = record(x, y, 1);
    switch (result) {
      case R_INT: t += var(x) + cint(7) + "mul" + kInt + var(y) + "add" + kInt + cint(100) + "add" + kInt; break;
      case R_DOUBLE: t += var(x) + cint(5) + "mul" + kInt + var(y) + "add" + kInt + "conv type=11 size=8\n"; break;
      case R_AGG: {
        int ga = b.add_static("b" + id, t_agg(12));
        t += cint(0xBAD) + set_part(fa, 0) + var(x) + cint(1) + "add" + kInt + set_part(ga, 0) + var(y) + cint(2) +
             "add" + kInt + set_part(ga, 4) + var(x) + var(y) + "xor" + kInt + set_part(ga, 8) + var(ga);
        break;
      }
      default: t += var(x) + cint(64) + "add" + kInt + "conv type=35 size=6\n"; break;
    }
    p.functions[gs].fixed = t + set_result(result);
  }
  // gi(x, y): an int (none for linkage 17, which has no integer result register).
  size_t gi = b.add_function("i" + id, linkage, linkage == 17 ? t_void() : t_int());
  {
    int x = b.add_param(gi, t_int()), y = b.add_param(gi, t_int());
    p.functions[gi].fixed = record(x, y, 2) + (linkage == 17 ? "" : var(x) + cint(3) + "mul" + kInt + var(y) + "sub" + kInt +
                                                                      set_result(R_INT));
  }
  // gv(x, y): nothing.
  size_t gv = b.add_function("v" + id, linkage, t_void());
  {
    int x = b.add_param(gv, t_int()), y = b.add_param(gv, t_int());
    p.functions[gv].fixed = record(x, y, 3);
  }

  size_t f = b.add_function("f" + id, linkage, rt);
  const int a = b.add_param(f, t_int()), y = b.add_param(f, t_int());
  std::string set;
  switch (result) {
    case R_INT: set = var(a) + cint(5) + "add" + kInt; break;
    case R_DOUBLE: set = var(a) + cint(3) + "mul" + kInt + "conv type=11 size=8\n"; break;
    case R_AGG:
      set = var(a) + set_part(fa, 0) + var(y) + set_part(fa, 4) + var(a) + cint(3) + "mul" + kInt + set_part(fa, 8) + var(fa);
      break;
    default: set = var(a) + cint(16) + "add" + kInt + "conv type=35 size=6\n"; break;
  }
  set += set_result(result);
  // The statements between the result and a return; TAG names the statics
  // each path's stores and kept values go to.
  auto between = [&](const std::string& tag) {
    std::string t;
    for (size_t k = 0; k < stmts.size(); ++k) {
      const std::string args = var(a) + var(y);
      const std::string at = id + tag + "_" + num(static_cast<int>(k));
      switch (stmts[k]) {
        case S_STORE:
          t += var(a) + cint(9 + static_cast<int>(k)) + "xor" + kInt + store(b.add_static("u" + at, t_int()));
          break;
        case S_SAME: t += args + call(p, gs, 2) + "exprstmt\n"; break;
        case S_INT: t += args + call(p, gi, 2) + (linkage == 17 ? "" : "exprstmt\n"); break;
        case S_VOID: t += args + call(p, gv, 2); break;
        default: t += var(y) + var(a) + call(p, gi, 2) + store(b.add_static("k" + at, t_int())); break;
      }
    }
    return t;
  };
  // A path the runs never take: it reaches the return's label first.
  const int ret_label = b.label(), other = b.label();
  const std::string guard =
      var(y) + cint(0x7FFF0001) + "eq" + kInt + "jnz label=" + num(reach == T_GOTO ? other : ret_label) + "\n";
  // The return: its label first unless it comes next; the guard's path
  // jumps to that label, or to a block that falls into it. A split: a
  // conditional jump on y's low bit (taken in one run, not in the other)
  // to a second path that runs its own statements and returns; the first
  // runs its statements and returns.
  std::string ret_block = "ret\n";
  if (reach == T_GOTO || reach == T_LABEL) ret_block = label(ret_label) + ret_block;
  if (reach == T_GOTO) ret_block = label(other) + cint(1) + store(b.add_static("o" + id, t_int())) + ret_block;
  std::string body = reach == T_GOTO || reach == T_LABEL ? guard : "";
  // From the result's place up to the return (made only where it is
  // written: its statements add the statics they store into).
  auto path = [&]() {
    if (reach == T_SPLIT) {
      const int second = b.label();
      return var(y) + cint(1) + "and" + kInt + "jnz label=" + num(second) + "\n" + between("") + "ret\n" +
             label(second) + between("b") + ret_block;
    }
    return between("") + (reach == T_GOTO ? jump(ret_label) : "") + ret_block;
  };
  if (!late) {
    body += set + path();
  } else if (reach == T_DIRECT || reach == T_SPLIT) {
    // goto A; B: the path, its returns before the result in the text; A:
    // set the result; goto B (the function's closing return follows, never
    // reached).
    const int la = b.label(), lb = b.label();
    body += jump(la) + label(lb) + path() + label(la) + set + jump(lb);
  } else {
    // goto A; B: between; goto L; A: set the result; goto B; L: return.
    const int la = b.label(), lb = b.label();
    body += jump(la) + label(lb) + between("") + jump(ret_label) + label(la) + set + jump(lb) + ret_block;
  }
  p.functions[f].fixed = body;

  size_t e = b.open_own_entry(index);
  const int ex = b.add_param(e, t_int()), ey = b.add_param(e, t_int());
  const std::string take = (result == R_AGG ? "load typerec=" + num(typerec_of(rt)) + "\n" : "") +
                           store(b.add_static("r" + id, rt));
  stmt st;
  st.text = var(ex) + var(ey) + call(p, f, 2) + take;
  p.functions[e].body.push_back(st);
  b.entry_words({{5, 11}, {static_cast<uint32_t>(-91 - index % 1000), 0x0B0B0002}});
  b.count_statements(1);
}

ext_dimension dim_tailresult() {
  ext_dimension d;
  d.name = "tailresult";
  d.sample_divisor = 4;  // CTest's sample: about 15 cases
  // Statement sequences: none, one of five, two of five.
  constexpr long kSequences = 1 + NSTMTS + NSTMTS * NSTMTS;
  d.size = kLinkageCount * NRESULTS * kSequences * NREACH * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<result_case>();
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    c->linkage = kLinkages[take(kLinkageCount)];
    c->result = static_cast<int>(take(NRESULTS));
    long s = take(kSequences);
    if (s >= 1 + NSTMTS) {
      s -= 1 + NSTMTS;
      c->stmts = {static_cast<int>(s / NSTMTS), static_cast<int>(s % NSTMTS)};
    } else if (s >= 1) {
      c->stmts = {static_cast<int>(s - 1)};
    }
    c->reach = static_cast<int>(take(NREACH));
    c->late = take(2) != 0;
    // Linkage 17 has no integer result register: its caller sees a double
    // result only, and no int call value to keep.
    if (c->linkage == 17 && c->result != R_DOUBLE) return nullptr;
    // Linkage 16 has no register for the selector of a 16:32 result.
    if (c->linkage == 16 && c->result == R_FAR) return nullptr;
    for (int k : c->stmts) {
      if (k == S_KEPT && c->linkage == 17) return nullptr;
      if (k == S_INT && c->result == R_INT) return nullptr;  // the same as S_SAME
    }
    if (what != nullptr) {
      std::string seq;
      for (int k : c->stmts) seq += kStmtNames[k];
      *what = "tailresult f linkage " + num(c->linkage) + " -> " + kResultNames[c->result] + ": result, [" + seq + "], return " +
              kReachNames[c->reach] + (c->late ? ", result generated after the return" : "");
    }
    return c;
  };
  return d;
}

// ---- the callee reaching the current function's frame ----

enum : int { K_LOCAL, K_PARAM, K_MEMBER, K_PARAM_MEMBER, K_AGG_PARAM, K_ARRAY, K_ALLOCA, NKINDS };
const char* const kKindNames[NKINDS] = {"a local",         "a parameter",        "a member of a local",
                                        "a member of an aggregate parameter", "an aggregate parameter",
                                        "an array element", "a dynamic block"};
// How the address reaches the last call.
enum : int { W_ARG, W_COPY, W_STATIC, W_CALL, NWAYS };
const char* const kWayNames[NWAYS] = {"argument", "copy in a local", "escaped into a static", "escaped through a call"};
// Where the last call stands.
enum : int { P_RESULT, P_DISCARD, P_VOID, NPLACES };
const char* const kPlaceNames[NPLACES] = {"return g()", "g() discarded", "void g()"};

struct addr_case : ext_case {
  int linkage = 4;
  int kind = K_LOCAL;
  int way = W_ARG;
  bool address_of = false;  // address-of (81) instead of an address constant (29)
  int place = P_RESULT;
  bool writes = false;      // the callee writes through the address and reads it back

  void add(case_builder& b, long index) const override;
};

bool aggregate_param(int kind) { return kind == K_PARAM_MEMBER || kind == K_AGG_PARAM; }

void addr_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const bool escaped = way == W_STATIC || way == W_CALL;
  const bool agg = aggregate_param(kind);
  int gq = 0;
  if (escaped) {
    gq = b.add_static("q" + id, t_dptr());
    p.statics.back().code_addresses = true;  // a frame address of the rig
  }
  int sg = b.add_static("g" + id, t_int());
  // g(p, y[, z]): its frame filled first, then the value read through p (or
  // the static pointer), written and read back when `writes`; the result
  // kept in sg and returned.
  const bool returns = place != P_VOID && linkage != 17;
  size_t g = b.add_function("g" + id, linkage, returns ? t_int() : t_void());
  const int gp = b.add_param(g, escaped ? t_int() : t_dptr()), gy = b.add_param(g, t_int());
  if (agg) b.add_param(g, t_int());
  {
    const int w = b.add_local(g, t_agg(16));
    const std::string ptr = escaped ? var(gq) : var(gp);
    std::string t;
    for (int i = 0; i < 4; ++i) t += var(gy) + cint(0x5A5A0001 + i * 0x01010101) + "xor" + kInt + set_part(w, 4 * i);
    if (writes) t += ptr + ptr + "load typerec=1\n" + cint(3) + "mul" + kInt + var(gy) + "add" + kInt + "storeind typerec=1\n";
    t += ptr + "load typerec=1\n" + cint(1000) + "mul" + kInt + var(gy) + "add" + kInt;
    for (int i = 0; i < 4; ++i) t += part(w, 4 * i) + (i > 0 ? std::string("xor") + kInt : "");
    t += "add" + std::string(kInt) + store(sg);
    if (returns) t += var(sg) + set_result(R_INT);
    p.functions[g].fixed = t;
  }
  // f(a, b) or f(s, b), s an 8-byte aggregate.
  size_t f = b.add_function("f" + id, linkage, place == P_RESULT ? t_int() : t_void());
  const int a = b.add_param(f, agg ? t_agg(8) : t_int()), y = b.add_param(f, t_int());
  const std::string node = address_of ? "addrof" : "addrconst";
  auto address = [&](int s) { return node + " sym=" + num(s) + "\n"; };
  auto plus = [](int k) { return cint(k) + "addradd" + kPtr; };
  const std::string seven = (agg ? part(a, 0) : var(a)) + cint(7) + "mul" + kInt + cint(3) + "add" + kInt;
  std::string body, addr;
  int second = y;  // g's second argument
  switch (kind) {
    case K_LOCAL: {
      int x = b.add_local(f, t_int());
      body = seven + store(x);
      addr = address(x);
      break;
    }
    case K_PARAM:
      addr = address(y);
      second = a;
      break;
    case K_MEMBER: {
      int t = b.add_local(f, t_agg(12));
      int m = b.sym();
      p.decls += "member num=" + num(m) + " size=4 agg=" + num(t) + " moff=4 type=5\n";
      body = seven + set_part(t, 4);
      addr = address(m);
      break;
    }
    case K_PARAM_MEMBER: {
      int m = b.sym();
      p.decls += "member num=" + num(m) + " size=4 agg=" + num(a) + " moff=4 type=5\n";
      body = seven + set_part(a, 4);
      addr = address(m);
      break;
    }
    case K_AGG_PARAM:
      body = seven + set_part(a, 4);
      addr = address(a) + plus(4);
      break;
    case K_ARRAY: {
      int arr = b.add_local(f, t_agg(16));
      body = seven + set_part(arr, 8);
      addr = address(arr) + plus(8);
      break;
    }
    default: {
      int pl = b.add_local(f, t_dptr());
      body = cint(16) + "alloca" + kPtr + store(pl) + var(pl) + plus(4) + seven + "storeind typerec=1\n";
      addr = var(pl) + plus(4);
      break;
    }
  }
  std::string first;  // g's first argument
  switch (way) {
    case W_ARG: first = addr; break;
    case W_COPY: {
      int q = b.add_local(f, t_dptr());
      body += addr + store(q);
      first = var(q);
      break;
    }
    case W_STATIC:
      body += addr + store(gq);
      first = cint(0);
      break;
    default: {
      size_t keep = b.add_function("k" + id, 4, t_void());
      int kp = b.add_param(keep, t_dptr());
      p.functions[keep].fixed = var(kp) + store(gq);
      body += addr + call(p, keep, 1);
      first = cint(0);
      break;
    }
  }
  body += first + var(second) + (agg ? cint(77) : "") + call(p, g, agg ? 3 : 2);
  switch (place) {
    case P_RESULT: body += set_result(R_INT); break;
    case P_DISCARD: body += returns ? "exprstmt\n" : ""; break;
    default: break;
  }
  p.functions[f].fixed = body;

  size_t e = b.open_own_entry(index);
  const int ex = b.add_param(e, t_int()), ey = b.add_param(e, t_int());
  std::string text;
  if (agg) {
    int sa = b.add_static("s" + id, t_agg(8));
    text = var(ex) + set_part(sa, 0) + var(ex) + cint(0x0C0C0C0C) + "xor" + kInt + set_part(sa, 4) + var(sa);
  } else {
    text = var(ex);
  }
  text += var(ey) + call(p, f, 2) + (place == P_RESULT ? store(b.add_static("r" + id, t_int())) : "");
  stmt st;
  st.text = text;
  p.functions[e].body.push_back(st);
  b.entry_words({{5, 11}, {static_cast<uint32_t>(-91 - index % 1000), 0x0B0B0002}});
  b.count_statements(1);
}

ext_dimension dim_tailaddr() {
  ext_dimension d;
  d.name = "tailaddr";
  d.sample_divisor = 4;
  d.size = kLinkageCount * NKINDS * NWAYS * 2 * NPLACES * 2;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<addr_case>();
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    c->linkage = kLinkages[take(kLinkageCount)];
    c->kind = static_cast<int>(take(NKINDS));
    c->way = static_cast<int>(take(NWAYS));
    c->address_of = take(2) != 0;
    c->place = static_cast<int>(take(NPLACES));
    c->writes = take(2) != 0;
    // A dynamic block's address is the allocation's value: no address node.
    if (c->kind == K_ALLOCA && c->address_of) return nullptr;
    // Linkage 17 has no integer result register: its calls are void calls.
    if (c->linkage == 17 && c->place != P_VOID) return nullptr;
    if (what != nullptr)
      *what = "tailaddr f linkage " + num(c->linkage) + ": " + kPlaceNames[c->place] + " reaching " + kKindNames[c->kind] +
              " by " + (c->kind == K_ALLOCA ? "its pointer" : c->address_of ? "address-of" : "an address constant") +
              " as " + kWayNames[c->way] + (c->writes ? ", written and read back" : ", read");
    return c;
  };
  return d;
}

}  // namespace

std::vector<ext_dimension> tailcall_dimensions() { return {dim_tailresult(), dim_tailaddr()}; }

}  // namespace oracle
