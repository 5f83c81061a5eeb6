// The static control: a text (with its alignment and word break in the
// style), a group box, a rectangle or frame, or an icon, system icon or
// bitmap named by the resource id in its text ("#id") or set by
// SM_SETHANDLE. It never takes the focus and sends nothing.
#include "../core/pm_internal.h"
#include "control_paint.h"
#include "control_util.h"

namespace pm::controls {

namespace {

struct StaticModel {
  ULONG handle = 0;       // icon or bitmap set by SM_SETHANDLE
  HPOINTER loaded = 0;    // the icon loaded from the text's resource id
  ULONG loaded_id = 0;
  LONG fore = SYSCLR_WINDOWSTATICTEXT, back = SYSCLR_DIALOGBACKGROUND;  // from the colour parameters
};

// Outlives the windows that the end of the process destroys.
ModelTable<StaticModel>& g_statics = *new ModelTable<StaticModel>;

// The resource id a "#id" text names, or 0.
ULONG resource_id(const std::string& text) {
  if (text.size() < 2 || text[0] != '#' || text.size() > 11) return 0;
  unsigned long long id = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    id = id * 10 + unsigned(text[i] - '0');
  }
  return id <= 0xFFFF ? ULONG(id) : 0;
}

// The module a control's "#id" text names its resource in: its dialog
// template's module (0, the program's own, for a control made otherwise).
HMODULE resource_module(HWND hwnd) {
  Lock lk(state().lock);
  Window* w = find_window(hwnd);
  return w ? w->res_module : 0;
}

// The icon an SS_ICON or SS_SYSICON static shows: the handle set, else the
// one its text names (loaded once and kept until the text changes).
HPOINTER icon_of(HWND hwnd, ULONG kind, const std::string& text) {
  StaticModel* m = g_statics.find(hwnd);
  if (!m) return 0;
  if (m->handle) return m->handle;
  ULONG id = resource_id(text);
  if (!id) return 0;
  if (kind == SS_SYSICON) return WinQuerySysPointer(HWND_DESKTOP, LONG(id), FALSE);
  if (m->loaded && m->loaded_id == id) return m->loaded;
  if (m->loaded) WinDestroyPointer(m->loaded);
  m->loaded = WinLoadPointer(HWND_DESKTOP, resource_module(hwnd), id);
  m->loaded_id = id;
  return m->loaded;
}

// An icon or bitmap sits in the top left corner.
void paint_image(HWND hwnd, HPS hps, RECTL r, ULONG kind, const std::string& text, LONG back) {
  paint_fill(hps, r, back);
  if (kind == SS_BITMAP) {
    StaticModel* m = g_statics.find(hwnd);
    HBITMAP given = m ? m->handle : 0;
    ULONG id = resource_id(text);
    HBITMAP hbm = given ? given : id ? GpiLoadBitmap(hps, resource_module(hwnd), id, 0, 0) : 0;
    if (!hbm) return;
    BITMAPINFOHEADER2 info{};
    info.cbFix = sizeof info;
    GpiQueryBitmapInfoHeader(hbm, &info);
    POINTL at{r.xLeft, r.yTop - LONG(info.cy)};
    WinDrawBitmap(hps, hbm, nullptr, &at, 0, 0, DBM_NORMAL);
    if (!given) GpiDeleteBitmap(hbm);
    return;
  }
  if (HPOINTER icon = icon_of(hwnd, kind, text)) {
    LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYICON);
    WinDrawPointer(hps, r.xLeft, r.yTop - (cy > 0 ? cy : 32), icon, DP_NORMAL);
  }
}

// Text in its alignment, a group box with its title on the top edge, or a
// rectangle or frame in the foreground, halftone or background colour. A
// disabled static's text and title are grey.
void paint(HWND hwnd, HPS hps) {
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  ULONG style = style_of(hwnd);
  std::string text = initial_text(hwnd);
  StaticModel* m = g_statics.find(hwnd);
  LONG fore = m ? m->fore : SYSCLR_WINDOWSTATICTEXT, back = m ? m->back : SYSCLR_DIALOGBACKGROUND;
  if (style & WS_DISABLED) fore = SYSCLR_MENUDISABLEDTEXT;
  switch (style & 0x7F & ~SS_AUTOSIZE) {
    case SS_TEXT:
      paint_fill(hps, r, back);
      paint_text(hps, text, r, fore, back, style);
      break;
    case SS_GROUPBOX: {
      RECTL box = r;
      box.yTop -= kRowHeight / 2;
      paint_frame(hps, box, SYSCLR_WINDOWFRAME);
      if (!text.empty()) {
        // The title breaks the top line only where it stands.
        RECTL title{r.xLeft + 6, r.yTop - kRowHeight, r.xRight - 6, r.yTop}, stands = title;
        WinDrawText(hps, LONG(text.size()), text.data(), &stands, fore, back, DT_LEFT | DT_TOP | DT_QUERYEXTENT);
        stands.xRight = std::min(stands.xRight, title.xRight);
        paint_fill(hps, stands, back);
        WinDrawText(hps, LONG(text.size()), text.data(), &title, fore, back, DT_LEFT | DT_TOP);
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
      paint_fill(hps, r, back);
      break;
    case SS_FGNDFRAME:
      paint_frame(hps, r, SYSCLR_WINDOWFRAME);
      break;
    case SS_HALFTONEFRAME:
      paint_frame(hps, r, SYSCLR_SHADOW);
      break;
    case SS_BKGNDFRAME:
      paint_frame(hps, r, back);
      break;
    case SS_ICON:
    case SS_SYSICON:
    case SS_BITMAP:
      paint_image(hwnd, hps, r, style & 0x7F & ~SS_AUTOSIZE, text, back);
      break;
    default:
      break;
  }
}

}  // namespace

MRESULT EXPENTRY static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      StaticModel* m = g_statics.create(hwnd);
      take_pres_colours(hwnd, m->fore, m->back);
      break;
    }
    case WM_PRESPARAMCHANGED:
      if (StaticModel* m = g_statics.find(hwnd)) {
        take_pres_colour(hwnd, LONGFROMMP(mp1), m->fore, m->back);
        WinInvalidateRect(hwnd, nullptr, FALSE);
      }
      break;
    case WM_DESTROY:
      if (StaticModel* m = g_statics.find(hwnd); m && m->loaded) WinDestroyPointer(m->loaded);
      g_statics.erase(hwnd);
      break;
    case WM_QUERYDLGCODE:
      return MRFROMLONG(DLGC_STATIC);
    case WM_SETWINDOWPARAMS: {
      MRESULT r = WinDefWindowProc(hwnd, msg, mp1, mp2);
      WinInvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case WM_ENABLE:
      WinInvalidateRect(hwnd, nullptr, FALSE);  // the text turns grey or back
      break;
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
