// An integer operation under another of a different type, size or
// signedness: every pair of operators over every pair of the six integer
// types (1, 2 and 4 bytes, signed and unsigned), the inner operation on
// either side of the outer one (so also as a shift count or a divisor), its
// operands and the outer one's other operand constants, variables or both,
// read as a stored value, through a relation, by a jump and converted to
// another type, with option slot 113 off and on; the same pairs with the
// inner operation as both operands (one node used twice); random deeper trees of
// the same forms; and tables of the forms those found wrong. Each unit is
// compiled by KQ and run in the rig; the host model below evaluates the same
// tree by the IL's rules: a value has its node's size and signedness, a
// conversion cuts and extends, a relation compares by its operands' type, a
// shift count of 32 or more shifts everything out (the sign for an
// arithmetic shift of a signed node) unless slot 113 takes it modulo 32, a
// negative constant count of a signed node shifts the other way, and a
// variable count that is negative as an int has no result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "il_program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace operation_pairs {

struct ty {
  int type, size;
  bool is_signed() const { return type == 5; }
  bool operator==(const ty& o) const { return type == o.type && size == o.size; }
  std::string text() const { return " type=" + std::to_string(type) + " size=" + std::to_string(size); }
};

const ty kTypes[] = {{5, 1}, {6, 1}, {5, 2}, {6, 2}, {5, 4}, {6, 4}};
const ty kInt{5, 4};

// v at the type's size and signedness.
int64_t at(int64_t v, ty t) {
  const int bits = 8 * t.size;
  const uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  uint64_t u = static_cast<uint64_t>(v) & mask;
  if (t.is_signed() && (u >> (bits - 1)) != 0) return static_cast<int64_t>(u) - static_cast<int64_t>(mask) - 1;
  return static_cast<int64_t>(u);
}

enum class arity { binary, unary, relation };
struct op_row {
  const char* name;
  arity form;
};
const op_row kOps[] = {
    {"add", arity::binary}, {"sub", arity::binary}, {"mul", arity::binary}, {"and", arity::binary},
    {"or", arity::binary},  {"xor", arity::binary}, {"shl", arity::binary}, {"shlu", arity::binary},
    {"sar", arity::binary}, {"shr", arity::binary}, {"div", arity::binary}, {"rem", arity::binary},
    {"neg", arity::unary},  {"bnot", arity::unary}, {"lt", arity::relation}, {"ge", arity::relation},
    {"eq", arity::relation},
};

bool is_shift(const std::string& op) { return op == "shl" || op == "shlu" || op == "sar" || op == "shr"; }
bool is_division(const std::string& op) { return op == "div" || op == "rem"; }

// The value of a shift of x (at the node's type) by c, by the IL's rule.
int64_t shift(const std::string& op, int64_t x, int64_t c, ty t, bool slot113) {
  const auto uc = static_cast<uint32_t>(static_cast<int32_t>(c));
  const bool left = op == "shl" || op == "shlu";
  const bool arithmetic = op == "sar" && t.is_signed();
  if (!slot113 && uc > 31) return arithmetic && x < 0 ? -1 : 0;
  const uint32_t k = uc & 31;
  if (left) return at(static_cast<int64_t>(static_cast<uint32_t>(x) << k), t);
  if (arithmetic) return at(static_cast<int32_t>(x) >> k, t);
  return at(static_cast<int64_t>(static_cast<uint32_t>(at(x, {6, t.size})) >> k), t);
}

// A tree: a leaf (a constant or a static), an operation or a conversion.
struct node {
  // shared: an operation over one operand used twice (written with dup).
  enum kind_t { constant, variable, operation, conversion, shared } kind;
  std::string op;  // operation
  ty t;            // the node's type (a relation's is int)
  int64_t value = 0;  // leaf, at t
  std::vector<node> kids;  // operation: left (operand 2) first; conversion: the operand
};

