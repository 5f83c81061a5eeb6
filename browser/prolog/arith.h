// Integer arithmetic of the engine (32-bit, wrapping).
#pragma once
#include <cstdint>

#include "prolog/terms.h"

namespace prolog {

// The value of an expression; on failure raises error 6 and returns 0.
std::int32_t evaluate(Term* term, Env env);

// A goal of is/2 or of one of the six comparisons, solved as its builtin
// solves it (is/2 records its binding on `trail`): 1 or 0, or -1 when the
// goal is none of them. The solver does such goals without a record.
int solve_arithmetic(Term* goal, Env env, Trail& trail);

}  // namespace prolog
