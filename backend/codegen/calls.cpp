// Calls: the handlers of the two call opcodes and of the no-value opcode,
// argument passing by the callee's linkage row (registers, pushes, copies
// into reserved stack), the variadic argument descriptor, the AL count,
// aggregate result addresses, the call's fixed-register operands, and the
// removal of argument bytes, deferred over consecutive calls.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

[[noreturn]] void fail(int message, uint32_t line, int module = KQCALL1) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

// Call state, process-wide.
int32_t pending_pop = 0;
constexpr int32_t kPopThreshold = 252;
bool deferral_allowed = true;
insn* last_call = nullptr;
int32_t pending_reservation = 0;
bool level_allows_tail = false;
// The call-then-return form: set while a form call's arguments are stored;
// arg_offset is the frame offset above which the next argument goes.
bool tail_mode = false;
int32_t arg_offset = -2;

preg* esp() { return fixed_pregs[FP_ESP]; }
preg* frame_base() { return fixed_pregs[FP_FRAME]; }

void drop(il_node* n) {
  if (n != nullptr && n->uses > 0) --n->uses;
}

bool integer_class(uint8_t type) {
  switch (type) {
    case 1: case 2: case 4: case 5: case 6: case 14: case 16: case 17: case 18: case 21: case 22:
      return true;
    default:
      return false;
  }
}

bool block_type(uint8_t type) {
  return type == 3 || type == 9 || type == 10 || type == 13 || type == 35 || type == 37;
}

bool hidden_result_type(uint8_t type) {
  return type == 3 || type == 9 || type == 10 || type == 13 || type == 37;
}

int32_t round_up(int32_t n, int32_t a) { return (n + a - 1) / a * a; }

void adjust_esp(uint8_t code, int32_t amount) {
  emit(code, 0, OK_REG, esp(), OK_IMM, nullptr, nullptr, amount);
}

void emit_reservation() {
  if (pending_reservation != 0) {
    adjust_esp(IC_SUB, pending_reservation);
    pending_reservation = 0;
  }
}

// What one call's argument pass hands back.
struct passed {
  int32_t bytes = 0;           // B: the argument area, home slots included
  preg* int_regs[6] = {};      // register arguments by register index
  int int_count = 0;
  preg* float_regs[8] = {};    // floating register arguments, ST(0) first
  int float_count = 0;
  int32_t descriptor = 0;
  bool all_in_registers = true;
};

// A 4-byte register pseudo-register constrained to r.
preg* reg_preg(uint8_t cls, uint8_t r) { return preg_constrain(new_preg(cls), r); }

// The argument as a 32-bit register value (a narrower value widened).
preg* widened(il_node* arg) {
  preg* v = evaluate(arg);
  if (v->reg_class == SC_32) return v;
  if (v->reg_class != SC_8 && v->reg_class != SC_16) fail(6, __LINE__);
  if (arg->uses > 1) return class_change_copy(v->reg_class, SC_32, arg->type, v);
  return class_change_in_place(v->reg_class, SC_32, arg->type, v);
}

// A register argument's value: the argument's own pseudo-register, or a
// copy when something else still reads the value or the pseudo-register
// outlives it (a variable's, a fixed or a static one).
preg* own_or_copy(const il_node* arg, preg* v) {
  if (arg->uses <= 1 && arg->opcode != il_op::register_value &&
      (v->preg_flags & (PF_EXCLUDED | PF_FIXED | PF_STATIC)) == 0)
    return v;
  preg* copy = new_preg(v->reg_class);
  emit(IC_MOV, 0, OK_REG, copy, OK_REG, nullptr, v, 0);
  return copy;
}

void push_int_arg(il_node* arg) {
  emit_reservation();
  if (arg->result == 0 && arg->opcode == il_op::int_constant) {
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, arg->value);
  } else if (arg->result == 0 && arg->size == 4 && arg->uses == 1 &&
             ((arg->opcode == il_op::variable && arg->sym != nullptr) || arg->opcode == il_op::load_indirect ||
              (arg->opcode == il_op::address_constant && arg->sym != nullptr && arg->sym->storage_class != 1 &&
               arg->sym->storage_class != 2))) {
    // A memory word, a static's address or a literal's: pushed as it is.
    addr_desc d;
    operand_desc(arg, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) {
      emit(IC_PUSH, 0, OK_NONE, nullptr, d.kind, d.sym, d.base, d.disp);
    } else {
      emit(IC_PUSH, 0, OK_NONE, nullptr, d.kind, d.sym, d.base, d.disp);
      function_last->size = 4;
      if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
    }
    release_owners(d);
  } else {
    preg* v = widened(arg);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, v, 0);
  }
  drop(arg);
}

// Pushes `size` bytes of memory at d rounded up to the argument alignment
// `a`, the last piece first, so that the first byte ends at the lowest
// address: 4-byte pieces, and with a = 2 a lone top word by a 2-byte push.
void push_memory_words(const addr_desc& d, int32_t size, int32_t a = 4) {
  int32_t total = round_up(size, a);
  if (total % 4 != 0) {
    addr_desc m = d;
    add_displacement(m, total - 2, KQCALL1);
    emit(IC_PUSH, 0, OK_NONE, nullptr, m.kind, m.sym, m.base, m.disp);
    function_last->size = 2;
    if (m.kind >= OK_BI && m.index != nullptr) set_index(m.index, m.scale);
    total -= 2;
  }
  for (int32_t k = total - 4; k >= 0; k -= 4) {
    addr_desc m = d;
    if (k != 0) add_displacement(m, k, KQCALL1);
    emit(IC_PUSH, 0, OK_NONE, nullptr, m.kind, m.sym, m.base, m.disp);
    function_last->size = 4;
    if (m.kind >= OK_BI && m.index != nullptr) set_index(m.index, m.scale);
  }
}

// The memory of an aggregate argument: a variable or a value at a computed
// address.
void aggregate_memory(il_node* arg, addr_desc& d) {
  if (arg->opcode != il_op::variable && arg->opcode != il_op::load_indirect) fail(6, __LINE__);
  operand_desc(arg, d);
  if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(6, __LINE__);
}

void push_aggregate(il_node* arg, int32_t a = 4) {
  addr_desc d;
  aggregate_memory(arg, d);
  int32_t n = arg->size;
  if (n <= 16 && (arg->opcode == il_op::variable || n % a == 0)) {
    emit_reservation();
    push_memory_words(d, n, a);
  } else {
    pending_reservation += round_up(n, a);
    emit_reservation();
    copy_arg_bytes(esp(), 0, d, n);
  }
  release_owners(d);
  drop(arg);
}

