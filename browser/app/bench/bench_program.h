// The browser program in-process under the window system's test driver, as
// the window benchmarks run it: a private profile (LogoDisplayTime 0), the
// rule file from the source tree, the help library beside the programs, the
// command line run on a thread of its own in a scratch directory.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "os2/pmwin.h"
#include "pm_testkit.h"

namespace browser_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class Program {
 public:
  explicit Program(const std::string& name)
      : dir_(fs::temp_directory_path() / (name + "." + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "profile");
    setenv("OS2_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
    setenv("DPATH", BROWSER_SOURCE_DIR, 1);
    setenv("HELP", BROWSER_BINARY_DIR, 1);
    PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0");
    DosSetCurrentDir(dir_.c_str());
    // Long loads and fills are what is measured: no send is cut short.
    driver_.set_send_limit(0);
  }
  ~Program() {
    if (started_) exit();
    DosSetCurrentDir("/");
    fs::remove_all(dir_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const fs::path& dir() const { return dir_; }
  pmtest::Driver& driver() { return driver_; }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  bool start(std::vector<std::string> args) {
    args_ = std::move(args);
    args_.insert(args_.begin(), "ktvl");
    for (std::string& a : args_) argv_.push_back(a.data());
    started_ = DosCreateThread(&tid_, entry, reinterpret_cast<ULONG_PTR>(this), 0, 1 << 20) == NO_ERROR;
    return started_;
  }

  // Waits (wall clock, at most limit_s) until the program is idle and `ready`.
  template <typename Pred>
  bool wait_until(Pred ready, int limit_s = 600) {
    auto deadline = Clock::now() + std::chrono::seconds(limit_s);
    do {
      driver_.wait_idle(static_cast<ULONG>(limit_s) * 1000);
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (Clock::now() < deadline);
    return ready();
  }

  static std::vector<browser::RegistrySlot> windows(int kind) {
    std::vector<browser::RegistrySlot> out;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.kind == kind) out.push_back(s);
    return out;
  }

  // The start-up has ended: every start-up window is listed and idle.
  bool started_up() {
    return wait_until([] {
      auto slots = browser::registry::slots();
      if (slots.size() < 4) return false;
      for (const browser::RegistrySlot& s : slots)
        if ((s.kind != browser::kControlWindow && s.control_state != 2) || s.window->busy()) return false;
      return true;
    });
  }

  // Exit through the Control window's menu, answering Yes.
  int exit() {
    driver_.on_message_box({-1, "Are you sure you want to exit", -1}, {MBID_YES, false, nullptr});
    auto control = windows(browser::kControlWindow);
    if (!control.empty()) driver_.menu(control[0].window->frame_hwnd, {7020, 7029});
    DosWaitThread(&tid_, DCWW_WAIT);
    started_ = false;
    return code_.load();
  }

  static bool pick(HWND dlg, USHORT list, const std::string& text) {
    LONG n = LONGFROMMP(WinSendDlgItemMsg(dlg, list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char item[256] = {};
      WinSendDlgItemMsg(dlg, list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof item), item);
      if (text == item) {
        WinSendDlgItemMsg(dlg, list, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
        return true;
      }
    }
    return false;
  }

 private:
  static void entry(ULONG_PTR arg) {
    auto* self = reinterpret_cast<Program*>(arg);
    self->code_ = browser::ktvl_main(static_cast<int>(self->argv_.size()), self->argv_.data());
  }

  fs::path dir_;
  pmtest::Driver driver_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::atomic<int> code_{-1};
  TID tid_ = 0;
  bool started_ = false;
};

}  // namespace browser_bench
