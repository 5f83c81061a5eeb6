// Control predicates: conjunction, disjunction, if-then, cut, negation, the
// meta-calls, repeat and halt. Each is a builtin that owns its sub-goal nodes
// and answers the cut and commit signals that climb from them (engine.h
// describes the if-then commit).
#include "prolog/builtins.h"

namespace prolog {
namespace {

// A clause body is a chain of conjunctions, and one stays per level of a
// recursion that is not a last call, so the conjunction is kept small: it
// has no argument cells but reads its goals from its node's term, and it
// keeps no link to its node: until the first call right_ holds it, and from
// then on the left goal's caller is the node (the left goal is entered only
// from there, and is kept until the conjunction has no more answers).
class Conjunction final : public BuiltinPredicate {
 public:
  explicit Conjunction(GoalNode* node) : right_(node) {}
  ~Conjunction() override {
    if (!left_) return;
    GoalNode::release(right_);
    GoalNode::release(left_);
  }
  int solve() override {
    if (!first_call) return 0;
    if (!left_) {
      GoalNode* node = right_;
      right_ = nullptr;
      left_ = part(node, 0);
      return solve_subgoal(left_);
    }
    return solve_subgoal(right_);
  }
  int resume(int found) override {
    if (!right_) {  // the left goal's answer
      if (!found) return finish();
      right_ = part(left_->caller(), 1);
      return solve_subgoal(right_);
    }
    if (found) return 1;
    GoalNode::release(right_);
    right_ = nullptr;
    if (no_retry_) return finish();
    return solve_subgoal(left_);
  }
  // Signals come from a sub-goal, so the left goal is there.
  GoalNode* on_cut() override {
    if (right_) no_retry_ = 1;
    return left_->caller();
  }
  GoalNode* on_commit() override {
    if (right_) no_retry_ = 1;
    return left_->caller();
  }
  GoalNode* take_child() override {
    if (!left_) return nullptr;
    return right_ ? take(right_) : take(left_);
  }
  bool exhausted() const override {
    return left_ && right_ && right_->det() && (no_retry_ || left_->det());
  }
  bool reclaimable(const GoalNode* except, Trail**) override {
    if (!left_) return true;
    if (left_ != except && !left_->folded() && !(no_retry_ && right_ && GoalNode::fold_dead(left_)))
      return false;
    return !right_ || right_ == except || right_->folded();
  }
  bool passes_last(const GoalNode* goal) const override {
    return left_ && goal == right_ && (no_retry_ || left_->folded());
  }

 private:
  static GoalNode* take(GoalNode*& n) {
    GoalNode* t = n;
    n = nullptr;
    return t;
  }
  // A sub-goal for argument i of the node's goal, ','/2.
  GoalNode* part(GoalNode* node, int i) {
    return make_subgoal(static_cast<CompoundTerm*>(node->goal())->arg(i), node->goal_env(), this);
  }
  int finish() {
    GoalNode::release(left_);
    left_ = nullptr;
    first_call = 0;
    return 0;
  }
  std::uint32_t no_retry_ = 0;  // first: it fits beside first_call
  GoalNode* left_ = nullptr;
  GoalNode* right_;
};

class Disjunction final : public BuiltinWithArgs<2> {
 public:
  explicit Disjunction(GoalNode* node) : node_(node) {}
  ~Disjunction() override { GoalNode::release(current_); }
  int solve() override {
    if (!first_call) return 0;
    if (!current_) current_ = make_subgoal(cells_[0], this);
    return solve_subgoal(current_);
  }
  int resume(int found) override {
    if (found) return 1;
    GoalNode::release(current_);
    current_ = nullptr;
    if (no_retry_ || switched_) {
      first_call = 0;
      return 0;
    }
    current_ = make_subgoal(cells_[1], this);
    switched_ = 1;
    return solve_subgoal(current_);
  }
  GoalNode* on_cut() override {
    no_retry_ = 1;
    return node_;
  }
  GoalNode* on_commit() override {
    no_retry_ = 1;
    return node_;
  }
  GoalNode* take_child() override {
    GoalNode* t = current_;
    current_ = nullptr;
    return t;
  }
  bool exhausted() const override { return current_ && current_->det() && (switched_ || no_retry_); }
  bool reclaimable(const GoalNode* except, Trail**) override {
    return !current_ || current_ == except || current_->folded();
  }
  bool passes_last(const GoalNode* goal) const override { return goal == current_ && (switched_ || no_retry_); }

 private:
  GoalNode* node_;
  GoalNode* current_ = nullptr;
  std::uint32_t no_retry_ = 0;
  std::uint32_t switched_ = 0;
};

// The condition is solved once and never retried.
class IfThen final : public BuiltinWithArgs<2> {
 public:
  explicit IfThen(GoalNode* node) : node_(node) {}
  ~IfThen() override {
    GoalNode::release(then_);
    GoalNode::release(condition_);
  }
  int solve() override {
    if (!first_call) return 0;
    if (!condition_) {
      condition_ = make_subgoal(cells_[0], this);
      return solve_subgoal(condition_);
    }
    return solve_subgoal(then_);
  }
  int resume(int found) override {
    if (!then_) {  // the condition's answer
      if (!found) {
        GoalNode::release(condition_);
        condition_ = nullptr;
        first_call = 0;
        return 0;
      }
      GoalNode::commit(node_);
      then_ = make_subgoal(cells_[1], this);
      return solve_subgoal(then_);
    }
    if (found) return 1;
    GoalNode::release(then_);
    GoalNode::release(condition_);
    then_ = condition_ = nullptr;
    first_call = 0;
    return 0;
  }
  GoalNode* on_cut() override { return node_; }
  bool exhausted() const override { return then_ && then_->det(); }
  // The condition is never retried once the then-part runs.
  bool reclaimable(const GoalNode* except, Trail**) override {
    if (condition_ && then_ && !GoalNode::fold_dead(condition_)) return false;
    return !then_ || then_ == except || then_->folded();
  }
  bool passes_last(const GoalNode* goal) const override { return goal == then_ && condition_ && condition_->folded(); }
  GoalNode* take_child() override {
    GoalNode*& n = then_ ? then_ : condition_;
    GoalNode* t = n;
    n = nullptr;
    return t;
  }

