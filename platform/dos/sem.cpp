// Event and mutex semaphores. Each semaphore's state lives in one block
// guarded by a robust pthread mutex: on the heap for unnamed semaphores, in
// a POSIX shared-memory object for names "\SEM32\...", which every process of
// the session maps. The block lists the processes that hold it open, so a
// name left behind by a dead process can be taken again.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "os2/bsedos.h"
#include "seam_state.h"
#include "thread_internal.h"

namespace {

// Implements OS/2 event and mutex semaphores as handles in a process-wide table, each pointing at
// one SemBlock. create_sem and open_sem register a shared Sem in g_sems, and in g_names for named
// ones, through create_named and open_named. The Dos services look a handle up with find, lock its
// block, change the posted or owner fields and broadcast the block's condition. Waiters loop in 50
// ms slices through wait_slice and are counted in local_waiters, so close_sem will not tear down a
// block in use. kMagic, stored last, marks a block as initialised.
constexpr uint32_t kMagic = 0x324D4553;  // "SEM2"
// Size of the pids array, and so the most processes that can hold one named semaphore open at
// once; past it, opening gives ERROR_TOO_MANY_OPENS.
constexpr int kMaxProcesses = 64;
enum Kind : uint32_t { kEvent = 1, kMutex = 2 };

// Mapped by several processes, so it holds only plain values and process-shared pthread objects.
// posted and post_count serve events. owner_pid, owner_tid and request_count serve mutexes, where
// request_count 0 means unowned.
struct SemBlock {
  std::atomic<uint32_t> magic;
  uint32_t kind;
  pthread_mutex_t m;
  pthread_cond_t c;
  uint32_t posted;
  uint32_t post_count;
  uint32_t owner_pid;
  uint32_t owner_tid;
  uint32_t request_count;
  uint32_t pids[kMaxProcesses];  // one slot per process holding it open
};

// One handle as this process sees it: opens counts open calls still to be matched by closes, and
// local_waiters counts threads of this process inside a wait or request.
struct Sem {
  Kind kind;
  SemBlock* block;
  std::string name;  // normalised; empty for unnamed
  std::string shm_name;
  int opens = 1;
  int local_waiters = 0;
};

// Guards both maps, g_next_handle, and each Sem's opens and local_waiters. It is held across
// create, open and close, so two threads of one process cannot create the same name twice.
std::mutex g_table_lock;
std::map<ULONG, std::shared_ptr<Sem>> g_sems;
// Lets a second open of a name in this process reuse its handle instead of mapping the block
// again.
std::map<std::string, ULONG> g_names;
ULONG g_next_handle = 0x00010001;

// state starts an event posted, or a mutex owned by the calling thread with count 1. The robust
// mutex lets a survivor lock a block whose holder died. The monotonic clock matches
// deadline_after. Setting magic is left to the caller.
void init_block(SemBlock* b, Kind kind, bool shared, bool state) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (shared) pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(&b->m, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  if (shared) pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_cond_init(&b->c, &ca);
  pthread_condattr_destroy(&ca);
  b->kind = kind;
  b->posted = 0;
  b->post_count = 0;
  b->owner_pid = b->owner_tid = b->request_count = 0;
  if (kind == kEvent && state) {
    b->posted = 1;
    b->post_count = 1;
  }
  if (kind == kMutex && state) {
    b->owner_pid = os2::threads::current_pid();
    b->owner_tid = os2::threads::current();
    b->request_count = 1;
  }
  std::memset(b->pids, 0, sizeof b->pids);
}

// Locks the block; a holder that died inside leaves it consistent again.
void lock_block(SemBlock* b) {
  if (pthread_mutex_lock(&b->m) == EOWNERDEAD) pthread_mutex_consistent(&b->m);
}

// Signal 0 only probes; EPERM means the process exists under another user. pid 0 marks a free
// slot.
bool process_alive(uint32_t pid) { return pid != 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool any_holder_alive(SemBlock* b) {
  for (uint32_t pid : b->pids)
    if (process_alive(pid)) return true;
  return false;
}

// Keeps an existing slot of this process, else takes a free slot or one left by a dead process. It
// returns false only when every slot holds another live process.
bool add_pid(SemBlock* b) {
  uint32_t me = os2::threads::current_pid();
  for (uint32_t& pid : b->pids)
    if (pid == me) return true;
  for (uint32_t& pid : b->pids)
    if (pid == 0 || !process_alive(pid)) {
      pid = me;
      return true;
    }
  return false;
}

// Removes this process; true when no live process holds the block any more.
bool remove_pid(SemBlock* b) {
  uint32_t me = os2::threads::current_pid();
  for (uint32_t& pid : b->pids)
    if (pid == me) pid = 0;
  return !any_holder_alive(b);
}

// "\SEM32\NAME" -> upper case with '\' separators; false when not a semaphore name.
bool normalise_name(PCSZ in, std::string& out) {
  // "\sem32/foo" becomes "\SEM32\FOO". The bare 7-character prefix, any name not starting with it,
  // and names of CCHMAXPATH characters or more are refused.
  std::string s(in);
  if (s.empty() || s.size() >= CCHMAXPATH) return false;
  for (char& ch : s) {
    if (ch == '/') ch = '\\';
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  }
  if (s.rfind("\\SEM32\\", 0) != 0 || s.size() == 7) return false;
  out = s;
  return true;
}

// The shared-memory object of a name: private to the user and the session.
std::string shm_name_for(const std::string& name) {
  // Objects differ by user id and by TOOLSET_SESSION ("0" when unset or empty). The part after the
  // prefix stays readable, with other characters turned to '_', and the whole string is cut to 200
  // characters. A 64-bit hash of the full name is then appended, so "\SEM32\A.B" and "\SEM32\A_B"
  // are told apart.
  const char* session = std::getenv("TOOLSET_SESSION");
  std::string s = "/os2sem." + std::to_string(getuid()) + "." + (session && *session ? session : "0") + ".";
  uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
  for (char ch : name.substr(7)) s += (std::isalnum((unsigned char)ch) ? ch : '_');
  if (s.size() > 200) s.resize(200);
  char hex[20];
  std::snprintf(hex, sizeof hex, ".%016llx", (unsigned long long)h);
  return s + hex;
}

SemBlock* map_block(int fd) {
  void* p = mmap(nullptr, sizeof(SemBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SemBlock*>(p);
}

void unmap_block(SemBlock* b) { munmap(b, sizeof(SemBlock)); }

// Waits until a freshly created block is initialised by its creator.
bool block_ready(SemBlock* b) {
  for (int i = 0; i < 1000; ++i) {
    if (b->magic.load(std::memory_order_acquire) == kMagic) return true;
    usleep(1000);
  }
  return false;
}

// O_EXCL picks a single creator, which sizes the object, initialises it, registers itself and only
// then publishes magic. On EEXIST the existing block is inspected. If it is too small, unmappable,
// or ready with no live holder, it is unlinked and creation retried, for three attempts at most;
// otherwise the result is ERROR_DUPLICATE_NAME.
APIRET create_named(const std::string& name, Kind kind, bool state, SemBlock*& out, std::string& shm) {
  shm = shm_name_for(name);
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, sizeof(SemBlock)) != 0) {
        close(fd);
        shm_unlink(shm.c_str());
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      SemBlock* b = map_block(fd);
      close(fd);
      if (!b) {
        shm_unlink(shm.c_str());
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      init_block(b, kind, true, state);
      add_pid(b);
      b->magic.store(kMagic, std::memory_order_release);
      out = b;
      return NO_ERROR;
    }
    if (errno != EEXIST) return ERROR_NOT_ENOUGH_MEMORY;
    // The name exists: taken, unless every process that held it is gone.
    fd = shm_open(shm.c_str(), O_RDWR, 0600);
    // The object vanished between the two opens, so creation is tried again.
    if (fd < 0) continue;
    struct stat st;
    bool sized = fstat(fd, &st) == 0 && st.st_size >= (off_t)sizeof(SemBlock);
    SemBlock* b = sized ? map_block(fd) : nullptr;
    close(fd);
    // A block not yet marked ready counts as taken, since its creator may still be setting it up.
    bool stale = !b || (block_ready(b) && !any_holder_alive(b));
    if (b) unmap_block(b);
    if (!stale) return ERROR_DUPLICATE_NAME;
    shm_unlink(shm.c_str());
  }
  return ERROR_DUPLICATE_NAME;
}

// Joins the block's pid list under the block lock. A block with no live holder is unlinked and
// reported as not found, as is one of the other kind. Only a live block of the right kind with
// every slot taken gives ERROR_TOO_MANY_OPENS.
APIRET open_named(const std::string& name, Kind kind, SemBlock*& out, std::string& shm) {
  shm = shm_name_for(name);
  int fd = shm_open(shm.c_str(), O_RDWR, 0600);
  if (fd < 0) return ERROR_SEM_NOT_FOUND;
  struct stat st;
  bool sized = fstat(fd, &st) == 0 && st.st_size >= (off_t)sizeof(SemBlock);
  SemBlock* b = sized ? map_block(fd) : nullptr;
  close(fd);
  if (!b || !block_ready(b)) {
    if (b) unmap_block(b);
    return ERROR_SEM_NOT_FOUND;
  }
  lock_block(b);
  bool stale = !any_holder_alive(b);
  bool ok = !stale && b->kind == kind && add_pid(b);
  bool full = !stale && b->kind == kind && !ok;
  pthread_mutex_unlock(&b->m);
  if (!ok) {
    unmap_block(b);
    if (stale) shm_unlink(shm.c_str());
    return full ? ERROR_TOO_MANY_OPENS : ERROR_SEM_NOT_FOUND;
  }
  out = b;
  return NO_ERROR;
}

// A null name gives a heap block private to this process. A name this process already holds is
// refused from g_names without touching shared memory.
APIRET create_sem(PCSZ pszName, ULONG* phandle, ULONG flAttr, BOOL fState, Kind kind) {
  if (!phandle || (flAttr & ~DC_SEM_SHARED)) return ERROR_INVALID_PARAMETER;
  std::string name, shm;
  if (pszName && !normalise_name(pszName, name)) return ERROR_INVALID_NAME;
  std::lock_guard<std::mutex> g(g_table_lock);
  SemBlock* b = nullptr;
  if (!name.empty()) {
    if (g_names.count(name)) return ERROR_DUPLICATE_NAME;
    APIRET rc = create_named(name, kind, fState != 0, b, shm);
    if (rc) return rc;
  } else {
    b = new SemBlock;
    init_block(b, kind, false, fState != 0);
    b->magic.store(kMagic);
  }
  auto sem = std::make_shared<Sem>();
  sem->kind = kind;
  sem->block = b;
  sem->name = name;
  sem->shm_name = shm;
  // Handles come from a counter that only increases; named handles are also indexed by name.
  ULONG h = g_next_handle++;
  g_sems[h] = sem;
  if (!name.empty()) g_names[name] = h;
  *phandle = h;
  return NO_ERROR;
}

APIRET open_sem(PCSZ pszName, ULONG* phandle, Kind kind) {
  if (!phandle) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(g_table_lock);
  // A null name reopens a handle this process already has, read from *phandle; it only raises
  // opens.
  if (!pszName) {
    auto it = g_sems.find(*phandle);
    if (it == g_sems.end() || it->second->kind != kind) return ERROR_INVALID_HANDLE;
    ++it->second->opens;
    return NO_ERROR;
  }
  std::string name;
  if (!normalise_name(pszName, name)) return ERROR_INVALID_NAME;
  auto known = g_names.find(name);
  // A name already open here returns the existing handle, which shares its mapping and pid slot.
  if (known != g_names.end()) {
    auto& sem = g_sems[known->second];
    if (sem->kind != kind) return ERROR_SEM_NOT_FOUND;
    ++sem->opens;
    *phandle = known->second;
    return NO_ERROR;
  }
  SemBlock* b = nullptr;
  std::string shm;
  APIRET rc = open_named(name, kind, b, shm);
  if (rc) return rc;
  auto sem = std::make_shared<Sem>();
  sem->kind = kind;
  sem->block = b;
  sem->name = name;
  sem->shm_name = shm;
  ULONG h = g_next_handle++;
  g_sems[h] = sem;
  g_names[name] = h;
  *phandle = h;
  return NO_ERROR;
}

// Returns a copy of the shared pointer, so the Sem record outlives the table lock. A handle of the
// wrong kind is reported like an unknown one.
std::shared_ptr<Sem> find(ULONG h, Kind kind) {
  std::lock_guard<std::mutex> g(g_table_lock);
  auto it = g_sems.find(h);
  if (it == g_sems.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

// Answers ERROR_SEM_BUSY while a thread of this process waits on the handle. On a mutex's last
// open it does the same while a live thread of this process owns the mutex. Only when opens
// reaches zero is the block released: a named one leaves the pid list and is unlinked by the last
// live process, an unnamed one is destroyed and freed.
APIRET close_sem(ULONG h, Kind kind) {
  std::lock_guard<std::mutex> g(g_table_lock);
  auto it = g_sems.find(h);
  if (it == g_sems.end() || it->second->kind != kind) return ERROR_INVALID_HANDLE;
  Sem& sem = *it->second;
  if (sem.local_waiters > 0) return ERROR_SEM_BUSY;
  SemBlock* b = sem.block;
  if (kind == kMutex && sem.opens == 1) {
    lock_block(b);
    bool owned = b->request_count > 0 && b->owner_pid == (uint32_t)os2::threads::current_pid() &&
                 os2::threads::alive(b->owner_tid);
    pthread_mutex_unlock(&b->m);
    if (owned) return ERROR_SEM_BUSY;
  }
  if (--sem.opens > 0) return NO_ERROR;
  if (!sem.name.empty()) {
    lock_block(b);
    bool last = remove_pid(b);
    pthread_mutex_unlock(&b->m);
    if (last) shm_unlink(sem.shm_name.c_str());
    unmap_block(b);
    g_names.erase(sem.name);
  } else {
    pthread_cond_destroy(&b->c);
    pthread_mutex_destroy(&b->m);
    delete b;
  }
  g_sems.erase(it);
  return NO_ERROR;
}

// Example: 1500 ms after 10 s 700000000 ns gives 11 s 1200000000 ns, carried to 12 s 200000000 ns.
struct timespec deadline_after(ULONG ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += long(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Waits on the block's condition (its mutex held) in short slices, so a
// killed thread ends and a dead owner is noticed. False on timeout.
bool wait_slice(SemBlock* b, ULONG timeout, const struct timespec& deadline) {
  struct timespec slice = deadline_after(50);
  // Only a finite timeout shortens the slice; SEM_INDEFINITE_WAIT always waits full slices and
  // never reports a timeout.
  if (timeout != SEM_INDEFINITE_WAIT && before(deadline, slice)) slice = deadline;
  int rc = pthread_cond_timedwait(&b->c, &b->m, &slice);
  // The block mutex is reacquired by the wait, so a dead holder can surface here too.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(&b->m);
  if (timeout == SEM_INDEFINITE_WAIT) return true;
  struct timespec now = deadline_after(0);
  return before(now, deadline);
}

// Counts the thread as waiting on its Sem for the whole scope, under the table lock, so close_sem
// sees it. The destructor undoes the count on every return path.
struct LocalWaiter {
  std::shared_ptr<Sem> sem;
  explicit LocalWaiter(std::shared_ptr<Sem> s) : sem(std::move(s)) {
    std::lock_guard<std::mutex> g(g_table_lock);
    ++sem->local_waiters;
  }
  ~LocalWaiter() {
    std::lock_guard<std::mutex> g(g_table_lock);
    --sem->local_waiters;
  }
};

// Drops the block lock between slices, so a pending kill of this thread ends it without the block
// held, then relocks before the loop checks again.
void unlock_and_check_kill(SemBlock* b) {
  pthread_mutex_unlock(&b->m);
  os2::threads::exit_if_killed();
  lock_block(b);
}

}  // namespace

using os2::threads::CallScope;
using os2::threads::WaitKind;
using os2::threads::WaitScope;

OS2API APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
  return create_sem(pszName, phev, flAttr, fState, kEvent);
}

OS2API APIRET DosOpenEventSem(PCSZ pszName, PHEV phev) { return open_sem(pszName, phev, kEvent); }

OS2API APIRET DosCloseEventSem(HEV hev) { return close_sem(hev, kEvent); }

OS2API APIRET DosPostEventSem(HEV hev) {
  auto sem = find(hev, kEvent);
  if (!sem) return ERROR_INVALID_HANDLE;
  SemBlock* b = sem->block;
  lock_block(b);
  APIRET rc = NO_ERROR;
  // Posts are counted up to 0xFFFF; at that count a post is refused and nothing changes. A post to
  // an event already posted still counts and wakes waiters, but returns ERROR_ALREADY_POSTED.
  if (b->post_count >= 0xFFFF) {
    rc = ERROR_TOO_MANY_POSTS;
  } else {
    ++b->post_count;
    if (b->posted) rc = ERROR_ALREADY_POSTED;
    b->posted = 1;
    pthread_cond_broadcast(&b->c);
  }
  pthread_mutex_unlock(&b->m);
  return rc;
}

OS2API APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
  if (!pulPostCt) return ERROR_INVALID_PARAMETER;
  auto sem = find(hev, kEvent);
  if (!sem) return ERROR_INVALID_HANDLE;
  SemBlock* b = sem->block;
  lock_block(b);
  *pulPostCt = b->post_count;
  APIRET rc = b->posted ? NO_ERROR : ERROR_ALREADY_RESET;
  b->posted = 0;
  b->post_count = 0;
  pthread_mutex_unlock(&b->m);
  return rc;
}

OS2API APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt) {
  if (!pulPostCt) return ERROR_INVALID_PARAMETER;
  auto sem = find(hev, kEvent);
  if (!sem) return ERROR_INVALID_HANDLE;
  lock_block(sem->block);
  *pulPostCt = sem->block->post_count;
  pthread_mutex_unlock(&sem->block->m);
  return NO_ERROR;
}

OS2API APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  auto sem = find(hev, kEvent);
  if (!sem) return ERROR_INVALID_HANDLE;
  CallScope call("DosWaitEventSem");
  WaitScope wait(WaitKind::blocked, 0, "DosWaitEventSem");
  LocalWaiter waiter(sem);
  SemBlock* b = sem->block;
  // wait_slice never reads the deadline for an indefinite wait, so 0 is passed.
  struct timespec deadline = deadline_after(ulTimeout == SEM_INDEFINITE_WAIT ? 0 : ulTimeout);
  lock_block(b);
  APIRET rc = NO_ERROR;
  // SEM_IMMEDIATE_RETURN tests once without waiting. posted is read again after a timed-out slice,
  // so a post landing at the deadline still succeeds.
  while (!b->posted) {
    if (ulTimeout == SEM_IMMEDIATE_RETURN || !wait_slice(b, ulTimeout, deadline)) {
      if (!b->posted) rc = ERROR_TIMEOUT;
      break;
    }
    unlock_and_check_kill(b);
  }
  pthread_mutex_unlock(&b->m);
  return rc;
}

OS2API APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState) {
  {
    std::lock_guard guard(os2::seam::lock());
    if (APIRET injected = os2::seam::state().create_mutex_failure) return injected;
  }
  return create_sem(pszName, phmtx, flAttr, fState, kMutex);
}

