// Diluted sequence engine. Every walk moves with the storage's stepForward
// and is bounded by the live count, so the engine never reads a hole or a
// slot outside the array.
#include "qvrncc/idilut.h"

uint32_t IDilutedEngine::next(uint32_t i) const { return i + 1 == storage->state.capacity ? 0 : i + 1; }

// Grows the storage and leaves an empty ring in its empty shape.
void IDilutedEngine::grow(uint32_t added) {
  storage->ensureCapacity(added);
  IRingState& s = storage->state;
  if (s.count == 0) {
    s.first = 0;
    s.last = s.capacity - 1;
  }
}

void IDilutedEngine::insertBefore(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  uint32_t index = cursor.index;
  if (s.count + 1 > s.capacity) {
    // Growth packs the live elements from slot 0, so the cursor is carried
    // over as its element's position among the live ones, not as a slot distance.
    uint32_t ordinal = 0;
    for (uint32_t at = s.first; at != index && storage->stepForward(&at);) ++ordinal;
    grow(1);
    index = ordinal;
  }
  bool atFirst = index == s.first;
  storage->makeRoomAt(&index);
  storage->putElement(index, element);
  if (atFirst) s.first = index;
  ++s.count;
  cursor.index = index;
}

void IDilutedEngine::insertBack(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  if (s.count + 1 > s.capacity) grow(1);
  uint32_t index = next(s.last);
  if (s.count != 0 && index == s.first) storage->makeRoomAt(&index);
  storage->putElement(index, element);
  ++s.count;
  cursor = {index, 1};
  s.last = index;
}

void IDilutedEngine::insertFront(const void* element, IRingCursor& cursor) {
  if (storage->state.count == 0) {
    insertBack(element, cursor);
    return;
  }
  moveToFirst(cursor);
  insertBefore(element, cursor);
}

void IDilutedEngine::insertAfter(const void* element, IRingCursor& cursor) {
  if (cursor.index == storage->state.last) {
    insertBack(element, cursor);
    return;
  }
  storage->stepForward(&cursor.index);
  insertBefore(element, cursor);
}

void IDilutedEngine::insertAtIndex(uint32_t n, const void* element, IRingCursor& cursor) {
  if (n == storage->state.count + 1) {
    insertBack(element, cursor);
    return;
  }
  moveToIndex(n, cursor);
  insertBefore(element, cursor);
}

IBoolean IDilutedEngine::removeAt(IRingCursor& cursor) { return storage->removeAtSlot(cursor.index); }

uint32_t IDilutedEngine::removeIf(IUserFunction function, IUserArgument argument) {
  IRingState& s = storage->state;
  if (s.count == 0) return 0;
  uint32_t removed = 0;
  uint32_t index = s.first;
  for (;;) {
    // The successor is found while the slot is still live; removal makes it a hole.
    uint32_t following = index;
    bool more = index != s.last && storage->stepForward(&following);
    if (storage->applyFunction(function, argument, index)) {
      storage->removeAtSlot(index);
      ++removed;
    }
    if (!more) break;
    index = following;
  }
  return removed;
}

IBoolean IDilutedEngine::moveToFirst(IRingCursor& cursor) const {
  cursor = {storage->state.first, storage->state.count != 0};
  return cursor.valid;
}
IBoolean IDilutedEngine::moveToLast(IRingCursor& cursor) const {
  cursor = {storage->state.last, storage->state.count != 0};
  return cursor.valid;
}
IBoolean IDilutedEngine::moveToNext(IRingCursor& cursor) const {
  cursor.valid = storage->stepForward(&cursor.index) ? 1 : 0;
  return cursor.valid;
}
IBoolean IDilutedEngine::moveToPrevious(IRingCursor& cursor) const {
  cursor.valid = storage->stepBack(&cursor.index) ? 1 : 0;
  return cursor.valid;
}
void IDilutedEngine::moveToIndex(uint32_t n, IRingCursor& cursor) const {
  cursor = {storage->state.first, 1};
  for (uint32_t i = 1; i < n; ++i) storage->stepForward(&cursor.index);
}

