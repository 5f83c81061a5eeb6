// Process-wide services: DosScanEnv, DosExit, DosError, DosQuerySysInfo,
// DosGetDateTime, DosGetInfoBlocks, DosSleep.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_process.h"
#include "os2/paths.h"
#include "seam_state.h"
#include "thread_internal.h"

extern char** environ;

// Without the thread services every thread is thread 1.
__attribute__((weak)) TID platform_current_tid() { return 1; }

namespace {

const auto layer_start = std::chrono::steady_clock::now();

bool on_first_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

struct Clock {
  int64_t seconds;  // since 1970-01-01 UTC
  ULONG ms_count;
  bool pinned;
};

Clock read_clock() {
  {
    std::lock_guard guard(os2::seam::lock());
    const auto& s = os2::seam::state();
    if (s.clock_pinned) return {s.pinned_seconds, s.pinned_ms, true};
  }
  const auto elapsed = std::chrono::steady_clock::now() - layer_start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return {std::chrono::duration_cast<std::chrono::seconds>(now).count(), static_cast<ULONG>(ms), false};
}

// The program's name made absolute as the user named it: a relative name is
// joined to the current directory, a bare name found along PATH; links are
// not followed, so a program reached through a link reports the link's place.
std::string absolute_program(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  if (name.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t pos = 0;
    while (pos <= dirs.size()) {
      size_t colon = dirs.find(':', pos);
      if (colon == std::string::npos) colon = dirs.size();
      std::string dir = dirs.substr(pos, colon - pos);
      pos = colon + 1;
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return absolute_program(candidate);
    }
    return name;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return name;
  std::string rest = name;
  while (rest.compare(0, 2, "./") == 0) rest.erase(0, 2);
  return std::string(cwd) + (cwd[1] == '\0' ? "" : "/") + rest;
}

// "program\0arg1 arg2\0\0" from /proc/self/cmdline, and the environment as a
// block of NUL-terminated strings closed by an empty one, followed by the
// program's full path and its NUL, where OS/2 keeps it.
std::string command_block() {
  // Read with plain descriptors: with every handle in use the open fails and
  // the block is then just the program's path.
  std::string raw;
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) raw.append(chunk, static_cast<size_t>(n));
    ::close(fd);
  }
  // The host's bytes, each argument in the process code page as argv has it.
  std::string out;
  size_t first_end = raw.find('\0');
  if (first_end == std::string::npos) first_end = raw.size();
  out += os2::codepage_name(absolute_program(raw.substr(0, first_end)));
  out += '\0';
  for (size_t at = first_end + 1; at < raw.size();) {
    size_t end = raw.find('\0', at);
    if (end == std::string::npos) end = raw.size();
    if (at > first_end + 1) out += ' ';
    out += os2::codepage_name(raw.substr(at, end - at));
    at = end + 1;
  }
  if (!out.empty() && out.back() != '\0') out += '\0';
  out += '\0';
  return out;
}

std::string environment_block(const std::string& program) {
  std::string out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    out += *e;
    out += '\0';
  }
  out += '\0';
  out += program;
  out += '\0';
  return out;
}

}  // namespace

APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue) {
  if (pszName == nullptr || ppszValue == nullptr || pszName[0] == '\0') return ERROR_INVALID_PARAMETER;
  const char* value = std::getenv(pszName);
  if (value == nullptr) return ERROR_ENVVAR_NOT_FOUND;
  *ppszValue = value;
  return NO_ERROR;
}

void DosExit(ULONG action, ULONG result) {
  if (action == EXIT_THREAD && !on_first_thread()) pthread_exit(nullptr);
  os2::exitlist::run(TC_EXIT);
  std::fflush(nullptr);
  _exit(static_cast<int>(result & 0xFF));
}

APIRET DosError(ULONG error) {
  if (error & ~static_cast<ULONG>(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION)) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(os2::seam::lock());
  os2::seam::state().error_setting = error;
  return NO_ERROR;
}

APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  if (iStart < 1 || iLast > QSV_MAX || iStart > iLast || pBuf == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG count = iLast - iStart + 1;
  if (cbBuf < count * sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
  const Clock clock = read_clock();
  ULONG version_major = 20, version_minor = 40;
  {
    std::lock_guard guard(os2::seam::lock());
    if (os2::seam::state().version_major != 0) {
      version_major = os2::seam::state().version_major;
      version_minor = os2::seam::state().version_minor;
    }
    const ULONG failing = os2::seam::state().sysinfo_failure_item;
    if (failing != 0 && iStart <= failing && failing <= iLast) return os2::seam::state().sysinfo_failure;
  }
  // The memory figures cost the host two system calls that walk its devices;
  // a call for the millisecond count (one per message) must not pay them.
  const bool memory = iStart <= QSV_MAXSHMEM && iLast >= QSV_TOTPHYSMEM;
  const long pages = memory ? sysconf(_SC_PHYS_PAGES) : 0, avail = memory ? sysconf(_SC_AVPHYS_PAGES) : 0;
  const uint64_t phys = pages > 0 ? static_cast<uint64_t>(pages) * 4096 : 0;
  const uint64_t free = avail > 0 ? static_cast<uint64_t>(avail) * 4096 : 0;
  auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(v); };
  for (ULONG item = iStart; item <= iLast; ++item) {
    ULONG value = 0;
    switch (item) {
      case QSV_MAX_PATH_LENGTH: value = CCHMAXPATH; break;
      case QSV_MAX_TEXT_SESSIONS: value = 16; break;
      case QSV_MAX_PM_SESSIONS: value = 16; break;
      case QSV_MAX_VDM_SESSIONS: value = 0; break;
      case QSV_BOOT_DRIVE: value = platform_boot_drive(); break;
      case QSV_DYN_PRI_VARIATION: value = 1; break;
      case QSV_MAX_WAIT: value = 3; break;
      case QSV_MIN_SLICE: value = 32; break;
      case QSV_MAX_SLICE: value = 248; break;
      case QSV_PAGE_SIZE: value = 4096; break;
      case QSV_VERSION_MAJOR: value = version_major; break;
      case QSV_VERSION_MINOR: value = version_minor; break;
      case QSV_VERSION_REVISION: value = 0; break;
      case QSV_MS_COUNT: value = clock.ms_count; break;
      case QSV_TIME_LOW: value = static_cast<ULONG>(static_cast<uint64_t>(clock.seconds)); break;
      case QSV_TIME_HIGH: value = static_cast<ULONG>(static_cast<uint64_t>(clock.seconds) >> 32); break;
      case QSV_TOTPHYSMEM: value = clamp(phys); break;
      case QSV_TOTRESMEM: value = 0; break;
      case QSV_TOTAVAILMEM: value = clamp(free); break;
      case QSV_MAXPRMEM: value = clamp(free); break;
      case QSV_MAXSHMEM: value = clamp(free); break;
      case QSV_TIMER_INTERVAL: value = 10; break;  // tenths of a millisecond
      case QSV_MAX_COMP_LENGTH: value = CCHMAXPATHCOMP - 1; break;
    }
    std::memcpy(static_cast<char*>(pBuf) + (item - iStart) * sizeof(ULONG), &value, sizeof value);
  }
  return NO_ERROR;
}

APIRET DosGetDateTime(PDATETIME pdt) {
  if (pdt == nullptr) return ERROR_INVALID_PARAMETER;
  const Clock clock = read_clock();
  std::tm parts{};
  const time_t t = static_cast<time_t>(clock.seconds);
  SHORT zone = 0;
  ULONG hundredths;
  if (clock.pinned) {
    gmtime_r(&t, &parts);
    hundredths = clock.ms_count % 1000 / 10;
  } else {
    localtime_r(&t, &parts);
    zone = static_cast<SHORT>(-parts.tm_gmtoff / 60);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    hundredths = static_cast<ULONG>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000 / 10);
  }
  pdt->hours = static_cast<UCHAR>(parts.tm_hour);
  pdt->minutes = static_cast<UCHAR>(parts.tm_min);
  pdt->seconds = static_cast<UCHAR>(parts.tm_sec);
  pdt->hundredths = static_cast<UCHAR>(hundredths);
  pdt->day = static_cast<UCHAR>(parts.tm_mday);
  pdt->month = static_cast<UCHAR>(parts.tm_mon + 1);
  pdt->year = static_cast<USHORT>(parts.tm_year + 1900);
  pdt->timezone = zone;
  pdt->weekday = static_cast<UCHAR>(parts.tm_wday);
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
  if (pptib != nullptr) {
    thread_local TIB2 tib2{};
    thread_local TIB tib{};
    tib2.tib2_ultid = platform_current_tid();
    tib.tib_ptib2 = &tib2;
    tib.tib_ordinal = tib2.tib2_ultid;
    tib.tib_pexchain = exception_chain_head();
    *pptib = &tib;
  }
  if (pppib != nullptr) {
    static std::once_flag once;
    static PIB pib{};
    static std::string cmd, env;
    std::call_once(once, [] {
      cmd = command_block();
      env = environment_block(std::string(cmd.c_str()));
      pib.pib_ulppid = static_cast<PID>(getppid());
      pib.pib_pchcmd = cmd.data();
      pib.pib_pchenv = env.data();
      pib.pib_ultype = 2;
    });
    PID pinned;
    {
      std::lock_guard guard(os2::seam::lock());
      pinned = os2::seam::state().pinned_pid;
    }
    pib.pib_ulpid = pinned != 0 ? pinned : static_cast<PID>(getpid());
    *pppib = &pib;
  }
  return NO_ERROR;
}

// A sleep is a layer wait: the deadlock detector sees the thread blocked in
// it (serving no sent messages), and DosKillThread ends it between slices.
APIRET DosSleep(ULONG msec) {
  os2::threads::CallScope call("DosSleep");
  os2::threads::WaitScope wait(os2::threads::WaitKind::blocked, 0, "DosSleep");
  os2::threads::note_sleep();
  os2::threads::exit_if_killed();
  bool pinned = false;
  {
    std::lock_guard guard(os2::seam::lock());
    if (os2::seam::state().clock_pinned) {
      auto& s = os2::seam::state();
      const ULONG before = s.pinned_ms;
      s.pinned_ms += msec;
      s.pinned_seconds += (before % 1000 + msec) / 1000;
      pinned = true;
    }
  }
  if (pinned) os2::timers::clock_moved();
  if (pinned || msec == 0) {  // a pinned clock moves on without waiting; a polling loop still lets others run
    sched_yield();
    return NO_ERROR;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    os2::threads::exit_if_killed();
  }
  return NO_ERROR;
}
