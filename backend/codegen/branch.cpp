// Branches: the compare-and-jump core shared by the conditional jumps and
// the run-time checks, the jumps on a truth value (opcodes 8 and 9), the
// jump to a label (10), the three-way branch (78), the jump through a
// computed address (80) and the run-time check (96).
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/simplify.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int message, uint32_t line) {
  ErrSet(KQJUMPS, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

void drop_use(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

void jump(uint8_t code, symbol* label) {
  if (label != nullptr) emit(code, 0, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0);
}

bool is_comparison(const il_node* n) { return (opcode_attrs(n->opcode).flags & kOpComparison) != 0; }

// The relation that holds exactly when x's relation does not. 16:32
// pointers test only equality (every relation but eq reads as "not
// equal"), so the negation of any of those is eq.
uint8_t negated(const il_node* x, uint8_t relation) {
  if (x->nops >= 1 && x->ops[0]->type == 35 && x->ops[0]->size > 4)
    return relation == il_op::cmp_eq ? il_op::cmp_ne : il_op::cmp_eq;
  return relation_inverse(relation);
}

// The branch form's part exits of an aggregate or 16:32 compare: the jump
// out when the parts so far decide against the relation (to a skip label
// placed after the last part) and, for the orderings, the jump to the
// label when they decide for it. Conditions read left against right and
// are mirrored when the compare left right minus left in the flags.
struct branch_exit final : part_exit {
  uint8_t relation = 0;
  symbol* label = nullptr;
  symbol* skip = nullptr;

  struct row {
    uint8_t false_side, true_side, final_jump;
  };
  row jumps() const {
    uint8_t r = relation;
    if (state->far && r != il_op::cmp_eq) r = il_op::cmp_ne;
    switch (r) {
      case il_op::cmp_eq: return {IC_JNE, 0, IC_JE};
      case il_op::cmp_ne: return {IC_JNE, 0, IC_JNE};
      case il_op::cmp_gt: return {IC_JB, IC_JA, IC_JA};
      case il_op::cmp_ge: return {IC_JB, IC_JA, IC_JAE};
      case il_op::cmp_lt: return {IC_JA, IC_JB, IC_JB};
      default: return {IC_JA, IC_JB, IC_JBE};
    }
  }
  uint8_t oriented(uint8_t j) const { return state->swapped && !state->far ? mirror_jump(j) : j; }

  void between_parts() override {
    row j = jumps();
    bool ne = relation == il_op::cmp_ne || (state->far && relation != il_op::cmp_eq);
    if (skip == nullptr) skip = ne ? label : label_symbol(0, 17);
    jump(oriented(j.false_side), skip);
    if (j.true_side != 0) jump(oriented(j.true_side), label);
  }
  void finish() {
    jump(oriented(jumps().final_jump), label);
    if (skip != nullptr && skip != label) {
      // The registers of the last part stay where the jumps out of the
      // earlier parts left them: nothing the code after the label reads
      // is moved inside the part they skip.
      emit_label(skip);
      if (state->live_count > 0) emit_live_set(state->live, state->live_count);
    }
  }
};

void relational_branch(il_node* x, uint8_t relation, symbol* label) {
  il_node* right = x->ops[0];
  int32_t s = right->size;
  bool is_signed = right->type == 5;
  if (right->type == 11) ErrSet(KQFLOAT, 6, SEV_SEVERE, __LINE__, x->line);  // float_branch's
  if (s == 3 && right->type != 3) {
    three_byte_compare(x, KQJUMPS);
    jump(relation_jump(relation, is_signed, false), label);
  } else if ((s >= 1 && s <= 4) || right->type == 3) {
    compare_record rec = describe_compare(x);
    run_compare_form(rec);
    finish_compare(x, rec);
    jump(relation_jump(relation, is_signed, rec.swapped != 0), label);
  } else if (s > 4) {
    branch_exit exit;
    exit.relation = relation;
    exit.label = label;
    multi_part m = multi_part_compare(x, exit, KQJUMPS);
    exit.state = &m;
    exit.finish();
  } else {
    fail(6, __LINE__);
  }
}

// The forward jumps emitted after AFTER (the test's jumps to the handler,
// to the pass label and out of a compare's parts) empty the x87 stack:
// their paths meet where the stack holds no value (a label outside the
// statement, or the join after a called handler). A jump back to a label
// already emitted (the page-probe loop of a dynamic allocation inside the
// test) stays as it is: the loop's turns must find the stack alike.
void mark_x87_emptying(const insn* after) {
  std::vector<const symbol*> emitted;
  for (insn* in = after != nullptr ? after->next : function_first; in != nullptr; in = in == function_last ? nullptr : in->next) {
    if (in->code == IC_LABEL) {
      emitted.push_back(in->node);
    } else if ((insn_props[in->code].kind & IP_KIND_JUMP) && in->skind == OK_LABEL &&
               std::find(emitted.begin(), emitted.end(), in->node) == emitted.end()) {
      in->flags |= INSN_X87_EMPTY;
    }
  }
}

}  // namespace

void compare_and_branch(il_node* x, uint8_t code, uint8_t value_jump, symbol* label) {
  // Bit-field and mask tests against zero.
  if (is_relation(code) && x->nops >= 2) {
    uint8_t test = zero_flag_test(x, code, true, KQJUMPS);
    if (test != 0) {
      jump(test, label);
      return;
    }
  }
  if (code == il_op::convert && x->uses <= 1 && is_field_conversion(x)) {
    field_test(x, KQJUMPS);
    jump(value_jump, label);
    return;
  }
  if (is_relation(code) && x->uses == 1 && x->result == 0 && x->nops >= 2) {
    relational_branch(x, code, label);
    return;
  }
  // Any other value: tested against zero.
  addr_desc d;
  operand_desc(x, d);
  int32_t v = x->size;
  switch (d.kind) {
    case OK_ADDR: case OK_IMM: {
      uint8_t cls = class_for_size(v);
      preg* p = new_preg(cls == SC_NONE || cls == SC_X87 ? SC_32 : cls);
      if (d.kind == OK_ADDR) emit(IC_MOV, 0, OK_REG, p, OK_ADDR, d.sym, nullptr, 0);
      else emit(IC_MOV, 0, OK_REG, p, OK_IMM, nullptr, nullptr, d.disp);
      emit(IC_OR, 1, OK_REG, p, OK_REG, nullptr, p, 0);
      break;
    }
    case OK_REG:
      emit(IC_OR, 1, OK_REG, d.base, OK_REG, nullptr, d.base, 0);
      break;
    default:
      if (v != 1 && v != 2 && v != 4) fail(6, __LINE__);
      emit(IC_CMP, 1, OK_IMM, operand_value(0), d.kind, d.sym, d.base, d.disp);
      if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
      function_last->size = static_cast<uint8_t>(v);
  }
  jump(value_jump, label);
  release_owners(d);
}

int gen_jump_if_false(il_node* node) {
  il_node* x = node->ops[0];
  const il_node* decides = is_comparison(x) && x->nops >= 1 ? x->ops[0] : x;
  if (decides->type == 11) return float_handlers[node->opcode](node);
  uint8_t code = x->opcode;
  if (is_relation(code) && x->uses == 1 && x->result == 0) code = negated(x, code);
  compare_and_branch(x, code, IC_JE, node->sym);
  drop_use(x);
  return 0;
}

int gen_jump_if_true(il_node* node) {
  il_node* x = node->ops[0];
  const il_node* decides = is_comparison(x) && x->nops >= 1 ? x->ops[0] : x;
  if (decides->type == 11) return float_handlers[node->opcode](node);
  compare_and_branch(x, x->opcode, IC_JNE, node->sym);
  drop_use(x);
  return 0;
}

int gen_goto(il_node* node) {
  // A value carried to the target (form 7): its pseudo-register in `aux`,
  // a second one in side word 3, as a return carries its result.
  if (node->form == 7 && node->aux != 0 && node->aux != reinterpret_cast<intptr_t>(node->sym)) {
    auto* r = reinterpret_cast<preg*>(node->aux);
    bool x87 = r->reg_class == SC_X87;
    emit(x87 ? IC_X87_LAYOUT : IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, x87 ? 1 : 0);
    implicit_operands* imp = new_operand(function_last);
    imp->slot[x87 ? 6 : 0] = r;
    ++r->use_count;
    if (!x87 && node->side != nullptr && node->side->word[3] != 0) {
      auto* second = reinterpret_cast<preg*>(node->side->word[3]);
      imp->slot[1] = second;
      ++second->use_count;
    }
  }
  jump(IC_JMP, node->sym);
  bool wide = options[77] == 4;
  emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, wide ? 16 : 4);
  if (wide) function_last->flags |= 0x800000;
  return 0;
}

int gen_indirect_jump(il_node* node) {
  il_node* x = node->ops[0];
  bool constant = x->opcode == il_op::int_constant;
  if (x->result == 0 && !constant &&
      (x->opcode == il_op::call || x->opcode == il_op::call_indirect || x->uses > 1 ||
       (x->need > 1 && x->opcode != il_op::load_indirect && x->opcode != il_op::subscript)))
    evaluate(x);
  addr_desc d;
  if (x->result != 0 && !constant) {
    d.kind = OK_REG;
    d.base = result_preg(x);
  } else {
    operand_desc(x, d);
  }
  if (d.kind == OK_IMM || d.kind == OK_ADDR) {
    // A constant target goes through a register.
    preg* p = new_preg(SC_32);
    emit_from_desc(IC_MOV, p, d);
    d = addr_desc{};
    d.kind = OK_REG;
    d.base = p;
  }
  emit(IC_JMP, 1, OK_NONE, nullptr, d.kind, d.sym, d.base, d.disp);
  if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
  function_last->size = static_cast<uint8_t>(node->size > 8 ? 10 : node->size);
  release_owners(d);
  drop_use(x);
  emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, options[77] == 4 ? 16 : 4);
  return 0;
}

