// Function entry and exit: the instructions at each entry point (parameter
// layout, alignment, the entry label, profiling hook, 16-bit entry, thunk
// prolog, frame base, exception registration records, frame allocation,
// saved registers, segment registers, the AL count, the spill of register
// arguments of variadic functions) and at each return (the same undone in
// reverse, and the return the linkage asks for). Entries and exits record
// the instructions that frame finishing adjusts once the frame size and the
// registers really used are known.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"

entry_record* entry_table = nullptr;
exit_record* exit_table = nullptr;
int16_t entry_table_capacity = 4;
int16_t exit_table_capacity = 4;
entry_exit_counts entry_exit_state{};
int32_t home_area_max = 0;
symbol* al_count_variable = nullptr;

namespace {

constexpr uint8_t kCodeLabelClass = 92;
constexpr uint32_t SF_LABEL_ENTRY = 1u << 0;
constexpr uint32_t SF_VARARGS = 1u << 5;
constexpr uint32_t SF_VARARGS_OFF = 1u << 3;
constexpr uint16_t FF_READS_AL = 1u << 10;
constexpr uint16_t FF_THUNK_PROLOG = 1u << 12;

symbol* last_started = nullptr;
int32_t far16_arg_bytes = 0;  // what the 16-bit exit's far return removes

// Runtime routines by name and linkage: the profiling hooks keep every
// register, the pointer conversions change only EAX.
struct runtime_ref {
  const char* name;
  uint8_t linkage;
};
const runtime_ref runtime[] = {
    {"_ProfileHook32", 17}, {"_ProfileHookVAReglink32", 17}, {"_ProfileHook16", 7},
    {"__YMRThunkProlog", 4}, {"_DosSelToFlat", 16},          {"_DosFlatToSel", 16},
};
enum { RT_HOOK32, RT_HOOK_VA, RT_HOOK16, RT_THUNK, RT_SEL_TO_FLAT, RT_FLAT_TO_SEL };

symbol* runtime_symbol(int which) { return runtime_routine(runtime[which].name, runtime[which].linkage); }

preg* frame_base() { return fixed_pregs[FP_FRAME]; }
preg* esp() { return fixed_pregs[FP_ESP]; }

// A new pseudo-register that must live in `reg`.
preg* reg_preg(uint8_t reg, uint8_t cls = SC_32) {
  preg* p = new_preg(cls);
  return preg_constrain(p, reg);
}

insn* last() { return function_last; }

insn* push(preg* p, uint32_t flags = 0) {
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, p, 0);
  last()->size = 4;
  last()->flags |= flags;
  return last();
}
insn* push_imm(int32_t value) {
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_IMM, nullptr, nullptr, value);
  last()->size = 4;
  return last();
}
insn* pop(preg* p, uint32_t flags = 0) {
  emit(IC_POP, 0, OK_REG, p, OK_NONE, nullptr, nullptr, 0);
  last()->size = 4;
  last()->flags |= flags;
  return last();
}
insn* mov(preg* to, preg* from, uint32_t flags = 0) {
  emit(IC_MOV, 0, OK_REG, to, OK_REG, nullptr, from, 0);
  last()->flags |= flags;
  return last();
}
insn* esp_adjust(uint8_t code, int32_t amount) {
  emit(code, 0, OK_REG, esp(), OK_IMM, nullptr, nullptr, amount);
  return last();
}
void call_runtime(int which, uint8_t code = IC_CALL, uint32_t flags = 0) {
  emit(code, 0, OK_NONE, nullptr, OK_LABEL, runtime_symbol(which), nullptr, 0);
  last()->flags |= flags;
}

// A pseudo-register conversion routine call: argument and result in EAX.
preg* call_in_eax(int which, preg* argument, uint32_t flags) {
  call_runtime(which, IC_CALL, flags);
  preg* out = reg_preg(R_EAX);
  implicit_operands* ops = new_operand(last());
  ops->slot[0] = out;
  ops->slot[2] = argument;
  ++out->use_count;
  ++argument->use_count;
  return out;
}

symbol* new_code_label() {
  symbol* label = label_symbol(0, 1);
  label->storage_class = kCodeLabelClass;
  return label;
}

void jump(uint8_t code, symbol* label) { emit(code, 0, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0); }

