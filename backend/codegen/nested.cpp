// Nested frames and dynamic stack allocation: the display of outer frame
// bases built at a nested function's entry, the frame base of an enclosing
// function for addressing its variables, the dynamic allocation of stack
// bytes, and the stack-page probes of large allocations and frames.
#include <cstdlib>
#include <cstring>

#include "codegen/codegen.h"
#include "codegen/linkage.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/symbols.h"

namespace {

[[noreturn]] void fail(int message, uint32_t line, int module = KQCALL2) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();  // not reached: severity 16 ends the run
}

constexpr int kLevels = 32;
symbol* display_slots[kLevels] = {};
bool display_needed[kLevels] = {};
preg* outer_cache[kLevels] = {};
int largest_distance = 0;
bool far_distance_noted = false;

preg* esp() { return fixed_pregs[FP_ESP]; }
preg* frame_base() { return fixed_pregs[FP_FRAME]; }

constexpr uint32_t kOuterFrameFlag = 0x1000;

// The stores of a probe sequence: one byte at each page from the first
// offset o0 down to the first offset at or below -n.
template <class Store>
void probe_offsets(int32_t n, Store store) {
  int32_t rest = n % 4096;
  int32_t o = (rest == 0 ? 0 : 4096 - rest) - 4096;
  for (;; o -= 4096) {
    store(o);
    if (o <= -n) break;
  }
}

void byte_store_at_esp(int32_t offset) {
  emit(IC_MOV, 1, OK_IMM, 0, OK_BASE_DISP, nullptr, esp(), offset);
  function_last->size = 1;
}

}  // namespace

// The static link lies above G's parameters (a function nested in G and
// generated before G needs G's parameters laid out), or below them for a
// function with a variable argument list.
int32_t static_link_offset(symbol* g) {
  if (static_link_below_params(g)) return param_area_offset(g) - 4;
  lay_out_params_ahead(g);
  if (g->param_bytes != 0) return g->param_bytes + 4 + (g->linkage == 14 ? 4 : 0);
  return param_area_offset(g) - 4;
}

symbol* display_slot(int distance) {
  if (distance < 0 || distance >= kLevels) return nullptr;
  return display_slots[distance];
}

int gen_display(il_node* x) {
  symbol* f = current_function;
  if (f == nullptr) fail(6, __LINE__);
  int d = f->frame_words - x->value;
  if (d >= kLevels) fail(6, __LINE__);
  if (d > largest_distance) largest_distance = d;
  if (d > 1) far_distance_noted = true;
  if (d >= 0) display_needed[d] = true;
  if (d == 0) {
    if (far_distance_noted) {
      far_distance_noted = false;
      preg* p = new_preg(SC_32);
      emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), static_link_offset(f));
      symbol* g = f->owner;
      for (int i = 2; i <= largest_distance; ++i) {
        if (g == nullptr) fail(6, __LINE__);
        emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, p, static_link_offset(g));
        g = g->owner;
        if (display_needed[i]) {
          // A display made again at a further entry fills the slots the
          // function's entry made: code after either entry reads them.
          symbol* slot = display_slots[i] != nullptr ? display_slots[i] : new_temp_local(4, 4, f);
          display_slots[i] = slot;
          emit(IC_MOV, 1, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), slot->offset);
        }
      }
    }
    largest_distance = 0;
  }
  return 0;
}

preg* frame_base_at_distance(int d, int module) {
  symbol* f = current_function;
  if (f == nullptr) fail(6, __LINE__, module);
  if (d <= 0) return frame_base();
  if (d >= kLevels) fail(6, __LINE__, module);
  if (outer_cache[d] != nullptr) return outer_cache[d];
  preg* p = new_preg(SC_32);
  p->preg_flags |= kOuterFrameFlag;
  if (d == 1) {
    emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), static_link_offset(f));
  } else {
    if (display_slots[d] == nullptr) fail(10, __LINE__, module);
    emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), display_slots[d]->offset);
  }
  outer_cache[d] = p;
  return p;
}

