// The directory entry fields' subclass: a double-byte character cut at the
// end of the text is removed when the field is left or Enter is pressed, and
// whole characters (whose trail byte may look like a lead byte, "\" or a
// blank) are never split.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "install/install.h"
#include "os2/pm_win.h"
#include "pm_testkit.h"

namespace {

// Code page 932's lead bytes are 0x81-0x9F and 0xE0-0xFC (the platform's
// country information gives them); without TOOLSET_CODEPAGE there are none.
class CodePage {
 public:
  // The table is rebuilt only after the variable is set or removed, so each case starts from its
  // own code page and not the previous case's.
  explicit CodePage(const char* cp) {
    if (cp)
      setenv("TOOLSET_CODEPAGE", cp, 1);
    else
      unsetenv("TOOLSET_CODEPAGE");
    install::init_dbcs_table();
  }
  // Puts back the state with no code page, so later tests see no lead bytes.
  ~CodePage() {
    unsetenv("TOOLSET_CODEPAGE");
    install::init_dbcs_table();
  }
};

enum class Event { lose_focus, gain_focus, enter_down, newline_down, enter_up, letter };

// Focus changes arrive as WM_SETFOCUS with the gained-or-lost flag in mp2; keys arrive as WM_CHAR
// with flags in mp1 and the character or virtual key in mp2.
void deliver(HWND field, Event e) {
  auto key = [&](USHORT flags, USHORT ch, USHORT vkey) {
    WinSendMsg(field, WM_CHAR, MPFROM2SHORT(flags, 0x1C01), MPFROM2SHORT(ch, vkey));
  };
  switch (e) {
    case Event::lose_focus: WinSendMsg(field, WM_SETFOCUS, MPFROMHWND(HWND_DESKTOP), MPFROMSHORT(FALSE)); break;
    case Event::gain_focus: WinSendMsg(field, WM_SETFOCUS, MPFROMHWND(HWND_DESKTOP), MPFROMSHORT(TRUE)); break;
    case Event::enter_down: key(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_ENTER); break;
    case Event::newline_down: key(KC_VIRTUALKEY | KC_SCANCODE, 0, VK_NEWLINE); break;
    // Same key as enter_down but marked KC_KEYUP; the test expects it to leave the text alone.
    case Event::enter_up: key(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP, 0, VK_ENTER); break;
    case Event::letter: key(KC_CHAR, 'x', 0); break;
  }
}

// The zeroed buffer keeps the result NUL-terminated; longer text would be cut to fit, which the
// short cases here never reach.
std::string text_of(HWND field) {
  char buf[400] = {};
  WinQueryWindowText(field, sizeof buf, buf);
  return buf;
}

struct entry_case {
  const char* name;
  const char* cp;
  std::string before;
  Event event;
  std::string after;
};

TEST(EntrySubclass, CutDoubleByteCharactersAreRemovedAndWholeOnesKept) {
  // Trace of "after a lead-lead pair": 0x81 is a lead byte, so the next 0x81 is its trail byte and
  // the pair is whole. The third 0x81 starts a character with no trail byte, so it is removed,
  // leaving "A\x81\x81".
  const entry_case cases[] = {
      {"cut lead byte, field left", "932", "ZEQ\x82", Event::lose_focus, "ZEQ"},
      {"cut lead byte, Enter", "932", "ZEQ\xE0", Event::enter_down, "ZEQ"},
      {"cut lead byte, Newline", "932", "ZEQ\xFC", Event::newline_down, "ZEQ"},
      {"whole character kept", "932", "ZEQ\x82\xA0", Event::lose_focus, "ZEQ\x82\xA0"},
      {"trail byte equal to a lead byte", "932", "A\x81\x81", Event::lose_focus, "A\x81\x81"},
      {"after a lead-lead pair", "932", "A\x81\x81\x81", Event::lose_focus, "A\x81\x81"},
      {"trail byte is a backslash", "932", "\x95\\\x9F", Event::lose_focus, "\x95\\"},
      {"double-byte blank then cut", "932", "\x81\x40\x81", Event::enter_down, "\x81\x40"},
      {"only a lead byte", "932", "\x88", Event::lose_focus, ""},
      {"gaining the focus changes nothing", "932", "ZEQ\x82", Event::gain_focus, "ZEQ\x82"},
      {"key up changes nothing", "932", "ZEQ\x82", Event::enter_up, "ZEQ\x82"},
      {"a typed letter is only passed on", "932", "ZEQ\x82", Event::letter, "ZEQ\x82x"},
      {"0xA0-0xDF are single bytes", "932", "ZEQ\xA5", Event::lose_focus, "ZEQ\xA5"},
      {"single-byte code page", nullptr, "ZEQ\x82", Event::lose_focus, "ZEQ\x82"},
  };
  pmtest::Driver driver;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code page lives for one iteration; its destructor also runs when an ASSERT leaves the
    // test early.
    CodePage cp(c.cp);
    HWND owner = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", WS_VISIBLE, 0, 0, 300, 100, 0, HWND_TOP, 1, nullptr,
                                 nullptr);
    HWND field = WinCreateWindow(owner, WC_ENTRYFIELD, "", WS_VISIBLE, 10, 10, 200, 20, owner, HWND_TOP, 20, nullptr,
                                 nullptr);
    ASSERT_NE(field, 0u);
    // The field is found through its owner and item id 20, which is why it is created as a child
    // of `owner` with that id.
    ASSERT_TRUE(install::subclass_entry(owner, 20));
    ASSERT_TRUE(install::subclass_entry(owner, 20)) << "a second install is a no-op";
    EXPECT_FALSE(install::subclass_entry(owner, 21)) << "no such item";
    WinSetWindowText(field, c.before.c_str());
    // Putting the caret at the end makes the typed letter append rather than insert.
    WinSendMsg(field, EM_SETSEL, MPFROM2SHORT(c.before.size(), c.before.size()), nullptr);
    deliver(field, c.event);
    EXPECT_EQ(text_of(field), c.after);
    // Destroying the owner also destroys its child field, so each case starts with a fresh window.
    WinDestroyWindow(owner);
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  EXPECT_TRUE(driver.failures().empty());
}

}  // namespace
