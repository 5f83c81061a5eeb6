// The engine's solver: its error state, the builtin protocol, the predicate
// table and goal nodes.
//
// A goal is solved by a tree of GoalNode objects. Each node owns one goal in
// one environment and yields one solution per call of solve(), backtracking
// on the next call. Control constructs are builtins that own sub-goal nodes;
// cut and commit travel upward as signals (GoalNode::cut, GoalNode::commit).
//
// The tree lives on the heap and solving does not recurse on the native
// stack: solve() is a loop that walks down to the node being solved and back
// up with its result. A node or builtin that needs a sub-goal solved returns
// solve_subgoal(node) and gets the sub-goal's result through resume(). Only a
// solve() called from inside a builtin (a consulted directive, a foreign
// caller) nests natively; that nesting is bounded by kMaxNativeSolves.
// Depth is bounded by the engine's memory limit (error 101).
//
// The if-then-else commit is kept as this engine has always had it: once the
// condition of C -> T succeeds, the commit travels up through the control
// builtins of the same clause body, so every enclosing ';' drops its
// alternatives and every enclosing ',' stops retrying its left goal, up to the
// body's goal node (it never cuts the clause's own alternatives). So in
// (q, (c -> t ; e)) a failing t does not retry q. The rule file is written
// around this behaviour.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "prolog/limits.h"
#include "prolog/terms.h"

namespace prolog {

// The engine's error state. The culprit text is not copied.
struct EngineError {
  int raised = 0;
  int code = 0;
  const char* culprit = nullptr;
};
extern EngineError g_engine_error;

enum ErrorCode : int {
  kEndOfFile = -1,
  kScanError = 1,
  kParseError = 2,
  kExecutionError = 3,
  kTypeError = 4,
  kFileError = 5,
  kArithmeticError = 6,
  kUnexpectedValue = 7,
  kDatabaseError = 8,
  kSystemHalt = 100,
  kResourceError = 101,  // "<heap exhausted>": also the memory limit
  kInterrupt = 102,
};

int engine_error(int code, const char* culprit);
void clear_engine_error();
inline bool error_raised() { return g_engine_error.raised != 0; }
// Writes the code's text and the culprit to the error stream; clears the flag.
int report_engine_error();
const char* engine_error_text(int code);

class GoalNode;
class ClauseNode;
class RuleNode;
struct BodyOpening;
struct TupleNode;
class IndexTablePredicate;

// What solve() and resume() return besides 0 (no more solutions) and 1 (a
// solution): the node handed to solve_subgoal is to be solved next, and its
// result comes back through resume().
inline constexpr int kSolveSubgoal = 2;
int solve_subgoal(GoalNode* node);

class BuiltinPredicate {
 public:
  BuiltinPredicate() = default;
  BuiltinPredicate(const BuiltinPredicate&) = delete;
  BuiltinPredicate& operator=(const BuiltinPredicate&) = delete;
  virtual ~BuiltinPredicate() = default;
  // First call and every retry: 0, 1 or solve_subgoal(node).
  virtual int solve() = 0;
  // The result of the sub-goal last handed to solve_subgoal: 0, 1 or again
  // solve_subgoal(node).
  virtual int resume(int /*found*/) { return 0; }
  virtual VariableCell* args(Trail*) { return nullptr; }
  // The cut and commit signals: each returns the node whose owner the signal
  // goes on to (the builtin's own node to pass it on), or null to stop it.
  virtual GoalNode* on_cut() { return nullptr; }
  virtual GoalNode* on_commit() { return nullptr; }
  // Hands over one owned sub-goal node at a time (the builtin forgets it), so
  // that releasing a tree takes no native recursion; null when none is left.
  // Sub-goals are handed over newest first.
  virtual GoalNode* take_child() { return nullptr; }
  // After a success: whether a retry would give no further solution.
  virtual bool exhausted() const { return false; }
  // Whether the builtin may be given back while the bindings it made stay:
  // it holds no term or environment a binding may point into, and every
  // sub-goal it still owns other than `except` is folded (GoalNode::folded)
  // or may be folded now. Bindings on a trail of its own are named in *own.
  virtual bool reclaimable(const GoalNode* /*except*/, Trail** /*own*/) { return false; }
  // Whether the sub-goal it handed over is the last thing it does: its
  // answers are the builtin's, and it would not retry anything else.
  virtual bool passes_last(const GoalNode* /*goal*/) const { return false; }
  // Whether resume() is still called when its sub-goal ended with an engine
  // error (count/2 answers with the solutions before it); otherwise the
  // builtin is given up at once.
  virtual bool resumes_after_error() const { return false; }

  // Builtin objects are made per goal; they are recycled by size.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  std::uint32_t first_call = 1;
};

using BuiltinFactory = BuiltinPredicate* (*)(GoalNode* owner);

// A builtin with N argument cells; arg(i) is argument i dereferenced.
template <int N>
class BuiltinWithArgs : public BuiltinPredicate {
 public:
  BuiltinWithArgs() {
    for (VariableCell& c : cells_) c.set_in_builtin();
  }
  VariableCell* args(Trail*) override { return cells_; }

