// The DBCS routines: without lead bytes they must give the C library's
// results (checked over generated strings); with code page 932's lead bytes
// they keep double-byte characters whole.
#include <gtest/gtest.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"

using namespace support;

namespace {

const unsigned char kRanges932[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};

struct Dbcs932 : ::testing::Test {
  void SetUp() override { dbcs_set_ranges(kRanges932, sizeof kRanges932); }
  void TearDown() override { dbcs_set_ranges(nullptr, 0); }
};

// Strings over a small alphabet, so that searches and comparisons hit.
std::string random_text(std::mt19937& rng, size_t max_length) {
  static const char kAlphabet[] = "aAbB\\./;: zZ\x81\xE0\x7F";
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(length(rng), ' ');
  for (auto& c : s) c = kAlphabet[pick(rng)];
  return s;
}

int sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// strtol of a system whose long has 32 bits, from the host's.
long strtol32(const char* text, char** end, int base) {
  const long long value = std::strtoll(text, end, base);
  if (value > 0x7FFFFFFFLL) return 0x7FFFFFFFL;
  if (value < -0x80000000LL) return -0x80000000L;
  return static_cast<long>(value);
}

}  // namespace

TEST(DbcsSingleByte, InitWithoutCodePageIsInactive) {
  EXPECT_EQ(dbcs_init(), 0u);
  for (int b = 0; b < 256; ++b) ASSERT_EQ(dbcs_lead_table[b], 0);
}

TEST(DbcsSingleByte, MatchesTheCLibraryOverGeneratedStrings) {
  dbcs_set_ranges(nullptr, 0);
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::string a = random_text(rng, 12), b = random_text(rng, 4);
    SCOPED_TRACE(a + " | " + b);
    const char* s = a.c_str();
    const char* set = b.c_str();
    int ch = b.empty() ? 0 : static_cast<unsigned char>(b[0]);
    EXPECT_EQ(dbcs_strchr(s, ch), std::strchr(s, ch));
    EXPECT_EQ(dbcs_strrchr(s, ch), std::strrchr(s, ch));
    EXPECT_EQ(dbcs_memchr(s, ch, a.size()), std::memchr(s, ch, a.size()));
    EXPECT_EQ(dbcs_strstr(s, set), std::strstr(s, set));
    EXPECT_EQ(dbcs_strcspn(s, set), std::strcspn(s, set));
    EXPECT_EQ(dbcs_strpbrk(s, set), std::strpbrk(s, set));
    EXPECT_EQ(sign(dbcs_stricmp(s, set)), sign(strcasecmp(s, set)));
    for (size_t n : {size_t{0}, size_t{2}, size_t{20}})
      EXPECT_EQ(sign(dbcs_strnicmp(s, set, n)), sign(strncasecmp(s, set, n)));
    size_t common = std::min(a.size(), b.size());
    EXPECT_EQ(sign(dbcs_memicmp(s, set, common)), sign(strncasecmp(s, set, common)));

    std::string copy(a.size(), '\0');
    dbcs_memcpy(copy.data(), s, a.size());
    EXPECT_EQ(copy, a);
    std::string lower = a, upper = a, clower = a, cupper = a;
    dbcs_strlwr(lower.data());
    dbcs_strupr(upper.data());
    for (auto& c : clower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : cupper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, clower);
    EXPECT_EQ(upper, cupper);

    std::string t1 = a, t2 = a;
    std::vector<std::string> ours, theirs;
    for (char* t = dbcs_strtok(t1.data(), set); t; t = dbcs_strtok(nullptr, set)) ours.emplace_back(t);
    for (char* t = std::strtok(t2.data(), set); t; t = std::strtok(nullptr, set)) theirs.emplace_back(t);
    EXPECT_EQ(ours, theirs);
  }
  for (const char* text : {"  42x", "-17", "+9", "99999999999", "", "abc", "0x1F", " -2147483649"}) {
    for (int base : {10, 16}) {
      char *e1, *e2;
      EXPECT_EQ(dbcs_strtol(text, &e1, base), strtol32(text, &e2, base)) << text;
      EXPECT_EQ(e1, e2) << text;
    }
  }
}

