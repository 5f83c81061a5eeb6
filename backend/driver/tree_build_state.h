// The tree builder's state shared by the builder and the list and unit
// readers: the operand and argument stacks, the look-ahead node, the
// per-list call counter and the deferred temporaries.
#pragma once

#include <cstdint>

#include "driver/il_nodes.h"

struct il_node;
struct size_class_rec;
struct stmt_list;

// A saved temporary waiting for its frame slot (given when the unit is read).
struct deferred_cell {
  deferred_cell* next;
  il_node* store;
};

// A value given to a call by number (opcode 106), waiting for its call.
struct pending_argument {
  il_node* value;
  int32_t number;  // the argument's number: 0 is the call's operand 1
  int32_t depth;   // the operand stack's top index once the value was taken off it
};

struct builder_state {
  il_node** stack = nullptr;      // operand stack
  int32_t capacity = 0;
  int32_t top = -1;               // -1 when empty
  int32_t reported = 0;           // entries at the stack's bottom already reported as left over
  // Arguments given by number, in the order they came: a call takes the
  // last one of each number, so that an outer call's arguments wait
  // across a call nested in its argument list.
  pending_argument* args = nullptr;
  int32_t arg_capacity = 0;
  int32_t pending_args = 0;
  il_node* lookahead = nullptr;
  bool lookahead_valid = false;
  bool input_ended = false;       // the input gave no further record
  bool unit_input_ended = false;  // read_unit saw the end
  bool in_function = false;       // between a function's entry and its end (opcode 35)
  uint8_t last_taken = il_op::no_operation;  // opcode of the last node taken
  uint16_t list_calls = 0;
  deferred_cell* deferred = nullptr;       // in creation order
  deferred_cell* deferred_tail = nullptr;
  size_class_rec* cell_class = nullptr;
  // What is being built, so that an input given up after a severe message
  // can be freed (tree_builder_abandon): the node being taken, the current
  // list's statements so far and the unit's lists so far.
  il_node* current = nullptr;
  il_node* list_first = nullptr;
  stmt_list* unit_first = nullptr;
};
extern builder_state builder;

// The look-ahead node, read when not yet valid; null at the end of the input.
il_node* peek_node();
void drop_lookahead();
// Frees the values the operand stack and the pending arguments still hold
// at the end of a unit: no other unit's function reads them.
void release_unit_values();
// Frees what the stacks and the look-ahead still hold once the input ends.
void release_builder_leftovers();

// Puts a saved temporary's store on the deferred list; returns its cell.
void* defer_temporary(il_node* store);
// Takes the cell off the deferred list and frees it.
void undefer_temporary(void* cell);
