// The Text window: the source file of an occurrence in an editor with the
// occurrence's line selected, the occurrences of the last position query,
// What is on the selection, find, replace, the clipboard and saving. Goals
// and file reading run on the worker; dialogs and boxes of the user's
// commands on the window thread.
#include "app/text_window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace browser {

// ---- Pieces without windows ------------------------------------------------------

std::string LineEndReader::feed(const char* data, std::size_t size) {
  // Turns CRLF into LF while keeping every other byte, across pieces fed one after another. A CR
  // that ends a piece is held back until the next piece shows whether an LF follows. For example,
  // feed("a\r") returns "a" and holds the CR; then feed("\nb") returns "\nb" and marks the first
  // line end as CRLF. A lone CR that is followed by anything else is passed through unchanged and
  // does not count as a line end.
  std::string out;
  out.reserve(size + 1);
  std::size_t i = 0;
  // The CR held from the last piece is settled against this piece's first byte. An empty piece
  // leaves it held.
  if (held_cr_ && size > 0) {
    held_cr_ = false;
    if (data[0] == '\n') {
      // first_crlf_ is set only when no line end came before, so it records the kind of the file's
      // first line end.
      if (!seen_end_) first_crlf_ = true;
      seen_end_ = true;
      out += '\n';
      i = 1;
    } else {
      out += '\r';
    }
  }
  for (; i < size; ++i) {
    char c = data[i];
    if (c == '\r') {
      // The last byte may be the first half of a CRLF split over two pieces, so the CR is neither
      // emitted nor dropped here.
      if (i + 1 == size) {
        held_cr_ = true;
        break;
      }
      if (data[i + 1] == '\n') {
        if (!seen_end_) first_crlf_ = true;
        seen_end_ = true;
        out += '\n';
        ++i;
        continue;
      }
    } else if (c == '\n') {
      // A bare LF counts as the first line end too, so a later CRLF can no longer set first_crlf_.
      seen_end_ = true;
    }
    out += c;
  }
  return out;
}

// A CR still held when the data ends had no LF after it, so it comes back as a plain CR.
// first_crlf_ is left as it was.
std::string LineEndReader::finish() {
  if (!held_cr_) return "";
  held_cr_ = false;
  return "\r";
}

