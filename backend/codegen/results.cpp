// Function results: the value of a set-result node goes to the result
// register of the function's linkage row at the return that follows it, or
// through a result temporary, shared by every path to that return, when
// the return lies in a later statement list past other code; aggregates are
// copied into the area whose address the caller passed. A pair of
// floating values leaves ST(0) and ST(1) at the return; any path that does
// not reach its return within its own list goes through two temporaries.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/stmt_lists.h"
#include "driver/symbol_stream.h"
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
  // The return is reached with no code between: through a jump to a label
  // that a return follows, or by falling into a later list that begins with
  // the return. The value stays in the result register; other paths may
  // reach the same return with theirs there too. `target` is that return.
  bool direct = false;
  il_node* target = nullptr;
  // Through a jump back to a label generated earlier that a return follows:
  // that return's reload temporaries (null: the result register).
  bool passed = false;
  symbol* passed_temp = nullptr;
  symbol* passed_temp2 = nullptr;
};

// Labels of the current function generated so far that a return follows
// (after its reload, when it has one). A label's node is released with its
// list, so a jump back to it learns here that the return is behind it.
struct passed_return {
  symbol* temp;
  symbol* temp2;
};
const symbol* labels_function = nullptr;
std::unordered_map<const symbol*, passed_return> passed_returns;
std::unordered_set<const symbol*> reload_temps;  // temporaries reloaded before a return

void start_function_labels() {
  if (labels_function == current_function) return;
  labels_function = current_function;
  passed_returns.clear();
  reload_temps.clear();
}

