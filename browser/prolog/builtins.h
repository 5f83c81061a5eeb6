// Builtin groups and their registration. Each group is a table of rows
// (name, arity, factory); register_builtin_groups walks the groups in their
// fixed order, and a group that gains predicates gains rows, nothing else.
#pragma once
#include <span>

#include "prolog/engine.h"

namespace prolog {

// A builtin that binds variables: its bindings go on its own trail, which
// is undone when it is retried and when it is destroyed.
template <int N>
class BindingBuiltin : public BuiltinWithArgs<N> {
 public:
  ~BindingBuiltin() override {
    if (trail_.has_entries()) trail_.untrail();
  }

 protected:
  void undo() {
    if (trail_.has_entries()) trail_.untrail();
  }
  Trail trail_;
};

inline bool is_callable(const Term* t) { return t->kind == TermKind::Atom || t->kind == TermKind::Compound; }

// A predicate indicator Name/Arity: a compound "/" whose arguments
// dereference to an atom and an integer.
bool predicate_indicator(Term* t, Env env, AtomTerm** name, std::int32_t* arity);

template <class T>
BuiltinPredicate* make_builtin(GoalNode* owner) {
  return new T(owner);
}

std::span<const BuiltinRow> arithmetic_builtins();
std::span<const BuiltinRow> database_builtins();
std::span<const BuiltinRow> term_builtins();
std::span<const BuiltinRow> stored_table_builtins();
std::span<const BuiltinRow> predicate_info_builtins();
std::span<const BuiltinRow> control_builtins();
std::span<const BuiltinRow> io_builtins();
std::span<const BuiltinRow> divpath_builtins();
std::span<const BuiltinRow> file_time_builtins();
std::span<const BuiltinRow> aggregate_builtins();
std::span<const BuiltinRow> match_builtins();
std::span<const BuiltinRow> dir_builtins();
std::span<const BuiltinRow> browser_file_builtins();  // registered last

void register_builtin_groups();

}  // namespace prolog
