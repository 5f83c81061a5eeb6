// The flows around the Graph window's query dialogs (Search Database, Query
// Object, Find), on the window thread. The dialogs are those of the List
// window at the Graph window's template ids.
#include <algorithm>
#include <cstring>

#include "app/graph_window.h"

namespace browser {

void GraphWindow::open_search_dialog() {
  tree = filter_tree(QueryWindowKind::graph, 0);
  scope_base = 16384;
  dialog_id = 5862;
  HWND dlg = WinLoadDlg(HWND_DESKTOP, client_hwnd, query_dialog_proc, 0, 5862, nullptr);
  if (!dlg) {
    MessageBox::report(warning_box, 28675, client_hwnd);
    return;
  }
  if (WinProcessDlg(dlg) == 5865) {
    has_object = false;
    object_text.clear();
    query_kind = 0;
    query_scope = scope_id;
    query_category = category_id;
    query_attribute = attribute_id;
    start_request(QM_GRAPH_SEARCH);
  }
  WinDestroyWindow(dlg);
}

void GraphWindow::open_query_dialog() {
  if (selected_node.load()) copy_to_objects();
  history_copy_to(history_copy);
  if (history_copy.count() == 0) return;
  dialog_object_id = history_copy.id_at(0);
  set_object_kind(history_copy.kind_at(0));
  dialog_id = 5842;
  HWND dlg = WinLoadDlg(HWND_DESKTOP, client_hwnd, query_dialog_proc, 0, 5842, nullptr);
  if (!dlg) {
    MessageBox::report(warning_box, 28675, client_hwnd);
    return;
  }
  fill_objects_box(dlg, 5857);
  if (WinProcessDlg(dlg) != 5845) {
    WinDestroyWindow(dlg);
    return;
  }
  object_text = objects_text;
  has_object = true;
  object_id = dialog_object_id;
  query_kind = object_kind_id;
  query_scope = scope_id;
  query_category = category_id;
  query_attribute = attribute_id;
  // The chosen object becomes the most recent entry.
  HistoryEntry entry;
  std::snprintf(entry.id, sizeof entry.id, "%s", object_id.c_str());
  entry.set_name(history_copy.name_at(history_pos));
  entry.set_kind(history_copy.kind_at(history_pos));
  history_add(entry);
  post_main(UM_HISTORY_ADD, nullptr, MPFROMP(this));
  start_request(QM_GRAPH_QUERY);
  WinDestroyWindow(dlg);
}

void GraphWindow::open_find_dialog() {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, client_hwnd, find_dialog_proc, 0, 5882, nullptr);
  if (!dlg) {
    MessageBox::report(warning_box, 28675, client_hwnd);
    return;
  }
  if (WinProcessDlg(dlg) == 5885) start_request(QM_FIND);
  WinDestroyWindow(dlg);
}

}  // namespace browser
