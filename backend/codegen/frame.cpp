// Frame finishing: after register allocation, the frame's final size and
// the registers really used are known. Drops the automatic area when no
// automatic variable is addressed, drops saves of registers never used,
// sets the frame size into the allocation and release instructions, adds
// the home area of register arguments, restores ESP at exits of functions
// that allocate stack dynamically, merges stack adjustments, turns the frame
// base into EBP, and estimates every instruction's size and every code
// label's offset for the encoder.
//
// Size estimates are never smaller than what the encoder emits: an ALIGN
// counts its largest padding and a segment override counts its byte.
#include <vector>

#include "codegen/codegen.h"
#include "codegen/insn_props.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"

const uint8_t operand_size[6][OPERAND_KIND_COUNT] = {
    {0, 4, 4, 5, 4, 1, 2, 6, 6, 2, 6, 6, 2, 6, 6, 6, 6},
    {4, 8, 8, 9, 8, 5, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 10},
    {4, 8, 8, 9, 8, 5, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 10},
    {4, 8, 8, 9, 8, 5, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 10},
    {5, 9, 9, 9, 9, 5, 6, 10, 10, 6, 10, 10, 6, 10, 10, 10, 10},
    {1, 5, 5, 5, 5, 1, 1, 5, 5, 2, 6, 6, 2, 6, 6, 6, 6},
};

int32_t size_estimate_total = 0;
int32_t current_code_offset = 0;

namespace {

constexpr uint32_t SF_KEEP_SAVES = 1u << 10;
constexpr uint16_t FF_NO_PARAM_ADDRESSED = 1u << 2;
constexpr uint16_t FF_THUNK_PROLOG = 1u << 12;
constexpr uint8_t UF_DYNAMIC_STACK = 1u << 7;
constexpr uint32_t INSN_FAR_CALL16 = 1u << 15;
constexpr uint8_t kCodeLabelClass = 92;

bool is_reg16(uint8_t r) { return r < REG_CODE_COUNT && reg_size_class[r] == SC_16; }

bool is_esp_adjust(const insn* in) {
  return in != nullptr && (in->code == IC_ADD || in->code == IC_SUB) && in->dir == 0 && in->dkind == OK_REG &&
         in->dest_reg == R_ESP && in->skind == OK_IMM;
}

// The PUSH of the frame base that an entry begins with.
bool is_entry_frame_push(const insn* in) {
  for (int i = 0; i <= entry_table_count; ++i)
    if (entry_table[i].frame_push == in) return true;
  return false;
}

bool segment_saves(const symbol* f) { return options[118] != 0 && f->storage_class == 9; }

// The register a saved-register PUSH or POP names.
uint8_t pushed_register(const insn* in) { return in->skind == OK_REG ? in->src_reg : in->dest_reg; }

insn* following(insn* in, int steps) {
  for (int i = 0; i < steps && in != nullptr; ++i) in = in->next;
  return in;
}

void make_push_eax(insn* in) {
  in->code = IC_PUSH;
  in->dkind = OK_NONE;
  in->dest_reg = 0;
  in->dest = nullptr;
  in->skind = OK_REG;
  in->src_reg = R_EAX;
  in->base = nullptr;
  in->imm = 0;
}

}  // namespace

int8_t estimate_size(const insn& in) {
  int size = 0;
  if (in.dkind < 6 && in.skind < OPERAND_KIND_COUNT) size += operand_size[in.dkind][in.skind];
  if (in.code == IC_ALIGN) {
    // The largest padding, not the directive's nominal length.
    size = in.imm > 1 ? in.imm - 1 : 0;
    return static_cast<int8_t>(size > 127 ? 127 : size);
  }
  size += insn_props[in.code].opcode_length;
  if (in.imm2 != 0) size += 4;
  bool has_base = in.skind < OPERAND_KIND_COUNT && (operand_kind_props[in.skind] & OKP_REGISTER) != 0;
  if (in.skind >= OK_BASE && in.skind <= OK_BASE_SYM && in.src_reg == R_ESP) ++size;
  if ((in.skind == OK_BASE || in.skind == OK_BI || in.skind == OK_BI2) && in.src_reg == R_EBP) ++size;
  if (in.size == 2 || (in.dkind == OK_REG && is_reg16(in.dest_reg)) || (has_base && is_reg16(in.src_reg))) ++size;
  if (in.code == IC_CALLF && (in.flags & INSN_FAR_CALL16)) size += 2;
  if (in.seg_override != 0) ++size;
  if (size < 0) size = 0;
  return static_cast<int8_t>(size > 127 ? 127 : size);
}

