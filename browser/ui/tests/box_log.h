// Test helper: records every message box that MessageBox::report shows.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace testing_boxes {

// One box as the observer saw it: the message id, its text, its caption and its style.
struct Shown {
  ULONG id;
  std::string text;
  std::string caption;
  ULONG style;
};

// The mutex and the list are function-local statics, so they exist before first use and are shared
// by every test in the binary.
inline std::mutex& lock() {
  static std::mutex m;
  return m;
}
inline std::vector<Shown>& shown() {
  static std::vector<Shown> v;
  return v;
}
inline void record(ULONG id, const std::string& text, const std::string& caption, ULONG style) {
  std::lock_guard g(lock());
  shown().push_back({id, text, caption, style});
}
inline void clear() {
  std::lock_guard g(lock());
  shown().clear();
}
inline void start() {
  // The log is cleared before record is installed, so a test sees only the boxes shown after it
  // starts.
  clear();
  browser::MessageBox::set_observer(record);
}
inline void stop() { browser::MessageBox::set_observer(nullptr); }
// "id:text" of each box, one per line.
inline std::string text() {
  std::lock_guard g(lock());
  std::string out;
  // The separator is added only once out is non-empty, so an empty log gives "" and one box gives
  // "id:text" with no newline.
  for (const Shown& s : shown()) out += (out.empty() ? "" : "\n") + std::to_string(s.id) + ":" + s.text;
  return out;
}
inline std::string ids() {
  std::lock_guard g(lock());
  std::string out;
  for (const Shown& s : shown()) out += (out.empty() ? "" : " ") + std::to_string(s.id);
  return out;
}

}  // namespace testing_boxes
