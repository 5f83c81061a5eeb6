// KQ's code generator, the public header of what the compile loop calls:
// set-up, code generation of a statement list, register allocation and the
// per-function bookkeeping, and the name table the record reader fills.
#pragma once

#include <cstdint>

#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "codegen/regalloc.h"

struct stmt_list;
struct symbol;

// Every piece of the code generator's run state back to its start, without
// touching the arena (part of reset_backend_state).
void reset_codegen_state();

// Steps not built yet; their stand-ins (stand_ins.cpp) do nothing.
void gen_list(stmt_list* list);        // code generation of one statement list
void emit_function_start(int from_node);  // the function's prologue
void clear_entry_state();              // per-list state of the code generator
void walk_reset();                     // the walk's run state (part of reset_codegen_state)
// Records a leaf function's register usage in its symbol (when it still
// carries the leaf mark).
void record_leaf_usage(symbol* function);

// ---------------------------------------------------------------------------
// The code-generation walk, operand addressing, integer expressions, stores
// and integer conversions.

struct il_node;

// One routine per opcode: takes a node, returns its result as a node result
// (see node_result) or 0. Non-floating values and statements use
// codegen_handlers, values of type 11 float_handlers.
using gen_fn = int (*)(il_node*);
constexpr int kHandlerCount = 125;
extern gen_fn codegen_handlers[kHandlerCount];
extern gen_fn float_handlers[kHandlerCount];

// A node's result field holds a number that names a pseudo-register in the
// current statement list's result table (nodes never outlive their list).
preg* result_preg(const il_node* node);
int preg_result(preg* p);           // the number for p, registering it
void set_node_result(il_node* node, preg* p);  // result and next sequence number

// Evaluates a node once (through float_handlers for type 11); its register.
preg* evaluate(il_node* node);

// The line table: 28-byte entries of the object writer, grown by half.
struct line_entry {
  int32_t code_position;
  int32_t line;
  int32_t value;
  int32_t side3;
  int32_t writer_word;
  int32_t next_entry;
  uint16_t source_index;
  uint8_t flag;
};
extern line_entry* line_table;
extern int32_t line_table_highest;   // highest usable index
extern int32_t line_table_current;   // -1 before the first entry
// The entry the current function's instructions carry: the last line record
// of this function, -1 before its first (a function never carries the entry
// of a line before it).
extern int32_t current_line_entry;
// The source line of an instruction's line entry (0 none).
uint32_t insn_line(const insn* in);

bool next_is_return(il_node* jump);

// The operand descriptor of the addressing routines.
struct addr_desc {
  symbol* sym = nullptr;
  preg* base = nullptr;
  il_node* base_owner = nullptr;
  int32_t disp = 0;
  preg* index = nullptr;
  il_node* index_owner = nullptr;
  uint8_t kind = 0;
  uint8_t scale = 0;
};

// preg flag of a static pseudo-register (never rewritten in place).
constexpr uint32_t PF_STATIC = 0x1000;

uint8_t symbol_address(symbol* sym, preg** base, int32_t* disp);
// The symbol whose address opcode 81 takes: a member names itself, so its
// address is its outermost aggregate's plus the members' offsets.
symbol* address_of_symbol(const il_node* node, int32_t* offset);
void memory_desc(il_node* node, addr_desc& d);
void operand_desc(il_node* node, addr_desc& d);
void subscript_desc(il_node* node, il_node* index_node, int32_t size, addr_desc& d);
// The memory at operand 1 of a load through a pointer plus its address offset.
void indirect_desc(il_node* node, addr_desc& d);
// Sorts 32-bit signed values ascending (Shell sort, gaps halved down to 1).
void shell_sort_ints(int32_t* values, int32_t count);
void release_owners(addr_desc& d);
void add_displacement(addr_desc& d, int32_t amount, int module);
il_node* prev_code_node(il_node* node);
il_node* next_code_node(il_node* node);
il_node* first_code_node(il_node* node);