void finish_frame() {
  symbol* f = current_function;
  if (f == nullptr) return;
  int32_t e = f->frame_or_next;
  size_estimate_total = 0;

  // Frame references of 32-bit code, and the registers that the function's
  // callees change: a call of a linkage that does not keep a register the
  // function's own linkage keeps changes it as surely as the function's own
  // code would, so its save must stay.
  bool automatic_addressed = false, no_param_addressed = true;
  bool changed_by_call[7] = {};
  for (insn* in = chain_head; in != nullptr; in = in->next) {
    if (in->code == IC_CALL || in->code == IC_CALLF) {
      const linkage_row& callee = function_linkage(in->skind == OK_LABEL ? in->node : in->dest_sym);
      for (int r = 1; r <= 6; ++r)
        if (callee.kept[r - 1] == 0) changed_by_call[r] = true;
    }
    if (in->skind >= OK_BASE_DISP && in->skind < OPERAND_KIND_COUNT &&
        (operand_kind_props[in->skind] & OKP_REGISTER) && !(in->flags & INSN_16BIT) &&
        in->src_reg == R_FRAME) {
      if (in->imm < 0) automatic_addressed = true;
      else no_param_addressed = false;
    }
    // The frame base handed out as a value (a static link, a display entry,
    // an entry value): nested functions address this frame's locals.
    if (in->skind == OK_REG && in->src_reg == R_FRAME && !(in->dkind == OK_REG && in->dest_reg == R_ESP) &&
        !is_entry_frame_push(in))
      automatic_addressed = true;
  }
  if (no_param_addressed) f->function_flags |= FF_NO_PARAM_ADDRESSED;
  else f->function_flags &= static_cast<uint16_t>(~FF_NO_PARAM_ADDRESSED);
  if (!automatic_addressed && !(f->stream_flags & SF_FRAME_AREA)) f->frame_or_next = e = 0;

  // Saves of registers that only the pushes and pops used.
  int entries = entry_table_count + 1, exits = exit_table_count + 1;
  int n = entry_exit_state.saved_pushes;
  std::vector<bool> drop(static_cast<size_t>(n), false);
  int kept = 0;
  if (entries > 0) {
    insn* push = entry_table[0].first_save;
    for (int k = 0; k < n && push != nullptr; ++k, push = push->next) {
      uint8_t u = pushed_register(push);
      int64_t c = u < REG_CODE_COUNT ? reg_uses[u] : 0;
      if (u == R_ESI && (f->linkage == 7 || f->linkage == 8)) --c;
      bool changed = u <= 6 && changed_by_call[u];
      drop[static_cast<size_t>(k)] = c == entries + exits && !changed && !(f->stream_flags & SF_KEEP_SAVES);
      if (!drop[static_cast<size_t>(k)]) ++kept;
    }
  }
  int s = kept + (segment_saves(f) ? 2 : 0);

  for (int i = 0; i < entries; ++i) {
    entry_record& en = entry_table[i];
    insn* a = en.frame_sub;
    if (home_area_max != 0) {
      insn* after = en.first_save != nullptr ? following(en.first_save, n - 1) : en.frame_sub;
      if (after != nullptr && en.first_save != nullptr && segment_saves(f)) after = following(after, 2);
      if (after == nullptr) after = en.frame_push->next;
      a = insert_allocated_after(after, IC_SUB, 0, OK_REG, R_ESP, OK_IMM, nullptr, 0, home_area_max);
    }
    if ((f->function_flags & FF_THUNK_PROLOG) && en.frame_push != nullptr) {
      insn* count = en.frame_push->prev != nullptr ? en.frame_push->prev->prev : nullptr;
      if (count != nullptr) count->imm += e;
    }
    if (en.frame_sub != nullptr) {
      if (e == 0) {
        if (a == en.frame_sub) a = nullptr;
        remove_insn(en.frame_sub);
        en.frame_sub = nullptr;
      } else {
        en.frame_sub->imm = e;
        probe_frame(en.frame_sub->prev, e);
      }
    }
    insn* push = en.first_save;
    for (int k = 0; k < n && push != nullptr; ++k) {
      insn* next = push->next;
      if (drop[static_cast<size_t>(k)]) remove_insn(push);
      push = next;
    }
    if (a != nullptr && (a->code == IC_ADD || a->code == IC_SUB)) merge_stack_adjustments(a);
  }

  for (int j = 0; j < exits; ++j) {
    exit_record& ex = exit_table[j];
    insn* first_pop = ex.first_restore;
    // The first instruction of the restore sequence: POP ES when the
    // segment registers were saved, else the first saved-register POP.
    insn* restore_start = first_pop;
    if (restore_start != nullptr && segment_saves(f)) restore_start = restore_start->prev->prev;
    if (restore_start == nullptr) restore_start = ex.frame_release;
    if ((f->usage_flags & UF_DYNAMIC_STACK) && is_esp_adjust(restore_start->prev) &&
        restore_start->prev->code == IC_ADD)
      remove_insn(restore_start->prev);
    insn* p = restore_start->prev;
    if (f->usage_flags & UF_DYNAMIC_STACK) {
      int32_t d = -(4 * s + e + (f->exception_area != 0 ? 8 : 0) + (f->handler_area != nullptr ? 12 : 0));
      insn* lea = insert_allocated_after(p, IC_LEA, 0, OK_REG, R_ESP, OK_BASE_DISP, nullptr, R_EBP, d);
      lea->flags |= INSN_FRAME;
      p = lea;
    }
    insn* b = nullptr;
    if (home_area_max != 0) {
      b = insert_allocated_after(p, IC_ADD, 0, OK_REG, R_ESP, OK_IMM, nullptr, 0, home_area_max);
      b->flags |= INSN_FRAME;
    }
    insn* pop = first_pop;
    for (int k = 0; k < n && pop != nullptr; ++k) {
      insn* next = pop->next;
      if (drop[static_cast<size_t>(n - 1 - k)]) remove_insn(pop);
      pop = next;
    }
    if (b == nullptr && ex.frame_release != nullptr && ex.frame_release->code != IC_LEAVE) b = ex.frame_release;
    if (ex.frame_release != nullptr && ex.frame_release->code == IC_ADD)
      ex.frame_release->imm = e + (f->handler_area != nullptr && f->exception_area == 0 ? 4 : 0);
    if (b != nullptr && (b->code == IC_ADD || b->code == IC_SUB)) merge_stack_adjustments(b);
  }

  // The frame base is EBP (BP in 16-bit code).
  for (insn* in = chain_head; in != nullptr; in = in->next) {
    if (in->skind < OPERAND_KIND_COUNT && (operand_kind_props[in->skind] & OKP_REGISTER)) {
      if (in->src_reg == R_FRAME) in->src_reg = R_EBP;
      else if (in->src_reg == R_FRAME16) in->src_reg = R_BP;
    }
    if (in->dkind == OK_REG) {
      if (in->dest_reg == R_FRAME) in->dest_reg = R_EBP;
      else if (in->dest_reg == R_FRAME16) in->dest_reg = R_BP;
    }
  }

  // Size estimates and label offsets.
  for (insn* in = chain_head; in != nullptr; in = in->next) {
    if (options[77] == 5 && in->code == IC_SUB && in->dkind == OK_REG && in->dest_reg == R_ESP &&
        in->skind == OK_IMM && in->imm == 4 && !(in->flags & (INSN_KEEP_SUB | INSN_16BIT)))
      make_push_eax(in);
    if (in->code == IC_LABEL && in->node != nullptr && in->node->storage_class == kCodeLabelClass)
      in->node->param_bytes = size_estimate_total + current_code_offset;
    while (in->next != nullptr && in->next->code == IC_MARKER) {
      insn* marker = in->next;
      if (marker == function_last) function_last = in;
      in->next = marker->next;
      if (marker->next != nullptr) marker->next->prev = in;
    }
    in->size_estimate = estimate_size(*in);
    size_estimate_total += in->size_estimate;
  }
}
