// What the Graph, List and Text windows build the same way: the frame with
// its children, the status rows of labels and read-only fields, the focus
// hand-over to the main child, and the Objects box of the query dialogs.
#include <algorithm>
#include <cstdio>

#include "app/app.h"

namespace browser {
namespace {

// Loads string resource `id` into a 256-byte buffer; a failed load (length zero or less) gives an
// empty string, so callers can concatenate the result without checking it.
std::string load_string(ULONG id) {
  char buf[256] = {};
  if (WinLoadString(0, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

// Blue text on pale grey, set by colour index, on both the labels and the read-only fields of the
// status rows.
void colour_status(HWND h) {
  LONG fg = CLR_BLUE, bg = CLR_PALEGRAY;
  WinSetPresParam(h, PP_FOREGROUNDCOLORINDEX, sizeof fg, &fg);
  WinSetPresParam(h, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
}

}  // namespace

// Registers the client class, clears the child handles, creates the frame visible or not per
// kOpenHidden, then builds the children and lays them out at the client's size. It returns false
// with frame_hwnd left 0 when the frame or a child cannot be made.
bool QueryWindow::create_query_frame(const char* cls, PFNWP client_proc, ULONG extra_flags, ULONG resource_id) {
  WinRegisterClass(window_hab, cls, client_proc, CS_SIZEREDRAW, 0);
  forget_children();
  ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MAXBUTTON | FCF_HIDEBUTTON |
             FCF_SHELLPOSITION | FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE | FCF_DBE_APPSTAT | extra_flags;
  std::string title = registry::long_title(window_tid);
  HWND client = 0;
  // A hidden window gets no WS_VISIBLE; the after_frame hook of run_query_window_thread likewise
  // leaves it out of the z-order and activation.
  ULONG style = (open_flags & kOpenHidden) ? 0 : WS_VISIBLE;
  frame_hwnd = WinCreateStdWindow(HWND_DESKTOP, style, &fl, cls, title.c_str(), 0, 0, resource_id, &client);
  if (!frame_hwnd) return false;
  client_hwnd = client;
  menu_hwnd = WinWindowFromID(frame_hwnd, FID_MENU);
  // The children come with the frame rather than at the first activation:
  // a hidden window is asked to search before it is first shown.
  if (create_children(client_hwnd, WM_CREATE, nullptr, nullptr)) {
    // A nonzero result of create_children is a failure: the frame is destroyed so that no
    // half-built window remains.
    destroy_frame();
    return false;
  }
  WinSubclassWindow(frame_hwnd, frame_subclass_proc);
  RECTL r = {};
  WinQueryWindowRect(client_hwnd, &r);
  // A WM_SIZE that came while the frame was made found no main child and was dropped by
  // client_message, so the first layout is done here from the client rectangle.
  layout_children(r.xRight - r.xLeft, r.yTop - r.yBottom);
  return true;
}

void QueryWindow::destroy_frame() {
  if (frame_hwnd) WinDestroyWindow(frame_hwnd);
  // The handles are zeroed so that later calls see no frame; a second call only clears them again.
  frame_hwnd = client_hwnd = menu_hwnd = 0;
  forget_children();
}

// Runs from the posted CM_FOCUS_CHILD. With the frame enabled, the focus moves to the main child
// only if the client itself still holds it, so a focus on a status field stays. With the frame
// disabled, the focus goes to a window it owns.
void QueryWindow::focus_main_child(HWND client) {
  if (frame_hwnd && WinIsWindowEnabled(frame_hwnd)) {
    HWND child = main_child();
    if (WinQueryFocus(HWND_DESKTOP) == client && child) WinSetFocus(HWND_DESKTOP, child);
  } else if (frame_hwnd) {
    focus_owned_window(frame_hwnd);
  }
}

// From the focused entry the next index is (i + 1) % n forward or (i + n - 1) % n back; for n = 3,
// back from 0 gives (0 + 2) % 3 = 2. Adding n - 1 avoids unsigned wrap-around. A focus outside the
// ring goes to the first entry forward or the last entry back.
void QueryWindow::cycle_focus(const std::vector<HWND>& ring, bool forward) {
  if (ring.empty()) return;
  const auto at = std::find(ring.begin(), ring.end(), WinQueryFocus(HWND_DESKTOP));
  std::size_t next;
  if (at == ring.end())
    next = forward ? 0 : ring.size() - 1;
  else
    next = (static_cast<std::size_t>(at - ring.begin()) + (forward ? 1 : ring.size() - 1)) % ring.size();
  WinSetFocus(HWND_DESKTOP, ring[next]);
}

// The fields of the checked status rows in row order, then the main child; unchecked rows, which
// have zero size, are left out so Tab never lands on them.
std::vector<HWND> QueryWindow::focus_ring() const {
  std::vector<HWND> ring;
  for (const StatusRow& row : status_rows())
    if (row.field && item_checked(row.item)) ring.push_back(row.field);
  if (HWND child = main_child()) ring.push_back(child);
  return ring;
}

bool QueryWindow::tab_key(MPARAM mp1, MPARAM mp2) {
  const USHORT fs = SHORT1FROMMP(mp1);
  const USHORT vk = SHORT2FROMMP(mp2);
  // Key-ups and non-virtual keys are passed on. Only VK_TAB moves forward; VK_BACKTAB moves back.
  if ((fs & KC_KEYUP) || !(fs & KC_VIRTUALKEY) || (vk != VK_TAB && vk != VK_BACKTAB)) return false;
  cycle_focus(focus_ring(), vk == VK_TAB);
  return true;
}

MRESULT QueryWindow::client_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    // Returns success without building children: create_query_frame builds them once the frame
    // exists.
    case WM_CREATE:
      return nullptr;
    case WM_SIZE:
      if (main_child()) return on_size(hwnd, msg, mp1, mp2);
      return nullptr;
    case WM_ACTIVATE:
      // Only on activation (nonzero first short). The focus hand-over is posted so that it runs
      // after the activation has finished.
      if (SHORT1FROMMP(mp1)) WinPostMsg(hwnd, CM_FOCUS_CHILD, nullptr, nullptr);
      break;
    case WM_COMMAND:
      return on_command(hwnd, msg, mp1, mp2);
    case WM_CONTROL:
      return on_control(hwnd, msg, mp1, mp2);
    case WM_CONTROLPOINTER:
      return on_control_pointer(hwnd, msg, mp1, mp2);
    case WM_MOUSEMOVE:
      return on_mouse_move(hwnd, msg, mp1, mp2);
    case WM_CHAR:
      if (tab_key(mp1, mp2)) return MRFROMSHORT(TRUE);
      break;
    case WM_CLOSE:
      // A close the modal loop of a question serves waits for its answer.
      if (defer_while_asking(msg, mp1, mp2)) return nullptr;
      // Unlike CM_CLOSE_YOURSELF, this tells the worker to quit but leaves the frame in place.
      closing();
      post_worker(QM_QUIT);
      return nullptr;
    case HM_QUERY_KEYS_HELP:
      return MRFROMLONG(4336);
    case CM_CLOSE_YOURSELF:
      // The exit: a file dialog of a Save As up ends as Cancel, a question
      // stays for its answer; the window closes after them.
      if (defer_while_asking(msg, mp1, mp2)) {
        close_dialogs();
        return nullptr;
      }
      closing();
      post_worker(QM_QUIT);
      // The exit destroys the frame at once, after the worker has been told to quit.
      destroy_frame();
      return nullptr;
    case CM_FOCUS_CHILD:
      focus_main_child(hwnd);
      return nullptr;
    case CM_START_WAITING:
      start_waiting();
      return nullptr;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void QueryWindow::refresh_menu() {
  // Everything is disabled first, then enable_menu enables items again, so no item keeps a stale
  // enabled state.
  disable_menu();
  enable_menu();
}

MRESULT QueryWindow::on_size(HWND, ULONG, MPARAM, MPARAM mp2) {
  // mp2 carries the new client width and height in its two shorts.
  layout_children(SHORT1FROMMP(mp2), SHORT2FROMMP(mp2));
  return nullptr;
}

void QueryWindow::relayout() {
  RECTL r = {};
  WinQueryWindowRect(client_hwnd, &r);
  layout_children(r.xRight - r.xLeft, r.yTop - r.yBottom);
}

void QueryWindow::status_toggle(USHORT item) {
  toggle_check(item);
  relayout();
}

// A command that is a status row's item toggles that row; `all` or `none` checks or unchecks every
// row. Any other command returns false so that other handlers can take it. The focus then returns
// to the main child, since a field that held it may now be hidden.
bool QueryWindow::status_command(USHORT cmd, USHORT all, USHORT none) {
  const std::vector<StatusRow> rows = status_rows();
  const bool row = std::any_of(rows.begin(), rows.end(), [cmd](const StatusRow& r) { return r.item == cmd; });
  if (!row && cmd != all && cmd != none) return false;
  if (row) {
    status_toggle(cmd);
  } else {
    for (const StatusRow& r : rows) set_item_checked(r.item, cmd == all);
    relayout();
  }
  refresh_menu();
  if (HWND child = main_child()) WinSetFocus(HWND_DESKTOP, child);
  return true;
}

bool QueryWindow::help_command(USHORT cmd, USHORT index) {
  // The five help commands are consecutive from `index`: index opens the help index and index + 4
  // the product information. Any other offset, including a negative one, returns false.
  switch (static_cast<int>(cmd) - index) {
    case 0: help_index(); return true;
    case 1: help_general(); return true;
    case 2: help_using(); return true;
    case 3: show_tutorial(); return true;
    case 4: show_product_information(frame_hwnd); return true;
    default: return false;
  }
}

HWND QueryWindow::create_status_label(HWND parent, HWND owner, USHORT id, ULONG string) {
  std::string text = load_string(string);
  // Created at zero size; place_status_row gives it its position and size.
  HWND l = WinCreateWindow(parent, WC_STATIC, text.c_str(), WS_VISIBLE | SS_TEXT | DT_LEFT | DT_BOTTOM, 0, 0, 0, 0,
                           owner, HWND_TOP, id, nullptr, nullptr);
  if (l) colour_status(l);
  return l;
}

// A read-only, auto-scrolling entry field that takes up to 267 characters; zero is returned when
// it cannot be created.
HWND QueryWindow::create_status_field(HWND parent, HWND owner, USHORT id) {
  HWND f = WinCreateWindow(parent, WC_ENTRYFIELD, "", WS_VISIBLE | ES_AUTOSCROLL, 0, 0, 0, 0, owner, HWND_TOP, id,
                           nullptr, nullptr);
  if (!f) return 0;
  WinSendMsg(f, EM_SETREADONLY, MPFROMSHORT(TRUE), nullptr);
  WinSendMsg(f, EM_SETTEXTLIMIT, MPFROMSHORT(267), nullptr);
  WinSendMsg(f, EM_SETINSERTMODE, MPFROMSHORT(TRUE), nullptr);
  colour_status(f);
  return f;
}

bool QueryWindow::create_status_row(HWND parent, HWND owner, USHORT label_id, ULONG string, USHORT field_id,
                                    HWND& label, HWND& field) {
  label = create_status_label(parent, owner, label_id, string);
  field = create_status_field(parent, owner, field_id);
  return label && field;
}

void QueryWindow::place_status_row(HWND label, HWND field, bool shown, LONG x, LONG y, LONG label_w, LONG field_w,
                                   LONG row_h, bool on_top) {
  // A hidden row is shrunk to zero size at the origin rather than hidden, so it takes no space.
  if (!shown) {
    WinSetWindowPos(label, 0, 0, 0, 0, 0, SWP_MOVE | SWP_SIZE);
    WinSetWindowPos(field, 0, 0, 0, 0, 0, SWP_MOVE | SWP_SIZE);
    return;
  }
  const ULONG fl = SWP_MOVE | SWP_SIZE | (on_top ? SWP_ZORDER : 0);
  const HWND behind = on_top ? HWND_TOP : 0;
  WinSetWindowPos(label, behind, x, y, label_w, row_h, fl);
  // The field width is clamped at 0 when the label and the cut are wider than the row.
  WinSetWindowPos(field, behind, x + label_w, y, std::max<LONG>(0, field_w), row_h, fl);
}

// Example: cy = 300, row_h = 20, two of three rows checked: y starts at 260 and the main child
// gets height 260. The rows are placed from the last up, so the last checked row sits at 260 and
// the earlier one at 280. An unchecked row keeps -1 in the result. Only the last row's field is
// narrowed by last_cut.
std::vector<LONG> QueryWindow::stack_status_rows(LONG cx, LONG cy, LONG row_h, LONG label_w, LONG last_cut) {
  const std::vector<StatusRow> rows = status_rows();
  std::vector<LONG> ys(rows.size(), -1);
  LONG shown = 0;
  for (const StatusRow& r : rows) shown += item_checked(r.item) ? 1 : 0;
  LONG y = std::max<LONG>(0, cy - shown * row_h);
  if (HWND child = main_child()) WinSetWindowPos(child, 0, 0, 0, cx, y, SWP_MOVE | SWP_SIZE);
  for (std::size_t i = rows.size(); i-- > 0;) {
    const bool on = item_checked(rows[i].item);
    const LONG cut = i + 1 == rows.size() ? last_cut : 0;
    place_status_row(rows[i].label, rows[i].field, on, 0, y, label_w, cx - label_w - cut, row_h);
    if (!on) continue;
    ys[i] = y;
    y += row_h;
  }
  return ys;
}

// Each entry is name, then string 8219, then kind, with null parts taken as empty. The first
// entry's text becomes objects_text, matching the selection of item 0 at the end.
void QueryWindow::fill_objects_box(HWND dlg, USHORT box) {
  WinSendDlgItemMsg(dlg, box, EM_SETTEXTLIMIT, MPFROMSHORT(511), nullptr);
  const std::string dash = load_string(8219);
  for (int i = 0; i < history_copy.count(); ++i) {
    std::string text = std::string(history_copy.name_at(i) ? history_copy.name_at(i) : "") + dash +
                       (history_copy.kind_at(i) ? history_copy.kind_at(i) : "");
    if (i == 0) objects_text = text;
    WinSendDlgItemMsg(dlg, box, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str()));
  }
  WinSendDlgItemMsg(dlg, box, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
}

// Returns 0 after a warning box when the dialog cannot be loaded.
HWND QueryWindow::load_dialog(PFNWP proc, USHORT id) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, client_hwnd, proc, 0, id, nullptr);
  if (!dlg) MessageBox::report(warning_box, 28675, client_hwnd);
  return dlg;
}

// Snapshots the history into history_copy; an empty history gives false. The first entry becomes
// the dialog's object, the same one fill_objects_box selects.
bool QueryWindow::begin_query_object() {
  history_copy_to(history_copy);
  if (history_copy.count() == 0) return false;
  dialog_object_id = history_copy.id_at(0);
  set_object_kind(history_copy.kind_at(0));
  return true;
}

void QueryWindow::request(ULONG msg, std::function<bool()> start) {
  // When begin_or_wait declines, start is not called here. When start returns false, the operation
  // is ended at once so that it does not stay begun.
  if (!begin_or_wait(msg, start)) return;
  begin_operation(msg);
  if (!start()) end_operation(msg);
}

void QueryWindow::post_request(ULONG msg, MPARAM mp1) {
  request(msg, [this, msg, mp1] { return post_worker(msg, mp1); });
}

// Starts a request taken from take_waiting, with the same begin and end pairing as request.
void QueryWindow::start_waiting() {
  ULONG msg = 0;
  std::function<bool()> start;
  if (!take_waiting(msg, start)) return;
  begin_operation(msg);
  if (!start()) end_operation(msg);
}

QueryWindow::QueryChoice QueryWindow::dialog_choice() const {
  QueryChoice c;
  c.scope = scope_id;
  c.category = category_id;
  c.attribute = attribute_id;
  c.object_id = dialog_object_id;
  c.objects_text = objects_text;
  c.kind_id = object_kind_id;
  // Name and kind are filled only when history_pos indexes history_copy; otherwise they stay
  // empty.
  if (history_pos >= 0 && history_pos < history_copy.count()) {
    c.name = history_copy.name_at(history_pos) ? history_copy.name_at(history_pos) : "";
    c.kind = history_copy.kind_at(history_pos) ? history_copy.kind_at(history_pos) : "";
  }
  return c;
}

void QueryWindow::show_query_field(HWND field) const {
  // A scope of 0 gives no text. Category and attribute are appended, each after string 8240, only
  // when their id exceeds its base.
  std::string text = query_scope ? load_string(query_scope) : std::string();
  if (query_category > category_base) text += load_string(8240) + load_string(query_category);
  if (query_attribute > attribute_base) text += load_string(8240) + load_string(query_attribute);
  WinSetWindowText(field, text.c_str());
}

void QueryWindow::take_search_choice(const QueryChoice& c) {
  // A search query has no object: the object text, flag and kind are cleared.
  has_object = false;
  object_text.clear();
  query_kind = 0;
  query_scope = c.scope;
  query_category = c.category;
  query_attribute = c.attribute;
}

void QueryWindow::take_object_choice(const QueryChoice& c) {
  object_text = c.objects_text;
  has_object = true;
  object_id = c.object_id;
  query_kind = c.kind_id;
  query_scope = c.scope;
  query_category = c.category;
  query_attribute = c.attribute;
  HistoryEntry entry;
  // snprintf cuts an id longer than entry.id; an empty name or kind is stored as null.
  std::snprintf(entry.id, sizeof entry.id, "%s", object_id.c_str());
  entry.set_name(c.name.empty() ? nullptr : c.name.c_str());
  entry.set_kind(c.kind.empty() ? nullptr : c.kind.c_str());
  history_add(entry);
  // The main thread is told through UM_HISTORY_ADD, with this window as mp2.
  post_main(UM_HISTORY_ADD, nullptr, MPFROMP(this));
}

void QueryWindow::take_history_choice(HWND dlg, USHORT box, LONG index) {
  // `index` addresses both history_copy and the combo's items, so both must keep the order in
  // which fill_objects_box inserted them.
  history_pos = static_cast<int>(index);
  dialog_object_id = history_copy.id_at(index);
  set_object_kind(history_copy.kind_at(index));
  char text[257] = {};
  WinSendDlgItemMsg(dlg, box, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text), text);
  objects_text = text;
}

int execute_or_empty(QueryCursor& cursor, const std::string& goal, const char* display_pattern,
                     const char* sort_pattern) {
  const int rc = cursor.execute(goal.c_str(), display_pattern, 0, sort_pattern);
  // With kNoGoal the cursor is reset so it holds no rows; the code is still returned to the
  // caller.
  if (rc == kNoGoal) cursor.reset();
  return rc;
}

void run_query_window_thread(QueryWindow& window, int kind, ULONG flags,
                             const std::function<void(QueryWindow&)>& after_frame) {
  // Set before the thread runs, so that create_query_frame sees kOpenHidden.
  window.open_flags = flags;
  WindowThreadHooks hooks;
  hooks.queue_size = 40;
  // Does nothing when no frame was made. Otherwise it runs the caller's hook, then raises and
  // activates a window that is not hidden.
  hooks.after_frame = [&after_frame](BrowserWindow& bw) {
    auto& w = static_cast<QueryWindow&>(bw);
    if (!w.frame_hwnd) return;
    if (after_frame) after_frame(w);
    if (!(w.open_flags & kOpenHidden)) WinSetWindowPos(w.frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_ACTIVATE);
  };
  hooks.filter = [](BrowserWindow& bw, QMSG& q) {
    auto& w = static_cast<QueryWindow&>(bw);
    // A command posted to the thread queue with no window is sent to the client and consumed.
    if (q.msg == WM_COMMAND && q.hwnd == 0 && w.client_hwnd) {
      WinSendMsg(w.client_hwnd, WM_COMMAND, q.mp1, q.mp2);
      return true;
    }
    if (q.msg == WM_HELP) {
      w.init_help(0);
      HWND focus = WinQueryFocus(HWND_DESKTOP);
      // When a status field has the focus, that row's help panel is shown and the message
      // consumed; otherwise dispatch goes on as usual.
      for (const QueryWindow::StatusRow& row : w.status_rows())
        if (focus && focus == row.field) {
          w.help_panel(row.item);
          return true;
        }
    }
    // Help ends on HM_DISMISS_WINDOW, but the message still goes on to dispatch.
    if (q.msg == HM_DISMISS_WINDOW) w.term_help();
    return false;
  };
  run_window_thread(window, kind, flags, hooks);
}

}  // namespace browser
