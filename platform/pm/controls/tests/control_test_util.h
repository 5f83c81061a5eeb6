// Shared by the control tests: a dialog-like parent whose owner records the
// WM_CONTROL notifications, and helpers to read them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pm_test_util.h"

namespace pmtest {

class ControlTest : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    owner_ = WinCreateWindow(HWND_DESKTOP, "Recorder", nullptr, WS_VISIBLE, 0, 0, 400, 300, 0, HWND_TOP, 100,
                             nullptr, nullptr);
    ASSERT_NE(owner_, 0u);
  }
  void TearDown() override {
    WinDestroyWindow(owner_);
    PmTest::TearDown();
  }
  HWND make(PCSZ cls, ULONG style, USHORT id = 10, PCSZ text = nullptr, PVOID ctl = nullptr, LONG cx = 200,
            LONG cy = 80) {
    // Behind the earlier ones, as a dialog lays out its items: groups run in that order.
    return WinCreateWindow(owner_, cls, text, style | WS_VISIBLE, 10, 10, cx, cy, owner_, HWND_BOTTOM, id, ctl,
                           nullptr);
  }
  // (id, code) of each WM_CONTROL the owner got, in order.
  std::vector<std::pair<USHORT, USHORT>> notes() {
    std::lock_guard<std::mutex> g(g_received_lock);
    std::vector<std::pair<USHORT, USHORT>> out;
    for (auto& r : g_received)
      if (r.hwnd == owner_ && r.msg == WM_CONTROL) out.emplace_back(SHORT1FROMMP(r.mp1), SHORT2FROMMP(r.mp1));
    return out;
  }
  std::vector<USHORT> codes() {
    std::vector<USHORT> out;
    for (auto& n : notes()) out.push_back(n.second);
    return out;
  }
  std::string text(HWND hwnd) {
    char buf[512];
    WinQueryWindowText(hwnd, sizeof buf, buf);
    return buf;
  }
  LONG send(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
    return LONGFROMMR(WinSendMsg(hwnd, msg, mp1, mp2));
  }
  HWND owner_ = 0;
};

}  // namespace pmtest
