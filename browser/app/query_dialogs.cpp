// The query dialogs the Graph and List windows share (Search Database,
// Query Object) and the Find dialog of every query window, on the window
// thread: the scope, category and attribute choices of the window's filter
// tree and the find settings; and the Save As flow of the List and Text
// windows.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/app.h"

namespace browser {
namespace {

QueryWindow* window_of_thread() { return dynamic_cast<QueryWindow*>(registry::current_window()); }

std::string load_string(ULONG id) {
  char buf[256] = {};
  if (WinLoadString(0, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

bool is_none_category(int id) { return id == 12496 || id == 16576 || id == 20672; }
bool is_none_attribute(int id) { return id == 12512 || id == 16592 || id == 20688; }

// The default choice of node `index` into the label: its id and position.
void show_default_choice(HWND dlg, USHORT label, const FilterTree& tree, int index, int base, int& id, int& pos) {
  id = 0;
  pos = 0;
  if (index < 0 || index >= static_cast<int>(tree.nodes.size())) {
    WinSetDlgItemText(dlg, label, "");
    return;
  }
  const FilterNode& node = tree.nodes[index];
  id = node.default_choice;
  pos = choice_position(id, base, node.mask);
  WinSetDlgItemText(dlg, label, load_string(id).c_str());
}

void fill_choice_list(HWND dlg, USHORT item, std::uint32_t mask, int base) {
  HWND list = WinWindowFromID(dlg, item);
  WinEnableWindowUpdate(list, FALSE);
  WinSendMsg(list, LM_DELETEALL, nullptr, nullptr);
  for (int i = 0; i < 32; ++i)
    if (mask & (1u << i)) {
      std::string text = load_string(base + i);
      WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str()));
    }
  WinEnableWindowUpdate(list, TRUE);
}

void enable_pair(HWND dlg, USHORT button, bool on) {
  WinEnableWindow(WinWindowFromID(dlg, button), on);
  WinEnableWindow(WinWindowFromID(dlg, button + 1), on);
}

void set_default(HWND dlg, USHORT button) {
  WinSendDlgItemMsg(dlg, button, BM_SETDEFAULT, MPFROMSHORT(1), nullptr);
}

// The filter list takes the background colour of an enabled button, so the
// list's colour says whose choices it shows.
void copy_button_background(QueryWindow& w, HWND dlg, USHORT button) {
  HWND from = WinWindowFromID(dlg, button);
  if (!from || !WinIsWindowEnabled(from)) return;
  ULONG rgb = 0;
  if (WinQueryPresParam(from, PP_BACKGROUNDCOLOR, 0, nullptr, sizeof rgb, &rgb, QPF_NOINHERIT) == sizeof rgb)
    WinSetPresParam(WinWindowFromID(dlg, w.dialog_id + 2), PP_BACKGROUNDCOLOR, sizeof rgb, &rgb);
}

// Emphasises the button of the next step (`id`, or the first enabled one
// after it) and gives the filter list the focus and the colour of the button
// whose choices it shows.
void move_filter_focus(QueryWindow& w, HWND dlg, USHORT id) {
  const USHORT base = w.dialog_id;
  USHORT target = id;
  if (target == base + 10 && !WinIsWindowEnabled(WinWindowFromID(dlg, target))) target = base + 12;
  if (target == base + 12 && !WinIsWindowEnabled(WinWindowFromID(dlg, target))) target = base + 3;
  set_default(dlg, target);
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, base + 2));
  USHORT shown = id == base + 10 ? base + 8 : id == base + 12 ? base + 10 : id == base + 3 ? base + 12 : target;
  copy_button_background(w, dlg, shown);
}

bool is_query_object_dialog(HWND dlg, USHORT base) { return WinWindowFromID(dlg, base + 15) != 0; }

// Tab and Back-tab between the buttons, the Objects box and the filter list;
// false for keys the dialog manager handles.
bool filter_dialog_tab(QueryWindow& w, HWND dlg, MPARAM mp1, MPARAM mp2) {
  const USHORT fs = SHORT1FROMMP(mp1), vkey = SHORT2FROMMP(mp2);
  if ((fs & (KC_KEYUP | KC_ALT)) || !(fs & KC_VIRTUALKEY)) return false;
  const bool back = vkey == VK_BACKTAB || (vkey == VK_TAB && (fs & KC_SHIFT));
  if (vkey != VK_TAB && vkey != VK_BACKTAB) return false;
  const USHORT base = w.dialog_id;
  const HWND focus = WinQueryFocus(HWND_DESKTOP);
  auto on = [&](USHORT id) { return focus && focus == WinWindowFromID(dlg, id); };
  const bool objects = is_query_object_dialog(dlg, base);
  const bool category_off = !WinIsWindowEnabled(WinWindowFromID(dlg, base + 10));
  USHORT to_default = 0, to_focus = 0;
  if (!back && (on(base + 3) || on(base + 4) || on(base + 5) || on(base + 6))) {
    to_default = base + 8;
    to_focus = objects ? base + 15 : base + 8;
  } else if (!back && on(base + 8) && category_off) {
    to_default = base + 3;
    to_focus = base + 2;
  } else if (back && on(base + 8) && objects) {
    to_default = base + 8;
    to_focus = base + 15;
  } else if (back && on(base + 3) && category_off) {
    to_default = base + 8;
    to_focus = base + 2;
  } else {
    return false;
  }
  set_default(dlg, to_default);
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, to_focus));
  return true;
}