// An operand whose value no compare reads: still evaluated when it has an
// effect (a call that stores through its arguments, say), then let go.
void for_effects_only(il_node* op) {
  if (op->result == 0 && has_side_effects(op)) {
    preg* value = evaluate(op);
    if (op->uses == 1 && value != nullptr && value->reg_class == SC_X87)
      emit_simple(IC_FSTP, OK_REG, value, nullptr, value, 0);
  }
  drop_use(op);
}

int gen_three_way_branch(il_node* node) {
  il_node* right = node->ops[0];
  il_node* left = node->ops[1];
  side_record* side = node->side;
  symbol* greater = side != nullptr ? reinterpret_cast<symbol*>(side->word[0]) : nullptr;
  symbol* equal = side != nullptr ? reinterpret_cast<symbol*>(side->word[1]) : nullptr;
  symbol* less = side != nullptr ? reinterpret_cast<symbol*>(side->word[3]) : nullptr;
  if (greater == equal && equal == less) {
    // No compare: the operands are evaluated only for their effects.
    for_effects_only(left);
    for_effects_only(right);
    if (greater != nullptr) jump(IC_JMP, greater);
    return 0;
  }
  if (right->type != 5 && right->type != 6) fail(6, __LINE__);
  bool is_signed = right->type == 5;
  const uint8_t* half = is_signed ? jump_conditions : jump_conditions + 4;
  int32_t s = right->size;
  if (s == 3) {
    three_byte_compare(node, KQJUMPS);
  } else if (s == 1 || s == 2 || s == 4) {
    compare_record rec = describe_compare(node);
    run_compare_form(rec);
    finish_compare(node, rec);
    if (rec.swapped) std::swap(greater, less);
  } else {
    fail(6, __LINE__);
  }
  if (less == equal) {
    jump(half[2], less);
    jump(half[1], greater);
  } else if (less == greater) {
    jump(IC_JNE, less);
    jump(IC_JE, equal);
  } else if (greater == equal) {
    jump(half[0], less);
    jump(half[3], equal);
  } else {
    jump(half[0], less);
    jump(IC_JE, equal);
    jump(half[1], greater);
  }
  return 0;
}

