// The one escaped text form: what each byte becomes, that every byte comes
// back, and that readers take both hex cases and refuse what is not an escape.
#include <gtest/gtest.h>

#include <string>

#include "toolset/text_escape.h"

namespace {

TEST(TextEscape, EachByteHasOneSpelling) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain ~text!", "plain ~text!"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\t", "\\t"},
      {"\r", "\\x0d"},
      {std::string(1, '\0'), "\\x00"},
      {"\x1b", "\\x1b"},
      {"\x7f", "\\x7f"},
      {"\x80", "\\x80"},
      {"\xe9t\xc3\xa9", "\\xe9t\\xc3\\xa9"},
      {"\xff", "\\xff"},
      {"a \"b\"\n\tc\\", "a \\\"b\\\"\\n\\tc\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(toolset::escape_text(c.text), c.escaped);
  }
}

// Checked against the definition, byte by byte: a written text is printable
// ASCII without a bare quote, so it stays on its line between quotes.
TEST(TextEscape, EveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, char(b));
    std::string escaped = toolset::escape_text(one);
    SCOPED_TRACE(b);
    bool plain = b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
    EXPECT_EQ(escaped.size(), plain ? 1u : (b == '"' || b == '\\' || b == '\n' || b == '\t') ? 2u : 4u);
    for (char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << escaped;
    std::string back;
    ASSERT_TRUE(toolset::unescape_text(escaped, back));
    EXPECT_EQ(back, one);
    all += one;
  }
  std::string escaped = toolset::escape_text(all + all);
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '"') {
      EXPECT_TRUE(i > 0 && escaped[i - 1] == '\\');
    }
  }
  std::string back;
  ASSERT_TRUE(toolset::unescape_text(escaped, back));
  EXPECT_EQ(back, all + all);
}

TEST(TextEscape, ReadersTakeEitherHexCaseAndRefuseOthers) {
  struct Case {
    std::string escaped;
    bool ok;
    std::string text;  // when ok
    size_t bad_at;     // when not
  };
  const Case cases[] = {
      {"\\x0A\\x0a\\xE9\\xe9\\xFf", true, "\n\n\xe9\xe9\xff", 0},
      {"\\x7F", true, "\x7f", 0},
      {"a\\\"b\\\\", true, "a\"b\\", 0},
      {"", true, "", 0},
      {"ab\\", false, "", 2},
      {"\\x4", false, "", 0},
      {"x\\xg0", false, "", 1},
      {"x\\x0g", false, "", 1},
      {"\\q", false, "", 0},
      {"\\0", false, "", 0},
      {"ok\\r", false, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    std::string out;
    size_t bad_at = 99;
    EXPECT_EQ(toolset::unescape_text(c.escaped, out, &bad_at), c.ok);
    if (c.ok) EXPECT_EQ(out, c.text);
    else EXPECT_EQ(bad_at, c.bad_at);
  }
  // A failed step leaves the position where it was.
  size_t pos = 1;
  EXPECT_EQ(toolset::unescape_one("a\\x1", pos), -1);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(toolset::unescape_one("a\\x1F!", pos), 0x1F);
  EXPECT_EQ(pos, 5u);
}

}  // namespace
