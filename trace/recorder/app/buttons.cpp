// The buttons bar (class "BUTTONS"): Trace and Save settings.
#include "outline_internal.h"

namespace ksylvo_app {

namespace {
HWND g_trace = NULLHANDLE, g_save = NULLHANDLE;
}  // namespace

HWND traceButton() { return g_trace; }
HWND saveSettingsBox() { return g_save; }

void endSetup(bool trace) {
  if (trace) setupState().traceRequested = true;
  setupState().saveSettingsRequested = g_save && WinSendMsg(g_save, BM_QUERYCHECK, 0, 0) != 0;
  WinPostMsg(NULLHANDLE, WM_QUIT, 0, 0);
}

MRESULT EXPENTRY buttonsProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace ksylvo_app
