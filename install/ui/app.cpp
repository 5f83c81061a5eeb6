// The installer's main thread: start-up in its steps, the logo, the prompt
// while the worker prepares, the main window showing READ.ME, the status and
// update dialogs that follow the worker, and the exit routine.
#include <algorithm>
#include <cstring>
#include <string>

#include "install/install.h"
#include "os2/dos_process.h"
#include "os2/paths.h"
#include "os2/pm_controls.h"
#include "os2/pm_gpi.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"
#include "program.h"

namespace install_ui {

namespace {

program* g_program = nullptr;

constexpr ULONG kLogoTimer = 1;
constexpr USHORT kReadmeId = 107;
constexpr ULONG kReadmeBlock = 20000;
constexpr USHORT kHelpButton = 600;

// Menu items of resource 300.
constexpr USHORT kMenuInstall = 351, kMenuUsingHelp = 354, kMenuProductInfo = 358, kMenuUpdate = 359,
                 kMenuStatus = 360;

std::string load_string(ULONG id) {
  char text[kMessageRoom] = {};
  return WinLoadString(g_program ? g_program->hab : 0, 0, id, sizeof text, text) > 0 ? std::string(text)
                                                                                     : std::string();
}

}  // namespace

// The title goes in whole characters: at most 60 bytes, the NUL with them
// when the title is shorter, a double-byte character cut at the end blanked.
HSWITCH add_switch_entry(HWND hwnd, const std::string& title) {
  SWCNTRL sw{};
  sw.hwnd = hwnd;
  sw.uchVisibility = SWL_VISIBLE;
  sw.fbJump = SWL_JUMPABLE;
  install::inst_memcpy(sw.szSwtitle, title.c_str(), std::min<size_t>(title.size() + 1, MAXNAMEL));
  return WinAddSwitchEntry(&sw);
}

// Takes every item but Move, Close and Window list out of a window's system
// menu, separators too. The items are walked by position: a kept item moves
// the walk on, a deleted one leaves the next item at the same position.
void prune_system_menu(HWND hwnd) {
  HWND menu = WinWindowFromID(hwnd, FID_SYSMENU);
  MENUITEM top;
  if (!menu || !WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &top) || !top.hwndSubMenu) return;
  for (SHORT position = 0;;) {
    const USHORT id = SHORT1FROMMR(WinSendMsg(top.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(position), nullptr));
    if (id == USHORT(MIT_ERROR)) break;
    if (id == SC_MOVE || id == SC_CLOSE || id == SC_TASKMANAGER)
      ++position;
    else
      WinSendMsg(top.hwndSubMenu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), nullptr);
  }
}

namespace {

void enable_close(HWND frame, bool on) {
  HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  if (menu)
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
}

void enable_item(USHORT id, bool on) {
  HWND menu = WinWindowFromID(g_program->frame, FID_MENU);
  if (menu) WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, on ? 0 : MIA_DISABLED));
}

void check_item(USHORT id, bool on) {
  HWND menu = WinWindowFromID(g_program->frame, FID_MENU);
  if (menu) WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
}

}  // namespace

void disable_main_items() {
  enable_close(g_program->frame, false);
  for (USHORT id : {kMenuInstall, kMenuStatus, kMenuUpdate}) enable_item(id, false);
}

void place_window(HWND hwnd, placement where) {
  SWP swp;
  WinQueryWindowPos(hwnd, &swp);
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  LONG x = 0, y = 0;
  switch (where) {
    case placement::centre:
      x = (cx - swp.cx) / 2;
      y = (cy - swp.cy) / 2;
      break;
    case placement::high:
      x = (cx - swp.cx) / 2;
      y = (cy - swp.cy) * 3 / 4;
      break;
    case placement::origin:
      break;
    case placement::top_right:
      x = cx - swp.cx;
      y = cy - swp.cy;
      break;
  }
  WinSetWindowPos(hwnd, HWND_TOP, x, y, 0, 0, SWP_MOVE | SWP_SHOW | SWP_ZORDER);
}

namespace {

void center_window(HWND hwnd) { place_window(hwnd, placement::centre); }
void place_high(HWND hwnd) { place_window(hwnd, placement::high); }

}  // namespace