// Register class of a value size (1: byte, 2: 16-bit, 4-7: 32-bit, else none).
uint8_t class_for_size(int32_t size);
preg* class_change_copy(uint8_t old_class, uint8_t new_class, uint8_t type, preg* source);
preg* class_change_in_place(uint8_t old_class, uint8_t new_class, uint8_t type, preg* p);
// Emits code `code` with register destination r and the descriptor as source.
void emit_from_desc(uint8_t code, preg* r, const addr_desc& d, uint8_t size = 0);
// Emits a store (dir 1) of the source fields (kind, value, symbol) into d.
void emit_to_desc(uint8_t code, uint8_t skind, operand_value value, const addr_desc& d,
                  uint8_t size, int32_t extra_disp = 0);

// Code-generation routines of this section.
int gen_add(il_node* node);
int gen_logic(il_node* node);
int gen_mul(il_node* node);
int gen_shift(il_node* node, uint8_t code);
int gen_store(il_node* node);
// Stores an entry value's code address and static link at d (two words).
void store_entry_value(il_node* value, addr_desc d);
// A 16:32 value into two registers, then stored at d: offset, selector
// above it (both parts read before either store).
void two_part_value(il_node* value, preg* offset, preg* selector);
void store_two_part_value(il_node* value, addr_desc d);
il_node* store_bit_field(il_node* node);
int convert(il_node* node);
preg* int_resize(il_node* value, il_node* target);
// A conversion V to a 16:32 pointer of W: the offset is W resized to 32
// bits (a 16:16 pointer made flat first); the selector is 0 when W is the
// integer constant 0, else the selector of the segment W points into, the
// code segment's for a code address (INSN_SELECTOR on the selector
// operand), the data segment's for anything else. Evaluated, V's result is
// the selector and its spare word (aux) the offset, as a call's.
preg* far32_offset(il_node* w, il_node* v);
bool far32_from_null(const il_node* w);
uint32_t far32_selector_flag(const il_node* w);
extern const uint8_t load_ext_codes[3][3][2];

// The call-then-return form: whether a call may take it, and whether its
// arguments can be stored over the current function's parameters (values
// read from slots that earlier stores overwrite are loaded first).
bool tail_call_candidate(il_node* call);
// The same for a call whose value is thrown away (or that has none) right
// before the return: the callee's result would become the function's.
bool discarded_tail_call_candidate(il_node* call);
bool check_call_args(il_node* call);
void flush_arg_pop();

// ---------------------------------------------------------------------------
// Function entry and exit, and frame finishing.

struct il_node;

// One entry point: the PUSH of the frame base, the SUB ESP that allocates
// the frame, the first PUSH of a saved register (null when none).
struct entry_record {
  insn* frame_push;
  insn* frame_sub;
  insn* first_save;
};
// One return: the instruction that restores the frame, the first POP of a
// saved register (null when none).
struct exit_record {
  insn* frame_release;
  insn* first_restore;
};
// Counts (entry_table_count, exit_table_count in codegen/linkage.h) start
// at -1; capacities are the largest valid index.
extern entry_record* entry_table;
extern exit_record* exit_table;
extern int16_t entry_table_capacity;
extern int16_t exit_table_capacity;

// What the entry and exit code tell frame finishing.
struct entry_exit_counts {
  uint8_t setup_count;   // instructions before the frame allocation
  uint8_t exit_count;    // frame-restore instructions of an exit
  uint8_t saved_pushes;  // saved-register pushes of an entry
};
extern entry_exit_counts entry_exit_state;

// Largest home area of register arguments that calls did not reserve.
extern int32_t home_area_max;
// The function's AL-count variable (linkage 4 with function flag bit 10).
extern symbol* al_count_variable;

// Instruction flag bits of entry, exit and frame finishing.
enum : uint32_t {
  INSN_FLAG_OFFSET = 0x02,      // address constant without a symbol: an offset
  INSN_FAR16 = 0x80,            // the address of a 16-bit function as 16:16
  INSN_SELECTOR = 0x200,        // the selector of an address, not its offset
  INSN_16BIT = 0x800,           // an instruction of a 16-bit entry or exit
  INSN_FRAME = 0x10000,         // frame-size instruction
  INSN_KEEP_SUB = 0x1000000,    // a SUB ESP, 4 that stays a SUB
  // A jump whose paths meet where the x87 stack is empty (a failed check's
  // jump out of its statement, the jump over a called check handler): the
  // x87 values the rest of the statement reads leave the stack first.
  INSN_X87_EMPTY = 0x4000000,
};

