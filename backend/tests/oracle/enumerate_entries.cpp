// Dimensions of the bounded-exhaustive mode for further entry points and
// for the arguments of the call-then-return form.
//
// `entries`: a function F with one or two further entry points E1, E2 (the
// code before each entry jumps around it to a shared tail), the
// per-function facts the tree builder records (a call of code that changes
// ECX and EDX, dynamic stack space, a call whose arguments all travel in
// registers and whose callee writes its home slot, setjmp with a later
// longjmp from the function F's tail calls, a call of 16-bit code, the
// caller's AL count) placed in the code before E1, after each entry, in the
// shared tail or nowhere, and a registration record of F or none: every
// fact alone at every place, every two at every two places, all at each
// place; with every linkage the rig runs (linkage 1 also with a floating
// first parameter, which travels in ST(0)), F's code using few registers or
// all of them, each entry called in turn starting from each. A caller
// compiled after F keeps values live across each call.
//
// `tailargs`: F(a, b) returning g(x, y), F and g of every pair of linkages,
// each argument a constant or a read of a or b: by name, through a pointer
// taken by an address constant or by address-of, through a call that reads
// it through a global pointer, through a load naming a symbol whose alias
// records say it may share the parameter's storage, or through a function
// nested in F. The configurations' levels decide whether the form is used.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "enum_builder.h"

namespace oracle {
namespace {

const char* const kInt = " type=5 size=4\n";
std::string num(int64_t v) { return std::to_string(v); }
const int kLinkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
constexpr int kLinkageCount = 8;

std::string var(int s) { return "var sym=" + num(s) + "\n"; }
std::string store(int s) { return "store sym=" + num(s) + "\n"; }
std::string cint(int64_t v) { return "const value=" + num(v) + kInt; }
std::string label(int l) { return "label label=" + num(l) + "\n"; }

// An external function of the program's declarations.
int external(case_builder& b, const std::string& name, int linkage, const vtype& result, int params, uint32_t sflags = 0) {
  int s = b.sym();
  b.prog().decls += "symbol num=" + num(s) + " type=14 sc=10" + (sflags != 0 ? " sflags=" + num(sflags) : "") +
                    " name=\"" + name + "\"\nlinkage sym=" + num(s) + " typerec=" + num(typerec_of(result)) +
                    " linkage=" + num(linkage) + " frames=1 callinfo=" + num(params) + "\n";
  return s;
}

// The words of a value of type t as an argument (a double or an int).
void put(std::vector<uint32_t>& w, const vtype& t, int64_t v) {
  if (t.k == 'f') {
    double d = static_cast<double>(v);
    uint32_t x[2];
    std::memcpy(x, &d, 8);
    w.push_back(x[0]);
    w.push_back(x[1]);
  } else {
    w.push_back(static_cast<uint32_t>(v));
  }
}

// ---- further entry points ----

enum : int { FACT_CALL, FACT_ALLOCA, FACT_HOME, FACT_SETJMP, FACT_CALL16, FACT_ALCOUNT, FACT_RECORD, NFACTS };
const char* const kFactNames[NFACTS] = {"call", "alloca", "home", "setjmp", "call16", "alcount", "record"};

struct entries_case : ext_case {
  int linkage = 4;
  int entries = 1;           // further entries: 1 or 2
  int at[NFACTS] = {};       // 0 nowhere; 1 before E1; 1 + k after Ek; entries + 2 the shared tail
                             // (a registration record: 1, the function has one)
  bool floating = false;     // the first parameter is a double (else an int)
  bool pressure = false;     // F's result is a tree that uses every register (else F's code
                             // uses few: what a leaf keeps for its callers shows)
  int first = 0;             // the entry the caller calls first (0 F, k Ek)

