// The buttons bar (class "BUTTONS") below the outline: the Trace button and
// the Save settings check box, with their own Tab order through the outline.
#include "outline_internal.h"

namespace ksylvo_app {

namespace {

// Set when the bar gets WM_CREATE and cleared on its WM_DESTROY; every function below checks them,
// so a call before the bar exists or after it is gone does nothing.
HWND g_bar = NULLHANDLE, g_trace = NULLHANDLE, g_save = NULLHANDLE;
// The controls' own window procedures, returned by WinSubclassWindow; each subclass procedure
// passes every message it does not take on to them.
PFNWP g_buttonProc = nullptr, g_checkProc = nullptr;

// A null target, such as an outline window that does not exist, is ignored rather than passed to
// WinSetFocus.
void focus(HWND to) {
  if (to) WinSetFocus(HWND_DESKTOP, to);
}


// Ctrl or Alt with S or T, on the bar and both its controls.
bool accelerator(MPARAM mp1, MPARAM mp2) {
  // Only a key-down with Ctrl or Alt counts, so one press acts once; the character's low byte is
  // compared in both cases.
  const USHORT fs = SHORT1FROMMP(mp1);
  if ((fs & KC_KEYUP) || !(fs & (KC_CTRL | KC_ALT))) return false;
  const char c = char(SHORT1FROMMP(mp2));
  if (c == 's' || c == 'S') {
    toggleSaveSettings();
    return true;
  }
  if (c == 't' || c == 'T') {
    pressTrace();
    return true;
  }
  return false;
}

// The Tab cycle runs Trace, Save settings, outline; Backtab from Trace goes back to the outline,
// and Enter presses Trace as the accelerator does.
MRESULT EXPENTRY traceButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
    if (accelerator(mp1, mp2)) return MRFROMLONG(TRUE);
    if (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) {
      switch (SHORT2FROMMP(mp2)) {
        case VK_TAB: focus(g_save); return MRFROMLONG(TRUE);
        case VK_BACKTAB: focus(outlineWindow()); return MRFROMLONG(TRUE);
        case VK_ENTER:
        case VK_NEWLINE:
          pressTrace();
          return MRFROMLONG(TRUE);
        default: break;
      }
    }
  }
  if (msg == WM_SETFOCUS) {
    // The Trace button is the default button whenever it has the focus.
    const MRESULT r = g_buttonProc(hwnd, msg, mp1, mp2);
    // A nonzero second parameter means the button is gaining the focus; the default style is set
    // after the base procedure has handled the change.
    if (SHORT1FROMMP(mp2)) WinSendMsg(hwnd, BM_SETDEFAULT, MPFROMSHORT(TRUE), 0);
    return r;
  }
  return g_buttonProc(hwnd, msg, mp1, mp2);
}

// Backtab returns to Trace and Tab goes on to the outline, closing the cycle; other keys, Space
// among them, reach the check box's own procedure, which toggles it.
MRESULT EXPENTRY saveBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
    if (accelerator(mp1, mp2)) return MRFROMLONG(TRUE);
    if (SHORT1FROMMP(mp1) & KC_VIRTUALKEY) {
      switch (SHORT2FROMMP(mp2)) {
        case VK_BACKTAB: focus(g_trace); return MRFROMLONG(TRUE);
        case VK_TAB: focus(outlineWindow()); return MRFROMLONG(TRUE);
        default: break;
      }
    }
  }
  return g_checkProc(hwnd, msg, mp1, mp2);
}

}  // namespace

void toggleSaveSettings() {
  // The check is read and then set to the opposite, so the box changes as if clicked.
  if (g_save) WinSendMsg(g_save, BM_SETCHECK, MPFROMSHORT(WinSendMsg(g_save, BM_QUERYCHECK, 0, 0) ? 0 : 1), 0);
}

void pressTrace() {
  // Posted, not sent: the command reaches buttonsProc after the current key message is done, and
  // its WM_COMMAND then calls endSetup(true).
  if (g_bar) WinPostMsg(g_bar, WM_COMMAND, MPFROMSHORT(kTraceButtonId), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
}

HWND traceButton() { return g_trace; }
HWND saveSettingsBox() { return g_save; }

// A trace request is only ever set here, never cleared; the Save settings choice is read at this
// moment. WM_QUIT goes to the thread's queue and ends its message loop.
void endSetup(bool trace) {
  if (trace) setupState().traceRequested = true;
  setupState().saveSettingsRequested = g_save && WinSendMsg(g_save, BM_QUERYCHECK, 0, 0) != 0;
  WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
}

MRESULT EXPENTRY buttonsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_CREATE: {
      g_bar = hwnd;
      const OutlineTexts& t = outlineTexts();
      g_trace = WinCreateWindow(hwnd, WC_BUTTON, t.traceButton.c_str(), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10,
                                5, 80, 40, hwnd, HWND_TOP, kTraceButtonId, nullptr, nullptr);
      g_save = WinCreateWindow(hwnd, WC_BUTTON, t.saveSettings.c_str(), WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                               100, 5, 160, 40, hwnd, HWND_TOP, kSaveSettingsId, nullptr, nullptr);
      if (g_trace) g_buttonProc = WinSubclassWindow(g_trace, traceButtonProc);
      if (g_save) g_checkProc = WinSubclassWindow(g_save, saveBoxProc);
      return 0;
    }
    case WM_DESTROY:
      // Only the recorded bar's destruction clears the handles.
      if (g_bar == hwnd) g_bar = g_trace = g_save = NULLHANDLE;
      return 0;
    case WM_SIZE: {
      const LONG cx = SHORT1FROMMP(mp2);
      // The gap grows with a quarter of the width beyond 224. Example: cx 424 gives (424-224)/4+10
      // = 60, so the check box sits at x 200; up to 224 it stays at 100, its WM_CREATE position.
      const LONG g = cx > 224 ? (cx - 224) / 4 + 10 : 10;
      if (g_trace) WinSetWindowPos(g_trace, NULLHANDLE, 10, 5, 80, 40, SWP_MOVE | SWP_SIZE);
      if (g_save) WinSetWindowPos(g_save, NULLHANDLE, 2 * g + 80, 5, 160, 40, SWP_MOVE | SWP_SIZE);
      return 0;
    }
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == kTraceButtonId) endSetup(true);
      return 0;
    case WM_PAINT: {
      // The bar is a strip of dialog controls: it has their background, so
      // the check box's own background runs on without a seam.
      HPS ps = WinBeginPaint(hwnd, 0, nullptr);
      RECTL all = {};
      WinQueryWindowRect(hwnd, &all);
      WinFillRect(ps, &all, SYSCLR_DIALOGBACKGROUND);
      WinEndPaint(ps);
      return 0;
    }
    case WM_CLOSE:
      // Closing ends the set-up without a trace request.
      endSetup(false);
      return 0;
    case WM_CHAR:
      // The bar takes the same accelerators when it holds the focus itself.
      if (accelerator(mp1, mp2)) return MRFROMLONG(TRUE);
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace ksylvo_app
