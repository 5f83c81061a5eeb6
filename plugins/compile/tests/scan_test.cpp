// The include scanner against gcc: for fixtures without conditionals or
// macros, the quoted includes it collects are those `gcc -MM -MG -trigraphs`
// lists. Its own messages, double-byte names and the message-file fallback
// are checked from fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compile/compile.h"

namespace fs = std::filesystem;
using namespace compile;

namespace {

// SetUp and TearDown both unset TOOLSET_CODEPAGE and reset the lead bytes, so a test that switches
// to code page 932 does not affect the next one. Each change of the variable is followed by
// scan_reset_lead_bytes, so the scanner picks it up.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("scan_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    unsetenv("TOOLSET_CODEPAGE");
    scan_reset_lead_bytes();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv("TOOLSET_CODEPAGE");
    scan_reset_lead_bytes();
  }

  std::string write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    // Binary mode keeps "\r\n" and the 0x1A byte exactly as the fixtures write them.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // The headers gcc lists for path (the source itself left out).
  std::vector<std::string> gcc_includes(const std::string& path) {
    std::string command = "cd '" + dir_.string() + "' && gcc -MM -MG -trigraphs -w '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    std::vector<std::string> words;
    std::istringstream in(out);
    std::string word;
    // Line-continuation backslashes are dropped. The first two words, the target and the source,
    // are skipped.
    while (in >> word)
      if (word != "\\") words.push_back(word);
    // "target.o: source header ..."
    return words.size() < 2 ? words : std::vector<std::string>(words.begin() + 2, words.end());
  }

  fs::path dir_;
};

std::string message2(const std::string& name, const std::string& file) {
  return "Invalid #include in file '" + file + "' - include name = '" + name + "'";
}

}  // namespace

TEST_F(ScanFixture, QuotedIncludesAreThoseGccLists) {
  // 259 bytes in directories, as a file name alone may not be that long.
  std::string name_259;
  while (name_259.size() < 250) name_259 += std::string(49, 'n') + "/";
  name_259 += std::string(259 - name_259.size(), 'h');
  struct Fixture {
    const char* name;
    std::string text;
  } fixtures[] = {
      {"basic", "#include \"a.h\"\n#include <stdio.h>\n#include \"b/c.h\"\n#include \"a.h\"\n"},
      {"blanks", "#  include   \"b.h\"\n#include\"c.h\"\n  #\tinclude\t\"d.h\"\n"},
      {"comments", "# /* x */ include /* y */ \"d.h\"\n/* #include \"no.h\" */\n// #include \"no2.h\"\n"
                   "/**** #include \"no3.h\" ***/ #include \"no4.h\"\n#include \"yes.h\" // \"no5.h\"\n"},
      {"literals", "char* s = \"#include \\\"no.h\\\"\";\nchar c = '\"';\n#include \"after.h\"\n"
                   "const char* t = \"unterminated\n#include \"next.h\"\n"},
      {"trigraphs", "?\?=include \"tri.h\"\n?\?=  include \"tri2.h\"\nint x = 1 ?\?' 2;\n#include \"q?\?-.h\"\n"},
      {"splices", "#in\\\nclude \"spl.h\"\n#include \\\n\"spl2.h\"\n#\\\ninclude \"spl3.h\"\n"},
      {"crlf", "#include \"w1.h\"\r\n#include \"w2.h\"\r\n"},
      {"ctrl_z", "#include \"x.h\"\n\x1a#include \"after.h\"\n"},
      {"other_directives", "#ifndef X\n#define X 1\n#ident \"no.h\"\n#pragma once\n#include \"k.h\"\n#endif\n"},
      {"name_259", "#include \"" + name_259 + "\"\n"},
      {"no_final_newline", "#include \"last.h\""},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string path = write(std::string(f.name) + ".c", f.text);
    ScanResult result;
    // Each fixture must scan with code 0, the same include list as gcc, and no messages.
    EXPECT_EQ(scan_includes(path.c_str(), result), 0u);
    EXPECT_EQ(result.includes, gcc_includes(path));
    EXPECT_TRUE(result.messages.empty()) << result.messages[0];
  }
}

TEST_F(ScanFixture, MalformedDirectivesGiveMessageTwo) {
  // A scan returns 1 when any message 2 is produced, and 0 otherwise. The reported name is the
  // text as read up to a blank or the length cut, so "a b.h" reports "\"a", and the 260-character
  // name is reported as the quote plus 259 'n's. Blanks inside the quotes are trimmed, and words
  // other than "include" give neither an include nor a message.
  struct Fixture {
    const char* name;
    std::string text;
    std::vector<std::string> includes;
    std::vector<std::string> bad_names;  // the names message 2 reports
  } fixtures[] = {
      {"blank_inside_name", "#include \"a b.h\"\n", {}, {"\"a"}},
      {"blanks_inside_quotes", "#include \"  c.h  \"\n", {"c.h"}, {}},
      {"empty_name", "#include \"\"\n", {}, {"\"\""}},
      {"unclosed", "#include \"open.h\n#include \"ok.h\"\n", {"ok.h"}, {"\"open.h"}},
      {"mismatched", "#include <x.h\"\n#include \"y.h>\n", {}, {"<x.h\"", "\"y.h>"}},
      {"macro", "#define M \"m.h\"\n#include M\n", {}, {"M"}},
      {"macro_with_blank", "#include M N\n", {}, {"M "}},
      {"other_word", "#includes \"no.h\"\n#include_next \"no2.h\"\n", {}, {}},
      {"name_260", "#include \"" + std::string(260, 'n') + "\"\n", {}, {"\"" + std::string(259, 'n')}},
  };
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string path = write(std::string(f.name) + ".c", f.text);
    ScanResult result;
    uint32_t rc = scan_includes(path.c_str(), result);
    EXPECT_EQ(result.includes, f.includes);
    std::vector<std::string> expected;
    for (const auto& name : f.bad_names) expected.push_back(message2(name, path));
    EXPECT_EQ(result.messages, expected);
    EXPECT_EQ(rc, f.bad_names.empty() ? 0u : 1u);
  }
}

