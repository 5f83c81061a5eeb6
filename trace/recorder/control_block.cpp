// The shared control block and KSYLVO's own records in its buffer.
#include <cstdio>
#include <cstring>

#include "os2/bseerr.h"
#include "os2/dos_memory.h"
#include "reader_internal.h"
#include "sylvo.h"

namespace ksylvo {
namespace {

using namespace block;

struct Name {
  std::uint32_t number;
  const char* text;
};
// Exception numbers with their texts for exception_name; a number not listed gets the empty text.
constexpr Name kExceptionNames[] = {
    {0xC0000005, "Access violation"},
    {0xC000001C, "Illegal instruction"},
    {0xC000009B, "Integer divide by zero"},
    {0xC000009C, "Integer overflow"},
    {0xC000009D, "Priviliged instruction"},
    {0xC0000094, "Denormalized operand"},
    {0xC0000095, "Floating point divide by zero"},
    {0xC0000096, "Floating point inexact result"},
    {0xC0000097, "Invalid floating point operation"},
    {0xC0000098, "Floating point overflow"},
    {0xC0000099, "Floating point stack check"},
    {0xC000009A, "Floating point underflow"},
    {0x80010001, "Unable to grow stack"},
    {0xC0010003, "Signal"},
};

// Copies at most 15 characters; the slots set_up fills start 16 bytes apart and the block was
// zeroed, so each slot's last byte stays zero and the text stays terminated.
void put_name(std::uint8_t* head, std::uint32_t offset, const char* text) {
  std::strncpy(reinterpret_cast<char*>(head + offset), text, 15);
}

}  // namespace

const char* ControlBlock::exception_name(std::uint32_t number) {
  for (const Name& n : kExceptionNames) {
    if (n.number == number) return n.text;
  }
  return "";
}

// The block's address as a 32-bit value; the block's fields hold addresses in this form, and
// subtracting it from one gives the offset into head_.
std::uint32_t ControlBlock::address() const {
  return std::uint32_t(reinterpret_cast<std::uintptr_t>(head_));
}

std::uint32_t ControlBlock::field(std::uint32_t offset) const {
  std::uint32_t v = 0;
  if (head_ && offset + 4 <= kHeadSize) std::memcpy(&v, head_ + offset, 4);
  return v;
}

void ControlBlock::set_field(std::uint32_t offset, std::uint32_t value) {
  if (head_ && offset + 4 <= kHeadSize) std::memcpy(head_ + offset, &value, 4);
}

// Only threads 1 to 16 that are within the block's thread count have an area; areas follow the
// buffer in thread order, so thread 3's is two kThreadArea steps past the first.
std::uint8_t* ControlBlock::thread_area(std::uint32_t thread) const {
  if (!head_ || thread < 1 || thread > 16 || thread > field(kThreadCount)) return nullptr;
  return head_ + (field(kThreadAreas) - address()) + (thread - 1) * kThreadArea;
}

ULONG ControlBlock::set_up(TracedProgram& program, const BlockSettings& s) {
  Reader& reader = *program.reader;
  std::uint32_t threads = 0;
  // The highest thread with a nonzero call depth sets the area count: depths set only for threads
  // 1 and 3 give 3 areas.
  for (std::uint32_t t = 16; t >= 1 && threads == 0; --t) {
    if (s.call_depth[t - 1] != 0) threads = t;
  }
  auto clear_tags = [&] {
    for (ModuleEntry& m : reader.modules()) {
      for (FunctionRecord& f : m.functions) f.tag = 0;
    }
  };
  // No traced thread, or a buffer outside 1 to 32 units, means no block at all; the run still goes
  // on and reports success.
  if (threads == 0 || s.buffer_size == 0 || s.buffer_size > 32) {
    clear_tags();
    return NO_ERROR;
  }
  // The buffer is in 64 KB units, so 32 gives 2 MB; the block holds the head, then the buffer,
  // then the thread areas.
  const std::uint32_t buffer = s.buffer_size * 65536u;
  const std::uint32_t size = kHeadSize + buffer + threads * kThreadArea;
  PVOID at = nullptr;
  if (ULONG rc = DosAllocSharedMem(&at, nullptr, size, OBJ_GIVEABLE | OBJ_TILE | PAG_COMMIT | PAG_WRITE)) return rc;
  std::memset(at, 0, size);
  // A block the program cannot see would make a run without events look
  // like a success: the give's failure ends the run.
  if (ULONG rc = DosGiveSharedMem(at, program.debuggee.pid, PAG_READ | PAG_WRITE)) {
    DosFreeMem(at);
    clear_tags();
    return rc;
  }
  head_ = static_cast<std::uint8_t*>(at);
  const std::uint32_t base = address();
  const std::uint8_t pointer[4] = {std::uint8_t(base), std::uint8_t(base >> 8), std::uint8_t(base >> 16),
                                   std::uint8_t(base >> 24)};
  for (const ModuleEntry& m : reader.modules()) {
    // Each module's kProSegPtr hook gets the block's address, written byte by byte, low byte
    // first.
    if (m.hooks[kProSegPtr]) program.debuggee.write(m.hooks[kProSegPtr], pointer, sizeof pointer);
  }
  if (s.time_stamps) put_name(head_, kDeviceName, "$SYLVO");
  put_name(head_, 320, "QVRNSYLV");
  put_name(head_, 336, "INIT_PROSEG");
  put_name(head_, 352, s.time_stamps ? "QVRNSYLV_IDT" : "QVRNSYLV_ID");
  put_name(head_, 368, s.time_stamps ? "QVRNSYLV_ID4T" : "QVRNSYLV_ID4");
  put_name(head_, 384, "QVRNSYLV_ID44");
  put_name(head_, 400, s.time_stamps ? "QVRNSYLV_ID44T" : "QVRNSYLV_ID44");
  put_name(head_, 416, "DEBUGA32");
  put_name(head_, 432, "DEBUGB32");
  std::uint16_t flags = 0;
  if (s.wrap) flags |= kWrapOn;
  if (s.file_access) flags |= kFileAccessOn, set_field(kFileAccessSize, 4096);
  std::memcpy(head_ + kFlags, &flags, 2);
  set_field(kBufferStart, base + kHeadSize);
  set_field(kWritePointer, base + kHeadSize);
  // The limit stops kLongestRecord short of the buffer's end, so a record started at or below it
  // still fits.
  set_field(kBufferLimit, base + kHeadSize + buffer - kLongestRecord);
  set_field(kThreadAreas, base + kHeadSize + buffer);
  set_field(kThreadCount, threads);
  for (std::uint32_t t = 0; t < 16; ++t) {
    set_field(kCallDepth + 4 * t, s.call_depth[t]);
    set_field(kDepthLeft + 4 * t, s.call_depth[t]);
  }
  trigger_marked_ = s.trigger_marked;
  // Without marked triggers, all 16 four-byte trigger words start as 0x11 bytes.
  if (!s.trigger_marked) std::memset(head_ + kTriggerState, 0x11, 64);
  // Time stamps add 4 bytes to each record appended.
  stamp_ = s.time_stamps ? 4 : 0;
  if (s.time_stamps) {
    std::uint32_t value = 0;
    // The clock handle INIT_CLOCK leaves in the block is kept here, and the field is then cleared
    // in the block.
    if (sylvo::INIT_CLOCK(head_, &value) == 0) clock_handle_ = field(kClockHandle);
    set_field(kClockHandle, 0);
  }
  clear_tags();
  return NO_ERROR;
}

std::uint32_t ControlBlock::clock() const { return clock_handle_ ? sylvo::CLOCK32(clock_handle_) : 0; }

bool ControlBlock::append(std::uint8_t kind, std::uint32_t value) {
  std::uint32_t wp = field(kWritePointer);
  // Past the limit, the block's wrap flag decides: off, the record is dropped; on, the stop point
  // is saved in kWrapPoint and writing starts again at the buffer's start.
  if (wp > field(kBufferLimit)) {
    if (!(field(kFlags) & kWrapOn)) return false;
    set_field(kWrapPoint, wp);
    wp = field(kBufferStart);
  }
  // The write pointer comes from the program: a record goes only where
  // the buffer holds it.
  const std::uint32_t start = field(kBufferStart), end = field(kThreadAreas);
  // A record is its kind byte and a 4-byte value, then the 4-byte clock when stamped: 9 bytes with
  // stamps, 5 without.
  const std::uint32_t length = 5 + stamp_;
  if (wp < start || wp > end || end - wp < length) return false;
  std::uint8_t* to = head_ + (wp - address());
  to[0] = kind;
  std::memcpy(to + 1, &value, 4);
  if (stamp_) {
    const std::uint32_t now = clock();
    std::memcpy(to + 5, &now, 4);
  }
  set_field(kWritePointer, wp + length);
  return true;
}

// Returns 1 only when the buffer is full with wrapping off; then no record is written, and with
// stamps the time it was found full is kept in kFullTime.
int ControlBlock::log_thread_start(std::uint32_t thread) {
  std::uint8_t* area = thread_area(thread);
  if (!area) return 0;
  std::uint32_t open = 0;
  std::memcpy(&open, area, 4);
  if (open == 0) return 0;
  if (field(kWritePointer) > field(kBufferLimit) && !(field(kFlags) & kWrapOn)) {
    if (stamp_) set_field(kFullTime, clock());
    return 1;
  }
  // The count a record can carry is 1 to 127.
  std::uint32_t count = open >> 3;
  // The open value shifted down by 3, clamped: 40 gives 5, 4 gives 0 and so 1, 2000 gives 250 and
  // so 127.
  count = count < 1 ? 1 : count > 127 ? 127 : count;
  // The low four bits of the kind carry the thread, 1 to 16 as 0 to 15; if append fails the area
  // is reset all the same.
  append(std::uint8_t(0x10 | (thread - 1)), count);
  std::memset(area, 0, 4);
  set_field(kDepthLeft + 4 * (thread - 1), field(kCallDepth + 4 * (thread - 1)));
  if (trigger_marked_) set_field(kTriggerState + 4 * (thread - 1), 0);
  return 0;
}

void ControlBlock::log_system_exception(std::uint32_t number, std::uint32_t thread) {
  if (!head_) return;
  const bool full = field(kWritePointer) > field(kBufferLimit);
  if (full && !(field(kFlags) & kWrapOn)) return;
  std::string text;
  std::uint32_t filed = thread;
  // A traced thread gets the plain prefix; an untraced one is filed under thread 1 with its number
  // in the text, but only when thread 1 is traced.
  if (thread >= 1 && thread <= field(kThreadCount) && thread <= 16 && field(kCallDepth + 4 * (thread - 1)) != 0) {
    text = "System Exception: ";
  } else if (field(kCallDepth) == 0) {
    return;
  } else {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "System Exception on thread %u: ", unsigned(thread));
    text = prefix;
    filed = 1;
  }
  // Attempts past kMaxExceptionTexts are counted but leave neither a text nor a record.
  if (++exception_attempts_ > kMaxExceptionTexts) return;
  text += exception_name(number);
  texts_.push_back(text);
  // The record's value is the text's index in texts_.
  append(std::uint8_t(0x30 | (filed - 1)), std::uint32_t(texts_.size() - 1));
}

}  // namespace ksylvo
