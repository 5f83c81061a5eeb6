// Switch statements: the begin, case, leave and end statements, a stack of
// open switches, and the dispatch: a chain of compares emitted after the
// body (behind its last jump), with a running bias so that a range costs one
// subtraction and one unsigned compare. No jump table.
#include <cstdlib>
#include <cstring>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"

namespace {

[[noreturn]] void fail(int module, int message, uint32_t line) {
  ErrSet(module, static_cast<int16_t>(message), SEV_SEVERE, line,
         static_cast<uint16_t>(current_user_line > 0 ? current_user_line : 0));
  std::abort();
}

struct case_entry {
  case_entry* next;
  int32_t low;
  int32_t high;
  symbol* label;
  uint8_t is_range;
};

struct switch_frame {
  preg* selector;
  uint8_t selector_class;  // its class when the switch took it
  symbol* end_label;
  symbol* dispatch_label;
  symbol* default_label;
  case_entry* cases;
  case_entry* last_case;
  bool shares_end;  // the end label is the enclosing switch's
};

switch_frame* frames = nullptr;  // frames[0 .. depth - 1]; the top is frames[depth - 1]
int32_t depth = 0;
int32_t capacity = 0;
size_class_rec* case_class = nullptr;

switch_frame* push_frame() {
  if (depth == capacity) {
    int32_t grown = capacity == 0 ? 4 : capacity + 2;
    auto* bigger = static_cast<switch_frame*>(std::realloc(frames, sizeof(switch_frame) * static_cast<size_t>(grown)));
    if (bigger == nullptr) fail(MOD_NONE, 5, __LINE__);
    frames = bigger;
    capacity = grown;
    if (case_class == nullptr) case_class = size_class(sizeof(case_entry));
  }
  switch_frame* f = &frames[depth++];
  *f = switch_frame{};
  return f;
}

switch_frame* top_frame() {
  if (depth == 0) fail(KQSWTCH, 6, __LINE__);  // a case, leave or end outside a switch
  return &frames[depth - 1];
}

void jump(uint8_t code, symbol* label) { emit(code, 0, OK_NONE, nullptr, OK_LABEL, label, nullptr, 0); }

void align4() { emit_simple(IC_ALIGN, OK_NONE, nullptr, nullptr, nullptr, 4); }

// Directive 161: the selector is live here.
void selector_live(preg* selector) {
  emit(IC_LIVE_SET, 0, OK_NONE, nullptr, OK_NONE, nullptr, nullptr, 0);
  add_implicit(function_last, 0, selector);
}

void test_value(preg* selector, int32_t d) {
  if (d != 0) emit(IC_CMP, 0, OK_REG, selector, OK_IMM, nullptr, nullptr, d);
  else emit(IC_OR, 0, OK_REG, selector, OK_REG, nullptr, selector, 0);
}

void compare_chain(switch_frame& f) {
  int32_t bias = 0;
  for (case_entry* c = f.cases; c != nullptr; c = c->next) {
    if (c->is_range == 0) {
      test_value(f.selector, static_cast<int32_t>(static_cast<uint32_t>(c->low) - static_cast<uint32_t>(bias)));
      jump(IC_JE, c->label);
    } else {
      emit(IC_SUB, 0, OK_REG, f.selector, OK_IMM, nullptr, nullptr,
           static_cast<int32_t>(static_cast<uint32_t>(c->low) - static_cast<uint32_t>(bias)));
      bias = c->low;
      test_value(f.selector, static_cast<int32_t>(static_cast<uint32_t>(c->high) - static_cast<uint32_t>(c->low)));
      jump(IC_JBE, c->label);
    }
  }
  // The whole list back to the free list in one step.
  if (f.cases != nullptr) {
    std::memcpy(&f.last_case->next, &case_class->free_head, sizeof(void*));
    case_class->free_head = f.cases;
  }
  f.cases = f.last_case = nullptr;
}

}  // namespace

