// The installer run from its kit as a user runs it, under the test driver:
// the options dialog filled in, Install, the worker's question answered,
// the completion and Close; then each check before installing as a table,
// and the previous-installation and verification paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "../../../platform/dos/syscalls.h"
#include "fixture.h"
#include "install/install.h"
#include "os2/pm_controls.h"
#include "os2/pm_wps.h"
#include "pm_record.h"

namespace {

using install_ui_test::Driver;
using install_ui_test::Program;
using install_ui_test::wait_until;
using install_ui_test::read_all;
using install_ui_test::write_all;
namespace fs = std::filesystem;

const char* kConfigSys =
    "REM the user's CONFIG.SYS\r\n"
    "SET PATH=C:\\OS2;\r\n"
    "LIBPATH=.;C:\\OS2\\DLL  \r\n"
    "SET TMP=D:\\OTHER\r\n"
    "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n";

// A host 1.1 project file: magic 0xFFFE, five strings, six counted blocks.
std::string project_file(const std::string& name) {
  auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  std::string out = u16(0xFFFE);
  for (const std::string& s : {name, "d:\\build\\" + name, "nmake " + name + ".mak", "run " + name, "Sample " + name})
    out += s + std::string(1, '\0');
  for (int b = 0; b < 6; ++b) out += u16(4) + std::string(4, static_cast<char>('a' + b));
  return out;
}

constexpr USHORT kMainBoxes[] = {3051, 3052, 3066, 3069, 3070, 3074, 3075, 3076, 3067, 3068, 3071};

// A fake root with both host levels, a kit of two groups and a PM queue on
// the test thread, which reads and sets the dialogs' controls.
class Installer : public Program {
 public:
  void SetUp() override {
    Program::SetUp();
    write_all(c + "/CONFIG.SYS", kConfigSys);
    for (const char* d : {"/FENDRL11/BIN", "/FENDRL21"}) fs::create_directories(c + d);
    fs::copy_file(NIMBAR, c + "/FENDRL11/BIN/NIMBAR.EXE");
    setenv("TOOLSET_NIMBAR_LOG", (root + "/nimbar.log").c_str(), 1);
    // MAKEINI.EXE in C:\OS2, found along PATH as the command processor finds it.
    fs::copy_file(MAKEINI, c + "/OS2/MAKEINI.EXE");
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "C:\\OS2", 1);
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQFD", "DIR", "C:\\FENDRL11");
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQFDV2", "PHASE", "2");
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQFDV2", "DIR", "C:\\FENDRL21");
    for (const char* cls : {"QVTLProfile", "QVTLFolder", "QVTLProject"}) WinRegisterObjectClass(cls, "QVTL");
    // The samples' project files of host level 1.1, in the kit's group of the trace recorder.
    std::string group =
        "readme Read me first\r\n"
        "group 1 0x80000 - TRACE.ZUP\n"
        "text SYS\\QVRNSYLV.SYS driver\n"
        "text FENDRL\\QVRNMOVA.PRF host profile\n";
    fs::create_directories(root + "/samples");
    for (const char* name : {"HELLO", "LINES", "MENUS", "DIALOGS", "THREADS"}) {
      write_all(root + "/samples/" + name + ".PRJ", project_file(name));
      group += std::string("file FENDRL\\") + name + "\\" + name + ".PRJ samples/" + name + ".PRJ\n";
    }
    kit_groups = group;
    make_kit(group);
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    Program::TearDown();
  }

  // Waits until the options dialog (3000 or 3002) is up and idle.
  HWND options_up(pmtest::Driver& driver) {
    HWND dlg = 0;
    wait_until([&] {
      driver.wait_idle();
      install_ui::program* p = install_ui::current();
      dlg = p ? p->options_dlg : 0;
      return dlg != 0;
    });
    return dlg;
  }

  // The main boxes: exactly those given checked.
  static void choose(HWND dlg, std::initializer_list<USHORT> on) {
    for (USHORT id : kMainBoxes) WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(0), nullptr);
    for (USHORT id : on) WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  }
  static void set_directory(HWND dlg, const std::string& dir) { WinSetDlgItemText(dlg, 3083, dir.c_str()); }
  static void select_drive(HWND dlg, char letter) {
    HWND list = WinWindowFromID(dlg, 3082);
    const LONG count = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < count; ++i) {
      char text[8] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
      if (text[0] == letter) WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
    }
  }
  static void press(pmtest::Driver& driver, HWND dlg, USHORT id) {
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    driver.wait_idle();
  }
  static std::string text_of(HWND dlg, USHORT id) {
    char text[400] = {};
    WinQueryDlgItemText(dlg, id, sizeof text, text);
    return text;
  }

  // The boxes shown, in order, as "text" of each log line.
  static std::vector<std::string> box_texts(const pmtest::Driver& driver) {
    std::vector<std::string> out;
    static const std::regex text(R"(text="(.*)\")");
    for (const std::string& line : driver.log("msgbox")) {
      std::smatch m;
      out.push_back(std::regex_search(line, m, text) ? m[1].str() : line);
    }
    return out;
  }

  // Presses Install and waits until the work completed; the boxes shown are
  // reported when it did not.
  static bool install_completes(const pmtest::Driver& driver, HWND dlg) {
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    wait_until([] { return install_ui::current()->completed; });
    if (!install_ui::current()->completed)
      for (const std::string& b : box_texts(driver)) ADD_FAILURE() << b;
    return install_ui::current()->completed;
  }

  // Waits for the program to end after its main window was closed.
  void close_program(pmtest::Driver& driver) {
    driver.close(install_ui::current()->frame);
    EXPECT_EQ(finish(), 0);
  }

  HAB hab = 0;
  HMQ hmq = 0;
  std::string kit_groups;  // the kit description's groups, for a kit made again
  std::string saved_path;
};

pmtest::MessageBoxAnswer button(ULONG b) { return {b, false, {}}; }

// The attribute bits of a menu item in the driver's snapshot (JSON), -1 when absent.
long menu_attr(const std::string& snapshot, int id) {
  const std::regex item("\\{\"id\": " + std::to_string(id) + ", \"text\": \"[^\"]*\", \"style\": \"0x[0-9a-fA-F]+\", \"attr\": \"0x([0-9a-fA-F]+)\"");
  std::smatch m;
  return std::regex_search(snapshot, m, item) ? std::stol(m[1].str(), nullptr, 16) : -1;
}

// Install, Update and Status as "I", "U", "S" when enabled, "-" when not; "*" marks a check.
std::string menu_states(const pmtest::Driver& driver) {
  const std::string snapshot = driver.snapshot();
  std::string out;
  for (const auto& [id, letter] : {std::pair{351, 'I'}, std::pair{359, 'U'}, std::pair{360, 'S'}}) {
    const long attr = menu_attr(snapshot, id);
    if (attr < 0) return "missing " + std::to_string(id);
    out += (attr & MIA_DISABLED) ? '-' : letter;
    if (attr & MIA_CHECKED) out += '*';
  }
  return out;
}

// The lines a static text with word breaks takes for a text in a width of
// pels, by the presentation space's font: words are laid on a line while
// they fit.
LONG wrapped_lines(HPS hps, const std::string& text, LONG width) {
  auto extent = [&](const std::string& s) {
    POINTL box[TXTBOX_COUNT];
    GpiQueryTextBox(hps, LONG(s.size()), const_cast<PCH>(s.c_str()), TXTBOX_COUNT, box);
    return box[TXTBOX_TOPRIGHT].x - box[TXTBOX_BOTTOMLEFT].x;
  };
  LONG lines = 0;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && extent(longer) > width) {
      ++lines;
      line = word;
    } else {
      line = longer;
    }
    at = end + 1;
  }
  return lines + (line.empty() ? 0 : 1);
}

