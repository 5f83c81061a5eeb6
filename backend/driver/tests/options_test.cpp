// The command line: the option table, values, stream names and F, and every
// error (message 35 at severity 16, exit code 16).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/common.h"
#include "kq/kq.h"

namespace {

// A writable argv: options are upper-cased in place.
struct command_line {
  explicit command_line(std::vector<std::string> words) : texts(std::move(words)) {
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

void parse(std::vector<std::string> words) {
  reset_backend_state();
  command_line line(std::move(words));
  parse_command_line(line.argc(), line.argv());
}

TEST(CommandLine, OptionsAndValues) {
  parse({"kq", "-o", "x.obj", "(i", "2", "/m", "a", "b", "c"});
  EXPECT_EQ(option_index[OPT_O], 1);
  EXPECT_STREQ(object_name, "x.obj");
  EXPECT_EQ(option_index[OPT_I], 3);
  EXPECT_EQ(level, 2);
  EXPECT_EQ(option_index[OPT_M], 5);
  EXPECT_TRUE(shared_streams);
  EXPECT_STREQ(stream_names[0], "a");
  EXPECT_STREQ(stream_names[1], "b");
  EXPECT_STREQ(stream_names[2], "c");
  EXPECT_FALSE(option_given(OPT_A));
  EXPECT_FALSE(option_given(OPT_F));

  parse({"kq", "-?", "-P", "-r", "/t", "a", "b", "c"});
  EXPECT_TRUE(option_given(OPT_QUERY) && option_given(OPT_P) && option_given(OPT_R) &&
              option_given(OPT_T));
}

TEST(CommandLine, LevelTakesOnlyTheDigitsZeroToThree) {
  struct { const char* value; int level; } cases[] = {{"0", 0}, {"2", 2}, {"3x", 3}, {"7", 3}, {"x", 3}, {"", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    parse({"kq", "-I", c.value, "a", "b", "c"});
    EXPECT_EQ(level, c.level);
  }
}

TEST(CommandLine, BaseNameAndStreamNames) {
  // Three positional names win over F.
  parse({"kq", "-f", "base", "a", "b", "c"});
  EXPECT_STREQ(stream_names[0], "a");
  EXPECT_STREQ(stream_names[2], "c");
  // Fewer names with F: the base name with the three suffixes, the names dropped.
  parse({"kq", "x", "-F", "B"});
  EXPECT_STREQ(stream_names[0], "B.wh");
  EXPECT_STREQ(stream_names[1], "B.wi");
  EXPECT_STREQ(stream_names[2], "B.w");
  // D ends the command line: names after it do not count.
  parse({"kq", "-F", "B", "-d", "a", "b", "c", "-zz"});
  EXPECT_STREQ(stream_names[0], "B.wh");
  EXPECT_TRUE(option_given(OPT_D));
  // Stream names are cut to 127 characters, the base name to 123.
  std::string long_name(300, 'n');
  parse({"kq", long_name, "b", "c"});
  EXPECT_EQ(std::strlen(stream_names[0]), 127u);
  parse({"kq", "-F", long_name});
  EXPECT_EQ(std::string(stream_names[0]), std::string(123, 'n') + ".wh");
  EXPECT_EQ(std::string(stream_names[2]), std::string(123, 'n') + ".w");
}

TEST(CommandLine, SourceAndMessageFileNames) {
  parse({"kq", "-s", "dir.x/file.c", "a", "b", "c"});
  EXPECT_STREQ(source_name, "dir.x/file.c");
  EXPECT_STREQ(source_base, "dir.x/file");
  EXPECT_EQ(source_base_length, 10);
  EXPECT_STREQ(trap_file_name, "dir.x/file.c");
  EXPECT_STREQ(message_file, "QVRN1.MSG");

  parse({"kq", "-S", "noext", "-E", "my.msg", "a", "b", "c"});
  EXPECT_STREQ(source_base, "noext");
  EXPECT_EQ(source_base_length, 5);
  EXPECT_STREQ(message_file, "my.msg");
  EXPECT_STREQ(trap_file_name, "my.msg");   // the last of S and E

  parse({"kq", "-E", "my.msg", "-S", "s.c", "a", "b", "c"});
  EXPECT_STREQ(trap_file_name, "s.c");

  parse({"kq", "a", "b", "c"});
  EXPECT_EQ(trap_file_name, nullptr);
  std::string long_value(300, 'v');
  parse({"kq", "-A", long_value, "a", "b", "c"});
  EXPECT_EQ(std::strlen(a_value), 260u);
}

TEST(CommandLine, StrUpperChangesOnlyLetters) {
  char text[] = "a-z{}\xe4`Az09";
  str_upper(text);
  EXPECT_STREQ(text, "A-Z{}\xe4`AZ09");
}

// Every command-line error: message 35 (YMR4034) from KQMAIN, exit code 16.
TEST(CommandLineDeathTest, EveryErrorIsMessage35) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::vector<std::string>> bad = {
      {"kq", "-x", "a", "b", "c"},            // unknown letter
      {"kq", "-ox", "y", "a", "b", "c"},      // two letters
      {"kq", "-", "a", "b", "c"},             // no letter
      {"kq", "-o", "a.obj", "-O", "a.obj", "a", "b", "c"},   // twice, same value
      {"kq", "-m", "/M", "a", "b", "c"},
      {"kq", "a", "b", "c", "-A"},            // a value option as the last argument
      {"kq", "a", "b", "c", "-o"},
      {"kq", "a", "b", "c", "-i"},
      {"kq", "a", "b", "c", "-f"},
      {"kq", "a", "b", "c", "-s"},
      {"kq", "a", "b", "c", "-e"},
      {"kq", "a", "b", "c", "d"},             // a fourth stream name
      {"kq", "a", "b"},                       // fewer than three, no F
      {"kq"},
      {"kq", "-d", "a", "b", "c"},            // D first: no names
  };
  for (const auto& words : bad) {
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    SCOPED_TRACE(shown);
    EXPECT_EXIT(
        {
          dup2(2, 1);   // the message goes to standard output
          parse(words);
        },
        testing::ExitedWithCode(16), "YMR4034  KQMAIN\\([0-9]+\\)");
  }
}

}  // namespace