// A floating argument stored at its declared width into stack space
// reserved for it (extended values take 12 bytes).
void push_float_arg(il_node* arg, int32_t a = 4) {
  if (arg->result == 0 && arg->uses == 1 &&
      (arg->size == 4 || arg->size == 8 || arg->size == 10 || arg->size == 16) &&
      (arg->opcode == il_op::variable || arg->opcode == il_op::load_indirect)) {
    // A value in memory: its words, the top one first, without the x87
    // unit. The 16-byte extended value's top word is reserved, not copied
    // (its 10 bytes lie in the three words below); a 10-byte one reserves
    // what its slot has beyond it and pushes its last two bytes alone, so
    // that nothing past the value is read.
    if (arg->size == 16) pending_reservation += 4;
    if (arg->size == 10) pending_reservation += round_up(10, a) - 10;
    emit_reservation();
    addr_desc d;
    operand_desc(arg, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(6, __LINE__);
    if (arg->size == 10) push_memory_words(d, 10, 2);
    else push_memory_words(d, arg->size == 16 ? 12 : arg->size);
    release_owners(d);
    drop(arg);
    return;
  }
  if (result_preg(arg) == nullptr) evaluate(arg);
  preg* v = round_to_declared(arg);
  pending_reservation += round_up(arg->size, a);
  emit_reservation();
  addr_desc d;
  d.kind = OK_BASE;
  d.base = esp();
  emit_to_desc(IC_FST, OK_REG, v, d, static_cast<uint8_t>(arg->size > 8 ? 10 : arg->size));
  drop(arg);
}

// A floating argument of linkage 1 in an x87 register: rounded to its
// declared width, copied when something else still reads the value (the
// callee pops it), constrained to the row's register; its home slot is
// reserved with the others.
void float_register_arg(il_node* arg, uint8_t reg, passed& out, int idx) {
  if (result_preg(arg) == nullptr) evaluate(arg);
  preg* v = round_to_declared(arg);
  if (v == nullptr) fail(6, __LINE__);
  if (arg->uses > 1 || (v->preg_flags & (PF_EXCLUDED | PF_FIXED | PF_STATIC))) {
    preg* c = new_preg(SC_X87);
    emit(IC_FLD, 0, OK_REG, c, OK_REG, nullptr, v, 0);
    v = c;
  }
  out.float_regs[idx] = preg_constrain(v, reg);
  if (idx + 1 > out.float_count) out.float_count = idx + 1;
  pending_reservation += round_up(arg->size, 4);
  drop(arg);
}

// A floating register argument of the call-then-return form: its slot is
// the callee's home and is not written. Always passed as a copy, which has
// no memory home: a later argument store may overwrite the one the value
// came from, so it must never be reloaded from there.
void tail_float_register_arg(il_node* arg, uint8_t reg, passed& out, int idx) {
  if (result_preg(arg) == nullptr) evaluate(arg);
  preg* v = round_to_declared(arg);
  if (v == nullptr) fail(6, __LINE__);
  preg* c = new_preg(SC_X87);
  emit(IC_FLD, 0, OK_REG, c, OK_REG, nullptr, v, 0);
  out.float_regs[idx] = preg_constrain(c, reg);
  if (idx + 1 > out.float_count) out.float_count = idx + 1;
  drop(arg);
}

// A 16:32 value: the selector word above the offset; with a = 2 the
// selector takes 2 bytes.
void push_far_value(il_node* arg, int32_t a = 4) {
  switch (arg->opcode) {
    case il_op::variable: {
      emit_reservation();
      addr_desc d;
      operand_desc(arg, d);
      push_memory_words(d, a == 4 ? 8 : 6, a);
      release_owners(d);
      break;
    }
    case il_op::load_indirect:
      push_aggregate(arg, a);
      return;
    case il_op::address_constant:
      emit_reservation();
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, arg->sym, nullptr, arg->offset);
      function_last->flags |= INSN_SELECTOR;
      if (a == 2) function_last->size = 2;
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, arg->sym, nullptr, arg->offset);
      break;
    case il_op::call: case il_op::call_indirect: case il_op::convert: {
      preg* low = evaluate(arg);
      auto* high = reinterpret_cast<preg*>(arg->aux);
      if (high == nullptr) fail(6, __LINE__);
      emit_reservation();
      if (a == 2) {
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, low, 0);
        function_last->size = 2;
      } else {
        preg* w = class_change_copy(low->reg_class, SC_32, 6, low);
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, w, 0);
      }
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, high, 0);
      break;
    }
    default:
      fail(6, __LINE__);
  }
  drop(arg);
}

void push_entry_value(il_node* arg) {
  emit_reservation();
  switch (arg->opcode) {
    case il_op::variable: case il_op::load_indirect: {
      addr_desc d;
      operand_desc(arg, d);
      push_memory_words(d, 8);
      release_owners(d);
      break;
    }
    case il_op::address_constant: {
      preg* link = arg->sym != nullptr && arg->sym->frame_words > 1 ? static_link_for_call(arg) : nullptr;
      if (link != nullptr) emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, link, 0);
      else emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, 0);
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, arg->sym, nullptr, arg->offset);
      break;
    }
    default:
      fail(6, __LINE__);
  }
  drop(arg);
}

// Walks an argument tree: dynamic allocations are generated now, and one
// whose result is ESP itself gets a copy that later pushes do not move.
void settle_allocations_in(il_node* n, int depth) {
  if (n == nullptr || depth > 64) return;
  for (int i = 0; i < n->nops; ++i) settle_allocations_in(n->ops[i], depth + 1);
  if (n->opcode != il_op::stack_alloc) return;
  if (n->result == 0) evaluate(n);
  if (result_preg(n) == esp()) {
    preg* copy = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, copy, OK_REG, nullptr, esp(), 0);
    n->result = static_cast<uint32_t>(preg_result(copy));
  }
}

// The dynamic allocations among a call's arguments, generated before the
// call puts anything on the stack (a static link, a 16-bit call's reserved
// area, the first argument): a block allocated among those words would part
// them, and the call's removal of its bytes would leave the block below ESP.
void settle_stack_allocations(il_node* call, int first) {
  if (current_function == nullptr || !(current_function->usage_flags & (1u << 7))) return;
  bool saved_deferral = deferral_allowed;
  deferral_allowed = false;
  for (int k = first; k < call->nops; ++k) settle_allocations_in(call->ops[k], 0);
  deferral_allowed = saved_deferral;
}

// The fixed-argument limit: how many leading arguments may go to registers.
int32_t fixed_limit(const il_node* call) {
  const symbol* callee = call->opcode == il_op::call ? call->sym : nullptr;
  if (callee == nullptr) return 0x7FFFFFFF;
  if (callee->stream_flags & (1u << 3)) return callee->call_info;
  if (callee->storage_class == 10) return 0x7FFFFFFF;
  return callee->call_info;
}

// Whether the callee takes a variable argument list (linkage 1): its entry
// then spills the register arguments by the descriptor after the call. A
// call through a pointer names the called function's type in its symbol
// (the record of a named call's class), or calls a function's own address;
// either tells, so the caller passes what the callee's spill reads however
// the call is made. A pointer call that names neither is taken as a call of
// a function with fixed arguments.
bool variadic_callee(const il_node* call) {
  const symbol* callee = call->sym;
  if (call->opcode == il_op::call_indirect) {
    if (call->aux_byte != 1) return false;
    const il_node* address = call->nops > 0 ? call->ops[0] : nullptr;
    if (callee == nullptr && address != nullptr && address->opcode == il_op::address_constant)
      callee = address->sym;
  } else if (call->opcode != il_op::call) {
    return false;
  }
  return callee != nullptr && callee->linkage == 1 && (callee->stream_flags & (1u << 5)) &&
         !(callee->stream_flags & (1u << 3));
}

// The register pass of linkage 1: which arguments travel in registers and
// the descriptor of the first 12 slots. `float_reg[k]` is the x87 register
// index of argument operand k, -1 when it goes on the stack.
//
// The spill of a variadic callee stores a pair-10 value as a double into 8
// bytes and a pair-11 value as an extended one into 16, but the caller's
// home slot and the callee's parameter slot of a floating value are its
// size rounded up to a word. So for a variadic callee only doubles and
// 16-byte values take x87 registers; a float or a 10-byte value goes on the
// stack (one 00 pair a word of its slot), and the next floating argument
// takes the register it would have had.
struct register_plan {
  int32_t descriptor = 0;
  int ri = 3;
  std::vector<int8_t> float_reg;
};

