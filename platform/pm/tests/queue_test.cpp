// Queues, posted and sent messages across threads, retrieval order, timers,
// WM_QUIT, queue and thread ends, and the deadlock detector.
#include <atomic>
#include <chrono>
#include <thread>

#include "../core/pm_internal.h"
#include "pm_test_util.h"

namespace pmtest {
namespace {

using Queues = PmTest;

// A window thread: its own queue, one Recorder window, a message loop.
struct WindowThread {
  std::thread thread;
  std::atomic<HWND> hwnd{0};
  std::atomic<TID> tid{0};
  std::atomic<bool> poll_instead{false};  // polls a flag with DosSleep instead of a message loop
  std::atomic<bool> spin_instead{false};  // waits for the flag outside the layer: serves nothing, polls nothing
  std::atomic<bool> stop_polling{false};
  std::atomic<ULONG> quit_mp1{0xFFFF};

  void start() {
    thread = std::thread([this] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 40);
      tid = DosQueryCurrentThreadId();
      hwnd = WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 7, nullptr, nullptr);
      if (spin_instead) {
        while (!stop_polling) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (poll_instead) {
        while (!stop_polling) DosSleep(5);  // polls a flag: serves no sends
      } else {
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
        quit_mp1 = LONGFROMMP(q.mp1);
      }
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    while (!hwnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void join() { thread.join(); }
};

TEST_F(Queues, OneQueuePerThreadAndErrorsAreReturned) {
  EXPECT_EQ(WinCreateMsgQueue(hab_, 10), 0u);
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_MSG_QUEUE_ALREADY_EXISTS);
  EXPECT_EQ(WinGetLastError(hab_), 0u);  // reading the error clears it
  EXPECT_FALSE(WinPostMsg(0x7777, WM_USER, nullptr, nullptr));
  EXPECT_EQ(ERRORIDSEV(WinGetLastError(hab_)), SEVERITY_ERROR);
  EXPECT_EQ(WinSendMsg(0x7777, WM_USER, nullptr, nullptr), nullptr);
  EXPECT_EQ(WinQueryAnchorBlock(0x7777), 0u);
  HWND w = object_window();
  EXPECT_EQ(WinGetLastError(hab_), 0u);  // a successful call leaves no error behind
  EXPECT_EQ(WinQueryAnchorBlock(w), hab_);
  EXPECT_TRUE(WinPostMsg(w, WM_USER, nullptr, nullptr));
  EXPECT_EQ(WinGetLastError(hab_), 0u);
}

TEST_F(Queues, RetrievalOrderIsPostedInputPaintTimer) {
  HWND w = object_window();
  HWND vis = WinCreateWindow(HWND_DESKTOP, "Recorder", nullptr, WS_VISIBLE, 0, 0, 10, 10, 0, HWND_TOP, 2, nullptr,
                             nullptr);
  driver_.wait_idle();
  WinSetFocus(HWND_DESKTOP, w);
  driver_.wait_idle();
  WinStartTimer(hab_, w, 5, 0);  // due at once
  WinInvalidateRect(vis, nullptr, FALSE);
  driver_.chr('x');
  WinPostMsg(w, WM_USER + 1, nullptr, nullptr);
  WinPostMsg(w, WM_USER + 2, nullptr, nullptr);
  WinPostMsg(w, WM_QUIT, MPFROMLONG(1), nullptr);
  WinPostMsg(w, WM_USER + 3, nullptr, nullptr);
  std::vector<ULONG> order;
  QMSG q;
  while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) {
    order.push_back(q.msg);
    if (q.msg == WM_QUIT) {
      EXPECT_EQ(LONGFROMMP(q.mp1), 1u);
    }
    if (q.msg == WM_PAINT) WinValidateRect(q.hwnd, nullptr, FALSE);
    if (q.msg == WM_TIMER) break;
  }
  std::vector<ULONG> want = {WM_USER + 1, WM_USER + 2, WM_QUIT, WM_USER + 3, WM_CHAR, WM_CHAR, WM_PAINT, WM_TIMER};
  EXPECT_EQ(order, want);
  WinStopTimer(hab_, w, 5);
}

TEST_F(Queues, TimersCoalesceRepeatStopAndDieWithTheirWindow) {
  HWND w = object_window();
  ASSERT_TRUE(WinStartTimer(hab_, w, 3, 100));
  driver_.advance_clock(350);  // three periods pass: one WM_TIMER is pending, not three
  EXPECT_EQ(messages_of(w, WM_TIMER, WM_TIMER).size(), 1u);
  driver_.advance_clock(100);
  EXPECT_EQ(messages_of(w, WM_TIMER, WM_TIMER).size(), 2u);
  EXPECT_TRUE(WinStopTimer(hab_, w, 3));
  EXPECT_FALSE(WinStopTimer(hab_, w, 3));
  driver_.advance_clock(500);
  EXPECT_EQ(messages_of(w, WM_TIMER, WM_TIMER).size(), 2u);
  // Unsigned timeouts: 0xFFFFFFFF ms is a long wait, not an immediate one.
  ASSERT_TRUE(WinStartTimer(hab_, w, 4, 0xFFFFFFFFu));
  driver_.advance_clock(100000);
  EXPECT_EQ(messages_of(w, WM_TIMER, WM_TIMER).size(), 2u);
  WinDestroyWindow(w);
  EXPECT_FALSE(WinStopTimer(hab_, w, 4));
}

TEST_F(Queues, PostsForADestroyedWindowAreDropped) {
  HWND a = object_window(1), b = object_window(2);
  WinPostMsg(a, WM_USER + 1, nullptr, nullptr);
  WinPostMsg(b, WM_USER + 2, nullptr, nullptr);
  WinDestroyWindow(a);
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.hwnd, b);
  EXPECT_FALSE(WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE));
}