void show_scope_choices(QueryWindow& w, HWND dlg) {
  if (!w.tree) return;
  WinSetDlgItemText(dlg, w.dialog_id + 1, load_string(8224).c_str());
  w.filter_level = 0;
  w.shown_mask = w.tree->nodes[0].mask;
  fill_choice_list(dlg, w.dialog_id + 2, w.shown_mask, w.scope_base);
  WinSendDlgItemMsg(dlg, w.dialog_id + 2, LM_SELECTITEM, MPFROMLONG(w.scope_pos - 1), MPFROMLONG(TRUE));
}

void show_category_choices(QueryWindow& w, HWND dlg) {
  if (w.tree && WinIsWindowEnabled(WinWindowFromID(dlg, w.dialog_id + 10))) {
    WinSetDlgItemText(dlg, w.dialog_id + 1, load_string(8225).c_str());
    w.filter_level = 1;
    int node = filter_node_index(*w.tree, 0, w.scope_pos);
    w.shown_mask = node >= 0 ? w.tree->nodes[node].mask : 0;
    fill_choice_list(dlg, w.dialog_id + 2, w.shown_mask, w.category_base);
    WinSendDlgItemMsg(dlg, w.dialog_id + 2, LM_SELECTITEM, MPFROMLONG(w.category_pos - 1), MPFROMLONG(TRUE));
  }
  move_filter_focus(w, dlg, w.dialog_id + 12);
}

void show_attribute_choices(QueryWindow& w, HWND dlg) {
  if (w.tree && WinIsWindowEnabled(WinWindowFromID(dlg, w.dialog_id + 12))) {
    WinSetDlgItemText(dlg, w.dialog_id + 1, load_string(8226).c_str());
    w.filter_level = 2;
    int node = filter_node_index(*w.tree, w.scope_pos, w.category_pos);
    w.shown_mask = node >= 0 ? w.tree->nodes[node].mask : 0;
    fill_choice_list(dlg, w.dialog_id + 2, w.shown_mask, w.attribute_base);
    WinSendDlgItemMsg(dlg, w.dialog_id + 2, LM_SELECTITEM, MPFROMLONG(w.attribute_pos - 1), MPFROMLONG(TRUE));
  }
  move_filter_focus(w, dlg, w.dialog_id + 3);
}

void show_attribute_default(QueryWindow& w, HWND dlg) {
  int node = filter_node_index(*w.tree, w.scope_pos, w.category_pos);
  show_default_choice(dlg, w.dialog_id + 13, *w.tree, node, w.attribute_base, w.attribute_id, w.attribute_pos);
  enable_pair(dlg, w.dialog_id + 12, !is_none_category(w.category_id) && !is_none_attribute(w.attribute_id) &&
                                         w.attribute_id != 0);
}

void show_category_default(QueryWindow& w, HWND dlg) {
  show_default_choice(dlg, w.dialog_id + 11, *w.tree, filter_node_index(*w.tree, 0, w.scope_pos), w.category_base,
                      w.category_id, w.category_pos);
  enable_pair(dlg, w.dialog_id + 10, !is_none_category(w.category_id) && w.category_id != 0);
  show_attribute_default(w, dlg);
}

void refresh_filter_labels(QueryWindow& w, HWND dlg) {
  if (!w.tree) {
    w.scope_id = w.category_id = w.attribute_id = 0;
    w.scope_pos = w.category_pos = w.attribute_pos = 0;
    WinSendDlgItemMsg(dlg, w.dialog_id + 2, LM_DELETEALL, nullptr, nullptr);
    return;
  }
  show_default_choice(dlg, w.dialog_id + 9, *w.tree, 0, w.scope_base, w.scope_id, w.scope_pos);
  show_category_default(w, dlg);
  show_scope_choices(w, dlg);
}