TEST_F(Installer, FromTheKitToTheCompletionAndClose) {
  setenv("TOOLSET_ZUPKA_EXIT", "2", 1);
  setenv("TOOLSET_ZUPKA_EXIT_ONCE", (root + "/unpacked-once").c_str(), 1);
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "ZUPKA.EXE return code = 2", -1}, button(MBID_RETRY));
  std::string note, note_room;
  std::vector<uint32_t> bar;
  LONG bar_cx = 0, bar_cy = 0;
  driver.on_message_box({-1, "^Installation completed successfully\\.$", -1},
                        {MBID_OK, false, [&](HWND) {
                           HWND status = install_ui::current()->st.status_dialog;
                           note = text_of(status, 1004);
                           // The status line holds each completion note whole
                           // (277, 283, 285: the longest is 285).
                           HWND line = WinWindowFromID(status, 1004);
                           RECTL r{};
                           WinQueryWindowRect(line, &r);
                           HPS hps = WinGetPS(line);
                           FONTMETRICS fm{};
                           GpiQueryFontMetrics(hps, sizeof fm, &fm);
                           for (ULONG id : {277u, 283u, 285u}) {
                             char text[400] = {};
                             WinLoadString(0, 0, id, sizeof text, text);
                             const LONG lines = wrapped_lines(hps, text, r.xRight - r.xLeft);
                             note_room += std::to_string(id) + ":" +
                                          (lines * fm.lMaxBaselineExt <= r.yTop - r.yBottom ? "fits" : "cut") + " ";
                           }
                           WinReleasePS(hps);
                           // A picture to look at when one is asked for: the
                           // dialog as it stands, then with the longest note.
                           if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR")) {
                             pmtest::save_window_png(status, std::string(shots) + "/install_status_277.png");
                             char longest[400] = {};
                             WinLoadString(0, 0, 285, sizeof longest, longest);
                             WinSetWindowText(line, longest);
                             pmtest::save_window_png(status, std::string(shots) + "/install_status_285.png");
                             WinSetWindowText(line, note.c_str());
                           }
                           bar = pmtest::render_window(WinWindowFromID(status, 1001), bar_cx, bar_cy);
                         }});
  driver.on_message_box({-1, "^TMP environment variable", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^QVRNSYLV.SYS device driver", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Edit CONFIG.SYS\\?$", -1}, button(MBID_YES));
  driver.on_message_box({-1, "reboot your system", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Are you sure", -1}, button(MBID_OK));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));  // anything else stops the run
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  EXPECT_EQ(menu_states(driver), "---") << "while the options dialog is open";
  choose(dlg, {3070, 3069, 3067, 3068, 3071});
  select_drive(dlg, 'C');
  set_directory(dlg, "ZEQCPP");
  // The installation runs on: no waiting for the threads to settle until it completes.
  ASSERT_TRUE(install_completes(driver, dlg)) << failures(driver);
  driver.wait_idle();
  EXPECT_EQ(menu_states(driver), "I*U-") << "after a completed installation, Update for its directory";
  EXPECT_EQ(install_ui::current()->previous_dir, "C:\\ZEQCPP");
  EXPECT_EQ(note.rfind("Zeq Quillon Tools 2.01 Installation completed successfully. Reboot", 0), 0u) << note;
  EXPECT_EQ(note_room, "277:fits 283:fits 285:fits ");
  // The bar is full: its inner columns are blue up to the right edge.
  ASSERT_GT(bar_cx, 4);
  EXPECT_EQ(bar[static_cast<size_t>(bar_cy / 2) * bar_cx + bar_cx - 3], 0x0000FFu);
  close_program(driver);
  const std::vector<std::string> boxes = box_texts(driver);
  ASSERT_GE(boxes.size(), 6u);
  EXPECT_NE(boxes[0].find("ZUPKA.EXE return code = 2"), std::string::npos);
  EXPECT_NE(boxes[1].find("TMP environment variable"), std::string::npos);
  EXPECT_NE(boxes[2].find("QVRNSYLV.SYS device driver"), std::string::npos);
  EXPECT_EQ(boxes[3], "Installation completed successfully.");
  EXPECT_EQ(boxes[4], "Edit CONFIG.SYS?");
  EXPECT_NE(boxes[5].find("reboot your system"), std::string::npos);
  EXPECT_EQ(failures(driver), "");

  // The editor got the boot drive's CONFIG.SYS as its one argument.
  wait_until([&] { return !read_all(root + "/e.log").empty(); });
  EXPECT_EQ(read_all(root + "/e.log"), "[C:\\CONFIG.SYS]\n");
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), kConfigSys);
  const std::string config = read_all(c + "/CONFIG.SYS");
  EXPECT_NE(config.find("SET PATH=C:\\OS2;C:\\ZEQCPP\\BIN;"), std::string::npos) << config;
  EXPECT_NE(config.find("DEVICE=C:\\ZEQCPP\\SYS\\QVRNSYLV.SYS"), std::string::npos) << config;
  // The blanks after the list stay, after the new value.
  EXPECT_NE(config.find("\nLIBPATH=.;C:\\OS2\\DLL;C:\\ZEQCPP\\DLL;  \r\n"), std::string::npos) << config;
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/BIN/KQ.EXE")) << "the compiler's group was not chosen";
  EXPECT_EQ(read_all(c + "/ZEQCPP/SYS/QVRNSYLV.SYS"), "driver");
  // Host 1.1: the tools registered through its program, the profile in place.
  EXPECT_EQ(read_all(c + "/FENDRL11/QVRNMOVA.PRF"), "host profile");
  EXPECT_NE(read_all(root + "/nimbar.log"), "");
  // The record, as the profile reader reads it.
  char dir[64] = {};
  PrfQueryProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\ZEQCPP");
  unsigned char bytes[4] = {};
  ULONG size = sizeof bytes;
  ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", bytes, &size));
  const uint32_t options = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  for (int bit : {8, 16, 18, 19, 28, 30, 31}) EXPECT_TRUE(options >> bit & 1) << bit;
  for (int bit : {9, 10, 14}) EXPECT_FALSE(options >> bit & 1) << bit;
  // After the exit the kit's files of this run are gone, the earlier ones back.
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
  EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/ZUPKA.EXE"));
}

// Host 1.1 chosen while no MAKEINI.EXE is found along PATH: the profile it
// would make is missing when its removal comes, which asks 18; Retry, with
// MAKEINI now in C:\OS2, registers the tool and the installation completes.
TEST_F(Installer, AMissingMakeiniAsksFileErrorAndRetryRegisters) {
  fs::remove(c + "/OS2/MAKEINI.EXE");
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "^File error occurred while reading from or writing to the file "
                             "<C:.ZEQCPP.NIMBAR.INI>, OS/2 return code = 2\\.$", -1},
                        {MBID_RETRY, false, [&](HWND) { fs::copy_file(MAKEINI, c + "/OS2/MAKEINI.EXE"); }});
  driver.on_message_box({-1, "^Installation completed successfully\\.$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "update the LIBPATH", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Are you sure", -1}, button(MBID_OK));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3070, 3067});
  select_drive(dlg, 'C');
  set_directory(dlg, "ZEQCPP");
  ASSERT_TRUE(install_completes(driver, dlg)) << failures(driver);
  driver.wait_idle();
  close_program(driver);
  const std::vector<std::string> boxes = box_texts(driver);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("File error occurred", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1], "Installation completed successfully.");
  EXPECT_EQ(failures(driver), "");
  // NIMBAR ran in both rounds; the second had the profile MAKEINI made.
  EXPECT_EQ(read_all(root + "/nimbar.log"), "[C:\\ZEQCPP\\NIMBAR.INI]\n[C:\\ZEQCPP\\NIMBAR.INI]\n");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/NIMBAR.INI"));
  EXPECT_EQ(read_all(c + "/FENDRL11/QVRNMOVA.PRF"), "host profile");
  char dir[64] = {};
  PrfQueryProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\ZEQCPP");
}

// The exit routine of a process ended while the unpacker runs: the unpacker
// is ended too and the files the run replaced are back. The installer runs in
// a child process that ends itself by a termination signal once the stalling
// unpacker has started; every wait is bounded.
void end_installer_at_exit(ULONG) {
  install_ui::installer_exit();
  DosExitList(EXLST_EXIT, nullptr);
}

bool process_alive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0; }

TEST_F(Installer, TheExitRoutineEndsARunningUnpacker) {
  make_kit(kit_groups, STALL_UNPACKER);
  const std::string pid_file = root + "/unpacker.pid";
  setenv("TOOLSET_STALL_PID", pid_file.c_str(), 1);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    DosExitList(EXLST_ADD, end_installer_at_exit);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
    driver.on_message_box({-1, "", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    if (dlg == 0) _exit(2);
    choose(dlg, {3070, 3069, 3067, 3068, 3071});
    select_drive(dlg, 'C');
    set_directory(dlg, "ZEQCPP");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    wait_until([&] { return !read_all(pid_file).empty(); });
    if (read_all(pid_file).empty()) {
      std::string said;
      for (const std::string& b : box_texts(driver)) said += b + "\n";
      write_all(root + "/boxes.txt", said + failures(driver));
      _exit(3);
    }
    raise(SIGTERM);
    _exit(4);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  pid_t done = 0;
  wait_until([&] { return (done = waitpid(child, &status, WNOHANG)) != 0; });
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the installer did not end";
  }
  unsetenv("TOOLSET_STALL_PID");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status)));
  const long unpacker = std::atol(read_all(pid_file).c_str());
  ASSERT_GT(unpacker, 0) << "the unpacker never started; boxes:\n" << read_all(root + "/boxes.txt");
  const bool alive = !wait_until([&] { return !process_alive(unpacker); });
  EXPECT_FALSE(alive) << "the unpacker still runs";
  if (alive) kill(static_cast<pid_t>(unpacker), SIGKILL);
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
  EXPECT_EQ(read_all(c + "/OS2/HELP/KITSET.HLP"), "an earlier KITSET.HLP");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/ZUPKA.EXE"));
}

// ---- The checks of Install, as one table ------------------------------------