// Reverses LineEndReader for files whose first line ended in CRLF: each LF gets a CR in front of
// it. For LF files the text is returned as it is. The reserve guesses at one line end per 16
// bytes.
std::string to_file_line_ends(const std::string& text, bool crlf) {
  if (!crlf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 1);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A path has a directory when it holds a slash or a backslash. "src/a.c" does; "a.c" does not.
bool path_has_directory(const std::string& path) { return path.find_first_of("\\/") != std::string::npos; }

std::string find_source_file(const std::string& path, const std::vector<std::string>& dirs,
                             bool (*exists)(const std::string&)) {
  // With no source directories the path is used as the browse information gives it.
  if (dirs.empty()) return path;
  // Only the base name is looked up. For example, "x/y/a.c" with directories {"src", "inc/"} tries
  // "src/a.c" and then "inc/a.c", and the first one that exists wins.
  std::size_t cut = path.find_last_of("\\/");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  for (const std::string& dir : dirs) {
    std::string candidate = dir;
    // A separator is added unless the directory already ends in one. An empty directory becomes
    // "/".
    if (candidate.empty() || (candidate.back() != '\\' && candidate.back() != '/')) candidate += '/';
    candidate += base;
    if (exists(candidate)) return candidate;
  }
  // When no directory holds the file, the bare base name comes back. Having no directory, it is
  // marked as not found by occurrence_text and is not read by load_source.
  return base;
}

namespace {

// Resource strings are read into a 256-byte buffer. A string that cannot be loaded gives an empty
// result, so callers simply build shorter text.
std::string load_string(ULONG id) {
  char buf[256] = {};
  if (WinLoadString(0, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

}  // namespace

std::string occurrence_text(const std::string& path, int n, int count, bool missing) {
  // With no occurrence, one resource string stands alone.
  if (n <= 0) return load_string(20710);
  // For example, path "src/a.c", n = 2 and count = 5 give "src/a.c   " followed by string 20704,
  // "2", string 20706, "5" and string 20705.
  std::string text = path + "   " + load_string(20704) + std::to_string(n) + load_string(20706) +
                     std::to_string(count) + load_string(20705);
  // The not-found marker is added for a file that could not be read and for a path with no
  // directory, which is what find_source_file returns when no directory holds the file.
  if (missing || !path_has_directory(path)) text += load_string(20707);
  return text;
}

namespace {

constexpr USHORT kEditorId = 6501;
// The four arrays are indexed alike, one entry per status row. Index 0 is the object, 1 the query,
// 2 the line count and 3 the occurrence, as used by show_results and reset_text.
constexpr USHORT kLabelIds[4] = {6510, 6512, 6514, 6516};
constexpr USHORT kFieldIds[4] = {6511, 6513, 6515, 6517};
constexpr USHORT kStatusItems[4] = {6553, 6554, 6555, 6556};
constexpr ULONG kLabelStrings[4] = {8241, 8242, 8243, 20722};
constexpr USHORT kNextButtonId = 20708, kPreviousButtonId = 20709;
// kPiece is the size of each piece read from the file and exported from the editor.
constexpr std::size_t kPiece = 30720;
// kBrowseOnly is the menu item whose check makes the editor read-only.
constexpr USHORT kBrowseOnly = 6538;

// These hold the class procedures replaced by subclassing. They are shared by the text windows of
// every thread, so they are read and written under g_proc_lock.
PFNWP g_editor_proc = nullptr;
PFNWP g_button_proc = nullptr;
std::mutex g_proc_lock;

// This is null when the calling thread's window is not a TextWindow. Each procedure below then
// passes the message on untouched.
TextWindow* window_of_thread() { return dynamic_cast<TextWindow*>(registry::current_window()); }

// The slot is copied under the lock and called outside it, so the lock is never held while a
// message is processed. An empty slot falls back to the default window procedure.
MRESULT call_class(PFNWP& slot, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(g_proc_lock);
    proc = slot;
  }
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

bool file_exists(const std::string& path) {
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 found;
  ULONG count = 1;
  // The search handle is closed only when the search succeeded. The result says only whether a
  // match was found.
  APIRET rc = DosFindFirst(path.c_str(), &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
  if (rc == NO_ERROR) DosFindClose(dir);
  return rc == NO_ERROR;
}

LONG send_long(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) {
  return LONGFROMMR(WinSendMsg(hwnd, msg, mp1, mp2));
}

// Empties an editor whatever its read-only state.
void empty_editor(HWND editor) {
  // Read-only is lifted for the delete and put back afterwards. An empty editor skips the delete.
  if (!editor) return;
  bool ro = send_long(editor, MLM_QUERYREADONLY) != 0;
  if (ro) WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(FALSE), nullptr);
  LONG n = send_long(editor, MLM_QUERYTEXTLENGTH);
  if (n > 0) WinSendMsg(editor, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(n));
  if (ro) WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(TRUE), nullptr);
}

// ---- Editor -----------------------------------------------------------------------

MRESULT editing_path(TextWindow& w, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The length before the change is taken so that a change from empty to non-empty, or back,
  // refreshes the menu: several items depend on there being text. text_length is updated by
  // show_line_count.
  const bool was_empty = w.text_length.load() == 0;
  MRESULT r = call_class(g_editor_proc, hwnd, msg, mp1, mp2);
  // While a request runs, neither the line count nor the menu is touched.
  if (!w.busy()) {
    w.show_line_count();
    if (w.text_length.load() == 0 || was_empty) w.refresh_menu();
  }
  return r;
}

// Passes every message to the class after noting what the text window needs: menu refreshes on
// focus and clicks, What is on double click, and line counts after edits.
MRESULT EXPENTRY editor_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TextWindow* w = window_of_thread();
  if (!w) return call_class(g_editor_proc, hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_SETFOCUS:
      if (!w->busy()) w->refresh_menu();
      break;
    case WM_SETSELECTION:
      // mp1 is always passed on as TRUE, whatever the frame sends.
      return call_class(g_editor_proc, hwnd, msg, MPFROMSHORT(TRUE), mp2);
    case WM_BUTTON1UP: {
      MRESULT r = call_class(g_editor_proc, hwnd, msg, mp1, mp2);
      if (!w->busy()) w->refresh_menu();
      return r;
    }
    case WM_BUTTON1DBLCLK: {
      MRESULT r = call_class(g_editor_proc, hwnd, msg, mp1, mp2);
      // The command is posted so that it runs after the class has handled the click. on_command
      // maps 6533 to the QM_SELECTION_QUERY request.
      WinPostMsg(w->client_hwnd, WM_COMMAND, MPFROMSHORT(6533), MPFROM2SHORT(CMDSRC_MENU, TRUE));
      return r;
    }
    case WM_CHAR: {
      USHORT fs = SHORT1FROMMP(mp1);
      USHORT vk = SHORT2FROMMP(mp2);
      const bool down = !(fs & KC_KEYUP);
      const bool virt = (fs & KC_VIRTUALKEY) != 0;
      // In browse-only mode Ctrl+Shift+Insert is swallowed and never reaches the editor.
      if (down && virt && vk == VK_INSERT && (fs & KC_CTRL) && (fs & KC_SHIFT) && w->item_checked(kBrowseOnly))
        return MRESULT(TRUE);
      // A read-only editor has no use for Tab: it moves the focus on.
      if (down && virt && vk == VK_TAB && !(fs & (KC_CTRL | KC_ALT)) && send_long(hwnd, MLM_QUERYREADONLY) != 0)
        return WinSendMsg(w->client_hwnd, msg, mp1, mp2);
      // A plain Insert at system level 1 flips insert_mode between 1 and 2 in an editable editor.
      // enable_menu reads insert_mode == 1 as "insert on" at that level.
      if (down && virt && vk == VK_INSERT && !(fs & (KC_SHIFT | KC_CTRL))) {
        if (system_level() == 1 && send_long(hwnd, MLM_QUERYREADONLY) == 0)
          w->insert_mode = w->insert_mode == 1 ? 2 : 1;
        MRESULT r = call_class(g_editor_proc, hwnd, msg, mp1, mp2);
        w->refresh_menu();
        return r;
      }
      // Keys that change the text go through editing_path. So does every key while the editor is
      // empty, since typing can make it non-empty.
      const bool editing_key =
          down && virt &&
          ((vk == VK_INSERT && (fs & KC_SHIFT)) || vk == VK_BACKSPACE || vk == VK_NEWLINE || vk == VK_DELETE);
      if (editing_key || w->text_length.load() == 0) return editing_path(*w, hwnd, msg, mp1, mp2);
      break;
    }
    // These editor messages change the text, so the line count and menu follow them.
    case MLM_DELETE:
    case MLM_UNDO:
    case MLM_CUT:
    case MLM_PASTE:
    case MLM_CLEAR:
      return editing_path(*w, hwnd, msg, mp1, mp2);
    default:
      break;
  }
  return call_class(g_editor_proc, hwnd, msg, mp1, mp2);
}

// ---- Occurrence buttons ------------------------------------------------------------------

MRESULT EXPENTRY occurrence_button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Two subclassed container windows act as the Next and Previous buttons; the window ID tells
  // which one this is.
  TextWindow* w = window_of_thread();
  if (!w) return call_class(g_button_proc, hwnd, msg, mp1, mp2);
  const bool next = WinQueryWindowUShort(hwnd, QWS_ID) == kNextButtonId;
  switch (msg) {
    case WM_PAINT: {
      // The whole button is invalidated before painting starts, so the paint region covers the
      // entire bitmap.
      WinInvalidateRect(hwnd, nullptr, FALSE);
      RECTL r = {};
      HPS ps = WinBeginPaint(hwnd, 0, &r);
      WinQueryWindowRect(hwnd, &r);
      WinFillRect(ps, &r, CLR_PALEGRAY);
      const bool none = w->occurrence_count.load() < 1;
      // Each direction has one bitmap for "no occurrences" and one for "some occurrences".
      ULONG id = next ? (none ? 6675 : 6674) : (none ? 6677 : 6676);
      const LabelMetrics& lm = label_metrics();
      // When the label metrics are not known, a size of 16 is used.
      LONG h = lm.text_height > 0 ? lm.text_height : 16;
      if (HBITMAP bm = GpiLoadBitmap(ps, 0, id, h, h)) {
        POINTL at = {0, 0};
        WinDrawBitmap(ps, bm, nullptr, &at, 0, 0, DBM_NORMAL);
        GpiDeleteBitmap(bm);
      }
      WinEndPaint(ps);
      return nullptr;
    }
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK:
      // A click with no occurrences only beeps. TRUE is returned so the class never sees the
      // click.
      if (w->occurrence_count.load() < 1)
        WinAlarm(HWND_DESKTOP, WA_WARNING);
      else if (next)
        w->next_occurrence();
      else
        w->previous_occurrence();
      return MRESULT(TRUE);
    default:
      return call_class(g_button_proc, hwnd, msg, mp1, mp2);
  }
}

// ---- Client ---------------------------------------------------------------------------------

MRESULT EXPENTRY text_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TextWindow* w = window_of_thread();
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_ACTIVATE:
      // A shown window is activated while its frame is being made, before
      // its children exist (create_query_frame makes them next); a made
      // window without an editor lost it to a failed replacement and closes.
      if (SHORT1FROMMP(mp1) && hwnd == w->client_hwnd) {
        if (!w->editor) {
          WinPostMsg(hwnd, CM_CLOSE_YOURSELF, nullptr, nullptr);
          return nullptr;
        }
        WinPostMsg(hwnd, CM_FOCUS_CHILD, nullptr, nullptr);
      }
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case TM_COPY_ANSWER:
    case TM_QUERY_ANSWER: {
      // The worker gives up ownership of the entry in mp2; the unique_ptr deletes it once it has
      // been copied into the history.
      std::unique_ptr<HistoryEntry> entry(static_cast<HistoryEntry*>(mp2));
      if (entry) w->copy_answer_to_objects(*entry);
      // A query answer goes on to the Query Object dialog. A copy answer only updates the menu,
      // whose What-is-object item may now apply.
      if (msg == TM_QUERY_ANSWER)
        w->open_query_dialog();
      else
        w->refresh_menu();
      return nullptr;
    }
    case TM_SHOW_ANSWER: {
      // The lines may be null when the What is goal failed; show_whatis_answer returns at once on
      // null.
      std::unique_ptr<std::vector<std::string>> lines(static_cast<std::vector<std::string>*>(mp2));
      w->show_whatis_answer(lines.get());
      return nullptr;
    }
    // Posted when nothing was recognised but the history holds objects, so the dialog opens on
    // those.
    case TM_QUERY_HISTORY:
      w->open_query_dialog();
      return nullptr;
    default:
      return w->client_message(hwnd, msg, mp1, mp2);
  }
}

// ---- Dialogs ----------------------------------------------------------------------------------

