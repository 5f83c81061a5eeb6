// System values: the defaults of the headless screen, and those a program set.
#include "pm_internal.h"

namespace pm {

// A value stored by WinSetSysValue always wins over the built-in default below. An index with
// neither a stored value nor a default reads as 0.
LONG sysvalue(LONG index) {
  auto& sv = state().sysvalues;
  auto it = sv.find(index);
  if (it != sv.end()) return it->second;
  switch (index) {
    case SV_CXSCREEN: return 1024;
    case SV_CYSCREEN: return 768;
    case SV_CXVSCROLL: return 16;
    case SV_CYHSCROLL: return 16;
    case SV_CYMENU: return 20;
    case SV_CXMINMAXBUTTON: return 20;
    case SV_CYMINMAXBUTTON: return 20;
    case SV_CXPOINTER: return 32;
    case SV_CYPOINTER: return 32;
    case SV_CXICON: return 32;
    case SV_CYICON: return 32;
    case SV_CYTITLEBAR: return 20;
    case SV_CXSIZEBORDER: return 4;
    case SV_CYSIZEBORDER: return 4;
    case SV_CXDLGFRAME: return 4;
    case SV_CYDLGFRAME: return 4;
    case SV_CXBORDER: return 1;
    case SV_CYBORDER: return 1;
    case SV_DBLCLKTIME: return 500;
    case SV_CXDBLCLK: return 4;
    case SV_CYDBLCLK: return 4;
    case SV_INSERTMODE: return 1;
    case SV_MOUSEPRESENT: return 1;
    case SV_CPOINTERBUTTONS: return 3;
    // The client area of a maximised frame with a title bar.
    case SV_CXFULLSCREEN: return sysvalue(SV_CXSCREEN);
    // This is derived on every call unless the program stored SV_CYFULLSCREEN itself. With the
    // defaults it is 768 - 20 = 748. Setting SV_CYSCREEN to 600 makes it 580.
    case SV_CYFULLSCREEN: return sysvalue(SV_CYSCREEN) - sysvalue(SV_CYTITLEBAR);
    default: return 0;
  }
}

}  // namespace pm

using namespace pm;

OS2API LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
  clear_error();
  Lock lk(state().lock);
  // An out-of-range index returns 0 with an error. A caller can only tell that apart from a real 0
  // by checking the error.
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return 0;
  }
  return sysvalue(iSysValue);
}

OS2API BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue) {
  clear_error();
  Lock lk(state().lock);
  if (iSysValue < 0 || iSysValue >= SV_CSYSVALUES) {
    set_error(pmerr(PMERR_PARAMETER_OUT_OF_RANGE));
    return FALSE;
  }
  // Storing a value for a derived index such as SV_CXFULLSCREEN fixes it, so it stops following
  // the screen size.
  state().sysvalues[iSysValue] = lValue;
  // This keeps the desktop window's size in step with the screen values. find_window creates the
  // desktop on first use, so d is never null here.
  if (iSysValue == SV_CXSCREEN || iSysValue == SV_CYSCREEN) {
    Window* d = find_window(HWND_DESKTOP);
    d->cx = sysvalue(SV_CXSCREEN);
    d->cy = sysvalue(SV_CYSCREEN);
  }
  return TRUE;
}