// The system menu's items, in order.
std::vector<USHORT> system_menu(HWND dlg) {
  std::vector<USHORT> items;
  MENUITEM top{};
  if (!WinSendMsg(WinWindowFromID(dlg, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &top)) return items;
  for (SHORT i = 0;; ++i) {
    const USHORT id = SHORT1FROMMR(WinSendMsg(top.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr));
    if (id == USHORT(MIT_ERROR)) return items;
    items.push_back(id);
  }
}

// Dialog 905 is centred; the options dialog sits at the origin and the
// libraries dialog in the upper right corner, both with Move, Close and
// Window list in their system menus. Minimize hides both, restore shows them
// with the focus on the options dialog.
TEST_F(Installer, OptionDialogsArePlacedWithPrunedMenusAndFollowMinimizeAndRestore) {
  Driver driver;
  SWP at905{};
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [&at905](HWND dlg) {
    WinQueryWindowPos(dlg, &at905);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr);
  });
  driver.on_message_box({-1, "", -1}, button(MBID_OK));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  press(driver, dlg, 3080);
  HWND libs = install_ui::current()->libraries_dlg;
  ASSERT_NE(libs, 0u);
  const LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  EXPECT_EQ(at905.x, (cx - at905.cx) / 2);
  EXPECT_EQ(at905.y, (cy - at905.cy) / 2);
  SWP swp;
  WinQueryWindowPos(dlg, &swp);
  EXPECT_EQ(swp.x, 0);
  EXPECT_EQ(swp.y, 0);
  WinQueryWindowPos(libs, &swp);
  EXPECT_EQ(swp.x, cx - swp.cx);
  EXPECT_EQ(swp.y, cy - swp.cy);
  const std::vector<USHORT> kept = {SC_MOVE, SC_CLOSE, SC_TASKMANAGER};
  EXPECT_EQ(system_menu(dlg), kept);
  EXPECT_EQ(system_menu(libs), kept);
  HWND frame = install_ui::current()->frame;
  auto system_command = [&](USHORT command) {
    WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(command), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    driver.wait_idle();
  };
  // Modeless dialogs are shown as they are loaded.
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  EXPECT_TRUE(WinIsWindowVisible(libs));
  system_command(SC_MINIMIZE);
  EXPECT_FALSE(WinIsWindowVisible(dlg));
  EXPECT_FALSE(WinIsWindowVisible(libs));
  system_command(SC_RESTORE);
  EXPECT_TRUE(WinIsWindowVisible(dlg));
  EXPECT_TRUE(WinIsWindowVisible(libs));
  const HWND focus = WinQueryFocus(HWND_DESKTOP);
  EXPECT_TRUE(focus == dlg || WinIsChild(focus, dlg)) << "the options dialog has the focus";
  press(driver, libs, DID_CANCEL);
  press(driver, dlg, DID_CANCEL);
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

TEST_F(Installer, F2ShowsEachOptionDialogsOwnHelpPanel) {
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "", -1}, button(MBID_OK));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  press(driver, dlg, 3080);
  HWND libs = install_ui::current()->libraries_dlg;
  ASSERT_NE(libs, 0u);
  for (const auto& [window, panel] : {std::pair{dlg, 3000}, std::pair{libs, 3001}}) {
    const size_t before = driver.log("help").size();
    WinPostMsg(window, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_F2));
    driver.wait_idle();
    const std::vector<std::string> help = driver.log("help");
    ASSERT_EQ(help.size(), before + 1) << panel;
    EXPECT_NE(help.back().find(" panel=" + std::to_string(panel) + " "), std::string::npos) << help.back();
  }
  press(driver, libs, DID_CANCEL);
  press(driver, dlg, DID_CANCEL);
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

// The directory field of dialog 3000 keeps double-byte characters whole only
// when the code page has lead bytes; with a single-byte one its bytes stand.
TEST_F(Installer, TheDirectoryFieldDropsACutDoubleByteCharacterOnLeaving) {
  for (const char* cp : {"932", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(cp ? cp : "single-byte");
    if (cp) setenv("TOOLSET_CODEPAGE", cp, 1);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
    driver.on_message_box({-1, "", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    unsetenv("TOOLSET_CODEPAGE");
    ASSERT_NE(dlg, 0u) << failures(driver);
    HWND field = WinWindowFromID(dlg, 3083);
    set_directory(dlg, "ZEQ\x95\\\x82");
    WinPostMsg(field, WM_SETFOCUS, MPFROMHWND(dlg), MPFROMSHORT(FALSE));
    driver.wait_idle();
    EXPECT_EQ(text_of(dlg, 3083), cp ? "ZEQ\x95\\" : "ZEQ\x95\\\x82");
    press(driver, dlg, DID_CANCEL);
    close_program(driver);
    EXPECT_EQ(failures(driver), "");
  }
  install::init_dbcs_table();
}

namespace checks {

constexpr USHORT kLibraryBoxes[] = {3053, 3054, 3055, 3056, 3057, 3058, 3059, 3060,
                                    3061, 3062, 3063, 3064, 3065, 3077, 3078};

struct check_case {
  const char* name;
  // Before the program starts: files, variables, profile entries.
  std::function<void(Installer&)> before;
  // In dialog 3000 before Install.
  std::function<void(pmtest::Driver&, HWND)> fill;
  std::vector<std::pair<const char*, ULONG>> answers;  // box text pattern, button
  std::vector<const char*> shown;                      // the boxes after Install, each a pattern
  bool kept;                                           // dialog 3000 stays open
  USHORT modal = 0;                                    // a dialog that must have been shown
};

void clear_libraries(pmtest::Driver& driver, HWND dlg) {
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(3080), nullptr);
  driver.wait_idle();
  HWND libs = install_ui::current()->libraries_dlg;
  ASSERT_NE(libs, 0u);
  for (USHORT id : kLibraryBoxes) WinSendDlgItemMsg(libs, id, BM_SETCHECK, MPFROMSHORT(0), nullptr);
  WinPostMsg(libs, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
  driver.wait_idle();
}

void record(const std::string& dir, uint32_t options) {
  PrfWriteProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", dir.c_str());
  const unsigned char bytes[4] = {static_cast<unsigned char>(options), static_cast<unsigned char>(options >> 8),
                                  static_cast<unsigned char>(options >> 16), static_cast<unsigned char>(options >> 24)};
  PrfWriteProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", const_cast<unsigned char*>(bytes), 4);
}

void set_dir(HWND dlg, const char* dir) { WinSetDlgItemText(dlg, 3083, dir); }
void check(HWND dlg, std::initializer_list<USHORT> ids, bool on = true) {
  for (USHORT id : ids) WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr);
}
void only(HWND dlg, std::initializer_list<USHORT> ids) {
  for (USHORT id : kMainBoxes) WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(0), nullptr);
  check(dlg, ids);
}
auto nothing_before = [](Installer&) {};

const char* const kRefused = "Unable to create the target directory <C:\\\\ZEQ;CPP>, OS/2 return code = 123\\.";

const check_case kCases[] = {
    {"libraries dialog open", nothing_before,
     [](pmtest::Driver&, HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(3080), nullptr); }, {},
     {"^Please select/unselect the Libraries"}, true},
    {"nothing chosen", nothing_before,
     [](pmtest::Driver& d, HWND dlg) {
       only(dlg, {});
       clear_libraries(d, dlg);
     },
     {}, {"^No options were selected"}, true},
    {"only Update CONFIG.SYS", nothing_before,
     [](pmtest::Driver& d, HWND dlg) {
       only(dlg, {3071});
       clear_libraries(d, dlg);
     },
     {}, {"^No options were selected"}, true},
    {"only Update CONFIG.SYS over a record with bits 28, 30, 31",
     [](Installer&) { record("C:\\ZEQCPP", 0xD0000000u); },
     [](pmtest::Driver&, HWND dlg) { only(dlg, {3071}); }, {}, {"^No options were selected"}, true},
    {"compiler without a runtime library, No", nothing_before,
     [](pmtest::Driver& d, HWND dlg) {
       only(dlg, {3051});
       clear_libraries(d, dlg);
     },
     {{"^You have selected to install the compiler", MBID_NO}}, {"^You have selected to install the compiler"}, true},
    {"compiler without a runtime library, Yes goes on", nothing_before,
     [](pmtest::Driver& d, HWND dlg) {
       only(dlg, {3051});
       clear_libraries(d, dlg);
       set_dir(dlg, "ZEQ;CPP");
     },
     {{"^You have selected to install the compiler", MBID_YES}},
     {"^You have selected to install the compiler", kRefused}, true},
    {"too little space", [](Installer&) { setenv("TOOLSET_FREE_C", "409600", 1); }, nullptr,
     {{"^The available space", MBID_NO}},
     {"^The available space on drive C is 409600 bytes, but the estimated required space is [0-9]+ bytes\\."}, true},
    {"too little space, Yes: TMP is asked for", [](Installer&) { setenv("TOOLSET_FREE_C", "409600", 1); }, nullptr,
     {{"^The available space", MBID_YES}}, {"^The available space on drive C is 409600 bytes"}, true, 920},
    {"a different previous directory", [](Installer&) { record("C:\\OLD", 0xC0080000u); },
     [](pmtest::Driver&, HWND dlg) { set_dir(dlg, "ZEQCPP"); }, {{"^Target directory is different", MBID_NO}},
     {"^Target directory is different"}, true},
    {"host 1.1 and 2.1 absent",
     [](Installer&) {
       PrfWriteProfileString(HINI_USERPROFILE, "ZEQFD", nullptr, nullptr);
       PrfWriteProfileString(HINI_USERPROFILE, "ZEQFDV2", nullptr, nullptr);
     },
     [](pmtest::Driver&, HWND dlg) {
       check(dlg, {3067, 3068});
       set_dir(dlg, "ZEQ;CPP");
     },
     {}, {"Fendrel/2 1.1 has not been installed", "Fendrel/2 2.1 has not been installed", kRefused}, true},
    {"a cancelled backup", [](Installer& t) { write_all(t.c + "/CONFIG.BAK", "older"); },
     [](pmtest::Driver&, HWND dlg) { check(dlg, {3071}); }, {}, {}, true, 1020},
    {"a remote target",
     [](Installer& t) {
       fs::create_directories(t.root + "/E");
       setenv("TOOLSET_DRIVE_E", (t.root + "/E").c_str(), 1);
       setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
     },
     [](pmtest::Driver&, HWND dlg) { Installer::select_drive(dlg, 'E'); }, {}, {}, true, 910},
    {"TMP short", [](Installer&) { setenv("TOOLSET_FREE_C", "2500000", 1); }, nullptr, {}, {}, true, 920},
    {"an existing target", [](Installer& t) { fs::create_directories(t.c + "/ZEQCPP"); }, nullptr,
     {{"^The directory <C:.ZEQCPP> already exists", MBID_NO}}, {"^The directory <C:.ZEQCPP> already exists"}, true},
    {"a directory that cannot be made", [](Installer& t) { write_all(t.c + "/BLOCK", "a file"); },
     [](pmtest::Driver&, HWND dlg) { set_dir(dlg, "BLOCK\\SUB"); }, {},
     {"^Unable to create the target directory <C:.BLOCK.SUB>, OS/2 return code = [1-9]"}, true},
    {"a directory with ';'", nothing_before, [](pmtest::Driver&, HWND dlg) { set_dir(dlg, "ZEQ;CPP"); }, {},
     {kRefused}, true},
};

class InstallCheck : public Installer, public testing::WithParamInterface<check_case> {};

TEST_P(InstallCheck, ShowsItsMessageAndKeepsOrClosesTheDialog) {
  const check_case& k = GetParam();
  k.before(*this);
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  std::vector<std::string> modal_items;
  bool modal_shown = false;
  if (k.modal)
    driver.on_dialog(k.modal, [&, id = k.modal](HWND dlg) {
      modal_shown = true;
      if (id == 910) {
        HWND list = WinWindowFromID(dlg, 911);
        const LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
        for (LONG i = 0; i < n; ++i) {
          char text[8] = {};
          WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
          modal_items.push_back(text);
        }
      }
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
    });
  for (const auto& [pattern, b] : k.answers) driver.on_message_box({-1, pattern, -1}, button(b));
  driver.on_message_box({-1, "", -1}, button(MBID_OK));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  if (k.fill) k.fill(driver, dlg);
  driver.wait_idle();
  const size_t before = driver.log("msgbox").size();
  press(driver, dlg, DID_OK);
  const std::vector<std::string> all = box_texts(driver);
  const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
  ASSERT_EQ(after.size(), k.shown.size()) << (after.empty() ? std::string("none") : after.back());
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_TRUE(std::regex_search(after[i], std::regex(k.shown[i]))) << after[i] << "\n  against " << k.shown[i];
  EXPECT_EQ(install_ui::current()->options_dlg != 0, k.kept);
  EXPECT_EQ(install_ui::current()->st.status_dialog, 0u) << "nothing installs";
  if (k.modal) {
    EXPECT_TRUE(modal_shown) << k.modal;
  }
  if (k.modal == 910) {
    EXPECT_EQ(modal_items, (std::vector<std::string>{"C", "K"})) << "local drives only";
  }
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  driver.wait_idle();
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

std::string case_name(const testing::TestParamInfo<check_case>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, InstallCheck, testing::ValuesIn(kCases), case_name);

}  // namespace checks

// A message box's Help shows the help panel of its message's number (the
// box's window id), whichever dialog it stands over.
TEST_F(Installer, AMessageBoxsHelpShowsThePanelOfItsMessage) {
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "^No options were selected", -1}, {MBID_OK, true, {}});
  driver.on_message_box({-1, "^Please select/unselect the Libraries", -1}, {MBID_OK, true, {}});
  driver.on_message_box({-1, "", -1}, button(MBID_OK));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  checks::only(dlg, {});
  checks::clear_libraries(driver, dlg);
  size_t before = driver.log("help").size();
  press(driver, dlg, DID_OK);
  std::vector<std::string> help = driver.log("help");
  ASSERT_EQ(help.size(), before + 1);
  EXPECT_NE(help.back().find(" panel=51 trigger=message box"), std::string::npos) << help.back();
  press(driver, dlg, 3080);
  before = driver.log("help").size();
  press(driver, dlg, DID_OK);
  help = driver.log("help");
  ASSERT_EQ(help.size(), before + 1);
  EXPECT_NE(help.back().find(" panel=66 trigger=message box"), std::string::npos) << help.back();
  press(driver, install_ui::current()->libraries_dlg, DID_CANCEL);
  press(driver, dlg, DID_CANCEL);
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