MRESULT EXPENTRY replace_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TextWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  // 6660 is also the ID that dismisses this dialog below.
  if (dialog_common(*w, hwnd, msg, mp1, 6660)) return nullptr;
  switch (msg) {
    case WM_INITDLG:
      place_dialog(w->frame_hwnd, hwnd, Placement::mid);
      // The 255-character limit fits the 256-byte buffers used to read the fields back on OK.
      for (USHORT id : {6651, 6653}) WinSendDlgItemMsg(hwnd, id, EM_SETTEXTLIMIT, MPFROMSHORT(255), nullptr);
      WinSetDlgItemText(hwnd, 6651, w->replace_find_text.c_str());
      WinSetDlgItemText(hwnd, 6653, w->replace_text.c_str());
      for (USHORT id : {6651, 6653}) {
        const std::string& text = id == 6651 ? w->replace_find_text : w->replace_text;
        // Each field starts with its whole text selected and insert mode off.
        WinSendDlgItemMsg(hwnd, id, EM_SETSEL, MPFROM2SHORT(0, text.size()), nullptr);
        WinSendDlgItemMsg(hwnd, id, EM_SETINSERTMODE, MPFROMSHORT(FALSE), nullptr);
      }
      WinSendDlgItemMsg(hwnd, 6654, BM_SETCHECK, MPFROMSHORT(w->replace_case), nullptr);
      WinSendDlgItemMsg(hwnd, 6655, BM_SETCHECK, MPFROMSHORT(w->replace_wrap), nullptr);
      WinSendDlgItemMsg(hwnd, 6656, BM_SETCHECK, MPFROMSHORT(w->replace_all), nullptr);
      break;
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, 6659, 6649)) return nullptr;
      break;
    case WM_COMMAND: {
      USHORT cmd = SHORT1FROMMP(mp1);
      // Only OK (6658) stores the fields and check boxes in the window. WinDlgBox then returns
      // 6658, which makes replace_in_text search.
      if (cmd == 6658) {
        char text[256] = {};
        WinQueryDlgItemText(hwnd, 6651, sizeof text, text);
        w->replace_find_text = text;
        WinQueryDlgItemText(hwnd, 6653, sizeof text, text);
        w->replace_text = text;
        auto checked = [hwnd](USHORT id) {
          return SHORT1FROMMR(WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, nullptr, nullptr)) != 0;
        };
        w->replace_case = checked(6654);
        w->replace_wrap = checked(6655);
        w->replace_all = checked(6656);
      }
      if (cmd == 6658 || cmd == 6660) WinDismissDlg(hwnd, cmd);
      return nullptr;
    }
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY occurrences_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TextWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  if (dialog_common(*w, hwnd, msg, mp1, 6643)) return nullptr;
  // The list row is 0-based and current_occurrence is 1-based. The query cursor is moved to the
  // chosen row before dismissing with 6642, which show_occurrences takes as "show". With no row
  // selected the dialog stays up.
  auto display = [w, hwnd] {
    LONG sel = LONGFROMMR(WinSendDlgItemMsg(hwnd, 6641, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
    if (sel < 0) return;
    w->current_occurrence = static_cast<int>(sel) + 1;
    w->query.seek(w->current_occurrence.load());
    WinDismissDlg(hwnd, 6642);
  };
  switch (msg) {
    case WM_INITDLG: {
      place_dialog(w->frame_hwnd, hwnd, Placement::centre);
      HWND list = WinWindowFromID(hwnd, 6641);
      subclass_list(list, filter_list_key_proc);
      WinSendMsg(list, LM_DELETEALL, nullptr, nullptr);
      const int rows = w->query.row_count();
      const int path_column = w->query.column_index("Path");
      // A row is marked as not found as the Occurrence field is: the file
      // shown could not be read, or no directory holds the file; the other
      // files were not tried.
      for (int r = 0; r < rows; ++r) {
        const char* path = w->query.cell(r, path_column);
        // Each path is resolved the same way as the editor's file, so the comparison with
        // source_path matches.
        const std::string resolved = w->resolve(path ? path : "");
        const bool missing = w->file_missing.load() && resolved == w->source_path;
        std::string text = occurrence_text(resolved, r + 1, rows, missing);
        WinSendMsg(list, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(text.c_str()));
      }
      // The current occurrence is preselected, converted back to a 0-based row.
      if (w->current_occurrence.load() > 0)
        WinSendMsg(list, LM_SELECTITEM, MPFROMLONG(w->current_occurrence.load() - 1), MPFROMLONG(TRUE));
      break;
    }
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, 6644, 6640)) return nullptr;
      break;
    case WM_CONTROL:
      // Enter in the list does the same as the show button.
      if (SHORT1FROMMP(mp1) == 6641 && SHORT2FROMMP(mp1) == LN_ENTER) {
        display();
        return nullptr;
      }
      break;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == 6642) display();
      if (SHORT1FROMMP(mp1) == 6643) {
        // The cursor goes back to the current occurrence.
        w->query.seek(w->current_occurrence.load());
        WinDismissDlg(hwnd, 6643);
      }
      return nullptr;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY whatis_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  TextWindow* w = window_of_thread();
  if (!w) return WinDefDlgProc(hwnd, msg, mp1, mp2);
  if (dialog_common(*w, hwnd, msg, mp1, 6664)) return nullptr;
  switch (msg) {
    // The What is list is filled by show_whatis_answer between loading and processing the dialog,
    // so only placing is done here.
    case WM_INITDLG:
      place_dialog(w->frame_hwnd, hwnd, Placement::centre);
      break;
    case WM_HELP:
      if (dialog_help(*w, hwnd, mp1, mp2, 6665, 6551)) return nullptr;
      break;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == 6664) WinDismissDlg(hwnd, 6664);
      return nullptr;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

// ---- The window ------------------------------------------------------------------------------

TextWindow::TextWindow() {
  // These bases select the text window's scope, category and attribute strings and its Find
  // dialog.
  kind = kTextWindow;
  scope_base = 20480;
  category_base = 20672;
  attribute_base = 20688;
  find_dialog_id = 6666;
}

std::string TextWindow::resolve(const std::string& path) const {
  // Paths are looked up in the source directories given on the command line.
  return find_source_file(path, command_line().source_dirs, file_exists);
}

// With no editor there is never unsaved text.
bool TextWindow::text_changed() const { return editor && send_long(editor, MLM_QUERYCHANGED) != 0; }

bool TextWindow::create_frame() { return create_query_frame("Text", text_client_proc, 0, 6500); }

// Only the editor handle is cleared. A null editor is what the client's WM_ACTIVATE and the
// editing commands test.
void TextWindow::forget_children() { editor = 0; }

std::vector<QueryWindow::StatusRow> TextWindow::status_rows() const {
  return rows_of(labels, fields, kStatusItems);
}

MRESULT TextWindow::create_children(HWND hwnd, ULONG, MPARAM, MPARAM) {
  // Any child that cannot be made fails the creation by returning TRUE.
  if (!create_status_rows(hwnd, kLabelIds, kLabelStrings, kFieldIds, labels, fields)) return MRESULT(TRUE);
  for (USHORT id : {kNextButtonId, kPreviousButtonId}) {
    // The buttons are containers painted by occurrence_button_proc, with a pale grey background.
    HWND b = WinCreateWindow(hwnd, WC_CONTAINER, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, id, nullptr, nullptr);
    if (!b) return MRESULT(TRUE);
    LONG bg = CLR_PALEGRAY;
    WinSetPresParam(b, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
    PFNWP old = WinSubclassWindow(b, occurrence_button_proc);
    {
      std::lock_guard<std::mutex> lk(g_proc_lock);
      // Only the first class procedure is kept, in the slot shared by all windows.
      if (!g_button_proc) g_button_proc = old;
    }
    (id == kNextButtonId ? next_button : previous_button) = b;
  }
  if (!create_editor()) return MRESULT(TRUE);
  // Command 6559 is the one on_command maps to reset. It is posted so that it runs after creation
  // has returned.
  WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(6559), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  return nullptr;
}

bool TextWindow::create_editor() {
  editor = WinCreateWindow(client_hwnd, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 0, 0, 0, 0,
                           client_hwnd, HWND_TOP, kEditorId, nullptr, nullptr);
  if (!editor) return false;
  // With this format the editor takes and gives LF line ends, which is why load_source turns CRLF
  // into LF and write_contents turns it back.
  WinSendMsg(editor, MLM_FORMAT, MPFROMSHORT(MLFIE_NOTRANS), nullptr);
  // A new editor takes its read-only state from the Browse only check, which survives when the
  // editor is replaced.
  WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(item_checked(kBrowseOnly)), nullptr);
  LONG fg = CLR_WHITE, bg = CLR_BLUE;
  WinSetPresParam(editor, PP_FOREGROUNDCOLORINDEX, sizeof fg, &fg);
  WinSetPresParam(editor, PP_BACKGROUNDCOLORINDEX, sizeof bg, &bg);
  PFNWP old = WinSubclassWindow(editor, editor_proc);
  {
    std::lock_guard<std::mutex> lk(g_proc_lock);
    if (!g_editor_proc) g_editor_proc = old;
  }
  // A fresh editor is empty, so its first key goes through editing_path.
  text_length = 0;
  return true;
}

