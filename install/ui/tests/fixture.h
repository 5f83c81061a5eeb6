// The installer tests' fake root and the program run on a thread of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../../tests/test_support.h"
#include "../program.h"
#include "install_ui/ui.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"
#include "pm_testkit.h"

namespace install_ui_test {

namespace fs = std::filesystem;
using install_test::kTimeScale;
using install_test::wait_until;

// The test driver, its waits for the program to settle limited to what a
// step of the installer may take in this build on a loaded machine.
class Driver : public pmtest::Driver {
 public:
  Driver() { set_settle_limit(60000 * kTimeScale); }
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fake root: C the boot drive with CONFIG.SYS and earlier files of the
// names the installer copies there, K the kit made by kitgen.
class Program : public testing::Test {
 public:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "instui.XXXXXX").string();
    root = mkdtemp(templ.data());
    setenv("TOOLSET_SESSION", ("ui" + std::to_string(getpid())).c_str(), 1);
    c = root + "/C";
    kit = root + "/K";
    for (const std::string& d : {c + "/OS2/HELP", root + "/profiles", kit}) fs::create_directories(d);
    setenv("TOOLSET_DRIVE_C", c.c_str(), 1);
    setenv("TOOLSET_DRIVE_K", kit.c_str(), 1);
    setenv("TOOLSET_BOOT_DRIVE", "C", 1);
    setenv("OS2_PROFILE_DIR", (root + "/profiles").c_str(), 1);
    setenv("TOOLSET_PROGRAMS", (std::string("E.EXE=") + EDITOR).c_str(), 1);
    setenv("TOOLSET_E_LOG", (root + "/e.log").c_str(), 1);
    write_all(c + "/CONFIG.SYS", "SET PATH=C:\\OS2;\r\n");
    write_all(c + "/KITSET.INI", "an earlier KITSET.INI");
    write_all(c + "/OS2/HELP/KITSET.HLP", "an earlier KITSET.HLP");
    make_kit("readme Read me first\n");
    set_logo_time("0");
  }
  void TearDown() override {
    // A test that stopped half way: the program's loop is ended so the thread can be joined.
    if (runner.joinable()) {
      wait_until([] {
        install_ui::program* p = install_ui::current();
        if (p) WinPostQueueMsg(p->hmq, WM_QUIT, nullptr, nullptr);
        return p == nullptr;
      });
      runner.join();
    }
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_DRIVE_K", "TOOLSET_DRIVE_E", "TOOLSET_DRIVE_A", "TOOLSET_DRIVE_D", "TOOLSET_BOOT_DRIVE",
                          "OS2_PROFILE_DIR", "TOOLSET_PROGRAMS", "TOOLSET_E_LOG", "TOOLSET_REMOTE_DRIVES",
                          "TOOLSET_FREE_C", "TOOLSET_FREE_D", "TOOLSET_CODEPAGE", "TOOLSET_ZUPKA_EXIT", "TOOLSET_ZUPKA_EXIT_ONCE", "TOOLSET_NIMBAR_LOG"})
      unsetenv(v);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void make_kit(const std::string& extra, const char* unpacker = ZUPKA) {
    write_all(root + "/kit.txt",
              "name GROUPS\ndisk QVRN_1\ngroup 1 0x400 \\BIN BIN.ZUP\ntext KQ.EXE kq\nhelp Help text\n" + extra);
    ASSERT_EQ(std::system((std::string(KITGEN) + " '" + root + "/kit.txt' '" + kit + "' " + unpacker).c_str()), 0);
  }

  // LogoDisplayTime in the user profile; null removes it.
  static void set_logo_time(const char* value) {
    PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", value);
  }

  // Starts the program on a thread of its own with the kit at `kit_dir`;
  // finish() joins it.
  void start(const std::string& kit_dir = "K:\\") {
    exit_code = 12345;
    runner = std::thread([this, kit_dir] {
      exit_code = install_ui::installer_main(kit_dir);
      install_ui::installer_exit();
    });
  }
  int finish() {
    runner.join();
    return exit_code;
  }

  // Dialog 905 answered Cancel: the program stays at its main window.
  static void no_options(pmtest::Driver& driver) {
    driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr); });
  }

  // Waits until the main window is up and idle.
  static bool main_window_up(pmtest::Driver& driver) {
    return wait_until([&] {
      driver.wait_idle();
      install_ui::program* p = install_ui::current();
      return p && p->frame && p->readme;
    });
  }

  static std::string failures(const pmtest::Driver& driver) {
    std::string all;
    for (const std::string& f : driver.failures()) all += f + "\n";
    return all;
  }

  std::string root, c, kit;
  std::thread runner;
  std::atomic<int> exit_code{0};  // 12345 while the program runs
};

}  // namespace install_ui_test