// The backup dialog makes its copy itself: a name whose copy fails is
// message 21 with that name and the same dialog stays, the focus on its
// field; a good copy sounds the note alarm and ends it.
TEST_F(Installer, TheBackupDialogCopiesAndStaysAfterAFailedCopy) {
  write_all(c + "/CONFIG.BAK", "older backup");
  fs::create_directories(c + "/ZEQCPP");
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  int shown = 0;
  bool stayed = false, focused = false;
  std::string proposed;
  driver.on_dialog(1020, [&](HWND dlg) {
    ++shown;
    proposed = text_of(dlg, 1022);
    WinSetDlgItemText(dlg, 1022, "C:\\NODIR\\X.BAK");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    stayed = WinIsWindow(0, dlg) && WinIsWindowVisible(dlg);
    focused = WinQueryFocus(HWND_DESKTOP) == WinWindowFromID(dlg, 1022);
    WinSetDlgItemText(dlg, 1022, "  C:\\CONFIG.OLD ");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  });
  driver.on_message_box({-1, "^Failed to back up the file <C:.NODIR.X.BAK>, OS/2 return code = 3\\. Press  OK  to "
                             "go to the Backup dialog\\.$", -1},
                        button(MBID_OK));
  driver.on_message_box({-1, "^The directory <C:.ZEQCPP> already exists", -1}, button(MBID_NO));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3070, 3071});
  select_drive(dlg, 'C');
  set_directory(dlg, "ZEQCPP");
  const size_t alarms_before = driver.log("alarm").size();
  press(driver, dlg, DID_OK);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(proposed, "C:\\CONFIG.BAK");
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(focused);
  EXPECT_EQ(read_all(c + "/CONFIG.OLD"), kConfigSys);
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), "older backup");
  const std::vector<std::string> boxes = box_texts(driver);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("Failed to back up the file <C:\\NODIR\\X.BAK>", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1].rfind("The directory <C:\\ZEQCPP> already exists", 0), 0u) << boxes[1];
  const std::vector<std::string> alarms = driver.log("alarm");
  ASSERT_EQ(alarms.size(), alarms_before + 1) << testing::PrintToString(alarms);
  EXPECT_NE(alarms.back().find("note"), std::string::npos) << alarms.back();
  press(driver, dlg, DID_CANCEL);
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

// Deletes fail once for one file name, as a file in use would.
struct UndeletableOnce {
  static inline std::string name;
  static int unlink(const char* path) {
    const std::string p = path;
    if (!name.empty() && p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) {
      name.clear();
      errno = EACCES;
      return -1;
    }
    return ::unlink(path);
  }
};

// The host profile's exchange: a .REN that cannot be deleted asks 53 with
// both paths of the exchange's second copy; Retry completes it.
TEST_F(Installer, AnUndeletableRenFileAsks53WithBothPaths) {
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "^Error occurred while copying the file <C:.ZEQCPP.FENDRL.QVRNMOVA.REN> to "
                             "<C:.FENDRL11.QVRNMOVA.PRF>, OS/2 return code = 5\\.$", -1},
                        button(MBID_RETRY));
  driver.on_message_box({-1, "^Installation completed successfully\\.$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "update the LIBPATH", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Are you sure", -1}, button(MBID_OK));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3070, 3067});
  select_drive(dlg, 'C');
  set_directory(dlg, "ZEQCPP");
  UndeletableOnce::name = "/QVRNMOVA.REN";
  os2::sys::calls().unlink = UndeletableOnce::unlink;
  const bool completed = install_completes(driver, dlg);
  os2::sys::reset_calls();
  ASSERT_TRUE(completed) << failures(driver);
  driver.wait_idle();
  close_program(driver);
  const std::vector<std::string> boxes = box_texts(driver);
  ASSERT_GE(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].rfind("Error occurred while copying the file", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1], "Installation completed successfully.");
  EXPECT_EQ(failures(driver), "");
  EXPECT_EQ(read_all(c + "/FENDRL11/QVRNMOVA.PRF"), "host profile");
  EXPECT_FALSE(fs::exists(c + "/ZEQCPP/FENDRL/QVRNMOVA.REN"));
}

