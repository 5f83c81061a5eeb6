// The tree optimizer's simplification: the walk over a function's statement
// lists and trees, the per-opcode simplifier routines (statements, folding,
// normalisation of two-operand nodes, subscripts and pointer accesses) and
// the helpers they share.
#pragma once

#include <cstdint>

struct il_node;
struct stmt_list;

// Walk (statement lists, trees, statements).
stmt_list* simplify_lists(stmt_list* first);
void simplify_list(stmt_list* list);
il_node* simplify_tree(il_node* node);
il_node* restore_subtractions(il_node* node);
bool has_side_effects(const il_node* node);
int remove_statement(il_node* node, bool is_statement);
void drop_operand2(il_node* node);
void drop_operand1(il_node* node);
il_node* simplify_leaf(il_node* node);
il_node* simplify_jump(il_node* node);
il_node* simplify_store(il_node* node);
il_node* simplify_expression_statement(il_node* node);
il_node* fold_constant_branch(il_node* node);
il_node* simplify_nothing(il_node* node);

// Folding and identities.
il_node* fold_constant_operand(il_node* node, int opcode, il_node* c, il_node* x, int xop);
il_node* simplify_unary(il_node* node);
il_node* simplify_add_immediate(il_node* node);
int log2_exact(int32_t v);

// Two-operand nodes.
il_node* simplify_binop(il_node* node);
// Whether only y's low part (its size) reaches the result; `from` is the
// node being simplified, the parent's operand on the way up.
bool only_low_part_needed(const il_node* y, const il_node* from);
il_node* negate_tree(il_node* e);
void reorder_chain(il_node* node);

// Subscripts and pointer accesses.
il_node* simplify_subscript(il_node* node);
il_node* simplify_indirect_load(il_node* node);
il_node* simplify_indirect_store(il_node* node);

// Set by a simplifier that made an addition of a negation; the walk then
// turns such additions back into subtractions.
extern bool restore_subtraction_flag;

// The ancestors of the operand being simplified: the parent on top.
struct ancestor_stack_rec {
  il_node** nodes;
  int32_t depth;
  int32_t capacity;
};
extern ancestor_stack_rec ancestor_stack;

// Node helpers shared by the simplifiers.
inline bool is_integer_type(int type) { return type == 2 || type == 4 || type == 5 || type == 6; }
// v as a value of `size` bytes: a 1- or 2-byte value cut to its low bytes
// and extended by the signedness; other sizes keep the 32-bit value.
inline int32_t value_at_size(int32_t v, int32_t size, bool is_signed) {
  if (size == 1) return is_signed ? static_cast<int8_t>(v) : static_cast<uint8_t>(v);
  if (size == 2) return is_signed ? static_cast<int16_t>(v) : static_cast<uint16_t>(v);
  return v;
}
int16_t operand_need(const il_node* node);   // 1 + the largest operand need
void recompute_need(il_node* node);
void add_use(il_node* node);
il_node* new_made_node(int operand_count);   // uses and refs 1
il_node* unshare(il_node* node);             // a copy with uses 1 when shared
