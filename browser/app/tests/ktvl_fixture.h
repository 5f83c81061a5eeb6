// Runs the browser's entry in-process under the window system's test driver:
// a private profile with LogoDisplayTime 0, the demo browser file in a
// temporary directory, the program on a thread of its own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "os2/pmwin.h"
#include "pm_program.h"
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
    dir_ = pmtest::scratch_dir("ktvlapp");
    setenv("DPATH", (std::string(TOOLSET_SOURCE_DIR) + "/browser").c_str(), 1);
    setenv("HELP", (std::string(TOOLSET_BINARY_DIR) + "/bin").c_str(), 1);
    write_demo(dir_ / "demo.tvl");
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
    ASSERT_EQ(DosSetCurrentDir(dir_.c_str()), NO_ERROR);
  }

  void TearDown() override {
    // A case that stopped early still ends the program.
    if (program_.started()) exit_browser();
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

  void start(std::vector<std::string> args) { ASSERT_TRUE(program_.start(std::move(args))); }

  // Waits for the program's entry to return; its exit code.
  int finish() { return program_.finish(); }

  void idle() { ASSERT_TRUE(driver_.wait_idle(20000)); }

  // Idle, and the program has come to `ready` (the threads may not exist
  // yet when the first wait starts).
  template <typename Pred>
  bool idle_until(Pred ready, int limit_ms = 30000) {
    return pmtest::idle_until(driver_, ready, limit_ms, 120000);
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

  static std::string window_text(HWND hwnd) { return pmtest::window_text(hwnd); }

  // The pointer a window's client asks for over its controls: "wait" while
  // the window is busy, else "arrow".
  static std::string pointer_over(browser::BrowserWindow* w) {
    const HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    MRESULT p = WinSendMsg(w->client_hwnd, WM_CONTROLPOINTER, MPFROMSHORT(0), MPFROMLONG(arrow));
    return HPOINTER(LONGFROMMR(p)) == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE) ? "wait" : "arrow";
  }

  // Picks an item by its text in a dialog's list box; false when absent.
  static bool pick(HWND dlg, USHORT list, const std::string& text) {
    std::vector<std::string> items = list_items(WinWindowFromID(dlg, list));
    auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end()) return false;
    WinSendDlgItemMsg(dlg, list, LM_SELECTITEM, MPFROMLONG(it - items.begin()), MPFROMLONG(TRUE));
    return true;
  }

  // Answers a List window's Search Database dialog with a scope and a category.
  void answer_search(const std::string& scope, const std::string& category) {
    driver_.on_dialog(5084, [scope, category](HWND dlg) {
      bool ok = pick(dlg, 5086, scope);
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
      ok = ok && pick(dlg, 5086, category);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
    });
  }

  // Lines of the driver's log of `kind` that hold `text`.
  int log_count(const std::string& kind, const std::string& text) const {
    int n = 0;
    for (const std::string& line : driver_.log(kind)) n += line.find(text) != std::string::npos;
    return n;
  }
  int box_count(const std::string& text) const { return log_count("msgbox", text); }

  HWND control_frame() {
    auto c = windows(browser::kControlWindow);
    return c.empty() ? 0 : c[0].window->frame_hwnd.load();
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

  std::string failures() const { return pmtest::failure_lines(driver_); }

  pmtest::Driver driver_;
  fs::path dir_;
  pmtest::ProgramThread program_{browser::ktvl_main, "ktvl"};
};

}  // namespace ktvltest
