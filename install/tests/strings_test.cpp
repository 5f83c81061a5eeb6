// The double-byte-aware string routines, in both character modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "install/install.h"

namespace {

// Switches the lead-byte table to a code page for one test.
class CodePage {
 public:
  // A null code page unsets TOOLSET_CODEPAGE for single-byte mode; the table is rebuilt at once so
  // the next call sees the change.
  explicit CodePage(const char* cp) {
    if (cp)
      setenv("TOOLSET_CODEPAGE", cp, 1);
    else
      unsetenv("TOOLSET_CODEPAGE");
    install::init_dbcs_table();
  }
  // Returns to single-byte mode, so each case and each test starts without lead bytes.
  ~CodePage() {
    unsetenv("TOOLSET_CODEPAGE");
    install::init_dbcs_table();
  }
};

TEST(InstStrings, LeadByteTableFollowsTheCodePage) {
  {
    // The inner scope ends the single-byte page before code page 932 is set.
    CodePage sbcs(nullptr);
    EXPECT_EQ(install::dbcs_on, 0u);
    EXPECT_EQ(install::dbcs_table[0x81], 0);
  }
  CodePage dbcs("932");
  EXPECT_EQ(install::dbcs_on, 1u);
  // Both ends of the two lead-byte ranges of 932 are marked; their neighbours and the backslash
  // are not.
  for (int c : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_EQ(install::dbcs_table[c], 1) << c;
  for (int c : {0x80, 0xA0, 0xDF, 0xFD, 0x5C}) EXPECT_EQ(install::dbcs_table[c], 0) << c;
}

TEST(InstStrings, TrimAndStripInBothModes) {
  struct Case {
    const char* cp;
    std::string in, trimmed, stripped;
  };
  // Trim drops blanks at both ends and returns the new length; strip also drops separators. In
  // 932, 0x81 0x40 is one blank character, and 0x83 0x5C is one character, so only single-byte
  // mode strips its 0x5C and leaves 0x83.
  const Case cases[] = {
      {nullptr, "  NAME  ", "NAME", "NAME"},
      {"932", "  NAME  ", "NAME", "NAME"},
      {nullptr, "   ", "", ""},
      {nullptr, "\\\\//", "\\\\//", ""},
      {nullptr, " \\dir\\sub\\ ", "\\dir\\sub\\", "dir\\sub"},
      {"932", "\x81\x40NAME\x81\x40", "NAME", "NAME"},
      // Without lead bytes the pair is two ordinary bytes.
      {nullptr, "\x81\x40NAME", "\x81\x40NAME", "\x81\x40NAME"},
      // A trail byte equal to "\" belongs to its character and is not stripped.
      {"932", "\\dir\x83\x5C\\", "\\dir\x83\x5C\\", "dir\x83\x5C"},
      {nullptr, "\\dir\x83\x5C\\", "\\dir\x83\x5C\\", "dir\x83"},
  };
  for (const Case& c : cases) {
    CodePage page(c.cp);
    std::string t = c.in, s = c.in;
    EXPECT_EQ(install::inst_trim(t.data()), c.trimmed.size()) << c.in;
    EXPECT_EQ(std::string(t.c_str()), c.trimmed) << c.in;
    install::strip_path_separators(s.data());
    EXPECT_EQ(std::string(s.c_str()), c.stripped) << c.in;
  }
}

TEST(InstStrings, CopiesNeverSplitACharacter) {
  CodePage page("932");
  char out[4] = "xxx";
  // Three bytes would end on lead byte 0x81 with its trail outside the count, so the third byte is
  // written as a blank.
  install::inst_memcpy(out, "AB\x81\x40", 3);
  EXPECT_EQ(std::string(out, 3), "AB ");
  install::inst_memcpy(out, "\x81\x40Z", 3);
  EXPECT_EQ(std::string(out, 3), "\x81\x40Z");
  char overlap[] = "A\x82\xA0" "BC";
  // The three source bytes end on a whole character and move as they stand; in the next move the
  // fourth byte is a lone lead byte and becomes a blank.
  install::inst_memmove(overlap + 1, overlap, 3);
  EXPECT_EQ(std::string(overlap, 5), "AA\x82\xA0" "C");
  char overlap2[] = "ABC\x82\xA0";
  install::inst_memmove(overlap2 + 1, overlap2, 4);
  EXPECT_EQ(std::string(overlap2, 5), "AABC ");
}

TEST(InstStrings, SearchesMatchWholeCharacters) {
  CodePage page("932");
  // Bytes: A, backslash, B, the pair 0x83 0x5C, C; the separate literal keeps C out of the hex
  // escape.
  const std::string s = "A\\B\x83\x5C" "C";
  EXPECT_EQ(install::inst_strrchr(s.c_str(), '\\'), s.c_str() + 1) << "a trail byte is no match";
  // 0x835C names the pair 0x83 0x5C, found at its lead byte.
  EXPECT_EQ(install::inst_strrchr(s.c_str(), 0x835C), s.c_str() + 3);
  EXPECT_EQ(install::inst_strrchr(s.c_str(), 0), s.c_str() + s.size());
  EXPECT_EQ(install::inst_memchr(s.data(), 0x5C, s.size()), s.data() + 1);
  // From B for four bytes the only 0x5C is a trail byte, so nothing matches.
  EXPECT_EQ(install::inst_memchr(s.data() + 2, 0x5C, 4), nullptr);
  EXPECT_EQ(install::inst_memchr("AB\x83", 'Z', 3), nullptr) << "a character reaching past the end ends the search";
  CodePage single(nullptr);
  EXPECT_EQ(install::inst_strrchr(s.c_str(), '\\'), s.c_str() + 4);
}

TEST(InstStrings, CaseAndComparisons) {
  struct Case {
    const char* cp;
    std::string a, b;
    size_t n;
    int icmp, nicmp;
  };
  // Results are -1, 0 or 1; a count of 0 compares nothing and gives 0 even for unequal strings.
  const Case cases[] = {
      {nullptr, "path", "PATH", 4, 0, 0},
      {nullptr, "path", "PATI", 3, -1, 0},
      {nullptr, "b", "A", 1, 1, 1},
      {nullptr, "abc", "ab", 0, 1, 0},
      // Double-byte characters are compared as they stand, never case-mapped:
      // 0x82 0x61 and 0x82 0x41 differ although 'a' and 'A' are one letter.
      {"932", "\x82" "a", "\x82" "A", 2, 1, 1},
      {nullptr, "\x82" "a", "\x82" "A", 2, 0, 0},
  };
  for (const Case& c : cases) {
    CodePage page(c.cp);
    EXPECT_EQ(install::inst_stricmp(c.a.c_str(), c.b.c_str()), c.icmp) << c.a << " " << c.b;
    EXPECT_EQ(install::inst_strnicmp(c.a.c_str(), c.b.c_str(), c.n), c.nicmp) << c.a << " " << c.b;
  }
  CodePage page("932");
  EXPECT_EQ(install::inst_memicmp("a\0b", "A\0c", 3), -1) << "a NUL does not end the comparison";
  char s[] = "ab\x82" "acd\x83";
  // Only single-byte letters are raised: the pair 0x82 0x61 stays, and so does the final lone
  // 0x83.
  install::inst_strupr(s);
  EXPECT_EQ(std::string(s), "AB\x82" "aCD\x83");
  size_t pos = 0;
  // With true, the lead byte left without a trail at the end is cut off and the call returns 0
  // with pos at 7; the cut string then checks as 1.
  EXPECT_EQ(install::inst_check_string(s, &pos, true), 0);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(std::string(s), "AB\x82" "aCD");
  EXPECT_EQ(install::inst_check_string(s, &pos, true), 1);
}

}  // namespace
