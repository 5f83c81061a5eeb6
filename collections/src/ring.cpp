// Circular-array sequence engine. Insertion and removal in the middle shift
// the shorter side; sorting is a quicksort on ring indexes that recurses into
// the smaller part only, so its depth stays logarithmic.
#include "qvrncc/iring.h"

#include "array_sequence.h"

namespace {
// The ring's walks step to the next slot, wrapping at the array's end.
void stepSlot(IRingStorage* storage, uint32_t& i) { i = i + 1 == storage->state.capacity ? 0 : i + 1; }
}  // namespace

// Slot arithmetic wraps at capacity: next of capacity-1 is 0 and prev of 0 is capacity-1.
uint32_t IRingEngine::next(uint32_t i) const { return i + 1 == storage->state.capacity ? 0 : i + 1; }
uint32_t IRingEngine::prev(uint32_t i) const { return i == 0 ? storage->state.capacity - 1 : i - 1; }

void IRingEngine::grow(uint32_t added) { qvrncc_sequence::grow(storage, added); }

uint32_t IRingEngine::insertFront(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  // A full ring grows first, so the slot before first is free.
  if (s.count + 1 > s.capacity) grow(1);
  // The new element goes one slot before first, wrapping: with capacity 8 and first 0 it lands in
  // slot 7.
  uint32_t slot = prev(s.first);
  storage->putElement(slot, element);
  s.first = slot;
  ++s.count;
  cursor = {s.first, 1};
  return s.first;
}

uint32_t IRingEngine::insertBack(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  if (s.count + 1 > s.capacity) grow(1);
  uint32_t slot = next(s.last);
  storage->putElement(slot, element);
  s.last = slot;
  ++s.count;
  cursor = {s.last, 1};
  return s.last;
}

void IRingEngine::insertBefore(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  uint32_t i = cursor.index;
  if (s.count + 1 > s.capacity) {
    // The cursor's distance from first is taken before growing and used as its index afterwards,
    // which relies on grow laying the elements out from slot 0.
    uint32_t distance = i >= s.first ? i - s.first : i + s.capacity - s.first;
    grow(1);
    i = distance;
  }
  if (i == s.first) {
    // The element is stored before the counters move, so a failing copy
    // leaves the ring as it was.
    uint32_t slot = prev(s.first);
    storage->putElement(slot, element);
    s.first = slot;
    ++s.count;
    cursor.index = slot;
    return;
  }
  bool moveBack;  // the elements i .. last move up, else first .. i-1 move down
  // Unwrapped, first at 0 leaves no slot below to shift into and last at the array's end none
  // above, so those force the side; otherwise the shorter side moves, e.g. first 2, last 9, i 7
  // moves the three elements 7..9 up. Wrapped, moving within the run that holds i keeps the shift
  // from crossing the array's end.
  if (s.first <= s.last)
    moveBack = s.first == 0 || (s.last != s.capacity - 1 && i - s.first > s.last - i);
  else
    moveBack = i <= s.last;
  uint32_t moved;
  if (moveBack) {
    moved = s.last - i + 1;
    storage->shiftUp(i + 1, moved);
    ++s.last;
  } else {
    moved = i - s.first;
    // The front part moves down one slot, so the gap opens at i-1, just before the cursor's
    // element.
    storage->shiftDown(s.first - 1, moved);
    --s.first;
    --i;
  }
  // The count is raised before the copy so the catch below can undo every step in reverse.
  ++s.count;
  try {
    storage->putElement(i, element);
  } catch (...) {
    // The copy failed: close the gap again so the ring holds what it held.
    --s.count;
    if (moveBack) {
      storage->shiftDown(i, moved);
      --s.last;
    } else {
      storage->shiftUp(s.first + 1, moved);
      ++s.first;
    }
    throw;
  }
  cursor.index = i;
}

void IRingEngine::insertAfter(const void* element, IRingCursor& cursor) {
  // At last, inserting after is appending; otherwise it is inserting before the next slot, and
  // either way the cursor ends on the new element.
  if (cursor.index == storage->state.last) {
    insertBack(element, cursor);
    return;
  }
  cursor.index = next(cursor.index);
  insertBefore(element, cursor);
}

void IRingEngine::insertAtIndex(uint32_t n, const void* element, IRingCursor& cursor) {
  // n is 1-based; count+1 means past the end and appends.
  if (n == storage->state.count + 1) {
    insertBack(element, cursor);
    return;
  }
  moveToIndex(n, cursor);
  insertBefore(element, cursor);
}

// On return index names the slot now holding the element that followed the removed one, which lets
// removeIf keep walking; after removing last it names a slot no longer in the ring.
void IRingEngine::removeAt(uint32_t& index) {
  IRingState& s = storage->state;
  uint32_t i = index;
  if (i == s.first) {
    s.first = next(s.first);
    index = next(i);
  } else if (i == s.last) {
    s.last = prev(s.last);
  } else if ((s.first <= s.last && i - s.first > s.last - i) || (s.first > s.last && i <= s.last)) {
    storage->shiftDown(i, s.last - i);
    --s.last;
  } else {
    storage->shiftUp(s.first + 1, i - s.first);
    ++s.first;
    index = next(i);
  }
  --s.count;
}

uint32_t IRingEngine::removeIf(IUserFunction function, IUserArgument argument) {
  uint32_t removed = 0;
  uint32_t index = storage->state.first;
  // The loop runs once per element present at the start, whether removed or kept: 5 elements with
  // 2 removed still take 5 steps.
  for (uint32_t steps = storage->state.count; steps > 0; --steps) {
    if (storage->applyFunction(function, argument, index)) {
      removeAt(index);
      ++removed;
    } else {
      index = next(index);
    }
  }
  return removed;
}

