// Term builtins: =/2, the type tests, functor/3, arg/3, =../2, name/2,
// atom_char/2, number_char/2, identifier/1 and arity/2.
#include <string>

#include "prolog/builtins.h"
#include "prolog/store.h"

namespace prolog {
namespace {

// Atoms are unique and never freed: kept once, they compare by address.
AtomTerm* nil_atom() {
  static AtomTerm* const nil = AtomTerm::make("[]");
  return nil;
}
Functor* list_functor() {
  static Functor* const dot = Functor::lookup(AtomTerm::make("."), 2);
  return dot;
}
bool is_nil(const Term* t) { return t == nil_atom(); }

// The interned integer of a character code.
IntegerTerm* code_term(unsigned char code) {
  // Built once on first use and never freed; indexing by an unsigned char keeps every lookup
  // within the 256 entries, so the same code always yields the same IntegerTerm pointer.
  static IntegerTerm* const* const codes = [] {
    auto* table = new IntegerTerm*[256];
    for (int i = 0; i < 256; ++i) table[i] = IntegerTerm::make(i);
    return table;
  }();
  return codes[code];
}

// True only for a compound whose functor pointer is the interned ./2, so a compound named "." with
// another arity is not a list cell.
bool is_list_cell(const Term* t) {
  return t->kind == TermKind::Compound && static_cast<const CompoundTerm*>(t)->functor() == list_functor();
}

// Releases a list this builtin built: its cells only, never the elements.
void destroy_list_cells(Term* list) {
  // The walk stops at the first tail that is not a list cell, nil included, so a null or empty
  // list frees nothing.
  while (list && is_list_cell(list)) {
    auto* cell = static_cast<CompoundTerm*>(list);
    // The tail is read before clear_args empties the cell; read after, the rest of the list would
    // be lost.
    list = cell->arg(1);
    cell->clear_args();
    CompoundTerm::destroy(cell);
  }
}

void destroy_node(CompoundTerm* c) {
  // Null is accepted so release() can run when nothing was built.
  if (!c) return;
  c->clear_args();
  CompoundTerm::destroy(c);
}

// A builtin that binds once and is undone when retried.
template <int N>
class OnceBinding : public BindingBuiltin<N> {
 public:
  // A cleared first_call means a retry: bindings are undone, owned terms released, and the goal
  // fails, so each of these builtins gives at most one solution.
  int solve() override {
    if (!this->first_call) {
      this->undo();
      release();
      return 0;
    }
    this->first_call = 0;
    if (solve_once()) return 1;
    // A failed first attempt may have bound some cells before failing, so those bindings are
    // undone here as well.
    this->undo();
    release();
    return 0;
  }
  bool exhausted() const override { return true; }

 protected:
  virtual int solve_once() = 0;
  virtual void release() {}
};

class Unify final : public OnceBinding<2> {
 public:
  explicit Unify(GoalNode*) {}

 private:
  int solve_once() override { return unify(&cells_[0], nullptr, &cells_[1], nullptr, trail_); }
  bool reclaimable(const GoalNode*, Trail** own) override {
    *own = &trail_;
    return true;
  }
};

using KindTest = bool (*)(TermKind);
template <KindTest kTest>
class TypeTest final : public BuiltinWithArgs<1> {
 public:
  explicit TypeTest(GoalNode*) {}
  // Binds nothing, so a retry just fails with nothing to undo.
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    return kTest(arg(0)->kind);
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }
};

bool test_var(TermKind k) { return is_var_kind(k); }
bool test_nonvar(TermKind k) { return !is_var_kind(k); }
bool test_atom(TermKind k) { return k == TermKind::Atom; }
bool test_integer(TermKind k) { return k == TermKind::Integer; }
// atomic/1 covers atoms and integers only; number/1 is registered with test_integer, so here a
// number is an integer.
bool test_atomic(TermKind k) { return k == TermKind::Atom || k == TermKind::Integer; }

// The largest arity functor/3 builds.
constexpr std::int32_t kMaxBuiltArity = 1000000;

class FunctorOf final : public OnceBinding<3> {
 public:
  explicit FunctorOf(GoalNode*) {}
  // Undoing before release means no cell stays bound to the term that release frees.
  ~FunctorOf() override {
    undo();
    release();
  }