  void add(case_builder& b, long index) const override;
};

std::string where(int at, int entries) {
  if (at == 0) return "-";
  if (at == 1) return "F";
  if (at == entries + 2) return "T";
  return "E" + num(at - 1);
}

void entries_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const vtype first_type = floating ? t_float(8) : t_int();
  const bool void_result = linkage == 17;
  const vtype result = void_result ? t_void() : t_int();
  // Helpers, compiled before F (their register usage may be recorded).
  // g(x, y) = (x << (y & 7)) / ((y & 3) + 1) + x: it changes ECX and EDX.
  size_t g = b.add_function("g" + id, 4, t_int());
  p.functions[g].sflags = 0x2;
  int gx = b.add_param(g, t_int()), gy = b.add_param(g, t_int());
  p.functions[g].fixed = var(gx) + var(gy) + cint(7) + "and" + kInt + "shl" + kInt + var(gy) + cint(3) + "and" + kInt +
                         cint(1) + "add" + kInt + "div" + kInt + var(gx) + "add" + kInt + "setresult" + kInt;
  // k(x), linkage 1: its argument arrives in EAX and is kept in its home
  // slot, which it writes through a pointer: k(x) = (x ^ 85) + 1.
  size_t k = b.add_function("k" + id, 1, t_int());
  p.functions[k].sflags = 0x2;
  int kx = b.add_param(k, t_int());
  int kp = b.add_local(k, t_dptr());
  p.functions[k].fixed = "addrconst sym=" + num(kx) + "\n" + store(kp) + var(kp) + var(kp) + "load typerec=1\n" + cint(85) +
                         "xor" + kInt + "storeind typerec=1\n" + var(kp) + "load typerec=1\n" + cint(1) + "add" + kInt +
                         "setresult" + kInt;
  int jb = 0, jv = 0, rj = 0, sv = 0, setjmp_fn = 0, longjmp_fn = 0, k16 = 0;
  size_t gt = 0;
  int o = void_result ? b.add_static("o" + id, t_int()) : 0;  // a void F's result
  if (at[FACT_SETJMP] != 0) {
    jb = b.add_static("j" + id, t_agg(24));
    p.statics.back().code_addresses = true;  // addresses and registers of the rig
    jv = b.add_static("v" + id, t_int());
    rj = b.add_static("s" + id, t_int());
    setjmp_fn = external(b, "setjmp", 4, t_int(), 1, 0x40);
    longjmp_fn = external(b, "longjmp", 4, t_void(), 2);
    // gt(a, y), of F's linkage and parameters, which F's tail returns: its
    // frame is filled (where F's was, when F left through a jump to it);
    // then longjmp back to F's setjmp when F's path set it; then
    // a * 2 + y + what it filled.
    gt = b.add_function("t" + id, linkage, result);
    int ta = b.add_param(gt, first_type), ty = b.add_param(gt, t_int());
    std::string fill, mix;
    for (int i = 0; i < 4; ++i) {
      int l = b.add_local(gt, t_int());
      fill += cint(0x5A5A0001 + i * 0x01010101) + store(l);
      mix += var(l) + (i > 0 ? "xor" + std::string(kInt) : "");
    }
    int skip = b.label();
    std::string body = fill + var(jv) + "jz label=" + num(skip) + "\n" + cint(0) + store(jv) + "addrconst sym=" +
                       num(jb) + "\n" + cint(7) + "call sym=" + num(longjmp_fn) + " count=2\n" + label(skip) + var(ta) +
                       (floating ? std::string("round") + kInt : "") + cint(2) + "mul" + kInt + var(ty) + "add" + kInt +
                       mix + "add" + kInt;
    p.functions[gt].fixed = body + (void_result ? store(o) : "setresult" + std::string(kInt));
  }
  if (at[FACT_CALL16] != 0) k16 = external(b, "k16", 7, t_int(2), 1);
  // __parmdwords gives the count as the byte it is.
  int parmdwords = at[FACT_ALCOUNT] != 0 ? external(b, "__parmdwords", 4, t_int(1, true), 0, 0x40) : 0;

