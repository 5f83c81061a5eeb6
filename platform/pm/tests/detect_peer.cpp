// The program the detector's script tests play: shows the dialog its
// argument names (modeless, then its modal loop) and, once the dialog ends,
// prints the state of its check box 402 ("checked N") and the id of the
// control that had the focus when it was closed ("focus N"). With
// "answers" it asks its questions in turn instead (ask_in_turn).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os2/pmwin.h"

namespace {

// 400: a check box inside a group box that lies over it (the group box
// comes first, so it is on top). 410: a label too narrow for its text.
// 420: the same label wide enough.
const PMDLGITEM kGroupItems[] = {
    {WC_STATIC, 401, "Options", 4, 10, 150, 50, WS_VISIBLE | SS_GROUPBOX, nullptr, nullptr},
    {WC_BUTTON, 402, "~Preload", 12, 24, 120, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
};
const PMDLGITEM kCutItems[] = {
    {WC_STATIC, 411, "Compatibility options", 4, 30, 20, 8, WS_VISIBLE | SS_TEXT, nullptr, nullptr},
    {WC_BUTTON, 402, "~Check", 4, 10, 80, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
};
const PMDLGITEM kWideItems[] = {
    {WC_STATIC, 411, "Compatibility options", 4, 30, 140, 8, WS_VISIBLE | SS_TEXT, nullptr, nullptr},
    {WC_BUTTON, 402, "~Check", 4, 10, 80, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
};
// 430: its first tab stop, check box 402, is disabled while the dialog
// starts (WM_INITDLG), as a program disables what does not apply yet.
const PMDLGITEM kDisabledFirstItems[] = {
    {WC_BUTTON, 402, "~Compiler", 4, 30, 120, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
    {WC_BUTTON, 403, "~Browser", 4, 16, 120, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
};
// 440: shows a message box as soon as it starts, from a message it posts
// itself while it starts (WM_INITDLG), before it has painted.
const PMDLGITEM kVerifyItems[] = {
    {WC_BUTTON, 402, "~Compiler", 4, 30, 120, 12, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, nullptr, nullptr},
};
constexpr ULONG kShowBox = WM_USER + 1;
const PMDLGTEMPLATE kDialogs[] = {
    {400, "Group click", 20, 20, 170, 80, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, kGroupItems, 2},
    {410, "Cut", 20, 20, 170, 60, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, kCutItems, 2},
    {420, "Wide", 20, 20, 170, 60, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, kWideItems, 2},
    {430, "Disabled first", 20, 20, 170, 60, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr,
     kDisabledFirstItems, 2},
    {440, "Verify behind", 20, 20, 170, 60, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, kVerifyItems, 1},
};
const PMDLGTEMPLATE* find_dialog(HMODULE, ULONG id) {
  for (const PMDLGTEMPLATE& d : kDialogs)
    if (d.id == id) return &d;
  return nullptr;
}
const PMRESOURCEPROVIDER kResources{find_dialog, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

USHORT g_focus_at_close = 0;

MRESULT EXPENTRY dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG && WinQueryWindowUShort(hwnd, QWS_ID) == 430)
    WinEnableWindow(WinWindowFromID(hwnd, 402), FALSE);
  if (msg == WM_INITDLG && WinQueryWindowUShort(hwnd, QWS_ID) == 440) WinPostMsg(hwnd, kShowBox, nullptr, nullptr);
  if (msg == kShowBox) {
    WinMessageBox(HWND_DESKTOP, hwnd, "Check the options before you go on.", "Verify behind", 0,
                  MB_OK | MB_INFORMATION);
    return nullptr;
  }
  if (msg == WM_CLOSE) g_focus_at_close = WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID);
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// "answers": two boxes asking the same question, an exit question and two
// file dialogs, one after the other; prints each answer.
void ask_in_turn() {
  for (int i = 1; i <= 2; ++i) {
    ULONG r = WinMessageBox(HWND_DESKTOP, 0, "Save the changes?", "Answers", 10 + i, MB_YESNO | MB_QUERY);
    std::printf("save %d: %lu\n", i, static_cast<unsigned long>(r));
  }
  ULONG r = WinMessageBox(HWND_DESKTOP, 0, "Exit now?", "Answers", 13, MB_OKCANCEL | MB_QUERY);
  std::printf("exit: %lu\n", static_cast<unsigned long>(r));
  for (int i = 1; i <= 2; ++i) {
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    fd.fl = FDS_OPEN_DIALOG;
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "*.txt");
    WinFileDlg(HWND_DESKTOP, 0, &fd);
    std::printf("file %d: %ld %s\n", i, long(fd.lReturn), fd.lReturn == DID_OK ? fd.szFullFile : "");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 9;
  PmSetResourceProvider(&kResources);
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (std::string(argv[1]) == "answers") {
    ask_in_turn();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, dialog_proc, 0, ULONG(std::atoi(argv[1])), nullptr);
  if (!dlg) return 8;
  WinProcessDlg(dlg);
  std::printf("checked %d\n", int(LONGFROMMR(WinSendDlgItemMsg(dlg, 402, BM_QUERYCHECK, nullptr, nullptr))));
  std::printf("focus %d\n", int(g_focus_at_close));
  std::fflush(stdout);
  WinDestroyWindow(dlg);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
