// Stored fact table builtins: db_ext/1, db_size/2, db_index/2, db_define/2
// and db_define/3. They shape a table before its first fact; they bind
// nothing and change nothing on backtracking.
#include "prolog/builtins.h"
#include "prolog/store.h"

namespace prolog {

bool predicate_indicator(Term* t, Env env, AtomTerm** name, std::int32_t* arity) {
  if (t->kind != TermKind::Compound || t->arity() != 2 || t->name()->text() != "/") return false;
  auto* c = static_cast<CompoundTerm*>(t);
  Term* n = c->arg(0);
  Env n_env = env;
  deref(n, n_env);
  Term* a = c->arg(1);
  Env a_env = env;
  deref(a, a_env);
  if (n->kind != TermKind::Atom || a->kind != TermKind::Integer) return false;
  *name = static_cast<AtomTerm*>(n);
  *arity = static_cast<IntegerTerm*>(a)->value;
  return true;
}

namespace {

// A table reserves one index slot per argument, and an index allocates its
// buckets at once: a negative or absurd arity or bucket count is refused.
constexpr std::int32_t kMaxTableArity = 1000000;
constexpr std::int32_t kMaxTableBuckets = 1000000;

int define_table(AtomTerm* name, std::int32_t arity) {
  return arity >= 0 && arity <= kMaxTableArity && define_stored_table(g_predicates, name, arity);
}

int set_buckets(PredicateTable& table, AtomTerm* name, int arity, std::int32_t count) {
  return count <= kMaxTableBuckets && set_stored_table_buckets(table, name, arity, count);
}

// Adds one index per integer of a list; anything but a compound ends the walk.
// A compound of one argument has no rest to go on with: the walk fails there,
// with the indexes made so far kept.
int add_indexes(AtomTerm* name, std::int32_t arity, Term* list, Env env) {
  deref(list, env);
  while (list->kind == TermKind::Compound) {
    auto* cell = static_cast<CompoundTerm*>(list);
    Term* p = cell->arg(0);
    Env p_env = env;
    deref(p, p_env);
    if (p->kind != TermKind::Integer) return 0;
    if (!add_stored_table_index(g_predicates, name, arity, static_cast<IntegerTerm*>(p)->value)) return 0;
    if (cell->arity() < 2) return 0;
    list = cell->arg(1);
    deref(list, env);
  }
  return 1;
}

class DbExt final : public BuiltinWithArgs<1> {
 public:
  explicit DbExt(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Env env;
    Term* t = arg(0, env);
    AtomTerm* name;
    std::int32_t arity;
    if (!predicate_indicator(t, env, &name, &arity)) {
      engine_error(kTypeError, "db_ext/1");
      return 0;
    }
    return define_table(name, arity);
  }
};

// db_size/2 and db_index/2: an indicator and an integer.
template <int (*kOperation)(PredicateTable&, AtomTerm*, int, std::int32_t)>
class DbShape final : public BuiltinWithArgs<2> {
 public:
  explicit DbShape(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Env env;
    Term* t = arg(0, env);
    Term* n = arg(1);
    AtomTerm* name;
    std::int32_t arity;
    if (!predicate_indicator(t, env, &name, &arity) || n->kind != TermKind::Integer) {
      engine_error(kTypeError, kOperation == set_buckets ? "db_size/2" : "db_index/2");
      return 0;
    }
    return kOperation(g_predicates, name, arity, static_cast<IntegerTerm*>(n)->value);
  }
};

template <int N>
class DbDefine final : public BuiltinWithArgs<N> {
 public:
  explicit DbDefine(GoalNode*) {}
  int solve() override {
    if (!this->first_call) return 0;
    this->first_call = 0;
    Env env;
    Term* t = this->arg(0, env);
    AtomTerm* name;
    std::int32_t arity;
    if (!predicate_indicator(t, env, &name, &arity) || !define_table(name, arity)) return 0;
    if constexpr (N == 3) {
      Term* size = this->arg(2);
      if (size->kind != TermKind::Integer ||
          !set_buckets(g_predicates, name, arity, static_cast<IntegerTerm*>(size)->value))
        return 0;
    }
    return add_indexes(name, arity, &this->cells_[1], nullptr);
  }
};

constexpr BuiltinRow kStoredTableRows[] = {
    {"db_define", 2, make_builtin<DbDefine<2>>},
    {"db_define", 3, make_builtin<DbDefine<3>>},
    {"db_ext", 1, make_builtin<DbExt>},
    {"db_size", 2, make_builtin<DbShape<set_buckets>>},
    {"db_index", 2, make_builtin<DbShape<add_stored_table_index>>},
};

}  // namespace

std::span<const BuiltinRow> stored_table_builtins() { return kStoredTableRows; }

}  // namespace prolog
