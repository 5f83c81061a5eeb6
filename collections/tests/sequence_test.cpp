// What the circular-array and diluted engines share, tested on both, each
// beside std::deque: random operation sequences, failing copies and growth,
// insertion of a sequence into itself, assignment and comparison.
#include <algorithm>
#include <deque>

#include "diluted_storage.h"
#include "ring_storage.h"

namespace {
using namespace testside;

// One engine kind with one element type: its storage, its engine, how it
// removes at a cursor, and how long the random run is.
template <class Element>
struct Ring {
  using T = Element;
  using Storage = ring_side::Storage<T>;
  using Engine = IRingEngine;
  static constexpr int steps = 4000;
  static constexpr unsigned seed = 11;
  static void remove(Engine& engine, IRingCursor& cursor) { engine.removeAt(cursor.index); }
  static void expectSame(Storage& storage, const std::deque<T>& model) { ring_side::expectSame(storage, model); }
  // Removal in a ring moves elements: no cursor but the one removed at survives.
  static constexpr bool keepsOtherCursors = false;
};

template <class Element>
struct Diluted {
  using T = Element;
  using Storage = diluted_side::Storage<T>;
  using Engine = IDilutedEngine;
  static constexpr int steps = 1500;
  static constexpr unsigned seed = 13;
  static void remove(Engine& engine, IRingCursor& cursor) { engine.removeAt(cursor); }
  static void expectSame(Storage& storage, const std::deque<T>& model) { diluted_side::expectSame(storage, model); }
  // Removal leaves a hole and moves nothing.
  static constexpr bool keepsOtherCursors = true;
};

template <class Kind>
class SequenceTest : public LeakCheck {};
using Kinds = ::testing::Types<Ring<int>, Ring<std::string>, Diluted<int>, Diluted<std::string>>;
TYPED_TEST_SUITE(SequenceTest, Kinds);

TYPED_TEST(SequenceTest, RandomOperationsMatchStdDeque) {
  using Kind = TypeParam;
  using T = typename Kind::T;
  typename Kind::Storage storage(4);
  typename Kind::Engine engine(&storage);
  std::deque<T> model;
  std::mt19937 random(Kind::seed);
  for (int step = 0; step < Kind::steps; ++step) {
    T v = value<T>(static_cast<int>(random() % 500));
    uint32_t size = storage.state.count;
    uint32_t n = size ? 1 + random() % size : 0;
    IRingCursor cursor;
    switch (random() % 8) {
      case 0:
        engine.insertFront(&v, cursor);
        model.push_front(v);
        EXPECT_EQ(*storage.slots.at(cursor.index), v);
        break;
      case 1:
        engine.insertBack(&v, cursor);
        model.push_back(v);
        EXPECT_EQ(*storage.slots.at(cursor.index), v);
        break;
      case 2: {
        uint32_t at = 1 + random() % (size + 1);
        engine.insertAtIndex(at, &v, cursor);
        model.insert(model.begin() + (at - 1), v);
        EXPECT_EQ(*storage.slots.at(cursor.index), v);
        break;
      }
      case 3:
        if (n) {
          engine.moveToIndex(n, cursor);
          engine.insertAfter(&v, cursor);
          model.insert(model.begin() + n, v);
          EXPECT_EQ(*storage.slots.at(cursor.index), v);
        }
        break;
      case 4:
      case 5:
        if (n) {
          IRingCursor other;
          uint32_t m = 1 + random() % size;
          engine.moveToIndex(m, other);
          T kept = *storage.slots.at(other.index);
          engine.moveToIndex(n, cursor);
          Kind::remove(engine, cursor);
          model.erase(model.begin() + (n - 1));
          if (Kind::keepsOtherCursors && m != n) {
            EXPECT_EQ(*storage.slots.at(other.index), kept);
          }
        }
        break;
      case 6:
        if (random() % 30 == 0) {
          engine.sortWith(nullptr);
          std::sort(model.begin(), model.end());
        }
        break;
      case 7:
        if (random() % 10 == 0) {
          int five = 5;
          EXPECT_EQ(engine.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<T>), &five),
                    std::erase_if(model, [&](const T& w) { return isMultipleOf<T>(w, &five); }));
        }
        break;
    }
    Kind::expectSame(storage, model);
    if (::testing::Test::HasFailure()) break;
  }
}