template <class T>
void grow_table(T*& table, int16_t& count, int16_t& capacity) {
  ++count;
  if (count <= capacity) return;
  int32_t grown = 2 * capacity - 1;
  if (grown > 0x7FFE) il_fatal(MOD_NONE, 5, __LINE__);
  auto* bigger = static_cast<T*>(std::realloc(table, sizeof(T) * static_cast<size_t>(grown + 1)));
  if (bigger == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  table = bigger;
  capacity = static_cast<int16_t>(grown);
}

void ensure_tables() {
  if (entry_table == nullptr) {
    entry_table = static_cast<entry_record*>(std::calloc(static_cast<size_t>(entry_table_capacity) + 1, sizeof(entry_record)));
    exit_table = static_cast<exit_record*>(std::calloc(static_cast<size_t>(exit_table_capacity) + 1, sizeof(exit_record)));
    if (entry_table == nullptr || exit_table == nullptr) il_fatal(MOD_NONE, 5, __LINE__);
  }
}

bool segment_saves(const symbol* f) { return options[118] != 0 && f->storage_class == 9; }

uint8_t result_type(const symbol* f) { return f->type_rec != nullptr ? f->type_rec->type : 0; }

// Whether the function's caller passes it a hidden result address.
bool hidden_result(const symbol* f) {
  uint8_t result = result_type(f);
  return result == 3 || result == 9 || result == 10 || result == 13 || result == 37;
}

// The parameter order each function's layout used, kept so that a
// function laid out ahead (for nested code generated before it) is laid out
// the same way again at its own entry.
std::map<const symbol*, std::vector<symbol*>> param_orders;

// Lays out F's parameters in declaration order; a 32-bit row whose callers
// push the first argument first (13, 14 and 17) has the last parameter
// lowest: laid out from the last.
void lay_out_in_order(symbol* f, const std::vector<symbol*>& params) {
  std::vector<symbol*> order = params;
  const linkage_row row = function_linkage(f);
  if (row.call32 && !row.last_arg_first) std::reverse(order.begin(), order.end());
  layout_params(order.data(), static_cast<int>(order.size()));
  // A function that removes its own arguments but has no parameter laid
  // out still removes what its caller pushed below them: the hidden result
  // address (every result type that has one) and a nested function's
  // static link.
  if (row.call32 && !row.caller_pops && f->param_bytes == 0) {
    f->param_bytes = (hidden_result(f) ? 4 : 0) + (f->frame_words > 1 ? 4 : 0);
  }
}

// Parameters of the function in frame order, laid out from the
// declarations that follow the entry node, or in the order an earlier
// layout ahead of the entry used.
void lay_out_params(il_node* entry, symbol* f) {
  auto known = param_orders.find(f);
  if (known == param_orders.end()) {
    std::vector<symbol*> params;
    for (il_node* n = entry->next; n != nullptr && n->opcode != il_op::display_entry; n = n->next)
      if (n->opcode == il_op::parameter && n->sym != nullptr && params.size() < 256) params.push_back(n->sym);
    known = param_orders.emplace(f, std::move(params)).first;
  }
  lay_out_in_order(f, known->second);
}

// The spill of register arguments of a variadic function: the caller's
// TEST EAX, descriptor after its call says, two bits per stack word, which
// words arrived in EAX, EDX and ECX. The words start at the first
// parameter; the return address lies below it, below a nested function's
// static link (which a variadic function has below its parameters) and
// below the hidden result address when there is one.
void variadic_spill(symbol* f) {
  bool hidden = hidden_result(f);
  int32_t p = param_area_offset(f) - (f->frame_words > 1 && !static_link_below_params(f) ? 4 : 0);
  int32_t return_address = p - 4 - (hidden ? 4 : 0) - (static_link_below_params(f) ? 4 : 0);
  preg* o = reg_preg(R_EAX);
  preg* t = reg_preg(R_EBX);
  preg* u = reg_preg(R_ECX);
  preg* v = reg_preg(R_EDX);
  preg* w = reg_preg(R_EDI);
  preg* a = reg_preg(R_ESI);
  symbol* l_loop = new_code_label();
  symbol* l_done = new_code_label();
  symbol* l_fp = new_code_label();
  symbol* l_ext = new_code_label();
  symbol* l_int = new_code_label();
  symbol* l_eax = new_code_label();
  symbol* l_edx = new_code_label();
  symbol* l_ecx = new_code_label();
  emit(IC_MOV, 0, OK_REG, t, OK_BASE_DISP, nullptr, frame_base(), return_address);
  // CMP byte [t], 0xA9: the opcode byte of TEST EAX, imm32.
  emit(IC_CMP, 1, OK_IMM, 0xA9, OK_BASE, nullptr, t, 0);
  last()->size = 1;
  jump(IC_JNE, l_done);
  emit(IC_MOV, 0, OK_REG, t, OK_BASE_DISP, nullptr, t, 1);
  // t = the 24-bit descriptor in bits 31-8.
  emit(IC_SHL, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 8);
  emit(IC_LEA, 0, OK_REG, w, OK_BASE_DISP, nullptr, frame_base(), p);
  emit(IC_MOV, 0, OK_REG, a, OK_ADDR, l_eax, nullptr, 0);
  emit_label(l_loop);
  emit(IC_SHL, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 1);
  jump(IC_JB, l_fp);
  emit(IC_ADD, 0, OK_REG, w, OK_IMM, nullptr, nullptr, 4);
  emit(IC_SHL, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 1);
  jump(IC_JB, l_int);
  jump(IC_JE, l_done);
  jump(IC_JMP, l_loop);
  // Floating pairs (10 double, 11 extended): the register argument in
  // ST(0) goes to its own slot at its width and leaves the stack, so the
  // next one is in ST(0) in turn.
  emit_label(l_fp);
  emit(IC_SHL, 0, OK_REG, t, OK_IMM, nullptr, nullptr, 1);
  jump(IC_JB, l_ext);
  emit(IC_FSTP, 1, OK_NONE, nullptr, OK_BASE, nullptr, w, 0);
  last()->size = 8;
  emit(IC_ADD, 0, OK_REG, w, OK_IMM, nullptr, nullptr, 8);
  jump(IC_JMP, l_loop);
  emit_label(l_ext);
  emit(IC_FSTP, 1, OK_NONE, nullptr, OK_BASE, nullptr, w, 0);
  last()->size = 10;
  emit(IC_ADD, 0, OK_REG, w, OK_IMM, nullptr, nullptr, 16);
  jump(IC_JMP, l_loop);
  emit_label(l_int);
  emit(IC_JMP, 0, OK_NONE, nullptr, OK_REG, nullptr, a, 0);
  struct store_step {
    symbol* label;
    symbol* next;
    preg* value;
  } steps[3] = {{l_eax, l_edx, o}, {l_edx, l_ecx, v}, {l_ecx, nullptr, u}};
  for (const store_step& s : steps) {
    emit_label(s.label);
    if (s.next != nullptr) emit(IC_MOV, 0, OK_REG, a, OK_ADDR, s.next, nullptr, 0);
    emit(IC_MOV, 1, OK_REG, s.value, OK_BASE_DISP, nullptr, w, -4);
    jump(IC_JMP, l_loop);
  }
  emit_label(l_done);
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  implicit_operands* live = new_operand(last());
  preg* used[6] = {o, t, u, v, w, a};
  for (int i = 0; i < 6; ++i) {
    live->slot[i] = used[i];
    ++used[i]->use_count;
  }
}


// ---------------------------------------------------------------------------
// The 16-bit entry and exit (linkages 7 and 8). Up to label L2 the entry
// runs in a 16-bit code segment: its instructions are encoded as 32-bit ones
// but read with 16-bit operand and address size, so DB 0x66 in front makes
// one a 32-bit instruction and [ESI + d8] addresses [BP + d8].

constexpr uint32_t kFar16 = INSN_16BIT;
constexpr uint32_t kFar16Segment = kFar16 | INSN_NO_OPSIZE;

void db(uint8_t byte) {
  emit(IC_DB, 0, OK_IMM, static_cast<int32_t>(byte), OK_NONE, nullptr, nullptr, 0);
  last()->flags |= kFar16;
}
void flag_last(uint32_t flags) { last()->flags |= flags; }

// MOV EAX, [BP + place + n] read with 16-bit addressing into a 4-byte
// piece (with `wide`, the whole EAX), then PUSH EAX. Places of 128 or more
// have no [ESI + d8] form: the instruction is written as bytes with the
// 16-bit [BP + d16] form.
void far16_copy(preg* eax, preg* esi, int32_t place, bool wide) {
  if (place >= -128 && place <= 127) {
    if (wide) db(0x66);
    emit(IC_MOV, 0, OK_REG, eax, OK_BASE_DISP, nullptr, esi, place);
    flag_last(kFar16);
  } else {
    if (wide) db(0x66);
    db(0x8B);
    db(0x86);  // MOV AX, [BP + d16]
    db(static_cast<uint8_t>(place));
    db(static_cast<uint8_t>(place >> 8));
  }
  db(0x66);
  push(eax, kFar16);
}

int32_t round_up(int32_t v, int32_t to) { return (v + to - 1) / to * to; }

// F's parameters pushed again as a 32-bit parameter area, from the highest
// frame offset down. Each 16-bit place is the sum of the 16-bit sizes (in
// words) of the parameters below it, so sizes of every kind stay correct.
void far16_push_params(symbol* f, preg* eax, preg* esi) {
  symbol* list[256];
  int count = 0;
  for (symbol* p = static_cast<symbol*>(f->first_record); p != nullptr && count < 256;
       p = static_cast<symbol*>(p->first_record))
    list[count++] = p;
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (list[j]->offset > list[i]->offset) std::swap(list[i], list[j]);
  // The list keeps that order.
  f->first_record = count > 0 ? list[0] : nullptr;
  for (int i = 0; i < count; ++i) list[i]->first_record = i + 1 < count ? list[i + 1] : nullptr;

  int32_t running = 10;
  if (f->linkage == 8 && result_type(f) == 11) {
    running = 12;
    far16_copy(eax, esi, 10, false);
  }
  for (int i = 0; i < count; ++i) {
    symbol* p = list[i];
    int32_t place;
    if (f->linkage == 8) {
      // The last parameter lies lowest.
      place = running;
      running += round_up(p->size, 2);
    } else {
      // The first parameter lies lowest.
      place = 10;
      for (int j = i + 1; j < count; ++j) place += round_up(list[j]->size, 2);
    }
    if (p->size <= 3) {
      far16_copy(eax, esi, place, false);
    } else {
      for (int32_t n = round_up(p->size, 4) - 4; n >= 0; n -= 4) far16_copy(eax, esi, place + n, true);
    }
  }
  far16_arg_bytes = f->linkage == 8 ? running - 10 : 0;
}

void far16_entry(symbol* f, il_node* node) {
  uint8_t result = result_type(f);
  bool hidden = hidden_result(f);
  const type_record* t = f->type_rec;
  bool float16 = result == 11 && t != nullptr && t->words[1] > 8;
  // Results through a hidden address and 16-byte floating results have no
  // 16-bit form here.
  if (hidden || float16) il_fatal(KQCALL2, 6, node->line);
  push(frame_base(), kFar16);
  push(fixed_pregs[FP_DS], kFar16Segment);
  push(fixed_pregs[FP_ES], kFar16Segment);
  mov(frame_base(), esp(), kFar16);
  preg* s = reg_preg(R_EAX);
  mov(s, esp(), kFar16);
  emit(IC_TEST, 0, OK_REG, s, OK_IMM, nullptr, nullptr, 2);
  last()->size = 1;
  flag_last(kFar16);
  symbol* l1 = new_code_label();
  jump(IC_JE, l1);
  flag_last(kFar16);
  esp_adjust(IC_SUB, 2)->flags |= kFar16 | INSN_KEEP_SUB;
  emit_label(l1);
  preg* esi = reg_preg(R_ESI);
  far16_push_params(f, s, esi);
  push(fixed_pregs[FP_SS], kFar16Segment);
  push(frame_base(), kFar16);
  push(frame_base(), kFar16);
  emit(IC_MOV, 0, OK_REG, s, OK_ADDR, nullptr, nullptr, 0);
  last()->size = 2;
  flag_last(INSN_SELECTOR | kFar16Segment);
  push(s, kFar16);
  symbol* l2 = new_code_label();
  db(0x66);
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, l2, nullptr, 0);
  last()->size = 4;
  flag_last(kFar16);
  db(0x66);
  emit_simple(IC_RETF, OK_NONE, nullptr, nullptr, nullptr, 0);
  flag_last(kFar16);
  emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, 4);
  emit_label(l2);
  // 32-bit code from here on.
  emit(IC_MOV, 0, OK_REG, frame_base(), OK_ADDR, nullptr, nullptr, 0);
  last()->size = 2;
  flag_last(kFar16);
  mov(fixed_pregs[FP_DS], frame_base(), kFar16Segment);
  mov(fixed_pregs[FP_ES], frame_base(), kFar16Segment);
  emit(IC_MOV, 0, OK_REG, s, OK_REG, nullptr, fixed_pregs[FP_SS], 0);
  flag_last(kFar16Segment);
  emit(IC_SHL, 0, OK_REG, s, OK_IMM, nullptr, nullptr, 16);
  flag_last(kFar16);
  emit(IC_MOV, 0, OK_REG, s, OK_REG, nullptr, esp(), 0);
  last()->size = 2;
  flag_last(kFar16);
  preg* flat = call_in_eax(RT_SEL_TO_FLAT, s, 0x840);
  push(frame_base(), kFar16);
  push(flat, kFar16);
  emit(IC_LSS, 0, OK_REG, esp(), OK_BASE, nullptr, esp(), 0);
  flag_last(kFar16);
}

