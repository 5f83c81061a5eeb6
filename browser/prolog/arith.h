// Integer arithmetic of the engine (32-bit, wrapping).
#pragma once
#include <cstdint>

#include "prolog/terms.h"

namespace prolog {

// Marks the functors of is/2, the comparisons and the common operations so
// that solve_arithmetic and evaluate know them at once (init_engine). Until
// then solve_arithmetic answers -1 and evaluate goes by names.
void tag_arithmetic_functors();

// The value of an expression; on failure raises error 6 and returns 0.
std::int32_t evaluate(Term* term, Env env);

// A goal of is/2 or of one of the six comparisons, solved as its builtin
// solves it (is/2 records its binding on `trail`): 1 or 0, or -1 when the
// goal is none of them. The solver does such goals without a record; a
// binding of one of the `local_count` cells at `local` (the environment of
// the clause try at hand, freed with its other bindings) is not recorded.
int solve_arithmetic(Term* goal, Env env, Trail& trail, Env local = nullptr, std::uint32_t local_count = 0);

// One arithmetic goal on plain operands: `V is A op B` (op +, - or *) with V
// a variable the head and the steps before lack, which is then unbound and
// the try's own when its turn comes, or a comparison `A rel B`; A and B are
// each a variable or an integer.
struct ArithmeticStep {
  std::int32_t a = 0;  // an integer's value, or a variable's index
  std::int32_t b = 0;
  // 1..3 is/2 with +, - or *; 4..9 =:=, =\=, <, >, =<, >=.
  std::uint8_t code = 0;
  std::uint8_t target = 0;  // is/2's V: its index
  std::uint8_t variables = 0;  // kOperandA, kOperandB
};
inline constexpr std::uint8_t kOperandA = 1, kOperandB = 2;

// What a clause body opens with, worked out once when the clause is stored:
// the arithmetic steps it opens with, done by a try without walking the
// goals, and whether the body, or the rest after those steps, opens with a
// goal the solver runs as a goal of its own (neither a cut nor is/2 or a
// comparison, nor a variable that could stand for one of them; no body
// counts as such), so that nothing there is looked at.
inline constexpr int kPlannedSteps = 3;
struct BodyOpening {
  ArithmeticStep steps[kPlannedSteps];
  std::uint8_t count = 0;  // steps planned
  std::uint8_t flags = 0;  // kBodyPlain, kRestPlain
  // The body after each step; none after the body's last goal. No variable.
  Term* after[kPlannedSteps] = {};
};
inline constexpr std::uint8_t kBodyPlain = 1, kRestPlain = 2;

BodyOpening plan_body_opening(const Term* head, const Term* body);

// An operand's value; false when it is not an integer once dereferenced.
[[gnu::always_inline]] inline bool opening_operand(bool variable, std::int32_t a, Env env, std::int32_t& value) {
  if (!variable) {
    value = a;
    return true;
  }
  // Most often the cell holds an integer of its own.
  VariableCell* c = &env[a];
  if (c->bound == &c->number) {
    value = c->number.value;
    return true;
  }
  Term* t = c;
  deref(t, env);
  if (t->kind != TermKind::Integer) return false;
  value = static_cast<IntegerTerm*>(t)->value;
  return true;
}

// Does a planned step in the clause environment env: 1 or 0 as the goal
// answers, -1 (nothing done) when an operand is no integer, which the goal
// itself then evaluates, raising its error.
[[gnu::always_inline]] inline int run_arithmetic_step(const ArithmeticStep& o, Env env) {
  std::int32_t a, b;
  if (!opening_operand(o.variables & kOperandA, o.a, env, a) || !opening_operand(o.variables & kOperandB, o.b, env, b))
    return -1;
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (o.code) {
    case 1: bind_integer(&env[o.target], static_cast<std::int32_t>(ua + ub)); return 1;
    case 2: bind_integer(&env[o.target], static_cast<std::int32_t>(ua - ub)); return 1;
    case 3: bind_integer(&env[o.target], static_cast<std::int32_t>(ua * ub)); return 1;
    case 4: return a == b;
    case 5: return a != b;
    case 6: return a < b;
    case 7: return a > b;
    case 8: return a <= b;
    default: return a >= b;
  }
}

}  // namespace prolog
