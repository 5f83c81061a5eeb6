// DosAsyncTimer and DosStopTimer on the layer's clock, and DosSetPriority
// (recorded, never applied). Real-time timers are served by one thread of
// the layer that sleeps until the earliest one is due; timers made while
// the clock is pinned fall due when the pinned clock moves past them.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_timer.h"
#include "os2/seam.h"
#include "seam_state.h"

namespace {

using Steady = std::chrono::steady_clock;

// One armed timer: a pinned one is due once the pinned count has moved msec past start_ms; any
// other is due at the real time `due`.
struct Timer {
  HEV sem = 0;
  bool pinned = false;
  ULONG start_ms = 0, msec = 0;  // pinned: the pinned count at the start
  Steady::time_point due;        // real time
};

struct Timers {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<HTIMER, Timer> active;
  HTIMER next = 1;
  bool serving = false;
};

// Allocated once and never deleted, so the detached serving thread can still use the table while
// static objects are destroyed at exit.
Timers& timer_table() {
  static auto* t = new Timers;
  return *t;
}

// The pinned millisecond count, when the clock is pinned.
bool pinned_ms(ULONG& ms) {
  std::lock_guard guard(os2::seam::lock());
  ms = os2::seam::state().pinned_ms;
  return os2::seam::state().clock_pinned;
}

void post_all(const std::vector<HEV>& due) {
  for (HEV sem : due) DosPostEventSem(sem);
}

// Runs forever on its own thread. Each pass removes every real-time timer that is due and posts
// its semaphore; otherwise it sleeps until the earliest remaining one is due, or until `changed`
// is signalled. Pinned timers are skipped here and left to clock_moved.
void serve() {
  Timers& t = timer_table();
  std::unique_lock lock(t.mutex);
  for (;;) {
    std::vector<HEV> due;
    Steady::time_point earliest = Steady::time_point::max();
    const Steady::time_point now = Steady::now();
    for (auto it = t.active.begin(); it != t.active.end();) {
      if (!it->second.pinned && it->second.due <= now) {
        due.push_back(it->second.sem);
        it = t.active.erase(it);
        continue;
      }
      if (!it->second.pinned) earliest = std::min(earliest, it->second.due);
      ++it;
    }
    if (!due.empty()) {
      // The semaphores are posted without the table lock held, then the table is scanned again,
      // because time has passed meanwhile.
      lock.unlock();
      post_all(due);
      lock.lock();
      continue;
    }
    if (earliest == Steady::time_point::max()) t.changed.wait(lock);
    else t.changed.wait_until(lock, earliest);
  }
}

}  // namespace

namespace os2::timers {

void clock_moved() {
  ULONG now = 0;
  if (!pinned_ms(now)) return;
  std::vector<HEV> due;
  {
    Timers& t = timer_table();
    std::lock_guard guard(t.mutex);
    for (auto it = t.active.begin(); it != t.active.end();) {
      // The unsigned difference survives wraparound: with start_ms 0xFFFFFFF0 and now 0x10 it is
      // 32, so a 32 ms timer is due.
      if (it->second.pinned && ULONG(now - it->second.start_ms) >= it->second.msec) {
        due.push_back(it->second.sem);
        it = t.active.erase(it);
      } else {
        ++it;
      }
    }
  }
  post_all(due);
}

}  // namespace os2::timers

APIRET DosAsyncTimer(ULONG msec, HSEM hsem, PHTIMER phtimer) {
  if (!phtimer) return ERROR_INVALID_PARAMETER;
  if (!hsem) return ERROR_TS_SEMHANDLE;
  const HEV sem = HEV(reinterpret_cast<std::uintptr_t>(hsem));
  ULONG query = 0;
  // The query only confirms that the handle names an existing event semaphore; its count is
  // discarded.
  if (DosQueryEventSem(sem, &query) != NO_ERROR) return ERROR_TS_SEMHANDLE;
  Timer timer;
  timer.sem = sem;
  timer.msec = msec;
  timer.pinned = pinned_ms(timer.start_ms);
  timer.due = Steady::now() + std::chrono::milliseconds(msec);
  Timers& t = timer_table();
  {
    std::lock_guard guard(t.mutex);
    *phtimer = t.next++;
    t.active[*phtimer] = timer;
    // The serving thread starts with the first real-time timer and is never stopped, so at most
    // one is ever started.
    if (!timer.pinned && !t.serving) {
      t.serving = true;
      std::thread(serve).detach();
    }
  }
  // Wakes the serving thread so it takes the new timer into its earliest due time.
  t.changed.notify_all();
  // A zero-length pinned timer is due at once, without waiting for the clock to move.
  if (timer.pinned && msec == 0) os2::timers::clock_moved();
  return NO_ERROR;
}

APIRET DosStopTimer(HTIMER htimer) {
  Timers& t = timer_table();
  std::lock_guard guard(t.mutex);
  // A timer that has already fired was removed from the table, so stopping it gives
  // ERROR_TS_NOTIMER.
  return t.active.erase(htimer) ? NO_ERROR : ERROR_TS_NOTIMER;
}

APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG id) {
  if (scope > PRTYS_THREAD) return ERROR_INVALID_SCOPE;
  if (ulClass > PRTYC_FOREGROUNDSERVER) return ERROR_INVALID_PCLASS;
  if (delta < PRTYD_MINIMUM || delta > PRTYD_MAXIMUM) return ERROR_INVALID_PDELTA;
  std::lock_guard guard(os2::seam::lock());
  auto& s = os2::seam::state();
  if (s.set_priority_failure) return s.set_priority_failure;
  // Each call appends one record of four LONGs: scope, class, delta, id.
  s.priorities.insert(s.priorities.end(), {LONG(scope), LONG(ulClass), delta, LONG(id)});
  return NO_ERROR;
}

void SeamFailSetPriority(APIRET rc) {
  std::lock_guard guard(os2::seam::lock());
  os2::seam::state().set_priority_failure = rc;
}

ULONG SeamPriorities(LONG* out, ULONG max) {
  std::lock_guard guard(os2::seam::lock());
  const auto& p = os2::seam::state().priorities;
  // Returns every record's count, even when max or a null out limits what is copied. For example,
  // 3 records with max 2 copy 8 LONGs and return 3.
  const ULONG count = ULONG(p.size() / 4);
  for (ULONG i = 0; i < count && i < max && out; ++i) std::copy(p.begin() + 4 * i, p.begin() + 4 * i + 4, out + 4 * i);
  return count;
}
