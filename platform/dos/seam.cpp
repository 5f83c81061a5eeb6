// The test seam: pins of the process id and the clock, injected write faults.
#include "dos_internal.h"
#include "seam_state.h"

#include "os2/bseerr.h"
#include "os2/seam.h"

namespace os2::seam {

// Function-local statics are created on first use. The mutex is recursive, so code already holding
// the lock can call a seam function that takes it again.
os2::signals::DeferringMutex<std::recursive_mutex>& lock() {
  static os2::signals::DeferringMutex<std::recursive_mutex> m;
  return m;
}

State& state() {
  static State s;
  return s;
}

// Each write is counted, then checked in order: the disk-full count, the short write, and the byte
// budget.
ULONG admit_write(ULONG cb, APIRET& fail, bool& report_short) {
  std::lock_guard guard(lock());
  State& s = state();
  fail = NO_ERROR;
  report_short = false;
  ++s.writes_seen;
  // Once the count reaches disk_full_at, every later write fails with 0 bytes. With
  // disk_full_at=3, writes 1 and 2 pass and write 3 onward fail.
  if (s.disk_full_at != 0 && s.writes_seen >= s.disk_full_at) {
    fail = ERROR_DISK_FULL;
    return 0;
  }
  ULONG allowed = cb;
  // A short write applies only to exactly that write, and only when it asks for more than
  // short_write_bytes.
  if (s.short_write_at != 0 && s.writes_seen == s.short_write_at && s.short_write_bytes < cb) {
    allowed = s.short_write_bytes;
    report_short = true;
  }
  if (s.disk_full_by_bytes) {
    // For example, with 100 bytes left a write of 150 is cut to 100 and fails as disk full,
    // leaving 0. A disk-full result replaces any short-write report.
    if (allowed > s.disk_full_bytes_left) {
      allowed = s.disk_full_bytes_left;
      fail = ERROR_DISK_FULL;
      report_short = false;
    }
    // Subtracting the clamped amount keeps the budget from going below zero.
    s.disk_full_bytes_left -= allowed;
  }
  return allowed;
}

}  // namespace os2::seam

using os2::seam::lock;
using os2::seam::state;

void SeamPinProcessId(PID pid) {
  std::lock_guard guard(lock());
  state().pinned_pid = pid;
}

void SeamPinClock(int64_t unix_seconds, ULONG ms_count) {
  std::lock_guard guard(lock());
  state().clock_pinned = true;
  state().pinned_seconds = unix_seconds;
  state().pinned_ms = ms_count;
}

void SeamAdvanceClock(ULONG ms) {
  {
    std::lock_guard guard(lock());
    auto& s = state();
    if (!s.clock_pinned) return;
    // Seconds follow the millisecond counter across whole-second boundaries.
    ULONG before = s.pinned_ms;
    s.pinned_ms += ms;
    // Only the part of the old count within its current second is added to ms. For example, 1900 +
    // 250 gives 900 + 250 = 1150, so seconds advance by 1.
    s.pinned_seconds += (before % 1000 + ms) / 1000;
  }
  // Runs outside the lock, and only when the clock is pinned.
  os2::timers::clock_moved();
}

void SeamShortWrite(ULONG kth_write, ULONG bytes) {
  std::lock_guard guard(lock());
  auto& s = state();
  // Each injection restarts the shared write count, so k counts writes from now on for every write
  // fault.
  s.writes_seen = 0;
  s.short_write_at = kth_write;
  s.short_write_bytes = bytes;
}

void SeamDiskFullAfterBytes(ULONG bytes) {
  std::lock_guard guard(lock());
  auto& s = state();
  s.writes_seen = 0;
  s.disk_full_by_bytes = true;
  s.disk_full_bytes_left = bytes;
}

void SeamDiskFullOnWrite(ULONG kth_write) {
  std::lock_guard guard(lock());
  auto& s = state();
  s.writes_seen = 0;
  s.disk_full_at = kth_write;
}

void SeamFailSearchPath(APIRET rc) {
  std::lock_guard guard(lock());
  state().search_path_failure = rc;
}

void SeamFailSysInfo(ULONG item, APIRET rc) {
  std::lock_guard guard(lock());
  // Clearing the failure (rc 0) also clears the item.
  state().sysinfo_failure_item = rc == 0 ? 0 : item;
  state().sysinfo_failure = rc;
}

void SeamFailCreateMutexSem(APIRET rc) {
  std::lock_guard guard(lock());
  state().create_mutex_failure = rc;
}

void SeamFailModuleName(APIRET rc) {
  std::lock_guard guard(lock());
  state().module_name_failure = rc;
}

ULONG SeamErrorSetting(void) {
  std::lock_guard guard(lock());
  return state().error_setting;
}

void SeamPinSystemVersion(ULONG major, ULONG minor) {
  std::lock_guard guard(lock());
  state().version_major = major;
  state().version_minor = minor;
}

void SeamFailPrinterBlit(BOOL on) {
  std::lock_guard guard(lock());
  state().printer_blit_failure = on != FALSE;
}

BOOL SeamPrinterBlitFails(void) {
  std::lock_guard guard(lock());
  return state().printer_blit_failure ? TRUE : FALSE;
}

void SeamNoCurrentForm(BOOL on) {
  std::lock_guard guard(lock());
  state().no_current_form = on != FALSE;
}

BOOL SeamNoCurrentFormSet(void) {
  std::lock_guard guard(lock());
  return state().no_current_form ? TRUE : FALSE;
}

void SeamReset(void) {
  std::lock_guard guard(lock());
  // Restores every default, including error_setting 1 and the recorded beeps and priorities.
  state() = os2::seam::State{};
}