TEST_F(ScanFixture, MacroIncludeFailsTheScanWhereGccFollowsTheMacro) {
  std::string path = write("macro.c", "#define HDR \"m.h\"\n#include HDR\n#include \"plain.h\"\n");
  EXPECT_EQ(gcc_includes(path), (std::vector<std::string>{"m.h", "plain.h"}));
  ScanResult result;
  // The scan fails on the macro but still collects "plain.h" after it.
  EXPECT_EQ(scan_includes(path.c_str(), result), 1u);
  EXPECT_EQ(result.includes, std::vector<std::string>{"plain.h"});
  EXPECT_EQ(result.messages, std::vector<std::string>{message2("HDR", path)});
}

TEST_F(ScanFixture, CodePage932KeepsTrailBytesInsideNames) {
  setenv("TOOLSET_CODEPAGE", "932", 1);
  scan_reset_lead_bytes();
  // Trail bytes 0x5C and 0x22, and 0x3E after a '<' opening.
  std::string path = write("dbcs.c",
                           "#include \"\x95\x5c.h\"\n#include \"\x95\x22.h\"\n"
                           "char* s = \"\x95\x5c\";\n#include \"after.h\"\n");
  ScanResult result;
  // After a lead byte, 0x5C and 0x22 count as part of the name. The same holds inside the string
  // literal, which would otherwise end early and hide "after.h".
  EXPECT_EQ(scan_includes(path.c_str(), result), 0u);
  EXPECT_EQ(result.includes, (std::vector<std::string>{"\x95\x5c.h", "\x95\x22.h", "after.h"}));
  EXPECT_TRUE(result.messages.empty());

  // Without lead bytes the 0x22 ends the name early.
  unsetenv("TOOLSET_CODEPAGE");
  scan_reset_lead_bytes();
  ScanResult single;
  scan_includes(path.c_str(), single);
  // .at() throws if fewer than two names were collected, failing the test instead of reading past
  // the end.
  EXPECT_EQ(single.includes.at(1), "\x95");
}

TEST_F(ScanFixture, DoubleByteCharacterAtByte259IsNotStored) {
  setenv("TOOLSET_CODEPAGE", "932", 1);
  scan_reset_lead_bytes();
  // '"' and 258 bytes hold 259: a double-byte character would make 261.
  std::string name(258, 'd');
  std::string path = write("dbcs259.c", "#include \"" + name + "\x95\x41\"\n");
  ScanResult result;
  // Worked numbers: the quote plus 258 bytes make 259, and a two-byte character would make 261,
  // above 260. The name is dropped and reported up to the last byte that fit.
  EXPECT_EQ(scan_includes(path.c_str(), result), 1u);
  EXPECT_TRUE(result.includes.empty());
  EXPECT_EQ(result.messages, std::vector<std::string>{message2("\"" + name, path)});
  // 257 bytes and the character: 260 bytes, collected.
  std::string fits(257, 'd');
  // The quote plus 257 bytes plus the pair makes exactly 260, which is accepted.
  path = write("dbcs260.c", "#include \"" + fits + "\x95\x41\"\n");
  // The same result object is reused, and its includes hold only the new name, so scan_includes
  // replaces rather than appends.
  EXPECT_EQ(scan_includes(path.c_str(), result), 0u);
  EXPECT_EQ(result.includes, std::vector<std::string>{fits + "\x95\x41"});
}

TEST_F(ScanFixture, MissingFileAndMissingMessageFile) {
  std::string path = (dir_ / "none.c").string();
  ScanResult result;
  EXPECT_EQ(scan_includes(path.c_str(), result), 1u);
  EXPECT_EQ(result.messages, std::vector<std::string>{"Cannot open file '" + path + "'"});
  // When the named message file is missing, the message falls back to "*** Internal Error ***" and
  // the code stays 1.
  EXPECT_EQ(scan_includes(path.c_str(), result, "NOSUCH32.MSG"), 1u);
  EXPECT_EQ(result.messages, std::vector<std::string>{"*** Internal Error ***"});
}

TEST_F(ScanFixture, LongFileCrossesBufferRefills) {
  // Includes straddling the 8192-byte read pieces, one with a double-byte
  // character split across a refill.
  setenv("TOOLSET_CODEPAGE", "932", 1);
  scan_reset_lead_bytes();
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; text.size() < 40000; ++i) {
    std::string name = "h" + std::to_string(i) + "\x95\x5c.h";
    // Padding comments of i % 97 stars vary the line lengths, so includes and split two-byte pairs
    // fall at many offsets around each 8192-byte refill; the loop stops once the text reaches
    // 40000 bytes.
    text += "/* " + std::string(i % 97, '*') + " */\n#include \"" + name + "\"\n";
    expected.push_back(name);
  }
  std::string path = write("long.c", text);
  ScanResult result;
  EXPECT_EQ(scan_includes(path.c_str(), result), 0u);
  EXPECT_EQ(result.includes, expected);
}
