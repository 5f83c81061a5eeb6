// Database builtins: asserta/1, assert/1, assertz/1, retract/1 and consult/1.
// Nothing they change is undone on backtracking.
#include "prolog/builtins.h"
#include "prolog/consult.h"
#include "prolog/store.h"

namespace prolog {
namespace {

bool is_callable(const Term* t) { return t->kind == TermKind::Atom || t->kind == TermKind::Compound; }

bool is_rule(const Term* t) {
  return t->kind == TermKind::Compound && t->arity() == 2 && t->name()->text() == ":-";
}

template <bool kFirst>
class Assert final : public BuiltinWithArgs<1> {
 public:
  explicit Assert(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    const char* indicator = kFirst ? "asserta/1" : "assert/1";
    Env env;
    Term* t = arg(0, env);
    if (!is_callable(t)) {
      engine_error(kTypeError, indicator);
      return 0;
    }
    Term* copy;
    int n = copy_term(t, env, &copy);
    if (n < 0) {  // more variables than a clause may have
      engine_error(kDatabaseError, indicator);
      return 0;
    }
    Term* head = copy;
    Term* body = nullptr;
    if (is_rule(copy)) {
      auto* c = static_cast<CompoundTerm*>(copy);
      head = c->arg(0);
      body = c->arg(1);
      c->clear_args();
      CompoundTerm::destroy(c);
    }
    auto count = static_cast<std::uint32_t>(n);
    int added = kFirst ? add_clause_first(g_predicates, count, head, body)
                       : add_clause_last(g_predicates, count, head, body);
    if (!added) {
      destroy_term(head);
      destroy_term(body);
    }
    return added;
  }
};

// retract(H) removes facts only, retract((H :- B)) rules only.
class Retract final : public BindingBuiltin<1> {
 public:
  explicit Retract(GoalNode*) {}
  ~Retract() override {
    undo();
    free_env(clause_env_, clause_env_count_);
  }
  int solve() override {
    if (!first_call) return 0;
    if (!started_ && !start()) return finish();
    for (;;) {
      undo();
      free_env(clause_env_, clause_env_count_);
      clause_env_ = nullptr;
      if (cursor_.kind == CursorKind::Table) {
        Term* t = cursor_.next_tuple();
        if (!t) return finish();
        if (unify_args(head_, head_env_, t, nullptr, trail_)) {
          remove_clause(g_predicates, t);
          return 1;
        }
        continue;
      }
      ClauseNode* c = cursor_.next_clause();
      if (!c) return finish();
      clause_env_count_ = c->variable_count;
      clause_env_ = new_env(clause_env_count_);
      if (!unify_args(head_, head_env_, c->head, clause_env_, trail_)) continue;
      bool match = body_ ? c->body && unify(body_, body_env_, c->body, clause_env_, trail_) : !c->body;
      if (!match) continue;
      remove_clause(g_predicates, c->head);
      return 1;
    }
  }

 private:
  bool start() {
    started_ = 1;
    Env env;
    Term* t = arg(0, env);
    if (is_rule(t)) {
      auto* c = static_cast<CompoundTerm*>(t);
      head_ = c->arg(0);
      head_env_ = env;
      body_ = c->arg(1);
      body_env_ = env;
      deref(head_, head_env_);
      if (!is_callable(head_)) return false;
    } else if (is_callable(t)) {
      head_ = t;
      head_env_ = env;
    } else {
      engine_error(kTypeError, "retract/1");
      return false;
    }
    return cursor_.resolve_stored(head_, head_env_) != CursorKind::None;
  }
  int finish() {
    first_call = 0;
    return 0;
  }
  std::uint32_t started_ = 0;
  PredicateCursor cursor_;
  Term* head_ = nullptr;
  Env head_env_ = nullptr;
  Term* body_ = nullptr;
  Env body_env_ = nullptr;
  Env clause_env_ = nullptr;
  std::uint32_t clause_env_count_ = 0;
};

class Consult final : public BuiltinWithArgs<1> {
 public:
  explicit Consult(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* f = arg(0);
    if (f->kind != TermKind::Atom) {
      engine_error(kTypeError, "consult/1");
      return 0;
    }
    consult_file(g_predicates, static_cast<AtomTerm*>(f)->text());
    if (g_engine_error.code != kEndOfFile) return 0;
    clear_engine_error();
    return 1;
  }
};

constexpr BuiltinRow kDatabaseRows[] = {
    {"asserta", 1, make_builtin<Assert<true>>},
    {"assert", 1, make_builtin<Assert<false>>},
    {"assertz", 1, make_builtin<Assert<false>>},
    {"retract", 1, make_builtin<Retract>},
    {"consult", 1, make_builtin<Consult>},
};

}  // namespace

std::span<const BuiltinRow> database_builtins() { return kDatabaseRows; }

}  // namespace prolog
