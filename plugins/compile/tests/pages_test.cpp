// The support library's window helpers on real controls: multi-line entry
// fields, list boxes filled from the plug-in's strings, the DBCS entry-field
// procedure, the system menu of a dialog, and F2 for help.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "compile/compile.h"
#include "os2/os2.h"
#include "pm_testkit.h"

using namespace support;

namespace {

// Each test gets its own anchor block, queue and resource module. TearDown calls dbcs_set_ranges
// with no table, so the lead-byte ranges set by EntryFieldLosesALoneLeadByte do not carry into
// later tests.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    ASSERT_EQ(PmResQueryModuleHandle("QVRNYCX2", &module_), NO_ERROR);
  }
  void TearDown() override {
    dbcs_set_ranges(nullptr, 0);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  HWND make(PCSZ cls, ULONG style = 0) {
    // Windows are created top-level under the desktop, visible, 200 by 100, with id 7.
    return WinCreateWindow(HWND_DESKTOP, cls, nullptr, style | WS_VISIBLE, 0, 0, 200, 100, 0, HWND_TOP, 7, nullptr,
                           nullptr);
  }
  std::string text(HWND hwnd) {
    // The buffer is zeroed so that an empty window reads back as "". At most 399 characters plus
    // the nul are copied.
    char buffer[400] = {};
    WinQueryWindowText(hwnd, sizeof buffer, buffer);
    return buffer;
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HMODULE module_ = 0;
  pmtest::Driver driver_;
};

}  // namespace

TEST_F(Pages, MultiLineFieldRoundTrip) {
  HWND mle = make(WC_MLE);
  ASSERT_NE(mle, 0u);
  // mle_init is called before any other mle_ helper.
  mle_init(mle);
  char buffer[2000];
  // The '#' fill shows whether mle_query_text writes to the buffer when the field is empty; it
  // does not, and buffer[0] stays '#'.
  std::memset(buffer, '#', sizeof buffer);
  // lines starts at 9 so that the 0 read back proves the call wrote the count.
  USHORT lines = 9;
  mle_query_text(mle, buffer, &lines);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(buffer[0], '#');  // left alone
  // Three lines joined by '\n', with no trailing newline, read back byte for byte and count as 3.
  mle_set_text(mle, "inc1\ninc2\n/x y");
  mle_query_text(mle, buffer, &lines);
  EXPECT_STREQ(buffer, "inc1\ninc2\n/x y");
  EXPECT_EQ(lines, 3);
  // The limit holds: 1999 bytes at most.
  mle_clear(mle);
  std::string long_text(2500, 'a');
  // 2500 bytes exceeds the limit. The read-back is at most 1999 bytes, which fits the 2000-byte
  // buffer with its nul.
  mle_set_text(mle, long_text.c_str());
  mle_query_text(mle, buffer, &lines);
  EXPECT_LE(std::strlen(buffer), 1999u);
  mle_clear(mle);
  // After mle_clear the count is 0 again.
  mle_query_text(mle, buffer, &lines);
  EXPECT_EQ(lines, 0);
  WinDestroyWindow(mle);
}

TEST_F(Pages, ListFilledFromStrings) {
  HWND list = make(WC_LISTBOX);
  // The "old" item is there to show that list_fill_strings empties the list first.
  WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("old"));
  // Worked trace: ids 2076 to 2079 give 4 items at positions 0 to 3, "old" is gone, and the item
  // for 2078, at position 2, is selected.
  list_fill_strings(list, 2076, 2079, 2078, hab_, module_);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr)), 4);
  EXPECT_EQ(LONG(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr))), 2);
  char item[300];
  WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(3, sizeof item), MPFROMP(item));
  // Position 3 holds 2079's raw text, with "%s" left in place and no insert applied.
  EXPECT_STREQ(item, "Unable to close the projecf file <%s>.");
  WinDestroyWindow(list);
}

