// Presentation parameters: set at creation or later, looked up along the
// owner chain.
#include <algorithm>
#include <cstring>

#include "pm_internal.h"

namespace pm {

// Parses a PRESPARAMS block: ULONG cb, then {ULONG id; ULONG cb; BYTE ab[cb]}.
void read_presparams(Window* w, const void* block) {
  if (!block) return;
  const uint8_t* b = static_cast<const uint8_t*>(block);
  ULONG total;
  std::memcpy(&total, b, 4);
  const uint8_t* p = b + 4;
  const uint8_t* end = p + total;
  while (end - p >= 8) {
    ULONG id, cb;
    std::memcpy(&id, p, 4);
    std::memcpy(&cb, p + 4, 4);
    p += 8;
    if (cb > ULONG(end - p)) break;
    w->presparams[id].assign(p, p + cb);
    p += cb;
  }
}

}  // namespace pm

using namespace pm;

OS2API BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || (cbParam && !pbParam)) return FALSE;
  const uint8_t* b = static_cast<const uint8_t*>(pbParam);
  w->presparams[id].assign(b, b + cbParam);
  send(lk, hwnd, WM_PRESPARAMCHANGED, MPFROMLONG(id), nullptr);
  return TRUE;
}

OS2API ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs) {
  clear_error();
  Lock lk(state().lock);
  // Looked up on the window, then up the owner chain unless QPF_NOINHERIT.
  for (Window* w = find_window_or_error(hwnd); w; w = (fs & QPF_NOINHERIT) ? nullptr : find_window(w->owner)) {
    for (ULONG id : {id1, id2}) {
      if (!id) continue;
      auto it = w->presparams.find(id);
      if (it == w->presparams.end()) continue;
      if (pulId) *pulId = id;
      std::vector<uint8_t> value = it->second;
      // A colour index asked for as RGB is converted through the colour table.
      bool as_rgb = (id == id1 && (fs & QPF_ID1COLORINDEX)) || (id == id2 && (fs & QPF_ID2COLORINDEX));
      if (as_rgb && value.size() == 4) {
        LONG index;
        ULONG rgb;
        std::memcpy(&index, value.data(), 4);
        if (rgb_of_index(index, rgb)) std::memcpy(value.data(), &rgb, 4);
      }
      ULONG n = std::min<ULONG>(cbBuf, ULONG(value.size()));
      if (n && pbBuf) std::memcpy(pbBuf, value.data(), n);
      return n;
    }
    if (is_desktop(w->hwnd)) break;
  }
  return 0;
}

OS2API BOOL WinRemovePresParam(HWND hwnd, ULONG id) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  return w && w->presparams.erase(id) ? TRUE : FALSE;
}
