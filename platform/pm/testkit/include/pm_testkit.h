// The window system's test driver: synchronisation with the program's
// threads, input as a user gives it, a snapshot of every window, scripted
// answers for message boxes, file dialogs and dialogs, and the logs.
#pragma once

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "os2/pmwin.h"

namespace pmtest {

struct MessageBoxMatch {
  int id = -1;             // -1: any
  std::string text_regex;  // empty: any
  long style = -1;         // -1: any
};

struct MessageBoxAnswer {
  ULONG button = MBID_OK;
  bool help_first = false;  // press Help, then the button
  // Runs on the box's thread while the box is up, before the answer is given.
  std::function<void(HWND box)> while_up;
  // Serves one box only, then it is used up (a script's answers). A box
  // takes the first answer given that matches it and is not used up.
  bool once = false;
  // When set, chooses the button once the box is up (after while_up), from
  // the box's text and style; kEscape presses Esc as a person does.
  std::function<ULONG(const std::string& text, ULONG style)> choose = nullptr;
};

// A chosen message box answer: the Esc key rather than a button.
inline constexpr ULONG kEscape = 0xFFFE;

struct FileDialogMatch {
  int dlg_id = -1;
  long flags = -1;  // FDS_* that must all be set; -1: any
};

struct FileDialogAnswer {
  ULONG result = DID_OK;
  std::vector<std::string> names;
  bool once = false;  // serves one file dialog, as MessageBoxAnswer::once
  // When set, gives the result and the names as the dialog comes up (on its
  // thread), from the name the dialog starts with.
  std::function<void(const std::string& initial, ULONG& result, std::vector<std::string>& names)> choose = nullptr;
};

class Driver {
 public:
  // Pins the system clock (unless the test pinned it), installs the deadlock
  // detector, the logs and the responders. One driver at a time.
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Pumps the calling thread's queue until every PM thread waits in WinGetMsg
  // or a modal loop with nothing to do; false (and a failure) after limit_ms
  // (0: the settle limit).
  bool wait_idle(ULONG limit_ms = 0);
  // The limit of wait_idle() and of the waits of the input calls below
  // (menu, close, ...): 3 s unless set. A program that works longer between
  // inputs (a loaded machine, a sanitized build) needs more.
  void set_settle_limit(ULONG ms);
  void advance_clock(ULONG ms);
  ULONG now() const;
  void shutdown();
  // A send waiting longer than this fails the test (0: never).
  void set_send_limit(ULONG ms);
  void name_thread(TID tid, const std::string& name);

  // Keyboard input goes to the focus window's thread.
  void key(USHORT vkey, USHORT kc_mods = 0);
  void chr(char c, USHORT kc_mods = 0);
  void type(const std::string& text);
  // One WM_CHAR as a keyboard gives it, press or release (KC_KEYUP) apart:
  // a modifier held over other keys.
  void key_event(USHORT fs, USHORT chr, USHORT vkey);
  // Mouse input at desktop coordinates goes to the window under the pointer.
  void click(LONG x, LONG y, int button = 1);
  void dblclick(LONG x, LONG y, int button = 1);
  void drag(LONG x0, LONG y0, LONG x1, LONG y1);
  // The pointer moves to a desktop point with no button down.
  void move(LONG x, LONG y);
  // The mouse wheel turned by notches (< 0: away from the user, up).
  void wheel(int notches);
  // Clicks the middle of a window.
  void click_window(HWND hwnd, int button = 1);
  // Highlights each item on the path (WM_MENUSELECT, not chosen) and opens
  // its submenu (WM_INITMENU), then highlights and chooses the last id.
  bool menu(HWND frame, const std::vector<USHORT>& path);
  bool sysmenu(HWND frame, USHORT sc);
  // The answer for the next WinPopupMenu (0: dismiss). A popup menu with no
  // answer queued is dismissed and fails the test.
  bool popup_choice(USHORT id);
  // The same, with while_up run first on the menu's thread, the menu up and
  // painted (to picture it).
  void popup_choice(USHORT id, std::function<void(HWND menu)> while_up);
  // Opens the menu bar's submenu of the path's first id, then each next
  // id's submenu in the one open, as a person does with the mouse, and
  // leaves them open; false when an item is missing, disabled or opens none.
  bool open_menu(HWND frame, const std::vector<USHORT>& path);
  // The next WinPopupMenu stays up and tracks the input script queues (keys,
  // clicks) as a person's; it runs on the menu's thread once the menu is up.
  void popup_input(std::function<void(HWND menu)> script);
  bool resize(HWND frame, LONG cx, LONG cy);
  void close(HWND frame);
  // Closes the help window of an instance: HM_DISMISS_WINDOW to its windows.
  void close_help(HWND instance);
  // Reports a help manager error (HM_ERROR) to every window the instance serves.
  void help_error(HWND instance, ULONG error);

