// The Browser Control window: lists every open List window in a flat and a
// tree container, opens, shows, hides, maximizes and closes them, loads and
// unloads browser files, and ends the program when it closes. Its worker
// makes the start-up load.
#include <cstring>
#include <map>

#include "app/app.h"

namespace browser {
namespace {

// Both containers are created with this id, so on_control handles notifications from either one
// with a single check.
constexpr USHORT kContainerId = 7013;
// The worker request that runs the start-up load: control_thread's after_frame hook posts it once
// the frame exists, and on_request handles it.
constexpr ULONG QM_STARTUP = 5403;
enum Layout { kHorizontal = 0, kVertical = 1, kHierarchical = 2 };
// Menu ids of the three layouts, indexed by Layout, so an index found by searching this array is
// also a Layout value.
constexpr USHORT kLayoutItems[3] = {7034, 7035, 7036};
constexpr USHORT kStyleItems[3] = {7040, 7041, 7042};  // Invisible, Flowed, Lines
// Menu template ids that create_frame loads into popups in the order of Popup, so for example
// popups[kPopupRoot] holds the menu loaded from the last id.
constexpr ULONG kPopupIds[7] = {7082, 7092, 7102, 7074, 7072, 7076, 7062};
enum Popup { kPopupList, kPopupGraph, kPopupText, kPopupNewGraph, kPopupNewList, kPopupNewText, kPopupRoot };

// The container class's original procedure, saved by the first subclassing. Both containers are of
// one class, so the one saved procedure serves both. It is read and written only under
// g_container_proc_lock.
PFNWP g_container_proc = nullptr;
std::mutex g_container_proc_lock;

// The Control window's state on its own thread. Each listed window has one record in each
// container, keyed by thread id. The tree also has a root record and one group record per window
// kind. Records come and go on CM_WINDOW_LISTED and CM_WINDOW_UNLISTED, which move the registry's
// control state from 1 to 2 and from 2 to 3. Once a close is asked for, the last removal lets the
// worker quit.
class ControlWindow final : public BrowserWindow {
 public:
  MRESULT on_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT create_children(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  MRESULT on_size(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  bool create_frame() override;
  void disable_menu() override;
  void enable_menu() override;
  void on_request(ULONG msg, MPARAM mp1, MPARAM mp2) override;

  void add_window_records(TID tid);
  void remove_window_records(TID tid);
  void show_window_state(TID tid);
  void set_layout_style(USHORT command);
  void apply_view();
  int checked_layout() const;
  void end_of_work();
  void close_requested();
  void popup(PRECORDCORE record);

  HWND flat_container = 0;
  HWND tree_container = 0;
  // Counts the windows that passed add_window_records' state check, less those removed. on_request
  // reads it as well as the window procedure, which is why it is atomic.
  std::atomic<int> listed_windows{0};
  // Remembered style checks, with one row per Layout and one column per kStyleItems entry.
  // Vertical starts with Flowed checked, Hierarchical with Invisible and Lines, and Horizontal
  // with none.
  bool style_memory[3][3] = {{false, false, false}, {false, true, false}, {true, false, true}};
  HWND popups[7] = {};
  // The record the last popup menu was opened on. Window commands from that menu act on its
  // thread, and removing the record resets this to null.
  PRECORDCORE popup_record = nullptr;
  PRECORDCORE root_record = nullptr;
  PRECORDCORE group_records[3] = {};  // Graph, List, Text
  HPOINTER icons[4] = {};             // Graph, List, Text, Control
  // Map nodes keep their addresses when other entries are inserted, so the records' text pointers
  // stay valid until this entry is erased.
  std::map<TID, std::string> titles;  // what the records' texts point at
  std::map<TID, PRECORDCORE> flat_records, tree_records;
  // Texts of the root and the three groups, kept as members because the tree records point at
  // their buffers.
  std::string group_texts[4];
  // Set by close_requested. remove_window_records posts QM_SHUTDOWN when this is set and the count
  // drops to zero.
  bool shutdown_wanted = false;
};


// Help goes on to the client, which handles help. Drag-over and drop go to the default procedure
// instead of the container's own. Everything else goes to the saved container procedure, or to the
// default one if none is saved yet.
MRESULT EXPENTRY container_subclass_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_HELP) return WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), msg, mp1, mp2);
  if (msg == DM_DRAGOVER || msg == DM_DROP) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(g_container_proc_lock);
    proc = g_container_proc;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Routes the client's messages to this thread's ControlWindow. Until the registry knows that
// window, every message gets default handling.
MRESULT EXPENTRY control_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* w = static_cast<ControlWindow*>(registry::current_window());
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_CREATE:
      // Set here because WM_CREATE arrives inside WinCreateStdWindow, before create_frame gets the
      // client handle back.
      w->client_hwnd = hwnd;
      return w->create_children(hwnd, msg, mp1, mp2);
    case WM_SIZE:
      return w->on_size(hwnd, msg, mp1, mp2);
    case WM_ACTIVATE:
      // The focus move is posted rather than done here, so it runs after activation has finished.
      if (SHORT1FROMMP(mp1)) WinPostMsg(hwnd, CM_FOCUS_CHILD, nullptr, nullptr);
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_COMMAND:
      return w->on_command(hwnd, msg, mp1, mp2);
    case WM_CLOSE:
      w->confirm_exit();
      return nullptr;
    case WM_CONTROL:
      return w->on_control(hwnd, msg, mp1, mp2);
    case WM_CONTROLPOINTER:
      return w->on_control_pointer(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE:
      return w->on_mouse_move(hwnd, msg, mp1, mp2);
    case HM_QUERY_KEYS_HELP:
      return MRESULT(4336);
    case CM_WINDOW_LISTED:
      w->add_window_records(LONGFROMMP(mp1));
      w->show_window_state(LONGFROMMP(mp1));
      return nullptr;
    case CM_WINDOW_UNLISTED:
      w->remove_window_records(LONGFROMMP(mp1));
      return nullptr;
    case CM_WINDOW_STATE:
      // State 3 means the records are already gone, so a late state change is dropped.
      if (registry::control_state(LONGFROMMP(mp1)) != 3) w->show_window_state(LONGFROMMP(mp1));
      return nullptr;
    case CM_STARTUP_HELP:
      w->help_panel(4337);
      return nullptr;
    case CM_HELP_PANEL:
      w->help_panel(LONGFROMMP(mp1));
      return nullptr;
    case CM_STARTUP_END:
      w->init_help(w->frame_hwnd);
      w->term_help();
      return nullptr;
    case CM_CLOSE_YOURSELF:
      w->close_requested();
      return nullptr;
    case CM_FOCUS_CHILD:
      // While the frame is disabled, an owned window gets the focus instead. Otherwise, focus
      // sitting on the client itself moves to the container of the checked layout.
      if (WinIsWindowEnabled(w->frame_hwnd)) {
        if (WinQueryFocus(HWND_DESKTOP) == hwnd)
          WinSetFocus(HWND_DESKTOP, w->checked_layout() == kHierarchical ? w->tree_container : w->flat_container);
      } else {
        focus_owned_window(w->frame_hwnd);
      }
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Allocates one record with the given number of extra bytes after its RECORDCORE; returns null
// when the container refuses.
PRECORDCORE alloc_record(HWND cnr, ULONG extra) {
  return static_cast<PRECORDCORE>(PVOIDFROMMP(WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(extra), MPFROMLONG(1))));
}

// Inserts one record at the end of its parent's children, or at top level when parent is null, and
// has it painted. Returns false when the container refuses.
bool insert_record(HWND cnr, PRECORDCORE rec, PRECORDCORE parent) {
  RECORDINSERT ri = {};
  ri.cb = sizeof ri;
  ri.pRecordOrder = reinterpret_cast<PRECORDCORE>(CMA_END);
  ri.pRecordParent = parent;
  ri.fInvalidateRecord = TRUE;
  ri.zOrder = CMA_TOP;
  ri.cRecordsInsert = 1;
  return LONGFROMMP(WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(rec), MPFROMP(&ri))) != 0;
}