void TextWindow::layout_children(LONG cx, LONG cy) {
  const LabelMetrics& lm = label_metrics();
  const LONG row_h = lm.text_height > 0 ? lm.text_height : 16;
  // The Next and Previous buttons end the Occurrence row.
  const LONG y = stack_status_rows(cx, cy, row_h, lm.text_width > 0 ? lm.text_width : 80, 2 * row_h).back();
  // A negative y means the row is hidden, and the buttons then shrink to nothing. For example,
  // with cx = 400 and row_h = 16, Next sits at x 368 and Previous at x 384, each 16 by 16.
  const bool shown = y >= 0;
  WinSetWindowPos(next_button, 0, shown ? cx - 2 * row_h : 0, shown ? y : 0, shown ? row_h : 0, shown ? row_h : 0,
                  SWP_MOVE | SWP_SIZE);
  WinSetWindowPos(previous_button, 0, shown ? cx - row_h : 0, shown ? y : 0, shown ? row_h : 0, shown ? row_h : 0,
                  SWP_MOVE | SWP_SIZE);
}

// The text window handles no control notifications.
MRESULT TextWindow::on_control(HWND, ULONG, MPARAM, MPARAM) { return nullptr; }

void TextWindow::begin_operation(ULONG msg) {
  // Only these requests grey the menu while they run; other requests leave it as it is.
  if ((msg >= QM_SEARCH && msg <= QM_RESET) || (msg >= QM_COPY_SELECTION && msg <= QM_RESTORE) ||
      msg == QM_SELECTION_OBJECT)
    disable_menu();
}

void TextWindow::end_operation(ULONG) {
  // The menu is enabled before the request ends, so no later request can find it still greyed by
  // this one.
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  enable_menu();
  end_request();
}

void TextWindow::disable_menu() {
  for (USHORT id : {6522, 6523, 6524, 6525, 6554, 6553, 6555, 6556, 6557, 6558, 6559, 6526, 6531, 6532, 6534, 6538,
                    6540, 6541, 6542, 6543, 6544, 6545, 6546, 6547, 6548, 6551})
    disable_item(id);
}

void TextWindow::enable_menu() {
  // Items are only ever enabled here. Each one is tied to the state that makes its command
  // meaningful.
  const bool occurrence = current_occurrence.load() > 0;
  enable_item(6521);
  if (occurrence)
    for (USHORT id : {6522, 6523, 6524}) enable_item(id);
  bool any_off = false, any_on = false;
  for (USHORT id : kStatusItems) {
    enable_item(id);
    (item_checked(id) ? any_on : any_off) = true;
  }
  if (any_off) enable_item(6557);
  if (any_on) enable_item(6558);
  enable_item(6559);
  enable_item(6526);
  if (known_file_count() != 0) enable_item(6531);
  if (!editor) return;
  const LONG lo = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
  const LONG hi = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL));
  const bool selection = hi > lo;
  if (selection) {
    enable_item(6534);
    enable_item(6532);
  } else if (!history_empty()) {
    enable_item(6532);
  }
  enable_item(kBrowseOnly);
  // At level 2 the insert mode is the system's; at level 1 it is the window's own insert_mode.
  const bool insert_on = system_level() == 2 ? WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) != 0 : insert_mode == 1;
  if (send_long(editor, MLM_QUERYUNDO) != 0 && insert_on) enable_item(6544);
  if (send_long(editor, MLM_QUERYTEXTLENGTH) > 0) {
    enable_item(6525);
    enable_item(6545);
    if (!find_text.empty()) enable_item(6546);
    if (selection) enable_item(6541);
    // In browse-only mode no item that would change the text is enabled.
    if (!item_checked(kBrowseOnly)) {
      ULONG info = 0;
      // Paste is offered only while the clipboard holds text.
      if (WinQueryClipbrdFmtInfo(window_hab, CF_TEXT, &info)) enable_item(6542);
      if (selection) {
        enable_item(6540);
        enable_item(6543);
      }
      enable_item(6547);
      if (!replace_find_text.empty()) enable_item(6548);
    }
  }
  // What is needs both a shown occurrence and a selection.
  if (occurrence && selection) enable_item(6551);
}

MRESULT TextWindow::on_command(HWND, ULONG, MPARAM mp1, MPARAM mp2) {
  USHORT cmd = SHORT1FROMMP(mp1);
  // Status rows and help are handled first.
  if (status_command(cmd, 6557, 6558) || help_command(cmd, 6561)) return nullptr;
  // The position goal is kept before the What is request starts, so the worker can bring the
  // occurrences back afterwards.
  auto whatis_request = [this](ULONG msg) {
    request(msg, [this, msg] {
      save_goal();
      return post_worker(msg);
    });
  };
  switch (cmd) {
    case 6522: show_occurrences(); break;
    case 6523: next_occurrence(); break;
    case 6524: previous_occurrence(); break;
    case 6525: save_contents(); break;
    case 6526: confirm_exit(); break;
    case 6527: activate_control(); break;
    case 6531: open_search_dialog(); break;
    case 6532: whatis_request(QM_SELECTION_OBJECT); break;
    case 6533: whatis_request(QM_SELECTION_QUERY); break;
    case 6534: whatis_request(QM_COPY_SELECTION); break;
    case 6538: toggle_browse_only(); break;
    case 6540: clipboard_command(MLM_CUT); break;
    case 6541: clipboard_command(MLM_COPY); break;
    case 6542: clipboard_command(MLM_PASTE); break;
    case 6543: clipboard_command(MLM_CLEAR); break;
    case 6544: clipboard_command(MLM_UNDO); break;
    case 6545: find_in_text(true); break;
    case 6546: find_in_text(false); break;
    case 6547: replace_in_text(true); break;
    case 6548: replace_in_text(false); break;
    case 6551: whatis_request(QM_WHATIS); break;
    // mp2 tells the main thread's reset apart from the user's.
    case 6559: reset(LONGFROMMP(mp2) == kResetByShell); break;
    default: break;
  }
  return nullptr;
}

void TextWindow::set_object_kind(const char* kind_text) {
  // An unknown kind leaves no tree and kind 0. scope_base is changed only for a known kind.
  int kind_id = 0, base = 0;
  if (text_object_kind(kind_text, kind_id, base)) {
    object_kind_id = kind_id;
    scope_base = base;
    tree = filter_tree(QueryWindowKind::text, kind_id);
  } else {
    object_kind_id = 0;
    tree = nullptr;
  }
}

// ---- Closing, asking, replacing the editor ------------------------------------------------

