// KQ's driver, the public header of its stages that the compile loop calls:
// the input streams, the record reader with its table of later-stage calls,
// tree building into statement lists and units, the symbol stream and the
// optimizer.
#pragma once

#include <cstdint>

#include "driver/il_stages.h"
#include "driver/opcodes.h"
#include "driver/stmt_lists.h"
#include "driver/streams.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"

struct il_node;
struct stmt_list;
struct symbol;

// Nodes and symbols, as far as the compile loop looks at them.
int node_opcode(const il_node* node);
symbol* node_symbol(const il_node* node);
int32_t node_line(const il_node* node);
bool symbol_is_numbered(const symbol* sym);
const char* symbol_name(const symbol* sym);

// Optimizer: rewrites a function's unit (register parameters of linkage 1,
// then the simplification walk), returns its (possibly new) first list.
stmt_list* optimize_function(stmt_list* unit);

// Register parameters of linkage 1: after each parameter declaration that
// travels in a register, a store of the incoming register's value (opcode
// 122) into the parameter, with a register binding (opcode 124); the
// list's binding table names the variable each register holds (the
// pseudo-registers are made by code generation on first use).
struct il_node;
void bind_register_params(stmt_list* list);
// Inserts the nodes for `declaration` arriving in register r after
// `after`; returns the last node inserted.
il_node* insert_register_param(stmt_list* list, il_node* after, il_node* declaration, int32_t r);
// Adds (symbol, r) to the x87 binding group right after the entry.
void add_float_binding(il_node* entry, symbol* s, stmt_list* list, int32_t r);
// Parameters of the current function that arrive in integer registers.
extern uint8_t register_param_summary;
// The current function takes the address of a parameter, or has nested
// functions: a pointer or a called function may read its parameters.
extern bool params_reached_indirectly;
// The current function's code uses the address of one of its frame objects
// other than to load or store through it at once (or has nested functions,
// which reach its frame through their static links): a callee may hold a
// pointer into its frame.
extern bool frame_address_escapes;
// The current function's code sets its result somewhere.
extern bool function_sets_result;

// Every piece of the driver's run state back to its start: records, input
// streams, symbols, the symbol stream, static data, nodes, the tree builder,
// the simplification walk, and no later stage attached. Releases what it
// holds in the arena, so it runs before the arena is reset (part of
// reset_backend_state).
void reset_driver_state();

// Record layers' set-up when the input opens: node template, operand and
// argument stacks, the side-record size classes.
void records_init();
