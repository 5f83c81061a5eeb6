// Termination signals and the layer's own locks. A termination signal runs
// the first thread's exception handlers inside the signal handler; handlers
// commonly report and exit, which allocates and takes layer locks. Were the
// signal to land while the thread holds a layer lock (or is inside the
// allocator under one), that would deadlock. So while the first thread holds
// one, the signal waits, and its handlers run the moment the last such lock
// is released.
#pragma once

namespace os2::signals {

void defer_enter() noexcept;
// Leaving the outermost deferral runs a termination signal that came meanwhile.
void defer_leave() noexcept;

// A lockable that defers termination signals while it is held (and while the
// thread waits for it). Works with std::lock_guard, std::unique_lock and
// std::condition_variable_any; a wait on the latter releases it, so a signal
// reaching a waiting thread is handled at once.
template <typename Mutex>
class DeferringMutex {
 public:
  void lock() {
    defer_enter();
    m_.lock();
  }
  bool try_lock() {
    defer_enter();
    if (m_.try_lock()) return true;
    defer_leave();
    return false;
  }
  void unlock() {
    m_.unlock();
    defer_leave();
  }

 private:
  Mutex m_;
};

}  // namespace os2::signals
