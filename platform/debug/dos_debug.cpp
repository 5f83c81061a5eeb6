// DosDebug over the debuggee host lxrun, and the traced-session starter that
// runs lxrun (contract in os2/dos_debug.h, channel in debug_wire.h).
//
// The starter runs when a traced session starts: it resolves the program
// through the path layer, starts lxrun with one end of a socket pair as its
// descriptor 3, and waits for the host's load report. Each debuggee is known
// by the host's process id. The module names the host reports with its
// notifications are kept for DosQueryModuleName.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

#include "../session/spawn.h"
#include "debug_wire.h"
#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_process.h"
#include "os2/paths.h"
#include "toolset/event_log.h"

// environ is passed to posix_spawn so that lxrun inherits this process's environment.
extern char** environ;

namespace os2::debug {
namespace {

// Holds what this side keeps for one lxrun host: its end of the socket pair, the first of the
// 0x100 module handles set aside for it, and the single MapRWAlias mapping, if there is one.
struct Debuggee {
  int socket = -1;
  std::uint32_t handle_base = 0;
  void* alias = nullptr;
  std::size_t alias_size = 0;
};

// Shared by the starter, DosDebug and the helpers below, and guarded by mutex. next_handle_base
// moves up by 0x100 for each started session, so each host gets its own block of handles.
struct State {
  std::mutex mutex;
  std::map<PID, Debuggee> debuggees;
  std::map<HMODULE, std::string> module_names;
  std::uint32_t next_handle_base = 0x100;
};

State& state() {
  // The state is allocated once and never deleted, so it outlives the static destructors of other
  // files.
  static State* s = new State;
  return *s;
}

// lxrun: TOOLSET_LXRUN when set, else bin/lxrun beside this library's lib/.
std::string host_program() {
  // An empty TOOLSET_LXRUN counts as unset.
  if (const char* v = std::getenv("TOOLSET_LXRUN"); v && *v) return v;
  Dl_info info{};
  // dladdr on DosDebug finds the file this library was loaded from. For example,
  // /opt/t/lib/libos2.so gives /opt/t/lib/../bin/lxrun. When that fails, the bare name is used.
  if (dladdr(reinterpret_cast<void*>(&DosDebug), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    const std::size_t slash = lib.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
    return dir + "/../bin/lxrun";
  }
  return "lxrun";
}

// Ends the channel and waits for the host; the debuggee's exit code as the
// host reported it, or kKilledExit when a signal ended the host.
LONG end_debuggee(PID pid, Debuggee& d) {
  // Callers hold the mutex. Closing the socket ends the channel for the host; the host is then
  // reaped with waitpid, retrying when interrupted.
  if (d.alias) munmap(d.alias, d.alias_size);
  close(d.socket);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_t(pid), &status, 0);
  } while (got < 0 && errno == EINTR);
  // Drops the names whose handles lie in this debuggee's block. For example, a base of 0x200
  // covers handles 0x200 to 0x2FF.
  for (auto it = state().module_names.begin(); it != state().module_names.end();) {
    it = it->first >= d.handle_base && it->first < d.handle_base + 0x100 ? state().module_names.erase(it) : std::next(it);
  }
  // kKilledExit is also the result when waitpid did not return this pid.
  return got == pid_t(pid) && WIFEXITED(status) ? LONG(WEXITSTATUS(status)) : kKilledExit;
}

APIRET start_traced(const os2::session::SessionRecord& session, PID& pid) {
  std::string program;
  if (APIRET rc = os2::host_path(session.program.c_str(), program); rc != NO_ERROR) return rc;
  // The translated host path must be readable; otherwise the start fails with ERROR_FILE_NOT_FOUND
  // before anything is spawned.
  if (access(program.c_str(), R_OK) != 0) return ERROR_FILE_NOT_FOUND;
  int ends[2];
  // SOCK_CLOEXEC keeps both ends out of other children. The host gets its end only through the
  // dup2 to descriptor 3, since dup2 leaves the new descriptor open across exec.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  std::uint32_t handle_base;
  {
    std::lock_guard guard(state().mutex);
    // The handle block is reserved under the lock so that concurrent starts get separate blocks. A
    // start that later fails does not give its block back.
    handle_base = state().next_handle_base;
    state().next_handle_base += 0x100;
  }
  const std::string host = host_program();
  std::vector<std::string> args{host, "--channel", "3", "--handle-base", std::to_string(handle_base), program};
  for (const std::string& a : os2::process::split_arguments(session.inputs)) args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  pid_t child = 0;
  const int err = posix_spawn(&child, host.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the host's end, so that if lxrun dies, receive sees the end of
  // the channel instead of waiting.
  close(ends[1]);
  if (err != 0) {
    close(ends[0]);
    return ERROR_FILE_NOT_FOUND;
  }
  wire::Packet hello;
  // The host's first packet carries its load result in value. If no valid packet arrives, the
  // result is ERROR_BAD_EXE_FORMAT.
  APIRET rc = wire::receive(ends[0], hello) ? APIRET(hello.value) : ERROR_BAD_EXE_FORMAT;
  Debuggee d;
  d.socket = ends[0];
  d.handle_base = handle_base;
  if (rc != NO_ERROR) {
    std::lock_guard guard(state().mutex);
    // When the load fails, the host is ended and reaped here and is never registered.
    end_debuggee(PID(child), d);
    return rc;
  }
  std::lock_guard guard(state().mutex);
  state().debuggees[PID(child)] = d;
  pid = PID(child);
  return NO_ERROR;
}

// Installs the starter when the library loads.
[[maybe_unused]] const bool installed = (os2::session::set_traced_starter(start_traced), true);

// Copies a reply into the caller's uDB_t in wire order. Buffer is set only for an exception
// notification, which carries the host's buffer value; every other reply leaves the caller's
// Buffer as it was.
void to_buffer(const wire::Packet& p, uDB_t& b) {
  b.Cmd = p.cmd;
  b.Value = p.value;
  b.Addr = p.addr;
  b.Len = p.len;
  b.Index = p.index;
  b.MTE = p.mte;
  b.Tid = p.tid;
  ULONG* regs[10] = {&b.EAX, &b.ECX, &b.EDX, &b.EBX, &b.ESP, &b.EBP, &b.ESI, &b.EDI, &b.EFlags, &b.EIP};
  USHORT* segs[6] = {&b.CS, &b.DS, &b.ES, &b.FS, &b.GS, &b.SS};
  for (int i = 0; i < 10; ++i) *regs[i] = p.regs[i];
  for (int i = 0; i < 6; ++i) *segs[i] = p.segs[i];
  if (p.cmd == DBG_N_Exception) b.Buffer = reinterpret_cast<PVOID>(std::uintptr_t(p.buffer));
}

// Builds a request from the caller's uDB_t. Buffer and payload stay empty; the memory commands
// fill the payload themselves.
wire::Packet from_buffer(const uDB_t& b) {
  wire::Packet p;
  p.cmd = b.Cmd;
  p.value = b.Value;
  p.addr = b.Addr;
  p.len = b.Len;
  p.index = b.Index;
  p.mte = b.MTE;
  p.tid = b.Tid;
  const ULONG regs[10] = {b.EAX, b.ECX, b.EDX, b.EBX, b.ESP, b.EBP, b.ESI, b.EDI, b.EFlags, b.EIP};
  const USHORT segs[6] = {b.CS, b.DS, b.ES, b.FS, b.GS, b.SS};
  for (int i = 0; i < 10; ++i) p.regs[i] = regs[i];
  for (int i = 0; i < 6; ++i) p.segs[i] = segs[i];
  return p;
}

// Reports a refused command inside the uDB_t reply; the callers then return NO_ERROR from DosDebug
// itself.
void refuse(uDB_t& b, APIRET code) {
  b.Cmd = DBG_N_Error;
  b.Value = LONG(code);
}

// One request and its reply; false when the channel broke.
bool exchange(Debuggee& d, const wire::Packet& request, wire::Packet& reply, int* fd = nullptr) {
  return wire::send(d.socket, request) && wire::receive(d.socket, reply, fd);
}

// Splits the transfer into requests of at most kMaxPayload bytes. For example, Len 70000 becomes
// 32768, 32768 and 4464. A refusal partway through leaves the earlier chunks done. Only a broken
// channel comes back as ERROR_BROKEN_PIPE; every other failure is reported in b.
APIRET memory(Debuggee& d, uDB_t& b) {
  if (b.Len && !b.Buffer) return ERROR_INVALID_PARAMETER;
  auto* bytes = static_cast<std::uint8_t*>(b.Buffer);
  for (ULONG done = 0; done < b.Len;) {
    const ULONG n = std::min<ULONG>(b.Len - done, ULONG(wire::kMaxPayload));
    wire::Packet request, reply;
    request.cmd = b.Cmd;
    request.addr = b.Addr + done;
    request.len = n;
    if (b.Cmd == DBG_C_WriteMemBuf) request.payload.assign(bytes + done, bytes + done + n);
    if (!exchange(d, request, reply)) return ERROR_BROKEN_PIPE;
    if (reply.cmd != DBG_N_Success) return refuse(b, APIRET(reply.value)), NO_ERROR;
    if (b.Cmd == DBG_C_ReadMemBuf) {
      // A read reply with fewer bytes than asked for is reported as ERROR_INVALID_ADDRESS.
      if (reply.payload.size() != n) return refuse(b, ERROR_INVALID_ADDRESS), NO_ERROR;
      std::memcpy(bytes + done, reply.payload.data(), n);
    }
    done += n;
  }
  b.Cmd = DBG_N_Success;
  return NO_ERROR;
}

// Only one alias can exist at a time, until DBG_C_UnMapAlias. The reply's len and index give the
// size and the offset within the passed memory file. The mapping is shared, so writes through it
// reach the debuggee's memory.
APIRET map_alias(Debuggee& d, uDB_t& b) {
  if (d.alias) return refuse(b, ERROR_INVALID_ADDRESS), NO_ERROR;
  wire::Packet reply;
  int fd = -1;
  if (!exchange(d, from_buffer(b), reply, &fd)) return ERROR_BROKEN_PIPE;
  if (reply.cmd != DBG_N_Success || fd == -1) {
    if (fd != -1) close(fd);
    return refuse(b, reply.cmd == DBG_N_Success ? ERROR_INVALID_ADDRESS : APIRET(reply.value)), NO_ERROR;
  }
  void* at = mmap(nullptr, reply.len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(reply.index));
  // The descriptor can be closed right after mmap, because the mapping keeps its own reference to
  // the file.
  close(fd);
  if (at == MAP_FAILED) return refuse(b, ERROR_NOT_ENOUGH_MEMORY), NO_ERROR;
  d.alias = at;
  d.alias_size = reply.len;
  b.Buffer = at;
  b.Cmd = DBG_N_Success;
  return NO_ERROR;
}

}  // namespace

// Sends SIGTERM to the host. The record stays in place until a later DosDebug call finds the
// channel gone.
APIRET kill_debuggee(PID pid) {
  std::lock_guard guard(state().mutex);
  if (!state().debuggees.count(pid)) return ERROR_INVALID_PROCID;
  return ::kill(pid_t(pid), SIGTERM) == 0 ? NO_ERROR : ERROR_INVALID_PROCID;
}

// Hands the memory file fd to the host with a kGiveMemory request. The mutex is held for the whole
// exchange. A broken channel is reported as ERROR_INVALID_PROCID, and the record is kept.
APIRET give_memory(PID pid, ULONG base, ULONG size, ULONG flags, int fd) {
  std::lock_guard guard(state().mutex);
  auto it = state().debuggees.find(pid);
  if (it == state().debuggees.end()) return ERROR_INVALID_PROCID;
  wire::Packet request, reply;
  request.cmd = wire::kGiveMemory;
  request.addr = base;
  request.len = size;
  request.value = LONG(flags);
  if (!wire::send(it->second.socket, request, fd) || !wire::receive(it->second.socket, reply))
    return ERROR_INVALID_PROCID;
  return reply.cmd == DBG_N_Success ? NO_ERROR : APIRET(reply.value);
}

// The name is converted with codepage_name. length leaves out the terminating NUL. The name is
// copied only when out has room for the name plus its NUL, but true and length are returned either
// way; for example, an 8-byte name needs a size of 9.
bool module_name(HMODULE handle, char* out, ULONG size, ULONG& length) {
  std::lock_guard guard(state().mutex);
  auto it = state().module_names.find(handle);
  if (it == state().module_names.end()) return false;
  const std::string name = codepage_name(it->second);
  length = ULONG(name.size());
  if (out && length + 1 <= size) std::memcpy(out, name.c_str(), length + 1);
  return true;
}

}  // namespace os2::debug

