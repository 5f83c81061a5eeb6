// The static control: a text (with its alignment and word break in the
// style), a group box, a rectangle or frame, or an icon set by SM_SETHANDLE.
// It never takes the focus and sends nothing.
#include "control_util.h"

namespace pm::controls {

namespace {

struct StaticModel {
  ULONG handle = 0;  // icon or bitmap
};

// Outlives the windows that the end of the process destroys.
ModelTable<StaticModel>& g_statics = *new ModelTable<StaticModel>;

}  // namespace

MRESULT EXPENTRY static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE:
      g_statics.create(hwnd);
      break;
    case WM_DESTROY:
      g_statics.erase(hwnd);
      break;
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_STATIC);
    case WM_SETWINDOWPARAMS: {
      MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case SM_SETHANDLE:
      if (StaticModel* m = g_statics.find(hwnd)) {
        m->handle = LONGFROMMP(mp1);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      return MRFROMSHORT(TRUE);
    case SM_QUERYHANDLE: {
      StaticModel* m = g_statics.find(hwnd);
      return MRFROMLONG(m ? m->handle : 0);
    }
    case WM_PAINT: {
      RECTL r;
      WinEndPaint(WinBeginPaint(hwnd, 0, &r));
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
