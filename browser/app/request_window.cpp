// Requests posted to an object window run one at a time in arrival order.
// A handler that shows a message box runs that box's modal loop, which
// dispatches the next posted request to this very window procedure: it is
// held back and runs once the handler has returned.
#include "app/app.h"

namespace browser {
namespace {
constexpr const char* kClass = "BrowserRequests";
}

bool RequestWindow::create(Handler handler) {
  handler_ = std::move(handler);
  HAB hab = WinInitialize(0);
  if (!WinRegisterClass(hab, reinterpret_cast<PCSZ>(kClass), proc, 0, sizeof(void*))) return false;
  hwnd_ = WinCreateWindow(HWND_OBJECT, reinterpret_cast<PCSZ>(kClass), reinterpret_cast<PCSZ>(""), 0, 0, 0, 0, 0,
                          0, HWND_TOP, 0, nullptr, nullptr);
  if (!hwnd_) return false;
  WinSetWindowPtr(hwnd_, 0, this);
  return true;
}

void RequestWindow::destroy() {
  if (!hwnd_) return;
  WinSetWindowPtr(hwnd_, 0, nullptr);
  WinDestroyWindow(hwnd_);
  hwnd_ = 0;
  held_.clear();
}

MRESULT EXPENTRY RequestWindow::proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* self = static_cast<RequestWindow*>(WinQueryWindowPtr(hwnd, 0));
  if (!self || msg < WM_USER) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  self->held_.push_back({msg, mp1, mp2});
  if (self->running_) return nullptr;
  self->running_ = true;
  while (!self->held_.empty() && self->hwnd_) {
    Request r = self->held_.front();
    self->held_.pop_front();
    self->handler_(r.msg, r.mp1, r.mp2);
  }
  self->running_ = false;
  return nullptr;
}

}  // namespace browser
