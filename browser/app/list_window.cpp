// The List window: one row per object of a Search Database or Query Object
// answer, a status area above it, and the commands that sort, find, save and
// reset the list. Goals run on the worker; the window thread runs dialogs.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/list_window.h"

namespace browser {
namespace {

constexpr USHORT kListBoxId = 4965;
constexpr USHORT kLabelIds[3] = {4974, 4976, 4978};
constexpr USHORT kFieldIds[3] = {4975, 4977, 4979};
constexpr USHORT kStatusItems[3] = {5021, 5022, 5023};
constexpr ULONG kLabelStrings[3] = {8241, 8242, 8243};
constexpr ULONG WM_COMMAND_SAVE_AS = 4985;

// The list box's own window procedure, saved at the first subclassing and shared by the List
// windows of every thread, so it is read and written only under g_listbox_proc_lock.
PFNWP g_listbox_proc = nullptr;
std::mutex g_listbox_proc_lock;

// Gives an empty text when the string cannot be loaded or is empty.
std::string load_string(ULONG id) {
  char buf[256] = {};
  if (WinLoadString(0, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

// Null when the calling thread's registered window is not a List window.
ListWindow* window_of_thread() { return dynamic_cast<ListWindow*>(registry::current_window()); }

// The procedure is copied under the lock and called outside it; before any list box has been
// subclassed, messages go to WinDefWindowProc.
MRESULT call_listbox(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(g_listbox_proc_lock);
    proc = g_listbox_proc;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A negative value means nothing is selected, which callers test with sel >= 0.
LONG list_selection(HWND list_box) {
  return LONGFROMMP(WinSendMsg(list_box, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
}

// Keeps selected_row, the window's chosen row, in step with the list box, and makes a click on the
// chosen row clear the choice.
MRESULT EXPENTRY list_box_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ListWindow* w = window_of_thread();
  if (!w) return call_listbox(hwnd, msg, mp1, mp2);
  switch (msg) {
    // Marks the click as a mouse selection so the button-up below decides the choice; the message
    // still reaches the list box at the end.
    case WM_BUTTON1DOWN:
      w->mouse_selecting = true;
      WinSetFocus(HWND_DESKTOP, hwnd);
      break;
    // The list box handles the release first so its selection is current. Example: row 3 chosen,
    // click row 3, and it is deselected and selected_row becomes -1; click row 5 instead, and
    // selected_row becomes 5.
    case WM_BUTTON1UP: {
      MRESULT r = call_listbox(hwnd, msg, mp1, mp2);
      if (w->mouse_selecting) {
        LONG sel = list_selection(hwnd);
        if (sel >= 0 && sel == w->selected_row.load()) {
          WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(sel), MPFROMLONG(FALSE));
          w->selected_row = -1;
        } else {
          w->selected_row = sel;
        }
        if (!w->busy()) w->refresh_menu();
        w->mouse_selecting = false;
      }
      return r;
    }
    // Either branch makes the following button-up choose the row rather than toggle it off: with
    // no choice a button-down is sent to select it again, otherwise the choice is cleared so the
    // list's selection no longer equals it.
    case WM_BUTTON1DBLCLK:
      if (w->selected_row.load() < 0)
        WinSendMsg(hwnd, WM_BUTTON1DOWN, mp1, mp2);
      else
        w->selected_row = -1;
      w->mouse_selecting = true;
      break;
    // Button 2 only takes the focus; the list box still gets the message.
    case WM_BUTTON2DOWN:
      WinSetFocus(HWND_DESKTOP, hwnd);
      break;
    case WM_CHAR: {
      USHORT fs = SHORT1FROMMP(mp1);
      USHORT ch = SHORT1FROMMP(mp2), vk = SHORT2FROMMP(mp2);
      if (fs & KC_KEYUP) break;
      if ((fs & KC_CTRL) && (fs & KC_CHAR) && (ch == '/' || ch == '\\')) return MRESULT(TRUE);
      // An unmodified Space on a chosen row clears the choice, the same as clicking that row.
      if ((fs & KC_VIRTUALKEY) && vk == VK_SPACE && !(fs & (KC_SHIFT | KC_CTRL | KC_ALT)) &&
          w->selected_row.load() >= 0) {
        WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(w->selected_row.load()), MPFROMLONG(FALSE));
        w->selected_row = -1;
        if (!w->busy()) w->refresh_menu();
        return MRESULT(TRUE);
      }
      // Other keys move the list box's selection first; its result then becomes the chosen row, or
      // -1 when nothing is selected.
      MRESULT r = call_listbox(hwnd, msg, mp1, mp2);
      LONG sel = list_selection(hwnd);
      w->selected_row = sel;
      if (sel >= 0) {
        if (!(fs & KC_VIRTUALKEY)) WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(sel), MPFROMLONG(FALSE));
        WinSendMsg(hwnd, LM_SELECTITEM, MPFROMLONG(sel), MPFROMLONG(TRUE));
      }
      if (!w->busy()) w->refresh_menu();
      return r;
    }
    default:
      break;
  }
  return call_listbox(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY list_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ListWindow* w = window_of_thread();
  return w ? w->client_message(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

// open_search_dialog sets scope_base back to 12288, since set_object_kind may change it.
ListWindow::ListWindow() {
  kind = kListWindow;
  scope_base = 12288;
  category_base = 12496;
  attribute_base = 12512;
  find_dialog_id = 5104;
}

bool ListWindow::create_frame() { return create_query_frame("List", list_client_proc, 0, 4964); }

// show_results and reset_list test list_box for 0, so the worker stops drawing once the children
// are gone.
void ListWindow::forget_children() { list_box = 0; }

std::vector<QueryWindow::StatusRow> ListWindow::status_rows() const {
  return rows_of(labels, fields, kStatusItems);
}

// Returning TRUE makes window creation fail. The original list box procedure is kept only the
// first time, so a second List window does not overwrite it.
MRESULT ListWindow::create_children(HWND hwnd, ULONG, MPARAM, MPARAM) {
  if (!create_status_rows(hwnd, kLabelIds, kLabelStrings, kFieldIds, labels, fields)) return MRESULT(TRUE);
  list_box = WinCreateWindow(hwnd, WC_LISTBOX, "", WS_VISIBLE | LS_NOADJUSTPOS | LS_HORZSCROLL, 0, 0, 0, 0, hwnd,
                             HWND_TOP, kListBoxId, nullptr, nullptr);
  if (!list_box) return MRESULT(TRUE);
  LONG fg = CLR_WHITE, bg = CLR_BLUE;
  WinSetPresParam(list_box, PP_FOREGROUNDCOLORINDEX, sizeof fg, &fg);
  WinSetPresParam(list_box, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
  PFNWP old = WinSubclassWindow(list_box, list_box_proc);
  {
    std::lock_guard<std::mutex> lk(g_listbox_proc_lock);
    if (!g_listbox_proc) g_listbox_proc = old;
  }
  // The posted Reset (5026) clears the list through the worker once creation is done, and 5018
  // starts checked as the sort direction.
  WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(5026), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  set_item_checked(5018, true);
  return nullptr;
}

void ListWindow::layout_children(LONG cx, LONG cy) {
  const LabelMetrics& lm = label_metrics();
  // Falls back to 16 and 60 when the label metrics give no list size.
  stack_status_rows(cx, cy, lm.list_height > 0 ? lm.list_height : 16, lm.list_width > 0 ? lm.list_width : 60);
}

MRESULT ListWindow::on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (SHORT1FROMMP(mp1) == kListBoxId) {
    USHORT code = SHORT2FROMMP(mp1);
    // When the list box's selection no longer matches the chosen row, the choice is dropped.
    if (code == LN_SELECT) {
      if (list_selection(list_box) != selected_row.load()) selected_row = -1;
      return nullptr;
    }
    // Enter or a double click on a chosen row opens Query Object (4996), but only while no request
    // runs.
    if (code == LN_ENTER) {
      if (!busy() && selected_row.load() >= 0)
        WinPostMsg(client_hwnd, WM_COMMAND, MPFROMSHORT(4996), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
    }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void ListWindow::begin_operation(ULONG msg) {
  // Only requests numbered from QM_SEARCH to QM_FIND disable the menu, so the order of these
  // values matters.
  if (msg >= QM_SEARCH && msg <= QM_FIND) disable_menu();
}

// Every goal request ends here: the arrow pointer is restored and the menu enabled before the
// request is ended.
void ListWindow::end_operation(ULONG) {
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  enable_menu();
  end_request();
}

void ListWindow::reset() { post_request(QM_RESET); }

MRESULT ListWindow::on_command(HWND, ULONG, MPARAM mp1, MPARAM) {
  USHORT cmd = SHORT1FROMMP(mp1);
  // Status and help commands are tried before the window's own.
  if (status_command(cmd, 5024, 5025) || help_command(cmd, 5035)) return nullptr;
  switch (cmd) {
    case 4985: save_contents(); break;
    case 4986: confirm_exit(); break;
    case 4987: activate_control(); break;
    case 4995: open_search_dialog(); break;
    case 4996: open_query_dialog(); break;
    case 4997:
      copy_row_to_objects();
      // After the copy the history is no longer empty, so re-enabling lets Query Object (4996)
      // come on.
      enable_menu();
      break;
    case 5005: open_find_dialog(); break;
    case 5006: post_request(QM_FIND); break;
    case 5015:
    case 5016:
      // The worker reads the setting while a request runs: it changes when
      // the redisplay starts.
      request(QM_REDISPLAY, [this, cmd, now = toggle_check(cmd)] {
        (cmd == 5015 ? show_qualified : show_kind) = now;
        return post_worker(QM_REDISPLAY);
      });
      break;
    case 5018:
    case 5019:
      // The direction is the worker's while a sort runs: it is set when the
      // sort starts.
      request(QM_SORT, [this, descending = cmd == 5019 ? 1 : 0] {
        // 5019 means descending; sort_list sets it back to 0 after the sort.
        sort_descending = descending;
        return post_worker(QM_SORT);
      });
      break;
    case 5026: reset(); break;
    default: break;
  }
  return nullptr;
}

void ListWindow::disable_menu() {
  for (USHORT id : {5015, 4985, 5016, 5005, 5006, 5022, 5021, 5023, 5024, 5025, 5017, 5018, 5019, 5026, 4995, 4996,
                    4997})
    disable_item(id);
}

void ListWindow::enable_menu() {
  enable_item(5015);
  enable_item(5016);
  // Save As, Sort, Find and their items need shown rows, and Find Next (5006) also needs an
  // earlier find text.
  if (shown_rows.load() != 0) {
    for (USHORT id : {4985, 5017, 5018, 5019, 5005}) enable_item(id);
    if (!find_text.empty()) enable_item(5006);
  }
  for (USHORT id : kStatusItems) enable_item(id);
  // Example: with all three status rows checked, only 5025 is enabled, not 5024.
  bool any_off = false, any_on = false;
  for (USHORT id : kStatusItems) (item_checked(id) ? any_on : any_off) = true;
  if (any_off) enable_item(5024);
  if (any_on) enable_item(5025);
  enable_item(5026);
  if (known_file_count() != 0) enable_item(4995);
  // Query Object needs either the history or a chosen row, which open_query_dialog copies first.
  if (!history_empty() || selected_row.load() >= 0) enable_item(4996);
  if (selected_row.load() >= 0) enable_item(4997);
}

// ---- Worker ----

void ListWindow::on_request(ULONG msg, MPARAM, MPARAM) {
  switch (msg) {
    case QM_SEARCH:
      run_search();
      show_results();
      end_operation(msg);
      break;
    case QM_QUERY:
      run_query_goal();
      show_results();
      end_operation(msg);
      break;
    case QM_REDISPLAY:
      show_results();
      end_operation(msg);
      break;
    case QM_RESET:
      reset_list();
      end_operation(msg);
      break;
    case QM_SORT:
      sort_list();
      show_results();
      end_operation(msg);
      break;
    case QM_FIND:
      find_in_list();
      end_operation(msg);
      break;
    // QM_DISABLE and QM_OBJECTS_CHANGED do not call end_operation, so they end no request.
    case QM_DISABLE:
      disable_menu();
      break;
    case QM_OBJECTS_CHANGED:
      if (!busy()) enable_item(4996);
      break;
    default:
      break;
  }
}

int ListWindow::run_search() {
  goal_text.clear();
  // When the goal cannot be built, the text is left empty.
  if (!list_search_goal(query_scope, query_category, query_attribute, goal_text)) goal_text.clear();
  int rc = execute_or_empty(query, goal_text, display_pattern());
  // A search answer has no object, so the choice and the Object field's text are cleared.
  selected_row = -1;
  has_object = false;
  object_text.clear();
  return rc;
}

int ListWindow::run_query_goal() {
  goal_text.clear();
  if (!list_query_goal(query_kind, query_scope, query_levels, object_id, query_category, query_attribute,
                       goal_text))
    goal_text.clear();
  // The levels are used once: they are reset so a later query does not carry them over.
  query_levels = -1;
  int rc = execute_or_empty(query, goal_text, display_pattern());
  selected_row = -1;
  return rc;
}

std::string ListWindow::format_row(int row) const {
  // Column 2 is shown when qualified names are on, otherwise column 1; a null cell becomes an
  // empty text.
  const char* main = query.cell(row, show_qualified ? 2 : 1);
  std::string text = main ? main : "";
  if (show_kind) {
    const char* k = query.cell(row, 3);
    text += load_string(8219);
    text += k ? k : "";
  }
  return text;
}

void ListWindow::show_results() {
  if (!list_box) return;
  int selected = selected_row.load();
  // The top index is kept only when a row is chosen, so that row's place in the view can be
  // restored.
  LONG top = selected >= 0 ? LONGFROMMP(WinSendMsg(list_box, LM_QUERYTOPINDEX, nullptr, nullptr)) : 0;
  query.rewind();
  WinEnableWindowUpdate(list_box, FALSE);
  WinSendMsg(list_box, LM_DELETEALL, nullptr, nullptr);
  const int rows = query.row_count();
  for (int r = 0; r < rows; ++r) {
    std::string text = format_row(r);
    LONG at = LONGFROMMP(WinSendMsg(list_box, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str())));
    // On an insert failure, the rows inserted so far and the answer's row count are reported, and
    // filling stops. shown_rows then counts only what the list holds.
    if (at == LIT_MEMERROR || at == LIT_ERROR) {
      LONG count = LONGFROMMP(WinSendMsg(list_box, LM_QUERYITEMCOUNT, nullptr, nullptr));
      const BoxShown shown(*this);
      MessageBox::report(error_box, 30685, client_hwnd, {long(count), long(rows)});
      break;
    }
  }
  shown_rows = static_cast<int>(LONGFROMMP(WinSendMsg(list_box, LM_QUERYITEMCOUNT, nullptr, nullptr)));
  if (selected >= 0 && selected < shown_rows.load()) {
    WinSendMsg(list_box, LM_SETTOPINDEX, MPFROMLONG(top), nullptr);
    WinSendMsg(list_box, LM_SELECTITEM, MPFROMLONG(selected), MPFROMLONG(TRUE));
  } else if (selected >= 0) {
    // A sort moved the selected row past the rows the list holds: the user
    // no longer sees it, so it is no longer chosen.
    selected_row = -1;
  }
  show_object_field();
  show_query_field(fields[1]);
  show_size();
  WinEnableWindowUpdate(list_box, TRUE);
}

void ListWindow::show_object_field() {
  WinSetWindowText(fields[0], has_object ? object_text.c_str() : none_text());
}

void ListWindow::show_size() {
  int n = shown_rows.load();
  // String 12544 is used for exactly one row, 12545 for any other count, 0 included.
  std::string text = std::to_string(n) + load_string(n == 1 ? 12544 : 12545);
  WinSetWindowText(fields[2], text.c_str());
}

void ListWindow::sort_list() {
  int selected = selected_row.load();
  std::string id;
  // The chosen row is followed by its column-0 id, because the sort changes row indexes.
  if (selected >= 0 && query.cell(selected, 0)) id = query.cell(selected, 0);
  query.sort(display_pattern(), sort_descending);
  sort_descending = 0;
  if (selected >= 0) {
    // The first row with the same id becomes the chosen row.
    for (int r = 0; r < query.row_count(); ++r)
      if (query.cell(r, 0) && id == query.cell(r, 0)) {
        selected_row = r;
        break;
      }
  }
}

void ListWindow::find_in_list() {
  std::string needle = find_text;
  if (needle.empty()) return;
  // Without find_case, both texts are upper-cased so the match ignores case.
  auto fold = [this](std::string s) {
    if (!find_case)
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  needle = fold(needle);
  // Only the rows the list shows: a row past what it holds cannot be shown
  // or chosen.
  const int rows = std::min(query.row_count(), shown_rows.load());
  const int start = selected_row.load();
  int i = start;
  for (;;) {
    ++i;
    if (i >= rows) {
      // Wrapping needs a chosen row: with start -1, i never becomes start again and the loop would
      // not end. Example: 10 rows, row 7 chosen, wrap on: rows 8, 9, 0 and on to 7 are checked,
      // row 7 last.
      if (find_wrap && start >= 0) {
        i = -1;
        continue;
      }
      break;
    }
    if (fold(format_row(i)).find(needle) != std::string::npos) {
      // The found row is scrolled to the top and is selected only when it is not already chosen.
      WinSendMsg(list_box, LM_SETTOPINDEX, MPFROMLONG(i), nullptr);
      if (i != selected_row.load()) {
        WinSendMsg(list_box, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
        selected_row = i;
      }
      return;
    }
    if (i == start) break;
  }
  const BoxShown shown(*this);
  MessageBox::report(info_box, 30674, client_hwnd, {find_text});
}

void ListWindow::reset_list() {
  if (list_box) WinSendMsg(list_box, LM_DELETEALL, nullptr, nullptr);
  shown_rows = 0;
  has_object = false;
  object_text.clear();
  query_scope = query_category = query_attribute = 0;
  query.reset();
  // A reset turns qualified names back on and checks their menu item to match.
  if (!show_qualified) {
    set_item_checked(5015, true);
    show_qualified = true;
  }
  selected_row = -1;
  for (int i = 0; i < 3; ++i) {
    if (labels[i]) WinSetWindowText(labels[i], load_string(kLabelStrings[i]).c_str());
  }
  // Only fields[0] is tested, so the other fields are written only when it exists.
  if (fields[0]) {
    WinSetWindowText(fields[0], none_text());
    WinSetWindowText(fields[1], none_text());
    show_size();
  }
}

void ListWindow::set_object_kind(const char* kind_text) {
  int kind_id = 0, base = 0;
  if (browser::set_object_kind(kind_text, kind_id, base)) {
    object_kind_id = kind_id;
    scope_base = base;
    tree = filter_tree(QueryWindowKind::list, kind_id);
  } else {
    object_kind_id = 0;
    tree = nullptr;
  }
}

bool ListWindow::copy_row_to_objects() {
  int row = selected_row.load();
  // The row must lie within both the answer and the rows the list shows.
  if (row < 0 || row >= query.row_count() || row >= shown_rows.load()) return false;
  auto* entry = new HistoryEntry;
  // snprintf cuts an id too long for the entry's buffer, and a null cell gives an empty id.
  std::snprintf(entry->id, sizeof entry->id, "%s", query.cell(row, 0) ? query.cell(row, 0) : "");
  entry->set_name(query.cell(row, 2));
  entry->set_kind(query.cell(row, 3));
  // The shared history takes the entry at once (under its lock), so a query
  // dialog opened next sees it; the main thread tells every window.
  history_add(*entry);
  delete entry;
  post_main(UM_HISTORY_ADD, nullptr, MPFROMP(this));
  return true;
}

// ---- Thread ----

void list_thread(ULONG_PTR flags) {
  // The window lives on this thread's stack for as long as the thread runs its window.
  ListWindow w;
  run_query_window_thread(w, kListWindow, static_cast<ULONG>(flags), [](QueryWindow& qw) {
    HWND sort_menu = 0;
    MENUITEM mi = {};
    if (WinSendMsg(qw.menu_hwnd, MM_QUERYITEM, MPFROM2SHORT(5017, TRUE), MPFROMP(&mi))) sort_menu = mi.hwndSubMenu;
    if (sort_menu) {
      // A conditional cascade with default item 5018 makes choosing Sort itself sort ascending.
      WinSetWindowBits(sort_menu, QWL_STYLE, MS_CONDITIONALCASCADE, MS_CONDITIONALCASCADE);
      WinSendMsg(sort_menu, MM_SETDEFAULTITEMID, MPFROMSHORT(5018), nullptr);
    }
  });
}

}  // namespace browser