preg* outer_frame_base(const symbol* v) {
  const symbol* f = current_function;
  const symbol* o = v->owner;
  if (o != nullptr && (v->flags & 1u) && o->owner != nullptr) o = o->owner;
  if (f == nullptr || o == nullptr) fail(6, __LINE__);
  return frame_base_at_distance(f->frame_words - o->frame_words, KQCALL2);
}

int gen_stack_alloc(il_node* a) {
  il_node* s = a->ops[0];
  bool probing = options[112] != 0;
  if (s->opcode == il_op::int_constant && s->result == 0) {
    int32_t size = s->value;
    if (size < 0) fail(6, __LINE__);
    int32_t n = (size + 3) & ~3;
    int32_t pending = take_pending_arg_pop();
    if (n <= pending) {
      if (pending - n != 0) emit(IC_ADD, 0, OK_REG, esp(), OK_IMM, nullptr, nullptr, pending - n);
      if (s->uses > 0) --s->uses;
      set_node_result(a, esp());
      return static_cast<int>(a->result);
    }
    n -= pending;
    if (probing && n > 0x3000) {
      preg* q = new_preg(SC_32);
      int32_t rest = n % 4096;
      if (rest == 0) emit(IC_XOR, 0, OK_REG, q, OK_REG, nullptr, q, 0);
      else emit(IC_MOV, 0, OK_REG, q, OK_IMM, nullptr, nullptr, 4096 - rest);
      symbol* loop = label_symbol(0, 1);
      loop->storage_class = 92;
      emit_label(loop);
      emit(IC_SUB, 0, OK_REG, q, OK_IMM, nullptr, nullptr, 4096);
      emit(IC_MOV, 1, OK_IMM, 0, OK_BI, nullptr, esp(), 0);
      set_index(q, 1);
      function_last->size = 1;
      emit(IC_CMP, 0, OK_REG, q, OK_IMM, nullptr, nullptr, -n);
      emit(IC_JG, 0, OK_NONE, nullptr, OK_LABEL, loop, nullptr, 0);
      emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
      implicit_operands* live = new_operand(function_last);
      live->slot[0] = q;
      ++q->use_count;
    } else if (probing && n > 0) {
      probe_offsets(n, byte_store_at_esp);
    }
    if (n > 0) emit(IC_SUB, 0, OK_REG, esp(), OK_IMM, nullptr, nullptr, n);
    if (s->uses > 0) --s->uses;
    set_node_result(a, esp());
    return static_cast<int>(a->result);
  }
  flush_arg_pop();
  preg* v = evaluate(s);
  preg* r = v;
  if (v->reg_class != SC_32) {
    r = class_change_copy(v->reg_class, SC_32, s->type, v);
  } else if (s->uses > 1 || (v->preg_flags & (PF_FIXED | PF_STATIC))) {
    r = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, r, OK_REG, nullptr, v, 0);
  }
  emit(IC_ADD, 0, OK_REG, r, OK_IMM, nullptr, nullptr, 3);
  emit(IC_AND, 0, OK_REG, r, OK_IMM, nullptr, nullptr, -4);
  if (probing) {
    // q starts at the distance from the allocation's bottom up to the next
    // page boundary: 0 when the size is a multiple of a page.
    preg* q = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, q, OK_REG, nullptr, r, 0);
    emit(IC_NEG, 0, OK_REG, q, OK_NONE, nullptr, nullptr, 0);
    emit(IC_AND, 0, OK_REG, q, OK_IMM, nullptr, nullptr, 4095);
    preg* m = new_preg(SC_32);
    emit(IC_MOV, 0, OK_REG, m, OK_REG, nullptr, r, 0);
    emit(IC_NEG, 0, OK_REG, m, OK_NONE, nullptr, nullptr, 0);
    symbol* loop = label_symbol(0, 1);
    loop->storage_class = 92;
    emit_label(loop);
    emit(IC_SUB, 0, OK_REG, q, OK_IMM, nullptr, nullptr, 4096);
    emit(IC_MOV, 1, OK_IMM, 0, OK_BI, nullptr, esp(), 0);
    set_index(q, 1);
    function_last->size = 1;
    emit(IC_CMP, 0, OK_REG, q, OK_REG, nullptr, m, 0);
    emit(IC_JG, 0, OK_NONE, nullptr, OK_LABEL, loop, nullptr, 0);
    emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
    implicit_operands* live = new_operand(function_last);
    live->slot[0] = q;
    live->slot[1] = m;
    live->slot[2] = r;
    ++q->use_count;
    ++m->use_count;
    ++r->use_count;
  }
  emit(IC_SUB, 0, OK_REG, esp(), OK_REG, nullptr, r, 0);
  if (s->uses > 0) --s->uses;
  set_node_result(a, esp());
  return static_cast<int>(a->result);
}