// The floating result of a 16-bit function: linkage 7 leaves it in the
// unit's accumulator __fac and returns its 16:16 address in DX:AX;
// linkage 8 stores it into the caller's result area (the 16-bit offset the
// entry pushed above the parameters, in the caller's stack segment) and
// goes back to the 16-bit stack at once. Returns whether it did the latter.
bool far16_float_result(symbol* f, il_node* node, uint8_t size) {
  preg* x;
  if (node->form == 7 && node->aux != 0) {
    x = reinterpret_cast<preg*>(node->aux);
  } else {
    // The value the result code left in ST(0).
    x = new_preg(SC_X87);
    emit(IC_X87_LAYOUT, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 1);
    new_operand(last())->slot[0] = x;
    ++x->use_count;
  }
  node->form = 0;
  node->aux = 0;
  addr_desc at;
  if (f->linkage == 7) {
    symbol* fac = nullptr;
    for (int32_t i = 0; i <= external_variables.count && fac == nullptr; ++i) {
      symbol* v = external_variables.entries[i];
      if (v != nullptr && v->name != nullptr && std::strcmp(v->name, "__fac") == 0) fac = v;
    }
    if (fac == nullptr) il_fatal(KQCALL2, 6, node->line);
    at.sym = fac;
    at.kind = symbol_address(fac, &at.base, &at.disp);
    emit_to_desc(IC_FST, OK_REG, x, at, size);
    flag_last(kFar16);
    preg* address = reg_preg(R_EAX);
    emit(IC_MOV, 0, OK_REG, address, OK_ADDR, fac, nullptr, 0);
    flag_last(kFar16);
    preg* selector = call_in_eax(RT_FLAT_TO_SEL, address, 0x840);
    preg* edx = reg_preg(R_EDX);
    emit(IC_SHLD, 0, OK_REG, edx, OK_REG, nullptr, selector, 0);
    last()->imm2 = 16;
    flag_last(kFar16);
    return false;
  }
  // Linkage 8: SS:offset of the result area, converted to a flat address.
  preg* a = reg_preg(R_EAX);
  emit(IC_MOV, 0, OK_REG, a, OK_BASE_DISP, nullptr, esp(), 2);
  last()->size = 2;
  flag_last(kFar16);
  preg* dx = reg_preg(R_EDX);
  emit(IC_MOV, 0, OK_REG, dx, OK_REG, nullptr, a, 0);
  last()->size = 2;
  flag_last(kFar16);
  emit(IC_SHL, 0, OK_REG, a, OK_IMM, nullptr, nullptr, 16);
  flag_last(kFar16);
  emit(IC_MOV, 0, OK_REG, a, OK_BASE_DISP, nullptr, esp(), f->param_bytes + 4);
  last()->size = 2;
  flag_last(kFar16);
  preg* flat = call_in_eax(RT_SEL_TO_FLAT, a, 0x1840);
  at.kind = OK_BASE;
  at.base = flat;
  emit_to_desc(IC_FST, OK_REG, x, at, size);
  flag_last(kFar16);
  // Back to the 16-bit stack: SS (kept in DX) and the saved BP.
  emit(IC_MOV, 0, OK_REG, frame_base(), OK_BASE, nullptr, esp(), 0);
  last()->size = 2;
  flag_last(kFar16);
  emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, dx, 0);
  last()->size = 2;
  flag_last(kFar16);
  push(frame_base(), kFar16);
  emit(IC_LSS, 0, OK_REG, esp(), OK_BASE, nullptr, esp(), 0);
  flag_last(kFar16);
  return true;
}