 private:
  // Atomic T gives name T and arity 0, e.g. functor(foo, N, A) binds N=foo, A=0; a compound gives
  // its name and arity; only otherwise is T built from N and A.
  int solve_once() override {
    Term* t = arg(0);
    if (t->kind == TermKind::Atom || t->kind == TermKind::Integer)
      return unify(&cells_[1], nullptr, t, nullptr, trail_) &&
             unify(&cells_[2], nullptr, IntegerTerm::make(0), nullptr, trail_);
    if (t->kind == TermKind::Compound)
      return unify(&cells_[1], nullptr, t->name(), nullptr, trail_) &&
             unify(&cells_[2], nullptr, IntegerTerm::make(t->arity()), nullptr, trail_);
    Term* n = arg(1);
    Term* a = arg(2);
    if (a->kind != TermKind::Integer) return type_error();
    std::int32_t arity = static_cast<IntegerTerm*>(a)->value;
    // Arity 0 with an atomic name makes T the name itself, e.g. functor(T, 7, 0) binds T=7.
    if (arity == 0 && (n->kind == TermKind::Atom || n->kind == TermKind::Integer))
      return unify(&cells_[0], nullptr, n, nullptr, trail_);
    // An integer name with a positive arity, a negative arity or one above the limit is a type
    // error, not a plain failure.
    if (n->kind != TermKind::Atom || arity < 0 || arity > kMaxBuiltArity) return type_error();
    // functor(T, f, 2) binds T to f(_0,_1), whose variables index the two cells of env_; built_
    // and env_ stay alive until release, since T's binding refers to them.
    built_ = CompoundTerm::make(static_cast<AtomTerm*>(n), arity);
    for (int i = 0; i < arity; ++i) built_->set_arg(i, VariableTerm::make(static_cast<std::uint32_t>(i)));
    env_count_ = static_cast<std::uint32_t>(arity);
    env_ = new_env(env_count_);
    return unify(&cells_[0], nullptr, built_, env_, trail_);
  }
  int type_error() {
    engine_error(kTypeError, "functor/3");
    return 0;
  }
  void release() override {
    destroy_node(built_);
    built_ = nullptr;
    free_env(env_, env_count_);
    env_ = nullptr;
  }
  CompoundTerm* built_ = nullptr;
  Env env_ = nullptr;
  std::uint32_t env_count_ = 0;
};

class ArgOf final : public OnceBinding<3> {
 public:
  explicit ArgOf(GoalNode*) {}

 private:
  int solve_once() override {
    Term* i = arg(0);
    Env env;
    Term* t = arg(1, env);
    // Wrong argument kinds or an index outside 1..arity fail quietly, with no error, e.g. arg(3,
    // f(a,b), X) fails and arg(2, f(a,b), X) binds X=b.
    if (i->kind != TermKind::Integer || t->kind != TermKind::Compound) return 0;
    std::int32_t n = static_cast<IntegerTerm*>(i)->value;
    if (n < 1 || n > t->arity()) return 0;
    return unify(&cells_[2], nullptr, static_cast<CompoundTerm*>(t)->arg(n - 1), env, trail_);
  }
};

class Univ final : public OnceBinding<2> {
 public:
  explicit Univ(GoalNode*) {}
  ~Univ() override {
    undo();
    release();
  }

