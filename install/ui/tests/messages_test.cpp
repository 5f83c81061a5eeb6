// Message texts with their inserts, checked against the C library's own
// formatting into a buffer of the same room.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../program.h"
#include "install/install.h"
#include "install_ui/ui.h"
#include "os2/pm_win.h"

namespace {

struct format_case {
  const char* name;
  const char* text;
  std::string a, b;  // string inserts
  int code;          // the number insert
};

TEST(FormatMessage, AgreesWithSnprintfIntoTheSameRoom) {
  const std::string long_a(300, 'a'), long_b(300, 'b');
  const format_case cases[] = {
      {"two long paths are cut", "Error occurred while copying the file <%s> to <%s>, OS/2 return code = %d.", long_a,
       long_b, 5},
      {"short paths", "Error occurred while copying the file <%s> to <%s>, OS/2 return code = %d.", "C:\\A",
       "E:\\B C", 32},
      {"one path and a code", "Unable to create the directory <%s>, OS/2 return code = %d.", "E:\\ZEQCPP\\TMP", "",
       123},
      {"a path exactly filling the room", "<%s>%d", std::string(337, 'x'), "", 7},
  };
  for (const format_case& c : cases) {
    char expected[install_ui::kMessageRoom];
    // Every case has string, [string,] number in that order.
    const std::string text = c.text;
    if (text.find("%s", text.find("%s") + 2) != std::string::npos)
      std::snprintf(expected, sizeof expected, c.text, c.a.c_str(), c.b.c_str(), c.code);
    else
      std::snprintf(expected, sizeof expected, c.text, c.a.c_str(), c.code);
    std::vector<std::string> inserts{c.a};
    if (!c.b.empty()) inserts.push_back(c.b);
    inserts.push_back(std::to_string(c.code));
    const std::string got = install_ui::format_message(c.text, inserts);
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_LT(got.size(), install_ui::kMessageRoom) << c.name;
  }
}

TEST(FormatMessage, SpaceFiguresAndTheDriveLetterAsGiven) {
  const char* text =
      "The available space on drive %c is %ld bytes, but the estimated required space is %ld bytes. Do you want to "
      "continue?";
  char expected[install_ui::kMessageRoom];
  std::snprintf(expected, sizeof expected, text, 'E', 5368709120LL, 6000000000LL);
  // %ld of a 64-bit long: the same text from the strings.
  std::string want = expected;
  EXPECT_EQ(install_ui::format_message(text, {"E", "5368709120", "6000000000"}), want);
}

TEST(MessageStyle, ButtonsOfTheQuestionsTheProgramActsOn) {
  // The answers the program branches on exist in the box it shows.
  const std::pair<ULONG, ULONG> rows[] = {{16, MB_YESNO}, {19, MB_YESNO}, {13, MB_OKCANCEL}, {35, MB_OKCANCEL},
                                          {62, MB_YESNOCANCEL}, {64, MB_YESNO}, {74, MB_OKCANCEL}, {27, MB_RETRYCANCEL},
                                          {14, MB_OKCANCEL}, {50, MB_YESNO}, {75, MB_YESNO}, {34, MB_OK}};
  for (const auto& [id, buttons] : rows) EXPECT_EQ(install_ui::message_style(id) & 0x000F, buttons) << id;
  EXPECT_EQ(install_ui::message_style(999), ULONG(MB_OK | MB_NOICON));
}

// The desktop folder is titled with the program's string 270.
TEST(Strings, TheDesktopFolderTitleIsStringTwoHundredSeventy) {
  HAB hab = WinInitialize(0);
  char text[install_ui::kMessageRoom] = {};
  ASSERT_GT(WinLoadString(hab, 0, 270, sizeof text, text), 0);
  EXPECT_STREQ(text, install::kDesktopFolderTitle);
  WinTerminate(hab);
}

// A window-list title keeps whole characters: under a double-byte code page
// a character cut by the 60 bytes of the entry's title goes as a blank.
TEST(SwitchEntry, TheTitleIsCutAtSixtyBytesOfWholeCharacters) {
  setenv("TOOLSET_CODEPAGE", "932", 1);
  install::init_dbcs_table();
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ULONG flags = FCF_TITLEBAR;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, WC_FRAME, "", 0, 0, 0, &client);
  const struct {
    std::string title, shown;
  } cases[] = {
      {std::string(59, 'a') + "\x82\xa0tail", std::string(59, 'a') + " "},
      {std::string(58, 'a') + "\x82\xa0tail", std::string(58, 'a') + "\x82\xa0"},
      {"Zeq Quillon Tools 2.01 Installation", "Zeq Quillon Tools 2.01 Installation"},
  };
  for (const auto& c : cases) {
    const HSWITCH sw = install_ui::add_switch_entry(frame, c.title);
    ASSERT_NE(sw, 0u);
    SWCNTRL got{};
    ASSERT_EQ(WinQuerySwitchEntry(sw, &got), 0u);
    EXPECT_EQ(std::string(got.szSwtitle), c.shown);
    WinRemoveSwitchEntry(sw);
  }
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  unsetenv("TOOLSET_CODEPAGE");
  install::init_dbcs_table();
}

}  // namespace