IBoolean IRingEngine::moveToFirst(IRingCursor& cursor) const {
  // The index is first even on an empty ring; only valid tells whether it names an element.
  cursor = {storage->state.first, storage->state.count != 0};
  return cursor.valid;
}
IBoolean IRingEngine::moveToLast(IRingCursor& cursor) const {
  cursor = {storage->state.last, storage->state.count != 0};
  return cursor.valid;
}
IBoolean IRingEngine::moveToNext(IRingCursor& cursor) const {
  // Stepping from last clears valid; the index still moves on, wrapping.
  cursor.valid = cursor.index != storage->state.last;
  cursor.index = next(cursor.index);
  return cursor.valid;
}
IBoolean IRingEngine::moveToPrevious(IRingCursor& cursor) const {
  cursor.valid = cursor.index != storage->state.first;
  cursor.index = prev(cursor.index);
  return cursor.valid;
}
void IRingEngine::moveToIndex(uint32_t n, IRingCursor& cursor) const {
  const IRingState& s = storage->state;
  // n is 1-based; the sum is taken in 64 bits so it cannot overflow before the modulo: capacity 8,
  // first 6, n 3 gives slot 0.
  cursor = {static_cast<uint32_t>((uint64_t{s.first} + n - 1) % s.capacity), 1};
}

IBoolean IRingEngine::ownsIndex(uint32_t index) const {
  const IRingState& s = storage->state;
  if (s.count == 0) return 0;
  // Unwrapped, the elements fill first..last; wrapped, they fill first..capacity-1 and 0..last.
  if (s.first <= s.last) return s.first <= index && index <= s.last;
  return (s.first <= index && index < s.capacity) || index <= s.last;
}

IBoolean IRingEngine::forEach(IUserFunction function, IUserArgument argument) {
  return qvrncc_sequence::walk(storage, stepSlot,
                               [&](uint32_t i) { return storage->applyFunction(function, argument, i); });
}
IBoolean IRingEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  return qvrncc_sequence::walk(storage, stepSlot,
                               [&](uint32_t i) { return storage->applyConstFunction(function, argument, i); });
}
IBoolean IRingEngine::forEachApply(IUserApplicator applicator) {
  return qvrncc_sequence::walk(storage, stepSlot,
                               [&](uint32_t i) { return storage->applyApplicator(applicator, i); });
}
IBoolean IRingEngine::forEachApplyRead(IUserApplicator applicator) const {
  return qvrncc_sequence::walk(storage, stepSlot,
                               [&](uint32_t i) { return storage->applyConstApplicator(applicator, i); });
}

IRingEngine& IRingEngine::operator=(const IRingEngine& other) {
  qvrncc_sequence::assign(storage, other.storage);
  return *this;
}

void IRingEngine::insertAllOf(const IRingEngine& other) { qvrncc_sequence::appendAll(storage, other.storage); }

int IRingEngine::compareWith(const IRingEngine& other, IUserFunction function) const {
  return qvrncc_sequence::compare(storage, other.storage, function, stepSlot);
}

void IRingEngine::sortWith(IUserFunction function) {
  // Fewer than two elements are already in order.
  if (storage->state.count < 2) return;
  sortRange(function, storage->state.first, storage->state.last);
}

void IRingEngine::sortRange(IUserFunction function, uint32_t low, uint32_t high) {
  for (;;) {
    // The pivot is the element at low; i scans up for an element above it and j scans down for one
    // below it, both through next and prev so a range may cross the array's end.
    uint32_t i = next(low), j = high;
    for (;;) {
      if (i != j)
        while (storage->compareSlots(function, i, low) <= 0) {
          i = next(i);
          if (i == j) break;
        }
      if (i != j)
        while (storage->compareSlots(function, j, low) >= 0) {
          j = prev(j);
          if (j == i) break;
        }
      if (i == j) break;
      storage->swapSlots(i, j);
      i = next(i);
      if (i != j) j = prev(j);
    }
    // The scans meet with i == j; if that element is above the pivot, the low part ends one slot
    // earlier.
    if (storage->compareSlots(function, i, low) > 0) i = prev(i);
    uint32_t k = i;
    if (k != low) {
      // The pivot is swapped into k, its sorted place, and the low part ends just before it;
      // one-element parts count as done.
      storage->swapSlots(low, k);
      i = prev(k);
    }
    if (k != high) k = next(k);
    // Parts: [low, i] when low != i, [k, high] when k != high. Recurse into
    // the smaller one and loop on the larger.
    bool hasLow = low != i;
    bool hasHigh = k != high;
    uint32_t capacity = storage->state.capacity;
    if (hasLow && hasHigh) {
      // Part sizes are ring distances: capacity 10, low 8, i 1 gives (1 + 10 - 8) % 10 = 3.
      uint32_t lowSize = (i + capacity - low) % capacity;
      uint32_t highSize = (high + capacity - k) % capacity;
      if (lowSize <= highSize) {
        sortRange(function, low, i);
        low = k;
      } else {
        sortRange(function, k, high);
        high = i;
      }
    } else if (hasLow) {
      high = i;
    } else if (hasHigh) {
      low = k;
    } else {
      return;
    }
  }
}

IBoolean IRingEngine::checkInvariants() const {
  const IRingState& s = storage->state;
  if (s.capacity == 0) return s.count == 0;
  uint64_t span = s.last >= s.first ? uint64_t{s.last} - s.first + 1
                                    : uint64_t{s.last} + s.capacity - s.first + 1;
  // Comparing modulo capacity lets a span of capacity match a count of 0 as well as capacity;
  // capacity 8, first 6, last 1 gives a span of 4, so count must be 4.
  return span % s.capacity == s.count % s.capacity;
}
