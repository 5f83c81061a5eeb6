// Named pipes over local sockets in the abstract namespace:
// "\0os2pipe.<uid>.<session>.<NAME>" (NAME upper-cased).
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_misc.h"
#include "os2/dos_pipe.h"
#include "syscalls.h"

namespace {

// One server end from DosCreateNPipe. The map key is a separate descriptor that becomes the
// connection. The listener stays open so the pipe can be disconnected and connected again.
struct Instance {
  int listener;  // the listening socket, kept apart from the handle
  // Taken from NP_NOWAIT: DosConnectNPipe polls once instead of waiting.
  bool nowait;
};

std::mutex g_mutex;
std::map<int, Instance> g_instances;  // by handle
// Counts entries in both maps together, so is_pipe_handle and forget can return without taking the
// mutex while no pipe exists.
std::atomic<int> g_pipe_handles{0};
// Used as a set: only the key's presence is checked.
std::map<int, bool> g_clients;  // client handles

// The socket address of a \PIPE\ name; false for other names.
bool pipe_address(PCSZ name, sockaddr_un& addr, socklen_t& len) {
  if (name == nullptr) return false;
  std::string n(name);
  // Matching ignores case and slash direction. For example, "\pipe/foo" becomes "\PIPE\FOO",
  // giving "os2pipe.<uid>.0.FOO" when TOOLSET_SESSION is unset or empty. A bare "\PIPE\" is not a
  // pipe name.
  for (char& ch : n) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (n.compare(0, 6, "\\PIPE\\") != 0 || n.size() == 6) return false;
  const char* session = std::getenv("TOOLSET_SESSION");
  std::string path = "os2pipe." + std::to_string(getuid()) + "." + (session && *session ? session : "0") + "." +
                     n.substr(6);
  // The name plus its leading NUL must fit in sun_path; a longer name is treated as not a pipe
  // name.
  if (path.size() + 1 > sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, path.data(), path.size());  // abstract: leading NUL
  // The length covers exactly the used bytes with no trailing NUL, because abstract names are
  // compared by length.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  return true;
}

// Whether a listening socket of that abstract name exists, looked up in the
// system's socket table, so that the waiter takes no connection from it.
bool listening(const std::string& name) {
  // The kernel's socket table ends each line with the path, shown with '@' in place of the
  // abstract leading NUL.
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  const std::string suffix = " @" + name;
  while (std::getline(table, line)) {
    if (line.size() < suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // Num RefCount Protocol Flags ...: flag 0x10000 marks a listening socket.
    std::istringstream fields(line);
    std::string num, refs, protocol, flags;
    fields >> num >> refs >> protocol >> flags;
    if (std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) return true;
  }
  return false;
}

int connect_to(const sockaddr_un& addr, socklen_t len, int& err) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace os2::pipes {

bool is_pipe_name(PCSZ name) {
  sockaddr_un addr;
  socklen_t len;
  return pipe_address(name, addr, len);
}

APIRET open_client(PCSZ name, bool inherit, HFILE& handle) {
  sockaddr_un addr;
  socklen_t len;
  if (!pipe_address(name, addr, len)) return ERROR_PATH_NOT_FOUND;
  int err = 0;
  int fd = connect_to(addr, len, err);
  // No listener (ENOENT or ECONNREFUSED) means the pipe does not exist; any other connect failure
  // is reported as busy.
  if (fd < 0) return err == ECONNREFUSED || err == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_PIPE_BUSY;
  // Clears FD_CLOEXEC so a spawned child inherits the client end.
  if (inherit) fcntl(fd, F_SETFD, 0);
  std::lock_guard lock(g_mutex);
  g_clients[fd] = true;
  ++g_pipe_handles;
  handle = static_cast<HFILE>(fd);
  return NO_ERROR;
}

bool is_pipe_handle(int fd) {
  // Checked without the lock; zero means neither map has entries.
  if (g_pipe_handles.load() == 0) return false;
  std::lock_guard lock(g_mutex);
  return g_instances.count(fd) != 0 || g_clients.count(fd) != 0;
}

void forget(int fd) {
  if (g_pipe_handles.load() == 0) return;
  std::lock_guard lock(g_mutex);
  if (auto it = g_instances.find(fd); it != g_instances.end()) {
    close(it->second.listener);
    g_instances.erase(it);
    --g_pipe_handles;
  } else if (g_clients.erase(fd) != 0) {
    --g_pipe_handles;
  }
}

}  // namespace os2::pipes

APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf, ULONG cbInbuf,
                      ULONG msec) {
  // The low two bits of openmode select the access mode.
  if (pHpipe == nullptr || (openmode & 0x3) > NP_ACCESS_DUPLEX) return ERROR_INVALID_PARAMETER;
  sockaddr_un addr;
  socklen_t len;
  if (!pipe_address(pszName, addr, len)) return ERROR_PATH_NOT_FOUND;
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return os2::sys::from_errno(errno);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    close(listener);
    // EADDRINUSE means another server already holds this name.
    return err == EADDRINUSE ? ERROR_PIPE_BUSY : os2::sys::from_errno(err);
  }
  if (listen(listener, 8) != 0) {
    const int err = errno;
    close(listener);
    return os2::sys::from_errno(err);
  }
  // The handle is a descriptor of its own: the listener until a client
  // connects, then the connection.
  int handle = fcntl(listener, F_DUPFD_CLOEXEC, 3);
  // F_DUPFD_CLOEXEC with a minimum of 3 keeps the handle off the standard descriptors 0–2.
  if (handle < 0) {
    close(listener);
    return ERROR_TOO_MANY_OPEN_FILES;
  }
  std::lock_guard lock(g_mutex);
  g_instances[handle] = Instance{listener, (pipemode & NP_NOWAIT) != 0};
  ++g_pipe_handles;
  *pHpipe = static_cast<HPIPE>(handle);
  return NO_ERROR;
}

