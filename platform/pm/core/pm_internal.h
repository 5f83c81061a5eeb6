// Inside the window system: the process-wide state every PM module shares.
//
// One lock guards all of it. It is never held while application code runs
// (window procedures, hooks, responders): every call into a procedure goes
// through call_proc(), which drops the lock first. Window records are looked
// up by handle each time they are needed after such a call, since the
// procedure may have destroyed them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os2/bsedos.h"
#include "os2/pmwin.h"
#include "toolset/event_log.h"

namespace pm {

struct Window;
struct Queue;
struct MenuData;
struct FrameData;
struct DialogData;

// A message sent across threads, or a task run on the owner thread.
struct SendRecord {
  HWND hwnd = 0;
  ULONG msg = 0;
  MPARAM mp1 = nullptr;
  MPARAM mp2 = nullptr;
  std::function<MRESULT(std::unique_lock<std::mutex>&)> task;  // a state change run on the owner thread
  MRESULT result = nullptr;
  bool done = false;
  bool abandoned = false;
  TID sender = 0;
};

struct Timer {
  HWND hwnd;
  ULONG id;
  ULONG interval;
  uint64_t due;
  bool pending;
};

struct HookRec {
  LONG kind;
  PFN fn;
};

struct Queue {
  HMQ hmq = 0;
  HAB hab = 0;
  TID tid = 0;
  LONG size = 0;
  std::deque<QMSG> posted;
  std::deque<QMSG> input;
  std::deque<std::shared_ptr<SendRecord>> sends;
  std::vector<Timer> timers;
  std::vector<HookRec> hooks;  // newest last
  bool cancel_shutdown = false;
  ULONG last_msg_time = 0;
};

struct ThreadState {
  TID tid = 0;
  HAB hab = 0;
  std::shared_ptr<Queue> queue;
  std::condition_variable cv;
  int in_send = 0;      // nested sends being served
  int idle_waits = 0;   // > 0 while blocked in WinGetMsg with nothing to do
  int modal_depth = 0;
  bool waiting_send = false;
};

struct ClassRec {
  std::string name;
  PFNWP pfn = nullptr;
  ULONG style = 0;
  ULONG cbData = 0;
};

struct MenuItem {
  USHORT style = 0;
  USHORT attr = 0;
  USHORT id = 0;
  HWND submenu = 0;
  ULONG hItem = 0;
  std::string text;
};

struct MenuData {
  std::vector<MenuItem> items;
  USHORT default_id = 0;
  bool popup_up = false;      // a WinPopupMenu loop runs until this is cleared
  bool popup_keyboard = false;
  // Tracking: the highlighted item (-1: none), the submenu opened from it,
  // the parent an opened submenu goes back to, and whether a button went
  // down since tracking began (a release chooses only then).
  LONG selected = -1;
  HWND open = 0;
  HWND home = 0;
  bool armed = false;
};

struct FrameData {
  ULONG fcf = 0;
  HMODULE hmod = 0;
  ULONG idres = 0;
  bool has_normal = false;  // the rectangle kept while minimised or maximised
  LONG nx = 0, ny = 0, ncx = 0, ncy = 0;
  HSWITCH hsw = 0;
};

struct DialogData {
  PFNWP dlgproc = nullptr;
  bool dismissed = false;
  bool in_loop = false;
  ULONG result = 0;
  HWND real_owner = 0;
  bool owner_disabled_by_us = false;
  HWND focus_on_init = 0;
  LONG char_cx = 8, char_cy = 16;  // the template font's average width and height: 4 x 8 dialog units
  bool system_dialog = false;  // message box, file dialog: answered by their own responders
  std::function<void()> on_start;  // runs once the dialog is up, before its loop
};

// Drawing stays behind this interface; the default hands out plain handles.
struct PaintBackend {
  HPS (*begin_paint)(HWND hwnd, const RECTL& update);
  void (*end_paint)(HPS hps);
  HPS (*get_ps)(HWND hwnd);
  void (*release_ps)(HPS hps);
  // WinBeginPaint given the window's own presentation space: a paint on it.
  void (*paint_private)(HWND hwnd, HPS hps, const RECTL& update);
  // The window is gone: its device context and drawing state go too.
  void (*window_destroyed)(HWND hwnd);
};
void set_paint_backend(const PaintBackend* backend);

// A bitmap resource loaded into a handle.
struct ResourceBitmap {
  HMODULE hmod = 0;
  ULONG id = 0;
  LONG cx = 0, cy = 0;
};

struct Window {
  HWND hwnd = 0;
  std::string cls;
  ULONG class_style = 0;
  PFNWP pfn = nullptr;
  ULONG style = 0;
  USHORT id = 0;
  std::string text;
  HWND parent = 0;
  HWND owner = 0;
  std::vector<HWND> children;  // z-order, top first
  LONG x = 0, y = 0, cx = 0, cy = 0;  // in the parent's coordinates
  TID tid = 0;
  std::shared_ptr<Queue> queue;
  std::vector<uint8_t> words;
  std::map<ULONG, std::vector<uint8_t>> presparams;
  bool invalid = false;
  RECTL update{0, 0, 0, 0};
  bool update_disabled = false;
  bool destroying = false;
  HPOINTER icon = 0;
  ULONG ctl_state = 0;  // check state of buttons
  HACCEL accel = 0;
  ULONG help_instance = 0;
  std::unique_ptr<FrameData> frame;
  std::unique_ptr<MenuData> menu;
  std::unique_ptr<DialogData> dialog;
  HWND active_before = 0;  // the top-level window that was active when this one became active
  HMODULE res_module = 0;  // a dialog's and its controls': the module its template came from
};

struct MessageBoxRequest {
  HWND box;
  HWND owner;
  std::string text;
  std::string caption;
  ULONG id;
  ULONG style;
  TID thread;
};

// A message box responder's answer that presses Esc in the box.
constexpr ULONG kMessageBoxEscape = 0xFFFE;

struct FileDialogRequest {
  ULONG dlg_id;
  ULONG flags;
  std::string title;
  std::string initial;
};

struct Pm {
  std::mutex lock;
  std::map<TID, std::unique_ptr<ThreadState>> threads;
  std::map<HMQ, std::shared_ptr<Queue>> queues;
  std::map<std::string, ClassRec> classes;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::map<HENUM, std::pair<std::vector<HWND>, size_t>> enums;
  HWND focus = 0;
  HWND active = 0;
  bool classes_registered = false;
  const PaintBackend* paint = nullptr;
  std::map<HPS, HWND> paint_ps;
  HWND next_hwnd = 0x80000001;
  ULONG next_handle = 0x00020001;
  std::map<LONG, LONG> sysvalues;
  HPOINTER pointer = 0;
  POINTL pointer_pos{0, 0};
  // The menu bar or popup menu being tracked: it takes the mouse and the keys
  // for itself and the submenus open from it. 0: none.
  HWND menu_track = 0;
  bool alt_alone = false;  // Alt went down and no other key since
  // Alt+letter naming an item of a frame's menu bar: the letter the frame's
  // SC_APPMENU takes as the first key of menu mode.
  HWND bar_mnemonic_frame = 0;
  USHORT bar_mnemonic = 0;
  // Test hooks.
  ULONG send_limit_ms = 0;  // 0: a send waits for ever
  std::function<void(const std::string&)> deadlock_handler;
  std::function<void(const std::string&, const std::string&)> log;  // (kind, line)
  std::function<void(HWND, ULONG, MPARAM, MPARAM)> spy;  // every procedure call
  std::function<USHORT(HWND menu)> popup_responder;        // item chosen, 0 to dismiss
  std::function<bool(const MessageBoxRequest&, ULONG& answer, bool& help_first)> msgbox_responder;
  // Answers a file dialog; or leaves it up for a test acting as the person
  // (by_person set: it runs on the dialog's thread once the dialog is up).
  std::function<bool(const FileDialogRequest&, ULONG& result, std::vector<std::string>& names,
                     std::function<void(HWND)>& by_person)>
      filedlg_responder;
  std::function<void(USHORT id, HWND dlg)> dialog_hook;  // a dialog entered its modal loop
  std::map<HACCEL, std::vector<ACCEL>> accels;
  std::map<HPOINTER, std::pair<HMODULE, ULONG>> pointers;
  std::map<HPOINTER, POINTL> pointer_hotspots;  // of pointers whose resource gives its image
  std::map<HPOINTER, POINTL> pointer_sizes;     // the same pointers' cx, cy
  std::map<HBITMAP, ResourceBitmap> bitmaps;     // bitmaps loaded from resources (menu items)
  std::condition_variable idle_changed;
  const PMRESOURCEPROVIDER* resources = nullptr;
};

Pm& state();
using Lock = std::unique_lock<std::mutex>;

// ---- Threads and errors (lock held unless said) ----
ThreadState& thread_state(TID tid);  // created on demand
ThreadState& me();
void set_error(ERRORID code);  // the calling thread's WinGetLastError value
void clear_error();            // every call starts with this: success leaves 0
inline ERRORID pmerr(USHORT id) { return (ERRORID(SEVERITY_ERROR) << 16) | id; }
ULONG alloc_handle();
// The layer's event log (lock not held); the window system keeps its lines.
using toolset::log_event;

// ---- Clock (lock held: the widening keeps state) ----
uint64_t now_ms();
void wake_all_queues();

// ---- Windows ----
Window* find_window(HWND hwnd);
Window* find_window_or_error(HWND hwnd);
// The first visible child of w whose rectangle holds (x, y), in w's
// coordinates; none: nullptr. Caller holds the lock.
Window* visible_child_at(Window* w, LONG x, LONG y);
bool is_desktop(HWND hwnd);
HWND top_level_of(HWND hwnd);  // the ancestor that is a child of the desktop
// w and all its ancestors up to HWND_DESKTOP are visible with updates enabled:
// what w draws reaches the screen.
bool visible_chain(const Window* w);
HWND frame_of(HWND hwnd);      // nearest frame-class ancestor or self
bool is_frame(const Window* w);
bool is_ancestor(HWND ancestor, HWND hwnd);  // true also when equal
void to_desktop(HWND hwnd, LONG& x, LONG& y);
// Places child among its siblings: HWND_TOP, HWND_BOTTOM, or behind a sibling.
void link_child(Window* parent, HWND child, HWND behind);
void unlink_child(Window* parent, HWND child);
// Takes the parameters of a PRESPARAMS block (null: none) into the window.
void read_presparams(Window* w, const void* block);
// The top-level window leaving (hidden or being destroyed) passes the
// activation on to the next one of this thread, if it held it.
void activate_next(Lock& lk, HWND leaving);
// The paint back end in force (the default hands out plain handles).
const PaintBackend& paint_backend();

// Calls the window's procedure on this thread; the lock is released meanwhile.
MRESULT call_proc(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WinSendMsg with the lock held on entry and exit.
MRESULT send(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Runs fn on the thread that owns hwnd (directly when that is this thread).
MRESULT run_on_owner(Lock& lk, HWND hwnd, const std::function<MRESULT(Lock&)>& fn);
bool post(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Runs every send waiting for this thread; true when one ran.
bool serve_sends(Lock& lk, ThreadState& ts);

// Window destruction with the lock held (on the owner thread).
void destroy_window(Lock& lk, HWND hwnd);
void destroy_thread_windows(Lock& lk, TID tid);

// Focus, activation, position.
bool set_focus(Lock& lk, HWND hwnd, ULONG flags);
// Where the focus goes when hwnd, holding it, is disabled: the next enabled
// tab stop among its siblings, else its parent (0: nowhere).
HWND focus_after_disabling(HWND hwnd);
HWND focus_restore_target(HWND frame);
bool set_window_pos(Lock& lk, HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
// Adds the rectangle (window coordinates; nullptr: the whole window) to the update area.
void invalidate(Lock& lk, HWND hwnd, bool children, const RECTL* rc = nullptr);
HWND create_window(Lock& lk, HWND parent, PCSZ cls, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                   HWND owner, HWND behind, ULONG id, PVOID ctldata, PVOID presparams);
ULONG query_ulong_word(Window* w, LONG index);
LONG sysvalue(LONG index);
// RGB of a CLR_* index or SYSCLR_* value; false for an unknown one.
bool rgb_of_index(LONG index, ULONG& rgb);

// The frame, dialog and menu modules hook in here.
MRESULT EXPENTRY frame_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY menu_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY button_proc(HWND, ULONG, MPARAM, MPARAM);
namespace controls {
MRESULT EXPENTRY static_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY listbox_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY entryfield_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY combobox_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY spinbutton_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY slider_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY scrollbar_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY mle_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY notebook_proc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY container_proc(HWND, ULONG, MPARAM, MPARAM);
}  // namespace controls
// Chooses a menu item as the user would; false when it is disabled or missing.
bool choose_menu_item(Lock& lk, HWND menu, USHORT id, bool keyboard);
bool menu_item_disabled(HWND menu, USHORT id, bool& found);
// The menu (or drop-down list) being tracked, if it still exists.
HWND tracked_menu();
// A drop-down list starts or ends being tracked: it takes the mouse and keys.
void track_window(HWND hwnd, bool on);
// Menu mode from the keyboard (SC_APPMENU, SC_SYSMENU): tracks the frame's
// menu bar with its first item highlighted, or opens the system menu; ends
// it when that menu is tracked already. On the frame's owner thread.
void menu_mode_from_keyboard(Lock& lk, HWND frame, bool system_menu);
// Whether the frame's menu bar (FID_MENU, visible) has an item whose
// mnemonic is ch.
bool bar_has_mnemonic(HWND frame, char ch);
// A popup responder's answer that leaves the menu up for mouse and keys.
constexpr USHORT kPopupByInput = 0xFFFF;
void update_sysmenu(Lock& lk, HWND frame);
// Moving by the title bar and sizing by the border: a press on the frame's
// border (or its title bar, hwnd) starts tracking, WM_QUERYTRACKINFO asked
// first; the release places the frame. True when the message was taken.
bool frame_track_mouse(Lock& lk, HWND hwnd, HWND frame, ULONG msg, MPARAM mp1, bool by_title);
// Loads bitmap resource id of a module into a new handle; 0 when it is missing.
HBITMAP load_resource_bitmap(HMODULE hmod, ULONG id);
void free_resource_bitmap(HBITMAP hbm);
// A loaded icon or pointer's picture, cx * cy pels as the resource lookups
// give them; false for a generated image or a system pointer.
bool pointer_picture(HPOINTER hptr, LONG& cx, LONG& cy, const BYTE*& pels);
// Help: what the frame and dialog manager do with WM_HELP and help commands.
extern MRESULT (*help_for_window)(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
extern void (*switch_title_changed)(Lock& lk, HWND frame);
extern void (*frame_removed_hook)(Lock& lk, HWND frame);
void register_standard_classes(Lock& lk);
// Accelerator translation of a WM_CHAR at retrieval; true when translated or consumed.
bool translate_accel_at_retrieval(Lock& lk, QMSG& q, bool& consumed);
void frame_destroyed(Lock& lk, HWND hwnd);

// Message retrieval shared by WinGetMsg, WinPeekMsg and the modal loops.
bool fetch(Lock& lk, ThreadState& ts, QMSG& q, HWND filter, ULONG first, ULONG last, bool remove, bool wait);
MRESULT dispatch(Lock& lk, const QMSG& q);
void destroy_queue(Lock& lk, ThreadState& ts);

// Input as the user gives it: queued for the target window's thread.
void inject_input(Lock& lk, HWND target, ULONG msg, MPARAM mp1, MPARAM mp2);
// True when the thread waits in WinGetMsg (or a modal loop) with nothing to do.
bool thread_idle(const ThreadState& ts);

// Help: the instance serving a window (its own, or up the parent and owner
// chains), and what message-box help does after the hooks.
HWND help_instance_for(HWND hwnd);
void help_for_message_box(Lock& lk, HWND owner, ULONG id);

// Dialogs.
// The height a frame's menu bar takes at width cx: as many rows of
// SV_CYMENU as its items wrap onto (one for any other menu).
LONG menu_bar_height(HWND menu, LONG cx);

// A dialog from its template; its controls load what their texts name
// ("#id") from hmod, the module the template came from.
HWND create_dialog(Lock& lk, HWND parent, HWND owner, PFNWP dlgproc, const PMDLGTEMPLATE& t, PVOID params,
                   HMODULE hmod = 0);
ULONG process_dialog(Lock& lk, HWND dlg);
HWND real_owner(HWND parent, HWND owner);
constexpr LONG kDialogUnitX = 2;  // system font: 8 pixels average width / 4
constexpr LONG kDialogUnitY = 2;  // system font: 16 pixels height / 8
// The average character width and the character height, in pixels, of a
// "points.face" font; false (and the system font's) when it is malformed.
bool font_cell(const char* namesize, LONG& cx, LONG& cy);

// ---- Input (lock held) ----
// The deepest visible window under a desktop point, and the point in its
// coordinates; 0 over the bare desktop.
HWND hit_window(LONG x, LONG y, POINTL& local);
// The window keyboard input goes to: the focus, else the active window.
HWND keyboard_target(Lock& lk);
// Queues fn to run on hwnd's owner thread; nobody waits for it.
void post_task(Lock& lk, HWND hwnd, std::function<MRESULT(Lock&)> fn);
// A press activates the top-level window under it. A caller that may not
// send has it done on the owner thread, before the press is taken.
void activate_for_click(Lock& lk, HWND hwnd, bool may_send);
// A button message (WM_BUTTONnDOWN, UP or DBLCLK) at a desktop point, to the
// window under it; answers that window.
HWND input_button(Lock& lk, LONG x, LONG y, ULONG msg, bool may_send);
// WM_MOUSEMOVE at a desktop point to the window under it, or to capture.
HWND input_motion(Lock& lk, LONG x, LONG y, HWND capture);
// The mouse wheel, notches away from the user (< 0) or towards: a tracked
// drop-down list scrolls a row per notch (WM_VSCROLL SB_LINEUP/SB_LINEDOWN);
// a tracked menu or frame ignores it; otherwise each notch clicks the up or
// down arrow of the vertical scroll bar nearest the window under the pointer.
void input_wheel(Lock& lk, int notches);
// WM_CHAR to the keyboard target.
void input_key(Lock& lk, USHORT fs, UCHAR scan, USHORT chr, USHORT vk);
// At retrieval: input queued before a menu of this thread began tracking
// goes to that menu, as if it had been tracked when the input came.
void retarget_to_tracked_menu(const ThreadState& ts, QMSG& q);
// Decides whether a press is the second of a double click: the same button
// within SV_DBLCLKTIME milliseconds and SV_CXDBLCLK by SV_CYDBLCLK pels.
struct DoubleClick {
  int last_button = 0;
  ULONG last_time = 0;
  LONG last_x = 0, last_y = 0;
  bool down(int button, LONG x, LONG y, ULONG time);
};

// ---- The screen ----
// A back end that shows top-level windows on a real display. The window
// system tells it, with its lock held, when a child of the desktop changed
// (created, moved, sized, shown, hidden, raised, retitled) or went, and when
// the desktop pointer changed; it only queues what it hears. Null when
// headless.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual void window_changed(Lock& lk, HWND top) = 0;
  virtual void window_gone(Lock& lk, HWND top) = 0;
  virtual void pointer_changed(Lock& lk) = 0;
  // Lock not held. Waits until the screen shows the model and has handled
  // what the display sent; true when that took any work (so the model may
  // have new input or update areas).
  virtual bool settle() = 0;
  // The display's id of a top-level window (0 when it has none).
  virtual unsigned long native_id(HWND top) = 0;
  // The clipboard (no lock held): CF_TEXT, code page text with CR LF line
  // ends, put by this program is offered to the display's other clients;
  // fetch gives what another client offers, false when none does (or this
  // program itself does). Fetching waits for the display.
  virtual void clipboard_put(const std::string& text) = 0;
  virtual bool clipboard_fetch(std::string& text) = 0;
};
extern std::atomic<Screen*> screen;
// Picks the back end TOOLSET_PM_BACKEND names, once (lock not held): unset or
// "record" keeps the headless one; "x11" opens the display or ends the
// program with a message.
void select_back_end();
// OS2_PM_SCRIPT: starts the test kit's script player, once.
void start_script_player();
// Tells the screen, if any, that hwnd (when a child of the desktop) changed.
inline void screen_changed(Lock& lk, HWND hwnd) {
  Screen* s = screen.load(std::memory_order_acquire);
  if (!s) return;
  Window* w = find_window(hwnd);
  if (w && w->parent == HWND_DESKTOP) s->window_changed(lk, hwnd);
}

// Modal loops (dialogs, message boxes, popup menus): run until done() is true.
void modal_loop(Lock& lk, HAB hab, const std::function<bool()>& done, bool& quit_seen, QMSG& quit);
// Paints, on the calling thread, each of its shown windows that waits for a
// paint (once each), as its message loop would before anything else it
// shows can be seen.
void paint_pending(Lock& lk);

}  // namespace pm
