// The running program under Unicorn (contract in machine.h).
#include "machine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include "debuggee.h"
#include "os2/dos_debug.h"
#include "os2/dos_except.h"

namespace lxrun {
namespace {

// Unicorn register ids in the wire order used by start: EAX ECX EDX EBX ESP EBP ESI EDI EFlags
// EIP. The enum below indexes both this table and Thread::r, so the two orders must stay the same.
constexpr int kUc[10] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,    UC_X86_REG_ESP,
                         UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EFLAGS, UC_X86_REG_EIP};
// Indexes for kUc and Thread::r. reg(i) and set_reg(i) take these indexes, not Unicorn ids.
enum { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, EFLAGS, EIP };

// Raised in each live thread when the program exits by itself. go() switches terminate_number to
// kAsyncTerminate when a kill was requested.
constexpr std::uint32_t kProcessTerminate = 0xC0010001;  // XCPT_PROCESS_TERMINATE
constexpr std::uint32_t kAsyncTerminate = 0xC0010002;    // XCPT_ASYNC_PROCESS_TERMINATE

// Set by request_kill, possibly from a signal handler, hence sig_atomic_t. It is never cleared
// here; the exiting flag in go() keeps it from starting the process's end twice.
volatile std::sig_atomic_t kill_requested = 0;
constexpr std::uint32_t kInvalidThread = 309;            // ERROR_INVALID_THREADID
constexpr std::uint32_t kNotTerminated = 294;            // ERROR_THREAD_NOT_TERMINATED
constexpr std::uint32_t kMaxThreadsReached = 164;        // ERROR_MAX_THRDS_REACHED

// Only ready threads are picked. Sleeping threads turn ready in pick once wake_ns has passed,
// waiting threads in end_thread, and faulted threads in resume. Ended threads keep their slot, so
// an id stays an index.
enum class State { ready, sleeping, waiting, faulted, ended };

// Saved context of one thread; r holds its registers in kUc order while it is not running, and
// run_slice loads and stores them around each slice.
struct Thread {
  std::uint32_t tid = 0;
  std::uint32_t r[10] = {};
  State state = State::ready;
  // CLOCK_MONOTONIC time in nanoseconds at which a sleeping thread turns ready.
  std::uint64_t wake_ns = 0;
  std::uint32_t wait_for = 0, wait_out = 0;  // DosWaitThread: the thread (0 any) and where its id goes
  bool reaped = false;                       // an ended thread a DosWaitThread has reported
  // The pending exception as written to the thread's report record; chance is 1 for the first
  // notice and becomes 2 when resume passes the exception on.
  std::uint32_t xcpt = 0, xaddr = 0, info[2] = {};
  int chance = 0, info_count = 0;
  bool terminating = false;                  // its exception is the process's end
};

// Only compared and subtracted, for DosSleep wake times, so the monotonic clock's origin does not
// matter.
std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

}  // namespace

// The Unicorn hooks get a pointer to this as user data, so it must keep one address while the
// emulator lives, which the unique_ptr in Machine gives.
struct Machine::Impl {
  uc_engine* uc = nullptr;
  std::vector<Region> regions;
  // Blocks from own() (service page, report page, thread stacks), unmapped by ~Machine after
  // uc_close.
  std::vector<std::pair<void*, std::size_t>> owned;
  // Thread n sits at index n - 1; ids are reused only in place, so the vector never shrinks.
  std::vector<Thread> threads;  // index tid - 1
  // Notices not yet handed out; go() returns them oldest first, one per call.
  std::deque<Notice> pending;
  // Index of the running or last run thread; pick rotates from here.
  std::size_t current = 0;
  bool stay = false;  // the next slice goes to the same thread
  bool exiting = false, ended = false;
  std::uint32_t terminate_number = kProcessTerminate;
  std::int32_t exit_code = 0;
  // Advanced only by the kWork service and read by virtual_clock.
  std::uint64_t clock = 0;
  // Code the debugger may have changed: translated blocks of these ranges
  // are dropped before the program runs again.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
  // Base and length of the debugger's alias; a length of 0 means none.
  std::pair<std::uint32_t, std::uint32_t> alias{0, 0};
  uc_hook code_hook = 0, intr_hook = 0, mem_hook = 0;
  ServiceHandler host;

