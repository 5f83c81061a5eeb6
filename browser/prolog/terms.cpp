// Interning tables, term pools, environments, unification, the trail,
// copy_term and parsed terms.
#include "prolog/terms.h"

#include <algorithm>
#include <vector>

#include "prolog/engine.h"
#include "prolog/limits.h"
#include "prolog/pool.h"
#include "prolog/store.h"

namespace prolog {

CellSerial g_cell_serial = 0;

static_assert(sizeof(VariableCell) == 24, "an environment cell is three words");

namespace {

constexpr std::uint32_t kAtomBuckets = 4093;  // to start with
constexpr std::uint32_t kIntegerBuckets = 4096;  // a power of two
constexpr std::uint32_t kFunctorBuckets = 4091;

// The atom table grows fourfold once it holds two atoms per bucket, so that
// a look-up passes a bounded number of other atoms however many a database
// has (a loaded unit makes one per name, qualified name and type text).
std::vector<AtomTerm*>& atom_buckets() {
  static auto& buckets = *new std::vector<AtomTerm*>(kAtomBuckets);  // never destroyed
  return buckets;
}
std::size_t g_atom_count = 0;
Functor* g_functor_buckets[kFunctorBuckets];
RawPool g_functor_pool(sizeof(Functor));
RawPool g_chunk_pool(sizeof(TrailChunk));
int g_live_parsed_terms = 0;

RawPool& compound_pool(int arity) {
  static RawPool* pools[kPooledArity + 1];
  RawPool*& p = pools[arity];
  if (!p) p = new RawPool(sizeof(CompoundTerm) + sizeof(Term*) * static_cast<std::size_t>(arity));
  return *p;
}

}  // namespace

std::uint32_t atom_name_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (unsigned char b : name) {
    h = b + 8u * h;
    if (h & 0x80000000u) h = 0u - h;  // negation in unsigned arithmetic; 2^31 stays 2^31
  }
  return h;
}

VariableTerm* VariableTerm::make(std::uint32_t index) {
  // Never destroyed: variable objects live for the whole run.
  static std::vector<VariableTerm*>& shared = *new std::vector<VariableTerm*>;
  while (shared.size() <= index) shared.push_back(new VariableTerm(static_cast<std::uint32_t>(shared.size())));
  return shared[index];
}

AnonymousVariable* AnonymousVariable::make() {
  static AnonymousVariable* the = new AnonymousVariable();
  return the;
}

AtomTerm* AtomTerm::make(std::string_view name) {
  std::uint32_t h = atom_name_hash(name);
  std::vector<AtomTerm*>& buckets = atom_buckets();
  AtomTerm*& head = buckets[h % buckets.size()];
  for (AtomTerm* a = head; a; a = a->next)
    if (a->hash_ == h && a->text_ == name) return a;
  auto* a = new AtomTerm(name, h);
  a->next = head;
  head = a;
  if (++g_atom_count > 2 * buckets.size()) {
    std::vector<AtomTerm*> wider(buckets.size() * 4 + 1);
    for (AtomTerm* b : buckets) {
      while (b) {
        AtomTerm* n = b->next;
        AtomTerm*& w = wider[b->hash_ % wider.size()];
        b->next = w;
        w = b;
        b = n;
      }
    }
    buckets.swap(wider);
  }
  return a;
}

Functor* AtomTerm::functor() const {
  if (!functor0_) functor0_ = Functor::lookup(const_cast<AtomTerm*>(this), 0);
  return functor0_;
}

// The integer table doubles when it holds as many integers as buckets, so
// that a run making millions of distinct integers finds each in one step.
namespace {

// An entry of the integer table: the term and its bucket chain.
struct InternedInteger {
  IntegerTerm term;
  InternedInteger* next;
};

}  // namespace

