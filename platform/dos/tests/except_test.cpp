// Exception handler chains over signals, each case in a child process.
// Runs with ASAN_OPTIONS that leave SIGSEGV, SIGFPE, SIGBUS and SIGILL to us.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "../seam_state.h"
#include "../signal_defer.h"
#include "os2/bsedos.h"
#include "test_support.h"

using testing_support::run_in_child;

namespace {

// Prints what it saw and either ends the process or passes the exception on.
ULONG report_and_exit(PEXCEPTIONREPORTRECORD r, PEXCEPTIONREGISTRATIONRECORD, PCONTEXTRECORD c, PVOID) {
  // Prints the exception number, the handler flags and bit 0 of ContextFlags. It also prints "ok"
  // when the context's EIP is nonzero and equals ExceptionAddress, followed by ExceptionInfo[0].
  std::printf("outer %lX flags %lu ctx %lu eip %s p0 %lu", static_cast<unsigned long>(r->ExceptionNum),
              static_cast<unsigned long>(r->fHandlerFlags), static_cast<unsigned long>(c->ContextFlags & 1),
              c->ctx_RegEip != 0 && reinterpret_cast<uintptr_t>(r->ExceptionAddress) == c->ctx_RegEip ? "ok" : "bad",
              static_cast<unsigned long>(r->ExceptionInfo[0]));
  // The exit code 16 lets tests tell a process ended by this handler from one killed by the
  // signal's default action.
  DosExit(EXIT_PROCESS, 16);
}

ULONG pass_on(PEXCEPTIONREPORTRECORD r, PEXCEPTIONREGISTRATIONRECORD, PCONTEXTRECORD, PVOID) {
  std::printf("inner %lX; ", static_cast<unsigned long>(r->ExceptionNum));
  // XCPT_CONTINUE_SEARCH hands the exception to the next, earlier-registered record in the chain.
  return XCPT_CONTINUE_SEARCH;
}

ULONG resume(PEXCEPTIONREPORTRECORD r, PEXCEPTIONREGISTRATIONRECORD, PCONTEXTRECORD, PVOID) {
  std::printf("resumed %lX; ", static_cast<unsigned long>(r->ExceptionNum));
  // XCPT_CONTINUE_EXECUTION lets the interrupted code go on, so the code after raise still runs.
  return XCPT_CONTINUE_EXECUTION;
}

// Volatile stops the compiler from folding the null store and the division by zero away, so both
// fault at run time.
volatile int* volatile null_pointer = nullptr;
volatile int zero = 0;

// no_sanitize("undefined") keeps UBSan from reporting the division and the null store before the
// signal reaches the layer.
__attribute__((no_sanitize("undefined"))) int divide(int a) { return a / zero; }
__attribute__((no_sanitize("undefined"))) void store_through_null() { *null_pointer = 1; }

TEST(ExceptionHandlers, AccessViolationReachesTheChainInnermostFirst) {
  auto r = run_in_child([] {
    // Records are pushed by DosSetExceptionHandler, so the later one, inner, sees the exception
    // first.
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit}, inner{nullptr, pass_on};
    DosSetExceptionHandler(&outer);
    DosSetExceptionHandler(&inner);
    store_through_null();
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 16);
  EXPECT_EQ(r.out, "inner C0000005; outer C0000005 flags 0 ctx 1 eip ok p0 2") << "p0 2: a write access";
}

TEST(ExceptionHandlers, TerminationSignalIsXcptSignal) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit};
    DosSetExceptionHandler(&outer);
    raise(SIGTERM);
  });
  EXPECT_EQ(r.code, 16);
  EXPECT_EQ(r.out.substr(0, 14), "outer C0010003");
  EXPECT_NE(r.out.find("p0 3"), std::string::npos) << "XCPT_SIGNAL_KILLPROC";
}

TEST(ExceptionHandlers, IntegerDivideByZero) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit};
    DosSetExceptionHandler(&outer);
    std::printf("%d", divide(7));
  });
  EXPECT_EQ(r.out.substr(0, 14), "outer C000009B");
}

