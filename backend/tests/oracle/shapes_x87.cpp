// Shapes for the x87 unit and its built-ins, results of two floating
// values, 8-byte entry values and the caller's argument count: each is
// defined at the points the generator uses (see each shape).
#include "shapes_x87.h"

#include <cstring>
#include <utility>

namespace oracle {

namespace {

enum : int {
  TR_INT = 1, TR_DOUBLE = 2, TR_DPTR = 5, TR_CPTR = 6, TR_LDOUBLE = 10, TR_UCHAR = 14,
  // This file's own records.
  TR_ENTRY = 90, TR_PAIR16 = 91, TR_PAIR20 = 92, TR_FAR32 = 93
};

std::string tn(int size) { return " type=11 size=" + n(size) + "\n"; }
std::string to_size(int from, int to) { return from == to ? "" : "conv" + tn(to); }

}  // namespace

std::string x87_shape_typerecs() {
  return "typerec num=" + n(TR_ENTRY) + " type=3 w2=8\ntyperec num=" + n(TR_PAIR16) +
         " type=23 w2=16\ntyperec num=" + n(TR_PAIR20) + " type=23 w2=20\ntyperec num=" + n(TR_FAR32) +
         " type=35 w2=6\n";
}

int x87_shape_typerec(const vtype& t) {
  if (t.k == 'e') return TR_ENTRY;
  if (t.k == 'q') return t.size == 20 ? TR_PAIR20 : TR_PAIR16;
  if (t.k == 'z') return TR_FAR32;
  return 0;
}

x87_shapes::x87_shapes(x87_host host, bool floats, bool relaxed, bool nested, bool linkages)
    : h_(std::move(host)), floats_(floats), relaxed_(relaxed), nested_(nested), linkages_(linkages) {}

uint32_t x87_shapes::pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(h_.rng); }

int x87_shapes::new_static(const std::string& name, int type, int size) {
  static_var v;
  v.sym = h_.next_sym++;
  v.name = name;
  v.type = type;
  v.size = size;
  h_.p.statics.push_back(v);
  return v.sym;
}

void x87_shapes::helpers() {
  // Each helper in some programs only: every program compiles its helpers
  // under every configuration.
  if (floats_) {
    if (chance(2)) pair_helper();
    // fq: the addresses of d0 and e0, given by the data records.
    int d0 = 0, e0 = 0;
    for (const static_var& v : h_.p.statics) {
      if (v.name == "d0") d0 = v.sym;
      if (v.name == "e0") e0 = v.sym;
    }
    if (d0 != 0 && e0 != 0) {
      static_var v;
      v.sym = h_.next_sym++;
      v.name = "fq";
      v.type = 13;
      v.size = 8;
      v.initialised = true;
      v.init.assign(8, 0);
      h_.p.data_records += "symbol num=" + n(v.sym) + " size=8 type=13 sc=4 sflags=0x80000000 name=\"fq\"\n";
      int targets[2] = {d0, e0};
      for (int w = 0; w < 2; ++w) {
        h_.p.data_records += "init off=" + n(4 * w) + " esize=4 sym=" + n(v.sym) + " etype=17 value=" +
                             hexwords({0, static_cast<uint32_t>(targets[w])}) + "\n";
        v.addresses.emplace_back(4 * w, targets[w], 0);
      }
      fq_sizes_[0] = 8;
      // hz: two positive long doubles that nothing writes.
      static_var z;
      z.sym = h_.next_sym++;
      z.name = "hz";
      z.type = 13;
      z.size = 32;
      z.initialised = true;
      z.init.assign(32, 0);
      h_.p.data_records += "symbol num=" + n(z.sym) + " size=32 type=13 sc=4 sflags=0x80000000 name=\"hz\"\n";
      for (int w = 0; w < 2; ++w) {
        put_extended(1 + static_cast<double>(pick(64)) / 4, &z.init[static_cast<size_t>(16 * w)]);
        h_.p.data_records += "init off=" + n(16 * w) + " esize=16 sym=" + n(z.sym) + " etype=11 value=" +
                             hexbytes(std::vector<uint8_t>(z.init.begin() + 16 * w, z.init.begin() + 16 * w + 10)) + "\n";
      }
      h_.p.statics.push_back(z);
      hz_ = z.sym;
      fq_sizes_[1] = 10;
      h_.p.statics.push_back(v);
      fq_ = v.sym;
    }
  }
  if (nested_ && chance(3)) entry_helpers();
}

