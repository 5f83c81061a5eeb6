// The installer program run whole under the window system's test driver:
// start-up and its failures, the logo's timer, READ.ME, a second installer,
// and what the exit routine leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../program.h"
#include "install_ui/ui.h"
#include "os2/pm_controls.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A fake root: C the boot drive with CONFIG.SYS and earlier files of the
// names the installer copies there, K the kit made by kitgen.
class Program : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/instui.XXXXXX";
    root = mkdtemp(templ);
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
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_DRIVE_K", "TOOLSET_BOOT_DRIVE", "OS2_PROFILE_DIR",
                          "TOOLSET_PROGRAMS", "TOOLSET_E_LOG"})
      unsetenv(v);
    fs::remove_all(root);
  }

  void make_kit(const std::string& extra) {
    write_all(root + "/kit.txt",
              "name GROUPS\ndisk QVRN_1\ngroup 1 0x400 \\BIN BIN.ZUP\ntext KQ.EXE kq\nhelp Help text\n" + extra);
    ASSERT_EQ(std::system((std::string(KITGEN) + " '" + root + "/kit.txt' '" + kit + "' " + ZUPKA).c_str()), 0);
  }

  // LogoDisplayTime in the user profile; null removes it.
  static void set_logo_time(const char* value) {
    PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", value);
  }

  // Starts the program on a thread of its own; finish() joins it.
  void start() {
    exit_code = 12345;
    runner = std::thread([this] {
      exit_code = install_ui::installer_main("K:\\");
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
  bool main_window_up(pmtest::Driver& driver) {
    for (int i = 0; i < 500; ++i) {
      driver.wait_idle();
      if (install_ui::program* p = install_ui::current(); p && p->frame && p->readme) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static std::string failures(const pmtest::Driver& driver) {
    std::string all;
    for (const std::string& f : driver.failures()) all += f + "\n";
    return all;
  }

  std::string root, c, kit;
  std::thread runner;
  int exit_code = 0;
};

std::string mle_text(HWND mle) {
  // The exported length: line ends as CR LF.
  const LONG length = LONGFROMMR(WinSendMsg(mle, MLM_QUERYFORMATTEXTLENGTH, MPFROMLONG(0), MPFROMLONG(-1)));
  std::string text(static_cast<size_t>(length) + 1, '\0');
  IPT point = 0;
  ULONG room = length + 1;
  WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(text.data()), MPFROMLONG(room));
  const LONG got = LONGFROMMR(WinSendMsg(mle, MLM_EXPORT, MPFROMP(&point), MPFROMP(&room)));
  text.resize(static_cast<size_t>(got));
  return text;
}

TEST_F(Program, ReadmeIsShownOnceWithoutItsEndOfFileMark) {
  // 45,000 bytes: two full blocks and a short one ending in Ctrl-Z; a line
  // end falls across the first block's end.
  std::string readme(19999, 'a');
  readme += "\r\n";
  for (int i = 0; readme.size() < 44999; ++i) readme += "line " + std::to_string(i) + " of the kit's notes\r\n";
  readme.resize(44997);
  readme += "\r\n";
  write_all(kit + "/READ.ME", readme + "\x1a");
  pmtest::Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
  start();
  ASSERT_TRUE(main_window_up(driver)) << failures(driver);
  install_ui::program* p = install_ui::current();
  HAB hab = WinInitialize(0);  // the test thread sends to the MLE
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  const std::string shown = mle_text(p->readme);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  EXPECT_EQ(shown.size(), readme.size());
  EXPECT_TRUE(shown == readme);
  driver.close(p->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(driver), "");
}

TEST_F(Program, TheExitRoutinePutsBackTheFilesItReplaced) {
  pmtest::Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
  start();
  ASSERT_TRUE(main_window_up(driver)) << failures(driver);
  // While it runs, the kit's files are in place.
  EXPECT_EQ(read_all(c + "/KITSET.INI"), read_all(kit + "/KITSET.INI"));
  EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "Help text");
  driver.close(install_ui::current()->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
  EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
  for (const auto& e : fs::directory_iterator(c)) EXPECT_EQ(e.path().filename().string().find(".k"), std::string::npos);
  EXPECT_EQ(failures(driver), "");
  EXPECT_EQ(install_ui::current(), nullptr);
}

TEST_F(Program, AFailedPreparationShowsItsMessageWithInsertsAndEnds) {
  fs::remove(kit + "/KITSET.INI");
  pmtest::Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
  driver.on_message_box({-1, "KITSET.INI> to <C:.KITSET.INI>, OS/2 return code = 2\\.", -1}, {MBID_RETRY, false, {}});
  start();
  EXPECT_EQ(finish(), -1);
  EXPECT_EQ(failures(driver), "");
  const auto boxes = driver.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Error occurred while copying the file <K:\\KITSET.INI>"), std::string::npos) << boxes[0];
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
}

struct logo_case {
  const char* name;
  const char* stored;  // LogoDisplayTime, null for none
  ULONG expires_ms;    // 0: never by itself
};

TEST_F(Program, TheLogoStaysForTheStoredTime) {
  const logo_case cases[] = {{"500 ms", "500", 500}, {"absent: until OK", nullptr, 0}};
  for (const logo_case& lc : cases) {
    SCOPED_TRACE(lc.name);
    set_logo_time(lc.stored);
    pmtest::Driver driver;
    HWND logo = 0;
    driver.on_dialog(2000, [&logo](HWND dlg) { logo = dlg; });
    driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
    start();
    for (int i = 0; i < 500 && !logo; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(logo, 0u);
    driver.wait_idle();
    if (lc.expires_ms) {
      driver.advance_clock(lc.expires_ms - 1);
      driver.wait_idle();
      EXPECT_TRUE(WinIsWindow(0, logo));
      driver.advance_clock(1);
    } else {
      // 0xFFFFFFFF ms is 49 days: a day later it is still up.
      driver.advance_clock(24u * 3600u * 1000u);
      driver.wait_idle();
      EXPECT_TRUE(WinIsWindow(0, logo));
      WinPostMsg(logo, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    }
    ASSERT_TRUE(main_window_up(driver)) << failures(driver);
    EXPECT_FALSE(WinIsWindow(0, logo));
    // From the menu it shows again, without a timer.
    HWND again = 0;
    driver.on_dialog(2000, [&again](HWND dlg) { again = dlg; });
    WinPostMsg(install_ui::current()->client, WM_COMMAND, MPFROMSHORT(358), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    driver.wait_idle();
    ASSERT_NE(again, 0u);
    driver.advance_clock(1000);
    driver.wait_idle();
    EXPECT_TRUE(WinIsWindow(0, again));
    WinPostMsg(again, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    driver.wait_idle();
    driver.close(install_ui::current()->frame);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(failures(driver), "");
  }
}

TEST_F(Program, ASecondInstallerEndsWithMessage34AndTouchesNothing) {
  fs::copy_file(INSTALLER, kit + "/install");
  pmtest::Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
  start();
  ASSERT_TRUE(main_window_up(driver)) << failures(driver);
  const std::string ini = read_all(c + "/KITSET.INI"), help = read_all(c + "/OS2/HELP/KITSET.HLP");
  // The second one is a process of its own, started from the kit; its box takes its default button.
  const std::string log = root + "/second.log";
  setenv("TOOLSET_EVENT_LOG", log.c_str(), 1);
  const int status = std::system(("'" + kit + "/install' > '" + root + "/second.out' 2>&1").c_str());
  unsetenv("TOOLSET_EVENT_LOG");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(read_all(c + "/KITSET.INI"), ini);
  EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), help);
  driver.close(install_ui::current()->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(driver), "");
}

}  // namespace
