// Register parameters in code generation: the value a register held on
// entry (opcode 122) and the register bindings (opcode 124) that keep each
// bound value in its register at the function's start. The pseudo-register
// of a binding-table entry is made here on its first use.
#include <cstdlib>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int module, uint32_t line) {
  ErrSet(module, 6, SEV_SEVERE, line, static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

constexpr uint32_t kBindingSet = 0x2000;  // a live-set directive of bindings

// The pseudo-register of the current list's integer entry for register r.
preg* integer_binding(int32_t r) {
  stmt_list* list = current_walk_list();
  if (list == nullptr) fail(ROOPT, __LINE__);
  for (register_binding& e : list->int_bindings) {
    if (e.reg != r) continue;
    if (e.preg == nullptr) e.preg = preg_constrain(new_param_preg(SC_32), static_cast<uint8_t>(r));
    return static_cast<preg*>(e.preg);
  }
  fail(ROOPT, __LINE__);
}

// The pseudo-register of the current list's x87 entry for register r
// (ST(0) to ST(7)).
preg* x87_binding(int32_t r) {
  stmt_list* list = current_walk_list();
  if (list == nullptr) fail(ROOPT, __LINE__);
  for (register_binding& e : list->x87_bindings) {
    if (e.reg != r) continue;
    if (e.preg == nullptr) e.preg = preg_constrain(new_param_preg(SC_X87), static_cast<uint8_t>(r));
    return static_cast<preg*>(e.preg);
  }
  fail(ROOPT, __LINE__);
}

// Word 3 of a binding's side record set to 1 asks for one more use of the
// bound pseudo-register; without it the directive that names the value
// adds none.
bool extra_use(const il_node* b) { return b->side != nullptr && b->side->word[3] == 1; }

// The last jump instruction emitted so far in the current list.
insn* last_jump() {
  for (insn* in = function_last; in != nullptr; in = in == function_first ? nullptr : in->prev)
    if (insn_props[in->code].kind & IP_KIND_JUMP) return in;
  return nullptr;
}

// A group of x87 bindings (members linked through operand 1): the values
// the caller left in ST(0) on, one stack-layout directive that enters
// them into the x87 model. When the group follows a jump, the code that
// jumps carries the same layout: a second directive stands right before
// the list's last jump.
void x87_binding_group(il_node* group) {
  implicit_operands* before_jump = nullptr;
  il_node* prev = prev_code_node(group);
  if (prev != nullptr && (opcode_attrs(prev->opcode).flags & kOpJump)) {
    if (insn* jump = last_jump(); jump != nullptr) {
      insn* at = jump == function_first ? nullptr : jump->prev;
      insn* layout = insert_insn_after(at, IC_X87_LAYOUT, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 1);
      before_jump = new_operand(layout);
    }
  }
  emit(IC_X87_LAYOUT, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 1);
  implicit_operands* set = new_operand(function_last);
  stmt_list* list = current_walk_list();
  if (list == nullptr) fail(ROOPT, __LINE__);
  int k = 0;
  for (il_node* g = group; g != nullptr; g = g->nops > 0 ? g->ops[0] : nullptr) {
    if (g->sym == nullptr || g->sym->type != 11) continue;
    if (g->offset < R_ST0 || g->offset > R_ST0 + 7 || k >= 8) fail(KQFLOAT, __LINE__);
    // Entries whose value a read has used up are free again.
    for (register_binding& e : list->x87_bindings)
      if (e.variable == nullptr) {
        e.preg = nullptr;
        e.reg = 0;
      }
    preg* p = x87_binding(g->offset);
    if (extra_use(g)) ++p->use_count;
    set->slot[k] = p;
    if (before_jump != nullptr) before_jump->slot[k] = p;
    ++k;
    set_node_result(g, p);
    if (g->uses > 0) --g->uses;
    g->sym = nullptr;
  }
}

implicit_operands* new_binding_set() {
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  function_last->flags |= kBindingSet;
  return new_operand(function_last);
}

}  // namespace

int gen_register_value(il_node* n) {
  if (n->type == 11) {
    // The value the caller left in ST(i), entered by the binding group; a
    // read that uses the binding up frees its entry's variable.
    preg* x = x87_binding(n->offset);
    if (n->flags2 & 0x08) {
      for (register_binding& e : current_walk_list()->x87_bindings)
        if (e.reg == n->offset) {
          e.variable = nullptr;
          break;
        }
    }
    set_node_result(n, x);
    return static_cast<int>(n->result);
  }
  preg* p = integer_binding(n->offset);
  if (n->size == 1) {
    p->reg_class = SC_8;
    p->preg_flags |= PF_BYTE;
  } else {
    p->reg_class = n->size == 2 ? SC_16 : SC_32;
    p->preg_flags &= ~PF_BYTE;
  }
  set_node_result(n, p);
  return static_cast<int>(n->result);
}

int gen_register_bindings(il_node* n) {
  for (il_node* b = n; b != nullptr && b->opcode == il_op::register_binding; b = b->next) {
    if (b->sym == nullptr) continue;
    if (b->offset >= R_ST0 && b->offset <= R_ST0 + 7) {
      x87_binding_group(b);
      continue;
    }
    if (b->sym->type == 11) fail(KQFLOAT, __LINE__);
    preg* p = integer_binding(b->offset);
    insn* last = function_last;
    implicit_operands* set = nullptr;
    if (last != nullptr && last->code == IC_LIVE_SET && (last->flags & kBindingSet) && last->implicit != nullptr)
      set = last->implicit;
    else
      set = new_binding_set();
    int k = 0;
    bool recorded = false;
    for (; k < 6 && set->slot[k] != nullptr; ++k) {
      if (set->slot[k]->constraint != p->constraint) continue;
      if (set->slot[k] == p) {
        recorded = true;
      } else {
        set = new_binding_set();
        k = 0;
      }
      break;
    }
    if (!recorded) {
      if (k >= 6) {
        set = new_binding_set();
        k = 0;
      }
      // A variable marked as holding a stack address (with the stack not
      // reachable through DS) marks its register value too.
      if (options[122] != 0 && b->sym != nullptr && (b->sym->builtin_index & 1)) p->preg_flags |= PF_STACK_ADDRESS;
      set->slot[k] = p;
      if (extra_use(b)) ++p->use_count;
    }
    if (b->uses > 0) --b->uses;
    set_node_result(b, p);
    b->sym = nullptr;
  }
  return 0;
}
