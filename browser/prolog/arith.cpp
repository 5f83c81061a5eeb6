// Arithmetic: evaluation of 32-bit integer expressions, is/2 and the six
// comparisons. Sums, differences, products and negation wrap around in 32
// bits, computed in unsigned arithmetic; -2147483648 / -1 wraps the same way
// (to -2147483648) and -2147483648 mod -1 is 0. Expressions nested deeper
// than 1000 raise error 6 with the culprit "expression too deep".
#include "prolog/arith.h"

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
// Expressions nest no deeper than this (a cyclic term would never end).
constexpr int kMaxExpressionDepth = 1000;
int g_expression_depth = 0;
struct ExpressionDepth {
  ExpressionDepth() { ++g_expression_depth; }
  ~ExpressionDepth() { --g_expression_depth; }
};
}  // namespace

namespace {
// The functors of the common operations, so that they are told apart
// without comparing names.
struct Operations {
  Functor* add = Functor::lookup(AtomTerm::make("+"), 2);
  Functor* subtract = Functor::lookup(AtomTerm::make("-"), 2);
  Functor* multiply = Functor::lookup(AtomTerm::make("*"), 2);
  Functor* negate = Functor::lookup(AtomTerm::make("-"), 1);
};
const Operations& operations() {
  static const Operations ops;
  return ops;
}

// An argument that is an integer, or a variable bound to one, needs no
// nested evaluation.
inline bool integer_argument(Term* t, Env env, std::int32_t& value) {
  deref(t, env);
  if (t->kind != TermKind::Integer) return false;
  value = static_cast<IntegerTerm*>(t)->value;
  return true;
}
}  // namespace

std::int32_t evaluate(Term* term, Env env) {
  ExpressionDepth depth;
  if (g_expression_depth > kMaxExpressionDepth) {
    engine_error(kArithmeticError, "expression too deep");
    return 0;
  }
  deref(term, env);
  if (term->kind == TermKind::Integer) return static_cast<IntegerTerm*>(term)->value;
  if (term->kind != TermKind::Compound) return required();
  auto* c = static_cast<CompoundTerm*>(term);
  const Operations& ops = operations();
  Functor* f = c->functor();
  // Only where the arguments would not be too deep themselves.
  if (g_expression_depth >= kMaxExpressionDepth) {
  } else if (f == ops.add || f == ops.subtract || f == ops.multiply) {
    std::int32_t a, b;
    if (integer_argument(c->arg(0), env, a) && integer_argument(c->arg(1), env, b)) {
      auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
      return wrap(f == ops.add ? ua + ub : f == ops.subtract ? ua - ub : ua * ub);
    }
  } else if (f == ops.negate) {
    std::int32_t a;
    if (integer_argument(c->arg(0), env, a)) return wrap(0u - static_cast<std::uint32_t>(a));
  }
  const std::string& name = c->name()->text();
  int n = c->arity();
  if (name.empty() || n > 2) return required();
  char op = name[0];
  bool is_mod = name == "mod";
  if (n == 2 && op != '*' && op != '+' && op != '-' && op != '/' && !is_mod) return required();
  if (n == 1 && op != '+' && op != '-') return required();

  std::int32_t a = evaluate(c->arg(0), env);
  if (error_raised()) return 0;
  if (n == 1) return op == '-' ? wrap(0u - static_cast<std::uint32_t>(a)) : a;
  std::int32_t b = evaluate(c->arg(1), env);
  if (error_raised()) return 0;
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  if (is_mod) {
    if (b == 0) return divide_by_zero();
    if (b == -1) return 0;
    return a % b;  // the sign of the dividend
  }
  switch (op) {
    case '*': return wrap(ua * ub);
    case '+': return wrap(ua + ub);
    case '-': return wrap(ua - ub);
    default:
      if (b == 0) return divide_by_zero();
      if (b == -1) return wrap(0u - ua);
      return a / b;  // truncated toward zero
  }
}

namespace {

enum class Relation { Is, Eq, Ne, Lt, Gt, Le, Ge };

// is/2 binds its left side to the value of its right; a comparison compares
// the values of its sides.
int arithmetic(Relation r, Term* left, Env left_env, Term* right, Env right_env, Trail& trail) {
  if (r == Relation::Is) {
    std::int32_t v = evaluate(right, right_env);
    if (error_raised()) return 0;
    IntegerTerm result(v);
    deref(left, left_env);
    if (left->kind != TermKind::Cell) return unify(left, left_env, &result, nullptr, trail);
    // A free variable takes the value as unify would bind it.
    bind_cell(static_cast<VariableCell*>(left), &result, nullptr);
    trail.record(static_cast<VariableCell*>(left));
    return 1;
  }
  std::int32_t a = evaluate(left, left_env);
  std::int32_t b = evaluate(right, right_env);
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

// The functors of is/2 and the comparisons, in the order of Relation.
struct Relations {
  Functor* functors[7];
  Relations() {
    const char* names[] = {"is", "=:=", "=\\=", "<", ">", "=<", ">="};
    for (int i = 0; i < 7; ++i) functors[i] = Functor::lookup(AtomTerm::make(names[i]), 2);
  }
};

}  // namespace

int solve_arithmetic(Term* goal, Env env, Trail& trail) {
  static const Relations relations;
  if (goal->kind != TermKind::Compound) return -1;
  auto* c = static_cast<CompoundTerm*>(goal);
  Functor* f = c->functor();
  if (f->arity != 2) return -1;
  for (int i = 0; i < 7; ++i)
    if (relations.functors[i] == f) return arithmetic(static_cast<Relation>(i), c->arg(0), env, c->arg(1), env, trail);
  return -1;
}

std::span<const BuiltinRow> arithmetic_builtins() { return kArithmeticRows; }

}  // namespace prolog