bool has_variable(const node& n) {
  if (n.kind == node::variable) return true;
  for (const node& k : n.kids)
    if (has_variable(k)) return true;
  return false;
}

const std::map<std::string, std::string> kOpposite = {
    {"shl", "sar"}, {"shlu", "shr"}, {"sar", "shl"}, {"shr", "shlu"}};

// The host's value, or none where the program has no defined result (a
// division by zero, a quotient that leaves its type, a variable count that
// is negative as an int).
std::optional<int64_t> eval(const node& n, bool slot113) {
  switch (n.kind) {
    case node::constant:
    case node::variable: return n.value;
    case node::conversion: {
      auto v = eval(n.kids[0], slot113);
      if (!v) return v;
      return at(*v, n.t);
    }
    case node::operation: break;
    case node::shared: {
      node both{node::operation, n.op, n.t, 0, {n.kids[0], n.kids[0]}};
      return eval(both, slot113);
    }
  }
  auto a = eval(n.kids[0], slot113);
  if (!a) return a;
  if (n.kids.size() == 1) {
    if (n.op == "neg") return at(-*a, n.t);
    return at(~*a, n.t);
  }
  auto b = eval(n.kids[1], slot113);
  if (!b) return b;
  const std::string& op = n.op;
  if (op == "lt" || op == "ge" || op == "eq") {
    // Compared as the operands' type says (both have one type here).
    const ty ot = n.kids[0].t;
    int64_t x = at(*a, ot), y = at(*b, ot);
    return op == "lt" ? x < y : op == "ge" ? x >= y : x == y;
  }
  if (is_shift(op)) {
    const auto c = static_cast<int32_t>(*b);
    if (c < 0 && has_variable(n.kids[1])) return std::nullopt;
    if (c < 0 && n.t.is_signed()) return shift(kOpposite.at(op), *a, -static_cast<int64_t>(c), n.t, slot113);
    return shift(op, *a, *b, n.t, slot113);
  }
  const auto ua = static_cast<uint32_t>(*a), ub = static_cast<uint32_t>(*b);
  if (op == "add") return at(ua + ub, n.t);
  if (op == "sub") return at(ua - ub, n.t);
  if (op == "mul") return at(static_cast<int64_t>(static_cast<uint64_t>(ua) * ub), n.t);
  if (op == "and") return at(ua & ub, n.t);
  if (op == "or") return at(ua | ub, n.t);
  if (op == "xor") return at(ua ^ ub, n.t);
  // Division: by the node's signedness, on the values at its size.
  if (*b == 0) return std::nullopt;
  if (n.t.is_signed()) {
    int64_t q = *a / *b;
    if (at(q, n.t) != q) return std::nullopt;  // the quotient faults
    return op == "div" ? q : *a % *b;
  }
  return op == "div" ? at(*a, {6, n.t.size}) / at(*b, {6, n.t.size}) : at(*a, {6, n.t.size}) % at(*b, {6, n.t.size});
}

const std::vector<int64_t>& edge_values(ty t) {
  static const std::vector<int64_t> sets[6] = {
      {0, 1, -1, 2, 7, 127, -128, 100, -100},
      {0, 1, 2, 7, 128, 200, 255, 127},
      {0, 1, -1, 3, 32767, -32768, 300, -300, 0x1234},
      {0, 1, 3, 32768, 65535, 300, 0xFFFE, 0x1234},
      {0, 1, -1, 5, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x12345, -70000, 256},
      {0, 1, 5, 0x80000000ll, 0xFFFFFFFFll, 0x12345, 300, 0x7FFFFFFF},
  };
  for (int i = 0; i < 6; ++i)
    if (kTypes[i] == t) return sets[i];
  return sets[4];
}

// Counts: below, at and above the width of every size, and negative ones.
const int64_t kCounts[] = {0, 1, 3, 7, 8, 15, 16, 31, 32, 33, 40, -1, -3, 200};