 private:
  GoalNode* node_;
  GoalNode* condition_ = nullptr;
  GoalNode* then_ = nullptr;
};

class Cut final : public BuiltinPredicate {
 public:
  explicit Cut(GoalNode* node) : node_(node) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    GoalNode::cut(node_);
    return 1;
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }

 private:
  GoalNode* node_;
};

// call/1 runs its goal in a node with neither owner nor parent: opaque to cut.
// execute/1 owns its node and passes cuts on to the calling clause.
template <bool kPassesCut>
class MetaCall final : public BuiltinWithArgs<1> {
 public:
  explicit MetaCall(GoalNode* node) : node_(node) {}
  ~MetaCall() override { GoalNode::release(sub_); }
  int solve() override {
    if (!first_call) return 0;
    if (!sub_) sub_ = make_subgoal(cells_[0], kPassesCut ? this : nullptr);
    return solve_subgoal(sub_);
  }
  int resume(int found) override {
    if (found) return 1;
    GoalNode::release(sub_);
    sub_ = nullptr;
    first_call = 0;
    return 0;
  }
  GoalNode* on_cut() override { return kPassesCut ? node_ : nullptr; }
  bool exhausted() const override { return sub_ && sub_->det(); }
  bool reclaimable(const GoalNode* except, Trail**) override { return !sub_ || sub_ == except || sub_->folded(); }
  bool passes_last(const GoalNode* goal) const override { return goal == sub_; }
  GoalNode* take_child() override {
    GoalNode* t = sub_;
    sub_ = nullptr;
    return t;
  }

 private:
  GoalNode* node_;
  GoalNode* sub_ = nullptr;
};

class Negation final : public BuiltinWithArgs<1> {
 public:
  explicit Negation(GoalNode*) {}
  ~Negation() override { GoalNode::release(sub_); }
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    sub_ = make_subgoal(cells_[0], nullptr);
    return solve_subgoal(sub_);
  }
  int resume(int found) override {
    GoalNode::release(sub_);
    sub_ = nullptr;
    return !found && !error_raised();
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return !sub_; }
  GoalNode* take_child() override {
    GoalNode* t = sub_;
    sub_ = nullptr;
    return t;
  }

 private:
  GoalNode* sub_ = nullptr;
};

class True final : public BuiltinPredicate {
 public:
  explicit True(GoalNode*) {}
  int solve() override {
    int r = first_call;
    first_call = 0;
    return r;
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }
};

class Fail final : public BuiltinPredicate {
 public:
  explicit Fail(GoalNode*) {}
  int solve() override { return 0; }
};

class Repeat final : public BuiltinPredicate {
 public:
  explicit Repeat(GoalNode*) {}
  int solve() override { return 1; }
};

class RepeatN final : public BuiltinWithArgs<1> {
 public:
  explicit RepeatN(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    if (count_ != 0) {
      if (count_ < limit_) {
        ++count_;
        return 1;
      }
      first_call = 0;
      return 0;
    }
    Term* n = arg(0);
    if (n->kind != TermKind::Integer) {
      engine_error(kTypeError, "repeat/1");
      return 0;
    }
    limit_ = static_cast<IntegerTerm*>(n)->value;
    if (limit_ > 0) {
      count_ = 1;
      return 1;
    }
    first_call = 0;
    return 0;
  }

 private:
  std::int32_t limit_ = 0;
  std::int32_t count_ = 0;
};

class Halt final : public BuiltinPredicate {
 public:
  explicit Halt(GoalNode*) {}
  int solve() override {
    engine_error(kSystemHalt, nullptr);
    return 0;
  }
};

constexpr BuiltinRow kControlRows[] = {
    {",", 2, make_builtin<Conjunction>},
    {";", 2, make_builtin<Disjunction>},
    {"!", 0, make_builtin<Cut>},
    {"->", 2, make_builtin<IfThen>},
    {"call", 1, make_builtin<MetaCall<false>>},
    {"execute", 1, make_builtin<MetaCall<true>>},
    {"\\+", 1, make_builtin<Negation>},
    {"true", 0, make_builtin<True>},
    {"otherwise", 0, make_builtin<True>},
    {"fail", 0, make_builtin<Fail>},
    {"false", 0, make_builtin<Fail>},
    {"repeat", 0, make_builtin<Repeat>},
    {"repeat", 1, make_builtin<RepeatN>},
    {"halt", 0, make_builtin<Halt>},
    {"quit", 0, make_builtin<Halt>},
};

}  // namespace

std::span<const BuiltinRow> control_builtins() { return kControlRows; }

}  // namespace prolog