LONG selection(HWND dlg, USHORT item) {
  return LONGFROMMP(WinSendDlgItemMsg(dlg, item, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
}

void take_choice(QueryWindow& w, HWND dlg, USHORT label, LONG index) {
  char text[257] = {};
  WinSendDlgItemMsg(dlg, w.dialog_id + 2, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text), text);
  WinSetDlgItemText(dlg, label, text);
}

}  // namespace

MRESULT EXPENTRY query_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QueryWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  const USHORT base = w->dialog_id;
  if (dialog_common(*w, hwnd, msg, mp1, base + 5)) return nullptr;
  switch (msg) {
    case WM_INITDLG:
      place_dialog(w->frame_hwnd, hwnd, Placement::centre);
      w->filter_level = 0;
      w->history_pos = 0;
      refresh_filter_labels(*w, hwnd);
      move_filter_focus(*w, hwnd, base + 10);
      subclass_list(WinWindowFromID(hwnd, base + 2), filter_list_enter_proc);
      if (is_query_object_dialog(hwnd, base)) subclass_combo(WinWindowFromID(hwnd, base + 15), objects_box_key_proc);
      return MRFROMSHORT(TRUE);  // the focus is set: the filter list keeps it
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, base + 6, base)) return nullptr;
      break;
    case WM_CHAR:
      if (filter_dialog_tab(*w, hwnd, mp1, mp2)) return MRFROMSHORT(TRUE);
      break;
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      if (cmd == base + 3 || cmd == base + 5) {
        WinDismissDlg(hwnd, cmd);
      } else if (cmd == base + 4) {
        w->filter_level = 0;
        refresh_filter_labels(*w, hwnd);
        move_filter_focus(*w, hwnd, base + 10);
      } else if (cmd == base + 8) {
        show_scope_choices(*w, hwnd);
        move_filter_focus(*w, hwnd, base + 10);
      } else if (cmd == base + 10) {
        show_category_choices(*w, hwnd);
      } else if (cmd == base + 12) {
        show_attribute_choices(*w, hwnd);
      }
      return nullptr;
    }
    case WM_CONTROL: {
      USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (id == base + 2 && (code == LN_SELECT || code == LN_ENTER) && w->tree) {
        LONG index = selection(hwnd, base + 2);
        if (index < 0) return nullptr;
        int p = static_cast<int>(index) + 1;
        if (w->filter_level == 0) {
          take_choice(*w, hwnd, base + 9, index);
          if (p != w->scope_pos) {
            w->scope_pos = p;
            w->scope_id = choice_at_position(w->shown_mask, p, w->scope_base);
            show_category_default(*w, hwnd);
            set_default(hwnd, is_none_category(w->category_id) ? base + 3 : base + 10);
          }
          if (code == LN_ENTER) {
            if (WinIsWindowEnabled(WinWindowFromID(hwnd, base + 10)))
              show_category_choices(*w, hwnd);
            else
              WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(base + 3), nullptr);
          }
        } else if (w->filter_level == 1) {
          take_choice(*w, hwnd, base + 11, index);
          if (p != w->category_pos) {
            w->category_pos = p;
            w->category_id = choice_at_position(w->shown_mask, p, w->category_base);
            show_attribute_default(*w, hwnd);
            set_default(hwnd, is_none_attribute(w->attribute_id) ? base + 3 : base + 12);
          }
          if (code == LN_ENTER) {
            if (WinIsWindowEnabled(WinWindowFromID(hwnd, base + 12)))
              show_attribute_choices(*w, hwnd);
            else
              WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(base + 3), nullptr);
          }
        } else if (w->filter_level == 2) {
          take_choice(*w, hwnd, base + 13, index);
          w->attribute_pos = p;
          w->attribute_id = choice_at_position(w->shown_mask, p, w->attribute_base);
          if (code == LN_ENTER) WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(base + 3), nullptr);
        } else {
          MessageBox::report(error_box, 30679, hwnd, {long(w->filter_level)});
        }
        return nullptr;
      }
      if (id == base + 15 && (code == CBN_LBSELECT || code == CBN_ENTER)) {
        LONG index = LONGFROMMP(WinSendDlgItemMsg(hwnd, base + 15, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
        if (index >= 0 && index != w->history_pos && index < w->history_copy.count()) {
          if (code == CBN_LBSELECT) {
            set_default(hwnd, base + 8);
            copy_button_background(*w, hwnd, base + 8);
          }
          w->take_history_choice(hwnd, base + 15, index);
          refresh_filter_labels(*w, hwnd);
        }
        if (code == CBN_ENTER) move_filter_focus(*w, hwnd, base + 10);
        return nullptr;
      }
      break;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY find_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QueryWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  const USHORT base = w->find_dialog_id;
  if (dialog_common(*w, hwnd, msg, mp1, base + 4)) return nullptr;
  switch (msg) {
    case WM_INITDLG:
      place_dialog(w->frame_hwnd, hwnd, Placement::mid);
      WinSendDlgItemMsg(hwnd, base + 2, EM_SETTEXTLIMIT, MPFROMSHORT(255), nullptr);
      WinSetDlgItemText(hwnd, base + 2, w->find_text.c_str());
      WinSendDlgItemMsg(hwnd, base + 2, EM_SETSEL, MPFROM2SHORT(0, w->find_text.size()), nullptr);
      WinSendDlgItemMsg(hwnd, base + 2, EM_SETINSERTMODE, MPFROMSHORT(FALSE), nullptr);
      WinSendDlgItemMsg(hwnd, base + 7, BM_SETCHECK, MPFROMSHORT(w->find_case), nullptr);
      WinSendDlgItemMsg(hwnd, base + 6, BM_SETCHECK, MPFROMSHORT(w->find_wrap), nullptr);
      break;
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, base + 5, base)) return nullptr;
      break;
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      if (cmd == base + 3) {
        char text[256] = {};
        WinQueryDlgItemText(hwnd, base + 2, sizeof text, text);
        w->find_text = text;
        w->find_case = SHORT1FROMMR(WinSendDlgItemMsg(hwnd, base + 7, BM_QUERYCHECK, nullptr, nullptr)) != 0;
        w->find_wrap = SHORT1FROMMR(WinSendDlgItemMsg(hwnd, base + 6, BM_QUERYCHECK, nullptr, nullptr)) != 0;
        WinDismissDlg(hwnd, base + 3);
      } else if (cmd == base + 4) {
        WinDismissDlg(hwnd, base + 4);
      }
      return nullptr;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- Save As ----

namespace {

// The file dialog of Save As: the lists' keys and the dialog's help panel.
MRESULT EXPENTRY save_as_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QueryWindow* w = window_of_thread();
  if (w && file_dialog_help(*w, msg, mp1, w->dialog_id)) return nullptr;
  // Closed, it ends as Cancel at once.
  if (msg == WM_CLOSE) return WinDefFileDlgProc(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  MRESULT r = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
  if (msg == WM_INITDLG)
    for (USHORT list : {DID_DIRECTORY_LB, DID_FILES_LB}) subclass_list(WinWindowFromID(hwnd, list), filter_list_key_proc);
  return r;
}

}  // namespace

bool QueryWindow::save_as(USHORT dialog, const std::string& initial) {
  // The window is held while the user chooses: no load, unload or other
  // request of the window changes what is to be written before it is.
  const Asking asking(*this);
  // Offered again, at once, after a failed write and after Cancel at the
  // question whether to replace the file; a repeat posted as a command ran
  // after whatever the window did next, such as replacing the text.
  for (;;) {
    saved_ok = false;
    if (!frame_hwnd) return false;
    FILEDLG fd = {};
    fd.cbSize = sizeof fd;
    fd.fl = FDS_CENTER | FDS_HELPBUTTON | FDS_SAVEAS_DIALOG | FDS_ENABLEFILELB;
    std::string ok = load_string(24592);
    fd.pszOKButton = ok.data();
    fd.pfnDlgProc = save_as_dialog_proc;
    fd.usDlgId = dialog;
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", initial.c_str());
    dialog_id = dialog;
    APIRET result = 500;
    if (HWND dlg = WinFileDlg(HWND_DESKTOP, frame_hwnd, &fd)) {
      WinDestroyWindow(dlg);
      save_path = fd.szFullFile;
      if (fd.lReturn == DID_OK) {
        HDIR dir = HDIR_CREATE;
        FILEFINDBUF3 found;
        ULONG count = 1;
        result = DosFindFirst(save_path.c_str(), &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
        if (result == NO_ERROR) DosFindClose(dir);
        if (result == ERROR_NO_MORE_FILES) result = ERROR_FILE_NOT_FOUND;
      }
    }
    bool again = false;
    switch (result) {
      case NO_ERROR: {
        const MessageBox box(MB_YESNOCANCEL | MB_WARNING | MB_MOVEABLE);
        ULONG answer = MessageBox::report(box, 30678, client_hwnd, {save_path});
        if (answer == MBID_YES) {
          write_contents(save_path);
          again = !saved_ok;
        } else if (answer != MBID_NO) {
          again = true;
        }
        break;
      }
      case ERROR_FILE_NOT_FOUND:
        write_contents(save_path);
        again = !saved_ok;
        break;
      case ERROR_PATH_NOT_FOUND:
        MessageBox::report(error_box, 29675, client_hwnd, {save_path});
        break;
      case 500:
        break;
      default:
        MessageBox::report(error_box, kMsgFindFirstError, client_hwnd, {long(result)});
        break;
    }
    if (saved_ok) return true;
    // Once the exit is confirmed no new dialog opens: the close question
    // that comes next guards what is not written.
    if (!again || exiting()) return false;
  }
}

namespace {

// A new file in the directory of `path` (so that it can be renamed over it)
// under a name nobody else holds: each name is created exclusively, and one
// that exists, whoever's it is, is passed over and never opened.
APIRET create_temp_beside(const std::string& path, std::string& temp, HFILE& file) {
  static std::atomic<unsigned> counter{0};
  const std::size_t cut = path.find_last_of("\\/:");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  PPIB pib = nullptr;
  const unsigned pid = DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib ? unsigned(pib->pib_ulpid) : 0u;
  APIRET rc = ERROR_OPEN_FAILED;
  for (int tries = 0; tries < 1000; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "kt%06x.$$$", (pid * 256u + counter++) & 0xFFFFFFu);
    temp = dir + name;
    ULONG action = 0;
    rc = DosOpen(temp.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE, nullptr);
    if (rc == NO_ERROR) return rc;
    // Taken: the name exists (a read-only file or a directory is refused
    // before the exclusive creation is tried).
    FILESTATUS3 status;
    if (rc != ERROR_OPEN_FAILED && DosQueryPathInfo(temp.c_str(), FIL_STANDARD, &status, sizeof status) != NO_ERROR)
      return rc;
  }
  return rc;
}

}  // namespace

int QueryWindow::write_through_temp(const std::string& path, const std::function<bool(HFILE)>& write) {
  // Only a regular file is written: a pipe opened for writing waits for a
  // reader that never comes, and a device is no file to replace.
  FILESTATUS3 status;
  const bool exists = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status) == NO_ERROR;
  if (exists && !is_regular_file(path)) {
    MessageBox::report(error_box, 30675, client_hwnd, {path});
    return 1;
  }
  // A name that is a symbolic link is written through: the file it names is
  // replaced, from a temporary beside that file, and the link stays.
  std::string target = path;
  if (exists) {
    std::vector<char> real(4096);
    if (DosQueryRealName(path.c_str(), reinterpret_cast<PBYTE>(real.data()), ULONG(real.size())) == NO_ERROR)
      target = real.data();
  }
  HFILE probe = 0;
  ULONG action = 0;
  APIRET rc = DosOpen(target.c_str(), &probe, &action, 0, FILE_NORMAL,
                      OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
  if (rc != NO_ERROR) {
    MessageBox::report(error_box, 30675, client_hwnd, {path});
    return 1;
  }
  DosClose(probe);
  const bool created = action == FILE_CREATED;
  std::string temp;
  HFILE file = 0;
  rc = create_temp_beside(target, temp, file);
  // A directory that takes no new file, where the file itself may be
  // written: it is written in place (a failed write leaves it cut short).
  const bool in_place = rc == ERROR_ACCESS_DENIED;
  if (in_place)
    rc = DosOpen(target.c_str(), &file, &action, 0, FILE_NORMAL,
                 OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYWRITE,
                 nullptr);
  if (rc != NO_ERROR) {
    if (created) DosDelete(target.c_str());
    MessageBox::report(error_box, 30675, client_hwnd, {path});
    return 1;
  }
  bool ok = write(file);
  if (DosClose(file) != NO_ERROR) ok = false;
  if (ok && !in_place && DosReplaceFile(temp.c_str(), target.c_str()) != NO_ERROR) ok = false;
  if (!ok) {
    if (!in_place) DosDelete(temp.c_str());
    if (created) DosDelete(target.c_str());
    MessageBox::report(help_error_box, 30689, client_hwnd, {path});
    return 1;
  }
  return 0;
}

}  // namespace browser
