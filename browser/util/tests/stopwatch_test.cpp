// Stopwatch and memory arena.
#include <gtest/gtest.h>

#include <cstring>

#include "util/stopwatch.h"

namespace {

using namespace browser;

TimeStamp g_now;
TimeStamp pinned() { return g_now; }

TEST(Stopwatch, CarriesMillisecondsIntoSeconds) {
  g_now = {5, 900};
  Stopwatch w("load", pinned);
  g_now = {7, 100};
  long rs, rms, us, ums, ss, sms;
  w.read(rs, rms, us, ums, ss, sms);
  EXPECT_EQ(rs, 1);
  EXPECT_EQ(rms, 200);
  EXPECT_EQ(us, 1);
  EXPECT_EQ(ums, 200);
  EXPECT_EQ(ss, 0);
  EXPECT_EQ(sms, 0);
  g_now = {9, 0};  // stopped: reading again changes nothing
  w.read(rs, rms, us, ums, ss, sms);
  EXPECT_EQ(rs, 1);
  EXPECT_EQ(rms, 200);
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

}  // namespace
