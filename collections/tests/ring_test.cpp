// Circular-array sequence engine beside std::deque. The test-side storage
// keeps its elements in a ring of optional slots, grows by doubling, and
// fails copies and growth through the allocation gate.
#include <deque>
#include <optional>
#include <vector>

#include "qvrncc/iring.h"
#include "support.h"

namespace {
using namespace testside;

template <class T>
class Storage : public IRingStorage {
 public:
  explicit Storage(uint32_t capacity) : slots(capacity) { state = {0, capacity - 1, 0, capacity}; }
  std::vector<std::optional<T>> slots;
  long shifted = 0;  // elements moved by shiftUp / shiftDown
  long grown = 0;

  T& at(uint32_t i) { return *slots.at(i); }
  void swapSlots(uint32_t i, uint32_t j) override { std::swap(slots.at(i), slots.at(j)); }
  void putElement(uint32_t i, const void* e) override {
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
  IBoolean applyApplicator(IUserApplicator a, uint32_t) override { return ++*static_cast<long*>(a), 1; }
  IBoolean applyConstApplicator(IUserApplicator a, uint32_t) override {
    return ++*static_cast<long*>(a), 1;
  }
  int compareElements(IUserFunction, const void* a, const void* b) override {
    return compare(*static_cast<const T*>(a), *static_cast<const T*>(b));
  }
  int compareSlots(IUserFunction, uint32_t i, uint32_t j) override {
    char marker;
    if (!deepest || &marker < deepest) deepest = &marker;
    return compare(at(i), at(j));
  }
  const char* deepest = nullptr;  // lowest stack address seen in compareSlots
  void shiftDown(uint32_t d, uint32_t n) override {
    EXPECT_LE(uint64_t{d} + n, slots.size()) << "shift across the array's end";
    for (uint32_t k = 0; k < n; ++k) slots.at(d + k) = std::move(slots.at(d + k + 1));
    shifted += n;
  }
  void shiftUp(uint32_t d, uint32_t n) override {
    EXPECT_GE(d, 1u);
    EXPECT_LE(uint64_t{d} + n, slots.size()) << "shift across the array's end";
    for (uint32_t k = n; k-- > 0;) slots.at(d + k) = std::move(slots.at(d + k - 1));
    shifted += n;
  }
  void appendAllFrom(const IRingStorage* other, const IRingState& from) override {
    auto* source = static_cast<const Storage*>(other);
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
  EXPECT_EQ((s.first + s.count) % s.capacity, (s.last + 1) % s.capacity) << "last out of place";
  for (uint32_t n = 0, i = s.first; n < s.count; ++n, i = (i + 1) % s.capacity) {
    ASSERT_TRUE(storage.slots[i].has_value()) << "slot " << i;
    EXPECT_EQ(*storage.slots[i], model[n]);
  }
  IRingEngine engine(&storage);
  EXPECT_EQ(engine.checkInvariants(), 1);
}

template <class T>
class RingTest : public LeakCheck {};
using ElementTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(RingTest, ElementTypes);

TYPED_TEST(RingTest, RandomOperationsMatchStdDeque) {
  using T = TypeParam;
  Storage<T> storage(4);
  IRingEngine ring(&storage);
  std::deque<T> model;
  std::mt19937 random(11);
  for (int step = 0; step < 4000; ++step) {
    T v = value<T>(static_cast<int>(random() % 500));
    uint32_t size = storage.state.count;
    uint32_t n = size ? 1 + random() % size : 0;
    IRingCursor cursor;
    switch (random() % 8) {
      case 0:
        ring.insertFront(&v, cursor);
        model.push_front(v);
        EXPECT_EQ(storage.at(cursor.index), v);
        break;
      case 1:
        ring.insertBack(&v, cursor);
        model.push_back(v);
        break;
      case 2: {
        uint32_t at = 1 + random() % (size + 1);
        ring.insertAtIndex(at, &v, cursor);
        model.insert(model.begin() + (at - 1), v);
        EXPECT_EQ(storage.at(cursor.index), v);
        break;
      }
      case 3:
        if (n) {
          ring.moveToIndex(n, cursor);
          ring.insertAfter(&v, cursor);
          model.insert(model.begin() + n, v);
          EXPECT_EQ(storage.at(cursor.index), v);
        }
        break;
      case 4:
      case 5:
        if (n) {
          ring.moveToIndex(n, cursor);
          ring.removeAt(cursor.index);
          model.erase(model.begin() + (n - 1));
        }
        break;
      case 6:
        if (random() % 30 == 0) {
          ring.sortWith(nullptr);
          std::sort(model.begin(), model.end());
        }
        break;
      case 7:
        if (random() % 30 == 0) {
          int five = 5;
          EXPECT_EQ(ring.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &five),
                    std::erase_if(model, [&](const T& w) { return isMultipleOf<T>(w, &five); }));
        }
        break;
    }
    expectSame(storage, model);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(LeakCheck, RingWorkedPlacementsAndCursors) {
  Storage<int> storage(4);
  IRingEngine ring(&storage);
  int v = 1;
  IRingCursor cursor;
  ring.insertBack(&v, cursor);
  EXPECT_EQ(cursor.index, 0u);
  Storage<int> other(4);
  IRingEngine front(&other);
  front.insertFront(&v, cursor);
  EXPECT_EQ(cursor.index, 3u);
  EXPECT_EQ(other.state.first, 3u);
  EXPECT_EQ(front.ownsIndex(4), 0);

  // A full ring grows once and the cursor stays on its element.
  for (int k = 2; k <= 4; ++k) ring.insertBack(&k, cursor);
  ring.moveToIndex(3, cursor);
  int x = 99;
  ring.insertBefore(&x, cursor);
  EXPECT_EQ(storage.grown, 1);
  expectSame(storage, {1, 2, 99, 3, 4});
  EXPECT_EQ(storage.at(cursor.index), 99);

  ring.moveToLast(cursor);
  EXPECT_EQ(ring.moveToNext(cursor), 0);
  EXPECT_EQ(cursor.index, (storage.state.last + 1) % storage.state.capacity);

  Storage<int> sorted(4);
  IRingEngine s(&sorted);
  for (int k : {2, 3, 1}) s.insertBack(&k, cursor);
  s.sortWith(nullptr);
  expectSame(sorted, {1, 2, 3});

  Storage<int> shorter(4);
  IRingEngine sh(&shorter);
  for (int k : {1, 2}) sh.insertBack(&k, cursor);
  EXPECT_EQ(sh.compareWith(s, nullptr), -1);
}

TEST_F(LeakCheck, RingEmptyAfterGrowthTakesFrontInsertions) {
  // An empty ring without room grows on its first insertion at the front.
  Storage<int> storage(0);
  IRingEngine ring(&storage);
  IRingCursor cursor;
  int one = 1, two = 2;
  ring.insertFront(&two, cursor);
  ring.insertFront(&one, cursor);
  expectSame(storage, {1, 2});
}

TEST_F(LeakCheck, RingSortOfSortedInputStaysShallow) {
  // Sorted input is the quicksort's worst case: a recursion as deep as the
  // count would use hundreds of kilobytes of stack for 2000 elements.
  for (bool reversed : {false, true}) {
    Storage<int> storage(4);
    IRingEngine ring(&storage);
    IRingCursor cursor;
    std::deque<int> model;
    for (int k = 0; k < 2000; ++k) {
      int v = reversed ? 2000 - k : k;
      ring.insertBack(&v, cursor);
      model.push_back(v);
    }
    std::sort(model.begin(), model.end());
    char top;
    ring.sortWith(nullptr);
    expectSame(storage, model);
    EXPECT_LT(&top - storage.deepest, 32 * 1024) << "stack bytes used by the sort";
  }
}

TYPED_TEST(RingTest, FailuresInInsertCopyAndSelfInsertion) {
  using T = TypeParam;
  Storage<T> storage(3);
  IRingEngine ring(&storage);
  std::deque<T> model;
  IRingCursor cursor;
  for (int i = 0; i < 10; ++i) {
    T v = value<T>(i);
    ring.insertBack(&v, cursor);
    model.push_back(v);
  }
  // A failing copy in the middle leaves the ring as it was.
  for (uint32_t n = 1; n <= 10; ++n) {
    T v = value<T>(100 + n);
    ring.moveToIndex(n, cursor);
    AllocationGate::failAfter(0);
    EXPECT_THROW(ring.insertBefore(&v, cursor), IOutOfMemory);
    AllocationGate::never();
    expectSame(storage, model);
  }
  // Growth that fails, and copies that fail part way, change nothing.
  for (long k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    T v = value<T>(77);
    while (storage.state.count < storage.state.capacity) {
      ring.insertBack(&v, cursor);
      model.push_back(v);
    }
    AllocationGate::failAfter(0);
    EXPECT_THROW(ring.insertBack(&v, cursor), IOutOfMemory);
    AllocationGate::failAfter(k);
    EXPECT_THROW(ring.insertAllOf(ring), IOutOfMemory);
    AllocationGate::never();
    expectSame(storage, model);
  }
  ring.insertAllOf(ring);
  std::deque<T> doubled = model;
  doubled.insert(doubled.end(), model.begin(), model.end());
  expectSame(storage, doubled);

  Storage<T> target(2);
  IRingEngine copy(&target);
  copy = ring;
  expectSame(target, doubled);
  EXPECT_EQ(copy.compareWith(ring, nullptr), 0);
}

}  // namespace