register_plan plan_registers(const il_node* call, int first, int32_t limit) {
  register_plan plan;
  plan.float_reg.assign(static_cast<size_t>(call->nops > 0 ? call->nops : 0), -1);
  const bool variadic = variadic_callee(call);
  int s = 0, ni = 0, nf = 0, p = 24, rf = 4;
  auto put = [&](int pair) {
    p -= 2;
    plan.descriptor |= pair << p;
    ++s;
  };
  int position = 0;
  for (int k = call->nops - 1; k >= first; --k) {  // source order
    const il_node* arg = call->ops[k];
    ++position;
    bool eligible = position <= limit && s < 12;
    if (integer_class(arg->type)) {
      if (!eligible) {
        if (plan.ri > ni) plan.ri = ni;
      } else {
        put(ni < plan.ri ? 1 : 0);
      }
      ++ni;
    } else if (arg->type == 11) {
      bool stack_only = variadic && arg->size != 8 && arg->size != 16;
      if (!eligible) {
        if (rf > nf) rf = nf;
      } else if (!stack_only && nf < rf) {
        put(arg->size > 8 ? 3 : 2);
        plan.float_reg[static_cast<size_t>(k)] = static_cast<int8_t>(nf);
      } else {
        int slots = arg->size == 4 ? 1 : arg->size == 8 ? 2 : arg->size == 10 ? 3 : arg->size == 16 ? 4 : -1;
        if (slots < 0) fail(6, __LINE__);
        for (int i = 0; i < slots && p > 0; ++i) put(0);
      }
      if (!stack_only) ++nf;
    } else if (block_type(arg->type)) {
      if (position <= limit)
        for (int i = round_up(arg->size, 4) / 4; i > 0 && p > 0; --i) put(0);
    }
  }
  return plan;
}

// One integer argument of the call-then-return form: MOV [frame base +
// offset], value; nothing when the value already lies in that slot.
void store_tail_arg(il_node* arg, int32_t offset) {
  if (arg->result == 0 && arg->opcode == il_op::variable && arg->sym != nullptr && arg->sym->storage_class == 2 &&
      arg->sym->owner == current_function && arg->sym->offset == offset && arg->offset == 0 && arg->size == 4)
    return;
  if (arg->result == 0 && arg->opcode == il_op::int_constant) {
    emit(IC_MOV, 1, OK_IMM, arg->value, OK_BASE_DISP, nullptr, frame_base(), offset);
    function_last->size = 4;
    return;
  }
  preg* v = widened(arg);
  emit(IC_MOV, 1, OK_REG, v, OK_BASE_DISP, nullptr, frame_base(), offset);
}

// Whether a float or double argument of the call-then-return form is read
// from memory that its store to [frame base + offset] cannot overwrite
// before the read ends: a parameter of the current function overlapping
// its own destination is not.
bool float_words_in_memory(const il_node* arg, int32_t offset) {
  if (arg->result != 0 || arg->uses != 1 || (arg->size != 4 && arg->size != 8)) return false;
  if (arg->opcode == il_op::load_indirect) return true;
  const symbol* v = arg->sym;
  if (arg->opcode != il_op::variable || v == nullptr) return false;
  if (v->storage_class != 2 || v->owner != current_function) return true;
  int32_t from = v->offset + arg->offset;
  return from + arg->size <= offset || offset + arg->size <= from;
}

// A floating argument of the call-then-return form: a float or double in
// memory copied word by word through a register, as it stands; any other
// value stored by FST at its declared width into [frame base + offset].
// Nothing when the value already lies in that slot.
void store_tail_float(il_node* arg, int32_t offset) {
  const symbol* v = arg->sym;
  if (arg->result == 0 && arg->opcode == il_op::variable && v != nullptr && v->storage_class == 2 &&
      v->owner == current_function && v->offset == offset && arg->offset == 0 && v->size == arg->size) {
    drop(arg);
    return;
  }
  if (float_words_in_memory(arg, offset)) {
    addr_desc d;
    aggregate_memory(arg, d);
    copy_arg_bytes(frame_base(), offset, d, arg->size);
    release_owners(d);
    drop(arg);
    return;
  }
  if (result_preg(arg) == nullptr) evaluate(arg);
  preg* value = round_to_declared(arg);
  addr_desc d;
  d.kind = OK_BASE_DISP;
  d.base = frame_base();
  d.disp = offset;
  emit_to_desc(IC_FST, OK_REG, value, d, static_cast<uint8_t>(arg->size > 8 ? 10 : arg->size));
  drop(arg);
}

// An aggregate or entry-value argument of the call-then-return form: its
// bytes copied to [frame base + offset], nothing when it is the parameter
// that already lies there. An entry value's address constant stores its
// code address and, above it, its static link (or 0).
void store_tail_block(il_node* arg, int32_t offset) {
  const symbol* v = arg->sym;
  if (arg->result == 0 && arg->opcode == il_op::variable && v != nullptr && v->storage_class == 2 &&
      v->owner == current_function && v->offset == offset && arg->offset == 0) {
    drop(arg);
    return;
  }
  if (arg->type == 3 && arg->opcode == il_op::address_constant) {
    preg* link = arg->sym != nullptr && arg->sym->frame_words > 1 ? static_link_for_call(arg) : nullptr;
    if (link != nullptr) emit(IC_MOV, 1, OK_REG, link, OK_BASE_DISP, nullptr, frame_base(), offset + 4);
    else emit(IC_MOV, 1, OK_IMM, int32_t{0}, OK_BASE_DISP, nullptr, frame_base(), offset + 4);
    function_last->size = 4;
    preg* code = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, code, OK_ADDR, arg->sym, nullptr, arg->offset);
    emit(IC_MOV, 1, OK_REG, code, OK_BASE_DISP, nullptr, frame_base(), offset);
    drop(arg);
    return;
  }
  addr_desc d;
  aggregate_memory(arg, d);
  copy_arg_bytes(frame_base(), offset, d, arg->type == 3 ? 8 : arg->size);
  release_owners(d);
  drop(arg);
}

// A 16:32 argument of the call-then-return form: both parts read into
// registers, then stored at [frame base + offset] (the selector above the
// offset), so that a parameter overlapping its own destination is read
// whole first. Nothing when it is the parameter that already lies there.
void store_tail_far(il_node* arg, int32_t offset) {
  const symbol* v = arg->sym;
  if (arg->result == 0 && arg->opcode == il_op::variable && v != nullptr && v->storage_class == 2 &&
      v->owner == current_function && v->offset == offset && arg->offset == 0) {
    drop(arg);
    return;
  }
  addr_desc d;
  d.kind = OK_BASE_DISP;
  d.base = frame_base();
  d.disp = offset;
  store_two_part_value(arg, d);
  drop(arg);
}

