// Pseudo-register records, the fixed pseudo-registers and the per-function
// register state.
#include <cstring>

#include "codegen/insn.h"
#include "codegen/insn_list.h"
#include "codegen/preg.h"
#include "codegen/regalloc.h"
#include "codegen/stack_slots.h"
#include "common/common.h"

namespace {

preg fixed_records[FIXED_PREG_COUNT];
size_class_rec* preg_class = nullptr;
int16_t ascending_number = 11;
int16_t descending_number = -1;

// Row i becomes fixed record i, numbered i + 1, with its row's register as constraint, requested
// register and register; so records take numbers 1 to 10, which is why ascending numbering starts
// at 11.
void init_fixed() {
  struct row {
    uint8_t reg, cls;
    uint32_t flags;
  };
  static constexpr row kRows[FIXED_PREG_COUNT] = {
      {R_FRAME, SC_32, 0x30}, {R_ESP, SC_32, 0x30}, {R_AH, SC_8, 0x38}, {R_BH, SC_8, 0x38},
      {R_CH, SC_8, 0x38},     {R_DH, SC_8, 0x38},   {R_CS, SC_16, 0x8030}, {R_SS, SC_16, 0x8030},
      {R_DS, SC_16, 0x8030},  {R_ES, SC_16, 0x8030}};
  for (int i = 0; i < FIXED_PREG_COUNT; ++i) {
    preg& p = fixed_records[i];
    std::memset(&p, 0, sizeof p);
    p.preg_number = static_cast<int16_t>(i + 1);
    p.constraint = p.requested = p.reg = kRows[i].reg;
    p.reg_class = kRows[i].cls;
    p.preg_flags = kRows[i].flags;
  }
}

void init_reg_table() {
  for (int r = 0; r < REG_CODE_COUNT; ++r) {
    reg_entry& e = reg_table[r];
    e.occupant = nullptr;
    e.reg_class = reg_size_class[r];
    e.cost = 0;
    // Codes 0, 16 (SP), 21 to 24 (unused between DL and AH) and 41 onward (FS, GS and the two
    // frame codes) are never given out; the next line gives those, ESP, the high bytes and every
    // segment code the highest cost.
    bool never = r == 0 || r == 16 || (r >= 21 && r <= 24) || r >= 41;
    e.state = never ? RS_NEVER : RS_FREE;
    if (r == 0 || r == 8 || r == 16 || (r >= 21 && r <= 28) || r >= 37) e.cost = 0xFFFF;
  }
  // The register is occupied by its fixed pseudo-register and marked fixed.
  auto fix = [](int reg, int fixed) {
    reg_table[reg].occupant = fixed_pregs[fixed];
    reg_table[reg].state = RS_FIXED;
  };
  fix(R_ESP, FP_ESP);
  fix(R_AH, FP_AH);
  fix(R_BH, FP_BH);
  fix(R_CH, FP_CH);
  fix(R_DH, FP_DH);
  fix(R_SS, FP_SS);
  fix(R_CS, FP_CS);
  fix(R_DS, FP_DS);
  fix(R_ES, FP_ES);
  // R_FRAME gets its occupant but keeps the never state set above (43 is past 41), so it is never
  // marked fixed.
  reg_table[R_FRAME].occupant = fixed_pregs[FP_FRAME];
  std::memset(reg_uses, 0, sizeof reg_uses);
}

// A zeroed record from the pseudo-register size class, created on first need; a byte-class value
// is byte-restricted from the start.
preg* take_preg(uint8_t cls) {
  if (preg_class == nullptr) preg_class = size_class(sizeof(preg));
  preg* p = take_record<preg>(preg_class);
  std::memset(p, 0, sizeof *p);
  p->reg_class = cls;
  if (cls == SC_8) p->preg_flags |= PF_BYTE;
  return p;
}

}  // namespace

preg* const fixed_pregs[FIXED_PREG_COUNT] = {
    &fixed_records[0], &fixed_records[1], &fixed_records[2], &fixed_records[3], &fixed_records[4],
    &fixed_records[5], &fixed_records[6], &fixed_records[7], &fixed_records[8], &fixed_records[9]};

reg_entry reg_table[REG_CODE_COUNT];
uint32_t reg_uses[REG_CODE_COUNT];
uint8_t alloc_limit = 6;
preg* live_head = nullptr;
preg* live_tail = nullptr;
preg* excluded_head = nullptr;
preg* excluded_tail = nullptr;

