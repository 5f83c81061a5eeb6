// Loading a browse-information file, and unloading a file's facts.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <new>
#include <span>
#include <vector>

#define INCL_DOSFILEMGR
#include <os2/os2.h>

#include "prolog/browser_files.h"
#include "prolog/store.h"
#include "tvlload/loader_state.h"
#include "util/file_time.h"
#include "util/strpool.h"

namespace tvl {

static int unload_file(const std::string& path);

namespace {

using S = LoadStatistics;

struct FileStatus {
  bool exists = false;
  bool regular = false;
  std::int32_t mod_time = 0;
  std::size_t size = 0;
};

// The status of a file named by a path, from the platform.
FileStatus query_status(const std::string& path) {
  FileStatus s;
  FILESTATUS3 status;
  if (DosQueryPathInfo(path.c_str(), FIL_STANDARD, &status, sizeof status) != NO_ERROR) return s;
  s.exists = true;
  s.regular = (status.attrFile & (FILE_DIRECTORY | FILE_SYSTEM)) == 0;  // system: a pipe or device
  if (s.regular) {
    s.mod_time = browser::file_time_seconds(status.fdateLastWrite, status.ftimeLastWrite);
    s.size = status.cbFile;
  }
  return s;
}

// The bytes of a file, read whole into a buffer that is not cleared first.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Reads a whole open file: kLoaded, kInvalid on a read error, kNoMemory.
// The size its status gave sizes the buffer; a file that has grown since is
// read to its end all the same.
int read_all(HFILE file, std::size_t size_hint, FileBytes& bytes) {
  constexpr std::size_t kLargestRead = std::size_t{1} << 30;
  try {
    std::size_t capacity = size_hint + 1;  // room for the read that finds the end
    bytes.data.reset(new std::uint8_t[capacity]);
    for (;;) {
      if (bytes.size == capacity) {
        capacity *= 2;
        std::unique_ptr<std::uint8_t[]> wider(new std::uint8_t[capacity]);
        std::memcpy(wider.get(), bytes.data.get(), bytes.size);
        bytes.data = std::move(wider);
      }
      auto want = static_cast<ULONG>(std::min(capacity - bytes.size, kLargestRead));
      ULONG got = 0;
      if (DosRead(file, bytes.data.get() + bytes.size, want, &got) != NO_ERROR) return kInvalid;
      if (got == 0) return kLoaded;
      bytes.size += got;
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

// Memory ran out while a unit's facts were made: the sources and headers
// whose facts this load was writing are unloaded, so that loading the file
// again writes them whole rather than finding them loaded and unchanged.
void take_back_unit(UnitState& u) {
  for (const FileEntry& e : u.files) {
    if (!e.record || e.skip) continue;
    try {
      unload_tvl_file(e.record->path);
    } catch (const std::bad_alloc&) {
    }
  }
}

void report_no_memory() {
  try {
    report(Box::help_error, kMsgNoMemory, "");
  } catch (const std::bad_alloc&) {
  }
}

// Unloads, of these sources and headers, those that no loaded browser file's
// unit names (except aside).
void unload_unnamed(const std::vector<std::int32_t>& files, std::int32_t except) {
  for (std::int32_t f : files) {
    if (f == except || fact_exists("pd_unit_file", 2, {{1, integer(f)}})) continue;
    // No loaded unit names the file, so none includes it: the includes of
    // it that loaded files still hold go too.
    retract_all("pd_include", 3, {{1, integer(f)}});
    auto it = state().file_by_id.find(f);
    if (it != state().file_by_id.end()) unload_file(it->second->path);
  }
}

// Takes back a browser file's own facts: its pd_file, the link from its
// primary source and the files its unit names. Answers those files.
std::vector<std::int32_t> retract_tvl_facts(std::int32_t tvl_id) {
  refc(tvl_id) = RefcEntry{};
  Term* id = integer(tvl_id);
  std::vector<std::int32_t> named = integers_of("pd_unit_file", 2, {{0, id}}, 1);
  retract_all("pd_file", 6, {{0, id}});
  retract_all("pd_source2xcoff", 3, {{1, id}});
  retract_all("pd_unit_file", 2, {{0, id}});
  return named;
}

// Unloads a browser file whole: its own facts, then the files only it named.
void unload_browser_file(std::int32_t tvl_id, std::int32_t except) {
  unload_unnamed(retract_tvl_facts(tvl_id), except);
}

void make_facts(UnitState* u, TvlUnit& unit, std::int32_t tvl_id, const std::string& tvl_dir,
                const std::vector<std::int32_t>& old_files);

// Turns a validated unit into facts; the unit is emptied on the way.
// old_files: the files the browser file's earlier unit named.
void process_unit(TvlUnit& unit, std::int32_t tvl_id, const std::string& tvl_dir,
                  const std::vector<std::int32_t>& old_files) {
  auto u = std::make_unique<UnitState>(unit);
  try {
    make_facts(u.get(), unit, tvl_id, tvl_dir, old_files);
  } catch (const std::bad_alloc&) {
    take_back_unit(*u);
    throw;
  }
  // The unit and its side tables go before the facts' index nodes are made,
  // so that the load's memory peaks with only one of them.
  u.reset();
  unit = TvlUnit();
}

void make_facts(UnitState* u, TvlUnit& unit, std::int32_t tvl_id, const std::string& tvl_dir,
                const std::vector<std::int32_t>& old_files) {
  const TvlHeader& h = unit.header;
  u->stats[S::units] = 1;
  u->stats[S::n_file] = h.n_file;
  u->stats[S::n_range] = h.n_range;
  u->stats[S::n_object] = h.n_object;
  u->stats[S::n_string] = h.n_string;
  u->stats[S::n_xref] = h.n_xref;
  set_up_files(*u, tvl_dir);
  // The unit's files are named first, so that what is unloaded below (the
  // earlier unit's files, a browser file superseded by a changed source)
  // leaves them in place.
  assert_unit_files(*u, tvl_id);
  unload_unnamed(old_files, -1);
  check_changed_files(*u);
  ++u->stats[S::source2xcoff];
  assert_fact("pd_source2xcoff", {integer(u->files[0].id), integer(tvl_id), atom(unit.object_file_name())});
  assert_includes(*u);
  prolog::DeferredIndexes deferred;  // the cross-reference facts are indexed in bulk
  process_xrefs(*u);
  state().current.add(u->stats);
}

void retract_object(std::int32_t id, std::uint8_t kind) {
  Term* i = integer(id);
  auto by_id = [&](const char* name, int arity) { retract_all(name, arity, {{0, i}}); };
  auto as_member = [&] { retract_all("pd_member", 4, {{1, i}}); };
  switch (kind) {
    case kRefVariable: by_id("pd_variable", 6); by_id("pd_typeof_variable", 2); as_member(); break;
    case kRefFunction:
      by_id("pd_function", 11); by_id("pd_typeof_function", 4); as_member(); by_id("pd_instantiated", 2);
      break;
    case kRefTemplate: by_id("pd_template", 4); as_member(); break;
    case kRefClass: by_id("pd_class", 3); as_member(); by_id("pd_instantiated", 2); break;
    case kRefEnumTag: by_id("pd_enumeration_tag", 2); as_member(); break;
    case kRefTypedef: by_id("pd_typedef", 3); by_id("pd_typeof_typedef", 2); as_member(); break;
    case kRefMacro: by_id("pd_macro", 3); break;
    case kRefLabel: by_id("pd_label", 2); break;
    case kRefEnumerator: by_id("pd_enumerator", 3); as_member(); break;
    case kRefBlock: by_id("pd_block", 1); break;
    case kRefTry: by_id("pd_try", 1); break;
    case kRefCatch: by_id("pd_catch", 5); break;
    case kRefThrow: by_id("pd_throw", 4); break;
    default: break;
  }
}

// Reads and validates a unit from a file's bytes.
int read_and_validate(std::span<const std::uint8_t> bytes, TvlUnit& unit) {
  std::string bad_xref;
  int rc = read_unit(bytes, unit, &bad_xref);
  for (std::size_t at = 0; at < bad_xref.size();) {
    std::size_t end = bad_xref.find('\n', at);
    if (end == std::string::npos) end = bad_xref.size();
    warn(bad_xref.substr(at, end - at));
    at = end + 1;
  }
  if (rc == kLoaded) rc = validate_unit(unit);
  if (rc == kNoMemory) report(Box::help_error, kMsgNoMemory, "");
  return rc;
}

// Turns a browse-information file's unit, read and validated with result rc,
// into facts: the part of a load after the file is read. abs is its absolute
// path, entry its TvlEntry from an earlier load (none for a new file). The
// unit is read and validated before anything of an earlier load of the same
// file is taken back, so that a rejected reload leaves the old facts as they
// were, still reachable through the file's pd_source2xcoff facts.
int load_unit(int rc, TvlUnit& unit, const std::string& abs, NamedEntry* entry, std::int32_t mod_time) {
  LoaderState& st = state();
  if (rc == kLoaded) {
    st.kind_term = integer(static_cast<std::int32_t>(unit.header.kind));
    std::int32_t tvl_id;
    std::vector<std::int32_t> old_files;
    if (entry) {
      tvl_id = entry->id;
      old_files = retract_tvl_facts(tvl_id);
    } else {
      tvl_id = st.tvls.find_or_add(abs)->id;
    }
    char* dir = browser::dir_name(abs.c_str());
    try {
      process_unit(unit, tvl_id, dir, old_files);
      browser::pool_free(dir);
      assert_pd_file(tvl_id, abs, integer(mod_time), st.current);
    } catch (const std::bad_alloc&) {
      // A file whose load fails leaves no entry, and no file that only it
      // named: its next load starts afresh.
      browser::pool_free(dir);
      try {
        std::vector<std::int32_t> named = retract_tvl_facts(tvl_id);
        named.insert(named.end(), old_files.begin(), old_files.end());
        unload_unnamed(named, -1);
      } catch (const std::bad_alloc&) {
      }
      st.tvls.remove(abs);
      report_no_memory();
      return kNoMemory;
    }
    st.totals.add(st.current);
  } else if (rc != kNoMemory) {
    report(Box::error, kMsgNotBrowserFile, abs);
  }
  return rc;
}

}  // namespace

void keep_heap_for_loads() {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void init_loader() {
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* a : {"no_specifier", "false", "true", "_", "*error*"}) atom(a);
  integer(-1);
  state();
  browser::create_string_pools(512, 1024);
  prolog::set_browser_file_loader(load_tvl_file, unload_tvl_file);
}

static int load_file(const std::string& path);

// Memory that runs out anywhere in a load ends it with kNoMemory and message
// 28872, never with an exception through the caller.
int load_tvl_file(const std::string& path) {
  try {
    return load_file(path);
  } catch (const std::bad_alloc&) {
    report_no_memory();
    return kNoMemory;
  }
}

// The absolute name of a browser file: the name the platform resolves the
// path to (a drive letter mapped, a backslash read as '/', "." and ".."
// folded, an existing file's own case), so that every spelling of one file
// is one browser file whose sources lie in its own directory. A name the
// platform cannot resolve (a drive it does not map) is joined to the
// current directory, a backslash read as '/'.
static std::string browser_file_name(const std::string& path) {
  std::vector<char> full(browser::kMaxPathText + 1);
  if (DosQueryPathInfo(path.c_str(), FIL_QUERYFULLNAME, full.data(), static_cast<ULONG>(full.size())) == NO_ERROR)
    return full.data();
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  char* abs_text = browser::absolute_path(slashed.c_str());
  std::string abs = abs_text;
  browser::pool_free(abs_text);
  return abs;
}

static int load_file(const std::string& path) {
  LoaderState& st = state();
  st.current = LoadStatistics();
  std::string abs = browser_file_name(path);
  FileStatus status = query_status(abs);
  if (!status.exists) {
    report(Box::error, kMsgFileNotFound, abs);
    return kNotFound;
  }
  if (!status.regular) {
    report(Box::error, kMsgNotBrowserFile, abs);
    return kNotRegular;
  }
  NamedEntry* entry = st.tvls.find(abs);
  if (entry && find_pd_file_time(abs) == status.mod_time) return kUnchanged;

  HFILE file = 0;
  ULONG action = 0;
  if (DosOpen(path.c_str(), &file, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
              OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, nullptr) != NO_ERROR) {
    report(Box::help_error, kMsgFileCorrupted, path);
    return kCannotOpen;
  }
  TvlUnit unit;
  int rc;
  {
    FileBytes bytes;
    rc = read_all(file, status.size, bytes);
    DosClose(file);
    if (rc == kNoMemory) report(Box::help_error, kMsgNoMemory, "");
    if (rc == kInvalid) report(Box::error, kMsgNotBrowserFile, abs);
    if (rc != kLoaded) return rc;
    rc = read_and_validate(bytes.span(), unit);
  }  // the unit holds all it needs of the file's bytes: they go before its facts come
  return load_unit(rc, unit, abs, entry, status.mod_time);
}

int load_tvl_bytes(std::span<const std::uint8_t> bytes, const std::string& abs, std::int32_t mod_time) {
  state().current = LoadStatistics();
  NamedEntry* entry = state().tvls.find(abs);
  if (entry && find_pd_file_time(abs) == mod_time) return kUnchanged;
  TvlUnit unit;
  int rc = read_and_validate(bytes, unit);
  return load_unit(rc, unit, abs, entry, mod_time);
}

int unload_tvl_file(const std::string& path) {
  try {
    return unload_file(path);
  } catch (const std::bad_alloc&) {
    report_no_memory();
    return kNoMemory;
  }
}

static int unload_file(const std::string& path) {
  LoaderState& st = state();
  // Only sources and headers are unloaded by path; a browse-information
  // file's own facts go through the rule file (unload_tvl/1).
  FileRecord* rec = st.files.find(path);
  if (!rec) return kNotFound;
  std::int32_t file_id = rec->id;
  rec->lines.reset();
  refc(file_id) = RefcEntry{};
  Term* id = integer(file_id);
  retract_all("pd_file", 6, {{0, id}});
  std::vector<std::int32_t> units = integers_of("pd_source2xcoff", 3, {{0, id}}, 1);
  retract_all("pd_source2xcoff", 3, {{0, id}});
  retract_all("pd_include", 3, {{0, id}});
  std::vector<std::int32_t> objects = std::move(rec->obj_ids);
  rec->obj_ids.clear();
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    RefcEntry& r = refc(*it);
    if (r.count > 0) --r.count;
    if (r.count > 0) continue;
    retract_object(*it, r.kind);
    r.kind = kRefNone;
  }
  prolog::CompoundTerm* remove = prolog::CompoundTerm::make(prolog::AtomTerm::make("pr_remove_location"), 1);
  remove->set_arg(0, id);
  solve_all(remove);
  prolog::CompoundTerm::destroy(remove);
  retract_all("pd_friend", 5, {{4, id}});
  retract_all("pd_initializer", 3, {{2, id}});
  retract_all("pd_inherit", 6, {{5, id}});
  retract_all("pd_exception_specifier", 5, {{4, id}});
  st.tvls.remove(path);
  // A browser file is loaded only while its primary source is as its unit
  // saw it: those whose primary source this is go with it.
  for (std::int32_t t : units) unload_browser_file(t, file_id);
  return 0;
}

}  // namespace tvl
