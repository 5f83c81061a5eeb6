// DosExecPgm, DosWaitChild and DosKillProcess over posix_spawn and waitpid.
#include "../session/spawn.h"

#include <cstring>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_process.h"

namespace {

// NAME=VALUE strings each ended by NUL, the block ended by another NUL.
std::vector<std::string> environment_block(const char* block) {
  // Reading stops at the first empty string; a null block gives an empty list.
  std::vector<std::string> out;
  if (!block) return out;
  for (const char* p = block; *p; p += std::strlen(p) + 1) out.emplace_back(p);
  return out;
}

// Truncates to cb-1 characters plus NUL; a null buffer or cb<=0 writes nothing.
void copy_name(PCHAR out, LONG cb, const char* name) {
  if (!out || cb <= 0) return;
  std::size_t n = std::min<std::size_t>(std::strlen(name), std::size_t(cb - 1));
  std::memcpy(out, name, n);
  out[n] = '\0';
}

}  // namespace

OS2API APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                         PRESULTCODES pRes, PCSZ pName) {
  using namespace os2::process;
  if (!pName || !pRes) return ERROR_INVALID_PARAMETER;
  ChildKind kind;
  // EXEC_ASYNC and EXEC_BACKGROUND both start a detached child; any other flag is rejected.
  switch (execFlag) {
    case EXEC_SYNC: kind = ChildKind::synchronous; break;
    case EXEC_ASYNCRESULT: kind = ChildKind::waitable; break;
    case EXEC_ASYNC:
    case EXEC_BACKGROUND: kind = ChildKind::detached; break;
    default: return ERROR_INVALID_FUNCTION;
  }
  std::string path;
  bool record_only;
  APIRET rc = find_program(pName, path, record_only);
  // A program that find_program marks as record-only is reported as not found.
  if (rc == NO_ERROR && record_only) rc = ERROR_FILE_NOT_FOUND;
  if (rc != NO_ERROR) {
    copy_name(pObjname, cbObjname, pName);
    return rc;
  }
  // pArg holds the program name, a NUL, then the argument string. Its first string becomes
  // argv[0], with pName used when pArg is null.
  std::vector<std::string> argv{pArg ? std::string(pArg) : std::string(pName)};
  if (pArg) {
    for (auto& a : split_arguments(pArg + std::strlen(pArg) + 1)) argv.push_back(a);
  }
  pid_t pid;
  if ((rc = spawn(path, argv, environment_block(pEnv), kind, pid)) != NO_ERROR) {
    copy_name(pObjname, cbObjname, pName);
    return rc;
  }
  // For asynchronous kinds, codeTerminate carries the child's process id rather than a termination
  // code.
  if (kind != ChildKind::synchronous) {
    pRes->codeTerminate = ULONG(pid);
    pRes->codeResult = 0;
    return NO_ERROR;
  }
  pid_t who;
  return wait_child(pid, false, *pRes, who);
}

OS2API APIRET DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid) {
  if (!pres || !ppid || action > DCWA_PROCESSTREE || option > DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
  pid_t who = 0;
  APIRET rc = os2::process::wait_child(pid_t(pid), option == DCWW_NOWAIT, *pres, who);
  if (rc == NO_ERROR) *ppid = PID(who);
  return rc;
}

OS2API APIRET DosKillProcess(ULONG action, PID pid) {
  if (action > DKP_PROCESS) return ERROR_INVALID_PARAMETER;
  // DKP_PROCESSTREE also ends the child's descendants.
  const APIRET rc = os2::process::kill_child(pid_t(pid), action == DKP_PROCESSTREE);
  // A traced program is the debug interface's child, not a session's.
  return rc == ERROR_INVALID_PROCID ? os2::debug::kill_debuggee(pid) : rc;
}