APIRET DosConnectNPipe(HPIPE hpipe) {
  int listener;
  bool nowait;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_instances.find(static_cast<int>(hpipe));
    if (it == g_instances.end()) return ERROR_BAD_PIPE;
    listener = it->second.listener;
    nowait = it->second.nowait;
  }
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    // Waits in 20 ms slices, returning to DosSleep(0) between them.
    const int ready = poll(&p, 1, nowait ? 0 : 20);
    if (ready > 0) break;
    if (nowait) return ERROR_PIPE_NOT_CONNECTED;
    DosSleep(0);  // a layer wait point: a killed thread ends here
  }
  int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return os2::sys::from_errno(errno);
  // dup3 puts the connection onto the handle's own descriptor number, replacing the listener
  // duplicate, so the caller's handle stays valid. The extra descriptor is then closed.
  const int rc = dup3(conn, static_cast<int>(hpipe), O_CLOEXEC);
  close(conn);
  return rc < 0 ? os2::sys::from_errno(errno) : NO_ERROR;
}

APIRET DosDisConnectNPipe(HPIPE hpipe) {
  std::lock_guard lock(g_mutex);
  auto it = g_instances.find(static_cast<int>(hpipe));
  if (it == g_instances.end()) return ERROR_BAD_PIPE;
  // Duplicating the listener back over the handle closes the connection and makes the handle a
  // listener again, ready for another DosConnectNPipe.
  return dup3(it->second.listener, static_cast<int>(hpipe), O_CLOEXEC) < 0 ? os2::sys::from_errno(errno) : NO_ERROR;
}

APIRET DosWaitNPipe(PCSZ pszName, ULONG msec) {
  sockaddr_un addr;
  socklen_t len;
  if (!pipe_address(pszName, addr, len)) return ERROR_PATH_NOT_FOUND;
  // NP_INDEFINITE_WAIT makes the loop below wait forever.
  if (msec == NP_DEFAULT_WAIT) msec = 50;
  ULONG waited = 0;
  // The abstract name without its leading NUL, with its length taken from len.
  const std::string wanted(addr.sun_path + 1, len - offsetof(sockaddr_un, sun_path) - 1);
  for (;;) {
    if (listening(wanted)) return NO_ERROR;
    // The timeout is checked after each 10 ms step, so it rounds up: msec=25 checks at 0, 10, 20
    // and 30, then times out after 30 ms.
    if (msec != NP_INDEFINITE_WAIT && waited >= msec) return ERROR_SEM_TIMEOUT;
    DosSleep(10);
    waited += 10;
  }
}
