// Output builtins: write/1, writeq/1 and nl/0 on the current output stream.
#include "prolog/builtins.h"
#include "prolog/writer.h"

namespace prolog {
namespace {

template <bool kQuoted>
class Write final : public BuiltinWithArgs<1> {
 public:
  explicit Write(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    bool saved = g_quoting;
    g_quoting = kQuoted || saved;
    write_term(*EngineStreams::get().output, &cells_[0]);
    g_quoting = saved;
    return !error_raised();
  }
};

class Newline final : public BuiltinPredicate {
 public:
  explicit Newline(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    *EngineStreams::get().output << '\n';
    return 1;
  }
};

constexpr BuiltinRow kIoRows[] = {
    {"write", 1, make_builtin<Write<false>>},
    {"writeq", 1, make_builtin<Write<true>>},
    {"nl", 0, make_builtin<Newline>},
};

}  // namespace

std::span<const BuiltinRow> io_builtins() { return kIoRows; }

}  // namespace prolog