OS2API APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) { return open_sem(pszName, phmtx, kMutex); }

OS2API APIRET DosCloseMutexSem(HMTX hmtx) { return close_sem(hmtx, kMutex); }

OS2API APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  auto sem = find(hmtx, kMutex);
  if (!sem) return ERROR_INVALID_HANDLE;
  uint32_t pid = os2::threads::current_pid();
  TID tid = os2::threads::current();
  CallScope call("DosRequestMutexSem");
  LocalWaiter waiter(sem);
  SemBlock* b = sem->block;
  struct timespec deadline = deadline_after(ulTimeout == SEM_INDEFINITE_WAIT ? 0 : ulTimeout);
  lock_block(b);
  APIRET rc = NO_ERROR;
  for (;;) {
    // request_count 0 means free; the loop then exits with the block locked, and the caller
    // becomes owner with count 1.
    if (b->request_count == 0) break;
    // The owning thread may request again; requests nest up to 0xFFFF, each to be matched by a
    // release.
    if (b->owner_pid == pid && b->owner_tid == tid) {
      if (b->request_count >= 0xFFFF) rc = ERROR_TOO_MANY_SEM_REQUESTS;
      else ++b->request_count;
      pthread_mutex_unlock(&b->m);
      return rc;
    }
    // A thread of this process is judged by the thread layer, another process by process_alive. A
    // dead owner's mutex is taken over: ownership is granted, but the result is
    // ERROR_SEM_OWNER_DIED.
    bool owner_gone = b->owner_pid == pid ? !os2::threads::alive(b->owner_tid) : !process_alive(b->owner_pid);
    if (owner_gone) {
      rc = ERROR_SEM_OWNER_DIED;
      break;
    }
    // Tells the thread layer who blocks this thread: the owning thread if it is local, else 0.
    WaitScope wait(WaitKind::blocked, b->owner_pid == pid ? b->owner_tid : 0, "DosRequestMutexSem");
    if (ulTimeout == SEM_IMMEDIATE_RETURN || !wait_slice(b, ulTimeout, deadline)) {
      // A release arriving just at the deadline lets the request succeed instead of timing out.
      if (b->request_count != 0) {
        pthread_mutex_unlock(&b->m);
        return ERROR_TIMEOUT;
      }
      break;
    }
    unlock_and_check_kill(b);
  }
  b->owner_pid = pid;
  b->owner_tid = tid;
  b->request_count = 1;
  pthread_mutex_unlock(&b->m);
  return rc;
}

