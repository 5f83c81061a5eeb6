// The notebook helpers every plug-in's options notebook is built with: page
// insertion with its tab and status texts, tab sizes, colours, status lines,
// and giving the focus back to a page's last focus window.
#include <cstring>

#include "support/support.h"

namespace support {

namespace {

// Room for a loaded tab or status text, NUL included; WinLoadString cuts longer strings to fit.
constexpr LONG kTabTextRoom = 100;

MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
  return WinSendMsg(hwnd, msg, mp1, mp2);
}

}  // namespace

// Appends a page after the last one with tab_style and sets its tab text, plus its status text
// unless status_text_id is 0. It loads page_dialog_id from module with the frame's QWL_USER
// pointer as creation data, so the page's WM_INITDLG receives that pointer as mp2. max_tab_size
// holds a running maximum, width then height, which callers start at zero and pass to
// size_notebook_tabs after the last page. Returns the page id; *page gets the window even when it
// is 0.
ULONG insert_notebook_page(HWND frame, HWND notebook, HMODULE module, ULONG tab_text_id, ULONG status_text_id,
                           ULONG page_dialog_id, PFNWP page_proc, HPS hps, USHORT tab_style, ULONG max_tab_size[2],
                           HWND* page) {
  HAB hab = WinQueryAnchorBlock(frame);
  ULONG page_id = LONGFROMMR(send(notebook, BKM_INSERTPAGE, nullptr, MPFROM2SHORT(tab_style, BKA_LAST)));
  char text[kTabTextRoom] = {};
  WinLoadString(hab, module, tab_text_id, kTabTextRoom, text);
  send(notebook, BKM_SETTABTEXT, MPFROMLONG(page_id), MPFROMP(text));
  POINTL box[TXTBOX_COUNT] = {};
  // Measures the text's extent in hps's font. If the query fails, the running maximum is left as
  // it was.
  if (GpiQueryTextBox(hps, static_cast<LONG>(std::strlen(text)), text, TXTBOX_COUNT, box)) {
    ULONG width = static_cast<ULONG>(box[TXTBOX_TOPRIGHT].x - box[TXTBOX_TOPLEFT].x);
    ULONG height = static_cast<ULONG>(box[TXTBOX_TOPLEFT].y - box[TXTBOX_BOTTOMLEFT].y);
    if (width > max_tab_size[0]) max_tab_size[0] = width;
    if (height > max_tab_size[1]) max_tab_size[1] = height;
  }
  if (status_text_id != 0) set_status_text(notebook, module, status_text_id, page_id);
  PVOID user = WinQueryWindowPtr(frame, QWL_USER);
  HWND window = WinLoadDlg(frame, notebook, page_proc, module, page_dialog_id, user);
  send(notebook, BKM_SETPAGEWINDOWHWND, MPFROMLONG(page_id), MPFROMHWND(window));
  if (page != nullptr) *page = window;
  return page_id;
}

// Pads the measured text with two average character widths across and three maximum descenders up,
// from the notebook's own font. A text 60 wide with an average width of 7 gives tabs 74 wide.
// Major and minor tabs get the same size, and page buttons are squares of the system's min/max
// button height.
void size_notebook_tabs(HWND notebook, LONG height, LONG width) {
  FONTMETRICS metrics = {};
  HPS hps = WinGetPS(notebook);
  GpiQueryFontMetrics(hps, sizeof metrics, &metrics);
  WinReleasePS(hps);
  LONG tab_width = width + 2 * metrics.lAveCharWidth;
  LONG tab_height = height + 3 * metrics.lMaxDescender;
  send(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(tab_width, tab_height), MPFROMSHORT(BKA_MAJORTAB));
  send(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(tab_width, tab_height), MPFROMSHORT(BKA_MINORTAB));
  LONG button = WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON);
  send(notebook, BKM_SETDIMENSIONS, MPFROM2SHORT(button, button), MPFROMSHORT(BKA_PAGEBUTTON));
}

// All three background colour indexes take the system dialog background colour, so the pages match
// their dialogs.
void color_notebook(HWND notebook) {
  send(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
       MPFROMSHORT(BKA_BACKGROUNDPAGECOLORINDEX));
  send(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
       MPFROMSHORT(BKA_BACKGROUNDMAJORCOLORINDEX));
  send(notebook, BKM_SETNOTEBOOKCOLORS, MPFROMLONG(SYSCLR_DIALOGBACKGROUND),
       MPFROMSHORT(BKA_BACKGROUNDMINORCOLORINDEX));
}

void set_status_text(HWND notebook, HMODULE module, ULONG string_id, ULONG page_id) {
  char text[kTabTextRoom] = {};
  WinLoadString(WinQueryAnchorBlock(notebook), module, string_id, kTabTextRoom, text);
  send(notebook, BKM_SETSTATUSLINETEXT, MPFROMLONG(page_id), MPFROMP(text));
}

// Turns the frame's rectangle into its client area and keeps the notebook's left margin on its
// right and top sides too. With a client area from x 4 to 404 and the notebook at x 10, the margin
// is 6 and the width is 404 - 6 - 10 = 388. Negative sizes become 0. The notebook is resized only
// when its size differs, since this runs on each paint.
void fit_notebook(HWND dialog, HWND notebook) {
  RECTL area = {};
  if (!WinQueryWindowRect(dialog, &area)) return;
  WinCalcFrameRect(dialog, &area, TRUE);
  SWP swp = {};
  if (!WinQueryWindowPos(notebook, &swp)) return;
  LONG margin = swp.x - area.xLeft;
  if (margin < 0) margin = 0;
  LONG cx = area.xRight - margin - swp.x;
  LONG cy = area.yTop - margin - swp.y;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (cx != swp.cx || cy != swp.cy) WinSetWindowPos(notebook, 0, 0, 0, cx, cy, SWP_SIZE);
}

// Puts the focus on the saved focus window of the top page and answers 1 as handled, even when no
// focus was saved. Without a top page window the message goes to old_proc.
MRESULT focus_top_page(HWND notebook, ULONG msg, MPARAM mp1, MPARAM mp2, PFNWP old_proc) {
  ULONG top = LONGFROMMR(send(notebook, BKM_QUERYPAGEID, MPFROMLONG(0), MPFROM2SHORT(BKA_TOP, 0)));
  HWND page = static_cast<HWND>(LONGFROMMR(send(notebook, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(top))));
  if (page == 0) return old_proc(notebook, msg, mp1, mp2);
  HWND saved = WinQueryWindowULong(page, QWL_HWNDFOCUSSAVE);
  if (saved != 0) WinSetFocus(HWND_DESKTOP, saved);
  return MRFROMSHORT(1);
}

// On a switch to a different page, the focus goes to that page's saved focus window and default
// processing is skipped. Otherwise, and when nothing is saved, default_proc gets the notification
// unchanged.
MRESULT focus_selected_page(HWND hwnd, ULONG msg, MPARAM mp1, const PAGESELECTNOTIFY* select, HWND notebook,
                            PFNWP default_proc) {
  if (select != nullptr && select->ulPageIdNew != select->ulPageIdCur) {
    HWND page = static_cast<HWND>(LONGFROMMR(send(notebook, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(select->ulPageIdNew))));
    HWND saved = page != 0 ? WinQueryWindowULong(page, QWL_HWNDFOCUSSAVE) : 0;
    if (saved != 0) {
      WinSetFocus(HWND_DESKTOP, saved);
      return MRFROMLONG(0);
    }
  }
  return default_proc(hwnd, msg, mp1, MPFROMP(const_cast<PAGESELECTNOTIFY*>(select)));
}

}  // namespace support