 private:
  int solve_once() override {
    AtomTerm* nil = nil_atom();
    Env env;
    Term* t = arg(0, env);
    // An atomic T gives a one-element list, e.g. 7 =.. L binds L=[7].
    if (t->kind == TermKind::Atom || t->kind == TermKind::Integer) {
      list_ = make_cell(t, nil);
      return unify(&cells_[1], nullptr, list_, nullptr, trail_);
    }
    if (t->kind == TermKind::Compound) {
      auto* c = static_cast<CompoundTerm*>(t);
      Term* list = nil;
      // Cells are made from the last argument back to the first, so f(a,b) gives [f,a,b]; the
      // elements are the compound's own arguments, hence unification under env.
      for (int i = c->arity(); i-- > 0;) list = make_cell(c->arg(i), list);
      list_ = make_cell(c->name(), list);
      return unify(&cells_[1], nullptr, list_, env, trail_);
    }
    Env list_env;
    Term* l = arg(1, list_env);
    if (!is_list_cell(l)) return 0;
    auto* first = static_cast<CompoundTerm*>(l);
    Term* h = first->arg(0);
    Env h_env = list_env;
    deref(h, h_env);
    Term* rest = first->arg(1);
    Env rest_env = list_env;
    deref(rest, rest_env);
    // A one-element list [X] needs X atomic and makes T equal to X.
    if (is_nil(rest)) {
      if (h->kind != TermKind::Atom && h->kind != TermKind::Integer) return 0;
      return unify(&cells_[0], nullptr, h, nullptr, trail_);
    }
    if (h->kind != TermKind::Atom) return 0;
    int count = 0;
    Term* r = rest;
    Env r_env = rest_env;
    // First pass only counts and checks: each tail must be a compound with at least two arguments,
    // the count may not pass the limit, and the walk must end at nil, or the goal fails.
    while (r->kind == TermKind::Compound) {
      if (r->arity() < 2 || ++count > kMaxBuiltArity) return 0;
      r = static_cast<CompoundTerm*>(r)->arg(1);
      deref(r, r_env);
    }
    if (!is_nil(r)) return 0;
    // Each element keeps its own environment: argument i of the compound is
    // a cell of an environment of the builtin's own, bound to the element
    // (an atom stands in the compound itself).
    built_ = CompoundTerm::make(static_cast<AtomTerm*>(h), count);
    env_count_ = static_cast<std::uint32_t>(count);
    env_ = new_env(env_count_);
    r = rest;
    r_env = rest_env;
    for (int i = 0; i < count; ++i) {
      Term* e = static_cast<CompoundTerm*>(r)->arg(0);
      Env e_env = r_env;
      deref(e, e_env);
      // Atoms go straight into the compound; any other element becomes variable i with env_[i]
      // bound to it in its own environment, e.g. T =.. [f, a, X] gives f(a, _1) with cell 1 bound
      // to X; an anonymous element leaves its cell unbound.
      if (e->kind == TermKind::Atom) {
        built_->set_arg(i, e);
      } else {
        built_->set_arg(i, VariableTerm::make(static_cast<std::uint32_t>(i)));
        if (e->kind != TermKind::Anonymous) bind_cell(&env_[i], e, e_env);
      }
      r = static_cast<CompoundTerm*>(r)->arg(1);
      deref(r, r_env);
    }
    return unify(&cells_[0], nullptr, built_, env_, trail_);
  }
  static CompoundTerm* make_cell(Term* head, Term* tail) {
    CompoundTerm* c = CompoundTerm::make(list_functor());
    c->set_arg(0, head);
    c->set_arg(1, tail);
    return c;
  }
  void release() override {
    destroy_list_cells(list_);
    list_ = nullptr;
    destroy_node(built_);
    built_ = nullptr;
    free_env(env_, env_count_);
    env_ = nullptr;
  }
  Term* list_ = nullptr;
  CompoundTerm* built_ = nullptr;
  Env env_ = nullptr;
  std::uint32_t env_count_ = 0;
};

// The longest text a code list may give.
constexpr std::size_t kMaxCodeListText = 10000;

enum class TextKind { Name, Atom, Number };

// name/2, atom_char/2 and number_char/2.
template <TextKind kKind>
class TextCodes final : public OnceBinding<2> {
 public:
  explicit TextCodes(GoalNode*) {}
  ~TextCodes() override {
    undo();
    release();
  }