  // F and its entries.
  size_t f = b.add_function("f" + id, linkage, result);
  p.functions[f].sflags = 0x2;  // a leaf until its code calls
  int a = b.add_param(f, first_type), y = b.add_param(f, t_int());
  if (at[FACT_RECORD] != 0) p.functions[f].handler = p.functions[f].sym;
  int acc = b.add_local(f, t_int());
  int ptr = b.add_local(f, t_dptr());
  if (jb != 0) sv = b.add_local(f, t_int());
  std::vector<int> entry_syms;
  for (int e = 1; e <= entries; ++e) {
    int s = b.sym();
    entry_syms.push_back(s);
    p.decls += "symbol num=" + num(s) + " type=14 sc=9 sflags=0x3 name=\"f" + id + "e" + num(e) + "\"\nlinkage sym=" +
               num(s) + " typerec=" + num(typerec_of(result)) + " linkage=" + num(linkage) + " frames=1 callinfo=2\n";
  }
  const std::string A = var(a) + (floating ? std::string("round") + kInt : "");
  auto facts_at = [&](int place) {
    std::string t;
    for (int fact = 0; fact < NFACTS; ++fact) {
      if (at[fact] != place) continue;
      switch (fact) {
        case FACT_CALL:  // acc += g(acc, b)
          t += var(acc) + var(acc) + var(y) + "call sym=" + num(p.functions[g].sym) + " count=2\nadd" + kInt + store(acc);
          break;
        case FACT_ALLOCA:  // p = alloca(24); p[0] = acc; p[1] = b; acc = p[0] * 2 + p[1]
          t += cint(24) + "alloca type=4 size=4\n" + store(ptr) + var(ptr) + var(acc) + "storeind typerec=1\n" + var(ptr) +
               var(y) + "storeind typerec=1 offset=4\n" + var(ptr) + "load typerec=1\n" + cint(2) + "mul" + kInt +
               var(ptr) + "load typerec=1 offset=4\nadd" + kInt + store(acc);
          break;
        case FACT_HOME:  // acc += k(acc)
          t += var(acc) + var(acc) + "call sym=" + num(p.functions[k].sym) + " count=1\nadd" + kInt + store(acc);
          break;
        case FACT_SETJMP: {
          // sv = acc + 17; rj = setjmp(jb); if (rj == 0) jv = 1;
          // else acc = rj * 1000 + b + sv (sv is not changed after setjmp)
          int second = b.label(), after = b.label();
          t += var(acc) + cint(17) + "add" + kInt + store(sv) + "addrconst sym=" + num(jb) + "\ncall sym=" +
               num(setjmp_fn) + " count=1\n" + store(rj) + var(rj) + "jnz label=" + num(second) + "\n" + cint(1) +
               store(jv) + "goto label=" + num(after) + "\n" + label(second) + var(rj) + cint(1000) + "mul" + kInt +
               var(y) + "add" + kInt + var(sv) + "add" + kInt + store(acc) + label(after);
          break;
        }
        case FACT_CALL16:  // acc += k16((short)acc)
          t += var(acc) + var(acc) + "conv type=5 size=2\ncall sym=" + num(k16) + " count=1\nconv" + kInt + "add" + kInt +
               store(acc);
          break;
        case FACT_ALCOUNT:  // acc += __parmdwords(): the caller's count of argument dwords
          t += var(acc) + "call sym=" + num(parmdwords) + " count=0\nconv" + kInt + "add" + kInt + store(acc);
          break;
        default:  // a registration record: made at every entry, unlinked at every exit
          break;
      }
    }
    return t;
  };
  const int join = b.label();
  std::string body = A + cint(3) + "mul" + kInt + var(y) + "add" + kInt + store(acc) + facts_at(1) + "goto label=" +
                     num(join) + "\n";
  for (int e = 1; e <= entries; ++e) {
    body += "entry sym=" + num(entry_syms[static_cast<size_t>(e - 1)]) + "\n" + A + cint(5 + 2 * e) + "mul" + kInt +
            var(y) + "add" + kInt + cint(e) + "add" + kInt + store(acc) + facts_at(1 + e);
    if (e < entries) body += "goto label=" + num(join) + "\n";
  }
  body += label(join) + facts_at(entries + 2);
  // A second exit: an early return when acc & 3 is 1.
  const int late = b.label();
  auto finish = [&](const std::string& value) {
    if (void_result) return value + store(o);
    return value + "setresult" + std::string(kInt);
  };
  body += var(acc) + cint(3) + "and" + kInt + cint(1) + "ne" + kInt + "jnz label=" + num(late) + "\n";
  if (jv != 0) body += cint(0) + store(jv);
  body += finish(var(acc) + cint(7) + "mul" + kInt + A + "add" + kInt) + "ret\n" + label(late);
  // The rest uses every register: a tree of sixteen leaves over acc, a, b.
  std::string tree;
  for (int i = 0; i < 16; ++i) {
    tree += (i % 3 == 0 ? A : i % 3 == 1 ? var(acc) : var(y)) + cint(i * 7 + 3) + "add" + kInt;
    for (int m = i + 1; (m & 1) == 0; m >>= 1) {
      static const char* kOps[] = {"mul", "xor", "add", "sub"};
      tree += std::string(kOps[(i + m) % 4]) + kInt;
    }
  }
  std::string final_value = var(acc) + cint(13) + "mul" + kInt + (pressure ? tree + "add" + kInt : A + "add" + kInt);
  if (gt != 0) {  // returns gt(a, value): a candidate for the call-then-return form
    body += var(a) + final_value + "call sym=" + num(p.functions[gt].sym) + " count=2\n" +
            (void_result ? "" : "setresult" + std::string(kInt));
  } else {
    body += finish(final_value);
  }
  p.functions[f].fixed = body;