IBoolean IDilutedEngine::ownsIndex(uint32_t index) const {
  const IRingState& s = storage->state;
  if (s.count == 0 || index >= s.capacity) return 0;
  bool inSpan = s.first <= s.last ? (s.first <= index && index <= s.last)
                                   : (s.first <= index || index <= s.last);
  return inSpan && !storage->isRemoved(index);
}

IBoolean IDilutedEngine::forEach(IUserFunction function, IUserArgument argument) {
  uint32_t index = storage->state.first;
  for (uint32_t n = storage->state.count; n > 0; --n) {
    if (!storage->applyFunction(function, argument, index)) return 0;
    if (n > 1) storage->stepForward(&index);
  }
  return 1;
}
IBoolean IDilutedEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  uint32_t index = storage->state.first;
  for (uint32_t n = storage->state.count; n > 0; --n) {
    if (!storage->applyConstFunction(function, argument, index)) return 0;
    if (n > 1) storage->stepForward(&index);
  }
  return 1;
}
IBoolean IDilutedEngine::forEachApply(IUserApplicator applicator) {
  uint32_t index = storage->state.first;
  for (uint32_t n = storage->state.count; n > 0; --n) {
    if (!storage->applyApplicator(applicator, index)) return 0;
    if (n > 1) storage->stepForward(&index);
  }
  return 1;
}
IBoolean IDilutedEngine::forEachApplyRead(IUserApplicator applicator) const {
  uint32_t index = storage->state.first;
  for (uint32_t n = storage->state.count; n > 0; --n) {
    if (!storage->applyConstApplicator(applicator, index)) return 0;
    if (n > 1) storage->stepForward(&index);
  }
  return 1;
}

IDilutedEngine& IDilutedEngine::operator=(const IDilutedEngine& other) {
  if (this == &other || storage == other.storage) return *this;
  IRingState& s = storage->state;
  s.first = 0;
  s.last = s.capacity - 1;
  s.count = 0;
  if (s.capacity < other.storage->state.count) grow(other.storage->state.count);
  IRingState from = other.storage->state;
  storage->appendAllFrom(other.storage, from);
  return *this;
}

void IDilutedEngine::insertAllOf(const IDilutedEngine& other) {
  IRingState from = other.storage->state;
  IRingState& s = storage->state;
  if (s.count + from.count > s.capacity) {
    grow(from.count);
    if (other.storage == storage) from = s;
  }
  storage->appendAllFrom(other.storage, from);
}

int IDilutedEngine::compareWith(const IDilutedEngine& other, IUserFunction function) const {
  const IRingState& own = storage->state;
  const IRingState& theirs = other.storage->state;
  uint32_t i = own.first, j = theirs.first, n = 0;
  for (; n < own.count && n < theirs.count; ++n) {
    if (n > 0) {
      storage->stepForward(&i);
      other.storage->stepForward(&j);
    }
    int c = storage->compareElements(function, storage->elementAt(i), other.storage->elementAt(j));
    if (c != 0) return c;
  }
  if (n < own.count) return 1;
  if (n < theirs.count) return -1;
  return 0;
}

void IDilutedEngine::sortWith(IUserFunction function) {
  IRingState& s = storage->state;
  if (s.count == 0 || s.first == s.last) return;
  uint32_t end = s.last;
  while (end != s.first) {
    for (uint32_t earlier = s.first; earlier != end;) {
      uint32_t later = earlier;
      storage->stepForward(&later);
      if (storage->compareSlots(function, later, earlier) < 0) storage->swapSlots(later, earlier);
      earlier = later;
    }
    storage->stepBack(&end);
  }
}

IBoolean IDilutedEngine::checkInvariants() const {
  const IRingState& s = storage->state;
  if (s.capacity == 0) return s.count == 0;
  if (s.first >= s.capacity || s.last >= s.capacity) return 0;
  if (s.count == 0) return next(s.last) == s.first;
  if (storage->isRemoved(s.first) || storage->isRemoved(s.last)) return 0;
  uint32_t live = 0;
  for (uint32_t i = s.first;; i = next(i)) {
    if (!storage->isRemoved(i)) ++live;
    if (i == s.last) break;
  }
  return live == s.count;
}
