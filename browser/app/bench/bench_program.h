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
#include "pm_program.h"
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
      : dir_(pmtest::scratch_dir(name)) {
    setenv("DPATH", BROWSER_SOURCE_DIR, 1);
    setenv("HELP", BROWSER_BINARY_DIR, 1);
    PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0");
    DosSetCurrentDir(dir_.c_str());
    // Long loads and fills are what is measured: no send is cut short.
    driver_.set_send_limit(0);
  }
  ~Program() {
    if (program_.started()) exit();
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

  bool start(std::vector<std::string> args) { return program_.start(std::move(args)); }

  // Waits (wall clock, at most limit_s) until the program is idle and `ready`.
  template <typename Pred>
  bool wait_until(Pred ready, int limit_s = 600) {
    return pmtest::idle_until(driver_, ready, limit_s * 1000, static_cast<ULONG>(limit_s) * 1000, 2);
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
    return program_.finish();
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
  fs::path dir_;
  pmtest::Driver driver_;
  pmtest::ProgramThread program_{browser::ktvl_main, "ktvl"};
};

}  // namespace browser_bench
