// Diluted sequence engine. Every walk moves with the storage's stepForward
// and is bounded by the live count, so the engine never reads a hole or a
// slot outside the array.
#include "qvrncc/idilut.h"

#include "array_sequence.h"

namespace {
// The diluted engine's walks step to the next live slot.
void stepLive(IDilutedStorage* storage, uint32_t& i) { storage->stepForward(&i); }
}  // namespace

// Ring successor of a slot, live or hole, wrapping from the last slot to 0.
uint32_t IDilutedEngine::next(uint32_t i) const { return i + 1 == storage->state.capacity ? 0 : i + 1; }

void IDilutedEngine::grow(uint32_t added) { qvrncc_sequence::grow(storage, added); }

void IDilutedEngine::insertBefore(const void* element, IRingCursor& cursor) {
  IRingState& s = storage->state;
  uint32_t index = cursor.index;
  if (s.count + 1 > s.capacity) {
    // Growth packs the live elements from slot 0, so the cursor is carried
    // over as its element's position among the live ones, not as a slot distance.
    uint32_t ordinal = 0;
    // Counts live steps from first to the cursor's slot, and stops early if stepForward reports no
    // further slot.
    for (uint32_t at = s.first; at != index && storage->stepForward(&at);) ++ordinal;
    grow(1);
    index = ordinal;
  }
  // atFirst is taken after any growth has moved first, and before makeRoomAt may move index.
  // Inserting before the first element makes the new slot first.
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
  // If next(last) is first, the span already wraps round the whole array, so room must be made. In
  // an empty ring next(last) is first, as checkInvariants demands, and the element simply lands
  // there.
  if (s.count != 0 && index == s.first) storage->makeRoomAt(&index);
  storage->putElement(index, element);
  ++s.count;
  cursor = {index, 1};
  s.last = index;
}

void IDilutedEngine::insertFront(const void* element, IRingCursor& cursor) {
  // An empty ring has no element to insert before, so the first element goes through insertBack.
  if (storage->state.count == 0) {
    insertBack(element, cursor);
    return;
  }
  moveToFirst(cursor);
  insertBefore(element, cursor);
}

void IDilutedEngine::insertAfter(const void* element, IRingCursor& cursor) {
  // After the last element there is no live slot to insert before.
  if (cursor.index == storage->state.last) {
    insertBack(element, cursor);
    return;
  }
  storage->stepForward(&cursor.index);
  insertBefore(element, cursor);
}

void IDilutedEngine::insertAtIndex(uint32_t n, const void* element, IRingCursor& cursor) {
  // n is 1-based, and count + 1 means after the last element.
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
    // At last, more is false, and the loop ends after that slot.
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
  // Takes n - 1 live steps from first; the cursor is marked valid without checking n.
  cursor = {storage->state.first, 1};
  for (uint32_t i = 1; i < n; ++i) storage->stepForward(&cursor.index);
}

IBoolean IDilutedEngine::ownsIndex(uint32_t index) const {
  const IRingState& s = storage->state;
  if (s.count == 0 || index >= s.capacity) return 0;
  // The span may wrap. Example: capacity 8, first 6, last 1 covers slots 6, 7, 0 and 1, and only
  // the ones that are not holes are owned.
  bool inSpan = s.first <= s.last ? (s.first <= index && index <= s.last)
                                   : (s.first <= index || index <= s.last);
  return inSpan && !storage->isRemoved(index);
}

IBoolean IDilutedEngine::forEach(IUserFunction function, IUserArgument argument) {
  return qvrncc_sequence::walk(storage, stepLive,
                               [&](uint32_t i) { return storage->applyFunction(function, argument, i); });
}
IBoolean IDilutedEngine::forEachRead(IUserFunction function, IUserArgument argument) const {
  return qvrncc_sequence::walk(storage, stepLive,
                               [&](uint32_t i) { return storage->applyConstFunction(function, argument, i); });
}
IBoolean IDilutedEngine::forEachApply(IUserApplicator applicator) {
  return qvrncc_sequence::walk(storage, stepLive,
                               [&](uint32_t i) { return storage->applyApplicator(applicator, i); });
}
IBoolean IDilutedEngine::forEachApplyRead(IUserApplicator applicator) const {
  return qvrncc_sequence::walk(storage, stepLive,
                               [&](uint32_t i) { return storage->applyConstApplicator(applicator, i); });
}

IDilutedEngine& IDilutedEngine::operator=(const IDilutedEngine& other) {
  qvrncc_sequence::assign(storage, other.storage);
  return *this;
}

void IDilutedEngine::insertAllOf(const IDilutedEngine& other) { qvrncc_sequence::appendAll(storage, other.storage); }

int IDilutedEngine::compareWith(const IDilutedEngine& other, IUserFunction function) const {
  return qvrncc_sequence::compare(storage, other.storage, function, stepLive);
}

void IDilutedEngine::sortWith(IUserFunction function) {
  IRingState& s = storage->state;
  // Bubble sort over live slots; fewer than two elements return at once. Each pass carries the
  // greatest of the unsorted run to end, then end steps back one live slot. Only contents swap, so
  // holes stay put, and the strict < 0 keeps equal elements in order.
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
  // A zero capacity needs a zero count. An empty ring must have first right after last. first and
  // last must be live, and the live slots from first to last must number count.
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
