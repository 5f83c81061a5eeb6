// Arena blocks and size classes at their edges.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "common/common.h"
#include "kq/kq.h"

namespace {

class ArenaTest : public testing::Test {
 protected:
  void SetUp() override { reset_backend_state(); }
};

char* as_bytes(void* p) { return static_cast<char*>(p); }

TEST_F(ArenaTest, FirstRequestOpensABlock) {
  EXPECT_EQ(arena_base, nullptr);
  char* p = as_bytes(arena_alloc(4));
  EXPECT_EQ(p, arena_base);
  EXPECT_EQ(arena_used, 4);
  // Fresh memory reads as zero, to the end of the block.
  char* rest = as_bytes(arena_alloc(ARENA_LARGE_SIZE - 4));
  EXPECT_EQ(rest, p + 4);
  for (int32_t k = 0; k < ARENA_LARGE_SIZE - 4; k += 4093) EXPECT_EQ(rest[k], 0);
}

TEST_F(ArenaTest, ZeroBytesConsumeNothing) {
  char* a = as_bytes(arena_alloc(12));
  char* b = as_bytes(arena_alloc(0));
  char* c = as_bytes(arena_alloc(0));
  char* d = as_bytes(arena_alloc(4));
  EXPECT_EQ(b, a + 12);
  EXPECT_EQ(c, b);
  EXPECT_EQ(d, b);
}

TEST_F(ArenaTest, SizesRoundUpToFour) {
  char* a = as_bytes(arena_alloc(1));
  char* b = as_bytes(arena_alloc(9));
  char* c = as_bytes(arena_alloc(4));
  EXPECT_EQ(b, a + 4);
  EXPECT_EQ(c, b + 12);
}

TEST_F(ArenaTest, ExactRemainderIsServedOneMoreOpensANewBlock) {
  arena_alloc(4);
  char* first_block = arena_base;
  // Fill the block up to 100 bytes before its end with large-ish pieces.
  while (ARENA_BLOCK_SIZE - arena_used > 131068 + 100) arena_alloc(131068);
  arena_alloc(ARENA_BLOCK_SIZE - arena_used - 100);
  ASSERT_EQ(arena_used, ARENA_BLOCK_SIZE - 100);
  char* exact = as_bytes(arena_alloc(100));
  EXPECT_EQ(exact, first_block + ARENA_BLOCK_SIZE - 100);
  EXPECT_EQ(arena_base, first_block);
  EXPECT_EQ(arena_used, ARENA_BLOCK_SIZE);

  arena_reset();
  arena_alloc(4);
  first_block = arena_base;
  while (ARENA_BLOCK_SIZE - arena_used > 131068 + 100) arena_alloc(131068);
  arena_alloc(ARENA_BLOCK_SIZE - arena_used - 100);
  char* over = as_bytes(arena_alloc(101));   // 104 after rounding: the rest is abandoned
  EXPECT_NE(arena_base, first_block);
  EXPECT_EQ(over, arena_base);
  EXPECT_EQ(arena_used, 104);
}

TEST_F(ArenaTest, LargeThreshold) {
  arena_alloc(4);
  char* block = arena_base;
  char* inside = as_bytes(arena_alloc(131068));   // from the current block
  EXPECT_EQ(inside, block + 4);
  EXPECT_EQ(arena_used, 4 + 131068);
  for (int32_t size : {131069, 131072, 200000}) {
    SCOPED_TRACE(size);
    char* own = as_bytes(arena_alloc(size));   // a block of its own
    EXPECT_TRUE(own < block || own >= block + ARENA_BLOCK_SIZE);
    EXPECT_EQ(arena_base, block);
    EXPECT_EQ(arena_used, 4 + 131068);
    EXPECT_EQ(own[size - 1], 0);
  }
}

TEST_F(ArenaTest, EightByteMultiplesStayAligned) {
  arena_alloc(12);
  void* p = arena_alloc(16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  void* q = arena_alloc(12);   // a 4-mod-8 size takes the next 4-byte position
  EXPECT_EQ(as_bytes(q), as_bytes(p) + 16);
}

TEST_F(ArenaTest, SizeClassesAndFreeLists) {
  size_class_rec* eight = size_class(8);
  EXPECT_EQ(size_class(5), eight);
  EXPECT_EQ(size_class(1), eight);   // records are at least pointer-sized
  size_class_rec* twelve = size_class(12);
  EXPECT_NE(twelve, eight);
  EXPECT_EQ(twelve->size, 12);

  struct rec { void* link; int32_t a, b; };
  size_class_rec* cls = size_class(sizeof(rec));
  rec* r1 = take_record<rec>(cls);
  rec* r2 = take_record<rec>(cls);
  EXPECT_EQ(reinterpret_cast<char*>(r2), reinterpret_cast<char*>(r1) + sizeof(rec));
  r1->a = 7;
  give_record(cls, r1);
  give_record(cls, r2);
  EXPECT_EQ(take_record<rec>(cls), r2);   // last released, first taken
  EXPECT_EQ(take_record<rec>(cls), r1);
  EXPECT_EQ(r1->a, 7);                    // a recycled record is not cleared
  EXPECT_EQ(cls->free_head, nullptr);
  // A 12-byte class at a 4-mod-8 position links through unaligned memory.
  arena_alloc(4);
  void* odd = take_record<void>(twelve);
  give_record(twelve, odd);
  EXPECT_EQ(take_record<void>(twelve), odd);
}

TEST_F(ArenaTest, FiveHundredTwelveSizesFit) {
  for (int32_t k = 1; k <= SIZE_CLASS_COUNT; ++k) ASSERT_NE(size_class(k * 4 + 4), nullptr);
  EXPECT_EQ(size_class(8)->size, 8);   // known sizes are still found
}

TEST_F(ArenaTest, TheFiveHundredThirteenthSizeIsMessage5) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        for (int32_t k = 1; k <= SIZE_CLASS_COUNT + 1; ++k) size_class(k * 4 + 4);
      },
      testing::ExitedWithCode(16), "YMR4004");
}

TEST_F(ArenaTest, NegativeSizeIsMessage5) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        arena_alloc(-8);
      },
      testing::ExitedWithCode(16), "YMR4004");
}

}  // namespace
