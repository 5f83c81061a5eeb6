// Text dumps of the IL input's results, for golden tests: symbols, the data
// records of every chain with their fix-ups, the object writer's lists and
// nodes as the reader made them.
#pragma once

#include <string>

struct il_node;
struct symbol;

std::string dump_symbol(const symbol* sym);
std::string dump_symbols();       // every numbered symbol of the table
std::string dump_data_records();  // every chain that holds records
std::string dump_lists();         // the placement and function lists
std::string dump_node(const il_node* node);