int gen_check(il_node* node) {
  int32_t kind = node->value;
  symbol* handler = node->sym;
  bool label_handler = handler != nullptr && handler->type == 15;
  // The relation whose failure the check reports, and its passing form.
  uint8_t fails, passes;
  switch (kind) {
    case 1: case 2: case 5: fails = il_op::cmp_gt; passes = il_op::cmp_le; break;
    case 3: fails = il_op::cmp_lt; passes = il_op::cmp_ge; break;
    case 4: case 6: fails = passes = 0; break;
    default: fail(6, __LINE__);
  }
  if (node->nops < (kind == 4 ? 1 : 2)) fail(6, __LINE__);
  il_node* x = node->ops[0];
  // Kind 6 tests only its top operand and keeps the one below it for a later
  // statement, which a failed check jumps past: what that kept value does (a
  // call, a store through a built-in's argument) happens here, before the
  // test, as it does when the check passes.
  if (kind == 6 && node->ops[1]->result == 0 && has_side_effects(node->ops[1])) evaluate(node->ops[1]);
  // The handler runs when the checked value is false: a value of 0, or a
  // relation that does not hold, in both the jumped-to and the called form.
  // A floating value, or a relation of floating operands, is tested as the
  // floating branches test it.
  const il_node* decides = is_comparison(x) && x->nops >= 1 ? x->ops[0] : x;
  bool floating = fails == 0 && decides->type == 11;
  // Every jump of the test (those of a compare in parts too) leaves the
  // x87 stack empty: the jumped-to label lies outside the statement, and
  // a called handler's CALL takes the values off the stack on its path.
  insn* before = function_last;
  if (label_handler) {
    if (fails != 0) {
      compare_and_branch(node, fails, IC_JE, handler);
    } else if (floating) {
      float_jump(x, false, handler);
    } else {
      uint8_t code = x->opcode;
      if (is_relation(code) && x->uses == 1 && x->result == 0) code = negated(x, code);
      compare_and_branch(x, code, IC_JE, handler);
    }
    mark_x87_emptying(before);
  } else {
    symbol* pass = label_symbol(0, 17);
    if (fails != 0) compare_and_branch(node, passes, IC_JE, pass);
    else if (floating) float_jump(x, true, pass);
    else compare_and_branch(x, x->opcode, IC_JNE, pass);
    if (handler != nullptr) {
      mark_x87_emptying(before);
      emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, handler, nullptr, 0);
    } else {
      // Without a handler a failed check traps through the bound-range
      // vector, as a failed subscript check does.
      emit(IC_INT, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, 5);
    }
    emit_label(pass);
  }
  if (fails == 0) drop_use(x);
  drop_use(node);
  return 0;
}