TEST_F(Queues, QueuePostsReachNoWindowAndQuitCarriesMp1) {
  WinPostQueueMsg(hmq_, WM_COMMAND, MPFROMSHORT(9), nullptr);
  WinPostQueueMsg(hmq_, WM_QUIT, MPFROMLONG(1), MPFROMLONG(2));
  QMSG q;
  EXPECT_TRUE(WinGetMsg(hab_, &q, 0, 0, 0));
  EXPECT_EQ(q.hwnd, 0u);
  EXPECT_EQ(WinDispatchMsg(hab_, &q), nullptr);
  EXPECT_FALSE(WinGetMsg(hab_, &q, 0, 0, 0));
  EXPECT_EQ(q.msg, ULONG(WM_QUIT));
  EXPECT_EQ(LONGFROMMP(q.mp1), 1u);
  EXPECT_EQ(LONGFROMMP(q.mp2), 2u);
  EXPECT_FALSE(WinPostQueueMsg(0x1234, WM_USER, nullptr, nullptr));
}

TEST_F(Queues, SendsRunOnTheOwnerThreadAndNest) {
  WindowThread b;
  b.start();
  HWND local = object_window();
  // A -> B: runs on B, result returned.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(b.hwnd, WM_USER + 5, MPFROMLONG(10), nullptr)), 15u);
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == b.hwnd && r.msg == WM_USER + 5) {
        EXPECT_EQ(r.thread, b.tid.load());
      }
  }
  // A -> B -> A: B's procedure sends back to A's window while A waits.
  static HWND s_back;
  s_back = local;
  PFNWP old = WinSubclassWindow(b.hwnd, [](HWND h, ULONG m, MPARAM p1, MPARAM p2) -> MRESULT {
    if (m == WM_USER + 50) return WinSendMsg(s_back, WM_USER + 6, MPFROMLONG(100), nullptr);
    return recorder_proc(h, m, p1, p2);
  });
  EXPECT_NE(old, nullptr);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(b.hwnd, WM_USER + 50, nullptr, nullptr)), 106u);
  WinPostMsg(b.hwnd, WM_QUIT, MPFROMLONG(1), nullptr);
  b.join();
  EXPECT_EQ(b.quit_mp1.load(), 1u);
  // The thread's windows went with its queue; a send to them returns 0.
  EXPECT_FALSE(WinIsWindow(hab_, b.hwnd));
  EXPECT_EQ(WinSendMsg(b.hwnd, WM_USER + 5, MPFROMLONG(1), nullptr), nullptr);
}

