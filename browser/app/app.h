// The browser program: the main thread that opens, registers, pauses and
// closes every window, the window registry, the window classes (Control and
// List), the logo and the start-up progress dialog.
//
// Threads. Every window has a window thread and a worker. Requests between
// threads are posted to an object window of the receiving thread (a
// RequestWindow), never to a bare queue: a message box's modal loop drops
// window-less posted messages, and an object window holds back what arrives
// while one of its requests runs, so nothing is lost or run out of turn.
// No thread waits for another by sleeping.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os2/os2.h"
#include "ui/ui.h"

namespace browser {

// The program's entry: runs the browser on the calling thread and returns
// the exit code.
int ktvl_main(int argc, char** argv);

// ---- Messages ----------------------------------------------------------------

// Requests of the main thread.
enum MainRequest : ULONG {
  UM_OPEN_WINDOW = 0x1000,
  UM_WINDOW_FAILED = 0x1001,
  UM_WINDOW_CREATED = 0x1002,
  UM_WINDOW_GONE = 0x1003,
  UM_HISTORY_ADD = 0x1004,
  UM_HISTORY_COPY = 0x1005,
  UM_LOAD_FILES = 0x1006,
  UM_UNLOAD_FILES = 0x1008,
  UM_WINDOW_READY = 0x1009,
  UM_WINDOW_CLOSING = 0x100A,
  UM_WINDOW_HIDDEN = 0x100B,
  UM_HIDE_WINDOW = 0x100C,
  UM_WINDOW_MAXIMIZED = 0x100D,
  UM_MAXIMIZE_WINDOW = 0x100E,
  UM_SHOW_WINDOW = 0x100F,
  UM_WINDOW_SHOWN = 0x1010,
  UM_ACTIVATE_CONTROL = 0x1011,
  UM_EXIT = 0x1012,
  UM_CLOSE_WINDOW = 0x1013,
  UM_THREAD_FAILED = 0x1014,
  UM_STARTUP_DONE = 0x1015,
  // A window the main thread asked to pause has finished its request (mp1 tid).
  UM_WINDOW_PAUSED = 0x1016,
};

// Requests of a worker.
enum WorkerRequest : ULONG {
  QM_SEARCH = 5376,
  QM_QUERY = 5377,
  QM_REDISPLAY = 5378,
  QM_RESET = 5379,
  QM_SORT = 5380,
  QM_FIND = 5381,
  QM_DISABLE = 5392,
  QM_OBJECTS_CHANGED = 5394,
  QM_SHUTDOWN = 5401,
  // End the worker once the requests before this one have run.
  QM_QUIT = 5402,
};

// Messages to a window's client.
enum ClientMessage : ULONG {
  CM_WINDOW_LISTED = 5120,   // Control: list the window of thread mp1
  CM_WINDOW_UNLISTED = 5121, // Control: take it off
  CM_WINDOW_STATE = 5122,    // Control: its visibility changed
  CM_STARTUP_HELP = 5123,
  CM_STARTUP_END = 5124,
  CM_CLOSE_YOURSELF = 5632,
  CM_FOCUS_CHILD = 5633,
  CM_HELP_PANEL = 5634,      // Control: show help panel mp1
  CM_START_WAITING = 5635,   // a request that waited its turn may start now
};

enum WindowKind : int { kGraphWindow = 0, kListWindow = 1, kTextWindow = 2, kControlWindow = 3 };
// The Text window's Reset command, and the second parameter that says the
// main thread resets every window after a load or unload.
constexpr USHORT kResetCommandText = 6559;
constexpr LONG kResetByShell = 1;

enum OpenFlags : ULONG { kOpenHidden = 1, kOpenMaximized = 2, kOpenShown = 4 };

inline constexpr int kMaxWindows = 19;
inline constexpr int kMaxFileEntries = 25;
inline constexpr int kPathEntrySize = 512;

// ---- Ordered request window ---------------------------------------------------

// An object window of the calling thread that runs the requests posted to it
// (messages from WM_USER on) one at a time, in the order they came.
class RequestWindow {
 public:
  using Handler = std::function<void(ULONG msg, MPARAM mp1, MPARAM mp2)>;
  RequestWindow() = default;
  RequestWindow(const RequestWindow&) = delete;
  RequestWindow& operator=(const RequestWindow&) = delete;
  ~RequestWindow() { destroy(); }

