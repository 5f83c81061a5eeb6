// The switch list: entries of every process of the session, kept in one
// file guarded by a file lock. Entries of processes that have ended are
// dropped whenever the file is read.
//
// File format, one record per line:
//   next <next handle>
//   <hsw> <pid>[:<start time>] <hwnd> <visibility> <jump> <title, %XX-escaped>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../../dos/syscalls.h"
#include "../core/pm_internal.h"
#include "switchlist.h"

namespace pm::switchlist {

std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch <= ' ' || ch == '%' || ch >= 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    } else {
      out += char(ch);
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
        std::isxdigit((unsigned char)s[i + 2])) {
      out += char(std::strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool parse(const std::string& text, List& list) {
  list = List{};
  std::istringstream in(text);
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    if (first == "next") {
      unsigned long n = 0;
      if (fields >> n && n > 0 && n < 0xFFFFFFFFul) {
        if (list.next < n) list.next = ULONG(n);
      } else {
        ok = false;
      }
      continue;
    }
    Entry e;
    char* end = nullptr;
    unsigned long hsw = std::strtoul(first.c_str(), &end, 10);
    unsigned long pid = 0, hwnd = 0, vis = 0, jump = 0;
    unsigned long long started = 0;
    std::string process, title;
    bool good = !*end && hsw != 0 && hsw < 0xFFFFFFFFul && (fields >> process >> hwnd >> vis >> jump) &&
                hwnd <= 0xFFFFFFFFul;
    if (good) {
      // The process id, then its start time after a colon when known.
      char* p = nullptr;
      errno = 0;
      pid = std::strtoul(process.c_str(), &p, 10);
      good = p != process.c_str() && errno == 0 && pid <= 0xFFFFFFFFul && std::isdigit((unsigned char)process[0]);
      if (good && *p == ':') {
        const char* digits = p + 1;
        started = std::strtoull(digits, &p, 10);
        good = p != digits && errno == 0 && std::isdigit((unsigned char)*digits);
      }
      good = good && *p == 0;
    }
    if (!good) {
      ok = false;
      continue;
    }
    fields >> title;
    e.hsw = ULONG(hsw);
    e.pid = ULONG(pid);
    e.started = started;
    e.hwnd = ULONG(hwnd);
    e.visibility = ULONG(vis & 0xFF);
    e.jump = ULONG(jump & 0xFF);
    e.title = unescape(title).substr(0, MAXNAMEL);
    list.entries.push_back(e);
    if (list.next <= e.hsw) list.next = e.hsw + 1;
  }
  return ok;
}

std::string format(const List& list) {
  std::string out = "next " + std::to_string(list.next) + "\n";
  for (const Entry& e : list.entries)
    out += std::to_string(e.hsw) + " " + std::to_string(e.pid) +
           (e.started ? ":" + std::to_string(e.started) : std::string()) + " " + std::to_string(e.hwnd) + " " +
           std::to_string(e.visibility) + " " + std::to_string(e.jump) + " " + escape(e.title) + "\n";
  return out;
}

namespace {

// The file lives in the temporary directory (TMPDIR, else /tmp) and only
// while the list has entries.
std::string file_path() {
  if (const char* p = std::getenv("TOOLSET_SWITCH_LIST"); p && *p) return p;
  const char* session = std::getenv("TOOLSET_SESSION");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return directory + "/os2-switchlist-" + std::to_string(getuid()) + "-" + (session && *session ? session : "0");
}

// What /proc tells of a process: whether it is a zombie (ended, its parent
// not told yet) and its start time. False when it cannot be read.
bool process_state(ULONG pid, bool& zombie, unsigned long long& started) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%lu/stat", static_cast<unsigned long>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // "pid (name) state ..." where the name may hold blanks and parentheses:
  // the fields start after the last ')'. The start time is field 22.
  const char* p = std::strrchr(buf, ')');
  if (!p) return false;
  std::istringstream fields(p + 1);
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return false;
    if (i == 3) zombie = field == "Z" || field == "X";
  }
  char* end = nullptr;
  started = std::strtoull(field.c_str(), &end, 10);
  return *end == 0;
}

