// The solver: error state, predicate table and cursors, builtin registration
// and goal nodes.
#include "prolog/engine.h"

#include <malloc.h>

#include <new>
#include <vector>

#include "prolog/arith.h"
#include "prolog/builtins.h"
#include "prolog/pool.h"
#include "prolog/store.h"
#include "prolog/streams.h"

namespace prolog {

EngineError g_engine_error;
PredicateTable g_predicates;

namespace {

RawPool g_goal_pool(sizeof(GoalNode));

// Builtin objects are recycled by size class (16-byte steps up to 512).
constexpr std::size_t kBuiltinClasses = 32;
struct FreeObject {
  FreeObject* next;
};
FreeObject* g_builtin_free[kBuiltinClasses + 1];

std::size_t g_memory_limit = std::size_t{1} << 30;
std::size_t g_live_goals = 0;  // goal records made and not yet given back
// Memory ran out (the limit, or the heap refused): the solver's pools go back
// to the heap once no goal record is live (give_back_solver_memory).
bool g_give_back = false;
std::uint64_t g_step_limit = ~std::uint64_t{0};
std::uint64_t g_steps = 0;      // sub-goals entered by the outermost solve()
int g_native_solves = 0;        // solve() calls running at once
GoalNode* g_subgoal = nullptr;  // what solve_subgoal handed over last

// Nodes waiting to be destroyed by release(), children above their parents,
// linked through their caller_ (a node being destroyed answers no one): so
// releasing a tree takes no memory, whatever its depth, as after the heap
// refused more.
GoalNode* g_release_top = nullptr;
bool g_releasing = false;

// Environments a folded or reused node keeps, in chunks that grow from 2 to
// 6 and 14 (a last call whose environments must stay keeps one per level).
// An environment's size is its own (env_size).
struct KeptChunk {
  KeptChunk* next;
  std::uint16_t used;
  std::uint8_t size_class;
  Env* envs() { return reinterpret_cast<Env*>(this + 1); }
};
constexpr std::uint16_t kKeptCapacity[] = {2, 6, 14};
RawPool g_kept_pools[] = {RawPool(sizeof(KeptChunk) + 2 * sizeof(Env)), RawPool(sizeof(KeptChunk) + 6 * sizeof(Env)),
                          RawPool(sizeof(KeptChunk) + 14 * sizeof(Env))};

// Scratch of fold and reuse: the bindings that stay, the nodes given back.
std::vector<VariableCell*> g_roots;
std::vector<GoalNode*> g_chain;

// Cell serials grow with time; differences of their keys tell age across a
// wrap.
inline bool older(SerialKey key, SerialKey key0) { return static_cast<std::int64_t>(key - key0) < 0; }
inline bool in_range(SerialKey key, SerialKey from, SerialKey end) { return key - from < end - from; }

// Whether a bound cell refers to a cell or a structure in an environment of
// serials [from, end).
[[gnu::always_inline]] inline bool refers_into(const VariableCell* c, SerialKey from, SerialKey end) {
  const Term* t = c->bound;
  if (!t) return false;
  if (t->kind == TermKind::Cell) return in_range(static_cast<const VariableCell*>(t)->serial_key(), from, end);
  return t->kind == TermKind::Compound && c->bound_env && in_range(c->bound_env->serial_key(), from, end);
}

// A cell bound to a cell of serials [from, end) that is bound in turn is
// bound to where that chain ends instead, when the end lies outside: the same
// value, and nothing left pointing into the range. The chain's bindings were
// all made after the cell's own, so they are undone no later than it.
[[gnu::always_inline]] inline void shorten(VariableCell* c, SerialKey from, SerialKey end) {
  Term* t = c->bound;
  if (!t || t->kind != TermKind::Cell || !in_range(static_cast<VariableCell*>(t)->serial_key(), from, end)) return;
  Env e = c->bound_env;
  deref(t, e);
  if (t->kind == TermKind::Cell && in_range(static_cast<VariableCell*>(t)->serial_key(), from, end)) return;
  bind_cell(c, t, e);
}

// A list of kept environments that joins another in constant time.
struct EnvList {
  KeptChunk* head = nullptr;  // where the next one goes
  KeptChunk* tail = nullptr;
  // Inlined: a last call whose environment must stay pushes one per level.
  [[gnu::always_inline]] void push(Env env) {
    if (!env) return;
    if (!head || head->used == kKeptCapacity[head->size_class]) grow();
    head->envs()[head->used++] = env;
  }
  void grow() {
    std::uint8_t k = head ? static_cast<std::uint8_t>(head->size_class + (head->size_class < 2)) : 0;
    g_engine_bytes += g_kept_pools[k].object_size();
    head = new (g_kept_pools[k].take()) KeptChunk{head, 0, k};
    if (!tail) tail = head;
  }
  void take(EnvList& other) {
    if (!other.head) return;
    if (tail) {
      tail->next = other.head;
    } else {
      head = other.head;
    }
    tail = other.tail;
    other.head = other.tail = nullptr;
  }
  void free() {
    while (head) {
      KeptChunk* next = head->next;
      for (std::uint16_t i = 0; i < head->used; ++i) free_env(head->envs()[i]);
      RawPool& pool = g_kept_pools[head->size_class];
      g_engine_bytes -= pool.object_size();
      pool.give(head);
      head = next;
    }
    tail = nullptr;
  }
};

}  // namespace

struct GoalNode::Residue {
  [[no_unique_address]] Trail trail;  // bindings of cells older than the node
  // A binding on the trail ties a compound in the kept environments: they
  // stay while the trail does (free_older_incarnations need not look).
  std::uint8_t pinned = 0;
  // The kept environments' serial keys lie below envs_end() (a serial's 48
  // bits, in the trail's tail padding).
  std::uint16_t envs_end_high = 0;
  std::uint32_t envs_end_low = 0;
  EnvList envs;
  // The environment of the goal before a last call taken over, while it is
  // all the residue keeps (no binding, nothing in envs): freed once the next
  // clause is chosen for good and nothing refers into it (free_last_env).
  Env last_env = nullptr;

  SerialKey envs_end() const { return SerialKey{envs_end_high} << 48 | SerialKey{envs_end_low} << 16; }
  void set_envs_end(SerialKey k) {
    envs_end_high = static_cast<std::uint16_t>(k >> 48);
    envs_end_low = static_cast<std::uint32_t>(k >> 16);
  }

