// Diluted sequence engine: walks, removal and sorting around holes, and a
// cursor carried over growth. What it shares with the circular-array engine is
// tested on both in sequence_test.cpp.
#include <deque>

#include "diluted_storage.h"

namespace {
using namespace diluted_side;

TEST_F(LeakCheck, DilutedWalksSkipHolesAndStopAtTheEnd) {
  Storage<int> storage(8);
  IDilutedEngine ring(&storage);
  IRingCursor cursor;
  for (int k = 1; k <= 5; ++k) ring.insertBack(&k, cursor);
  ring.moveToIndex(3, cursor);
  ring.removeAt(cursor);  // a hole between 2 and 4
  uint32_t hole = cursor.index;
  ring.moveToIndex(2, cursor);
  EXPECT_EQ(ring.moveToNext(cursor), 1);
  EXPECT_EQ(*storage.slots[cursor.index], 4);
  EXPECT_EQ(ring.ownsIndex(hole), 0);
  long calls = 0;
  EXPECT_EQ(ring.forEachApplyRead(&calls), 1);
  EXPECT_EQ(calls, 4);
  int keepOdd = 5;  // removes the last element only
  EXPECT_EQ(ring.removeIf(reinterpret_cast<IUserFunction>(&isMultipleOf<int>), &keepOdd), 1u);
  expectSame(storage, {1, 2, 4});
  ring.moveToLast(cursor);
  EXPECT_EQ(ring.moveToNext(cursor), 0);

  // Growth of a ring with holes keeps the cursor on its element.
  Storage<int> full(4);
  IDilutedEngine f(&full);
  for (int k = 1; k <= 4; ++k) f.insertBack(&k, cursor);
  f.moveToIndex(2, cursor);
  f.removeAt(cursor);
  int five = 5, six = 6;
  f.insertBack(&five, cursor);  // fills the array: 1, 3, 4, 5
  f.moveToIndex(3, cursor);     // at 4
  f.insertBefore(&six, cursor);
  expectSame(full, {1, 3, 6, 4, 5});
  EXPECT_EQ(*full.slots[cursor.index], 6);

  // Sorting with holes between the live elements.
  Storage<int> sorting(8);
  IDilutedEngine s(&sorting);
  for (int k : {5, 9, 1, 7, 3}) s.insertBack(&k, cursor);
  s.moveToIndex(2, cursor);
  s.removeAt(cursor);
  s.sortWith(nullptr);
  expectSame(sorting, {1, 3, 5, 7});
  EXPECT_FALSE(sorting.slots[1].has_value());
}

}  // namespace