void TextWindow::closing() {
  // Asked once: a close that came while the question was up finds it answered.
  if (!frame_hwnd || closed_) return;
  {
    // Asking marks the window as asking for as long as the loop runs, which defer_while_asking
    // tests.
    const Asking asking(*this);
    // Yes closes the window only once the text is written; a Save As that
    // wrote nothing, Esc or the box closed ask again.
    while (text_changed()) {
      WinSetWindowPos(frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
      const MessageBox box(MB_YESNO | MB_WARNING | MB_MOVEABLE);
      // 0xFFFF is the answer when no box could be shown.
      const ULONG answer = MessageBox::report(box, 30683, client_hwnd, {registry::long_title(window_tid)});
      if (answer == MBID_YES) {
        save_contents();
      } else if (answer == MBID_NO || answer == 0xFFFF) {
        break;  // declined, or no box could be shown
      }
    }
  }
  // The window counts as closed even after No, so a later call returns at once.
  closed_ = true;
}

int TextWindow::ask_save_text(bool cancel_allowed) {
  // The question comes when a request starts; the window is not busy while it is up.
  const BoxShown shown(*this);
  const Asking asking(*this);
  const MessageBox box((cancel_allowed ? MB_YESNOCANCEL : MB_YESNO) | MB_WARNING | MB_MOVEABLE);
  const std::string title = registry::long_title(window_tid);
  for (;;) {
    // The frame is brought forward only when it is not already active, on each round.
    if (frame_hwnd && WinQueryActiveWindow(HWND_DESKTOP) != frame_hwnd)
      WinSetWindowPos(frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
    // The question names the file when there is one.
    const ULONG answer = source_path.empty() ? MessageBox::report(box, 29973, client_hwnd, {title})
                                             : MessageBox::report(box, 29972, client_hwnd, {source_path, title});
    if (answer == MBID_YES) {
      // The move goes on only once the text is written; otherwise the
      // question comes again.
      if (save_contents()) return 0;
      continue;
    }
    if (answer == MBID_NO) {
      // Forgetting source_path makes the file count as changed, so replace_editor makes a new
      // editor and show_results reloads the file, dropping the edits.
      source_path.clear();
      return 0;
    }
    // Cancel, Esc or the box closed: where Cancel is offered the move stops;
    // a question of Yes and No stands until one of them is answered.
    if (!cancel_allowed && answer != 0xFFFF) continue;
    // The caller saved occurrence_before before moving on, so the occurrence and cursor go back to
    // where they were. A failed box on a Yes/No question also ends here, returning 0.
    current_occurrence = occurrence_before;
    query.seek(current_occurrence.load());
    return cancel_allowed ? 1 : 0;
  }
}

void TextWindow::replace_editor() {
  // With no occurrence and no reload requested, the editor is kept.
  if (current_occurrence.load() <= 0 && !reload_text) return;
  if (!reload_text) {
    const char* path = query.value("Path");
    // The same file keeps its editor, together with its edits and undo.
    if (resolve(path ? path : "") == source_path) return;
  }
  // Destroying the editor discards its text and undo; the new one is empty until show_results
  // loads it.
  if (editor) WinDestroyWindow(editor);
  editor = 0;
  // If creation fails, editor stays 0 and the client closes the window when it is next activated.
  create_editor();
  RECTL r = {};
  WinQueryWindowRect(client_hwnd, &r);
  layout_children(r.xRight - r.xLeft, r.yTop - r.yBottom);
  // Focus goes to the editor only while this window is active.
  if (editor && WinQueryActiveWindow(HWND_DESKTOP) == frame_hwnd) WinSetFocus(HWND_DESKTOP, editor);
}

void TextWindow::reset() { reset(false); }

// The user's Reset may be cancelled; the main thread's, after a load or
// unload, asks only whether to save: the request is already marked running
// on the window's behalf and must end.
void TextWindow::reset(bool by_shell) {
  if (!by_shell) {
    // The user's reset runs as a request; its Cancel stops it before the worker is asked.
    request(QM_RESET, [this] { return reset_now(true); });
    return;
  }
  // A load that ended while the window was held reaches a question that is
  // up (the close question, asked while the load ran) through its modal
  // loop: the reset waits for the answer. A window that has closed
  // meanwhile only ends the reset marked running for it.
  if (defer_while_asking(WM_COMMAND, MPFROMSHORT(kResetCommandText), MPFROMLONG(kResetByShell))) return;
  // When the window has closed, or reset_now stopped or could not post, no worker message will end
  // the request, so it is ended here.
  if (closed_ || !reset_now(false)) end_operation(QM_RESET);
}

bool TextWindow::reset_now(bool cancel_allowed) {
  // occurrence_before is kept for ask_save_text to restore on Cancel.
  occurrence_before = current_occurrence.load();
  if (text_changed() && ask_save_text(cancel_allowed)) return false;
  // With source_path cleared, replace_editor replaces the editor whenever there is an occurrence.
  source_path.clear();
  replace_editor();
  // The undo history is dropped so nothing from before the reset can be undone.
  if (editor) WinSendMsg(editor, MLM_RESETUNDO, nullptr, nullptr);
  return post_worker(QM_RESET);
}

// ---- Search Database and Query Object ------------------------------------------------------
// Unsaved edits are asked about, and the editor replaced, when the request
// starts: a request that waits its turn must not change what the running
// one shows.

void TextWindow::open_search_dialog() {
  // Once the exit is confirmed no dialog opens, also for a search the main
  // thread asked for before it learnt of the exit.
  if (exiting()) return;
  // A new search starts from the tree of kind 0 and the base scope.
  tree = filter_tree(QueryWindowKind::text, 0);
  scope_base = 20480;
  dialog_id = 6620;
  HWND dlg = load_dialog(query_dialog_proc, 6620);
  if (!dlg) return;
  // Only OK (6623) starts a search.
  if (WinProcessDlg(dlg) == 6623) {
    QueryChoice choice = dialog_choice();
    // The Text window's trees end at the scope.
    choice.category = choice.attribute = 0;
    request(QM_SEARCH, [this, choice] {
      // Cancel keeps the occurrence shown as the current one.
      occurrence_before = current_occurrence.load();
      if (text_changed() && ask_save_text(true)) return false;
      // The question has been answered, so the text no longer counts as changed.
      if (editor) WinSendMsg(editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
      // reload_text makes replace_editor give a new editor and show_results load the file even
      // when the path is the same.
      reload_text = true;
      replace_editor();
      take_search_choice(choice);
      object_kind_text.clear();
      return post_worker(QM_SEARCH);
    });
  }
  WinDestroyWindow(dlg);
}

void TextWindow::open_query_dialog() {
  // Each way out that does not run the query calls restore_goal, which does something only while a
  // kept goal is held.
  if (!begin_query_object()) {
    restore_goal();
    return;
  }
  dialog_id = 6600;
  HWND dlg = load_dialog(query_dialog_proc, 6600);
  if (!dlg) {
    restore_goal();
    return;
  }
  fill_objects_box(dlg, 6615);
  if (WinProcessDlg(dlg) != 6603) {
    restore_goal();
    WinDestroyWindow(dlg);
    return;
  }
  QueryChoice choice = dialog_choice();
  choice.category = choice.attribute = 0;
  request(QM_QUERY, [this, choice] {
    occurrence_before = current_occurrence.load();
    if (text_changed() && ask_save_text(true)) return false;
    if (editor) WinSendMsg(editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
    reload_text = true;
    replace_editor();
    object_kind_text = choice.kind;
    take_object_choice(choice);
    // The new query replaces the positions, so the kept goal is dropped.
    has_kept_goal = false;
    kept_goal.clear();
    return post_worker(QM_QUERY);
  });
  WinDestroyWindow(dlg);
}

// ---- Occurrence commands --------------------------------------------------------------------
// Each is a request of the window from the moment it starts: the cursor
// moves on this thread while no request of the worker can run, and the
// worker lets go after showing the occurrence.

void TextWindow::show_occurrences() {
  request(QM_REDISPLAY, [this] {
    // navigating stays set until the worker's redisplay clears it, or until this request gives up
    // below.
    navigating = true;
    occurrence_before = current_occurrence.load();
    // The dialog is modal inside the request, and it moves the query cursor itself.
    ULONG result = WinDlgBox(HWND_DESKTOP, client_hwnd, occurrences_dialog_proc, 0, 6640, nullptr);
    if (result == 6642 && current_occurrence.load() > 0) return move_to_current();
    // DID_ERROR means the dialog could not be shown.
    if (result == DID_ERROR) MessageBox::report(warning_box, 28675, client_hwnd);
    navigating = false;
    return false;
  });
}

void TextWindow::next_occurrence() { step_occurrence(true); }
void TextWindow::previous_occurrence() { step_occurrence(false); }

// Moves to the next or previous occurrence, wrapping round at either end.
void TextWindow::step_occurrence(bool forward) {
  request(QM_REDISPLAY, [this, forward] {
    navigating = true;
    // For example, with 3 occurrences, Next from 3 wraps to 1 and Previous from 1 wraps to 3. With
    // no current occurrence nothing moves, and the current state is shown again.
    const int n = current_occurrence.load();
    occurrence_before = n;
    if (n > 0 && forward) {
      // The cursor is put on the current row first, so the step starts from it.
      query.seek(n);
      if (query.next()) {  // past the last row
        query.rewind();
        query.next();
        current_occurrence = 1;
      } else {
        current_occurrence = n + 1;
      }
    } else if (n > 0) {
      current_occurrence = n == 1 ? occurrence_count.load() : n - 1;
      query.seek(current_occurrence.load());
    }
    return move_to_current();
  });
}

bool TextWindow::move_to_current() {
  // The query cursor is already on the chosen row.
  const char* path = query.value("Path");
  const std::string resolved = resolve(path ? path : "");
  // Unsaved edits are asked about only when the new occurrence is in another file. Moving within
  // the same file keeps them.
  if (text_changed() && resolved != source_path && ask_save_text(true)) {
    navigating = false;
    return false;
  }
  if (resolved != source_path) replace_editor();
  // The worker shows the occurrence and clears navigating.
  return post_worker(QM_REDISPLAY);
}

// ---- What is -----------------------------------------------------------------------------------

void TextWindow::save_goal() {
  // The kept goal is brought back by the worker's back_to_positions or by restore_goal.
  kept_goal = goal_text;
  has_kept_goal = true;
}

void TextWindow::restore_goal() {
  request(QM_RESTORE, [this] {
    // With nothing kept, the request does not start.
    if (!has_kept_goal) return false;
    goal_text = kept_goal;
    has_kept_goal = false;
    kept_goal.clear();
    return post_worker(QM_RESTORE);
  });
}

void TextWindow::copy_answer_to_objects(const HistoryEntry& entry) {
  // The main thread is told of the new history entry, with this window passed in mp2.
  history_add(entry);
  post_main(UM_HISTORY_ADD, nullptr, MPFROMP(this));
}

void TextWindow::show_whatis_answer(const std::vector<std::string>* lines) {
  // A null or empty answer shows nothing.
  if (!lines || lines->empty()) return;
  // The dialog is owned by the editor and filled with one list row per line before it is run.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, editor, whatis_dialog_proc, 0, 6661, nullptr);
  if (!dlg) {
    MessageBox::report(warning_box, 28675, client_hwnd);
    return;
  }
  for (const std::string& line : *lines)
    WinSendDlgItemMsg(dlg, 6663, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(line.c_str()));
  WinProcessDlg(dlg);
  WinDestroyWindow(dlg);
}

// ---- Editing -------------------------------------------------------------------------------------

void TextWindow::clipboard_command(ULONG mle_message) {
  if (!editor) return;
  // The clipboard is open around the editor message.
  WinOpenClipbrd(window_hab);
  WinSendMsg(editor, mle_message, nullptr, nullptr);
  WinCloseClipbrd(window_hab);
  refresh_menu();
}

void TextWindow::find_in_text(bool with_dialog) {
  if (!editor) return;
  // Focus leaves the editor while the dialog is up, and is given back at the end.
  WinSetFocus(HWND_DESKTOP, frame_hwnd);
  const bool level2 = system_level() == 2;
  // At level 2 the system insert mode is kept, and it is written back afterwards whatever the
  // dialog did to it.
  const LONG insert = level2 ? WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) : 0;
  // Without the dialog the result is already 6669, so Find Next searches at once with the stored
  // text.
  ULONG result = 6669;
  if (with_dialog) {
    result = WinDlgBox(HWND_DESKTOP, client_hwnd, find_dialog_proc, 0, 6666, nullptr);
    if (result == DID_ERROR) MessageBox::report(warning_box, 28675, client_hwnd);
  }
  if (result == 6669) {
    MLE_SEARCHDATA sd = {};
    sd.cb = sizeof sd;
    sd.pchFind = find_text.data();
    sd.cchFind = static_cast<SHORT>(find_text.size());
    // The first search runs from the cursor; only with wrap on is a second one made from the start
    // of the text.
    sd.iptStart = -1;
    sd.iptStop = -1;
    const ULONG flags = MLFSEARCH_SELECTMATCH | (find_case ? MLFSEARCH_CASESENSITIVE : 0);
    // Display updates are held off during the search.
    WinEnableWindowUpdate(editor, FALSE);
    bool found = WinSendMsg(editor, MLM_SEARCH, MPFROMLONG(flags), MPFROMP(&sd)) != nullptr;
    if (!found && find_wrap) {
      sd.iptStart = 0;
      sd.iptStop = 0;
      found = WinSendMsg(editor, MLM_SEARCH, MPFROMLONG(flags), MPFROMP(&sd)) != nullptr;
    }
    WinEnableWindowUpdate(editor, TRUE);
    if (!found) MessageBox::report(info_box, 30674, client_hwnd, {find_text});
    refresh_menu();
  }
  if (level2) WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, insert);
  WinSetFocus(HWND_DESKTOP, editor);
}

// Works like find_in_text. Here the system insert mode is restored only when the dialog was shown.
void TextWindow::replace_in_text(bool with_dialog) {
  if (!editor) return;
  WinSetFocus(HWND_DESKTOP, frame_hwnd);
  const bool level2 = system_level() == 2;
  const LONG insert = level2 ? WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE) : 0;
  // Without the dialog the stored find and replace texts are used directly.
  ULONG result = 6658;
  if (with_dialog) {
    result = WinDlgBox(HWND_DESKTOP, client_hwnd, replace_dialog_proc, 0, 6649, nullptr);
    if (result == DID_ERROR) MessageBox::report(warning_box, 28675, client_hwnd);
    if (level2) WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, insert);
  }
  if (result == 6658) {
    MLE_SEARCHDATA sd = {};
    sd.cb = sizeof sd;
    sd.pchFind = replace_find_text.data();
    sd.cchFind = static_cast<SHORT>(replace_find_text.size());
    sd.pchReplace = replace_text.data();
    sd.cchReplace = static_cast<SHORT>(replace_text.size());
    const LONG cursor = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_CURSORSEL));
    // With wrap on, the search starts and stops at the cursor; otherwise both are -1, as in
    // find_in_text.
    sd.iptStart = sd.iptStop = replace_wrap ? cursor : -1;
    const ULONG flags = MLFSEARCH_SELECTMATCH | (replace_case ? MLFSEARCH_CASESENSITIVE : 0) |
                        (replace_all ? MLFSEARCH_CHANGEALL : 0);
    WinEnableWindowUpdate(editor, FALSE);
    bool found = WinSendMsg(editor, MLM_SEARCH, MPFROMLONG(flags), MPFROMP(&sd)) != nullptr;
    // For a single replacement the search only selects the match, and the insert replaces that
    // selection. For example, a match at 10–13 replaced by five characters leaves the cursor at
    // 15, and 10–15 is selected.
    if (found && !replace_all) {
      const LONG before = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
      WinSendMsg(editor, MLM_INSERT, MPFROMP(replace_text.c_str()), nullptr);
      const LONG after = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
      WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(before), MPFROMLONG(after));
    }
    WinEnableWindowUpdate(editor, TRUE);
    if (!found) MessageBox::report(info_box, 30674, client_hwnd, {replace_find_text});
    // Replacing can change the number of lines.
    show_line_count();
    refresh_menu();
  }
  WinSetFocus(HWND_DESKTOP, editor);
}

