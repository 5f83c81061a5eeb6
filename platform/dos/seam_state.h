// Internal to the platform layer: the pins and injected faults set through
// os2/seam.h, read by the services they affect.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "os2/os2def.h"
#include "signal_defer.h"

namespace os2::seam {

struct State {
  PID pinned_pid = 0;
  bool clock_pinned = false;
  int64_t pinned_seconds = 0;
  ULONG pinned_ms = 0;
  ULONG error_setting = 1;  // FERR_ENABLEHARDERR

  // Write faults; counters run from the injection.
  ULONG writes_seen = 0;
  ULONG short_write_at = 0;  // 0: none
  ULONG short_write_bytes = 0;
  bool disk_full_by_bytes = false;
  ULONG disk_full_bytes_left = 0;
  ULONG disk_full_at = 0;  // 0: none

  APIRET search_path_failure = 0;  // 0: none
  APIRET create_mutex_failure = 0;  // 0: none
  APIRET module_name_failure = 0;  // 0: none
  std::vector<ULONG> beeps;  // frequency, duration, ... of each DosBeep
  APIRET set_priority_failure = 0;  // 0: none
  std::vector<LONG> priorities;     // scope, class, delta, id of each DosSetPriority
  ULONG version_major = 0, version_minor = 0;  // 0: the layer's own version
  ULONG sysinfo_failure_item = 0;  // a DosQuerySysInfo item that fails; 0: none
  APIRET sysinfo_failure = 0;
  bool printer_blit_failure = false;
  bool no_current_form = false;
};

// Guards every field; held only for short bookkeeping, during which a
// termination signal waits (signal_defer.h).
os2::signals::DeferringMutex<std::recursive_mutex>& lock();
State& state();

// Decides the fate of one DosWrite of cb bytes: returns the number of bytes
// that may be transferred and sets `fail` (ERROR_DISK_FULL after them) or
// `report_short` (stop after them with NO_ERROR).
ULONG admit_write(ULONG cb, APIRET& fail, bool& report_short);

}  // namespace os2::seam