insn* probe_frame(insn* after, int32_t a) {
  if (options[112] == 0 || a <= 0x800 || after == nullptr) return after;
  insn* at = after;
  if (a <= 0x3000) {
    probe_offsets(a, [&](int32_t o) {
      at = insert_allocated_after(at, IC_MOV, 1, OK_IMM, 0, OK_BASE_DISP, nullptr, R_ESP, o);
      at->size = 1;
    });
    return at;
  }
  // ECX carries an argument of linkage 1; linkages whose callers expect ECX
  // kept (16, 17) save it only after the frame is made, so the loop keeps it
  // itself in both cases.
  bool keeps_ecx = current_function != nullptr &&
                   (current_function->linkage == 1 || function_linkage(current_function).kept[R_ECX - 1] != 0);
  if (keeps_ecx) at = insert_allocated_after(at, IC_PUSH, 0, OK_NONE, 0, OK_REG, nullptr, R_ECX, 0);
  int32_t rest = a % 4096;
  if (rest == 0) at = insert_allocated_after(at, IC_XOR, 0, OK_REG, R_ECX, OK_REG, nullptr, R_ECX, 0);
  else at = insert_allocated_after(at, IC_MOV, 0, OK_REG, R_ECX, OK_IMM, nullptr, 0, 4096 - rest);
  symbol* loop = label_symbol(0, 1);
  loop->storage_class = 92;
  at = insert_label_after(at, loop);
  at = insert_allocated_after(at, IC_SUB, 0, OK_REG, R_ECX, OK_IMM, nullptr, 0, 4096);
  at = insert_allocated_after(at, IC_MOV, 1, OK_IMM, 0, OK_BI, nullptr, R_ESP, 0);
  at->size = 1;
  at->index_reg = R_ECX;
  at->scale = 1;
  at = insert_allocated_after(at, IC_CMP, 0, OK_REG, R_ECX, OK_IMM, nullptr, 0, -a);
  at = insert_allocated_after(at, IC_JG, 0, OK_NONE, 0, OK_LABEL, loop, 0, 0);
  if (keeps_ecx) at = insert_allocated_after(at, IC_POP, 0, OK_REG, R_ECX, OK_NONE, nullptr, 0, 0);
  return at;
}

void nested_further_entry() {
  symbol* f = current_function;
  largest_distance = 0;
  far_distance_noted = false;
  int top = 0;
  for (int i = 2; i < kLevels; ++i)
    if (display_slots[i] != nullptr) top = i;
  if (f == nullptr || top == 0) return;
  // The outer frame bases from the static link this entry received, into
  // the slots the function's entry made.
  preg* p = new_preg(SC_32);
  emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), static_link_offset(f));
  symbol* g = f->owner;
  for (int i = 2; i <= top; ++i) {
    if (g == nullptr) fail(6, __LINE__);
    emit(IC_MOV, 0, OK_REG, p, OK_BASE_DISP, nullptr, p, static_link_offset(g));
    g = g->owner;
    if (display_slots[i] != nullptr) emit(IC_MOV, 1, OK_REG, p, OK_BASE_DISP, nullptr, frame_base(), display_slots[i]->offset);
  }
}

void nested_begin_function() {
  std::memset(display_slots, 0, sizeof display_slots);
  std::memset(display_needed, 0, sizeof display_needed);
  largest_distance = 0;
  far_distance_noted = false;
}

void nested_end_list() { std::memset(outer_cache, 0, sizeof outer_cache); }

void nested_reset() {
  nested_begin_function();
  nested_end_list();
}