// pr(a): the pair (a & 255) + k, (a & 255) * m of one width (8 or 10 bytes
// each), set in one statement list or, on two paths, before a jump to the
// return; ST(0) gets the value pushed last.
void x87_shapes::pair_helper() {
  static const int kLinkages[] = {1, 4, 6, 13, 14, 15};
  int linkage = linkages_ ? kLinkages[pick(6)] : 4;
  pair_size_ = chance(2) ? 8 : 10;
  vtype r{'q', 23, 2 * pair_size_};
  pair_ = h_.helper("pr", linkage, r, {t_int()});
  function& f = h_.p.functions[static_cast<size_t>(pair_)];
  std::string a = "var sym=" + n(f.param_syms[0]) + "\nconst value=255 type=5 size=4\nand type=5 size=4\nconv" +
                  tn(pair_size_);
  auto two = [&](int k, int m) {
    return a + "const value=" + n(k) + " type=5 size=4\nconv" + tn(pair_size_) + "add" + tn(pair_size_) + a +
           "const value=" + n(m) + " type=5 size=4\nconv" + tn(pair_size_) + "mul" + tn(pair_size_) +
           "setresult type=23 size=" + n(2 * pair_size_) + "\n";
  };
  int k = static_cast<int>(pick(9)) - 4, m = static_cast<int>(pick(7)) - 3;
  if (chance(2)) {
    f.fixed = two(k, m);
  } else {
    int l = 9000 + static_cast<int>(pick(500)) * 2, r2 = l + 1;
    f.fixed = "var sym=" + n(f.param_syms[0]) + "\nconst value=1 type=5 size=4\nand type=5 size=4\njz label=" + n(l) +
              "\n" + two(k, m) + "goto label=" + n(r2) + "\nlabel label=" + n(l) + "\n" + two(m, k) + "label label=" +
              n(r2) + "\n";
  }
}