  // The caller h(x, b), compiled after F: for each entry in turn, from the
  // first, r = x * 13 + (b ^ (5 + k)) + entry(x, b), the values before the
  // call live across it.
  size_t h = b.add_function("h" + id, 4, t_int());
  int hx = b.add_param(h, first_type), hy = b.add_param(h, t_int());
  int keep = b.add_local(h, t_int());
  const std::string X = var(hx) + (floating ? std::string("round") + kInt : "");
  std::string hb;
  std::vector<int> targets = {p.functions[f].sym};
  for (int s : entry_syms) targets.push_back(s);
  for (int c = 0; c <= entries; ++c) {
    int target = targets[static_cast<size_t>((first + c) % (entries + 1))];
    int r = b.add_static("r" + id + "_" + num(c), t_int());
    std::string kept = X + cint(13) + "mul" + kInt + var(hy) + cint(5 + c) + "xor" + kInt + "add" + kInt;
    std::string call = var(hx) + var(hy) + "call sym=" + num(target) + " count=2\n";
    if (void_result) hb += kept + store(keep) + call + var(keep) + var(o) + "add" + kInt + store(r);
    else hb += kept + call + "add" + kInt + store(r);
  }
  p.functions[h].fixed = hb + X + var(hy) + "add" + kInt + "setresult" + kInt;