IntegerTerm* IntegerTerm::make(std::int32_t value) {
  // Never destroyed, so that the integers stay reachable until the end.
  static auto& buckets = *new std::vector<InternedInteger*>(kIntegerBuckets);
  static auto& pool = *new RawPool(sizeof(InternedInteger));  // two words each, no heap header
  static std::size_t count = 0;
  InternedInteger*& head = buckets[static_cast<std::uint32_t>(value) & (buckets.size() - 1)];
  for (InternedInteger* i = head; i; i = i->next)
    if (i->term.value == value) return &i->term;
  auto* i = new (pool.take()) InternedInteger{IntegerTerm(value), head};
  i->term.in_table = 1;
  head = i;
  if (++count > buckets.size()) {
    std::vector<InternedInteger*> wider(buckets.size() * 2);
    for (InternedInteger* b : buckets) {
      while (b) {
        InternedInteger* n = b->next;
        InternedInteger*& w = wider[static_cast<std::uint32_t>(b->term.value) & (wider.size() - 1)];
        b->next = w;
        w = b;
        b = n;
      }
    }
    buckets.swap(wider);
  }
  return &i->term;
}

std::uint32_t IntegerTerm::hash() const {
  std::uint32_t u = static_cast<std::uint32_t>(value);
  return value < 0 ? 0u - u : u;  // absolute value; -2^31 gives 2^31, still unsigned
}

Functor* Functor::lookup(AtomTerm* name, int arity) {
  std::uint32_t h = name->hash();
  Functor*& head = g_functor_buckets[h % kFunctorBuckets];
  for (Functor* f = head; f; f = f->next)
    if (f->name == name && f->arity == arity) return f;
  auto* f = static_cast<Functor*>(g_functor_pool.take());
  f->next = head;
  f->name = name;
  f->arity = arity;
  f->hash = h;
  f->arith = 0;
  f->builtin = nullptr;
  f->table = nullptr;
  f->clauses = nullptr;
  head = f;
  return f;
}

CompoundTerm* CompoundTerm::make(Functor* f) {
  int n = f->arity;
  void* mem = n <= kPooledArity ? compound_pool(n).take()
                                : ::operator new(sizeof(CompoundTerm) + sizeof(Term*) * static_cast<std::size_t>(n));
  auto* c = new (mem) CompoundTerm(f);
  c->clear_args();
  return c;
}

void CompoundTerm::clear_args() {
  for (int i = 0; i < functor_->arity; ++i) args()[i] = nullptr;
}

void CompoundTerm::destroy(CompoundTerm* term) {
  // The last argument is followed in a loop, so long lists use no stack.
  while (term) {
    int n = term->arity();
    CompoundTerm* last = nullptr;
    for (int i = 0; i < n; ++i) {
      Term* a = term->args()[i];
      if (!a || a->kind != TermKind::Compound) continue;
      if (i == n - 1) last = static_cast<CompoundTerm*>(a);
      else destroy(static_cast<CompoundTerm*>(a));
    }
    if (n <= kPooledArity) compound_pool(n).give(term);
    else ::operator delete(term);
    term = last;
  }
}

void destroy_term(Term* term) {
  if (term && term->kind == TermKind::Compound) CompoundTerm::destroy(static_cast<CompoundTerm*>(term));
}

EnvFree* g_env_free[kMaxVariables + 1];
std::size_t g_engine_bytes = 0;

// Environments of up to 100 cells are cut from a pool per size (a heap block
// costs a header, a sixth of a three-cell environment); they go back to their
// size's free list and stay there.
namespace {
RawPool* g_env_pools[kMaxVariables + 1];
}  // namespace

Env new_env_from_heap(std::uint32_t count) {
  if (count > kMaxVariables) return init_env(::operator new(sizeof(VariableCell) * count), count);
  RawPool*& p = g_env_pools[count];
  if (!p) p = new RawPool(sizeof(VariableCell) * count);
  return init_env(p->take(), count);
}

void release_environment_and_trail_blocks() {
  for (int count = 1; count <= kMaxVariables; ++count) {
    g_env_free[count] = nullptr;
    if (g_env_pools[count]) g_env_pools[count]->release_blocks();
  }
  g_chunk_pool.release_blocks();
}

void free_env_to_heap(Env env) { ::operator delete(env); }

void Trail::grow() {
  auto* chunk = static_cast<TrailChunk*>(g_chunk_pool.take());
  g_engine_bytes += sizeof(TrailChunk);
  chunk->link = current_;
  current_ = chunk;
  count_ = 0;
}

