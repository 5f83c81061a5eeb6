// Term representation of the Prolog engine: interned atoms, integers and
// functors, pooled compound terms, variables as numbered slots of a skeleton
// whose values live apart in an environment (an array of VariableCell), and
// unification with its undo trail.
#pragma once
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace prolog {

enum class TermKind : std::uint8_t {
  Variable = 0,   // VariableTerm: slot index into the skeleton's environment
  Cell = 1,       // VariableCell: one environment slot
  Anonymous = 2,  // the anonymous variable "_"
  Atom = 3,
  Integer = 4,
  Compound = 5,
};

class OutStream;
class VariableCell;
class AtomTerm;
class Functor;
class CompoundTerm;
using Env = VariableCell*;

// Most limits of the engine: variables per clause or copied term, and the
// largest arity taken from the per-arity compound pools.
inline constexpr int kMaxVariables = 100;
inline constexpr int kPooledArity = 100;

// Terms dispatch on their kind rather than through a table of virtual
// functions: a term carries no table pointer, so an integer fits in a word
// and an environment cell can hold one inside itself.
class Term {
 public:
  explicit Term(TermKind kind) : kind(kind) {}
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  inline std::uint32_t hash() const;
  inline int precedence() const;
  void write(OutStream& out, Env env, int max_precedence) const;
  inline Functor* functor() const;
  inline AtomTerm* name() const;
  inline int arity() const;

  const TermKind kind;

 protected:
  ~Term() = default;
};

// Cells are numbered in the order they are made, and a number tells a cell's
// age: 48 bits kept in the cell, compared modulo 2^48, so the order of two
// cells holds whenever fewer than 2^47 cells were made between them, however
// many were made before. Ages are compared as keys: a serial shifted up 16
// bits, which is a cell's first word less its kind tag and mark
// (VariableCell::serial_key), so that 64-bit arithmetic wraps as 48-bit
// serials do.
using CellSerial = std::uint64_t;
using SerialKey = std::uint64_t;
extern CellSerial g_cell_serial;  // serial of the next cell made (its low 48 bits count)
inline SerialKey serial_key(CellSerial s) { return s << 16; }
// Bytes of solving records in use: environments, trail chunks, goal and
// builtin records. The engine's memory limit is checked against it.
extern std::size_t g_engine_bytes;

// An integer. Those of terms read, stored or built come from one table and
// live for the whole run (IntegerTerm::make); a cell bound to an integer
// holds its own copy (VariableCell::number), so integers made while solving
// go with the environment that holds them.
class IntegerTerm final : public Term {
 public:
  explicit IntegerTerm(std::int32_t value) : Term(TermKind::Integer), value(value) {}
  static IntegerTerm* make(std::int32_t value);
  // The table's entry for a term that may be a cell's copy.
  IntegerTerm* interned() { return in_table ? this : make(value); }
  std::uint32_t hash() const;
  void write(OutStream& out, Env env, int max_precedence) const;

  std::uint8_t in_table = 0;
  std::int32_t value;
};

class VariableCell final : public Term {
 public:
  VariableCell() : VariableCell(g_cell_serial++) {}
  // A cell with a serial the caller took from g_cell_serial (new_env numbers
  // a whole environment at once).
  explicit VariableCell(CellSerial serial, std::uint8_t mark = 0)
      : Term(TermKind::Cell),
        mark(mark),
        serial_low(static_cast<std::uint16_t>(serial)),
        serial_high(static_cast<std::uint32_t>(serial >> 16)) {}
  void write(OutStream& out, Env env, int max_precedence) const;

  CellSerial serial() const { return CellSerial{serial_high} << 16 | serial_low; }
  void set_serial(CellSerial s) {
    serial_low = static_cast<std::uint16_t>(s);
    serial_high = static_cast<std::uint32_t>(s >> 16);
  }
  SerialKey serial_key() const {
    std::uint64_t word;
    std::memcpy(&word, static_cast<const void*>(this), sizeof word);
    return word & ~std::uint64_t{0xFFFF};
  }
  bool in_builtin() const { return mark == kBuiltinMark; }
  void set_in_builtin() { mark = kBuiltinMark; }
  // An environment's size, on its first cell.
  std::uint32_t env_cells() const { return mark; }

  // The first word: the kind tag, then the mark, then the serial's 48 bits
  // (its low 16, then its high 32: the word read whole is the serial shifted
  // up 16 bits beside the tag and mark). The mark is kBuiltinMark on a
  // builtin object's argument cell and, on an environment's first cell, its
  // cell count (at most kMaxVariables; 0 for a larger one, which its owner
  // frees by its count).
  static constexpr std::uint8_t kBuiltinMark = 0xFF;
  std::uint8_t mark;
  std::uint16_t serial_low;
  std::uint32_t serial_high;
  Term* bound = nullptr;   // none while unbound
  // An integer has no environment: a cell bound to one holds its own copy of
  // it in the environment's place (bind_integer), so a cell is three words.
  // The environment read with such a binding means nothing.
  union {
    Env bound_env = nullptr;
    IntegerTerm number;  // the value while bound to an integer
  };
};

// serial_key reads the first word whole: on a little-endian machine the tag
// and the mark are its low 16 bits and the serial's two parts the rest, with
// no padding between them.
static_assert(std::endian::native == std::endian::little, "a cell's first word holds its serial key");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // a cell is not standard-layout, but its base has no vptr
static_assert(offsetof(Term, kind) == 0 && sizeof(TermKind) == 1 && offsetof(VariableCell, mark) == 1 &&
                  offsetof(VariableCell, serial_low) == 2 && offsetof(VariableCell, serial_high) == 4 &&
                  offsetof(VariableCell, bound) == 8,
              "a cell's first word is its tag, mark and serial");
#pragma GCC diagnostic pop

// Binds an unbound cell to an integer: the cell's own copy.
inline void bind_integer(VariableCell* c, std::int32_t value) {
  new (&c->number) IntegerTerm(value);
  c->bound = &c->number;
}
// Binds an unbound cell to t in env. An integer is copied into the cell, so
// that no binding points at another cell's copy.
inline void bind_cell(VariableCell* c, Term* t, Env env) {
  if (t->kind == TermKind::Integer) {
    bind_integer(c, static_cast<IntegerTerm*>(t)->value);
  } else {
    c->bound = t;
    c->bound_env = env;
  }
}

class VariableTerm final : public Term {
 public:
  static VariableTerm* make(std::uint32_t index);
  void write(OutStream& out, Env env, int max_precedence) const;

  const std::uint32_t index;

 private:
  explicit VariableTerm(std::uint32_t index) : Term(TermKind::Variable), index(index) {}
};

class AnonymousVariable final : public Term {
 public:
  static AnonymousVariable* make();
  void write(OutStream& out, Env env, int max_precedence) const;

 private:
  AnonymousVariable() : Term(TermKind::Anonymous) {}
};

class AtomTerm final : public Term {
 public:
  static AtomTerm* make(std::string_view name);
  std::uint32_t hash() const { return hash_; }
  void write(OutStream& out, Env env, int max_precedence) const;
  Functor* functor() const;
  AtomTerm* name() const { return const_cast<AtomTerm*>(this); }
  int arity() const { return 0; }
  const std::string& text() const { return text_; }

  AtomTerm* next = nullptr;  // bucket chain

 private:
  AtomTerm(std::string_view name, std::uint32_t hash)
      : Term(TermKind::Atom), hash_(hash), text_(name) {}
  std::uint32_t hash_;
  std::string text_;
  mutable Functor* functor0_ = nullptr;
};

class BuiltinEntry;
class ExtPredicate;
class ClausePredicate;

class Functor {
 public:
  Functor* next;
  AtomTerm* name;
  int arity;
  std::uint32_t hash;  // the name atom's hash; the arity does not enter it
  // Which arithmetic operation or relation the functor names (arith.cpp's
  // tags), so that evaluation tells them apart in one load; 0 for none.
  std::uint8_t arith;
  // What the predicate table holds for this functor, kept here by the table
  // so that look-up costs no bucket walk.
  BuiltinEntry* builtin;
  ExtPredicate* table;
  ClausePredicate* clauses;

  // The interned entry of (name, arity), created when missing.
  static Functor* lookup(AtomTerm* name, int arity);
};

// A functor and its arguments. The argument array follows the object in the
// same allocation; arities 1..100 come from one pool per arity.
class CompoundTerm final : public Term {
 public:
  static CompoundTerm* make(Functor* functor);
  static CompoundTerm* make(AtomTerm* name, int arity) { return make(Functor::lookup(name, arity)); }
  // Destroys the compound arguments recursively, then the node itself.
  static void destroy(CompoundTerm* term);

  std::uint32_t hash() const { return functor_->hash; }
  int precedence() const;
  void write(OutStream& out, Env env, int max_precedence) const;
  Functor* functor() const { return functor_; }
  AtomTerm* name() const { return functor_->name; }
  int arity() const { return functor_->arity; }

  Term** args() { return reinterpret_cast<Term**>(this + 1); }
  Term* const* args() const { return reinterpret_cast<Term* const*>(this + 1); }
  Term* arg(int i) const { return args()[i]; }
  void set_arg(int i, Term* t) { args()[i] = t; }
  void clear_args();

 private:
  explicit CompoundTerm(Functor* f) : Term(TermKind::Compound), functor_(f) {}
  Functor* functor_;
};

inline std::uint32_t Term::hash() const {
  switch (kind) {
    case TermKind::Atom: return static_cast<const AtomTerm*>(this)->hash();
    case TermKind::Integer: return static_cast<const IntegerTerm*>(this)->hash();
    case TermKind::Compound: return static_cast<const CompoundTerm*>(this)->hash();
    default: return 0;
  }
}
inline int Term::precedence() const {
  return kind == TermKind::Compound ? static_cast<const CompoundTerm*>(this)->precedence() : 0;
}
inline Functor* Term::functor() const {
  if (kind == TermKind::Compound) return static_cast<const CompoundTerm*>(this)->functor();
  return kind == TermKind::Atom ? static_cast<const AtomTerm*>(this)->functor() : nullptr;
}
inline AtomTerm* Term::name() const {
  if (kind == TermKind::Compound) return static_cast<const CompoundTerm*>(this)->name();
  return kind == TermKind::Atom ? static_cast<const AtomTerm*>(this)->name() : nullptr;
}
inline int Term::arity() const {
  return kind == TermKind::Compound ? static_cast<const CompoundTerm*>(this)->arity() : 0;
}

// Whether two dereferenced atomic terms are the same constant: atoms are
// interned, integers compare by value.
inline bool same_constant(const Term* a, const Term* b) {
  if (a->kind == TermKind::Integer)
    return b->kind == TermKind::Integer &&
           static_cast<const IntegerTerm*>(a)->value == static_cast<const IntegerTerm*>(b)->value;
  return a == b;
}

// Follows variables and bound cells; stops at an unbound cell, a variable
// with no environment, or a term of another kind. env follows the term.
inline void deref(Term*& t, Env& env) {
  // Variable and Cell are the two lowest kinds: one test lets every other
  // term through.
  while (t->kind <= TermKind::Cell) {
    VariableCell* cell;
    if (t->kind == TermKind::Variable) {
      if (!env) return;
      cell = &env[static_cast<VariableTerm*>(t)->index];  // a cell: its kind needs no test
    } else {
      cell = static_cast<VariableCell*>(t);
    }
    if (!cell->bound) {
      t = cell;
      return;
    }
    env = cell->bound_env;
    t = cell->bound;
  }
}

inline bool is_var_kind(TermKind k) { return k <= TermKind::Anonymous; }

// Calls f(index) for each variable of a skeleton, nested ones included (as
// often as it stands there).
template <class F>
void for_each_variable(const Term* term, F f) {
  if (term->kind == TermKind::Variable) {
    f(static_cast<const VariableTerm*>(term)->index);
    return;
  }
  if (term->kind != TermKind::Compound) return;
  std::vector<const Term*> stack{term};
  while (!stack.empty()) {
    const Term* t = stack.back();
    stack.pop_back();
    if (t->kind == TermKind::Variable) {
      f(static_cast<const VariableTerm*>(t)->index);
    } else if (t->kind == TermKind::Compound) {
      auto* c = static_cast<const CompoundTerm*>(t);
      for (int i = 0; i < c->arity(); ++i) stack.push_back(c->arg(i));
    }
  }
}

// Environments: arrays of unbound cells, each with a fresh serial number.
// Environments of up to 100 cells come from a pool per size and are recycled
// by size, on free lists kept here so that the common case is inline; larger
// ones use the heap.
struct EnvFree {
  EnvFree* next;
};
extern EnvFree* g_env_free[kMaxVariables + 1];
Env new_env_from_heap(std::uint32_t count);  // a new one (pooled up to 100 cells)
void free_env_to_heap(Env env);
// Gives the pools of environments and trail chunks back to the heap: only
// when none is in use (the solver's memory, once no goal record is live).
void release_environment_and_trail_blocks();

// Environments hold at most 100 cells here (a clause's or a copy's
// variables), so their first cell can tell their size.
inline Env init_env(void* mem, std::uint32_t count) {
  auto* cells = static_cast<VariableCell*>(mem);
  CellSerial serial = g_cell_serial;  // a local copy: the cells cannot alias it
  new (cells) VariableCell(serial++, static_cast<std::uint8_t>(count <= kMaxVariables ? count : 0));
  for (std::uint32_t i = 1; i < count; ++i) new (&cells[i]) VariableCell(serial++);
  g_cell_serial = serial;
  return cells;
}

[[gnu::always_inline]] inline Env new_env(std::uint32_t count) {
  if (count == 0) return nullptr;
  if (count > kMaxVariables || !g_env_free[count]) {
    Env e = new_env_from_heap(count);  // counted once made: the heap may refuse it
    g_engine_bytes += count * sizeof(VariableCell);
    return e;
  }
  g_engine_bytes += count * sizeof(VariableCell);
  EnvFree* f = g_env_free[count];
  g_env_free[count] = f->next;
  // A recycled environment's cells are cells still, except where the
  // free-list link lay over the first one: that cell is made anew, the others
  // get a serial and lose their binding (the environment a binding names is
  // read only while it is bound).
  auto* cells = reinterpret_cast<VariableCell*>(f);
  CellSerial serial = g_cell_serial;
  new (cells) VariableCell(serial, static_cast<std::uint8_t>(count));
  for (VariableCell *c = cells + 1, *end = cells + count; c != end; ++c) {
    c->set_serial(++serial);
    c->bound = nullptr;
  }
  g_cell_serial = serial + 1;
  return cells;
}

[[gnu::always_inline]] inline void free_env(Env env, std::uint32_t count) {
  if (!env) return;
  g_engine_bytes -= count * sizeof(VariableCell);
  if (count > kMaxVariables) {
    free_env_to_heap(env);
    return;
  }
  auto* f = reinterpret_cast<EnvFree*>(env);
  f->next = g_env_free[count];
  g_env_free[count] = f;
}
// The cells of an environment new_env made; 0 for none.
inline std::uint32_t env_size(Env env) { return env ? env->env_cells() : 0; }
[[gnu::always_inline]] inline void free_env(Env env) {
  if (env) free_env(env, env->env_cells());
}

inline constexpr std::uint32_t kTrailChunk = 8;   // entries of a pooled chunk
inline constexpr std::uint32_t kTrailInline = 2;  // entries held in the trail itself

struct TrailChunk {
  VariableCell* cells[kTrailChunk];
  TrailChunk* link;  // the next older chunk; null for the oldest
};

// The undo record of bindings: the first two entries inside, more in chunks
// from a pool. Most goals record no more than two, and a goal record per
// level of a deep recursion carries one, so the inline part stays small.
class Trail {
 public:
  Trail() { init(); }
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;
  void init() {
    count_ = 0;
    current_ = nullptr;
  }
  [[gnu::always_inline]] void record(VariableCell* cell) {
    if (!current_) {
      if (count_ < kTrailInline) {
        first_[count_++] = cell;
        return;
      }
      grow();
    } else if (count_ == kTrailChunk) {
      grow();
    }
    current_->cells[count_++] = cell;
  }
  // A chunk is made only for the entry about to go into it, and untrail and
  // discard drop the chunks they empty: count_ is 0 only with no chunk.
  bool has_entries() const { return count_ != 0; }
  // Calls f(cell) for every entry, newest first.
  template <class F>
  void each(F f) const {
    std::uint32_t n = count_;
    for (const TrailChunk* c = current_; c; c = c->link) {
      while (n > 0) f(c->cells[--n]);
      n = kTrailChunk;
    }
    if (current_) n = kTrailInline;
    while (n > 0) f(first_[--n]);
  }
  // With no pooled chunk: forgets the entries for which drop(cell) holds,
  // keeping the others in their order, and answers true; false (nothing
  // done) when the entries lie in chunks.
  template <class F>
  bool drop_inline_if(F drop) {
    if (current_) return false;
    std::uint8_t kept = 0;
    for (std::uint8_t i = 0; i < count_; ++i)
      if (!drop(first_[i])) first_[kept++] = first_[i];
    count_ = kept;
    return true;
  }
  // Forgets every entry, leaving the bindings in place.
  void discard() {
    if (current_) discard_chunks();
    count_ = 0;
  }
  void untrail() {
    // Newest binding first; bindings held inline need no loop over chunks.
    if (current_) untrail_chunks();
    std::uint32_t n = count_;
    while (n > 0) first_[--n]->bound = nullptr;
    count_ = 0;
  }

 private:
  void untrail_chunks();
  void discard_chunks();
  void grow();
  VariableCell* first_[kTrailInline];
  TrailChunk* current_;  // the newest chunk; null while the entries fit inline
  // Entries in the newest chunk, or inline when there is none. Last: a goal
  // record puts fields of its own after it.
  std::uint8_t count_;
};

int unify(Term* t1, Env e1, Term* t2, Env e2, Trail& trail);
int unify_args(Term* goal, Env goal_env, Term* stored, Env stored_env, Trail& trail);
// unify_args for a clause head in an environment of count cells made for this
// clause try. Bindings of that environment's own cells are not recorded: the
// environment is freed, bound or not, whenever the trail is undone, and
// nothing outside the try refers to it. Every other binding is recorded.
// first is the goal's first argument dereferenced, with its environment (as
// a caller that keys the clause walk by it has it); unused for an atom goal.
// Bit i of fresh: the head's argument i is a variable that stands nowhere
// before it in the head.
int unify_head(Term* goal, Env goal_env, Term* head, Env clause_env, std::uint32_t count, Trail& trail, Term* first,
               Env first_env, std::uint32_t fresh = 0);
// A clause head worked out when the clause is stored, for unify_head_code:
// one op per head argument, each compound's op followed by one per argument
// of it. An op says what the head holds there, so that a try looks at the
// goal's side only: the anonymous variable, a variable's first place in the
// head (its cell still unbound when the op runs), a later place of one, an
// atom, an integer, or a compound (`term`) whose arguments hold no compound.
struct HeadOp {
  enum Code : std::uint8_t { kVoid, kFresh, kVar, kAtom, kInteger, kCompound };
  Code code;
  std::uint8_t arity;  // a compound's: the ops of its arguments follow
  std::uint32_t slot;  // a variable's index
  Term* term;          // the head's term there
};
// The ops of a head, or null (unify_head serves it) for an atom or a head
// with a compound inside a compound argument. Freed with delete[].
HeadOp* compile_head(const Term* head);
// unify_head by a head's ops: the same bindings in the same order, recorded
// alike, and the same answer.
int unify_head_code(Term* goal, Env goal_env, const HeadOp* code, Env clause_env, std::uint32_t count, Trail& trail,
                    Term* first, Env first_env);
// unify_args for a stored table's tuple: a ground term whose integers are
// the table's. A tuple argument is looked at only when the goal's argument
// is a compound term or an integer of its own: a variable is bound to it
// unseen (a table's integer needs no copy), an atom or a table integer
// compares by address. A walk over a bucket thus reads little beyond the
// tuples themselves.
int unify_tuple(Term* goal, Env goal_env, Term* tuple, Trail& trail);
int is_ground(const Term* term);
// Copies a term with its bindings into a new skeleton whose variables are
// numbered from 0; returns the variable count, or -1 (nothing made) when the
// term has more than 100 distinct unbound variables, is cyclic, or nests
// deeper than kMaxCopyDepth through arguments other than the last.
int copy_term(Term* term, Env env, Term** out_copy);
// Destroys a term that may be compound; shared terms are left alone.
void destroy_term(Term* term);

// The result of reading one clause or goal.
class ParsedTerm {
 public:
  ParsedTerm(Term* term, std::uint32_t variable_count);
  ~ParsedTerm();
  ParsedTerm(const ParsedTerm&) = delete;
  ParsedTerm& operator=(const ParsedTerm&) = delete;

  Term* term;
  std::uint32_t variable_count;
  Env env;
  AtomTerm* names[kMaxVariables] = {};
  std::uint32_t name_count = 0;

  static int live_count();
};

// Keeps compaction away while a goal that no parsed term owns runs (the
// loader's goals): its walks hold removed clauses that compaction would free
// when a read or consult inside the goal ends the last parsed term.
class CompactionHold {
 public:
  CompactionHold();
  ~CompactionHold();
  CompactionHold(const CompactionHold&) = delete;
  CompactionHold& operator=(const CompactionHold&) = delete;
};

std::uint32_t atom_name_hash(std::string_view name);

}  // namespace prolog