// Only a pass-on handler is registered, so nothing claims the fault. The child dies by the default
// action: exited is false and code holds the signal number.
TEST(ExceptionHandlers, UnhandledFaultTakesTheDefaultAction) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD inner{nullptr, pass_on};
    DosSetExceptionHandler(&inner);
    store_through_null();
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.code, SIGSEGV);
}

TEST(ExceptionHandlers, ContinueExecutionAfterASignal) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD rec{nullptr, resume};
    DosSetExceptionHandler(&rec);
    raise(SIGTERM);
    std::printf("went on");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "resumed C0010003; went on");
}

// A termination signal that lands while the thread holds a layer lock runs
// the chain only once the lock is let go, and then exactly once.
TEST(ExceptionHandlers, TerminationWaitsForTheLayerLock) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD rec{nullptr, resume};
    DosSetExceptionHandler(&rec);
    // The SIGTERM lands with both the DeferringMutex and the seam lock held. The expected text
    // puts "held; " and "still held; " before the handler's line, so delivery waits until the
    // outer lock is released.
    os2::signals::DeferringMutex<std::mutex> m;
    {
      std::lock_guard outer(m);
      {
        std::lock_guard inner(os2::seam::lock());
        raise(SIGTERM);
        std::printf("held; ");
      }
      std::printf("still held; ");
    }
    std::printf("let go");
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "held; still held; resumed C0010003; let go");
}

TEST(ExceptionHandlers, UnsetRemovesFromTheChain) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit}, inner{nullptr, resume}, stranger{nullptr, pass_on};
    DosSetExceptionHandler(&outer);
    DosSetExceptionHandler(&inner);
    // Unsetting the registered inner returns NO_ERROR. A record never registered gets a nonzero
    // code, and the chain head falls back to outer.
    std::printf("%u %u; ", DosUnsetExceptionHandler(&inner), DosUnsetExceptionHandler(&stranger));
    PTIB tib;
    DosGetInfoBlocks(&tib, nullptr);
    std::printf("%s; ", tib->tib_pexchain == &outer ? "head" : "?");
    raise(SIGTERM);
  });
  EXPECT_EQ(r.out.substr(0, 23), "0 87; head; outer C0010");
}

// Volatile keeps the check in every frame. Nothing here clears the flag, so the recursion runs
// until the stack is exhausted.
volatile bool keep_going = true;

__attribute__((noinline)) int recurse(volatile char* previous) {
  volatile char frame[1024];
  if (!keep_going) return 0;
  frame[0] = previous != nullptr ? previous[0] : 1;
  // Each frame holds 1 KiB and adds to the result of the recursive call. That keeps the call from
  // being turned into a loop.
  return recurse(frame) + frame[0];
}

TEST(ExceptionHandlers, StackOverflowStillReachesTheHandler) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit};
    DosSetExceptionHandler(&outer);
    std::printf("%d", recurse(nullptr));
  });
  EXPECT_EQ(r.code, 16);
  // The handler still runs and ends the process with 16 after the thread's stack is used up.
  EXPECT_EQ(r.out.substr(0, 14), "outer C0000005");
}

TEST(ExceptionHandlers, TerminationSignalGoesToTheFirstThread) {
  auto r = run_in_child([] {
    EXCEPTIONREGISTRATIONRECORD outer{nullptr, report_and_exit};
    DosSetExceptionHandler(&outer);
    // SIGTERM is raised on a second thread, but the expected output comes from the first thread's
    // chain. DosSleep keeps the first thread alive until its handler ends the process.
    std::thread([] { raise(SIGTERM); }).join();
    DosSleep(5000);  // interrupted by the handler, which ends the process
  });
  EXPECT_EQ(r.code, 16);
  EXPECT_EQ(r.out.substr(0, 14), "outer C0010003");
}

}  // namespace
