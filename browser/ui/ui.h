// The browser's user-interface core below the windows: the command line, the
// message boxes, the query layer (engine lock, query cursor, result and
// display tables), the start-up load and the query history.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "os2/os2.h"
#include "prolog/streams.h"
#include "tvlload/loader.h"
#include "util/stopwatch.h"

namespace browser {

// ---- Messages -------------------------------------------------------------

// String-table ids of the messages shown here.
enum MessageId : ULONG {
  kMsgInvalidOption = 28672,
  kMsgInvalidFactOption = 28676,
  kMsgInvalidVerbosity = 28677,
  kMsgInvalidScope = 28678,
  kMsgInvalidSwitch = 28679,
  kMsgRuleFileMissing = 28780,
  kMsgReadingDatabase = 28781,
  kMsgIllegalRule = 28782,
  kMsgCorruptedRuleFile = 28783,
  kMsgFileLoaded = 28784,
  kMsgReadingFile = 28785,
  kMsgBrowserFileNotFound = 28786,
  kMsgStatisticsFirst = 28790,  // 28790..28820, one per fact counter
  kMsgStatisticsLast = 28820,
  kMsgSearchPathError = 28821,
  kMsgNothingLoaded = 28822,
  kMsgLoaderRefusedOptions = 28825,
  kMsgBadVarIndex = 28826,
  kMsgBadValueIndex = 28827,
  kMsgFindFirstError = 29672,
  kMsgFindNextError = 29673,
  kMsgFindCloseError = 29674,
  kMsgQueryCurrentDirError = 29676,
  kMsgRequestMutexError = 29677,
  kMsgReleaseMutexError = 29678,
  kMsgCreateMutexError = 29679,
  kMsgTooManyIncludeDirs = 29772,
  kMsgTooManyHeaderFiles = 29773,
  kMsgTooManySourceDirs = 29776,
  kMsgTooManyBrowserFiles = 29777,
  kMsgPathTooLong = 29778,
  kMsgQuoteInPath = 29779,
  kMsgIncludeDirMissing = 29872,
  kMsgHeaderFileMissing = 29873,
  kMsgSourceDirMissing = 29874,
  kCaptionError = 30672,
  kCaptionWarning = 30673,
  kCaptionInfo = 30676,
};

// One insertion of a message: a text or a number; a template's %s, %d and %ld
// take either (a number for %s is written in decimal, a text for %d as it is).
class MessageArg {
 public:
  MessageArg(const char* text) : text_(text ? text : ""), is_text_(true) {}
  MessageArg(const std::string& text) : text_(text), is_text_(true) {}
  MessageArg(long number) : number_(number) {}
  MessageArg(int number) : number_(number) {}
  MessageArg(unsigned long number) : number_(static_cast<long>(number)) {}
  MessageArg(unsigned number) : number_(static_cast<long>(number)) {}
  bool is_text() const { return is_text_; }
  const std::string& text() const { return text_; }
  long number() const { return number_; }

 private:
  std::string text_;
  long number_ = 0;
  bool is_text_ = false;
};

// A text argument of a message longer than this shows its beginning and its
// end around "...": a path the platform takes shows whole, and no argument
// pushes the template's own words (the reason) out of the box.
inline constexpr std::size_t kMessageArgumentShown = 300;
// printf-style formatting of a message template with exactly the arguments
// given: conversions beyond them insert nothing; the template's text always
// shows whole, a text argument shortened to kMessageArgumentShown characters.
std::string format_message(const std::string& templ, std::initializer_list<MessageArg> args);

class MessageBox {
 public:
  explicit MessageBox(ULONG style) : style_(style) {}
  virtual ~MessageBox() = default;
  // WinMessageBox(HWND_DESKTOP, owner, text, caption, 0, style); the result's low 16 bits.
  virtual ULONG show(HWND owner, const char* text, const char* caption, ULONG window_id, ULONG style) const;
  ULONG style() const { return style_; }

  // Loads string `id`, formats it with the arguments, picks caption and alarm
  // from the icon and shows the box. The button id, or 0xFFFF when the string
  // or caption cannot be loaded (no box then).
  static ULONG report(const MessageBox& box, ULONG id, HWND owner, std::initializer_list<MessageArg> args = {});