  // Hands every kept environment over to `into`.
  void take_envs(EnvList& into) {
    into.take(envs);
    into.push(last_env);
    last_env = nullptr;
  }
  void free_envs() {
    envs.free();
    free_env(last_env);
    last_env = nullptr;
  }
};

// A level of recursion keeps a goal record, and a folded node a residue:
// their serials fill padding rather than adding words.
static_assert(sizeof(GoalNode) == 136, "a goal record is 136 bytes");
static_assert(sizeof(GoalNode::Residue) == 56, "a residue is seven words");

namespace {
RawPool g_residue_pool(sizeof(GoalNode::Residue));
void absorb(GoalNode* stub, GoalNode::Residue* res, EnvList& envs, SerialKey s0);
}  // namespace

int engine_error(int code, const char* culprit) {
  g_engine_error.raised = 1;
  g_engine_error.code = code;
  g_engine_error.culprit = culprit;
  return code;
}

void clear_engine_error() { g_engine_error.raised = 0; }

const char* engine_error_text(int code) {
  switch (code) {
    case -1: return "<end of file>";
    case 1: return "<scan error>";
    case 2: return "<parse error>";
    case 3: return "<execution error>";
    case 4: return "<type error>";
    case 5: return "<file error>";
    case 6: return "<arithmetic error>";
    case 7: return "<unexpected value>";
    case 8: return "<database error>";
    case 100: return "<system halt>";
    case 101: return "<heap exhausted>";
    case 102: return "<interrupt>";
    default: return nullptr;
  }
}

int report_engine_error() {
  if (!g_engine_error.raised) return 0;
  OutStream& err = *EngineStreams::get().error;
  if (const char* text = engine_error_text(g_engine_error.code)) err << text << '\n';
  if (g_engine_error.culprit) err << g_engine_error.culprit << '\n';
  err.flush();
  clear_engine_error();
  return 1;
}

void* BuiltinPredicate::operator new(std::size_t size) {
  std::size_t c = (size + 15) / 16;
  void* p;
  if (c <= kBuiltinClasses && g_builtin_free[c]) {
    p = g_builtin_free[c];
    g_builtin_free[c] = g_builtin_free[c]->next;
  } else {
    p = ::operator new(c * 16);
  }
  g_engine_bytes += c * 16;
  return p;
}

void BuiltinPredicate::operator delete(void* p, std::size_t size) {
  std::size_t c = (size + 15) / 16;
  g_engine_bytes -= c * 16;
  if (c > kBuiltinClasses) {
    ::operator delete(p);
    return;
  }
  auto* f = static_cast<FreeObject*>(p);
  f->next = g_builtin_free[c];
  g_builtin_free[c] = f;
}

namespace {

Functor* goal_functor(Term* goal) {
  if (goal->kind == TermKind::Atom) return static_cast<AtomTerm*>(goal)->functor();
  if (goal->kind == TermKind::Compound) return static_cast<CompoundTerm*>(goal)->functor();
  return nullptr;
}

RawPool g_walk_pool(sizeof(TableWalk));

TableWalk* new_walk() {
  void* p = g_walk_pool.take();
  g_engine_bytes += sizeof(TableWalk);
  return new (p) TableWalk;
}

// An index walk that has come to its end lets the index's buckets grow.
inline void let_go(TableWalk& w) {
  if (w.index) {
    --w.index->walkers;
    w.index = nullptr;
  }
}

[[gnu::always_inline]] inline CursorKind resolve_stored_functor(PredicateCursor& c, Functor* f, Term* goal, Env env) {
  c.start = g_removals;
  if (ExtPredicate* t = g_predicates.find_table(f)) {
    c.walk = new_walk();
    c.owns_walk = 1;
    TupleNode* first = goal ? t->candidates(goal, env, &c) : t->candidates_of_all(&c);
    if (first) {
      c.tuple = first;
      return c.kind = CursorKind::Table;
    }
    c.drop_walk();
  }
  if (ClausePredicate* p = g_predicates.find_clauses(f)) {
    if (p->live) {
      c.clause = p->live;
      c.last_clause = p->last;
      return c.kind = CursorKind::Clauses;
    }
  }
  return c.kind = CursorKind::None;
}

}  // namespace

void PredicateCursor::drop_walk_slow() {
  let_go(*walk);
  g_walk_pool.give(walk);
  g_engine_bytes -= sizeof(TableWalk);
  walk = nullptr;
  owns_walk = 0;
}

void PredicateCursor::take(PredicateCursor& other) {
  clear();
  kind = other.kind;
  start = other.start;
  factory = other.factory;
  owns_walk = other.owns_walk;
  if (owns_walk) walk = other.walk;
  else last_clause = other.last_clause;
  other.owns_walk = 0;
  other.walk = nullptr;
  other.clear();
}

CursorKind PredicateCursor::resolve(Term* goal, Env env) {
  clear();
  Functor* f = goal_functor(goal);
  if (!f) return kind;
  if (BuiltinEntry* e = g_predicates.find_builtin(f)) {
    factory = e->factory;
    return kind = CursorKind::Builtin;
  }
  return resolve_stored_functor(*this, f, goal, env);
}

CursorKind PredicateCursor::resolve_stored(Term* goal, Env env) {
  clear();
  Functor* f = goal_functor(goal);
  if (!f) return kind;
  return resolve_stored_functor(*this, f, goal, env);
}

CursorKind PredicateCursor::resolve_by_name(AtomTerm* name, int arity) {
  clear();
  return resolve_stored_functor(*this, Functor::lookup(name, arity), nullptr, nullptr);
}

Term* PredicateCursor::clause_head(const ClauseNode* c) const { return seen_head(c, start); }

ClauseNode* PredicateCursor::next_clause() {
  if (kind != CursorKind::Clauses) return nullptr;
  while (clause) {
    ClauseNode* c = clause;
    clause = c == last_clause ? nullptr : c->next;
    if (seen_head(c, start)) return c;
  }
  kind = CursorKind::None;
  return nullptr;
}

Term* PredicateCursor::next_tuple() {
  if (kind != CursorKind::Table) return nullptr;
  TableWalk& w = *walk;
  while (tuple) {
    TupleNode* t = tuple;
    tuple = t == w.end ? nullptr : t->next;
    Term* term = seen_term(t, start);
    if (term && (!w.key || static_cast<CompoundTerm*>(term)->arg(w.key_position) == w.key)) {
      w.current_tuple = t;
      // A keyed walk steps over the other keys' tuples now, through a small
      // table's list or a bucket alike, so that the last match leaves no
      // retry behind.
      if (w.key)
        while (tuple && !walk_takes(w, tuple, start)) tuple = tuple == w.end ? nullptr : tuple->next;
      if (!tuple) let_go(w);
      // The tuples of a table lie apart in memory, and so do the atoms and
      // integers they hold. While the caller works on this one, the walk
      // fetches ahead in stages, each from what the call before fetched:
      // the first arguments of the next term, the term after it and the
      // node after that.
      if (TupleNode* n = tuple) {
        if (Term* next_term = n->term; next_term && next_term->kind == TermKind::Compound) {
          auto* c = static_cast<CompoundTerm*>(next_term);
          Term* const* a = c->args();
          for (int i = 0, k = c->arity() < 3 ? c->arity() : 3; i < k; ++i) __builtin_prefetch(a[i]);
        }
        if (TupleNode* n2 = n->next) {
          __builtin_prefetch(n2->term);
          __builtin_prefetch(n2->next);
        }
      }
      return term;
    }
  }
  let_go(w);
  kind = CursorKind::None;
  return nullptr;
}

int register_builtin(PredicateTable& table, int arity, const char* name, BuiltinFactory factory) {
  AtomTerm* atom = AtomTerm::make(name);
  Functor* f = Functor::lookup(atom, arity);
  if (table.find_table(f) || table.find_clauses(f)) {
    engine_error(kDatabaseError, nullptr);
    return 0;
  }
  BuiltinEntry*& head = table.builtins[f->hash % kPredicateBuckets];
  head = new BuiltinEntry{head, f, factory};
  f->builtin = head;  // the newest entry is the one found
  return 1;
}

int register_builtins(std::span<const BuiltinRow> rows) {
  int all = 1;
  for (const BuiltinRow& r : rows)
    if (!register_builtin(g_predicates, r.arity, r.name, r.factory)) all = 0;
  return all;
}

namespace {
AtomTerm* g_cut_atom = nullptr;        // "!"
Functor* g_conjunction = nullptr;      // ','/2
}  // namespace

void init_engine() {
  static bool done = false;
  if (done) return;
  done = true;
  g_cut_atom = AtomTerm::make("!");
  g_conjunction = Functor::lookup(AtomTerm::make(","), 2);
  tag_arithmetic_functors();
  register_builtin_groups();
}

// The cells are the builtin's own and newer than its goal record: their
// bindings need no trail entry, as the builtin goes with the record.
void bind_builtin_args(Term* goal, Env env, VariableCell* cells) {
  if (goal->kind != TermKind::Compound || !cells) return;
  auto* g = static_cast<CompoundTerm*>(goal);
  int n = g->arity();
  for (int i = 0; i < n; ++i) {
    Term* t = g->arg(i);
    if (t->kind == TermKind::Anonymous) continue;
    Env e = env;
    deref(t, e);
    bind_cell(&cells[i], t, e);
  }
}

GoalNode* GoalNode::make(Term* goal, Env env) {
  void* mem = g_goal_pool.take();
  GoalNode* node;
  try {
    node = new (mem) GoalNode(goal, env);
  } catch (...) {  // its builtin or table walk refused by the heap
    g_goal_pool.give(mem);
    throw;
  }
  g_engine_bytes += sizeof(GoalNode);
  ++g_live_goals;
  return node;
}

namespace {

// After memory ran out, once no goal record is live: the solver's records
// are all free, so their pools' blocks, the free builtin objects and the
// scratch lists go back to the heap, and the heap gives what it can back to
// the system. The count of records in use starts again from 0, as anything
// lost when the heap refused in the middle of a step is gone with its block.
void give_back_solver_memory() {
  g_give_back = false;
  g_goal_pool.release_blocks();
  g_residue_pool.release_blocks();
  g_walk_pool.release_blocks();
  for (RawPool& p : g_kept_pools) p.release_blocks();
  release_environment_and_trail_blocks();
  for (FreeObject*& head : g_builtin_free)
    while (FreeObject* f = head) {
      head = f->next;
      ::operator delete(f);
    }
  std::vector<VariableCell*>().swap(g_roots);
  std::vector<GoalNode*>().swap(g_chain);
  g_engine_bytes = 0;
  malloc_trim(0);
}

}  // namespace

// Destroys a node whose sub-goals are gone and gives its record back.
void GoalNode::destroy(GoalNode* n) {
  n->~GoalNode();
  g_goal_pool.give(n);
  g_engine_bytes -= sizeof(GoalNode);
  if (--g_live_goals == 0 && g_give_back) give_back_solver_memory();
}

// Destroys children before their parents, as a recursive release would: a
// child's trail may hold cells of its ancestors' environments and builtins.
void GoalNode::release(GoalNode* node) {
  if (!node) return;
  if (!node->child_ && !node->left_ && !node->builtin_ && !g_releasing) {
    // A node with no sub-goal: nothing to order.
    destroy(node);
    return;
  }
  node->caller_ = g_release_top;
  g_release_top = node;
  if (g_releasing) return;  // a builtin's destructor inside the loop below
  g_releasing = true;
  while (GoalNode* n = g_release_top) {
    GoalNode* child = n->child_;
    if (child) {
      n->child_ = nullptr;
    } else if ((child = n->left_)) {
      n->left_ = nullptr;
    } else if (n->builtin_) {
      child = n->builtin_->take_child();
    }
    if (child) {
      child->caller_ = g_release_top;
      g_release_top = child;
      continue;
    }
    g_release_top = n->caller_;
    destroy(n);
  }
  g_releasing = false;
}

int solve_subgoal(GoalNode* node) {
  g_subgoal = node;
  return kSolveSubgoal;
}

GoalNode* make_subgoal(VariableCell& cell, BuiltinPredicate* owner) { return make_subgoal(&cell, nullptr, owner); }

GoalNode* make_subgoal(Term* t, Env e, BuiltinPredicate* owner) {
  deref(t, e);
  GoalNode* node = GoalNode::make(t, e);
  node->owner = owner;
  return node;
}

GoalNode::GoalNode(Term* goal, Env env)
    : serial0_high_(static_cast<std::uint16_t>(g_cell_serial >> 32)),
      serial0_low_(static_cast<std::uint32_t>(g_cell_serial)),
      goal_(goal),
      goal_env_(env) {
  // The cursor starts cleared; what follows is PredicateCursor::resolve.
  Functor* f;
  if (goal->kind == TermKind::Compound) {
    f = static_cast<CompoundTerm*>(goal)->functor();
  } else if (goal->kind == TermKind::Atom) {
    f = static_cast<AtomTerm*>(goal)->functor();
  } else {
    not_callable_ = 1;
    active_ = 0;
    found_kind_ = CursorKind::None;
    return;
  }
  not_callable_ = 0;
  active_ = 1;
  if (BuiltinEntry* e = g_predicates.find_builtin(f)) {
    cursor_.factory = e->factory;
    found_kind_ = cursor_.kind = CursorKind::Builtin;
    builtin_ = cursor_.factory(this);
    bind_builtin_args(goal, env, builtin_->args(&trail_));
    return;
  }
  found_kind_ = resolve_stored_functor(cursor_, f, goal, env);
}

GoalNode::~GoalNode() {
  // The trail goes before the builtin: it may record the builtin's own cells.
  release(child_);
  release(left_);
  if (trail_.has_entries()) trail_.untrail();
  drop_residue();
  delete builtin_;
  free_env(clause_env_);
}

// Undoes the bindings the residue keeps and frees its environments.
void GoalNode::drop_residue() {
  if (!residue_) return;
  if (residue_->trail.has_entries()) residue_->trail.untrail();
  residue_->free_envs();
  residue_->~Residue();
  g_residue_pool.give(residue_);
  g_engine_bytes -= sizeof(Residue);
  residue_ = nullptr;
}

void set_memory_limit(std::size_t bytes) { g_memory_limit = bytes; }
void set_step_limit(std::uint64_t steps) { g_step_limit = steps; }
std::size_t memory_limit() { return g_memory_limit; }
bool solving() { return g_native_solves > 0; }

namespace {

// Memory ran out: error 101, and the solver's pools go back to the heap once
// the goal's records are given back.
void memory_exhausted(const char* culprit) {
  engine_error(kResourceError, culprit);
  g_give_back = true;
}

void limit_exceeded() { memory_exhausted("memory limit exceeded"); }

}  // namespace

// The solving loop. cur is the node being solved; each node solve_subgoal
// hands over gets cur as its caller, and a result climbs back to the caller's
// resume() until it reaches this node.
//
// When the heap refuses memory (std::bad_alloc from a record, a term, a
// builtin's own), the goal ends with error 101 as at the memory limit: the
// node that was being solved gives up what it holds, and the result climbs
// to this node with the error raised, each node on the way giving up its
// records. A step cut short by the refusal may leave a binding without its
// trail entry or a record lost to its pool: both go with the goal (the
// query's cells and the records' pools), never into the next goal.
int GoalNode::solve() {
  if (g_native_solves >= kMaxNativeSolves && !error_raised())
    engine_error(kResourceError, "solving nested too deeply");
  if (g_native_solves++ == 0) g_steps = 0;
  GoalNode* cur = this;
  int r = 0;
  bool entered = false;
  for (;;) {
    try {
      if (!entered) {
        entered = true;
        r = enter();
      } else if (cur != this) {
        // Climbing after a refusal: the caller is told of the failure.
        cur = cur->caller_;
        r = cur->resume(0);
      }
      r = run(cur, r);
      break;
    } catch (const std::bad_alloc&) {
      memory_exhausted("out of memory");
      cur->abandon();
      r = 0;
      if (cur == this) break;
    }
  }
  --g_native_solves;
  return r;
}

int GoalNode::run(GoalNode*& cur, int r) {
  for (;;) {
    if (r == kSolveSubgoal) {
      GoalNode* next = g_subgoal;
      GoalNode* target = nullptr;
      // A last call replaces the goal of the clause node it ends.
      if (!next->entered_ && next->found_kind_ == CursorKind::Clauses && !error_raised())
        target = tail_target(cur, next, this);
      if (target && target->reuse_for(next, cur)) {
        cur = target;
      } else {
        next->caller_ = cur;
        cur = next;
      }
      if (g_engine_bytes > g_memory_limit && !error_raised()) limit_exceeded();
      if (++g_steps > g_step_limit && !error_raised()) engine_error(kInterrupt, "step limit reached");
      r = cur->enter();
      continue;
    }
    if (cur == this) return r;
    if (r == 1 && !error_raised()) cur->settle();
    cur = cur->caller_;
    r = cur->resume(r);
  }
}

// After an error: everything the node holds goes, and it fails for good.
int GoalNode::abandon() {
  if (trail_.has_entries()) trail_.untrail();
  drop_residue();
  free_env(clause_env_);
  clause_env_ = nullptr;
  release(child_);
  child_ = nullptr;
  release(left_);
  left_ = nullptr;
  rest_ = nullptr;
  delete builtin_;
  builtin_ = nullptr;
  active_ = 0;
  return 0;
}

int GoalNode::builtin_result(int r) {
  if (r) return r;
  if (trail_.has_entries()) trail_.untrail();
  delete builtin_;
  builtin_ = nullptr;
  active_ = 0;
  return 0;
}

// A first call or a retry.
int GoalNode::enter() {
  entered_ = 1;
  if (!active_) {
    if (not_callable_) engine_error(kTypeError, nullptr);
    return 0;
  }
  if (error_raised()) return abandon();
  switch (found_kind_) {
    case CursorKind::Builtin:
      return builtin_result(builtin_->solve());
    case CursorKind::Table:
      for (;;) {
        if (trail_.has_entries()) trail_.untrail();
        Term* t = cursor_.next_tuple();
        if (!t) {
          active_ = 0;
          return 0;
        }
        if (unify_tuple(goal_, goal_env_, t, trail_)) return 1;
      }
    case CursorKind::Clauses:
      if (child_) return solve_subgoal(child_);
      return next_clause();
    case CursorKind::None:
      break;
  }
  return 0;
}

// The result of the sub-goal this node handed over.
int GoalNode::resume(int found) {
  if (error_raised()) {
    if (found_kind_ == CursorKind::Builtin && builtin_ && builtin_->resumes_after_error())
      return builtin_result(builtin_->resume(found));
    return abandon();
  }
  if (found_kind_ == CursorKind::Builtin) return builtin_result(builtin_->resume(found));
  if (rest_) return resume_body(found);
  if (found) return 1;
  release(child_);
  child_ = nullptr;
  return next_clause();
}

// A body (A, B) run by its clause node, as the conjunction would run it: the
// answer of A (no left_ yet) or of B.
int GoalNode::resume_body(int found) {
  if (!left_) {
    if (found) {
      left_ = child_;
      child_ = nullptr;
      Term* b = rest_;
      Env e = clause_env_;
      deref(b, e);
      Functor* f;
      if (left_->folded_ && !(more_ && cursor_.kind == CursorKind::Clauses) && !error_raised() &&
          (f = last_call_functor(b))) {
        // B is the clause's last call: this node takes it over, as it would
        // a body of one call, with A's residue.
        keep_left();
        rest_ = nullptr;
        take_call(b, e, f);
        if (g_engine_bytes > g_memory_limit) {
          limit_exceeded();
          return abandon();
        }
        if (++g_steps > g_step_limit) {
          engine_error(kInterrupt, "step limit reached");
          return abandon();
        }
        return next_clause();
      }
      child_ = make_subgoal(b, e, nullptr);
      child_->body_ = 1;
      return solve_subgoal(child_);
    }
  } else {
    if (found) return 1;
    release(child_);
    child_ = nullptr;
    if (!no_retry_) {
      child_ = left_;
      left_ = nullptr;
      return solve_subgoal(child_);
    }
  }
  release(child_);
  child_ = nullptr;
  release(left_);
  left_ = nullptr;
  rest_ = nullptr;
  no_retry_ = 0;
  return next_clause();
}

// Whether A of a body (A, B) its clause node runs is done with for good: B
// runs, and A is folded or cut away.
bool GoalNode::left_done() {
  if (!rest_) return true;
  return left_ && (left_->folded_ || (no_retry_ && fold_dead(left_)));
}

namespace {

// The key of a goal's first argument (first_argument_key); null when any
// clause head may match it. The argument, dereferenced, is left in first
// (null for an atom goal).
ArgumentKey goal_key(Term* goal, Env goal_env, Term*& first, Env& first_env) {
  first = nullptr;
  if (goal->kind != TermKind::Compound) return 0;
  first = static_cast<CompoundTerm*>(goal)->arg(0);
  first_env = goal_env;
  deref(first, first_env);
  return first_argument_key(first);
}

// Whether a clause head's first argument can unify with the goal's, judged
// by their keys: a clause that cannot match is passed over before its
// environment is made. Unification decides the rest.
inline bool key_may_match(ArgumentKey goal_key, const ClauseNode* c) {
  return !goal_key || !c->key || goal_key == c->key;
}

// How many clauses that cannot match the walk looks past for one that may,
// after the clause it takes; beyond them it assumes one may.
constexpr int kClauseLookahead = 4;

}  // namespace

int GoalNode::next_clause() {
  // Once the last try's bindings are undone, the goal's first argument stays
  // what it is for the whole walk: each try undoes its own.
  if (trail_.has_entries()) trail_.untrail();
  Term* first;
  Env first_env;
  ArgumentKey key = goal_key(goal_, goal_env_, first, first_env);
  for (;;) {
    if (trail_.has_entries()) trail_.untrail();
    free_env(clause_env_);
    clause_env_ = nullptr;
    Term* head;
    ClauseNode* c = next_matching_clause(key, head);
    if (!c) {
      active_ = 0;
      return 0;
    }
    const std::uint32_t count = c->variable_count;
    clause_env_ = new_env(count);
    const HeadOp* code = c->body ? static_cast<RuleNode*>(c)->head_code : nullptr;
    if (code ? !unify_head_code(goal_, goal_env_, code, clause_env_, count, trail_, first, first_env)
             : !unify_head(goal_, goal_env_, head, clause_env_, count, trail_, first, first_env,
                           c->fresh_arguments))
      continue;
    Term* body = c->body;
    Env body_env = clause_env_;
    // Cuts and arithmetic that open the body are done here: a cut drops the
    // clause's alternatives, a failed test tries the next clause, and each
    // goal with its conjunction counts as the goals they would have been.
    // Arithmetic planned when the clause was stored goes first; a body known
    // to open with another goal is not looked at. An error raised by an
    // earlier head leaves the body unopened, planned or not.
    int opened = 1;
    if (body) {
      auto* rule = static_cast<RuleNode*>(c);
      const BodyOpening& o = rule->opening;
      if (!(o.flags & kBodyPlain)) {
        // Each step done stands for its goal; one left undone (-1) is left
        // to open_goals, which evaluates it.
        bool rest_plain = false;
        if (o.count && !error_raised()) {
          int r = run_arithmetic_step(o.steps[0], clause_env_);
          if (r >= 0) {
            opened = r;
            body = o.after[0];
            g_steps += body ? 2 : 1;
            if (g_steps > g_step_limit) engine_error(kInterrupt, "step limit reached");
            if (o.count == 1) rest_plain = o.flags & kRestPlain;
            else if (r == 1 && !error_raised()) rest_plain = later_steps(o, body, opened);
          }
        }
        if (!rest_plain) opened = open_goals(body, body_env, opened);
      }
    }
    if (error_raised()) return abandon();
    if (opened == 0) continue;
    if (residue_ && !more_) {
      // A fact's variables are all the head's.
      std::uint32_t head_cells = c->body ? static_cast<RuleNode*>(c)->head_cells : count;
      if (residue_->envs.head) {
        free_older_incarnations(head_cells);
      } else if (residue_->last_env) {
        free_last_env(head_cells);
      }
    }
    if (!body) return 1;
    if (!more_ && take_last_call(body, body_env, static_cast<RuleNode*>(c))) {
      // No error is raised at this point (tested above).
      if (g_engine_bytes > g_memory_limit) {
        limit_exceeded();
        return abandon();
      }
      if (++g_steps > g_step_limit) {
        engine_error(kInterrupt, "step limit reached");
        return abandon();
      }
      key = goal_key(goal_, goal_env_, first, first_env);
      continue;
    }
    if (body->kind == TermKind::Compound && static_cast<CompoundTerm*>(body)->functor() == g_conjunction &&
        body_env == clause_env_) {
      // The node runs the conjunction itself, counted as if entered.
      if (++g_steps > g_step_limit) engine_error(kInterrupt, "step limit reached");
      rest_ = static_cast<CompoundTerm*>(body)->arg(1);
      child_ = make_subgoal(static_cast<CompoundTerm*>(body)->arg(0), body_env, nullptr);
    } else {
      child_ = make(body, body_env);
    }
    child_->body_ = 1;
    return solve_subgoal(child_);
  }
}

// The planned steps after the first, done as in next_clause while they
// answer 1; whether all were done, with the rest of the body plain.
bool GoalNode::later_steps(const BodyOpening& o, Term*& body, int& opened) {
  for (int i = 1; i < o.count; ++i) {
    int r = run_arithmetic_step(o.steps[i], clause_env_);
    if (r < 0) return false;
    opened = r;
    body = o.after[i];
    g_steps += body ? 2 : 1;
    if (g_steps > g_step_limit) engine_error(kInterrupt, "step limit reached");
    if (r == 0 || error_raised()) return false;
  }
  return o.flags & kRestPlain;
}

// Opens the body with open_body while its goals open it and answer 1
// (`opened` is the last answer so far); the last answer.
int GoalNode::open_goals(Term*& body, Env& env, int opened) {
  while (body && opened == 1 && !error_raised()) {
    if ((opened = open_body(body, env)) < 0) break;
    g_steps += body ? 2 : 1;
    if (g_steps > g_step_limit) engine_error(kInterrupt, "step limit reached");
  }
  return opened;
}

// Takes the goal that opens a clause body, ! or (!, Rest), G or (G, Rest),
// when it is a cut or G is is/2 or a comparison: the cut drops the clause's
// alternatives, G is solved here with its binding on the node's trail, and
// Rest, dereferenced, becomes the body (none for a lone goal). 1 or 0 as the
// goal answers, -1 (body unchanged) when it opens with another goal. A
// variable bound to ! in the first place of a conjunction is left to the
// body, whose conjunction passes that cut on to this clause all the same.
int GoalNode::open_body(Term*& body, Env& env) {
  Term* first = body;
  Term* rest = nullptr;
  if (body->kind == TermKind::Compound) {
    auto* c = static_cast<CompoundTerm*>(body);
    if (c->functor() == g_conjunction) {
      first = c->arg(0);
      rest = c->arg(1);
    }
  } else if (body != g_cut_atom) {
    return -1;
  }
  int r = 1;
  if (first == g_cut_atom) {
    cursor_.kind = CursorKind::None;
    more_ = 0;
  } else {
    Env first_env = env;
    deref(first, first_env);
    r = solve_arithmetic(first, first_env, trail_, clause_env_, env_size(clause_env_));
    if (r < 0) return r;
  }
  body = rest;
  if (rest) deref(body, env);
  return r;
}

namespace {

// Whether a walk may take clause c for a goal of key `key`: the walk sees the
// clause (a removed one when it was removed after the walk began), and the
// clause's key does not rule the goal out.
[[gnu::always_inline]] inline bool may_take(const ClauseNode* c, ArgumentKey key, const PredicateCursor& walk) {
  if (c->head) [[likely]] return key_may_match(key, c);
  const Retired* r = c->retired;
  return r->stamp > walk.start && (!key || !r->key || r->key == key);
}

}  // namespace

// The next clause whose head may match the goal's first-argument key, taken
// from the cursor; null when none is left. The cursor moves on to the clause
// after it that may match, looking a few clauses ahead only, and more_ tells
// whether one may (judged before the head binds the goal's variables). The
// walk ends at the clause that was the list's last when it began.
ClauseNode* GoalNode::next_matching_clause(ArgumentKey key, Term*& head) {
  if (cursor_.kind != CursorKind::Clauses) return nullptr;
  ClauseNode* c = cursor_.clause;
  ClauseNode* const end = cursor_.last_clause;
  for (; c; c = c == end ? nullptr : c->next) {
    if (Term* h = c->head) [[likely]] {
      if (key_may_match(key, c)) {
        head = h;
        break;
      }
    } else if (may_take(c, key, cursor_)) {
      head = c->retired->term;
      break;
    }
  }
  if (!c) {
    cursor_.kind = CursorKind::None;
    more_ = 0;
    return nullptr;
  }
  ClauseNode* n = c->next;
  if (n && c == end) n = nullptr;
  bool may = false;
  for (int seen = 0; n; n = n->next) {
    if (may_take(n, key, cursor_)) {
      may = true;
      break;
    }
    if (n == end || !n->next) {
      n = nullptr;
      break;
    }
    if (++seen == kClauseLookahead) {
      may = true;
      break;
    }
  }
  cursor_.clause = n;
  more_ = may;
  return c;
}

// Last-call reuse without a node for the call: when the clause just chosen
// is the last this node may try and its body is one call of a clause
// predicate, the node takes that call over as reuse_for would, keeping
// bindings of older cells and the clause's environment in its residue.
bool GoalNode::take_last_call(Term* body, Env env, const RuleNode* rule) {
  if (builtin_) return false;
  Functor* f = rule->last_functor;
  if (f && body == rule->last_goal) {
    if (!f->clauses->live) return false;
  } else if (!(f = last_call_functor(body))) {
    return false;
  }
  take_call(body, env, f);
  return true;
}

// The functor of a goal a node may take over in place: a clause
// predicate's, with a clause there.
[[gnu::always_inline]] inline Functor* GoalNode::last_call_functor(Term* goal) {
  if (goal->kind != TermKind::Compound && goal->kind != TermKind::Atom) return nullptr;
  Functor* f = goal_functor(goal);
  if (f->builtin || f->table || !f->clauses || !f->clauses->live) return nullptr;
  return f;
}

[[gnu::always_inline]] inline void GoalNode::take_call(Term* body, Env env, Functor* f) {
  if (!residue_) {
    g_engine_bytes += sizeof(Residue);
    residue_ = new (g_residue_pool.take()) Residue;
  }
  Residue& r = *residue_;
  if (trail_.has_entries()) {
    SerialKey s0 = serial0_key();
    trail_.each([s0, &r](VariableCell* c) {
      if (older(c->serial_key(), s0)) r.trail.record(c);
    });
    trail_.discard();
  }
  if (!r.envs.head && !r.last_env && !r.trail.has_entries()) {
    // Nothing else kept: the environment waits in last_env alone.
    r.last_env = clause_env_;
  } else {
    r.envs.push(r.last_env);
    r.last_env = nullptr;
    r.envs.push(clause_env_);
    r.set_envs_end(serial_key(g_cell_serial));
  }
  goal_ = body;
  goal_env_ = env;
  clause_env_ = nullptr;
  cursor_.drop_walk();
  cursor_.kind = CursorKind::Clauses;
  cursor_.start = g_removals;
  cursor_.clause = f->clauses->live;
  cursor_.last_clause = f->clauses->last;
  det_ = 0;
}

// Gives back A of a body (A, B) once it is folded, keeping in the residue
// the bindings of cells older than the node it made and the environments
// those may point into.
void GoalNode::keep_left() {
  if (!residue_) {
    g_engine_bytes += sizeof(Residue);
    residue_ = new (g_residue_pool.take()) Residue;
  }
  Residue* r = left_->residue_;
  left_->residue_ = nullptr;
  g_roots.clear();
  EnvList envs;
  absorb(left_, r, envs, serial0_key());
  left_ = nullptr;
  for (VariableCell* c : g_roots) residue_->trail.record(c);
  residue_->envs.take(envs);
}

// Called when the node hands a success to its caller: notes whether a retry
// could give more, and when it could not, folds the node.
void GoalNode::settle() {
  switch (found_kind_) {
    case CursorKind::Builtin:
      det_ = builtin_ && builtin_->exhausted();
      break;
    case CursorKind::Table:
      det_ = cursor_.kind != CursorKind::Table || !cursor_.tuple;
      break;
    case CursorKind::Clauses:
      det_ = (!child_ || child_->det_) && (!left_ || left_->det_ || no_retry_) &&
             !(more_ && cursor_.kind == CursorKind::Clauses);
      break;
    case CursorKind::None:
      det_ = folded_;
      break;
  }
  if (det_ && !folded_) fold();
}

bool GoalNode::fold_dead(GoalNode* node) { return node->folded_ || node->fold(); }

namespace {

void give_residue(GoalNode::Residue* r) {
  r->~Residue();
  g_residue_pool.give(r);
  g_engine_bytes -= sizeof(GoalNode::Residue);
}

// Gathers what a folded sub-goal keeps into the fold in hand and gives the
// sub-goal's node and its residue back.
void absorb(GoalNode* stub, GoalNode::Residue* res, EnvList& envs, SerialKey s0) {
  if (res) {
    res->trail.each([s0](VariableCell* c) {
      if (older(c->serial_key(), s0)) g_roots.push_back(c);
    });
    res->trail.discard();
    res->take_envs(envs);
  }
  GoalNode::release(stub);
  if (res) give_residue(res);
}

}  // namespace

// Gives back every record of a node that will not be retried: its sub-goals
// (all folded already), its builtin and, unless a binding that stays points
// into one, the environments made since the node was; keeps the bindings of
// older cells so that backtracking over the node still undoes them.
bool GoalNode::fold() {
  if (residue_ && !builtin_ && !child_ && !left_) return fold_into_residue();
  Trail* own = nullptr;
  if (builtin_ && !builtin_->reclaimable(nullptr, &own)) return false;
  if (child_ && !child_->folded_) return false;
  if (left_ && !left_done()) return false;
  SerialKey s0 = serial0_key();
  g_roots.clear();
  auto keep = [s0](VariableCell* c) {
    if (older(c->serial_key(), s0)) g_roots.push_back(c);
  };
  EnvList envs;
  trail_.each(keep);
  trail_.discard();
  if (own) {
    own->each(keep);
    own->discard();
  }
  if (residue_) {
    residue_->trail.each([](VariableCell* c) { g_roots.push_back(c); });
    residue_->trail.discard();
    residue_->take_envs(envs);
    residue_->pinned = 0;
  }
  if (child_) {
    Residue* r = child_->residue_;
    child_->residue_ = nullptr;
    absorb(child_, r, envs, s0);
    child_ = nullptr;
  }
  if (left_) {
    Residue* r = left_->residue_;
    left_->residue_ = nullptr;
    absorb(left_, r, envs, s0);
    left_ = nullptr;
  }
  rest_ = nullptr;
  no_retry_ = 0;
  if (builtin_) {
    while (GoalNode* k = builtin_->take_child()) {
      Residue* r = k->residue_;
      k->residue_ = nullptr;
      absorb(k, r, envs, s0);
    }
    delete builtin_;
    builtin_ = nullptr;
  }
  envs.push(clause_env_);
  clause_env_ = nullptr;
  SerialKey now = serial_key(g_cell_serial);
  bool refers = false;
  for (VariableCell* c : g_roots) {
    shorten(c, s0, now);
    if (!refers && refers_into(c, s0, now)) refers = true;
  }
  if (!refers) envs.free();
  if (g_roots.empty() && !envs.head) {
    if (residue_) {
      give_residue(residue_);
      residue_ = nullptr;
    }
  } else {
    if (!residue_) {
      g_engine_bytes += sizeof(Residue);
      residue_ = new (g_residue_pool.take()) Residue;
    }
    for (VariableCell* c : g_roots) residue_->trail.record(c);
    residue_->envs.take(envs);
    residue_->set_envs_end(now);
  }
  cursor_.clear();
  found_kind_ = CursorKind::None;
  active_ = 0;
  det_ = 1;
  folded_ = 1;
  return true;
}

// fold for a node with nothing below it that has a residue already (it took
// over last calls): what fold would gather into a new residue is that one's,
// so it stays where it is. Its bindings are all of cells older than the node.
bool GoalNode::fold_into_residue() {
  Residue& r = *residue_;
  SerialKey s0 = serial0_key();
  trail_.each([s0, &r](VariableCell* c) {
    if (older(c->serial_key(), s0)) r.trail.record(c);
  });
  trail_.discard();
  r.envs.push(r.last_env);
  r.last_env = nullptr;
  r.envs.push(clause_env_);
  clause_env_ = nullptr;
  rest_ = nullptr;
  no_retry_ = 0;
  SerialKey now = serial_key(g_cell_serial);
  // A pinned residue keeps its environments over the wider range too.
  bool refers = r.pinned;
  if (!refers) {
    r.trail.each([&](VariableCell* c) {
      shorten(c, s0, now);
      if (!refers && refers_into(c, s0, now)) refers = true;
    });
  }
  if (!refers) r.envs.free();
  if (!r.trail.has_entries() && !r.envs.head) {
    give_residue(residue_);
    residue_ = nullptr;
  } else {
    r.set_envs_end(now);
  }
  cursor_.clear();
  found_kind_ = CursorKind::None;
  active_ = 0;
  det_ = 1;
  folded_ = 1;
  return true;
}

// The clause node whose last call `goal` is, handed over by `from`: every
// node between answers with the goal's answers and would retry nothing else,
// and the clause node has no clause left to try. Null when there is none.
GoalNode* GoalNode::tail_target(GoalNode* from, GoalNode* goal, GoalNode* top) {
  GoalNode* node = from;
  for (int steps = 0; node && steps < 64; ++steps) {
    if (node->found_kind_ == CursorKind::Clauses)
      return node->child_ == goal && !node->builtin_ && !(node->more_ && node->cursor_.kind == CursorKind::Clauses) &&
                     (!node->rest_ || node->left_)
                 ? node
                 : nullptr;
    if (node->found_kind_ != CursorKind::Builtin || node == top || !node->builtin_ ||
        !node->builtin_->passes_last(goal))
      return nullptr;
    goal = node;
    node = node->caller_;
  }
  return nullptr;
}

// Last-call reuse: this clause node takes over `goal`, its body's last call
// (handed over by `from`), instead of stacking it. Its body's records go
// back; bindings of cells older than the node stay in its residue with the
// environments made since, which are freed once the new goal's clause is
// chosen for good and nothing points into them (free_older_incarnations).
bool GoalNode::reuse_for(GoalNode* goal, GoalNode* from) {
  g_chain.clear();
  GoalNode* below = goal;
  for (GoalNode* n = from; n != this; n = n->caller_) {
    Trail* own = nullptr;
    if (!n->builtin_ || n->child_ || !n->builtin_->reclaimable(below, &own)) return false;
    g_chain.push_back(n);
    below = n;
  }
  if (child_ != below || !left_done()) return false;
  SerialKey s0 = serial0_key();
  g_roots.clear();
  auto keep = [s0](VariableCell* c) {
    if (older(c->serial_key(), s0)) g_roots.push_back(c);
  };
  if (!residue_) {
    g_engine_bytes += sizeof(Residue);
    residue_ = new (g_residue_pool.take()) Residue;
  }
  EnvList envs;
  residue_->trail.each([](VariableCell* c) { g_roots.push_back(c); });
  residue_->trail.discard();
  residue_->take_envs(envs);
  residue_->pinned = 0;
  trail_.each(keep);
  trail_.discard();
  envs.push(clause_env_);
  clause_env_ = nullptr;
  if (left_) {
    Residue* r = left_->residue_;
    left_->residue_ = nullptr;
    absorb(left_, r, envs, s0);
    left_ = nullptr;
  }
  rest_ = nullptr;
  no_retry_ = 0;
  GoalNode* skip = goal;
  for (auto it = g_chain.begin(); it != g_chain.end(); ++it) {
    GoalNode* n = *it;
    Trail* own = nullptr;
    n->builtin_->reclaimable(skip, &own);
    n->trail_.each(keep);
    n->trail_.discard();
    if (own) {
      own->each(keep);
      own->discard();
    }
    while (GoalNode* k = n->builtin_->take_child()) {
      if (k == skip) continue;
      Residue* r = k->residue_;
      k->residue_ = nullptr;
      absorb(k, r, envs, s0);
    }
    delete n->builtin_;
    n->builtin_ = nullptr;
    skip = n;
  }
  for (VariableCell* c : g_roots) residue_->trail.record(c);
  residue_->envs.take(envs);
  residue_->set_envs_end(serial_key(g_cell_serial));
  cursor_.take(goal->cursor_);
  goal_ = goal->goal_;
  goal_env_ = goal->goal_env_;
  found_kind_ = CursorKind::Clauses;
  active_ = 1;
  det_ = 0;
  child_ = nullptr;
  for (GoalNode* n : g_chain) release(n);
  release(goal);
  return true;
}

// Whether the clause try in hand refers into cells of serials [from, end),
// once the bindings of its own cells that lead there are shortened. A cell
// of the range that the try bound does not count: it goes with the range
// (forget_bindings_in), and bound_in tells that there is one. So a loop whose
// head binds the caller's free variable to its own frees each level's
// environment once the chain is shortened past it. Stops at the first
// reference found: the range stays then, and the shortening is left to a
// later look. Of the try's environment only the first `cells` cells, which
// hold the head's variables, are looked at: the others are unbound, or hold
// an integer of their own, until the body runs.
[[gnu::always_inline]] inline bool GoalNode::refers_into_older(SerialKey from, SerialKey end, bool& bound_in,
                                                               std::uint32_t cells) {
  bool referred = false;
  if (trail_.has_entries()) {
    trail_.each([&](VariableCell* c) {
      if (referred) return;
      if (in_range(c->serial_key(), from, end)) {
        bound_in = true;
        return;
      }
      shorten(c, from, end);
      referred = refers_into(c, from, end);
    });
    if (referred) return true;
  }
  for (VariableCell *c = clause_env_, *stop = c + cells; c != stop; ++c) {
    // Most cells are unbound or hold their own integer: nothing to look at.
    if (!c->bound || c->bound == &c->number) continue;
    shorten(c, from, end);
    if (refers_into(c, from, end)) return true;
  }
  return false;
}

// Drops the try's trail entries of cells of serials [from, end), about to be
// freed: no clause is left to try, so nothing would undo them before the
// environments go, and no binding left points at them.
void GoalNode::forget_bindings_in(SerialKey from, SerialKey end) {
  if (trail_.drop_inline_if([from, end](const VariableCell* c) { return in_range(c->serial_key(), from, end); })) return;
  g_roots.clear();
  bool any = false;
  trail_.each([&](VariableCell* c) {
    if (in_range(c->serial_key(), from, end)) any = true;
    else g_roots.push_back(c);
  });
  if (!any) return;
  trail_.discard();
  for (auto it = g_roots.rbegin(); it != g_roots.rend(); ++it) trail_.record(*it);
}

// After a reused node has chosen the clause of its new goal for good: the
// environments of its earlier goals go when nothing refers into them.
void GoalNode::free_older_incarnations(std::uint32_t cells) {
  // A binding of an older cell to a compound in the range is undone only
  // with the residue, and the range only grows: once found, it holds.
  if (residue_->pinned) return;
  SerialKey from = serial0_key(), end = residue_->envs_end();
  bool referred = false;
  residue_->trail.each([&](VariableCell* c) {
    if (referred) return;
    shorten(c, from, end);
    if (!refers_into(c, from, end)) return;
    referred = true;
    if (c->bound->kind == TermKind::Compound) residue_->pinned = 1;
  });
  bool bound_in = false;
  if (referred || refers_into_older(from, end, bound_in, cells)) return;
  if (bound_in) forget_bindings_in(from, end);
  residue_->envs.free();
  // The goal's arguments may have lived there; nothing is left to match.
  goal_env_ = nullptr;
  cursor_.clear();
}

// The same for the one environment kept in the residue's last_env.
void GoalNode::free_last_env(std::uint32_t cells) {
  Residue& r = *residue_;
  SerialKey from = r.last_env->serial_key();
  bool bound_in = false;
  SerialKey end = from + serial_key(env_size(r.last_env));
  if (refers_into_older(from, end, bound_in, cells)) return;
  if (bound_in) forget_bindings_in(from, end);
  free_env(r.last_env);
  r.last_env = nullptr;
  goal_env_ = nullptr;
  cursor_.clear();
}

// The signals climb through the owners' builtins in a loop: a goal built at
// run time may nest control constructs without bound.
void GoalNode::cut(GoalNode* node) {
  while (node->owner) {
    GoalNode* next = node->owner->on_cut();
    if (!next) return;
    node = next;
  }
  // A body, or a goal of a body its clause node runs, is entered only from
  // that node, so that is its caller. A cut from B of (A, B) drops A's
  // alternatives too.
  if (node->body_) {
    GoalNode* clause = node->caller_;
    clause->cursor_.kind = CursorKind::None;
    if (clause->left_ && node == clause->child_) clause->no_retry_ = 1;
  }
}

void GoalNode::commit(GoalNode* node) {
  while (node && node->owner) node = node->owner->on_commit();
  // A commit from B of a body (A, B) its clause node runs stops A's retries,
  // as it would the conjunction's.
  if (node && node->body_) {
    GoalNode* clause = node->caller_;
    if (clause->left_ && node == clause->child_) clause->no_retry_ = 1;
  }
}

}  // namespace prolog