  // The entry: two argument sets.
  size_t e = b.open_own_entry(index);
  int ex = b.add_param(e, first_type), ey = b.add_param(e, t_int());
  std::vector<std::vector<uint32_t>> sets(2);
  put(sets[0], first_type, 5);
  sets[0].push_back(11);
  put(sets[1], first_type, -100001 - index % 1000);
  sets[1].push_back(static_cast<uint32_t>(-37 - index % 100));
  stmt st;
  st.text = var(ex) + var(ey) + "call sym=" + num(p.functions[h].sym) + " count=2\n" + store(b.add_static("q" + id, t_int()));
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(1);
}

// The places of the facts of a case: every fact alone at every place,
// every two facts at every two places, and all of them at each place.
std::vector<std::vector<int>> placements(int entries) {
  const int places = entries + 2;  // F, E1 (, E2), the tail: 1 .. places
  // A registration record belongs to the function as a whole: one place.
  auto places_of = [places](int fact) { return fact == FACT_RECORD ? 1 : places; };
  std::vector<std::vector<int>> out;
  out.push_back(std::vector<int>(NFACTS, 0));
  for (int f1 = 0; f1 < NFACTS; ++f1)
    for (int p1 = 1; p1 <= places_of(f1); ++p1) {
      std::vector<int> one(NFACTS, 0);
      one[static_cast<size_t>(f1)] = p1;
      out.push_back(one);
      for (int f2 = f1 + 1; f2 < NFACTS; ++f2)
        for (int p2 = 1; p2 <= places_of(f2); ++p2) {
          std::vector<int> two = one;
          two[static_cast<size_t>(f2)] = p2;
          out.push_back(two);
        }
    }
  for (int p = 1; p <= places; ++p) {
    std::vector<int> all(NFACTS, p);
    all[FACT_RECORD] = 1;
    out.push_back(all);
  }
  return out;
}

ext_dimension dim_entries() {
  ext_dimension d;
  d.name = "entries";
  static const std::vector<std::vector<int>> kPlaced[2] = {placements(1), placements(2)};
  const long most = static_cast<long>(kPlaced[1].size());
  // Per case: linkage (8), entries (2), the facts' places, a floating
  // first parameter (2), register pressure in F (2), the entry called
  // first (3).
  d.size = kLinkageCount * 2 * most * 2 * 2 * 3;
  d.make = [most](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<entries_case>();
    long r = raw;
    auto take = [&r](long radix) {
      long x = r % radix;
      r /= radix;
      return x;
    };
    c->linkage = kLinkages[take(kLinkageCount)];
    c->entries = 1 + static_cast<int>(take(2));
    const std::vector<std::vector<int>>& placed = kPlaced[c->entries - 1];
    long which = take(most);
    if (which >= static_cast<long>(placed.size())) return nullptr;
    for (int i = 0; i < NFACTS; ++i) c->at[i] = placed[static_cast<size_t>(which)][static_cast<size_t>(i)];
    c->floating = take(2) != 0;
    c->pressure = take(2) != 0;
    c->first = static_cast<int>(take(3));
    if (c->first > c->entries) return nullptr;
    // The floating parameter matters where it travels in a register.
    if (c->floating && c->linkage != 1) return nullptr;
    // The AL count is what callers of linkage 4 pass.
    if (c->at[FACT_ALCOUNT] != 0 && c->linkage != 4) return nullptr;
    if (what != nullptr) {
      *what = "entries linkage " + num(c->linkage) + " " + (c->floating ? "(double, int)" : "(int, int)") + " with " +
              num(c->entries) + " further entr" + (c->entries == 1 ? "y" : "ies") + ", first called " +
              (c->first == 0 ? std::string("F") : "E" + num(c->first)) + (c->pressure ? ", pressure" : "") + ";";
      for (int i = 0; i < NFACTS; ++i)
        *what += std::string(" ") + kFactNames[i] + (i == FACT_RECORD ? (c->at[i] != 0 ? "@F" : "@-") : "@" + where(c->at[i], c->entries));
    }
    return c;
  };
  return d;
}

// ---- the arguments of the call-then-return form ----

// Where an argument's value comes from: a constant, or parameter a or b
// read by name (v), through a pointer made by an address constant (p) or
// by address-of (o), through a call reading a global pointer (c), through
// a load naming a symbol that the alias records say may share it (r), or
// through a function nested in F (n).
const char kSources[] = "vpocrn";
constexpr int kSourceCount = 6;
constexpr int kArgForms = kSourceCount * 2 + 1;  // the last: a constant
struct tail_case : ext_case {
  int lf = 4, lg = 4;
  int form[2] = {};  // < kSourceCount * 2: source form / 2 of parameter form % 2; else a constant