void associate_help(HWND hwnd) {
  if (g_program->help && !WinAssociateHelpInstance(g_program->help, hwnd)) show_message(hwnd, 7);
}

// What every window of the program does with the help manager's messages
// and F2; true when the message was handled, with its result in `result`.
bool help_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG panel, MRESULT& result) {
  program& p = *g_program;
  switch (msg) {
    case HM_ERROR:
      if (p.help) {
        WinDestroyHelpInstance(p.help);
        p.help = 0;
      }
      show_message(hwnd, 31);
      result = nullptr;
      return true;
    case HM_HELPSUBITEM_NOT_FOUND:
      result = nullptr;
      return true;
    case HM_QUERY_KEYS_HELP:
      result = MRFROMSHORT(105);
      return true;
    case WM_CHAR: {
      const USHORT fs = SHORT1FROMMP(mp1);
      if ((fs & KC_VIRTUALKEY) && !(fs & KC_KEYUP) && SHORT2FROMMP(mp2) == VK_F2 &&
          !(fs & (KC_SHIFT | KC_CTRL | KC_ALT))) {
        if (p.help) WinSendMsg(p.help, HM_DISPLAY_HELP, MPFROMSHORT(panel), MPFROMSHORT(HM_RESOURCEID));
        result = MRFROMLONG(TRUE);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

namespace {

bool is_key_down(MPARAM mp1) { return !(SHORT1FROMMP(mp1) & KC_KEYUP); }

// ---- Logo, notes and the prompt -------------------------------------------

MRESULT EXPENTRY logo_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  RECTL update;
  HPS hps = WinBeginPaint(hwnd, 0, &update);
  WinFillRect(hps, &update, CLR_WHITE);
  RECTL r;
  WinQueryWindowRect(hwnd, &r);
  r.yTop -= 20;
  // The maker's mark: a figure 2 wide by 1 high, scaled to fit and centred.
  const LONG w = r.xRight - r.xLeft, h = r.yTop - r.yBottom;
  if (w > 0 && h > 0) {
    const LONG fw = std::min(w, 2 * h), fh = fw / 2;
    const LONG x = r.xLeft + (w - fw) / 2, y = r.yBottom + (h - fh) / 2;
    const LONG before = GpiQueryColor(hps);
    GpiSetColor(hps, CLR_PALEGRAY);
    POINTL points[] = {{x + fw / 4, y + fh}, {x + fw, y + fh}, {x + 3 * fw / 4, y}, {x, y}};
    GpiBeginArea(hps, BA_BOUNDARY | BA_ALTERNATE);
    GpiMove(hps, &points[3]);
    GpiPolyLine(hps, 4, points);
    GpiEndArea(hps);
    GpiSetColor(hps, before);
  }
  WinEndPaint(hps);
  return nullptr;
}

MRESULT EXPENTRY info_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      if (WinQueryWindowUShort(hwnd, QWS_ID) == 3998) g_program->info = hwnd;
      center_window(hwnd);
      return nullptr;
    case WM_CHAR:
      if (!is_key_down(mp1)) break;
      [[fallthrough]];
    case WM_HELP:
    case WM_CLOSE:
      if (g_program->info == hwnd) g_program->info = 0;
      WinDismissDlg(hwnd, DID_OK);
      return nullptr;
    case WM_DESTROY:
      if (g_program->info == hwnd) g_program->info = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY logo_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = *g_program;
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 2000, handled)) return handled;
  switch (msg) {
    case WM_INITDLG: {
      const std::string title = load_string(278);
      if (title.empty()) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        DosExit(EXIT_PROCESS, 1);
      }
      WinSetWindowULong(hwnd, QWL_USER, add_switch_entry(hwnd, title));
      // The stored time is taken unsigned: the default -1 never expires.
      if (p.logo_time != 0) WinStartTimer(p.hab, hwnd, kLogoTimer, p.logo_time);
      p.logo_time = 0;
      center_window(hwnd);
      prune_system_menu(hwnd);
      return nullptr;
    }
    case WM_TIMER:
      if (SHORT1FROMMP(mp1) != kLogoTimer) break;
      WinStopTimer(p.hab, hwnd, kLogoTimer);
      WinDismissDlg(hwnd, DID_OK);
      return nullptr;
    case WM_CHAR: {
      if (!is_key_down(mp1)) break;
      const USHORT fs = SHORT1FROMMP(mp1), vk = SHORT2FROMMP(mp2);
      if ((fs & KC_VIRTUALKEY) && (vk == VK_ENTER || vk == VK_NEWLINE || vk == VK_ESC)) {
        WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return MRFROMLONG(TRUE);
      }
      WinDlgBox(HWND_DESKTOP, hwnd, info_dialog_proc, 0, 2001, nullptr);
      return MRFROMLONG(TRUE);
    }
    case WM_HELP:
      WinDlgBox(HWND_DESKTOP, hwnd, info_dialog_proc, 0, 2001, nullptr);
      return nullptr;
    case WM_COMMAND:
      WinStopTimer(p.hab, hwnd, kLogoTimer);
      WinDismissDlg(hwnd, DID_OK);
      return nullptr;
    case WM_DESTROY:
      WinRemoveSwitchEntry(static_cast<HSWITCH>(WinQueryWindowULong(hwnd, QWL_USER)));
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The prompt's result when the worker could not prepare.
constexpr ULONG kPromptFailed = 0xFFFE;

void create_help_instance(HWND owner) {
  program& p = *g_program;
  // Without the help file's copy there is no library to open.
  if (!p.inst.help_copied) {
    show_message(owner, 7);
    return;
  }
  std::string library;
  const std::string copy = install::join_path(std::string(1, p.inst.boot_drive) + ":\\", "OS2\\HELP\\KITSET.HLP");
  if (os2::host_path(copy.c_str(), library) != NO_ERROR) library = copy;
  const std::string help_title = load_string(261);
  HELPINIT init{};
  init.cb = sizeof init;
  init.phtHelpTable = reinterpret_cast<PHELPTABLE>(static_cast<uintptr_t>(0xFFFF0000u | 100));
  init.pszHelpWindowTitle = const_cast<PSZ>(help_title.c_str());
  init.fShowPanelId = CMIC_HIDE_PANEL_ID;
  init.pszHelpLibraryName = library.data();
  p.help = WinCreateHelpInstance(p.hab, &init);
  if (p.help != 0 && init.ulReturnCode != 0) {
    WinDestroyHelpInstance(p.help);
    p.help = 0;
  }
  if (p.help == 0) show_message(owner, 7);
}

MRESULT EXPENTRY prompt_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = *g_program;
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowULong(hwnd, QWL_USER, add_switch_entry(hwnd, p.title));
      p.st.prompt_dialog = hwnd;
      place_high(hwnd);
      prune_system_menu(hwnd);
      enable_close(hwnd, false);
      DosPostEventSem(p.st.prompt_ready);
      return nullptr;
    case WM_CHAR:
      if (!is_key_down(mp1)) break;
      [[fallthrough]];
    case WM_HELP:
      WinDlgBox(HWND_DESKTOP, hwnd, info_dialog_proc, 0, 3998, nullptr);
      return MRFROMLONG(TRUE);
    case WM_CLOSE:
      // The worker is ready: help, then the main window.
      create_help_instance(hwnd);
      if (p.info) WinDismissDlg(p.info, DID_OK);
      WinDismissDlg(hwnd, DID_OK);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_ASK:
      // A notice of the preparation (message 6); the worker goes on.
      show_message(hwnd, LONGFROMMP(mp1), static_cast<const install::question*>(PVOIDFROMMP(mp2))->inserts);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_NOWINDOW: {
      const auto* q = static_cast<const install::question*>(PVOIDFROMMP(mp2));
      show_message(hwnd, LONGFROMMP(mp1), q ? q->inserts : std::vector<std::string>{});
      WinDismissDlg(hwnd, kPromptFailed);
      return nullptr;
    }
    case WM_DESTROY:
      WinRemoveSwitchEntry(static_cast<HSWITCH>(WinQueryWindowULong(hwnd, QWL_USER)));
      p.st.prompt_dialog = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- Status and update dialogs ---------------------------------------------

struct progress_state {
  uint64_t total = 0, done = 0;
} g_progress;

MRESULT EXPENTRY status_box_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  HPS hps = WinBeginPaint(hwnd, 0, nullptr);
  if (WinIsWindowVisible(hwnd)) {
    RECTL r;
    WinQueryWindowRect(hwnd, &r);
    WinFillRect(hps, &r, CLR_WHITE);
    GpiSetColor(hps, CLR_BLUE);
    POINTL corner = {r.xLeft, r.yBottom};
    GpiMove(hps, &corner);
    corner = {r.xRight - 1, r.yTop - 1};
    GpiBox(hps, DRO_OUTLINE, &corner, 0, 0);
    if (g_progress.total != 0) {
      const double share = static_cast<double>(g_progress.done) / static_cast<double>(g_progress.total);
      RECTL bar = r;
      bar.xRight = r.xLeft + static_cast<LONG>((r.xRight - r.xLeft) * std::min(share, 1.0));
      if (bar.xRight > bar.xLeft) WinFillRect(hps, &bar, CLR_BLUE);
    }
  }
  WinEndPaint(hps);
  return nullptr;
}

void set_status_text(HWND dlg, USHORT control, ULONG string_id) {
  WinSetDlgItemText(dlg, control, load_string(string_id).c_str());
}

// The completion note: 277 (CONFIG.SYS updated), 285 (trace recorder), else 283; an update's 279, 286, 284.
ULONG completion_note(bool update) {
  const program& p = *g_program;
  if (p.inst.phase.config_updated) return update ? 279 : 277;
  if (p.inst.plan.options & install::kOptTraceRecorder) return update ? 286 : 285;
  return update ? 284 : 283;
}

// A finished run: the note, 67 and 73 when the CONFIG.SYS editor met other
// lines, then the final message.
void work_completed(HWND dlg, USHORT status_control, bool update) {
  program& p = *g_program;
  set_status_text(dlg, status_control, completion_note(update));
  if (p.inst.phase.found.other_tmp) show_message(dlg, 67);
  if (p.inst.phase.found.other_trace_driver) show_message(dlg, 73);
  show_message(dlg, update ? 65 : 8);
  p.completed = true;
  // The target now holds an installation, the one Update offers; an
  // earlier choice to ignore any previous installation no longer stands.
  if (!update && !p.inst.plan.target_dir.empty()) {
    p.previous_dir = p.inst.plan.target_dir;
    p.previous_options = p.inst.plan.options;
    p.no_previous = false;
  }
}

// The end of a run, completed or stopped: a CONFIG.SYS the run changed is
// remembered for Close even when a later step stopped the run.
void work_ended(HWND dlg, USHORT status_control, bool update, bool completed) {
  program& p = *g_program;
  if (p.inst.phase.config_updated) p.config_updated = true;
  if (completed)
    work_completed(dlg, status_control, update);
  else
    show_message(dlg, 25);
}

// A worker's question: the answer goes into the continue flag.
void answer_question(HWND dlg, const install::question& q, bool confirm_stop) {
  program& p = *g_program;
  const ULONG answer = show_message(dlg, q.message, q.inserts);
  bool go_on = answer != MBID_CANCEL;
  if (!go_on && confirm_stop && show_message(dlg, 74) != MBID_OK) go_on = true;
  p.st.continue_flag = go_on ? 1 : 0;
}

MRESULT EXPENTRY status_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = *g_program;
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 1000, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
      associate_help(hwnd);
      WinSetWindowULong(hwnd, QWL_USER, add_switch_entry(hwnd, p.title + " - " + load_string(265)));
      p.st.status_dialog = hwnd;
      g_progress = {p.inst.plan.needed_bytes, 0};
      WinSetDlgItemText(hwnd, 1002, "");
      WinSetDlgItemText(hwnd, 1003, "");
      set_status_text(hwnd, 1004, 263);
      prune_system_menu(hwnd);
      enable_close(hwnd, false);
      place_window(hwnd, placement::origin);
      p.st.continue_flag = 1;
      WinPostMsg(p.st.thread_window, install::WM_INST_RUN, nullptr, nullptr);
      return nullptr;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == 504) {
        WinShowWindow(hwnd, FALSE);
        enable_item(kMenuStatus, true);
      }
      return nullptr;
    case install::WM_INST_COPYING:
      WinSetDlgItemText(hwnd, 1002, static_cast<const char*>(PVOIDFROMMP(mp1)));
      WinSetDlgItemText(hwnd, 1003, static_cast<const char*>(PVOIDFROMMP(mp2)));
      WinInvalidateRect(WinWindowFromID(hwnd, 1001), nullptr, FALSE);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_PROGRESS:
      g_progress.done = static_cast<uint32_t>(LONGFROMMP(mp1));
      WinInvalidateRect(WinWindowFromID(hwnd, 1001), nullptr, FALSE);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_STATUS:
      set_status_text(hwnd, 1004, LONGFROMMP(mp1));
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_ASK:
      answer_question(hwnd, *static_cast<const install::question*>(PVOIDFROMMP(mp2)), true);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_STOPPED:
    case install::WM_INST_DONE:
      work_ended(hwnd, 1004, false, msg == install::WM_INST_DONE);
      WinPostMsg(p.client, WM_INST_WORK_ENDED, nullptr, nullptr);
      DosPostEventSem(p.st.question_sem);
      WinDestroyWindow(hwnd);
      return nullptr;
    case WM_DESTROY:
      WinRemoveSwitchEntry(static_cast<HSWITCH>(WinQueryWindowULong(hwnd, QWL_USER)));
      p.st.status_dialog = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY update_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = *g_program;
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 1010, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
      associate_help(hwnd);
      p.st.update_dialog = hwnd;
      set_status_text(hwnd, 1011, 263);
      prune_system_menu(hwnd);
      enable_close(hwnd, false);
      place_high(hwnd);
      p.st.continue_flag = 1;
      WinPostMsg(p.st.thread_window, install::WM_INST_UPDATE, MPFROMLONG(p.update_mode), nullptr);
      return nullptr;
    case install::WM_INST_STATUS:
      set_status_text(hwnd, 1011, LONGFROMMP(mp1));
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_COPYING:
    case install::WM_INST_PROGRESS:
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_ASK:
      answer_question(hwnd, *static_cast<const install::question*>(PVOIDFROMMP(mp2)), false);
      DosPostEventSem(p.st.question_sem);
      return nullptr;
    case install::WM_INST_STOPPED:
    case install::WM_INST_DONE:
      work_ended(hwnd, 1011, true, msg == install::WM_INST_DONE);
      WinPostMsg(p.client, WM_INST_WORK_ENDED, nullptr, nullptr);
      DosPostEventSem(p.st.question_sem);
      WinDismissDlg(hwnd, DID_OK);
      return nullptr;
    case WM_DESTROY:
      p.st.update_dialog = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- The main window ----------------------------------------------------------

