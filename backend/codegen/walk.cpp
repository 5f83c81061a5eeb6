// The code-generation walk: the two opcode-indexed routine tables, the walk
// over one statement list, expression statements, labels, line markers,
// unit directives, and the node results that name pseudo-registers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"

namespace {

// Results are numbered from 1 so that a node result of 0 keeps meaning "no register": the first
// register stored here is named by result 1 and sits at index 0.
std::vector<preg*> results;  // node result n names results[n - 1]
// Raised by set_node_result and run_handler to stamp nodes in the order their values are made.
// Only walk_reset sets it back to 0; clear_entry_state leaves it.
uint16_t sequence = 0;       // evaluation sequence counter
// Non-null only while gen_list runs, so following_code_node can go on into the lists after this
// one.
stmt_list* walking = nullptr;  // the list gen_list is generating

[[noreturn]] void fail(int module, int message, uint32_t line) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

preg* run_handler(il_node* node);  // a node's routine, once; its register or null

// Returning 0 leaves the node with no result, so the opcode emits nothing and names no register.
int gen_nothing(il_node*) { return 0; }

// Reported under KQEXPR2, apart from gen_not_yet's KQEXPR, so opcodes that must never reach the
// walk can be told apart from those not yet handled.
int gen_invalid(il_node* node) {
  ErrSet(KQEXPR2, 6, SEV_SEVERE, __LINE__, node->line);
  return 0;
}

int gen_not_yet(il_node* node) {
  // Opcodes whose code generators belong to later pieces of the code
  // generator: a clear internal error rather than wrong code.
  ErrSet(KQEXPR, 6, SEV_SEVERE, __LINE__, node->line);
  return 0;
}

// The first code node after `node` in the unit: along its list, then from
// the first code node of each following list.
il_node* following_code_node(il_node* node) {
  if (il_node* n = next_code_node(node)) return n;
  // Outside a walk (walking null) no later list is searched, so only the node's own list counts.
  for (stmt_list* l = walking != nullptr ? next_list(walking) : nullptr; l != nullptr; l = next_list(l))
    if (il_node* n = first_code_node(l->first)) return n;
  return nullptr;
}

int gen_expression_statement(il_node* node) {
  il_node* op = node->ops[0];
  // A conversion of a bit-field (type 7 or 8) stays: it is what reads the
  // field, whose own node has no register form of its packed size.
  while (op->opcode == il_op::convert && op->uses == 1 && op->ops[0]->type != 7 && op->ops[0]->type != 8) {
    // Each pass splices out one single-use conversion and gives the statement the inner operand's
    // type and size. For example, statement(convert(convert(call))) ends as statement(call). nops
    // is zeroed before the release so the released conversion no longer lists the operand the
    // statement now holds.
    il_node* inner = op->ops[0];
    node->ops[0] = inner;
    node->type = inner->type;
    node->size = inner->size;
    op->nops = 0;
    release_node(op, false);
    op = inner;
  }
  // The call's value is read only by this statement, which discards it; side word 3 of the call
  // records that.
  if ((op->opcode == il_op::call || op->opcode == il_op::call_indirect) && op->uses == 1)
    op->side_words()->word[3] = 1;
  // An operand already generated (shared and evaluated earlier) emits nothing again; only this
  // statement's use is dropped.
  if (op->result != 0) {
    if (op->uses > 0) --op->uses;
    return 0;
  }
  // A floating value goes through evaluate, so a missing register is an internal error. This path
  // never reaches the tail-call test below.
  if (node->type == 11) {
    preg* value = evaluate(op);
    // Nothing else reads the value: pop it off the x87 stack.
    if (op->uses == 1 && value != nullptr && value->reg_class == SC_X87)
      emit_simple(IC_FSTP, OK_REG, value, nullptr, value, 0);
    if (op->uses > 0) --op->uses;
    return 0;
  }
  il_node* after = following_code_node(node);
  // Every expression statement must have a code node after it somewhere in the unit; none is an
  // internal error.
  if (after == nullptr) fail(KQEXPR, 6, __LINE__);
  // Flag 0x20 marks the call as a tail-call candidate when the next code is a return, or a jump
  // whose target is followed by a return, and both call checks accept it.
  if ((after->opcode == il_op::ret || (after->opcode == il_op::jump && next_is_return(after))) &&
      discarded_tail_call_candidate(op) && check_call_args(op)) {
    op->flags |= 0x20;
  }
  run_handler(op);
  // The flag is read again after the call's routine has run, so the removal below follows what the
  // flag holds then. The return or jump becomes a no-op only when it lies in this list. Every
  // register_binding up to the end of the list is turned off, including those past it.
  if (op->flags & 0x20) {
    if (after->opcode == il_op::ret || after->opcode == il_op::jump) {
      for (il_node* n = node->next; n != nullptr; n = n->next) {
        if (n == after) n->opcode = il_op::no_operation;
        if (n->opcode == il_op::register_binding) n->opcode = il_op::no_operation;
      }
    }
  }
  // The statement's own use of its operand ends here.
  if (op->uses > 0) --op->uses;
  return 0;
}

int gen_label(il_node* node) {
  symbol* label = node->sym;
  // A label node without a symbol cannot be emitted.
  if (label == nullptr) fail(KQEXPR, 6, __LINE__);
  // Exception-area-4 labels are aligned before the label is placed, so the label itself falls on
  // the boundary. The boundary is 16 bytes when options[77] is 4 or 5, and 4 otherwise. The wide
  // case also sets 0x800000 on the function's last instruction.
  if (label != nullptr && label->exception_area == 4) {
    bool wide = options[77] == 4 || options[77] == 5;
    emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, wide ? 16 : 4);
    if (wide) function_last->flags |= 0x800000;
  }
  emit_label(label);
  note_label(node);
  return 0;
}

