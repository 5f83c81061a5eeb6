// Allocation with the new-handler switched off: a failed allocation gives
// null and never calls a user's handler or throws.
#pragma once

#include <cstring>
#include <new>

namespace qvrncc {

class NewHandlerOff {
 public:
  NewHandlerOff() : saved_(std::set_new_handler(nullptr)) {}
  ~NewHandlerOff() { std::set_new_handler(saved_); }
  NewHandlerOff(const NewHandlerOff&) = delete;
  NewHandlerOff& operator=(const NewHandlerOff&) = delete;

 private:
  std::new_handler saved_;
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
