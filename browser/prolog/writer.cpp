// Term::write of every term class, and the writer's helpers.
#include "prolog/writer.h"

#include "prolog/engine.h"
#include "prolog/limits.h"
#include "prolog/reader.h"

namespace prolog {

bool g_quoting = false;
bool g_read_back = false;

namespace {
// A negative integer reads as a number only where a prefix minus may stand.
constexpr int kNegativeNumberPrecedence = 500;
// Terms nest no deeper than kMaxWriteDepth when written: a deeper (or cyclic,
// since unification has no occurs check) term is written as "..." from there.
int g_write_depth = 0;

struct WriteDepth {
  WriteDepth() { ++g_write_depth; }
  ~WriteDepth() { --g_write_depth; }
};
}

OutStream& write_term(OutStream& out, Term* term) {
  term->write(out, nullptr, 1201);
  return out;
}

int needs_quotes(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return 1;
  for (char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return 1;
  return 0;
}

void write_operator_name(OutStream& out, const AtomTerm* name) {
  if (needs_quotes(name->text())) out << name->text();
  else out << ' ' << name->text() << ' ';
}

void Term::write(OutStream& out, Env env, int max_precedence) const {
  switch (kind) {
    case TermKind::Variable: return static_cast<const VariableTerm*>(this)->write(out, env, max_precedence);
    case TermKind::Cell: return static_cast<const VariableCell*>(this)->write(out, env, max_precedence);
    case TermKind::Anonymous: return static_cast<const AnonymousVariable*>(this)->write(out, env, max_precedence);
    case TermKind::Atom: return static_cast<const AtomTerm*>(this)->write(out, env, max_precedence);
    case TermKind::Integer: return static_cast<const IntegerTerm*>(this)->write(out, env, max_precedence);
    case TermKind::Compound: return static_cast<const CompoundTerm*>(this)->write(out, env, max_precedence);
  }
}

void AnonymousVariable::write(OutStream& out, Env, int) const { out << '_'; }

void IntegerTerm::write(OutStream& out, Env, int max_precedence) const {
  bool parens = g_read_back && value < 0 && max_precedence < kNegativeNumberPrecedence;
  if (parens) out << '(';
  out << static_cast<long long>(value);
  if (parens) out << ')';
}

// A chain of bound cells may be as long as a recursion was deep: it is
// followed in a loop, not by a call per cell.
void VariableCell::write(OutStream& out, Env, int max_precedence) const {
  Term* t = const_cast<VariableCell*>(this);
  Env env = nullptr;
  deref(t, env);
  if (t->kind == TermKind::Cell) out << '_' << static_cast<long long>(static_cast<VariableCell*>(t)->serial);
  else t->write(out, env, max_precedence);
}

void VariableTerm::write(OutStream& out, Env env, int max_precedence) const {
  if (env) env[index].write(out, env, max_precedence);
  else out << '_' << static_cast<long long>(index);
}

void AtomTerm::write(OutStream& out, Env, int) const {
  // Only names of up to four characters are written specially.
  const bool short_name = text_.size() <= 4;
  if (short_name && (text_ == "!" || text_ == "[]")) {
    out << text_;
  } else if (short_name && (text_ == "is" || text_ == "mod" || text_ == "mode")) {
    out << '\'' << text_ << '\'';
  } else if (g_quoting && needs_quotes(text_)) {
    out << '\'' << text_ << '\'';
  } else {
    out << text_;
  }
}

int CompoundTerm::precedence() const {
  const OperatorRow* op = find_operator(functor_->name, functor_->arity);
  return op ? op->precedence : 0;
}

namespace {

bool is_prefix_sign(Term* t, Env env) {
  deref(t, env);
  if (t->kind != TermKind::Compound || t->arity() != 1) return false;
  const std::string& n = t->name()->text();
  return n == "+" || n == "-";
}

}  // namespace

void CompoundTerm::write(OutStream& out, Env env, int max_precedence) const {
  if (error_raised()) return;
  WriteDepth depth;
  if (g_write_depth > kMaxWriteDepth) {
    out << "...";
    return;
  }
  int n = functor_->arity;
  const std::string& name = functor_->name->text();
  if (n == 2 && name == ".") {
    out << '[';
    write_list_items(out, this, env);
    out << ']';
    return;
  }
  const OperatorRow* op = find_operator(functor_->name, n);
  if (op) {
    const int p = op->precedence;
    bool parens = p > max_precedence;
    if (parens) out << '(';
    if (n == 1) {
      write_operator_name(out, functor_->name);
      out << ' ';
      arg(0)->write(out, env, g_read_back ? op->right_max : p);
    } else {
      // Operands at the operator's own precedence; to read back, at what
      // the grammar takes on each side, and a prefix sign, which ends its
      // level, in parentheses as the left operand of an infix sign.
      int left_max = p, right_max = p;
      if (g_read_back) {
        left_max = p == 500 && is_prefix_sign(arg(0), env) ? 499 : op->left_max;
        right_max = op->right_max;
      }
      arg(0)->write(out, env, left_max);
      write_operator_name(out, functor_->name);
      arg(1)->write(out, env, right_max);
    }
    if (parens) out << ')';
    return;
  }
  functor_->name->write(out, env, 0);
  out << '(';
  for (int i = 0; i < n; ++i) {
    if (i) out << ',';
    arg(i)->write(out, env, 999);
  }
  out << ')';
}

void write_list_items(OutStream& out, const CompoundTerm* cell, Env env) {
  // A cyclic list is cut at the first repeated cell (Brent's cycle search).
  const CompoundTerm* saved_cell = cell;
  Env saved_env = env;
  std::size_t steps = 0, power = 1;
  for (;;) {
    if (error_raised()) return;
    cell->arg(0)->write(out, env, 999);
    Term* tail = cell->arg(1);
    deref(tail, env);
    if (tail->kind == TermKind::Atom && static_cast<AtomTerm*>(tail)->text() == "[]") return;
    if (tail->kind == TermKind::Compound && tail->arity() == 2 && tail->name()->text() == ".") {
      cell = static_cast<const CompoundTerm*>(tail);
      if (cell == saved_cell && env == saved_env) {
        out << "|...";
        return;
      }
      if (++steps == power) {
        saved_cell = cell;
        saved_env = env;
        power *= 2;
        steps = 0;
      }
      out << ',';
      continue;
    }
    out << '|';
    tail->write(out, env, 999);
    return;
  }
}

}  // namespace prolog