void far16_exit(symbol* f, il_node* node) {
  uint8_t result = result_type(f);
  int32_t size = f->type_rec != nullptr ? f->type_rec->words[1] : 0;
  bool integer = result == 1 || result == 2 || result == 4 || result == 5 || result == 6 || result == 14 ||
                 result == 16 || result == 21 || result == 22;
  bool restored = false;
  if (result == 11) {
    // 16-byte results have no place the 16-bit caller reads.
    if (size != 4 && size != 8) il_fatal(KQCALL2, 6, node->line);
    restored = far16_float_result(f, node, static_cast<uint8_t>(size));
  } else if (integer && size == 4) {
    preg* x = node->form == 7 && node->aux != 0 ? reinterpret_cast<preg*>(node->aux) : reg_preg(R_EAX);
    preg* edx = reg_preg(R_EDX);
    emit(IC_SHLD, 0, OK_REG, edx, OK_REG, nullptr, x, 0);
    last()->imm2 = 16;
    flag_last(kFar16);
  }
  if (!restored) {
    preg* s = reg_preg(R_ECX);
    emit(IC_XOR, 0, OK_REG, s, OK_REG, nullptr, s, 0);
    flag_last(kFar16);
    emit(IC_MOV, 0, OK_REG, s, OK_BASE, nullptr, esp(), 0);
    last()->size = 2;
    flag_last(kFar16);
    emit(IC_MOV, 0, OK_REG, frame_base(), OK_BASE_DISP, nullptr, esp(), 2);
    last()->size = 2;
    flag_last(kFar16);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_REG, nullptr, frame_base(), 0);
    last()->size = 2;
    flag_last(kFar16);
    push(s, kFar16);
    emit(IC_LSS, 0, OK_REG, esp(), OK_BASE, nullptr, esp(), 0);
    flag_last(kFar16);
  }
  db(0x66);
  pop(fixed_pregs[FP_ES], kFar16Segment);
  db(0x66);
  pop(fixed_pregs[FP_DS], kFar16Segment);
  db(0x66);
  pop(frame_base(), kFar16);
  db(0x66);
  bool pops = f->linkage == 8 && far16_arg_bytes != 0;
  emit(IC_RETF, 0, OK_NONE, nullptr, pops ? OK_IMM : OK_NONE, nullptr, nullptr, pops ? far16_arg_bytes : 0);
  flag_last(kFar16);
}

}  // namespace