void TextWindow::toggle_browse_only() {
  if (!editor) return;
  WinEnableWindowUpdate(editor, FALSE);
  // The text colour is read before the read-only change and set back after it.
  LONG colour = send_long(editor, MLM_QUERYTEXTCOLOR);
  bool now = toggle_check(kBrowseOnly);
  WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(now), nullptr);
  WinSendMsg(editor, MLM_SETTEXTCOLOR, MPFROMLONG(colour), nullptr);
  // Undo is cleared so nothing can be undone across the mode change.
  WinSendMsg(editor, MLM_RESETUNDO, nullptr, nullptr);
  refresh_menu();
  WinEnableWindowUpdate(editor, TRUE);
  // Focus goes to the frame and back to the editor, passing through editor_proc's WM_SETFOCUS
  // handling.
  WinSetFocus(HWND_DESKTOP, frame_hwnd);
  WinSetFocus(HWND_DESKTOP, editor);
}

// ---- Save As -----------------------------------------------------------------------------------

bool TextWindow::save_contents() { return save_as(6680, source_path); }

int TextWindow::write_contents(const std::string& path) {
  // Writes the editor's text through write_through_temp and returns 0 on success or 1 on failure.
  // Only on success is the text marked unchanged and saved_ok set.
  const int rc = write_through_temp(path, [&](HFILE file) {
    WinSendMsg(editor, MLM_DISABLEREFRESH, nullptr, nullptr);
    // The selection is kept so it can be put back after exporting.
    const LONG anchor = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
    const LONG cursor = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL));
    const LONG length = send_long(editor, MLM_QUERYTEXTLENGTH);
    // For example, a length of 100 gives a 101-byte buffer; a length of 100000 gives 30721.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<LONG>(length + 1, kPiece + 1)));
    WinSendMsg(editor, MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()), MPFROMLONG(buffer.size()));
    bool ok = true;
    IPT at = 0;
    while (ok && at < length) {
      // Each export takes at most kPiece - 1 bytes. For example, 70000 bytes go out as 30719,
      // 30719 and 8562.
      ULONG count = static_cast<ULONG>(std::min<LONG>(length - at, kPiece - 1));
      const IPT before = at;
      ULONG got = static_cast<ULONG>(send_long(editor, MLM_EXPORT, MPFROMP(&at), MPFROMP(&count)));
      // An export that makes no progress ends the loop as a failure instead of repeating forever.
      if (got == 0 || at == before) {
        ok = false;
        break;
      }
      // Conversion piece by piece is enough, since each LF is a single byte and cannot be split.
      std::string bytes = to_file_line_ends(std::string(buffer.data(), got), source_crlf);
      ULONG written = 0;
      if (DosWrite(file, bytes.data(), static_cast<ULONG>(bytes.size()), &written) != NO_ERROR ||
          written != bytes.size())
        ok = false;
    }
    WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(anchor), MPFROMLONG(cursor));
    WinSendMsg(editor, MLM_RESETUNDO, nullptr, nullptr);
    WinSendMsg(editor, MLM_ENABLEREFRESH, nullptr, nullptr);
    return ok;
  });
  if (rc != 0) return 1;
  WinSendMsg(editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
  saved_ok = true;
  return 0;
}

