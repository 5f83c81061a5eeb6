// File, directory and include facts, and the detection of unchanged and
// changed sources.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <os2/os2.h>
#include "prolog/engine.h"
#include "tvlload/loader_state.h"
#include "util/strpool.h"

namespace tvl {

using namespace prolog;

namespace {

// A pooled text, given back when it goes out of scope.
struct Pooled {
  char* text;
  explicit Pooled(char* t) : text(t) {}
  ~Pooled() { browser::pool_free(text); }
  Pooled(const Pooled&) = delete;
  Pooled& operator=(const Pooled&) = delete;
};

bool has_directory_fact(std::int32_t dir_id) {
  CompoundTerm* g = CompoundTerm::make(AtomTerm::make("pd_directory"), 4);
  g->set_arg(0, integer(dir_id));
  for (int i = 1; i < 4; ++i) g->set_arg(i, AnonymousVariable::make());
  GoalNode* node = GoalNode::make(g, nullptr);
  bool found = node->solve() != 0;
  GoalNode::release(node);
  CompoundTerm::destroy(g);
  if (error_raised()) report_engine_error();
  return found;
}

// A name relative to a drive the platform does not map ("Q:rel.h",
// "Q:sub"): the drive stands as the directory that holds the name's first
// component, as "Q:" does for "Q:/x.h".
bool drive_relative(const std::string& path) {
  return path.size() > 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) && path[2] != '/' &&
         path.find('/') == std::string::npos;
}

// base_name and dir_name of a unit's file or directory name.
std::string file_base_name(const std::string& path) {
  if (drive_relative(path)) return path.substr(2);
  Pooled base(browser::base_name(path.c_str()));
  return base.text;
}

std::string file_dir_name(const std::string& path) {
  if (drive_relative(path)) return path.substr(0, 2);
  Pooled dir(browser::dir_name(path.c_str()));
  return dir.text;
}

// The DirId of a directory, asserting the missing pd_directory facts of it
// and its parents, parents first. Walks upward without recursion.
Term* directory_id(const std::string& dir, LoadStatistics& stats) {
  std::vector<std::pair<std::string, std::int32_t>> missing;  // child first
  std::string at = dir;
  std::int32_t parent = -1;
  for (;;) {
    NamedEntry* e = state().dirs.find_or_add(at);
    if (has_directory_fact(e->id)) {
      parent = e->id;
      break;
    }
    missing.emplace_back(at, e->id);
    if (at == "/") break;
    at = file_dir_name(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const auto& [path, id] = *it;
    if (path == "/") {
      assert_fact("pd_directory", {integer(id), atom("/"), atom("/"), integer(-1)});
    } else {
      assert_fact("pd_directory", {integer(id), atom(file_base_name(path)), atom(path), integer(parent)});
    }
    ++stats[LoadStatistics::directory];
    parent = id;
  }
  return integer(missing.empty() ? parent : missing.front().second);
}

// The name of a unit's file as the loader keeps it. A name with a drive
// letter ("c:\src\a.cpp", "a:/x.h") is the file the platform's drive map
// gives it; a letter the map does not know keeps its drive form, the letter
// upper-case ("A:/x.h"): such a file is named as the compiler saw it, and the
// Text window finds its source through the source directories, or shows it
// as not found. Any other name is returned as written.
std::string mapped_name(const char* written) {
  if (!(std::isalpha(static_cast<unsigned char>(written[0])) && written[1] == ':')) return written;
  std::vector<char> full(browser::kMaxPathText + 1);
  if (DosQueryPathInfo(written, FIL_QUERYFULLNAME, full.data(), static_cast<ULONG>(full.size())) == NO_ERROR)
    return full.data();
  std::string kept = written;
  kept[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kept[0])));
  return kept;
}

}  // namespace

std::optional<std::int32_t> find_pd_file_time(const std::string& path) {
  CompoundTerm* g = CompoundTerm::make(AtomTerm::make("pd_file"), 6);
  for (int i = 0; i < 6; ++i) g->set_arg(i, AnonymousVariable::make());
  g->set_arg(2, atom(path));
  g->set_arg(3, VariableTerm::make(0));
  VariableCell time;  // the goal's one variable
  Env env = &time;
  GoalNode* node = GoalNode::make(g, env);
  std::optional<std::int32_t> found;
  while (node->solve()) {
    Term* t = g->arg(3);
    Env e = env;
    deref(t, e);
    if (t->kind == TermKind::Integer) {
      found = static_cast<IntegerTerm*>(t)->value;
      break;
    }
  }
  GoalNode::release(node);
  CompoundTerm::destroy(g);
  if (error_raised()) report_engine_error();
  return found;
}