passed pass_arguments(il_node* call, const linkage_row& row, uint8_t linkage, int first) {
  passed out;
  const int32_t a = 4;
  int32_t limit = fixed_limit(call);
  if (call->nops <= first) {
    if (linkage == 1) out.descriptor = -1;
    return out;
  }
  bool saved_deferral = deferral_allowed;
  deferral_allowed = false;
  if (tail_mode) arg_offset = param_area_offset(current_function) + arg_bytes(call, 4);
  register_plan plan;
  if (linkage == 1) {
    plan = plan_registers(call, first, limit);
    out.descriptor = plan.descriptor;
  }
  // The integer register index of each argument: its place among the
  // integer arguments counted from the first.
  int int_total = 0;
  for (int k = first; k < call->nops; ++k)
    if (integer_class(call->ops[k]->type)) ++int_total;
  auto int_index_of = [&](int k) {
    int idx = 0;
    for (int j = call->nops - 1; j > k; --j)
      if (integer_class(call->ops[j]->type)) ++idx;
    return idx;
  };
  auto float_index_of = [&](int k) {
    return linkage == 1 && static_cast<size_t>(k) < plan.float_reg.size() ? plan.float_reg[static_cast<size_t>(k)] : -1;
  };
  auto pass_one = [&](int k) {
    il_node* arg = call->ops[k];
    uint8_t type = arg->type;
    if (tail_mode) {
      // Stored over the current function's own parameters.
      arg_offset -= round_up(arg->size, 4);
      if (type == 3 || type == 13 || type == 37) {
        store_tail_block(arg, arg_offset);
        if (arg->size > 0) out.bytes += round_up(arg->size, a);
        return;
      }
      if (type == 35) {
        store_tail_far(arg, arg_offset);
        if (arg->size > 0) out.bytes += round_up(arg->size, a);
        return;
      }
      if (type == 11) {
        int idx = float_index_of(k);
        if (idx >= 0 && idx < 8 && row.float_args[idx] != 0)
          tail_float_register_arg(arg, row.float_args[idx], out, idx);
        else
          store_tail_float(arg, arg_offset);
        if (arg->size > 0) out.bytes += round_up(arg->size, a);
        return;
      }
      if (!integer_class(type)) fail(6, __LINE__, KQCALL2);
      int idx = int_index_of(k);
      if (linkage == 1 && idx < plan.ri) {
        // Always a copy, as floating ones are: the value's memory home may
        // be a slot that a later argument store overwrites.
        uint8_t r = row.int_args[idx];
        arg->pref_reg = r;
        preg* v = widened(arg);
        preg* c = preg_constrain(new_preg(SC_32), r);
        emit(IC_MOV, 0, OK_REG, c, OK_REG, nullptr, v, 0);
        out.int_regs[idx] = c;
        if (idx + 1 > out.int_count) out.int_count = idx + 1;
      } else {
        store_tail_arg(arg, arg_offset);
      }
      drop(arg);
      if (arg->size > 0) out.bytes += round_up(arg->size, a);
      return;
    }
    if (integer_class(type)) {
      int idx = int_index_of(k);
      if (linkage == 1 && idx < plan.ri) {
        uint8_t r = row.int_args[idx];
        arg->pref_reg = r;
        preg* c = preg_constrain(own_or_copy(arg, widened(arg)), r);
        out.int_regs[idx] = c;
        if (idx + 1 > out.int_count) out.int_count = idx + 1;
        pending_reservation += 4;
        drop(arg);
      } else {
        push_int_arg(arg);
        out.all_in_registers = false;
      }
    } else if (type == 3) {
      push_entry_value(arg);
      out.all_in_registers = false;
    } else if (type == 13 || type == 37) {
      push_aggregate(arg);
      out.all_in_registers = false;
    } else if (type == 35) {
      push_far_value(arg);
      out.all_in_registers = false;
    } else if (type == 11) {
      int idx = float_index_of(k);
      if (idx >= 0 && idx < 8 && row.float_args[idx] != 0) {
        float_register_arg(arg, row.float_args[idx], out, idx);
      } else {
        push_float_arg(arg);
        out.all_in_registers = false;
      }
    } else {
      fail(9, __LINE__);
    }
    if (arg->size > 0) out.bytes += round_up(arg->size, a);
  };
  if (row.last_arg_first) {
    for (int k = first; k < call->nops; ++k) pass_one(k);
  } else {
    for (int k = call->nops - 1; k >= first; --k) pass_one(k);
  }
  (void)int_total;
  deferral_allowed = saved_deferral;
  return out;
}

// The second-half node of a call returning a pair of floating values.
il_node* pair_partner(il_node* call) {
  il_node* p = call->prev;
  return p != nullptr && p->opcode == il_op::pair_second_half && p->prev == call ? p : nullptr;
}

// The result pseudo-registers of a 32-bit call, recorded in its fixed
// operands with the argument registers.
preg* attach_call_operands(insn* in, il_node* call, const linkage_row& row, const passed& args,
                           preg* al_count, bool result_wanted = true) {
  implicit_operands* imp = new_operand(in);
  preg* result = nullptr;
  switch (result_wanted ? call->type : 16) {
    case 1: case 2: case 3: case 4: case 9: case 10: case 13: case 14: case 17: case 18: case 21: case 22:
    case 37:
      if (row.result != 0) result = reg_preg(SC_32, row.result);
      break;
    case 5: case 6: {
      uint8_t cls = class_for_size(call->size);
      if (cls == SC_NONE) cls = SC_32;
      if (row.result != 0) result = reg_preg(cls, row.result);
      break;
    }
    case 11: {
      // The callee leaves the value in ST(0), and a pair's second value,
      // the partner node's, in ST(1).
      result = new_preg(SC_X87);
      imp->slot[6] = result;
      ++result->use_count;
      if (il_node* partner = pair_partner(call)) {
        preg* second = new_preg(SC_X87);
        imp->slot[7] = second;
        ++second->use_count;
        set_node_result(partner, second);
      }
      break;
    }
    case 35:
      if (row.result != 0 && row.result2 != 0) {
        result = reg_preg(SC_16, row.result2);
        preg* low = reg_preg(SC_32, row.result);
        imp->slot[1] = result;
        ++result->use_count;
        imp->slot[0] = low;
        ++low->use_count;
        call->set_aux(low);
        result = result;
      }
      break;
    default:
      break;
  }
  if (result != nullptr && call->type != 35 && call->type != 11) {
    imp->slot[0] = result;
    ++result->use_count;
  }
  int slot = 2;
  if (al_count != nullptr) {
    imp->slot[slot++] = al_count;
    ++al_count->use_count;
  }
  for (int i = 0; i < args.int_count && slot < 8; ++i) {
    if (args.int_regs[i] == nullptr) break;
    imp->slot[slot++] = args.int_regs[i];
    ++args.int_regs[i]->use_count;
  }
  // Floating register arguments from slot 8, ST(0) first: the x87 stack
  // allocation arranges them at the call.
  for (int i = 0; i < args.float_count && i < 8; ++i) {
    if (args.float_regs[i] == nullptr) fail(6, __LINE__);
    imp->slot[8 + i] = args.float_regs[i];
    ++args.float_regs[i]->use_count;
  }
  return result;
}

// The offset within its destination at which a call builds its result.
int32_t result_offset(const il_node* call) {
  return call->side != nullptr ? static_cast<int32_t>(call->side->word[1]) : 0;
}

// The place an aggregate-returning call of form 1 (a variable) or form 2
// (a computed address) builds its result in, plus the call's offset, in a
// register.
preg* built_result_address(il_node* call) {
  int32_t o = result_offset(call);
  if (call->form == 1) {
    auto* var = reinterpret_cast<symbol*>(call->aux);
    if (var == nullptr) fail(6, __LINE__);
    var->flags |= 4;
    preg* base;
    int32_t disp;
    uint8_t kind = symbol_address(var, &base, &disp);
    preg* t = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, t, kind, var, base, disp + o);
    return t;
  }
  auto* address = reinterpret_cast<il_node*>(call->aux);
  if (address == nullptr) fail(6, __LINE__);
  // The call's arguments are on the stack already: a call inside the
  // address removes its own arguments before this call is made.
  bool outer_deferral = deferral_allowed;
  deferral_allowed = false;
  preg* v = evaluate(address);
  deferral_allowed = outer_deferral;
  drop(address);
  if (o == 0) return v;
  preg* t = new_preg(SC_32);
  emit(IC_LEA, 0, OK_REG, t, OK_BASE_DISP, nullptr, v, o);
  return t;
}

