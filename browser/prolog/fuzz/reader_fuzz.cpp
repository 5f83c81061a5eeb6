// Fuzz target of the reader and the solver: reads clauses until the end of
// the input; every term read is written as listing writes it and read again,
// and must write back the same text (the writer's parentheses and the reader
// agree).
// Each term is then solved as a goal under a small memory limit and a step
// limit, with the builtins that reach files, streams, the store or the
// process replaced by fail: whatever it does, it must end and give back every
// record it made.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/writer.h"

using namespace prolog;

namespace {

// The form listing writes, which must read back as the same term.
std::string quoted_text(Term* t) {
  StringOutStream out;
  g_quoting = true;
  g_read_back = true;
  write_term(out, t);
  g_read_back = false;
  g_quoting = false;
  return out.text();
}

// Builtins the fuzzer must not run: their functors are pointed at fail/0's
// entry.
void disarm_builtins() {
  static const std::pair<const char*, int> kOutside[] = {
      {"consult", 1}, {"reconsult", 1}, {"sconsult", 1}, {"sconsult", 2}, {"unsconsult", 1}, {"see", 1},
      {"tell", 1},    {"seen", 0},      {"told", 0},     {"read", 1},     {"write", 1},      {"writeq", 1},
      {"nl", 0},      {"listing", 0},   {"listing", 1},  {"dir", 3},      {"filemodtime", 2}, {"assert", 1},
      {"asserta", 1}, {"assertz", 1},   {"retract", 1},  {"retractall", 1}, {"abolish", 2}, {"db_define", 2},
      {"db_define", 3}, {"db_index", 2}, {"db_size", 2}, {"db_ext", 1},   {"mode", 1},
  };
  BuiltinEntry* fail = Functor::lookup(AtomTerm::make("fail"), 0)->builtin;
  for (auto [name, arity] : kOutside) Functor::lookup(AtomTerm::make(name), arity)->builtin = fail;
}

void solve_bounded(ParsedTerm& parsed) {
  const std::size_t before = g_engine_bytes;
  GoalNode* node = GoalNode::make(parsed);
  for (int answers = 0; answers < 16 && node->solve(); ++answers) {}
  GoalNode::release(node);
  clear_engine_error();
  if (g_engine_bytes != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    init_engine();
    disarm_builtins();
    set_memory_limit(4u << 20);
    set_step_limit(200000);
    return true;
  }();
  (void)ready;
  StringInStream in(std::string(reinterpret_cast<const char*>(data), size));
  for (int clauses = 0; clauses < 1000; ++clauses) {
    clear_engine_error();
    ParsedTerm* parsed = nullptr;
    read_term(in, &parsed);
    if (!parsed) {
      if (g_engine_error.code == kEndOfFile) break;
      continue;
    }
    std::string first = quoted_text(parsed->term);
    StringInStream again(first + " .");
    ParsedTerm* reread = nullptr;
    read_term(again, &reread);
    if (!reread || quoted_text(reread->term) != first) std::abort();
    delete reread;
    solve_bounded(*parsed);
    delete parsed;
  }
  clear_engine_error();
  return 0;
}
