// The List window's dialogs (Query Levels, Save As) and the flows around its
// query dialogs, on the window thread.
#include <algorithm>
#include <cstring>

#include "app/list_window.h"

namespace browser {
namespace {

ListWindow* window_of_thread() { return dynamic_cast<ListWindow*>(registry::current_window()); }

}  // namespace

bool parse_levels(const std::string& text, int& levels) {
  std::size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  std::string digits = text.substr(b, e - b + 1);
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 10000) return false;  // stops before any overflow
  }
  levels = static_cast<int>(value);
  return true;
}

MRESULT EXPENTRY levels_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ListWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  if (dialog_common(*w, hwnd, msg, mp1, 5129)) return nullptr;
  switch (msg) {
    case WM_INITDLG:
      place_dialog(w->frame_hwnd, hwnd, Placement::centre);
      WinSetDlgItemText(hwnd, 5127, "1");
      break;
    case WM_ACTIVATE: {
      // An activated dialog holds the focus itself: a Tab moves it on to
      // the next control (at first the entry field).
      MRESULT r = WinDefDlgProc(hwnd, msg, mp1, mp2);
      if (SHORT1FROMMP(mp1)) WinPostMsg(hwnd, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_TAB));
      return r;
    }
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, 5130, 5124)) return nullptr;
      break;
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      if (cmd == 5128) {
        char text[64] = {};
        WinQueryDlgItemText(hwnd, 5127, sizeof text, text);
        int levels = 0;
        if (!parse_levels(text, levels)) {
          MessageBox::report(error_box, 30686, hwnd);
          return nullptr;
        }
        w->levels_choice = levels;
        WinDismissDlg(hwnd, 5128);
      } else if (cmd == 5129) {
        WinDismissDlg(hwnd, 5129);
      }
      return nullptr;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void ListWindow::open_search_dialog() {
  // Once the exit is confirmed no dialog opens, also for a search the main
  // thread asked for before it learnt of the exit.
  if (exiting()) return;
  tree = filter_tree(QueryWindowKind::list, 0);
  scope_base = 12288;
  dialog_id = 5084;
  HWND dlg = load_dialog(query_dialog_proc, 5084);
  if (!dlg) return;
  if (WinProcessDlg(dlg) == 5087)
    request(QM_SEARCH, [this, choice = dialog_choice()] {
      take_search_choice(choice);
      return post_worker(QM_SEARCH);
    });
  WinDestroyWindow(dlg);
}

void ListWindow::open_query_dialog() {
  if (selected_row.load() >= 0) copy_row_to_objects();
  if (!begin_query_object()) return;
  dialog_id = 5064;
  HWND dlg = load_dialog(query_dialog_proc, 5064);
  if (!dlg) return;
  fill_objects_box(dlg, 5079);
  ULONG result = WinProcessDlg(dlg);
  if (result != 5067) {
    WinDestroyWindow(dlg);
    return;
  }
  levels_choice = -1;
  static const int kLevelScopes[] = {12326, 12327, 12348, 12349, 12388, 12389};
  if (std::find(std::begin(kLevelScopes), std::end(kLevelScopes), scope_id) != std::end(kLevelScopes)) {
    ULONG levels = WinDlgBox(HWND_DESKTOP, client_hwnd, levels_dialog_proc, 0, 5124, nullptr);
    if (levels != 5128) {
      if (levels == DID_ERROR) MessageBox::report(warning_box, 28675, client_hwnd);
      WinDestroyWindow(dlg);
      return;
    }
  }
  request(QM_QUERY, [this, choice = dialog_choice(), levels = levels_choice] {
    take_object_choice(choice);
    query_levels = levels;
    return post_worker(QM_QUERY);
  });
  WinDestroyWindow(dlg);
}

void ListWindow::open_find_dialog() {
  HWND dlg = load_dialog(find_dialog_proc, 5104);
  if (!dlg) return;
  if (WinProcessDlg(dlg) == 5107) post_request(QM_FIND);
  WinDestroyWindow(dlg);
}

// ---- Save As ----

bool ListWindow::save_contents() { return save_as(5134, ""); }

bool write_rows(HFILE file, const std::vector<std::string>& rows, std::size_t block) {
  std::string buffer;
  buffer.reserve(block);
  bool ok = true;
  auto flush = [&] {
    if (buffer.empty()) return;
    ULONG written = 0;
    if (DosWrite(file, buffer.data(), static_cast<ULONG>(buffer.size()), &written) != NO_ERROR ||
        written != buffer.size())
      ok = false;
    buffer.clear();
  };
  for (const std::string& row : rows) {
    // A row that does not fit in what is left of the block goes out after
    // what is already there; one longer than a block is written alone.
    if (buffer.size() + row.size() + 2 > block) flush();
    if (!ok) return false;
    if (row.size() + 2 > block) {
      buffer = row + "\r\n";
      flush();
      continue;
    }
    buffer += row;
    buffer += "\r\n";
  }
  flush();
  return ok;
}

int ListWindow::write_contents(const std::string& path) {
  const int rc = write_through_temp(path, [&](HFILE file) {
    // The rows shown: an answer longer than the list holds is saved as far
    // as the list shows it.
    const int count = std::min(query.row_count(), shown_rows.load());
    std::vector<std::string> rows;
    rows.reserve(count);
    for (int r = 0; r < count; ++r) rows.push_back(format_row(r));
    return write_rows(file, rows);
  });
  if (rc == 0) saved_ok = true;
  return rc;
}

}  // namespace browser