// ---- The unpacker's working copy across two installations -----------------------

// Renames onto a file whose path ends in `name` fail (as onto a file in use),
// `count` times.
struct RenameOntoFails {
  static inline std::string name;
  static inline int count = 0;
  static int rename(const char* from, const char* to) {
    const std::string t = to;
    if (count > 0 && t.size() >= name.size() && t.compare(t.size() - name.size(), name.size(), name) == 0) {
      --count;
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to);
  }
};

// A second installation in one run takes ZUPKA.EXE out of the first one's
// target before copying it again, putting back the earlier file it replaced
// there. A put-back that fails is asked (53, the kept name and the file),
// not passed over: Retry puts the user's own ZUPKA.EXE back, and at Close
// nothing of the kit's is left in its place or under another name.
TEST_F(Installer, TheUnpackersEarlierFileIsPutBackWhenASecondInstallationTakesItsCopy) {
  fs::create_directories(c + "/ZEQCPP");
  write_all(c + "/ZEQCPP/ZUPKA.EXE", "an earlier ZUPKA.EXE");
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "^Error occurred while copying the file <", -1}, button(MBID_RETRY));
  driver.on_message_box({-1, "already exists", -1}, button(MBID_YES));
  driver.on_message_box({-1, "^Installation completed successfully\\.$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "update the LIBPATH", -1}, button(MBID_OK));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));
  start();
  auto install_into_zeqcpp = [&]() {
    HWND dlg = options_up(driver);
    if (dlg == 0) return false;
    choose(dlg, {3070, 3067});
    select_drive(dlg, 'C');
    set_directory(dlg, "ZEQCPP");
    const size_t before = box_texts(driver).size();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    return wait_until([&] {
      const std::vector<std::string> boxes = box_texts(driver);
      return std::find(boxes.begin() + static_cast<long>(before), boxes.end(), "Installation completed successfully.") !=
             boxes.end();
    });
  };
  ASSERT_TRUE(install_into_zeqcpp()) << failures(driver) << testing::PrintToString(box_texts(driver));
  driver.wait_idle();
  const std::string kit_zupka = read_all(kit + "/ZUPKA.EXE");
  ASSERT_TRUE(read_all(c + "/ZEQCPP/ZUPKA.EXE") == kit_zupka) << "the kit's ZUPKA.EXE is not in the target";
  // The second installation: the put-back onto the first one's ZUPKA.EXE fails once.
  RenameOntoFails::name = "/ZEQCPP/ZUPKA.EXE";
  RenameOntoFails::count = 1;
  os2::sys::calls().rename = RenameOntoFails::rename;
  ASSERT_TRUE(driver.menu(install_ui::current()->frame, {350, 351})) << failures(driver);
  const bool second = install_into_zeqcpp();
  os2::sys::reset_calls();
  ASSERT_TRUE(second) << failures(driver) << testing::PrintToString(box_texts(driver));
  driver.wait_idle();
  close_program(driver);
  const std::vector<std::string> boxes = box_texts(driver);
  EXPECT_NE(std::find(boxes.begin(), boxes.end(),
                      "Error occurred while copying the file <C:\\ZEQCPP\\ZUPKA.EXE.k0> to <C:\\ZEQCPP\\ZUPKA.EXE>, OS/2 "
                      "return code = 5."),
            boxes.end())
      << testing::PrintToString(boxes);
  EXPECT_EQ(failures(driver), "");
  EXPECT_TRUE(read_all(c + "/ZEQCPP/ZUPKA.EXE") == "an earlier ZUPKA.EXE") << "the earlier ZUPKA.EXE is not back";
  for (const auto& e : fs::directory_iterator(c + "/ZEQCPP"))
    EXPECT_EQ(e.path().filename().string().find("ZUPKA.EXE."), std::string::npos) << e.path() << " is left";
}

// ---- A run stopped between two CONFIG.SYS runs ---------------------------------

// The n-th rename onto CONFIG.SYS (its edit run put in place) fails, once.
struct ConfigRenameFault {
  static inline int countdown = 0;
  static int rename(const char* from, const char* to) {
    const std::string target = to;
    const std::string base = target.substr(target.find_last_of('/') + 1);
    if (strcasecmp(base.c_str(), "CONFIG.SYS") == 0 && countdown > 0 && --countdown == 0) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  }
};

// Each edit run rewrites CONFIG.SYS: a run stopped at a later run's write
// (18, Cancel, 74 OK, 25) has changed it, and Close asks 64 and 13; stopped
// at the first run's write it changed nothing and Close asks nothing. The
// runs done stay done: the first run's LOCALE is in DPATH, the second's
// HELP only when the second run was written.
TEST_F(Installer, AStoppedRunThatChangedConfigSysAsksToEditItAtClose) {
  struct Case {
    int failing;            // the rename onto CONFIG.SYS that fails (1: the first run's)
    bool changed;           // Close asks 64 and 13
    bool help_in_dpath;     // the second run was put in place
  };
  const Case cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {8, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("the rename onto CONFIG.SYS number " + std::to_string(k.failing) + " fails");
    write_all(c + "/CONFIG.SYS", kConfigSys);
    fs::remove(c + "/CONFIG.BAK");
    fs::remove_all(c + "/ZEQCPP");
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
    driver.on_message_box({-1, "^File error occurred while reading from or writing to the file <CONFIG\\.SYS>", -1},
                          button(MBID_CANCEL));
    driver.on_message_box({-1, "^Are you sure you want to stop the installation\\?$", -1}, button(MBID_OK));
    driver.on_message_box({-1, "^Installation stopped by user\\.$", -1}, button(MBID_OK));
    driver.on_message_box({-1, "^Edit CONFIG\\.SYS\\?$", -1}, button(MBID_NO));
    driver.on_message_box({-1, "reboot your system", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    ASSERT_NE(dlg, 0u) << failures(driver);
    // Every reference is chosen (the libraries' defaults): eight edit runs.
    choose(dlg, {3051, 3071});
    select_drive(dlg, 'C');
    set_directory(dlg, "ZEQCPP");
    ConfigRenameFault::countdown = k.failing;
    os2::sys::calls().rename = ConfigRenameFault::rename;
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    wait_until([&] {
      for (const std::string& b : box_texts(driver))
        if (b == "Installation stopped by user.") return true;
      return false;
    });
    driver.wait_idle();
    os2::sys::reset_calls();
    close_program(driver);
    std::vector<std::string> boxes = box_texts(driver);
    std::vector<std::string> expected = {"File error", "Are you sure", "Installation stopped"};
    if (k.changed) expected.insert(expected.end(), {"Edit CONFIG.SYS?", "After you exit"});
    ASSERT_EQ(boxes.size(), expected.size()) << testing::PrintToString(boxes);
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i].rfind(expected[i], 0), 0u) << boxes[i];
    const std::string config = read_all(c + "/CONFIG.SYS");
    const size_t dpath = config.find("SET DPATH=");
    const std::string dpath_line =
        dpath == std::string::npos ? "" : config.substr(dpath, config.find('\n', dpath) - dpath);
    EXPECT_EQ(dpath_line.find("C:\\ZEQCPP\\LOCALE;") != std::string::npos, k.changed) << config;
    EXPECT_EQ(dpath_line.find("C:\\ZEQCPP\\HELP;") != std::string::npos, k.help_in_dpath) << config;
    EXPECT_EQ(failures(driver), "");
  }
}

// ---- Scratch files that cannot be written or deleted ------------------------------

// Faults at the scratch files CONFIG.SYS and MOVAENV.CMD are written into: the
// first write through an open of one fails (a full disk), or every delete of
// one fails (a file in use).
struct ScratchFaults {
  static inline std::mutex mutex;
  static inline std::set<int> open_scratch;
  static inline int failing_writes = 0;
  static inline bool undeletable = false;
  static bool scratch(const char* path) {
    const std::string p = path;
    for (const char* end : {"/CONFIG.SYS.$$$", "/MOVAENV.CMD.$$$"})
      if (p.size() >= std::strlen(end) && p.compare(p.size() - std::strlen(end), std::string::npos, end) == 0)
        return true;
    return false;
  }
  static int open(const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    std::lock_guard lock(mutex);
    if (fd >= 0 && scratch(path)) open_scratch.insert(fd);
    return fd;
  }
  static ssize_t write(int fd, const void* buf, size_t n) {
    {
      std::lock_guard lock(mutex);
      if (open_scratch.erase(fd) && failing_writes > 0) return --failing_writes, errno = ENOSPC, -1;
    }
    return ::write(fd, buf, n);
  }
  static int close(int fd) {
    {
      std::lock_guard lock(mutex);
      open_scratch.erase(fd);
    }
    return ::close(fd);
  }
  static int unlink(const char* path) {
    if (undeletable && scratch(path)) return errno = EACCES, -1;
    return ::unlink(path);
  }
};

// CONFIG.SYS and MOVAENV.CMD are written into a scratch file beside them and
// put in place whole. A write that fails after a good open is message 18
// naming the file; Retry writes it again and the installation completes,
// no scratch file left. A scratch file that cannot be deleted once its file
// is in place asks nothing: the file is whole, the scratch (the installer's
// own, holding a text the installer wrote) stays, and each later write takes
// the next free scratch name.
TEST_F(Installer, ScratchFilesThatCannotBeWrittenOrDeleted) {
  struct Case {
    const char* what;
    int failing_writes;
    bool undeletable;
  };
  const Case cases[] = {{"the first write fails", 1, false},
                        {"the first two writes fail", 2, false},
                        {"the scratch files cannot be deleted", 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_all(c + "/CONFIG.SYS", kConfigSys);
    fs::remove(c + "/CONFIG.BAK");
    fs::remove_all(c + "/ZEQCPP");
    for (const auto& e : fs::directory_iterator(c))
      if (e.path().filename().string().find(".$") != std::string::npos) fs::remove(e.path());
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
    driver.on_message_box({-1, "^File error occurred while reading from or writing to the file <", -1},
                          button(MBID_RETRY));
    driver.on_message_box({-1, "^TMP environment variable was previously defined", -1}, button(MBID_OK));
    driver.on_message_box({-1, "^Installation completed successfully\\.$", -1}, button(MBID_OK));
    driver.on_message_box({-1, "^Edit CONFIG\\.SYS\\?$", -1}, button(MBID_NO));
    driver.on_message_box({-1, "reboot your system", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    ASSERT_NE(dlg, 0u) << failures(driver);
    choose(dlg, {3071});  // Update CONFIG.SYS
    select_drive(dlg, 'C');
    set_directory(dlg, "ZEQCPP");
    ScratchFaults::failing_writes = k.failing_writes;
    ScratchFaults::undeletable = k.undeletable;
    os2::sys::calls().open = ScratchFaults::open;
    os2::sys::calls().write = ScratchFaults::write;
    os2::sys::calls().close = ScratchFaults::close;
    os2::sys::calls().unlink = ScratchFaults::unlink;
    const bool completed = install_completes(driver, dlg);
    os2::sys::reset_calls();
    ASSERT_TRUE(completed) << failures(driver);
    driver.wait_idle();
    close_program(driver);
    std::vector<std::string> boxes = box_texts(driver);
    // The failed writes (the first CONFIG.SYS run's), the fixture's other
    // TMP line (67), completion, Close's 64 and 13.
    ASSERT_EQ(boxes.size(), static_cast<size_t>(k.failing_writes) + 4) << testing::PrintToString(boxes);
    for (int i = 0; i < k.failing_writes; ++i)
      EXPECT_EQ(boxes[i], "File error occurred while reading from or writing to the file <CONFIG.SYS>, OS/2 return "
                          "code = 112.");
    EXPECT_EQ(boxes[k.failing_writes + 1], "Installation completed successfully.");
    EXPECT_EQ(failures(driver), "");
    // Nothing lost: the user's lines whole, the installer's added.
    const std::string config = read_all(c + "/CONFIG.SYS");
    EXPECT_EQ(config.rfind("REM the user's CONFIG.SYS\r\nSET PATH=C:\\OS2;C:\\ZEQCPP\\BIN;\r\n", 0), 0u) << config;
    EXPECT_NE(config.find("SET DPATH=C:\\ZEQCPP\\LOCALE;C:\\ZEQCPP\\HELP;C:\\ZEQCPP\\SYS;"), std::string::npos) << config;
    EXPECT_NE(read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD").find("SET TZ="), std::string::npos);
    std::vector<std::string> scratch;
    for (const std::string& dir : {c, c + "/ZEQCPP/BIN"})
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".$") != std::string::npos) scratch.push_back(e.path().filename().string());
    std::sort(scratch.begin(), scratch.end());
    if (!k.undeletable) {
      EXPECT_EQ(scratch, std::vector<std::string>{});
    } else {
      // The first of each file's writes left its scratch; CONFIG.SYS's
      // holds the first edit run's text, MOVAENV.CMD's the whole file.
      EXPECT_EQ(scratch, (std::vector<std::string>{"CONFIG.SYS.$$$", "MOVAENV.CMD.$$$"}));
      EXPECT_EQ(read_all(c + "/CONFIG.SYS.$$$").rfind("REM the user's CONFIG.SYS\r\n", 0), 0u);
      EXPECT_EQ(read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD.$$$"), read_all(c + "/ZEQCPP/BIN/MOVAENV.CMD"));
    }
  }
}

// ---- Space figures -----------------------------------------------------------

TEST_F(Installer, SpaceFiguresAreShownInKilobytesWithoutOverflowAndGroupsCountPerChosenBit) {
  // A group chosen by two of the chosen options counts twice.
  make_kit("group 1 0x80400 - BOTH.ZUP\ntext A.EXE " + std::string(3000, 'a') + "\n");
  setenv("TOOLSET_FREE_C", "5368709120", 1);  // 5 GiB
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  EXPECT_EQ(text_of(dlg, 3072), "5242880");
  // The kit: the base 700,000 bytes, the group of 3,000 bytes once for each
  // of its two bits chosen, the fixture's BIN.ZUP (0x400, "kq") once.
  struct Case {
    std::initializer_list<USHORT> boxes;
    uint64_t bytes;
  };
  for (const Case& k : {Case{{3051, 3070}, 700000 + 2 * 3000 + 2}, Case{{3070}, 700000 + 3000}}) {
    choose(dlg, k.boxes);
    WinPostMsg(dlg, WM_CONTROL, MPFROM2SHORT(3070, BN_CLICKED), nullptr);
    driver.wait_idle();
    EXPECT_EQ(text_of(dlg, 3073), std::to_string(k.bytes / 1024));
  }
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  driver.wait_idle();
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

// Two groups of 2 GiB each for the compiler: the needed space holds both,
// 4 GiB and more (per-option totals of 32 bits would wrap to nothing).
TEST_F(Installer, SpaceFiguresOfGroupsBeyondFourGigabytesAddUp) {
  make_kit(kit_groups + "group 1 0x400 \\BIG1 BIG1.ZUP\ntext A.EXE a\ngroup 1 0x400 \\BIG2 BIG2.ZUP\ntext B.EXE b\n");
  HINI ini = PrfOpenProfile(hab, (kit + "/KITSET.INI").c_str());
  ASSERT_NE(ini, 0u);
  const LONG files = PrfQueryProfileInt(ini, "GROUPS", "FILES", 0);
  for (LONG g = 1; g <= files; ++g) {
    char src[64] = {};
    PrfQueryProfileString(ini, "GROUPS", ("SRC" + std::to_string(g)).c_str(), "", src, sizeof src);
    if (std::string(src).rfind("BIG", 0) == 0)
      PrfWriteProfileString(ini, "GROUPS", ("SZE" + std::to_string(g)).c_str(), "2147483648");
  }
  PrfCloseProfile(ini);
  setenv("TOOLSET_FREE_C", "10737418240", 1);  // 10 GiB
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3051});
  WinPostMsg(dlg, WM_CONTROL, MPFROM2SHORT(3051, BN_CLICKED), nullptr);
  driver.wait_idle();
  // The base, the fixture's BIN.ZUP ("kq"), the two big groups.
  EXPECT_EQ(text_of(dlg, 3073), std::to_string((700000ull + 2 + 2 * 2147483648ull) / 1024));
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  driver.wait_idle();
  close_program(driver);
  EXPECT_EQ(failures(driver), "");
}

// ---- The previous installation and the verification -------------------------

namespace previous {

// MOVA2.INI of a previous installation in C:\PREV, its options as given.
void previous_installation(HAB hab, uint32_t options) {
  HINI ini = PrfOpenProfile(hab, "C:\\PREV\\MOVA2.INI");
  ASSERT_NE(ini, 0u);
  const unsigned char bytes[4] = {static_cast<unsigned char>(options), static_cast<unsigned char>(options >> 8),
                                  static_cast<unsigned char>(options >> 16), static_cast<unsigned char>(options >> 24)};
  PrfWriteProfileString(ini, "ZEQCPP201", "DIR", "C:\\PREV");
  PrfWriteProfileData(ini, "ZEQCPP201", "OPTIONS", const_cast<unsigned char*>(bytes), 4);
  PrfCloseProfile(ini);
}

// Dialog 900 answered with drive C, a directory and OK (then Cancel, should it stay).
std::function<void(HWND)> answer_900(const char* dir) {
  return [dir](HWND dlg) {
    HWND list = WinWindowFromID(dlg, 901);
    const LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char text[8] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
      if (text[0] == 'C') WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
    }
    WinSetDlgItemText(dlg, 902, dir);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
  };
}

void proceed(HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr); }

struct dialog900_case {
  const char* name;
  const char* mova2;  // MOVA2.INI's bytes in C:\PREV, null for none
  const char* shown;  // the message of OK
};

TEST_F(Installer, Dialog900RefusesWhatItCannotReadAndCancelCancels) {
  const dialog900_case cases[] = {
      {"MOVA2.INI missing", nullptr, "^MOVA2.INI can not be found!$"},
      {"MOVA2.INI unreadable", "not a profile", "^MOVA2.INI is not readable, please try again\\.$"},
  };
  for (const dialog900_case& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(c + "/PREV");
    fs::create_directories(c + "/PREV");
    if (k.mova2) write_all(c + "/PREV/MOVA2.INI", k.mova2);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, proceed);
    driver.on_dialog(900, answer_900("PREV"));
    driver.on_message_box({-1, k.shown, -1}, button(MBID_OK));
    start();
    wait_until([] { return install_ui::current() && install_ui::current()->frame; });
    driver.wait_idle();
    driver.wait_idle();
    install_ui::program* p = install_ui::current();
    ASSERT_NE(p, nullptr);
    // Cancel: no options dialog; Install and Close enabled again, Update not (nothing known).
    EXPECT_EQ(p->options_dlg, 0u);
    HWND menu = WinWindowFromID(p->frame, FID_MENU);
    auto disabled = [menu](USHORT id) {
      return (SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
              MIA_DISABLED) != 0;
    };
    EXPECT_FALSE(disabled(351));
    EXPECT_TRUE(disabled(359));
    EXPECT_TRUE(p->previous_dir.empty());
    const std::vector<std::string> boxes = box_texts(driver);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(std::regex_search(boxes[0], std::regex(k.shown))) << boxes[0];
    close_program(driver);
    EXPECT_EQ(failures(driver), "");
  }
}

struct proposal_case {
  const char* name;
  const char* drive;    // the variable that maps the kit's drive
  std::string mapped;   // relative to the root
  const char* kit_dir;  // as the program is started
  char drive_shown;
  const char* dir_shown;
};

TEST_F(Installer, Dialog900ProposesTheKitDirectoryOrFromDriveATheBootDrive) {
  const proposal_case cases[] = {
      {"a hard-disk copy of the kit", "TOOLSET_DRIVE_D", "", "D:\\K\\", 'D', "K"},
      {"the kit on drive A", "TOOLSET_DRIVE_A", "/K", "A:\\", 'C', "ZEQCPP"},
  };
  for (const proposal_case& k : cases) {
    SCOPED_TRACE(k.name);
    setenv(k.drive, (root + k.mapped).c_str(), 1);
    Driver driver;
    char drive = 0;
    std::string dir = "(not shown)";
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, proceed);
    driver.on_dialog(900, [&drive, &dir](HWND dlg) {
      HWND list = WinWindowFromID(dlg, 901);
      const LONG at = SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
      char text[8] = {};
      if (at >= 0) WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(at, sizeof text), MPFROMP(text));
      drive = text[0];
      dir = text_of(dlg, 902);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
    });
    start(k.kit_dir);
    wait_until([] { return install_ui::current() && install_ui::current()->frame; });
    driver.wait_idle();
    driver.wait_idle();
    EXPECT_EQ(drive, k.drive_shown);
    EXPECT_EQ(dir, k.dir_shown);
    ASSERT_NE(install_ui::current(), nullptr) << failures(driver);
    close_program(driver);
    EXPECT_EQ(failures(driver), "");
    unsetenv(k.drive);
  }
}

