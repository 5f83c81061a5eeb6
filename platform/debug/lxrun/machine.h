// lxrun's running program: its 32-bit code executed under Unicorn over the
// host memory the loader placed, one register context per thread, and the
// services of debuggee.h.
//
// Threads are switched deterministically: a thread runs until it blocks
// (DosSleep, DosWaitThread), ends, stops with a notification, or has run
// kQuantum instructions; then the next ready thread in id order runs.
// Everything that stops the program becomes a notification for the
// debugger; several at once are queued and handed out one a call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lxrun {

// Host memory placed at a program address.
struct Region {
  std::uint32_t base = 0, size = 0;  // size a multiple of 4 KB
  std::uint8_t* memory = nullptr;
  bool code = true;
};

// One notification, the fields the debug buffer carries.
struct Notice {
  std::int32_t cmd = 0, value = 0;
  std::uint32_t tid = 0, addr = 0, buffer = 0;
  std::string path;  // a module's path (ModuleLoad)
};

// A service the machine leaves to its host (modules, files): the service
// number, the calling thread, its first eight stack arguments; the host
// sets the result (EAX) and may add notifications, which stop the program
// after the call.
// A host may instead send the thread elsewhere (redirect: EIP and ESP are
// set, EAX is kept).
struct ServiceCall {
  std::uint32_t number = 0, tid = 0;
  std::uint32_t args[8] = {};
  std::uint32_t result = 0;
  std::vector<Notice> notices;
  std::uint32_t esp = 0;  // at the stub: [ESP] is the caller's return address
  std::uint32_t eax = 0;  // the thread's EAX at the stub
  bool redirect = false;
  std::uint32_t eip = 0;
};
// False: the host does not know the service (its result is then
// ERROR_INVALID_FUNCTION).
using ServiceHandler = std::function<bool(ServiceCall&)>;

class Machine {
 public:
  static constexpr std::uint64_t kQuantum = 20000;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Maps the regions and makes thread 1 with the given registers (wire
  // order EAX ECX EDX EBX ESP EBP ESI EDI EFlags EIP). False with a reason.
  bool start(const std::vector<Region>& regions, const std::uint32_t (&regs)[10], std::string& why);

  // The host's services; set before the program first runs.
  void set_services(ServiceHandler handler);
  // Copies program memory through the emulator; false when a byte is unmapped.
  bool read(std::uint32_t addr, void* out, std::uint32_t len);
  bool write(std::uint32_t addr, const void* in, std::uint32_t len);

  // Adds memory at a program address; false when the range is taken.
  bool add_memory(const Region& region);

  // The host memory of [addr, addr + len) when one region holds it.
  std::uint8_t* memory(std::uint32_t addr, std::uint32_t len);
  // Tells the machine that the debugger wrote code or data at [addr, addr + len).
  void written(std::uint32_t addr, std::uint32_t len);
  // The debugger holds an alias of [addr, addr + len) and may write through
  // it at any time while the program is stopped.
  void aliased(std::uint32_t addr, std::uint32_t len);

  // The registers of a live thread; false for an unknown or ended one.
  bool read_regs(std::uint32_t tid, std::uint32_t (&regs)[10]) const;
  bool write_regs(std::uint32_t tid, const std::uint32_t (&regs)[10]);

  // Runs the program until the next notification.
  Notice go();
  // Continues thread `tid` after its exception: XCPT_CONTINUE_STOP resumes
  // it with its registers (the result is Success), XCPT_CONTINUE_SEARCH lets
  // the exception go on (the result is the next notification). False when
  // the thread has no exception to continue.
  bool resume(std::uint32_t tid, std::uint32_t how, Notice& out);

  // Asks for the end of the process as DosKillProcess does; safe in a
  // signal handler. Acted upon by the next go().
  static void request_kill();

  bool ended() const;
  std::uint64_t virtual_clock() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> p_;
};

}  // namespace lxrun
