// Threads (DosCreateThread, DosWaitThread, DosKillThread), critical sections,
// and the per-thread wait-for records behind the deadlock detector.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "os2/bsedos.h"
#include "signal_defer.h"
#include "thread_internal.h"

namespace os2::threads {
namespace {

// One record per known thread. It is shared between the registry map and the thread's own t_self,
// so it outlives removal from the map while the thread still uses it.
struct ThreadRec {
  TID tid = 0;
  // Only threads made by DosCreateThread can be waited for or killed. Their records stay until a
  // DosWaitThread collects them, while other threads' records go when they end.
  bool started_by_dos = false;
  bool ended = false;
  bool kill_requested = false;
  std::string name;
  WaitKind wait_kind = WaitKind::none;
  TID wait_target = 0;
  std::string wait_what;
  std::vector<const char*> calls;  // CallScope's names, string literals
  unsigned long long sleeps = 0;
};

// One lock guards every record and the hook list. thread_ended is notified each time a thread
// ends.
struct Registry {
  os2::signals::DeferringMutex<std::mutex> lock;
  std::condition_variable_any thread_ended;
  std::map<TID, std::shared_ptr<ThreadRec>> threads;
  // Starts at 2 because id 1 is kept for the main thread.
  TID next_tid = 2;
  std::vector<ExitHook> exit_hooks;
};

Registry& registry() {
  // The registry is never deleted.
  static Registry* r = new Registry;  // outlives every thread's exit path
  return *r;
}

thread_local std::shared_ptr<ThreadRec> t_self;

// Non-Dos threads end through this destructor; Dos threads through run().
struct ExitGuard {
  bool armed = false;
  ~ExitGuard();
};
// A thread_local whose destructor runs as each thread ends, which makes it the trigger for the
// exit hooks.
thread_local ExitGuard t_exit_guard;

// Hooks are copied under the lock and run without it, so a hook may call layer functions that take
// the lock itself. Only after the hooks run is the thread marked ended and waiters woken.
void run_exit_hooks_and_mark_ended() {
  Registry& r = registry();
  std::vector<ExitHook> hooks;
  {
    std::lock_guard g(r.lock);
    hooks = r.exit_hooks;
  }
  for (ExitHook h : hooks) h();
  std::lock_guard g(r.lock);
  if (t_self) {
    t_self->ended = true;
    t_self->wait_kind = WaitKind::none;
    if (!t_self->started_by_dos) r.threads.erase(t_self->tid);
  }
  // This wakes DosWaitThread callers, which rescan the registry for ended threads.
  r.thread_ended.notify_all();
}

ExitGuard::~ExitGuard() {
  if (armed) {
    // The guard is disarmed first so the hooks run at most once per thread.
    armed = false;
    run_exit_hooks_and_mark_ended();
  }
}

// Registers a thread the first time it uses the layer. The main thread, whose kernel thread id
// equals the process id, gets id 1 and no armed guard. Any other thread gets the next id.
ThreadRec& self() {
  if (!t_self) {
    Registry& r = registry();
    std::lock_guard g(r.lock);
    auto rec = std::make_shared<ThreadRec>();
    bool is_main = syscall(SYS_gettid) == getpid();
    rec->tid = is_main ? 1 : r.next_tid++;
    r.threads[rec->tid] = rec;
    t_self = rec;
    t_exit_guard.armed = !is_main;
  }
  return *t_self;
}

struct StartBlock {
  std::shared_ptr<ThreadRec> rec;
  PFNTHREAD pfn;
  ULONG_PTR arg;
};

// Takes ownership of the start block. t_self is set before the body runs, so current() returns the
// id DosCreateThread already reserved instead of registering a new one.
void* thread_main(void* p) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(p));
  t_self = start->rec;
  t_exit_guard.armed = true;
  start->pfn(start->arg);
  // The guard's destructor runs the exit hooks, also when the thread is killed.
  return nullptr;
}

// One recursive mutex for the whole process: a thread may nest entries, and every other thread is
// shut out until all of them are left.
std::recursive_mutex& crit_sec() {
  static std::recursive_mutex m;
  return m;
}
// Per-thread entry depth, so an exit without a matching entry is refused instead of unlocking a
// mutex this thread does not hold.
thread_local ULONG t_crit_depth = 0;

}  // namespace

// A hook pointer that is already listed is not added again.
void add_exit_hook(ExitHook hook) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  if (std::find(r.exit_hooks.begin(), r.exit_hooks.end(), hook) == r.exit_hooks.end())
    r.exit_hooks.push_back(hook);
}

TID current() { return self().tid; }

