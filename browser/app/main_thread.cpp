// The main thread: it owns no window of its own, only an object window
// through which every other thread asks it to open, register, title, show,
// hide and close windows and to load and unload browser files.
//
// Loads and unloads run with every window held: a window that runs a
// request is held when that request ends (its worker tells the main thread),
// so the main thread never waits for a window and keeps serving requests
// meanwhile.
#include <algorithm>
#include <cstring>
#include <set>

#include "app/app.h"
#include "app/text_window.h"
#include "volm.h"

namespace browser {
namespace {

struct Operation {
  bool load = true;
  std::vector<std::string> paths;
};

struct DeferredOpen {
  ULONG kind, flags;
};

struct MainState {
  HAB hab = 0;
  HMQ hmq = 0;
  RequestWindow requests;
  int pending_windows = 0;
  int window_count = 0;
  std::deque<DeferredOpen> deferred_opens;
  bool exit_wanted = false;
  std::deque<Operation> operations;
  std::set<TID> awaiting_pause;
  bool operation_started = false;
  std::vector<TID> threads;
  CommandLine command_line;
  int exit_code = 0;
  QueryCursor* cursor = nullptr;
};

MainState* g_main = nullptr;
std::atomic<HWND> g_requests{0};
std::atomic<HMQ> g_main_queue{0};
std::atomic<std::uint32_t> g_known_files{0};
std::atomic<BrowserWindow*> g_control{nullptr};
std::atomic<HEV> g_startup_ended{0};
std::atomic<bool> g_exiting{false};
std::mutex g_history_lock;
QueryHistory g_history;
LabelMetrics g_metrics;
CommandLine g_empty_command_line;

void open_thread(ULONG kind, ULONG flags) {
  MainState& m = *g_main;
  PFNTHREAD proc = kind == kControlWindow ? control_thread : kind == kListWindow ? list_thread : nullptr;
  if (kind == kTextWindow) proc = text_thread;
  if (kind == kGraphWindow) proc = graph_thread;
  if (!proc) {
    MessageBox::report(error_box, 28674, HWND_DESKTOP);
    return;
  }
  ++m.pending_windows;
  TID tid = 0;
  if (DosCreateThread(&tid, proc, flags, 0, 65536) != NO_ERROR) {
    --m.pending_windows;
    MessageBox::report(error_box, 28675, HWND_DESKTOP);
    if (kind == kControlWindow) {
      m.exit_code = 1;
      WinPostQueueMsg(m.hmq, WM_QUIT, nullptr, nullptr);
    }
    return;
  }
  m.threads.push_back(tid);
}

void disable_all_windows() {
  for (const RegistrySlot& s : registry::slots()) {
    if (s.window && s.window->frame_hwnd) WinEnableWindow(s.window->frame_hwnd, FALSE);
    post_main(UM_CLOSE_WINDOW, MPFROMLONG(s.tid));
  }
}

void run_deferred() {
  MainState& m = *g_main;
  // Once the exit is confirmed a held request opens nothing.
  if (g_exiting.load()) m.deferred_opens.clear();
  while (!m.deferred_opens.empty() && m.pending_windows + m.window_count < kMaxWindows) {
    DeferredOpen d = m.deferred_opens.front();
    m.deferred_opens.pop_front();
    open_thread(d.kind, d.flags);
  }
  // Nothing pending and still no room: each held request comes again as it
  // came first, behind what is queued (a window gone meanwhile makes room),
  // and one refused shows its own box.
  while (m.pending_windows == 0 && !m.deferred_opens.empty()) {
    DeferredOpen d = m.deferred_opens.front();
    m.deferred_opens.pop_front();
    if (!post_main(UM_OPEN_WINDOW, MPFROMLONG(d.kind), MPFROMLONG(d.flags))) {
      const MessageBox box(0x5020);
      MessageBox::report(box, 28673, HWND_DESKTOP);
    }
  }
  if (m.exit_wanted && m.pending_windows == 0) {
    m.exit_wanted = false;
    disable_all_windows();
  }
}

HWND control_client() {
  BrowserWindow* c = g_control.load();
  return c ? c->client_hwnd.load() : 0;
}

void post_control(ULONG msg, TID tid) {
  if (HWND client = control_client()) WinPostMsg(client, msg, MPFROMLONG(tid), nullptr);
}

int loadable_rows(QueryCursor& cursor, std::vector<std::string>* paths = nullptr) {
  cursor.execute("pr_unloadable(Path)", nullptr, 0, nullptr, 0, true);
  int rows = cursor.row_count();
  if (paths)
    for (int r = 0; r < rows; ++r) paths->push_back(cursor.cell(r, 0) ? cursor.cell(r, 0) : "");
  cursor.reset();
  return rows;
}

void run_goal(QueryCursor& cursor, const std::string& goal) {
  cursor.execute(goal.c_str(), nullptr, 0, nullptr, 0, true);
  cursor.reset();
}

void resume_all_windows() {
  for (const RegistrySlot& s : registry::slots()) {
    if (!s.window || !s.window->resume(true)) continue;
    // Dialogs a window opened close as Cancel: what they show may be gone.
    // They are those its dialog procedures say are up (owned by the frame,
    // the client or the editor) and any other window its frame owns.
    s.window->close_dialogs();
    // A Text window may hold unsaved edits: its window thread asks about
    // them (Yes or No) before its worker resets it. The reset is already
    // marked running, so no other request of the window starts before it.
    if (s.kind == kTextWindow && s.window->client_hwnd &&
        WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(kResetCommandText), MPFROMLONG(kResetByShell)))
      continue;
    s.window->post_worker(QM_RESET);
  }
}

void run_operation() {
  MainState& m = *g_main;
  Operation op = std::move(m.operations.front());
  m.operations.pop_front();
  QueryCursor& cursor = *m.cursor;
  std::uint32_t before = g_known_files.load();
  if (op.load) {
    for (const std::string& path : op.paths) {
      std::string goal;
      if (load_file_goal(path, goal)) run_goal(cursor, goal);
    }
    g_known_files = static_cast<std::uint32_t>(loadable_rows(cursor));
    if (g_known_files.load() != before) history_clear();
  } else {
    std::vector<std::string> loaded;
    loadable_rows(cursor, &loaded);
    std::vector<std::string> chosen = op.paths;
    std::sort(loaded.begin(), loaded.end());
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (!loaded.empty() && chosen == loaded) {
      run_goal(cursor, "tvl_file(ID,Path),unload_tvl(Path)");
    } else {
      for (const std::string& path : op.paths) {
        std::string goal;
        if (unload_file_goal(path, goal)) run_goal(cursor, goal);
      }
    }
    g_known_files = static_cast<std::uint32_t>(loadable_rows(cursor));
    history_clear();
  }
  resume_all_windows();
  m.operation_started = false;
}

// Runs the queued loads and unloads in turn: each holds every window and
// runs once the last one is held; the next one starts when it has run.
// Whatever ends the wait (a window held, a window gone) comes through here,
// so no queued operation is left behind.
void advance_operations() {
  MainState& m = *g_main;
  for (;;) {
    if (!m.operation_started) {
      if (m.operations.empty()) return;
      m.operation_started = true;
      m.awaiting_pause.clear();
      for (const RegistrySlot& s : registry::slots()) {
        if (!s.window) continue;
        if (s.window->pause())
          s.window->post_worker(QM_DISABLE);
        else
          m.awaiting_pause.insert(s.tid);
      }
    }
    if (!m.awaiting_pause.empty()) return;
    run_operation();
  }
}

void window_paused(TID tid) {
  MainState& m = *g_main;
  if (!m.awaiting_pause.erase(tid)) return;
  if (BrowserWindow* w = registry::window(tid)) w->post_worker(QM_DISABLE);
  advance_operations();
}

void release_window(TID tid) {
  MainState& m = *g_main;
  RegistrySlot slot;
  if (!registry::find(tid, slot)) return;
  registry::remove(tid);
  --m.window_count;
  if (m.awaiting_pause.erase(tid)) advance_operations();
  if (slot.released) DosPostEventSem(slot.released);
}

bool shows_no_query(BrowserWindow* w) {
  auto* q = dynamic_cast<QueryWindow*>(w);
  return q && q->query_scope == 0;
}

ULONG search_command(int kind) { return kind == kGraphWindow ? 5773 : kind == kListWindow ? 4995 : 6531; }

void maybe_search(const RegistrySlot& s) {
  if (!g_exiting.load() && g_known_files.load() != 0 && history_empty() && shows_no_query(s.window) &&
      s.window->client_hwnd && WinIsWindowEnabled(s.window->frame_hwnd))
    WinPostMsg(s.window->client_hwnd, WM_COMMAND, MPFROMSHORT(search_command(s.kind)),
               MPFROM2SHORT(CMDSRC_OTHER, FALSE));
}

void handle(ULONG msg, MPARAM mp1, MPARAM mp2) {
  MainState& m = *g_main;
  switch (msg) {
    case UM_OPEN_WINDOW: {
      ULONG kind = LONGFROMMP(mp1), flags = LONGFROMMP(mp2);
      if (g_exiting.load()) {
        // The exit is under way: nothing more opens.
      } else if (kind > kControlWindow) {
        MessageBox::report(error_box, 28674, HWND_DESKTOP);
      } else if (m.pending_windows + m.window_count < kMaxWindows) {
        open_thread(kind, flags);
      } else if (m.pending_windows > 0) {
        m.deferred_opens.push_back({kind, flags});
      } else {
        const MessageBox box(0x5020);
        MessageBox::report(box, 28673, HWND_DESKTOP);
      }
      break;
    }
    case UM_WINDOW_FAILED:
    case UM_THREAD_FAILED:
      MessageBox::report(error_box, 28675, HWND_DESKTOP);
      if (msg == UM_THREAD_FAILED) --m.pending_windows;
      if (LONGFROMMP(mp1)) {
        m.exit_code = 1;
        WinPostQueueMsg(m.hmq, WM_QUIT, nullptr, nullptr);
      }
      run_deferred();
      break;
    case UM_WINDOW_CREATED: {
      auto* a = static_cast<WindowAnnouncement*>(PVOIDFROMMP(mp1));
      ++m.window_count;
      registry::add(a->tid, a->window, a->kind, a->flags, a->released);
      registry::title_long(a->tid, a->kind, m.hab);
      registry::title_short(a->tid, a->kind, m.hab);
      // A window that comes while files load is held like the others.
      if (m.operation_started && a->window->pause()) a->window->post_worker(QM_DISABLE);
      DosPostEventSem(a->registered);
      break;
    }
    case UM_WINDOW_READY: {
      auto* a = static_cast<WindowAnnouncement*>(PVOIDFROMMP(mp1));
      RegistrySlot s;
      // A window without a frame ends through its worker: the worker's end
      // ends the window thread's loop (for the Control window, the program).
      if (!a->window->frame_hwnd) a->window->post_worker(QM_QUIT);
      if (a->kind == kControlWindow) {
        if (a->window->frame_hwnd) {
          measure_labels(m.hab);
          // Graph windows' control class, once the Control window is up.
          volmRegister(m.hab, 0);
        }
      } else if (registry::find(a->tid, s)) {
        post_control(CM_WINDOW_LISTED, a->tid);
        BrowserWindow* c = g_control.load();
        if (m.pending_windows == 1 && (a->flags & kOpenHidden) && c && c->frame_hwnd &&
            WinIsWindowEnabled(c->frame_hwnd))
          WinSetWindowPos(c->frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER | SWP_SHOW | SWP_ACTIVATE);
        if (a->flags & kOpenShown) maybe_search(s);
      }
      --m.pending_windows;
      run_deferred();
      break;
    }
    case UM_WINDOW_CLOSING: {
      TID tid = LONGFROMMP(mp1);
      // A window the Control window never listed is let go at once.
      if (registry::change_control_state(tid, 1, 3) || !control_client() ||
          registry::kind(tid) == kControlWindow)
        release_window(tid);
      else
        post_control(CM_WINDOW_UNLISTED, tid);
      break;
    }
    case UM_WINDOW_GONE:
      release_window(LONGFROMMP(mp1));
      break;
    case UM_HISTORY_ADD: {
      auto* entry = static_cast<HistoryEntry*>(PVOIDFROMMP(mp1));
      if (entry) {
        history_add(*entry);
        delete entry;
      }
      for (const RegistrySlot& s : registry::slots())
        if (s.window) s.window->post_worker(QM_OBJECTS_CHANGED);
      break;
    }
    case UM_LOAD_FILES:
    case UM_UNLOAD_FILES: {
      auto* w = static_cast<BrowserWindow*>(PVOIDFROMMP(mp1));
      Operation op;
      op.load = msg == UM_LOAD_FILES;
      int count = op.load ? w->load_count : w->unload_count;
      for (int i = 0; i < count && i < kMaxFileEntries; ++i)
        op.paths.emplace_back(op.load ? w->load_list[i] : w->unload_list[i]);
      m.operations.push_back(std::move(op));
      advance_operations();
      break;
    }
    case UM_WINDOW_PAUSED:
      window_paused(LONGFROMMP(mp1));
      break;
    case UM_WINDOW_HIDDEN:
      // The flags change first: the Control window reads them when the
      // message reaches it, which may be at once.
      registry::set_open_flags(LONGFROMMP(mp1), kOpenHidden);
      post_control(CM_WINDOW_STATE, LONGFROMMP(mp1));
      break;
    case UM_WINDOW_SHOWN:
    case UM_WINDOW_MAXIMIZED: {
      TID tid = LONGFROMMP(mp1);
      RegistrySlot s;
      if (!registry::find(tid, s)) break;
      if (s.open_flags & kOpenHidden) maybe_search(s);
      registry::set_open_flags(tid, msg == UM_WINDOW_MAXIMIZED ? kOpenMaximized : kOpenShown);
      post_control(CM_WINDOW_STATE, tid);
      break;
    }
    case UM_HIDE_WINDOW:
    case UM_MAXIMIZE_WINDOW:
    case UM_SHOW_WINDOW: {
      BrowserWindow* w = registry::window(LONGFROMMP(mp1));
      if (!w || !w->frame_hwnd) break;
      if (msg == UM_HIDE_WINDOW)
        WinSetWindowPos(w->frame_hwnd, 0, 0, 0, 0, 0, SWP_HIDE);
      else if (msg == UM_MAXIMIZE_WINDOW)
        WinSetWindowPos(w->frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE | SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
      else
        WinSetWindowPos(w->frame_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE | SWP_SHOW | SWP_ZORDER);
      break;
    }
    case UM_ACTIVATE_CONTROL: {
      BrowserWindow* c = g_control.load();
      if (!c || !c->frame_hwnd) break;
      SWP swp = {};
      WinQueryWindowPos(c->frame_hwnd, &swp);
      ULONG fl = SWP_ACTIVATE | SWP_ZORDER | ((swp.fl & SWP_MINIMIZE) ? SWP_RESTORE : 0);
      WinSetWindowPos(c->frame_hwnd, HWND_TOP, 0, 0, 0, 0, fl);
      break;
    }
    case UM_EXIT:
      g_exiting = true;
      m.deferred_opens.clear();
      if (m.pending_windows > 0)
        m.exit_wanted = true;
      else
        disable_all_windows();
      break;
    case UM_CLOSE_WINDOW: {
      // To the client: a frame passes unknown messages to nobody.
      BrowserWindow* w = registry::window(LONGFROMMP(mp1));
      if (w && w->client_hwnd) WinPostMsg(w->client_hwnd, CM_CLOSE_YOURSELF, nullptr, nullptr);
      break;
    }
    case UM_STARTUP_DONE:
      // An exit confirmed while the start-up loaded: its windows never come,
      // and the program ends with the Control window.
      if (g_exiting.load()) break;
      post_main(UM_OPEN_WINDOW, MPFROMLONG(kListWindow), MPFROMLONG(kOpenHidden));
      post_main(UM_OPEN_WINDOW, MPFROMLONG(kTextWindow), MPFROMLONG(kOpenHidden));
      post_main(UM_OPEN_WINDOW, MPFROMLONG(kGraphWindow), MPFROMLONG(kOpenHidden));
      if (HWND client = control_client()) {
        bool help = m.command_line.help_at_start;
        m.command_line.help_at_start = false;
        WinPostMsg(client, help ? CM_STARTUP_HELP : CM_STARTUP_END, nullptr, nullptr);
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool post_main(ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND target = g_requests.load();
  return target && WinPostMsg(target, msg, mp1, mp2);
}

void post_main_quit() {
  if (HMQ q = g_main_queue.load()) WinPostQueueMsg(q, WM_QUIT, nullptr, nullptr);
}

std::uint32_t known_file_count() { return g_known_files.load(); }
void set_exiting() { g_exiting = true; }
bool exiting() { return g_exiting.load(); }
void set_known_file_count(std::uint32_t n) { g_known_files = n; }
void startup_ended() {
  if (HEV e = g_startup_ended.load()) DosPostEventSem(e);
}
void wait_for_startup() {
  if (HEV e = g_startup_ended.load()) DosWaitEventSem(e, SEM_INDEFINITE_WAIT);
}
BrowserWindow* control_window() { return g_control.load(); }
void set_control_window(BrowserWindow* window) {
  BrowserWindow* expected = nullptr;
  g_control.compare_exchange_strong(expected, window);
}
void clear_control_window(BrowserWindow* window) {
  BrowserWindow* expected = window;
  g_control.compare_exchange_strong(expected, nullptr);
}

void history_add(const HistoryEntry& entry) {
  {
    std::lock_guard<std::mutex> lk(g_history_lock);
    g_history.add(entry);
  }
}
void history_copy_to(QueryHistory& out) {
  std::lock_guard<std::mutex> lk(g_history_lock);
  out.copy_from(g_history);
}
bool history_empty() {
  std::lock_guard<std::mutex> lk(g_history_lock);
  return g_history.is_empty();
}
void history_clear() {
  std::lock_guard<std::mutex> lk(g_history_lock);
  g_history.clear();
}

const CommandLine& command_line() { return g_main ? g_main->command_line : g_empty_command_line; }
const LabelMetrics& label_metrics() { return g_metrics; }

void measure_labels(HAB hab) {
  HWND temp = WinCreateWindow(HWND_DESKTOP, WC_STATIC, reinterpret_cast<PCSZ>(""), SS_TEXT, 0, 0, 200, 200, 0,
                              HWND_TOP, 0, nullptr, nullptr);
  if (!temp) return;
  HPS ps = WinGetPS(temp);
  auto measure = [&](ULONG id, LONG& w, LONG& h) {
    char text[256] = {};
    if (WinLoadString(hab, 0, id, sizeof text, text) <= 0) return;
    RECTL r = {0, 0, 250, 100};
    WinDrawText(ps, -1, text, &r, 0, 0, DT_QUERYEXTENT | DT_VCENTER);
    w = std::max(w, r.xRight - r.xLeft);
    h = std::max(h, r.yTop - r.yBottom);
  };
  LabelMetrics lm;
  for (ULONG id : {8241u, 8242u, 8243u}) measure(id, lm.list_width, lm.list_height);
  lm.graph_width = lm.text_width = lm.list_width;
  lm.graph_height = lm.text_height = lm.list_height;
  for (ULONG id : {16608u, 16611u}) measure(id, lm.graph_width, lm.graph_height);
  measure(20722, lm.text_width, lm.text_height);
  WinReleasePS(ps);
  WinDestroyWindow(temp);
  g_metrics = lm;
}

int ktvl_main(int argc, char** argv) {
  MainState m;
  registry::clear();
  history_clear();
  g_control = nullptr;
  g_known_files = 0;
  g_exiting = false;
  m.hab = WinInitialize(0);
  m.hmq = WinCreateMsgQueue(m.hab, 100);
  if (!m.hmq) {
    MessageBox::report(error_box, 28675, HWND_DESKTOP);
    WinTerminate(m.hab);
    return 1;
  }
  g_main = &m;
  g_main_queue = m.hmq;
  HEV startup_event = 0;
  if (DosCreateEventSem(nullptr, &startup_event, 0, FALSE) == NO_ERROR) g_startup_ended = startup_event;
  show_startup_logo();
  CLASSINFO ci = {};
  if (WinQueryClassInfo(m.hab, WC_FRAME, &ci)) set_standard_frame_proc(ci.pfnWindowProc);
  parse_command_line(argc, argv, m.command_line);
  set_progress_factory(make_progress_window);
  QueryCursor cursor;
  m.cursor = &cursor;
  if (!m.requests.create(handle)) {
    MessageBox::report(error_box, 28675, HWND_DESKTOP);
    m.exit_code = 1;
  } else {
    g_requests = m.requests.hwnd();
    post_main(UM_OPEN_WINDOW, MPFROMLONG(kControlWindow), MPFROMLONG(0));
    QMSG q;
    while (WinGetMsg(m.hab, &q, 0, 0, 0)) WinDispatchMsg(m.hab, &q);
  }
  g_requests = 0;
  g_main_queue = 0;
  // Every window thread has ended or is ending: none outlives the program's entry.
  for (TID tid : m.threads) DosWaitThread(&tid, DCWW_WAIT);
  g_startup_ended = 0;
  if (startup_event) DosCloseEventSem(startup_event);
  m.requests.destroy();
  cursor.reset();
  end_startup();
  g_main = nullptr;
  WinDestroyMsgQueue(m.hmq);
  WinTerminate(m.hab);
  return m.exit_code;
}

}  // namespace browser
