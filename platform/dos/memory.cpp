// Memory services: DosAllocMem, DosFreeMem, DosAllocSharedMem,
// DosGetNamedSharedMem.
//
// Every object is an mmap of whole pages, kept in a registry by base address
// so that DosFreeMem can tell a valid base from any other address.
//
// A named shared object "\SHAREMEM\NAME" is the POSIX shared-memory object
// "/os2mem.<uid>.<session>.<NAME>" (NAME upper-cased, separators turned into "!"),
// created with mode 0600. Its first page is a header that the caller never
// sees; the caller's memory starts at the second page:
//
//   offset 0  u32  magic 0x4D485332 ("2SHM"), set once the object is ready
//   offset 4  u32  0 (reserved)
//   offset 8  u32  size the creator asked for (bytes)
//
// Who holds the object is kept in record locks on the header's bytes, owned
// by each mapping's own open descriptor, so the kernel gives them back when a
// holder dies, however it dies:
//   byte 0  every mapping holds a read lock on it while it lives;
//   byte 1  the gate: a mapping letting go write-locks it first, so that two
//           holders leaving together cannot each see the other and both
//           leave the name behind.
// A mapping that can turn its read lock on byte 0 into a write lock is the
// only live holder; when it lets go it removes the name. An object whose
// holders all died is found that way by the next process that looks for the
// name (DosGetNamedSharedMem answers ERROR_FILE_NOT_FOUND, DosAllocSharedMem
// creates it anew), and removed then. At exit the process lets go of every
// named object it still holds.
//
// A forked child holds every named object its parent held (their mappings
// are the child's too): before the fork each object gets a descriptor of its
// own (a new open of the object) with its own read lock, which the child
// keeps and the parent closes, so the hold is the child's from the first
// instant and the object outlives a parent that ends before it. The new
// descriptors close on exec: a program the child runs holds nothing.
//
// The registry is never destroyed: libraries loaded at run time free their
// memory from their termination routines, which can run after this library's
// own static objects are gone.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os2/bseerr.h"
#include "os2/dos_memory.h"
#include "giveable.h"
#include "syscalls.h"

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kSharedMagic = 0x4D485332;

struct Object {
  void* map_base;  // what mmap returned (the header page for named objects)
  size_t map_size;
  std::string shm_name;  // empty unless named shared memory
  ULONG flags = 0;       // PAG_* attributes that DosQueryMem reports
  int fd = -1;           // named: the descriptor that owns this mapping's locks
  pid_t owner = 0;       // named: the process that took the hold
};

std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::map<uintptr_t, Object>& registry() {
  static auto* objects = new std::map<uintptr_t, Object>;
  return *objects;
}

constexpr off_t kHolderByte = 0;
constexpr off_t kGateByte = 1;

