// The entry field: the limit against typing and set text, selection, read-only,
// insert mode, cut and paste, and the notifications.
#include <algorithm>

#include "control_test_util.h"

namespace pmtest {
namespace {

class EntryFieldTest : public ControlTest {
 protected:
  HWND field(const char* initial = "", USHORT limit = 0, ULONG style = 0) {
    ENTRYFDATA efd{sizeof(ENTRYFDATA), limit, 0, 0};
    HWND ef = make(WC_ENTRYFIELD, style, 20, initial, limit ? &efd : nullptr, 200, 20);
    WinSetFocus(HWND_DESKTOP, ef);
    driver_.wait_idle();
    clear_received();
    return ef;
  }
  void type(const std::string& s) {
    driver_.type(s);
    driver_.wait_idle();
  }
};

TEST_F(EntryFieldTest, TypingPastTheLimitIsRefused) {
  HWND ef = field();
  send(ef, EM_SETTEXTLIMIT, MPFROMSHORT(3));
  type("abcd");  // 4 characters cannot be typed into 3
  EXPECT_EQ(text(ef), "abc");
  EXPECT_EQ(codes(), (std::vector<USHORT>{EN_CHANGE, EN_CHANGE, EN_CHANGE, EN_OVERFLOW}));
}

TEST_F(EntryFieldTest, SetTextIsCutAtTheLimitAndNotifies) {
  HWND ef = field("", 5);
  EXPECT_TRUE(WinSetWindowText(ef, "123456789"));
  EXPECT_EQ(text(ef), "12345");
  EXPECT_EQ(codes(), (std::vector<USHORT>{EN_CHANGE}));
  EXPECT_TRUE(send(ef, EM_QUERYCHANGED));
  EXPECT_FALSE(send(ef, EM_QUERYCHANGED));
  // Lowering the limit cuts what is there.
  send(ef, EM_SETTEXTLIMIT, MPFROMSHORT(2));
  EXPECT_EQ(text(ef), "12");
  EXPECT_EQ(WinQueryWindowTextLength(ef), 2);
  // The default limit is 32 characters.
  HWND plain = field(std::string(40, 'x').c_str());
  EXPECT_EQ(text(plain).size(), 32u);
}

TEST_F(EntryFieldTest, SelectionTypingAndEditingKeys) {
  HWND ef = field("hello world");
  EXPECT_TRUE(send(ef, EM_SETSEL, MPFROM2SHORT(0, 5)));
  EXPECT_EQ(ULONG(send(ef, EM_QUERYSEL)), LONGFROMMP(MPFROM2SHORT(0, 5)));
  type("J");  // replaces the selection
  EXPECT_EQ(text(ef), "J world");
  driver_.key(VK_END);
  driver_.key(VK_BACKSPACE);
  driver_.key(VK_HOME);
  driver_.key(VK_DELETE);
  driver_.wait_idle();
  EXPECT_EQ(text(ef), " worl");
  // Selection past the end is clamped.
  send(ef, EM_SETSEL, MPFROM2SHORT(2, 99));
  EXPECT_EQ(ULONG(send(ef, EM_QUERYSEL)), LONGFROMMP(MPFROM2SHORT(2, 5)));
}

TEST_F(EntryFieldTest, InsertModeIsTheSystemValue) {
  HWND ef = field("abc");
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  EXPECT_TRUE(send(ef, EM_SETINSERTMODE, MPFROMSHORT(FALSE)));  // returns the old mode
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), 0);
  type("X");  // overtype at the cursor (0)
  EXPECT_EQ(text(ef), "Xbc");
  driver_.key(VK_INSERT);
  driver_.wait_idle();
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_INSERTMODE), 1);
  type("Y");
  EXPECT_EQ(text(ef), "XYbc");
  EXPECT_TRUE(send(ef, EM_SETINSERTMODE, MPFROMSHORT(TRUE)));
}

TEST_F(EntryFieldTest, ReadOnlyRefusesEdits) {
  HWND ef = field("fixed", 0, ES_READONLY);
  EXPECT_TRUE(send(ef, EM_QUERYREADONLY));
  type("zz");
  EXPECT_EQ(text(ef), "fixed");
  EXPECT_TRUE(send(ef, EM_SETREADONLY, MPFROMSHORT(FALSE)));
  EXPECT_FALSE(WinQueryWindowULong(ef, QWL_STYLE) & ES_READONLY);
  type("z");
  EXPECT_EQ(text(ef), "zfixed");
}