int gen_line(il_node* node) {
  int32_t line = node->offset;
  // Offsets 0 and -1 carry no source line: no entry is made and current_line_entry keeps its
  // value.
  if (line == 0 || line == -1) return 0;
  uint16_t source = static_cast<uint16_t>(node->aux & 0xFFFF);
  int32_t side3 = node->side != nullptr ? static_cast<int32_t>(node->side->word[3]) : 0;
  if (line_table_current >= 0 && options[76] == 0) {
    line_entry& e = line_table[line_table_current];
    if (e.line == line && e.source_index == source) {
      current_line_entry = line_table_current;
      if (e.code_position != 0) return 0;
      e = {0, line, node->value, side3, 0, 0, source, 0};
      return 0;
    }
  }
  // The table first holds 1000 entries (highest index 999) and then grows by half: 999, 1498,
  // 2247. realloc is asked for highest + 1 entries because highest is the last valid index.
  if (line_table_current + 1 > line_table_highest || line_table == nullptr) {
    int32_t highest = line_table == nullptr ? 999 : line_table_highest + line_table_highest / 2;
    auto* grown = static_cast<line_entry*>(std::realloc(line_table, sizeof(line_entry) * (highest + 1)));
    if (grown == nullptr) ErrSet(MOD_NONE, 5, SEV_SEVERE, __LINE__, 0);
    line_table = grown;
    line_table_highest = highest;
  }
  // Each new entry goes just after the last one filled, and code generated from here on refers to
  // it.
  ++line_table_current;
  line_table[line_table_current] = {0, line, node->value, side3, 0, 0, source, 0};
  current_line_entry = line_table_current;
  return 0;
}

int gen_unit_directive(il_node* node) {
  // Only the unit_directive opcode with a value of 11 to 13 calls begin_types, and only once a
  // debug writer has set that callback. The other two directive opcodes share this routine and do
  // nothing.
  if (node->opcode == il_op::unit_directive && node->value >= 11 && node->value <= 13 &&
      debug_calls.begin_types != nullptr)
    debug_calls.begin_types(node);
  return 0;
}