// ---- Worker ------------------------------------------------------------------------------------

HistoryEntry* TextWindow::answer_entry() const {
  // Built from the first row only; null when there are no rows. The caller owns the entry.
  if (query.row_count() < 1) return nullptr;
  auto* entry = new HistoryEntry;
  const char* id = query.cell(0, query.column_index("ID"));
  // The ID is copied with truncation to the field's size.
  std::snprintf(entry->id, sizeof entry->id, "%s", id ? id : "");
  entry->set_name(query.cell(0, query.column_index("Name")));
  entry->set_kind(query.cell(0, query.column_index("Type")));
  return entry;
}

// Runs on the worker. Every request ends with end_operation, except QM_DISABLE and
// QM_OBJECTS_CHANGED, which only touch the menu.
void TextWindow::on_request(ULONG msg, MPARAM, MPARAM) {
  // After a What is the worker runs the position goal again before it lets
  // the window go, so the occurrences are the user's again whatever the
  // window does next; what the client needs of the answer travels with the
  // message it posts once the request has ended.
  auto back_to_positions = [this] {
    if (!has_kept_goal) return;
    goal_text = kept_goal;
    has_kept_goal = false;
    kept_goal.clear();
    rerun_positions();
  };
  auto not_recognized = [this] {
    // The window counts as showing a box while the help box is up.
    const BoxShown shown(*this);
    MessageBox::report(help_info_box, 30680, editor);
  };
  switch (msg) {
    case QM_SEARCH:
      run_search();
      show_results();
      end_operation(msg);
      break;
    case QM_QUERY:
      run_query_positions();
      show_results();
      end_operation(msg);
      break;
    case QM_REDISPLAY:
      show_results();
      // Clears the flag set by the occurrence commands on the window thread.
      navigating = false;
      end_operation(msg);
      break;
    case QM_RESET:
      reset_text();
      end_operation(msg);
      break;
    case QM_RESTORE:
      rerun_positions();
      end_operation(msg);
      break;
    case QM_COPY_SELECTION:
    case QM_SELECTION_QUERY:
    case QM_SELECTION_OBJECT: {
      // An entry exists only when the goal ran and found at least one row.
      HistoryEntry* entry = run_whatis_goal() == 0 ? answer_entry() : nullptr;
      ULONG reply = 0;
      if (entry)
        reply = msg == QM_COPY_SELECTION ? TM_COPY_ANSWER : TM_QUERY_ANSWER;
      else if (msg == QM_SELECTION_OBJECT && !history_empty())
        reply = TM_QUERY_HISTORY;
      else
        not_recognized();
      back_to_positions();
      end_operation(msg);
      // The reply is posted after the request has ended. If the post fails, nobody else owns the
      // entry, so it is deleted here.
      if (reply && !WinPostMsg(client_hwnd, reply, nullptr, MPFROMP(entry))) delete entry;
      break;
    }
    case QM_WHATIS: {
      std::vector<std::string>* lines = nullptr;
      if (run_whatis_goal() == 0) {
        lines = new std::vector<std::string>;
        // Each row becomes one line of the template, filled with the annotation, type and name in
        // that order.
        const std::string templ = load_string(30677);
        const int n = query.column_index("Name"), t = query.column_index("Type"),
                  a = query.column_index("Annotation");
        for (int r = 0; r < query.row_count(); ++r) {
          auto cell = [&](int c) { return std::string(query.cell(r, c) ? query.cell(r, c) : ""); };
          lines->push_back(format_message(templ, {cell(a), cell(t), cell(n)}));
        }
      } else {
        not_recognized();
      }
      back_to_positions();
      end_operation(msg);
      // The lines are posted even when null; the client ignores null.
      if (!WinPostMsg(client_hwnd, TM_SHOW_ANSWER, nullptr, MPFROMP(lines))) delete lines;
      break;
    }
    case QM_DISABLE:
      disable_menu();
      break;
    case QM_OBJECTS_CHANGED:
      // Enabled only while no request is running, as enable_menu would do.
      if (!busy()) enable_item(6532);
      break;
    default:
      break;
  }
}

namespace {
// Counts the rows and puts the cursor on the first one. current and before become 1 when there are
// rows and 0 when there are none. Returns 0 or -1 accordingly.
int count_and_start(QueryCursor& query, std::atomic<int>& count, std::atomic<int>& current, int& before) {
  count = query.row_count();
  query.rewind();
  query.next();
  current = count.load() > 0 ? 1 : 0;
  before = current.load();
  return count.load() > 0 ? 0 : -1;
}
}  // namespace

int TextWindow::run_search() {
  // With source_path cleared, show_results reloads the file of the first occurrence.
  source_path.clear();
  file_missing = false;
  goal_text.clear();
  // A goal that cannot be built leaves the goal empty.
  if (!locate_search_goal(query_scope, goal_text)) goal_text.clear();
  has_goal = true;
  query.execute(goal_text.c_str(), "%(Path)");
  // The scope goes back to the base once the search has run.
  query_scope = 20480;
  return count_and_start(query, occurrence_count, current_occurrence, occurrence_before);
}

int TextWindow::run_query_positions() {
  goal_text.clear();
  if (!locate_query_goal(query_kind, query_scope, object_id, goal_text)) goal_text.clear();
  has_goal = true;
  query.execute(goal_text.c_str(), "%(Path)");
  return count_and_start(query, occurrence_count, current_occurrence, occurrence_before);
}

void TextWindow::rerun_positions() {
  // With no goal, the query is emptied and the count set to 0; current_occurrence is left as it
  // was.
  if (goal_text.empty()) {
    query.reset();
    occurrence_count = 0;
    return;
  }
  query.execute(goal_text.c_str(), "%(Path)");
  occurrence_count = query.row_count();
  // The cursor returns to the occurrence that was current before the What is.
  query.seek(current_occurrence.load());
}

