// The installer program run whole under the window system's test driver:
// start-up and its failures, the logo's timer, READ.ME, a second installer,
// and what the exit routine leaves behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "../../../platform/dos/syscalls.h"
#include "../program.h"
#include "install_ui/ui.h"
#include "os2/pm_controls.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"
#include "os2/seam.h"
#include "fixture.h"
#include "pm_testkit.h"

namespace {

using install_ui_test::Driver;
using install_ui_test::Program;
using install_ui_test::wait_until;
using install_ui_test::read_all;
using install_ui_test::write_all;
namespace fs = std::filesystem;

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
  Driver driver;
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
  Driver driver;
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

// Deletes and renames onto one file that fail (as a file in use would), a
// given number of times.
struct StuckFile {
  static inline std::string name;  // the end of its path
  static inline int unlinks = 0, renames = 0;
  static bool named(const char* path) {
    const std::string p = path;
    return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
  }
  static int unlink(const char* path) {
    if (named(path) && unlinks > 0) return --unlinks, errno = EACCES, -1;
    return ::unlink(path);
  }
  static int rename(const char* from, const char* to) {
    if (named(to) && renames > 0) return --renames, errno = EACCES, -1;
    return ::rename(from, to);
  }
};

// Close puts the boot drive's KITSET.INI back as it was, and a step of it
// that fails is told, not passed over: the kit's copy that cannot be
// deleted (18), the earlier file that cannot be copied back (53, the
// earlier file named under its kept name), its kept copy that cannot be
// deleted (18). Retry tries again; Cancel leaves the file the message
// named and closes.
TEST_F(Program, AWorkingCopyThatCannotBeRemovedAtCloseIsTold) {
  struct Case {
    const char* what;
    bool earlier;      // an earlier KITSET.INI in the boot drive's root
    const char* stuck;  // the file whose deletes or renames onto it fail
    int unlinks, renames;
    ULONG answer;
    const char* box;  // the message shown, as a pattern
    const char* left;  // what C:\KITSET.INI holds after the program ended ("" none)
  } cases[] = {
      {"the kit's copy, Retry", false, "/KITSET.INI", 1, 0, MBID_RETRY,
       "^File error occurred while reading from or writing to the file <C:.KITSET.INI>, OS/2 return code = 5\\.$", ""},
      {"the kit's copy, Cancel", false, "/KITSET.INI", 100, 0, MBID_CANCEL,
       "^File error occurred while reading from or writing to the file <C:.KITSET.INI>, OS/2 return code = 5\\.$",
       "kit"},
      {"the earlier file put back, Retry", true, "/KITSET.INI", 0, 1, MBID_RETRY,
       "^Error occurred while copying the file <C:.KITSET.INI.k0> to <C:.KITSET.INI>, OS/2 return code = 5\\.$",
       "an earlier KITSET.INI"},
      {"the earlier file's kept copy, Retry", true, "/KITSET.INI.k0", 1, 0, MBID_RETRY,
       "^File error occurred while reading from or writing to the file <C:.KITSET.INI.k0>, OS/2 return code = 5\\.$",
       "an earlier KITSET.INI"},
  };
  const std::string kit_ini = read_all(kit + "/KITSET.INI");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.earlier) write_all(c + "/KITSET.INI", "an earlier KITSET.INI");
    else fs::remove(c + "/KITSET.INI");
    {
      Driver driver;
      driver.on_dialog(3999, [](HWND) {});
      no_options(driver);
      driver.on_message_box({-1, k.box, -1}, {k.answer, false, {}});
      start();
      ASSERT_TRUE(main_window_up(driver)) << failures(driver);
      StuckFile::name = k.stuck;
      StuckFile::unlinks = k.unlinks;
      StuckFile::renames = k.renames;
      os2::sys::calls().unlink = StuckFile::unlink;
      os2::sys::calls().rename = StuckFile::rename;
      driver.close(install_ui::current()->frame);
      EXPECT_EQ(finish(), 0);
      os2::sys::reset_calls();
      EXPECT_EQ(failures(driver), "");
      EXPECT_EQ(driver.log("msgbox").size(), 1u);
    }
    const std::string left = k.left;
    if (left.empty()) EXPECT_FALSE(fs::exists(c + "/KITSET.INI"));
    else EXPECT_EQ(read_all(c + "/KITSET.INI"), left == "kit" ? kit_ini : left);
    EXPECT_FALSE(fs::exists(c + "/KITSET.INI.k0")) << "the earlier file's kept copy is left";
    EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
    fs::remove(c + "/KITSET.INI");
  }
}

