// A help message box answered through the window system's test driver:
// pressing Help reaches the browser's help hook, which opens the message's
// panel, and the hook is gone once the box has closed.
#include <gtest/gtest.h>

#include <vector>

#include "os2/pmwin.h"
#include "pm_testkit.h"
#include "ui/ui.h"

namespace {

std::vector<ULONG> g_panels;
void open_panel(ULONG panel) { g_panels.push_back(panel); }

TEST(HelpBox, HelpPressedInTheBoxOpensTheMessagesPanel) {
  pmtest::Driver driver;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  browser::set_help_target(hab, open_panel);
  g_panels.clear();

  // 29777 is a help box's message; 28786 an error box's, which has no Help
  // and shows no window id.
  driver.on_message_box({29777, "", -1}, {MBID_OK, true, nullptr});
  EXPECT_EQ(browser::MessageBox::report(browser::help_error_box, 29777, HWND_DESKTOP), ULONG(MBID_OK));
  EXPECT_EQ(g_panels, std::vector<ULONG>{29777});

  driver.on_message_box({-1, "could not be found", -1}, {MBID_OK, false, nullptr});
  EXPECT_EQ(browser::MessageBox::report(browser::error_box, 28786, HWND_DESKTOP, {browser::MessageArg("x.tvl")}),
            ULONG(MBID_OK));
  EXPECT_EQ(g_panels.size(), 1u);

  // The hook was released with its box: nothing answers Help outside one.
  EXPECT_FALSE(WinReleaseHook(hab, HMQ_CURRENT, HK_HELP, reinterpret_cast<PFN>(&browser::message_help_hook), 0));
  auto boxes = driver.log("msgbox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("id=29777"), std::string::npos) << boxes[0];
  EXPECT_TRUE(driver.failures().empty()) << (driver.failures().empty() ? "" : driver.failures()[0]);

  browser::set_help_target(0, nullptr);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace
