// The query layer: the engine lock, result tables and the query cursor that
// runs goal texts on the engine and walks their answers row by row.
#include <algorithm>
#include <atomic>
#include <new>
#include <cstring>

#include "prolog/engine.h"
#include "prolog/reader.h"
#include "prolog/writer.h"
#include "ui/ui.h"

namespace browser {
namespace {

// The engine mutex guards every engine section. The gate and count mutexes guard the running-query
// count, and query_enter always takes the gate before the count.
HMTX g_engine_mutex = 0;
HMTX g_gate_mutex = 0;
HMTX g_count_mutex = 0;
// Changed and read only while the count mutex is held.
std::uint32_t g_running_queries = 0;
// Raised for each new table and for each cache hit, so a table's serial shows how recently it was
// made or reused.
std::atomic<std::uint64_t> g_table_serial{0};

// On failure the return code is shown in an error box, and the caller goes on as if the mutex were
// held.
void request(HMTX m) {
  APIRET rc = DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
  if (rc != NO_ERROR) MessageBox::report(error_box, kMsgRequestMutexError, HWND_DESKTOP, {static_cast<long>(rc)});
}

// The return code is also returned, so engine_end can pass a failed release back to its caller.
APIRET release(HMTX m) {
  APIRET rc = DosReleaseMutexSem(m);
  if (rc != NO_ERROR) MessageBox::report(error_box, kMsgReleaseMutexError, HWND_DESKTOP, {static_cast<long>(rc)});
  return rc;
}

void query_enter() {
  request(g_gate_mutex);
  request(g_count_mutex);
  ++g_running_queries;
  release(g_count_mutex);
  release(g_gate_mutex);
}

// Needs only the count mutex, not the gate.
void query_leave() {
  request(g_count_mutex);
  --g_running_queries;
  release(g_count_mutex);
}

void arena_full(int message_id) { MessageBox::report(error_box, static_cast<ULONG>(message_id), HWND_DESKTOP); }

// A null target, from a failed allocation, copies nothing and returns null, so callers can test
// the result.
char* copy_into(char* to, const std::string& text) {
  if (to) std::memcpy(to, text.c_str(), text.size() + 1);
  return to;
}

// The engine's streams as an engine section found them. They are saved
// under the lock: saved before it, they could be another cursor's streams
// in the middle of its section, and restoring them would leave the engine
// writing to a stream that its owner is about to destroy.
struct SavedStreams {
  prolog::OutStream* out = nullptr;
  prolog::OutStream* err = nullptr;
};

}  // namespace

// Handles already created are skipped, so a repeated call creates only the missing ones. The first
// failure returns at once and leaves the earlier ones created.
APIRET create_engine_locks() {
  for (HMTX* m : {&g_engine_mutex, &g_gate_mutex, &g_count_mutex}) {
    if (*m != 0) continue;
    APIRET rc = DosCreateMutexSem(nullptr, m, 0, FALSE);
    if (rc != NO_ERROR) return rc;
  }
  g_running_queries = 0;
  return NO_ERROR;
}

// Zeroing the handles lets create_engine_locks build them again.
void close_engine_locks() {
  for (HMTX* m : {&g_engine_mutex, &g_gate_mutex, &g_count_mutex}) {
    if (*m) DosCloseMutexSem(*m);
    *m = 0;
  }
}

void engine_lock() { request(g_engine_mutex); }
void engine_unlock() { release(g_engine_mutex); }

std::uint32_t running_queries() {
  request(g_count_mutex);
  std::uint32_t n = g_running_queries;
  release(g_count_mutex);
  return n;
}

// Must be paired with engine_end, which restores the saved streams and releases the lock. The
// cursor's streams replace the engine's only when set, and the error flag is cleared so that
// engine_end sees only errors raised inside this section.
void engine_begin(QueryCursor& cursor, prolog::OutStream*& saved_out, prolog::OutStream*& saved_err) {
  engine_lock();
  prolog::EngineStreams& streams = prolog::EngineStreams::get();
  saved_out = streams.output;
  saved_err = streams.error;
  if (cursor.engine_out) streams.output = cursor.engine_out;
  if (cursor.engine_err) streams.error = cursor.engine_err;
  prolog::clear_engine_error();
}

// Bit 1 of the result means the section raised an engine error; a nonzero release code replaces
// the flags. An error with a clean release gives 1.
int engine_end(prolog::OutStream* out, prolog::OutStream* err) {
  int flags = prolog::error_raised() ? 1 : 0;
  prolog::clear_engine_error();
  prolog::EngineStreams& streams = prolog::EngineStreams::get();
  streams.output = out;
  streams.error = err;
  APIRET rc = release(g_engine_mutex);
  return rc != NO_ERROR ? static_cast<int>(rc) : flags;
}

// ---- ResultTable --------------------------------------------------------------

// Every piece is a multiple of 8 bytes, so the arrays among the texts stay aligned.
void* ResultTable::take(std::size_t n) { return arena_.take((n + 7) & ~std::size_t{7}); }

// A failed first allocation sets that capacity to 0, so the next access goes through the grow
// path.
ResultTable::ResultTable(const std::string& goal_text) : arena_(arena_full), goal_text_(goal_text) {
  serial = ++g_table_serial;
  column_names_ = static_cast<char**>(take(sizeof(char*) * column_capacity_));
  if (!column_names_) column_capacity_ = 0;
  if (!store_rows(row_capacity_)) row_capacity_ = 0;
}

void ResultTable::grow_columns(int index) {
  // Rounds up to the next multiple of 8 above index: index 3 gives 8, index 7 and index 8 both
  // give 16. A failed take keeps the old array and capacity, which the caller checks.
  int capacity = ((index + 1) / 8 + 1) * 8;
  auto** names = static_cast<char**>(take(sizeof(char*) * capacity));
  if (!names) return;
  if (column_count_) std::memcpy(names, column_names_, sizeof(char*) * column_count_);
  column_names_ = names;
  column_capacity_ = capacity;
}

// Never shrinks; it grows to at least double the current size. rows_ is pointed at the data again
// because a resize can move it.
bool ResultTable::store_rows(std::size_t count) {
  if (row_store_.size() >= count) return true;
  try {
    row_store_.resize(std::max(count, 2 * row_store_.size()));
  } catch (const std::bad_alloc&) {
    arena_full(MemoryArena::kMsgArenaFull);
    return false;
  }
  rows_ = row_store_.data();
  return true;
}

void ResultTable::grow_rows(int index) {
  // Rounds up to the next multiple of 512 above index: index 0 gives 512, index 512 gives 1024.
  int capacity = ((index + 1) / 512 + 1) * 512;
  if (store_rows(static_cast<std::size_t>(capacity))) row_capacity_ = capacity;
}

// Raises the column count to column + 1. The body is left unfilled for the caller to copy the name
// into.
char* ResultTable::alloc_var_body(int column, std::size_t size) {
  if (column < 0) {
    MessageBox::report(warning_box, kMsgBadVarIndex, HWND_DESKTOP);
    return nullptr;
  }
  if (column >= column_capacity_) grow_columns(column);
  if (column >= column_capacity_) return nullptr;
  if (column + 1 > column_count_) column_count_ = column + 1;
  char* body = static_cast<char*>(take(size));
  column_names_[column] = body;
  return body;
}

char* ResultTable::alloc_value_body(int row, int column, std::size_t size) {
  // Values can go only into columns that already have names.
  if (column < 0 || column >= column_count_ || row < 0) {
    MessageBox::report(warning_box, kMsgBadValueIndex, HWND_DESKTOP);
    return nullptr;
  }
  if (!reserve_row(row)) return nullptr;
  char* body = static_cast<char*>(take(size));
  rows_[row][column] = body;
  return body;
}

// Creates every missing row up to row in order. Each row's array is sized by the column count at
// that moment, so all columns must be named before the first row is reserved. If a take fails,
// row_count_ stays at the row that failed.
bool ResultTable::reserve_row(int row) {
  if (row < 0) return false;
  if (row >= row_capacity_) grow_rows(row);
  if (row >= row_capacity_) return false;
  for (; row_count_ <= row; ++row_count_) {
    rows_[row_count_] = static_cast<char**>(take(sizeof(char*) * (column_count_ ? column_count_ : 1)));
    if (!rows_[row_count_]) return false;
  }
  return true;
}

const char* ResultTable::column_name(int column) const {
  return column >= 0 && column < column_count_ ? column_names_[column] : nullptr;
}

// Any index outside the table, including the -1 row before the first next(), gives null.
const char* ResultTable::cell(int row, int column) const {
  if (row < 0 || row >= row_count_ || column < 0 || column >= column_count_) return nullptr;
  return rows_[row][column];
}

// ---- QueryCursor ---------------------------------------------------------------

QueryCursor::QueryCursor(int cache_size) {
  // With a size of 0 or less the cache stays empty, and every table the cursor makes is owned
  // through own_.
  if (cache_size > 0) cache_.assign(static_cast<std::size_t>(cache_size), nullptr);
}

// current_ is not deleted here, since it points at own_ or at a cached table.
QueryCursor::~QueryCursor() {
  delete own_;
  delete display_;
  clear_cache();
}

void QueryCursor::reset() {
  delete own_;
  own_ = nullptr;
  delete display_;
  display_ = nullptr;
  clear_cache();
  current_ = nullptr;
  current_row_ = -1;
}

// current_ is cleared when it points at a cached table, so it never outlives the slot it points
// to.
void QueryCursor::clear_cache() {
  for (ResultTable*& slot : cache_) {
    if (slot == current_) current_ = nullptr;
    delete slot;
    slot = nullptr;
  }
}

// A hit raises the table's serial, so the table becomes the last one chosen for eviction.
ResultTable* QueryCursor::find_cached(const std::string& goal_text) {
  for (ResultTable* slot : cache_) {
    if (slot && slot->goal_text() == goal_text) {
      slot->serial = ++g_table_serial;
      return slot;
    }
  }
  return nullptr;
}

// Takes the first empty slot; otherwise it evicts the table with the lowest serial. With serials
// 5, 9 and 7, slot 0 is replaced.
void QueryCursor::cache_table(ResultTable* table) {
  if (cache_.empty()) return;
  std::size_t chosen = 0;
  bool found_empty = false;
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    if (!cache_[i]) {
      chosen = i;
      found_empty = true;
      break;
    }
  }
  if (!found_empty) {
    for (std::size_t i = 1; i < cache_.size(); ++i)
      if (cache_[i]->serial < cache_[chosen]->serial) chosen = i;
    if (cache_[chosen] == current_) current_ = nullptr;
    delete cache_[chosen];
  }
  cache_[chosen] = table;
}

