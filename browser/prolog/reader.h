// The reader: tokenizer, operator table and the operator-precedence parser
// that turns engine text into parsed terms.
#pragma once
#include <cstdint>

#include "prolog/limits.h"
#include "prolog/streams.h"
#include "prolog/terms.h"

namespace prolog {

// One operator of the writer's table. left_max and right_max are the highest
// precedences the parser accepts in each operand position (0: no operand).
struct OperatorRow {
  const char* name;
  int arity;
  int precedence;
  int left_max;
  int right_max;
};

// The operator row of a name atom and arity, or none.
const OperatorRow* find_operator(const AtomTerm* name, int arity);

// Reads one clause or goal ended by "." into *out. On end of input, a scan
// error or a parse error *out is none and the engine error is raised (-1, 1
// or 2); after an error the input is skipped up to and including the next ".".
void read_term(InStream& in, ParsedTerm** out);

}  // namespace prolog
