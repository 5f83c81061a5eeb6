// Stages not built yet: the reader, optimizer, code generator and object
// writer steps that the driver calls. Each has an empty stand-in in
// pending.cpp until its component provides the real one (and deletes the
// stand-in there).
#pragma once

#include <cstdint>

struct stmt_list;
struct il_node;
struct symbol;

// Tree building (statement lists and units).
stmt_list* read_unit();                         // the next unit's first list, null at the end
stmt_list* next_list(stmt_list* list);          // the unit's next list, null after the last
void release_list_nodes(stmt_list* list);
void release_lists(stmt_list* unit);

// Nodes and symbols, as far as the compile loop looks at them.
il_node* first_code_node(stmt_list* list);      // null when the list has no code node
int node_opcode(const il_node* node);
symbol* node_symbol(const il_node* node);
int32_t node_line(const il_node* node);
const char* label_name(symbol* sym);            // the name of a numbered symbol
bool symbol_is_numbered(const symbol* sym);
const char* symbol_name(const symbol* sym);
void end_function_symbols();

// Symbol stream: places the remaining statics once both declaration streams
// are read.
void finish_symbol_stream();

// Optimizer: rewrites the unit, returns its (possibly new) first list.
stmt_list* optimize_unit(stmt_list* unit);

// Record layers' set-up when the input opens: node template, operand and
// argument stacks, the side-record size classes.
void records_init();

// Code generation and register allocation.
void emit_init(const char* object_name, const char* a_value);
void regs_init(int level);
void calls_set_level(int level);
void regs_begin_function(symbol* function);
void gen_list(stmt_list* list);
void emit_function_start(int from_node);
void allocate_registers();
void allocate_x87_stack();
void reset_insn_list();
void clear_entry_state();
void regs_end_function();
void release_function_records();
// Records a leaf function's register usage in its symbol (when it still
// carries the leaf mark).
void record_leaf_usage(symbol* function);

// Object module and debug writer.
void obj_set_name(const char* object_name);
void obj_begin_unit();
void assemble_function();
void dbg_end_run();
void obj_finish_records();
void obj_close();