// All four texts point at one string's buffer, so that string must outlive the record and must not
// be reallocated while the record exists.
void set_texts(PRECORDCORE rec, std::string& text) {
  rec->pszIcon = rec->pszName = rec->pszText = rec->pszTree = text.data();
}

// Creates both containers at zero size, the flat one above the tree one. Returning TRUE from
// WM_CREATE makes the frame's creation fail; create_frame then sees a null container handle.
MRESULT ControlWindow::create_children(HWND hwnd, ULONG, MPARAM, MPARAM) {
  ULONG style = 0x8000002C;
  for (HWND* cnr : {&flat_container, &tree_container}) {
    *cnr = WinCreateWindow(hwnd, WC_CONTAINER, reinterpret_cast<PCSZ>(""), style, 0, 0, 0, 0, hwnd,
                           cnr == &flat_container ? HWND_TOP : HWND_BOTTOM, kContainerId, nullptr, nullptr);
    if (!*cnr) return MRESULT(TRUE);
    LONG bg = 1, fg = 15;
    WinSetPresParam(*cnr, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
    WinSetPresParam(*cnr, PP_FOREGROUNDCOLORINDEX, sizeof fg, &fg);
    // Only the first saved procedure is kept, since both containers share one class procedure.
    PFNWP old = WinSubclassWindow(*cnr, container_subclass_proc);
    std::lock_guard<std::mutex> lk(g_container_proc_lock);
    if (!g_container_proc) g_container_proc = old;
  }
  // The tree: "Browser Windows" with a group per kind under it, all open,
  // so that the windows show as soon as Hierarchical is chosen.
  const ULONG group_strings[4] = {8217, 8216, 8214, 8215};
  for (int i = 0; i < 4; ++i) {
    char buf[256] = {};
    WinLoadString(window_hab, 0, group_strings[i], sizeof buf, buf);
    group_texts[i] = buf;
  }
  root_record = alloc_record(tree_container, 0);
  if (!root_record) return MRESULT(TRUE);
  set_texts(root_record, group_texts[0]);
  // icons is already filled, because create_frame loads it before creating the frame that sends
  // WM_CREATE.
  root_record->hptrIcon = icons[3];
  root_record->flRecordAttr |= CRA_EXPANDED;
  insert_record(tree_container, root_record, nullptr);
  for (int k = 0; k < 3; ++k) {
    group_records[k] = alloc_record(tree_container, 0);
    if (!group_records[k]) return MRESULT(TRUE);
    set_texts(group_records[k], group_texts[k + 1]);
    group_records[k]->flRecordAttr |= CRA_EXPANDED;
    insert_record(tree_container, group_records[k], root_record);
  }
  // Starts the count at zero for a frame that has no window records yet.
  listed_windows = 0;
  return nullptr;
}

// Both containers always cover the whole client, the hidden one included. This lets apply_view
// switch layouts by z-order alone.
MRESULT ControlWindow::on_size(HWND, ULONG, MPARAM, MPARAM mp2) {
  LONG cx = SHORT1FROMMP(mp2), cy = SHORT2FROMMP(mp2);
  for (HWND cnr : {flat_container, tree_container})
    if (cnr) WinSetWindowPos(cnr, 0, 0, 0, cx, cy, SWP_MOVE | SWP_SIZE);
  return nullptr;
}

bool ControlWindow::create_frame() {
  // Loaded before the frame exists, because create_children uses icons[3] during WM_CREATE.
  for (int i = 0; i < 4; ++i) icons[i] = WinLoadPointer(HWND_DESKTOP, 0, i == 0 ? 5732 : i == 1 ? 4964 : i == 2 ? 6500 : 1);
  WinRegisterClass(window_hab, reinterpret_cast<PCSZ>("Container"), control_client_proc, CS_SIZEREDRAW, 0);
  ULONG fl = 0x8000CC3F;
  std::string title = registry::long_title(window_tid);
  HWND client = 0;
  frame_hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, reinterpret_cast<PCSZ>("Container"),
                                  reinterpret_cast<PCSZ>(title.c_str()), 0, 0, 1, &client);
  // The containers are checked too, because a failing create_children can leave one of their
  // handles null.
  if (!frame_hwnd || !flat_container || !tree_container) {
    if (frame_hwnd) WinDestroyWindow(frame_hwnd);
    frame_hwnd = client_hwnd = 0;
    return false;
  }
  client_hwnd = client;
  LONG sx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // Centres a 350 by 200 frame; on a 1024 by 768 screen its corner goes to 337, 284.
  WinSetWindowPos(frame_hwnd, HWND_TOP, (sx - 350) / 2, (sy - 200) / 2, 350, 200,
                  SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER);
  menu_hwnd = WinWindowFromID(frame_hwnd, FID_MENU);
  registry::focus_window(window_tid);
  // Reapplies the checked layout so the style items' checks and enabling match style_memory before
  // apply_view reads them.
  set_layout_style(kLayoutItems[checked_layout()]);
  apply_view();
  // The popups load last. Until then popups holds nulls, which disable_menu, enable_menu and popup
  // all check for.
  for (int i = 0; i < 7; ++i) popups[i] = WinLoadMenu(client_hwnd, 0, kPopupIds[i]);
  return true;
}

