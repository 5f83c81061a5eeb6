// Function results: the value of a set-result node goes to the result
// register of the function's linkage row at the return that follows it, or
// through a result temporary when that return lies in a later statement
// list; aggregates are copied into the area whose address the caller
// passed.
#include <cstdlib>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/stmt_lists.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int message, uint32_t line) {
  ErrSet(KQCALL2, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

void drop(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

bool integer_result(uint8_t type) {
  switch (type) {
    case 1: case 2: case 4: case 5: case 6: case 14: case 16: case 17: case 18: case 21: case 22:
      return true;
    default:
      return false;
  }
}

// Where the value goes: the return, whether it lies in V's own list, and
// the list that holds it.
struct return_place {
  il_node* ret = nullptr;
  stmt_list* list = nullptr;
  bool same_list = false;
  bool through_jump = false;  // a jump to a label that a return follows
};

return_place find_return(il_node* v) {
  return_place place;
  stmt_list* own = current_walk_list();
  il_node* next = next_code_node(v);
  stmt_list* list = own;
  if (next == nullptr) {
    for (stmt_list* l = own != nullptr ? next_list(own) : nullptr; l != nullptr; l = next_list(l))
      if ((next = first_code_node(l->first)) != nullptr) {
        list = l;
        break;
      }
  }
  if (next == nullptr) fail(6, __LINE__);
  if (next->opcode == il_op::ret) {
    place.ret = next;
    place.list = list;
    place.same_list = list == own;
    return place;
  }
  if (next->opcode == il_op::jump && next_is_return(next)) {
    place.through_jump = true;
    return place;
  }
  // The next return, list after list.
  for (il_node* n = v->next; n != nullptr; n = n->next)
    if (n->opcode == il_op::ret) {
      place.ret = n;
      place.list = own;
      place.same_list = true;
      return place;
    }
  for (stmt_list* l = own != nullptr ? next_list(own) : nullptr; l != nullptr; l = next_list(l))
    for (il_node* n = l->first; n != nullptr; n = n->next)
      if (n->opcode == il_op::ret) {
        place.ret = n;
        place.list = l;
        return place;
      }
  fail(6, __LINE__);
}

// Links `node` into `list` directly before `at`.
void link_before(stmt_list* list, il_node* at, il_node* node) {
  if (list->first == at) {
    node->prev = at->prev;  // the list's last statement
    list->first = node;
  } else {
    node->prev = at->prev;
    at->prev->next = node;
  }
  node->next = at;
  at->prev = node;
}

// A set-result node reading the temporary, before the return in a later list.
void reload_before(const return_place& place, il_node* v, symbol* temp) {
  il_node* var = new_node(0);
  var->opcode = il_op::variable;
  var->sym = temp;
  var->flags |= 0x40;
  var->form = 6;
  var->type = v->type;
  var->size = v->size;
  var->uses = 1;
  var->line = v->line;
  il_node* set = new_node(1);
  set->opcode = il_op::set_result;
  set->type = v->type;
  set->size = v->size;
  set->line = v->line;
  set->ops[0] = var;
  set->nops = 1;
  link_before(place.list, place.ret, set);
}

// The value in a register of the result register's family, the one the
// return names.
preg* in_result_register(il_node* value, uint8_t r) {
  value->pref_reg = r;
  preg* v = evaluate(value);
  preg* c = preg_constrain(new_preg(v->reg_class), r);
  emit(IC_MOV, 0, OK_REG, c, OK_REG, nullptr, v, 0);
  return c;
}

void give_to_return(il_node* ret, preg* value) {
  ret->form = 7;
  ret->set_aux(value);
}

void keep_live(preg* value) {
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  implicit_operands* live = new_operand(function_last);
  live->slot[0] = value;
  ++value->use_count;
}

// F's hidden result address: [frame base + parameter-area offset - 4],
// or - 8 when a static link lies in between.
int32_t hidden_slot_offset(const symbol* f) {
  return param_area_offset(f) - (f->frame_words >= 2 ? 8 : 4);
}

}  // namespace

int gen_set_result(il_node* v) {
  symbol* f = current_function;
  if (f == nullptr || v->nops < 1 || v->ops[0] == nullptr) fail(6, __LINE__);
  const linkage_row row = function_linkage(f);
  il_node* value = v->ops[0];
  return_place place = find_return(v);
  bool temporary = place.ret != nullptr && !place.same_list;
  uint8_t type = v->type;
  if (integer_result(type)) {
    if (temporary) {
      symbol* temp = new_temp_local(type, v->size, f);
      preg* p = evaluate(value);
      addr_desc d;
      d.kind = symbol_address(temp, &d.base, &d.disp);
      d.sym = temp;
      emit_to_desc(IC_MOV, OK_REG, p, d, static_cast<uint8_t>(v->size));
      reload_before(place, v, temp);
    } else {
      preg* c = in_result_register(value, row.result);
      if (place.ret != nullptr) give_to_return(place.ret, c);
      else keep_live(c);
    }
    drop(value);
    return 0;
  }
  switch (type) {
    case 13: case 37: {
      il_node* call = value->opcode == il_op::load_indirect && value->nops > 0 ? value->ops[0] : nullptr;
      if (call != nullptr && (call->opcode == il_op::call || call->opcode == il_op::call_indirect) &&
          call->type != 4 && call->result == 0) {
        // The call builds its result straight in F's own result area, at
        // the address F received.
        call->form = 10;
        call->side_words()->word[1] = hidden_slot_offset(f);
        call->pref_reg = row.result;
        preg* address = evaluate(call);
        preg* c = preg_constrain(new_preg(SC_32), row.result);
        emit(IC_MOV, 0, OK_REG, c, OK_REG, nullptr, address, 0);
        if (call->uses > 0) --call->uses;
        if (place.ret != nullptr && place.same_list) give_to_return(place.ret, c);
        else keep_live(c);
        drop(value);
        return 0;
      }
      if (value->opcode != il_op::variable && value->opcode != il_op::load_indirect) fail(6, __LINE__);
      addr_desc d;
      operand_desc(value, d);
      preg* dest = preg_constrain(new_preg(SC_32), row.result);
      emit(IC_MOV, 0, OK_REG, dest, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], hidden_slot_offset(f));
      copy_arg_bytes(dest, 0, d, value->size);
      release_owners(d);
      if (place.ret != nullptr && place.same_list) give_to_return(place.ret, dest);
      else keep_live(dest);
      drop(value);
      return 0;
    }
    case 24:
      fail(9, __LINE__);
    case 11:
      ErrSet(KQFLOAT, 6, SEV_SEVERE, __LINE__, v->line);  // floating results: the x87 code
      return 0;
    default:
      fail(6, __LINE__);
  }
}

// The call-then-return form is not generated: every call is an ordinary
// call followed by the return.
bool tail_call_candidate(il_node*) { return false; }