  bool create(Handler handler);
  void destroy();
  HWND hwnd() const { return hwnd_; }
  // Requests waiting behind the one that runs.
  std::size_t held() const { return held_.size(); }

 private:
  static MRESULT EXPENTRY proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  struct Request {
    ULONG msg;
    MPARAM mp1, mp2;
  };
  Handler handler_;
  HWND hwnd_ = 0;
  std::deque<Request> held_;
  bool running_ = false;
};

// ---- Window objects ------------------------------------------------------------

class BrowserWindow {
 public:
  BrowserWindow();
  virtual ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  virtual MRESULT on_command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual MRESULT on_control(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual MRESULT on_control_pointer(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  virtual MRESULT create_children(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual MRESULT on_mouse_move(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  virtual MRESULT on_size(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) = 0;
  virtual void confirm_exit();
  virtual void activate_control();
  virtual void open_window(ULONG command, ULONG flags);
  virtual void load_files();
  virtual void unload_files();
  virtual bool create_frame() = 0;
  virtual void disable_menu() = 0;
  virtual void enable_menu() = 0;
  virtual ULONG init_help(HWND app);
  virtual ULONG term_help();
  virtual ULONG help_index();
  virtual ULONG help_general();
  virtual ULONG help_keys();
  virtual ULONG help_using();
  virtual ULONG help_panel(ULONG panel);
  virtual ULONG show_tutorial();
  virtual ULONG show_product_information(HWND owner);

  // Runs a worker request on the worker thread (the kinds say what each does).
  virtual void on_request(ULONG msg, MPARAM mp1, MPARAM mp2) = 0;

  // Menu items on menu_hwnd, searched in submenus too.
  void disable_item(USHORT id);
  void enable_item(USHORT id);
  void set_item_enabled(USHORT id, bool enabled);
  bool toggle_check(USHORT id);
  bool item_checked(USHORT id) const;
  bool item_enabled(USHORT id) const;
  void set_item_checked(USHORT id, bool checked);

  // ---- The request hand-over, under one lock per window ----
  // Window thread: marks a request running unless one runs or the main thread
  // holds the window; the caller posts the request only on true.
  bool begin_request();
  // Window thread: as begin_request, and also refused while requests wait
  // their turn; a refused request's `start` then waits at the end of the
  // window's list (false), to start when the requests before it have run.
  bool begin_or_wait(ULONG msg, std::function<bool()>& start);
  // Window thread: the first waiting request, marked running, when the window
  // is free (no request runs, the main thread does not hold it).
  bool take_waiting(ULONG& msg, std::function<bool()>& start);
  // Worker: the request ends; a pause the main thread asked for meanwhile
  // takes effect now and the main thread is told. A request that waits is
  // then started on the window thread (CM_START_WAITING to the client).
  void end_request();
  // Main thread: holds the window (true at once when nothing runs; otherwise
  // when the running request ends, with UM_WINDOW_PAUSED).
  bool pause();
  // Main thread: lets the window go; true when it was held. A reset request is
  // then marked running on the window's behalf (waiting requests follow it);
  // otherwise a waiting request starts.
  bool resume(bool reset_running);
  // A request runs or the main thread holds the window; not while the
  // worker shows a message box in the middle of its request (box_shown).
  bool busy() const;
  bool paused() const;
  // Worker: while the object lives, the window does not count as busy (the
  // pointer and the window's commands are the user's while a box the worker
  // shows is up); the request still counts as running for everything else.
  class BoxShown {
   public:
    explicit BoxShown(BrowserWindow& w);
    ~BoxShown();
    BoxShown(const BoxShown&) = delete;
    BoxShown& operator=(const BoxShown&) = delete;

   private:
    BrowserWindow& w_;
  };

  // Window thread: while the object lives, a question about what the user
  // has (unsaved edits, a file to replace) or a Save As is up. The window is
  // held as by a running request: the main thread's hold waits for it, and
  // a request made meanwhile waits its turn. At its end the messages
  // deferred meanwhile go to the client, in the order they came.
  class Asking {
   public:
    explicit Asking(BrowserWindow& w);
    ~Asking();
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

   private:
    BrowserWindow& w_;
  };
  bool asking() const;
  // Window thread: while the user is being asked, keeps a client message that
  // the question's modal loop serves (a close) for its end (true); false
  // when nobody is being asked.
  bool defer_while_asking(ULONG msg, MPARAM mp1, MPARAM mp2);
  // Closes, as Cancel, the dialogs the window has up: those its dialog
  // procedures report and every other window its frame owns.
  void close_dialogs();

  // Posts a request to the worker (false when it has none).
  bool post_worker(ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr) const;

  // The dialogs the window has up, whatever owns them (the frame, the
  // client, the editor): their procedures say so as each starts and goes.
  // The main thread closes them after a load or unload.
  void dialog_opened(HWND dlg);
  void dialog_closed(HWND dlg);
  std::vector<HWND> open_dialogs() const;

  QueryCursor query;
  HAB window_hab = 0;
  HAB worker_hab = 0;
  TID window_tid = 0;
  TID worker_tid = 0;
  // The main thread reads the frame and client while the window thread makes
  // or destroys them.
  std::atomic<HWND> frame_hwnd{0};
  HWND menu_hwnd = 0;
  std::atomic<HWND> client_hwnd{0};
  HWND help_instance = 0;
  HMQ window_queue = 0;
  HMQ worker_queue = 0;
  std::atomic<HWND> worker_requests{0};
  std::atomic<bool> worker_ready{false};
  int kind = kListWindow;

  char unload_list[kMaxFileEntries][kPathEntrySize] = {};
  int unload_count = 0;
  char load_list[kMaxFileEntries][kPathEntrySize] = {};
  int load_count = 0;

 private:
  // Posts CM_START_WAITING to the client when a request waits.
  void start_waiting_later(bool waiting);

  mutable std::mutex state_lock_;
  bool running_ = false;
  bool paused_ = false;
  bool pause_wanted_ = false;
  int boxes_shown_ = 0;
  int asking_ = 0;
  struct DeferredMessage {
    ULONG msg;
    MPARAM mp1, mp2;
  };
  std::vector<DeferredMessage> deferred_;  // window thread only
  std::deque<std::pair<ULONG, std::function<bool()>>> waiting_;
  std::vector<HWND> dialogs_;
};

class QueryWindow : public BrowserWindow {
 public:
  // Save As: true once the text or rows are written to the file chosen.
  virtual bool save_contents() = 0;
  virtual void reset() = 0;
  // Window thread, as request `msg` starts (it is marked running): what the
  // window does before the work goes to the worker (the menu disabled, ...).
  virtual void begin_operation(ULONG msg) = 0;
  // As request `msg` ends: the menu enabled again, the request's end. The
  // worker calls it after the work; the window thread for a request that
  // found nothing to do.
  virtual void end_operation(ULONG msg) = 0;
  virtual int run_search() = 0;
  virtual void show_results() = 0;
  virtual int write_contents(const std::string& path) = 0;
  virtual void set_object_kind(const char* kind_text) = 0;
  virtual void layout_children(LONG cx, LONG cy) = 0;
  // WM_SIZE: the children are laid out for the new size.
  MRESULT on_size(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) override;
  // The child that takes the focus when the window is activated.
  virtual HWND main_child() const = 0;
  // Forgets the children's handles once the frame that held them is gone.
  virtual void forget_children() = 0;
  // The status rows in order: each row's label, field (or control) and the
  // Status menu item that shows it, which also names the row's help panel.
  struct StatusRow {
    HWND label;
    HWND field;
    USHORT item;
  };
  virtual std::vector<StatusRow> status_rows() const = 0;
  // The rows of parallel arrays of labels, fields and items.
  template <std::size_t N>
  static std::vector<StatusRow> rows_of(const HWND (&labels)[N], const HWND (&fields)[N], const USHORT (&items)[N]) {
    std::vector<StatusRow> rows;
    for (std::size_t i = 0; i < N; ++i) rows.push_back({labels[i], fields[i], items[i]});
    return rows;
  }

  // Registers `cls`, makes the frame (the flags every query window has plus
  // `extra_flags`, resources `resource_id`, hidden when opened so), its
  // children through create_children, and lays them out. On failure nothing
  // is left and the result is false.
  bool create_query_frame(const char* cls, PFNWP client_proc, ULONG extra_flags, ULONG resource_id);
  // Destroys the frame, if any, and forgets every handle under it.
  void destroy_frame();
  // CM_FOCUS_CHILD: the main child takes the focus from the client, or a
  // dialog the frame owns takes it while the frame is disabled.
  void focus_main_child(HWND client);
  // Tab (forward) or Back-tab over `ring`, the shown status fields with the
  // main child last: from a window outside it Tab goes to the first and
  // Back-tab to the last.
  static void cycle_focus(const std::vector<HWND>& ring, bool forward);
  // The shown status rows' fields, the main child last.
  std::vector<HWND> focus_ring() const;
  // A client's WM_CHAR: a pressed Tab or Back-tab cycles over focus_ring
  // (true); anything else is left to the caller (false).
  bool tab_key(MPARAM mp1, MPARAM mp2);
  // What every query window's client does with a message it does not treat
  // itself: creation, size (once the main child exists), activation (the
  // main child takes the focus), commands, controls, the pointer, Tab keys,
  // the keys help, the close request (the worker ends after `closing`), the
  // focus hand-over; the rest goes to the default procedure.
  MRESULT client_message(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  // Runs before the worker is asked to end when the client closes.
  virtual void closing() {}
  // The menu items' states set again from the window's state.
  void refresh_menu();
  // Lays the children out again for the client's size.
  void relayout();
  // A status row's item: its check mark flips and the window is laid out again.
  void status_toggle(USHORT item);
  // The View > Status commands: a row's item, All (`all`) or None (`none`);
  // then the menu is refreshed and the main child takes the focus. False for
  // any other command.
  bool status_command(USHORT cmd, USHORT all, USHORT none);
  // The Help menu's commands from Help index (`index`) on: index, general
  // help, using help, tutorial, product information. False for any other.
  bool help_command(USHORT cmd, USHORT index);
  // A status row's label (string `string`) and read-only field, blue on pale
  // grey, made in `parent` and owned by `owner`; 0 on failure.
  HWND create_status_label(HWND parent, HWND owner, USHORT id, ULONG string);
  HWND create_status_field(HWND parent, HWND owner, USHORT id);
  // Both of a row: false when either could not be made.
  bool create_status_row(HWND parent, HWND owner, USHORT label_id, ULONG string, USHORT field_id, HWND& label,
                         HWND& field);
  // The rows of parallel arrays, made in and owned by `client`.
  template <std::size_t N>
  bool create_status_rows(HWND client, const USHORT (&label_ids)[N], const ULONG (&strings)[N],
                          const USHORT (&field_ids)[N], HWND (&labels)[N], HWND (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i)
      if (!create_status_row(client, client, label_ids[i], strings[i], field_ids[i], labels[i], fields[i])) return false;
    return true;
  }
  // Puts a status row's label (label_w wide) and field (field_w wide) at
  // (x, y), row_h high, above their siblings when `on_top`; a row not shown
  // shrinks to nothing.
  static void place_status_row(HWND label, HWND field, bool shown, LONG x, LONG y, LONG label_w, LONG field_w,
                               LONG row_h, bool on_top = false);
  // The shown status rows stacked at the top of a cx by cy client, row_h
  // high with labels label_w wide, the last row's field `last_cut` narrower,
  // and the main child filling the rest below them. The y of each row, -1
  // for a row not shown.
  std::vector<LONG> stack_status_rows(LONG cx, LONG cy, LONG row_h, LONG label_w, LONG last_cut = 0);
  // Fills a query dialog's Objects box from history_copy ("name - kind"), the
  // first row selected and kept as objects_text.
  void fill_objects_box(HWND dlg, USHORT box);
  // Item `index` of the Objects box chosen: history_pos, dialog_object_id,
  // the object kind (tree and scope base) and objects_text follow it.
  void take_history_choice(HWND dlg, USHORT box, LONG index);

  QueryHistory history_copy;
  ULONG open_flags = 0;  // kOpenHidden, kOpenMaximized, kOpenShown

  // The query the window shows: the object (for Query Object) and the
  // string ids of kind, scope, category and attribute.
  std::string object_id;
  std::string object_text;
  bool has_object = false;
  int object_kind_id = 0;  // the kind set_object_kind chose last
  int query_kind = 0;
  std::atomic<int> query_scope{0};  // 0 while the window shows no query; the main thread reads it
  int query_category = 0;
  int query_attribute = 0;

  // A request of the window (a search, a query, Find, Sort, Reset, ...), on
  // the window thread. Once the request is marked running and begin_operation
  // has run, `start` makes the user's choices the window's state and posts
  // the work to the worker (true), or finds nothing to do (false: the request
  // ends at once). A request made while another runs, or while the main
  // thread holds the window, waits its turn and starts, in the order made,
  // when the window is free: none is dropped. The choices a dialog made are
  // kept in `start`, so a request that waits is carried out as chosen.
  void request(ULONG msg, std::function<bool()> start);
  // The request that posts `msg` (with `mp1`) to the worker.
  void post_request(ULONG msg, MPARAM mp1 = nullptr);
  // CM_START_WAITING: the first waiting request starts if the window is free.
  void start_waiting();

  // What a query dialog chose, taken when the dialog ends and made the
  // window's query when its request starts.
  struct QueryChoice {
    int scope = 0, category = 0, attribute = 0;
    // Query Object: the chosen history entry and its line of the Objects box.
    std::string object_id, objects_text, name, kind;
    int kind_id = 0;
  };
  QueryChoice dialog_choice() const;

  // Loads query dialog `id` owned by the client (28675 when it cannot).
  HWND load_dialog(PFNWP proc, USHORT id);
  // Query Object's start: the window's copy of the history, its first
  // object chosen; false when the history is empty.
  bool begin_query_object();
  // A dialog's choices become the query: a search (no object), or the
  // chosen object, which also becomes the history's most recent entry.
  void take_search_choice(const QueryChoice& choice);
  // The Query field of every query window: the scope's text (nothing when
  // no query was made), then "/" and the category's and the attribute's
  // texts when they are above the window's "<None>" ids.
  void show_query_field(HWND field) const;
  void take_object_choice(const QueryChoice& choice);

  // State of the query dialogs (Search Database, Query Object, Find) that
  // query_dialog_proc and find_dialog_proc work on; each window sets its
  // string bases and Find template id when it is made.
  USHORT dialog_id = 0;
  USHORT find_dialog_id = 0;
  int filter_level = 0;
  std::uint32_t shown_mask = 0;
  const FilterTree* tree = nullptr;
  int scope_base = 0;
  int category_base = 0;
  int attribute_base = 0;
  int scope_id = 0, category_id = 0, attribute_id = 0;
  int scope_pos = 0, category_pos = 0, attribute_pos = 0;
  int history_pos = 0;
  std::string dialog_object_id;
  std::string objects_text;
  std::string find_text;
  bool find_case = true;
  bool find_wrap = true;

  // Save As: the file dialog `dialog` starting at `initial`, the question
  // whether to replace an existing file, then write_contents. A failed write
  // or Cancel at the question opens the dialog again, at once: nothing else
  // of the window runs between. True once the file is written; false when
  // the user ended the Save As without a file written.
  bool save_as(USHORT dialog, const std::string& initial);
  // Writes `path` through a temporary file beside it, made under a name
  // nobody holds, that `write` fills and that replaces `path` only when
  // every write and the close succeeded; on failure only the files this
  // call created are removed. Reports the error
  // and returns 1 on failure, 0 on success.
  int write_through_temp(const std::string& path, const std::function<bool(HFILE)>& write);
  std::string save_path;
  bool saved_ok = false;
};

// The query dialogs shared by the Graph and List windows, and the Find
// dialog of every query window (at its find_dialog_id); both work on the
// registry's current QueryWindow.
MRESULT EXPENTRY query_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY find_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// What every dialog of a window does alike, called first by its procedure:
// the window knows it while it is up (WM_INITDLG to WM_DESTROY), and Esc
// (DID_CANCEL), the system menu's Close and the main thread's close
// (WM_CLOSE) end it as its button `cancel` does, at once. True when the
// message is taken; a DID_CANCEL command is turned into `cancel` in mp1.
bool dialog_common(BrowserWindow& w, HWND dlg, ULONG msg, MPARAM& mp1, USHORT cancel);

// Subclass procedures of the dialogs' lists. filter_list_key_proc swallows
// Ctrl+/ and Ctrl+\ and makes a typed character's selection notify;
// filter_list_enter_proc also gives Enter to the dialog (its default button);
// objects_box_key_proc turns Enter into CBN_ENTER to the dialog;
// unload_list_dblclk_proc leaves a double-clicked item selected. The
// subclass_* calls install one and keep the standard procedure.
MRESULT EXPENTRY filter_list_key_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY filter_list_enter_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY objects_box_key_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY unload_list_dblclk_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void subclass_list(HWND list, PFNWP proc);
void subclass_combo(HWND combo, PFNWP proc);
// WM_HELP in a dialog: the window's help instance serves the dialog; from its
// Help push button `button` the window shows `panel` (true), anything else
// is left to the help manager (false).
bool dialog_help(BrowserWindow& w, HWND dlg, MPARAM mp1, MPARAM mp2, USHORT button, ULONG panel);
// The standard file dialog's Help button (267) or the help manager's message
// 558: the window shows `panel` (true).
bool file_dialog_help(BrowserWindow& w, ULONG msg, MPARAM mp1, ULONG panel);
// Runs a window's goal through its cursor. A goal that could not be built
// (empty) or read (101) leaves the cursor without rows, never with the rows
// of the goal before it.
int execute_or_empty(QueryCursor& cursor, const std::string& goal, const char* display_pattern,
                     const char* sort_pattern = nullptr);

// Where a dialog goes against its owner frame: centred on it, its left edge
// at the owner's middle (vertically centred), or its left edge a quarter in
// and its middle at the owner's bottom edge. x and y are then raised to 0 when
// negative and lowered to the screen size less the dialog's size less 10.
enum class Placement { centre, mid, quarter };
POINTL dialog_position(const SWP& owner, const SWP& dialog, LONG screen_cx, LONG screen_cy, Placement how);
// Moves `dialog` there (positions from WinQueryWindowPos; no owner: the screen).
void place_dialog(HWND owner, HWND dialog, Placement how);

// The text the windows show for nothing (string 8244).
const char* none_text();

// The frame procedure of Graph, List and Text frames: tells the main thread
// when the frame is hidden, shown or maximized.
MRESULT EXPENTRY frame_subclass_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Gives the focus to the first top-level window the frame owns (a dialog it
// has up), if any.
void focus_owned_window(HWND frame);
// The standard frame procedure frame_subclass_proc passes messages on to.
void set_standard_frame_proc(PFNWP proc);

// ---- Registry ------------------------------------------------------------------

struct WindowAnnouncement {
  TID tid = 0;
  BrowserWindow* window = nullptr;
  int kind = 0;
  ULONG flags = 0;
  HEV registered = 0;  // posted once the main thread has registered and titled it
  HEV released = 0;    // posted once the main thread has let go of the window
};

struct RegistrySlot {
  bool in_use = false;
  TID tid = 0;
  BrowserWindow* window = nullptr;
  int kind = 0;
  ULONG record_1 = 0;
  ULONG record_2 = 0;
  int control_state = 0;  // 1 registered, 2 listed by the Control window, 3 taken off
  std::string long_title;
  std::string short_title;
  bool long_title_set = false;
  bool short_title_set = false;
  ULONG open_flags = 0;
  HEV released = 0;
};

// Every reader and writer goes through these; each takes the registry's lock.
namespace registry {
bool add(TID tid, BrowserWindow* window, int kind, ULONG flags, HEV released);
void remove(TID tid);
bool find(TID tid, RegistrySlot& out);  // a copy of the slot
std::vector<RegistrySlot> slots();      // copies of the slots in use
bool ready(TID tid);
TID current_tid();
BrowserWindow* window(TID tid);
BrowserWindow* current_window();
int kind(TID tid);
ULONG open_flags(TID tid);
void set_open_flags(TID tid, ULONG flags);
int control_state(TID tid);
void set_control_state(TID tid, int state);
// Sets state `to` only when the slot is in state `from`; false otherwise.
bool change_control_state(TID tid, int from, int to);
ULONG record_1(TID tid);
ULONG record_2(TID tid);
void set_records(TID tid, ULONG r1, ULONG r2);
std::string short_title(TID tid);
std::string long_title(TID tid);
void title_long(TID tid, int kind, HAB hab);
void title_short(TID tid, int kind, HAB hab);
void focus_window(TID tid);
// Forgets everything, window numbers included (a new run of the program).
void clear();
}  // namespace registry

// ---- Main thread ---------------------------------------------------------------

// Posts a request to the main thread (false when it is gone).
bool post_main(ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr);
// Ends the main thread's loop (the Control window's end).
void post_main_quit();
// The browser files the database holds, as last learned.
std::uint32_t known_file_count();
void set_known_file_count(std::uint32_t n);
// The start-up load has ended and its file count is known (the Control
// window's worker says so); a window thread waits for it before it announces
// its window.
void startup_ended();
void wait_for_startup();
// The user confirmed the exit (set before UM_EXIT is posted, and by the
// main thread at UM_EXIT). From then on the browser opens nothing of its own
// accord: no window (a request to open one, the start-up's windows, a
// request held at the window limit), no search a new window would ask for,
// no Load dialog. The windows that are already coming come and close.
void set_exiting();
bool exiting();
// The Control window's object, once its thread has made it.
BrowserWindow* control_window();
void set_control_window(BrowserWindow* window);
void clear_control_window(BrowserWindow* window);
// The program's shared query history (the entries the windows copied to it).
void history_add(const HistoryEntry& entry);
void history_copy_to(QueryHistory& out);
bool history_empty();
void history_clear();
// The command line as read at start.
const CommandLine& command_line();

// Label metrics measure_labels kept.
struct LabelMetrics {
  LONG list_width = 0, list_height = 0;
  LONG graph_width = 0, graph_height = 0;
  LONG text_width = 0, text_height = 0;
};
const LabelMetrics& label_metrics();
void measure_labels(HAB hab);

// ---- Window threads ----------------------------------------------------------------

// The thread procedures UM_OPEN_WINDOW starts (argument: the open flags).
void control_thread(ULONG_PTR flags);
void list_thread(ULONG_PTR flags);
void graph_thread(ULONG_PTR flags);

// The protocol every window thread follows towards the main thread: queue,
// worker, registration, frame, message loop, end. False when the thread
// could not start (UM_THREAD_FAILED posted).
struct WindowThreadHooks {
  LONG queue_size = 40;
  // Runs after the frame exists and before UM_WINDOW_READY.
  std::function<void(BrowserWindow&)> after_frame;
  // Sees each message of the loop first; true when it is consumed.
  std::function<bool(BrowserWindow&, QMSG&)> filter;
  // Runs when the thread's loop has ended and its window is let go.
  std::function<void(BrowserWindow&, bool frame_made)> at_end;
};
void run_window_thread(BrowserWindow& window, int kind, ULONG flags, const WindowThreadHooks& hooks);
// run_window_thread for a Graph, List or Text window: `after_frame` runs once
// its frame exists, then a frame not opened hidden is activated; commands
// posted to the thread go to the client; help on a status field shows the
// field's panel; the help window's end ends the help instance.
void run_query_window_thread(QueryWindow& window, int kind, ULONG flags,
                             const std::function<void(QueryWindow&)>& after_frame = {});

// ---- Logo, product information, progress ---------------------------------------------

// Registers ZEQlogo, shows dialog 4306 for the profile's logo time and sets
// system_level.
void show_startup_logo();
int system_level();
// 2 when (major, minor) is at least (20, 10), else 1.
int system_level_of(ULONG major, ULONG minor);
MRESULT EXPENTRY product_info_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY logo_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The start-up's progress and statistics in dialog 4316 (mode 1) or 4326
// (mode 2).
class ProgressWindow final : public ProgressDialog {
 public:
  explicit ProgressWindow(int mode);
  ~ProgressWindow() override;
  void add_line(ULONG id, std::initializer_list<MessageArg> args) override;
  void add_statistic(ULONG id, long value) override;
  int wait() override;
  HWND dialog() const { return dialog_; }

 protected:
  void emit(const std::string&) override {}

 private:
  HWND dialog_ = 0;
};
ProgressDialog* make_progress_window(int mode);

}  // namespace browser