  // Test tools watch every box that report shows.
  using Observer = void (*)(ULONG id, const std::string& text, const std::string& caption, ULONG style);
  static void set_observer(Observer observer);

 protected:
  ULONG style_;
};

// A box with a Help button that opens the help panel named by the message id.
class HelpMessageBox : public MessageBox {
 public:
  explicit HelpMessageBox(ULONG style) : MessageBox(style | 0x6000) {}
  ULONG show(HWND owner, const char* text, const char* caption, ULONG window_id, ULONG style) const override;
};

extern const MessageBox warning_box;
extern const MessageBox error_box;
extern const MessageBox info_box;
extern const HelpMessageBox help_warning_box;
extern const HelpMessageBox help_error_box;
extern const HelpMessageBox help_info_box;

// The anchor block a help box uses when its owner is the desktop, and the
// panel opener that Help in a box calls (the Control window sets both).
void set_help_target(HAB hab, void (*open_panel)(ULONG panel));
BOOL EXPENTRY message_help_hook(HAB anchor, SHORT mode, USHORT topic, USHORT subtopic, PRECTL rectangle);

// Shows the loader's messages in the browser's boxes.
class LoaderMessageBoxes final : public tvl::LoaderMessages {
 public:
  void report(tvl::Box box, int message_id, const std::string& insert) override;
};
LoaderMessageBoxes& loader_message_boxes();

// ---- Command line ----------------------------------------------------------

inline constexpr std::size_t kMaxListEntries = 100;

struct LoadOptions {
  tvl::LoadOptions facts;  // scope, switches and the /X header files
  std::string scope_text;  // owns the text facts.scope points at
  int verbosity = 0;
  std::vector<std::string> include_dirs;
  std::vector<std::string> browser_files;

  LoadOptions() = default;
  LoadOptions(const LoadOptions& other) { *this = other; }
  LoadOptions& operator=(const LoadOptions& other);
};

struct CommandLine {
  LoadOptions options;
  std::vector<std::string> source_dirs;
  bool help_at_start = false;
  std::uint32_t loaded_file_count = 0;
};

// Where the parser meets the system; tests replace it.
struct CommandLineEnvironment {
  // The current directory (absolute), or an OS/2 return code.
  APIRET (*current_dir)(std::string& dir);
  // True when the name is an existing file or directory.
  bool (*exists)(const char* name);
  // The longest path an entry may hold.
  std::size_t (*max_path)();
  // The letter of the current drive when the current directory lies on a
  // drive (0 otherwise); null: no drives.
  char (*current_drive)() = nullptr;
  // The full name of a name with a drive letter, or an OS/2 return code
  // (the drive is not known); null: no drives.
  APIRET (*drive_full_name)(const std::string& name, std::string& out) = nullptr;
};
const CommandLineEnvironment& system_environment();

// Reads argv[1..argc-1] into `out`, showing each refused argument's message;
// returns 0.
int parse_command_line(int argc, const char* const* argv, CommandLine& out,
                       const CommandLineEnvironment& env = system_environment());

// Completes a '.' or '..' form against the current directory and folds the
// '.' and '..' components out. False (message shown, path unchanged) when the
// current directory cannot be read.
bool absolutize_argument(std::string& path, const CommandLineEnvironment& env = system_environment());
// Removes '.' and '..' components ('\' or '/' separate; never above the first
// component) and a trailing separator.
void fold_path(std::string& path);

// ---- Query layer -----------------------------------------------------------

// Result codes of run_goal and execute.
enum QueryStatus : int { kRan = 0, kNoGoal = 101, kBadPattern = 102, kEngineError = 103 };

// The process-wide engine lock and query count; created by startup_load.
// False with the return code when a mutex cannot be created.
APIRET create_engine_locks();
void close_engine_locks();
void engine_lock();
void engine_unlock();
std::uint32_t running_queries();

class ResultTable {
 public:
  explicit ResultTable(const std::string& goal_text);
  ResultTable(const ResultTable&) = delete;
  ResultTable& operator=(const ResultTable&) = delete;

