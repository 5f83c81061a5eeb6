// Window classes: registration, class information, subclassing.
#include <algorithm>
#include <cstring>

#include "pm_internal.h"

using namespace pm;

OS2API BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
  clear_error();
  Lock lk(state().lock);
  // Standard classes are added on first use of any class call, so registering under a standard
  // name afterwards replaces it.
  register_standard_classes(lk);
  if (!pszClassName || !*pszClassName || !pfnWndProc) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return FALSE;
  }
  // Re-registering replaces the class for windows created afterwards.
  ClassRec& c = state().classes[pszClassName];
  c.name = pszClassName;
  c.pfn = pfnWndProc;
  c.style = flStyle;
  c.cbData = cbWindowData;
  set_error(0);
  return TRUE;
}

OS2API BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo) {
  clear_error();
  Lock lk(state().lock);
  register_standard_classes(lk);
  // A null name lands on end() and gets the same error as an unknown class.
  auto it = pszClassName ? state().classes.find(pszClassName) : state().classes.end();
  if (it == state().classes.end() || !pClassInfo) {
    set_error(pmerr(PMERR_INVALID_WINDOW_CLASS));
    return FALSE;
  }
  pClassInfo->flClassStyle = it->second.style;
  pClassInfo->pfnWindowProc = it->second.pfn;
  pClassInfo->cbWindowData = it->second.cbData;
  set_error(0);
  return TRUE;
}

OS2API LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCH pch) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w || !pch || cchMax <= 0) return 0;
  // Copies at most cchMax - 1 characters plus a terminator and returns the count without it. For
  // example, "#40" with cchMax 3 gives "#4" and returns 2.
  LONG n = std::min<LONG>(LONG(w->cls.size()), cchMax - 1);
  std::memcpy(pch, w->cls.data(), n);
  pch[n] = 0;
  return n;
}

OS2API PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  // The desktop cannot be subclassed. The previous procedure is returned so that the caller can
  // chain to it.
  if (!w || !pfnwp || is_desktop(hwnd)) return nullptr;
  PFNWP old = w->pfn;
  w->pfn = pfnwp;
  set_error(0);
  return old;
}
