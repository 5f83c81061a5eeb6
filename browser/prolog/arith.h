// Integer arithmetic of the engine (32-bit, wrapping).
#pragma once
#include <cstdint>

#include "prolog/terms.h"

namespace prolog {

// Marks the functors of is/2, the comparisons and the common operations so
// that solve_arithmetic and evaluate know them at once (init_engine). Until
// then solve_arithmetic answers -1 and evaluate goes by names.
void tag_arithmetic_functors();

// The value of an expression; on failure raises error 6 and returns 0.
std::int32_t evaluate(Term* term, Env env);

// A goal of is/2 or of one of the six comparisons, solved as its builtin
// solves it (is/2 records its binding on `trail`): 1 or 0, or -1 when the
// goal is none of them. The solver does such goals without a record; a
// binding of one of the `local_count` cells at `local` (the environment of
// the clause try at hand, freed with its other bindings) is not recorded.
int solve_arithmetic(Term* goal, Env env, Trail& trail, Env local = nullptr, std::uint32_t local_count = 0);

}  // namespace prolog