int begin_switch(il_node* node) {
  switch_frame* below = depth > 0 ? &frames[depth - 1] : nullptr;
  symbol* shared = below != nullptr && node->sym != nullptr ? below->end_label : nullptr;
  if (node->sym != nullptr && shared == nullptr) fail(KQSWTCH, 6, __LINE__);  // nothing to share with
  switch_frame* f = push_frame();
  f->shares_end = shared != nullptr;
  f->end_label = shared != nullptr ? shared : label_symbol(0, 17);
  il_node* sel = node->ops[0];
  preg* v = evaluate(sel);
  if (sel->uses > 0) --sel->uses;
  // The case values are 32-bit: a narrower selector is extended by its type
  // so that the dispatch compares whole values.
  if (v->reg_class == SC_8 || v->reg_class == SC_16)
    v = class_change_copy(v->reg_class, SC_32, sel->type == 5 ? 5 : 6, v);
  preg* s = preg_constrain(v, R_EAX);
  preg_exclude(s);
  f->selector = s;
  f->selector_class = s->reg_class;
  f->dispatch_label = label_symbol(0, 17);
  jump(IC_JMP, f->dispatch_label);
  align4();
  selector_live(s);
  return 0;
}

int case_label(il_node* node) {
  switch_frame* f = top_frame();
  symbol* label = label_symbol(0, 17);
  switch (node->type) {
    case 1:
      f->default_label = label;
      break;
    case 2:
    case 3: {
      auto* c = take_record<case_entry>(case_class);
      c->next = nullptr;
      c->low = node->value;
      c->high = node->type == 2 ? node->value : node->offset;
      c->label = label;
      c->is_range = node->type == 3 ? 1 : 0;
      if (f->last_case != nullptr) f->last_case->next = c;
      else f->cases = c;
      f->last_case = c;
      break;
    }
    default:
      fail(KQSWTCH, 6, __LINE__);
  }
  emit_label(label);
  return 0;
}

int leave_switch(il_node* node) {
  switch_frame* f = top_frame();
  if (node->sym != nullptr && node->value != 0) {
    // A conditional branch statement that leaves the switch.
    int32_t op = node->value;
    if (op <= 0 || op >= kHandlerCount || (opcode_attrs(op).flags & kOpJump) == 0 ||
        node->nops < opcode_attrs(op).arity)
      fail(KQSWTCH, 6, __LINE__);
    node->opcode = static_cast<uint8_t>(op);
    node->value = 0;
    node->sym = f->end_label;
    if (node->result == 0) node->result = static_cast<uint32_t>(codegen_handlers[op](node));
    return static_cast<int>(node->result);
  }
  jump(IC_JMP, f->end_label);
  align4();
  return 0;
}

int end_switch(il_node*) {
  switch_frame* f = top_frame();
  if (f->default_label == nullptr) f->default_label = f->end_label;
  jump(IC_JMP, f->end_label);
  align4();
  // The allocation of the list that computed the selector leaves it with
  // the class it had before its last class change there (a relation's
  // value is a byte widened by AND): the dispatch reads it as it was taken.
  f->selector->reg_class = f->selector_class;
  if (f->selector_class == SC_8) f->selector->preg_flags |= PF_BYTE;
  else f->selector->preg_flags &= ~PF_BYTE;
  emit_label(f->dispatch_label);
  selector_live(f->selector);
  compare_chain(*f);
  // A shared end label is defined by the switch that made it, so this one
  // always jumps out.
  if (f->default_label != f->end_label || f->shares_end) {
    jump(IC_JMP, f->default_label);
    align4();
  }
  if (!f->shares_end) {
    emit_label(f->end_label);
    selector_live(f->selector);
  }
  --depth;
  return 0;
}

void switch_reset() {
  std::free(frames);
  frames = nullptr;
  depth = 0;
  capacity = 0;
  case_class = nullptr;
}