namespace {
std::atomic<pid_t> g_pid{0};
void forget_pid() { g_pid.store(0, std::memory_order_relaxed); }
}  // namespace

// The cached value 0 means it is not yet known. The atfork child handler resets it, so a forked
// child asks the kernel again.
pid_t current_pid() {
  pid_t pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    // Registered before the first value is kept, so a fork after it clears it.
    static const int registered = pthread_atfork(nullptr, nullptr, forget_pid);
    (void)registered;
    pid = getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

bool alive(TID tid) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  return it != r.threads.end() && !it->second->ended;
}

void set_name(TID tid, const std::string& name) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  if (it != r.threads.end()) it->second->name = name;
}

std::string name_of(TID tid) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  std::string s = "thread " + std::to_string(tid);
  // For example, "thread 3 (worker)", or just "thread 3" when the thread is unknown or unnamed.
  if (it != r.threads.end() && !it->second->name.empty()) s += " (" + it->second->name + ")";
  return s;
}

// Only threads started by DosCreateThread honour a kill. pthread_exit ends the thread, and its
// ExitGuard destructor runs the exit hooks.
void exit_if_killed() {
  ThreadRec& me = self();
  bool kill;
  {
    std::lock_guard g(registry().lock);
    kill = me.kill_requested && me.started_by_dos;
  }
  if (kill) pthread_exit(nullptr);
}

bool kill_pending() {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  return me.kill_requested && me.started_by_dos;
}

// The thread's previous wait state is saved and restored by the destructor, so nested waits stack
// and the outer one is reported again afterwards.
WaitScope::WaitScope(WaitKind kind, TID target, std::string what) {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  saved_kind_ = me.wait_kind;
  saved_target_ = me.wait_target;
  saved_what_ = std::move(me.wait_what);
  me.wait_kind = kind;
  me.wait_target = target;
  me.wait_what = std::move(what);
}

WaitScope::~WaitScope() {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  me.wait_kind = saved_kind_;
  me.wait_target = saved_target_;
  me.wait_what = std::move(saved_what_);
}

// Pushes the call's name, and the destructor pops it, so the list mirrors the nesting of layer
// calls.
CallScope::CallScope(const char* call) {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  me.calls.emplace_back(call);
}

CallScope::~CallScope() {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  if (!me.calls.empty()) me.calls.pop_back();
}

namespace {
// Builds, for example, "thread 3 (ui): blocked, DosWaitThread [waits for thread 2]; layer calls:
// DosWaitThread", listing the innermost call first.
std::string describe(const ThreadRec& t) {
  std::string s = "thread " + std::to_string(t.tid);
  if (!t.name.empty()) s += " (" + t.name + ")";
  if (t.wait_kind != WaitKind::none) {
    s += t.wait_kind == WaitKind::serving ? ": sending, " : ": blocked, ";
    s += t.wait_what;
    if (t.wait_target) s += " [waits for thread " + std::to_string(t.wait_target) + "]";
  } else {
    s += ": running";
  }
  s += "; layer calls:";
  if (t.calls.empty()) s += " none";
  for (auto it = t.calls.rbegin(); it != t.calls.rend(); ++it) {
    s += ' ';
    s += *it;
  }
  return s;
}
}  // namespace

// Follows each thread's wait target starting from start. An unknown, ended or non-waiting thread
// ends the search with "". At most threads.size()+1 steps are taken, so a cycle that does not pass
// through start ends the loop. For example, 2 is blocked on 3 and 3 is serving while it waits for
// 2: the walk returns to 2 with a blocked thread in the path, so it is reported.
std::string find_deadlock(TID start) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  std::vector<const ThreadRec*> path;
  TID at = start;
  bool any_blocked = false;
  for (size_t steps = 0; steps <= r.threads.size(); ++steps) {
    auto it = r.threads.find(at);
    if (it == r.threads.end() || it->second->ended) return "";
    const ThreadRec& t = *it->second;
    if (t.wait_kind == WaitKind::none || t.wait_target == 0) return "";
    if (t.wait_kind == WaitKind::blocked) any_blocked = true;
    path.push_back(&t);
    at = t.wait_target;
    if (at == start) {
      // A cycle in which every thread is serving can still make progress, so it is not reported.
      if (!any_blocked) return "";
      std::string s = "deadlock:";
      for (const ThreadRec* p : path) s += "\n  " + describe(*p);
      return s;
    }
  }
  return "";
}

void note_sleep() {
  ThreadRec& me = self();
  std::lock_guard g(registry().lock);
  ++me.sleeps;
}

// Unknown threads report 0 sleeps.
unsigned long long sleep_count(TID tid) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  return it == r.threads.end() ? 0 : it->second->sleeps;
}