// Handlers of the walk: opcode 40 and 121 (entries), 31 (return), 35
// (function start), 11 and 106 (nothing).
int gen_prolog(il_node* node);
int gen_return(il_node* node);
// The first part of every exit: the exit marker and table entry, the pops
// of the saved registers and the frame release (a return's RET follows;
// the call-then-return form's JMP follows instead).
void emit_exit_restore();
int gen_function_start(il_node* node);
int gen_no_code(il_node* node);
// Frame offset of the function's first parameter.
int32_t param_area_offset(const symbol* function);
// Lays out the parameters of a function whose entry has not come yet (an
// enclosing function generated after a function nested in it), in the order
// of their symbol numbers; its own entry later keeps that layout.
void lay_out_params_ahead(symbol* function);
// Entry and exit tables back to their start (part of reset_codegen_state).
void entry_exit_reset();

// Frame finishing: runs after register allocation, before encoding.
void finish_frame();
// Bytes of ModRM, SIB, displacement and immediate by dkind 0-5 and skind.
extern const uint8_t operand_size[6][OPERAND_KIND_COUNT];
// One instruction's size estimate (what finish_frame stores in it).
int8_t estimate_size(const insn& in);
// Running size estimate of frame finishing, and the object writer's code
// offset that label estimates start from.
extern int32_t size_estimate_total;
extern int32_t current_code_offset;

// ---------------------------------------------------------------------------
// Division, subtraction and the unary operators, memory fill and block copy,
// and switch statements.

// Handlers of the walk: opcodes 14, 15, 95 (division, remainder, modulo).
int gen_divide(il_node* node);
int gen_remainder(il_node* node);
int gen_modulo(il_node* node);
// Opcodes 17, 93, 3, 2, 97, 1, 5.
int gen_subtract(il_node* node);
int gen_address_minus_int(il_node* node);
int gen_logical_not(il_node* node);
int gen_negate(il_node* node);
int gen_bitwise_not(il_node* node);
int gen_absolute(il_node* node);
int gen_add_immediate(il_node* node);
// Opcode 74; the block copy of aggregate stores; bytes from the address a
// node stands for (plus add) up to the next multiple of 4, 0 when unknown.
int gen_fill(il_node* node);
void copy_block(il_node* store);
int32_t align_prefix(il_node* node, int32_t add);
// Opcodes 88, 90, 91, 89; the switch stack back to empty (part of
// reset_codegen_state).
int begin_switch(il_node* node);
int case_label(il_node* node);
int leave_switch(il_node* node);
int end_switch(il_node* node);
void switch_reset();

// Fills slot `slot` of an instruction's implicit operands with p: one more
// use of p, and the first change of a value at its home when the
// instruction writes that slot.
void add_implicit(insn* in, int slot, preg* p);

// Compares and branches.

// Relations are the opcodes 18 (eq) to 23 (ne); a relational node compares
// its left operand (operand 2) with its right operand (operand 1).
bool is_relation(int code);
uint8_t relation_inverse(uint8_t relation);  // the relation of the negation
uint8_t relation_mirror(uint8_t relation);   // the relation with operands exchanged
// The jump code of a relation when the flags describe left minus right
// (swapped false) or right minus left (swapped true).
uint8_t relation_jump(uint8_t relation, bool is_signed, bool swapped);
uint8_t set_from_jump(uint8_t jump);  // SETcc of the same condition
uint8_t mirror_jump(uint8_t jump);    // the condition with the operands exchanged

// Four signed conditions (less, greater, less or equal, greater or equal),
// then the four unsigned ones.
extern const uint8_t jump_conditions[8];
extern const uint8_t set_conditions[8];
// All ones of a byte count: 1 0xff, 2 0xffff, 3 and 4 0xffffffff.
extern const uint32_t field_masks[5];