int QueryCursor::run_goal(const char* goal_text, int row_limit, const char* sort_pattern, int sort_order,
                          bool use_cache) {
  if (!goal_text) return kNoGoal;
  const std::string goal = goal_text;
  // On a cache miss current_ becomes null and stays null until a new table is made, so a goal that
  // fails to parse leaves no current table.
  if (use_cache && !cache_.empty()) {
    current_ = find_cached(goal);
    if (current_) {
      // A null pattern matches only a table that was sorted without one. The table is sorted again
      // only when the pattern or the order differs, and the engine is not touched.
      bool same_pattern = sort_pattern ? current_->sort_pattern_set && current_->sort_pattern == sort_pattern
                                       : !current_->sort_pattern_set;
      if (!(same_pattern && current_->sort_order == sort_order)) current_->sort(sort_pattern, sort_order);
      return kRan;
    }
  }

  // The query is counted from parsing until its goal and term are released.
  query_enter();
  // The terminator is appended so that the reader sees a complete clause.
  prolog::StringInStream in(goal + " .\n");
  prolog::ParsedTerm* parsed = nullptr;
  SavedStreams saved;
  engine_begin(*this, saved.out, saved.err);
  prolog::read_term(in, &parsed);
  int flags = engine_end(saved.out, saved.err);
  // A read error, a failed release or an empty read all give kNoGoal. A term that was read is
  // still deleted under the lock.
  if (flags != 0 || !parsed) {
    if (parsed) {
      engine_lock();
      delete parsed;
      engine_unlock();
    }
    query_leave();
    return kNoGoal;
  }

  auto* table = new ResultTable(goal);
  std::vector<std::uint32_t> shown;  // environment cells of the shown variables
  for (std::uint32_t i = 0; i < parsed->name_count; ++i) {
    const std::string name(parsed->names[i]->text());
    // Variables named with TMP_ get no column. Columns are numbered by the shown variables only,
    // so they stay dense, and shown maps each column to its environment cell.
    if (name.rfind("TMP_", 0) == 0) continue;
    int column = static_cast<int>(shown.size());
    if (copy_into(table->alloc_var_body(column, name.size() + 1), name)) shown.push_back(i);
  }

  // The goal is built in its own short engine section.
  engine_lock();
  prolog::GoalNode* node = prolog::GoalNode::make(*parsed);
  engine_unlock();

  int taken = 0;
  int last_flags = 0;
  prolog::StringOutStream text;
  std::vector<std::size_t> ends(shown.size());
  // A row limit of 0 or less means no limit. Each solution takes its own engine section, so other
  // threads can use the engine between rows.
  while (row_limit <= 0 || taken < row_limit) {
    SavedStreams around;
    engine_begin(*this, around.out, around.err);
    int solved = node->solve();
    // The bindings are written while the engine is still held: writing reads
    // the engine's atoms, which other threads may be adding to. All of a
    // row's cells go into one text, each followed by its end.
    if (solved) {
      text.clear();
      for (std::size_t c = 0; c < shown.size(); ++c) {
        prolog::write_term(text, &parsed->env[shown[c]]);
        // ends holds cumulative offsets. For the cells "a" and "bc" the text is "abc" and ends is
        // {1, 3}, so cell 1 starts at 1 and is 2 characters long.
        ends[c] = text.text().size();
      }
    }
    last_flags = engine_end(around.out, around.err);
    if (!solved) break;
    bool stored = table->reserve_row(taken);
    for (std::size_t c = 0, begin = 0; c < shown.size() && stored; begin = ends[c], ++c) {
      const std::size_t size = ends[c] - begin;
      char* body = table->alloc_value_body(taken, static_cast<int>(c), size + 1);
      if (body) {
        std::memcpy(body, text.text().data() + begin, size);
        body[size] = '\0';
      }
      stored = body != nullptr;
    }
    // A storage failure ends the run, and the rows already stored are kept.
    if (!stored) break;
    ++taken;
    // The row solved just before an engine error is kept, then the loop stops.
    if (last_flags & 1) break;
  }
  engine_lock();
  prolog::GoalNode::release(node);
  delete parsed;
  engine_unlock();
  query_leave();

  // Only an engine error from the last section counts here.
  const int code = (last_flags & 1) ? kEngineError : kRan;
  if (sort_pattern) {
    int status = table->sort(sort_pattern, sort_order);
    if (status != 0) {
      delete table;
      return status;
    }
  }
  delete own_;
  own_ = nullptr;
  current_ = table;
  // Only a table that ran without an engine error is cached. Otherwise the cursor owns it alone,
  // so a cut-short result is never served from the cache.
  if (code == kRan && use_cache && !cache_.empty())
    cache_table(table);
  else
    own_ = table;
  return code;
}

