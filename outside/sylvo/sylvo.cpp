// The trace library's clock and the hook object's logic (contract in sylvo.h).
//
// The per-thread area (4 KB a thread behind the buffer) holds at offset 0
// the open levels × 8, at offset 8 a non-zero word while the thread is in
// use, and from offset 16 one 8-byte entry per open level: the caller's
// return address the return thunk replaced, and the file service whose
// result the return still has to report (DosOpen's handle name, DosDupHandle's
// copy), else 0.
//
// File access (block flag 0x0004): a hooked function of the DOSCALLS stub
// is a hook call followed by a jump to one of the host's file services.
// DosOpen is recorded as a call and, when it succeeds, its return first
// gives the new handle the name (0x60); DosRead, DosWrite, DosClose and
// DosDupHandle are keyed calls (0x50) by their handle; a successful
// DosDupHandle's return first copies the name to the new handle (0x70).
#include "sylvo.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "lxrun/debuggee.h"

namespace {

enum : std::uint32_t {
  kFlags = 0, kInitError = 4, kClockHandle = 12, kStartTime = 16, kEndTime = 20, kFullTime = 24, kResumeTime = 28,
  kBufferStart = 32, kBufferLimit = 36, kWritePointer = 40, kWrapPoint = 44, kThreadCount = 76, kThreadAreas = 80,
  kDepthLeft = 88, kTriggerState = 216, kNameBiasField = 288, kCallOverhead = 292, kReturnOverhead = 296,
  kUserOverhead = 300, kDeviceName = 304, kBlockHead = 448
};
constexpr std::uint16_t kFileAccess = 0x0004;
constexpr std::uint32_t kArea = 4096, kFirstLevel = 16, kMaxLevels = (kArea - kFirstLevel) / 8;

std::uint32_t get(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

std::uint32_t real_ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
  return static_cast<std::uint32_t>(ns * sylvo::kClockHz / 1000000000u);
}

// The traced program's side, one process per program.
struct Program {
  std::uint32_t block = 0;  // 0: not traced
  bool is_virtual = false;
  bool signalled = false;   // a thread signalled a full buffer; tracing resumes with the next entry
} program;

struct Ctx {
  SylvoCpu& cpu;
  std::uint8_t* head = nullptr;

  std::uint8_t* at(std::uint32_t addr, std::uint32_t len) const { return cpu.memory(cpu.host, addr, len); }
  std::uint32_t now() const { return program.is_virtual ? std::uint32_t(cpu.virtual_clock) : real_ticks(); }
  bool stamped() const { return head[kDeviceName] != 0; }
  std::uint8_t* area(std::uint32_t tid) const {
    if (tid < 1 || tid > 16 || tid > get(head + kThreadCount)) return nullptr;
    return at(get(head + kThreadAreas) + (tid - 1) * kArea, kArea);
  }

  // Appends a record (the stamp added when stamped and `stamp`); false
  // when the buffer is full and does not wrap.
  bool append(std::uint8_t kind, const std::uint32_t* fields, int count, bool stamp = true) {
    std::uint8_t rec[13];
    std::uint32_t len = 1;
    rec[0] = kind;
    for (int i = 0; i < count; ++i, len += 4) put(rec + len, fields[i]);
    if (stamp && stamped()) put(rec + len, now()), len += 4;
    std::uint32_t wp = get(head + kWritePointer);
    if (wp > get(head + kBufferLimit)) {
      if (!(get(head + kFlags) & 0x0001)) {
        put(head + kFullTime, now());
        return false;
      }
      put(head + kWrapPoint, wp);
      wp = get(head + kBufferStart);
    }
    std::uint8_t* to = at(wp, len);
    if (!to) return true;  // a damaged block: the record is lost, the program goes on
    std::memcpy(to, rec, len);
    put(head + kWritePointer, wp + len);
    return true;
  }
};

// The file service a DOSCALLS stub function goes on to from `into` (the
// return address of its hook call: E9 rel32 to the service's stub), or 0.
std::uint32_t file_service(const Ctx& c, std::uint32_t into) {
  namespace abi = lxrun::abi;
  const std::uint8_t* code = c.at(into, 5);
  if (!code || code[0] != 0xE9) return 0;
  const std::uint32_t target = into + 5 + get(code + 1);
  for (abi::Service s : {abi::kDosOpen, abi::kDosRead, abi::kDosWrite, abi::kDosClose, abi::kDosDupHandle}) {
    if (target == abi::service(s)) return s;
  }
  return 0;
}

void signal_full(SylvoCpu& cpu) {
  program.signalled = true;
  cpu.eip = cpu.signal;
}

void go_on_after_return(SylvoCpu& cpu) {
  std::uint8_t* top = cpu.memory(cpu.host, cpu.esp, 4);
  cpu.eip = top ? get(top) : 0;
  cpu.esp += 4;
}

}  // namespace