// ef(a) holds entry values of efn, a function nested in it that reads a:
// an address constant, one stored into a local, one returned by efr (a
// sibling of efn), passed to efh, which calls through what it receives
// with the static link as the last argument (the word above the others).
void x87_shapes::entry_helpers() {
  static const int kOuter[] = {1, 4, 6, 13, 15};
  vtype ev{'e', 3, 8};
  ef_ = h_.helper("ef", 4, t_int(), {t_int()});
  int inner_linkage = linkages_ && chance(2) ? 6 : 4;  // the caller removes the link word with the arguments
  int en = h_.helper("efn", inner_linkage, t_int(), {t_int()});
  int er = h_.helper("efr", linkages_ ? kOuter[pick(5)] : 4, ev, {});
  int eh = h_.helper("efh", linkages_ ? kOuter[pick(5)] : 4, t_int(), {t_int(), ev});
  std::vector<function>& fs = h_.p.functions;
  for (int g : {en, er}) {
    fs[static_cast<size_t>(g)].owner = ef_;
    fs[static_cast<size_t>(g)].level = 2;
  }
  auto sym = [&](int i) { return n(fs[static_cast<size_t>(i)].sym); };
  const function& f = fs[static_cast<size_t>(ef_)];
  std::string a = "var sym=" + n(f.param_syms[0]) + "\n";
  // efn(b) = b * 3 + a
  fs[static_cast<size_t>(en)].fixed = "var sym=" + n(fs[static_cast<size_t>(en)].param_syms[0]) +
                                      "\nconst value=3 type=5 size=4\nmul type=5 size=4\n" + a +
                                      "add type=5 size=4\nsetresult type=5 size=4\n";
  // efr() = efn, directly or through a local.
  if (chance(2)) {
    fs[static_cast<size_t>(er)].fixed = "addrconst sym=" + sym(en) + "\nsetresult type=3 size=8\n";
  } else {
    int l = h_.next_sym++;
    h_.p.decls += h_.local_decl(fs[static_cast<size_t>(er)].sym, l, ev);
    fs[static_cast<size_t>(er)].fixed = "addrconst sym=" + sym(en) + "\nstore sym=" + n(l) + "\nvar sym=" + n(l) +
                                        "\nsetresult type=3 size=8\n";
  }
  // efh(x, e) = e(x), the link word pushed first.
  const function& hf = fs[static_cast<size_t>(eh)];
  std::string e = "addrconst sym=" + n(hf.param_syms[1]) + "\n";
  fs[static_cast<size_t>(eh)].fixed = "var sym=" + n(hf.param_syms[0]) + "\n" + e + "load typerec=" + n(TR_INT) +
                                      " offset=4\n" + e + "load typerec=" + n(TR_CPTR) + " offset=0\ncalli count=2 auxbyte=" +
                                      n(inner_linkage) + " type=5 value=4\nsetresult type=5 size=4\n";
  // ef(a): efh(a, efn) + efh(a + 1, l1) + efh(a + 2, l2) + efh(a + 3, efr())
  int l1 = h_.next_sym++, l2 = h_.next_sym++;
  h_.p.decls += h_.local_decl(f.sym, l1, ev) + h_.local_decl(f.sym, l2, ev);
  std::string call_h = "call sym=" + sym(eh) + " count=2\n";
  std::string body = "addrconst sym=" + sym(en) + "\nstore sym=" + n(l1) + "\ncall sym=" + sym(er) +
                     " count=0\nload typerec=" + n(TR_ENTRY) + "\nstore sym=" + n(l2) + "\n";
  body += a + "addrconst sym=" + sym(en) + "\n" + call_h;
  body += a + "const value=1 type=5 size=4\nadd type=5 size=4\nvar sym=" + n(l1) + "\n" + call_h + "add type=5 size=4\n";
  body += a + "const value=2 type=5 size=4\nadd type=5 size=4\nvar sym=" + n(l2) + "\n" + call_h + "add type=5 size=4\n";
  body += a + "const value=3 type=5 size=4\nadd type=5 size=4\ncall sym=" + sym(er) + " count=0\nload typerec=" +
          n(TR_ENTRY) + "\n" + call_h + "add type=5 size=4\n";
  fs[static_cast<size_t>(ef_)].fixed = body + "setresult type=5 size=4\n";
}

std::string x87_shapes::int_expr(int depth, const function& cur, bool pure) {
  switch (pick(3)) {
    case 0:
      // The count of argument dwords a linkage-4 caller passes in AL (the
      // rig calls an entry as such a caller does).
      if (cur.linkage != 4) return "";
      return "call sym=" + n(h_.builtin("__parmdwords", TR_UCHAR)) + " count=0\nconv type=5 size=4\n";
    case 1:
      if (ef_ < 0) return "";
      return h_.int_expr(depth - 1) + "call sym=" + n(h_.p.functions[static_cast<size_t>(ef_)].sym) + " count=1\n";
    default:
      if (!floats_) return "";
      // A floating value of these shapes divided and truncated (a value
      // outside int's range leaves its argument set uncompared).
      {
        std::string v = float_expr(8, depth - 1, pure);
        if (v.empty()) return "";
        return v + "const value=1000 type=5 size=4\nconv" + tn(8) + "div" + tn(8) + "conv type=5 size=4\n";
      }
  }
}

std::string x87_shapes::float_expr(int size, int depth, bool pure) {
  if (!floats_) return "";
  switch (pick(10)) {
    case 0:
      if (pure) return "";
      return sine_cosine(size, depth);
    case 1: return log_chain(size, depth);
    case 2: return pair_value(size, depth);
    case 3: return through_pointer(size, depth);
    case 4:
      // A value saved by dup, negated or made absolute, then used again.
      if (size == 4) return "";
      return h_.float_expr(size, depth - 1) + "dup\n" + (chance(2) ? "neg" : "abs") + tn(size) +
             (chance(2) ? "mul" : "add") + tn(size);
    default: return "";
  }
}

