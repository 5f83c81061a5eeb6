// The installer program's state, shared by its main-thread files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install_ui/ui.h"
#include "os2/pm_win.h"

namespace install_ui {

struct program {
  install::installer_state st;
  install::installation inst;
  HAB hab = 0;
  HMQ hmq = 0;
  HWND frame = 0, client = 0, readme = 0;
  HWND help = 0;       // 0 when help is not available
  HWND info = 0;       // dialog 3998 while it is up
  HSWITCH sw = 0;
  TID worker = 0;
  std::string title;   // string 260
  ULONG logo_time = 0; // the logo's timer, 0 after its first display
  bool completed = false;
  bool config_updated = false;       // this run of the program changed CONFIG.SYS
  std::string previous_dir;          // the known installation, "" for none
  uint32_t previous_options = 0;     // and its options as its record holds them
  PFNWP frame_proc = nullptr;        // the main frame's own procedure (it is subclassed)
  std::vector<HWND> hidden_by_minimize;

  // The option dialogs.
  HWND options_dlg = 0, libraries_dlg = 0;
  bool verify = false;               // the options dialog is 3002
  bool came_through_900 = false;     // the last check found the installation through dialog 900
  bool no_previous = false;          // the user chose to ignore any previous installation
  bool host11_present = false, host21_present = false;
  uint32_t main_options = 0, library_options = 0, library_kept = 0;
  uint32_t default_options = 0, tool_options = 0;
  char update_mode = 0;              // '1' or '2', chosen in dialog 3002
  // What a press of Install or Update is checking: the target, options and
  // local directories as the plan would take them once every check passed.
  // Dialogs 910 and 920 write into it; null between presses.
  install::install_plan* choice = nullptr;
  // The directories the checks made while this options dialog is open (dialog
  // 910's and 920's, with every level they created): they did not exist
  // before, so no press asks message 19 about them.
  std::vector<std::string> made_dirs;
};

// The running program; null outside a run.
program* current();

// Associates the help instance with a window of the program (failure:
// message 7).
void associate_help(HWND hwnd);
// What every window of the program does with the help manager's messages
// and F2 (its own help panel); true when the message was handled, with its
// result in `result`.
bool help_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, ULONG panel, MRESULT& result);

// Where a top-level window or dialog goes: centred; centred across with its
// bottom at three quarters of the room left (y = (screen - height) * 3 / 4);
// the lower left corner; the upper right corner. Each shows it on top.
enum class placement { centre, high, origin, top_right };
void place_window(HWND hwnd, placement where);
// Leaves only Move, Close and Window list in a window's system menu.
void prune_system_menu(HWND hwnd);
// A visible, jumpable window-list entry titled with at most 60 bytes of
// whole characters of `title`; the entry's handle.
HSWITCH add_switch_entry(HWND hwnd, const std::string& title);
// While an options dialog is open: Install, Update, Status and the main
// window's Close disabled.
void disable_main_items();

// Install (verify false) or Update (true) from the menu: the previous
// installation check, then the options dialog 3000, or 3002 to verify.
void open_options(bool verify);
// The update mode the verification dialog chose: '1' with CONFIG.SYS, '2' without.
char update_mode();

}  // namespace install_ui
