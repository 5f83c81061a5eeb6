// Exception handlers over POSIX signals (contract in os2/dos_except.h).
//
// The first DosSetExceptionHandler installs one signal handler for the fault
// and termination signals. It builds the report and context records from the
// signal information, calls the handlers of the receiving thread's chain from
// the newest, and either resumes (XCPT_CONTINUE_EXECUTION, with the context
// written back) or lets the signal take its default action.
//
// Termination signals go to the process's first thread, as signal
// exceptions do on OS/2: another thread that receives one passes it on.
// Each thread that registers a handler gets an alternate signal stack, so a
// stack overflow still reaches its handlers. While the first thread holds a
// layer lock, a termination signal waits until it lets go (signal_defer.h).
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <ucontext.h>
#include <unistd.h>

#include "dos_internal.h"
#include "os2/dos_process.h"
#include "os2/bseerr.h"
#include "os2/dos_except.h"
#include "signal_defer.h"

namespace {

thread_local PEXCEPTIONREGISTRATIONRECORD chain_head = nullptr;

// The thread that loaded the layer: the process's first thread.
const pthread_t first_thread = pthread_self();

constexpr size_t kAltStackSize = 64 * 1024;

// The calling thread's alternate signal stack, made on its first registration.
struct AltStack {
  void* memory = nullptr;
  void ensure() {
    if (memory != nullptr) return;
    memory = std::malloc(kAltStackSize);
    if (memory == nullptr) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
      std::free(memory);
      memory = nullptr;
    }
  }
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    std::free(memory);
  }
};
thread_local AltStack alt_stack;

bool is_termination(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT; }

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

ULONG exception_number(int sig, const siginfo_t* info, ULONG& signal_kind) {
  signal_kind = 0;
  switch (sig) {
    case SIGSEGV:
    case SIGBUS: return XCPT_ACCESS_VIOLATION;
    case SIGILL: return info->si_code == ILL_PRVOPC ? XCPT_PRIVILEGED_INSTRUCTION : XCPT_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV: return XCPT_INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return XCPT_INTEGER_OVERFLOW;
        case FPE_FLTDIV: return XCPT_FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return XCPT_FLOAT_OVERFLOW;
        case FPE_FLTUND: return XCPT_FLOAT_UNDERFLOW;
        case FPE_FLTRES: return XCPT_FLOAT_INEXACT_RESULT;
        default: return XCPT_FLOAT_INVALID_OPERATION;
      }
    case SIGINT: signal_kind = XCPT_SIGNAL_INTR; return XCPT_SIGNAL;
    case SIGQUIT: signal_kind = XCPT_SIGNAL_BREAK; return XCPT_SIGNAL;
    default: signal_kind = XCPT_SIGNAL_KILLPROC; return XCPT_SIGNAL;
  }
}

void fill_context(CONTEXTRECORD& ctx, const ucontext_t* uc) {
  std::memset(&ctx, 0, sizeof ctx);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  ctx.ctx_RegEdi = static_cast<uintptr_t>(g[REG_RDI]);
  ctx.ctx_RegEsi = static_cast<uintptr_t>(g[REG_RSI]);
  ctx.ctx_RegEax = static_cast<uintptr_t>(g[REG_RAX]);
  ctx.ctx_RegEbx = static_cast<uintptr_t>(g[REG_RBX]);
  ctx.ctx_RegEcx = static_cast<uintptr_t>(g[REG_RCX]);
  ctx.ctx_RegEdx = static_cast<uintptr_t>(g[REG_RDX]);
  ctx.ctx_RegEbp = static_cast<uintptr_t>(g[REG_RBP]);
  ctx.ctx_RegEip = static_cast<uintptr_t>(g[REG_RIP]);
  ctx.ctx_RegEsp = static_cast<uintptr_t>(g[REG_RSP]);
  ctx.ctx_EFlags = static_cast<ULONG>(g[REG_EFL]);
#else
  (void)uc;
#endif
}

void store_context(const CONTEXTRECORD& ctx, ucontext_t* uc) {
#if defined(__x86_64__)
  greg_t* g = uc->uc_mcontext.gregs;
  if (ctx.ContextFlags & CONTEXT_INTEGER) {
    g[REG_RDI] = static_cast<greg_t>(ctx.ctx_RegEdi);
    g[REG_RSI] = static_cast<greg_t>(ctx.ctx_RegEsi);
    g[REG_RAX] = static_cast<greg_t>(ctx.ctx_RegEax);
    g[REG_RBX] = static_cast<greg_t>(ctx.ctx_RegEbx);
    g[REG_RCX] = static_cast<greg_t>(ctx.ctx_RegEcx);
    g[REG_RDX] = static_cast<greg_t>(ctx.ctx_RegEdx);
  }
  if (ctx.ContextFlags & CONTEXT_CONTROL) {
    g[REG_RBP] = static_cast<greg_t>(ctx.ctx_RegEbp);
    g[REG_RIP] = static_cast<greg_t>(ctx.ctx_RegEip);
    g[REG_RSP] = static_cast<greg_t>(ctx.ctx_RegEsp);
    g[REG_EFL] = static_cast<greg_t>(ctx.ctx_EFlags);
  }
#else
  (void)ctx;
  (void)uc;
#endif
}