std::string describe_type(ty t) { return "{" + std::to_string(t.type) + "," + std::to_string(t.size) + "}"; }

class pair_unit {
 public:
  explicit pair_unit(bool slot113, uint32_t seed) : slot113_(slot113), rng_(seed) {}

  int64_t pick(const std::vector<int64_t>& from) { return from[rng_() % from.size()]; }

  // A leaf of type t; `role` 1 a shift count, 2 a divisor.
  node leaf(ty t, bool variable, int role) {
    int64_t v;
    if (role == 1) v = at(kCounts[rng_() % (sizeof kCounts / sizeof kCounts[0])], t);
    else v = at(pick(edge_values(t)), t);
    if (role == 2 && v == 0) v = at(pick({1, -1, 3, 7, -2, 255}), t);
    if (role == 2 && v == 0) v = 1;
    return node{variable ? node::variable : node::constant, "", t, v, {}};
  }

  // op of type t over two (or one) leaves.
  node inner(const op_row& op, ty t, unsigned vars) {
    node n{node::operation, op.name, op.form == arity::relation ? kInt : t, 0, {}};
    const std::string name = op.name;
    n.kids.push_back(leaf(t, (vars & 1) != 0, 0));
    if (op.form != arity::unary)
      n.kids.push_back(leaf(t, (vars & 2) != 0, is_shift(name) ? 1 : is_division(name) ? 2 : 0));
    return n;
  }

  static node convert(node n, ty t) {
    if (n.t == t) return n;
    return node{node::conversion, "", t, 0, {std::move(n)}};
  }

  std::string il(const node& n) {
    switch (n.kind) {
      case node::constant:
        return "const value=" + std::to_string(static_cast<int32_t>(n.value)) + n.t.text() + "\n";
      case node::variable: {
        const std::string name = "v" + std::to_string(inputs_.size());
        p_.add_static(name, n.t.size, n.t.type);
        inputs_.push_back({name, static_cast<uint32_t>(n.value), n.t.size});
        return "var " + p_.s(name) + "\n";
      }
      case node::conversion: return il(n.kids[0]) + "conv" + n.t.text() + "\n";
      case node::shared: return il(n.kids[0]) + "dup\n" + n.op + n.t.text() + "\n";
      case node::operation: break;
    }
    std::string text;
    for (const node& k : n.kids) text += il(k);
    const bool relation = n.op == "lt" || n.op == "ge" || n.op == "eq";
    return text + n.op + (relation ? std::string() : n.t.text()) + "\n";
  }

  // Adds a case: the tree, read by `reader` (0 stored, 1 a relation, 2 a
  // jump, 3 converted to another type and stored), unless it has no result.
  void add(const node& given, int reader, const std::string& what) {
    node tree = given;
    if (reader == 3) {
      // Converted to another type (a narrower one mostly), then stored.
      tree = convert(tree, kTypes[rng_() % 6]);
      reader = 0;
    }
    auto want = eval(tree, slot113_);
    if (!want) return;
    const std::string r = "r" + std::to_string(results_.size());
    const ty rt = reader == 0 ? tree.t : kInt;
    p_.add_static(r, rt.size, rt.type);
    std::string text = il(tree);
    int64_t expect = *want;
    if (reader == 1) {
      const int64_t k = tree.t.is_signed() ? 3 : 50;
      text += "const value=" + std::to_string(k) + tree.t.text() + "\nlt\n";
      expect = *want < k;
    }
    if (reader == 2) {
      const int taken = label_++, past = label_++;
      text += "jz label=" + std::to_string(taken) + "\nconst value=1 type=5 size=4\nstore " + p_.s(r) +
              "\ngoto label=" + std::to_string(past) + "\nlabel label=" + std::to_string(taken) +
              "\nconst value=2 type=5 size=4\nstore " + p_.s(r) + "\nlabel label=" + std::to_string(past) + "\n";
      expect = *want != 0 ? 1 : 2;
    } else {
      text += "store " + p_.s(r) + "\n";
    }
    p_ << text;
    results_.push_back({r, what + " as " + describe_type(rt), rt, expect});
  }

