// Event and mutex semaphores, unnamed and named; named ones across processes.
#include <gtest/gtest.h>

#include <atomic>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os2/bsedos.h"

// Declared for posix_spawn in run_child, so the peer process runs with this process's environment.
extern char** environ;

namespace {

// The event is created unnamed and reset. Waits time out, and a reset of a reset event reports
// ERROR_ALREADY_RESET. A second post reports ERROR_ALREADY_POSTED but is still counted.
TEST(EventSem, PostResetAndWaitCodes) {
  HEV hev;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
  ULONG count = 99;
  EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosWaitEventSem(hev, 20), ERROR_TIMEOUT);
  EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
  EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosQueryEventSem(hev, &count), NO_ERROR);
  // Both posts were counted, including the one that returned ERROR_ALREADY_POSTED.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
  // Reset hands back the post count it clears, which is 2 here, and overwrites the earlier value.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
  // After close, every call on the handle is refused, and that includes a second close.
  EXPECT_EQ(DosPostEventSem(hev), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(hev), ERROR_INVALID_HANDLE);
}

TEST(EventSem, WakesAWaiterOnAnotherThreadAndRefusesCloseWhileWaited) {
  HEV hev;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, FALSE), NO_ERROR);
  APIRET waited = 1;
  std::atomic<bool> started{false};
  std::thread t([&] {
    started = true;
    waited = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT);
  });
  // Starting a thread can take long on a loaded machine: wait until it runs,
  // then give it time to reach its wait.
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Without this pause the close could run before the thread has begun waiting, and then it would
  // not be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Closing while another thread waits is refused with ERROR_SEM_BUSY. The event stays usable, so
  // the post below still wakes the waiter.
  EXPECT_EQ(DosCloseEventSem(hev), ERROR_SEM_BUSY);
  EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
  t.join();
  EXPECT_EQ(waited, NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(MutexSem, NestsPerOwnerAndReportsADeadOwner) {
  HMTX m;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, FALSE), NO_ERROR);
  // A release by a thread that does not own the mutex is refused before any request is made.
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);
  // The owner asks again with a zero timeout. This nests instead of timing out, which raises the
  // count to 2.
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  PID pid;
  TID tid;
  ULONG count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(tid, DosQueryCurrentThreadId());
  APIRET other_rc = 0;
  // Another thread times out after 20 ms while this thread owns the mutex.
  std::thread([&] { other_rc = DosRequestMutexSem(m, 20); }).join();
  EXPECT_EQ(other_rc, ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseMutexSem(m), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  // Two releases undo the two requests, and the third finds this thread no longer owns it.
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  // A thread that ends while owning it leaves it to the next requester.
  std::thread([&] { DosRequestMutexSem(m, SEM_INDEFINITE_WAIT); }).join();
  // The requester gets ERROR_SEM_OWNER_DIED and still owns the mutex, which is why it releases
  // next.
  EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST(NamedSem, NamesAreCheckedAndShared) {
  struct Case {
    const char* name;
    APIRET rc;
  } cases[] = {{"\\SEM32\\", ERROR_INVALID_NAME}, {"SEM32\\X", ERROR_INVALID_NAME}, {"\\sem32\\Ok.Name", NO_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HEV h;
    EXPECT_EQ(DosCreateEventSem(c.name, &h, 0, FALSE), c.rc);
    if (c.rc == NO_ERROR) {
      EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
    }
  }
  HEV a, b;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\PRINT", &a, 0, FALSE), NO_ERROR);
  // Names compare without regard to case, and event and mutex semaphores share one name space.
  EXPECT_EQ(DosCreateEventSem("\\sem32\\print", &b, 0, FALSE), ERROR_DUPLICATE_NAME);
  HMTX m;
  EXPECT_EQ(DosCreateMutexSem("\\SEM32\\PRINT", &m, 0, FALSE), ERROR_DUPLICATE_NAME);
  // Opening an event's name as a mutex reports not found rather than a type error.
  EXPECT_EQ(DosOpenMutexSem("\\SEM32\\PRINT", &m), ERROR_SEM_NOT_FOUND);
  // b is zeroed so the equality check below proves that the open wrote the handle.
  b = 0;
  EXPECT_EQ(DosOpenEventSem("\\SEM32\\Print", &b), NO_ERROR);
  EXPECT_EQ(b, a);
  EXPECT_EQ(DosCloseEventSem(b), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(a), NO_ERROR);
  // Once every handle is closed, the name is gone.
  EXPECT_EQ(DosOpenEventSem("\\SEM32\\PRINT", &b), ERROR_SEM_NOT_FOUND);
}

// A forked child is another process to a mutex its parent owns, even when the
// parent asked for its own process id before the fork.
TEST(NamedSem, ForkedChildDoesNotOwnItsParentsMutex) {
  HMTX m;
  ASSERT_EQ(DosCreateMutexSem("\\SEM32\\FORKED", &m, 0, TRUE), NO_ERROR);
  PID owner;
  TID tid;
  ULONG count;
  ASSERT_EQ(DosQueryMutexSem(m, &owner, &tid, &count), NO_ERROR);
  ASSERT_EQ(owner, static_cast<PID>(getpid()));
  // Buffered output is flushed before the fork so the child cannot write it a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int failures = 0;
    // Each failed check adds 1 to the child's exit status, so 0 means all three held.
    failures += DosReleaseMutexSem(m) != ERROR_NOT_OWNER;
    failures += DosRequestMutexSem(m, SEM_IMMEDIATE_RETURN) != ERROR_TIMEOUT;
    PID seen = 0;
    // The child sees the parent's ownership unchanged: same owner, count 1.
    failures += DosQueryMutexSem(m, &seen, &tid, &count) != NO_ERROR || seen != owner || count != 1;
    _exit(failures);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's attempts left the parent's ownership and nesting count as they were.
  ASSERT_EQ(DosQueryMutexSem(m, &owner, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

// Runs one step of the second process (sem_peer); its exit code.
int run_child(const char* step) {
  char* argv[] = {const_cast<char*>(SEM_PEER), const_cast<char*>(step), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, SEM_PEER, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a spawn failure or a child ended by a signal. It is distinct from the peer's own
  // codes 0 to 9.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedSem, SharedBetweenProcesses) {
  HEV h;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\KITSET.SEM", &h, 0, FALSE), NO_ERROR);
  EXPECT_EQ(run_child("create"), 0);  // the second installer cannot create it
  EXPECT_EQ(run_child("post"), 0);
  // The post comes from the other process and wakes the wait here within 1000 ms.
  EXPECT_EQ(DosWaitEventSem(h, 1000), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  // A name left by a process that died is free again.
  EXPECT_EQ(run_child("hold"), 0);
  // Creating the name succeeds only if the peer's death released it.
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\STALE", &h, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

}  // namespace