// One compare of at most four bytes: the two described operands.
struct compare_record {
  int32_t size;      // operand bytes
  uint8_t reserved;
  uint8_t swapped;   // set when the flags describe right minus left
  int16_t line;
  addr_desc right;
  addr_desc left;
};
using compare_form_fn = void (*)(compare_record*);
// 16 x 16 routines by (right kind - 1) * 16 + (left kind - 1).
extern const compare_form_fn* const compare_forms;
void run_compare_form(compare_record& rec);
// Describes a relational node's operands (the greater register need
// first, the right one on a tie); finish_compare gives back their uses.
compare_record describe_compare(il_node* x);
void finish_compare(il_node* x, compare_record& rec);

// A bit field or an AND compared with zero by eq or ne: emits the TEST and
// returns JE or JNE, or returns 0 when x is not such a compare. The branch
// form asks x to have one use and writes an all-ones mask as OR or CMP.
uint8_t zero_flag_test(il_node* x, uint8_t relation, bool branch, int module);
// A conversion of a bit field of 1, 2 or 4 bytes, and its TEST.
bool is_field_conversion(const il_node* conv);
void field_test(il_node* conv, int module);
// The compare of two 3-byte values: flags of left minus right.
void three_byte_compare(il_node* x, int module);

// Aggregates above 4 bytes and 16:32 pointers are compared in parts; the
// caller decides what happens between two parts.
struct multi_part {
  bool swapped = false;   // the flags describe right minus left
  bool far = false;       // a 16:32 compare: only equality is tested
  preg* live[5] = {};     // registers live to the end of the last part
  int live_count = 0;
};
struct part_exit {
  // The compare so far (its orientation is known at the first exit).
  const multi_part* state = nullptr;
  virtual void between_parts() = 0;

 protected:
  ~part_exit() = default;
};
multi_part multi_part_compare(il_node* x, part_exit& exit, int module);
// The final condition of a multi-part compare (unsigned, left against right).
uint8_t multi_part_jump(uint8_t relation, const multi_part& m);
// The live-register mark (161) naming the registers.
void emit_live_set(preg* const* regs, int count);

// The 0 or 1 value (1, 2 or 4 bytes) of the condition the flags hold.
preg* value_of_condition(uint8_t set_code, int32_t value_size);

// Compares x (a relation, a bit-field conversion or any value tested
// against zero) and jumps to `label` (see branch.cpp).
void compare_and_branch(il_node* x, uint8_t code, uint8_t value_jump, symbol* label);

// Handlers: opcodes 18-23, 8, 9, 10, 78, 80 and 96.
int gen_compare_value(il_node* node);
int gen_jump_if_false(il_node* node);
int gen_jump_if_true(il_node* node);
int gen_goto(il_node* node);
int gen_three_way_branch(il_node* node);
int gen_indirect_jump(il_node* node);
int gen_check(il_node* node);

// Calls, function results, nested frames and dynamic stack allocation.

struct linkage_row;

// Handlers: opcodes 39 and 41 (calls), 120 (no value), 77 (function
// result), 38 (display entry), 98 (dynamic stack allocation).
int gen_call(il_node* node);
int gen_call_indirect(il_node* node);
int gen_no_value(il_node* node);
int gen_set_result(il_node* node);
// Called as a label is generated: whether a return follows it, for results
// that jump back to it once its node is gone.
void note_label(il_node* label);
// Called at a function's entry, before any of its returns is generated:
// which result statements keep their value in a temporary and which
// returns reload it.
void results_begin_function(symbol* f);
int gen_display(il_node* node);
int gen_stack_alloc(il_node* node);

// Register parameters: opcode 122 (the value a register held on entry) and
// 124 (register bindings, kept in registers by a live-set directive).
int gen_register_value(il_node* node);
int gen_register_bindings(il_node* node);

// The exit of the call-then-return form, before its JMP.
void gen_tail_exit();
// The -I level: above 1 allows the call-then-return form.
void calls_set_level(int level);
bool calls_level_allows_tail();
// Sum of a call's argument sizes, each rounded up to `alignment`.
int32_t arg_bytes(const il_node* call, int32_t alignment);
// Removes a call's argument bytes now or adds them to the pending pop.
void pop_call_args(int32_t bytes, const linkage_row& row);
// The walk allows deferred pops at the start of a list and after each node;
// flush_arg_pop (above) inserts the pending ADD ESP after the last call.
void allow_arg_pop_deferral();
// The pending pop's bytes, handed over (a dynamic allocation absorbs them).
int32_t take_pending_arg_pop();
// Copies n bytes from the source operand to [dest_base + dest_disp].
void copy_arg_bytes(preg* dest_base, int32_t dest_disp, const addr_desc& source, int32_t n);
// The static link to pass to the callee of `node` (null when none).
preg* static_link_for_call(il_node* node);
// The list the walk is generating (null outside gen_list).
stmt_list* current_walk_list();