TEST_F(Program, AFailedPreparationShowsItsMessageWithInsertsAndEnds) {
  fs::remove(kit + "/KITSET.INI");
  Driver driver;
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

// A kit description whose counts are not whole numbers of 32 bits is
// refused at start with message 5, the program ends: "2x" is not 2, and
// 4294967298 does not wrap to 2.
TEST_F(Program, AKitWhoseCountsAreNoNumbersEndsWithMessage5) {
  struct Case {
    const char* app;
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"PRODUCT", "DISK", "1x"},         {"PRODUCT", "DISK", "4294967297"},
                        {"GROUPS", "FILES", "1x"},         {"GROUPS", "FILES", "4294967297"},
                        {"GROUPS", "DSK1", "1x"},          {"GROUPS", "DSK1", "4294967297"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + "=" + k.value);
    make_kit("");
    HINI ini = PrfOpenProfile(0, (kit + "/KITSET.INI").c_str());
    ASSERT_NE(ini, 0u);
    ASSERT_TRUE(PrfWriteProfileString(ini, k.app, k.key, k.value));
    PrfCloseProfile(ini);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    no_options(driver);
    driver.on_message_box({-1, "^A data file is missing or data in the KITSET\\.INI file are not valid\\.$", -1},
                          {MBID_OK, false, {}});
    start();
    // It ends, or (a kit it took) its main window comes up and is closed.
    wait_until([&] {
      driver.wait_idle();
      install_ui::program* p = install_ui::current();
      return exit_code != 12345 || (p && p->frame && p->readme);
    });
    if (install_ui::program* p = install_ui::current(); exit_code == 12345 && p && p->frame) {
      ADD_FAILURE() << "the kit was taken";
      driver.close(p->frame);
    }
    EXPECT_EQ(finish(), -1);
    EXPECT_EQ(failures(driver), "");
    EXPECT_EQ(driver.log("msgbox").size(), 1u);
  }
}

// The preparation's two other messages: a failed help copy (6) is only told,
// then the help instance cannot be made (7), and the program goes on without
// help; the maximum path length that cannot be read (9) ends it.
TEST_F(Program, AFailedHelpCopyIsToldAndAnUnreadableMaxPathEnds) {
  {
    SCOPED_TRACE("help copy");
    fs::remove(kit + "/KITSET.HLP");
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    no_options(driver);
    driver.on_message_box({-1, "^Unable to copy the help file", -1}, {MBID_OK, false, {}});
    driver.on_message_box({-1, "^IPF error, no help is available\\.$", -1}, {MBID_OK, false, {}});
    start();
    ASSERT_TRUE(main_window_up(driver)) << failures(driver);
    EXPECT_EQ(install_ui::current()->help, 0u);
    driver.close(install_ui::current()->frame);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(failures(driver), "");
    const auto boxes = driver.log("msgbox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find("Unable to copy the help file to the <C:\\OS2\\HELP\\KITSET.HLP> path, OS/2 return code "
                            "= 2. No help is available."),
              std::string::npos)
        << boxes[0];
    EXPECT_NE(boxes[1].find("text=\"IPF error, no help is available.\""), std::string::npos) << boxes[1];
    EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
  }
  {
    SCOPED_TRACE("max path");
    SeamFailSysInfo(QSV_MAX_PATH_LENGTH, ERROR_INVALID_PARAMETER);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_message_box({-1, "^Unable to get the maximum system path length", -1}, {MBID_OK, false, {}});
    start();
    EXPECT_EQ(finish(), -1);
    SeamReset();
    EXPECT_EQ(failures(driver), "");
    const auto boxes = driver.log("msgbox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Unable to get the maximum system path length, OS/2 return code = 87."), std::string::npos)
        << boxes[0];
    EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
  }
}

