// DosAsyncTimer and DosStopTimer on the pinned and the real clock,
// DosSetPriority's record and injected failure, DosBeep's log line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_nls.h"
#include "os2/dos_sem.h"
#include "os2/dos_timer.h"
#include "os2/seam.h"
#include "toolset/event_log.h"

namespace {

// Owns an event semaphore for one test. posts() reads its post count. handle() turns the HEV into
// the HSEM that DosAsyncTimer takes.
struct Sem {
  HEV hev = 0;
  Sem() { EXPECT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE), NO_ERROR); }
  ~Sem() { DosCloseEventSem(hev); }
  ULONG posts() const {
    ULONG n = 0;
    EXPECT_EQ(DosQueryEventSem(hev, &n), NO_ERROR);
    return n;
  }
  // The integer handle is widened to uintptr_t before the pointer cast.
  HSEM handle() const { return reinterpret_cast<HSEM>(static_cast<std::uintptr_t>(hev)); }
};

class TimerTest : public ::testing::Test {
 protected:
  // Resetting after each test keeps a pinned clock, recorded priorities and injected failures from
  // reaching the next test.
  void TearDown() override { SeamReset(); }
};

// Under a pinned clock a timer falls due exactly when the clock reaches its
// end, through SeamAdvanceClock or DosSleep, and posts once.
TEST_F(TimerTest, PinnedTimersFallDueWhenTheClockReachesThem) {
  // 0xFFFFFF00 is 256 ms short of 2^32, so the hour timer's end lies past the wrap.
  SeamPinClock(978307200, 0xFFFFFF00);  // the millisecond count wraps on the way
  Sem hour, stopped, zero;
  HTIMER h = 0, s = 0, z = 0;
  ASSERT_EQ(DosAsyncTimer(3600000, hour.handle(), &h), NO_ERROR);
  ASSERT_EQ(DosAsyncTimer(1000, stopped.handle(), &s), NO_ERROR);
  // A zero-length timer posts at once, inside the call.
  ASSERT_EQ(DosAsyncTimer(0, zero.handle(), &z), NO_ERROR);
  EXPECT_EQ(zero.posts(), 1u);
  EXPECT_EQ(DosStopTimer(s), NO_ERROR);
  EXPECT_EQ(DosStopTimer(s), ERROR_TS_NOTIMER);
  // 3599000 + 999 = 3599999 is still 1 ms short, and DosSleep(1) reaches exactly 3600000.
  SeamAdvanceClock(3599000);
  EXPECT_EQ(hour.posts(), 0u);
  ASSERT_EQ(DosSleep(999), NO_ERROR);
  EXPECT_EQ(hour.posts(), 0u);
  ASSERT_EQ(DosSleep(1), NO_ERROR);
  EXPECT_EQ(hour.posts(), 1u);
  SeamAdvanceClock(3600000);
  // The timer is one-shot: advancing another hour does not post again.
  EXPECT_EQ(hour.posts(), 1u);
  EXPECT_EQ(stopped.posts(), 0u);
  // An elapsed timer can no longer be stopped, just like one already stopped.
  EXPECT_EQ(DosStopTimer(h), ERROR_TS_NOTIMER);  // it has elapsed
}

TEST_F(TimerTest, RealTimersPostAfterTheirTime) {
  Sem later, sooner;
  HTIMER a = 0, b = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(DosAsyncTimer(300, later.handle(), &a), NO_ERROR);
  ASSERT_EQ(DosAsyncTimer(50, sooner.handle(), &b), NO_ERROR);
  EXPECT_NE(a, b);
  ASSERT_EQ(DosWaitEventSem(sooner.hev, 5000), NO_ERROR);
  // The 50 ms timer posted first, while the 300 ms one has not yet.
  EXPECT_EQ(later.posts(), 0u);
  ASSERT_EQ(DosWaitEventSem(later.hev, 5000), NO_ERROR);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(TimerTest, BadArgumentsAreRefused) {
  HTIMER h = 0;
  Sem sem;
  // A null semaphore, a null handle pointer, an unknown semaphore and an unknown timer are each
  // refused.
  EXPECT_EQ(DosAsyncTimer(10, nullptr, &h), ERROR_TS_SEMHANDLE);
  EXPECT_EQ(DosAsyncTimer(10, sem.handle(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAsyncTimer(10, reinterpret_cast<HSEM>(std::uintptr_t(0x7777)), &h), ERROR_TS_SEMHANDLE);
  EXPECT_EQ(DosStopTimer(0x7777), ERROR_TS_NOTIMER);
}

TEST_F(TimerTest, PrioritiesAreRecordedOrFailAsInjected) {
  struct Case {
    ULONG scope, cls;
    LONG delta;
    APIRET rc;
  } const cases[] = {
      {PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, NO_ERROR},
      {PRTYS_PROCESS, PRTYC_NOCHANGE, -31, NO_ERROR},
      {3, PRTYC_REGULAR, 0, ERROR_INVALID_SCOPE},
      {PRTYS_THREAD, 5, 0, ERROR_INVALID_PCLASS},
      {PRTYS_THREAD, PRTYC_REGULAR, 32, ERROR_INVALID_PDELTA},
      {PRTYS_THREAD, PRTYC_REGULAR, -32, ERROR_INVALID_PDELTA},
  };
  // Only calls that succeed are recorded, so the four refused cases leave no record.
  for (const Case& c : cases) EXPECT_EQ(DosSetPriority(c.scope, c.cls, c.delta, 0), c.rc);
  std::vector<LONG> seen(8);
  // Each record fills four LONGs: scope, class, delta and the last argument. The PRTYC_NOCHANGE
  // call is recorded with class 0.
  ASSERT_EQ(SeamPriorities(seen.data(), 2), 2u);
  EXPECT_EQ(seen, (std::vector<LONG>{PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0, PRTYS_PROCESS, 0, -31, 0}));
  SeamFailSetPriority(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0), ERROR_INVALID_PARAMETER);
  // An injected failure is returned and not recorded, so the count stays 2. A null buffer with 0
  // only counts.
  EXPECT_EQ(SeamPriorities(nullptr, 0), 2u);
}

// The sink lambda captures nothing, so it reaches the test's vector through this global.
std::vector<std::string>* lines = nullptr;

TEST_F(TimerTest, BeepsAreLogged) {
  std::vector<std::string> seen;
  lines = &seen;
  toolset::set_event_sink([](const std::string& kind, const std::string& line) { lines->push_back(kind + " " + line); });
  SeamPinClock(978307200, 0);
  EXPECT_EQ(DosBeep(440, 35), NO_ERROR);
  // The sink is cleared before the vector it writes to goes out of scope.
  toolset::set_event_sink(nullptr);
  // The line is the kind, then the frequency and the duration.
  EXPECT_EQ(seen, std::vector<std::string>{"beep 440 35"});
}

}  // namespace