namespace sylvo {

std::uint32_t INIT_CLOCK(void* block, std::uint32_t* value) {
  if (!block) return 87;
  auto* head = static_cast<std::uint8_t*>(block);
  const auto handle = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
  put(head + kClockHandle, handle);
  if (value) *value = handle;
  return 0;
}

std::uint32_t CLOCK32(std::uint32_t handle) {
  if (handle == 0) return 0;
  const auto* head = reinterpret_cast<const std::uint8_t*>(std::uintptr_t(handle));
  return get(head + kClockKind) == 2 ? get(head + kVirtualClock) : real_ticks();
}

}  // namespace sylvo

extern "C" void sylvo_hook(SylvoCpu* cpu_in) {
  SylvoCpu& cpu = *cpu_in;
  if (cpu.entry == kSylvoInit) {
    // [ESP]: the clock kind in bits 0-1, an initialisation error to report in
    // bits 2-5, the call, return and user hooks' overheads in bits 8-15,
    // 16-23 and 24-31.
    std::uint8_t* top = cpu.memory(cpu.host, cpu.esp, 8);
    const std::uint32_t asked = top ? get(top) : 1;
    const std::uint8_t* pointer = top ? cpu.memory(cpu.host, get(top + 4), 4) : nullptr;
    cpu.esp += 8;
    cpu.eip = cpu.entry_point;
    const std::uint32_t block = pointer ? get(pointer) : 0;
    std::uint8_t* head = block ? cpu.memory(cpu.host, block, kBlockHead) : nullptr;
    if (!head) return;
    if (const std::uint32_t error = (asked >> 2) & 0xF) {
      put(head + kInitError, error);
      return;
    }
    program.block = block;
    program.is_virtual = (asked & 3) == 2;
    put(head + kCallOverhead, (asked >> 8) & 0xFF);
    put(head + kReturnOverhead, (asked >> 16) & 0xFF);
    put(head + kUserOverhead, asked >> 24);
    put(head + sylvo::kClockKind, program.is_virtual ? 2 : 1);
    if (get(head + kFlags) & kFileAccess) put(head + kNameBiasField, sylvo::kNameBias);
    put(head + sylvo::kVirtualClock, std::uint32_t(cpu.virtual_clock));
    Ctx c{cpu, head};
    put(head + kStartTime, c.now());
    put(head + kEndTime, c.now());
    return;
  }
  std::uint8_t* head = program.block ? cpu.memory(cpu.host, program.block, kBlockHead) : nullptr;
  if (!head) {
    if (cpu.entry != kSylvoReturn) go_on_after_return(cpu);
    return;
  }
  Ctx c{cpu, head};
  put(head + sylvo::kVirtualClock, std::uint32_t(cpu.virtual_clock));
  put(head + kEndTime, c.now());
  if (program.signalled) {
    program.signalled = false;
    put(head + kResumeTime, c.now());
  }
  std::uint8_t* area = c.area(cpu.tid);
  if (area) put(area + 8, 1);
  const std::uint8_t kind_thread = std::uint8_t(cpu.tid - 1) & 0x0F;
  std::uint8_t* trigger = area ? head + kTriggerState + 4 * (cpu.tid - 1) : nullptr;
  std::uint8_t* depth = area ? head + kDepthLeft + 4 * (cpu.tid - 1) : nullptr;
  switch (cpu.entry) {
    case kSylvoCall:
    case kSylvoTrigger: {
      std::uint8_t* stack = cpu.memory(cpu.host, cpu.esp, 8);
      if (!stack) return go_on_after_return(cpu);
      const std::uint32_t into = get(stack);
      if (cpu.entry == kSylvoTrigger && trigger) put(trigger, 0x11111111);
      const std::uint32_t levels = area ? get(area) / 8 : kMaxLevels;
      if (area && get(trigger) != 0 && get(depth) != 0 && levels < kMaxLevels) {
        namespace abi = lxrun::abi;
        const std::uint32_t file = get(head + kFlags) & kFileAccess ? file_service(c, into) : 0;
        const std::uint8_t* handle = file && file != abi::kDosOpen ? c.at(cpu.esp + 8, 4) : nullptr;
        if (handle) {
          const std::uint32_t keyed[2] = {get(handle), into};
          if (!c.append(0x50 | kind_thread, keyed, 2)) return signal_full(cpu);
        } else if (!c.append(0x40 | kind_thread, &into, 1)) {
          return signal_full(cpu);
        }
        put(depth, get(depth) - 1);
        put(area + kFirstLevel + 8 * levels, get(stack + 4));
        put(area + kFirstLevel + 8 * levels + 4, file == abi::kDosOpen || file == abi::kDosDupHandle ? file : 0);
        put(area, (levels + 1) * 8);
        put(stack + 4, cpu.return_thunk);
      }
      return go_on_after_return(cpu);
    }
    case kSylvoUser: {
      std::uint8_t* stack = cpu.memory(cpu.host, cpu.esp, 8);
      if (!stack) return go_on_after_return(cpu);
      const std::uint32_t text = get(stack + 4);
      if (area && get(trigger) != 0 && !c.append(0x20 | kind_thread, &text, 1)) return signal_full(cpu);
      return go_on_after_return(cpu);
    }
    case kSylvoReturn: {
      const std::uint32_t levels = area ? get(area) / 8 : 0;
      if (levels == 0 || levels > kMaxLevels) {
        cpu.eip = 0;  // nothing to return to: the thread faults at 0
        return;
      }
      // A file service's result first: [ESP] and [ESP + 4] are its first
      // two arguments (the name and &handle, or the handle and &new handle).
      std::uint8_t* pending = area + kFirstLevel + 8 * (levels - 1) + 4;
      const std::uint8_t* args = get(pending) && cpu.eax == 0 ? c.at(cpu.esp, 8) : nullptr;
      if (const std::uint8_t* out = args ? c.at(get(args + 4), 4) : nullptr) {
        const bool open = get(pending) == lxrun::abi::kDosOpen;
        const std::uint32_t fields[2] = {open ? get(out) : get(args), open ? get(args) - sylvo::kNameBias : get(out)};
        if (!c.append(std::uint8_t(open ? 0x60 : 0x70) | kind_thread, fields, 2, false)) return signal_full(cpu);
      }
      put(pending, 0);  // written once, even when the return record waits for a drain
      if (!c.append(0x00 | kind_thread, nullptr, 0)) return signal_full(cpu);
      put(depth, get(depth) + 1);
      put(area, (levels - 1) * 8);
      cpu.eip = get(area + kFirstLevel + 8 * (levels - 1));
      return;
    }
    default:
      return go_on_after_return(cpu);
  }
}

extern "C" void sylvo_stopped(SylvoCpu* cpu) {
  if (!program.block || !program.is_virtual) return;
  if (std::uint8_t* head = cpu->memory(cpu->host, program.block, kBlockHead))
    put(head + sylvo::kVirtualClock, std::uint32_t(cpu->virtual_clock));
}