TEST_F(Pages, EntryFieldLosesALoneLeadByte) {
  static const unsigned char kRanges932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  // The range table is what the subclassed field procedure consults for lead bytes; TearDown
  // removes it.
  dbcs_set_ranges(kRanges932, sizeof kRanges932);
  HWND field = make(WC_ENTRYFIELD);
  ASSERT_NE(field, 0u);
  // The field is subclassed after it is created, so its messages pass through the support
  // library's procedure from here on.
  subclass_entry_field(field);
  struct Case {
    const char* text;
    const char* after;
  } cases[] = {{"ab\x81", "ab"}, {"ab\x81\x40", "ab\x81\x40"}, {"plain", "plain"}};
  for (const auto& c : cases) {
    WinSetWindowText(field, c.text);
    // A WM_FOCUSCHANGE whose first short is FALSE reports that the field is losing focus. On that,
    // a trailing lone lead byte is removed, a complete pair is kept, and plain text is unchanged.
    WinSendMsg(field, WM_FOCUSCHANGE, MPFROMHWND(HWND_DESKTOP), MPFROM2SHORT(FALSE, 0));
    EXPECT_EQ(text(field), c.after);
  }
  WinSetWindowText(field, "cd\x95");
  // A virtual-key Enter also strips a trailing lone lead byte, without any focus change.
  WinSendMsg(field, WM_CHAR, MPFROMSH2CH(KC_VIRTUALKEY, 1, 0), MPFROM2SHORT(0, VK_ENTER));
  EXPECT_EQ(text(field), "cd");
  WinDestroyWindow(field);
}

TEST_F(Pages, SystemMenuReducedToMoveAndClose) {
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Options", 0, 0, 1, &client);
  ASSERT_NE(frame, 0u);
  // The system menu's one item, SC_SYSMENU, owns the submenu whose entries are counted below.
  HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  MENUITEM item = {};
  ASSERT_TRUE(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item)));
  std::vector<USHORT> ids;
  for (SHORT i = 0;; ++i) {
    // Positions are read from 0 upward until MIT_ERROR. The cast to SHORT lets the unsigned result
    // compare with MIT_ERROR.
    auto raw = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(item.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
    if (raw == MIT_ERROR) break;
    ids.push_back(static_cast<USHORT>(raw));
  }
  EXPECT_GT(ids.size(), 2u) << "the standard system menu has more than Move and Close";
  reduce_system_menu(frame);
  ids.clear();
  for (SHORT i = 0;; ++i) {
    auto raw = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(item.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr)));
    if (raw == MIT_ERROR) break;
    ids.push_back(static_cast<USHORT>(raw));
  }
  // After reduce_system_menu, exactly two entries remain, Move then Close, in that order.
  EXPECT_EQ(ids, (std::vector<USHORT>{SC_MOVE, SC_CLOSE}));
  center_window(frame);
  SWP swp = {};
  WinQueryWindowPos(frame, &swp);
  // Centring uses integer halves of the free space. For example, a 1024-wide screen and a 200-wide
  // frame give x = 412.
  EXPECT_EQ(swp.x, (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - swp.cx) / 2);
  EXPECT_EQ(swp.y, (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - swp.cy) / 2);
  WinDestroyWindow(frame);
}

TEST_F(Pages, NotebookPageWithTabAndStatusText) {
  // Dialog 500 comes from the test's own resources and holds the notebook with id 501.
  HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 500, nullptr);
  ASSERT_NE(frame, 0u);
  HWND notebook = WinWindowFromID(frame, 501);
  ASSERT_NE(notebook, 0u);
  // The presentation space is lent to insert_notebook_page and released right after the call.
  HPS hps = WinGetPS(notebook);
  ULONG max_tab[2] = {0, 0};
  HWND page = 0;
  // max_tab starts at zero and is raised by the call, so both entries end above 0. They are then
  // passed to size_notebook_tabs in reverse order.
  ULONG page_id = insert_notebook_page(frame, notebook, 0, 100, 101, 510, WinDefDlgProc, hps, BKA_MAJOR, max_tab, &page);
  WinReleasePS(hps);
  ASSERT_NE(page_id, 0u);
  ASSERT_NE(page, 0u);
  // The handle returned through &page is the one the notebook holds for page_id.
  EXPECT_EQ(static_cast<HWND>(LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGEWINDOWHWND, MPFROMLONG(page_id), nullptr))),
            page);
  // Control 512 is looked up in the page that was loaded from dialog 510.
  EXPECT_NE(WinWindowFromID(page, 512), 0u);
  char text[100] = {};
  BOOKTEXT tab = {text, sizeof text};
  WinSendMsg(notebook, BKM_QUERYTABTEXT, MPFROMLONG(page_id), MPFROMP(&tab));
  EXPECT_STREQ(text, "Source");
  BOOKTEXT status = {text, sizeof text};
  WinSendMsg(notebook, BKM_QUERYSTATUSLINETEXT, MPFROMLONG(page_id), MPFROMP(&status));
  EXPECT_STREQ(text, "Page 1 of 2");
  EXPECT_GT(max_tab[0], 0u);
  EXPECT_GT(max_tab[1], 0u);
  size_notebook_tabs(notebook, static_cast<LONG>(max_tab[1]), static_cast<LONG>(max_tab[0]));
  color_notebook(notebook);
  // After sizing and colouring, the notebook still holds a single page.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(notebook, BKM_QUERYPAGECOUNT, MPFROMLONG(0), MPFROMSHORT(BKA_END))), 1u);
  WinDestroyWindow(frame);
}

