// Allocation with the new-handler switched off: a failed allocation gives
// null and never calls a user's handler or throws.
#pragma once

#include <cstring>
#include <mutex>
#include <new>

namespace qvrncc {

// The new-handler is the process's, so the switch is one for every thread:
// counted, the first to switch it off keeps the user's handler and the last
// to be done puts it back. Switched and restored by each thread on its own,
// two threads at once would each keep what the other had switched off, and
// the user's handler would be lost.
class NewHandlerOff {
 public:
  NewHandlerOff() {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().holders++ == 0) state().saved = std::set_new_handler(nullptr);
  }
  ~NewHandlerOff() {
    std::lock_guard<std::mutex> hold(state().lock);
    if (--state().holders == 0) std::set_new_handler(state().saved);
  }
  NewHandlerOff(const NewHandlerOff&) = delete;
  NewHandlerOff& operator=(const NewHandlerOff&) = delete;

 private:
  struct State {
    std::mutex lock;
    long holders = 0;
    std::new_handler saved = nullptr;
  };
  static State& state() {
    static State shared;
    return shared;
  }
};

// A heap copy of `length` bytes of text plus a terminator, or null.
inline char* copyText(const char* text, size_t length) {
  NewHandlerOff off;
  char* copy = new (std::nothrow) char[length + 1];
  if (copy) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}
inline char* copyText(const char* text) { return text ? copyText(text, std::strlen(text)) : nullptr; }

}  // namespace qvrncc