struct verify_case {
  const char* name;
  ULONG answer_62;
  bool config_changed;
};

TEST_F(Installer, VerificationUpdatesWithOrWithoutConfigSys) {
  const verify_case cases[] = {{"mode 1: Yes to 62", MBID_YES, true}, {"mode 2: No to 62", MBID_NO, false}};
  for (const verify_case& k : cases) {
    SCOPED_TRACE(k.name);
    write_all(c + "/CONFIG.SYS", kConfigSys);
    fs::remove(c + "/CONFIG.BAK");
    fs::remove_all(c + "/PREV");
    fs::create_directories(c + "/PREV/BIN");
    PrfWriteProfileString(HINI_USERPROFILE, "ZEQCPP201", nullptr, nullptr);
    previous_installation(hab, 0xC0080000u | install::kOptBrowser);
    const std::string mova2 = read_all(c + "/PREV/MOVA2.INI");
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_dialog(905, proceed);
    driver.on_dialog(900, answer_900("PREV"));
    driver.on_dialog(1010, [](HWND) {});
    driver.on_message_box({-1, "^Options are all disabled", -1}, button(MBID_OK));
    driver.on_message_box({-1, "^Update CONFIG.SYS\\?$", -1}, button(k.answer_62));
    driver.on_message_box({-1, "^Edit CONFIG.SYS\\?$", -1}, button(MBID_NO));
    driver.on_message_box({-1, "", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    ASSERT_NE(dlg, 0u) << failures(driver);
    EXPECT_EQ(WinQueryWindowUShort(dlg, QWS_ID), 3002);
    EXPECT_FALSE(WinIsWindowEnabled(WinWindowFromID(dlg, 3070))) << "every option is shown, none changed";
    EXPECT_EQ(SHORT1FROMMR(WinSendDlgItemMsg(dlg, 3070, BM_QUERYCHECK, nullptr, nullptr)), 1);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
    wait_until([] { return install_ui::current()->completed; });
    ASSERT_TRUE(install_ui::current()->completed) << failures(driver);
    driver.wait_idle();
    close_program(driver);
    const std::vector<std::string> boxes = box_texts(driver);
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Desktop and configuration have been updated."), boxes.end());
    const std::string env = read_all(c + "/PREV/BIN/MOVAENV.CMD");
    const std::string config = read_all(c + "/CONFIG.SYS");
    if (k.config_changed) {
      EXPECT_NE(config, kConfigSys);
      EXPECT_EQ(read_all(c + "/CONFIG.BAK"), kConfigSys);
      EXPECT_EQ(env.find("SET PATH="), std::string::npos) << env;
    } else {
      EXPECT_EQ(config, kConfigSys);
      EXPECT_NE(env.find("SET PATH=C:\\PREV\\BIN;%PATH%;"), std::string::npos) << env;
    }
    EXPECT_EQ(read_all(c + "/PREV/MOVA2.INI"), mova2) << "an update writes the user profile only";
    EXPECT_EQ(failures(driver), "");
  }
}

TEST_F(Installer, AStoredRecordOpensTheOptionsDialogAsStored) {
  struct Case {
    const char* what;
    const char* dir;
    uint32_t options;
    const char* field;   // the directory field
    bool update_config;  // Update CONFIG.SYS checked, at the start and after Reset
  };
  const Case cases[] = {
      // A bare drive: drive C and an empty field, nothing read past the text's end.
      {"a bare drive", "C:", 0xC0080000u, "", false},
      // Update CONFIG.SYS (bit 28) of a previous record checks its box again.
      {"Update CONFIG.SYS stored", "C:\\PREV", 0xD0080000u, "PREV", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    checks::record(k.dir, k.options);
    Driver driver;
    driver.on_dialog(3999, [](HWND) {});
    driver.on_message_box({-1, "", -1}, button(MBID_OK));
    start();
    HWND dlg = options_up(driver);
    ASSERT_NE(dlg, 0u) << failures(driver);
    EXPECT_EQ(install_ui::current()->previous_dir, k.dir);
    HWND list = WinWindowFromID(dlg, 3082);
    const LONG at = SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
    char text[8] = {};
    if (at >= 0) WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(at, sizeof text), MPFROMP(text));
    EXPECT_EQ(text[0], 'C');
    EXPECT_EQ(text_of(dlg, 3083), k.field);
    auto checked = [dlg](USHORT id) { return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, nullptr, nullptr)) == 1; };
    EXPECT_TRUE(checked(3070));
    EXPECT_EQ(checked(3071), k.update_config);
    WinSendDlgItemMsg(dlg, 3071, BM_SETCHECK, MPFROMSHORT(0), nullptr);
    press(driver, dlg, 500);
    EXPECT_EQ(checked(3071), k.update_config);
    press(driver, dlg, DID_CANCEL);
    close_program(driver);
    EXPECT_EQ(failures(driver), "");
  }
}

}  // namespace previous

