// Test-side storage for the diluted engine: holes are empty slots; a hole in
// front of the insertion point is reused, else the elements are packed around
// a gap; every slot read is range checked. And the check of a diluted
// sequence against its std::deque model (order, ends, ownsIndex of every slot).
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "qvrncc/idilut.h"
#include "support.h"

namespace diluted_side {
using namespace testside;

// Storage<T> keeps its slots as optionals, with an empty optional as a hole. state holds first,
// last, count and capacity. Slots run in a ring from capacity - 1 back to 0. The constructor makes
// the empty shape: last just before first. removeAtSlot leaves the same shape and expectSame
// checks for it.
template <class T>
class Storage : public IDilutedStorage {
 public:
  explicit Storage(uint32_t capacity) : slots(capacity) { state = {0, capacity - 1, 0, capacity}; }
  std::vector<std::optional<T>> slots;

  uint32_t next(uint32_t i) const { return i + 1 == state.capacity ? 0 : i + 1; }
  uint32_t prev(uint32_t i) const { return i == 0 ? state.capacity - 1 : i - 1; }
  // Distance from first going forward. With capacity 8 and first 6, slot 1 gives (1 + 8 - 6) % 8 =
  // 3.
  uint32_t position(uint32_t i) const { return (i + state.capacity - state.first) % state.capacity; }
  // Reading a hole records a failure, then fills the slot with T() so the engine still gets a
  // valid reference.
  T& live(uint32_t i) {
    EXPECT_TRUE(slots.at(i).has_value()) << "the engine read hole " << i;
    if (!slots.at(i)) slots.at(i) = T();
    return *slots.at(i);
  }
  // The live elements in order, each with its slot.
  std::vector<uint32_t> liveSlots() const {
    std::vector<uint32_t> out;
    if (state.count == 0) return out;
    // Walks from first to last inclusive, wrapping at capacity and skipping holes.
    for (uint32_t i = state.first;; i = next(i)) {
      if (slots[i]) out.push_back(i);
      if (i == state.last) break;
    }
    return out;
  }
  // Packs the live elements from slot 0, leaving a gap before the element of
  // ordinal `gapAt` (none when gapAt is count).
  void pack(uint32_t gapAt) {
    std::vector<uint32_t> from = liveSlots();
    std::vector<std::optional<T>> packed(state.capacity);
    // With 3 live elements and gapAt 1, they land in slots 0, 2 and 3, leaving slot 1 free.
    for (uint32_t n = 0; n < from.size(); ++n) packed[n < gapAt ? n : n + 1] = std::move(slots[from[n]]);
    slots = std::move(packed);
    state.first = gapAt == 0 && !from.empty() ? 1 : 0;
    // When the gap falls inside the range, the elements after it sit one slot higher, so last is
    // size rather than size - 1.
    state.last = static_cast<uint32_t>(from.size()) - (gapAt < from.size() ? 0 : 1);
  }