int gen_add_op(il_node* n) { return gen_add(n); }
int gen_shl(il_node* n) { return gen_shift(n, IC_SHL); }
// An arithmetic right shift of an unsigned node brings in zeros, as its
// folded value does: it is made as the logical shift.
int gen_sar(il_node* n) { return gen_shift(n, n->type == 5 ? IC_SAR : IC_SHR); }
int gen_shr(il_node* n) { return gen_shift(n, IC_SHR); }

}  // namespace

// Addressing routines of address.cpp.
int gen_indirect_load(il_node* node);
int gen_subscript(il_node* node);
int gen_int_constant(il_node* node);
int gen_address_constant(il_node* node);
int gen_variable_load(il_node* node);
int gen_symbol_address(il_node* node);
int gen_address_add(il_node* node);

// Grown by realloc in gen_line. line_table_highest is the last allocated index and
// line_table_current the last filled one. Both are -1 before the first allocation and after
// walk_reset.
line_entry* line_table = nullptr;
int32_t line_table_highest = -1;
int32_t line_table_current = -1;
// The index of the entry for the code being emitted now, or -1.
int32_t current_line_entry = -1;

uint32_t insn_line(const insn* in) {
  return in->line_entry >= 0 && in->line_entry <= line_table_current
             ? static_cast<uint32_t>(line_table[in->line_entry].line) : 0;
}

// Indexed by opcode. run_handler uses float_handlers for nodes of type 11; gen_list always uses
// codegen_handlers.
gen_fn codegen_handlers[kHandlerCount];
gen_fn float_handlers[kHandlerCount];
// Zero-initialized, so every callback is null until a unit sets debugging up.
debug_writer_calls debug_calls{};