TEST_F(EntryFieldTest, CutCopyPasteThroughTheClipboard) {
  HWND ef = field("one two", 10);
  send(ef, EM_SETSEL, MPFROM2SHORT(0, 4));
  EXPECT_TRUE(send(ef, EM_CUT));
  EXPECT_EQ(driver_.clipboard_text(), "one ");
  EXPECT_EQ(text(ef), "two");
  driver_.set_clipboard_text("ab\r\ncd");
  send(ef, EM_SETSEL, MPFROM2SHORT(3, 3));
  EXPECT_TRUE(send(ef, EM_PASTE));  // one line only
  EXPECT_EQ(text(ef), "twoab");
  driver_.set_clipboard_text("0123456789");
  EXPECT_FALSE(send(ef, EM_PASTE));  // over the limit
  EXPECT_EQ(text(ef), "twoab");
  send(ef, EM_SETSEL, MPFROM2SHORT(0, 3));
  EXPECT_TRUE(send(ef, EM_COPY));
  EXPECT_EQ(driver_.clipboard_text(), "two");
  driver_.clear_clipboard();
  EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, nullptr));
  EXPECT_FALSE(send(ef, EM_PASTE));
}

TEST_F(EntryFieldTest, FocusNotifications) {
  HWND ef = field();
  HWND other = make(WC_ENTRYFIELD, 0, 21);
  WinSetFocus(HWND_DESKTOP, other);
  WinSetFocus(HWND_DESKTOP, ef);
  EXPECT_EQ(notes(), (std::vector<std::pair<USHORT, USHORT>>{
                         {20, EN_KILLFOCUS}, {21, EN_SETFOCUS}, {21, EN_KILLFOCUS}, {20, EN_SETFOCUS}}));
}


// A field 80 pixels wide shows 10 characters of the system font.
TEST_F(EntryFieldTest, FirstCharacterScrollsAndFollowsTheCursor) {
  ENTRYFDATA efd{sizeof(ENTRYFDATA), 40, 0, 0};
  HWND ef = make(WC_ENTRYFIELD, ES_AUTOSCROLL, 21, "", &efd, 80, 20);
  WinSetFocus(HWND_DESKTOP, ef);
  driver_.wait_idle();
  clear_received();
  type("0123456789");  // fits: no scrolling
  EXPECT_EQ(send(ef, EM_QUERYFIRSTCHAR), 0);
  std::vector<USHORT> typed = codes();
  EXPECT_EQ(std::count(typed.begin(), typed.end(), EN_SCROLL), 0);
  clear_received();
  type("ab");  // the cursor passes the right edge: the text scrolls with it
  EXPECT_EQ(send(ef, EM_QUERYFIRSTCHAR), 2);
  EXPECT_EQ(codes(), (std::vector<USHORT>{EN_CHANGE, EN_SCROLL, EN_CHANGE, EN_SCROLL}));
  clear_received();
  driver_.key(VK_HOME);  // back to the start
  driver_.wait_idle();
  EXPECT_EQ(send(ef, EM_QUERYFIRSTCHAR), 0);
  EXPECT_EQ(codes(), (std::vector<USHORT>{EN_SCROLL}));
  // EM_SETFIRSTCHAR: within the text, EN_SCROLL when it moves; past the end refused.
  clear_received();
  struct Row {
    SHORT ich;
    LONG result;
    LONG first;
    bool scrolled;
  } rows[] = {{5, TRUE, 5, true}, {5, TRUE, 5, false}, {12, TRUE, 12, true}, {13, FALSE, 12, false},
              {-1, FALSE, 12, false}, {0, TRUE, 0, true}};
  for (const Row& r : rows) {
    clear_received();
    EXPECT_EQ(send(ef, EM_SETFIRSTCHAR, MPFROMSHORT(r.ich)), r.result) << r.ich;
    EXPECT_EQ(send(ef, EM_QUERYFIRSTCHAR), r.first) << r.ich;
    EXPECT_EQ(codes() == std::vector<USHORT>{EN_SCROLL}, r.scrolled) << r.ich;
  }
  // Shorter text set from outside starts at the beginning again.
  send(ef, EM_SETFIRSTCHAR, MPFROMSHORT(8));
  WinSetWindowText(ef, "xy");
  EXPECT_EQ(send(ef, EM_QUERYFIRSTCHAR), 0);
}

}  // namespace
}  // namespace pmtest
