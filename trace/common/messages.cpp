// Message boxes from the message table, the error beep and dialog placement.
#include "trace_common.h"

namespace trace_common {

USHORT showTableMessage(HWND owner, ULONG id, ULONG style, bool alarm) {
  char text[50] = {};
  // A text that cannot be loaded shows no box: the error alarm sounds and kMessageError comes
  // back, whatever `alarm` asks.
  if (WinLoadMessage(WinQueryAnchorBlock(HWND_DESKTOP), 0, id, sizeof text, text) <= 0) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return kMessageError;
  }
  if (alarm) WinAlarm(HWND_DESKTOP, WA_ERROR);
  return USHORT(WinMessageBox(HWND_DESKTOP, owner, text, nullptr, 1001, style));
}

void errorBeep() { DosBeep(500, 32); }

void placeDialog(HWND dialog) {
  SWP dlg = {};
  WinQueryWindowPos(dialog, &dlg);
  const LONG desk_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG desk_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  LONG left, bottom;
  const HWND owner = WinQueryWindow(dialog, QW_OWNER);
  SWP own = {};
  // With an owner whose position can be read, the dialog sits 3 pixels inside the owner's top left
  // corner, moved left to keep its right edge on screen and raised to 0 if it would go below;
  // otherwise it is centred on the screen.
  if (owner && WinQueryWindowPos(owner, &own)) {
    left = own.x + 3;
    if (left + dlg.cx > desk_cx) left = desk_cx - dlg.cx;
    bottom = own.y + own.cy - dlg.cy - 3;
    if (bottom < 0) bottom = 0;
  } else {
    left = (desk_cx - dlg.cx) / 2;
    bottom = (desk_cy - dlg.cy) / 2;
  }
  WinSetWindowPos(dialog, HWND_TOP, left, bottom, 0, 0, SWP_MOVE | SWP_ZORDER);
}

}  // namespace trace_common
