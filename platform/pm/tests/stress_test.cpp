// Cross-thread stress: eight threads with windows exchange random sends,
// posts and nested sends, run modal loops, destroy windows with sends
// pending, and two of them end early. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "os2/bsedos.h"
#include "os2/pmwin.h"

namespace {

constexpr int kThreads = 8;
constexpr int kEarlyEnders = 2;  // the last two end while others still send to them
constexpr int kOps = 300;
constexpr ULONG UM_ADD = WM_USER + 1;     // returns mp1 + 1; mp2 names a window to ask first
constexpr ULONG UM_SEQ = WM_USER + 2;     // posted: sender index (high) and sequence (low)
constexpr ULONG UM_QUITALL = WM_USER + 3;

std::mutex g_lock;
std::map<HWND, TID> g_owner;               // every window ever created and its thread
std::vector<std::atomic<HWND>> g_window(kThreads);
std::vector<std::atomic<HMQ>> g_queue(kThreads);
std::atomic<int> g_wrong_thread{0}, g_wrong_result{0}, g_out_of_order{0}, g_long_finished{0};

MRESULT EXPENTRY stress_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == UM_ADD || msg == UM_SEQ) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_owner[hwnd] != DosQueryCurrentThreadId()) ++g_wrong_thread;
  }
  if (msg == UM_ADD) {
    ULONG v = LONGFROMMP(mp1);
    HWND back = HWNDFROMMP(mp2);
    if (back) {
      MRESULT r = WinSendMsg(back, UM_ADD, MPFROMLONG(v), nullptr);
      if (r && LONGFROMMR(r) != v + 1) ++g_wrong_result;
      return r ? MRFROMLONG(LONGFROMMR(r) + 1) : MRFROMLONG(v + 2);
    }
    return MRFROMLONG(v + 1);
  }
  if (msg == UM_SEQ) {
    // Window words 0..31: the last sequence seen from each sender.
    ULONG sender = LONGFROMMP(mp1) >> 16, seq = LONGFROMMP(mp1) & 0xFFFF;
    ULONG last = WinQueryWindowULong(hwnd, LONG(sender * 4));
    if (seq <= last) ++g_out_of_order;
    WinSetWindowULong(hwnd, LONG(sender * 4), seq);
    return nullptr;
  }
  if (msg == WM_INITDLG) {
    WinStartTimer(WinQueryAnchorBlock(hwnd), hwnd, 1, 1);
    return nullptr;
  }
  if (msg == WM_TIMER) {
    WinStopTimer(WinQueryAnchorBlock(hwnd), hwnd, 1);
    WinDismissDlg(hwnd, 5);
    return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG || msg == WM_TIMER) return stress_proc(hwnd, msg, mp1, mp2);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

const PMDLGTEMPLATE kDialog{77, "wait", 0, 0, 50, 20, FCF_TITLEBAR, 0, nullptr, nullptr, 0};
const PMDLGTEMPLATE* find_dialog(HMODULE, ULONG id) { return id == 77 ? &kDialog : nullptr; }
const PMRESOURCEPROVIDER kProvider{find_dialog, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

HWND make_window() {
  HWND w = WinCreateWindow(HWND_OBJECT, "Stress", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  std::lock_guard<std::mutex> g(g_lock);
  g_owner[w] = DosQueryCurrentThreadId();
  return w;
}

// A send returns its result, or 0 only when the target is gone (handles are never reused).
void check_send(HWND target, MRESULT r, ULONG expect) {
  if (r && LONGFROMMR(r) != expect) ++g_wrong_result;
  if (!r && WinIsWindow(0, target)) ++g_wrong_result;
}

void worker(int index) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  g_queue[index] = hmq;
  g_window[index] = make_window();
  std::mt19937 rng(1234 + index);
  std::vector<ULONG> seq(kThreads, 0);
  int ops = index >= kThreads - kEarlyEnders ? kOps / 4 : kOps;
  QMSG q;
  for (int i = 0; i < ops; ++i) {
    int peer = int(rng() % kThreads);
    HWND target = g_window[peer];
    ULONG v = rng() % 100000;
    switch (rng() % 10) {
      case 0:
      case 1:
      case 2: {
        MRESULT r = WinSendMsg(target, UM_ADD, MPFROMLONG(v), nullptr);
        check_send(target, r, v + 1);
        break;
      }
      case 3:
      case 4: {  // A -> B -> A
        MRESULT r = WinSendMsg(target, UM_ADD, MPFROMLONG(v), MPFROMHWND(g_window[index].load()));
        check_send(target, r, v + 2);
        break;
      }
      case 5:
      case 6:
        if (peer != index) WinPostMsg(target, UM_SEQ, MPFROMLONG((ULONG(index) << 16) | ++seq[peer] % 0xFFFF), nullptr);
        break;
      case 7:  // a modal loop that serves sends until its timer ends it
        WinDlgBox(HWND_DESKTOP, 0, dialog_proc, 0, 77, nullptr);
        break;
      case 8: {  // the window is replaced; pending sends to the old one get 0
        HWND old = g_window[index];
        g_window[index] = make_window();
        WinDestroyWindow(old);
        break;
      }
      default:
        while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
        break;
    }
  }
  if (index < kThreads - kEarlyEnders) {
    if (++g_long_finished == kThreads - kEarlyEnders)
      for (int k = 0; k < kThreads - kEarlyEnders; ++k) WinPostQueueMsg(g_queue[k], WM_QUIT, nullptr, nullptr);
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST(CrossThreadStress, EveryHandlerRunsOnItsThreadAndResultsAndOrderHold) {
  HAB hab = WinInitialize(0);
  ASSERT_TRUE(WinRegisterClass(hab, "Stress", stress_proc, 0, 4 * kThreads));
  PmSetResourceProvider(&kProvider);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) g_window[i] = 0;
  // Windows exist before anyone sends; a thread that has not started yet is sent to later.
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_wrong_thread.load(), 0);
  EXPECT_EQ(g_wrong_result.load(), 0);
  EXPECT_EQ(g_out_of_order.load(), 0);
  PmSetResourceProvider(nullptr);
  WinTerminate(hab);
}

}  // namespace