// READ.ME of the kit into an MLE, read-only once filled. Each block goes in
// at the import point the MLE moves on by what it took; the file is read on
// from where the last read ended, never positioned by the import point.
void show_readme(HWND client) {
  program& p = *g_program;
  RECTL r;
  WinQueryWindowRect(client, &r);
  p.readme = WinCreateWindow(client, WC_MLE, "",
                             WS_VISIBLE | MLS_WORDWRAP | MLS_VSCROLL | MLS_HSCROLL, 0, 0, r.xRight,
                             r.yTop, client, HWND_TOP, kReadmeId, nullptr, nullptr);
  const std::string path = install::join_path(p.inst.kit_dir, "READ.ME");
  HFILE file = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                      OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr);
  if (rc == NO_ERROR && p.readme == 0) rc = ERROR_NOT_ENOUGH_MEMORY;
  if (rc == NO_ERROR) {
    RECTL format = {0, 0, 1000, r.yTop};
    WinSendMsg(p.readme, MLM_SETFORMATRECT, MPFROMP(&format), MPFROMLONG(MLFFMTRECT_MATCHWINDOW));
    std::string block(kReadmeBlock, '\0');
    WinSendMsg(p.readme, MLM_SETIMPORTEXPORT, MPFROMP(block.data()), MPFROMLONG(kReadmeBlock));
    WinSendMsg(p.readme, MLM_FORMAT, MPFROMSHORT(MLFIE_CFTEXT), nullptr);
    // A line end split between two blocks goes in whole with the second.
    IPT point = 0;
    ULONG carried = 0;
    for (;;) {
      ULONG got = 0;
      rc = DosRead(file, block.data() + carried, kReadmeBlock - carried, &got);
      if (rc != NO_ERROR) break;
      const bool last = carried + got < kReadmeBlock;
      got += carried;
      carried = 0;
      if (last && got > 0 && block[got - 1] == 26) --got;
      ULONG count = got;
      if (!last && block[count - 1] == '\r') --count;
      if (count > 0) {
        WinSendMsg(p.readme, MLM_SETIMPORTEXPORT, MPFROMP(block.data()), MPFROMLONG(count));
        WinSendMsg(p.readme, MLM_IMPORT, MPFROMP(&point), MPFROMLONG(count));
      }
      if (last) break;
      if (count < got) {
        block[0] = '\r';
        carried = 1;
      }
    }
    WinSendMsg(p.readme, MLM_SETREADONLY, MPFROMSHORT(TRUE), nullptr);
  }
  if (file) DosClose(file);
  if (rc != NO_ERROR) {
    if (p.readme) WinSendMsg(p.readme, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(0x7FFFFFFF));
    show_message(client, 37, {std::to_string(rc)});
  }
}