  void add(case_builder& b, long index) const override;
};

std::string arg_name(int form) {
  if (form >= kSourceCount * 2) return "77";
  return std::string(1, kSources[form / 2]) + (form % 2 == 0 ? "a" : "b");
}

void tail_case::add(case_builder& b, long index) const {
  const std::string id = num(index);
  program& p = b.prog();
  const bool void_result = lf == 17 || lg == 17;
  // g(x, y) keeps x * 1000 + y in a static and returns it.
  int s = b.add_static("s" + id, t_int());
  size_t g = b.add_function("g" + id, lg, lg == 17 ? t_void() : t_int());
  int gx = b.add_param(g, t_int()), gy = b.add_param(g, t_int());
  p.functions[g].fixed = var(gx) + cint(1000) + "mul" + kInt + var(gy) + "add" + kInt + store(s) +
                         (lg == 17 ? "" : var(s) + "setresult" + kInt);
  size_t f = b.add_function("f" + id, lf, void_result ? t_void() : t_int());
  int params[2];
  params[0] = b.add_param(f, t_int());
  params[1] = b.add_param(f, t_int());
  std::string prologue, args;
  int alias_number = 1;
  for (int k = 0; k < 2; ++k) {
    if (form[k] >= kSourceCount * 2) {
      args += cint(77);
      continue;
    }
    const int q = params[form[k] % 2];
    switch (kSources[form[k] / 2]) {
      case 'v':
        args += var(q);
        break;
      case 'p': case 'o': {
        int l = b.add_local(f, t_dptr());
        prologue += (kSources[form[k] / 2] == 'p' ? "addrconst" : "addrof") + std::string(" sym=") + num(q) + "\n" + store(l);
        args += var(l) + "load typerec=1\n";
        break;
      }
      case 'c': {
        int gp = b.add_static("w" + id + "_" + num(k), t_dptr());
        p.statics.back().code_addresses = true;
        prologue += "addrconst sym=" + num(q) + "\n" + store(gp);
        size_t peek = b.add_function("c" + id + "_" + num(k), 4, t_int());
        p.functions[peek].fixed = var(gp) + "load typerec=1\nsetresult" + kInt;
        args += "call sym=" + num(p.functions[peek].sym) + " count=0\n";
        break;
      }
      case 'r': {
        // The load names t, which the alias records say may share q: an
        // alias word on both and different alias numbers.
        int l = b.add_local(f, t_dptr());
        int t = b.sym();
        p.decls += "symbol num=" + num(t) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"t" + id + "_" + num(k) +
                   "\"\nlinkage sym=" + num(q) + " value=9\nlinkage sym=" + num(t) + " value=9\nsymattr kind=8 num=" +
                   num(q) + " value=" + num(alias_number) + "\nsymattr kind=8 num=" + num(t) + " value=" +
                   num(alias_number + 1) + "\n";
        alias_number += 2;
        prologue += "addrconst sym=" + num(q) + "\n" + store(l);
        args += var(l) + "load sym=" + num(t) + " typerec=1\n";
        break;
      }
      default: {  // a function nested in F reads q through its static link
        size_t nf = b.add_function("n" + id + "_" + num(k), 4, t_int());
        p.functions[nf].owner = static_cast<int>(f);
        p.functions[nf].level = 2;
        p.functions[nf].fixed = var(q) + "setresult" + kInt;
        args += "call sym=" + num(p.functions[nf].sym) + " count=0\n";
        break;
      }
    }
  }
  std::string call = args + "call sym=" + num(p.functions[g].sym) + " count=2\n";
  p.functions[f].fixed = prologue + call + (void_result ? (lg == 17 ? "" : "exprstmt\n") : "setresult" + std::string(kInt));

  size_t e = b.open_own_entry(index);
  int ex = b.add_param(e, t_int()), ey = b.add_param(e, t_int());
  std::vector<std::vector<uint32_t>> sets = {{3, 4000}, {static_cast<uint32_t>(-91 - index % 1000), 0x0B0B0002}};
  stmt st;
  st.text = var(ex) + var(ey) + "call sym=" + num(p.functions[f].sym) + " count=2\n" +
            (void_result ? "" : store(b.add_static("r" + id, t_int())));
  p.functions[e].body.push_back(st);
  b.entry_words(sets);
  b.count_statements(1);
}

ext_dimension dim_tailargs() {
  ext_dimension d;
  d.name = "tailargs";
  d.size = static_cast<long>(kLinkageCount) * kLinkageCount * kArgForms * kArgForms;
  d.make = [](long raw, std::string* what) -> std::shared_ptr<const ext_case> {
    auto c = std::make_shared<tail_case>();
    long r = raw;
    c->lf = kLinkages[r % kLinkageCount];
    r /= kLinkageCount;
    c->lg = kLinkages[r % kLinkageCount];
    r /= kLinkageCount;
    c->form[0] = static_cast<int>(r % kArgForms);
    c->form[1] = static_cast<int>(r / kArgForms);
    if (what != nullptr)
      *what = "tailargs f linkage " + num(c->lf) + " returns g linkage " + num(c->lg) + "(" + arg_name(c->form[0]) + ", " +
              arg_name(c->form[1]) + ")";
    return c;
  };
  return d;
}

}  // namespace

std::vector<ext_dimension> entry_dimensions() { return {dim_entries(), dim_tailargs()}; }

}  // namespace oracle
