// What every browser window does the same way: the request hand-over with
// its worker and the main thread, the exit question, opening windows, the
// Load and Unload flows, help, the tutorial, product information, menu items
// and the frame procedure of the query windows.
#include <algorithm>
#include <cstring>

#include "app/app.h"

namespace browser {
namespace {

// Filled once by none_text from string resource 8244; it stays empty when that string cannot be
// loaded.
char g_none_text[256] = {};
std::once_flag g_none_once;
// Loaded on the first help request and kept for the process; init_help fills it under its own
// mutex because every window shares it.
char g_help_library[256] = {};
// Loaded on the first Tutorial request and kept for the process, like g_help_library.
char g_tutorial_file[256] = {};
// The standard frame procedure that frame_subclass_proc passes every message on to; it is read and
// written only under g_frame_proc_lock.
PFNWP g_frame_proc = nullptr;
std::mutex g_frame_proc_lock;

std::string load_string(HAB hab, ULONG id) {
  char buf[256] = {};
  // A missing or empty resource gives an empty string, and a longer text is cut to 255 characters
  // by the buffer.
  if (WinLoadString(hab, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

bool file_in_program_map(const char* name) {
  PCSZ value = nullptr;
  // Without the variable named by PROGRAM_MAP_VARIABLE no name is in the map.
  if (DosScanEnv(reinterpret_cast<PCSZ>(PROGRAM_MAP_VARIABLE), &value) != NO_ERROR || !value) return false;
  std::string map = reinterpret_cast<const char*>(value);
  std::size_t start = 0;
  // The map is split at ';' into entries of "key=value" or a bare key. A trailing ';' yields one
  // last empty entry, which matches only an empty name.
  while (start <= map.size()) {
    std::size_t end = map.find(';', start);
    if (end == std::string::npos) end = map.size();
    std::string entry = map.substr(start, end - start);
    std::size_t eq = entry.find('=');
    // Without '=' the whole entry is the key, since substr(0, npos) takes everything.
    std::string key = entry.substr(0, eq);
    // Keys compare without regard to case: name "view.exe" matches the entry "VIEW.EXE=C:\APPS" in
    // "VIEW.EXE=C:\APPS;FOO".
    if (key.size() == std::strlen(name) &&
        std::equal(key.begin(), key.end(), name, [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
      return true;
    // When the last entry has been read, end equals map.size(), so start passes it and the loop
    // stops.
    start = end + 1;
  }
  return false;
}

// A program is visible when the platform would find it to start it: in the
// program map, else along PATH.
bool program_visible(const char* name) {
  if (file_in_program_map(name)) return true;
  char buf[CCHMAXPATH];
  // The full path that DosSearchPath writes into buf is not used; only whether the search
  // succeeded matters.
  return DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, reinterpret_cast<PCSZ>("PATH"),
                       reinterpret_cast<PCSZ>(name), reinterpret_cast<PBYTE>(buf), sizeof buf) == NO_ERROR;
}

MRESULT EXPENTRY unload_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // On WM_INITDLG the window comes from the creation parameter that unload_files passes to
  // WinLoadDlg. Later messages read it back from QWL_USER, which WM_INITDLG stores.
  auto* w = static_cast<BrowserWindow*>(msg == WM_INITDLG ? PVOIDFROMMP(mp2) : WinQueryWindowPtr(hwnd, QWL_USER));
  // Registers and unregisters the dialog with the window, and turns Close and DID_CANCEL into the
  // dialog's own cancel command, 7115.
  if (w && dialog_common(*w, hwnd, msg, mp1, 7115)) return nullptr;
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2));
      // Default initialisation runs first so the dialog has its size before place_dialog reads it.
      MRESULT r = WinDefDlgProc(hwnd, msg, mp1, mp2);
      if (auto* owner = static_cast<BrowserWindow*>(PVOIDFROMMP(mp2)))
        place_dialog(owner->frame_hwnd, hwnd, Placement::quarter);
      // The Unload button stays disabled until some file in the list is selected.
      WinEnableWindow(WinWindowFromID(hwnd, 7114), FALSE);
      subclass_list(WinWindowFromID(hwnd, 7113), unload_list_dblclk_proc);
      return r;
    }
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == 7113 && SHORT2FROMMP(mp1) == LN_SELECT) {
        // LIT_FIRST asks for the first selected index, which is LIT_NONE (negative) when nothing
        // is selected.
        LONG first = LONGFROMMR(WinSendDlgItemMsg(hwnd, 7113, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), nullptr));
        WinEnableWindow(WinWindowFromID(hwnd, 7114), first >= 0);
        return nullptr;
      }
      if (SHORT1FROMMP(mp1) == 7113 && SHORT2FROMMP(mp1) == LN_ENTER) {
        // Enter in the list acts exactly like pressing Unload.
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(7114), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        return nullptr;
      }
      break;
    case WM_HELP:
      if (w && dialog_help(*w, hwnd, mp1, mp2, 7116, 7112)) return nullptr;
      break;
    case WM_COMMAND:
      // Other commands, including the cancel command set by dialog_common, go on to the default
      // dialog procedure.
      if (SHORT1FROMMP(mp1) != 7114) break;
      if (w) {
        // The first kMaxFileEntries selected files in list order; more are
        // refused once, with a message.
        w->unload_count = 0;
        // Each query passes the last index found and gets the next selected one after it, so
        // selections are collected in list order until LIT_NONE.
        for (LONG index = LIT_FIRST;;) {
          index = LONGFROMMP(WinSendDlgItemMsg(hwnd, 7113, LM_QUERYSELECTION, MPFROMLONG(index), nullptr));
          if (index == LIT_NONE || index < 0) break;
          if (w->unload_count == kMaxFileEntries) {
            MessageBox::report(error_box, 29775, hwnd);
            break;
          }
          char* entry = w->unload_list[w->unload_count];
          WinSendDlgItemMsg(hwnd, 7113, LM_QUERYITEMTEXT, MPFROM2SHORT(index, kPathEntrySize), entry);
          // The item text is copied up to kPathEntrySize bytes; the last byte is forced to zero so
          // an overlong text still ends.
          entry[kPathEntrySize - 1] = 0;
          ++w->unload_count;
        }
      }
      // The dialog ends as 7114 only when at least one file was collected. Otherwise it ends as
      // DID_CANCEL, and unload_files then posts nothing.
      WinDismissDlg(hwnd, w && w->unload_count > 0 ? 7114 : DID_CANCEL);
      return nullptr;
    default:
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The file dialog of Load Browser File: its own label, the directory list's
// keys, its place against the frame that asked, and its help panel.
MRESULT EXPENTRY load_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The file dialog carries no pointer to its window, so the window is looked up through
  // registry::current_window; help still works without one.
  BrowserWindow* w = registry::current_window();
  if (w && file_dialog_help(*w, msg, mp1, 7122)) return nullptr;
  // Closed, it ends as Cancel at once.
  if (msg == WM_CLOSE) return WinDefFileDlgProc(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  // Default processing comes first so the standard dialog has built its controls before the label
  // and list are changed.
  MRESULT r = WinDefFileDlgProc(hwnd, msg, mp1, mp2);
  if (msg == WM_INITDLG) {
    // String 24579 replaces the label above the file name field.
    WinSetDlgItemText(hwnd, DID_FILENAME_TXT, load_string(WinQueryAnchorBlock(hwnd), 24579).c_str());
    subclass_list(WinWindowFromID(hwnd, DID_DIRECTORY_LB), filter_list_key_proc);
    // The standard dialog centres itself first; the frame that asked owns it.
    place_dialog(WinQueryWindow(hwnd, QW_OWNER), hwnd, Placement::quarter);
  }
  return r;
}

// The name its directory holds for a file that exists: the platform finds a
// name spelt in another case too, and a file loaded under one spelling is
// the same file under another. A pattern stays as it is.
std::string as_listed(const std::string& path) {
  // Wildcards are not looked up: "*.tvl" is returned as it was given.
  if (path.find_first_of("*?") != std::string::npos) return path;
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 found;
  ULONG count = 1;
  // Only one match is asked for. A path that finds nothing, or names a directory (FILE_NORMAL
  // excludes directories), is returned unchanged.
  if (DosFindFirst(path.c_str(), &handle, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD) != NO_ERROR)
    return path;
  // The search handle is closed at once because only the first match is used.
  DosFindClose(handle);
  const std::size_t cut = path.find_last_of("\\/");
  // The directory part is kept as typed and only the name takes the listed spelling:
  // "c:\Work\a.TVL" listed as "A.tvl" gives "c:\Work\A.tvl".
  return (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + found.achName;
}

}  // namespace

POINTL dialog_position(const SWP& owner, const SWP& dialog, LONG screen_cx, LONG screen_cy, Placement how) {
  POINTL p = {};
  switch (how) {
    case Placement::centre:
      // The dialog is centred over the owner: owner x 100, cx 600 and dialog cx 200 give x = 100 +
      // 200 = 300.
      p.x = owner.x + (owner.cx - dialog.cx) / 2;
      p.y = owner.y + (owner.cy - dialog.cy) / 2;
      break;
    case Placement::mid:
      // The dialog's left edge sits at the owner's horizontal middle, and the dialog is centred
      // vertically.
      p.x = owner.x + owner.cx / 2;
      p.y = owner.y + (owner.cy - dialog.cy) / 2;
      break;
    case Placement::quarter:
      // The dialog starts a quarter of the way across the owner. Its y is half its height below
      // the owner's y, so it straddles the owner's lower edge.
      p.x = owner.x + owner.cx / 4;
      p.y = owner.y - dialog.cy / 2;
      break;
  }
  // The position is kept at or above 0 and at least 10 pixels short of the screen's far edge. The
  // upper bound is applied last, so on a 1024-wide screen a 300-wide dialog at x 900 moves to 714.
  auto clamp = [](LONG v, LONG screen, LONG size) {
    if (v < 0) v = 0;
    if (v > screen - size - 10) v = screen - size - 10;
    return v;
  };
  p.x = clamp(p.x, screen_cx, dialog.cx);
  p.y = clamp(p.y, screen_cy, dialog.cy);
  return p;
}

void place_dialog(HWND owner, HWND dialog, Placement how) {
  SWP o = {}, d = {};
  WinQueryWindowPos(dialog, &d);
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  // Without an owner, the whole screen is treated as the owner rectangle, with its origin at 0,0.
  if (owner) {
    WinQueryWindowPos(owner, &o);
  } else {
    o.cx = cx;
    o.cy = cy;
  }
  POINTL p = dialog_position(o, d, cx, cy, how);
  // Only the position changes (SWP_MOVE), so the zero size is ignored.
  WinSetWindowPos(dialog, HWND_TOP, p.x, p.y, 0, 0, SWP_MOVE);
}

const char* none_text() {
  // std::call_once loads string 8244 exactly once even when several window threads ask at the same
  // time.
  std::call_once(g_none_once, [] {
    if (WinLoadString(0, 0, 8244, sizeof g_none_text, g_none_text) <= 0) g_none_text[0] = 0;
  });
  return g_none_text;
}

// Each window loads the "none" text as it is built, so later calls only read the buffer.
BrowserWindow::BrowserWindow() { none_text(); }
BrowserWindow::~BrowserWindow() = default;

// ---- Request hand-over ----

bool BrowserWindow::begin_request() {
  std::lock_guard<std::mutex> lk(state_lock_);
  // A request starts only when none runs, no pause is in effect or wanted, and no question box is
  // open. On false nothing is queued, so the caller must drop or retry the request.
  if (running_ || paused_ || pause_wanted_ || asking_ > 0) return false;
  running_ = true;
  return true;
}

bool BrowserWindow::begin_or_wait(ULONG msg, std::function<bool()>& start) {
  std::lock_guard<std::mutex> lk(state_lock_);
  // An empty queue is also required, so a new request never overtakes earlier waiting ones.
  // Otherwise it joins the queue and `start` is moved from.
  if (!running_ && !paused_ && !pause_wanted_ && asking_ == 0 && waiting_.empty()) {
    running_ = true;
    return true;
  }
  waiting_.emplace_back(msg, std::move(start));
  return false;
}

bool BrowserWindow::take_waiting(ULONG& msg, std::function<bool()>& start) {
  std::lock_guard<std::mutex> lk(state_lock_);
  // The same gate as begin_request; the oldest waiting request is taken first and marked running
  // before its start function is handed out.
  if (running_ || paused_ || pause_wanted_ || asking_ > 0 || waiting_.empty()) return false;
  running_ = true;
  msg = waiting_.front().first;
  start = std::move(waiting_.front().second);
  waiting_.pop_front();
  return true;
}

void BrowserWindow::start_waiting_later(bool waiting) {
  if (!waiting) return;
  // The queue is drained by a CM_START_WAITING posted to the client rather than here, so the next
  // request starts on the window thread. Without a client nothing is posted.
  if (HWND client = client_hwnd.load()) WinPostMsg(client, CM_START_WAITING, nullptr, nullptr);
}

void BrowserWindow::end_request() {
  bool tell = false, waiting = false;
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    running_ = false;
    // A pause asked for during the request takes effect now, unless a question is still open; then
    // ~Asking applies it instead.
    if (pause_wanted_ && asking_ == 0) {
      pause_wanted_ = false;
      paused_ = true;
      tell = true;
    }
    // Waiting requests are restarted only when the window is neither paused nor asking.
    waiting = !paused_ && asking_ == 0 && !waiting_.empty();
  }
  // The main thread learns of the pause through the window's thread id; posting happens after the
  // lock is released.
  if (tell) post_main(UM_WINDOW_PAUSED, MPFROMLONG(window_tid));
  start_waiting_later(waiting);
}

BrowserWindow::Asking::Asking(BrowserWindow& w) : w_(w) {
  std::lock_guard<std::mutex> lk(w_.state_lock_);
  // Questions may nest; asking_ counts the open ones and every Asking ends one.
  ++w_.asking_;
}

BrowserWindow::Asking::~Asking() {
  bool tell = false, waiting = false;
  {
    std::lock_guard<std::mutex> lk(w_.state_lock_);
    // Only the last question to close does the rest; inner ones just decrement.
    if (--w_.asking_ > 0) return;
    // A pause wanted while the user was asked becomes real only when no request is running;
    // otherwise end_request applies it.
    if (!w_.running_ && w_.pause_wanted_) {
      w_.pause_wanted_ = false;
      w_.paused_ = true;
      tell = true;
    }
    waiting = !w_.running_ && !w_.paused_ && !w_.waiting_.empty();
  }
  // What came while the user was being asked, in the order it came.
  std::vector<DeferredMessage> deferred;
  // The stored messages are swapped out, so each one is posted once. They are dropped if the
  // client window no longer exists.
  deferred.swap(w_.deferred_);
  if (HWND client = w_.client_hwnd.load())
    for (const DeferredMessage& m : deferred) WinPostMsg(client, m.msg, m.mp1, m.mp2);
  if (tell) post_main(UM_WINDOW_PAUSED, MPFROMLONG(w_.window_tid));
  w_.start_waiting_later(waiting);
}

bool BrowserWindow::asking() const {
  std::lock_guard<std::mutex> lk(state_lock_);
  return asking_ > 0;
}

bool BrowserWindow::defer_while_asking(ULONG msg, MPARAM mp1, MPARAM mp2) {
  // With no open question the caller handles the message itself.
  if (!asking()) return false;
  // A message with the same msg, mp1 and mp2 as one already stored is not stored again, but it
  // still counts as deferred.
  for (const DeferredMessage& m : deferred_)
    if (m.msg == msg && m.mp1 == mp1 && m.mp2 == mp2) return true;
  deferred_.push_back({msg, mp1, mp2});
  return true;
}

void BrowserWindow::close_dialogs() {
  // Dialogs registered through dialog_common are joined by any other desktop window owned by the
  // frame, with no window listed twice.
  std::vector<HWND> owned = open_dialogs();
  if (HWND frame = frame_hwnd.load()) {
    HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
    for (HWND h = WinGetNextWindow(e); h; h = WinGetNextWindow(e))
      if (WinQueryWindow(h, QW_OWNER) == frame && std::find(owned.begin(), owned.end(), h) == owned.end())
        owned.push_back(h);
    WinEndEnumWindows(e);
  }
  // Closing is only posted, so each dialog closes on its own thread. In dialogs that use
  // dialog_common it becomes their cancel command.
  for (HWND h : owned) WinPostMsg(h, WM_CLOSE, nullptr, nullptr);
}

bool BrowserWindow::pause() {
  std::lock_guard<std::mutex> lk(state_lock_);
  // While a request runs or a question is open, the pause is only recorded and false is returned.
  // end_request or the last Asking turns it into a real pause.
  if (running_ || asking_ > 0) {
    pause_wanted_ = true;
    return false;
  }
  paused_ = true;
  return true;
}

bool BrowserWindow::resume(bool reset_running) {
  bool was, waiting;
  {
    std::lock_guard<std::mutex> lk(state_lock_);
    was = paused_ || pause_wanted_;
    paused_ = false;
    pause_wanted_ = false;
    // With reset_running, leaving a pause marks the window running, so that work must end with
    // end_request.
    if (was && reset_running) running_ = true;
    // Waiting requests restart only when nothing ended up running.
    waiting = !running_ && !waiting_.empty();
  }
  start_waiting_later(waiting);
  return was;
}

bool BrowserWindow::busy() const {
  std::lock_guard<std::mutex> lk(state_lock_);
  // A running request counts as busy only while no message box is shown, so the user is not given
  // a wait pointer over a box. A pause always counts.
  return (running_ && boxes_shown_ == 0) || paused_;
}

bool BrowserWindow::paused() const {
  std::lock_guard<std::mutex> lk(state_lock_);
  return paused_;
}

BrowserWindow::BoxShown::BoxShown(BrowserWindow& w) : w_(w) {
  std::lock_guard<std::mutex> lk(w_.state_lock_);
  // BoxShown is scoped like Asking; busy() reads the count.
  ++w_.boxes_shown_;
}

BrowserWindow::BoxShown::~BoxShown() {
  std::lock_guard<std::mutex> lk(w_.state_lock_);
  --w_.boxes_shown_;
}

bool BrowserWindow::post_worker(ULONG msg, MPARAM mp1, MPARAM mp2) const {
  HWND target = worker_requests.load();
  // This is false when no worker handle is set or the post fails.
  return target && WinPostMsg(target, msg, mp1, mp2);
}

void BrowserWindow::dialog_opened(HWND dlg) {
  std::lock_guard<std::mutex> lk(state_lock_);
  // Registering the same dialog twice keeps one entry.
  if (std::find(dialogs_.begin(), dialogs_.end(), dlg) == dialogs_.end()) dialogs_.push_back(dlg);
}

void BrowserWindow::dialog_closed(HWND dlg) {
  std::lock_guard<std::mutex> lk(state_lock_);
  std::erase(dialogs_, dlg);
}

std::vector<HWND> BrowserWindow::open_dialogs() const {
  std::lock_guard<std::mutex> lk(state_lock_);
  return dialogs_;
}

bool dialog_common(BrowserWindow& w, HWND dlg, ULONG msg, MPARAM& mp1, USHORT cancel) {
  switch (msg) {
    case WM_INITDLG:
      w.dialog_opened(dlg);
      return false;
    case WM_DESTROY:
      w.dialog_closed(dlg);
      return false;
    case WM_CLOSE:
      // Returns true only here: closing the dialog is turned into its cancel command, so WM_CLOSE
      // itself is not processed further.
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(cancel), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return true;
    case WM_COMMAND:
      // DID_CANCEL is rewritten through the reference to the dialog's own cancel id. The caller's
      // switch then sees one id for Escape and for Cancel.
      if (SHORT1FROMMP(mp1) == DID_CANCEL) mp1 = MPFROMSHORT(cancel);
      return false;
    default:
      return false;
  }
}

// ---- Pointer ----

MRESULT BrowserWindow::on_control_pointer(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Over a busy window the controls show the wait pointer.
  if (busy()) return MRFROMLONG(WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT BrowserWindow::on_mouse_move(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (busy()) {
    WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
    // TRUE tells the system the pointer has been set.
    return MRESULT(TRUE);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---- Commands shared by every kind ----

void BrowserWindow::confirm_exit() {
  const MessageBox box(0x4024);
  // Any answer but Yes leaves the program running.
  if (MessageBox::report(box, 30681, client_hwnd) != MBID_YES) return;
  // The exiting flag is set before UM_EXIT is posted, so load_files and unload_files stop early
  // from then on.
  set_exiting();
  post_main(UM_EXIT);
}

void BrowserWindow::activate_control() { post_main(UM_ACTIVATE_CONTROL); }

void BrowserWindow::open_window(ULONG command, ULONG flags) {
  // 7024 opens a Graph window, 7025 a List window and 7026 a Text window. Any other command opens
  // a Control window.
  int k = command == 7024 ? kGraphWindow : command == 7025 ? kListWindow : command == 7026 ? kTextWindow
                                                                                          : kControlWindow;
  post_main(UM_OPEN_WINDOW, MPFROMLONG(k), MPFROMLONG(flags));
}

void BrowserWindow::load_files() {
  if (exiting()) return;
  FILEDLG fd = {};
  fd.cbSize = sizeof fd;
  fd.fl = FDS_CENTER | FDS_HELPBUTTON | FDS_OPEN_DIALOG | FDS_MULTIPLESEL;
  std::string title = load_string(window_hab, 24576), ok = load_string(window_hab, 24577);
  std::string initial = load_string(window_hab, 24578);
  fd.pszTitle = title.data();
  fd.pszOKButton = ok.data();
  fd.pfnDlgProc = load_dialog_proc;
  fd.usDlgId = 7122;
  std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", initial.c_str());
  // The file dialog runs modally; its returned handle is destroyed at once, and only the fields of
  // fd are read afterwards.
  HWND dlg = WinFileDlg(HWND_DESKTOP, frame_hwnd, &fd);
  if (dlg) WinDestroyWindow(dlg);
  // On failure or cancel, the list of chosen names is still freed when there is one.
  if (!dlg || fd.lReturn != DID_OK) {
    if (fd.papszFQFilename) WinFreeFileDlgList(fd.papszFQFilename);
    return;
  }

  // The rows of pr_unloadable(Path) are collected before the query is reset; the chosen files are
  // checked against them below. A null cell becomes an empty string.
  query.execute("pr_unloadable(Path)", nullptr, 0, nullptr, 0, true);
  std::vector<std::string> loaded;
  for (int r = 0; r < query.row_count(); ++r) loaded.push_back(query.cell(r, 0) ? query.cell(r, 0) : "");
  query.reset();

  std::vector<std::string> chosen;
  // With several files chosen, each full name comes from papszFQFilename. A single choice takes
  // the list's only entry or, without a list, szFullFile.
  if (fd.ulFQFCount > 1 && fd.papszFQFilename) {
    PSZ* names = reinterpret_cast<PSZ*>(fd.papszFQFilename);
    for (ULONG i = 0; i < fd.ulFQFCount; ++i) chosen.push_back(names[i]);
    WinFreeFileDlgList(fd.papszFQFilename);
  } else {
    chosen.push_back(fd.ulFQFCount == 1 && fd.papszFQFilename ? reinterpret_cast<PSZ*>(fd.papszFQFilename)[0]
                                                                : fd.szFullFile);
    if (fd.papszFQFilename) WinFreeFileDlgList(fd.papszFQFilename);
  }

  load_count = 0;
  // One chosen name is made absolute and searched in its directory, then with ".tvl" added.
  // "C:\data\prog" not found while "prog.tvl" exists becomes "C:\data\prog.tvl"; when neither
  // exists, the error is shown and nothing loads.
  if (chosen.size() == 1) {
    std::string entry = chosen[0];
    if (!absolutize_argument(entry)) return;
    std::size_t cut = entry.find_last_of("\\/");
    // A name with no directory is searched in "./".
    std::string dir = cut == std::string::npos ? std::string("./") : entry.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? entry : entry.substr(cut + 1);
    std::string found;
    // The chosen directory is searched whole: its name may hold ';' or ':'.
    if (!search_directory(name, dir, found)) {
      if (!search_directory(name + ".tvl", dir, found)) {
        MessageBox::report(error_box, kMsgBrowserFileNotFound, client_hwnd, {name});
        return;
      }
      entry += ".tvl";
    }
    chosen[0] = entry;
  } else if (chosen.size() > kMaxFileEntries) {
    chosen.resize(kMaxFileEntries);
    MessageBox::report(error_box, 29774, client_hwnd);
  }
  for (const std::string& name : chosen) {
    // Each name takes its listed spelling first, so the duplicate check below compares the names
    // as the directory holds them.
    const std::string entry = as_listed(name);
    // Every path goes into a goal text: a quote could end its quoted atom.
    if (entry.find('\'') != std::string::npos) {
      MessageBox::report(error_box, kMsgQuoteInPath, client_hwnd, {entry});
      continue;
    }
    // kPathEntrySize includes the terminating zero, so the longest path accepted has
    // kPathEntrySize - 1 characters.
    if (entry.size() >= kPathEntrySize) {
      MessageBox::report(error_box, kMsgPathTooLong, client_hwnd, {entry, long(kPathEntrySize - 1)});
      continue;
    }
    // A file that is already loaded is skipped with a warning, and the others still go on.
    if (std::find(loaded.begin(), loaded.end(), entry) != loaded.end()) {
      MessageBox::report(warning_box, 30687, client_hwnd, {entry});
      continue;
    }
    std::snprintf(load_list[load_count], kPathEntrySize, "%s", entry.c_str());
    ++load_count;
  }
  // UM_LOAD_FILES is posted with this window only when at least one file passed every check.
  if (load_count != 0) post_main(UM_LOAD_FILES, MPFROMP(this));
}

void BrowserWindow::unload_files() {
  if (exiting()) return;
  query.execute("pr_unloadable(Path)", nullptr, 0, nullptr, 0, true);
  // The rows are rewound before the dialog is made; they fill its list once it exists.
  query.rewind();
  unload_count = 0;
  // `this` is the creation parameter that unload_dialog_proc reads on WM_INITDLG.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, client_hwnd, unload_dialog_proc, 0, 7112, this);
  if (!dlg) {
    query.reset();
    // When the dialog cannot be built, the query is still reset before the warning.
    MessageBox::report(warning_box, 28675, client_hwnd);
    return;
  }
  for (int r = 0; r < query.row_count(); ++r)
    WinSendDlgItemMsg(dlg, 7113, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(query.cell(r, 0)));
  query.reset();
  // The dialog procedure fills unload_list and unload_count before it dismisses.
  ULONG result = WinProcessDlg(dlg);
  WinDestroyWindow(dlg);
  if (result == 7114 && unload_count > 0) post_main(UM_UNLOAD_FILES, MPFROMP(this));
}

// ---- Help ----

ULONG BrowserWindow::init_help(HWND app) {
  // The help instance is attached to the given application window, when there is one, and to the
  // frame. Either failure gives warning 30072, and the box's result is returned.
  auto associate = [&]() -> ULONG {
    bool ok = true;
    if (app && !WinAssociateHelpInstance(help_instance, app)) ok = false;
    if (frame_hwnd && !WinAssociateHelpInstance(help_instance, frame_hwnd)) ok = false;
    return ok ? 0 : MessageBox::report(warning_box, 30072, client_hwnd);
  };
  // An existing instance is only attached again.
  if (help_instance) return associate();
  static std::mutex strings_lock;
  std::string title;
  {
    std::lock_guard<std::mutex> lk(strings_lock);
    title = load_string(window_hab, 8192);
    if (!g_help_library[0]) WinLoadString(window_hab, 0, 8194, sizeof g_help_library, g_help_library);
    // Without a title or a library name no help instance is created.
    if (title.empty() || !g_help_library[0]) return MessageBox::report(error_box, 30690, client_hwnd);
  }
  HELPINIT hi = {};
  hi.cb = 44;
  // The help table is named by resource id 4096 rather than being given in memory.
  hi.phtHelpTable = reinterpret_cast<PHELPTABLE>(static_cast<ULONG_PTR>(0xFFFF0000u | 4096u));
  hi.pszHelpWindowTitle = title.data();
  hi.fShowPanelId = CMIC_HIDE_PANEL_ID;
  hi.pszHelpLibraryName = g_help_library;
  help_instance = WinCreateHelpInstance(window_hab, &hi);
  // A failed creation names the library in the warning, which goes to the desktop when no
  // application window was given.
  if (!help_instance || hi.ulReturnCode != 0)
    return MessageBox::report(warning_box, 30076, app ? app : HWND_DESKTOP, {g_help_library});
  return associate();
}

ULONG BrowserWindow::term_help() {
  if (!help_instance) return 0;
  // The instance is detached from the frame before it is destroyed. A failed destroy reports 30073
  // and keeps the handle.
  if (WinAssociateHelpInstance(0, frame_hwnd) && !WinDestroyHelpInstance(help_instance))
    return MessageBox::report(error_box, 30073, client_hwnd);
  help_instance = 0;
  return 0;
}

namespace {
ULONG send_help(BrowserWindow& w, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Help is created on first use with no application window; it stays absent if creation failed.
  w.init_help(0);
  if (!w.help_instance) return 0;
  // A nonzero result from the help instance is reported as error 30075.
  if (WinSendMsg(w.help_instance, msg, mp1, mp2)) return MessageBox::report(error_box, 30075, w.client_hwnd);
  return 0;
}
}  // namespace

ULONG BrowserWindow::help_index() { return send_help(*this, HM_HELP_INDEX, nullptr, nullptr); }
ULONG BrowserWindow::help_general() { return send_help(*this, HM_EXT_HELP, nullptr, nullptr); }
ULONG BrowserWindow::help_keys() { return send_help(*this, HM_KEYS_HELP, nullptr, nullptr); }
ULONG BrowserWindow::help_using() { return send_help(*this, HM_DISPLAY_HELP, nullptr, nullptr); }
ULONG BrowserWindow::help_panel(ULONG panel) {
  // The panel is named by its resource id.
  return send_help(*this, HM_DISPLAY_HELP, MPFROMLONG(panel), MPFROMSHORT(HM_RESOURCEID));
}

ULONG BrowserWindow::show_tutorial() {
  // The tutorial needs both viewer programs to be visible through the program map or PATH.
  if (!program_visible("VIEW.EXE") || !program_visible("VIEWDOC.EXE"))
    return MessageBox::report(help_warning_box, 30688, client_hwnd);
  std::string title = load_string(window_hab, 8193);
  if (!g_tutorial_file[0]) WinLoadString(window_hab, 0, 8195, sizeof g_tutorial_file, g_tutorial_file);
  if (title.empty() || !g_tutorial_file[0]) return MessageBox::report(error_box, 30690, client_hwnd);
  char full[CCHMAXPATH];
  // The tutorial file is found along the HELP variable, and its full path becomes the viewer's
  // argument.
  if (DosSearchPath(SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, reinterpret_cast<PCSZ>("HELP"),
                    reinterpret_cast<PCSZ>(g_tutorial_file), reinterpret_cast<PBYTE>(full), sizeof full) != NO_ERROR)
    return MessageBox::report(help_warning_box, 30074, client_hwnd, {g_tutorial_file});
  STARTDATA sd = {};
  sd.Length = STARTDATA_LENGTH;
  // The viewer starts as a related child session in the foreground, maximised.
  sd.Related = SSF_RELATED_CHILD;
  sd.FgBg = SSF_FGBG_FORE;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmTitle = title.data();
  char program[] = "VIEW.EXE";
  sd.PgmName = program;
  sd.PgmInputs = reinterpret_cast<PBYTE>(full);
  sd.InheritOpt = SSF_INHERTOPT_PARENT;
  sd.SessionType = SSF_TYPE_DEFAULT;
  sd.PgmControl = SSF_CONTROL_MAXIMIZE;
  sd.InitXPos = 30;
  sd.InitYPos = 40;
  sd.InitXSize = 200;
  sd.InitYSize = 140;
  char object[256] = {};
  sd.ObjectBuffer = object;
  sd.ObjectBuffLen = sizeof object;
  ULONG session = 0;
  PID pid = 0;
  // Returns 1 once the session has started; a start failure reports 30075.
  if (DosStartSession(&sd, &session, &pid) != NO_ERROR) return MessageBox::report(error_box, 30075, client_hwnd);
  return 1;
}

ULONG BrowserWindow::show_product_information(HWND owner) {
  // DID_ERROR means the dialog could not be shown at all.
  if (WinDlgBox(HWND_DESKTOP, owner, product_info_dialog_proc, 0, 4306, nullptr) == DID_ERROR)
    MessageBox::report(warning_box, 28675, client_hwnd);
  return 1;
}

// ---- Menu items ----

void BrowserWindow::set_item_enabled(USHORT id, bool enabled) {
  if (menu_hwnd)
    WinSendMsg(menu_hwnd, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
}
void BrowserWindow::disable_item(USHORT id) { set_item_enabled(id, false); }
void BrowserWindow::enable_item(USHORT id) { set_item_enabled(id, true); }

bool BrowserWindow::item_checked(USHORT id) const {
  if (!menu_hwnd) return false;
  return (SHORT1FROMMR(WinSendMsg(menu_hwnd, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED))) &
          MIA_CHECKED) != 0;
}

bool BrowserWindow::item_enabled(USHORT id) const {
  if (!menu_hwnd) return false;
  // An item counts as enabled when MIA_DISABLED is clear. Without a menu it reads as disabled.
  return (SHORT1FROMMR(WinSendMsg(menu_hwnd, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
          MIA_DISABLED) == 0;
}

void BrowserWindow::set_item_checked(USHORT id, bool checked) {
  if (menu_hwnd)
    WinSendMsg(menu_hwnd, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(MIA_CHECKED, checked ? MIA_CHECKED : 0));
}

bool BrowserWindow::toggle_check(USHORT id) {
  // The new state is returned, so a caller can act on it without querying again.
  bool now = !item_checked(id);
  set_item_checked(id, now);
  return now;
}

// ---- Frame procedure ----

MRESULT EXPENTRY frame_subclass_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Shows, restores, hides and maximisations of a registered window are reported to the main
  // thread under the current thread's id, and every message then goes on to the standard frame
  // procedure.
  TID tid = registry::current_tid();
  if (msg == WM_ADJUSTWINDOWPOS && mp1) {
    const SWP* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
    RegistrySlot slot;
    if (registry::find(tid, slot)) {
      // Hiding is tested first, so a change carrying both hide and show flags is reported as
      // hidden.
      if (swp->fl & SWP_HIDE)
        post_main(UM_WINDOW_HIDDEN, MPFROMLONG(tid));
      else if (swp->fl & (SWP_SHOW | SWP_RESTORE))
        post_main(UM_WINDOW_SHOWN, MPFROMLONG(tid));
    }
  } else if (msg == WM_MINMAXFRAME && mp1) {
    const SWP* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
    if (swp->fl & SWP_MAXIMIZE) post_main(UM_WINDOW_MAXIMIZED, MPFROMLONG(tid));
  }
  // The procedure is copied under the lock and called after it is released.
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(g_frame_proc_lock);
    proc = g_frame_proc;
  }
  // Until set_standard_frame_proc has run, messages get the default window procedure.
  return proc ? proc(hwnd, msg, mp1, mp2) : WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void set_standard_frame_proc(PFNWP proc) {
  std::lock_guard<std::mutex> lk(g_frame_proc_lock);
  g_frame_proc = proc;
}

void focus_owned_window(HWND frame) {
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  // The first window owned by the frame in desktop order takes the focus; when there is none, the
  // focus stays where it is.
  for (HWND h = WinGetNextWindow(e); h; h = WinGetNextWindow(e))
    if (WinQueryWindow(h, QW_OWNER) == frame) {
      WinSetFocus(HWND_DESKTOP, h);
      break;
    }
  WinEndEnumWindows(e);
}

}  // namespace browser