OS2API APIRET DosReleaseMutexSem(HMTX hmtx) {
  auto sem = find(hmtx, kMutex);
  if (!sem) return ERROR_INVALID_HANDLE;
  SemBlock* b = sem->block;
  lock_block(b);
  APIRET rc = NO_ERROR;
  // Only the owning thread of the owning process may release. The final release clears the owner
  // and wakes every waiter in every process mapping the block.
  if (b->request_count == 0 || b->owner_pid != (uint32_t)os2::threads::current_pid() || b->owner_tid != os2::threads::current()) {
    rc = ERROR_NOT_OWNER;
  } else if (--b->request_count == 0) {
    b->owner_pid = b->owner_tid = 0;
    pthread_cond_broadcast(&b->c);
  }
  pthread_mutex_unlock(&b->m);
  return rc;
}

OS2API APIRET DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount) {
  if (!ppid || !ptid || !pulCount) return ERROR_INVALID_PARAMETER;
  auto sem = find(hmtx, kMutex);
  if (!sem) return ERROR_INVALID_HANDLE;
  SemBlock* b = sem->block;
  lock_block(b);
  *ppid = b->owner_pid;
  *ptid = b->owner_tid;
  *pulCount = b->request_count;
  // The owner fields are returned as stored even when that owner is dead, with
  // ERROR_SEM_OWNER_DIED as the result. An unowned mutex reports pid, tid and count all 0.
  bool dead = b->request_count &&
              (b->owner_pid == (uint32_t)os2::threads::current_pid() ? !os2::threads::alive(b->owner_tid) : !process_alive(b->owner_pid));
  pthread_mutex_unlock(&b->m);
  return dead ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}
