// Arithmetic: evaluation of 32-bit integer expressions, is/2 and the six
// comparisons. Sums, differences, products and negation wrap around in 32
// bits, computed in unsigned arithmetic; -2147483648 / -1 wraps the same way
// (to -2147483648) and -2147483648 mod -1 is 0. Expressions nest to any
// depth; a cyclic one raises error 6 with the culprit "cyclic expression".
#include "prolog/arith.h"

#include <unordered_set>
#include <vector>

#include "prolog/builtins.h"

namespace prolog {
namespace {

std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

std::int32_t required() {
  engine_error(kArithmeticError, "integer or expression required");
  return 0;
}

std::int32_t divide_by_zero() {
  engine_error(kArithmeticError, "divide by zero");
  return 0;
}

}  // namespace

namespace {

// The tags of Functor::arith: is/2 and the comparisons in the order of
// Relation, then the operations evaluated without nesting.
enum Tag : std::uint8_t { kIs = 1, kEq, kNe, kLt, kGt, kLe, kGe, kAdd, kSubtract, kMultiply, kNegate };

// An argument that is an integer, or a variable bound to one, needs no
// nested evaluation.
[[gnu::always_inline]] inline bool integer_argument(Term* t, Env env, std::int32_t& value) {
  deref(t, env);
  if (t->kind != TermKind::Integer) return false;
  value = static_cast<IntegerTerm*>(t)->value;
  return true;
}

// The value of an integer, or of one sum, difference, product or negation of
// integers: the common expressions, done without nesting. False for others.
[[gnu::always_inline]] inline bool quick_value(Term* t, Env env, std::int32_t& v) {
  deref(t, env);
  if (t->kind == TermKind::Integer) {
    v = static_cast<IntegerTerm*>(t)->value;
    return true;
  }
  if (t->kind != TermKind::Compound) return false;
  auto* c = static_cast<CompoundTerm*>(t);
  std::uint8_t tag = c->functor()->arith;
  std::int32_t a, b;
  if (tag < kAdd || !integer_argument(c->arg(0), env, a)) return false;
  auto ua = static_cast<std::uint32_t>(a);
  if (tag == kNegate) {
    v = wrap(0u - ua);
    return true;
  }
  if (!integer_argument(c->arg(1), env, b)) return false;
  auto ub = static_cast<std::uint32_t>(b);
  v = wrap(tag == kAdd ? ua + ub : tag == kSubtract ? ua - ub : ua * ub);
  return true;
}

std::int32_t evaluate_nested(Term* term, Env env);

}  // namespace

std::int32_t evaluate(Term* term, Env env) {
  std::int32_t v;
  return quick_value(term, env, v) ? v : evaluate_nested(term, env);
}

namespace {

// An operation whose operands are being evaluated: the compound, the
// environment its operands go with, and the left operand's value once known.
struct PendingOperation {
  const CompoundTerm* term;
  Env env;
  std::int32_t left;
  char op;     // the name's first character; 'm' for mod
  bool right;  // the right operand is being evaluated
};

struct PendingKey {
  const CompoundTerm* term;
  Env env;
  bool operator==(const PendingKey&) const = default;
};
struct PendingKeyHash {
  std::size_t operator()(const PendingKey& k) const {
    return std::hash<const void*>()(k.term) ^ (std::hash<const void*>()(k.env) * 31);
  }
};

// Evaluation keeps its pending operations on a stack of its own, so that an
// expression of any depth (a sum built by accumulation is nested as deep as
// it has terms) uses no native stack. An operation met again while it is
// pending is a cyclic expression; up to kUnsearched pending operations are
// searched one by one, deeper ones are kept in a set as well.
constexpr std::size_t kUnsearched = 64;

std::int32_t evaluate_nested(Term* term, Env env) {
  static std::vector<PendingOperation>& pending = *new std::vector<PendingOperation>;  // kept for its capacity
  static std::unordered_set<PendingKey, PendingKeyHash>& deep = *new std::unordered_set<PendingKey, PendingKeyHash>;
  const std::size_t base = pending.size();
  bool searched = false;  // the pending operations are in `deep`
  auto fail = [&](std::int32_t (*raise)()) {
    pending.resize(base);
    if (searched) deep.clear();
    return raise();
  };
  for (;;) {
    // Down the left operands to a value.
    std::int32_t v;
    deref(term, env);
    if (term->kind == TermKind::Integer) {
      v = static_cast<IntegerTerm*>(term)->value;
    } else if (term->kind != TermKind::Compound) {
      return fail(required);
    } else if (!quick_value(term, env, v)) {
      auto* c = static_cast<CompoundTerm*>(term);
      const std::string& name = c->name()->text();
      int n = c->arity();
      if (name.empty() || n > 2) return fail(required);
      char op = name[0];
      if (name == "mod") op = 'm';
      else if (n == 2 && op != '*' && op != '+' && op != '-' && op != '/') return fail(required);
      if (n == 1 && op != '+' && op != '-') return fail(required);
      PendingKey key{c, env};
      bool cyclic = false;
      if (searched) {
        cyclic = !deep.insert(key).second;
      } else {
        for (std::size_t i = base; i < pending.size() && !cyclic; ++i)
          cyclic = pending[i].term == c && pending[i].env == env;
        if (!cyclic && pending.size() - base == kUnsearched) {
          for (std::size_t i = base; i < pending.size(); ++i) deep.insert({pending[i].term, pending[i].env});
          deep.insert(key);
          searched = true;
        }
      }
      if (cyclic) return fail([] {
        engine_error(kArithmeticError, "cyclic expression");
        return std::int32_t{0};
      });
      pending.push_back({c, env, 0, op, false});
      term = c->arg(0);
      continue;
    }
    // Up through the operations whose operands are all known.
    for (;;) {
      if (pending.size() == base) {
        if (searched) deep.clear();
        return v;
      }
      PendingOperation& p = pending.back();
      if (!p.right && p.term->arity() == 2) {
        p.left = v;
        p.right = true;
        term = p.term->arg(1);
        env = p.env;
        break;
      }
      auto ua = static_cast<std::uint32_t>(p.left), ub = static_cast<std::uint32_t>(v);
      if (p.term->arity() == 1) {
        if (p.op == '-') v = wrap(0u - ub);
      } else if (p.op == 'm') {
        if (v == 0) return fail(divide_by_zero);
        v = v == -1 ? 0 : p.left % v;  // the sign of the dividend
      } else if (p.op == '/') {
        if (v == 0) return fail(divide_by_zero);
        v = v == -1 ? wrap(0u - ua) : p.left / v;  // truncated toward zero
      } else {
        v = wrap(p.op == '*' ? ua * ub : p.op == '+' ? ua + ub : ua - ub);
      }
      if (searched) deep.erase({p.term, p.env});
      pending.pop_back();
    }
  }
}

}  // namespace

namespace {

enum class Relation { Is, Eq, Ne, Lt, Gt, Le, Ge };

[[gnu::always_inline]] inline std::int32_t value_of(Term* t, Env env) {
  std::int32_t v;
  return quick_value(t, env, v) ? v : evaluate_nested(t, env);
}

// is/2 binds its left side to the value of its right; a comparison compares
// the values of its sides. A binding of one of the `local_count` cells at
// `local` is not recorded (solve_arithmetic).
[[gnu::always_inline]] inline int arithmetic(Relation r, Term* left, Env left_env, Term* right, Env right_env,
                                             Trail& trail, Env local = nullptr, std::uint32_t local_count = 0) {
  if (r == Relation::Is) {
    std::int32_t v = value_of(right, right_env);
    if (error_raised()) return 0;
    deref(left, left_env);
    if (left->kind != TermKind::Cell) {
      IntegerTerm result(v);
      return unify(left, left_env, &result, nullptr, trail);
    }
    // A free variable takes the value as unify would bind it.
    auto* cell = static_cast<VariableCell*>(left);
    bind_integer(cell, v);
    if (reinterpret_cast<std::uintptr_t>(cell) - reinterpret_cast<std::uintptr_t>(local) >=
        sizeof(VariableCell) * local_count)
      trail.record(cell);
    return 1;
  }
  // The first error is the one reported: the right side is not evaluated
  // once the left one failed.
  std::int32_t a = value_of(left, left_env);
  if (error_raised()) return 0;
  std::int32_t b = value_of(right, right_env);
  if (error_raised()) return 0;
  switch (r) {
    case Relation::Eq: return a == b;
    case Relation::Ne: return a != b;
    case Relation::Lt: return a < b;
    case Relation::Gt: return a > b;
    case Relation::Le: return a <= b;
    case Relation::Ge: return a >= b;
    case Relation::Is: break;
  }
  return 0;
}

class Is final : public BindingBuiltin<2> {
 public:
  explicit Is(GoalNode*) {}
  int solve() override {
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    Env env;
    Term* expr = arg(1, env);
    if (arithmetic(Relation::Is, &cells_[0], nullptr, expr, env, trail_)) return 1;
    undo();
    return 0;
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail** own) override {
    *own = &trail_;
    return true;
  }
};

template <Relation R>
class Compare final : public BuiltinWithArgs<2> {
 public:
  explicit Compare(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Env ea, eb;
    Term* ta = arg(0, ea);
    Term* tb = arg(1, eb);
    Trail unused;
    return arithmetic(R, ta, ea, tb, eb, unused);
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }
};

constexpr BuiltinRow kArithmeticRows[] = {
    {"is", 2, make_builtin<Is>},
    {"=:=", 2, make_builtin<Compare<Relation::Eq>>},
    {"=\\=", 2, make_builtin<Compare<Relation::Ne>>},
    {"<", 2, make_builtin<Compare<Relation::Lt>>},
    {">", 2, make_builtin<Compare<Relation::Gt>>},
    {"=<", 2, make_builtin<Compare<Relation::Le>>},
    {">=", 2, make_builtin<Compare<Relation::Ge>>},
};

}  // namespace

void tag_arithmetic_functors() {
  const struct {
    const char* name;
    int arity;
    Tag tag;
  } rows[] = {{"is", 2, kIs},      {"=:=", 2, kEq},      {"=\\=", 2, kNe},       {"<", 2, kLt},
              {">", 2, kGt},       {"=<", 2, kLe},       {">=", 2, kGe},         {"+", 2, kAdd},
              {"-", 2, kSubtract}, {"*", 2, kMultiply}, {"-", 1, kNegate}};
  for (const auto& r : rows) Functor::lookup(AtomTerm::make(r.name), r.arity)->arith = r.tag;
}

int solve_arithmetic(Term* goal, Env env, Trail& trail, Env local, std::uint32_t local_count) {
  if (goal->kind != TermKind::Compound) return -1;
  auto* c = static_cast<CompoundTerm*>(goal);
  std::uint8_t tag = c->functor()->arith;
  if (tag == 0 || tag > kGe) return -1;
  return arithmetic(static_cast<Relation>(tag - kIs), c->arg(0), env, c->arg(1), env, trail, local, local_count);
}

namespace {

bool is_conjunction(const Term* t) {
  return t->kind == TermKind::Compound && t->arity() == 2 && t->name()->text() == ",";
}

bool is_cut(const Term* t) { return t->kind == TermKind::Atom && static_cast<const AtomTerm*>(t)->text() == "!"; }

bool arithmetic_goal(const Term* t) {
  if (t->kind != TermKind::Compound) return false;
  std::uint8_t tag = static_cast<const CompoundTerm*>(t)->functor()->arith;
  return tag >= kIs && tag <= kGe;
}

// A variable or an integer as an opening's operand; false for other terms.
bool plain_operand(const Term* t, std::int32_t& value, bool& variable) {
  variable = t->kind == TermKind::Variable;
  if (variable) value = static_cast<std::int32_t>(static_cast<const VariableTerm*>(t)->index);
  else if (t->kind == TermKind::Integer) value = static_cast<const IntegerTerm*>(t)->value;
  else return false;
  return true;
}

bool opens_plainly(const Term* body) {
  if (!body) return true;
  if (!is_conjunction(body)) return !is_cut(body) && !arithmetic_goal(body);
  const Term* first = static_cast<const CompoundTerm*>(body)->arg(0);
  return first->kind != TermKind::Variable && !is_cut(first) && !arithmetic_goal(first);
}

// A step for one goal, or false. `used` holds the variables of the head and
// of the steps before: an is/2 target among them could be bound.
bool plan_step(const Term* goal, const std::vector<bool>& used, ArithmeticStep& o) {
  if (!arithmetic_goal(goal)) return false;
  auto* g = static_cast<const CompoundTerm*>(goal);
  std::uint8_t tag = g->functor()->arith;
  const Term* left = g->arg(0);
  const Term* right = g->arg(1);
  bool va = false, vb = false;
  if (tag == kIs) {
    // V is A op B, V a variable met here first.
    if (left->kind != TermKind::Variable || right->kind != TermKind::Compound) return false;
    std::uint32_t target = static_cast<const VariableTerm*>(left)->index;
    if (target > 255 || (target < used.size() && used[target])) return false;
    auto* e = static_cast<const CompoundTerm*>(right);
    std::uint8_t op = e->functor()->arith;
    if (op != kAdd && op != kSubtract && op != kMultiply) return false;
    if (!plain_operand(e->arg(0), o.a, va) || !plain_operand(e->arg(1), o.b, vb)) return false;
    o.target = static_cast<std::uint8_t>(target);
    o.code = static_cast<std::uint8_t>(1 + op - kAdd);
  } else if (!plain_operand(left, o.a, va) || !plain_operand(right, o.b, vb)) {
    return false;
  } else {
    o.code = static_cast<std::uint8_t>(4 + tag - kEq);
  }
  o.variables = static_cast<std::uint8_t>((va ? kOperandA : 0) | (vb ? kOperandB : 0));
  return true;
}

void mark_variables(const Term* term, std::vector<bool>& used) {
  for_each_variable(term, [&used](std::uint32_t k) {
    if (k >= used.size()) used.resize(k + 1);
    used[k] = true;
  });
}

}  // namespace

BodyOpening plan_body_opening(const Term* head, const Term* body) {
  BodyOpening o;
  if (opens_plainly(body)) {
    o.flags = kBodyPlain;
    return o;
  }
  std::vector<bool> used;
  const Term* rest = body;
  while (rest && o.count < kPlannedSteps) {
    const Term* goal = rest;
    Term* after = nullptr;
    if (is_conjunction(rest)) {
      goal = static_cast<const CompoundTerm*>(rest)->arg(0);
      after = static_cast<const CompoundTerm*>(rest)->arg(1);
      if (after->kind == TermKind::Variable) break;
    }
    if (!arithmetic_goal(goal)) break;
    if (o.count == 0 && head) mark_variables(head, used);
    if (!plan_step(goal, used, o.steps[o.count])) break;
    mark_variables(goal, used);
    o.after[o.count++] = after;
    rest = after;
  }
  if (o.count && opens_plainly(o.after[o.count - 1])) o.flags |= kRestPlain;
  return o;
}

std::span<const BuiltinRow> arithmetic_builtins() { return kArithmeticRows; }

}  // namespace prolog
