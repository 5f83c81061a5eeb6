// WinMessageBox: the box's owner is disabled while it is up, the responder
// (the test driver) answers it, Help runs the calling queue's help hooks and
// then the help manager, and every box is logged.
#include <algorithm>
#include <cstdio>

#include "../../dos/thread_internal.h"
#include "../core/pm_internal.h"

namespace pm {
namespace {

// The buttons of each MB_* button style, in order.
const std::vector<ULONG> kButtons[] = {
    {MBID_OK},                          // MB_OK
    {MBID_OK, MBID_CANCEL},             // MB_OKCANCEL
    {MBID_RETRY, MBID_CANCEL},          // MB_RETRYCANCEL
    {MBID_ABORT, MBID_RETRY, MBID_IGNORE},  // MB_ABORTRETRYIGNORE
    {MBID_YES, MBID_NO},                // MB_YESNO
    {MBID_YES, MBID_NO, MBID_CANCEL},   // MB_YESNOCANCEL
    {MBID_CANCEL},                      // MB_CANCEL
    {MBID_ENTER},                       // MB_ENTER
    {MBID_ENTER, MBID_CANCEL},          // MB_ENTERCANCEL
};

std::string hex(ULONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(v));
  return buf;
}

// Help pressed in a box: HK_HELP hooks of the calling queue, newest first, then the help manager.
void box_help(Lock& lk, HWND owner, ULONG id) {
  ThreadState& ts = me();
  std::vector<HookRec> hooks = ts.queue ? ts.queue->hooks : std::vector<HookRec>{};
  HAB hab = ts.hab;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (it->kind != HK_HELP) continue;
    auto hook = reinterpret_cast<PFNHELPHOOK>(it->fn);
    RECTL rect{0, 0, 0, 0};
    lk.unlock();
    BOOL stop = hook(hab, HLPM_WINDOW, USHORT(id), 0, &rect);
    lk.lock();
    if (stop) return;
  }
  help_for_message_box(lk, owner, id);
}

}  // namespace
}  // namespace pm

using namespace pm;

OS2API ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                           ULONG flStyle) {
  clear_error();
  os2::threads::CallScope call("WinMessageBox");
  Lock lk(state().lock);
  MessageBoxRequest req{0, hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "", idWindow, flStyle,
                        os2::threads::current()};
  std::string line = "owner=" + std::to_string(hwndOwner) + " id=" + std::to_string(idWindow) +
                     " style=" + hex(flStyle) + " caption=\"" + req.caption + "\" text=\"" + req.text + "\"";
  auto log = state().log;
  if (!me().queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    lk.unlock();
    if (log) log("msgbox", line + " answer=error (no message queue)");
    return MBID_ERROR;
  }
  register_standard_classes(lk);
  ULONG kind = flStyle & 0x000F;
  if (kind >= sizeof kButtons / sizeof kButtons[0]) kind = MB_OK;
  const std::vector<ULONG>& buttons = kButtons[kind];
  // The box is a dialog: the text, its buttons (ids are the MBID values) and Help.
  std::vector<PMDLGITEM> items;
  items.push_back({WC_STATIC, 0x100, req.text.c_str(), 8, 30, 184, 40, WS_VISIBLE, nullptr, nullptr});
  static const char* const kNames[] = {"", "OK", "Cancel", "~Abort", "~Retry", "~Ignore", "~Yes", "~No", "Help",
                                       "Enter"};
  SHORT x = 8;
  size_t default_index = std::min<size_t>((flStyle >> 8) & 3, buttons.size() - 1);
  for (size_t i = 0; i < buttons.size(); ++i, x += 48)
    items.push_back({WC_BUTTON, USHORT(buttons[i]), kNames[buttons[i]], x, 6, 44, 14,
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | (i == default_index ? BS_DEFAULT : ULONG(0)), nullptr,
                     nullptr});
  if (flStyle & MB_HELP)
    items.push_back({WC_BUTTON, MBID_HELP, "Help", x, 6, 44, 14,
                     WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_HELP | BS_NOPOINTERFOCUS, nullptr, nullptr});
  SHORT cx = SHORT(std::max<LONG>(200, x + 8));
  PMDLGTEMPLATE t{USHORT(idWindow), req.caption.c_str(), SHORT((sysvalue(SV_CXSCREEN) / kDialogUnitX - cx) / 2),
                  SHORT((sysvalue(SV_CYSCREEN) / kDialogUnitY - 80) / 2), cx, 80,
                  FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, 0, nullptr, items.data(), ULONG(items.size())};
  HWND box = create_dialog(lk, hwndParent ? hwndParent : HWND_DESKTOP, hwndOwner, WinDefDlgProc, t, nullptr);
  if (!box) {
    lk.unlock();
    if (log) log("msgbox", line + " answer=error (box not created)");
    return MBID_ERROR;
  }
  find_window(box)->dialog->system_dialog = true;
  req.box = box;
  // The responder answers once the box is up; without one the default button
  // is pressed, unless a person is there to answer.
  ULONG answer = buttons[default_index];
  bool offered = true;
  auto responder = state().msgbox_responder;
  // On a screen without the driver a person answers: the box waits for input.
  if (responder || !screen.load()) {
    find_window(box)->dialog->on_start = [&, box, responder] {
      bool help_first = false;
      bool answered = !responder || responder(req, answer, help_first);
      if (!answered) answer = MBID_CANCEL;
      offered = std::find(buttons.begin(), buttons.end(), answer) != buttons.end();
      Lock l(state().lock);
      if (help_first && (flStyle & MB_HELP)) box_help(l, hwndOwner, idWindow);
      post(l, box, WM_COMMAND, MPFROMSHORT(offered ? answer : MBID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    };
  }
  // The modal loop serves sends, timers and the thread's other windows; the
  // owner is disabled meanwhile. WM_QUIT ends it as Cancel.
  ULONG result = process_dialog(lk, box);
  if (find_window(box)) destroy_window(lk, box);
  lk.unlock();
  if (log) {
    log("msgbox", line + " answer=" + std::to_string(result));
    if (!offered) log("failure", "message box " + std::to_string(idWindow) + " answered with a button it lacks");
  }
  return offered ? result : MBID_ERROR;
}