void lay_out_params_ahead(symbol* f) {
  if (f == nullptr || f == current_function || param_orders.count(f) != 0) return;
  // The entry has not come: the parameter symbols in the order of their
  // numbers stand for the declarations.
  std::vector<symbol*> params;
  for (int32_t n = 1; n <= symbol_table.highest && n < symbol_table.capacity && params.size() < 256; ++n) {
    symbol* p = symbol_table.entries[n];
    if (p != nullptr && p->owner == f && p->storage_class == 2 && (p->flags & SYM_MEMBER) == 0) params.push_back(p);
  }
  lay_out_in_order(f, params);
  param_orders.emplace(f, std::move(params));
}

void entry_exit_reset() {
  param_orders.clear();
  std::free(entry_table);
  std::free(exit_table);
  entry_table = nullptr;
  exit_table = nullptr;
  entry_table_capacity = exit_table_capacity = 4;
  entry_table_count = exit_table_count = -1;
  entry_exit_state = {};
  home_area_max = 0;
  al_count_variable = nullptr;
  last_started = nullptr;
  far16_arg_bytes = 0;
}

int gen_no_code(il_node*) { return 0; }

int gen_prolog(il_node* node) {
  if (debug_calls.prolog_done != nullptr) debug_calls.prolog_done(node->sym);
  ensure_tables();
  symbol* entry = node->sym;
  if (entry == nullptr) il_fatal(MOD_NONE, 6, __LINE__);
  symbol* f = entry;
  const bool further = node->opcode != il_op::function_entry;
  if (!further) {
    // The home area of register-only calls belongs to the function: a
    // further entry keeps what the calls before it reserved.
    home_area_max = 0;
    nested_begin_function();
    current_function = f;
    lay_out_params(node, f);
    results_begin_function(f);
  } else {
    // A further entry point builds the frame of the function whose code it
    // enters: its registers, areas, parameters and exits are that
    // function's. Its callers pass arguments, expect registers kept and
    // take the result by the entry's own linkage, nesting level and result
    // type, which must be the function's (a result they do not take aside).
    f = current_function;
    const type_record* er = entry->type_rec;
    const type_record* fr = f != nullptr ? f->type_rec : nullptr;
    // A result left in registers a caller taking none may ignore; one
    // built through a hidden address (which moves the parameters up a
    // word) or left on the x87 stack it may not.
    const uint8_t f_result = fr != nullptr ? fr->type : 16;
    const bool result_aside = f_result != 3 && f_result != 9 && f_result != 10 && f_result != 11 &&
                              f_result != 13 && f_result != 23 && f_result != 37;
    const bool same_result = (er == nullptr || er->type == 16) ? result_aside
                             : fr != nullptr && er->type == fr->type && er->words[1] == fr->words[1];
    // Linkage 1: how a caller passes the arguments follows the callee's
    // variable-argument marking and its count of fixed arguments.
    auto varargs = [](const symbol* s) { return (s->stream_flags & SF_VARARGS) && !(s->stream_flags & SF_VARARGS_OFF); };
    const bool same_arguments =
        f == nullptr || f->linkage != 1 || (varargs(entry) == varargs(f) && entry->call_info == f->call_info);
    if (f == nullptr || (entry->entry_owner != nullptr && entry->entry_owner != f) || entry->linkage != f->linkage ||
        entry->frame_words != f->frame_words || !same_result || !same_arguments)
      il_fatal(KQCALL2, 6, node->line);
  }
  const linkage_row& row = function_linkage(f);

  emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, entry->align);
  if (entry->stream_flags & SF_LABEL_ENTRY) emit_label(entry);
  else emit_simple(IC_PROC_START, OK_NONE, nullptr, entry, nullptr, 0);

  if (options[104] != 0) {
    if (f->linkage == 7 || f->linkage == 8) call_runtime(RT_HOOK16, IC_CALLF, INSN_FAR16);
    else if (f->linkage == 1 && (f->stream_flags & SF_VARARGS) && !(f->stream_flags & SF_VARARGS_OFF))
      call_runtime(RT_HOOK_VA);
    else call_runtime(RT_HOOK32);
  }
  if (f->frame_words > 32) il_fatal(KQCALL2, 8, node->line);

  if (f->linkage == 7 || f->linkage == 8) far16_entry(f, node);

  if (f->function_flags & FF_THUNK_PROLOG) {
    push_imm(f->param_bytes + 8);
    push_imm(f->param_bytes + f->arg16_bytes + 80 + options[107]);
    call_runtime(RT_THUNK);
  }

  grow_table(entry_table, entry_table_count, entry_table_capacity);
  entry_record& en = entry_table[entry_table_count];
  en = {};
  en.frame_push = push(frame_base());
  mov(frame_base(), esp());

  int setup = 2;
  if (f->handler_area != nullptr) {
    symbol* handler = stream_symbol(f->handler_area[0]);
    symbol* variable = stream_symbol(f->handler_area[1]);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, handler, nullptr, 0);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    last()->size = 4;
    emit(IC_MOV, 1, OK_REG, esp(), OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    push_imm(variable != nullptr ? variable->offset : 0);
    setup = 8;
  }
  if (f->exception_area != 0) {
    symbol* handler = stream_symbol(static_cast<int32_t>(f->exception_area));
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ADDR, handler, nullptr, 0);
    emit(IC_PUSH, 0, OK_NONE, nullptr, OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    last()->size = 4;
    emit(IC_MOV, 1, OK_REG, esp(), OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    setup += 5;
  }
  entry_exit_state.setup_count = static_cast<uint8_t>(setup);

  en.frame_sub = esp_adjust(IC_SUB, (f->frame_or_next + 3) & ~3);
  en.frame_sub->flags |= INSN_FRAME;

  int pushes = 0;
  for (int i = 0; i < 6 && row.saved[i] != 0; ++i) {
    insn* in = push(reg_preg(row.saved[i]));
    if (pushes++ == 0) en.first_save = in;
  }
  entry_exit_state.saved_pushes = static_cast<uint8_t>(pushes);

  if (segment_saves(f)) {
    push(fixed_pregs[FP_DS], INSN_NO_OPSIZE);
    push(fixed_pregs[FP_ES], INSN_NO_OPSIZE);
    preg* t;
    if (f->linkage == 1) {
      // The first integer argument register the parameters leave free; a
      // variable argument list may bring values in all three.
      bool variadic = (f->stream_flags & SF_VARARGS) && !(f->stream_flags & SF_VARARGS_OFF);
      int n = variadic ? 3 : register_param_summary;
      t = n < 6 - pushes && row.int_args[n] != 0 ? reg_preg(row.int_args[n], SC_16)
                                                 : reg_preg(row.saved[pushes > 0 ? pushes - 1 : 0], SC_16);
    } else if (f->linkage == 4 && (f->function_flags & FF_READS_AL)) {
      t = reg_preg(R_EDX, SC_16);
    } else {
      t = new_preg(SC_16);
    }
    emit(IC_MOV, 0, OK_REG, t, OK_ADDR, nullptr, nullptr, 0);
    last()->flags |= INSN_16BIT;
    mov(fixed_pregs[FP_DS], t, INSN_16BIT);
    mov(fixed_pregs[FP_ES], t, INSN_16BIT);
  }

  // One AL-count variable per function: every entry stores its caller's
  // count there, so that a read after a further entry finds the count of
  // whichever entry was taken.
  if (!further) al_count_variable = nullptr;
  if (f->linkage == 4 && (f->function_flags & FF_READS_AL)) {
    if (al_count_variable == nullptr) al_count_variable = new_temp_local(6, 1, f);
    preg* al = reg_preg(R_EAX, SC_8);
    emit(IC_MOV, 1, OK_REG, al, OK_BASE_DISP, nullptr, frame_base(), al_count_variable->offset);
    last()->size = 1;
  }

  if ((f->stream_flags & SF_VARARGS) && !(f->stream_flags & SF_VARARGS_OFF) && f->linkage == 1) variadic_spill(f);
  if (further) nested_further_entry();
  return 0;
}

