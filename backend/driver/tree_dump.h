// A text dump of statement lists and their trees, for tests: one line per
// statement, each node as (mnemonic:type/size fields operands...).
#pragma once

#include <string>

struct il_node;
struct stmt_list;

// Fields shown: @N the symbol's stream number (@t for a symbol made by the
// back end; none for labels), =V the value, +O the offset (not for typed operators, whose offset only copies
// their record's size), *U the uses when above 1.
std::string dump_tree(const il_node* node);
// Every list of the chain: "list" with its call count, then its statements.
std::string dump_lists(const stmt_list* first);