void enable_after_work(bool checked) {
  program& p = *g_program;
  enable_item(kMenuInstall, true);
  if (checked) check_item(kMenuInstall, true);
  enable_close(p.frame, true);
  enable_item(kMenuUpdate, !p.previous_dir.empty());
}

// Runs the system editor on the boot drive's CONFIG.SYS, as a session of its own.
void edit_config_sys() {
  program& p = *g_program;
  const std::string boot = std::string(1, p.inst.boot_drive) + ":\\";
  std::string editor = boot + "OS2\\E.EXE", config = boot + "CONFIG.SYS";
  STARTDATA sd{};
  sd.Length = sizeof sd;
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_FORE;
  sd.PgmName = editor.data();
  sd.PgmInputs = reinterpret_cast<PBYTE>(config.data());
  ULONG session = 0;
  PID pid = 0;
  DosStartSession(&sd, &session, &pid);
}

// Close: CONFIG.SYS changed asks 64 (Yes: the editor) and 13; a completed
// run asks 35. OK, or no question, puts the working copies' files back and
// ends the program.
void close_main() {
  program& p = *g_program;
  ULONG answer = MBID_OK;
  if (p.config_updated) {
    if (show_message(p.frame, 64) == MBID_YES) edit_config_sys();
    answer = show_message(p.frame, 13);
  } else if (p.completed) {
    answer = show_message(p.frame, 35);
  }
  if (answer != MBID_OK) return;
  // The working copies go and the files they replaced come back; one that
  // cannot is told (18 or 53) and tried again on Retry. Cancel leaves it as
  // the message names it (the exit routine tries once more).
  for (install::working_copy* copy : {&p.inst.kit_help, &p.inst.kit_ini, &p.inst.zupka}) {
    install::question failed;
    while (copy->restore(&failed) != 0 && show_message(p.frame, failed.message, failed.inserts) == MBID_RETRY) {
    }
  }
  if (p.st.thread_window) WinPostMsg(p.st.thread_window, install::WM_INST_QUIT, nullptr, nullptr);
  WinPostMsg(0, WM_QUIT, nullptr, nullptr);
}