  void swapSlots(uint32_t i, uint32_t j) override { std::swap(live(i), live(j)); }
  void putElement(uint32_t i, const void* e) override {
    AllocationGate::pass();
    slots.at(i) = *static_cast<const T*>(e);
  }
  void* elementAt(uint32_t i) override { return &live(i); }
  IBoolean isRemoved(uint32_t i) override { return !slots.at(i).has_value(); }
  IBoolean removeAtSlot(uint32_t i) override {
    live(i);
    slots.at(i).reset();
    // When the last element goes, the ring takes the empty shape around slot i. Otherwise an end
    // that was removed moves inward past holes.
    if (--state.count == 0) {
      state.first = next(i);
      state.last = i;
      return 1;
    }
    if (i == state.first)
      while (!slots[state.first]) state.first = next(state.first);
    if (i == state.last)
      while (!slots[state.last]) state.last = prev(state.last);
    return 1;
  }
  IBoolean stepForward(uint32_t* i) override {
    // No step from last or beyond, measured as distance from first. Otherwise advances past holes
    // to the next live slot.
    if (state.count == 0 || position(*i) >= position(state.last)) return 0;
    do *i = next(*i);
    while (!slots.at(*i));
    return 1;
  }
  IBoolean stepBack(uint32_t* i) override {
    // No step back from first (distance 0) or from outside the range.
    if (state.count == 0 || position(*i) == 0 || position(*i) > position(state.last)) return 0;
    do *i = prev(*i);
    while (!slots.at(*i));
    return 1;
  }
  IBoolean applyFunction(IUserFunction f, IUserArgument a, uint32_t i) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(live(i), a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, uint32_t i) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(live(i), a);
  }
  IBoolean applyApplicator(IUserApplicator a, uint32_t i) override {
    live(i);
    return ++*static_cast<long*>(a), 1;
  }
  IBoolean applyConstApplicator(IUserApplicator a, uint32_t i) override { return applyApplicator(a, i); }
  int compareElements(IUserFunction, const void* a, const void* b) override {
    return compare(*static_cast<const T*>(a), *static_cast<const T*>(b));
  }
  int compareSlots(IUserFunction, uint32_t i, uint32_t j) override { return compare(live(i), live(j)); }
  void reserved14() override { ADD_FAILURE(); }
  void reserved15() override { ADD_FAILURE(); }
  // All source elements are copied before anything here changes. A failing copy therefore leaves
  // this storage untouched. Own elements are then packed from slot 0 and the copies appended after
  // last.
  void appendAllFrom(const IDilutedStorage* other, const IRingState& from) override {
    auto* source = static_cast<const Storage*>(other);
    std::vector<T> copies;
    if (from.count)
      for (uint32_t i = from.first;; i = (i + 1) % from.capacity) {
        if (source->slots.at(i)) {
          AllocationGate::pass();
          copies.push_back(*source->slots[i]);
        }
        if (i == from.last) break;
      }
    pack(state.count);
    for (T& v : copies) {
      state.last = next(state.last);
      slots.at(state.last) = std::move(v);
      ++state.count;
    }
  }
  void ensureCapacity(uint32_t added) override {
    if (state.count + added <= state.capacity) return;
    AllocationGate::pass();
    // Grows to twice the capacity or what is needed, whichever is larger. With capacity 4, count 4
    // and 1 added, it grows to 8. Elements are packed from slot 0 and holes dropped.
    uint32_t capacity = std::max(state.capacity * 2, state.count + added);
    std::vector<uint32_t> from = liveSlots();
    std::vector<std::optional<T>> grown(capacity);
    for (uint32_t n = 0; n < from.size(); ++n) grown[n] = std::move(slots[from[n]]);
    slots = std::move(grown);
    state = {0, state.count - 1, state.count, capacity};
  }
  // Returns in *index the slot where a new element goes, just before the element at *index.
  void makeRoomAt(uint32_t* index) override {
    // A hole just in front of the element is used as it is.
    if (state.count && *index != state.first && !slots.at(prev(*index))) {
      *index = prev(*index);
      return;
    }
    std::vector<uint32_t> from = liveSlots();
    uint32_t ordinal = 0;
    while (ordinal < from.size() && from[ordinal] != *index) ++ordinal;
    // For the first element, the slots are packed with no gap and the new slot is capacity - 1.
    // The ring wraps from there to slot 0, so that slot sits in front of first.
    if (ordinal == 0) {
      pack(static_cast<uint32_t>(from.size()));
      *index = state.capacity - 1;
      return;
    }
    pack(ordinal);
    *index = ordinal;
  }
};

template <class T>
void expectSame(Storage<T>& storage, const std::deque<T>& model) {
  const IRingState& s = storage.state;
  ASSERT_EQ(s.count, model.size());
  ASSERT_LT(s.first, s.capacity);
  ASSERT_LT(s.last, s.capacity);
  std::deque<T> walked;
  for (uint32_t i : storage.liveSlots()) walked.push_back(*storage.slots[i]);
  EXPECT_EQ(walked, model);
  if (s.count) {
    EXPECT_TRUE(storage.slots[s.first].has_value());
    EXPECT_TRUE(storage.slots[s.last].has_value());
  } else {
    EXPECT_EQ(storage.next(s.last), s.first);
  }
  IDilutedEngine engine(&storage);
  EXPECT_EQ(engine.checkInvariants(), 1);
  std::vector<uint32_t> live = storage.liveSlots();
  std::vector<bool> isLive(s.capacity + 1, false);
  for (uint32_t i : live) isLive[i] = true;
  for (uint32_t i = 0; i <= s.capacity; ++i) EXPECT_EQ(engine.ownsIndex(i), isLive[i] ? 1 : 0) << i;
}

}  // namespace diluted_side
