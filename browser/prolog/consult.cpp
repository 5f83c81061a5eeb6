// The consult loop.
#include "prolog/consult.h"

#include <memory>
#include <new>

#include "prolog/reader.h"
#include "prolog/store.h"
#include "prolog/streams.h"

namespace prolog {
namespace {

// The directive's variables are the cells of the clause read.
void run_directive(Term* goal, Env env) {
  GoalNode* node = GoalNode::make(goal, env);
  node->solve();  // a failing directive is not reported
  GoalNode::release(node);
}

// Moves one clause read into the store; the parsed term is released, also
// when the heap refuses the store or the directive memory.
void store_clause(PredicateTable& table, ParsedTerm* parsed_term) {
  std::unique_ptr<ParsedTerm> parsed(parsed_term);
  Term* t = parsed->term;
  std::uint32_t n = parsed->variable_count;
  if (t->kind == TermKind::Compound && t->name()->text() == ":-" && t->arity() <= 2) {
    auto* c = static_cast<CompoundTerm*>(t);
    if (c->arity() == 1) {
      run_directive(c->arg(0), parsed->env);
      return;
    }
    Term* head = c->arg(0);
    Term* body = c->arg(1);
    c->clear_args();
    if (!add_clause_last(table, n, head, body)) {
      destroy_term(head);
      destroy_term(body);
    }
    return;  // the ":-" node and the environment go with the parsed term
  }
  if (t->kind == TermKind::Atom || t->kind == TermKind::Compound) {
    parsed->term = nullptr;
    if (!add_clause_last(table, n, t, nullptr)) destroy_term(t);
  }
}

}  // namespace

void consult_stream(PredicateTable& table, InStream& in) {
  ParsedTerm keep_alive(nullptr, 0);  // holds compaction off until the file is done
  while (!error_raised()) {
    ParsedTerm* parsed = nullptr;
    read_term(in, &parsed);
    if (error_raised()) break;
    // The heap refusing a clause or a directive its memory ends the consult
    // with error 101, as the reader does for a clause it cannot build.
    try {
      store_clause(table, parsed);
    } catch (const std::bad_alloc&) {
      engine_error(kResourceError, "out of memory");
    }
  }
}

void consult_file(PredicateTable& table, const std::string& path) {
  static std::string culprit;
  std::unique_ptr<InStream> in = open_input_file(path);
  if (!in) {
    culprit = path;
    engine_error(kFileError, culprit.c_str());
    return;
  }
  consult_stream(table, *in);
}

}  // namespace prolog