void Trail::discard_chunks() {
  while (current_) {
    TrailChunk* done = current_;
    current_ = done->link;
    g_chunk_pool.give(done);
    g_engine_bytes -= sizeof(TrailChunk);
  }
}

void Trail::untrail_chunks() {
  // The pooled chunks, newest first, go back to their pool; the inline
  // entries are left, all in use, for untrail to finish.
  while (current_) {
    while (count_ > 0) current_->cells[--count_]->bound = nullptr;
    TrailChunk* done = current_;
    current_ = done->link;
    g_chunk_pool.give(done);
    g_engine_bytes -= sizeof(TrailChunk);
    count_ = current_ ? kTrailChunk : kTrailInline;
  }
}

namespace {

// Which bindings go on the trail: all of them, or all but those of the cells
// of one environment made for the unification at hand (a clause try).
struct RecordAll {
  bool records(const VariableCell*) const { return true; }
};
struct RecordOutside {
  std::uintptr_t first;
  std::uintptr_t bytes;
  bool records(const VariableCell* c) const { return reinterpret_cast<std::uintptr_t>(c) - first >= bytes; }
};

// One pair of unify: dereferencing, the anonymous variable, binding and the
// atomic cases. Returns 1 or 0 when that decides the pair, -1 when both are
// compound terms of the same functor whose arguments are still to unify (t1,
// e1, t2, e2 are then the dereferenced compounds). Inlined into the loops
// below so that the common argument pairs cost no call.
//
// The anonymous variable is tested after dereferencing: no cell is ever bound
// to it, so a term dereferences to it only when it is it, and the outcome is
// that of testing first.
template <class Policy>
[[gnu::always_inline]] inline int unify_pair(Term*& t1, Env& e1, Term*& t2, Env& e2, Trail& trail, Policy policy) {
  deref(t1, e1);
  deref(t2, e2);
  TermKind k1 = t1->kind;
  TermKind k2 = t2->kind;
  if (k1 == TermKind::Cell) {
    if (t1 == t2 || k2 == TermKind::Anonymous) return 1;
    auto* c = static_cast<VariableCell*>(t1);
    if (k2 == TermKind::Cell && static_cast<VariableCell*>(t2)->in_builtin() && !c->in_builtin()) {
      // No cell is bound to a builtin's own cell: a builtin is given back
      // while the bindings made beside it stay (GoalNode::fold).
      auto* y = static_cast<VariableCell*>(t2);
      y->bound = t1;
      y->bound_env = e1;
      if (policy.records(y)) trail.record(y);
      return 1;
    }
    bind_cell(c, t2, e2);
    if (policy.records(c)) trail.record(c);
    return 1;
  }
  if (k2 == TermKind::Cell) {
    if (k1 == TermKind::Anonymous) return 1;
    auto* c = static_cast<VariableCell*>(t2);
    bind_cell(c, t1, e1);
    if (policy.records(c)) trail.record(c);
    return 1;
  }
  if (k2 == TermKind::Compound && k1 == TermKind::Compound)
    return static_cast<CompoundTerm*>(t1)->functor() == static_cast<CompoundTerm*>(t2)->functor() ? -1 : 0;
  if (k1 == TermKind::Anonymous || k2 == TermKind::Anonymous) return 1;
  if (k1 == TermKind::Integer)
    return k2 == TermKind::Integer && static_cast<IntegerTerm*>(t1)->value == static_cast<IntegerTerm*>(t2)->value;
  return t1 == t2 && k1 != TermKind::Variable && k2 != TermKind::Compound;
}

template <class Policy>
int unify_with(Term* t1, Env e1, Term* t2, Env e2, Trail& trail, Policy policy);

// Cyclic terms: a pair of compounds met again while it is being unified is
// taken as unified (the rest of the walk decides the answer). The last
// argument loop checks its pairs by Brent's method; nested calls keep their
// pairs on a path that is searched once the nesting passes a few levels, and
// is bounded (error 101 beyond).
struct UnifyPair {
  const Term* t1;
  Env e1;
  const Term* t2;
  Env e2;
  bool operator==(const UnifyPair&) const = default;
};
constexpr int kUnifyUnsearched = 8;
UnifyPair g_unify_path[kUnifyNesting];
int g_unify_depth = 0;

// The arguments of two dereferenced compound terms of the same functor: all
// but the last pair here (nested compound pairs by a call), the last one in
// the loop, so that lists use no stack.
template <class Policy>
[[gnu::always_inline]] inline int unify_compounds(Term* t1, Env e1, Term* t2, Env e2, Trail& trail, Policy policy) {
  // The mark is first set from the pair after one step: most unifications
  // end before a second one and pay nothing for the search.
  UnifyPair mark{};
  std::uint32_t steps = 0, limit = 0;
  for (;;) {
    auto* c1 = static_cast<CompoundTerm*>(t1);
    auto* c2 = static_cast<CompoundTerm*>(t2);
    int n = c1->arity();
    if (n == 0) return 1;
    Term* const* a1 = c1->args();
    Term* const* a2 = c2->args();
    for (int i = 0; i < n - 1; ++i) {
      Term* x1 = a1[i];
      Term* x2 = a2[i];
      Env y1 = e1;
      Env y2 = e2;
      int s = unify_pair(x1, y1, x2, y2, trail, policy);
      if (s == 0 || (s < 0 && !unify_with(x1, y1, x2, y2, trail, policy))) return 0;
    }
    t1 = a1[n - 1];
    t2 = a2[n - 1];
    int r = unify_pair(t1, e1, t2, e2, trail, policy);
    if (r >= 0) return r;
    UnifyPair here{t1, e1, t2, e2};
    if (limit == 0) {
      mark = here;
      limit = 1;
      continue;
    }
    if (here == mark) return 1;
    if (++steps == limit) {
      mark = here;
      steps = 0;
      limit *= 2;
    }
  }
}

template <class Policy>
int unify_with(Term* t1, Env e1, Term* t2, Env e2, Trail& trail, Policy policy) {
  int r = unify_pair(t1, e1, t2, e2, trail, policy);
  if (r >= 0) return r;
  UnifyPair pair{t1, e1, t2, e2};
  if (g_unify_depth >= kUnifyUnsearched) {
    for (int i = 0; i < g_unify_depth; ++i)
      if (g_unify_path[i] == pair) return 1;
    if (g_unify_depth == kUnifyNesting) {
      engine_error(kResourceError, "term nested too deeply");
      return 0;
    }
  }
  g_unify_path[g_unify_depth++] = pair;
  r = unify_compounds(t1, e1, t2, e2, trail, policy);
  --g_unify_depth;
  return r;
}

// With kFirstGiven, first (dereferenced) stands for the goal's first argument,
// and bit i of fresh tells that the stored argument i is a variable whose cell
// is still unbound when its turn comes: a goal argument that is no variable
// binds it without further look.
template <class Policy, bool kFirstGiven = false>
[[gnu::always_inline]] inline int unify_args_with(Term* goal, Env goal_env, Term* stored, Env stored_env, Trail& trail,
                                                  Policy policy, Term* first = nullptr, Env first_env = nullptr,
                                                  std::uint32_t fresh = 0) {
  if (goal->kind != TermKind::Compound) return 1;
  auto* g = static_cast<CompoundTerm*>(goal);
  auto* s = static_cast<CompoundTerm*>(stored);
  int n = g->arity();
  Term* const* ga = g->args();
  Term* const* sa = s->args();
  for (int i = 0; i < n; ++i) {
    Term* x1 = ga[i];
    Term* x2 = sa[i];
    Env y1 = goal_env;
    Env y2 = stored_env;
    if (kFirstGiven && i == 0) {
      x1 = first;
      y1 = first_env;
    }
    bool is_fresh = fresh & 1;  // argument i's bit; none from 32 on
    fresh >>= 1;
    if (kFirstGiven && is_fresh) {
      deref(x1, y1);
      if (x1->kind > TermKind::Anonymous) {
        bind_cell(&stored_env[static_cast<VariableTerm*>(x2)->index], x1, y1);
        continue;
      }
    }
    int r = unify_pair(x1, y1, x2, y2, trail, policy);
    if (r == 0 || (r < 0 && !unify_compounds(x1, y1, x2, y2, trail, policy))) return 0;
  }
  return 1;
}

}  // namespace

