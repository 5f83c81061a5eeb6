// The regular-expression engine and wildcards: compile errors by number,
// matching cases, bytes of 128 and above, long patterns, and a differential
// run against `LC_ALL=C grep -G` over generated patterns and subjects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "prolog/regexp.h"
#include "prolog/streams.h"
#include "run_helpers.h"

using namespace prolog;
using namespace prolog_test;

namespace {

// Sends the engine's error stream to a string for the test's duration.
class CapturedErrors {
 public:
  CapturedErrors() : saved_(EngineStreams::get().error) { EngineStreams::get().error = &text_; }
  ~CapturedErrors() { EngineStreams::get().error = saved_; }
  std::string text() const { return text_.text(); }

 private:
  OutStream* saved_;
  StringOutStream text_;
};

// Sends the process's standard error to a scratch file for the test's
// duration.
class CapturedStandardError {
 public:
  CapturedStandardError() : path_(scratch_path(".err")) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStandardError() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::filesystem::remove(path_);
  }
  std::string text() const {
    std::fflush(stderr);
    return read_file(path_);
  }

 private:
  std::filesystem::path path_;
  int saved_;
};

// The messages go to standard error, never to the engine's error stream
// (which a querying window shows).
int compile_error(const std::string& expression) {
  unsigned char program[kRegexpProgramBytes];
  CapturedErrors errors;
  CapturedStandardError standard;
  if (regexp_compile(expression.c_str(), program, program + sizeof program, 0)) return 0;
  EXPECT_EQ(standard.text(), "regexp: error(" + std::to_string(regexp_last_error()) + ")\n");
  EXPECT_EQ(errors.text(), "");
  return regexp_last_error();
}

TEST(Regexp, CompileErrorNumbers) {
  struct Case {
    std::string expression;
    int error;
  };
  const Case kCases[] = {
      {"", 41},
      {"\n", 41},
      {"a\\{256\\}", 11},
      {"a\\{255\\}", 0},
      {"a\\{x\\}", 16},
      {"a\\{\\}", 16},
      {"a\\{99999999999\\}", 11},
      {"\\(a\\)\\{2\\}", 16},  // a group cannot be repeated
      {"\\1", 25},
      {"\\(a\\1\\)", 25},
      {"\\(a\\)\\2", 25},
      {"a\\\n", 36},
      {"a\\", 36},  // a backslash that ends the expression
      {"\\(a", 0},  // a group left open is no error: it is never closed, so nothing refers to it
      {"a\\)", 42},
      {"\\(a\\(b\\)\\)", 42},
      {std::string(9, 'x') + "\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)", 0},
      {"\\(a\\)\\(b\\)\\(c\\)\\(d\\)\\(e\\)\\(f\\)\\(g\\)\\(h\\)\\(i\\)\\(j\\)", 43},
      {"a\\{1,2,3\\}", 44},
      {"a\\{1,2,\\}", 44},
      {"a\\{0,\\}\\{1\\}", 44},  // a second pair of counts
      {"a\\{1\\}\\{2\\}", 44},
      {"a\\{1,,\\}", 16},  // the second count is empty
      {"a\\{,2\\}", 16},
      {"a*\\{2\\}", 0},
      {"a\\{1,2x", 16},
      {"a\\{1,2\\x", 45},
      {"a\\{1", 16},
      {"a\\{3,2\\}", 46},
      {"[abc", 49},
      {"[a-", 49},
      {"[a\n]", 49},
      {std::string(2100, 'a'), 50},
      // A program fits when its items and its end code do: 2047 characters
      // (4094 bytes) and 240 sets (4080) do, 2048 and 241 do not.
      {std::string(2047, 'a'), 0},
      {std::string(2048, 'a'), 50},
      {std::string(2047, 'a') + "\\(", 50},
      {std::string(2046, 'a') + "\\(", 0},
      {std::string(2046, 'a') + "b\\{2\\}", 50},
      {std::string(2045, 'a') + "b\\{2\\}", 0},
      {[] {
         std::string s;
         for (int i = 0; i < 240; ++i) s += "[ab]";
         return s;
       }(),
       0},
      {[] {
         std::string s;
         for (int i = 0; i < 241; ++i) s += "[ab]";
         return s;
       }(),
       50},
      {std::string(300, '[') + "]", 0},  // "[" is a member
      {[] {
         std::string s;
         for (int i = 0; i < 250; ++i) s += "[ab]";
         return s;
       }(),
       50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression.substr(0, 60));
    EXPECT_EQ(compile_error(c.expression), c.error);
  }
}