  // What stopped the current slice.
  enum class Stop { none, service, fault } stop = Stop::none;
  // Filled by on_interrupt and on_bad_memory for run_slice to turn into an exception.
  std::uint32_t fault = 0, fault_addr = 0, fault_info[2] = {};
  int fault_info_count = 0;
  bool fault_addr_known = false;

  // Reads a register of the running emulator by enum index; a failed read yields 0.
  std::uint32_t reg(int r) {
    std::uint32_t v = 0;
    uc_reg_read(uc, kUc[r], &v);
    return v;
  }
  void set_reg(int r, std::uint32_t v) { uc_reg_write(uc, kUc[r], &v); }
  // True only when all four bytes are mapped in the emulator.
  bool read32(std::uint32_t at, std::uint32_t& v) { return uc_mem_read(uc, at, &v, 4) == UC_ERR_OK; }
  bool write32(std::uint32_t at, std::uint32_t v) { return uc_mem_write(uc, at, &v, 4) == UC_ERR_OK; }

  // The 64-bit sum keeps addr + len from wrapping. Example: region base 0x10000, size 0x1000: addr
  // 0x10FFC with len 4 fits, with len 5 gives null.
  std::uint8_t* memory(std::uint32_t addr, std::uint32_t len) {
    for (const Region& r : regions) {
      if (addr >= r.base && std::uint64_t(addr) + len <= std::uint64_t(r.base) + r.size) return r.memory + (addr - r.base);
    }
    return nullptr;
  }

  // Data regions lack execute permission, so fetching code from them ends in on_bad_memory. A
  // region is recorded only after Unicorn accepts it, so memory() never returns rejected ranges.
  bool add_region(std::uint32_t base, std::uint32_t size, bool code, std::uint8_t* memory) {
    const std::uint32_t perms = code ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_WRITE;
    if (uc_mem_map_ptr(uc, base, size, perms, memory) != UC_ERR_OK) return false;
    regions.push_back(Region{base, size, memory, code});
    return true;
  }

