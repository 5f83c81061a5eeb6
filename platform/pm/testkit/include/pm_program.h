// A program's entry run in-process under the test driver, as the program
// tests and benchmarks of the tools do: a scratch directory holding the
// private profile, the entry on a thread of its own with its command line,
// and waits that poll the driver against a wall-clock limit.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os2/bsedos.h"
#include "os2/pmwin.h"
#include "pm_testkit.h"

namespace pmtest {

// <temp>/<name>.<pid>, made empty, with its folder profile/ as the private
// profile directory (OS2_PROFILE_DIR).
inline std::filesystem::path scratch_dir(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (name + "." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "profile");
  setenv("OS2_PROFILE_DIR", (dir / "profile").c_str(), 1);
  return dir;
}

// A program's entry, int (int argc, char** argv), on a thread of its own;
// argv[0] is the program's name. One run at a time.
class ProgramThread {
 public:
  using Entry = int (*)(int argc, char** argv);
  ProgramThread(Entry entry, std::string name) : entry_(entry), name_(std::move(name)) {}
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  // Starts the entry with `args` after the program's name; false when no
  // thread could be created.
  bool start(std::vector<std::string> args) {
    args_ = std::move(args);
    args_.insert(args_.begin(), name_);
    argv_.clear();
    for (std::string& a : args_) argv_.push_back(a.data());
    code_ = -1;
    done_ = false;
    started_ = DosCreateThread(&tid_, run, reinterpret_cast<ULONG_PTR>(this), 0, 1 << 20) == NO_ERROR;
    return started_;
  }
  // Waits for the entry to return; its exit code (-1 before any).
  int finish() {
    if (started_) DosWaitThread(&tid_, DCWW_WAIT);
    started_ = false;
    return code_.load();
  }
  // A run was started and not yet waited for.
  bool started() const { return started_; }
  // The entry has returned.
  bool done() const { return done_.load(); }
  // The entry's exit code, -1 while it runs.
  int code() const { return code_.load(); }

 private:
  static void run(ULONG_PTR arg) {
    auto* self = reinterpret_cast<ProgramThread*>(arg);
    self->code_ = self->entry_(static_cast<int>(self->argv_.size()), self->argv_.data());
    self->done_ = true;
  }

  Entry entry_;
  std::string name_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::atomic<int> code_{-1};
  std::atomic<bool> done_{false};
  TID tid_ = 0;
  bool started_ = false;
};

// Waits until the driver finds every thread idle and `ready` holds, polling
// every poll_ms. The limit is wall-clock time: a loaded machine may take long
// to create the program's threads, and counting polls would give up too
// early. False when a wait for idleness failed or the limit passed.
template <typename Pred>
bool idle_until(Driver& driver, Pred ready, int limit_ms, ULONG idle_limit_ms, int poll_ms = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  do {
    if (!driver.wait_idle(idle_limit_ms)) return false;
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  } while (std::chrono::steady_clock::now() < deadline);
  return ready();
}

inline std::string window_text(HWND hwnd) {
  char text[512] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  return text;
}

// The driver's failures, a line each.
inline std::string failure_lines(const Driver& driver) {
  std::string out;
  for (const std::string& f : driver.failures()) out += f + "\n";
  return out;
}

}  // namespace pmtest
