// Test-side storage for the circular-array engine: its elements in a ring of
// optional slots, growth by doubling, copies and growth failing through the
// allocation gate; and the check of a ring against its std::deque model.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "qvrncc/iring.h"
#include "support.h"

namespace ring_side {
using namespace testside;

// Elements live in std::optional slots so an empty slot can be seen; the engine keeps first, last,
// count and capacity in the inherited state.
template <class T>
class Storage : public IRingStorage {
 public:
  // An empty ring has last one slot before first, so last + 1 wraps to first: capacity 4 gives
  // last 3.
  explicit Storage(uint32_t capacity) : slots(capacity) { state = {0, capacity - 1, 0, capacity}; }
  std::vector<std::optional<T>> slots;
  long shifted = 0;  // elements moved by shiftUp / shiftDown
  long grown = 0;

  T& at(uint32_t i) { return *slots.at(i); }
  void swapSlots(uint32_t i, uint32_t j) override { std::swap(slots.at(i), slots.at(j)); }
  void putElement(uint32_t i, const void* e) override {
    // The gate is asked before the slot is assigned, so a failure it raises comes before any
    // change.
    AllocationGate::pass();  // a copy may need memory
    slots.at(i) = *static_cast<const T*>(e);
  }
  void* elementAt(uint32_t i) override { return &at(i); }
  IBoolean applyFunction(IUserFunction f, IUserArgument a, uint32_t i) override {
    return reinterpret_cast<IBoolean (*)(T&, void*)>(f)(at(i), a);
  }
  IBoolean applyConstFunction(IUserFunction f, IUserArgument a, uint32_t i) override {
    return reinterpret_cast<IBoolean (*)(const T&, void*)>(f)(at(i), a);
  }
  // The applicator argument is taken as a long counter; each call increments it and returns 1.
  IBoolean applyApplicator(IUserApplicator a, uint32_t) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, uint32_t) override {
    return ++*static_cast<long*>(a), 1;
  }
  int compareElements(IUserFunction, const void* a, const void* b) override {
    return compare(*static_cast<const T*>(a), *static_cast<const T*>(b));
  }
  int compareSlots(IUserFunction, uint32_t i, uint32_t j) override {
    char marker;
    // Keeps the lowest local address seen; on a downward-growing stack, its distance from a
    // caller's local bounds the depth the sort reached.
    if (!deepest || &marker < deepest) deepest = &marker;
    return compare(at(i), at(j));
  }
  const char* deepest = nullptr;  // lowest stack address seen in compareSlots
  void shiftDown(uint32_t d, uint32_t n) override {
    EXPECT_LE(uint64_t{d} + n, slots.size()) << "shift across the array's end";
    // shiftDown(1, 2) moves slots 2 and 3 into 1 and 2.
    for (uint32_t k = 0; k < n; ++k) slots.at(d + k) = std::move(slots.at(d + k + 1));
    shifted += n;
  }
  void shiftUp(uint32_t d, uint32_t n) override {
    EXPECT_GE(d, 1u);
    EXPECT_LE(uint64_t{d} + n, slots.size()) << "shift across the array's end";
    // Runs from the top so each slot is moved out before it is overwritten: shiftUp(1, 2) moves
    // slot 1 to 2, then 0 to 1.
    for (uint32_t k = n; k-- > 0;) slots.at(d + k) = std::move(slots.at(d + k - 1));
    shifted += n;
  }
  void appendAllFrom(const IRingStorage* other, const IRingState& from) override {
    auto* source = static_cast<const Storage*>(other);
    // All copies are made before any slot here changes, so a gate failure part way leaves this
    // ring as it was, and a ring appended to itself adds only the `from.count` elements.
    std::vector<T> copies;
    for (uint32_t i = from.first, n = 0; n < from.count; ++n, i = (i + 1) % from.capacity) {
      AllocationGate::pass();
      copies.push_back(*source->slots.at(i));
    }
    for (T& v : copies) {
      state.last = state.last + 1 == state.capacity ? 0 : state.last + 1;
      slots.at(state.last) = std::move(v);
      ++state.count;
    }
  }
  void ensureCapacity(uint32_t added) override {
    if (state.count + added <= state.capacity) return;
    AllocationGate::pass();
    // Count 4, capacity 4, added 1 gives 8; capacity 0, added 1 gives 1.
    uint32_t capacity = std::max(state.capacity * 2, state.count + added);
    std::vector<std::optional<T>> grownSlots(capacity);
    for (uint32_t n = 0, i = state.first; n < state.count; ++n, i = (i + 1) % state.capacity)
      grownSlots[n] = std::move(slots[i]);
    slots = std::move(grownSlots);
    // The layout after growth: elements from slot 0 on.
    state = {0, state.count - 1, state.count, capacity};
    ++grown;
  }
};

template <class T>
void expectSame(Storage<T>& storage, const std::deque<T>& model) {
  IRingState& s = storage.state;
  ASSERT_EQ(s.count, model.size());
  ASSERT_LT(s.first, s.capacity);
  ASSERT_LT(s.last, s.capacity);
  // With first 3, count 2 and capacity 4, last must be 0.
  EXPECT_EQ((s.first + s.count) % s.capacity, (s.last + 1) % s.capacity) << "last out of place";
  for (uint32_t n = 0, i = s.first; n < s.count; ++n, i = (i + 1) % s.capacity) {
    ASSERT_TRUE(storage.slots[i].has_value()) << "slot " << i;
    EXPECT_EQ(*storage.slots[i], model[n]);
  }
  IRingEngine engine(&storage);
  EXPECT_EQ(engine.checkInvariants(), 1);
}

}  // namespace ring_side