  // Anonymous private pages, zero-filled, recorded for unmapping at destruction.
  std::uint8_t* own(std::size_t size) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    owned.emplace_back(at, size);
    return static_cast<std::uint8_t*>(at);
  }

  // Nine words in the thread's own slot of the report page. Word 0 holds the number, word 3 the
  // address, word 4 the info count, and words 5 and 6 the info words; the rest are zero.
  void write_report(const Thread& t) {
    std::uint32_t rec[9] = {t.xcpt, 0, 0, t.xaddr, std::uint32_t(t.info_count), t.info[0], t.info[1], 0, 0};
    uc_mem_write(uc, abi::kReportBase + abi::kReportSpacing * (t.tid - 1), rec, sizeof rec);
  }

  // buffer points at the thread's report record, except for a breakpoint, where it carries
  // XCPT_BREAKPOINT itself.
  Notice exception_notice(const Thread& t) {
    Notice n;
    n.cmd = DBG_N_Exception;
    n.value = t.chance;
    n.tid = t.tid;
    n.addr = t.xaddr;
    n.buffer = t.xcpt == XCPT_BREAKPOINT ? XCPT_BREAKPOINT : abi::kReportBase + abi::kReportSpacing * (t.tid - 1);
    return n;
  }

  // The thread then runs again only after resume. Each raise queues a first-chance notice.
  void raise(Thread& t, std::uint32_t number, std::uint32_t addr, int info_count = 0, std::uint32_t i0 = 0,
             std::uint32_t i1 = 0) {
    t.state = State::faulted;
    t.xcpt = number, t.xaddr = addr, t.chance = 1;
    t.info_count = info_count, t.info[0] = i0, t.info[1] = i1;
    write_report(t);
    pending.push_back(exception_notice(t));
  }

  // Thread t has ended: its waiters wake, the debugger hears of it.
  void end_thread(Thread& t, std::int32_t result) {
    t.state = State::ended;
    t.terminating = false;
    for (Thread& w : threads) {
      // Only the first matching waiter takes this end: once reaped is set, later waiters skip it.
      // The woken waiter gets EAX 0 and the ended id at its wait_out.
      if (w.state != State::waiting || t.reaped || (w.wait_for != 0 && w.wait_for != t.tid)) continue;
      w.state = State::ready;
      w.r[EAX] = 0;
      std::uint32_t id = t.tid;
      uc_mem_write(uc, w.wait_out, &id, 4);
      t.reaped = true;
    }
    // Thread 1 ends only with the process, which ProcTerm reports instead.
    if (t.tid != 1) {
      Notice n;
      n.cmd = DBG_N_ThreadTerm;
      n.tid = t.tid;
      n.value = result;
      pending.push_back(n);
    }
  }

  // The process is ending: every live thread in id order gets the
  // termination exception; when none is left the process has ended.
  void advance_exit() {
    for (Thread& t : threads) {
      if (t.state == State::ended) continue;
      // A thread already holding the termination exception blocks progress until resume ends it
      // and calls here again. Example: with threads 2 and 3 live, the first call raises in 2;
      // after resume ends 2, the next raises in 3; after 3, ProcTerm.
      if (t.state == State::faulted && t.terminating) return;
      t.terminating = true;
      // For threads other than the caller, r[EIP] is where their last slice stopped.
      raise(t, terminate_number, t.r[EIP]);
      return;
    }
    ended = true;
    Notice n;
    n.cmd = DBG_N_ProcTerm;
    n.value = exit_code;
    pending.push_back(n);
  }

  void exit_process(Thread& t, std::int32_t result) {
    // Only the first exit's code is kept; a DosExit during termination does not change it.
    if (!exiting) exit_code = result;
    exiting = true;
    end_thread(t, result);
    advance_exit();
  }

  // Runs stub service `number` for the current thread. When halt stays true, emulation stops after
  // the hook, for services that block, end threads or queue notices; otherwise EAX is set and the
  // thread runs on in the same slice.
  void service(std::uint32_t number) {
    Thread& t = threads[current];
    const std::uint32_t esp = reg(ESP);
    auto arg = [&](int i) {
      std::uint32_t v = 0;
      // arg(0) is at ESP + 4 because [ESP] holds the caller's return address; an unreadable
      // argument reads as 0.
      read32(esp + 4 + 4 * std::uint32_t(i), v);
      return v;
    };
    bool halt = true;
    switch (number) {
      case abi::kDosExit:
        // Saved here because run_slice stores no registers of a thread that has ended.
        t.r[EIP] = reg(EIP);
        // arg(0) == 1 ends the whole process, and so does any DosExit from thread 1.
        if (arg(0) == 1 || t.tid == 1) exit_process(t, std::int32_t(arg(1)));
        else end_thread(t, std::int32_t(arg(1)));
        break;
      // Reached when a thread's entry function returns into the stub address pushed at its stack
      // top; EAX holds the function's result.
      case abi::kThreadReturn:
        if (t.tid == 1) exit_process(t, std::int32_t(reg(EAX)));
        else end_thread(t, std::int32_t(reg(EAX)));
        break;
      case abi::kDosCreateThread: {
        const std::uint32_t ptid = arg(0), pfn = arg(1), param = arg(2);
        // The lowest id of an ended thread whose end a DosWaitThread has
        // reported is given again, with that thread's stack; else a new one.
        std::uint32_t tid = 0;
        // Index 0, thread 1, is never reused. Example: threads 1 to 4 with 3 ended and reported
        // gives tid 3.
        for (std::size_t i = 1; i < threads.size() && !tid; ++i) {
          if (threads[i].state == State::ended && threads[i].reaped) tid = std::uint32_t(i) + 1;
        }
        const bool reused = tid != 0;
        if (!reused && threads.size() >= abi::kMaxThreads) {
          set_reg(EAX, kMaxThreadsReached);
          halt = false;
          break;
        }
        if (!reused) tid = std::uint32_t(threads.size()) + 1;
        // Each id from 2 up has a fixed stack slot; tid 3 gets kStackArena + kThreadStack. A
        // reused id finds its old stack still mapped, so only new ids allocate one.
        const std::uint32_t base = abi::kStackArena + (tid - 2) * abi::kThreadStack;
        std::uint8_t* stack = reused ? nullptr : own(abi::kThreadStack);
        if (!reused && (!stack || !add_region(base, abi::kThreadStack, false, stack))) {
          set_reg(EAX, 8);  // ERROR_NOT_ENOUGH_MEMORY
          halt = false;
          break;
        }
        Thread n;
        n.tid = tid;
        n.r[EFLAGS] = 0x202;
        // The two words at the stack top are the kThreadReturn stub address and then param. The
        // entry sees param as its first argument, and returning from it ends the thread.
        n.r[ESP] = base + abi::kThreadStack - 8;
        n.r[EIP] = pfn;
        write32(n.r[ESP], abi::service(abi::kThreadReturn));
        write32(n.r[ESP] + 4, param);
        if (reused) threads[tid - 1] = n;
        else threads.push_back(n);  // t is no longer valid
        write32(ptid, tid);
        set_reg(EAX, 0);
        Notice created;
        created.cmd = DBG_N_ThreadCreate;
        created.tid = tid;
        pending.push_back(created);
        // The creator keeps running after the ThreadCreate notice rather than another thread being
        // switched in.
        stay = true;
        break;
      }
      case abi::kDosSleep:
        set_reg(EAX, 0);
        t.state = State::sleeping;
        // Milliseconds to nanoseconds. DosSleep(0) gives a wake time already past, so the thread
        // turns ready at once but, with stay unset, pick tries every other thread first.
        t.wake_ns = now_ns() + std::uint64_t(arg(0)) * 1000000u;
        break;
      case abi::kDosWaitThread: {
        // option 1 does not block: it returns kNotTerminated where option 0 would wait.
        const std::uint32_t ptid = arg(0), option = arg(1);
        std::uint32_t want = 0;
        if (!read32(ptid, want)) {
          set_reg(EAX, 87);  // ERROR_INVALID_PARAMETER
          halt = false;
          break;
        }
        Thread* found = nullptr;
        bool any_live = false;
        // Finds the lowest-id ended thread not yet reported that matches want (0 is any), skipping
        // the caller, and notes whether any matching thread is still live.
        for (Thread& o : threads) {
          if (o.tid == t.tid || (want != 0 && o.tid != want)) continue;
          if (o.state == State::ended && !o.reaped && !found) found = &o;
          if (o.state != State::ended) any_live = true;
        }
        halt = false;
        if (found) {
          found->reaped = true;
          write32(ptid, found->tid);
          set_reg(EAX, 0);
        } else if (want != 0 && (want > threads.size() || want == t.tid)) {
          set_reg(EAX, kInvalidThread);
        } else if (want != 0 && threads[want - 1].state == State::ended) {
          set_reg(EAX, 0);
        } else if (!any_live) {
          set_reg(EAX, kInvalidThread);
        } else if (option == 1) {
          set_reg(EAX, kNotTerminated);
        } else {
          // end_thread later wakes this thread and writes the ended id to wait_out.
          t.state = State::waiting;
          t.wait_for = want, t.wait_out = ptid;
          halt = true;
        }
        break;
      }
      case abi::kWork:
        clock += arg(0);
        halt = false;
        break;
      default: {
        ServiceCall call;
        call.number = number;
        call.tid = t.tid;
        call.esp = esp;
        call.eax = reg(EAX);
        for (int i = 0; i < 8; ++i) call.args[i] = arg(i);
        // No host, or a host that does not know the service, gives result 1.
        if (!host || !host(call)) call.result = 1;  // ERROR_INVALID_FUNCTION
        // A redirect leaves EAX as it was, so the thread continues at the host's EIP with its old
        // EAX.
        if (call.redirect) {
          set_reg(ESP, call.esp);
          set_reg(EIP, call.eip);
        } else {
          set_reg(EAX, call.result);
        }
        // Stops only when notices were queued; stay lets the same thread continue once the
        // debugger has had them.
        halt = !call.notices.empty();
        for (Notice& n : call.notices) pending.push_back(std::move(n));
        if (halt) stay = true;
        break;
      }
    }
    if (halt) {
      stop = Stop::service;
      uc_emu_stop(uc);
    }
  }

  // The next thread to run, or null.
  Thread* pick() {
    if (threads.empty()) return nullptr;
    const std::uint64_t now = now_ns();
    for (Thread& t : threads) {
      // Sleepers whose time has passed turn ready before the choice is made.
      if (t.state == State::sleeping && t.wake_ns <= now) t.state = State::ready;
    }
    // stay counts only if that thread is still ready. Otherwise the search starts after current
    // and checks current last: with three threads and current 1, it tries 2, 0, 1.
    if (stay && threads[current].state == State::ready) return &threads[current];
    for (std::size_t k = 1; k <= threads.size(); ++k) {
      const std::size_t i = (current + k) % threads.size();
      if (threads[i].state == State::ready) {
        current = i;
        return &threads[i];
      }
    }
    return nullptr;
  }

  // Translated blocks of written ranges are dropped first, so code the debugger changed takes
  // effect. The thread's registers are loaded and up to kQuantum instructions run from its saved
  // EIP; how the slice stopped then decides what follows.
  void run_slice(Thread& t) {
    for (const auto& [at, len] : written) uc_ctl_remove_cache(uc, at, std::uint64_t(at) + len);
    written.clear();
    for (int i = 0; i < 10; ++i) set_reg(i, t.r[i]);
    stop = Stop::none;
    fault_addr_known = false;
    stay = false;
    // The end address 0xFFFFFFFF and timeout 0 leave kQuantum as the only limit besides stops from
    // hooks.
    const uc_err err = uc_emu_start(uc, t.r[EIP], 0xFFFFFFFFu, 0, kQuantum);
    Thread& now = threads[current];  // the vector may have grown
    // An ended thread's registers are not stored.
    if (now.state == State::ended) return;
    for (int i = 0; i < 10; ++i) now.r[i] = reg(i);
    if (stop == Stop::service) {
      // A service stops at its stub's NOP or after it; it must not run again.
      const std::uint32_t off = now.r[EIP] - abi::kServiceBase;
      // If EIP is still on the stub's NOP, the hook would fire again, so EIP steps to the RET.
      // Unsigned wraparound makes an EIP below kServiceBase fail the off < 4096 test.
      if (off < 4096 && off % abi::kServiceSpacing == 0) now.r[EIP] += 1;
      return;
    }
    if (stop == Stop::fault) {
      // on_interrupt set fault_addr to the int3 byte itself, so the thread resumes at the
      // breakpoint address rather than past it.
      if (fault == XCPT_BREAKPOINT) now.r[EIP] = fault_addr;
      raise(now, fault, fault_addr, fault_info_count, fault_info[0], fault_info[1]);
      stay = true;
      return;
    }
    // Any other emulator error: an invalid instruction becomes an illegal-instruction exception,
    // and anything else an access violation. Its info words come from on_bad_memory; the address
    // word is 0 if that hook did not run.
    if (err != UC_ERR_OK) {
      std::uint32_t number = XCPT_ACCESS_VIOLATION;
      if (err == UC_ERR_INSN_INVALID) number = XCPT_ILLEGAL_INSTRUCTION;
      const std::uint32_t at = now.r[EIP];
      if (number == XCPT_ACCESS_VIOLATION) {
        raise(now, number, at, 2, fault_info[0], fault_addr_known ? fault_info[1] : 0);
      } else {
        raise(now, number, at);
      }
      stay = true;
    }
  }
};

