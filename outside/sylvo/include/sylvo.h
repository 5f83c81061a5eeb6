// QVRNSYLV, the trace library, as KSYLVO and the debuggee host use it.
//
// KSYLVO calls INIT_CLOCK and CLOCK32 on the control block it made (the
// block lies at the same address below 4 GB in both processes). The
// clock counts 1,193,182 ticks a second: the host's monotonic clock, or,
// when the traced program asked for it at its initialisation, the
// program's virtual clock, which the hook logic keeps in the block's
// trace-library field at offset 48 (only `work N` advances it).
//
// The debuggee host loads this library and calls sylvo_hook for every
// entry of the hook object the program reaches (SylvoEntry).
#pragma once

#include <cstdint>

namespace sylvo {

inline constexpr std::uint32_t kClockHz = 1193182;

// Trace-library fields of the control block.
inline constexpr std::uint32_t kVirtualClock = 48;  // 32 bits: the virtual clock's ticks
inline constexpr std::uint32_t kClockKind = 52;     // 0 not chosen yet, 1 real, 2 virtual

// With file access on, a handle-name record carries the name's address less
// this bias (the block's nameBias, set at initialisation).
inline constexpr std::uint32_t kNameBias = 16;

// Sets the block's clockHandle (offset 12); 0 on success, 87 for a null block.
std::uint32_t INIT_CLOCK(void* block, std::uint32_t* value);
// The current 32-bit time stamp of the clock a handle stands for (0 for 0).
std::uint32_t CLOCK32(std::uint32_t handle);

}  // namespace sylvo

extern "C" {

// The hook object's entries, as the program reaches them.
enum SylvoEntry : std::uint32_t {
  kSylvoInit = 0,     // $$PROFINIT32: [ESP] the clock kind (bits 0-1: 1 real, 2 virtual), an
                      // initialisation error to report (bits 2-5) and the call, return and user
                      // overheads to report (bits 8-15, 16-23, 24-31), [ESP + 4] $$PROSEGPTR32's address
  kSylvoCall = 1,     // _ProfileHook32: [ESP] the return into the called function
  kSylvoTrigger = 2,  // $$PROFTRIG32: as a call, and the thread's recording starts
  kSylvoUser = 3,     // $$PROFUSER32: [ESP + 4] the text's address
  kSylvoReturn = 4,   // the return thunk a hooked call returns to
  kSylvoEntries = 5
};

// What the hook logic sees of the running thread and asks of the host.
struct SylvoCpu {
  std::uint32_t entry = 0, tid = 0;
  std::uint32_t esp = 0, eip = 0;  // eip: where the thread goes on
  std::uint64_t virtual_clock = 0;
  std::uint32_t return_thunk = 0;  // address the return hook is reached at
  std::uint32_t signal = 0;        // address of CC 9B CC followed by a jump back into the entry
  std::uint32_t entry_point = 0;   // the program's own entry (for kSylvoInit)
  void* host = nullptr;
  // Host memory of [addr, addr + len) of the program, or null.
  std::uint8_t* (*memory)(void* host, std::uint32_t addr, std::uint32_t len) = nullptr;
  std::uint32_t eax = 0;  // the thread's EAX at the entry (a returning call's result)
};

// Runs one entry: appends records, moves the stack and sets where the
// thread goes on (cpu.eip, cpu.esp; cpu.signal when the buffer is full and
// does not wrap: the thread signals KSYLVO and comes back after the drain).
void sylvo_hook(SylvoCpu* cpu);
// The program stopped: the block's virtual clock catches up with the
// program's.
void sylvo_stopped(SylvoCpu* cpu);

}
