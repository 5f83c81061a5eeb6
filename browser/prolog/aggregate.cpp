// Solution aggregation builtins: group/2 (the solutions of a goal whose
// printed template is new), count/2 and is_included/2.
#include <string>
#include <unordered_set>

#include "prolog/builtins.h"
#include "prolog/writer.h"

namespace prolog {
namespace {

class Group final : public BuiltinWithArgs<2> {
 public:
  explicit Group(GoalNode*) {}
  ~Group() override { GoalNode::release(goal_); }
  int solve() override {
    if (!first_call) return 0;
    if (!goal_) {
      if (!is_callable(arg(1))) {
        engine_error(kTypeError, "group/2");
        return finish();
      }
      goal_ = make_subgoal(cells_[1], this);
    }
    return solve_subgoal(goal_);
  }
  int resume(int found) override {
    if (!found) return finish();
    // Whole texts are compared, not cut at any length or depth: a long or
    // deep common beginning is no duplicate.
    if (seen_.insert(whole_text_key(&cells_[0], nullptr, 1201)).second) return 1;
    return solve_subgoal(goal_);
  }
  GoalNode* take_child() override {
    GoalNode* t = goal_;
    goal_ = nullptr;
    return t;
  }

 private:
  int finish() {
    GoalNode::release(goal_);
    goal_ = nullptr;
    seen_.clear();
    first_call = 0;
    return 0;
  }
  GoalNode* goal_ = nullptr;
  std::unordered_set<std::string> seen_;
};

// An error raised inside the counted goal ends its solutions: the count is
// of the solutions before it, and the error stays raised, so the goals
// after count/2 fail and the query ends with the error. A count that does
// not unify keeps the error too: the error is not taken for a plain failure.
class Count final : public BindingBuiltin<2> {
 public:
  explicit Count(GoalNode*) {}
  ~Count() override { GoalNode::release(goal_); }
  int solve() override {
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    if (!is_callable(arg(0))) {
      engine_error(kTypeError, "count/2");
      return 0;
    }
    goal_ = make_subgoal(cells_[0], this);
    return solve_subgoal(goal_);
  }
  bool resumes_after_error() const override { return true; }
  int resume(int found) override {
    if (found && !error_raised()) {
      ++n_;
      return solve_subgoal(goal_);
    }
    GoalNode::release(goal_);
    goal_ = nullptr;
    IntegerTerm n(n_);
    return unify(&cells_[1], nullptr, &n, nullptr, trail_);
  }
  GoalNode* take_child() override {
    GoalNode* t = goal_;
    goal_ = nullptr;
    return t;
  }

 private:
  GoalNode* goal_ = nullptr;
  std::int32_t n_ = 0;
};

// Identity of atoms and integers: both are interned.
class IsIncluded final : public BuiltinWithArgs<2> {
 public:
  explicit IsIncluded(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* x = arg(0);
    Env env;
    Term* list = arg(1, env);
    if ((x->kind != TermKind::Atom && x->kind != TermKind::Integer) || list->kind != TermKind::Compound) return 0;
    // Brent's cycle check: a list made cyclic by unification ends the walk.
    const Term* mark = list;
    Env mark_env = env;
    std::size_t steps = 0, limit = 1;
    while (list->kind == TermKind::Compound) {
      auto* cell = static_cast<CompoundTerm*>(list);
      Term* element = cell->arg(0);
      Env element_env = env;
      deref(element, element_env);
      if (same_constant(element, x)) return 1;
      if (cell->arity() < 2) return 0;
      list = cell->arg(1);
      deref(list, env);
      if (list == mark && env == mark_env) return 0;
      if (++steps == limit) {
        mark = list;
        mark_env = env;
        steps = 0;
        limit *= 2;
      }
    }
    return 0;
  }
};

constexpr BuiltinRow kAggregateRows[] = {
    {"group", 2, make_builtin<Group>},
    {"count", 2, make_builtin<Count>},
    {"is_included", 2, make_builtin<IsIncluded>},
};

}  // namespace

std::span<const BuiltinRow> aggregate_builtins() { return kAggregateRows; }

}  // namespace prolog