void assert_pd_file(std::int32_t file_id, const std::string& path, Term* mod_time, LoadStatistics& stats) {
  RefcEntry& r = refc(file_id);
  if (r.count++ != 0) return;
  r.kind = kRefFile;
  Term* dir_id = directory_id(file_dir_name(path), stats);
  ++stats[LoadStatistics::file];
  assert_fact("pd_file", {integer(file_id), atom(file_base_name(path)), atom(path), mod_time, state().kind_term, dir_id});
}

void set_up_files(UnitState& u, const std::string& tvl_dir) {
  const TvlUnit& unit = u.unit;
  for (std::uint32_t i = 0; i < unit.header.n_file; ++i) {
    const TvlFileRecord& f = unit.files[i];
    const char* written = unit.string_at(f.name);
    Pooled path(browser::absolute_path_in(tvl_dir.c_str(), mapped_name(written).c_str()));
    FileRecord* rec = state().files.find_or_add(path.text);
    state().file_by_id.emplace(rec->id, rec);
    FileEntry& e = u.files[i];
    e.record = rec;
    e.id = rec->id;
    if (!rec->lines) rec->lines = std::make_unique<LineTable>(f.line_count);
    // Excluded in this unit: its cross-references are all old here, and its
    // lines stay as they were, so that a unit that keeps the file loads what
    // it holds whichever of the two was loaded first.
    if (!path_kept(path.text) || !path_kept(written)) {
      e.skip = true;
      e.excluded = true;
    }
  }
}

void assert_unit_files(UnitState& u, std::int32_t tvl_id) {
  std::vector<const FileRecord*> done;
  for (const FileEntry& e : u.files) {
    if (std::find(done.begin(), done.end(), e.record) != done.end()) continue;
    done.push_back(e.record);
    assert_fact("pd_unit_file", {integer(tvl_id), integer(e.id)});
  }
}

void check_changed_files(UnitState& u) {
  const TvlUnit& unit = u.unit;
  for (std::uint32_t i = 0; i < unit.header.n_file; ++i) {
    const TvlFileRecord& f = unit.files[i];
    FileEntry& e = u.files[i];
    std::optional<std::int32_t> t = find_pd_file_time(e.record->path);
    bool unchanged = t == static_cast<std::int32_t>(f.mod_time);
    if (unchanged) {
      e.skip = true;
    } else if (t) {
      // Loaded with another time: its old facts go first.
      unload_tvl_file(e.record->path);
      if (!e.record->lines) e.record->lines = std::make_unique<LineTable>(f.line_count);
    }
    bool has_includer = i != 0 && f.includer < unit.header.n_file;
    bool includer_skipped = has_includer && u.files[f.includer].skip;
    // An excluded file that a kept file includes is a file of the database
    // (its pd_file, nothing it holds), also when that includer is unchanged
    // and this load finds the excluded file new or changed.
    bool kept_includer = has_includer && !u.files[f.includer].excluded;
    bool shell_wanted = e.excluded && !unchanged && kept_includer;
    if (e.skip && (i == 0 || includer_skipped) && !shell_wanted) continue;
    assert_pd_file(e.id, e.record->path, integer(static_cast<std::int32_t>(f.mod_time)), u.stats);
  }
}

void assert_includes(UnitState& u) {
  const TvlUnit& unit = u.unit;
  for (std::uint32_t i = 1; i < unit.header.n_file; ++i) {
    const TvlFileRecord& f = unit.files[i];
    const FileEntry& includer = u.files[f.includer];
    if (includer.excluded) continue;  // /X leaves out what the file holds, its includes too
    LineTable* lines = includer.record->lines.get();
    std::uint32_t l = f.include_line;
    bool in_range = lines && l >= 1 && l <= lines->line_count;
    Term* args[] = {integer(includer.id), integer(u.files[i].id), integer(static_cast<std::int32_t>(l))};
    // An include line loaded before holds the includes its units recorded:
    // one unit's preprocessing can include another file there (a header
    // named by a macro), and each loaded unit's include is a fact, whichever
    // unit loaded the line first.
    if (in_range && lines->loaded(l) && fact_exists("pd_include", 3, {{0, args[0]}, {1, args[1]}, {2, args[2]}}))
      continue;
    if (in_range) lines->mark(l, l);
    ++u.stats[LoadStatistics::include];
    assert_fact("pd_include", args);
  }
}

}  // namespace tvl
