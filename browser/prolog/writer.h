// The term writer: operators in operator form, lists in bracket notation,
// atoms quoted under the quoting switch. Parentheses follow the reader's
// grammar, so that what writeq writes reads back as the same term.
#pragma once
#include <string_view>

#include "prolog/streams.h"
#include "prolog/terms.h"

namespace prolog {

// On for the duration of writeq/1 and listing.
extern bool g_quoting;

OutStream& write_term(OutStream& out, Term* term);
int needs_quotes(std::string_view name);
void write_operator_name(OutStream& out, const AtomTerm* name);
void write_list_items(OutStream& out, const CompoundTerm* cell, Env env);

}  // namespace prolog