 protected:
  Term* arg(int i) {
    Term* t = &cells_[i];
    Env e = nullptr;
    deref(t, e);
    return t;
  }
  // Argument i dereferenced, with the environment that goes with it.
  Term* arg(int i, Env& env) {
    Term* t = &cells_[i];
    env = nullptr;
    deref(t, env);
    return t;
  }
  VariableCell cells_[N];
};

class BuiltinEntry {
 public:
  BuiltinEntry* next;
  Functor* functor;
  BuiltinFactory factory;
};

class ClausePredicate;
class ExtPredicate;

inline constexpr std::uint32_t kPredicateBuckets = 4091;

struct PredicateTable {
  BuiltinEntry* builtins[kPredicateBuckets] = {};
  ExtPredicate* tables[kPredicateBuckets] = {};
  ClausePredicate* clauses[kPredicateBuckets] = {};

  BuiltinEntry* find_builtin(Functor* f) const { return f->builtin; }
  ExtPredicate* find_table(Functor* f) const { return f->table; }
  ClausePredicate* find_clauses(Functor* f) const { return f->clauses; }
};
extern PredicateTable g_predicates;

enum class CursorKind : std::uint8_t { Builtin = 0, Clauses = 1, Table = 2, None = 3 };

// Where a walk over a stored table's tuples stands besides its next tuple.
struct TableWalk {
  TupleNode* current_tuple = nullptr;  // the node whose term next_tuple returned last
  // The last node of the list walked when the walk began: the walk ends
  // there, so tuples added since are not its to see.
  TupleNode* end = nullptr;
  // When set, next_tuple skips tuples whose argument at key_position is not
  // this atom or interned integer: they cannot unify with the goal. Stored
  // tuples hold interned integers only, so the terms compare by address.
  Term* key = nullptr;
  int key_position = 0;
  // The index whose bucket the walk follows, held (its buckets do not grow)
  // until the walk ends.
  IndexTablePredicate* index = nullptr;
};

// Every goal record holds a cursor, and most walk clauses or run a builtin:
// what one kind alone uses shares a word, and a table walk's state is apart,
// made when a table is found.
//
// A walk sees the clauses or tuples there were when it began: it ends at the
// list's last node then, and takes a node removed since (stamped later than
// `start`) as the walk would have before the removal.
struct PredicateCursor {
  PredicateCursor() = default;
  PredicateCursor(const PredicateCursor&) = delete;
  PredicateCursor& operator=(const PredicateCursor&) = delete;
  ~PredicateCursor() { drop_walk(); }
  // Takes over other's walk, leaving it cleared.
  void take(PredicateCursor& other);

  // The words first: a goal record puts fields of its own in the space
  // after the last byte.
  union {
    BuiltinFactory factory = nullptr;  // Builtin
    ClauseNode* clause;                // Clauses: the next clause to try
    TupleNode* tuple;                  // Table: the next tuple to try
  };
  union {
    TableWalk* walk = nullptr;  // a table walk (owns_walk)
    ClauseNode* last_clause;    // Clauses: where the walk ends
  };
  std::uint32_t start = 0;     // the store's removal stamp when the walk began
  CursorKind kind = CursorKind::None;
  std::uint8_t owns_walk = 0;  // walk holds a TableWalk

  TupleNode* current_tuple() const { return owns_walk ? walk->current_tuple : nullptr; }
  CursorKind resolve(Term* goal, Env env);
  CursorKind resolve_stored(Term* goal, Env env);
  CursorKind resolve_by_name(AtomTerm* name, int arity);
  // The next clause the walk sees (its head: clause_head), or none.
  ClauseNode* next_clause();
  Term* next_tuple();
  // The head of a clause as this walk sees it (a removed clause keeps it
  // for the walks begun before its removal).
  Term* clause_head(const ClauseNode* c) const;
  void clear() {
    drop_walk();
    kind = CursorKind::None;
    factory = nullptr;
  }
  void drop_walk() {
    if (owns_walk) drop_walk_slow();
  }

 private:
  void drop_walk_slow();
};

// One row of a builtin group: what register_builtin needs.
struct BuiltinRow {
  const char* name;
  int arity;
  BuiltinFactory factory;
};

int register_builtin(PredicateTable& table, int arity, const char* name, BuiltinFactory factory);
int register_builtins(std::span<const BuiltinRow> rows);
// Registers every builtin group once; later calls do nothing.
void init_engine();

void bind_builtin_args(Term* goal, Env env, VariableCell* cells);

class GoalNode {
 public:
  // Nodes come from a pool; make() takes and constructs, release() destroys
  // (undoing every binding of the node and its subtree) and gives it back.
  static GoalNode* make(Term* goal, Env env);
  static GoalNode* make(ParsedTerm& parsed) { return make(parsed.term, parsed.env); }
  static void release(GoalNode* node);