  size_t size() const { return results_.size(); }
  bool full() const { return results_.size() >= 400; }

  // A random tree of type t: operations, conversions and leaves, `depth`
  // levels at most; `role` as for leaf().
  node random_tree(int depth, ty t, int role) {
    const unsigned pick_kind = rng_() % 8;
    if (depth == 0 || pick_kind == 0) {
      if (role == 0 && rng_() % 3 == 0) return convert(leaf(kTypes[rng_() % 6], rng_() % 2 == 0, 0), t);
      return leaf(t, rng_() % 2 == 0, role);
    }
    if (pick_kind == 1) {
      ty u = kTypes[rng_() % 6];
      return convert(random_tree(depth - 1, u, role == 1 ? 0 : role), t);
    }
    if (role == 1 && rng_() % 2 == 0) {
      // A masked count.
      node n{node::operation, "and", t, 0, {}};
      n.kids.push_back(random_tree(depth - 1, t, 0));
      n.kids.push_back(leaf(t, false, 1));
      n.kids[1].value = at(pick({31, 15, 63, 255, 7}), t);
      return n;
    }
    const op_row& op = kOps[rng_() % (sizeof kOps / sizeof kOps[0])];
    const std::string name = op.name;
    if (op.form == arity::relation) {
      ty u = kTypes[rng_() % 6];
      node n{node::operation, op.name, kInt, 0, {}};
      n.kids.push_back(random_tree(depth - 1, u, 0));
      n.kids.push_back(random_tree(depth - 1, u, 0));
      return convert(n, t);
    }
    node n{node::operation, op.name, t, 0, {}};
    n.kids.push_back(random_tree(depth - 1, t, 0));
    if (op.form == arity::binary)
      n.kids.push_back(random_tree(depth - 1, t, is_shift(name) ? 1 : is_division(name) ? 2 : 0));
    return n;
  }

  // Compiles and runs the unit; returns the failures.
  int run() {
    if (results_.empty()) return 0;
    std::string text = p_.text();
    if (slot113_) text.insert(text.find(".stream 3\nentry sym=1\n") + 22, "option type=113 value=1\n");
    rig::compiled_unit unit = rig::compile(text);
    if (!unit.ok) {
      ADD_FAILURE() << unit.error << "\n" << text;
      return 1;
    }
    ilprog::machine m(unit);
    for (const auto& in : inputs_) m.set(in.name, in.value, in.size);
    for (const auto& r : results_) m.set(r.name, 0xAAAAAAAAu, r.t.size);
    rig::call_result run = m.call();
    if (!run.ok) {
      ADD_FAILURE() << run.error;
      return 1;
    }
    int failures = 0;
    for (const auto& r : results_) {
      const int64_t got = at(m.get(r.name, r.t.size), r.t);
      if (got != r.want) {
        ++failures;
        ADD_FAILURE() << r.what << ": got " << got << ", want " << r.want << (slot113_ ? " (slot 113 on)" : "");
      }
    }
    return failures;
  }

 private:
  struct input {
    std::string name;
    uint32_t value;
    int size;
  };
  struct result {
    std::string name, what;
    ty t;
    int64_t want;
  };
  bool slot113_;
  std::mt19937 rng_;
  ilprog::program p_;
  std::vector<input> inputs_;
  std::vector<result> results_;
  int label_ = 1;
};