  char* alloc_var_body(int column, std::size_t size);
  char* alloc_value_body(int row, int column, std::size_t size);
  // Makes row `row` (and any before it) exist, with empty cells.
  bool reserve_row(int row);

  const std::string& goal_text() const { return goal_text_; }
  int column_count() const { return column_count_; }
  int column_capacity() const { return column_capacity_; }
  int row_count() const { return row_count_; }
  int row_capacity() const { return row_capacity_; }
  const char* column_name(int column) const;
  const char* cell(int row, int column) const;
  char** row(int r) const { return rows_[r]; }

  std::uint64_t serial = 0;
  std::string sort_pattern;  // the display pattern the rows were last sorted by
  bool sort_pattern_set = false;
  int sort_order = 0;
  // Sorts the rows by the columns the pattern names (0, or kBadPattern).
  int sort(const char* pattern, int order);

 private:
  void* take(std::size_t n);
  void grow_columns(int index);
  void grow_rows(int index);
  bool store_rows(std::size_t count);
  MemoryArena arena_;
  std::string goal_text_;
  int column_count_ = 0;
  int column_capacity_ = 8;
  char** column_names_;
  int row_count_ = 0;
  int row_capacity_ = 128;
  // The row array lives outside the arena and doubles as it fills, while the
  // capacity reported grows in steps of 512: the arena would keep every
  // outgrown array to the end of the table.
  std::vector<char**> row_store_;
  char*** rows_ = nullptr;
};

// The widest field a display pattern's %lN or %rN gives: a larger N is taken
// as this.
inline constexpr int kMaxDisplayWidth = 100000;

struct DisplayItem {
  enum Kind : std::uint8_t { column = 0, literal = 1, row_number = 2, row_total = 3 };
  Kind kind;
  std::string text;
  int width = 0;
  int column_index = -1;
  char justify = ' ';  // 'l', 'r' or ' '
};

struct DisplayTable {
  int status = 0;
  std::vector<DisplayItem> items;
  std::size_t item_capacity = 16;  // grows in steps of 16
};

// Parses a display pattern against column names; a null pattern gives status
// 0 and no items.
DisplayTable pd_format(const char* pattern, int column_count, const char* const* column_names);
// Writes a row of `cells` cells (none when `row` is null) through the display
// table; a column item beyond the row writes nothing.
void format_display_row(const DisplayTable& display, prolog::OutStream& out, const char* const* row, int cells,
                        long number, long total);

class QueryCursor {
 public:
  explicit QueryCursor(int cache_size = 0);
  virtual void unused() {}
  virtual ~QueryCursor();
  QueryCursor(const QueryCursor&) = delete;
  QueryCursor& operator=(const QueryCursor&) = delete;

  int run_goal(const char* goal_text, int row_limit, const char* sort_pattern, int sort_order, bool use_cache);
  int execute(const char* goal_text, const char* display_pattern, int row_limit = 0,
              const char* sort_pattern = nullptr, int sort_order = 0, bool use_cache = false);
  int print(const char* goal_text, prolog::OutStream& out, const char* display_pattern, int row_limit = 0,
            const char* sort_pattern = nullptr, int sort_order = 0);

  int rewind();
  int seek(int n);
  int next();
  int row_count() const;
  const char* column(int index) const;
  const char* value(const char* name) const;
  const char* cell(int row, int column) const;
  int column_index(const char* name) const;
  const char* column_name(int index) const;
  int sort(const char* pattern, int order);
  int format_row(prolog::OutStream& out) const;
  void reset();
  void clear_cache();
  ResultTable* find_cached(const std::string& goal_text);
  void cache_table(ResultTable* table);

  int current_row() const { return current_row_; }
  const ResultTable* current_table() const { return current_; }
  const DisplayTable* display_table() const { return display_; }
  ResultTable* cache_slot(int i) const { return cache_[i]; }
  int cache_size() const { return static_cast<int>(cache_.size()); }

