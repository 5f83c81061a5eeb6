// The query history: the 25 most recently chosen objects, most recent first.
#include <atomic>
#include <cstring>

#include "ui/ui.h"

namespace browser {
namespace {

// Read atomically on every add, so set_notify can swap the callback while entries are being added;
// a null pointer means nobody is told.
std::atomic<QueryHistory::Notify> g_notify{nullptr};

}  // namespace

void HistoryEntry::set_name(const char* text) {
  // has_name keeps a null text apart from an empty one, so name_at can give back null only for an
  // entry whose name was never set.
  has_name = text != nullptr;
  name = text ? text : "";
}

void HistoryEntry::set_kind(const char* text) {
  has_kind = text != nullptr;
  kind = text ? text : "";
}

// Leaves the entry as a fresh one: an empty id and both texts null.
void HistoryEntry::clear() {
  id[0] = '\0';
  set_name(nullptr);
  set_kind(nullptr);
}

void QueryHistory::set_notify(Notify notify) { g_notify.store(notify); }

void QueryHistory::set_id_at(int i, const char* text) {
  // Ids are at most 11 characters; a longer text is cut, never overrun.
  std::strncpy(entries_[i].id, text ? text : "", sizeof entries_[i].id - 1);
  entries_[i].id[sizeof entries_[i].id - 1] = '\0';
}

const char* QueryHistory::name_at(int i) const { return entries_[i].has_name ? entries_[i].name.c_str() : nullptr; }
const char* QueryHistory::kind_at(int i) const { return entries_[i].has_kind ? entries_[i].kind.c_str() : nullptr; }

// Compares whole ids exactly, over the filled entries only; returns 1 or 0 rather than a position.
int QueryHistory::contains(const char* id) const {
  for (int i = 0; i < count_; ++i)
    if (std::strcmp(entries_[i].id, id) == 0) return 1;
  return 0;
}

const char* QueryHistory::name_of(const char* id) const {
  for (int i = 0; i < count_; ++i)
    if (std::strcmp(entries_[i].id, id) == 0) return name_at(i);
  return nullptr;
}

// Only the first match is removed: later entries shift up one place and the freed last slot is
// cleared, so the filled entries stay packed at the front.
int QueryHistory::remove(const char* id) {
  int found = -1;
  for (int i = 0; i < count_ && found < 0; ++i)
    if (std::strcmp(entries_[i].id, id) == 0) found = i;
  if (found < 0) return 0;
  for (int i = found; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  entries_[count_ - 1].clear();
  decrement_count();
  return 1;
}

// A repeated id moves to the front instead of appearing twice. With [A, B, C] and B added, remove
// gives [A, C], the count goes back to 3, the shift gives [A, A, C] and the copy lands as [B, A,
// C]. When the history is full the count stays put and the shift drops the last entry.
int QueryHistory::add(const HistoryEntry& entry) {
  // Copies first: the entry given may be one of ours that the moves below replace.
  const HistoryEntry copy = entry;
  if (contains(copy.id)) remove(copy.id);
  if (!is_full()) increment_count();
  for (int n = count_ - 1; n >= 1; --n) entries_[n] = entries_[n - 1];
  entries_[0] = copy;
  if (Notify notify = g_notify.load()) notify();
  return 1;
}

void QueryHistory::clear() {
  for (int i = 0; i < count_; ++i) entries_[i].clear();
  set_count(0);
}

// Copies through the accessors, so a name or kind that is null in the source stays null here
// instead of becoming an empty text.
QueryHistory& QueryHistory::copy_from(const QueryHistory& source) {
  if (this == &source) return *this;
  const int n = source.count();
  set_count(n);
  for (int i = 0; i < n; ++i) {
    set_id_at(i, source.id_at(i));
    set_name_at(i, source.name_at(i));
    set_kind_at(i, source.kind_at(i));
  }
  return *this;
}

}  // namespace browser