std::string describe(const node& n) {
  switch (n.kind) {
    case node::constant: return std::to_string(n.value) + describe_type(n.t);
    case node::variable: return "v" + std::to_string(n.value) + describe_type(n.t);
    case node::conversion: return "(" + describe_type(n.t) + ")" + describe(n.kids[0]);
    case node::shared: return n.op + describe_type(n.t) + "(twice " + describe(n.kids[0]) + ")";
    case node::operation: break;
  }
  std::string s = n.op + describe_type(n.t) + "(";
  for (size_t i = 0; i < n.kids.size(); ++i) s += (i ? ", " : "") + describe(n.kids[i]);
  return s + ")";
}

bool involves_shift(const op_row& a, const op_row& b) { return is_shift(a.name) || is_shift(b.name); }

// Every (outer, inner) operator pair over every (outer, inner) type pair,
// the inner operation as the left and as the right operand; the leaves
// constants, variables or both (two patterns a pair, in turn), the reader in
// turn. Slot 113 changes only shifts: with it on, the pairs with a shift.
TEST(OperationPairs, AnOperationUnderAnotherOfAnotherTypeComputesWhatTheModelDoes) {
  const unsigned kLeaves[2][2] = {{0u, 7u}, {1u, 6u}};  // bits: inner left, inner right, outer's other
  int cases = 0, failures = 0;
  for (bool slot113 : {false, true}) {
    for (const op_row& outer : kOps) {
      if (outer.form != arity::binary) continue;
      pair_unit unit(slot113, slot113 ? 1u : 0u);
      int k = 0;
      for (const op_row& in : kOps) {
        if (slot113 && !involves_shift(outer, in)) continue;
        for (ty to : kTypes) {
          for (ty ti : kTypes) {
            for (int side = 0; side < 2; ++side) {
              for (unsigned vars : kLeaves[(k / 2) % 2]) {
                ++k;
                node sub = pair_unit::convert(unit.inner(in, ti, vars & 3), to);
                const std::string name = outer.name;
                // The outer operation's other operand; on the right it is a
                // shift count or a divisor, on the left the inner one is.
                const int other_role = side == 0 ? (is_shift(name) ? 1 : is_division(name) ? 2 : 0) : 0;
                node other = unit.leaf(to, (vars & 4) != 0, other_role);
                node tree{node::operation, outer.name, to, 0, {}};
                tree.kids.push_back(side == 0 ? sub : other);
                tree.kids.push_back(side == 0 ? other : sub);
                unit.add(tree, k % 4, describe(tree) + " reader " + std::to_string(k % 4));
                if (unit.size() >= 400) {
                  cases += static_cast<int>(unit.size());
                  failures += unit.run();
                  unit = pair_unit(slot113, static_cast<uint32_t>(k));
                }
              }
            }
          }
        }
      }
      cases += static_cast<int>(unit.size());
      failures += unit.run();
    }
  }
  std::printf("%d cases, %d wrong\n", cases, failures);
}

// The inner operation (converted to the outer type) as both operands of the
// outer one, one node used twice: x op x for every operator pair and type
// pair, slot 113 off and on.
TEST(OperationPairs, AnOperationOverOneOperandUsedTwiceComputesWhatTheModelDoes) {
  int failures = 0;
  for (bool slot113 : {false, true}) {
    pair_unit unit(slot113, 5);
    int k = 0;
    for (const op_row& outer : kOps) {
      if (outer.form != arity::binary) continue;
      for (const op_row& in : kOps) {
        if (slot113 && !involves_shift(outer, in)) continue;
        for (ty to : kTypes)
          for (ty ti : kTypes) {
            ++k;
            node sub = pair_unit::convert(unit.inner(in, ti, k % 2 == 0 ? 1u : 3u), to);
            node tree{node::shared, outer.name, to, 0, {sub}};
            unit.add(tree, k % 4, describe(tree) + " reader " + std::to_string(k % 4));
            if (unit.full()) {
              failures += unit.run();
              unit = pair_unit(slot113, static_cast<uint32_t>(k));
            }
          }
      }
    }
    failures += unit.run();
  }
  EXPECT_EQ(failures, 0);
}