void take_default_action(int sig) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // A fault re-executes the instruction and meets the default action; a
  // termination signal runs the exit list and is sent again once the handler
  // returns.
  if (is_termination(sig)) {
    os2::exitlist::run(TC_KILLPROCESS);
    raise(sig);
  }
}

// Runs the chain for a signal; answers whether execution continues (with the
// context written back into uc).
bool run_chain(int sig, const siginfo_t* info, ucontext_t* uc) {
  EXCEPTIONREPORTRECORD report;
  std::memset(&report, 0, sizeof report);
  ULONG signal_kind;
  report.ExceptionNum = exception_number(sig, info, signal_kind);
  CONTEXTRECORD ctx;
  fill_context(ctx, uc);
  report.ExceptionAddress = reinterpret_cast<PVOID>(ctx.ctx_RegEip);
  if (report.ExceptionNum == XCPT_SIGNAL) {
    report.cParameters = 1;
    report.ExceptionInfo[0] = signal_kind;
  } else if (report.ExceptionNum == XCPT_ACCESS_VIOLATION) {
    report.cParameters = 2;
#if defined(__x86_64__)
    const greg_t err = uc->uc_mcontext.gregs[REG_ERR];
    report.ExceptionInfo[0] = (err & 0x10) ? XCPT_EXECUTE_ACCESS : (err & 0x2) ? XCPT_WRITE_ACCESS : XCPT_READ_ACCESS;
#else
    report.ExceptionInfo[0] = XCPT_UNKNOWN_ACCESS;
#endif
    report.ExceptionInfo[1] = reinterpret_cast<uintptr_t>(info->si_addr);
  }
  for (PEXCEPTIONREGISTRATIONRECORD rec = chain_head; rec != nullptr; rec = rec->prev_structure) {
    if (rec->ExceptionHandler == nullptr) continue;
    ULONG verdict = rec->ExceptionHandler(&report, rec, &ctx, nullptr);
    if (verdict == XCPT_CONTINUE_EXECUTION) {
      store_context(ctx, uc);
      return true;
    }
    if (verdict == XCPT_CONTINUE_STOP) break;
  }
  return false;
}

// The first thread's layer-lock depth, and a termination signal that came
// while it was above zero. Both are read by the signal handler on the same
// thread, so they need no atomics, only a fixed place in thread storage.
thread_local int defer_depth __attribute__((tls_model("initial-exec"))) = 0;
thread_local volatile sig_atomic_t deferred_signal __attribute__((tls_model("initial-exec"))) = 0;

void on_signal(int sig, siginfo_t* info, void* raw_context) {
  if (is_termination(sig) && !pthread_equal(pthread_self(), first_thread)) {
    pthread_kill(first_thread, sig);
    return;
  }
  if (is_termination(sig) && defer_depth > 0) {
    deferred_signal = sig;
    return;
  }
  if (!run_chain(sig, info, static_cast<ucontext_t*>(raw_context))) take_default_action(sig);
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  });
}

}  // namespace

void os2::signals::install_termination_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
      if (is_termination(sig)) sigaction(sig, &sa, nullptr);
  });
}

PVOID exception_chain_head() { return chain_head; }

void os2::signals::defer_enter() noexcept { ++defer_depth; }

void os2::signals::defer_leave() noexcept {
  if (--defer_depth > 0) return;
  const int sig = deferred_signal;
  if (sig == 0) return;
  deferred_signal = 0;
  // The signal is handled here, outside every layer lock: the context is
  // this point of the thread, and a handler's changes to it are not applied.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = sig;
  ucontext_t uc;
  std::memset(&uc, 0, sizeof uc);
  getcontext(&uc);
  if (!run_chain(sig, &info, &uc)) take_default_action(sig);
}

APIRET DosSetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
  if (pERegRec == nullptr) return ERROR_INVALID_PARAMETER;
  install_signal_handlers();
  alt_stack.ensure();
  pERegRec->prev_structure = chain_head;
  chain_head = pERegRec;
  return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
  if (pERegRec == nullptr) return ERROR_INVALID_PARAMETER;
  for (PEXCEPTIONREGISTRATIONRECORD* link = &chain_head; *link != nullptr; link = &(*link)->prev_structure) {
    if (*link == pERegRec) {
      *link = pERegRec->prev_structure;
      return NO_ERROR;
    }
  }
  return ERROR_INVALID_PARAMETER;
}