int QueryCursor::execute(const char* goal_text, const char* display_pattern, int row_limit, const char* sort_pattern,
                         int sort_order, bool use_cache) {
  if (goal_text)
    while (*goal_text == ' ') ++goal_text;
  if (!goal_text || !*goal_text) return kNoGoal;
  // Resetting the row index makes the first next() land on row 0.
  current_row_ = -1;
  int code = run_goal(goal_text, row_limit, sort_pattern, sort_order, use_cache);
  // A goal that ended with an engine error has made its table current too,
  // with the rows found before the error: the display table is parsed
  // against it, so that the two always belong to the same goal. The
  // engine's error stays the result.
  if (code != kRan && code != kEngineError) return code;
  // The display table is always parsed against current_'s column names, so the two belong to the
  // same goal.
  delete display_;
  display_ = nullptr;
  std::vector<const char*> names;
  for (int c = 0; c < current_->column_count(); ++c) names.push_back(current_->column_name(c));
  display_ = new DisplayTable(pd_format(display_pattern, current_->column_count(), names.data()));
  return code == kRan ? display_->status : code;
}

int QueryCursor::print(const char* goal_text, prolog::OutStream& out, const char* display_pattern, int row_limit,
                       const char* sort_pattern, int sort_order) {
  // Engine output and errors for this run go to out, and the streams are cleared again before
  // anything is printed.
  engine_out = &out;
  engine_err = &out;
  int code = execute(goal_text, display_pattern, row_limit, sort_pattern, sort_order, true);
  engine_out = nullptr;
  engine_err = nullptr;
  if (code != kRan) {
    out.flush();
    return code;
  }
  // The pattern "-" runs the goal without printing any rows.
  if (!(display_pattern && std::strcmp(display_pattern, "-") == 0)) {
    const int rows = current_->row_count();
    for (int r = 0; r < rows; ++r) {
      if (display_pattern) {
        format_display_row(*display_, out, current_->row(r), current_->column_count(), r + 1, rows);
      } else {
        // Without a pattern, each row is printed as name=value pairs separated by spaces, one row
        // per line.
        for (int c = 0; c < current_->column_count(); ++c) {
          if (c) out << ' ';
          out << current_->column_name(c) << '=' << current_->cell(r, c);
        }
      }
      out << '\n';
    }
  }
  out.flush();
  return kRan;
}

