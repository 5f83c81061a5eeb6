// The engine's solver: its error state, the builtin protocol, the predicate
// table and goal nodes.
//
// A goal is solved by a tree of GoalNode objects. Each node owns one goal in
// one environment and yields one solution per call of solve(), backtracking
// on the next call. Control constructs are builtins that own sub-goal nodes;
// cut and commit travel upward as signals (GoalNode::cut, GoalNode::commit).
//
// The if-then-else commit is kept as this engine has always had it: once the
// condition of C -> T succeeds, the commit travels up through the control
// builtins of the same clause body, so every enclosing ';' drops its
// alternatives and every enclosing ',' stops retrying its left goal, up to the
// body's goal node (it never cuts the clause's own alternatives). So in
// (q, (c -> t ; e)) a failing t does not retry q. The rule file is written
// around this behaviour.
//
// Solving uses the native stack in proportion to the depth of the goal tree;
// a solve that would go deeper than the stack budget raises error 101.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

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
  kResourceError = 101,  // "<heap exhausted>": also the stack budget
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
struct TupleNode;

class BuiltinPredicate {
 public:
  BuiltinPredicate() = default;
  BuiltinPredicate(const BuiltinPredicate&) = delete;
  BuiltinPredicate& operator=(const BuiltinPredicate&) = delete;
  virtual ~BuiltinPredicate() = default;
  virtual int solve() = 0;
  virtual VariableCell* args(Trail*) { return nullptr; }
  virtual void on_cut() {}
  virtual void on_commit() {}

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

struct PredicateCursor {
  CursorKind kind = CursorKind::None;
  BuiltinFactory factory = nullptr;
  ClauseNode* clause = nullptr;
  TupleNode* tuple = nullptr;
  TupleNode* current_tuple = nullptr;  // the node whose term next_tuple returned last
  // When set, next_tuple skips tuples whose argument at key_position is not
  // this atom or integer: they cannot unify with the goal.
  Term* key = nullptr;
  int key_position = 0;

  CursorKind resolve(Term* goal, Env env);
  CursorKind resolve_stored(Term* goal, Env env);
  CursorKind resolve_by_name(AtomTerm* name, int arity);
  ClauseNode* next_clause();
  Term* next_tuple();
  void clear() { *this = PredicateCursor(); }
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

void bind_builtin_args(Term* goal, Env env, VariableCell* cells, Trail& trail);

class GoalNode {
 public:
  // Nodes come from a pool; make() takes and constructs, release() destroys
  // (undoing every binding of the node and its subtree) and gives it back.
  static GoalNode* make(Term* goal, Env env);
  static GoalNode* make(ParsedTerm& parsed) { return make(parsed.term, parsed.env); }
  static void release(GoalNode* node);

  int solve();
  static void cut(GoalNode* node);
  static void commit(GoalNode* node);

  GoalNode* parent = nullptr;
  BuiltinPredicate* owner = nullptr;

 private:
  GoalNode(Term* goal, Env env);
  ~GoalNode();
  int solve_clauses();
  [[gnu::noinline]] int solve_outermost(std::uintptr_t here);

  PredicateCursor cursor_;
  Trail trail_;
  std::uint32_t not_callable_;
  std::uint32_t active_;
  Term* goal_;
  Env goal_env_;
  Env clause_env_ = nullptr;
  std::uint32_t clause_env_count_ = 0;
  CursorKind found_kind_;
  GoalNode* child_ = nullptr;
  BuiltinPredicate* builtin_ = nullptr;
};

// Makes a sub-goal node for a control builtin from an argument cell.
GoalNode* make_subgoal(VariableCell& cell, BuiltinPredicate* owner);

// Bytes of native stack that nested solving may use below the outermost
// solve; beyond it error 101 is raised. The default suits a 512 KiB thread.
void set_solve_stack_budget(std::size_t bytes);

}  // namespace prolog