TEST_F(Pages, SystemMenuTrimmedToWhatApplies) {
  ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MINMAX;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, nullptr, "Options", 0, 0, 1, &client);
  ASSERT_NE(frame, 0u);
  MENUITEM item = {};
  ASSERT_TRUE(WinSendMsg(WinWindowFromID(frame, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE),
                         MPFROMP(&item)));
  // has() looks the id up without searching submenus, and reports absent when the position is
  // MIT_ERROR.
  auto has = [&](USHORT id) {
    return SHORT(SHORT1FROMMR(WinSendMsg(item.hwndSubMenu, MM_ITEMPOSITIONFROMID, MPFROM2SHORT(id, FALSE), nullptr))) !=
           MIT_ERROR;
  };
  ASSERT_TRUE(has(SC_SIZE));
  ASSERT_TRUE(has(SC_HIDE));
  // Disabling SC_HIDE here is what makes trim_system_menu remove it.
  WinSendMsg(item.hwndSubMenu, MM_SETITEMATTR, MPFROM2SHORT(SC_HIDE, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
  trim_system_menu(frame);
  EXPECT_FALSE(has(SC_SIZE));  // no sizing border
  EXPECT_FALSE(has(SC_HIDE));  // disabled
  EXPECT_TRUE(has(SC_MINIMIZE));
  EXPECT_TRUE(has(SC_MAXIMIZE));
  EXPECT_TRUE(has(SC_RESTORE));
  EXPECT_TRUE(has(SC_MOVE));
  EXPECT_TRUE(has(SC_CLOSE));
  WinDestroyWindow(frame);
}

namespace {

// g_frame_context is read by frame_proc on every message. While it is null, help handling is
// skipped. Tests set it only after the dialog exists, and clear it before the context it points to
// is freed.
message_context* g_frame_context = nullptr;

// The help manager gets the first chance at each message, and its result is returned if it handles
// one. Otherwise, WM_PAINT refits the notebook before default processing. 151 is the value the
// frame gives for HM_QUERY_KEYS_HELP.
MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT result = nullptr;
  if (g_frame_context != nullptr &&
      help_manager_message(hwnd, msg, *g_frame_context, compile::compile_message_styles(), 151, &result))
    return result;
  if (msg == WM_PAINT) fit_notebook(hwnd, WinWindowFromID(hwnd, 501));
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

TEST_F(Pages, NotebookFollowsTheDialogSize) {
  HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, frame_proc, 0, 500, nullptr);
  ASSERT_NE(frame, 0u);
  HWND notebook = WinWindowFromID(frame, 501);
  SWP dialog = {}, before = {}, after = {};
  WinQueryWindowPos(frame, &dialog);
  WinQueryWindowPos(notebook, &before);
  // Grown and shrunk: the notebook's size changes by the dialog's, its
  // lower left corner stays where the buttons leave room.
  for (LONG delta : {120L, -40L}) {
    WinSetWindowPos(frame, 0, 0, 0, dialog.cx + delta, dialog.cy + delta / 2, SWP_SIZE);
    fit_notebook(frame, notebook);
    WinQueryWindowPos(notebook, &after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    // Restoring the original size before measuring again makes after minus back equal to the delta
    // in each pass.
    WinSetWindowPos(frame, 0, 0, 0, dialog.cx, dialog.cy, SWP_SIZE);
    fit_notebook(frame, notebook);
    SWP back = {};
    WinQueryWindowPos(notebook, &back);
    EXPECT_EQ(after.cx - back.cx, delta);
    EXPECT_EQ(after.cy - back.cy, delta / 2);
  }
  // A notebook wider than the dialog is cut to it, never negative.
  WinSetWindowPos(frame, 0, 0, 0, 10, 10, SWP_SIZE);
  fit_notebook(frame, notebook);
  WinQueryWindowPos(notebook, &after);
  // A 10 by 10 frame leaves no room, and the notebook's size stops at 0 on both axes.
  EXPECT_EQ(after.cx, 0);
  EXPECT_EQ(after.cy, 0);
  WinDestroyWindow(frame);
}

TEST_F(Pages, HelpManagerErrorsAndTheCallsEnd) {
  // The directory holds two empty .HLP files under the names create_help is given, so that help is
  // found through HELP.
  const std::string dir = (std::filesystem::temp_directory_path() / "plugin_pages_help").string();
  std::filesystem::create_directories(dir);
  for (const char* name : {"QVRNYCX.HLP", "QVRNCPRC.HLP"}) std::ofstream(dir + "/" + name) << "";
  setenv("HELP", dir.c_str(), 1);
  // calloc zeroes every field. The block is handed over to finish_call below, which releases it.
  auto* context = static_cast<message_context*>(std::calloc(1, sizeof(message_context)));
  context->hab = hab_;
  context->resource_module = 0;  // the help table lies in the test's own resources
  context->help_id = 609;
  context->title = "Options - Help";
  context->help_libraries = "QVRNYCX.HLP QVRNCPRC.HLP";
  context->owner = HWND_DESKTOP;
  HWND instance = create_help(*context);
  // HELP is unset before the assert, so a failed creation does not leave it set for later tests.
  unsetenv("HELP");
  ASSERT_NE(instance, 0u);
  // Once the instance exists, the context is switched to the plug-in's module and title, so the
  // error box reads its text from there.
  context->help_instance = instance;
  context->resource_module = module_;  // the message texts
  context->title = "Zeq Quillon Tools Compiler Options";

  HWND frame = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, frame_proc, 0, 500, nullptr);
  ASSERT_NE(frame, 0u);
  g_frame_context = context;
  // associate_help ties the instance to the frame, as WinQueryHelpInstance confirms.
  associate_help(frame, *context, compile::compile_message_styles());
  EXPECT_EQ(WinQueryHelpInstance(frame), instance);
  driver_.on_message_box({8002, "", -1}, {MBID_OK, false, nullptr});
  // The driver raises a library-open error on the instance. The single box that results is 8002,
  // as a warning with OK only.
  driver_.help_error(instance, HMERR_OPEN_LIB_FILE);
  auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("id=8002"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("text=\"Help Manager error. Help is not available.\""), std::string::npos) << boxes[0];
  // Warning and OK, no Help button although an instance exists.
  EXPECT_NE(boxes[0].find("style=0x" + [] {
              char hex[16];
              // %lX gives uppercase hex without leading zeros, the form the log uses after
              // "style=0x".
              std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(MB_MOVEABLE | MB_ICONEXCLAMATION | MB_OK));
              return std::string(hex);
            }()),
            std::string::npos)
      << boxes[0];
  // The frame answers HM_QUERY_KEYS_HELP with the 151 that frame_proc passes, and
  // HM_HELPSUBITEM_NOT_FOUND with 0.
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(frame, HM_QUERY_KEYS_HELP, nullptr, nullptr)), 151);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(frame, HM_HELPSUBITEM_NOT_FOUND, nullptr, nullptr)), 0);

  // finish_call destroys the instance and frees the context (ASan checks it).
  g_frame_context = nullptr;
  // finish_call returns its second argument, including when the context is null.
  EXPECT_EQ(finish_call(context, 2), 2u);
  EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
  EXPECT_EQ(finish_call(nullptr, 8), 8u);

  // Without a help instance HM_ERROR shows nothing.
  message_context bare = {};
  bare.hab = hab_;
  bare.resource_module = module_;
  g_frame_context = &bare;
  driver_.help_error(instance, HMERR_OPEN_LIB_FILE);
  WinSendMsg(frame, HM_ERROR, MPFROMLONG(1), nullptr);
  EXPECT_EQ(driver_.log("msgbox").size(), 1u);
  g_frame_context = nullptr;
  WinDestroyWindow(frame);
  std::filesystem::remove_all(dir);
}