// Returns the first checked layout item's index, which is a Layout value; returns Horizontal when
// none is checked.
int ControlWindow::checked_layout() const {
  for (int i = 0; i < 3; ++i)
    if (item_checked(kLayoutItems[i])) return i;
  return kHorizontal;
}

// A layout command checks only that layout and restores its remembered style checks. It enables
// only the styles the layout can use: Invisible except in Horizontal, Flowed only in Vertical, and
// Lines only in Hierarchical. Any other command toggles its own check. Either way, the style
// checks are then stored for the layout now checked. For example, choosing Vertical on the first
// run checks Flowed alone.
void ControlWindow::set_layout_style(USHORT command) {
  int layout = -1;
  for (int i = 0; i < 3; ++i)
    if (command == kLayoutItems[i]) layout = i;
  if (layout >= 0) {
    for (int i = 0; i < 3; ++i) set_item_checked(kLayoutItems[i], i == layout);
    for (int s = 0; s < 3; ++s) set_item_checked(kStyleItems[s], style_memory[layout][s]);
    set_item_enabled(7040, layout != kHorizontal);
    set_item_enabled(7041, layout == kVertical);
    set_item_enabled(7042, layout == kHierarchical);
  } else {
    toggle_check(command);
  }
  int now = checked_layout();
  for (int s = 0; s < 3; ++s) style_memory[now][s] = item_checked(kStyleItems[s]);
}

// Builds the view from the checked items. Invisible gives text view; otherwise Vertical gives name
// view and the other layouts give icon view. For example, Hierarchical with Invisible and Lines
// gives CV_TEXT | CV_TREE | CA_TREELINE and no icons. The layout's container is then raised above
// the other and given the focus.
void ControlWindow::apply_view() {
  bool invisible = item_checked(7040), flowed = item_checked(7041), lines = item_checked(7042);
  int layout = checked_layout();
  ULONG attr = invisible ? CV_TEXT : layout == kVertical ? CV_NAME : CV_ICON;
  if (flowed) attr |= CV_FLOW;
  if (layout == kHierarchical) attr |= CV_TREE;
  if (!invisible) attr |= CA_DRAWICON;
  if (lines) attr |= CA_TREELINE;
  HWND cnr = layout == kHierarchical ? tree_container : flat_container;
  CNRINFO ci = {};
  ci.cb = sizeof ci;
  ci.flWindowAttr = attr;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&ci), MPFROMLONG(CMA_FLWINDOWATTR));
  WinSetWindowPos(cnr, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
  WinSetFocus(HWND_DESKTOP, cnr);
}

// Lists a Graph, List or Text window at most once. The registry state must move from 1 to 2 here,
// so a repeated message, or one for a window already let go, adds nothing.
void ControlWindow::add_window_records(TID tid) {
  int k = registry::kind(tid);
  if (k < kGraphWindow || k > kTextWindow) return;
  if (!registry::change_control_state(tid, 1, 2)) return;  // let go meanwhile
  titles[tid] = registry::short_title(tid);
  // A reference into the map's node, whose address stays fixed, so both records can point at one
  // string.
  std::string& text = titles[tid];
  PRECORDCORE flat = alloc_record(flat_container, sizeof(ULONG));
  PRECORDCORE tree = alloc_record(tree_container, sizeof(ULONG));
  for (PRECORDCORE r : {flat, tree}) {
    if (!r) continue;
    set_texts(r, text);
    r->hptrIcon = icons[k];
    ULONG t = tid;
    // The thread id is stored in the extra ULONG right after the RECORDCORE, where record_tid
    // reads it back.
    std::memcpy(reinterpret_cast<char*>(r) + r->cb, &t, sizeof t);
  }
  if (flat) {
    flat->hptrMiniIcon = icons[k];
    insert_record(flat_container, flat, nullptr);
  }
  if (tree) insert_record(tree_container, tree, group_records[k]);
  // Null records are stored too; show_window_state and remove_window_records skip them.
  flat_records[tid] = flat;
  tree_records[tid] = tree;
  // Counted even when allocation failed, so that it matches the decrement on removal.
  ++listed_windows;
}

// Removes a window's records only while it is in state 2, then moves it to state 3 and tells the
// main thread. The title is erased only after the records that point at it are freed.
void ControlWindow::remove_window_records(TID tid) {
  if (registry::control_state(tid) != 2) return;
  for (auto* records : {&flat_records, &tree_records}) {
    auto it = records->find(tid);
    if (it == records->end()) continue;
    HWND cnr = records == &flat_records ? flat_container : tree_container;
    // Cleared so that a later command from the popup menu cannot read a freed record.
    if (it->second == popup_record) popup_record = nullptr;
    PRECORDCORE list[1] = {it->second};
    if (it->second) WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(list), MPFROM2SHORT(1, CMA_FREE | CMA_INVALIDATE));
    records->erase(it);
  }
  titles.erase(tid);
  registry::set_control_state(tid, 3);
  --listed_windows;
  post_main(UM_WINDOW_GONE, MPFROMLONG(tid));
  // With a close pending, the last removal lets the worker shut down.
  if (shutdown_wanted && listed_windows.load() == 0) post_worker(QM_SHUTDOWN);
}

// Gives a listed window's records in-use emphasis while the window is not hidden, and clears that
// emphasis while it is hidden.
void ControlWindow::show_window_state(TID tid) {
  if (registry::control_state(tid) != 2) return;
  bool shown = (registry::open_flags(tid) & kOpenHidden) == 0;
  for (auto* records : {&flat_records, &tree_records}) {
    auto it = records->find(tid);
    if (it == records->end() || !it->second) continue;
    HWND cnr = records == &flat_records ? flat_container : tree_container;
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(it->second), MPFROM2SHORT(shown, CRA_INUSE));
  }
}

// With no windows listed, the worker is told at once. Otherwise remove_window_records tells it
// when the count reaches zero.
void ControlWindow::close_requested() {
  shutdown_wanted = true;
  if (listed_windows.load() == 0) post_worker(QM_SHUTDOWN);
}

// Reads the ULONG stored after a window record's RECORDCORE. Root and group records were allocated
// with no extra bytes, which is why callers test for them before calling this.
TID record_tid(PRECORDCORE rec) {
  ULONG t = 0;
  std::memcpy(&t, reinterpret_cast<char*>(rec) + rec->cb, sizeof t);
  return t;
}

// Opens the record's context menu: the root menu, a group's New menu, or the kind's window menu.
// In the window menu, Hide and Maximize are disabled when the window already is hidden or
// maximized. Item ids are a base plus an offset; for a Graph window the base is 7092, so Hide is
// 7095, which on_command turns into UM_HIDE_WINDOW. The menu appears at the bottom left of the
// record's text, mapped to desktop coordinates.
void ControlWindow::popup(PRECORDCORE rec) {
  popup_record = rec;
  bool tree = checked_layout() == kHierarchical;
  HWND cnr = tree ? tree_container : flat_container;
  WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(rec), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
  HWND menu = 0;
  if (rec == root_record) {
    menu = popups[kPopupRoot];
  } else if (rec == group_records[0]) {
    menu = popups[kPopupNewGraph];
  } else if (rec == group_records[1]) {
    menu = popups[kPopupNewList];
  } else if (rec == group_records[2]) {
    menu = popups[kPopupNewText];
  } else {
    TID tid = record_tid(rec);
    int k = registry::kind(tid);
    int base = k == kGraphWindow ? 7092 : k == kTextWindow ? 7102 : 7082;
    menu = popups[k == kGraphWindow ? kPopupGraph : k == kTextWindow ? kPopupText : kPopupList];
    ULONG flags = registry::open_flags(tid);
    auto set = [&](int offset, bool enabled) {
      WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(base + offset, TRUE),
                 MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
    };
    set(2, true);                          // Show
    set(3, !(flags & kOpenHidden));        // Hide
    set(4, !(flags & kOpenMaximized));     // Maximize
  }
  if (!menu) return;
  QUERYRECORDRECT q = {};
  q.cb = sizeof q;
  q.pRecord = rec;
  q.fsExtent = CMA_TEXT;
  RECTL r = {};
  WinSendMsg(cnr, CM_QUERYRECORDRECT, MPFROMP(&r), MPFROMP(&q));
  POINTL pt = {r.xLeft, r.yBottom};
  WinMapWindowPoints(cnr, HWND_DESKTOP, &pt, 1);
  WinPopupMenu(HWND_DESKTOP, client_hwnd, menu, pt.x, pt.y, 0,
               PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
}

// Enter on a group opens a new window of that kind, using the same command ids as the menus. Enter
// on a window record shows that window if it is still listed. The root ignores Enter. A
// context-menu notification opens the menu for its record. Every message still reaches the default
// procedure.
MRESULT ControlWindow::on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (SHORT1FROMMP(mp1) == kContainerId) {
    USHORT code = SHORT2FROMMP(mp1);
    if (code == CN_ENTER) {
      auto* n = static_cast<PNOTIFYRECORDENTER>(PVOIDFROMMP(mp2));
      PRECORDCORE rec = n ? n->pRecord : nullptr;
      if (rec && rec != root_record) {
        if (rec == group_records[0])
          open_window(7024, kOpenShown);
        else if (rec == group_records[1])
          open_window(7025, kOpenShown);
        else if (rec == group_records[2])
          open_window(7026, kOpenShown);
        else {
          TID tid = record_tid(rec);
          if (registry::control_state(tid) == 2) post_main(UM_SHOW_WINDOW, MPFROMLONG(tid));
        }
      }
    } else if (code == CN_CONTEXTMENU) {
      auto* rec = static_cast<PRECORDCORE>(PVOIDFROMMP(mp2));
      if (rec) popup(rec);
    }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT ControlWindow::on_command(HWND, ULONG, MPARAM mp1, MPARAM) {
  USHORT cmd = SHORT1FROMMP(mp1);
  // Acts on the popup's record, and only while its window is still listed; otherwise the command
  // is dropped.
  auto window_command = [&](ULONG message) {
    if (!popup_record) return;
    TID tid = record_tid(popup_record);
    if (registry::control_state(tid) == 2) post_main(message, MPFROMLONG(tid));
  };
  switch (cmd) {
    // Each action accepts a menu-bar id and the popup-menu ids that stand for it.
    case 7025: case 7073: case 7083:
      open_window(7025, kOpenShown);
      break;
    case 7024: case 7075: case 7093:
      open_window(7024, kOpenShown);
      break;
    case 7026: case 7077: case 7103:
      open_window(7026, kOpenShown);
      break;
    case 7027: case 7063:
      load_files();
      break;
    case 7028: case 7065:
      unload_files();
      break;
    case 7029: case 7066:
      confirm_exit();
      break;
    case 7034: case 7035: case 7036: case 7040: case 7041:
      set_layout_style(cmd);
      apply_view();
      break;
    case 7042:
      set_layout_style(cmd);
      apply_view();
      // Lines changes how the tree is drawn, so the tree is repainted.
      WinInvalidateRect(tree_container, nullptr, TRUE);
      break;
    case 7053: help_index(); break;
    case 7054: help_general(); break;
    case 7055: help_using(); break;
    case 7056: show_tutorial(); break;
    case 7057: show_product_information(frame_hwnd); break;
    case 7084: case 7094: case 7104: window_command(UM_SHOW_WINDOW); break;
    case 7085: case 7095: case 7105: window_command(UM_HIDE_WINDOW); break;
    case 7086: case 7096: case 7106: window_command(UM_MAXIMIZE_WINDOW); break;
    case 7087: case 7097: case 7107: window_command(UM_CLOSE_WINDOW); break;
    default: break;
  }
  return nullptr;
}

void ControlWindow::disable_menu() {
  for (USHORT id : {7027, 7028, 7024, 7026, 7025, 7040, 7041, 7042, 7034, 7035, 7036}) disable_item(id);
  // The root popup's Load and Unload items are disabled too, once the popups are loaded.
  if (HWND m = popups[kPopupRoot])
    for (USHORT id : {7063, 7065})
      WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
}

void ControlWindow::enable_menu() {
  // Unload is enabled only when some browser file is known.
  bool files = known_file_count() != 0;
  auto popup_item = [&](USHORT id, bool enabled) {
    if (HWND m = popups[kPopupRoot])
      WinSendMsg(m, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
  };
  enable_item(7027);
  popup_item(7063, true);
  if (files) {
    enable_item(7028);
    popup_item(7065, true);
  }
  enable_item(7025);
  enable_item(7026);  // Text
  enable_item(7024);  // Graph
  // Style items come back per layout: Flowed in Vertical, and Invisible and Lines in Hierarchical.
  int layout = checked_layout();
  if (layout == kVertical) enable_item(7041);
  if (layout == kHierarchical) {
    enable_item(7042);
    enable_item(7040);
  }
  for (USHORT id : kLayoutItems) enable_item(id);
}

// Ends a worker request: the pointer returns to the arrow and the menu is enabled again.
void ControlWindow::end_of_work() {
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  enable_menu();
  end_request();
}

void ControlWindow::on_request(ULONG msg, MPARAM, MPARAM) {
  switch (msg) {
    // Loads the files the command line names. Counting the rows of the unloadable-path goal then
    // gives the number of known browser files. With none known and no exit under way, the Load
    // command is posted to the client so the user can choose files.
    case QM_STARTUP: {
      begin_request();
      disable_menu();
      LoadOptions options = command_line().options;
      startup_load(query, options);
      query.execute("pr_unloadable(Path)", nullptr, 0, nullptr, 0, true);
      set_known_file_count(static_cast<std::uint32_t>(query.row_count()));
      query.reset();
      startup_ended();
      if (known_file_count() == 0 && !exiting())
        WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(7027), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      end_of_work();
      post_main(UM_STARTUP_DONE);
      break;
    }
    case QM_RESET:
      end_of_work();
      break;
    case QM_DISABLE:
      disable_menu();
      break;
    case QM_SHUTDOWN:
      // Quits only if no window is listed by now; a window listed since the post keeps the worker
      // running.
      if (listed_windows.load() == 0) post_worker(QM_QUIT);
      break;
    default:
      break;
  }
}

// Help pressed in a help message box, on whichever thread shows it: the
// Control window shows the message's panel on its own thread.
void open_message_panel(ULONG panel) {
  // This may run on any thread, so client_hwnd is read atomically and the panel request is posted,
  // which makes the panel show on the Control thread.
  BrowserWindow* c = control_window();
  if (HWND client = c ? c->client_hwnd.load() : 0) WinPostMsg(client, CM_HELP_PANEL, MPFROMLONG(panel), nullptr);
}

}  // namespace

// Runs the Control window on this thread until it closes. Once the frame exists, the help target
// is set and the worker starts the start-up load. At the end the registration is cleared, and the
// main thread learns either that the window failed or that the program should quit.
void control_thread(ULONG_PTR flags) {
  ControlWindow w;
  set_control_window(&w);
  WindowThreadHooks hooks;
  hooks.queue_size = 100;
  hooks.after_frame = [](BrowserWindow& bw) {
    if (!bw.frame_hwnd) return;
    set_help_target(bw.window_hab, open_message_panel);
    bw.post_worker(QM_STARTUP);
  };
  hooks.filter = [](BrowserWindow& bw, QMSG& q) {
    if (q.msg == WM_HELP) bw.init_help(0);
    if (q.msg == HM_DISMISS_WINDOW) bw.term_help();
    return false;
  };
  hooks.at_end = [](BrowserWindow& bw, bool frame_made) {
    set_help_target(0, nullptr);
    clear_control_window(&bw);
    if (!frame_made) {
      post_main(UM_WINDOW_FAILED, MPFROMLONG(1));
    } else {
      post_main_quit();
    }
  };
  run_window_thread(w, kControlWindow, static_cast<ULONG>(flags), hooks);
}

}  // namespace browser