TEST_F(Queues, ASendToAThreadThatEndsReturnsZero) {
  WindowThread b;
  b.spin_instead = true;  // serves no sends
  b.start();
  driver_.set_send_limit(0);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.stop_polling = true;
  });
  EXPECT_EQ(WinSendMsg(b.hwnd, WM_USER + 5, MPFROMLONG(1), nullptr), nullptr);
  stopper.join();
  b.join();
}

TEST_F(Queues, DetectorNamesBothThreadsWhenASendMeetsAPollingThread) {
  WindowThread a;
  a.poll_instead = true;
  a.start();
  driver_.name_thread(a.tid, "A");
  driver_.name_thread(DosQueryCurrentThreadId(), "B");
  driver_.set_send_limit(0);  // found by the polling itself, not by a time limit
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WinSendMsg(a.hwnd, WM_USER + 5, nullptr, nullptr), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  auto failures = driver_.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("(A) polls with DosSleep while thread"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("(A)"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("(B)"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("WinSendMsg"), std::string::npos) << failures[0];
  driver_.clear_failures();
  a.stop_polling = true;
  a.join();
}

TEST_F(Queues, OverflowIsLoggedAndNothingIsDropped) {
  HAB hab = hab_;
  HWND w = object_window();
  for (int i = 0; i < 105; ++i) WinPostMsg(w, WM_USER + 1, MPFROMLONG(i), nullptr);
  EXPECT_EQ(driver_.log("overflow").size(), 5u);
  int n = 0;
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) EXPECT_EQ(LONGFROMMP(q.mp1), ULONG(n++));
  EXPECT_EQ(n, 105);
}

TEST_F(Queues, ShutdownPostsQuitExceptWhereCancelled) {
  WindowThread b;
  b.start();
  EXPECT_TRUE(WinCancelShutdown(hmq_, TRUE));
  driver_.shutdown();
  b.join();
  EXPECT_EQ(b.quit_mp1.load(), 0u);
  QMSG q;
  EXPECT_FALSE(WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Queues, DetectorFindsACycleThroughAThreadThatServesNothing) {
  // B waits for a mutex that A holds while A sends to B: a cycle at once.
  driver_.set_send_limit(0);
  HMTX m;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, TRUE), NO_ERROR);
  static HMTX s_m;
  s_m = m;
  TID tid_b = 0;
  static std::atomic<HWND> s_hwnd{0};
  s_hwnd = 0;
  ASSERT_EQ(DosCreateThread(
                &tid_b,
                [](ULONG_PTR) {
                  HAB hab = WinInitialize(0);
                  HMQ hmq = WinCreateMsgQueue(hab, 0);
                  s_hwnd = WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                                           nullptr);
                  DosRequestMutexSem(s_m, SEM_INDEFINITE_WAIT);
                  DosReleaseMutexSem(s_m);
                  WinDestroyMsgQueue(hmq);
                  WinTerminate(hab);
                },
                0, 0, 0),
            NO_ERROR);
  while (!s_hwnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  driver_.name_thread(tid_b, "B");
  EXPECT_EQ(WinSendMsg(s_hwnd, WM_USER + 5, nullptr, nullptr), nullptr);
  auto failures = driver_.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("deadlock"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("(B): blocked, DosRequestMutexSem"), std::string::npos) << failures[0];
  driver_.clear_failures();
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&tid_b, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST_F(Queues, KillingAThreadWaitingInWinGetMsgEndsItAndItsWindows) {
  static std::atomic<HWND> s_hwnd{0};
  s_hwnd = 0;
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(
                &tid,
                [](ULONG_PTR) {
                  HAB hab = WinInitialize(0);
                  WinCreateMsgQueue(hab, 0);
                  s_hwnd = WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                                           nullptr);
                  QMSG q;
                  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
                },
                0, 0, 0),
            NO_ERROR);
  while (!s_hwnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(DosKillThread(tid), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_FALSE(WinIsWindow(hab_, s_hwnd));
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Queues, APendingSendRunsBeforeAnEarlierPost) {
  HWND w = object_window();
  std::atomic<bool> posted{false};
  std::thread other([w, &posted] {
    WinPostMsg(w, WM_USER + 1, nullptr, nullptr);
    posted = true;
    WinSendMsg(w, WM_USER + 2, nullptr, nullptr);
  });
  // Starting a thread can take long on a loaded machine: wait for the post,
  // then give the send time to queue behind it.
  while (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  QMSG q;
  while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab_, &q);
  other.join();
  std::vector<ULONG> want = {WM_USER + 2, WM_USER + 1};
  EXPECT_EQ(messages_of(w, WM_USER, WM_USER + 10), want);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Queues, MessageTimesAreTheSystemMillisecondCount) {
  HWND w = object_window();
  driver_.advance_clock(1234);
  ULONG ms = 0;
  ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms), NO_ERROR);
  WinPostMsg(w, WM_USER, nullptr, nullptr);
  DosSleep(50);  // a pinned clock moves on without waiting
  QMSG q;
  ASSERT_TRUE(WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.time, ms);
  EXPECT_EQ(WinQueryMsgTime(hab_), ms);
  ULONG later = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &later, sizeof later);
  EXPECT_EQ(later, ms + 50);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// A thread destroys its window before it reads its queue again, then waits