void emit_exit_restore() {
  ensure_tables();
  symbol* f = current_function;
  if (f == nullptr) il_fatal(MOD_NONE, 6, __LINE__);
  const linkage_row& row = function_linkage(f);
  emit_simple(IC_MARKER, OK_NONE, nullptr, nullptr, nullptr, 0);

  grow_table(exit_table, exit_table_count, exit_table_capacity);
  exit_record& ex = exit_table[exit_table_count];
  ex = {};

  if (segment_saves(f)) {
    pop(fixed_pregs[FP_ES], INSN_NO_OPSIZE);
    pop(fixed_pregs[FP_DS], INSN_NO_OPSIZE);
  }
  int saved = 0;
  while (saved < 6 && row.saved[saved] != 0) ++saved;
  for (int i = saved - 1; i >= 0; --i) {
    insn* in = pop(reg_preg(row.saved[i]));
    if (i == saved - 1) ex.first_restore = in;
  }

  int count = 0;
  if (f->exception_area != 0) {
    ex.frame_release = esp_adjust(IC_ADD, (f->frame_or_next + 3) & ~3);
    ex.frame_release->flags |= INSN_FRAME;
    emit(IC_POP, 0, OK_NONE, nullptr, OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    last()->size = 4;
    count += 3;
  }
  if (f->handler_area != nullptr) {
    insn* add = esp_adjust(IC_ADD, f->exception_area != 0 ? 8 : f->frame_or_next + 4);
    if (f->exception_area == 0) {
      ex.frame_release = add;
      add->flags |= INSN_FRAME;
    }
    emit(IC_POP, 0, OK_NONE, nullptr, OK_ABS_MEM, nullptr, nullptr, 0);
    last()->seg_override = R_FS;
    last()->size = 4;
    count += 3;
  }
  if (options[77] == 3) {
    emit_simple(IC_LEAVE, OK_NONE, nullptr, nullptr, nullptr, 0);
    if (ex.frame_release == nullptr) ex.frame_release = last();
    count += 1;
  } else {
    insn* restore = mov(esp(), frame_base());
    if (ex.frame_release == nullptr) ex.frame_release = restore;
    pop(frame_base());
    count += 2;
  }
  entry_exit_state.exit_count = static_cast<uint8_t>(count);
}

int gen_return(il_node* node) {
  symbol* f = current_function;
  if (f == nullptr) il_fatal(MOD_NONE, 6, __LINE__);
  const linkage_row& row = function_linkage(f);
  emit_exit_restore();

  if (f->function_flags & FF_THUNK_PROLOG) pop(esp());

  insn* ret;
  if (f->linkage == 7 || f->linkage == 8) {
    far16_exit(f, node);
    ret = last();
  } else if (row.caller_pops == 1) {
    emit_simple(IC_RET, OK_NONE, nullptr, nullptr, nullptr, 0);
    ret = last();
  } else {
    int32_t p = f->param_bytes;
    if (p > 65535) {
      // RET n removes at most 65,535 bytes: the return address moves above
      // the parameters and ADD ESP releases them.
      preg* ecx = reg_preg(R_ECX);
      emit(IC_MOV, 0, OK_REG, ecx, OK_BASE, nullptr, esp(), 0);
      emit(IC_MOV, 1, OK_REG, ecx, OK_BASE_DISP, nullptr, esp(), p);
      if (f->linkage == 14) {
        preg* ecx2 = reg_preg(R_ECX);
        emit(IC_MOV, 0, OK_REG, ecx2, OK_BASE_DISP, nullptr, esp(), 4);
        emit(IC_MOV, 1, OK_REG, ecx2, OK_BASE_DISP, nullptr, esp(), p + 4);
      }
      esp_adjust(IC_ADD, p);
      p = 0;
    }
    emit(f->linkage == 14 ? IC_RETF : IC_RET, 0, OK_NONE, nullptr, p != 0 ? OK_IMM : OK_NONE, nullptr, nullptr, p);
    ret = last();
  }
  if (node->form == 7 && node->aux != 0) {
    auto* value = reinterpret_cast<preg*>(node->aux);
    // A linkage that names no integer result register (17, which keeps all
    // six for its caller) returns no integer value: taken to EAX at the
    // RET, it would push the saved EAX's restore into another register,
    // whose caller's value would be lost. A floating value still goes back
    // in ST(0), where its caller takes it.
    if (value->reg_class != SC_X87 && row.result == 0) return 0;
    implicit_operands* ops = new_operand(ret);
    // Each slot is a use: the allocator counts it down at the return, so an
    // uncounted one would free the value's register at its previous use.
    ops->slot[value->reg_class == SC_X87 ? 6 : 0] = value;
    ++value->use_count;
    if (node->side != nullptr && node->side->word[3] != 0) {
      // A second floating value, left in ST(1), goes in slot 7.
      auto* second = reinterpret_cast<preg*>(node->side->word[3]);
      ops->slot[second->reg_class == SC_X87 ? 7 : 1] = second;
      ++second->use_count;
    }
  }
  return 0;
}

void emit_function_start(int from_node) {
  if (from_node != 0 && debug_calls.end_block != nullptr) debug_calls.end_block();
  symbol* f = current_function;
  if (f == nullptr || f == last_started) return;
  emit(IC_FUNC_ENTRY, 0, OK_NONE, nullptr, OK_NONE, f, nullptr, 0);
  // One field serves both: the 16-bit entry's offset for linkages 7 and 8.
  if (f->linkage == 7 || f->linkage == 8) last()->dest_value = f->offset;
  last_started = f;
}

int gen_function_start(il_node*) {
  emit_function_start(1);
  return 0;
}