MRESULT EXPENTRY main_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = *g_program;
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 300, handled)) return handled;
  switch (msg) {
    case WM_CREATE:
      p.previous_dir.clear();
      return nullptr;
    case WM_SIZE:
      if (p.readme) WinSetWindowPos(p.readme, 0, 0, 0, SHORT1FROMMP(mp2), SHORT2FROMMP(mp2), SWP_MOVE | SWP_SIZE);
      return nullptr;
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, 0, &r);
      WinFillRect(hps, &r, CLR_WHITE);
      WinEndPaint(hps);
      return nullptr;
    }
    case WM_INST_MAIN_START:
      show_readme(hwnd);
      WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(kMenuInstall), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kMenuInstall:
        case kMenuUpdate:
          // One options dialog at a time, and none while the work runs: the
          // menu items are disabled then, and a command that comes anyway
          // only brings the open dialog to the front.
          if (p.options_dlg) {
            WinSetFocus(HWND_DESKTOP, p.options_dlg);
            return nullptr;
          }
          if (p.st.status_dialog || p.st.update_dialog) return nullptr;
          disable_main_items();
          open_options(SHORT1FROMMP(mp1) == kMenuUpdate);
          return nullptr;
        case kMenuStatus:
          if (p.st.status_dialog) {
            WinShowWindow(p.st.status_dialog, TRUE);
            WinSetFocus(HWND_DESKTOP, p.st.status_dialog);
          }
          enable_item(kMenuStatus, false);
          return nullptr;
        case kMenuUsingHelp:
          if (p.help) WinSendMsg(p.help, HM_DISPLAY_HELP, MPFROMSHORT(353), MPFROMSHORT(HM_RESOURCEID));
          return nullptr;
        case kMenuProductInfo:
          WinDlgBox(HWND_DESKTOP, p.frame, logo_dialog_proc, 0, 2000, nullptr);
          return nullptr;
      }
      return nullptr;
    case WM_INST_WORK_ENDED:
      enable_after_work(p.completed);
      return nullptr;
    case WM_INST_OPTIONS_CANCEL:
      enable_after_work(false);
      return nullptr;
    case WM_INST_SHOW_STATUS:
      if (WinLoadDlg(HWND_DESKTOP, p.frame, status_dialog_proc, 0, 1000, nullptr) == 0) {
        show_message(p.frame, 12, {load_string(265)});
        enable_after_work(false);
      }
      return nullptr;
    case WM_INST_SHOW_UPDATE:
      WinDlgBox(HWND_DESKTOP, p.frame, update_dialog_proc, 0, 1010, nullptr);
      return nullptr;
    case install::WM_INST_NOWINDOW:
      show_message(p.frame, 10);
      WinPostMsg(0, WM_QUIT, nullptr, nullptr);
      return nullptr;
    case WM_CLOSE:
      close_main();
      return nullptr;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The main frame: minimize hides the options, libraries and status dialogs