TEST(Regexp, Matching) {
  struct Case {
    const char* expression;
    const char* text;
    int match;
  };
  const Case kCases[] = {
      {"^b", "abc", 0},
      {"b", "abc", 1},
      {"c$", "abc", 1},
      {"a$b", "a$b", 1},
      {"a^b", "a^b", 1},
      {"*a", "*a", 1},
      {"a\\{2\\}", "aaa", 1},
      {"^a\\{2\\}$", "aaa", 0},
      {"^a\\{2,\\}$", "aaaaa", 1},
      {"^a\\{2,3\\}b", "aaaab", 0},
      {"\\(ab\\)\\1", "abab", 1},
      {"\\(ab\\)\\1", "abba", 0},
      {"^\\(a*\\)b\\1$", "aabaa", 1},
      {"^\\(a*\\)b\\1$", "aaba", 0},
      {"^\\(\\)\\1*x", "x", 1},  // an empty group repeated does not loop
      {"^\\(\\)\\1\\{3,\\}x", "x", 1},
      {"[]a]*", "a]", 1},
      {"^[^a]*$", "bcd", 1},
      {"^[^a]*$", "bad", 0},
      {"^[a-c]*$", "abcab", 1},
      {"[a-]", "-", 1},
      {"^.*$", "", 1},
      {"x*", "", 1},
      {"a\\nb", "a\nb", 1},
      {"a\\.b", "axb", 0},
      {"a.b", "axb", 1},
  };
  CapturedStandardError errors;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.expression) + " on " + c.text);
    EXPECT_EQ(regexp_match_text(c.expression, c.text), c.match);
  }
}

// A set holds 7-bit codes: a text byte is tested by its low 7 bits, and a
// member of 128 or above stands for its low 7 bits too, never beyond the set.
TEST(Regexp, BytesOf128AndAbove) {
  CapturedStandardError errors;
  EXPECT_EQ(regexp_match_text("[a]", "\xe1"), 1);
  EXPECT_EQ(regexp_match_text("[\xe1]", "a"), 1);
  EXPECT_EQ(regexp_match_text("^[^\xe1]$", "a"), 0);
  EXPECT_EQ(regexp_match_text("\xe1", "\xe1"), 1);
  EXPECT_EQ(regexp_match_text("\xe1", "a"), 0);
  // Every byte as a member and as a range bound, and the end of the text
  // never taken as a member.
  std::string all = "[";
  for (int c = 1; c < 256; ++c)
    if (c != ']' && c != '\n' && c != '-' && c != '^') all += static_cast<char>(c);
  all += "]";
  EXPECT_EQ(regexp_match_text(all.c_str(), "\xff"), 1);
  EXPECT_EQ(regexp_match_text("^[\x01-\xff]*$", "any text \x81\xfe"), 1);
  EXPECT_EQ(regexp_match_text("^a[\x80-\xff]$", "a"), 0);
  EXPECT_EQ(regexp_match_text("^a[\x80-\xff]*$", "a"), 1);
  EXPECT_EQ(errors.text(), "");
}