namespace {

// The hook covers the whole service page but acts only on slot-aligned addresses, the NOPs, so the
// RET after each one does not call the service again. The slot index is the service number.
void on_service(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  auto* m = static_cast<Machine::Impl*>(user);
  const std::uint64_t off = address - abi::kServiceBase;
  if (off % abi::kServiceSpacing == 0) m->service(std::uint32_t(off / abi::kServiceSpacing));
}

// Vector 3 is int3, whose one byte EIP is already past, hence eip - 1. Vectors 0, 4 and 13 map to
// divide by zero, overflow and privileged instruction; any other vector is illegal instruction.
void on_interrupt(uc_engine* uc, std::uint32_t vector, void* user) {
  auto* m = static_cast<Machine::Impl*>(user);
  const std::uint32_t eip = m->reg(EIP);
  m->fault_info_count = 0;
  switch (vector) {
    case 3: m->fault = XCPT_BREAKPOINT, m->fault_addr = eip - 1; break;
    case 0: m->fault = XCPT_INTEGER_DIVIDE_BY_ZERO, m->fault_addr = eip; break;
    case 4: m->fault = XCPT_INTEGER_OVERFLOW, m->fault_addr = eip; break;
    case 13: m->fault = XCPT_PRIVILEGED_INSTRUCTION, m->fault_addr = eip; break;
    default: m->fault = XCPT_ILLEGAL_INSTRUCTION, m->fault_addr = eip; break;
  }
  m->stop = Machine::Impl::Stop::fault;
  uc_emu_stop(uc);
}

// Returning false leaves the access unhandled, so uc_emu_start fails and run_slice raises an
// access violation with the kind and address recorded here.
bool on_bad_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
  auto* m = static_cast<Machine::Impl*>(user);
  const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
  m->fault_info[0] = write ? 2 : fetch ? 8 : 1;  // XCPT_WRITE_ACCESS, XCPT_EXECUTE_ACCESS, XCPT_READ_ACCESS
  m->fault_info[1] = std::uint32_t(address);
  m->fault_addr_known = true;
  return false;
}

}  // namespace