  // The next solution: 1, or 0 when there is none (or an error was raised).
  int solve();
  static void cut(GoalNode* node);
  static void commit(GoalNode* node);

  // A folded node has succeeded for good: it keeps only the bindings it
  // made in older cells and the environments those may point into, and
  // fails when retried.
  bool folded() const { return folded_ != 0; }
  // Succeeded last with nothing left to retry.
  bool det() const { return det_ != 0; }
  // What a folded node or a reused one keeps: bindings of cells older than
  // the node, and environments those may point into.
  struct Residue;
  // Folds a node that will not be retried although it has alternatives (a
  // sub-goal cut away); false when it holds what cannot be given back.
  static bool fold_dead(GoalNode* node);

  BuiltinPredicate* owner = nullptr;

  // The goal and its environment (a builtin's node keeps them as made).
  Term* goal() const { return goal_; }
  Env goal_env() const { return goal_env_; }
  // The node solve() last handed this one's answers to.
  GoalNode* caller() const { return caller_; }

 private:
  void settle();
  bool fold();
  bool fold_into_residue();
  ClauseNode* next_matching_clause(std::uintptr_t key, Term*& head);
  bool take_last_call(Term* body, Env env, const RuleNode* rule);
  static Functor* last_call_functor(Term* goal);
  void take_call(Term* body, Env env, Functor* f);
  void keep_left();
  int open_body(Term*& body, Env& env);
  int open_goals(Term*& body, Env& env, int opened);
  bool later_steps(const BodyOpening& o, Term*& body, int& opened);
  static GoalNode* tail_target(GoalNode* from, GoalNode* goal, GoalNode* top);
  bool reuse_for(GoalNode* goal, GoalNode* from);
  void drop_residue();
  void free_older_incarnations(std::uint32_t cells);
  void free_last_env(std::uint32_t cells);
  inline bool refers_into_older(SerialKey from, SerialKey end, bool& bound_in, std::uint32_t cells);
  void forget_bindings_in(SerialKey from, SerialKey end);
  // The key of the first cell serial made for this node.
  SerialKey serial0_key() const { return SerialKey{serial0_high_} << 48 | SerialKey{serial0_low_} << 16; }

  GoalNode(Term* goal, Env env);
  ~GoalNode();
  static void destroy(GoalNode* node);
  int run(GoalNode*& cur, int r);
  int enter();
  int resume(int found);
  int resume_body(int found);
  bool left_done();
  int builtin_result(int r);
  int next_clause();
  int abandon();

  // A record stays per level of a recursion that is not a last call, so the
  // flags and counts fill the cursor's and the trail's tail padding.
  [[no_unique_address]] PredicateCursor cursor_;
  CursorKind found_kind_;
  std::uint8_t more_ = 0;  // a clause after the one in hand may match
  [[no_unique_address]] Trail trail_;
  std::uint8_t active_ : 1;
  std::uint8_t entered_ : 1 = 0;
  std::uint8_t det_ : 1 = 0;     // succeeded with nothing left to retry
  std::uint8_t folded_ : 1 = 0;
  std::uint8_t body_ : 1 = 0;    // a clause body or a goal of it: caller_ is its clause node
  std::uint8_t no_retry_ : 1 = 0;  // a cut or commit came from B: A is not retried
  std::uint8_t not_callable_ : 1 = 0;
  std::uint16_t serial0_high_;  // serial0_key(), the serial's 48 bits
  std::uint32_t serial0_low_;
  Term* goal_;
  Env goal_env_;
  Env clause_env_ = nullptr;  // its size is its first cell's (env_size)
  GoalNode* child_ = nullptr;
  // While a clause node runs a body (A, B) itself: B, in clause_env_, and
  // once A has answered, A's node, kept to be retried while B runs (child_).
  Term* rest_ = nullptr;
  GoalNode* left_ = nullptr;
  BuiltinPredicate* builtin_ = nullptr;
  GoalNode* caller_ = nullptr;  // the node solve() returns to from this one
  Residue* residue_ = nullptr;  // what folded sub-goals and earlier goals left
};

// Makes a sub-goal node for a control builtin from an argument cell, or from
// a term in an environment.
GoalNode* make_subgoal(VariableCell& cell, BuiltinPredicate* owner);
GoalNode* make_subgoal(Term* t, Env e, BuiltinPredicate* owner);

// The engine's memory limit: bytes of goal records, builtin records, trail
// chunks and environments in use at once. A solve that passes it raises
// error 101 and gives its records back. The default is 1 GiB.
void set_memory_limit(std::size_t bytes);
std::size_t memory_limit();
// The most sub-goals one outermost solve() may enter before it stops with
// error 102; unlimited by default. For callers that must bound their time.
void set_step_limit(std::uint64_t steps);
// Whether a goal is being solved (a GoalNode::solve is running).
bool solving();

}  // namespace prolog
