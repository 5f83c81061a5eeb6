// Term input/output builtins: read/1, write/1, writeq/1, nl/0, listing/0,
// listing/1, see/1, seeing/1, seen/0, tell/1, telling/1 and told/0, on the
// engine's current streams.
#include <map>
#include <memory>
#include <optional>

#include "prolog/builtins.h"
#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/writer.h"

namespace prolog {
namespace {

OutStream& out() { return *EngineStreams::get().output; }

// Sets the quoting switch for a scope and puts the previous value back,
// however the scope ends (the heap may refuse the writer memory).
struct QuotingOn {
  explicit QuotingOn(bool on = true) : saved(g_quoting) { g_quoting = on || saved; }
  ~QuotingOn() { g_quoting = saved; }
  bool saved;
};

// listing's form, which reads back (g_read_back), for a scope.
struct ListingForm {
  ListingForm() : saved(g_read_back) { g_read_back = true; }
  ~ListingForm() { g_read_back = saved; }
  QuotingOn quoting;
  bool saved;
};

// Clause parts are written below the precedence of ":-", so that what is
// listed reads back as the same clause.
constexpr int kClausePartPrecedence = 1199;

void write_tuples(ExtPredicate* table) {
  for (TupleNode* n = table->live; n && !error_raised(); n = n->next) {
    if (!n->term) continue;
    n->term->write(out(), nullptr, kClausePartPrecedence);
    out() << ".\n";
  }
}

void write_clauses(ClausePredicate* p) {
  for (ClauseNode* c = p->live; c && !error_raised(); c = c->next) {
    if (!c->head) continue;
    c->head->write(out(), nullptr, kClausePartPrecedence);
    if (c->body) {
      out() << " :- ";
      c->body->write(out(), nullptr, kClausePartPrecedence);
    }
    out() << ".\n";
  }
}

void list_all_tables() {
  for (ExtPredicate* bucket : g_predicates.tables)
    for (ExtPredicate* t = bucket; t && !error_raised(); t = t->next) write_tuples(t);
}

void list_all_clauses() {
  for (ClausePredicate* bucket : g_predicates.clauses)
    for (ClausePredicate* p = bucket; p && !error_raised(); p = p->next) write_clauses(p);
}

bool has_live_tuple(const ExtPredicate* t) { return t->live != nullptr; }

// Lists name/arity for every arity below 1000, or for the one arity given:
// the stored table when it holds tuples, else the clause predicate.
void list_by_name(AtomTerm* name, std::optional<std::int32_t> only_arity) {
  constexpr int kMaxListedArity = 999;
  std::uint32_t bucket = name->hash() % kPredicateBuckets;
  std::map<int, std::pair<ExtPredicate*, ClausePredicate*>> found;
  for (ExtPredicate* t = g_predicates.tables[bucket]; t; t = t->next)
    if (t->functor->name == name) found[t->functor->arity].first = t;
  for (ClausePredicate* p = g_predicates.clauses[bucket]; p; p = p->next)
    if (p->functor->name == name) found[p->functor->arity].second = p;
  for (auto& [arity, preds] : found) {
    if (only_arity ? arity != *only_arity : arity > kMaxListedArity) continue;
    if (error_raised()) return;
    if (preds.first && has_live_tuple(preds.first))
      write_tuples(preds.first);
    else if (preds.second)
      write_clauses(preds.second);
  }
}

// One-solution builtins without bindings: the work runs on the first call.
class OnceBuiltin : public BuiltinPredicate {
 public:
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    return run();
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }

 protected:
  virtual int run() = 0;
};

class Read final : public BindingBuiltin<1> {
 public:
  explicit Read(GoalNode*) {}
  ~Read() override { undo(); }
  int solve() override {
    if (!first_call) {
      undo();
      parsed_.reset();
      return 0;
    }
    first_call = 0;
    InStream& in = *EngineStreams::get().input;
    ParsedTerm* parsed = nullptr;
    read_term(in, &parsed);
    parsed_.reset(parsed);
    if (!parsed) {
      if (g_engine_error.code != kEndOfFile) return 0;
      clear_engine_error();
      return unify(&cells_[0], nullptr, AtomTerm::make("end_of_file"), nullptr, trail_);
    }
    for (int c = in.get(); c != -1 && c != '\n'; c = in.get()) {
    }
    if (error_raised()) return 0;
    return unify(&cells_[0], nullptr, parsed->term, parsed->env, trail_);
  }

