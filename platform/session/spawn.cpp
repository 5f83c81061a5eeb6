// Starting and collecting child processes (see spawn.h).
#include "spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_process.h"
#include "os2/paths.h"

// Passed to the child when no environment is given.
extern char** environ;

namespace os2::process {
namespace {

// Every child started by spawn and not yet collected, keyed by pid with its kind. All access goes
// through mutex.
struct Children {
  std::mutex mutex;
  std::map<pid_t, ChildKind> kinds;
};

Children& children() {
  static Children* c = new Children;
  return *c;
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string base_name(const std::string& name) {
  // Cuts after the last backslash, slash or colon: "C:\BIN\APP.EXE" gives "APP.EXE".
  std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

APIRET from_errno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    // Any errno not listed above becomes ERROR_INVALID_FUNCTION.
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Reaps detached children that have ended. Caller holds the mutex.
void reap_detached(Children& c) {
  for (auto it = c.kinds.begin(); it != c.kinds.end();) {
    int status;
    // WNOHANG keeps this from blocking. Only ended detached children are removed, and waitable and
    // synchronous entries are left for their collectors.
    if (it->second == ChildKind::detached && ::waitpid(it->first, &status, WNOHANG) == it->first)
      it = c.kinds.erase(it);
    else
      ++it;
  }
}

void decode(int status, RESULTCODES& result) {
  // codeResult stays 0 for signal endings. Exit 3 gives TC_EXIT with 3, and SIGSEGV gives TC_TRAP.
  result.codeResult = 0;
  if (WIFEXITED(status)) {
    result.codeTerminate = TC_EXIT;
    result.codeResult = ULONG(WEXITSTATUS(status));
    return;
  }
  switch (WTERMSIG(status)) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP: result.codeTerminate = TC_KILLPROCESS; break;
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE: result.codeTerminate = TC_TRAP; break;
    default: result.codeTerminate = TC_EXCEPTION; break;
  }
}

bool runnable(const std::string& path) {
  struct stat st;
  // Must be a regular file that this process may execute.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string own_directory() {
  PPIB pib = nullptr;
  // Empty when the info block or its environment is unavailable.
  if (DosGetInfoBlocks(nullptr, &pib) != NO_ERROR || pib == nullptr || pib->pib_pchenv == nullptr) return {};
  const char* p = pib->pib_pchenv;
  while (*p) p += std::strlen(p) + 1;
  const std::string program(p + 1);
  const std::size_t cut = program.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : program.substr(0, cut + 1);
}

namespace {

// A bare name in the running program's directory.
APIRET find_beside_program(const std::string& name, std::string& found) {
  const std::string dir = own_directory();
  if (dir.empty()) return ERROR_FILE_NOT_FOUND;
  // "tool" tries "tool" then "tool.EXE". "Tool.exe" tries "Tool.exe" then "tool". Any other
  // extension is tried only as given.
  std::vector<std::string> candidates{name};
  const std::string up = upper(name);
  const std::size_t dot = up.rfind('.');
  if (dot == std::string::npos) {
    candidates.push_back(name + ".EXE");
  } else if (up.substr(dot) == ".EXE") {
    std::string stem = name.substr(0, dot);
    for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
    candidates.push_back(stem);
  }
  for (const std::string& c : candidates) {
    std::string path;
    // The first candidate that converts to a host path and is runnable wins.
    if (os2::host_path((dir + c).c_str(), path) == NO_ERROR && runnable(path)) {
      found = path;
      return NO_ERROR;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

APIRET find_program(const std::string& name, std::string& host_path, bool& record_only, bool beside_program) {
  record_only = false;
  if (name.empty()) return ERROR_INVALID_PARAMETER;
  // The map is matched by upper-cased base name, so "c:\bin\app.exe" matches an entry "APP.EXE=…".
  const std::string wanted = upper(base_name(name));
  if (const char* map = std::getenv(PROGRAM_MAP_VARIABLE)) {
    std::string entries = map;
    // Using <= reads a last entry that has no trailing ';'. Entries without '=' are skipped and
    // the first match wins. In "APP.EXE=/bin/app;OLD.EXE=", OLD.EXE is record_only.
    for (std::size_t pos = 0; pos <= entries.size();) {
      std::size_t end = entries.find(';', pos);
      if (end == std::string::npos) end = entries.size();
      std::string entry = entries.substr(pos, end - pos);
      pos = end + 1;
      std::size_t eq = entry.find('=');
      if (eq == std::string::npos || upper(entry.substr(0, eq)) != wanted) continue;
      host_path = entry.substr(eq + 1);
      record_only = host_path.empty();
      return NO_ERROR;
    }
  }
  // A bare name with beside_program never falls through to the general path lookup below.
  if (beside_program && !os2::has_directory_part(name.c_str())) return find_beside_program(name, host_path);
  if (APIRET rc = os2::host_path(name.c_str(), host_path); rc != NO_ERROR) return rc;
  struct stat st;
  // A missing file maps its errno. An existing file that is not regular or not executable gives
  // ERROR_ACCESS_DENIED.
  if (::stat(host_path.c_str(), &st) != 0) return from_errno(errno);
  if (!S_ISREG(st.st_mode) || ::access(host_path.c_str(), X_OK) != 0) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false, quoted = false;
  // in_word also turns on for quotes, so "" yields an empty argument. The text a "b c" d\"e splits
  // into a, b c, and d"e.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_word = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) out.push_back(current);
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(current);
  return out;
}

APIRET spawn(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env,
             ChildKind kind, pid_t& pid) {
  // The arguments leave in the host's UTF-8; the program they start takes
  // them back into its code page. Bytes that are no code-page text go as
  // they are.
  std::vector<std::string> host(argv.size());
  for (std::size_t i = 0; i < argv.size(); ++i)
    if (os2::host_name(argv[i].c_str(), host[i]) != NO_ERROR) host[i] = argv[i];
  std::vector<char*> args, envp;
  // The pointers refer into host and env, which outlive the posix_spawn call below.
  for (const auto& a : host) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that DKP_PROCESSTREE reaches its descendants; and
  // default dispositions for the signals this process may have changed.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGXFSZ}) sigaddset(&defaults, s);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 makes the child's pid its group id, which kill_child relies on when it signals -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // These flags make the group, signal-default and signal-mask attributes set above take effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  Children& c = children();
  // Held across the start and the table entry, so no other function here sees the new child before
  // it is recorded. Reaping first keeps ended detached children from piling up.
  std::lock_guard<std::mutex> guard(c.mutex);
  reap_detached(c);
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), env.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) return from_errno(rc);
  c.kinds[pid] = kind;
  return NO_ERROR;
}

APIRET wait_child(pid_t pid, bool nowait, RESULTCODES& result, pid_t& who) {
  Children& c = children();
  // Each pass polls the candidates under the lock, then blocks outside it, then polls again.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(c.mutex);
      reap_detached(c);
      std::vector<pid_t> candidates;
      if (pid != 0) {
        auto it = c.kinds.find(pid);
        // Unknown or detached pids cannot be waited for.
        if (it == c.kinds.end() || it->second == ChildKind::detached) return ERROR_INVALID_PROCID;
        candidates.push_back(pid);
      } else {
        for (const auto& [p, kind] : c.kinds)
          if (kind == ChildKind::waitable) candidates.push_back(p);
        if (candidates.empty()) return ERROR_WAIT_NO_CHILDREN;
      }
      for (pid_t p : candidates) {
        int status;
        pid_t r = ::waitpid(p, &status, WNOHANG);
        if (r == p) {
          c.kinds.erase(p);
          decode(status, result);
          who = p;
          return NO_ERROR;
        }
        // ECHILD means the child was collected outside this table, so its entry is dropped.
        if (r < 0 && errno == ECHILD) c.kinds.erase(p);  // collected elsewhere
      }
      if (nowait) return ERROR_CHILD_NOT_COMPLETE;
    }
    if (pid != 0) {
      int status;
      pid_t r;
      // Blocks outside the lock so other calls can proceed, retrying when interrupted. The entry
      // is removed whether or not the wait succeeded.
      while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> guard(c.mutex);
      c.kinds.erase(pid);
      if (r != pid) return ERROR_INVALID_PROCID;
      decode(status, result);
      who = pid;
      return NO_ERROR;
    }
    // Sleep until some child ends without collecting it, then look again.
    siginfo_t info{};
    // WNOWAIT leaves the ended child collectable, so the next WNOHANG pass picks it up.
    // Interruption simply loops.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) return ERROR_WAIT_NO_CHILDREN;
    bool ours;
    {
      std::lock_guard<std::mutex> guard(c.mutex);
      ours = c.kinds.count(info.si_pid) != 0;
    }
    // A child someone else started stays for its owner; look again shortly.
    if (!ours) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

APIRET kill_child(pid_t pid, bool tree) {
  Children& c = children();
  std::lock_guard<std::mutex> guard(c.mutex);
  // Only children in the table can be signalled.
  if (pid <= 0 || !c.kinds.count(pid)) return ERROR_INVALID_PROCID;
  // If signalling the group fails, the process itself is signalled as a fallback.
  if (::kill(tree ? -pid : pid, SIGTERM) != 0 && ::kill(pid, SIGTERM) != 0) return ERROR_INVALID_PROCID;
  return NO_ERROR;
}

}  // namespace os2::process
