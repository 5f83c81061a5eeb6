// Term::write of every term class, and the writer's helpers.
#include "prolog/writer.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "prolog/engine.h"
#include "prolog/limits.h"
#include "prolog/reader.h"

namespace prolog {

bool g_quoting = false;
bool g_read_back = false;

namespace {
// A negative integer reads as a number only where a prefix minus may stand.
constexpr int kNegativeNumberPrecedence = 500;
}  // namespace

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

void AnonymousVariable::write(OutStream& out, Env, int) const { out << '_'; }

void IntegerTerm::write(OutStream& out, Env, int max_precedence) const {
  bool parens = g_read_back && value < 0 && max_precedence < kNegativeNumberPrecedence;
  if (parens) out << '(';
  out << static_cast<long long>(value);
  if (parens) out << ')';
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

bool is_list_cell(const Term* t) { return t->kind == TermKind::Compound && t->arity() == 2 && t->name()->text() == "."; }

// The writer takes its steps from a stack of its own, so that a term of any
// depth is written without the native stack: a compound term pushes the
// steps of its parts in reverse order.
struct WriteStep {
  enum Kind : std::uint8_t { kTerm, kChar, kOperator, kArguments, kListRest, kLeave };
  Kind kind;
  // kTerm, kLeave: the maximum precedence; kChar: the character; kArguments:
  // the next argument.
  int precedence;
  int depth;  // kTerm, kArguments, kListRest: the compound terms around it, itself not counted
  // kTerm: the term; kArguments: the compound; kListRest: the list cell whose
  // head is being written; kLeave: the compound term left; kOperator: its name.
  const void* what;
  Env env;
};

// The writer's stack: pushing is the inner loop's commonest step.
class StepStack {
 public:
  std::size_t size() const { return size_; }
  WriteStep& back() { return steps_[size_ - 1]; }
  void pop_back() { --size_; }
  void resize(std::size_t n) { size_ = n; }
  [[gnu::always_inline]] void push_back(const WriteStep& s) {
    if (size_ == steps_.size()) steps_.resize(steps_.empty() ? 64 : steps_.size() * 2);
    steps_[size_++] = s;
  }

 private:
  std::vector<WriteStep> steps_;
  std::size_t size_ = 0;
};

// The list whose kListRest step is the innermost one: Brent's search for a
// cell its tail comes back to, and where the saved cell's head began in the
// text (whole texts only).
struct ListWalk {
  const Term* saved;
  Env saved_env;
  std::size_t steps, power, saved_at;
};

// A compound term being written. Whole texts key it by the precedence too:
// its output from there on is fixed by the term, its environment and the
// precedence.
struct OpenTerm {
  const void* term;
  Env env;
  int precedence;
  bool operator==(const OpenTerm&) const = default;
};
struct OpenTermHash {
  std::size_t operator()(const OpenTerm& k) const {
    std::size_t h = std::hash<const void*>()(k.term);
    h = h * 31 + std::hash<const void*>()(k.env);
    return h * 31 + static_cast<std::size_t>(k.precedence);
  }
};

constexpr std::size_t kNoCycle = static_cast<std::size_t>(-1);

// The compound terms the writer is inside, outermost first, with where each
// began in the text (whole texts). Up to kUnsearched of them are searched
// one by one; a longer path is kept in a hash table as well.
class OpenPath {
 public:
  static constexpr std::size_t kUnsearched = 32;
  // Where the term began when it is open, else none.
  const std::size_t* find(const OpenTerm& key) const {
    if (hashed_) {
      auto it = table_.find(key);
      return it == table_.end() ? nullptr : &it->second;
    }
    for (std::size_t i = base_; i < path_.size(); ++i)
      if (path_[i].first == key) return &path_[i].second;
    return nullptr;
  }
  void enter(const OpenTerm& key, std::size_t at) {
    path_.emplace_back(key, at);
    if (hashed_) {
      table_.emplace(key, at);
    } else if (path_.size() - base_ > kUnsearched) {
      for (std::size_t i = base_; i < path_.size(); ++i) table_.emplace(path_[i].first, path_[i].second);
      hashed_ = true;
    }
  }
  void leave() {
    if (hashed_) table_.erase(path_.back().first);
    path_.pop_back();
  }
  // Starts a write; `end` gives its path up again, whatever it left open.
  std::size_t begin() {
    std::size_t saved = base_;
    base_ = path_.size();
    return saved;
  }
  void end(std::size_t saved) {
    path_.resize(base_);
    base_ = saved;
    if (hashed_) {
      std::unordered_map<OpenTerm, std::size_t, OpenTermHash>().swap(table_);  // a clear keeps a deep term's buckets
      hashed_ = false;
    }
  }

 private:
  std::vector<std::pair<OpenTerm, std::size_t>> path_;
  std::unordered_map<OpenTerm, std::size_t, OpenTermHash> table_;
  std::size_t base_ = 0;
  bool hashed_ = false;
};

// Writes a term. Cut (whole is null): a compound term met again while it is
// being written, or nested deeper than kMaxWriteDepth, is written "...", and
// a list's tail that comes back to one of its cells "|...", so that every
// text ends and a cyclic term's is short. Whole (whole is the stream written to): nothing is
// cut; when the writer meets again a compound term it is inside, or a list
// cell of the list it is in, the text would repeat from where it first met
// it forever, and the writer stops there and returns where that was (else
// kNoCycle). With items, term is a list cell whose items are written
// without the brackets.
std::size_t write_steps(OutStream& out, Term* term, Env env, int max_precedence, StringOutStream* whole,
                        bool items = false) {
  static StepStack& stack = *new StepStack;  // kept for its capacity
  static std::vector<ListWalk>& lists = *new std::vector<ListWalk>;
  static OpenPath& open = *new OpenPath;
  const std::size_t base = stack.size(), list_base = lists.size(), open_base = open.begin();
  auto stop = [&](std::size_t cycle) {
    stack.resize(base);
    lists.resize(list_base);
    open.end(open_base);
    return cycle;
  };
  auto at = [whole] { return whole ? whole->text().size() : 0; };
  auto push_term = [&](Term* t, Env e, int precedence, int depth) {
    stack.push_back({WriteStep::kTerm, precedence, depth, t, e});
  };
  auto push_char = [&](char c) { stack.push_back({WriteStep::kChar, c, 0, nullptr, nullptr}); };
  // A list's items: its first head, then the rest after it.
  auto push_items = [&](CompoundTerm* cell, Env e, int depth) {
    lists.push_back({cell, e, 0, 1, at()});
    stack.push_back({WriteStep::kListRest, 0, depth, cell, e});
    push_term(cell->arg(0), e, 999, depth);
  };
  if (items) push_items(static_cast<CompoundTerm*>(term), env, 0);
  else push_term(term, env, max_precedence, 0);
  while (stack.size() > base) {
    WriteStep& top = stack.back();
    switch (top.kind) {
      case WriteStep::kTerm:
        break;
      case WriteStep::kChar:
        out << static_cast<char>(top.precedence);
        stack.pop_back();
        continue;
      case WriteStep::kOperator:
        write_operator_name(out, static_cast<const AtomTerm*>(top.what));
        stack.pop_back();
        continue;
      case WriteStep::kLeave:
        open.leave();
        stack.pop_back();
        continue;
      case WriteStep::kArguments: {
        auto* c = static_cast<const CompoundTerm*>(top.what);
        const int i = top.precedence++;
        if (i == c->arity()) {
          stack.pop_back();
          out << ')';
          continue;
        }
        if (i) out << ',';
        push_term(c->arg(i), top.env, 999, top.depth);
        continue;
      }
      case WriteStep::kListRest: {
        // A chain of bound cells may be as long as a list: deref loops.
        Term* tail = static_cast<const CompoundTerm*>(top.what)->arg(1);
        Env tail_env = top.env;
        const int depth = top.depth;
        deref(tail, tail_env);
        bool more = is_list_cell(tail);
        ListWalk& w = lists.back();
        bool repeated = more && tail == w.saved && tail_env == w.saved_env;
        if (more && !whole && !repeated && ++w.steps == w.power) {
          w.saved = tail;
          w.saved_env = tail_env;
          w.power *= 2;
          w.steps = 0;
        }
        if (!more || (repeated && !whole)) {
          stack.pop_back();
          lists.pop_back();
          if (more) {
            out << "|...";
          } else if (!(tail->kind == TermKind::Atom && static_cast<AtomTerm*>(tail)->text() == "[]")) {
            out << '|';
            push_term(tail, tail_env, 999, depth);
          }
          continue;
        }
        out << ',';
        if (whole) {
          // Checked after the comma: the saved cell's text began with its head.
          if (repeated) return stop(w.saved_at);
          if (++w.steps == w.power) {
            w.saved = tail;
            w.saved_env = tail_env;
            w.saved_at = at();
            w.power *= 2;
            w.steps = 0;
          }
        }
        if (error_raised()) {
          stack.pop_back();
          lists.pop_back();
          continue;
        }
        top.what = tail;
        top.env = tail_env;
        push_term(static_cast<CompoundTerm*>(tail)->arg(0), tail_env, 999, depth);
        continue;
      }
    }
    const WriteStep s = top;  // a term
    stack.pop_back();
    Term* t = const_cast<Term*>(static_cast<const Term*>(s.what));
    Env e = s.env;
    if (t->kind == TermKind::Variable && !e) {
      out << '_' << static_cast<long long>(static_cast<VariableTerm*>(t)->index);
      continue;
    }
    deref(t, e);
    switch (t->kind) {
      case TermKind::Variable:  // a skeleton variable reached through no environment
        out << '_' << static_cast<long long>(static_cast<VariableTerm*>(t)->index);
        continue;
      case TermKind::Cell:
        out << '_' << static_cast<long long>(static_cast<VariableCell*>(t)->serial());
        continue;
      case TermKind::Anonymous:
        out << '_';
        continue;
      case TermKind::Atom:
        static_cast<AtomTerm*>(t)->write(out, e, s.precedence);
        continue;
      case TermKind::Integer:
        static_cast<IntegerTerm*>(t)->write(out, e, s.precedence);
        continue;
      case TermKind::Compound:
        break;
    }
    if (error_raised()) continue;
    auto* c = static_cast<CompoundTerm*>(t);
    const int depth = s.depth + 1;
    if (!whole && depth > kMaxWriteDepth) {
      out << "...";
      continue;
    }
    const OpenTerm key{c, e, whole ? s.precedence : 0};
    if (const std::size_t* began = open.find(key)) {
      if (whole) return stop(*began);
      out << "...";
      continue;
    }
    open.enter(key, at());
    stack.push_back({WriteStep::kLeave, 0, 0, nullptr, nullptr});
    const int n = c->arity();
    if (n == 2 && c->name()->text() == ".") {
      out << '[';
      push_char(']');
      push_items(c, e, depth);
      continue;
    }
    const OperatorRow* op = find_operator(c->name(), n);
    if (op) {
      const int p = op->precedence;
      bool parens = p > s.precedence;
      if (parens) {
        out << '(';
        push_char(')');
      }
      const WriteStep name{WriteStep::kOperator, 0, 0, c->name(), nullptr};
      if (n == 1) {
        push_term(c->arg(0), e, g_read_back ? op->right_max : p, depth);
        push_char(' ');
        stack.push_back(name);
      } else {
        // Operands at the operator's own precedence; to read back, at what
        // the grammar takes on each side, and a prefix sign, which ends its
        // level, in parentheses as the left operand of an infix sign.
        int left_max = p, right_max = p;
        if (g_read_back) {
          left_max = p == 500 && is_prefix_sign(c->arg(0), e) ? 499 : op->left_max;
          right_max = op->right_max;
        }
        push_term(c->arg(1), e, right_max, depth);
        stack.push_back(name);
        push_term(c->arg(0), e, left_max, depth);
      }
      continue;
    }
    c->name()->write(out, e, 0);
    out << '(';
    stack.push_back({WriteStep::kArguments, 0, depth, c, e});
  }
  return stop(kNoCycle);
}

// The shortest form of the infinite text u v v v ...: v its primitive root,
// then u as short as turning v round allows. Two infinite texts are equal
// exactly when their shortest forms are.
void shortest_cycle_form(std::string& u, std::string& v) {
  // The smallest period of v (its prefix function); v is a power of its
  // root when that period divides its length.
  std::vector<std::size_t> border(v.size() + 1, 0);
  for (std::size_t i = 1, k = 0; i < v.size(); ++i) {
    while (k && v[i] != v[k]) k = border[k];
    if (v[i] == v[k]) ++k;
    border[i + 1] = k;
  }
  std::size_t period = v.size() - border[v.size()];
  if (v.size() % period == 0) v.resize(period);
  std::size_t start = 0;  // v turned round to begin at start
  while (!u.empty() && u.back() == v[(start + v.size() - 1) % v.size()]) {
    u.pop_back();
    start = (start + v.size() - 1) % v.size();
  }
  std::rotate(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(start), v.end());
}

}  // namespace

OutStream& write_term(OutStream& out, Term* term) {
  term->write(out, nullptr, 1201);
  return out;
}

std::string whole_text_key(Term* term, Env env, int max_precedence) {
  StringOutStream text;
  std::size_t cycle = write_steps(text, term, env, max_precedence, &text);
  if (cycle == kNoCycle) return "=" + text.text();
  std::string u = text.text().substr(0, cycle);
  std::string v = text.text().substr(cycle);
  if (!v.empty()) shortest_cycle_form(u, v);
  return "~" + std::to_string(u.size()) + ":" + u + v;
}

void Term::write(OutStream& out, Env env, int max_precedence) const {
  write_steps(out, const_cast<Term*>(this), env, max_precedence, nullptr);
}

void VariableCell::write(OutStream& out, Env env, int max_precedence) const {
  static_cast<const Term*>(this)->write(out, env, max_precedence);
}

void VariableTerm::write(OutStream& out, Env env, int max_precedence) const {
  static_cast<const Term*>(this)->write(out, env, max_precedence);
}

void CompoundTerm::write(OutStream& out, Env env, int max_precedence) const {
  static_cast<const Term*>(this)->write(out, env, max_precedence);
}

void write_list_items(OutStream& out, const CompoundTerm* cell, Env env) {
  if (error_raised()) return;
  write_steps(out, const_cast<CompoundTerm*>(cell), env, 999, nullptr, true);
}

}  // namespace prolog
