// The flows around the Graph window's query dialogs (Search Database, Query
// Object, Find), on the window thread. The dialogs are those of the List
// window at the Graph window's template ids.
#include <algorithm>
#include <cstring>

#include "app/graph_window.h"

namespace browser {

void GraphWindow::open_search_dialog() {
  // Once the exit is confirmed no dialog opens, also for a search the main
  // thread asked for before it learnt of the exit.
  if (exiting()) return;
  tree = filter_tree(QueryWindowKind::graph, 0);
  scope_base = 16384;
  dialog_id = 5862;
  HWND dlg = load_dialog(query_dialog_proc, 5862);
  if (!dlg) return;
  if (WinProcessDlg(dlg) == 5865)
    request(QM_GRAPH_SEARCH, [this, choice = dialog_choice()] {
      take_search_choice(choice);
      return post_worker(QM_GRAPH_SEARCH);
    });
  WinDestroyWindow(dlg);
}

void GraphWindow::open_query_dialog() {
  if (selected_node.load()) copy_to_objects();
  if (!begin_query_object()) return;
  dialog_id = 5842;
  HWND dlg = load_dialog(query_dialog_proc, 5842);
  if (!dlg) return;
  fill_objects_box(dlg, 5857);
  if (WinProcessDlg(dlg) == 5845)
    request(QM_GRAPH_QUERY, [this, choice = dialog_choice()] {
      take_object_choice(choice);
      return post_worker(QM_GRAPH_QUERY);
    });
  WinDestroyWindow(dlg);
}

void GraphWindow::open_find_dialog() {
  HWND dlg = load_dialog(find_dialog_proc, 5882);
  if (!dlg) return;
  if (WinProcessDlg(dlg) == 5885) post_request(QM_FIND);
  WinDestroyWindow(dlg);
}

}  // namespace browser