TEST(OperationPairs, RandomTreesOfMixedTypesComputeWhatTheModelDoes) {
  const int units = 8;
  int cases = 0, failures = 0;
  for (int u = 0; u < units; ++u) {
    const bool slot113 = u % 2 == 1;
    pair_unit unit(slot113, static_cast<uint32_t>(1000 + u));
    for (int k = 0; k < 300; ++k) {
      ty t = kTypes[static_cast<unsigned>(k * 7 + u) % 6];
      node tree = unit.random_tree(3 + k % 2, t, 0);
      unit.add(tree, k % 4, describe(tree) + " reader " + std::to_string(k % 4));
    }
    cases += static_cast<int>(unit.size());
    failures += unit.run();
  }
  std::printf("%d cases, %d wrong\n", cases, failures);
}

node var(ty t, int64_t v) { return node{node::variable, "", t, at(v, t), {}}; }
node cst(ty t, int64_t v) { return node{node::constant, "", t, at(v, t), {}}; }
node op2(const std::string& name, ty t, node left, node right) {
  return node{node::operation, name, t, 0, {std::move(left), std::move(right)}};
}

const char* const kShiftOps[] = {"shl", "shlu", "sar", "shr"};

// A shift count converted from a byte: the shift sees the converted value.
// A signed byte made unsigned (-56 as an unsigned char is 200, as an
// unsigned short 65480) is above 31 when the byte is negative; judged as the
// signed byte it would pass below 32 to the processor's masking. Shift nodes
// of every type, counts converted to every type, from signed and unsigned
// bytes at the edges; x a variable.
TEST(OperationPairs, ACountConvertedFromAByteIsJudgedAsTheValueItBecomes) {
  const int64_t kBytes[] = {-128, -56, -1, 0, 5, 31, 32, 127};
  int failures = 0;
  for (bool slot113 : {false, true}) {
    pair_unit unit(slot113, 0);
    for (ty t : kTypes)
      for (const char* op : kShiftOps)
        for (ty ct : kTypes)
          for (ty bt : {ty{5, 1}, ty{6, 1}})
            for (int64_t b : kBytes) {
              node tree = op2(op, t, var(t, 0x5AA5C3E1), pair_unit::convert(var(bt, b), ct));
              unit.add(tree, 0, describe(tree));
              if (unit.full()) {
                failures += unit.run();
                unit = pair_unit(slot113, 0);
              }
            }
    failures += unit.run();
  }
  EXPECT_EQ(failures, 0);
}

// An operation on widened narrow values whose result is a left shift's
// count, under a conversion back to the narrow type: only the low part of
// the shifted value is needed, but all of the count is (200 + 61 in bytes is
// 5, and x << 261 is 0). Both operands converted, or one a constant; every
// operator that is done at the narrow width where it may be; every shift.
TEST(OperationPairs, ANarrowedOperationUsedAsAShiftCountKeepsItsWidth) {
  struct narrow_values {
    ty t;
    std::vector<int64_t> values;
  };
  const narrow_values kNarrow[] = {
      {{6, 1}, {200, 61, 3, 255, 16, 128}},
      {{5, 1}, {100, 60, -3, 127, 16, -128}},
      {{6, 2}, {65000, 600, 3, 65535, 16, 32768}},
      {{5, 2}, {32000, 1000, -3, 16, 32767, -32768}},
  };
  const char* const kInner[] = {"add", "sub", "mul", "and", "or", "xor", "shl"};
  int failures = 0;
  for (bool slot113 : {false, true}) {
    pair_unit unit(slot113, 0);
    for (const narrow_values& nv : kNarrow)
      for (const char* shift_op : kShiftOps)
        for (const char* inner : kInner)
          for (int64_t a : nv.values)
            for (int64_t b : nv.values)
              for (bool constant : {false, true}) {
                node right = pair_unit::convert(constant ? cst(nv.t, b) : var(nv.t, b), kInt);
                node count = op2(inner, kInt, pair_unit::convert(var(nv.t, a), kInt), right);
                node tree = pair_unit::convert(op2(shift_op, kInt, var(kInt, 0x40302011), count), nv.t);
                unit.add(tree, 0, describe(tree));
              if (unit.full()) {
                failures += unit.run();
                unit = pair_unit(slot113, 0);
              }
              }
    failures += unit.run();
  }
  EXPECT_EQ(failures, 0);
}

