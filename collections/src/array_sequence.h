// The part of the circular-array and diluted engines that does not depend on
// how a walk reaches the next element: growth, assignment, appending another
// sequence, comparison, and the element walks. Each engine passes a step
// function: the ring steps to the next slot, the diluted engine to the next
// live slot. Both storages keep their counters in an IRingState.
#pragma once

#include "qvrncc/iengine.h"
#include "qvrncc/iring.h"

namespace qvrncc_sequence {

// Grows the storage; an empty sequence is then left in its empty shape
// (first 0, last the slot before it), which the storage's own layout does
// not give.
template <class Storage>
void grow(Storage* storage, uint32_t added) {
  storage->ensureCapacity(added);
  IRingState& s = storage->state;
  if (s.count == 0) {
    s.first = 0;
    s.last = s.capacity - 1;
  }
}

// Makes the storage a copy of the other storage's elements.
template <class Storage>
void assign(Storage* storage, const Storage* other) {
  if (storage == other) return;
  IRingState& s = storage->state;
  s.first = 0;
  s.last = s.capacity - 1;
  s.count = 0;
  if (s.capacity < other->state.count) grow(storage, other->state.count);
  IRingState from = other->state;
  storage->appendAllFrom(other, from);
}

// Appends copies of the other storage's elements. The other state is taken
// before growth: a sequence appended to itself copies the elements it held at
// the call.
template <class Storage>
void appendAll(Storage* storage, const Storage* other) {
  IRingState from = other->state;
  IRingState& s = storage->state;
  if (s.count + from.count > s.capacity) {
    grow(storage, from.count);
    if (other == storage) from = s;
  }
  storage->appendAllFrom(other, from);
}

// Compares element by element in sequence order; at the first difference its
// sign, else the longer sequence is the greater.
template <class Storage, class Step>
int compare(Storage* own, Storage* theirs, IUserFunction function, Step step) {
  uint32_t i = own->state.first, j = theirs->state.first, n = 0;
  for (; n < own->state.count && n < theirs->state.count; ++n) {
    if (n > 0) {
      step(own, i);
      step(theirs, j);
    }
    int c = own->compareElements(function, own->elementAt(i), theirs->elementAt(j));
    if (c != 0) return c;
  }
  if (n < own->state.count) return 1;
  if (n < theirs->state.count) return -1;
  return 0;
}

// Calls visit(index) for each element in order until it returns 0; returns 0
// then, else 1. The walk steps only between elements, never past the last.
template <class Storage, class Step, class Visit>
IBoolean walk(Storage* storage, Step step, Visit visit) {
  uint32_t index = storage->state.first;
  for (uint32_t n = storage->state.count; n > 0; --n) {
    if (!visit(index)) return 0;
    if (n > 1) step(storage, index);
  }
  return 1;
}

}  // namespace qvrncc_sequence
