// The screen's translations, checked against peers: glibc's iconv for code
// page 850, Xlib's keysym names for the keysym table; and the double-click
// decision on X event times.
#include <gtest/gtest.h>
#include <iconv.h>
// Xlib after GoogleTest: its macros (None, Bool) would break GoogleTest's headers.
#include <X11/Xlib.h>

#include <string>
#include <utility>
#include <vector>

#include "../../core/pm_internal.h"
#include "../keys.h"

namespace {

using namespace pm::x11;

uint32_t iconv_cp850(unsigned char c) {
  iconv_t cd = iconv_open("UTF-32LE", "CP850");
  if (cd == iconv_t(-1)) return 0xFFFFFFFF;
  char in[1] = {char(c)};
  unsigned char out[4] = {};
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t il = 1, ol = 4;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return 0xFFFFFFFF;
  return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
}

TEST(CodePage850, EveryByteMatchesIconvBothWays) {
  for (int b = 0; b < 256; ++b) {
    uint32_t u = iconv_cp850(static_cast<unsigned char>(b));
    ASSERT_NE(u, 0xFFFFFFFFu) << "iconv lacks CP850";
    EXPECT_EQ(unicode_of_cp850(static_cast<unsigned char>(b)), u) << "byte " << b;
    EXPECT_EQ(cp850_of_unicode(u), b) << "U+" << std::hex << u;
  }
  EXPECT_EQ(cp850_of_unicode(0x20AC), -1);  // the euro sign is not on the page
  EXPECT_EQ(cp850_of_unicode(0x4E00), -1);
}

TEST(CodePage850, TextLineEndsAndOutsideCharacters) {
  struct Case {
    std::string page, utf8;
  };
  const Case cases[] = {
      {"a\r\nb", "a\nb"},
      {"\x81\x9c\r\n", "\xC3\xBC\xC2\xA3\n"},  // u-umlaut, pound
      {"", ""},
      {"\r", "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_of_cp850_text(c.page), c.utf8);
    EXPECT_EQ(cp850_text_of_utf8(c.utf8), c.page);
  }
  // CRs before an LF belong to the line end, either way; a lone CR stays.
  EXPECT_EQ(cp850_text_of_utf8("a\r\nb"), "a\r\nb");
  EXPECT_EQ(cp850_text_of_utf8("a\r\r\nb\r"), "a\r\nb\r");
  EXPECT_EQ(cp850_text_of_utf8("a\rb"), "a\rb");
  EXPECT_EQ(utf8_of_cp850_text("a\r\r\nb\r"), "a\nb\r");
  EXPECT_EQ(utf8_of_cp850_text("a\rb\n"), "a\rb\n");
  EXPECT_EQ(cp850_text_of_utf8("\xE2\x82\xAC"), "?");     // euro: outside the page
  EXPECT_EQ(cp850_text_of_utf8("x\xC3"), "x?");           // cut short
  EXPECT_EQ(cp850_text_of_utf8("\xFF" "a"), "?a");        // not UTF-8
  EXPECT_EQ(cp850_text_of_utf8("\xF0\x9F\x98\x80"), "?");  // beyond the plane
  // Overlong forms are no characters: no CR or LF hides in them.
  EXPECT_EQ(cp850_text_of_utf8("a\xC0\x8D\nb"), "a??\r\nb");
  EXPECT_EQ(cp850_text_of_utf8("\xE0\x80\x8A"), "???");
  EXPECT_EQ(cp850_text_of_utf8("\xC3\xBC\xC2\xA3"), "\x81\x9c");
  // What another client offers comes back unchanged from the page: bare CRs,
  // control bytes, CR runs before line ends, overlong CRs.
  for (std::string x : {std::string("\r.\r\x1c\x1c.\r\r\r\xF4\xC0\x8D\n\r\r\r\xF4\n"), std::string("\r\r\n\r"),
                        std::string("\x01\r\x7f\r\r\n\n\r")}) {
    std::string page = cp850_text_of_utf8(x);
    EXPECT_EQ(cp850_text_of_utf8(utf8_of_cp850_text(page)), page);
  }
}

TEST(Keysyms, NamedKeysGiveTheirVirtualKeys) {
  struct Case {
    const char* name;
    USHORT vk;
  };
  const Case cases[] = {
      {"BackSpace", VK_BACKSPACE}, {"Tab", VK_TAB},          {"ISO_Left_Tab", VK_BACKTAB}, {"Return", VK_NEWLINE},
      {"KP_Enter", VK_ENTER},      {"Shift_L", VK_SHIFT},    {"Control_R", VK_CTRL},       {"Alt_L", VK_ALT},
      {"Escape", VK_ESC},          {"space", VK_SPACE},      {"Prior", VK_PAGEUP},         {"Next", VK_PAGEDOWN},
      {"Home", VK_HOME},           {"End", VK_END},          {"Left", VK_LEFT},            {"Up", VK_UP},
      {"Right", VK_RIGHT},         {"Down", VK_DOWN},        {"Insert", VK_INSERT},        {"Delete", VK_DELETE},
      {"F1", VK_F1},               {"F10", VK_F10},          {"F12", VK_F12},              {"Caps_Lock", VK_CAPSLOCK},
      {"Num_Lock", VK_NUMLOCK},    {"Scroll_Lock", VK_SCRLLOCK}, {"Pause", VK_PAUSE},      {"Print", VK_PRINTSCRN},
      {"a", 0},                    {"F13", 0},
  };
  for (const Case& c : cases) {
    KeySym sym = XStringToKeysym(c.name);
    ASSERT_NE(sym, KeySym(NoSymbol)) << c.name;
    EXPECT_EQ(vk_of_keysym(sym), c.vk) << c.name;
  }
}

TEST(Keysyms, CharactersTheyType) {
  struct Case {
    const char* name;
    uint32_t u;
  };
  const Case cases[] = {{"a", 'a'}, {"A", 'A'}, {"udiaeresis", 0xFC}, {"sterling", 0xA3}, {"KP_5", '5'},
                        {"U0430", 0x430}, {"F1", 0}, {"Shift_L", 0}};
  for (const Case& c : cases) EXPECT_EQ(unicode_of_keysym(XStringToKeysym(c.name)), c.u) << c.name;
}

TEST(DoubleClicks, SameButtonWithinTimeAndDistance) {
  // The system values in force: 500 ms, 4 by 4 pels.
  struct Press {
    int button;
    LONG x, y;
    ULONG time;
    bool dbl;
  };
  const std::vector<std::pair<const char*, std::vector<Press>>> cases = {
      {"within", {{1, 10, 10, 1000, false}, {1, 10, 10, 1500, true}}},
      {"too late", {{1, 10, 10, 1000, false}, {1, 10, 10, 1501, false}}},
      {"too far", {{1, 10, 10, 1000, false}, {1, 15, 10, 1100, false}}},
      {"at the edge", {{1, 10, 10, 1000, false}, {1, 14, 6, 1100, true}}},
      {"other button", {{1, 10, 10, 1000, false}, {2, 10, 10, 1100, false}}},
      {"third starts afresh", {{1, 10, 10, 1000, false}, {1, 10, 10, 1100, true}, {1, 10, 10, 1200, false}}},
      {"clock wraps", {{3, 0, 0, 0xFFFFFF00u, false}, {3, 0, 0, 0x10u, true}}},
  };
  for (const auto& [name, presses] : cases) {
    pm::DoubleClick d;
    for (const Press& p : presses) EXPECT_EQ(d.down(p.button, p.x, p.y, p.time), p.dbl) << name << " at " << p.time;
  }
}

}  // namespace