// The prompt: centred across, its bottom at three quarters of the room
// left, shown; its system menu keeps Move, Close and Window list only.
TEST_F(Program, ThePromptIsPlacedHighWithMoveCloseAndWindowListInItsSystemMenu) {
  Driver driver;
  SWP swp{};
  bool visible = false;
  std::vector<USHORT> items;
  driver.on_dialog(3999, [&](HWND dlg) {
    WinQueryWindowPos(dlg, &swp);
    visible = WinIsWindowVisible(dlg);
    MENUITEM top{};
    WinSendMsg(WinWindowFromID(dlg, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &top);
    for (SHORT i = 0;; ++i) {
      const SHORT id = SHORT(SHORT1FROMMR(WinSendMsg(top.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
      if (id == MIT_ERROR) break;
      items.push_back(USHORT(id));
    }
  });
  no_options(driver);
  start();
  ASSERT_TRUE(main_window_up(driver)) << failures(driver);
  driver.close(install_ui::current()->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(driver), "");
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  EXPECT_EQ(swp.x, (cx - swp.cx) / 2);
  EXPECT_EQ(swp.y, (cy - swp.cy) * 3 / 4);
  EXPECT_TRUE(visible);
  EXPECT_EQ(items, (std::vector<USHORT>{SC_MOVE, SC_CLOSE, SC_TASKMANAGER}));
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
    Driver driver;
    HWND logo = 0;
    driver.on_dialog(2000, [&logo](HWND dlg) { logo = dlg; });
    driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
    start();
    wait_until([&] { return logo != 0; });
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

TEST_F(Program, AHelpErrorEndsHelpWithMessage31AndTheProgramGoesOn) {
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  no_options(driver);
  driver.on_message_box({-1, "Help terminated due to error\\.", -1}, {MBID_OK, false, {}});
  start();
  ASSERT_TRUE(main_window_up(driver)) << failures(driver);
  install_ui::program* p = install_ui::current();
  ASSERT_NE(p->help, 0u);
  // F2 shows the window's help panel while help exists.
  const size_t shown = driver.log("help").size();
  WinPostMsg(p->client, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_F2));
  driver.wait_idle();
  EXPECT_GT(driver.log("help").size(), shown);
  WinPostMsg(p->client, HM_ERROR, MPFROMLONG(1), nullptr);
  driver.wait_idle();
  EXPECT_EQ(p->help, 0u);
  // The box itself already has no Help button and no help id; F2 then
  // reaches no help instance.
  const auto boxes = driver.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(" id=0 "), std::string::npos) << boxes[0];
  const std::regex style(R"(style=(0x[0-9a-fA-F]+))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(boxes[0], m, style)) << boxes[0];
  EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16) & MB_HELP, 0u) << boxes[0];
  const size_t help_lines = driver.log("help").size();
  WinPostMsg(p->client, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_F2));
  driver.wait_idle();
  EXPECT_EQ(driver.log("help").size(), help_lines);
  driver.close(p->frame);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(failures(driver), "");
}

TEST_F(Program, ASecondInstallerEndsWithMessage34AndTouchesNothing) {
  // kitgen placed the program in the kit, whose directory is its own.
  ASSERT_TRUE(fs::exists(kit + "/install"));
  EXPECT_EQ(read_all(kit + "/install"), read_all(INSTALLER));
  Driver driver;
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