// The address of an aggregate-returning call's result, by its form.
void push_result_address(il_node* call) {
  int32_t o = result_offset(call);
  switch (call->form) {
    case 1: {
      auto* var = reinterpret_cast<symbol*>(call->aux);
      if (var == nullptr) fail(6, __LINE__);
      preg* base;
      int32_t disp;
      uint8_t kind = symbol_address(var, &base, &disp);
      if (kind == OK_ABS_MEM || kind == OK_ADDR) {
        var->flags |= 4;
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, var, nullptr, disp + o);
      } else {
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, built_result_address(call), 0);
      }
      return;
    }
    case 2:
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, built_result_address(call), 0);
      return;
    case 10:
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_BASE_DISP, nullptr, frame_base(), o);
      function_last->size = 4;
      return;
    default: {
      symbol* temp = new_temp_local(call->type, call->size, current_function);
      temp->flags |= 4;
      preg* base;
      int32_t disp;
      uint8_t kind = symbol_address(temp, &base, &disp);
      preg* t = new_preg(SC_32);
      emit(IC_LEA, 0, OK_REG, t, kind, temp, base, disp);
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, t, 0);
      return;
    }
  }
}

// Register-only calls share the home area at the bottom of the frame.
bool shares_home_area(const il_node* call, const symbol* callee, const passed& args) {
  const symbol* f = current_function;
  if (!args.all_in_registers || !deferral_allowed || f == nullptr) return false;
  if ((f->usage_flags & (1u << 7)) || (f->stream_flags & (1u << 23)) || (f->function_flags & (1u << 3)) ||
      (f->attr_flags & 1u))
    return false;
  if (callee != nullptr && ((callee->function_flags & (1u << 9)) || callee->frame_words > 1)) return false;
  switch (call->type) {
    case 3: case 9: case 10: case 13: case 35: case 37:
      return false;
    default:
      return true;
  }
}

// The first code node after `node`, along its list and then the lists
// after the one being generated.
il_node* following_code_node(il_node* node) {
  if (il_node* n = next_code_node(node)) return n;
  stmt_list* own = current_walk_list();
  for (stmt_list* l = own != nullptr ? next_list(own) : nullptr; l != nullptr; l = next_list(l))
    if (il_node* n = first_code_node(l->first)) return n;
  return nullptr;
}

// A statement call directly followed by the return (or a jump to one)
// takes the call-then-return form when it may; the return then generates
// nothing.
void mark_if_tail_call(il_node* call) {
  if (!level_allows_tail) return;
  il_node* after = following_code_node(call);
  if (after == nullptr) fail(6, __LINE__);
  bool returns = after->opcode == il_op::ret || (after->opcode == il_op::jump && next_is_return(after));
  if (!returns || !discarded_tail_call_candidate(call) || !check_call_args(call)) return;
  call->flags |= 0x20;
  for (il_node* n = call->next; n != nullptr; n = n->next) {
    if (n == after && n->opcode == il_op::ret) n->opcode = il_op::no_operation;
    if (n->opcode == il_op::register_binding) n->opcode = il_op::no_operation;
  }
}

}  // namespace

// A runtime routine by name: the one the symbol stream made, or a new one.
symbol* runtime_routine(const char* name, uint8_t linkage) { return runtime_function(name, linkage); }

namespace {

// CALL of a flat/selector conversion routine: argument and result in EAX.
preg* convert_pointer(const char* routine, preg* value) {
  preg* in = reg_preg(SC_32, R_EAX);
  emit(IC_MOV, 0, OK_REG, in, OK_REG, nullptr, value, 0);
  emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, runtime_routine(routine, 16), nullptr, 0);
  function_last->flags |= 0x40;
  preg* out = reg_preg(SC_32, R_EAX);
  implicit_operands* imp = new_operand(function_last);
  imp->slot[0] = out;
  imp->slot[2] = in;
  ++out->use_count;
  ++in->use_count;
  return out;
}

// The value of a 16-bit call's result.
preg* far16_call_result(il_node* call, uint8_t linkage, insn* in, symbol* hidden) {
  implicit_operands* imp = in->implicit != nullptr ? in->implicit : new_operand(in);
  uint8_t type = call->type;
  if (type == 11) {
    preg* value = new_preg(SC_X87);
    if (linkage == 9 || (linkage == 7 && call->size == 16)) {
      // Left in ST(0) by the callee.
      imp->slot[6] = value;
      ++value->use_count;
      return value;
    }
    // Read from the 16:16 address returned in DX:AX (linkage 7) or from
    // the hidden area (linkage 8; an extended value of either size).
    addr_desc source;
    if (linkage == 7) {
      preg* eax = reg_preg(SC_32, R_EAX);
      imp->slot[0] = eax;
      ++eax->use_count;
      source.kind = OK_BASE;
      source.base = convert_pointer("_DosSelToFlat", eax);
    } else {
      if (hidden == nullptr) fail(6, __LINE__);
      source.kind = symbol_address(hidden, &source.base, &source.disp);
      source.sym = hidden;
    }
    emit_from_desc(IC_FLD, value, source, static_cast<uint8_t>(call->size > 8 ? 10 : call->size));
    return value;
  }
  if (type == 16 || type == 0) return nullptr;
  if (type == 13 || type == 37) {
    addr_desc dest;
    if (call->form == 1 || call->form == 2) {
      // Built in the store's destination.
      dest.kind = OK_BASE;
      dest.base = built_result_address(call);
    } else {
      symbol* temp = new_temp_local(type, call->size, current_function);
      temp->flags |= 4;
      dest.kind = symbol_address(temp, &dest.base, &dest.disp);
      dest.sym = temp;
    }
    preg* eax = reg_preg(SC_32, R_EAX);
    imp->slot[0] = eax;
    ++eax->use_count;
    if (linkage == 7 && (call->size == 1 || call->size == 2 || call->size == 4)) {
      preg* v = eax;
      if (call->size != 4) {
        // AL or AX: the low part of a copy.
        v = new_preg(SC_32);
        emit(IC_MOV, 0, OK_REG, v, OK_REG, nullptr, eax, 0);
        v = class_change_in_place(SC_32, class_for_size(call->size), 0, v);
      }
      emit_to_desc(IC_MOV, OK_REG, v, dest, static_cast<uint8_t>(call->size));
    } else {
      addr_desc source;
      if (linkage == 7) {
        preg* flat = convert_pointer("_DosSelToFlat", eax);
        source.kind = OK_BASE;
        source.base = flat;
      } else {
        if (hidden == nullptr) fail(6, __LINE__);
        source.kind = symbol_address(hidden, &source.base, &source.disp);
        source.sym = hidden;
      }
      preg* base = new_preg(SC_32);
      emit(IC_LEA, 0, OK_REG, base, dest.kind, dest.sym, dest.base, dest.disp);
      copy_arg_bytes(base, 0, source, call->size);
    }
    preg* address = new_preg(SC_32);
    emit(IC_LEA, 0, OK_REG, address, dest.kind, dest.sym, dest.base, dest.disp);
    return address;
  }
  uint8_t cls = class_for_size(call->size);
  if (cls == SC_NONE) cls = SC_32;
  preg* r = reg_preg(cls, R_EAX);
  imp->slot[0] = r;
  ++r->use_count;
  return r;
}