// that are up; restore (or maximize) shows those again and gives the focus
// to the options dialog, else the status dialog.
MRESULT EXPENTRY main_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (g_program == nullptr || g_program->frame_proc == nullptr) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  program& p = *g_program;
  if (msg == WM_MINMAXFRAME && mp1 != nullptr) {
    const ULONG fl = static_cast<PSWP>(PVOIDFROMMP(mp1))->fl;
    if (fl & SWP_MINIMIZE) {
      for (HWND dlg : {p.options_dlg, p.libraries_dlg, p.st.status_dialog})
        if (dlg && WinIsWindowVisible(dlg)) {
          WinShowWindow(dlg, FALSE);
          p.hidden_by_minimize.push_back(dlg);
        }
    } else if (fl & (SWP_RESTORE | SWP_MAXIMIZE)) {
      for (HWND dlg : p.hidden_by_minimize)
        if (WinIsWindow(p.hab, dlg)) WinShowWindow(dlg, TRUE);
      p.hidden_by_minimize.clear();
      for (HWND dlg : {p.options_dlg, p.st.status_dialog})
        if (dlg && WinIsWindowVisible(dlg)) {
          WinSetFocus(HWND_DESKTOP, dlg);
          break;
        }
    }
  }
  return p.frame_proc(hwnd, msg, mp1, mp2);
}