// The C library's strtol of the 32-bit system: beyond the range of a long
// the value is LONG_MIN or LONG_MAX of 32 bits, with ERANGE.
TEST(DbcsSingleByte, StrtolKeepsToThirtyTwoBits) {
  dbcs_set_ranges(nullptr, 0);
  struct Case {
    const char* text;
    int base;
    long value;
    bool range;
  } cases[] = {
      {"2147483647", 10, 0x7FFFFFFFL, false},  {"2147483648", 10, 0x7FFFFFFFL, true},
      {"4294967297", 10, 0x7FFFFFFFL, true},   {"-2147483648", 10, -0x80000000L, false},
      {"-4294967297", 10, -0x80000000L, true}, {"0x100000000", 16, 0x7FFFFFFFL, true},
      {"99999999999999999999999", 10, 0x7FFFFFFFL, true},
  };
  for (const auto& c : cases) {
    errno = 0;
    char* end = nullptr;
    EXPECT_EQ(dbcs_strtol(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(errno == ERANGE, c.range) << c.text;
    EXPECT_EQ(*end, '\0') << c.text;
  }
}

TEST_F(Dbcs932, InitFromTheSystemSetting) {
  setenv("TOOLSET_CODEPAGE", "932", 1);
  EXPECT_EQ(dbcs_init(), 1u);
  unsetenv("TOOLSET_CODEPAGE");
  EXPECT_EQ(dbcs_lead_table[0x80], 0);
  EXPECT_EQ(dbcs_lead_table[0x81], 1);
  EXPECT_EQ(dbcs_lead_table[0x9F], 1);
  EXPECT_EQ(dbcs_lead_table[0xA0], 0);
  EXPECT_EQ(dbcs_lead_table[0xE0], 1);
  EXPECT_EQ(dbcs_lead_table[0xFC], 1);
  EXPECT_EQ(dbcs_lead_table[0xFD], 0);
}

TEST_F(Dbcs932, SearchesNeverMatchATrailByte) {
  // 0x95 0x5C is one character whose trail byte is a backslash.
  const char name[] = "a\\\x95\\b\x81\x2E";
  EXPECT_EQ(dbcs_strrchr(name, '\\'), name + 1);
  EXPECT_EQ(dbcs_strchr(name + 2, '\\'), nullptr);
  EXPECT_EQ(dbcs_strchr(name, '.'), nullptr);
  EXPECT_EQ(dbcs_memchr(name + 2, '\\', 4), nullptr);
  EXPECT_EQ(dbcs_strpbrk(name + 2, "\\."), nullptr);
  EXPECT_EQ(dbcs_strcspn(name + 2, "\\."), 5u);
  EXPECT_EQ(dbcs_strstr(name, "\\b"), nullptr);
  EXPECT_EQ(dbcs_strstr("", ""), nullptr);
  const char empty[] = "";
  EXPECT_EQ(dbcs_strchr(empty, 0), empty);
  // A lone lead byte before the NUL ends the walk; the last match before it.
  const char cut[] = "x.y.\x81";
  EXPECT_EQ(dbcs_strrchr(cut, '.'), cut + 3);
  // An empty set stops nothing: the string's length, a lone lead byte too.
  EXPECT_EQ(dbcs_strcspn(cut, ""), 5u);
  EXPECT_EQ(dbcs_strcspn("", ""), 0u);
}

// A character argument whose high byte is a lead byte is the double-byte
// character (high byte, low byte): only whole characters match it, never a
// single byte equal to its low half.
TEST_F(Dbcs932, WideCharacterArgumentsMatchWholeCharacters) {
  const char name[] = "a\\\x95\\b\x95\\c\x95";
  EXPECT_EQ(dbcs_strchr(name, 0x955C), name + 2);
  EXPECT_EQ(dbcs_strrchr(name, 0x955C), name + 5);
  EXPECT_EQ(dbcs_memchr(name, 0x955C, sizeof name - 1), name + 2);
  EXPECT_EQ(dbcs_strchr(name, 0x9541), nullptr);
  EXPECT_EQ(dbcs_strrchr("\\x", 0x955C), nullptr);
  // A high byte that is no lead byte: the low byte as a single character.
  EXPECT_EQ(dbcs_strchr(name, 0x125C), name + 1);
}

TEST_F(Dbcs932, SetRoutinesMatchWholeDoubleByteCharacters) {
  const char text[] = "ab\x81\x40" "cd\x82\x40" "ef";
  const char set[] = "\x82\x40";
  EXPECT_EQ(dbcs_strcspn(text, set), 6u);
  EXPECT_EQ(dbcs_strpbrk(text, set), text + 6);
  // Lead 0x81 and trail 0x41 are both in the maps, yet 0x81 0x41 is not in the set.
  EXPECT_EQ(dbcs_strcspn("\x81\x41z", "\x81\x40\x82\x41"), 3u);
  char tokens[] = "one\x81\x40two\x81\x40\x81\x40three";
  std::vector<std::string> got;
  for (char* t = dbcs_strtok(tokens, "\x81\x40"); t; t = dbcs_strtok(nullptr, "\x81\x40")) got.emplace_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  char last[] = "a;b\x95;c\x81";
  EXPECT_EQ(dbcs_strrpbrk(last, ";"), last + 1);
  EXPECT_EQ(std::string(last), "a;b\x95;c ");
}

TEST_F(Dbcs932, CopiesAndCaseKeepDoubleByteCharacters) {
  char out[4] = "###";
  dbcs_memcpy(out, "a\x81\x81", 3);
  EXPECT_EQ(std::string(out, 3), "a\x81\x81");  // 0x81 0x81 is one character
  dbcs_memcpy(out, "ab\x81", 3);
  EXPECT_EQ(std::string(out, 3), "ab ");
  char moved[] = "x\x95\x41y";
  dbcs_memmove(moved + 1, moved, 2);
  EXPECT_EQ(std::string(moved, 4), "xx y");
  char word[] = "Ab\x82\x41" "Cd\x81";
  dbcs_strlwr(word);
  EXPECT_EQ(std::string(word), "ab\x82\x41" "cd\x81");
  dbcs_strupr(word);
  EXPECT_EQ(std::string(word), "AB\x82\x41" "CD\x81");
  EXPECT_EQ(dbcs_stricmp("ABC", "abd"), -1);
  EXPECT_EQ(dbcs_stricmp("\x82\x41", "\x82\x61"), -1);  // trail bytes are not folded
  EXPECT_EQ(dbcs_memicmp("A\x82\x41", "a\x82\x41", 3), 0);
  EXPECT_EQ(dbcs_strnicmp("abc", "abd", 0), 0);
}

TEST_F(Dbcs932, StrtolReadsDecimalDigitsOnly) {
  struct Case {
    const char* text;
    int base;
    long value;
    size_t end;
  } cases[] = {
      {" \x81\x40 \x81\x40" "12", 10, 12, 8},
      {"1F", 16, 1, 1},
      {"12345678901", 10, 0x7FFFFFFF, 11},
      {"-2147483648", 10, -0x80000000L, 11},
      {"-9999999999", 10, -0x80000000L, 11},
      {"x", 10, 0, 0},
      {"+7", 10, 7, 2},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    EXPECT_EQ(dbcs_strtol(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
  }
}

TEST_F(Dbcs932, CheckAndPreviousCharacter) {
  char s[] = "ab\x81\x40\x81";
  uint32_t position = 0;
  EXPECT_EQ(dbcs_check_string(s, &position, 1), 0);
  EXPECT_EQ(position, 5u);
  EXPECT_EQ(std::string(s), "ab\x81\x40");
  EXPECT_EQ(dbcs_check_string(s, &position, 1), 1);
  char buffer[] = {'a', '\x81', '\0', 'b'};
  EXPECT_EQ(dbcs_check_buffer(buffer, 4, &position, 0), 0);
  EXPECT_EQ(position, 2u);
  const char text[] = "a\x81\x5C" "b";
  EXPECT_EQ(dbcs_prev_char(text, text + 3), text + 1);
  EXPECT_EQ(dbcs_prev_char(text, text + 4), text + 3);
  EXPECT_EQ(dbcs_prev_char(text, text), text);
}

namespace {

// The searches, copies and checks as the routines' rules say, for code page
// 932: a string is walked by characters; a lead byte with a byte behind it
// is one character with it; a lead byte before the NUL is a cut character,
// which ends every walk.
bool lead932(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

struct Walked {
  std::vector<size_t> starts;  // where each whole character starts
  std::vector<bool> pair;      // whether it has two bytes
  size_t end;                  // the end of the walk: the length, or a cut character
};

Walked walk(const std::string& s) {
  Walked w{{}, {}, s.size()};
  for (size_t i = 0; i < s.size();) {
    const bool lead = lead932(static_cast<unsigned char>(s[i]));
    if (lead && i + 1 == s.size()) {
      w.end = i;
      break;
    }
    w.starts.push_back(i);
    w.pair.push_back(lead);
    i += lead ? 2 : 1;
  }
  return w;
}

long model_strchr(const std::string& s, char c, bool last) {
  const Walked w = walk(s);
  long found = -1;
  for (size_t k = 0; k < w.starts.size(); ++k)
    if (!w.pair[k] && s[w.starts[k]] == c) {
      found = static_cast<long>(w.starts[k]);
      if (!last) break;
    }
  return found;
}

// The position of the first character of s in set (by whole characters),
// or -1; where the walk stops at a cut character, no match.
long model_first_in_set(const std::string& s, const std::string& set) {
  const Walked sw = walk(set);
  std::vector<std::string> members;
  for (size_t k = 0; k < sw.starts.size(); ++k) members.push_back(set.substr(sw.starts[k], sw.pair[k] ? 2 : 1));
  const Walked w = walk(s);
  for (size_t k = 0; k < w.starts.size(); ++k) {
    const std::string c = s.substr(w.starts[k], w.pair[k] ? 2 : 1);
    for (const std::string& m : members)
      if (m == c) return static_cast<long>(w.starts[k]);
  }
  return -1;
}

}  // namespace

// Every string of up to four bytes over single bytes, a backslash, a trail
// byte that is also a character of its own, and two lead bytes, against the
// rules: searches, set searches with every set of up to two bytes, copies of
// every length and the string check.
TEST_F(Dbcs932, EveryShortStringFollowsTheRules) {
  std::vector<std::string> strings = {""};
  for (size_t i = 0; i < strings.size(); ++i)
    if (strings[i].size() < 4)
      for (char c : {'a', '\\', '\x40', '\x81', '\xE0'}) strings.push_back(strings[i] + c);
  std::vector<std::string> sets;
  for (const std::string& s : strings)
    if (!s.empty() && s.size() <= 2) sets.push_back(s);
  size_t cases = 0;
  for (const std::string& s : strings) {
    SCOPED_TRACE(testing::PrintToString(s));
    for (char c : {'a', '\\', '\x40'}) {
      const char* first = dbcs_strchr(s.c_str(), c);
      const char* last = dbcs_strrchr(s.c_str(), c);
      EXPECT_EQ(first == nullptr ? -1 : first - s.c_str(), model_strchr(s, c, false)) << "strchr " << int(c);
      EXPECT_EQ(last == nullptr ? -1 : last - s.c_str(), model_strchr(s, c, true)) << "strrchr " << int(c);
      cases += 2;
    }
    for (const std::string& set : sets) {
      const long model = model_first_in_set(s, set);
      const char* found = dbcs_strpbrk(s.c_str(), set.c_str());
      EXPECT_EQ(found == nullptr ? -1 : found - s.c_str(), model) << "strpbrk " << testing::PrintToString(set);
      // The run before the first match; without one, up to the walk's end
      // (the NUL, or a cut character, which no set of whole characters holds).
      const size_t run = dbcs_strcspn(s.c_str(), set.c_str());
      const size_t model_run = model >= 0 ? static_cast<size_t>(model) : walk(s).end;
      EXPECT_TRUE(run == model_run || (model < 0 && run == s.size()))
          << "strcspn " << testing::PrintToString(set) << ": " << run << ", model " << model_run;
      cases += 2;
    }
    for (size_t length = 0; length <= s.size(); ++length) {
      std::string copy(length, '\0');
      dbcs_memcpy(copy.data(), s.data(), length);
      std::string model = s.substr(0, length);
      if (length > 0 && lead932(static_cast<unsigned char>(model.back()))) {
        const Walked w = walk(model);
        if (w.end + 1 == length) model.back() = ' ';
      }
      EXPECT_EQ(copy, model) << "memcpy " << length;
      ++cases;
    }
    uint32_t position = 0;
    std::string checked = s;
    const Walked w = walk(s);
    EXPECT_EQ(dbcs_check_string(checked.data(), &position, 0), w.end < s.size() ? 0 : 1) << "check_string";
    ++cases;
  }
  std::printf("double-byte routines: %zu strings, %zu cases\n", strings.size(), cases);
}