namespace {

struct table_init {
  // Built by a static object before any walk. Later assignments override earlier ones: every
  // codegen opcode starts as gen_not_yet, and an opcode in an invalid or no-op list can still be
  // given a routine by a named assignment further down.
  table_init() {
    for (int op = 0; op < kHandlerCount; ++op) codegen_handlers[op] = gen_not_yet;
    install_float_handlers();
    for (int op : {0, 4, 7, 25, 34, 47, 59, 61, 75, 79, 82, 83, 84, 85, 86, 87, 92, 102, 103, 105, 123})
      codegen_handlers[op] = gen_invalid;
    for (int op : {42, 43, 62, 64, 76, 99, 107, 108, 119}) codegen_handlers[op] = gen_nothing;
    // Debug opcodes do nothing until a unit sets debugging up.
    for (int op : {54, 55, 56, 57, 58, 60, 66, 67, 68, 69, 70, 71, 72, 100, 101, 104, 109, 110, 111,
                   112, 113, 114, 115, 116, 117, 118})
      codegen_handlers[op] = gen_nothing;
    codegen_handlers[il_op::function_entry] = gen_prolog;
    codegen_handlers[il_op::further_entry] = gen_prolog;
    codegen_handlers[il_op::ret] = gen_return;
    codegen_handlers[il_op::function_start] = gen_function_start;
    codegen_handlers[il_op::parameter] = gen_no_code;
    codegen_handlers[il_op::argument_number] = gen_no_code;
    codegen_handlers[il_op::expression_statement] = gen_expression_statement;
    codegen_handlers[il_op::label] = gen_label;
    codegen_handlers[il_op::plain_label] = gen_label;
    codegen_handlers[il_op::line_marker] = gen_line;
    codegen_handlers[il_op::unit_directive_32] = gen_unit_directive;
    codegen_handlers[il_op::unit_directive] = gen_unit_directive;
    codegen_handlers[il_op::unit_directive_73] = gen_unit_directive;
    codegen_handlers[il_op::load_indirect] = gen_indirect_load;
    codegen_handlers[il_op::subscript] = gen_subscript;
    codegen_handlers[il_op::int_constant] = gen_int_constant;
    codegen_handlers[il_op::data_address] = gen_address_constant;
    codegen_handlers[il_op::address_constant] = gen_address_constant;
    codegen_handlers[il_op::variable] = gen_variable_load;
    codegen_handlers[il_op::address_of] = gen_symbol_address;
    codegen_handlers[il_op::address_plus_int] = gen_address_add;
    codegen_handlers[il_op::add] = gen_add_op;
    codegen_handlers[il_op::multiply] = gen_mul;
    codegen_handlers[il_op::bit_and] = gen_logic;
    codegen_handlers[il_op::bit_or] = gen_logic;
    codegen_handlers[il_op::bit_xor] = gen_logic;
    codegen_handlers[il_op::shift_left] = gen_shl;
    codegen_handlers[il_op::shift_left_unsigned] = gen_shl;
    codegen_handlers[il_op::shift_right_arith] = gen_sar;
    codegen_handlers[il_op::shift_right_logical] = gen_shr;
    codegen_handlers[il_op::store] = gen_store;
    codegen_handlers[il_op::store_indirect] = gen_store;
    codegen_handlers[il_op::convert] = convert;
    codegen_handlers[il_op::divide] = gen_divide;
    codegen_handlers[il_op::remainder] = gen_remainder;
    codegen_handlers[il_op::modulo] = gen_modulo;
    codegen_handlers[il_op::subtract] = gen_subtract;
    codegen_handlers[il_op::address_minus_int] = gen_address_minus_int;
    codegen_handlers[il_op::logical_not] = gen_logical_not;
    codegen_handlers[il_op::negate] = gen_negate;
    codegen_handlers[il_op::bit_not] = gen_bitwise_not;
    codegen_handlers[il_op::absolute] = gen_absolute;
    codegen_handlers[il_op::add_immediate] = gen_add_immediate;
    codegen_handlers[il_op::fill_memory] = gen_fill;
    codegen_handlers[il_op::switch_begin] = begin_switch;
    codegen_handlers[il_op::case_label] = case_label;
    codegen_handlers[il_op::leave_switch] = leave_switch;
    codegen_handlers[il_op::switch_end] = end_switch;
    // Compares and branches.
    for (int op = il_op::cmp_eq; op <= il_op::cmp_ne; ++op) codegen_handlers[op] = gen_compare_value;
    codegen_handlers[il_op::jump_if_false] = gen_jump_if_false;
    codegen_handlers[il_op::jump_if_true] = gen_jump_if_true;
    codegen_handlers[il_op::jump] = gen_goto;
    codegen_handlers[il_op::three_way_branch] = gen_three_way_branch;
    codegen_handlers[il_op::indirect_jump] = gen_indirect_jump;
    codegen_handlers[il_op::runtime_check] = gen_check;
    // Calls, results, nested frames and dynamic allocation.
    for (gen_fn* table : {codegen_handlers, float_handlers}) {
      table[il_op::call] = gen_call;
      table[il_op::call_indirect] = gen_call_indirect;
      table[120] = gen_no_value;
    }
    codegen_handlers[il_op::set_result] = gen_set_result;
    for (gen_fn* table : {codegen_handlers, float_handlers}) {
      table[il_op::register_value] = gen_register_value;
      table[il_op::register_binding] = gen_register_bindings;
    }
    codegen_handlers[il_op::display_entry] = gen_display;
    codegen_handlers[il_op::stack_alloc] = gen_stack_alloc;
    // Floating point.
    codegen_handlers[il_op::round_to_int] = float_round_to_int;
  }
} const init_tables;

}  // namespace

preg* result_preg(const il_node* node) {
  // Gives null for no node, for result 0, and for a number past the vector, as after
  // clear_entry_state has emptied it.
  if (node == nullptr || node->result == 0 || node->result > results.size()) return nullptr;
  return results[node->result - 1];
}

// A null register maps to result 0. Otherwise the register is appended and its 1-based number
// returned: on an empty vector it returns 1, naming results[0].
int preg_result(preg* p) {
  if (p == nullptr) return 0;
  results.push_back(p);
  return static_cast<int>(results.size());
}