Machine::Machine() : p_(std::make_unique<Impl>()) {}

// The emulator is closed before the host memory it maps by pointer is unmapped.
Machine::~Machine() {
  if (p_->uc) uc_close(p_->uc);
  for (auto& [at, size] : p_->owned) munmap(at, size);
}

bool Machine::start(const std::vector<Region>& regions, const std::uint32_t (&regs)[10], std::string& why) {
  Impl& m = *p_;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &m.uc) != UC_ERR_OK) return why = "the CPU emulator did not start", false;
  for (const Region& r : regions) {
    if (!m.add_region(r.base, r.size, r.code, r.memory)) return why = "an object overlaps the host's memory", false;
  }
  std::uint8_t* services = m.own(4096);
  std::uint8_t* reports = m.own(4096);
  if (!services || !reports) return why = "no memory", false;
  // Each stub slot is a NOP, where the service hook fires, followed by a RET that returns to the
  // caller unless the host redirects the thread.
  for (std::uint32_t at = 0; at < 4096; at += abi::kServiceSpacing) services[at] = 0x90, services[at + 1] = 0xC3;
  if (!m.add_region(abi::kServiceBase, 4096, true, services) || !m.add_region(abi::kReportBase, 4096, false, reports))
    return why = "an object overlaps the host's memory", false;
  uc_hook_add(m.uc, &m.code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_service), &m, abi::kServiceBase,
              abi::kServiceBase + 4095);
  // A begin greater than the end makes Unicorn apply the hook to all addresses.
  uc_hook_add(m.uc, &m.intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &m, 1, 0);
  uc_hook_add(m.uc, &m.mem_hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_bad_memory), &m, 1, 0);
  Thread first;
  first.tid = 1;
  std::copy(std::begin(regs), std::end(regs), first.r);
  // Returning from the entry ends the thread, and so the process.
  first.r[ESP] -= 4;
  m.threads.push_back(first);
  // If the return address cannot be written, ESP goes back to the value given.
  if (!m.write32(first.r[ESP], abi::service(abi::kThreadReturn))) {
    m.threads[0].r[ESP] += 4;
  }
  return true;
}