// A call of a 16-bit function through the thunk routine: the reserved
// area, the arguments in 2-byte units, the hidden result area's 16:16
// address, then the byte count, the callee's 16:16 address and the thunk
// kind for __YMR3216, which the caller removes with everything else. A
// call through a pointer (no callee; operand 1 is the pointer) pushes a
// 16:16 pointer as it is and converts any other with _DosFlatToSel.
int gen_far16_call(il_node* node, symbol* callee, uint8_t linkage, const linkage_row& row) {
  const int first = callee == nullptr ? 1 : 0;
  int32_t bytes16 = arg_bytes(node, 2);
  uint8_t type = node->type;
  // A 16-byte floating result of linkage 8 comes back in a hidden area too.
  bool wants_area = linkage != 7 && (type == 13 || type == 37 || (type == 11 && linkage == 8));
  int32_t h = wants_area ? (node->size + 1) & ~1 : 0;
  int32_t w = 56;
  if (linkage == 9) w += bytes16 < 6 ? bytes16 : 6;
  if (bytes16 % 4 != 0) w += 2;
  symbol* hidden = nullptr;
  if (h > 0) {
    hidden = new_temp_local(13, h, current_function);
    hidden->flags |= 4;
    bytes16 += 2;
  }
  settle_stack_allocations(node, first);
  bool saved_deferral = deferral_allowed;
  deferral_allowed = false;
  emit_reservation();
  adjust_esp(IC_SUB, w);
  int32_t b = w;
  preg* reg_args[6] = {};
  int reg_words = 0;
  auto pass_one = [&](il_node* arg) {
    int32_t size = arg->size;
    if (!integer_class(arg->type)) {
      // Other values are pushed in 2-byte units as the 32-bit rows push them.
      switch (arg->type) {
        case 3: push_entry_value(arg); break;
        case 11:
          if (size != 4 && size != 8 && size != 10 && size != 16) fail(6, __LINE__);
          push_float_arg(arg, 2);
          break;
        case 13: case 37: push_aggregate(arg, 2); break;
        case 35: push_far_value(arg, 2); break;
        default: fail(9, __LINE__);
      }
      b += (size + 1) & ~1;
      return;
    }
    bool to_register = linkage == 9 && arg->type != 22 && reg_words < 3 &&
                       ((size <= 2 && reg_words < 3) || (reg_words == 0 && size == 4));
    if (to_register) {
      // As for linkage 1, the value itself unless something else reads
      // it; a narrower one is widened into a new pseudo-register anyway.
      preg* v = evaluate(arg);
      if (v->reg_class == SC_8) v = class_change_copy(SC_8, SC_16, arg->type, v);
      if (size == 4) {
        preg* high = preg_constrain(new_preg(SC_32), row.int_args[reg_words + 1]);
        emit(IC_MOV, 0, OK_REG, high, OK_REG, nullptr, v, 0);
        emit(IC_SHR, 0, OK_REG, high, OK_IMM, nullptr, nullptr, 16);
        reg_args[reg_words] = preg_constrain(own_or_copy(arg, v), row.int_args[reg_words]);
        reg_args[reg_words + 1] = high;
        reg_words += 2;
      } else {
        preg* wide = v->reg_class == SC_32 ? own_or_copy(arg, v) : class_change_copy(v->reg_class, SC_32, arg->type, v);
        reg_args[reg_words] = preg_constrain(wide, row.int_args[reg_words]);
        ++reg_words;
      }
      drop(arg);
    } else if (size <= 2) {
      if (arg->result == 0 && arg->opcode == il_op::int_constant) {
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, arg->value & 0xFFFF);
      } else {
        preg* v = evaluate(arg);
        if (v->reg_class == SC_8) v = class_change_copy(SC_8, SC_16, arg->type, v);
        emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, v, 0);
      }
      function_last->size = 2;
      drop(arg);
    } else {
      push_int_arg(arg);
    }
    b += (size + 1) & ~1;
  };
  if (row.last_arg_first) {
    for (int k = first; k < node->nops; ++k) pass_one(node->ops[k]);
  } else {
    for (int k = node->nops - 1; k >= first; --k) pass_one(node->ops[k]);
  }
  b -= 2 * reg_words;
  deferral_allowed = saved_deferral;
  if (hidden != nullptr) {
    preg* address = new_preg(SC_32);
    addr_desc d;
    d.kind = symbol_address(hidden, &d.base, &d.disp);
    emit(IC_LEA, 0, OK_REG, address, d.kind, hidden, d.base, d.disp);
    preg* selector_form = convert_pointer("_DosFlatToSel", address);
    preg* low = class_change_in_place(SC_32, SC_16, 0, selector_form);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, low, 0);
    function_last->size = 2;
    b += 2;
  }
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, bytes16);
  if (callee != nullptr) {
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, callee, nullptr, 0);
    function_last->flags |= INSN_FAR16 | 0x20000;
  } else {
    il_node* address = node->ops[0];
    bool outer_deferral = deferral_allowed;
    deferral_allowed = false;
    preg* target = evaluate(address);
    drop(address);
    if (target->reg_class != SC_32) target = class_change_copy(target->reg_class, SC_32, 6, target);
    if (address->type != 22) target = convert_pointer("_DosFlatToSel", target);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, target, 0);
    deferral_allowed = outer_deferral;
  }
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, linkage == 7 ? 1 : linkage == 8 ? 0 : 2);
  b += 12;
  emit(IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, runtime_routine("__YMR3216", 4), nullptr, 0);
  insn* call = function_last;
  last_call = call;
  if (reg_words > 0) {
    call->flags |= 0x40;
    implicit_operands* imp = new_operand(call);
    for (int i = 0; i < reg_words; ++i) {
      imp->slot[2 + i] = reg_args[i];
      ++reg_args[i]->use_count;
    }
  }
  preg* result = far16_call_result(node, linkage, call, hidden);
  pop_call_args(b, linkage_table[4]);
  set_node_result(node, result);
  return static_cast<int>(node->result);
}

// A symbol that stands for the callee of an indirect call: the allocator
// reads the call's linkage row through it. The caller cannot tell whether
// a linkage-1 callee takes a variable argument list, so its stand-in says
// it does: the allocator then places TEST EAX, descriptor after the call,
// which a callee with fixed arguments never reads.
symbol* linkage_probe(uint8_t linkage) {
  static symbol probes[LINKAGE_COUNT];
  if (linkage >= LINKAGE_COUNT) return nullptr;
  probes[linkage].linkage = linkage;
  if (linkage == 1) probes[linkage].stream_flags = 1u << 5;
  return &probes[linkage];
}

// The far call of a linkage-14 callee through a pointer. A far call takes
// its 16:32 target from memory: a 16:32 pointer in memory is called where
// it lies; one in registers (a call's result, a conversion) is stored into
// a temporary first. A flat code address is the offset in the caller's own
// code segment: PUSH CS and a near call leave the frame a far call leaves,
// which the callee's RETF takes off.
void far_pointer_call(il_node* address) {
  bool outer_deferral = deferral_allowed;
  deferral_allowed = false;
  if (address->result == 0 && address->size == 6 &&
      (address->opcode == il_op::variable || address->opcode == il_op::load_indirect)) {
    addr_desc d;
    operand_desc(address, d);
    if (d.kind == OK_REG || d.kind == OK_IMM || d.kind == OK_ADDR) fail(6, __LINE__);
    emit(IC_CALLF, 0, OK_NONE, nullptr, d.kind, d.sym, d.base, d.disp);
    function_last->size = 6;
    if (d.kind >= OK_BI && d.index != nullptr) set_index(d.index, d.scale);
    release_owners(d);
  } else if (address->size == 6) {
    symbol* temp = new_temp_local(35, 6, current_function);
    addr_desc d;
    d.kind = symbol_address(temp, &d.base, &d.disp);
    d.sym = temp;
    store_two_part_value(address, d);
    addr_desc at;
    at.kind = symbol_address(temp, &at.base, &at.disp);
    at.sym = temp;
    emit(IC_CALLF, 0, OK_NONE, nullptr, at.kind, at.sym, at.base, at.disp);
    function_last->size = 6;
  } else {
    preg* target = evaluate(address);
    if (target->reg_class != SC_32) target = class_change_copy(target->reg_class, SC_32, 6, target);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, fixed_pregs[FP_CS], 0);
    function_last->size = 4;
    function_last->flags |= INSN_NO_OPSIZE;
    emit(IC_CALL, 0, OK_NONE, nullptr, OK_REG, nullptr, target, 0);
  }
  deferral_allowed = outer_deferral;
  drop(address);
}