int QueryCursor::rewind() {
  if (!current_) return 1;
  current_row_ = -1;
  return 0;
}

// Sets the row index to n - 1, so seek(0) does what rewind does and seek(1) puts the cursor on row
// index 0.
int QueryCursor::seek(int n) {
  if (!current_) return 1;
  current_row_ = n - 1;
  return 0;
}

// The index stops at the row count, so calls past the end keep returning 1. With 2 rows, the calls
// return 0, 0, 1, 1.
int QueryCursor::next() {
  if (!current_) return 1;
  if (current_row_ < current_->row_count()) ++current_row_;
  return current_row_ >= current_->row_count() ? 1 : 0;
}

int QueryCursor::row_count() const { return current_ ? current_->row_count() : 0; }

const char* QueryCursor::column(int index) const {
  if (!current_ || index < 0 || index >= current_->column_count()) return nullptr;
  return current_->cell(current_row_, index);
}

const char* QueryCursor::value(const char* name) const {
  int index = column_index(name);
  return index < 0 ? nullptr : current_->cell(current_row_, index);
}

const char* QueryCursor::cell(int row, int column) const { return current_ ? current_->cell(row, column) : nullptr; }

// Pointer equality lets a null name match a null column name.
int QueryCursor::column_index(const char* name) const {
  if (!current_) return -1;
  for (int c = 0; c < current_->column_count(); ++c) {
    const char* n = current_->column_name(c);
    if (n == name || (n && name && std::strcmp(n, name) == 0)) return c;
  }
  return -1;
}

const char* QueryCursor::column_name(int index) const { return current_ ? current_->column_name(index) : nullptr; }

int QueryCursor::sort(const char* pattern, int order) { return current_ ? current_->sort(pattern, order) : -1; }

// A display table whose pattern did not parse formats nothing: its items
// stop where the pattern went wrong.
int QueryCursor::format_row(prolog::OutStream& out) const {
  if (!current_ || !display_ || display_->status != 0) return -1;
  // A row index outside the table gives a null row, but the row number and count are still passed.
  const bool inside = current_row_ >= 0 && current_row_ < current_->row_count();
  format_display_row(*display_, out, inside ? current_->row(current_row_) : nullptr, current_->column_count(),
                     current_row_ + 1, current_->row_count());
  return 0;
}

}  // namespace browser
