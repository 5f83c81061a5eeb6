// The start-up load: once for the whole program, the engine and loader are
// set up, the rule file consulted and the command line's browser files
// loaded. Later callers wait on an event semaphore until it is done.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "prolog/engine.h"
#include "tvlload/load_goal.h"
#include "ui/ui.h"

namespace browser {
namespace {

constexpr int kExitRuleFileMissing = 6;
constexpr int kExitBadRules = 7;
constexpr int kExitSearchFailed = 14;
constexpr int kExitStartupFailed = 15;
constexpr const char* kRuleFile = "ktvldbq.pro";

bool g_startup_running = false;
HEV g_startup_event = 0;
std::atomic<bool> g_startup_done{false};
std::uint32_t g_files_loaded = 0;
std::uint32_t g_loaded_file_count = 0;

ProgressDialog* default_progress(int mode) { return new LineProgress(mode, prolog::console_output()); }
ProgressFactory g_progress_factory = default_progress;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(const std::string& s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// Whether the platform maps a drive letter to a directory.
bool drive_mapped(char letter) {
  ULONG current = 0, map = 0;
  const int n = (letter >= 'a' ? letter - 'a' : letter - 'A');
  return DosQueryCurrentDisk(&current, &map) == NO_ERROR && n >= 0 && n < 26 && (map & (1u << n)) != 0;
}

std::size_t max_path() {
  ULONG value = CCHMAXPATH;
  DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &value, sizeof value);
  return value;
}

// One search of the rule file: NO_ERROR and the name, ERROR_FILE_NOT_FOUND,
// or another return code.
APIRET find_rule_file(ULONG flags, const char* list, std::string& found) {
  std::vector<char> buf(max_path() + 1);
  APIRET rc = DosSearchPath(flags, list, kRuleFile, reinterpret_cast<PBYTE>(buf.data()), buf.size());
  if (rc == ERROR_ENVVAR_NOT_FOUND) rc = ERROR_FILE_NOT_FOUND;
  if (rc == NO_ERROR) {
    // The search joins directory and name with '\'; paths are shown with '/'.
    found = buf.data();
    for (char& c : found)
      if (c == '\\') c = '/';
  }
  return rc;
}

// The rule file is code (builtins can write files): it is looked for along
// DPATH, then in the program's own directory (where the build installs it),
// and only then in the current directory.
APIRET locate_rule_file(std::string& found) {
  APIRET rc = find_rule_file(SEARCH_ENVIRONMENT, "DPATH", found);
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  PPIB pib = nullptr;
  char program[CCHMAXPATH];
  if (DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib &&
      DosQueryModuleName(pib->pib_hmte, sizeof program, program) == NO_ERROR) {
    std::string dir = program;
    std::size_t cut = dir.find_last_of("\\/");
    if (cut != std::string::npos) {
      dir.resize(cut + 1);
      rc = find_rule_file(SEARCH_PATH, dir.c_str(), found);
      if (rc != ERROR_FILE_NOT_FOUND) return rc;
    }
  }
  return find_rule_file(SEARCH_CUR_DIRECTORY, "", found);
}

void fail_start(ULONG message, int code, std::initializer_list<MessageArg> args = {}) {
  MessageBox::report(error_box, message, HWND_DESKTOP, args);
  exit_with_code(code);
}

// Runs a consult goal quietly; the number of rows it gave.
int quiet_rows(QueryCursor& cursor, const std::string& goal) {
  cursor.print(goal.c_str(), *prolog::EngineStreams::get().output, "-");
  return cursor.row_count();
}

// load_browser_file's result for a file loaded before and unchanged.
constexpr int kLoadedBefore = 10;

struct Search {
  std::string prefix;
  std::string pattern;
};

int load_matches(QueryCursor& cursor, const LoadOptions& options, ProgressDialog& progress, const Search& search) {
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 found;
  ULONG count = 1;
  APIRET rc = DosFindFirst(search.pattern.c_str(), &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
  if (rc == ERROR_PATH_NOT_FOUND || rc == ERROR_NO_MORE_FILES) return 1;
  if (rc != NO_ERROR) {
    MessageBox::report(error_box, kMsgFindFirstError, HWND_DESKTOP, {static_cast<long>(rc)});
    return 2;
  }
  int result = 0;
  for (;;) {
    std::string path = search.prefix + std::string(found.achName, found.cchName);
    if (options.verbosity != 0) progress.add_line(kMsgReadingFile, {path});
    // A file loaded before and unchanged is in the database: it counts as
    // loaded, so a plain name is not looked for in the next /B directory.
    const int loaded = load_browser_file(cursor, path, progress);
    if (loaded != 0 && loaded != kLoadedBefore) result = 2;
    count = 1;
    rc = DosFindNext(dir, &found, sizeof found, &count);
    if (rc == ERROR_NO_MORE_FILES) break;
    if (rc != NO_ERROR) {
      MessageBox::report(error_box, kMsgFindNextError, HWND_DESKTOP, {static_cast<long>(rc)});
      result = 2;
      break;
    }
  }
  rc = DosFindClose(dir);
  if (rc != NO_ERROR) MessageBox::report(error_box, kMsgFindCloseError, HWND_DESKTOP, {static_cast<long>(rc)});
  return result;
}

// Finds and loads one command-line entry; the last load_matches result.
int load_entry(QueryCursor& cursor, const LoadOptions& options, ProgressDialog& progress, const std::string& entry) {
  // Every path later goes into goal texts (unload, reload): a quote could end
  // the quoted atom there, so such a name is refused before anything runs.
  if (entry.find('\'') != std::string::npos) {
    MessageBox::report(error_box, kMsgQuoteInPath, HWND_DESKTOP, {entry});
    return 1;
  }
  const bool wildcards = entry.find_first_of("*?") != std::string::npos;
  // Only a drive's root ("X:\...") names a directory; "X:name" is
  // relative to that drive.
  // A name such as "..x.tvl" is a file, not the parent directory.
  const bool parent = entry == ".." || (entry.rfind("..", 0) == 0 && is_separator(entry[2]));
  const bool names_dir = (!entry.empty() && is_separator(entry[0])) ||
                         (has_drive(entry) && entry.size() > 2 && is_separator(entry[2])) || parent;
  std::string list, name = entry, dir;
  if (names_dir) {
    std::size_t cut = entry.find_last_of("\\/");
    if (cut == std::string::npos) cut = 1;  // ".." alone is the directory
    dir = entry.substr(0, cut + 1);
    name = entry.substr(cut + 1);
    list = dir;
  } else if (options.include_dirs.empty()) {
    list = "./";
  } else {
    for (const std::string& d : options.include_dirs) list += d + ";";
  }
  // An empty entry, or one that ends in a separator, names no file: the
  // search would refuse the empty name as a fault of its own.
  if (name.empty()) {
    MessageBox::report(error_box, kMsgBrowserFileNotFound, HWND_DESKTOP, {entry});
    return 1;
  }
  std::string found;
  // A name on a drive is searched without its drive letter but loaded from
  // that drive. A letter the platform does not map holds no file, whatever
  // the search finds elsewhere under the same name.
  const bool on_drive = !names_dir && has_drive(name);
  if (on_drive && !drive_mapped(name[0])) {
    MessageBox::report(error_box, kMsgBrowserFileNotFound, HWND_DESKTOP, {entry});
    return 1;
  }
  const std::string searched = on_drive ? name.substr(2) : name;
  // One directory is searched whole (its name may hold ';' or ':'); the
  // include directories as the list they form.
  const bool one_directory = names_dir || options.include_dirs.empty();
  auto search = [&](const std::string& n) {
    return one_directory ? search_directory(n, list, found) : search_file(n, list, found);
  };
  if (!search(searched)) {
    if (!search(searched + ".tvl")) {
      MessageBox::report(error_box, kMsgBrowserFileNotFound, HWND_DESKTOP, {entry});
      return 1;
    }
    name += ".tvl";
  }
  // The name's own directory part (after its drive) and its file part.
  const std::string drive = on_drive ? name.substr(0, 2) : std::string();
  std::string sub, file = name.substr(drive.size());
  if (!names_dir) {
    std::size_t cut = file.find_last_of("\\/");
    if (cut != std::string::npos) {
      sub = file.substr(0, cut + 1);
      file = file.substr(cut + 1);
    }
  }
  if (names_dir || options.include_dirs.empty()) {
    Search s;
    s.prefix = (names_dir ? dir : on_drive ? drive : std::string("./")) + sub;
    s.pattern = s.prefix + file;
    return load_matches(cursor, options, progress, s);
  }
  int result = 1;
  for (const std::string& d : options.include_dirs) {
    // A name on a drive is looked for only in the directories on that drive.
    if (on_drive && !(has_drive(d) && (d[0] | 0x20) == (drive[0] | 0x20))) continue;
    Search s;
    s.prefix = d;
    if (s.prefix.empty() || !is_separator(s.prefix.back())) s.prefix += '/';
    s.prefix += sub;
    s.pattern = s.prefix + file;
    result = load_matches(cursor, options, progress, s);
    if (result == 0 && !wildcards) break;
  }
  return result;
}

}  // namespace

void ProgressDialog::add_line(ULONG id, std::initializer_list<MessageArg> args) {
  char templ[256];
  if (WinLoadString(0, 0, id, sizeof templ, templ) <= 0) return;
  emit(format_message(templ, args));
}

void ProgressDialog::add_statistic(ULONG id, long value) {
  char templ[256];
  if (WinLoadString(0, 0, id, sizeof templ, templ) <= 0) return;
  emit(format_message(templ, {value}));
  total_ += value;
}

void LineProgress::emit(const std::string& line) {
  out_ << line << '\n';
  out_.flush();
}

void end_startup() {
  if (g_startup_event) DosCloseEventSem(g_startup_event);
  g_startup_event = 0;
  close_engine_locks();
}

void set_progress_factory(ProgressFactory factory) { g_progress_factory = factory ? factory : default_progress; }

std::uint32_t files_loaded() { return g_files_loaded; }
std::uint32_t& loaded_file_count() { return g_loaded_file_count; }
bool startup_done() { return g_startup_done; }

void exit_with_code(int code) {
  prolog::console_output().flush();
  prolog::console_error().flush();
  DosExit(EXIT_PROCESS, static_cast<ULONG>(code));
}

bool search_file(const std::string& name, const std::string& list, std::string& found) {
  std::vector<char> buf(max_path() + 1);
  APIRET rc = DosSearchPath(SEARCH_PATH, list.c_str(), name.c_str(), reinterpret_cast<PBYTE>(buf.data()), buf.size());
  if (rc == NO_ERROR) {
    found = buf.data();
    return true;
  }
  if (rc != ERROR_FILE_NOT_FOUND)
    MessageBox::report(error_box, kMsgSearchPathError, HWND_DESKTOP, {static_cast<long>(rc)});
  return false;
}

bool search_directory(const std::string& name, const std::string& dir, std::string& found) {
  std::string candidate = dir.empty() ? std::string("./") : dir;
  if (!is_separator(candidate.back())) candidate += '/';
  candidate += name;
  // A name with wildcards is there when something matches it.
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry;
  ULONG count = 1;
  APIRET rc = DosFindFirst(candidate.c_str(), &handle, FILE_NORMAL | FILE_DIRECTORY, &entry, sizeof entry, &count,
                           FIL_STANDARD);
  if (rc != NO_ERROR) return false;
  DosFindClose(handle);
  found = candidate;
  return true;
}

bool is_regular_file(const std::string& path) {
  FILESTATUS3 status;
  if (DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status) != NO_ERROR) return false;
  // The platform marks anything that is neither a file nor a directory (a
  // pipe, a device) as a system file.
  return (status.attrFile & (FILE_DIRECTORY | FILE_SYSTEM)) == 0;
}

int load_browser_file(QueryCursor& cursor, const std::string& path, ProgressDialog& progress) {
  if (cursor.report_timing) cursor.stopwatch.reset();
  int result = tvl::startup_load_result(tvl::load_tvl_file(path));
  if (result != 0) return result;
  ++g_files_loaded;
  if (cursor.report_timing) {
    long rs, rms, us, ums, ss, sms;
    cursor.stopwatch.read(rs, rms, us, ums, ss, sms);
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03ld", rms % 1000);
    progress.add_line(kMsgFileLoaded, {path, rs, ms});
  }
  return 0;
}

void report_statistics(const tvl::LoadStatistics& s, ProgressDialog& progress) {
  using C = tvl::LoadStatistics;
  static const C::Counter kOrder[] = {
      C::class_, C::template_, C::function, C::variable, C::typedef_, C::macro, C::enumeration_tag, C::enumerator,
      C::label, C::block, C::try_, C::catch_, C::throw_, C::exception_specifier, C::file, C::source2xcoff,
      C::include, C::directory, C::defined, C::declared, C::used, C::used_implicit, C::used_lvalue, C::member,
      C::friend_, C::initializer, C::inherit, C::instantiated, C::typeof_variable, C::typeof_function,
      C::typeof_typedef};
  ULONG id = kMsgStatisticsFirst;
  for (C::Counter c : kOrder) progress.add_statistic(id++, static_cast<long>(s[c]));
}

void open_database(QueryCursor& cursor, const LoadOptions& options, ProgressDialog& progress) {
  // An empty /X entry (";;") is an entry of the list but names no file: it
  // is not handed to the loader, whose wildcard match would take it for a
  // malformed expression at every file.
  tvl::LoadOptions facts = options.facts;
  std::erase(facts.header_files, std::string());
  if (tvl::set_load_options(facts) != 0) fail_start(kMsgLoaderRefusedOptions, kExitBadRules);
  std::string rules;
  APIRET rc = locate_rule_file(rules);
  if (rc == ERROR_FILE_NOT_FOUND) fail_start(kMsgRuleFileMissing, kExitRuleFileMissing);
  if (rc != NO_ERROR) fail_start(kMsgSearchPathError, kExitSearchFailed, {static_cast<long>(rc)});
  if (!is_regular_file(rules)) fail_start(kMsgCorruptedRuleFile, kExitBadRules, {rules});
  if (cursor.report_progress) progress.add_line(kMsgReadingDatabase, {rules});
  std::string goal;
  if (!consult_goal(rules, goal))
    fail_start(kMsgQuoteInPath, kExitBadRules, {rules});
  if (quiet_rows(cursor, goal) == 0) fail_start(kMsgIllegalRule, kExitBadRules);
  if (quiet_rows(cursor, "load_pdinterface(done)") == 0) fail_start(kMsgIllegalRule, kExitBadRules);
}

int startup_load(QueryCursor& cursor, const LoadOptions& options) {
  if (g_startup_done) return 0;
  DosEnterCritSec();
  if (g_startup_done) {
    DosExitCritSec();
    return 0;
  }
  if (g_startup_running) {
    HEV event = g_startup_event;
    DosExitCritSec();
    DosWaitEventSem(event, SEM_INDEFINITE_WAIT);
    return 0;
  }
  g_startup_running = true;
  APIRET event_rc = DosCreateEventSem(nullptr, &g_startup_event, 0, FALSE);
  DosExitCritSec();
  if (event_rc != NO_ERROR) fail_start(kMsgCreateMutexError, kExitStartupFailed, {static_cast<long>(event_rc)});

  // Nobody can wait for a start-up that cannot guard the engine: the
  // program ends with the message.
  if (APIRET rc = create_engine_locks(); rc != NO_ERROR)
    fail_start(kMsgCreateMutexError, kExitStartupFailed, {static_cast<long>(rc)});

  ProgressDialog* progress = g_progress_factory(options.verbosity);
  if (options.verbosity == 2) cursor.report_timing = true;
  if (options.verbosity != 0) cursor.report_progress = true;

  tvl::set_loader_messages(&loader_message_boxes());
  tvl::init_loader();
  prolog::init_engine();
  open_database(cursor, options, *progress);

  int result = 0;
  for (auto it = options.browser_files.rbegin(); it != options.browser_files.rend(); ++it)
    result = load_entry(cursor, options, *progress, *it);

  if (g_files_loaded == 0 && !options.browser_files.empty())
    MessageBox::report(error_box, kMsgNothingLoaded, HWND_DESKTOP);
  else if (cursor.report_timing)
    report_statistics(tvl::load_totals(), *progress);

  // The count of loaded files is what the database says, whatever failed.
  cursor.execute("pr_unloadable(TMP_Path)", nullptr);
  g_loaded_file_count = static_cast<std::uint32_t>(cursor.row_count());
  cursor.reset();

  g_startup_done = true;
  DosPostEventSem(g_startup_event);
  progress->wait();
  delete progress;
  return result;
}

}  // namespace browser
