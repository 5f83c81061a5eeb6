// The loader's global state, its tables and the fact helpers.
#include <algorithm>
#include <map>
#include <utility>

#define INCL_DOSFILEMGR
#include <os2/os2.h>

#include "prolog/engine.h"
#include "prolog/store.h"
#include "tvlload/loader_state.h"

namespace tvl {

using namespace prolog;

void LineTable::mark(std::uint32_t first, std::uint32_t last) {
  if (last == 0 || last < first) return;
  if (first == 0) first = 1;
  if (last > line_count) last = line_count;
  if (first > last) return;
  // Merge with every interval that overlaps or touches [first, last].
  auto it = marked.upper_bound(first);
  if (it != marked.begin() && std::uint64_t(std::prev(it)->second) + 1 >= first) --it;
  while (it != marked.end() && it->first <= last + 1ull) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = marked.erase(it);
  }
  marked.emplace(first, last);
}

template <>
const std::string& NameTable<FileRecord>::key_of(const FileRecord* e) {
  return e->path;
}
template <>
const std::string& NameTable<NamedEntry>::key_of(const NamedEntry* e) {
  return e->key;
}

template <class Entry>
Entry* NameTable<Entry>::find_or_add(const std::string& key, bool* added) {
  if (added) *added = false;
  Entry*& head = buckets_[bucket(key)];
  for (Entry* e = head; e; e = e->next)
    if (key_of(e) == key) return e;
  auto* e = new Entry(key, fresh_id());
  e->next = head;
  head = e;
  if (added) *added = true;
  if (++count_ > 2 * buckets_.size()) grow();
  return e;
}

template <class Entry>
void NameTable<Entry>::grow() {
  std::vector<Entry*> old(buckets_.size() * 4 + 1, nullptr);
  old.swap(buckets_);
  for (Entry* e : old) {
    while (e) {
      Entry* next = e->next;
      Entry*& head = buckets_[bucket(key_of(e))];
      e->next = head;
      head = e;
      e = next;
    }
  }
}

template <class Entry>
void NameTable<Entry>::remove(const std::string& key) {
  for (Entry** link = &buckets_[bucket(key)]; *link; link = &(*link)->next)
    if (key_of(*link) == key) {
      Entry* e = *link;
      *link = e->next;
      delete e;
      --count_;
      return;
    }
}

template class NameTable<FileRecord>;
template class NameTable<NamedEntry>;

LoaderState& state() {
  static LoaderState* s = new LoaderState();
  return *s;
}

std::int32_t fresh_id() { return state().next_id++; }

RefcEntry& refc(std::int32_t id) {
  // Chunks of 8192 entries, each made when an identifier in it is first used.
  static std::vector<std::unique_ptr<RefcEntry[]>> chunks;
  auto u = static_cast<std::uint32_t>(id);
  std::size_t chunk = u / 8192;
  if (chunk >= chunks.size()) chunks.resize(chunk + 1);
  if (!chunks[chunk]) chunks[chunk] = std::make_unique<RefcEntry[]>(8192);
  return chunks[chunk][u % 8192];
}

Term* atom(const std::string& text) { return AtomTerm::make(text); }
// Integer terms are interned and never freed; the loader asks for the same
// identifiers, lines and columns over and over, so it keeps the terms of
// small non-negative values at hand instead of walking the engine's integer
// buckets each time.
Term* integer(std::int32_t v) {
  constexpr std::int32_t kCached = 1 << 22;
  static std::vector<Term*> cache;
  if (v < 0 || v >= kCached) return IntegerTerm::make(v);
  auto at = static_cast<std::size_t>(v);
  if (at >= cache.size()) cache.resize(std::min<std::size_t>(kCached, std::max(at + 1, cache.size() * 2)), nullptr);
  Term*& t = cache[at];
  if (!t) t = IntegerTerm::make(v);
  return t;
}

