// Matching and text builtins: wildcard_match/2, regexp_match/2 and concat/3.
#include <string>

#include "prolog/builtins.h"
#include "prolog/regexp.h"

namespace prolog {
namespace {

// wildcard_match(Text, Wildcard) and regexp_match(Text, Expression).
template <bool kWildcard>
class Match final : public BuiltinWithArgs<2> {
 public:
  explicit Match(GoalNode*) {}
  int solve() override {
    // Succeeds at most once: a retry on backtracking finds first_call cleared and fails.
    if (!first_call) return 0;
    first_call = 0;
    Term* text = arg(0);
    Term* pattern = arg(1);
    if (text->kind != TermKind::Atom || pattern->kind != TermKind::Atom) {
      engine_error(kTypeError, kWildcard ? "wildcard_match/2" : "regexp_match/2");
      return 0;
    }
    const char* t = static_cast<AtomTerm*>(text)->text().c_str();
    const char* p = static_cast<AtomTerm*>(pattern)->text().c_str();
    // match_wildcard returns 0 on a match, so it is compared with 0, while regexp_match_text
    // returns nonzero on a match.
    return kWildcard ? match_wildcard(p, t) == 0 : regexp_match_text(p, t);
  }
};

// The longest text concat/3 makes.
constexpr std::size_t kMaxConcatText = 9999;

class Concat final : public BindingBuiltin<3> {
 public:
  explicit Concat(GoalNode*) {}
  int solve() override {
    // On backtracking, the binding made by the first call is undone before failing.
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    std::string joined;
    // Both texts must be atoms or integers: concat(ab, 12, X) gives X = ab12, and -3 adds "-3".
    // Any other kind fails without an engine error.
    if (!append_text(arg(0), joined) || !append_text(arg(1), joined)) return 0;
    return unify(&cells_[2], nullptr, AtomTerm::make(joined), nullptr, trail_);
  }

 private:
  static bool append_text(Term* t, std::string& joined) {
    if (t->kind == TermKind::Atom)
      joined += static_cast<AtomTerm*>(t)->text();
    else if (t->kind == TermKind::Integer)
      joined += std::to_string(static_cast<IntegerTerm*>(t)->value);
    else
      return false;
    // The length is checked after each append, so a joined text over 9999 characters fails quietly
    // rather than raising an error.
    return joined.size() <= kMaxConcatText;
  }
};

// Match<true> is wildcard_match and Match<false> is regexp_match.
constexpr BuiltinRow kMatchRows[] = {
    {"wildcard_match", 2, make_builtin<Match<true>>},
    {"regexp_match", 2, make_builtin<Match<false>>},
    {"concat", 3, make_builtin<Concat>},
};

}  // namespace

std::span<const BuiltinRow> match_builtins() { return kMatchRows; }

}  // namespace prolog
