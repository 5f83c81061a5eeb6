// Stack slots of the register allocators.
#include "codegen/stack_slots.h"

#include "common/common.h"
#include "driver/symbols.h"

namespace {

size_class_rec* slot_class = nullptr;
stack_slot* slot_head = nullptr;
stack_slot* slot_tail = nullptr;

// Fetches the size class on first use, so it works after stack_slots_reset has cleared slot_class.
size_class_rec* slots() {
  if (slot_class == nullptr) slot_class = size_class(sizeof(stack_slot));
  return slot_class;
}

// Hands a whole chain back in one step by linking its tail to the size class's current free head,
// then empties the list. An empty list is left untouched.
void splice(stack_slot*& head, stack_slot*& tail) {
  if (head == nullptr) return;
  tail->next = static_cast<stack_slot*>(slots()->free_head);
  slots()->free_head = head;
  head = tail = nullptr;
}

}  // namespace

stack_slot* x87_slot_head = nullptr;
stack_slot* x87_slot_tail = nullptr;

void stack_slots_init() {
  slot_class = size_class(sizeof(stack_slot));
  slot_head = slot_tail = nullptr;
  x87_slot_head = x87_slot_tail = nullptr;
}

// A reused record keeps its temporary, and only a fresh one gets a new temporary. In both cases
// the link and the reload data are cleared.
stack_slot* new_stack_slot() {
  stack_slot* s = slot_head;
  if (s != nullptr) {
    slot_head = s->next;
    if (slot_head == nullptr) slot_tail = nullptr;
  } else {
    s = take_record<stack_slot>(slots());
    s->stack_symbol = new_temp_local(6, 4, current_function);
  }
  s->next = nullptr;
  s->reload = nullptr;
  s->store = nullptr;
  s->reloads = 0;
  return s;
}

void free_stack_slot(stack_slot* s) {
  // The tail moves only when the list was empty, so splice can still reach the oldest record.
  if (slot_head == nullptr) slot_tail = s;
  s->next = slot_head;
  slot_head = s;
}

void release_function_slots() {
  splice(slot_head, slot_tail);
  splice(x87_slot_head, x87_slot_tail);
}

void stack_slots_reset() {
  slot_class = nullptr;
  slot_head = slot_tail = nullptr;
  x87_slot_head = x87_slot_tail = nullptr;
}