bool lock_byte(int fd, short type, off_t at, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int r;
  do {
    r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Still reachable by its name (not removed since it was opened).
bool linked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Takes this descriptor's hold on the object. False when the name was
// removed meanwhile.
bool take_hold(int fd) { return lock_byte(fd, F_RDLCK, kHolderByte, true) && linked(fd); }

// Lets go of a hold: the last live holder removes the name. Closes fd.
void let_go(int fd, const std::string& name) {
  if (lock_byte(fd, F_WRLCK, kGateByte, true) && lock_byte(fd, F_WRLCK, kHolderByte, false) && linked(fd))
    shm_unlink(name.c_str());
  close(fd);
}

// Removes the name when nobody holds the object behind it (its holders died).
// True when it did.
bool remove_if_abandoned(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return errno == ENOENT;
  bool abandoned = lock_byte(fd, F_WRLCK, kHolderByte, false) && linked(fd);
  if (abandoned) shm_unlink(name.c_str());
  close(fd);
  return abandoned;
}

// At exit (this library's termination), every named object still held is let go.
__attribute__((destructor)) void let_go_at_exit() {
  std::lock_guard guard(registry_mutex());
  for (auto& [base, object] : registry()) {
    if (object.fd < 0) continue;
    if (object.owner == getpid())
      let_go(object.fd, object.shm_name);
    else
      close(object.fd);
    object.fd = -1;
  }
}

size_t round_to_pages(ULONG cb) { return (static_cast<size_t>(cb) + kPage - 1) / kPage * kPage; }

int protection(ULONG flags) {
  if (!(flags & PAG_COMMIT)) return PROT_NONE;
  int prot = 0;
  if (flags & PAG_READ) prot |= PROT_READ;
  if (flags & PAG_WRITE) prot |= PROT_READ | PROT_WRITE;
  if (flags & PAG_EXECUTE) prot |= PROT_READ | PROT_EXEC;
  return prot;
}

// Holds taken for a child before fork(): registry key and the new descriptor.
std::vector<std::pair<uintptr_t, int>>& fork_holds() {
  static auto* holds = new std::vector<std::pair<uintptr_t, int>>;
  return *holds;
}

// Before fork: the registry locked for the fork, and for each named object
// this process holds a new descriptor on the same object, read-locked.
void prepare_fork() {
  registry_mutex().lock();
  fork_holds().clear();
  for (auto& [base, object] : registry()) {
    if (object.fd < 0 || object.owner != getpid()) continue;
    const int fd = shm_open(object.shm_name.c_str(), O_RDWR, 0);
    if (fd < 0) continue;
    struct stat mine, theirs;
    if (fstat(fd, &mine) != 0 || fstat(object.fd, &theirs) != 0 || mine.st_ino != theirs.st_ino ||
        !lock_byte(fd, F_RDLCK, kHolderByte, false)) {
      close(fd);
      continue;
    }
    fork_holds().push_back({base, fd});
  }
}

// The parent closes the child's descriptors: their locks stay with the child's copies.
void parent_after_fork() {
  for (const auto& [base, fd] : fork_holds()) close(fd);
  fork_holds().clear();
  registry_mutex().unlock();
}

// The child takes the new descriptors as its own holds; the parent's stay
// the parent's. A mapping keeps the descriptor it was made from open, so the
// inherited mapping is made again from the child's descriptor: else the
// parent's locks would live as long as the child.
void child_after_fork() {
  for (const auto& [base, fd] : fork_holds()) {
    Object& object = registry().find(base)->second;
    void* map = mmap(object.map_base, object.map_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);  // the inherited hold stays: the child lets go of nothing
      continue;
    }
    mprotect(static_cast<char*>(map) + kPage, object.map_size - kPage, protection(object.flags));
    close(object.fd);  // the parent's descriptor: its lock is the parent's
    object.fd = fd;
    object.owner = getpid();
  }
  fork_holds().clear();
  registry_mutex().unlock();
}

[[maybe_unused]] const int fork_handlers = pthread_atfork(prepare_fork, parent_after_fork, child_after_fork);

// "\SHAREMEM\name" -> "/os2mem.<uid>.<session>.NAME"; empty when the prefix
// is missing. Like named semaphores, the objects are private to the user and
// the session (TOOLSET_SESSION, "0" when unset).
std::string shm_object_name(PCSZ name) {
  static const char kPrefix[] = "\\SHAREMEM\\";
  const size_t prefix_len = sizeof kPrefix - 1;
  if (std::strlen(name) <= prefix_len) return {};
  for (size_t i = 0; i < prefix_len; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    char want = kPrefix[i];
    if (!(c == want || (want == '\\' && c == '/'))) return {};
  }
  const char* session = std::getenv("TOOLSET_SESSION");
  std::string out = "/os2mem." + std::to_string(getuid()) + ".";
  for (const char* p = session && *session ? session : "0"; *p != '\0'; ++p)
    out += std::isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-' ? *p : '_';
  out += '.';
  for (const char* p = name + prefix_len; *p != '\0'; ++p) {
    char c = *p;
    out += c == '\\' || c == '/' ? '!' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out.size() < 250 ? out : std::string();
}

void remember(void* base, void* map_base, size_t map_size, std::string shm_name, ULONG flags, int fd = -1) {
  std::lock_guard guard(registry_mutex());
  registry()[reinterpret_cast<uintptr_t>(base)] =
      Object{map_base, map_size, std::move(shm_name), flags, fd, fd >= 0 ? getpid() : 0};
}

ULONG attributes(ULONG flags, bool shared) {
  ULONG a = flags & fPERM;
  if (flags & PAG_COMMIT) a |= PAG_COMMIT;
  if (shared) a |= PAG_SHARED;
  return a;
}

}  // namespace

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flags) {
  if (ppb == nullptr || cb == 0 || (flags & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  const size_t size = round_to_pages(cb);
  void* p = mmap(nullptr, size, protection(flags), MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  remember(p, p, size, {}, attributes(flags, false));
  *ppb = p;
  return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb) {
  Object object;
  {
    std::lock_guard guard(registry_mutex());
    auto it = registry().find(reinterpret_cast<uintptr_t>(pb));
    if (it == registry().end()) return ERROR_INVALID_ADDRESS;
    object = std::move(it->second);
    registry().erase(it);
  }
  munmap(object.map_base, object.map_size);
  os2::memory::forget_giveable(pb);
  if (object.fd >= 0) {
    // A process forked from the holder shares its descriptor: only the
    // holder itself lets go.
    if (object.owner == getpid())
      let_go(object.fd, object.shm_name);
    else
      close(object.fd);
  }
  return NO_ERROR;
}

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flags) {
  if (ppb == nullptr || cb == 0 || (flags & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  const size_t size = round_to_pages(cb);
  if (pszName == nullptr) {
    void* p = flags & OBJ_GIVEABLE ? os2::memory::alloc_giveable(size, protection(flags))
                                   : mmap(nullptr, size, protection(flags), MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || p == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    remember(p, p, size, {}, attributes(flags, true));
    *ppb = p;
    return NO_ERROR;
  }
  std::string name = shm_object_name(pszName);
  if (name.empty()) return ERROR_INVALID_NAME;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return os2::sys::from_errno(errno);
      // Held by nobody alive: it went with its holders.
      if (attempt < 8 && remove_if_abandoned(name)) continue;
      return ERROR_ALREADY_EXISTS;
    }
    // Another process may have found the new name unheld and removed it
    // before the hold was taken: then create it again.
    if (!take_hold(fd)) {
      close(fd);
      fd = -1;
      if (attempt >= 8) return ERROR_ALREADY_EXISTS;
    }
  }
  if (ftruncate(fd, static_cast<off_t>(kPage + size)) != 0) {
    let_go(fd, name);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The header page is always writable; the caller's pages get its access.
  void* map = mmap(nullptr, kPage + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    let_go(fd, name);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  char* header = static_cast<char*>(map);
  std::memcpy(header + 8, &cb, 4);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(header)).store(kSharedMagic);
  char* data = header + kPage;
  mprotect(data, size, protection(flags));
  remember(data, map, kPage + size, name, attributes(flags, true), fd);
  *ppb = data;
  return NO_ERROR;
}

APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flags) {
  if (ppb == nullptr || pszName == nullptr || (flags & fPERM) == 0) return ERROR_INVALID_PARAMETER;
  std::string name = shm_object_name(pszName);
  if (name.empty()) return ERROR_INVALID_NAME;
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : os2::sys::from_errno(errno);
  // Nobody holds it: its holders died, and it went with them.
  if (lock_byte(fd, F_WRLCK, kHolderByte, false)) {
    if (linked(fd)) shm_unlink(name.c_str());
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  struct stat st;
  if (!take_hold(fd) || fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(2 * kPage)) {
    let_go(fd, name);
    return ERROR_FILE_NOT_FOUND;  // removed meanwhile, or not yet sized by its creator
  }
  const size_t map_size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    let_go(fd, name);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(map)).load() != kSharedMagic) {
    munmap(map, map_size);
    let_go(fd, name);
    return ERROR_FILE_NOT_FOUND;  // its creator has not finished
  }
  char* data = static_cast<char*>(map) + kPage;
  mprotect(data, map_size - kPage, protection(flags | PAG_COMMIT));
  remember(data, map, map_size, name, attributes(flags | PAG_COMMIT, true), fd);
  *ppb = data;
  return NO_ERROR;
}

APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) {
  if (pcb == nullptr || pFlag == nullptr) return ERROR_INVALID_PARAMETER;
  const uintptr_t at = reinterpret_cast<uintptr_t>(pb);
  std::lock_guard guard(registry_mutex());
  auto it = registry().upper_bound(at);
  if (it == registry().begin()) return ERROR_INVALID_ADDRESS;
  --it;
  const Object& object = it->second;
  const uintptr_t end = reinterpret_cast<uintptr_t>(object.map_base) + object.map_size;
  if (at >= end) return ERROR_INVALID_ADDRESS;
  const uintptr_t rest = end - at;
  *pcb = rest > UINT32_MAX ? UINT32_MAX : static_cast<ULONG>(rest);
  *pFlag = object.flags | (at == it->first ? PAG_BASE : 0);
  return NO_ERROR;
}

APIRET PlatformMapSharedDataObject(PVOID pb, PVOID at, ULONG cb) {
  const uintptr_t page = reinterpret_cast<uintptr_t>(at);
  if (pb == nullptr || at == nullptr || cb == 0 || page % kPage != 0) return ERROR_INVALID_PARAMETER;
  std::string name;
  size_t data_size = 0;
  {
    std::lock_guard guard(registry_mutex());
    auto it = registry().find(reinterpret_cast<uintptr_t>(pb));
    if (it == registry().end() || it->second.shm_name.empty()) return ERROR_INVALID_ADDRESS;
    name = it->second.shm_name;
    data_size = it->second.map_size - kPage;
  }
  const size_t size = round_to_pages(cb);
  if (size > data_size) return ERROR_INVALID_PARAMETER;
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return os2::sys::from_errno(errno);
  void* map = mmap(at, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(kPage));
  close(fd);
  return map == MAP_FAILED ? ERROR_NOT_ENOUGH_MEMORY : NO_ERROR;
}