  bool report_progress = false;
  bool report_timing = false;
  prolog::OutStream* engine_out = nullptr;
  prolog::OutStream* engine_err = nullptr;
  Stopwatch stopwatch{""};

 private:
  ResultTable* current_ = nullptr;
  ResultTable* own_ = nullptr;
  DisplayTable* display_ = nullptr;
  int current_row_ = -1;
  std::vector<ResultTable*> cache_;
};

// The engine section around one cursor: the lock, the engine's streams saved
// and the cursor's put in their place, a cleared error flag; end puts the
// saved streams back and returns bit 0 set when an error was raised.
void engine_begin(QueryCursor& cursor, prolog::OutStream*& saved_out, prolog::OutStream*& saved_err);
int engine_end(prolog::OutStream* out, prolog::OutStream* err);

// ---- Start-up load -----------------------------------------------------------

// The start-up's progress and statistics lines (its dialogs come with the
// windows); mode 0 shows nothing.
class ProgressDialog {
 public:
  explicit ProgressDialog(int mode) : mode_(mode) {}
  virtual ~ProgressDialog() = default;
  virtual void add_line(ULONG id, std::initializer_list<MessageArg> args);
  virtual void add_statistic(ULONG id, long value);
  virtual int wait() { return 0; }
  int mode() const { return mode_; }
  long total() const { return total_; }

 protected:
  virtual void emit(const std::string& line) = 0;
  int mode_;
  long total_ = 0;
};

// Writes the lines to an output stream.
class LineProgress final : public ProgressDialog {
 public:
  LineProgress(int mode, prolog::OutStream& out) : ProgressDialog(mode), out_(out) {}

 protected:
  void emit(const std::string& line) override;