// Finds the debuggee by Pid under the lock. Simple commands fall through to the shared exchange
// after the switch. Go and Continue exchange without the lock, and the memory, alias and Term
// cases return from inside the switch.
OS2API APIRET DosDebug(uDB_t* b) {
  using namespace os2::debug;
  if (!b) return ERROR_INVALID_PARAMETER;
  std::unique_lock guard(state().mutex);
  auto it = state().debuggees.find(b->Pid);
  if (it == state().debuggees.end()) return ERROR_INVALID_PROCID;
  Debuggee& d = it->second;
  wire::Packet reply;
  switch (b->Cmd) {
    case DBG_C_Connect:
    case DBG_C_Stop:
    case DBG_C_ReadMem:
    case DBG_C_NumToAddr:
    case DBG_C_ReadReg:
    case DBG_C_WriteReg:
      break;
    case DBG_C_Go:
    case DBG_C_Continue: {
      // The program runs for as long as it likes: other callers (the
      // module names, a kill) must not wait for it.
      const PID pid = it->first;
      const int socket = d.socket;
      // The lock is released while the program runs. After it is taken again, it and d may be
      // stale, because another thread could have ended this debuggee, so only the copied pid and
      // socket are used.
      guard.unlock();
      const bool ok = wire::send(socket, from_buffer(*b)) && wire::receive(socket, reply);
      guard.lock();
      if (ok) break;
      // The host has gone: the debuggee ended, killed or on its own.
      LONG code = kKilledExit;
      // The pid is looked up again. If another thread already removed the record, the exit code
      // stays kKilledExit.
      if (auto again = state().debuggees.find(pid); again != state().debuggees.end()) {
        code = end_debuggee(pid, again->second);
        state().debuggees.erase(again);
      }
      const PID keep_pid = b->Pid;
      // The ProcTerm reply carries only Pid, Cmd and the exit code; every other field is zeroed.
      std::memset(b, 0, sizeof *b);
      b->Pid = keep_pid;
      b->Cmd = DBG_N_ProcTerm;
      b->Value = code;
      return NO_ERROR;
    }
    case DBG_C_ReadMemBuf:
    case DBG_C_WriteMemBuf: {
      const APIRET rc = memory(d, *b);
      // A broken channel ends and removes the debuggee; any other failure is already reported in
      // b.
      if (rc == ERROR_BROKEN_PIPE) end_debuggee(it->first, d), state().debuggees.erase(it);
      return rc;
    }
    case DBG_C_MapRWAlias: {
      const APIRET rc = map_alias(d, *b);
      if (rc == ERROR_BROKEN_PIPE) end_debuggee(it->first, d), state().debuggees.erase(it);
      return rc;
    }
    case DBG_C_UnMapAlias:
      if (!d.alias) return refuse(*b, ERROR_INVALID_ADDRESS), NO_ERROR;
      munmap(d.alias, d.alias_size);
      d.alias = nullptr;
      b->Cmd = DBG_N_Success;
      return NO_ERROR;
    case DBG_C_Term:
      // Term's reply is ignored, because the host is ended either way.
      exchange(d, from_buffer(*b), reply);
      end_debuggee(it->first, d);
      state().debuggees.erase(it);
      b->Cmd = DBG_N_Success;
      return NO_ERROR;
    default:
      return ERROR_INVALID_FUNCTION;
  }
  // Go and Continue already have their reply from the unlocked exchange above.
  if (b->Cmd != DBG_C_Go && b->Cmd != DBG_C_Continue && !exchange(d, from_buffer(*b), reply)) {
    end_debuggee(it->first, d);
    state().debuggees.erase(it);
    return ERROR_BROKEN_PIPE;
  }
  to_buffer(reply, *b);
  // After to_buffer, b->Cmd holds the reply's command. A name is kept from each ModuleLoad
  // notification, and from any successful reply that has an mte and a payload. Names are stored as
  // raw bytes and converted only when queried.
  if (reply.cmd == DBG_N_ModuleLoad || (b->Cmd == DBG_N_Success && reply.mte && !reply.payload.empty())) {
    state().module_names[reply.mte] = std::string(reply.payload.begin(), reply.payload.end());
  }
  return NO_ERROR;
}
