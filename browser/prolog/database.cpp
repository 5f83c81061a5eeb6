// Database builtins: asserta/1, assert/1, assertz/1, retract/1, retractall/1,
// abolish/2, clause/2, consult/1 and reconsult/1. Nothing they change is
// undone on backtracking.
#include <memory>

#include "prolog/builtins.h"
#include "prolog/consult.h"
#include "prolog/reader.h"
#include "prolog/store.h"

namespace prolog {
namespace {

// True only for a compound of arity 2 named ":-", that is (H :- B); assert splits such a term into
// head and body, retract matches its body, and reconsult's first pass takes its head.
bool is_rule(const Term* t) {
  return t->kind == TermKind::Compound && t->arity() == 2 && t->name()->text() == ":-";
}

// Removes every live clause or tuple of name/arity; the predicate stays.
void abolish_predicate(AtomTerm* name, int arity) {
  PredicateCursor cursor;
  cursor.resolve_by_name(name, arity);
  // Resolving by name passes no goal, so a table predicate yields all of its tuples rather than
  // only those matching a key; each one is removed through the walk's current node.
  if (cursor.kind == CursorKind::Table) {
    while (cursor.next_tuple()) remove_tuple_node(cursor.current_tuple());
  } else {
    while (ClauseNode* c = cursor.next_clause()) remove_clause_node(c);
  }
}

// kFirst picks add_clause_first for asserta/1 and add_clause_last otherwise; assertz/1 shares
// Assert<false>, so its errors name assert/1.
template <bool kFirst>
class Assert final : public BuiltinWithArgs<1> {
 public:
  explicit Assert(GoalNode*) {}
  // It answers at most once and keeps no bindings, so settle can mark the node deterministic and
  // fold it at once, and folding or reuse may reclaim it.
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }
  int solve() override {
    // A retry after the single answer fails at once.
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
      // Clearing the arguments first lets the ":-" shell be destroyed without destroying the head
      // and body, which now belong to the new clause.
      c->clear_args();
      CompoundTerm::destroy(c);
    }
    // n is the copy's variable count and is known here to be non-negative.
    auto count = static_cast<std::uint32_t>(n);
    int added = kFirst ? add_clause_first(g_predicates, count, head, body)
                       : add_clause_last(g_predicates, count, head, body);
    // When the store does not take the clause, the copied head and body are freed here, as nothing
    // else refers to them.
    if (!added) {
      destroy_term(head);
      destroy_term(body);
    }
    return added;
  }
};

// retract(H) removes facts only, retract((H :- B)) rules only. Its walk sees
// what its call saw: a clause or tuple removed since is still matched, and
// retracting it again succeeds.
class Retract final : public BindingBuiltin<1> {
 public:
  explicit Retract(GoalNode*) {}
  // Once cut away: it holds nothing a binding points into unless the clause
  // it matched has variables.
  bool reclaimable(const GoalNode*, Trail** own) override {
    *own = &trail_;
    return !clause_env_;
  }
  // The bindings are undone before the clause environment is freed, because the trail may point at
  // cells inside it.
  ~Retract() override {
    undo();
    free_env(clause_env_, clause_env_count_);
  }
  int solve() override {
    if (!first_call) return 0;
    // started_ marks that the walk has begun, while first_call stays set across answers so that a
    // retry continues the walk; finish clears first_call so any later retry fails.
    if (!started_) {
      started_ = 1;
      // A bad pattern, or a name/arity with no stored clauses or tuples, makes retract fail.
      if (!start() || cursor_.resolve_stored(head_, head_env_) == CursorKind::None) return finish();
    }
    for (;;) {
      // Each try first drops the previous try's bindings and environment, so backtracking into
      // retract unbinds the last answer before it looks for the next one.
      undo();
      free_env(clause_env_, clause_env_count_);
      clause_env_ = nullptr;
      if (cursor_.kind == CursorKind::Table) {
        Term* t = cursor_.next_tuple();
        if (!t) return finish();
        // Tuples carry no environment of their own, so null is passed for their side.
        if (unify_args(head_, head_env_, t, nullptr, trail_)) {
          TupleNode* n = cursor_.current_tuple();
          remove_tuple_node(n);
          // A retract is mostly backtracked into for the next tuple: its
          // ring's next node is fetched while the caller goes on.
          if (n->next) __builtin_prefetch(n->next->twin, 1);
          return 1;
        }
        continue;
      }
      ClauseNode* c = cursor_.next_clause();
      if (!c) return finish();
      clause_env_count_ = c->variable_count;
      clause_env_ = new_env(clause_env_count_);
      if (!unify_args(head_, head_env_, cursor_.clause_head(c), clause_env_, trail_)) continue;
      // A rule pattern needs a clause with a body that unifies, and a fact pattern needs a clause
      // without a body; for example, retract(p(X)) skips p(1) :- q.
      bool match = body_ ? c->body && unify(body_, body_env_, c->body, clause_env_, trail_) : !c->body;
      if (!match) continue;
      remove_clause_node(c);
      return 1;
    }
  }

