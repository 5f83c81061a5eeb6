// Shared helpers of the window-system tests: a fixture with a driver and a
// message queue on the test thread, and a recording window class.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "os2/pmwin.h"
#include "pm_testkit.h"

namespace pmtest {

// Records each message a "Recorder" window gets, with the thread it ran on.
struct Received {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  TID thread;
};

inline std::mutex g_received_lock;
inline std::vector<Received> g_received;
inline std::atomic<ULONG> g_create_result{0};

inline MRESULT EXPENTRY recorder_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    g_received.push_back(Received{hwnd, msg, mp1, mp2, DosQueryCurrentThreadId()});
  }
  if (msg == WM_CREATE) return MRFROMLONG(g_create_result.load());
  if (msg >= WM_USER && msg < WM_USER + 100) return MRFROMLONG(msg - WM_USER + LONGFROMMP(mp1));
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

inline std::vector<ULONG> messages_of(HWND hwnd, ULONG lo = 0, ULONG hi = 0xFFFFFFFF) {
  std::lock_guard<std::mutex> g(g_received_lock);
  std::vector<ULONG> out;
  for (auto& r : g_received)
    if (r.hwnd == hwnd && r.msg >= lo && r.msg <= hi) out.push_back(r.msg);
  return out;
}

inline void clear_received() {
  std::lock_guard<std::mutex> g(g_received_lock);
  g_received.clear();
}

class PmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_received();
    g_create_result = 0;
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 100);
    ASSERT_NE(hmq_, 0u);
    ASSERT_TRUE(WinRegisterClass(hab_, "Recorder", recorder_proc, CS_SIZEREDRAW, 16));
  }
  void TearDown() override {
    EXPECT_TRUE(driver_.failures().empty()) << (driver_.failures().empty() ? "" : driver_.failures()[0]);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  HWND object_window(ULONG id = 1) {
    return WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, id, nullptr, nullptr);
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  Driver driver_;
};

}  // namespace pmtest