// The start time of a running process, 0 when unknown.
unsigned long long start_time(ULONG pid) {
  bool zombie = false;
  unsigned long long started = 0;
  return process_state(pid, zombie, started) && !zombie ? started : 0;
}

// Whether the entry's process still runs: it exists, has not ended, and is
// the process that added the entry (not a later one given its id).
bool alive(const Entry& e) {
  if (kill(pid_t(e.pid), 0) != 0 && errno != EPERM) return false;
  bool zombie = false;
  unsigned long long started = 0;
  if (!process_state(e.pid, zombie, started)) return true;  // no /proc: existence decides
  return !zombie && (e.started == 0 || e.started == started);
}

// Runs fn on the list with the file locked; writes it back when fn says so.
// A list left without entries removes the file.
template <typename Fn>
bool with_list(Fn fn) {
  const os2::sys::Calls& sys = os2::sys::calls();
  const std::string path = file_path();
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = sys.open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    // Another process may have removed the file while this one waited for
    // the lock: work on the file the name holds now.
    struct stat held {}, named {};
    bool gone = ::stat(path.c_str(), &named) != 0 ? errno == ENOENT
                                                   : fstat(fd, &held) == 0 && (held.st_dev != named.st_dev ||
                                                                               held.st_ino != named.st_ino);
    if (!gone || attempt == 16) break;
    flock(fd, LOCK_UN);
    sys.close(fd);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = sys.read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  List list;
  parse(text, list);
  size_t before = list.entries.size();
  std::erase_if(list.entries, [](const Entry& e) { return !alive(e); });
  bool write_back = fn(list) || list.entries.size() != before;
  if (list.entries.empty()) {
    sys.unlink(path.c_str());
  } else if (write_back) {
    std::string out = format(list);
    if (sys.ftruncate(fd, 0) == 0 && sys.lseek(fd, 0, SEEK_SET) == 0) {
      const char* p = out.data();
      size_t left = out.size();
      while (left > 0) {
        ssize_t w = sys.write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= size_t(w);
      }
    }
  }
  flock(fd, LOCK_UN);
  sys.close(fd);
  return true;
}

void fill(const Entry& e, PSWCNTRL c) {
  std::memset(c, 0, sizeof *c);
  c->hwnd = e.hwnd;
  c->idProcess = e.pid;
  c->uchVisibility = e.visibility;
  c->fbJump = e.jump;
  std::snprintf(c->szSwtitle, sizeof c->szSwtitle, "%s", e.title.substr(0, MAXNAMEL).c_str());
}

std::string title_of(PSWCNTRL c) { return std::string(c->szSwtitle, strnlen(c->szSwtitle, MAXNAMEL)); }

void frame_title_changed(Lock& lk, HWND frame) {
  Window* f = find_window(frame);
  if (!f || !f->frame || !(f->frame->fcf & FCF_TASKLIST)) return;
  SWCNTRL c{};
  c.hwnd = frame;
  c.idProcess = getpid();
  c.uchVisibility = SWL_VISIBLE;
  c.fbJump = SWL_JUMPABLE;
  std::snprintf(c.szSwtitle, sizeof c.szSwtitle, "%s", f->text.substr(0, MAXNAMEL).c_str());
  HSWITCH hsw = f->frame->hsw;
  lk.unlock();
  if (hsw)
    WinChangeSwitchEntry(hsw, &c);
  else
    hsw = WinAddSwitchEntry(&c);
  lk.lock();
  if (Window* fw = find_window(frame); fw && fw->frame) fw->frame->hsw = hsw;
}

void frame_removed(Lock& lk, HWND frame) {
  Window* f = find_window(frame);
  if (!f || !f->frame || !f->frame->hsw) return;
  HSWITCH hsw = f->frame->hsw;
  f->frame->hsw = 0;
  lk.unlock();
  WinRemoveSwitchEntry(hsw);
  lk.lock();
}

