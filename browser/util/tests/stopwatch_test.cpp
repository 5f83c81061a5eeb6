// Stopwatch and memory arena.
#include <gtest/gtest.h>

#include <cstring>

#include "util/stopwatch.h"

#include <os2/os2.h>
#include <os2/seam.h>

namespace {

using namespace browser;

// The stopwatch reads the platform's clock: pinned, it measures exactly
// what the clock is moved on by.
TEST(Stopwatch, MeasuresThePlatformClock) {
  struct Case {
    ULONG start_ms;     // the pinned millisecond count at reset
    ULONG advance_ms;   // how far the clock moves before the reading
    long seconds, milliseconds;
  } cases[] = {
      {5'900, 1'300, 1, 300},  // the milliseconds carry into the seconds
      {5'000, 999, 0, 999},
      {1'000, 0, 0, 0},
      {999, 60'001, 60, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_ms);
    SeamPinClock(1'000'000'000, c.start_ms);
    Stopwatch w("load");
    SeamAdvanceClock(c.advance_ms);
    long rs, rms, us, ums, ss, sms;
    w.read(rs, rms, us, ums, ss, sms);
    EXPECT_EQ(rs, c.seconds);
    EXPECT_EQ(rms, c.milliseconds);
    EXPECT_EQ(us, c.seconds);  // user time is the real time
    EXPECT_EQ(ums, c.milliseconds);
    EXPECT_EQ(ss, 0);
    EXPECT_EQ(sms, 0);
    SeamAdvanceClock(5'000);  // stopped: reading again changes nothing
    w.read(rs, rms, us, ums, ss, sms);
    EXPECT_EQ(rs, c.seconds);
    EXPECT_EQ(rms, c.milliseconds);
  }
  SeamReset();
}

int g_reported = 0;
void record(int id) { g_reported = id; }

TEST(MemoryArena, BlocksGrowByTheRequest) {
  MemoryArena a(record);
  auto* p = static_cast<unsigned char*>(a.take(10000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(a.newest_length(), 16384u);
  EXPECT_EQ(p[9999], 0);  // zeroed
  EXPECT_EQ(static_cast<unsigned char*>(a.take(6000)), p + 10000);  // fits the same block
  a.take(1000);  // does not: a new block of 8192
  EXPECT_EQ(a.newest_length(), 8192u);
  char* s = a.copy_string("abc");
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(a.copy_string(nullptr), nullptr);
  EXPECT_EQ(a.take(SIZE_MAX / 2), nullptr);  // cannot grow: reported, no memory
  EXPECT_EQ(g_reported, MemoryArena::kMsgArenaFull);
}

// A block is cleared as it is taken, not when it is made: what a table takes
// must read as zero however the heap's memory was used before.
TEST(MemoryArena, TakenMemoryReadsAsZeroOverUsedHeap) {
  for (int round = 0; round < 3; ++round) {
    MemoryArena a;
    for (std::size_t n : {8u, 24u, 4000u, 9000u, 100u}) {
      auto* p = static_cast<unsigned char*>(a.take(n));
      ASSERT_NE(p, nullptr);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << "round " << round << ", piece of " << n << ", byte " << i;
      std::memset(p, 0xA5, n);  // dirty for the next round's blocks
    }
    char* s = a.copy_string("text");
    EXPECT_STREQ(s, "text");
  }
}

}  // namespace