 private:
  std::unique_ptr<ParsedTerm> parsed_;
};

template <bool kQuoted>
class Write final : public BuiltinWithArgs<1> {
 public:
  explicit Write(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    {
      QuotingOn quoting(kQuoted);
      cells_[0].write(out(), nullptr, 0);
    }
    return !error_raised();
  }
  bool exhausted() const override { return true; }
  bool reclaimable(const GoalNode*, Trail**) override { return true; }
};

class Newline final : public OnceBuiltin {
 public:
  explicit Newline(GoalNode*) {}
  // A line end that cannot be written out raises error 5 and fails.
  int run() override {
    out() << '\n';
    out().flush();
    return !error_raised();
  }
};

class Listing final : public OnceBuiltin {
 public:
  explicit Listing(GoalNode*) {}
  int run() override {
    ListingForm form;
    list_all_tables();
    list_all_clauses();
    return 1;
  }
};

class ListingOf final : public BuiltinWithArgs<1> {
 public:
  explicit ListingOf(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    ListingForm form;
    Env env;
    Term* which_predicates = arg(0, env);
    if (which_predicates->kind == TermKind::Integer) {
      std::int32_t which = static_cast<IntegerTerm*>(which_predicates)->value;
      if (which == 0)
        list_builtins();
      else if (which == 1)
        list_all_tables();
      else
        list_all_clauses();
    } else if (which_predicates->kind == TermKind::Atom) {
      list_by_name(static_cast<AtomTerm*>(which_predicates), std::nullopt);
    } else if (AtomTerm* name; predicate_indicator(which_predicates, env, &name, &arity_)) {
      list_by_name(name, arity_);
    } else {
      engine_error(kTypeError, "listing/1");
      return 0;
    }
    return !error_raised();
  }

 private:
  static void list_builtins() {
    for (BuiltinEntry* bucket : g_predicates.builtins)
      for (BuiltinEntry* e = bucket; e && !error_raised(); e = e->next) {
        e->functor->name->write(out(), nullptr, 1201);
        out() << '/' << static_cast<long long>(e->functor->arity) << '\n';
      }
  }
  std::int32_t arity_ = 0;
};

// see/1 (kInput) and tell/1.
template <bool kInput>
class SwitchStream final : public BuiltinWithArgs<1> {
 public:
  explicit SwitchStream(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* f = arg(0);
    if (f->kind != TermKind::Atom) {
      engine_error(kTypeError, kInput ? "see/1" : "tell/1");
      return 0;
    }
    const std::string& name = static_cast<AtomTerm*>(f)->text();
    // Opening a file first writes out the output file, which may fail.
    int r = kInput ? EngineStreams::get().see(name) : EngineStreams::get().tell(name);
    return r && !error_raised();
  }
};

// seeing/1 (kInput) and telling/1.
template <bool kInput>
class StreamName final : public BindingBuiltin<1> {
 public:
  explicit StreamName(GoalNode*) {}
  int solve() override {
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    EngineStreams& s = EngineStreams::get();
    const std::string& current = kInput ? s.input_name() : s.output_name();
    Term* f = arg(0);
    if (is_var_kind(f->kind)) return unify(&cells_[0], nullptr, AtomTerm::make(current), nullptr, trail_);
    if (f->kind == TermKind::Atom) return static_cast<AtomTerm*>(f)->text() == current;
    engine_error(kTypeError, kInput ? "seeing/1" : "telling/1");
    return 0;
  }
};

// seen/0 (kInput) and told/0; told/0 fails with error 5 when what the file
// still held cannot be written.
template <bool kInput>
class CloseStream final : public OnceBuiltin {
 public:
  explicit CloseStream(GoalNode*) {}
  int run() override {
    if (kInput)
      EngineStreams::get().seen();
    else
      EngineStreams::get().told();
    return !error_raised();
  }
};

constexpr BuiltinRow kIoRows[] = {
    {"read", 1, make_builtin<Read>},
    {"write", 1, make_builtin<Write<false>>},
    {"writeq", 1, make_builtin<Write<true>>},
    {"nl", 0, make_builtin<Newline>},
    {"listing", 0, make_builtin<Listing>},
    {"listing", 1, make_builtin<ListingOf>},
    {"see", 1, make_builtin<SwitchStream<true>>},
    {"seeing", 1, make_builtin<StreamName<true>>},
    {"seen", 0, make_builtin<CloseStream<true>>},
    {"tell", 1, make_builtin<SwitchStream<false>>},
    {"telling", 1, make_builtin<StreamName<false>>},
    {"told", 0, make_builtin<CloseStream<false>>},
};

}  // namespace

std::span<const BuiltinRow> io_builtins() { return kIoRows; }

}  // namespace prolog
