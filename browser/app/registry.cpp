// The table of open windows, keyed by the id of each window's thread, and
// their titles. One lock guards every slot; callers get copies.
#include <cstdio>

#include "app/app.h"

namespace browser::registry {
namespace {

// Guards every slot, the per-kind counters and the focus frame; the non-recursive mutex means no
// function here calls another locking one while holding it.
std::mutex g_lock;
RegistrySlot g_slots[kMaxWindows];
int g_numbers[3] = {0, 0, 0};  // Graph, List, Text
HWND g_focus_frame = 0;

// Linear scan in array order returning the first in-use slot with this thread id, or null; callers
// must already hold g_lock.
RegistrySlot* slot_of(TID tid) {
  for (RegistrySlot& s : g_slots)
    if (s.in_use && s.tid == tid) return &s;
  return nullptr;
}

// Gives an empty string when the resource cannot be loaded; the zeroed 256-byte buffer keeps the
// result terminated.
std::string load_string(HAB hab, ULONG id) {
  char buf[256] = {};
  if (WinLoadString(hab, 0, id, sizeof buf, buf) <= 0) return "";
  return buf;
}

ULONG kind_label(int kind) {
  switch (kind) {
    case kGraphWindow: return 8211;
    case kListWindow: return 8209;
    case kTextWindow: return 8210;
    default: return 8212;
  }
}

}  // namespace

// Takes the first free slot, reset to defaults so no earlier window's titles or records remain;
// returns false when all kMaxWindows slots are in use. A new slot starts at control_state 1.
bool add(TID tid, BrowserWindow* window, int kind, ULONG flags, HEV released) {
  std::lock_guard<std::mutex> lk(g_lock);
  for (RegistrySlot& s : g_slots) {
    if (s.in_use) continue;
    s = RegistrySlot{};
    s.in_use = true;
    s.tid = tid;
    s.window = window;
    s.kind = kind;
    s.open_flags = flags;
    s.control_state = 1;
    s.released = released;
    return true;
  }
  return false;
}

void remove(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  // An unknown tid is ignored; the freed slot is reset so a later add starts from defaults.
  if (RegistrySlot* s = slot_of(tid)) *s = RegistrySlot{};
}

// Copies the slot so the caller can read it after the lock is released.
bool find(TID tid, RegistrySlot& out) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  if (!s) return false;
  out = *s;
  return true;
}

std::vector<RegistrySlot> slots() {
  std::lock_guard<std::mutex> lk(g_lock);
  std::vector<RegistrySlot> out;
  for (const RegistrySlot& s : g_slots)
    if (s.in_use) out.push_back(s);
  return out;
}

// True only once both title_long and title_short have run for this thread's slot.
bool ready(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s && s->long_title_set && s->short_title_set;
}

TID current_tid() { return DosQueryCurrentThreadId(); }

BrowserWindow* window(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->window : nullptr;
}
BrowserWindow* current_window() { return window(current_tid()); }

int kind(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->kind : 0;
}

ULONG open_flags(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->open_flags : 0;
}

void set_open_flags(TID tid, ULONG flags) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (RegistrySlot* s = slot_of(tid)) s->open_flags = flags;
}

int control_state(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->control_state : 0;
}

void set_control_state(TID tid, int state) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (RegistrySlot* s = slot_of(tid)) s->control_state = state;
}

// Compare-and-set under one lock: the state moves to `to` only if it still equals `from`, so two
// threads racing on the same transition see exactly one succeed.
bool change_control_state(TID tid, int from, int to) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  if (!s || s->control_state != from) return false;
  s->control_state = to;
  return true;
}

// Like the other getters, a tid with no slot reads as 0 or an empty string.
ULONG record_1(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->record_1 : 0;
}

ULONG record_2(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->record_2 : 0;
}

void set_records(TID tid, ULONG r1, ULONG r2) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (RegistrySlot* s = slot_of(tid)) {
    s->record_1 = r1;
    s->record_2 = r2;
  }
}

std::string short_title(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->short_title : std::string();
}

std::string long_title(TID tid) {
  std::lock_guard<std::mutex> lk(g_lock);
  RegistrySlot* s = slot_of(tid);
  return s ? s->long_title : std::string();
}

// Each call bumps its kind's counter, so the first window of a kind gets number 1, the next 2.
// Resource loads run before the lock is taken.
void title_long(TID tid, int kind, HAB hab) {
  std::string browser = load_string(hab, 8208).substr(0, 85);
  std::string label = load_string(hab, kind_label(kind));
  std::string title;
  if (kind >= kGraphWindow && kind <= kTextWindow) {
    std::lock_guard<std::mutex> lk(g_lock);
    title = browser + label + std::to_string(++g_numbers[kind]);
  } else {
    // The control window gets an unnumbered title without the warning.
    if (kind != kControlWindow) std::fputs("Unknown window type\n", stdout);
    title = browser + label;
  }
  std::lock_guard<std::mutex> lk(g_lock);
  if (RegistrySlot* s = slot_of(tid)) {
    s->long_title = title;
    s->long_title_set = true;
  }
}

// Reads the counter without bumping it, so it must follow title_long for the same kind to repeat
// that window's number.
void title_short(TID tid, int kind, HAB hab) {
  std::string label = load_string(hab, kind_label(kind));
  std::lock_guard<std::mutex> lk(g_lock);
  std::string title = label;
  if (kind >= kGraphWindow && kind <= kTextWindow) title += std::to_string(g_numbers[kind]);
  if (RegistrySlot* s = slot_of(tid)) {
    s->short_title = title;
    s->short_title_set = true;
  }
}

void focus_window(TID tid) {
  BrowserWindow* w = window(tid);
  if (!w) return;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_focus_frame = w->frame_hwnd;
  }
  // Focus is set after the lock is dropped, so a handler that reads the registry while focus
  // changes does not block on g_lock.
  WinSetFocus(HWND_DESKTOP, w->frame_hwnd);
}

void clear() {
  std::lock_guard<std::mutex> lk(g_lock);
  for (RegistrySlot& s : g_slots) s = RegistrySlot{};
  // Counters restart, so the next window of each kind is numbered 1 again.
  g_numbers[0] = g_numbers[1] = g_numbers[2] = 0;
  g_focus_frame = 0;
}

}  // namespace browser::registry