int TextWindow::run_whatis_goal() {
  if (!editor) return -1;
  // The goal is built from the selection and where it starts in the text.
  const LONG lo = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL));
  const LONG hi = send_long(editor, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL));
  const LONG length = std::max<LONG>(0, hi - lo);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
  if (length > 0) WinSendMsg(editor, MLM_QUERYSELTEXT, MPFROMP(buffer.data()), nullptr);
  std::string text(buffer.data(), static_cast<std::size_t>(length));
  LONG blanks = 0;
  while (blanks < length - 1 && text[blanks] == ' ') ++blanks;
  const LONG position = lo + blanks;
  const long line = send_long(editor, MLM_LINEFROMCHAR, MPFROMLONG(position)) + 1;
  const long column = position - send_long(editor, MLM_CHARFROMLINE, MPFROMLONG(line - 1)) + 1;
  std::string goal;
  if (!whatis_goal(text, line, column, source_file_id, goal)) return -1;
  goal_text = goal;
  query.execute(goal_text.c_str(), nullptr);
  query.rewind();
  return query.row_count() > 0 ? 0 : -1;
}

void TextWindow::load_source() {
  // Unless the file is read, it counts as a CRLF file.
  source_crlf = true;
  file_missing = false;
  // The file is read for this query now, whether or not it can be: moving
  // on within it later keeps what the editor holds, also what was typed into
  // the empty editor of a file that could not be read.
  reload_text = false;
  // A path without a directory is not read. occurrence_text already marks it as not found.
  if (!path_has_directory(source_path)) return;
  // Only a regular file is a source: a pipe would hold the worker in its
  // open and a device would be read without end.
  if (!is_regular_file(source_path)) {
    file_missing = true;
    return;
  }
  HFILE file = 0;
  ULONG action = 0;
  if (DosOpen(source_path.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) != NO_ERROR) {
    file_missing = true;
    return;
  }
  // Importing into a read-only editor needs read-only lifted for the duration.
  const bool ro = send_long(editor, MLM_QUERYREADONLY) != 0;
  if (ro) WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(FALSE), nullptr);
  std::vector<char> raw(kPiece);
  // feed can return one byte more than it was given (a held CR plus a whole piece), so the import
  // buffer is kPiece + 1 bytes.
  std::vector<char> buffer(kPiece + 1);
  WinSendMsg(editor, MLM_SETIMPORTEXPORT, MPFROMP(buffer.data()), MPFROMLONG(buffer.size()));
  WinSendMsg(editor, MLM_DISABLEREFRESH, nullptr, nullptr);
  LineEndReader reader;
  IPT at = 0;
  // Each piece goes in at at, which the import moves past the text it added.
  auto import = [&](const std::string& text) {
    if (text.empty()) return;
    std::memcpy(buffer.data(), text.data(), text.size());
    WinSendMsg(editor, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(text.size()));
  };
  bool any_line_end = false;
  for (;;) {
    ULONG got = 0;
    if (DosRead(file, raw.data(), static_cast<ULONG>(raw.size()), &got) != NO_ERROR || got == 0) break;
    if (std::memchr(raw.data(), '\n', got)) any_line_end = true;
    import(reader.feed(raw.data(), got));
  }
  import(reader.finish());
  // CRLF is written back only for a file that has line ends and whose first one is CRLF. For
  // example, "a\nb\r\n" is saved with LF, and a file with no line end at all also gets LF.
  source_crlf = any_line_end && reader.first_line_crlf();
  // Loading the file is not an edit.
  WinSendMsg(editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
  WinSendMsg(editor, MLM_ENABLEREFRESH, nullptr, nullptr);
  if (ro) WinSendMsg(editor, MLM_SETREADONLY, MPFROMSHORT(TRUE), nullptr);
  DosClose(file);
}

void TextWindow::show_results() {
  if (!editor) return;
  // Without an occurrence the editor is emptied and the file forgotten.
  if (current_occurrence.load() < 1) {
    empty_editor(editor);
    source_path.clear();
    source_crlf = true;
  } else {
    const char* path = query.value("Path");
    const std::string resolved = resolve(path ? path : "");
    const bool changed = resolved != source_path;
    const char* id = query.value("FileID");
    // The file ID is cut to at most 11 characters.
    source_file_id = std::string(id ? id : "").substr(0, 11);
    source_path = resolved;
    const char* line = query.value("Line");
    current_line = line ? std::strtol(line, nullptr, 10) : 0;
    WinEnableWindowUpdate(editor, FALSE);
    // The file is loaded only when it differs from the shown one or a reload was asked for.
    if (changed || reload_text) {
      empty_editor(editor);
      load_source();
    }
    // For a directory, or a file at scope 20512, no line is selected and the cursor goes to the
    // start.
    const bool whole_file = object_kind_text == "directory" || (object_kind_text == "file" && query_scope == 20512);
    if (has_object && !whole_file && current_line > 0 && current_line > send_long(editor, MLM_QUERYLINECOUNT)) {
      // The source has fewer lines than the browse information says (it
      // changed since, or could not be read): no line is claimed, the
      // cursor stands at the end of the text.
      const LONG end = send_long(editor, MLM_QUERYTEXTLENGTH);
      WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(end), MPFROMLONG(end));
    } else if (has_object && !whole_file && current_line > 0) {
      // The occurrence's line (1-based) is selected from its first character to its length.
      LONG start = send_long(editor, MLM_CHARFROMLINE, MPFROMLONG(current_line - 1));
      LONG length = send_long(editor, MLM_QUERYLINELENGTH, MPFROMLONG(start));
      WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(start), MPFROMLONG(start + length));
    } else {
      WinSendMsg(editor, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(0));
    }
    // Loading and placing the cursor cannot be undone.
    WinSendMsg(editor, MLM_RESETUNDO, nullptr, nullptr);
    WinEnableWindowUpdate(editor, TRUE);
  }
  // The status fields are updated whether or not there is an occurrence.
  show_object_field();
  show_query_field(fields[1]);
  show_line_count();
  show_occurrence();
  repaint_buttons();
}

void TextWindow::show_object_field() { WinSetWindowText(fields[0], has_object ? object_text.c_str() : none_text()); }

void TextWindow::show_line_count() {
  if (!editor) return;
  // Empty text refreshes the menu, which depends on there being text.
  const LONG length = send_long(editor, MLM_QUERYTEXTLENGTH);
  if (length == 0) refresh_menu();
  const int lines = static_cast<int>(send_long(editor, MLM_QUERYLINECOUNT));
  // The field is rewritten only when the count changes. shown_lines = -1 forces a rewrite.
  if (lines != shown_lines) {
    shown_lines = lines;
    // One line takes string 20720; any other count takes 20721.
    std::string text = std::to_string(lines) + load_string(lines == 1 ? 20720 : 20721);
    WinSetWindowText(fields[2], text.c_str());
  }
  // editor_proc compares this length to tell when the text becomes empty or non-empty.
  text_length = length;
}

void TextWindow::show_occurrence() {
  WinSetWindowText(fields[3],
                   occurrence_text(source_path, current_occurrence.load(), occurrence_count.load(), file_missing.load())
                       .c_str());
}

void TextWindow::repaint_buttons() {
  for (HWND b : {next_button, previous_button})
    if (b) WinInvalidateRect(b, nullptr, FALSE);
}

void TextWindow::reset_text() {
  // The worker's side of a reset. It empties the editor and clears every occurrence, query, object
  // and scope state.
  empty_editor(editor);
  current_occurrence = 0;
  occurrence_before = 0;
  source_path.clear();
  source_crlf = true;
  occurrence_count = 0;
  file_missing = false;
  repaint_buttons();
  if (editor) WinSendMsg(editor, MLM_SETCHANGED, MPFROMSHORT(FALSE), nullptr);
  query.reset();
  goal_text.clear();
  has_object = false;
  object_text.clear();
  object_kind_text.clear();
  query_scope = query_category = query_attribute = 0;
  for (int i = 0; i < 4; ++i)
    if (labels[i]) WinSetWindowText(labels[i], load_string(kLabelStrings[i]).c_str());
  // fields[0] stands for the status rows having been made.
  if (fields[0]) {
    WinSetWindowText(fields[0], none_text());
    WinSetWindowText(fields[1], none_text());
    WinSetWindowText(fields[3], none_text());
    shown_lines = -1;
    show_line_count();
  }
}

// ---- Thread -------------------------------------------------------------------------------------

void text_thread(ULONG_PTR flags) {
  // The window lives on this thread's stack for as long as the thread runs.
  TextWindow w;
  run_query_window_thread(w, kTextWindow, static_cast<ULONG>(flags));
}

}  // namespace browser