// Ends a start-up with message 10.
int startup_failed(HWND owner = HWND_DESKTOP) {
  show_message(owner, 10);
  return -1;
}

}  // namespace

program* current() { return g_program; }

int installer_main(const std::string& kit_dir) {
  // 1. No hard-error pop-ups; a cleared state; the code page's lead bytes.
  DosError(FERR_DISABLEHARDERR);
  delete g_program;
  g_program = new program;
  program& p = *g_program;
  p.st.inst = &p.inst;
  p.inst.kit_dir = kit_dir;
  install::init_dbcs_table();

  // 2. PM, the classes, the title.
  p.hab = WinInitialize(0);
  p.hmq = p.hab ? WinCreateMsgQueue(p.hab, 0) : 0;
  p.title = load_string(260);
  if (p.hmq == 0 || p.title.empty()) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return -1;
  }
  if (!WinRegisterClass(p.hab, "MainWindowClass", main_window_proc, 0, 0) ||
      !WinRegisterClass(p.hab, "ZEQLogo", logo_window_proc, CS_SIZEREDRAW, 0) ||
      !WinRegisterClass(p.hab, "StatusBox", status_box_proc, CS_SIZEREDRAW, 0))
    return startup_failed();

  // 3. The product information, for as long as the control panel says.
  p.logo_time = static_cast<ULONG>(PrfQueryProfileInt(HINI_PROFILE, "PM_ControlPanel", "LogoDisplayTime", -1));
  if (p.logo_time != 0 && WinDlgBox(HWND_DESKTOP, 0, logo_dialog_proc, 0, 2000, nullptr) == DID_ERROR)
    return startup_failed();

  // 4. One installer at a time: the question semaphore's name is taken
  // before the worker starts, so a second installer touches no file.
  if (install::create_question_semaphore(p.st) != NO_ERROR) {
    show_message(HWND_DESKTOP, 34);
    return -1;
  }
  // 5. The worker, which waits for the prompt before its first question.
  if (DosCreateEventSem(nullptr, &p.st.prompt_ready, 0, FALSE) != NO_ERROR ||
      install::start_worker(p.st, p.worker) != NO_ERROR)
    return startup_failed();

  // 6. The prompt, until the worker is ready (or failed).
  const ULONG prompt = WinDlgBox(HWND_DESKTOP, 0, prompt_dialog_proc, 0, 3999, nullptr);
  if (prompt == kPromptFailed) return -1;
  if (prompt == DID_ERROR) return startup_failed();

  // 7. The main window.
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_ICON | FCF_ACCELTABLE |
                FCF_SHELLPOSITION;
  p.frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, "MainWindowClass", p.title.c_str(), 0, 0, 300, &p.client);
  if (p.frame != 0) p.sw = add_switch_entry(p.frame, p.title);
  if (p.frame == 0 || p.sw == 0) {
    if (p.frame == 0 && p.help) {
      WinDestroyHelpInstance(p.help);
      p.help = 0;
    }
    return startup_failed();
  }
  associate_help(p.frame);
  p.frame_proc = WinSubclassWindow(p.frame, main_frame_proc);
  p.st.main_frame = p.frame;
  WinSetWindowText(p.frame, p.title.c_str());

  // 8. READ.ME and the options, then the loop.
  WinPostMsg(p.client, WM_INST_MAIN_START, nullptr, nullptr);
  WinSetWindowPos(p.frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
  QMSG qmsg;
  while (WinGetMsg(p.hab, &qmsg, 0, 0, 0)) WinDispatchMsg(p.hab, &qmsg);
  if (p.worker) {
    DosWaitThread(&p.worker, DCWW_WAIT);
    p.worker = 0;
  }
  DosCloseEventSem(p.st.question_sem);
  p.st.question_sem = 0;
  if (p.help) {
    WinDestroyHelpInstance(p.help);
    p.help = 0;
  }
  return 0;
}

void installer_exit() {
  program* p = g_program;
  if (!p) return;
  if (p->inst.unpack.child) DosKillProcess(DKP_PROCESS, p->inst.unpack.child);
  p->inst.kit_help.restore();
  p->inst.kit_ini.restore();
  p->inst.zupka.restore();
  if (p->sw) WinRemoveSwitchEntry(p->sw);
  if (p->help) WinDestroyHelpInstance(p->help);
  if (p->frame) WinDestroyWindow(p->frame);
  if (p->st.question_sem) DosCloseEventSem(p->st.question_sem);
  if (p->st.prompt_ready) DosCloseEventSem(p->st.prompt_ready);
  if (p->hmq) WinDestroyMsgQueue(p->hmq);
  if (p->hab) WinTerminate(p->hab);
  DosError(FERR_ENABLEHARDERR);
  g_program = nullptr;
  delete p;
}

}  // namespace install_ui
