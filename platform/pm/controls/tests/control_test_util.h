// Shared by the control tests: a dialog-like parent whose owner records the
// WM_CONTROL notifications, and helpers to read them.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pm_record.h"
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

// A colour presentation parameter: its id and value.
struct Pp {
  ULONG id;
  LONG value;
};

// The creation block holding the parameters: total length, then id, length, value.
inline std::vector<uint8_t> pres_block(const std::vector<Pp>& pps) {
  std::vector<uint8_t> block(4);
  for (const Pp& p : pps) {
    const ULONG head[3] = {p.id, 4, ULONG(p.value)};
    const uint8_t* b = reinterpret_cast<const uint8_t*>(head);
    block.insert(block.end(), b, b + sizeof head);
  }
  const ULONG total = ULONG(block.size() - 4);
  std::memcpy(block.data(), &total, 4);
  return block;
}

// What a 120x60 control shows once repainted: the colour 10 pels up from
// its bottom and `right` pels in from its right (below any text, left of any
// scroll bar) and the colours of the pels in [3, x_end) x [3, y_end), counted
// from its top left.
struct PaintedColours {
  uint32_t corner = 0;
  std::set<uint32_t> inside;
};
inline PaintedColours painted_colours(HWND h, LONG x_end, LONG y_end, LONG right = 10) {
  WinInvalidateRect(h, nullptr, FALSE);
  WinUpdateWindow(h);
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> pels = render_window(h, cx, cy);
  EXPECT_EQ(cx, 120);
  EXPECT_EQ(cy, 60);
  PaintedColours out;
  if (cx != 120 || cy != 60) return out;
  auto at = [&](LONG x, LONG y) { return pels[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF; };
  out.corner = at(cx - right, cy - 10);
  for (LONG y = 3; y < y_end; ++y)
    for (LONG x = 3; x < x_end; ++x) out.inside.insert(at(x, y));
  return out;
}

}  // namespace pmtest