int unify(Term* t1, Env e1, Term* t2, Env e2, Trail& trail) { return unify_with(t1, e1, t2, e2, trail, RecordAll{}); }

int unify_args(Term* goal, Env goal_env, Term* stored, Env stored_env, Trail& trail) {
  return unify_args_with(goal, goal_env, stored, stored_env, trail, RecordAll{});
}

int unify_head(Term* goal, Env goal_env, Term* head, Env clause_env, std::uint32_t count, Trail& trail, Term* first,
               Env first_env, std::uint32_t fresh) {
  RecordOutside policy{reinterpret_cast<std::uintptr_t>(clause_env), sizeof(VariableCell) * count};
  return unify_args_with<RecordOutside, true>(goal, goal_env, head, clause_env, trail, policy, first, first_env, fresh);
}

namespace {

// A pair unify_head_code leaves to unify_pair: the goal's side is a variable
// with no environment, or the head's is a later place of a variable.
[[gnu::noinline]] int unify_head_pair(Term* t1, Env e1, Term* t2, Env e2, Trail& trail, RecordOutside policy) {
  int r = unify_pair(t1, e1, t2, e2, trail, policy);
  return r >= 0 ? r : unify_compounds(t1, e1, t2, e2, trail, policy);
}

// One op that is not a compound's against the goal's side t1 (dereferenced)
// in e1: 1 or 0 as unify_pair and unify_compounds would answer the pair.
[[gnu::always_inline]] inline int head_leaf(const HeadOp& op, Term* t1, Env e1, Env cenv, Trail& trail,
                                            RecordOutside policy) {
  TermKind k = t1->kind;
  switch (op.code) {
    case HeadOp::kVoid:
      return 1;
    case HeadOp::kFresh:
      if (k > TermKind::Anonymous) {
        bind_cell(&cenv[op.slot], t1, e1);
        return 1;
      }
      if (k == TermKind::Cell) {
        // The goal's free variable is bound to the head's (newer) cell.
        auto* c = static_cast<VariableCell*>(t1);
        c->bound = &cenv[op.slot];
        c->bound_env = cenv;
        if (policy.records(c)) trail.record(c);
        return 1;
      }
      break;
    case HeadOp::kAtom:
    case HeadOp::kInteger:
      if (k == TermKind::Atom) return t1 == op.term;
      if (k == TermKind::Integer)
        return op.term->kind == TermKind::Integer &&
               static_cast<IntegerTerm*>(t1)->value == static_cast<IntegerTerm*>(op.term)->value;
      if (k == TermKind::Compound) return 0;
      if (k == TermKind::Cell) {
        auto* c = static_cast<VariableCell*>(t1);
        bind_cell(c, op.term, cenv);
        if (policy.records(c)) trail.record(c);
        return 1;
      }
      break;
    default:
      break;
  }
  if (k == TermKind::Anonymous) return 1;
  return unify_head_pair(t1, e1, op.term, cenv, trail, policy);
}

// Heads whose compound arguments hold another compound keep unify_head.
bool flat_compound(const CompoundTerm* c) {
  for (int i = 0; i < c->arity(); ++i)
    if (c->arg(i)->kind == TermKind::Compound || c->arg(i)->kind == TermKind::Cell) return false;
  return c->arity() <= 255;
}

}  // namespace