 private:
  int solve_once() override {
    Term* x = arg(0);
    // name/2 accepts an atom or an integer as its first argument, atom_char/2 only an atom,
    // number_char/2 only an integer; any other first argument is read from the code list.
    bool atom_side = x->kind == TermKind::Atom && kKind != TextKind::Number;
    bool integer_side = x->kind == TermKind::Integer && kKind != TextKind::Atom;
    if (atom_side || integer_side) {
      std::string text = atom_side ? static_cast<AtomTerm*>(x)->text()
                                   : std::to_string(static_cast<IntegerTerm*>(x)->value);
      Term* list = nil_atom();
      Functor* dot = list_functor();
      // Cells are consed from the last character back, e.g. number_char(-12, L) gives the codes of
      // "-12" in order.
      for (std::size_t i = text.size(); i-- > 0;) {
        CompoundTerm* cell = CompoundTerm::make(dot);
        cell->set_arg(0, code_term(static_cast<unsigned char>(text[i])));
        cell->set_arg(1, list);
        list = cell;
      }
      list_ = list;
      return unify(&cells_[1], nullptr, list_, nullptr, trail_);
    }
    std::string text;
    Env env;
    Term* l = arg(1, env);
    bool ended = false;  // a code 0 ends the text
    std::size_t codes = 0;
    while (is_list_cell(l)) {
      auto* cell = static_cast<CompoundTerm*>(l);
      Term* code = cell->arg(0);
      Env code_env = env;
      deref(code, code_env);
      // A non-integer element stops the walk on that cell, so the check below finds no nil and
      // raises the error.
      if (code->kind != TermKind::Integer) break;
      // Every code counts, those after a 0 too.
      if (codes == kMaxCodeListText) return error();
      // Only the low 8 bits of each code count, e.g. 321 is read as 65.
      auto byte = static_cast<char>(static_cast<IntegerTerm*>(code)->value & 0xff);
      if (byte == 0) ended = true;
      ++codes;
      if (!ended) text += byte;
      l = cell->arg(1);
      deref(l, env);
    }
    // An empty list, a list ending in anything but nil, or one with a non-integer element is an
    // execution error.
    if (!is_nil(l) || codes == 0) return error();
    if constexpr (kKind == TextKind::Number) {
      IntegerTerm made(read_integer(text));
      return unify(&cells_[0], nullptr, &made, nullptr, trail_);
    } else {
      return unify(&cells_[0], nullptr, AtomTerm::make(text), nullptr, trail_);
    }
  }
  int error() {
    const char* culprit = kKind == TextKind::Name ? "name/2" : kKind == TextKind::Atom ? "atom_char/2" : "number_char/2";
    engine_error(kExecutionError, culprit);
    return 0;
  }
  // Leading blanks, an optional sign, then decimal digits up to the first
  // other character; no digits read as 0. The value wraps at 32 bits.
  static std::int32_t read_integer(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    // Negation is done unsigned, so "-2147483648" gives the least 32-bit integer without signed
    // overflow; "abc" gives 0.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
  }
  void release() override {
    destroy_list_cells(list_);
    list_ = nullptr;
  }
  Term* list_ = nullptr;
};

std::int32_t g_identifier_counter = 0;

class Identifier final : public OnceBinding<1> {
 public:
  explicit Identifier(GoalNode*) {}