struct Install {
  Install() {
    switch_title_changed = frame_title_changed;
    frame_removed_hook = frame_removed;
  }
} install;

}  // namespace
}  // namespace pm::switchlist

using namespace pm::switchlist;

namespace {

// At the process's orderly end its entries leave the list (the file with
// them when they were the last).
void drop_own_entries() {
  const ULONG self = ULONG(getpid());
  with_list([&](List& list) { return std::erase_if(list.entries, [&](const Entry& e) { return e.pid == self; }) > 0; });
}

}  // namespace

OS2API HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl) {
  pm::clear_error();
  if (!pswctl) return 0;
  static const bool registered = std::atexit(drop_own_entries) == 0;
  (void)registered;
  HSWITCH hsw = 0;
  with_list([&](List& list) {
    Entry e;
    e.hsw = list.next++;
    e.pid = pswctl->idProcess ? pswctl->idProcess : ULONG(getpid());
    e.started = start_time(e.pid);
    e.hwnd = pswctl->hwnd;
    e.visibility = pswctl->uchVisibility;
    e.jump = pswctl->fbJump;
    e.title = title_of(pswctl);
    list.entries.push_back(e);
    hsw = e.hsw;
    return true;
  });
  return hsw;
}

OS2API ULONG WinRemoveSwitchEntry(HSWITCH hsw) {
  pm::clear_error();
  bool found = false;
  with_list([&](List& list) {
    found = std::erase_if(list.entries, [&](const Entry& e) { return e.hsw == hsw; }) > 0;
    return found;
  });
  return found ? 0 : PMERR_INVALID_HSWITCH;
}

OS2API ULONG WinChangeSwitchEntry(HSWITCH hsw, PSWCNTRL pswctl) {
  pm::clear_error();
  if (!pswctl) return PMERR_INVALID_PARAMETERS;
  bool found = false;
  with_list([&](List& list) {
    for (Entry& e : list.entries)
      if (e.hsw == hsw) {
        e.hwnd = pswctl->hwnd;
        e.visibility = pswctl->uchVisibility;
        e.jump = pswctl->fbJump;
        e.title = title_of(pswctl);
        found = true;
      }
    return found;
  });
  return found ? 0 : PMERR_INVALID_HSWITCH;
}

OS2API HSWITCH WinQuerySwitchHandle(HWND hwnd, PID pid) {
  pm::clear_error();
  HSWITCH hsw = 0;
  with_list([&](List& list) {
    for (const Entry& e : list.entries)
      // Window handles are numbered per process: without a process id a
      // handle names a window of the calling process.
      if ((hwnd && e.hwnd == hwnd && e.pid == (pid ? pid : ULONG(getpid()))) || (!hwnd && e.pid == pid)) {
        hsw = e.hsw;
        break;
      }
    return false;
  });
  return hsw;
}

OS2API ULONG WinQuerySwitchEntry(HSWITCH hsw, PSWCNTRL pswctl) {
  pm::clear_error();
  if (!pswctl) return PMERR_INVALID_PARAMETERS;
  bool found = false;
  with_list([&](List& list) {
    for (const Entry& e : list.entries)
      if (e.hsw == hsw) {
        fill(e, pswctl);
        found = true;
      }
    return false;
  });
  return found ? 0 : PMERR_INVALID_HSWITCH;
}

OS2API ULONG WinQuerySwitchList(HAB hab, PSWBLOCK pswblk, ULONG usDataLength) {
  pm::clear_error();
  ULONG count = 0;
  with_list([&](List& list) {
    if (!pswblk || usDataLength < sizeof(ULONG)) {
      count = ULONG(list.entries.size());
      return false;
    }
    size_t room = (usDataLength - offsetof(SWBLOCK, aswentry)) / sizeof(SWENTRY);
    for (const Entry& e : list.entries) {
      if (count >= room) break;
      pswblk->aswentry[count].hswitch = e.hsw;
      fill(e, &pswblk->aswentry[count].swctl);
      ++count;
    }
    pswblk->cswentry = count;
    return false;
  });
  return count;
}
