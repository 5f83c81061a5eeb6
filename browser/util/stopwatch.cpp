// Stopwatch and memory arena.
#include "util/stopwatch.h"

#include <cstring>
#include <new>

#define INCL_DOSMISC
#include <os2/os2.h>

namespace browser {

TimeStamp system_time() {
  ULONG ms = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
  return {static_cast<std::int64_t>(ms / 1000), static_cast<std::int32_t>(ms % 1000)};
}

Stopwatch::Stopwatch(std::string name, Clock clock) : name_(std::move(name)), clock_(clock) { reset(); }

void Stopwatch::reset() {
  real_s_ = real_ms_ = user_s_ = user_ms_ = system_s_ = system_ms_ = 0;
  running_ = true;
  stamp_ = clock_();
}

void Stopwatch::stop() {
  if (!running_) return;
  running_ = false;
  TimeStamp now = clock_();
  real_s_ += static_cast<long>(now.seconds - stamp_.seconds);
  real_ms_ += now.milliseconds - stamp_.milliseconds;
  while (real_ms_ < 0) {
    real_ms_ += 1000;
    --real_s_;
  }
  while (real_ms_ > 999) {
    real_ms_ -= 1000;
    ++real_s_;
  }
  user_s_ = real_s_;
  user_ms_ = real_ms_;
  system_s_ = system_ms_ = 0;
}

void Stopwatch::read(long& real_s, long& real_ms, long& user_s, long& user_ms, long& system_s, long& system_ms) {
  stop();
  real_s = real_s_;
  real_ms = real_ms_;
  user_s = user_s_;
  user_ms = user_ms_;
  system_s = system_s_;
  system_ms = system_ms_;
}

// Every piece taken reads as zero. A block is cleared piece by piece as it is
// taken rather than whole when it is made: a query's table takes a few dozen
// bytes of its first 8 KB block, and clearing the whole block was a tenth of
// a short query's time.
MemoryArena::Block* MemoryArena::new_block(std::size_t request) {
  if (request > (SIZE_MAX - 8192)) return nullptr;
  std::size_t length = (request / 8192 + 1) * 8192;
  auto* data = new (std::nothrow) unsigned char[length];
  if (!data) return nullptr;
  auto* b = new (std::nothrow) Block{newest_, 0, length, data};
  if (!b) delete[] data;
  return b;
}

void* MemoryArena::take_uncleared(std::size_t n) {
  if (!newest_) newest_ = new_block(n);
  if (newest_ && newest_->length - newest_->used >= n) {
    void* p = newest_->data + newest_->used;
    newest_->used += n;
    return p;
  }
  if (Block* b = new_block(n)) {
    newest_ = b;
    b->used = n;
    return b->data;
  }
  if (report_) report_(kMsgArenaFull);
  return nullptr;
}

void* MemoryArena::take(std::size_t n) {
  void* p = take_uncleared(n);
  return p ? std::memset(p, 0, n) : nullptr;
}

char* MemoryArena::copy_string(const char* text) {
  if (!text) return nullptr;
  std::size_t n = std::strlen(text) + 1;
  auto* p = static_cast<char*>(take_uncleared(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

void MemoryArena::free_all() {
  while (Block* b = newest_) {
    newest_ = b->next;
    delete[] b->data;
    delete b;
  }
}

}  // namespace browser
