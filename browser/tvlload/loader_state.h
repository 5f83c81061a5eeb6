// The loader's global state and the helpers its passes share: name tables,
// the reference-count table, fact making and retraction, the unit's side
// tables and the option state.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "prolog/terms.h"
#include "tvlload/loader.h"
#include "tvlload/tvl_format.h"

namespace tvl {

using prolog::Term;

// A line table: which lines 1..line_count of a file are loaded. Kept as
// disjoint, non-adjacent intervals, so that its size follows the marks made
// and not a line count that a unit may state as anything.
struct LineTable {
  std::uint32_t line_count;
  std::map<std::uint32_t, std::uint32_t> marked;  // first line -> last line
  explicit LineTable(std::uint32_t n) : line_count(n) {}
  bool loaded(std::uint32_t line) const {
    if (line < 1 || line > line_count) return false;
    auto it = marked.upper_bound(line);
    return it != marked.begin() && std::prev(it)->second >= line;
  }
  void mark(std::uint32_t first, std::uint32_t last);
};

struct FileRecord {
  FileRecord(std::string p, std::int32_t i) : path(std::move(p)), id(i) {}
  std::string path;
  std::int32_t id;
  std::unique_ptr<LineTable> lines;
  std::vector<std::int32_t> obj_ids;  // newest last; walked from the back
  FileRecord* next = nullptr;
};

struct NamedEntry {  // TvlEntry, DirRecord, ObjectKey
  NamedEntry(std::string k, std::int32_t i) : key(std::move(k)), id(i) {}
  std::string key;
  std::int32_t id;
  NamedEntry* next = nullptr;
};

// A chained hash table keyed by text; entries are never freed except by
// remove(). It grows fourfold once it holds two entries per bucket, and its
// buckets come from a hash that spreads keys differing only in digits (the
// identifiers of a generated unit), so a look-up passes few other keys.
template <class Entry>
class NameTable {
 public:
  explicit NameTable(std::uint32_t buckets) : buckets_(buckets, nullptr) {}
  Entry* find(const std::string& key) const {
    for (Entry* e = buckets_[bucket(key)]; e; e = e->next)
      if (key_of(e) == key) return e;
    return nullptr;
  }
  // The entry of key; a new one takes the next identifier.
  Entry* find_or_add(const std::string& key, bool* added = nullptr);
  void remove(const std::string& key);

 private:
  static const std::string& key_of(const Entry* e);
  std::size_t bucket(const std::string& key) const { return std::hash<std::string>{}(key) % buckets_.size(); }
  void grow();
  std::vector<Entry*> buckets_;
  std::size_t count_ = 0;
};

// Reference counts and kinds per identifier.
enum RefcKind : std::uint8_t {
  kRefNone = 0, kRefFile, kRefVariable, kRefFunction, kRefTemplate, kRefClass, kRefEnumTag,
  kRefTypedef, kRefMacro, kRefLabel, kRefEnumerator, kRefBlock, kRefTry, kRefCatch, kRefThrow,
};
struct RefcEntry {
  std::uint32_t count = 0;
  std::uint8_t kind = 0;
};
RefcEntry& refc(std::int32_t id);

// Option state.
struct OptionState {
  int scope = 0;  // 0 all, 1 global, 3 member+global, 5 none
  std::uint8_t switch_e = 0, switch_m = 0, switch_d = 0, switch_4 = 0, switch_5 = 0;  // 0 '+', 5 '-'
  std::vector<std::string> exclusions;
};
// 1 when the path is kept, 0 when a pattern excludes it.
int path_kept(const std::string& path);

// Per-unit side tables.
struct ObjEntry {
  std::int32_t id = 0;
  bool has_id = false;
  std::uint8_t decision = 0;  // 0 undecided, 1 kept, 2 excluded
  std::uint32_t def_xref = kNone;
};
struct XrefEntry {  // one per cross-reference of a unit: kept small
  std::int32_t id = 0;
  std::uint32_t scope_link = kNone;
  std::uint32_t file = kNone;  // the file record whose range holds it
  bool has_id = false;
  std::uint8_t done = 0;  // 0 new, 1 processed, 2 not to be processed
};
struct FileEntry {
  FileRecord* record = nullptr;
  std::int32_t id = 0;
  bool skip = false;
  bool excluded = false;  // a pattern leaves out what the file holds, whatever its line table says
};

struct UnitState {
  const TvlUnit& unit;
  std::vector<FileEntry> files;
  std::vector<ObjEntry> objects;
  std::vector<XrefEntry> xrefs;
  LoadStatistics stats;
  // Per object record: named by a cross-reference outside the primary
  // source (filled on first use).
  std::vector<bool> outside_primary;
  bool outside_known = false;
  explicit UnitState(const TvlUnit& u)
      : unit(u), files(u.header.n_file), objects(u.header.n_object), xrefs(u.header.n_xref) {}
  // The FileRecord of the file whose range holds cross-reference x, if any.
  FileRecord* file_of(std::uint32_t x) const {
    std::uint32_t f = xrefs[x].file;
    return f == kNone ? nullptr : files[f].record;
  }
};

struct LoaderState {
  NameTable<FileRecord> files{1999};
  std::unordered_map<std::int32_t, FileRecord*> file_by_id;
  NameTable<NamedEntry> tvls{293};
  NameTable<NamedEntry> dirs{47};
  NameTable<NamedEntry> objects{24979};
  std::int32_t next_id = 0;
  LoadStatistics totals, current;
  OptionState options;
  LoaderMessages* messages = nullptr;
  Term* kind_term = nullptr;  // the header kind of the unit being loaded
};
LoaderState& state();

std::int32_t fresh_id();

// Fact making. Every fact is a ground compound asserted at the end of its
// predicate.
Term* atom(const std::string& text);
Term* integer(std::int32_t v);
void assert_fact(const char* name, std::span<Term* const> args);
inline void assert_fact(const char* name, std::initializer_list<Term*> args) {
  assert_fact(name, std::span<Term* const>(args.begin(), args.size()));
}
// Solves retract(P) to exhaustion; P has `arity` arguments, those given in
// fixed (position, value) pairs and the anonymous variable elsewhere.
void retract_all(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed);
// The integers at position `at` of the facts matching a pattern (as for
// retract_all).
std::vector<std::int32_t> integers_of(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed,
                                      int at);
bool fact_exists(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed);
// Solves a goal to exhaustion; an engine error it raises is reported on the
// error stream and cleared, so that the caller's work goes on.
void solve_all(Term* goal);
void report(Box box, int message_id, const std::string& insert);
void warn(const std::string& line);

// Files, directories and includes.
// The time of the first pd_file fact of a path whose time is an integer;
// none when no such fact exists (every 32-bit time, -1 included, is a time).
std::optional<std::int32_t> find_pd_file_time(const std::string& path);
void assert_pd_file(std::int32_t file_id, const std::string& path, Term* mod_time, LoadStatistics& stats);
void set_up_files(UnitState& u, const std::string& tvl_dir);
// Asserts pd_unit_file(TvlId, FileId) once for each file of the unit.
void assert_unit_files(UnitState& u, std::int32_t tvl_id);
void check_changed_files(UnitState& u);
void assert_includes(UnitState& u);

// Objects and cross-references.
void process_xrefs(UnitState& u);

}  // namespace tvl