// A negative constant count: on a signed node the opposite shift by -c
// (x << -2 is x >> 2), whether x is a variable (the node is rewritten) or a
// constant too (the shift is folded); on an unsigned node a count above 31.
// Every shift, every type, x constant and variable, slot 113 off and on.
TEST(OperationPairs, ANegativeConstantCountShiftsTheSameWayFoldedOrNot) {
  const int64_t kCountsBelowZero[] = {-1, -3, -7, -8, -9, -15, -16, -17, -31, -32, -33, -40, -0x7FFFFFFF - 1};
  int failures = 0;
  for (bool slot113 : {false, true}) {
    pair_unit unit(slot113, 0);
    for (ty t : kTypes)
      for (const char* op : kShiftOps)
        for (int64_t c : kCountsBelowZero) {
          if (at(c, t) != c && t.is_signed()) continue;  // not a negative count of this type
          for (int64_t x : edge_values(t))
            for (bool constant : {false, true}) {
              node tree = op2(op, t, constant ? cst(t, x) : var(t, x), cst(t, c));
              unit.add(tree, 0, describe(tree));
              if (unit.full()) {
                failures += unit.run();
                unit = pair_unit(slot113, 0);
              }
            }
        }
    failures += unit.run();
  }
  EXPECT_EQ(failures, 0);
}

// x ^ -1 becomes a bitwise not of x that keeps the exclusive or's type: a
// relation's int under an unsigned operation stays unsigned, so a relation
// that has the not as its right operand compares unsigned.
TEST(OperationPairs, AnExclusiveOrWithMinusOneKeepsItsType) {
  ilprog::program p;
  for (const char* v : {"u", "v", "w", "z"}) p.add_static(v, 4, 6);
  p.add_static("a", 4, 5);
  p.add_static("b", 4, 5);
  p.add_static("r", 4, 5);
  p.add_static("s", 4, 6);
  // (u + v) * (w + z) < ((a < b) ^ 0xFFFFFFFF), the left as costly as the
  // right, which therefore stays the right operand.
  p << "var " + p.s("u") << "var " + p.s("v") << "add type=6 size=4"
    << "var " + p.s("w") << "var " + p.s("z") << "add type=6 size=4" << "mul type=6 size=4"
    << "var " + p.s("a") << "var " + p.s("b") << "lt"
    << "const value=-1 type=6 size=4" << "xor type=6 size=4" << "lt" << "store " + p.s("r");
  p << "var " + p.s("a") << "var " + p.s("b") << "lt"
    << "const value=-1 type=6 size=4" << "xor type=6 size=4" << "store " + p.s("s");
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error;
  for (int64_t a : {1, 5}) {
    ilprog::machine m(unit);
    for (const char* v : {"u", "v", "w", "z"}) m.set(v, 0, 4);
    m.set("v", 1, 4);
    m.set("z", 1, 4);
    m.set("a", static_cast<uint32_t>(a), 4);
    m.set("b", 3, 4);
    rig::call_result run = m.call();
    ASSERT_TRUE(run.ok) << run.error;
    const uint32_t flipped = ~static_cast<uint32_t>(a < 3);
    EXPECT_EQ(m.get("s", 4), flipped);
    EXPECT_EQ(m.get("r", 4), 1u < flipped ? 1u : 0u) << "a = " << a << "\n" << unit.function("f")->listing;
  }
}

}  // namespace operation_pairs

