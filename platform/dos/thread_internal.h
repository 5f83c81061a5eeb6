// Inside the layer: the registry of threads, the hooks run when a thread
// ends, and the wait-for graph the deadlock detector reads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os2/os2def.h"

namespace os2::threads {

// Runs on every thread that ends (DosCreateThread threads and any other
// thread that used the layer), on that thread, before waiters see it end.
using ExitHook = void (*)();
void add_exit_hook(ExitHook hook);

// The calling thread's id; assigned on first use (1 for the main thread).
TID current();
// The calling process's id, asked of the kernel once per process (again in a
// forked child) instead of on every semaphore call.
pid_t current_pid();
bool alive(TID tid);
void set_name(TID tid, const std::string& name);
std::string name_of(TID tid);

// Ends the calling thread when DosKillThread was called for it. Waits of the
// layer call this between slices.
void exit_if_killed();
bool kill_pending();

// A blocked thread either keeps serving sent messages while it waits (a
// WinSendMsg in progress) or serves nothing (semaphores, thread waits,
// polling helpers that declare the thread they wait for).
enum class WaitKind { none, serving, blocked };

class WaitScope {
 public:
  WaitScope(WaitKind kind, TID target, std::string what);
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  WaitKind saved_kind_;
  TID saved_target_;
  std::string saved_what_;
};

// The layer call stack of each thread, for dumps. `call` is a string literal:
// it is kept, not copied.
class CallScope {
 public:
  explicit CallScope(const char* call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// DosSleep counts each sleep of a thread, so a sender can see that the thread
// it waits for is polling instead of reading its queue.
void note_sleep();
unsigned long long sleep_count(TID tid);

// A cycle through `start` in which some thread serves nothing is a deadlock;
// returns its description, or "" when there is none.
std::string find_deadlock(TID start);
// Every known thread: id, name, what it waits for and its layer calls.
std::string dump_threads();
// One thread's line of that dump.
std::string describe_thread(TID tid);

}  // namespace os2::threads
