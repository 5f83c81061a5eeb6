// The static control: a text (with its alignment and word break in the
// style), a group box, a rectangle or frame, or an icon set by SM_SETHANDLE.
// It never takes the focus and sends nothing.
#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

struct StaticModel {
  ULONG handle = 0;  // icon or bitmap
};

// Outlives the windows that the end of the process destroys.
ModelTable<StaticModel>& g_statics = *new ModelTable<StaticModel>;

// Text in its alignment, a group box with its title on the top edge, or a
// rectangle or frame in the foreground, halftone or background colour.
void paint(HWND hwnd, HPS hps) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  ULONG style = style_of(hwnd);
  std::string text = initial_text(hwnd);
  switch (style & 0x7F & ~SS_AUTOSIZE) {
    case SS_TEXT:
      paint_fill(hps, r, SYSCLR_DIALOGBACKGROUND);
      paint_text(hps, text, r, SYSCLR_WINDOWSTATICTEXT, SYSCLR_DIALOGBACKGROUND, style);
      break;
    case SS_GROUPBOX: {
      RECTL box = r;
      box.yTop -= kRowHeight / 2;
      paint_frame(hps, box, SYSCLR_WINDOWFRAME);
      if (!text.empty()) {
        RECTL title{r.xLeft + 6, r.yTop - kRowHeight, r.xRight - 6, r.yTop};
        WinDrawText(hps, LONG(text.size()), text.data(), &title, SYSCLR_WINDOWSTATICTEXT, SYSCLR_DIALOGBACKGROUND,
                    DT_LEFT | DT_TOP | DT_ERASERECT);
      }
      break;
    }
    case SS_FGNDRECT:
      paint_fill(hps, r, SYSCLR_WINDOWFRAME);
      break;
    case SS_HALFTONERECT:
      paint_fill(hps, r, SYSCLR_SHADOW);
      break;
    case SS_BKGNDRECT:
      paint_fill(hps, r, SYSCLR_DIALOGBACKGROUND);
      break;
    case SS_FGNDFRAME:
      paint_frame(hps, r, SYSCLR_WINDOWFRAME);
      break;
    case SS_HALFTONEFRAME:
      paint_frame(hps, r, SYSCLR_SHADOW);
      break;
    case SS_BKGNDFRAME:
      paint_frame(hps, r, SYSCLR_DIALOGBACKGROUND);
      break;
    default:  // icons and bitmaps: their handle names no drawing we hold
      break;
  }
}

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
      HPS hps = WinBeginPaint(hwnd, 0, nullptr);
      paint(hwnd, hps);
      WinEndPaint(hps);
      return nullptr;
    }
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace pm::controls
