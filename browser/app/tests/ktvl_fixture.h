// Runs the browser's entry in-process under the window system's test driver:
// a private profile with LogoDisplayTime 0, the demo browser file in a
// temporary directory, the program on a thread of its own.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "os2/pmwin.h"
#include "pm_testkit.h"
#include "tvl_text.h"

namespace ktvltest {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Program : public ::testing::Test {
 public:
  static std::vector<std::string> list_items_of(HWND list) { return list_items(list); }

 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ktvlapp." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "profile");
    setenv("OS2_PROFILE_DIR", (dir_ / "profile").c_str(), 1);
    setenv("DPATH", (std::string(TOOLSET_SOURCE_DIR) + "/browser").c_str(), 1);
    setenv("HELP", (std::string(TOOLSET_BINARY_DIR) + "/bin").c_str(), 1);
    write_demo(dir_ / "demo.tvl");
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
    ASSERT_EQ(DosSetCurrentDir(dir_.c_str()), NO_ERROR);
  }

  void TearDown() override {
    // A case that stopped early still ends the program.
    if (started_) exit_browser();
    DosSetCurrentDir("/");
    fs::remove_all(dir_);
  }

  static void write_demo(const fs::path& to) {
    std::string text = read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo/demo.txt");
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  struct Run {
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::atomic<int> code{-1};
  };

  static void entry(ULONG_PTR arg) {
    auto* run = reinterpret_cast<Run*>(arg);
    run->code = browser::ktvl_main(static_cast<int>(run->argv.size()), run->argv.data());
  }

  void start(std::vector<std::string> args) {
    run_.args = std::move(args);
    run_.args.insert(run_.args.begin(), "ktvl");
    for (std::string& a : run_.args) run_.argv.push_back(a.data());
    ASSERT_EQ(DosCreateThread(&tid_, entry, reinterpret_cast<ULONG_PTR>(&run_), 0, 1 << 20), NO_ERROR);
    started_ = true;
  }

  // Waits for the program's entry to return; its exit code.
  int finish() {
    if (started_) DosWaitThread(&tid_, DCWW_WAIT);
    started_ = false;
    return run_.code.load();
  }

  void idle() { ASSERT_TRUE(driver_.wait_idle(20000)); }

  // Idle, and the program has come to `ready` (the threads may not exist
  // yet when the first wait starts).
  template <typename Pred>
  // The limit is wall-clock time: a loaded machine may take long to create
  // the program's threads, and counting sleeps would give up too early.
  bool idle_until(Pred ready, int limit_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    do {
      if (!driver_.wait_idle(120000)) return false;
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return ready();
  }
  // The start-up has ended: the List window the start-up opens is registered.
  bool started_up() {
    return idle_until([] {
      for (const browser::RegistrySlot& s : browser::registry::slots())
        if (s.kind == browser::kListWindow && s.control_state == 2) return true;
      return false;
    });
  }

  // The registered windows of one kind.
  static std::vector<browser::RegistrySlot> windows(int kind) {
    std::vector<browser::RegistrySlot> out;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.kind == kind) out.push_back(s);
    return out;
  }

  static std::vector<std::string> list_items(HWND list) {
    std::vector<std::string> out;
    LONG n = LONGFROMMP(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char text[1024] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), text);
      out.push_back(text);
    }
    return out;
  }

  static std::string window_text(HWND hwnd) {
    char text[512] = {};
    WinQueryWindowText(hwnd, sizeof text, text);
    return text;
  }

  // Exit through the Control window's menu, answering Yes; the entry's code.
  int exit_browser() {
    driver_.on_message_box({-1, "Are you sure you want to exit", -1}, {MBID_YES, false, nullptr});
    auto control = windows(browser::kControlWindow);
    EXPECT_EQ(control.size(), 1u);
    if (control.empty()) return -1;
    bool chosen = driver_.menu(control[0].window->frame_hwnd, {7020, 7029});
    EXPECT_TRUE(chosen);
    if (!chosen) return -1;
    return finish();
  }

  std::string failures() const {
    std::string out;
    for (const std::string& f : driver_.failures()) out += f + "\n";
    return out;
  }

  pmtest::Driver driver_;
  fs::path dir_;
  Run run_;
  TID tid_ = 0;
  bool started_ = false;
};

}  // namespace ktvltest