// ---- A record cut short -------------------------------------------------------

// Fails, once, the first rename onto the user profile that follows one that
// put DIR=C:\ZEQCPP in place: the record's last update.
struct RecordCutShort {
  static inline bool dir_written = false, failed = false;
  static int rename(const char* from, const char* to) {
    const std::string target = to;
    if (target.substr(target.find_last_of('/') + 1) == "OS2.INI" && !failed) {
      if (dir_written) {
        failed = true;
        errno = EIO;
        return -1;
      }
      dir_written = read_all(from).find("C:\\ZEQCPP") != std::string::npos;
    }
    return ::rename(from, to);
  }
};

// An installation into C:\ZEQCPP (the compiler) over a record of another
// (C:\PREV, with the trace recorder), stopped at the record's last update in
// the user profile (18, Cancel, 74 OK, 25): the record never names the new
// directory with the old installation's options. The next run's options
// dialog shows C:\ZEQCPP as it was installed, the trace recorder unchecked.
TEST_F(Installer, ARecordCutShortNeverMixesTwoInstallations) {
  const uint32_t previous_options = 0xC0080401u;  // a runtime library, the compiler, the trace recorder
  fs::create_directories(c + "/PREV");
  previous::previous_installation(hab, previous_options);
  const unsigned char bytes[4] = {0x01, 0x04, 0x08, 0xC0};
  PrfWriteProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", "C:\\PREV");
  PrfWriteProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", const_cast<unsigned char*>(bytes), 4);
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(1020, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_message_box({-1, "^Target directory is different", -1}, button(MBID_YES));
  driver.on_message_box({-1, "^File error occurred while reading from or writing to the file <OS2\\.INI>", -1},
                        button(MBID_CANCEL));
  driver.on_message_box({-1, "^Are you sure you want to stop the installation\\?$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Installation stopped by user\\.$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Edit CONFIG\\.SYS\\?$", -1}, button(MBID_NO));
  driver.on_message_box({-1, "reboot your system", -1}, button(MBID_OK));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3051});
  select_drive(dlg, 'C');
  set_directory(dlg, "ZEQCPP");
  RecordCutShort::dir_written = RecordCutShort::failed = false;
  os2::sys::calls().rename = RecordCutShort::rename;
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  wait_until([&] {
    for (const std::string& b : box_texts(driver))
      if (b == "Installation stopped by user.") return true;
    return false;
  });
  driver.wait_idle();
  os2::sys::reset_calls();
  EXPECT_TRUE(RecordCutShort::failed);
  close_program(driver);
  EXPECT_EQ(failures(driver), "");

  // The record: C:\ZEQCPP, and no OPTIONS but its own.
  char dir[64] = {};
  PrfQueryProfileString(HINI_USERPROFILE, "ZEQCPP201", "DIR", nullptr, dir, sizeof dir);
  EXPECT_STREQ(dir, "C:\\ZEQCPP");
  unsigned char got[4] = {};
  ULONG size = sizeof got;
  if (PrfQueryProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", got, &size)) {
    EXPECT_FALSE(got[2] & 0x08) << "the record names C:\\ZEQCPP with C:\\PREV's trace recorder";
  }

  // The next run shows C:\ZEQCPP as it was installed.
  Driver again;
  again.on_dialog(3999, [](HWND) {});
  start();
  dlg = options_up(again);
  ASSERT_NE(dlg, 0u) << failures(again);
  EXPECT_EQ(text_of(dlg, 3083), "ZEQCPP");
  EXPECT_EQ(SHORT1FROMMR(WinSendDlgItemMsg(dlg, 3051, BM_QUERYCHECK, nullptr, nullptr)), 1);
  EXPECT_EQ(SHORT1FROMMR(WinSendDlgItemMsg(dlg, 3070, BM_QUERYCHECK, nullptr, nullptr)), 0);
  press(again, dlg, DID_CANCEL);
  close_program(again);
  EXPECT_EQ(failures(again), "");
}

}  // namespace