namespace {

// Keyed by the name's address: the loader names its facts with literals, so
// a fact costs no text hashing. A text met under two addresses has two keys
// and one functor.
Functor* functor_of(const char* name, int arity) {
  static std::map<std::pair<const char*, int>, Functor*> cache;
  std::pair key{name, arity};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, Functor::lookup(AtomTerm::make(name), arity)).first;
  return it->second;
}

// name(...) with the fixed arguments given and the anonymous variable elsewhere.
CompoundTerm* fact_pattern(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed) {
  CompoundTerm* p = CompoundTerm::make(functor_of(name, arity));
  for (int i = 0; i < arity; ++i) p->set_arg(i, AnonymousVariable::make());
  for (auto [pos, v] : fixed) p->set_arg(pos, v);
  return p;
}

}  // namespace

void assert_fact(const char* name, std::span<Term* const> args) {
  CompoundTerm* t = CompoundTerm::make(functor_of(name, static_cast<int>(args.size())));
  int i = 0;
  for (Term* a : args) t->set_arg(i++, a);
  if (!assertz_clause(g_predicates, t, nullptr)) {
    // A predicate the rule file made a builtin cannot take facts: report it.
    CompoundTerm::destroy(t);
    if (error_raised()) report_engine_error();
  }
}

void solve_all(Term* goal) {
  CompactionHold hold;  // the rule file's goals may read or consult
  GoalNode* node = GoalNode::make(goal, nullptr);
  while (node->solve()) {
  }
  GoalNode::release(node);
  if (error_raised()) report_engine_error();
}

void retract_all(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed) {
  CompoundTerm* p = fact_pattern(name, arity, fixed);
  CompoundTerm* goal = CompoundTerm::make(functor_of("retract", 1));
  goal->set_arg(0, p);
  solve_all(goal);
  CompoundTerm::destroy(goal);
}

std::vector<std::int32_t> integers_of(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed,
                                      int at) {
  CompoundTerm* g = fact_pattern(name, arity, fixed);
  g->set_arg(at, VariableTerm::make(0));
  // The goal's one cell is the look-up's own, not an environment of the
  // solver's pools: those go back to the heap when the goal runs out of
  // memory, while the look-up still holds its cell.
  VariableCell cell;
  Env env = &cell;
  std::vector<std::int32_t> found;
  {
    CompactionHold hold;
    GoalNode* node = GoalNode::make(g, env);
    while (node->solve()) {
      Term* t = g->arg(at);
      Env e = env;
      deref(t, e);
      if (t->kind == TermKind::Integer) found.push_back(static_cast<IntegerTerm*>(t)->value);
    }
    GoalNode::release(node);
  }
  CompoundTerm::destroy(g);
  if (error_raised()) report_engine_error();
  return found;
}

bool fact_exists(const char* name, int arity, std::initializer_list<std::pair<int, Term*>> fixed) {
  CompoundTerm* g = fact_pattern(name, arity, fixed);
  GoalNode* node = GoalNode::make(g, nullptr);
  bool found = node->solve() != 0;
  GoalNode::release(node);
  CompoundTerm::destroy(g);
  if (error_raised()) report_engine_error();
  return found;
}

void report(Box box, int message_id, const std::string& insert) {
  if (state().messages) state().messages->report(box, message_id, insert);
}

namespace {

void warning_to_standard_error(const std::string& line) {
  std::string text = line + "\n";
  ULONG written = 0;
  DosWrite(HF_STDERR, text.data(), static_cast<ULONG>(text.size()), &written);
}

}  // namespace

void LoaderMessages::warning(const std::string& line) { warning_to_standard_error(line); }

void warn(const std::string& line) {
  if (state().messages)
    state().messages->warning(line);
  else
    warning_to_standard_error(line);
}

void set_loader_messages(LoaderMessages* messages) { state().messages = messages; }

const LoadStatistics& load_totals() { return state().totals; }
const LoadStatistics& last_load_statistics() { return state().current; }

}  // namespace tvl
