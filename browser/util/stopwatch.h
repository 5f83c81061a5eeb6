// The stopwatch that times browser-file loads, and the growing memory arena
// that result tables allocate from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace browser {

// A time stamp: seconds and milliseconds.
struct TimeStamp {
  std::int64_t seconds;
  std::int32_t milliseconds;
};
using Clock = TimeStamp (*)();
// The platform's millisecond count (QSV_MS_COUNT) as a time stamp: only the
// differences between stamps mean anything. A pinned clock pins it.
TimeStamp system_time();

class Stopwatch {
 public:
  explicit Stopwatch(std::string name, Clock clock = system_time);
  void reset();  // all counters 0, running, time stamp now
  void stop();   // adds the time since the stamp; user time = real, system 0
  // stop(), then the six counters.
  void read(long& real_s, long& real_ms, long& user_s, long& user_ms, long& system_s, long& system_ms);
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Clock clock_;
  TimeStamp stamp_{};
  long real_s_ = 0, real_ms_ = 0, user_s_ = 0, user_ms_ = 0, system_s_ = 0, system_ms_ = 0;
  bool running_ = false;
};

// Blocks of (request / 8192 + 1) x 8192 zeroed bytes, newest first. A
// request that no block can take shows message 28828 ("Cannot allocate
// requested storage for query results.") through the report hook and gives
// no memory.
class MemoryArena {
 public:
  using Report = void (*)(int message_id);
  static constexpr int kMsgArenaFull = 28828;

  explicit MemoryArena(Report report = nullptr) : report_(report) {}
  ~MemoryArena() { free_all(); }
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  void* take(std::size_t n);
  char* copy_string(const char* text);  // none for a null text
  void free_all();
  void clear() { newest_ = nullptr; }  // forgets the blocks without freeing them
  std::size_t newest_length() const { return newest_ ? newest_->length : 0; }

 private:
  struct Block {
    Block* next;
    std::size_t used;
    std::size_t length;
    unsigned char* data;
  };
  Block* new_block(std::size_t request);
  void* take_uncleared(std::size_t n);
  Block* newest_ = nullptr;
  Report report_;
};

}  // namespace browser