int gen_any_call(il_node* node, bool indirect) {
  symbol* callee = indirect ? nullptr : node->sym;
  uint8_t linkage = indirect ? node->aux_byte : (callee != nullptr ? callee->linkage : 0);
  if (!indirect && callee == nullptr) fail(6, __LINE__);
  if (!indirect && linkage == 18) return gen_builtin_call(node);
  symbol probe{};
  probe.linkage = linkage;
  const linkage_row row = indirect ? function_linkage(&probe) : function_linkage(callee);
  if (!row.call32) {
    return gen_far16_call(node, callee, linkage, row);
  }
  int first = indirect ? 1 : 0;
  settle_stack_allocations(node, first);

  // The static link of a nested callee travels in the topmost slot of its
  // parameter area: pushed before the arguments. A callee with a variable
  // argument list cannot tell where its caller's arguments end: its link
  // lies below its parameters, fetched and pushed after the arguments (so
  // that no register holds it across their evaluation).
  int32_t link_bytes = 0;
  bool link_below = false;
  if (!indirect && callee->frame_words > 1) {
    link_below = static_link_below_params(callee);
    if (!link_below) {
      preg* link = static_link_for_call(node);
      if (link == nullptr) fail(6, __LINE__);
      emit_reservation();
      emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, link, 0);
    }
    link_bytes = 4;
  }

  // The call-then-return form: a statement call directly followed by the
  // return; the result and expression-statement handlers mark theirs.
  bool statement = callee != nullptr && (callee->type_rec != nullptr ? callee->type_rec->type == 16 : node->type == 16);
  if (!indirect && statement && node->next != nullptr && !(node->flags & 0x20)) mark_if_tail_call(node);
  bool saved_mode = false;
  int32_t saved_offset = -2;
  bool nested_in_form = false;
  if (level_allows_tail && (node->flags & 0x20) && !indirect) {
    tail_mode = true;
  } else if (tail_mode) {
    nested_in_form = true;
    saved_mode = tail_mode;
    saved_offset = arg_offset;
    tail_mode = false;
    arg_offset = -1;
  }
  bool form = tail_mode;

  passed args = pass_arguments(node, row, linkage, first);
  int32_t b = args.bytes + link_bytes;
  if (link_bytes != 0) args.all_in_registers = false;

  preg* al_count = nullptr;
  if (row.loads_al) {
    int32_t words = (indirect ? args.bytes : arg_bytes(node, 4)) / 4;
    al_count = reg_preg(SC_8, R_EAX);
    emit(IC_MOV, 0, OK_REG, al_count, OK_IMM, nullptr, nullptr, static_cast<int8_t>(words & 0xFF));
  }
  if (form) {
    gen_tail_exit();
    b = 0;
  } else if (shares_home_area(node, callee, args) && b > 0) {
    pending_reservation -= b;
    if (b > home_area_max) home_area_max = b;
    b = 0;
  }
  emit_reservation();
  if (link_below) {
    preg* link = static_link_for_call(node);
    if (link == nullptr) fail(6, __LINE__);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, link, 0);
  }
  if (!form && hidden_result_type(node->type)) {
    b += 4;
    push_result_address(node);
  }
  if (!row.caller_pops && callee != nullptr && !form) callee->param_bytes = b;
  if (form) {
    current_function->function_flags |= 1u << 9;
    emit(IC_JMP, 0, OK_NONE, nullptr, OK_LABEL, callee, nullptr, 0);
    insn* jump = function_last;
    jump->imm2 = linkage == 1 ? args.descriptor : 0;
    if (linkage == 1) jump->flags |= 0x40;
    attach_call_operands(jump, node, row, args, al_count, false);
    last_call = nullptr;
    tail_mode = false;
    arg_offset = -2;
    set_node_result(node, nullptr);
    return 0;
  }

  preg* target = nullptr;
  il_node* address = indirect ? node->ops[0] : nullptr;
  if (indirect && address->opcode == il_op::address_constant && address->result == 0 && address->sym != nullptr &&
      address->sym->storage_class != 1 && address->sym->storage_class != 2) {
    // An address constant (a function's own address, a 16:32 one of a far
    // function among them): called directly, without a register.
    emit(linkage == 14 ? IC_CALLF : IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, address->sym, nullptr, address->offset);
    if (linkage == 14) function_last->flags |= 0x8000;
    drop(address);
  } else if (indirect && linkage == 14) {
    far_pointer_call(address);
    function_last->dest_sym = linkage_probe(linkage);
  } else if (indirect) {
    // The arguments are on the stack already: a call that computes the
    // callee's address removes its own arguments before this call is made.
    bool outer_deferral = deferral_allowed;
    deferral_allowed = false;
    target = evaluate(address);
    deferral_allowed = outer_deferral;
    drop(address);
    // A 16:16 pointer to a 32-bit function: converted to a flat address.
    if (address->type == 22) {
      if (target->reg_class != SC_32) target = class_change_copy(target->reg_class, SC_32, 6, target);
      target = convert_pointer("_DosSelToFlat", target);
    }
    emit(linkage == 14 ? IC_CALLF : IC_CALL, 0, OK_NONE, nullptr, OK_REG, nullptr, target, 0);
    function_last->dest_sym = linkage_probe(linkage);
  } else {
    emit(linkage == 14 ? IC_CALLF : IC_CALL, 0, OK_NONE, nullptr, OK_LABEL, callee, nullptr, 0);
    if (linkage == 14) function_last->flags |= 0x8000;
  }
  insn* call = function_last;
  last_call = call;
  if (linkage == 6 && !indirect && (static_cast<uint32_t>(node->value) & 0x80000000u))
    call->imm2 = param_area_offset(callee) + b - 4;
  else if (linkage == 1)
    call->imm2 = args.descriptor;
  else
    call->imm2 = 0;
  preg* result = attach_call_operands(call, node, row, args, al_count);
  if (linkage == 1 || linkage == 9) call->flags |= 0x40;
  pop_call_args(b, row);
  arg_offset = -2;
  if (nested_in_form) {
    tail_mode = saved_mode;
    arg_offset = saved_offset;
  }
  set_node_result(node, result);
  return static_cast<int>(node->result);
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t arg_bytes(const il_node* call, int32_t alignment) {
  int first = call->opcode == il_op::call_indirect ? 1 : 0;
  int32_t sum = 0;
  for (int k = first; k < call->nops; ++k)
    if (call->ops[k] != nullptr && call->ops[k]->size > 0) sum += round_up(call->ops[k]->size, alignment);
  return sum;
}

void pop_call_args(int32_t bytes, const linkage_row& row) {
  if (bytes <= 0 || !row.caller_pops) return;
  bool at_once = row.never_defer || !deferral_allowed ||
                 (current_function != nullptr && (current_function->stream_flags & (1u << 10))) ||
                 options[83] == 0 || options[99] == 101;
  if (at_once) {
    adjust_esp(IC_ADD, bytes);
    return;
  }
  pending_pop += bytes;
  if (pending_pop > kPopThreshold) {
    adjust_esp(IC_ADD, pending_pop);
    pending_pop = 0;
  }
}

