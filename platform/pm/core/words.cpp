// Window words: the class's bytes of window data, and the reserved indices
// (style, id, queue, window procedure) that stand for fields of the window.
#include <cstring>

#include "pm_internal.h"

namespace pm {

namespace {

bool word_range(Window* w, LONG index, size_t size) {
  return index >= 0 && size_t(index) + size <= w->words.size();
}

// As word_range, and a word outside the window's words is the caller's error.
bool checked_word(Window* w, LONG index, size_t size) {
  if (word_range(w, index, size)) return true;
  set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
  return false;
}

// The value of type T at byte offset index of the window's words; 0 (and
// the caller's error) when it does not lie inside them.
template <class T>
T load_word(Window* w, LONG index) {
  T v{};
  if (checked_word(w, index, sizeof v)) std::memcpy(&v, &w->words[index], sizeof v);
  return v;
}

// Stores a value at byte offset index; false (and the caller's error) when
// it does not lie inside the window's words.
template <class T>
bool store_word(Window* w, LONG index, T v) {
  if (!checked_word(w, index, sizeof v)) return false;
  std::memcpy(&w->words[index], &v, sizeof v);
  set_error(0);
  return true;
}

}  // namespace

ULONG query_ulong_word(Window* w, LONG index) {
  ULONG v = 0;
  if (word_range(w, index, 4)) std::memcpy(&v, &w->words[index], 4);
  return v;
}

}  // namespace pm

using namespace pm;

OS2API ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  if (index == QWL_STYLE) return w->style;
  if (index == QWL_HMQ) return w->queue ? w->queue->hmq : 0;
  if (index == QWS_ID) return w->id;
  return load_word<ULONG>(w, index);
}

OS2API BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = ul;
    return TRUE;
  }
  if (index == QWS_ID) {
    w->id = USHORT(ul);
    return TRUE;
  }
  return store_word(w, index, ul);
}

OS2API USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  if (index == QWS_ID) return w->id;
  return load_word<USHORT>(w, index);
}

OS2API BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWS_ID) {
    w->id = us;
    return TRUE;
  }
  return store_word(w, index, us);
}

OS2API PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return nullptr;
  if (index == QWP_PFNWP) return reinterpret_cast<PVOID>(w->pfn);
  return load_word<PVOID>(w, index);
}

OS2API BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWP_PFNWP) {
    w->pfn = reinterpret_cast<PFNWP>(p);
    return TRUE;
  }
  return store_word(w, index, p);
}

OS2API BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = (w->style & ~flMask) | (flData & flMask);
    return TRUE;
  }
  if (!checked_word(w, index, sizeof(ULONG))) return FALSE;
  return store_word(w, index, (load_word<ULONG>(w, index) & ~flMask) | (flData & flMask));
}