 private:
  prolog::OutStream& out_;
};

// Makes the progress sink the start-up uses for a verbosity (tests and tools).
using ProgressFactory = ProgressDialog* (*)(int mode);
void set_progress_factory(ProgressFactory factory);

int startup_load(QueryCursor& cursor, const LoadOptions& options);
// Closes the start-up's semaphores at the end of the program.
void end_startup();
bool startup_done();
void open_database(QueryCursor& cursor, const LoadOptions& options, ProgressDialog& progress);
bool search_file(const std::string& name, const std::string& list, std::string& found);
// search_file in one directory, taken whole: a ';' or a ':' in its name is
// part of it, never a separator of a list.
bool search_directory(const std::string& name, const std::string& dir, std::string& found);
bool is_regular_file(const std::string& path);
int load_browser_file(QueryCursor& cursor, const std::string& path, ProgressDialog& progress);
void report_statistics(const tvl::LoadStatistics& stats, ProgressDialog& progress);
std::uint32_t files_loaded();
std::uint32_t& loaded_file_count();

// Ends the process from any thread with the code, streams flushed and no
// static destructors run.
[[noreturn]] void exit_with_code(int code);

// ---- Goal texts ---------------------------------------------------------------
// Each builder gives false (goal untouched) for a combination its tables do
// not hold, an object id that is not a number, or a path holding a single
// quote (which could end the quoted atom and add goals of its own).

// The kind name of a category id (12498 "directory" .. 12508 "macro"); none
// for <None>, No Filter and unknown ids.
const char* category_name(int category);
// The kind id (12496 + position) and the query dialog's first scope id of a
// kind text.
bool set_object_kind(const char* kind_text, int& kind_id, int& scope_base);
// eval_and_call((RELATION(ID,Name,QName,Kind),FILTER,ATTRIBUTE))
bool list_search_goal(int scope, int category, int attribute, std::string& goal);
// eval_and_call((RELATION([LEVELS,]OBJECT,ID,Name,QName,Kind TAIL FILTER,ATTRIBUTE)); levels -1 for none,
// 0 for all.
bool list_query_goal(int kind, int scope, int levels, const std::string& object_id, int category, int attribute,
                     std::string& goal);
// Graph window: the graph and roots goals of a Search Database graph kind
// (16384-16388), and of a Query Object (kind 16579-16589, scope) with the
// one-object roots goal that replaces a top-root goal when the graph query
// has no rows.
bool graph_search_goals(int scope, std::string& graph_goal, std::string& roots_goal);
bool graph_query_goals(int kind, int scope, const std::string& object_id, std::string& graph_goal,
                       std::string& roots_goal, std::string& one_object_goal);
bool graph_object_kind(const char* kind_text, int& kind_id, int& scope_base);
// Text window: position goals and the What is goal.
bool text_object_kind(const char* kind_text, int& kind_id, int& scope_base);
bool locate_search_goal(int scope, std::string& goal);
bool locate_query_goal(int kind, int scope, const std::string& object_id, std::string& goal);
bool whatis_goal(const std::string& selection, long line, long column, const std::string& file_id,
                 std::string& goal);
bool load_file_goal(const std::string& path, std::string& goal);    // sconsult('PATH',RC)
bool unload_file_goal(const std::string& path, std::string& goal);  // unload_tvl('PATH')
bool consult_goal(const std::string& path, std::string& goal);      // consult('PATH')

// ---- Query dialog filter trees ------------------------------------------------
// A query dialog offers a path Scope -> Category -> Attribute. A FilterTree is
// a flat array of nodes: node 0 the scopes; nodes 1..S the categories of scope
// position s; then one attribute node per (scope, category) pair, scope order
// then category order. Bit i of a mask offers string base + i. A category or
// attribute of the window's "<None>" id closes the level below it.

struct FilterNode {
  int default_choice;
  int child_count;
  std::uint32_t mask;
};

struct FilterTree {
  std::vector<FilterNode> nodes;
  int scope_base;
  int category_base;
  int attribute_base;
};

enum class QueryWindowKind { graph, list, text };

// The tree of a window's Search Database dialog (kind_id 0) or of an object
// kind id as that window's set_object_kind gives it; none for other ids.
const FilterTree* filter_tree(QueryWindowKind window, int kind_id);

// start when count is 0, else start + the child counts of nodes 0..count-1;
// -1 when that leaves the tree.
int filter_node_index(const FilterTree& tree, int count, int start);
// 0 when id is not offered by mask; else 1 + the offered choices below it.
int choice_position(int id, int base, std::uint32_t mask);
// base + the bit of the n-th (1-based) offered choice; -1 when fewer.
int choice_at_position(std::uint32_t mask, int n, int base);

// Every path a tree offers, in dialog order.
struct FilterPath {
  int scope, category, attribute;
};
std::vector<FilterPath> filter_paths(const FilterTree& tree);

// ---- Query history ---------------------------------------------------------

struct HistoryEntry {
  char id[12] = {};
  std::string name;
  bool has_name = false;
  std::string kind;
  bool has_kind = false;
  void set_name(const char* text);
  void set_kind(const char* text);
  void clear();
};

class QueryHistory {
 public:
  static constexpr int kCapacity = 25;
  virtual ~QueryHistory() = default;
  virtual int remove(const char* id);
  virtual int contains(const char* id) const;
  virtual int contains_id(const char* id) const { return contains(id); }
  virtual int decrement_count() { return --count_; }
  virtual int increment_count() { return ++count_; }
  virtual int count() const { return count_; }
  virtual void set_count(int n) { count_ = n; }
  virtual const char* name_at(int i) const;
  virtual void set_name_at(int i, const char* text) { entries_[i].set_name(text); }
  virtual const char* name_of(const char* id) const;
  virtual const char* kind_at(int i) const;
  virtual void set_kind_at(int i, const char* text) { entries_[i].set_kind(text); }
  virtual const char* id_at(int i) const { return entries_[i].id; }
  virtual void set_id_at(int i, const char* text);
  virtual int is_full() const { return count_ >= kCapacity; }
  virtual int is_empty() const { return count_ == 0; }
  virtual int add(const HistoryEntry& entry);
  virtual void clear();
  QueryHistory& copy_from(const QueryHistory& source);

  // Called after every add (the windows' QM_OBJECTS_CHANGED notice).
  using Notify = void (*)();
  static void set_notify(Notify notify);

 private:
  HistoryEntry entries_[kCapacity];
  int count_ = 0;
};

}  // namespace browser
