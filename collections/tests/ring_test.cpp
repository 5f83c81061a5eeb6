// Circular-array sequence engine: placements, cursors, growth from empty and
// the sort's stack depth. What it shares with the diluted engine is tested on
// both in sequence_test.cpp.
#include <algorithm>
#include <deque>

#include "ring_storage.h"

namespace {
using namespace ring_side;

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

}  // namespace