HeadOp* compile_head(const Term* head) {
  if (head->kind != TermKind::Compound) return nullptr;
  auto* h = static_cast<const CompoundTerm*>(head);
  std::vector<HeadOp> ops;
  std::vector<bool> seen;
  auto leaf = [&](const Term* t) {
    HeadOp op{HeadOp::kVoid, 0, 0, const_cast<Term*>(t)};
    switch (t->kind) {
      case TermKind::Variable: {
        std::uint32_t k = static_cast<const VariableTerm*>(t)->index;
        if (k >= seen.size()) seen.resize(k + 1);
        op.code = seen[k] ? HeadOp::kVar : HeadOp::kFresh;
        op.slot = k;
        seen[k] = true;
        break;
      }
      case TermKind::Atom: op.code = HeadOp::kAtom; break;
      case TermKind::Integer: op.code = HeadOp::kInteger; break;
      default: break;  // the anonymous variable
    }
    ops.push_back(op);
  };
  for (int i = 0; i < h->arity(); ++i) {
    const Term* a = h->arg(i);
    if (a->kind == TermKind::Cell) return nullptr;
    if (a->kind != TermKind::Compound) {
      leaf(a);
      continue;
    }
    auto* c = static_cast<const CompoundTerm*>(a);
    if (!flat_compound(c)) return nullptr;
    ops.push_back(HeadOp{HeadOp::kCompound, static_cast<std::uint8_t>(c->arity()), 0, const_cast<Term*>(a)});
    for (int j = 0; j < c->arity(); ++j) leaf(c->arg(j));
  }
  auto* code = new HeadOp[ops.size()];
  std::copy(ops.begin(), ops.end(), code);
  return code;
}