std::string describe_thread(TID tid) {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  return it == r.threads.end() ? "thread " + std::to_string(tid) + ": gone" : describe(*it->second);
}

std::string dump_threads() {
  Registry& r = registry();
  std::lock_guard g(r.lock);
  std::string s;
  for (auto& [tid, t] : r.threads)
    if (!t->ended) s += "  " + describe(*t) + "\n";
  return s;
}

}  // namespace os2::threads

using namespace os2::threads;

OS2API TID DosQueryCurrentThreadId(void) { return current(); }

OS2API APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG_PTR arg, ULONG flags, ULONG cbStack) {
  if (!ptid || !pfn) return ERROR_INVALID_PARAMETER;
  // Suspended creation is refused.
  if (flags & CREATE_SUSPENDED) return ERROR_INVALID_PARAMETER;
  current();  // the creator has its id before the new thread gets the next one
  Registry& r = registry();
  auto rec = std::make_shared<ThreadRec>();
  rec->started_by_dos = true;
  {
    std::lock_guard g(r.lock);
    // The id is taken and the record is inserted before the thread exists. Waits and kills can
    // then find it at once, even if the new thread ends before this call returns.
    rec->tid = r.next_tid++;
    r.threads[rec->tid] = rec;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Stacks of the original sizes are too small under the sanitizers.
  size_t stack = std::max<size_t>(cbStack, 4u << 20);
  pthread_attr_setstacksize(&attr, stack);
  // The thread is detached; its end is observed through the registry, not through a join.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  auto* start = new StartBlock{rec, pfn, arg};
  int rc = pthread_create(&th, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  // A failed creation removes the record again and frees the start block, so no id stays reserved
  // for a thread that never ran.
  if (rc != 0) {
    delete start;
    std::lock_guard g(r.lock);
    r.threads.erase(rec->tid);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *ptid = rec->tid;
  return NO_ERROR;
}

// An id of 0 waits for any created thread other than the caller, and on success the collected id
// is written back.
OS2API APIRET DosWaitThread(PTID ptid, ULONG option) {
  if (!ptid || (option != DCWW_WAIT && option != DCWW_NOWAIT)) return ERROR_INVALID_PARAMETER;
  TID me = current();
  TID want = *ptid;
  if (want == me) return ERROR_INVALID_THREADID;
  CallScope call("DosWaitThread");
  // Records this wait for the deadlock detector. A wait for any thread has target 0 and is never
  // followed.
  WaitScope wait(WaitKind::blocked, want, "DosWaitThread");
  Registry& r = registry();
  std::unique_lock g(r.lock);
  for (;;) {
    bool any_candidate = false;
    for (auto it = r.threads.begin(); it != r.threads.end(); ++it) {
      ThreadRec& t = *it->second;
      if (!t.started_by_dos || t.tid == me) continue;
      if (want != 0 && t.tid != want) continue;
      any_candidate = true;
      if (t.ended) {
        *ptid = t.tid;
        // The collected record is erased, so a second wait for the same id reports
        // ERROR_INVALID_THREADID.
        r.threads.erase(it);
        return NO_ERROR;
      }
    }
    // No created thread matches, whether living or ended, so there is nothing to wait for.
    if (!any_candidate) return ERROR_INVALID_THREADID;
    if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
    // The wait is sliced into 50 ms pieces so a kill request for the waiter is noticed even when
    // no thread ends.
    r.thread_ended.wait_for(g, std::chrono::milliseconds(50));
    if (self().kill_requested && self().started_by_dos) {
      // The lock is released because exit_if_killed takes the same lock itself.
      g.unlock();
      exit_if_killed();
      g.lock();
    }
  }
}

// Only sets a flag: the target ends at its next check between wait slices. The main thread and the
// caller are refused.
OS2API APIRET DosKillThread(TID tid) {
  TID me = current();
  if (tid == me || tid == 1) return ERROR_INVALID_THREADID;
  Registry& r = registry();
  std::lock_guard g(r.lock);
  auto it = r.threads.find(tid);
  if (it == r.threads.end() || !it->second->started_by_dos || it->second->ended)
    return ERROR_INVALID_THREADID;
  it->second->kill_requested = true;
  return NO_ERROR;
}

OS2API APIRET DosEnterCritSec(void) {
  crit_sec().lock();
  ++t_crit_depth;
  return NO_ERROR;
}

OS2API APIRET DosExitCritSec(void) {
  // The depth is checked before unlocking, so this thread never releases a mutex it does not hold.
  if (t_crit_depth == 0) return ERROR_CRITSEC_UNDERFLOW;
  --t_crit_depth;
  crit_sec().unlock();
  return NO_ERROR;
}