void flush_arg_pop() {
  if (pending_pop > 0 && last_call != nullptr) {
    insert_insn_after(last_call, IC_ADD, 0, OK_REG, esp(), OK_IMM, nullptr, nullptr, pending_pop);
    pending_pop = 0;
  }
  deferral_allowed = false;
}

void allow_arg_pop_deferral() { deferral_allowed = true; }

int32_t take_pending_arg_pop() {
  int32_t n = pending_pop;
  pending_pop = 0;
  return n;
}

void calls_set_level(int level) { level_allows_tail = level > 1; }

void gen_tail_exit() {
  flush_arg_pop();
  emit_exit_restore();
}

bool calls_level_allows_tail() { return level_allows_tail; }

int gen_call(il_node* node) { return gen_any_call(node, false); }
int gen_call_indirect(il_node* node) { return gen_any_call(node, true); }
int gen_no_value(il_node* node) {
  // A pair's second half takes its value from its call: generating the
  // call gives it its result.
  if (node->opcode == il_op::pair_second_half && node->result == 0) {
    il_node* call = node->prev;
    if (call == nullptr || call->prev != node || (call->opcode != il_op::call && call->opcode != il_op::call_indirect))
      fail(6, __LINE__);
    if (call->result == 0) evaluate(call);
    return static_cast<int>(node->result);
  }
  return 0;
}

preg* static_link_for_call(il_node* node) {
  const symbol* f = current_function;
  const symbol* c = node->sym;
  if (f == nullptr || c == nullptr) return nullptr;
  int b = f->frame_words, cl = c->frame_words;
  if (cl > b + 1) return nullptr;
  // The callee's parent is b - cl + 1 levels out from here.
  return frame_base_at_distance(b - cl + 1, KQCALL1);
}

void copy_arg_bytes(preg* dest_base, int32_t dest_disp, const addr_desc& source, int32_t n) {
  if (n <= 0) return;
  if (n < 13) {
    int32_t k = 0;
    for (int32_t width : {4, 2, 1}) {
      while (n - k >= width) {
        uint8_t cls = width == 4 ? SC_32 : width == 2 ? SC_16 : SC_8;
        preg* t = new_preg(cls);
        addr_desc s = source;
        if (k != 0) add_displacement(s, k, KQCALL1);
        emit_from_desc(IC_MOV, t, s, static_cast<uint8_t>(width));
        emit(IC_MOV, 1, OK_REG, t, OK_BASE_DISP, nullptr, dest_base, dest_disp + k);
        function_last->size = static_cast<uint8_t>(width);
        k += width;
      }
    }
    return;
  }
  if (source.kind != OK_ABS_MEM && (source.kind < OK_BASE || source.kind >= OPERAND_KIND_COUNT)) fail(6, __LINE__);
  if (options[122] != 0) emit_reservation();
  preg* si = reg_preg(SC_32, R_ESI);
  emit(IC_LEA, 0, OK_REG, si, source.kind, source.sym, source.base, source.disp);
  if (source.kind >= OK_BI && source.index != nullptr) set_index(source.index, source.scale);
  preg* di = reg_preg(SC_32, R_EDI);
  if (dest_disp == 0) emit(IC_MOV, 0, OK_REG, di, OK_REG, nullptr, dest_base, 0);
  else emit(IC_LEA, 0, OK_REG, di, OK_BASE_DISP, nullptr, dest_base, dest_disp);
  auto string_op = [&](uint8_t code, preg* count) {
    emit(code, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    implicit_operands* imp = new_operand(function_last);
    imp->slot[0] = count;
    imp->slot[1] = di;
    imp->slot[2] = si;
    for (preg* p : {count, di, si})
      if (p != nullptr) ++p->use_count;
  };
  bool down = n > 4096;
  int32_t rest = n % 4;
  if (down) {
    emit(IC_ADD, 0, OK_REG, di, OK_IMM, nullptr, nullptr, n - 4);
    emit(IC_ADD, 0, OK_REG, si, OK_IMM, nullptr, nullptr, n - 4);
    emit(IC_STD, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  }
  if (n >= 4) {
    preg* cx = reg_preg(SC_32, R_ECX);
    emit(IC_MOV, 0, OK_REG, cx, OK_IMM, nullptr, nullptr, n / 4);
    emit(IC_REP, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    string_op(IC_MOVSD, cx);
  }
  if (down) {
    if (rest == 2 || rest == 3) {
      emit(IC_ADD, 0, OK_REG, di, OK_IMM, nullptr, nullptr, 2);
      emit(IC_ADD, 0, OK_REG, si, OK_IMM, nullptr, nullptr, 2);
      string_op(IC_MOVSW, nullptr);
      if (rest == 3) {
        emit(IC_INC, 0, OK_REG, di, OK_NONE, nullptr, nullptr, 0);
        emit(IC_INC, 0, OK_REG, si, OK_NONE, nullptr, nullptr, 0);
        string_op(IC_MOVSB, nullptr);
      }
    } else if (rest == 1) {
      emit(IC_ADD, 0, OK_REG, di, OK_IMM, nullptr, nullptr, 3);
      emit(IC_ADD, 0, OK_REG, si, OK_IMM, nullptr, nullptr, 3);
      string_op(IC_MOVSB, nullptr);
    }
    emit(IC_CLD, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  } else {
    if (rest >= 2) string_op(IC_MOVSW, nullptr);
    if (rest & 1) string_op(IC_MOVSB, nullptr);
  }
}

void calls_reset() {
  pending_pop = 0;
  deferral_allowed = true;
  last_call = nullptr;
  pending_reservation = 0;
  level_allows_tail = false;
  tail_mode = false;
  arg_offset = -2;
}

void calls_end_list() { last_call = nullptr; }

namespace {

void record_own_leaf_usage(symbol* function) {
  if (!(function->stream_flags & SF_LEAF)) return;
  const linkage_row& row = linkage_table[function->linkage < LINKAGE_COUNT ? function->linkage : 0];
  // EAX, EBX, ECX, EDX, EDI, ESI in usage_flags bits 1, 2, 3, 4, 6, 5: set
  // when the register keeps its value across a call of the function.
  static constexpr uint8_t kRegs[6] = {R_EAX, R_EBX, R_ECX, R_EDX, R_EDI, R_ESI};
  static constexpr uint8_t kBits[6] = {1, 2, 3, 4, 6, 5};
  uint8_t flags = static_cast<uint8_t>(function->usage_flags | 1u);
  for (int i = 0; i < 6; ++i) {
    uint8_t r = kRegs[i];
    bool kept = row.kept[r - 1] != 0 || reg_uses[r] == 0;
    if (kept) flags = static_cast<uint8_t>(flags | (1u << kBits[i]));
    else flags = static_cast<uint8_t>(flags & ~(1u << kBits[i]));
  }
  function->usage_flags = flags;
  int used_x87 = 0;
  for (uint8_t r = R_ST0; r < R_ST0 + 8; ++r)
    if (reg_uses[r] != 0) ++used_x87;
  function->usage_value = static_cast<uint8_t>(8 - used_x87);
}

}  // namespace

void record_leaf_usage(symbol* function) {
  if (function == nullptr) return;
  record_own_leaf_usage(function);
  // A caller of a further entry point runs the function's code: it reads
  // the function's leaf mark, register usage and jump to another function.
  for (symbol* e = function->further_entries; e != nullptr; e = e->further_entries) {
    e->stream_flags = (e->stream_flags & ~SF_LEAF) | (function->stream_flags & SF_LEAF);
    e->usage_flags = function->usage_flags;
    e->usage_value = function->usage_value;
    e->function_flags = static_cast<uint16_t>(e->function_flags | (function->function_flags & (1u << 9)));
  }
}