int unify_head_code(Term* goal, Env goal_env, const HeadOp* code, Env clause_env, std::uint32_t count, Trail& trail,
                    Term* first, Env first_env) {
  RecordOutside policy{reinterpret_cast<std::uintptr_t>(clause_env), sizeof(VariableCell) * count};
  auto* g = static_cast<CompoundTerm*>(goal);
  int n = g->arity();
  Term* const* ga = g->args();
  const HeadOp* op = code;
  Term* t1 = first;
  Env e1 = first_env;
  for (int i = 0;;) {
    if (op->code != HeadOp::kCompound) {
      if (!head_leaf(*op, t1, e1, clause_env, trail, policy)) return 0;
      ++op;
    } else {
      const HeadOp& s = *op;
      auto* c2 = static_cast<CompoundTerm*>(s.term);
      TermKind k = t1->kind;
      if (k == TermKind::Compound && static_cast<CompoundTerm*>(t1)->functor() == c2->functor()) {
        Term* const* a = static_cast<CompoundTerm*>(t1)->args();
        for (int j = 0; j < s.arity; ++j) {
          Term* x = a[j];
          Env ex = e1;
          deref(x, ex);
          if (!head_leaf(op[1 + j], x, ex, clause_env, trail, policy)) return 0;
        }
      } else if (k == TermKind::Cell) {
        auto* c = static_cast<VariableCell*>(t1);
        c->bound = c2;
        c->bound_env = clause_env;
        if (policy.records(c)) trail.record(c);
      } else if (k != TermKind::Anonymous) {
        if (k != TermKind::Variable) return 0;
        if (!unify_head_pair(t1, e1, c2, clause_env, trail, policy)) return 0;
      }
      op += 1 + s.arity;
    }
    if (++i == n) return 1;
    t1 = ga[i];
    e1 = goal_env;
    deref(t1, e1);
  }
}

int unify_tuple(Term* goal, Env goal_env, Term* tuple, Trail& trail) {
  if (goal->kind != TermKind::Compound) return 1;
  auto* g = static_cast<CompoundTerm*>(goal);
  int n = g->arity();
  Term* const* ga = g->args();
  Term* const* ta = static_cast<CompoundTerm*>(tuple)->args();
  for (int i = 0; i < n; ++i) {
    Term* x = ga[i];
    Env e = goal_env;
    deref(x, e);
    Term* y = ta[i];
    switch (x->kind) {
      case TermKind::Anonymous:
        break;
      case TermKind::Cell: {
        auto* c = static_cast<VariableCell*>(x);
        c->bound = y;
        c->bound_env = nullptr;
        trail.record(c);
        break;
      }
      case TermKind::Atom:
        if (x != y) return 0;
        break;
      case TermKind::Integer:
        if (x == y) break;
        if (static_cast<IntegerTerm*>(x)->in_table || y->kind != TermKind::Integer ||
            static_cast<IntegerTerm*>(x)->value != static_cast<IntegerTerm*>(y)->value)
          return 0;
        break;
      default:
        if (!unify(x, e, y, nullptr, trail)) return 0;
    }
  }
  return 1;
}