void regs_init(int) {
  preg_class = size_class(sizeof(preg));
  stack_slots_init();
  ascending_number = 11;
  descending_number = -1;
  live_head = live_tail = excluded_head = excluded_tail = nullptr;
  alloc_limit = 6;
  init_fixed();
  init_reg_table();
}

// Pushed at the head of the live list; the tail is set only when the list was empty, so it stays
// the first record made. Numbers run 11, 12, and so on.
preg* new_preg(uint8_t cls) {
  preg* p = take_preg(cls);
  if (live_head == nullptr) live_tail = p;
  p->next = live_head;
  live_head = p;
  p->preg_number = ascending_number;
  ascending_number = static_cast<int16_t>(ascending_number + 1);
  return p;
}

// Parameter values go on the excluded list with numbers -1, -2, and so on, apart from the
// ascending numbers of ordinary values.
preg* new_param_preg(uint8_t cls) {
  preg* p = take_preg(cls);
  if (excluded_head == nullptr) excluded_tail = p;
  p->next = excluded_head;
  excluded_head = p;
  p->preg_flags |= PF_EXCLUDED;
  p->preg_number = descending_number;
  descending_number = static_cast<int16_t>(descending_number - 1);
  return p;
}

// A byte-restricted value fits only EAX to EDX (codes 1 to 4). When p is x87, or is unconstrained
// or already bound to reg and fits, p itself is bound. Otherwise a new value q gets the constraint
// and a MOV from p, and callers must use the returned q. For example, a byte value bound to ESI
// gets a non-byte copy.
preg* preg_constrain(preg* p, uint8_t reg) {
  bool fits_class = (reg >= R_EAX && reg <= R_EDX) || !(p->preg_flags & PF_BYTE);
  if (p->reg_class == SC_X87 || ((p->constraint == 0 || p->constraint == reg) && fits_class)) {
    p->constraint = p->requested = reg;
    return p;
  }
  preg* q = new_preg(p->reg_class);
  if (!fits_class) q->preg_flags &= ~PF_BYTE;
  q->constraint = q->requested = reg;
  emit(IC_MOV, 0, OK_REG, q, OK_REG, nullptr, p, 0);
  return q;
}

// The live list is searched from its head; a value not found there is still pushed onto the
// excluded list.
void preg_exclude(preg* p) {
  if (p->preg_flags & PF_EXCLUDED) return;
  if (live_head == p) {
    live_head = p->next;
    if (live_tail == p) live_tail = nullptr;
  } else {
    preg* before = live_head;
    while (before != nullptr && before->next != p) before = before->next;
    if (before != nullptr) {
      before->next = p->next;
      if (live_tail == p) live_tail = before;
    }
  }
  if (excluded_head == nullptr) excluded_tail = p;
  p->next = excluded_head;
  excluded_head = p;
  p->preg_flags |= PF_EXCLUDED;
}

void regs_begin_function(symbol*) {
  alloc_limit = 6;
  reg_table[R_EBP].cost = 0xFFFF;
}

// The chain first..last, linked through next, is spliced onto the size class's free list, so last
// must be reachable from first.
void free_preg_list(preg* first, preg* last) {
  if (first == nullptr) return;
  if (preg_class == nullptr) preg_class = size_class(sizeof(preg));
  last->next = static_cast<preg*>(preg_class->free_head);
  preg_class->free_head = first;
}

// Only the excluded list's records go back to the free list here.
void regs_end_function() {
  release_function_slots();
  free_preg_list(excluded_head, excluded_tail);
  excluded_head = excluded_tail = nullptr;
  std::memset(reg_uses, 0, sizeof reg_uses);
  alloc_limit = 6;
}

void regs_reset() {
  // Nulled so that the next take_preg or free_preg_list makes the size class again.
  preg_class = nullptr;
  ascending_number = 11;
  descending_number = -1;
  for (reg_entry& entry : reg_table) entry = reg_entry{};
  std::memset(reg_uses, 0, sizeof reg_uses);
  alloc_limit = 6;
  live_head = live_tail = excluded_head = excluded_tail = nullptr;
  stack_slots_reset();
  ra::current = ra::walk_on_from = nullptr;
  ra::avoid = 0;
  ra::resumed = false;
}