  // A tree of every window, as JSON.
  std::string snapshot() const;

  void on_message_box(const MessageBoxMatch& match, const MessageBoxAnswer& answer);
  void on_file_dialog(const FileDialogMatch& match, const FileDialogAnswer& answer);
  // The next matching file dialog stays up and the script acts as the
  // person: it runs on the dialog's thread once the dialog is up (input,
  // sends, reading the controls), and the dialog ends as a person ends it.
  void on_file_dialog_person(const FileDialogMatch& match, std::function<void(HWND dlg)> script);
  void on_dialog(USHORT id, std::function<void(HWND)> script);

  // Log lines of one kind: "msgbox", "alarm", "help", "overflow", "popup", "filedlg", ...
  std::vector<std::string> log(const std::string& kind) const;
  // Failures: deadlocks, unanswered boxes and dialogs, waits that never settled.
  std::vector<std::string> failures() const;
  // Called on the failing thread as each failure is recorded.
  void on_failure(std::function<void(const std::string& what)> watcher);
  void clear_failures();

  // Records every window procedure call as "hwnd msg mp1 mp2" for the windows given.
  void spy(const std::vector<HWND>& windows);
  std::vector<std::string> spied() const;
  void clear_spied();

  // The clipboard's CF_TEXT item: seeded, read back ("" when empty), emptied.
  void set_clipboard_text(const std::string& text);
  std::string clipboard_text() const;
  void clear_clipboard();

  struct Impl;

 private:
  Impl* impl_;
};

// ---- The script player ----
// OS2_PM_SCRIPT=FILE makes a program's first WinInitialize load this kit and
// play FILE on a thread of its own, through a Driver, while the program runs.

// One command of a script; a dialog's answer holds its block of commands.
struct ScriptStep {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
  std::vector<ScriptStep> block;
};

// Reads a script; false with "line N: ..." in error.
bool parse_script(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);
// A key as scripts name it ("f3", "ctrl+o", "alt+down", "enter"): a virtual
// key or a character, and the KC_ modifiers.
bool script_key(const std::string& name, USHORT& vkey, char& ch, USHORT& mods);
// MBID_ of a button name ("ok", "yes", ...); 0 for none.
ULONG script_button(const std::string& name);
// A window's text (up to 1023 characters), its class name, and its
// children, top first.
std::string window_text(HWND hwnd);
std::string window_class(HWND hwnd);
std::vector<HWND> child_windows(HWND parent);
// Writes a window's pixels, as render_window gives them, to a PNG file.
bool save_window_png(HWND hwnd, const std::string& path);
// Writes pixels (0xRRGGBB, top row first) to a PNG file.
bool write_png(const std::vector<uint32_t>& pixels, LONG cx, LONG cy, const std::string& path);

// ---- The window detector ----
// What looks wrong in a window as a person sees it. Kinds: cut-text,
// outside-parent, under-title, overlap, drew-nothing, disabled-looks-enabled,
// double-separator, unmarked-check. The rectangle is in the picture's pels
// from its top left.
struct Finding {
  std::string kind;
  USHORT id = 0;
  std::string cls, text;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::string reason;
  HWND hwnd = 0;
};
// A known exception: a finding of this kind on the control with this id,
// in the window (frame or dialog) with this id (0: any), is not reported.
struct DetectAllowance {
  USHORT window;
  USHORT id;
  const char* kind;
  const char* reason;
};
const std::vector<DetectAllowance>& detect_allowances();
// The window's picture with what is open over it (pulled-down column menus,
// dropped combo-box lists) laid over it, the canvas grown to hold them, the
// rest in the desktop's colour; (ox, oy) is the window's bottom left in it,
// counted from the canvas's bottom left.
std::vector<uint32_t> render_with_menus(HWND hwnd, LONG& cx, LONG& cy, LONG& ox, LONG& oy);
// The detector over a window, its shown descendants and the menus up, with
// the picture render_with_menus gave; the allowances left out.
std::vector<Finding> detect_window(HWND hwnd, const std::vector<uint32_t>& pixels, LONG cx, LONG cy, LONG ox,
                                    LONG oy);
std::vector<Finding> detect_window(HWND hwnd);
// One line: kind, id, class, "text", rectangle, reason.
std::string format_finding(const Finding& f);
// With OS2_PM_DETECT=DIR (else nothing, 0): the picture of hwnd with any
// column menu up goes to DIR/NAME.png (NAME: path's base name without
// ".png"), the detector's findings to DIR/NAME.findings (a line each, empty
// when clean) and to stderr after "WHERE: NAME.png: ". The count of
// findings; -1 with error when a file cannot be written.
long detect_picture(HWND hwnd, const std::string& path, const std::string& where, std::string& error);

}  // namespace pmtest

// Loads FILE and starts playing it; the entry point the window system looks
// up. 0 when started, else a message went to stderr.
extern "C" int pmtest_script_start(const char* path);