// on a semaphore that only the thread sending to that window posts (a
// window thread at its end, waiting to be let go). The send already queued
// for the window fails at once, whatever made it: a focus change, a plain
// send, a change of the window's state run on its thread.
TEST_F(Queues, ASendQueuedForAWindowItsThreadDestroysFailsAtOnce) {
  struct Case {
    const char* what;
    bool (*call)(HWND target, HWND mine);  // on the test thread; true when it did what it should
  };
  const Case cases[] = {
      {"focus change",
       [](HWND, HWND mine) { return WinSetFocus(HWND_DESKTOP, mine) && WinQueryFocus(HWND_DESKTOP) == mine; }},
      {"send",
       [](HWND target, HWND) {
         return WinSendMsg(target, WM_USER + 5, MPFROMLONG(1), nullptr) == nullptr &&
                ERRORIDERROR(WinGetLastError(0)) == PMERR_INVALID_HWND;
       }},
      {"window change", [](HWND target, HWND) { return WinEnableWindow(target, FALSE) == TRUE; }},
  };
  driver_.set_send_limit(0);
  HWND mine = object_window(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WinSetFocus(HWND_DESKTOP, HWND_DESKTOP);
    HEV go = 0, released = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &go, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &released, 0, FALSE), NO_ERROR);
    std::atomic<HWND> target{0};
    std::atomic<TID> target_tid{0};
    std::atomic<APIRET> final_wait{0xFFFF};
    std::thread closing([&] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      HWND w = WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
      WinSetFocus(HWND_DESKTOP, w);
      target_tid = DosQueryCurrentThreadId();
      target = w;
      DosWaitEventSem(go, 5000);
      WinDestroyWindow(w);
      final_wait = DosWaitEventSem(released, 3000);
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    });
    while (!target) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The closing thread destroys its window once the test thread's message
    // waits in its queue.
    std::thread watcher([&] {
      for (int i = 0; i < 2000; ++i) {
        {
          pm::Lock lk(pm::state().lock);
          auto& queue = pm::thread_state(target_tid).queue;
          if (queue && !queue->sends.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      DosPostEventSem(go);
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.call(target, mine));
    auto took = std::chrono::steady_clock::now() - started;
    DosPostEventSem(released);
    watcher.join();
    closing.join();
    EXPECT_EQ(final_wait.load(), APIRET(NO_ERROR)) << "the closing thread was never let go";
    EXPECT_LT(took, std::chrono::seconds(2));
    DosCloseEventSem(go);
    DosCloseEventSem(released);
  }
}

}  // namespace
}  // namespace pmtest