// __fsincos(x, &s) returns sin x and stores cos x at s; __fcossin the
// other way round; at x = 0 (a zero computed at run time), where both are
// exact. Each stores into a static of its own that nothing else reads, at
// the width of its result.
std::string x87_shapes::sine_cosine(int size, int depth) {
  int which = static_cast<int>(pick(2));
  const char* name = which == 0 ? "__fsincos" : "__fcossin";
  if (sincos_size_[which] == 0) {
    static const int kSizes[] = {8, 10, 4};
    sincos_size_[which] = kSizes[pick(relaxed_ ? 2 : 3)];
    sincos_target_[which] = new_static(which == 0 ? "sc0" : "cs0", 11, sincos_size_[which]);
  }
  int s = sincos_size_[which];
  int tr = s == 4 ? 9 : s == 8 ? TR_DOUBLE : TR_LDOUBLE;
  std::string angle = h_.int_expr(depth - 1) + "dup\nsub type=5 size=4\nconv" + tn(chance(2) ? 10 : 8);
  return angle + "addrconst sym=" + n(sincos_target_[which]) + "\ncall sym=" + n(h_.builtin(name, tr)) + " count=2\n" +
         to_size(s, size);
}

// y1 * log2(1 + y2 * log2(1 + ... y9 * log2(1 + 0))) = +0, every y an
// integer made absolute (finite and not negative: the rig's FYL2XP1 does
// not pop for a NaN operand, and gives +0 where the x87 gives -0 for -0).
// The last argument is taken first and held while the first is computed,
// so nine values are held at the innermost call: one more than the x87
// stack has room for; integer variables among them are at home.
std::string x87_shapes::log_chain(int size, int depth) {
  int sym = h_.builtin("__fyl2xp1", TR_LDOUBLE);
  std::string x = "const value=0 type=5 size=4\nconv" + tn(10);
  int k = 8 + static_cast<int>(pick(3));
  for (int i = 0; i < k; ++i) {
    if (hz_ != 0 && chance(2))  // a value at home, read again from there when the stack is full
      x += "addrconst sym=" + n(hz_) + "\nload typerec=" + n(TR_LDOUBLE) + " offset=" + n(16 * pick(2)) + "\n";
    else
      x += h_.int_expr(depth > 1 && chance(3) ? 1 : 0) + "conv" + tn(10) + "abs" + tn(10);
    x += "call sym=" + n(sym) + " count=2\n";
  }
  return x + to_size(10, size);
}

// The two values pr returns, combined; or the second first, added to a
// value that may be computed before the call (the second half is then
// generated before the call it comes from).
std::string x87_shapes::pair_value(int size, int depth) {
  if (pair_ < 0) return "";
  static const char* kOps[] = {"add", "sub", "mul"};
  std::string t = h_.int_expr(depth - 1) + "call sym=" + n(h_.p.functions[static_cast<size_t>(pair_)].sym) + " count=1\n";
  if (chance(2)) t += "swap\n" + h_.float_expr(pair_size_, depth - 1) + "add" + tn(pair_size_);
  return t + kOps[pick(3)] + tn(pair_size_) + to_size(pair_size_, size);
}

// d0 or e0 read through the address fq holds, alone or made absolute (a
// value loaded on its own rather than taken as a memory operand).
std::string x87_shapes::through_pointer(int size, int depth) {
  (void)depth;
  if (fq_ == 0) return "";
  int w = static_cast<int>(pick(2));
  int s = fq_sizes_[w];
  std::string t = "addrconst sym=" + n(fq_) + "\nload typerec=" + n(TR_DPTR) + " offset=" + n(4 * w) +
                  "\nload typerec=" + n(s == 8 ? TR_DOUBLE : TR_LDOUBLE) + "\n";
  switch (pick(3)) {
    case 0: t += "abs" + tn(s); break;
    case 1: t += "dup\nadd" + tn(s); break;
    default: break;
  }
  return t + to_size(s, size);
}

}  // namespace oracle