TYPED_TEST(SequenceTest, FailedCopiesAndGrowthChangeNothingAndSelfInsertionDoubles) {
  using Kind = TypeParam;
  using T = typename Kind::T;
  typename Kind::Storage storage(3);
  typename Kind::Engine engine(&storage);
  std::deque<T> model;
  IRingCursor cursor;
  for (int i = 0; i < 10; ++i) {
    T v = value<T>(i);
    engine.insertBack(&v, cursor);
    model.push_back(v);
  }
  // A removal in the middle: the diluted sequence then holds a hole.
  engine.moveToIndex(4, cursor);
  Kind::remove(engine, cursor);
  model.erase(model.begin() + 3);
  // A failing copy at any position leaves the sequence as it was.
  for (uint32_t n = 1; n <= model.size(); ++n) {
    T v = value<T>(100 + n);
    engine.moveToIndex(n, cursor);
    AllocationGate::failAfter(0);
    EXPECT_THROW(engine.insertBefore(&v, cursor), IOutOfMemory);
    AllocationGate::never();
    Kind::expectSame(storage, model);
  }
  // Growth that fails, and copies that fail part way, change nothing.
  for (long k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    T v = value<T>(77);
    while (storage.state.count < storage.state.capacity) {
      engine.insertBack(&v, cursor);
      model.push_back(v);
    }
    AllocationGate::failAfter(0);
    EXPECT_THROW(engine.insertBack(&v, cursor), IOutOfMemory);
    AllocationGate::failAfter(k);
    EXPECT_THROW(engine.insertAllOf(engine), IOutOfMemory);
    AllocationGate::never();
    Kind::expectSame(storage, model);
  }
  // Into itself: the elements it held at the call, once more.
  engine.insertAllOf(engine);
  std::deque<T> doubled = model;
  doubled.insert(doubled.end(), model.begin(), model.end());
  Kind::expectSame(storage, doubled);

  // Assignment into a smaller storage, then comparison both ways.
  for (uint32_t capacity : {1u, 2u}) {
    typename Kind::Storage target(capacity);
    typename Kind::Engine copy(&target);
    copy = engine;
    Kind::expectSame(target, doubled);
    EXPECT_EQ(copy.compareWith(engine, nullptr), 0);
    const typename Kind::Engine& same = engine;
    engine = same;  // assigning a sequence to itself keeps it
    Kind::expectSame(storage, doubled);
    T last = doubled.back();
    copy.insertBack(&last, cursor);
    EXPECT_EQ(copy.compareWith(engine, nullptr), 1) << "the longer sequence is greater";
    EXPECT_EQ(engine.compareWith(copy, nullptr), -1);
  }
}

// compareWith decides at the first differing element, whatever follows.
TYPED_TEST(SequenceTest, CompareDecidesAtTheFirstDifference) {
  using Kind = TypeParam;
  using T = typename Kind::T;
  struct Case {
    std::vector<int> left, right;
    int expected;
  };
  const Case cases[] = {
      {{}, {}, 0},           {{1}, {}, 1},          {{}, {1}, -1},        {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 9}, {1, 3}, -1}, {{2}, {1, 9, 9}, 1}, {{1, 2}, {1, 2, 0}, -1},
  };
  for (const Case& c : cases) {
    typename Kind::Storage left(2), right(2);
    typename Kind::Engine l(&left), r(&right);
    IRingCursor cursor;
    // A leading element removed again puts the diluted sequences' first
    // element behind a hole and the ring's past slot 0.
    T lead = value<T>(0);
    l.insertBack(&lead, cursor);
    for (int k : c.left) {
      T v = value<T>(k);
      l.insertBack(&v, cursor);
    }
    l.moveToFirst(cursor);
    Kind::remove(l, cursor);
    for (int k : c.right) {
      T v = value<T>(k);
      r.insertBack(&v, cursor);
    }
    EXPECT_EQ(l.compareWith(r, nullptr), c.expected) << ::testing::PrintToString(c.left) << " vs "
                                                     << ::testing::PrintToString(c.right);
    EXPECT_EQ(r.compareWith(l, nullptr), -c.expected);
  }
}

}  // namespace