// The place of V, a statement of list `own` (null: V's chain alone).
return_place find_return(il_node* v, stmt_list* own) {
  return_place place;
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
  if (next->opcode == il_op::ret && list != own) {
    place.direct = true;
    place.target = next;
    return place;
  }
  if (next->opcode == il_op::ret) {
    place.ret = next;
    place.list = list;
    place.same_list = list == own;
    return place;
  }
  if (next->opcode == il_op::jump && next_is_return(next)) {
    place.direct = true;
    place.target = next_code_node(next->sym->defining_node);
    return place;
  }
  if (next->opcode == il_op::jump && next->sym != nullptr && next->sym->defining_node == nullptr &&
      labels_function == current_function) {
    if (auto p = passed_returns.find(next->sym); p != passed_returns.end()) {
      place.direct = place.passed = true;
      place.passed_temp = p->second.temp;
      place.passed_temp2 = p->second.temp2;
      return place;
    }
  }
  // A return later in V's own list with no conditional jump between: every
  // path to it passes V. Any other place goes through the function's
  // result temporary (`scan_function_results`).
  for (il_node* n = v->next; n != nullptr; n = n->next) {
    if (opcode_attrs(n->opcode).flags & kOpConditional) break;
    if (n->opcode == il_op::ret) {
      place.ret = n;
      place.list = own;
      place.same_list = true;
      return place;
    }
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

il_node* temp_reference(symbol* temp, uint8_t type, int32_t size, uint16_t line) {
  il_node* var = new_node(0);
  var->opcode = il_op::variable;
  var->sym = temp;
  var->flags |= 0x40;
  var->form = 6;
  var->type = type;
  var->size = size;
  var->uses = 1;
  var->line = line;
  return var;
}

// A set-result node reading the temporary, linked in directly before the
// return `ret` of `list`. A pair (type 23) reads ST(0)'s value from `temp`
// and ST(1)'s from `temp2`, each a floating value of `size` bytes.
void reload_before(stmt_list* list, il_node* ret, symbol* temp, uint8_t type, int32_t size, uint16_t line,
                   symbol* temp2 = nullptr) {
  bool pair = type == 23 && temp2 != nullptr;
  il_node* set = new_node(pair ? 2 : 1);
  set->opcode = il_op::set_result;
  set->type = type;
  set->size = size;
  set->line = line;
  set->ops[0] = temp_reference(temp, pair ? 11 : type, size, line);
  set->nops = 1;
  if (pair) {
    set->ops[1] = temp_reference(temp2, 11, size, line);
    set->nops = 2;
  }
  link_before(list, ret, set);
  start_function_labels();
  reload_temps.insert(temp);
}

// Where a result statement's value meets its return, as control flow
// decides it:
// - together: a return follows later in the statement's own list with no
//   conditional jump between (a list is entered only at its top, so every
//   path to that return passes the statement);
// - direct: the next code node is a return in a later list (falling into
//   it), or a jump to a label that a return follows;
// - apart: any other path (code and then a jump, a conditional jump, a
//   jump back into code generated before): which return the value meets
//   is a question of control flow, not of the text.
// - none: no code follows at all (message 6 when it is generated).
enum class result_reach { together, direct, apart, none };

result_reach classify_result(il_node* v, stmt_list* own, il_node** target, stmt_list** target_list) {
  *target = nullptr;
  *target_list = own;
  il_node* next = next_code_node(v);
  stmt_list* list = own;
  if (next == nullptr) {
    for (stmt_list* l = next_list(own); l != nullptr; l = next_list(l))
      if ((next = first_code_node(l->first)) != nullptr) {
        list = l;
        break;
      }
  }
  if (next == nullptr) return result_reach::none;
  if (next->opcode == il_op::ret) {
    *target = next;
    *target_list = list;
    return list == own ? result_reach::together : result_reach::direct;
  }
  if (next->opcode == il_op::jump && next_is_return(next)) {
    *target = next_code_node(next->sym->defining_node);
    return result_reach::direct;
  }
  for (il_node* n = v->next; n != nullptr; n = n->next) {
    if (opcode_attrs(n->opcode).flags & kOpConditional) return result_reach::apart;
    if (n->opcode == il_op::ret) {
      *target = n;
      return result_reach::together;
    }
  }
  return result_reach::apart;
}

// Which result statements go through a temporary and which returns reload
// it, worked out once per function when its entry is generated, before any
// return of it is: a return generated earlier than a result statement that
// reaches it (the statement lies after it in the text and is reached by a
// jump back) can no longer be given a reload.
//
// When every result statement meets its return together or directly, each
// return's results are known exactly: the value stays in the result
// register up to the return (kept live across a list end or a jump), and
// only an x87 pair, which cannot be carried past the end of a list, goes
// through temporaries (every result reaching that return stores there, and
// one reload stands before it).
//
// When some result statement meets its return apart, the function keeps its
// result in a hidden frame temporary: every result statement that is not
// together with its return stores there, and every return that no result
// statement of its own list precedes reloads it. Together statements keep
// the value in the result register: every path to their return passes them.
const symbol* scanned_function = nullptr;
struct shared_result {
  symbol* temp;   // the return's temporary
  bool direct;    // no code between the statement and the return
  symbol* temp2;  // a pair's second temporary (ST(1)'s value)
};
std::unordered_map<const il_node*, shared_result> result_temps;  // by result statement

bool aggregate_result(uint8_t type) { return type == 13 || type == 37; }

// An entry value (type 3) or a 16:32 pointer (type 35): two words, kept in
// a temporary of their own type like an integer.
bool two_word_result(uint8_t type) { return type == 3 || type == 35; }

void scan_function_results(symbol* f) {
  scanned_function = f;
  result_temps.clear();
  stmt_list* walking = current_walk_list();
  if (walking == nullptr) return;
  const bool no_integer_register = function_linkage(f).result == 0;
  struct result_statement {
    il_node* node;
    stmt_list* list;
    result_reach reach;
    il_node* target;
  };
  std::vector<result_statement> statements;
  std::vector<std::pair<il_node*, stmt_list*>> returns;  // in the text's order: temporaries in a stable order
  bool apart = false;
  for (stmt_list* l = walking; l != nullptr; l = next_list(l))
    for (il_node* n = l->first; n != nullptr; n = n->next) {
      if (n->opcode == il_op::ret) returns.emplace_back(n, l);
      if (n->opcode != il_op::set_result || n->nops < 1 || n->ops[0] == nullptr) continue;
      const bool integer = integer_result(n->type) || two_word_result(n->type);
      if (!integer && !aggregate_result(n->type) && n->type != 23 && n->type != 11) continue;
      // A result the linkage has no register for is worked out for its
      // effects only.
      if (integer && no_integer_register) continue;
      il_node* target;
      stmt_list* target_list;
      result_reach reach = classify_result(n, l, &target, &target_list);
      statements.push_back({n, l, reach, target});
      apart = apart || reach == result_reach::apart;
    }
  // The temporaries' kind: an aggregate's holds its address, a pair's two
  // are floating values of the node's size.
  auto kind_of = [](const il_node* n, uint8_t* type, int32_t* size) {
    *type = aggregate_result(n->type) ? 4 : n->type == 23 ? 11 : n->type;
    *size = aggregate_result(n->type) ? 4 : n->size;
  };
  if (apart) {
    uint8_t type = 0;
    int32_t size = 0;
    bool pair = false;
    uint16_t line = 0;
    for (const result_statement& s : statements) {
      uint8_t t;
      int32_t z;
      kind_of(s.node, &t, &z);
      pair = pair || s.node->type == 23;
      if (z > size) {
        type = t;
        size = z;
        line = s.node->line;
      }
    }
    symbol* temp = new_temp_local(type, size, f);
    symbol* temp2 = pair ? new_temp_local(11, size, f) : nullptr;
    std::unordered_set<const il_node*> kept;  // returns a together statement of their own list gives the value
    for (const result_statement& s : statements) {
      if (s.reach == result_reach::together) {
        kept.insert(s.target);
        continue;
      }
      result_temps[s.node] = {temp, s.reach == result_reach::direct, temp2};
    }
    for (auto [ret, list] : returns)
      if (kept.count(ret) == 0) reload_before(list, ret, temp, pair ? 23 : type, size, line, temp2);
    return;
  }
  struct target {
    stmt_list* list = nullptr;
    std::vector<il_node*> results;
    bool pair = false;
    int32_t size = 0;
    uint16_t line = 0;
  };
  std::unordered_map<const il_node*, target> targets;
  for (auto [ret, list] : returns) targets[ret].list = list;
  for (const result_statement& s : statements) {
    if (s.reach != result_reach::direct) continue;
    auto t = targets.find(s.target);
    if (t == targets.end()) continue;
    t->second.results.push_back(s.node);
    if (s.node->type != 23) continue;
    t->second.pair = true;
    t->second.size = std::max(t->second.size, s.node->size);
    t->second.line = s.node->line;
  }
  for (auto [ret, list] : returns) {
    target& t = targets[ret];
    if (!t.pair) continue;
    // Each half is a floating value of the node's size.
    symbol* first = new_temp_local(11, t.size, f);
    symbol* second = new_temp_local(11, t.size, f);
    for (il_node* n : t.results) result_temps[n] = {first, false, second};
    reload_before(t.list, ret, first, 23, t.size, t.line, second);
  }
}

// Stores the register P into the result temporary.
void store_to_temp(preg* p, symbol* temp, int32_t size) {
  addr_desc d;
  d.kind = symbol_address(temp, &d.base, &d.disp);
  d.sym = temp;
  emit_to_desc(IC_MOV, OK_REG, p, d, static_cast<uint8_t>(size));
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

void give_to_return(il_node* ret, preg* value, preg* second = nullptr) {
  ret->form = 7;
  ret->set_aux(value);
  if (second != nullptr) ret->side_words()->word[3] = reinterpret_cast<intptr_t>(second);
}

// Stores the x87 value P into the floating temporary TEMP at its width.
void float_to_temp(preg* p, symbol* temp, int32_t size) {
  addr_desc d;
  d.kind = symbol_address(temp, &d.base, &d.disp);
  d.sym = temp;
  emit_to_desc(IC_FST, OK_REG, p, d, static_cast<uint8_t>(size > 8 ? 10 : size));
}

void keep_live(preg* value) {
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  implicit_operands* live = new_operand(function_last);
  live->slot[0] = value;
  ++value->use_count;
}

}  // namespace

// A 16:32 value into its offset register and its selector register.
void two_part_value(il_node* value, preg* offset, preg* selector) {
  switch (value->opcode) {
    case il_op::variable:
    case il_op::load_indirect: {
      addr_desc m;
      operand_desc(value, m);
      if (m.kind == OK_REG || m.kind == OK_IMM || m.kind == OK_ADDR) fail(6, __LINE__);
      emit_from_desc(IC_MOV, offset, m, 4);
      add_displacement(m, 4, KQCALL2);
      emit_from_desc(IC_MOV, selector, m, 2);
      release_owners(m);
      break;
    }
    case il_op::address_constant:
      emit(IC_MOV, 0, OK_REG, offset, OK_ADDR, value->sym, nullptr, value->offset);
      emit(IC_MOV, 0, OK_REG, selector, OK_ADDR, value->sym, nullptr, value->offset);
      function_last->size = 2;
      function_last->flags |= INSN_SELECTOR;
      break;
    case il_op::call:
    case il_op::call_indirect:
    case il_op::convert: {
      preg* low = result_preg(value) != nullptr ? result_preg(value) : evaluate(value);
      auto* high = reinterpret_cast<preg*>(value->aux);
      if (low == nullptr || high == nullptr) fail(6, __LINE__);
      emit(IC_MOV, 0, OK_REG, offset, OK_REG, nullptr, high, 0);
      emit(IC_MOV, 0, OK_REG, selector, OK_REG, nullptr, low, 0);
      break;
    }
    default:
      fail(6, __LINE__);
  }
}

void store_two_part_value(il_node* value, addr_desc at) {
  preg* offset = new_preg(SC_32);
  preg* selector = new_preg(SC_16);
  two_part_value(value, offset, selector);
  emit_to_desc(IC_MOV, OK_REG, offset, at, 4);
  add_displacement(at, 4, KQCALL2);
  emit_to_desc(IC_MOV, OK_REG, selector, at, 2);
}

namespace {

// F's hidden result address: [frame base + parameter-area offset - 4],
// or - 8 when a static link lies in between.
int32_t hidden_slot_offset(const symbol* f) {
  return param_area_offset(f) - (f->frame_words >= 2 ? 8 : 4);
}

// V's value is CALL, which takes the call-then-return form when it may:
// the callee leaves its result where the current function's caller
// expects it, and the return (when in this list) and the register
// bindings after V generate nothing.
bool result_by_tail_call(il_node* v, il_node* call, const return_place& place, const symbol* shared,
                         bool next_returns) {
  if (call->opcode != il_op::call || call->result != 0 || !next_returns || !tail_call_candidate(call) ||
      !check_call_args(call))
    return false;
  call->flags |= 0x20;
  gen_call(call);
  if (place.ret != nullptr && shared == nullptr) place.ret->opcode = il_op::no_operation;
  for (il_node* n = v->next; n != nullptr; n = n->next)
    if (n->opcode == il_op::register_binding) n->opcode = il_op::no_operation;
  return true;
}

}  // namespace

void results_reset() {
  scanned_function = nullptr;
  result_temps.clear();
  labels_function = nullptr;
  passed_returns.clear();
  reload_temps.clear();
}

void results_begin_function(symbol* f) { scan_function_results(f); }

void note_label(il_node* label) {
  start_function_labels();
  il_node* code = next_code_node(label);
  passed_return r{nullptr, nullptr};
  if (code != nullptr && code->opcode == il_op::set_result && code->nops >= 1 && code->ops[0] != nullptr &&
      code->ops[0]->opcode == il_op::variable && reload_temps.count(code->ops[0]->sym) != 0) {
    r.temp = code->ops[0]->sym;
    if (code->nops >= 2 && code->ops[1] != nullptr) r.temp2 = code->ops[1]->sym;
    code = next_code_node(code);
  }
  if (code != nullptr && code->opcode == il_op::ret && label->sym != nullptr) passed_returns[label->sym] = r;
}

int gen_set_result(il_node* v) {
  symbol* f = current_function;
  if (f == nullptr || v->nops < 1 || v->ops[0] == nullptr) fail(6, __LINE__);
  if (scanned_function != f) scan_function_results(f);
  const linkage_row row = function_linkage(f);
  il_node* value = v->ops[0];
  if (row.result == 0 && (integer_result(v->type) || two_word_result(v->type))) {
    // A linkage with no integer result register (17 keeps all six for its
    // caller) returns no such value: it is worked out for its effects only.
    // Constrained to register 0 it would land in a register the exit does
    // not restore.
    result_temps.erase(v);
    evaluate(value);
    drop(value);
    return 0;
  }
  return_place place;
  symbol* shared = nullptr;
  symbol* shared2 = nullptr;
  bool next_returns = false;
  if (auto t = result_temps.find(v); t != result_temps.end()) {
    shared = t->second.temp;
    shared2 = t->second.temp2;
    next_returns = t->second.direct;  // the reload now stands before the return
    result_temps.erase(t);
  } else {
    // Together with its return, or directly before it: the value stays in
    // the result register.
    place = find_return(v, current_walk_list());
    next_returns = place.ret != nullptr ? place.same_list && next_code_node(v) == place.ret : place.direct;
    if (place.passed) {
      // The return was generated before: its reload, if any, takes the
      // value; no call-then-return form.
      shared = place.passed_temp;
      shared2 = place.passed_temp2;
      next_returns = false;
    }
  }
  uint8_t type = v->type;
  if (integer_result(type)) {
    if (result_by_tail_call(v, value, place, shared, next_returns)) {
      drop(value);
      return 0;
    }
    if (shared != nullptr) {
      store_to_temp(evaluate(value), shared, v->size);
    } else {
      preg* c = in_result_register(value, row.result);
      if (place.ret != nullptr && place.same_list) give_to_return(place.ret, c);
      else keep_live(c);
    }
    drop(value);
    return 0;
  }
  switch (type) {
    case 13: case 37: {
      il_node* call = value->opcode == il_op::load_indirect && value->nops > 0 ? value->ops[0] : nullptr;
      if (call != nullptr && call->type != 4 && result_by_tail_call(v, call, place, shared, next_returns)) {
        // The callee builds the result at the address F received.
        drop(call);
        drop(value);
        return 0;
      }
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
        if (shared != nullptr) store_to_temp(c, shared, 4);
        else if (place.ret != nullptr && place.same_list) give_to_return(place.ret, c);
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
      if (shared != nullptr) store_to_temp(dest, shared, 4);
      else if (place.ret != nullptr && place.same_list) give_to_return(place.ret, dest);
      else keep_live(dest);
      drop(value);
      return 0;
    }
    case 23: {
      // Operand 1 is left in ST(0), operand 2 in ST(1).
      il_node* second = v->nops >= 2 ? v->ops[1] : nullptr;
      if (second == nullptr || value->type != 11 || second->type != 11) fail(6, __LINE__);
      preg* p0 = result_preg(value) != nullptr ? result_preg(value) : evaluate(value);
      preg* p1 = result_preg(second) != nullptr ? result_preg(second) : evaluate(second);
      if (p1 == p0) {
        // One value in both halves: ST(1) gets a copy.
        p1 = new_preg(SC_X87);
        emit(IC_FLD, 0, OK_REG, p1, OK_REG, nullptr, p0, 0);
      }
      if (shared != nullptr && shared2 != nullptr) {
        float_to_temp(p0, shared, v->size);
        float_to_temp(p1, shared2, v->size);
      } else if (place.ret != nullptr && place.same_list) {
        give_to_return(place.ret, p0, p1);
      } else {
        // A return the walk has passed: both stay on the stack, ST(0) on top.
        emit(IC_X87_LAYOUT, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 1);
        implicit_operands* live = new_operand(function_last);
        live->slot[0] = p0;
        live->slot[1] = p1;
        ++p0->use_count;
        ++p1->use_count;
      }
      drop(value);
      drop(second);
      return 0;
    }
    case 3:
    case 35: {
      // Two words: left in the result registers on the way to the return,
      // or stored into the temporary that the return reloads.
      if (shared != nullptr) {
        addr_desc at;
        at.kind = symbol_address(shared, &at.base, &at.disp);
        at.sym = shared;
        if (type == 3) {
          store_entry_value(value, at);
        } else {
          store_two_part_value(value, at);
        }
        drop(value);
        return 0;
      }
      preg* first = preg_constrain(new_preg(SC_32), row.result);
      preg* second = nullptr;
      if (type == 3) {
        // Stored through F's hidden address: code address, static link.
        emit(IC_MOV, 0, OK_REG, first, OK_BASE_DISP, nullptr, fixed_pregs[FP_FRAME], hidden_slot_offset(f));
        addr_desc at;
        at.kind = OK_BASE;
        at.base = first;
        store_entry_value(value, at);
      } else {
        second = preg_constrain(new_preg(SC_16), row.result2);
        two_part_value(value, first, second);
      }
      if (place.ret != nullptr && place.same_list) {
        give_to_return(place.ret, first, second);
      } else {
        keep_live(first);
        if (second != nullptr) keep_live(second);
      }
      drop(value);
      return 0;
    }
    case 24:
      fail(9, __LINE__);
    case 11: {
      if (result_by_tail_call(v, value, place, shared, next_returns)) {
        drop(value);
        return 0;
      }
      // Left in ST(0) by the x87 stack allocation at the return, or stored
      // into the return's temporary, which the reload before it reads.
      preg* p = result_preg(value) != nullptr ? result_preg(value) : evaluate(value);
      // The value waits for the return past the statements between: one of
      // them (a call, a store) may change the variable it was read from, so
      // it is never dropped to be read from there again.
      p->preg_flags &= ~PF_AT_HOME;
      if (shared != nullptr) {
        float_to_temp(p, shared, v->size);
      } else if (place.ret != nullptr) {
        give_to_return(place.ret, p);
      } else {
        emit(IC_X87_LAYOUT, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 1);
        new_operand(function_last)->slot[0] = p;
        ++p->use_count;
      }
      drop(value);
      return 0;
    }
    default:
      fail(6, __LINE__);
  }
}

namespace {

bool variadic(const symbol* g) {
  return g->linkage == 1 && (g->stream_flags & (1u << 5)) && !(g->stream_flags & (1u << 3));
}

bool early_type(uint8_t type) {
  switch (type) {
    case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 11: case 21: case 22:
      return true;
    default:
      return false;
  }
}

// Whether NUMBER is a value of one of the kind-87 lists that the kind-86
// list LIST names (each sorted on its first search).
bool in_value_sets(uint32_t number, uint32_t list) {
  if (list > static_cast<uint32_t>(set_lists.highest) || set_lists.entries == nullptr) return false;
  const word_list* sets = set_lists.entries[list];
  if (sets == nullptr) return false;
  for (int i = 0; i < sets->count; ++i) {
    int32_t k = sets->words[i];
    if (k < 0 || k > value_sets.highest || value_sets.entries == nullptr) continue;
    word_list* values = value_sets.entries[k];
    if (values == nullptr || values->count == 0) continue;
    if (!values->sorted) {
      shell_sort_ints(values->words, values->count);
      values->sorted = 1;
    }
    if (std::binary_search(values->words, values->words + values->count, static_cast<int32_t>(number))) return true;
  }
  return false;
}

// A's 16-bit alias number against B: two numbered symbols may share when
// their numbers differ; otherwise B may share A when its attached byte at
// A's number is 0 (a byte past the end, or no bytes at all, reads 0).
bool numbers_share(const symbol* a, const symbol* b) {
  if (!(a->flags & SYM_VALUE_NUMBER)) return false;
  uint32_t n = a->value & 0xFFFF;
  if (b->flags & SYM_VALUE_NUMBER) return (b->value & 0xFFFF) != n;
  return attached_byte(b, n) == 0;
}

// V and Q may share storage, by the alias information the intermediate
// language attaches to symbols: without an alias word on either they do
// not; then by alias numbers, by attached bytes at the function's index
// (no bit in common, or two functions), and by the value sets that Q's
// list names.
bool may_share(const symbol* v, const symbol* q) {
  if (v == q) return true;
  if (v->data == 0 || q->data == 0) return false;
  if (numbers_share(q, v) || numbers_share(v, q)) return true;
  if ((v->flags & SYM_VALUE_BYTES) && (q->flags & SYM_VALUE_BYTES)) {
    uint32_t i = current_function->alt_value;
    if ((attached_byte(v, i) & attached_byte(q, i)) == 0) return true;
    if (v->type == 14 && q->type == 14) return true;
  }
  return in_value_sets(v->number, q->data);
}

// Whether node E reads a parameter of F whose slot the stores have reached:
// overwritten by an earlier store (offset in (pos, top)) or straddling pos.
bool reads_overwritten(const il_node* e, int32_t pos, int32_t top) {
  const symbol* v = e->sym;
  if (v == nullptr) return false;
  switch (e->opcode) {
    case il_op::variable: case il_op::address_constant: case il_op::address_of: case il_op::load_indirect:
      break;
    default:
      return false;
  }
  const symbol* f = current_function;
  for (auto* q = static_cast<const symbol*>(f->first_record); q != nullptr;
       q = static_cast<const symbol*>(q->first_record)) {
    if (q->storage_class != 2) break;
    bool reached = (q->offset > pos && q->offset < top) || (q->offset <= pos && q->offset + q->size > pos);
    if (reached && may_share(v, q)) return true;
  }
  return false;
}

// Whether F's parameter Q, whose slot lies in the bytes written so far
// (within [lo, top)), may be what a load through a pointer naming V reads:
// the alias information decides when both carry it; without it, it may.
bool pointer_may_read(const symbol* v, const symbol* q) {
  if (v != nullptr && v->data != 0 && q->data != 0) return may_share(v, q);
  return true;
}

// Whether a pointer or a called function may read, through E, a parameter
// slot in [lo, top): when the current function's parameters are reached
// other than by name (an address of one is taken, or functions nested in it
// read them through their static links), a call, or a load through an
// address other than an address constant of a variable that is not a
// parameter.
bool reads_indirectly(const il_node* e, int32_t lo, int32_t top) {
  if (!params_reached_indirectly || lo >= top) return false;
  if (e->opcode == il_op::call || e->opcode == il_op::call_indirect) return true;
  if (e->opcode != il_op::load_indirect) return false;
  const il_node* a = e->nops > 0 ? e->ops[0] : nullptr;
  if (a != nullptr && a->opcode == il_op::address_constant && a->sym != nullptr) {
    const symbol* s = a->sym;
    int guard = 0;
    while ((s->flags & SYM_MEMBER) != 0 && s->owner != nullptr && ++guard < 64) s = s->owner;
    if (s->storage_class != 2 || s->owner != current_function) return false;
  }
  for (auto* q = static_cast<const symbol*>(current_function->first_record); q != nullptr;
       q = static_cast<const symbol*>(q->first_record)) {
    if (q->storage_class != 2) break;
    if (q->offset < top && q->offset + q->size > lo && pointer_may_read(e->sym, q)) return true;
  }
  return false;
}

// True when E conflicts and cannot be loaded early: it reads a parameter
// slot already stored, by name or through a pointer or a call.
bool arg_conflicts(il_node* e, int32_t pos, int32_t top, int depth) {
  if (e == nullptr || e->result != 0 || depth > 64) return false;
  if (reads_overwritten(e, pos, top) || reads_indirectly(e, pos, top)) {
    // A floating value read through a pointer has no register form of its
    // own (it is read as an x87 operand where it is used), nor has an
    // integer of no register's size: neither is loaded early, and the form
    // is not taken.
    const bool register_value = e->type == 11 ? e->opcode != il_op::load_indirect : class_for_size(e->size) != SC_NONE;
    if (early_type(e->type) && register_value) {
      // Loaded now, before any argument store; the node keeps the value
      // (a floating one on the x87 stack until its own store). Its home
      // is about to be overwritten: never reloaded from there.
      if (preg* v = evaluate(e)) v->preg_flags &= ~PF_AT_HOME;
      return false;
    }
    if (early_type(e->type) || e->type == 3 || e->type == 13 || e->type == 35 || e->type == 37) return true;
    fail(6, __LINE__);
  }
  for (int i = 0; i < e->nops; ++i)
    if (arg_conflicts(e->ops[i], pos, top, depth + 1)) return true;
  return false;
}

// Arguments the form can store or pass in registers: integers, floating
// values, aggregates, entry values and 16:32 values.
bool storable_arguments(const il_node* call) {
  for (int k = 0; k < call->nops; ++k) {
    const il_node* arg = call->ops[k];
    if (arg == nullptr) return false;
    if (arg->type == 11) continue;
    if (!integer_result(arg->type) && arg->type != 3 && arg->type != 13 && arg->type != 35 && arg->type != 37)
      return false;
  }
  return true;
}

// Whether a block argument read from a parameter of F overlaps its own
// destination [pos - size, pos) without lying exactly there: copied word
// by word, its later words would be read after they were overwritten.
bool block_overlaps_itself(const il_node* e, int32_t pos) {
  if (e->type != 3 && e->type != 13 && e->type != 37) return false;
  if (e->result != 0 || e->opcode != il_op::variable || e->sym == nullptr) return false;
  const symbol* q = e->sym;
  if (q->storage_class != 2 || q->owner != current_function) return false;
  int32_t size = (e->size + 3) & ~3;
  int32_t from = q->offset + e->offset;
  int32_t to = pos - size;
  return from != to && from < pos && from + e->size > to;
}

}  // namespace

bool tail_call_candidate(il_node* c) {
  const symbol* f = current_function;
  if (!calls_level_allows_tail() || f == nullptr || c->opcode != il_op::call || c->result != 0) return false;
  const symbol* g = c->sym;
  if (g == nullptr) return false;
  if (f->exception_area != 0 || f->handler_area != nullptr) return false;
  if (f->function_flags & ((1u << 12) | (1u << 4))) return false;
  if (f->usage_flags & (1u << 7)) return false;
  // The frame is released before the jump: a pointer into it that the
  // callee may hold (an argument, or one kept earlier) would point at the
  // callee's own frame.
  if (frame_address_escapes) return false;
  const linkage_row rf = function_linkage(f);
  const linkage_row rg = function_linkage(g);
  if (!rf.call32 || f->linkage == 14) return false;
  if (!rg.call32 || g->linkage == 18 || g->linkage == 14) return false;
  if (variadic(g)) return false;
  // After the jump G returns straight to F's caller, which counts on every
  // register F's linkage keeps.
  for (int r = 0; r < 6; ++r)
    if (rf.kept[r] != 0 && rg.kept[r] == 0) return false;
  if (rf.x87_kept > rg.x87_kept) return false;
  // A static link lies above the arguments (the callee's would be missing,
  // the current function's would be taken for the callee's first argument
  // or its hidden result address), and every argument goes where the
  // callee's parameters lie only when both areas start at the same offset:
  // with neither nested, when both or neither receive a hidden result
  // address, which then stays where the callee reads it.
  if (g->frame_words > 1 || f->frame_words > 1) return false;
  if (param_area_offset(f) != param_area_offset(g)) return false;
  if (!storable_arguments(c)) return false;
  // F's own argument bytes: its parameter bytes count the hidden result
  // address, which F's caller pushed apart from the arguments and the
  // callee receives in place, not among C's arguments.
  const uint8_t result = f->type_rec != nullptr ? f->type_rec->type : 0;
  const bool hidden = result == 3 || result == 9 || result == 10 || result == 13 || result == 37;
  const int32_t own = hidden ? std::max(f->param_bytes - 4, 0) : f->param_bytes;
  int32_t n = arg_bytes(c, 4);
  if (rf.caller_pops == rg.caller_pops) {
    if (rf.caller_pops ? own < n : own != n) return false;
  } else if (own != 0 || n != 0 || hidden) {
    // Stores would land in the caller's frame, and a callee-removes RET n
    // would take bytes its caller did not push (the hidden address's word
    // among them), or leave bytes that nobody removes.
    return false;
  }
  return true;
}

bool discarded_tail_call_candidate(il_node* c) {
  // A result set anywhere in the function may be the one this return
  // carries (set before the call, in this list or in code that jumps here):
  // the jump would return the callee's instead.
  return !function_sets_result && tail_call_candidate(c);
}

bool check_call_args(il_node* c) {
  const symbol* f = current_function;
  const symbol* g = c->sym;
  if (f == nullptr || g == nullptr) return false;
  // The stores start at F's parameter area, where the callee will read.
  int32_t top = param_area_offset(f) + arg_bytes(c, 4);
  int32_t pos = top;
  const linkage_row rg = function_linkage(g);
  auto visit = [&](il_node* arg) {
    if (block_overlaps_itself(arg, pos)) return false;
    // A block read through a pointer may lie in the parameter area over
    // its own destination: copied word by word it would be read after it
    // was overwritten.
    if ((arg->type == 3 || arg->type == 13 || arg->type == 35 || arg->type == 37) && arg->result == 0 &&
        arg->opcode == il_op::load_indirect && reads_indirectly(arg, pos - ((arg->size + 3) & ~3), pos))
      return false;
    if (arg_conflicts(arg, pos, top, 0)) return false;
    pos -= (arg->size + 3) & ~3;
    return true;
  };
  if (rg.last_arg_first) {
    for (int k = 0; k < c->nops; ++k)
      if (!visit(c->ops[k])) return false;
  } else {
    for (int k = c->nops - 1; k >= 0; --k)
      if (!visit(c->ops[k])) return false;
  }
  return true;
}
