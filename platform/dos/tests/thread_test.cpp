// Threads: creation, waiting for one or any thread, killing, critical sections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os2/bsedos.h"

namespace {

// Thread bodies add their argument here, and each test resets it. A body that runs past its kill
// adds 1000.
std::atomic<int> g_ran{0};

void bump(ULONG_PTR arg) { g_ran += int(arg); }

void wait_forever(ULONG_PTR arg) {
  // The event handle travels through the thread's integer argument.
  HEV hev = HEV(arg);
  DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
  g_ran += 1000;  // never reached: the thread is killed inside the wait
}

void sleep_long(ULONG_PTR) {
  DosSleep(600000);
  g_ran += 1000;  // never reached: the thread is killed inside the sleep
}

TEST(Threads, KillEndsAThreadInsideItsSleep) {
  g_ran = 0;
  TID t;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(DosCreateThread(&t, sleep_long, 0, 0, 0), NO_ERROR);
  // This gives the new thread time to enter its sleep before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(DosKillThread(t), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&t, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_ran, 0);
  // 5 seconds is far below the 600-second sleep, so passing shows the kill cut the sleep short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Threads, CreateAndWaitForOneOrAny) {
  g_ran = 0;
  TID a = 0, b = 0;
  // Arguments 1 and 10 sum to 11 only if each body ran exactly once.
  ASSERT_EQ(DosCreateThread(&a, bump, 1, CREATE_READY, 65536), NO_ERROR);
  ASSERT_EQ(DosCreateThread(&b, bump, 10, CREATE_READY, 65536), NO_ERROR);
  EXPECT_NE(a, b);
  // Id 1 is the main thread's and is never given to a created thread.
  EXPECT_NE(a, 1u);
  TID want = a;
  EXPECT_EQ(DosWaitThread(&want, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(want, a);
  // An id of 0 waits for any created thread; it reports b because a was already collected.
  TID any = 0;
  EXPECT_EQ(DosWaitThread(&any, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(any, b);
  EXPECT_EQ(g_ran, 11);
  // Both were collected: nothing is left to wait for.
  any = 0;
  EXPECT_EQ(DosWaitThread(&any, DCWW_NOWAIT), ERROR_INVALID_THREADID);
  TID self = DosQueryCurrentThreadId();
  // A thread cannot wait for itself.
  EXPECT_EQ(DosWaitThread(&self, DCWW_WAIT), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosCreateThread(nullptr, bump, 0, 0, 0), ERROR_INVALID_PARAMETER);
}

TEST(Threads, KillEndsAThreadInsideItsWait) {
  g_ran = 0;
  HEV hev;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
  TID t;
  ASSERT_EQ(DosCreateThread(&t, wait_forever, hev, 0, 0), NO_ERROR);
  TID probe = t;
  // NOWAIT on a living thread reports it as not yet ended.
  EXPECT_EQ(DosWaitThread(&probe, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  EXPECT_EQ(DosKillThread(t), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&t, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_ran, 0);
  // Once collected, a thread can no longer be killed, and a thread cannot kill itself.
  EXPECT_EQ(DosKillThread(t), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosKillThread(DosQueryCurrentThreadId()), ERROR_INVALID_THREADID);
  EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(Threads, CriticalSectionsNestAndExclude) {
  // Exiting without entering is refused.
  EXPECT_EQ(DosExitCritSec(), ERROR_CRITSEC_UNDERFLOW);
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    DosEnterCritSec();
    entered = true;
    DosExitCritSec();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  EXPECT_EQ(DosExitCritSec(), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // After one of the two nested entries has been left, the other thread is still shut out.
  EXPECT_FALSE(entered);
  EXPECT_EQ(DosExitCritSec(), NO_ERROR);
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