TEST(Wildcard, ConversionAndLongPatterns) {
  struct Case {
    std::string pattern;
    std::string text;
    int result;  // 0: matches
  };
  const Case kCases[] = {
      {"*.c", "x.cpp", 0},
      {"*.c", "a.c.bak", 0},
      {"*.c", "ac", 1},
      {"a?c", "abc", 1},
      {"a?c", "a?c", 0},
      {"a\\b", "a\\b", 0},
      {"[xy]*.h", "y1.h", 0},
      {std::string(200, 'a') + "*", std::string(250, 'a'), 0},
      {std::string(200, '.') + "*", std::string(199, '.'), 1},
      {std::string(5000, '*'), "x", 1},  // longer than a program holds: no match
      // Nested repetitions that fail: quick, not exponential.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(300, 'a'), 1},
      {std::string(40, '*') + "b", std::string(300, 'a'), 1},
  };
  CapturedStandardError errors;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern.substr(0, 40));
    EXPECT_EQ(match_wildcard(c.pattern.c_str(), c.text.c_str()), c.result);
  }
}

// Generated basic expressions within the dialect both engines share: no
// alternation, no repeated groups, "^" only in front and "$" only at the end.
class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(std::uint64_t seed) : rng_(seed) {}
  std::string expression() {
    std::string e;
    if (pick(4) == 0) e += '^';
    int items = 1 + pick(4);
    bool group_closed = false;
    for (int i = 0; i < items; ++i) {
      if (!group_closed && pick(5) == 0) {
        e += "\\(" + atom_item() + atom_item() + "\\)";
        group_closed = true;
        if (pick(2) == 0) e += "\\1" + repeat();
        continue;
      }
      e += atom_item() + repeat();
    }
    if (pick(4) == 0) e += '$';
    return e;
  }
  std::string subject() {
    std::string s;
    int n = pick(7);
    for (int i = 0; i < n; ++i) s += "abcx-"[pick(5)];
    return s;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  std::string atom_item() {
    switch (pick(6)) {
      case 0:
        return ".";
      case 1: {
        static const char* kSets[] = {"[ab]", "[^a]", "[a-c]", "[]a]", "[a-]", "[^bx]", "[-c]"};
        return kSets[pick(7)];
      }
      default:
        return std::string(1, "abcx"[pick(4)]);
    }
  }
  std::string repeat() {
    switch (pick(7)) {
      case 0:
      case 1:
        return "*";
      case 2: {
        int low = pick(3);
        return "\\{" + std::to_string(low) + "\\}";
      }
      case 3: {
        int low = pick(3);
        return "\\{" + std::to_string(low) + "," + std::to_string(low + pick(3)) + "\\}";
      }
      case 4:
        return "\\{" + std::to_string(pick(3)) + ",\\}";
      default:
        return "";
    }
  }
  std::mt19937_64 rng_;
};

TEST(Regexp, AgreesWithGrep) {
  if (std::system("LC_ALL=C grep -G x /dev/null > /dev/null 2>&1; test $? -le 1") != 0)
    GTEST_SKIP() << "grep is not available";
  constexpr std::uint64_t kSeed = 20261212;
  constexpr int kExpressions = 150;
  ExpressionGenerator gen(kSeed);
  std::vector<std::string> subjects;
  std::set<std::string> unique;
  subjects.push_back("");
  for (int i = 0; i < 60; ++i)
    if (std::string s = gen.subject(); unique.insert(s).second) subjects.push_back(s);
  auto subject_file = scratch_path(".txt");
  std::string lines;
  for (const std::string& s : subjects) lines += s + "\n";
  write_file(subject_file, lines);

  CapturedStandardError errors;
  for (int i = 0; i < kExpressions; ++i) {
    std::string e = gen.expression();
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", expression " + e);
    RunResult grep = run_command("LC_ALL=C grep -n -G -e " + shell_quote(e) + " " + subject_file.string());
    ASSERT_LE(grep.exit_code, 1) << "grep refused the expression";
    std::set<std::size_t> grep_lines;
    std::istringstream in(grep.out);
    for (std::string line; std::getline(in, line);) grep_lines.insert(std::stoul(line.substr(0, line.find(':'))));
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      SCOPED_TRACE("subject '" + subjects[k] + "'");
      EXPECT_EQ(regexp_match_text(e.c_str(), subjects[k].c_str()), grep_lines.count(k + 1) ? 1 : 0);
    }
  }
  std::filesystem::remove(subject_file);
}

}  // namespace
