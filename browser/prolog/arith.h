// Integer arithmetic of the engine (32-bit, wrapping).
#pragma once
#include <cstdint>

#include "prolog/terms.h"

namespace prolog {

// The value of an expression; on failure raises error 6 and returns 0.
std::int32_t evaluate(Term* term, Env env);

}  // namespace prolog
