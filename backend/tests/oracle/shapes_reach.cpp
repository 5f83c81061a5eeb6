// Shapes for handlers the other shapes meet only by chance (see
// shapes_reach.h); each is defined at the points the generator uses.
#include "shapes_reach.h"

#include <utility>

namespace oracle {

namespace {

const std::string kInt = " type=5 size=4\n";
std::string konst(int32_t v) { return "const value=" + n(v) + kInt; }

}  // namespace

reach_shapes::reach_shapes(x87_host host, bool aggregates, bool relations, bool nested, bool floats)
    : h_(std::move(host)), aggregates_(aggregates), relations_(relations), nested_(nested), floats_(floats) {}

uint32_t reach_shapes::pick(uint32_t k) { return std::uniform_int_distribution<uint32_t>(0, k - 1)(h_.rng); }

void reach_shapes::helpers() {
  if (aggregates_ && relations_) {
    static_var v;
    v.sym = h_.next_sym++;
    v.name = "ra";
    v.type = 13;
    v.size = 32;
    h_.p.statics.push_back(v);
    area_ = v.sym;
  }
  // In some programs only: every program compiles its helpers under every
  // configuration.
  if (nested_ && chance(3)) outer_frame_helpers();
  if (floats_ && chance(3)) pair_helpers();
}

std::string reach_shapes::int_expr(int depth) {
  switch (pick(4)) {
    case 0: return chain_with_constant(depth);
    case 1: return shared_relation(depth);
    case 2:
      if (ox_ < 0) return "";
      return h_.int_expr(depth - 1) + "call sym=" + n(h_.p.functions[static_cast<size_t>(ox_)].sym) + " count=1\n";
    default:
      // The two values of pq, one less the other, truncated.
      if (pq_ < 0) return "";
      return h_.int_expr(depth - 1) + "call sym=" + n(h_.p.functions[static_cast<size_t>(pq_)].sym) +
             " count=1\n" + (chance(2) ? "sub" : "add") + " type=11 size=8\nconv" + kInt;
  }
}

// y OP (x OP c), y at least as heavy as x OP c: the simplifier moves a
// constant outwards only from the second operand, so the chain of OP is
// reordered with the constant among its leaves.
std::string reach_shapes::chain_with_constant(int depth) {
  static const char* kOps[] = {"xor", "and", "or", "mul"};
  std::string op = std::string(kOps[pick(4)]) + kInt;
  static const char* kHeavy[] = {"add", "sub", "mul"};
  std::string y = h_.int_expr(depth - 1) + h_.int_expr(depth - 1) + kHeavy[pick(3)] + kInt;
  int32_t c = chance(2) ? static_cast<int32_t>(pick(256)) : static_cast<int32_t>(h_.rng());
  return y + h_.int_expr(0) + konst(c) + op + op;
}

// (A REL B) != 0, duplicated, A and B aggregates read through computed
// addresses: the test of a relation against 0 gives the relation itself,
// copied for the duplicate, so both copies share A and B; the first one
// generated reads them while they still have another use.
std::string reach_shapes::shared_relation(int depth) {
  if (area_ == 0) return "";
  static const int kSizes[] = {3, 3, 8, 2, 5, 12};
  int size = kSizes[pick(6)];
  auto slice = [&]() {
    return "addrconst sym=" + n(area_) + "\n" + h_.int_expr(depth - 1) + konst(7) + "and" + kInt +
           "addradd type=4 size=4\nload typerec=" + n(typerec_of(t_agg(size))) + " offset=" +
           n(pick(static_cast<uint32_t>(32 - 7 - size + 1))) + "\n";
  };
  static const char* kRel[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  static const char* kOps[] = {"add", "sub", "xor"};
  return slice() + slice() + kRel[pick(6)] + kInt + konst(0) + "ne" + kInt + "dup\n" + kOps[pick(3)] + kInt;
}

// ox(a) fills its 32-byte local array and returns oxn(a); oxn, nested in
// it, reads two words of that array at addresses summed from the array's
// address (based on ox's frame, which oxn reaches through its static link)
// and two computed amounts: an address plus an integer, and a subscript
// of such a sum.
void reach_shapes::outer_frame_helpers() {
  static const int kLinkages[] = {1, 4, 6, 13, 15};
  ox_ = h_.helper("ox", 4, t_int(), {t_int()});
  int inner = h_.helper("oxn", kLinkages[pick(5)], t_int(), {t_int()});
  std::vector<function>& fs = h_.p.functions;
  function& in = fs[static_cast<size_t>(inner)];
  in.owner = ox_;
  in.level = 2;
  const function& f = fs[static_cast<size_t>(ox_)];
  int arr = h_.next_sym++;
  h_.p.decls += h_.local_decl(f.sym, arr, t_agg(32));
  std::string a = "addrconst sym=" + n(arr) + "\n";
  std::string x = "var sym=" + n(f.param_syms[0]) + "\n";
  std::string body;
  for (int w = 0; w < 8; ++w)
    body += a + x + konst(static_cast<int32_t>(pick(19)) - 9) + "mul" + kInt + konst(static_cast<int32_t>(pick(1000))) +
            "add" + kInt + "storeind typerec=1 offset=" + n(4 * w) + "\n";
  fs[static_cast<size_t>(ox_)].fixed =
      body + x + "call sym=" + n(in.sym) + " count=1\nsetresult type=5 size=4\n";
  // oxn(b) = arr[(b & 12) + (b * 5 & 16)] + arr[(b >> 1 & 12) + 4 * (b & 3)], in bytes.
  std::string b = "var sym=" + n(in.param_syms[0]) + "\n";
  std::string sum = a + b + konst(12) + "and" + kInt + "addradd type=4 size=4\n" + b + konst(5) + "mul" + kInt +
                    konst(16) + "and" + kInt + "addradd type=4 size=4\nload typerec=1\n";
  std::string sub = a + b + konst(1) + "sar" + kInt + konst(12) + "and" + kInt + "addradd type=4 size=4\n" + b +
                    konst(3) + "and" + kInt + "subscript value=4 type=4 size=4\nload typerec=1\n";
  in.fixed = sum + sub + "add" + kInt + "setresult type=5 size=4\n";
}

// pq(a) returns the pair {rd, rq(a ^ k)} of doubles (rd a static, rq(x)
// = x), set on two paths before a jump to the return: each path stores the
// pair into the return's temporaries after the call, and rd, read first and
// dropped from the x87 stack by the call, is stored from its variable.
void reach_shapes::pair_helpers() {
  vtype d = t_float(8);
  int rq = h_.helper("rq", 4, d, {t_int()});
  pq_ = h_.helper("pq", 4, {'q', 23, 16}, {t_int()});
  static_var v;
  v.sym = h_.next_sym++;
  v.name = "rd";
  v.type = 11;
  v.size = 8;
  h_.p.statics.push_back(v);
  std::vector<function>& fs = h_.p.functions;
  function& q = fs[static_cast<size_t>(rq)];
  q.fixed = "var sym=" + n(q.param_syms[0]) + "\nconv type=11 size=8\nsetresult type=11 size=8\n";
  function& f = fs[static_cast<size_t>(pq_)];
  std::string a = "var sym=" + n(f.param_syms[0]) + "\n";
  auto pair = [&](int k) {
    return a + konst(k) + "xor" + kInt + "call sym=" + n(q.sym) + " count=1\nvar sym=" + n(v.sym) +
           "\nsetresult type=23 size=16\n";
  };
  int l = 8000 + static_cast<int>(pick(500)) * 2, r = l + 1;
  f.fixed = a + konst(1) + "and" + kInt + "jz label=" + n(l) + "\n" + pair(static_cast<int>(pick(16))) + "goto label=" +
            n(r) + "\nlabel label=" + n(l) + "\n" + pair(static_cast<int>(pick(16))) + "label label=" + n(r) + "\n";
}

}  // namespace oracle
