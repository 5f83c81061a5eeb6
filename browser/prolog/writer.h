// The term writer: operators in operator form, lists in bracket notation,
// atoms quoted under the quoting switch. The windows, write/1, writeq/1 and
// group/2 get each operand at its operator's own precedence, whatever the
// operator's associativity, and negative numbers bare: 1-(2-3) is written
// 1-2-3 and -1 as -1 everywhere. listing writes a form that reads back as
// the same term (g_read_back): parentheses by the reader's grammar.
#pragma once
#include <string>
#include <string_view>

#include "prolog/streams.h"
#include "prolog/terms.h"

namespace prolog {

// On for the duration of writeq/1 and listing.
extern bool g_quoting;
// On for the duration of listing: operands are parenthesised as the reader's
// grammar needs, by the operators' associativity, a negative number where a
// prefix minus could not stand and a prefix sign as an infix sign's left
// operand.
extern bool g_read_back;

OutStream& write_term(OutStream& out, Term* term);
// What tells group/2's solutions apart: the text the writer gives the term
// at that precedence, whole (no cut at any depth), so that two keys are
// equal exactly when the texts are. A cyclic term's text never ends: its key
// is the shortest form of the text that repeats.
std::string whole_text_key(Term* term, Env env, int max_precedence);
int needs_quotes(std::string_view name);
void write_operator_name(OutStream& out, const AtomTerm* name);
void write_list_items(OutStream& out, const CompoundTerm* cell, Env env);

}  // namespace prolog