 private:
  int solve_once() override {
    // The counter advances even when unification fails, e.g. identifier(5) can fail yet still use
    // up a number.
    IntegerTerm n(g_identifier_counter++);
    return unify(&cells_[0], nullptr, &n, nullptr, trail_);
  }
};

// The arities of the predicates named N: the builtins, then the stored
// tables, then the clause predicates of N's bucket, each list from its head.
class ArityOf final : public BindingBuiltin<2> {
 public:
  explicit ArityOf(GoalNode*) {}
  int solve() override {
    // Each call first undoes the binding of the previous answer, then resumes the walk from the
    // saved positions.
    undo();
    if (!first_call) return 0;
    Term* n = arg(0);
    if (n->kind != TermKind::Atom) {
      // Only a first call reports the type error; finish() clears first_call, so any later call
      // just fails.
      if (!started_) engine_error(kTypeError, "arity/2");
      return finish();
    }
    auto* name = static_cast<AtomTerm*>(n);
    // The bucket can hold other names too, so entries whose functor name differs are skipped
    // below.
    std::uint32_t bucket = name->hash() % kPredicateBuckets;
    started_ = 1;
    for (;;) {
      Functor* f = nullptr;
      if (state_ == kBuiltins) {
        // A null position means the walk has not begun this list and starts at the bucket head;
        // otherwise it moves to the next entry.
        builtin_ = builtin_ ? builtin_->next : g_predicates.builtins[bucket];
        if (!builtin_) {
          state_ = kTables;
          continue;
        }
        f = builtin_->functor;
      } else if (state_ == kTables) {
        table_ = table_ ? table_->next : g_predicates.tables[bucket];
        if (!table_) {
          state_ = kClauses;
          continue;
        }
        f = table_->functor;
      } else if (state_ == kClauses) {
        clauses_ = clauses_ ? clauses_->next : g_predicates.clauses[bucket];
        if (!clauses_) return finish();
        f = clauses_->functor;
      } else {
        return finish();
      }
      if (f->name != name) continue;
      if (unify(&cells_[1], nullptr, IntegerTerm::make(f->arity), nullptr, trail_)) return 1;
      return finish();
    }
  }

 private:
  // Lists are walked in this order; kDone is set only by finish(), after which solve() fails at
  // once.
  enum State : std::uint8_t { kBuiltins, kTables, kClauses, kDone };
  int finish() {
    undo();
    state_ = kDone;
    first_call = 0;
    return 0;
  }
  State state_ = kBuiltins;
  std::uint32_t started_ = 0;
  BuiltinEntry* builtin_ = nullptr;
  ExtPredicate* table_ = nullptr;
  ClausePredicate* clauses_ = nullptr;
};

// number/1 shares test_integer with integer/1.
constexpr BuiltinRow kTermRows[] = {
    {"=", 2, make_builtin<Unify>},
    {"var", 1, make_builtin<TypeTest<test_var>>},
    {"nonvar", 1, make_builtin<TypeTest<test_nonvar>>},
    {"atom", 1, make_builtin<TypeTest<test_atom>>},
    {"integer", 1, make_builtin<TypeTest<test_integer>>},
    {"number", 1, make_builtin<TypeTest<test_integer>>},
    {"atomic", 1, make_builtin<TypeTest<test_atomic>>},
    {"functor", 3, make_builtin<FunctorOf>},
    {"arg", 3, make_builtin<ArgOf>},
    {"=..", 2, make_builtin<Univ>},
    {"name", 2, make_builtin<TextCodes<TextKind::Name>>},
    {"atom_char", 2, make_builtin<TextCodes<TextKind::Atom>>},
    {"number_char", 2, make_builtin<TextCodes<TextKind::Number>>},
};

// Registered after the stored-table group.
constexpr BuiltinRow kPredicateInfoRows[] = {
    {"identifier", 1, make_builtin<Identifier>},
    {"arity", 2, make_builtin<ArityOf>},
};

}  // namespace

std::span<const BuiltinRow> term_builtins() { return kTermRows; }
std::span<const BuiltinRow> predicate_info_builtins() { return kPredicateInfoRows; }

}  // namespace prolog