int is_ground(const Term* term) {
  for (;;) {
    if (is_var_kind(term->kind)) return 0;
    if (term->kind != TermKind::Compound) return 1;
    auto* c = static_cast<const CompoundTerm*>(term);
    int n = c->arity();
    for (int i = 0; i < n - 1; ++i)
      if (!is_ground(c->arg(i))) return 0;
    term = c->arg(n - 1);
  }
}

namespace {

// One term to copy and the chain of last arguments after it. The arguments
// other than the last are chains of their own, on a stack rather than the
// native one: nesting through them is bounded by kMaxCopyDepth. A cycle
// through last arguments (no occurs check) is found by Brent's search along
// the chain; one through other arguments passes the bound.
struct CopyChain {
  Term** slot;  // receives the copy of t
  Term* t;
  Env env;
  CompoundTerm* source = nullptr;  // while its arguments are copied: the compound
  CompoundTerm* copy = nullptr;    // and its copy, whose argument `next` is next
  int next = 0;
  const Term* saved = nullptr;
  Env saved_env = nullptr;
  std::size_t steps = 0, power = 1;
};

}  // namespace

int copy_term(Term* term, Env env, Term** out_copy) {
  Term* cells[kMaxVariables];  // unbound cells (or skeleton variables) met so far
  int count = 0;
  Term* result = nullptr;
  static std::vector<CopyChain>& chains = *new std::vector<CopyChain>;  // kept for its capacity
  chains.clear();
  chains.push_back({&result, term, env});
  bool refused = false;  // too many variables, too deep, or cyclic
  while (!chains.empty()) {
    CopyChain& c = chains.back();
    if (c.source) {
      if (c.next < c.source->arity() - 1) {
        if (chains.size() == static_cast<std::size_t>(kMaxCopyDepth)) {
          refused = true;
          break;
        }
        int i = c.next++;
        CopyChain argument{&c.copy->args()[i], c.source->arg(i), c.env};
        chains.push_back(argument);
        continue;
      }
      int last = c.source->arity() - 1;
      c.slot = &c.copy->args()[last];
      c.t = c.source->arg(last);
      c.source = nullptr;
    }
    Term* t = c.t;
    deref(t, c.env);
    if (t == c.saved && c.env == c.saved_env) {
      refused = true;
      break;
    }
    if (++c.steps == c.power) {
      c.saved = t;
      c.saved_env = c.env;
      c.power *= 2;
      c.steps = 0;
    }
    if (t->kind == TermKind::Cell || t->kind == TermKind::Variable) {
      int i = 0;
      while (i < count && cells[i] != t) ++i;
      if (i == count) {
        if (count == kMaxVariables) {
          refused = true;
          break;
        }
        cells[count++] = t;
      }
      *c.slot = VariableTerm::make(static_cast<std::uint32_t>(i));
      chains.pop_back();
    } else if (t->kind != TermKind::Compound) {
      // A copy outlives the cells it is made from: integers come from the table.
      *c.slot = t->kind == TermKind::Integer ? static_cast<IntegerTerm*>(t)->interned() : t;
      chains.pop_back();
    } else {
      c.source = static_cast<CompoundTerm*>(t);
      c.copy = CompoundTerm::make(c.source->functor());
      *c.slot = c.copy;
      c.next = 0;
    }
  }
  if (refused) {
    destroy_term(result);  // arguments not copied yet are none
    *out_copy = nullptr;
    return -1;
  }
  *out_copy = result;
  return count;
}

ParsedTerm::ParsedTerm(Term* term, std::uint32_t variable_count)
    : term(term), variable_count(variable_count), env(nullptr) {
  if (variable_count) env = new VariableCell[variable_count];
  ++g_live_parsed_terms;
}

ParsedTerm::~ParsedTerm() {
  delete[] env;
  destroy_term(term);
  if (--g_live_parsed_terms == 0) compact_store();
}

int ParsedTerm::live_count() { return g_live_parsed_terms; }

CompactionHold::CompactionHold() { ++g_live_parsed_terms; }

CompactionHold::~CompactionHold() {
  if (--g_live_parsed_terms == 0) compact_store();
}

}  // namespace prolog