void set_node_result(il_node* node, preg* p) {
  // The node is stamped with a sequence number even when p is null and its result stays 0.
  node->seq = ++sequence;
  node->result = static_cast<uint32_t>(preg_result(p));
}

namespace {

// A node with fewer operands than its opcode takes (calls aside) cannot be
// generated.
void check_operands(const il_node* node) {
  const opcode_attrs_row& a = opcode_attrs(node->opcode);
  if (a.rule == 1) return;
  // A run-time check of kind 4 takes one operand.
  int arity = node->opcode == il_op::runtime_check && node->value == 4 ? 1 : a.arity;
  // Only the first arity operands must be present; any further operands are not checked.
  if (node->nops < arity) fail(KQEXPR, 6, __LINE__);
  for (int i = 0; i < arity; ++i)
    if (node->ops[i] == nullptr) fail(KQEXPR, 6, __LINE__);
}

preg* run_handler(il_node* node) {
  if (node->opcode >= kHandlerCount) fail(KQEXPR, 6, __LINE__);
  check_operands(node);
  // A node that already has a result is not generated again, so an operand shared by several
  // parents is generated once.
  if (node->result == 0) {
    gen_fn fn = node->type == 11 ? float_handlers[node->opcode] : codegen_handlers[node->opcode];
    int r = fn(node);
    // A routine may store the result itself through set_node_result; its return value is then
    // ignored. A sequence number is added only when the routine returned a register and set none
    // itself.
    if (node->result == 0) {
      node->result = static_cast<uint32_t>(r);
      if (r != 0 && node->seq == 0) node->seq = ++sequence;
    }
  }
  return result_preg(node);
}

}  // namespace

preg* evaluate(il_node* node) {
  preg* p = run_handler(node);
  // A value its routine could not produce (a type code the routine does
  // not handle) is an internal error, never a null register.
  if (p == nullptr) fail(KQEXPR, 6, __LINE__);
  return p;
}

void gen_list(stmt_list* list) {
  if (list == nullptr) return;
  walking = list;
  il_node* first = list->first;
  // Argument-pop deferral is allowed before the first node. After each node the pops are flushed
  // when the opcode ends straight-line code or the node is the last one, and deferral is allowed
  // again otherwise.
  allow_arg_pop_deferral();
  for (il_node* node = first; node != nullptr; node = node->next) {
    // Errors raised while this node is generated report its source line.
    current_user_line = node->line;
    if (node->opcode >= kHandlerCount) fail(KQEXPR, 6, __LINE__);
    check_operands(node);
    // Unlike run_handler, this loop never picks the float table and stamps no sequence number.
    if (node->result == 0) {
      int r = codegen_handlers[node->opcode](node);
      if (node->result == 0) node->result = static_cast<uint32_t>(r);
    }
    if ((opcode_attrs(node->opcode).flags & kOpEndsStraightLine) || node->next == nullptr) flush_arg_pop();
    else allow_arg_pop_deferral();
  }
  // After the walk, the user line goes back to the list's first line, and walking is cleared so
  // later calls search only their own list.
  if (first != nullptr) current_user_line = first->line;
  walking = nullptr;
}

bool next_is_return(il_node* jump) {
  // False for a jump without a target symbol, or one whose label has no defining node.
  if (jump == nullptr || jump->sym == nullptr || jump->sym->defining_node == nullptr) return false;
  il_node* code = next_code_node(jump->sym->defining_node);
  return code != nullptr && code->opcode == il_op::ret;
}

void clear_entry_state() {
  // Only the register numbering is dropped here; the sequence counter and the line table survive
  // until walk_reset.
  results.clear();
  calls_end_list();
  nested_end_list();
}

stmt_list* current_walk_list() { return walking; }

void walk_reset() {
  results.clear();
  // Unlike clear_entry_state, this also gives back the vector's capacity and frees the line table,
  // leaving every index at -1.
  results.shrink_to_fit();
  sequence = 0;
  walking = nullptr;
  std::free(line_table);
  line_table = nullptr;
  line_table_highest = -1;
  line_table_current = -1;
  current_line_entry = -1;
}
