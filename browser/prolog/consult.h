// The consult loop: loads a file of engine text into the store.
#pragma once
#include <string>

#include "prolog/engine.h"
#include "prolog/streams.h"

namespace prolog {

// Reads the whole file: facts and rules go to the end of their predicates,
// directives (:- G) run once as they are met. On return the engine error is
// always raised: -1 when the file was read to its end, otherwise the error
// that stopped the loop (5 when the file did not open, 1 or 2 from the
// reader, 8 from the store, or what a directive raised).
void consult_file(PredicateTable& table, const std::string& path);

// The same over a stream that is already open.
void consult_stream(PredicateTable& table, InStream& in);

}  // namespace prolog
