// Tree building, statement lists and units: the tree builder turns the
// postfix node records into expression trees and statements, groups the
// statements into straight-line lists and the lists into units (one function,
// or what lies between functions).
#pragma once

#include <cstdint>

struct il_node;
struct symbol;

// One register binding of a list's binding table (filled by the optimizer's
// register-parameter step; zero when the list record is handed out).
struct register_binding {
  void* preg;
  symbol* variable;
  int32_t reg;   // 0: the entry is free
};

// A statement list. In a unit's first list `prev` is the unit's last list;
// the first statement's `prev` is the list's last statement, whose `next` is
// null.
struct stmt_list {
  stmt_list* next;
  stmt_list* prev;
  il_node* first;
  uint16_t call_count;
  register_binding int_bindings[6];
  register_binding x87_bindings[8];
};

// The tree builder: the next statement (null when none, or when the list
// already begun ends before a label that follows absorbed nodes); *last
// receives the last statement of the chain it made (one step can make several).
il_node* read_statement(il_node** last);
stmt_list* read_list();
stmt_list* read_unit_lists();
stmt_list* read_unit();
stmt_list* next_list(stmt_list* list);
void release_list_nodes(stmt_list* list);
void release_lists(stmt_list* unit);
il_node* prune_list(il_node* first);
// Whether a load through a pointer (opcode 6) names volatile storage: its
// symbol, the member its record named or an aggregate that member lies in
// is volatile.
bool load_reads_volatile(const il_node* load);

// A list record (zeroed) and its return to the free list.
stmt_list* new_stmt_list();
void give_stmt_list(stmt_list* list);

// The first node of the list that generates code, or null.
il_node* first_code_node(stmt_list* list);

// The user line that the tree builder stamps on the nodes it takes.
extern uint16_t builder_line;

// Builder state back to its start (tests, after arena_reset and nodes_reset).
void tree_builder_reset();
// Frees what a read given up by a severe message left behind (the fuzz
// target; KQ itself ends the run). Call before arena_reset.
void tree_builder_abandon();
void forget_list_records();  // after arena_reset (tests)