 private:
  // Head and body of a rule pattern share the argument's environment. A rule pattern whose
  // dereferenced head is not callable fails without raising an error; only a non-callable plain
  // pattern raises the type error.
  bool start() {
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
    return true;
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

// The matching walk shared by retractall/1 and clause/2: a cursor over the
// predicate of a head pattern and the environment of the clause in hand.
class ClauseWalk {
 public:
  ~ClauseWalk() { release_env(); }
  // False when the head's name/arity has no stored clauses or tuples; builtins are not looked up
  // here.
  bool start(Term* head, Env env) {
    head_ = head;
    head_env_ = env;
    return cursor_.resolve_stored(head, env) != CursorKind::None;
  }
  // The next clause or tuple whose head unifies with the pattern, its
  // bindings recorded on `trail`; none at the end.
  bool next(Trail& trail, ClauseNode** clause, Term** tuple) {
    // Each call first undoes the previous match's bindings and frees its environment, so only the
    // current match's bindings are live.
    for (;;) {
      if (trail.has_entries()) trail.untrail();
      release_env();
      *clause = nullptr;
      *tuple = nullptr;
      if (cursor_.kind == CursorKind::Table) {
        Term* t = cursor_.next_tuple();
        if (!t) return false;
        if (unify_args(head_, head_env_, t, nullptr, trail)) {
          *tuple = t;
          // Kept so that retractall can remove the matched tuple through its node.
          tuple_node_ = cursor_.current_tuple();
          return true;
        }
        continue;
      }
      ClauseNode* c = cursor_.next_clause();
      if (!c) return false;
      env_count_ = c->variable_count;
      env_ = new_env(env_count_);
      if (unify_args(head_, head_env_, cursor_.clause_head(c), env_, trail)) {
        *clause = c;
        return true;
      }
    }
  }
  Env env() const { return env_; }
  TupleNode* tuple_node() const { return tuple_node_; }  // the node of the tuple next() gave
  void release_env() {
    free_env(env_, env_count_);
    env_ = nullptr;
    env_count_ = 0;
  }

 private:
  PredicateCursor cursor_;
  Term* head_ = nullptr;
  Env head_env_ = nullptr;
  Env env_ = nullptr;
  std::uint32_t env_count_ = 0;
  TupleNode* tuple_node_ = nullptr;
};

class RetractAll final : public BindingBuiltin<1> {
 public:
  explicit RetractAll(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Env env;
    Term* t = arg(0, env);
    if (!is_callable(t)) {
      engine_error(kTypeError, "retractall/1");
      return 0;
    }
    ClauseWalk walk;
    // A predicate with nothing stored still lets retractall succeed.
    if (!walk.start(t, env)) return 1;
    ClauseNode* clause;
    Term* tuple;
    // Each match's bindings are undone before it is removed, so retractall leaves the pattern's
    // variables unbound.
    while (walk.next(trail_, &clause, &tuple)) {
      undo();
      if (clause) remove_clause_node(clause);
      else remove_tuple_node(walk.tuple_node());
    }
    undo();
    return 1;
  }
};

class Abolish final : public BuiltinWithArgs<2> {
 public:
  explicit Abolish(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* name = arg(0);
    Term* arity = arg(1);
    // Both arguments must be an atom and an integer; any other kind of term fails with a type
    // error.
    if (name->kind != TermKind::Atom || arity->kind != TermKind::Integer) {
      engine_error(kTypeError, "abolish/2");
      return 0;
    }
    abolish_predicate(static_cast<AtomTerm*>(name), static_cast<IntegerTerm*>(arity)->value);
    return 1;
  }
};

class ClauseOf final : public BindingBuiltin<2> {
 public:
  explicit ClauseOf(GoalNode*) {}
  ~ClauseOf() override { undo(); }
  int solve() override {
    if (!first_call) return 0;
    // Same scheme as Retract: the walk starts once, and later retries continue it until finish
    // clears first_call.
    if (!started_) {
      started_ = 1;
      Env env;
      Term* t = arg(0, env);
      if (!is_callable(t)) {
        engine_error(kTypeError, "clause/2");
        return finish();
      }
      if (!walk_.start(t, env)) return finish();
    }
    ClauseNode* clause;
    Term* tuple;
    while (walk_.next(trail_, &clause, &tuple)) {
      // Facts and tuples have no body, so they answer with true in no environment; for example,
      // clause(p(X), B) against the fact p(1) binds X = 1 and B = true.
      Term* body = clause && clause->body ? clause->body : AtomTerm::make("true");
      Env body_env = clause && clause->body ? walk_.env() : nullptr;
      // The second argument's cell is unified with the body; if that fails, next() undoes the head
      // bindings and tries the next clause.
      if (unify(&cells_[1], nullptr, body, body_env, trail_)) return 1;
    }
    return finish();
  }

 private:
  int finish() {
    undo();
    walk_.release_env();
    first_call = 0;
    return 0;
  }
  std::uint32_t started_ = 0;
  ClauseWalk walk_;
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
    // Reading the whole file ends with the kEndOfFile code, which is cleared and counts as
    // success; any other code makes the call fail.
    consult_file(g_predicates, static_cast<AtomTerm*>(f)->text());
    if (g_engine_error.code != kEndOfFile) return 0;
    clear_engine_error();
    return 1;
  }
};

// First pass of reconsult/1: abolishes the predicate of every clause the file
// holds, up to the first clause that cannot be read.
void abolish_defined(const std::string& path) {
  // A file that cannot be opened leaves the database untouched here.
  std::unique_ptr<InStream> in = open_input_file(path);
  if (!in) return;
  while (!error_raised()) {
    ParsedTerm* parsed = nullptr;
    read_term(*in, &parsed);
    if (!parsed) break;
    // The parsed term is freed at the end of each pass of the loop, as only its head's name and
    // arity are needed.
    std::unique_ptr<ParsedTerm> owned(parsed);
    Term* head = parsed->term;
    if (is_rule(head)) head = static_cast<CompoundTerm*>(head)->arg(0);
    // An atom head abolishes name/0. Any head that is neither an atom nor a compound ends the
    // pass, so predicates defined after it are not cleared.
    if (head->kind == TermKind::Atom)
      abolish_predicate(static_cast<AtomTerm*>(head), 0);
    else if (head->kind == TermKind::Compound)
      abolish_predicate(head->name(), head->arity());
    else
      break;
  }
  // Reaching the end of the file is not an error for reconsult, so it is cleared; any other error
  // stays raised and makes Reconsult fail before consulting.
  if (g_engine_error.code == kEndOfFile) clear_engine_error();
}

class Reconsult final : public BuiltinWithArgs<1> {
 public:
  explicit Reconsult(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* f = arg(0);
    if (f->kind != TermKind::Atom) {
      engine_error(kTypeError, "reconsult/1");
      return 0;
    }
    const std::string& path = static_cast<AtomTerm*>(f)->text();
    // Every predicate is cleared before any clause is added, so clauses the file adds are never
    // removed by the file's own later clauses.
    abolish_defined(path);
    if (error_raised()) return 0;
    consult_file(g_predicates, path);
    if (g_engine_error.code != kEndOfFile) return 0;
    clear_engine_error();
    return 1;
  }
};

// Each row gives the name, the arity and the factory that makes the builtin object for a goal.
constexpr BuiltinRow kDatabaseRows[] = {
    {"asserta", 1, make_builtin<Assert<true>>},
    {"assert", 1, make_builtin<Assert<false>>},
    {"assertz", 1, make_builtin<Assert<false>>},
    {"retract", 1, make_builtin<Retract>},
    {"retractall", 1, make_builtin<RetractAll>},
    {"abolish", 2, make_builtin<Abolish>},
    {"clause", 2, make_builtin<ClauseOf>},
    {"consult", 1, make_builtin<Consult>},
    {"reconsult", 1, make_builtin<Reconsult>},
};

}  // namespace

// The rows are exposed as a span for register_builtins, which registers each row under its name
// and arity.
std::span<const BuiltinRow> database_builtins() { return kDatabaseRows; }

}  // namespace prolog