namespace {

// ---- The installation of the core's fake root, through the program -----------

// The fake root of the worker's own acceptance: C the boot drive, E a remote
// drive for the target, a two-diskette kit; its goldens, reviewed by hand,
// must hold when a user makes the same choices in the dialogs.
class CoreRoot : public Installer {
 public:
  void SetUp() override {
    Installer::SetUp();
    write_all(c + "/CONFIG.SYS", kCoreConfig);
    fs::create_directories(root + "/E");
    fs::create_directories(root + "/kept");
    setenv("TOOLSET_DRIVE_E", (root + "/E").c_str(), 1);
    setenv("TOOLSET_REMOTE_DRIVES", "E", 1);
    setenv("TOOLSET_MAKEINI_KEEP", (root + "/kept").c_str(), 1);
    write_all(c + "/OS2/VIEW.EXE", "viewer");
    std::string description =
        "disk QVRN_1\n"
        "disk QVRN_2\n"
        "group 1 0x400 \\BIN BIN.ZUP\n"
        "text KQ.EXE kq\\n\n"
        "group 1 0x80000 - TRACE.ZUP\n"
        "text SYS\\QVRNSYLV.SYS driver\n"
        "text BIN\\KSYLVO.EXE ksylvo\n"
        "group 2 0x1 - SAMPLES.ZUP\n"
        "text FENDRL\\QVRNMOVA.PRF host profile\n";
    for (const char* s : {"HELLO", "LINES", "MENUS", "DIALOGS", "THREADS"})
      description += std::string("file FENDRL\\") + s + "\\" + s + ".PRJ samples/" + s + ".PRJ\n";
    description += "copy 2 \\DOC NOTES.TXT\ntext NOTES.TXT read me\nreadme Read me first\nhelp Help text\n";
    fs::remove_all(kit);
    fs::create_directories(kit);
    write_all(root + "/kit.txt", "name GROUPS\n" + description);
    ASSERT_EQ(std::system((std::string(KITGEN) + " '" + root + "/kit.txt' '" + kit + "' " + ZUPKA).c_str()), 0);
  }
  void TearDown() override {
    unsetenv("TOOLSET_MAKEINI_KEEP");
    Installer::TearDown();
  }
  static std::string golden(const std::string& name) {
    return read_all(std::string(TOOLSET_SOURCE_DIR) + "/install/tests/testdata/acceptance/" + name);
  }
  static constexpr const char* kCoreConfig =
      "REM the user's CONFIG.SYS\r\n"
      "SET PATH=C:\\OS2;\r\n"
      "LIBPATH=.;C:\\OS2\\DLL\r\n"
      "SET HELPNDX=OWN.NDX\r\n"
      "SET TMP=D:\\OTHER\r\n"
      "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\n"
      "\x1a";
};

TEST_F(CoreRoot, TheWorkersGoldensHoldWhenAUserMakesTheSameChoices) {
  // The same older-layout sample as the worker's test.
  Driver driver;
  driver.on_dialog(3999, [](HWND) {});
  driver.on_dialog(905, [](HWND dlg) { WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(505), nullptr); });
  driver.on_dialog(910, [](HWND dlg) {
    HWND list = WinWindowFromID(dlg, 911);
    const LONG n = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char text[8] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
      if (text[0] == 'C') WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
    }
    WinSetDlgItemText(dlg, 912, "OS2");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
  });
  const std::string label2 = read_all(kit + "/QVRN_2");
  fs::remove(kit + "/QVRN_2");
  driver.on_message_box({-1, "^Please insert diskette 2\\.", -1},
                        {MBID_OK, false, [&](HWND) { write_all(kit + "/QVRN_2", label2); }});
  driver.on_message_box({-1, "^The directory <C:.OS2> already exists", -1}, button(MBID_YES));
  driver.on_message_box({-1, "^TMP environment variable", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^QVRNSYLV.SYS device driver", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Installation completed successfully\\.$", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Edit CONFIG.SYS\\?$", -1}, button(MBID_NO));
  driver.on_message_box({-1, "reboot your system", -1}, button(MBID_OK));
  driver.on_message_box({-1, "^Are you sure", -1}, button(MBID_OK));
  driver.on_message_box({-1, "", -1}, button(MBID_CANCEL));
  start();
  HWND dlg = options_up(driver);
  ASSERT_NE(dlg, 0u) << failures(driver);
  choose(dlg, {3051, 3069, 3070, 3067, 3068, 3071});
  checks::clear_libraries(driver, dlg);
  WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(3080), nullptr);
  driver.wait_idle();
  HWND libs = install_ui::current()->libraries_dlg;
  ASSERT_NE(libs, 0u);
  for (USHORT id : {3053, 3061, 3062}) WinSendDlgItemMsg(libs, id, BM_SETCHECK, MPFROMSHORT(1), nullptr);
  WinPostMsg(libs, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
  driver.wait_idle();
  select_drive(dlg, 'E');
  set_directory(dlg, "Q TOOLS");
  ASSERT_TRUE(install_completes(driver, dlg)) << failures(driver);
  driver.wait_idle();
  close_program(driver);
  EXPECT_EQ(failures(driver), "");

  EXPECT_EQ(read_all(c + "/CONFIG.SYS"), golden("config.sys"));
  EXPECT_EQ(read_all(c + "/CONFIG.BAK"), kCoreConfig);
  EXPECT_EQ(read_all(c + "/OS2/MOVAENV.CMD"), golden("movaenv.cmd"));
  EXPECT_EQ(read_all(root + "/kept/NIMBAR.RC"), golden("nimbar.rc"));
  EXPECT_EQ(read_all(root + "/profiles/" WPS_STORE_FILE), golden("objects.txt"));
  EXPECT_EQ(read_all(root + "/E/Q TOOLS/BIN/KQ.EXE"), "kq\n");
  EXPECT_EQ(read_all(root + "/E/Q TOOLS/DOC/NOTES.TXT"), "read me");
  EXPECT_EQ(read_all(c + "/OS2/QVRNSYLV.SYS"), "driver");
  // The record: the worker's options and Update CONFIG.SYS (bit 28), which the user checked.
  unsigned char bytes[4] = {};
  ULONG size = sizeof bytes;
  ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "ZEQCPP201", "OPTIONS", bytes, &size));
  EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24, 0xD00D1D01u);
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "an earlier KITSET.INI");
  EXPECT_FALSE(fs::exists(root + "/E/Q TOOLS/ZUPKA.EXE"));
  // Message 14 comes with the note alarm.
  const auto alarms = driver.log("alarm");
  EXPECT_EQ(std::count_if(alarms.begin(), alarms.end(), [](const std::string& a) { return a.find("note") != std::string::npos; }),
            1)
      << testing::PrintToString(alarms);
}

}  // namespace
