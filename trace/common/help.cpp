// The help instance and the Help menu commands.
#include "trace_common.h"

namespace trace_common {
namespace {

// Handle of the help instance, 0 when none exists; `g_help_enabled` turns true only after creation
// and association both succeed.
HWND g_help_instance = 0;
bool g_help_enabled = false;
// Owner of the messages that `showHelpPanel` requests raise.
HWND g_main_frame = 0;

// Sends one request; a failed request is reported with message 4.
void request(HWND owner, ULONG msg, MPARAM mp1, MPARAM mp2, bool alarm) {
  if (!g_help_enabled) return;
  if (WinSendMsg(g_help_instance, msg, mp1, mp2)) showTableMessage(owner, kMsgHelpPanel, MB_OK | MB_CRITICAL, alarm);
}

}  // namespace

bool helpEnabled() { return g_help_enabled; }
HWND helpInstance() { return g_help_instance; }

int createHelp(HWND failureOwner, HWND mainFrame) {
  // Cleared first so that, if this call fails, later requests are ignored.
  g_help_enabled = false;
  g_main_frame = mainFrame;
  const HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
  // Each buffer holds at most 19 characters plus the terminator.
  char title[20] = {}, library[20] = {};
  if (WinLoadString(hab, 0, kStringHelpTitle, sizeof title, title) <= 0 ||
      WinLoadString(hab, 0, kStringHelpLibrary, sizeof library, library) <= 0) {
    showTableMessage(failureOwner, kMsgLoadString, MB_OK | MB_CRITICAL, false);
    return 1;
  }
  HELPINIT init = {};
  init.cb = sizeof init;
  // A high word of 0xFFFF marks the help table as a resource id, not a pointer.
  init.phtHelpTable = reinterpret_cast<PHELPTABLE>(static_cast<ULONG_PTR>(0xFFFF0000u | kHelpTable));
  init.pszHelpWindowTitle = title;
  init.fShowPanelId = CMIC_HIDE_PANEL_ID;
  init.pszHelpLibraryName = library;
  g_help_instance = WinCreateHelpInstance(hab, &init);
  // A handle with a nonzero return code is destroyed, so no half-made instance stays.
  if (!g_help_instance || init.ulReturnCode != 0) {
    if (g_help_instance) WinDestroyHelpInstance(g_help_instance);
    g_help_instance = 0;
    showTableMessage(mainFrame, kMsgHelpManager, MB_OK | MB_CRITICAL, true);
    return 1;
  }
  // On this failure the instance is kept but stays disabled; `destroyHelp` still frees it.
  if (!WinAssociateHelpInstance(g_help_instance, mainFrame)) {
    showTableMessage(mainFrame, kMsgHelpManager, MB_OK | MB_CRITICAL, true);
    return 1;
  }
  g_help_enabled = true;
  return 0;
}

void helpUsing(HWND, HWND owner) { request(owner, HM_DISPLAY_HELP, nullptr, nullptr, false); }
void helpGeneral(HWND, HWND owner) { request(owner, HM_EXT_HELP, nullptr, nullptr, false); }
void helpKeys(HWND, HWND owner) { request(owner, HM_KEYS_HELP, nullptr, nullptr, false); }
void helpIndex(HWND, HWND owner) { request(owner, HM_HELP_INDEX, nullptr, nullptr, false); }

void showHelpPanel(USHORT panel) {
  // The panel is named by its resource id, and a failure sounds the alarm.
  request(g_main_frame, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID), true);
}

void destroyHelp() {
  // A handle of 0 is skipped, so repeated calls do nothing more.
  if (g_help_instance) WinDestroyHelpInstance(g_help_instance);
  g_help_instance = 0;
  g_help_enabled = false;
}

}  // namespace trace_common