// Nested frames: a function's static-link slot, the display slot of a level
// distance (null when none was made), the frame base of the function that
// owns an outer variable.
int32_t static_link_offset(symbol* function);
symbol* display_slot(int distance);
preg* outer_frame_base(const symbol* variable);
// The frame base d levels out (0: the own one), through the static link or
// the display; message 10 (with `module`) when no display slot exists.
preg* frame_base_at_distance(int distance, int module);
// Inserts the stack-page probes of a frame of `frame_size` bytes after
// `after` (register allocation is over); returns the last inserted.
insn* probe_frame(insn* after, int32_t frame_size);

// Per-function, per-list and run state of the calls code.
void nested_begin_function();
// At a further entry point: fills the display slots the function's entry
// made from the static link this entry received.
void nested_further_entry();
void nested_end_list();
void calls_end_list();
void calls_reset();
void nested_reset();
void results_reset();


// ---------------------------------------------------------------------------
// Inline built-in functions (builtins.cpp). A call of a linkage-18 callee
// runs the generator of its built-in record (driver/symbol_stream.h, by the
// same index) and emits no call.

// Emits the built-in's instructions; its value's node result or 0.
int gen_builtin_call(il_node* node);
using builtin_generator = preg* (*)(il_node* call);
builtin_generator builtin_generator_of(int index);  // null for none
const char* builtin_generator_name(int index);      // the name the row was written for
// Forgets the 1.0 data item (part of reset_codegen_state).
void builtins_reset();

// ---------------------------------------------------------------------------
// Floating point: the x87 templates, conversions with a floating side and
// the x87 stack allocation.

// Fills float_handlers (the walk's table set-up calls it first).
void install_float_handlers();
// The function's 8-byte floating temporary, made on first need.
symbol* float_temp();
// A new 4-byte floating data item holding BYTES.
symbol* single_constant(const uint8_t (&bytes)[4]);
// The node's value rounded to its declared precision (through float_temp)
// unless it is known to be exact already.
preg* round_to_declared(il_node* node);
// Opcode 3 of a floating operand, relations 18-23 with floating operands,
// branches 8 and 9 on a floating condition, stores of type 11.
int float_not(il_node* node);
int float_compare_value(il_node* node);
int float_branch(il_node* node);
// The jump to LABEL when the floating condition C holds (WHEN_TRUE) or
// fails; C keeps its use.
void float_jump(il_node* c, bool when_true, symbol* label);
void float_store(il_node* node);
// Opcode 65 to a floating type; floating to integer (truncating, or to
// nearest for opcode 53).
int to_float(il_node* node);
preg* float_to_int(il_node* node, bool nearest);
// A store (12 or 26) of a floating-to-integer conversion P used only by
// it: the integer goes from the FISTP's temporary to D, formed here unless
// FORMED, before the control word is restored.
void float_to_int_store(il_node* store, addr_desc& d, bool formed, bool nearest);
int float_round_to_int(il_node* node);
// A runtime routine by name (the symbol stream's, else made once).
symbol* runtime_routine(const char* name, uint8_t linkage);
// Maps the function's x87 pseudo-registers onto the register stack.
void allocate_x87();
// Run state back to its start (part of reset_codegen_state).
void float_ops_reset();
void float_convert_reset();
void x87_alloc_reset();


// ---------------------------------------------------------------------------
// The debug writer's calls. It sits above the code generator and fills
// these when a unit sets debugging up; a null entry does nothing.
struct debug_writer_calls {
  void (*begin_types)(il_node* directive);  // opcode 36, directives 11-13
  void (*prolog_done)(const symbol* entry);  // the entry code of a function or further entry is generated
  void (*end_block)();                      // the function-start node closes its block
};
extern debug_writer_calls debug_calls;