std::uint8_t* Machine::memory(std::uint32_t addr, std::uint32_t len) { return p_->memory(addr, len); }

void Machine::set_services(ServiceHandler handler) { p_->host = std::move(handler); }

bool Machine::read(std::uint32_t addr, void* out, std::uint32_t len) {
  return p_->uc && uc_mem_read(p_->uc, addr, out, len) == UC_ERR_OK;
}

bool Machine::write(std::uint32_t addr, const void* in, std::uint32_t len) {
  return p_->uc && uc_mem_write(p_->uc, addr, in, len) == UC_ERR_OK;
}

bool Machine::add_memory(const Region& r) { return p_->uc && p_->add_region(r.base, r.size, r.code, r.memory); }

// Zero-length writes are ignored.
void Machine::written(std::uint32_t addr, std::uint32_t len) {
  if (len) p_->written.emplace_back(addr, len);
}

// Only one alias is kept: a new call replaces it, and a length of 0 clears it.
void Machine::aliased(std::uint32_t addr, std::uint32_t len) { p_->alias = {addr, len}; }

// Ids are 1-based; for a stopped thread these are the registers saved at its last slice.
bool Machine::read_regs(std::uint32_t tid, std::uint32_t (&regs)[10]) const {
  if (tid == 0 || tid > p_->threads.size() || p_->threads[tid - 1].state == State::ended) return false;
  std::copy(std::begin(p_->threads[tid - 1].r), std::end(p_->threads[tid - 1].r), regs);
  return true;
}

bool Machine::write_regs(std::uint32_t tid, const std::uint32_t (&regs)[10]) {
  if (tid == 0 || tid > p_->threads.size() || p_->threads[tid - 1].state == State::ended) return false;
  std::copy(std::begin(regs), std::end(regs), p_->threads[tid - 1].r);
  return true;
}

Notice Machine::go() {
  Impl& m = *p_;
  // Queued again on every call because writes through the alias are never reported.
  if (m.alias.second) m.written.push_back(m.alias);  // writes through the alias are not announced
  for (;;) {
    if (!m.pending.empty()) {
      Notice n = m.pending.front();
      m.pending.pop_front();
      return n;
    }
    // Begins the end only once, since exiting is then set; the notices advance_exit queues are
    // handed out on the next pass.
    if (kill_requested && !m.exiting && !m.threads.empty()) {
      m.exiting = true;
      m.exit_code = abi::kKilledExit;
      m.terminate_number = kAsyncTerminate;
      m.advance_exit();
      continue;
    }
    if (m.ended || m.threads.empty()) {
      Notice n;
      n.cmd = DBG_N_ProcTerm;
      n.value = m.exit_code;
      return n;
    }
    // Runs one slice, then loops to hand out whatever it queued.
    Thread* t = m.pick();
    if (t) {
      m.run_slice(*t);
      continue;
    }
    // No thread is ready: sleep until the earliest wake time; 0 means no thread sleeps.
    std::uint64_t wake = 0;
    for (const Thread& s : m.threads) {
      if (s.state == State::sleeping && (wake == 0 || s.wake_ns < wake)) wake = s.wake_ns;
    }
    if (wake) {
      const std::uint64_t now = now_ns();
      if (wake > now) {
        timespec ts{time_t((wake - now) / 1000000000u), long((wake - now) % 1000000000u)};
        nanosleep(&ts, nullptr);
      }
      continue;
    }
    bool faulted = false;
    for (const Thread& s : m.threads) faulted |= s.state == State::faulted;
    if (faulted) {
      // Threads wait for the debugger to continue an exception.
      Notice n;
      // Returned on every go() until resume continues a faulted thread.
      n.cmd = DBG_N_Error;
      n.value = 1;  // ERROR_INVALID_FUNCTION
      return n;
    }
    // Every live thread waits for another: the process cannot go on.
    m.exiting = true;
    // Every thread is marked ended without ThreadTerm notices; the next pass returns ProcTerm with
    // kTrapExit.
    m.exit_code = abi::kTrapExit;
    for (Thread& s : m.threads) {
      if (s.state != State::ended) s.state = State::ended;
    }
    m.ended = true;
  }
}

// Only a faulted thread can be resumed. For a terminating thread, the thread ends and the next one
// gets the termination exception. XCPT_CONTINUE_STOP makes it ready and next to run. Any other
// `how` passes a first-chance exception on as a second-chance notice without running; after the
// second chance the process exits with kTrapExit.
bool Machine::resume(std::uint32_t tid, std::uint32_t how, Notice& out) {
  Impl& m = *p_;
  if (tid == 0 || tid > m.threads.size() || m.threads[tid - 1].state != State::faulted) return false;
  Thread& t = m.threads[tid - 1];
  out = Notice{};
  if (t.terminating) {
    m.end_thread(t, m.exit_code);
    m.advance_exit();
  } else if (how == XCPT_CONTINUE_STOP) {
    t.state = State::ready;
    m.current = tid - 1;
    m.stay = true;
    return true;
  } else if (t.chance == 1) {
    t.chance = 2;
    out = m.exception_notice(t);
    return true;
  } else {
    m.exit_code = abi::kTrapExit;
    m.exit_process(t, abi::kTrapExit);
  }
  // Unless `how` is XCPT_CONTINUE_STOP, the program runs until the next notice, which becomes the
  // result.
  if (how == XCPT_CONTINUE_STOP) return true;
  out = go();
  return true;
}

void Machine::request_kill() { kill_requested = 1; }

bool Machine::ended() const { return p_->ended; }

std::uint64_t Machine::virtual_clock() const { return p_->clock; }

}  // namespace lxrun
