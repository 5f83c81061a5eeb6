// The IL text form: exact record bytes, lossless dumps, errors by line, and
// the ilasm program end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "il_text.h"

namespace {

// Assembles `text` and returns one stream's bytes; the tests read stream 0 for text that names no
// `.stream`. EXPECT_TRUE lets a failed assembly report its error and still return the empty
// stream, so the comparison that follows fails too.
std::vector<uint8_t> bytes_of(const std::string& text, int stream = 0) {
  ilasm::il_streams s;
  std::string error;
  EXPECT_TRUE(ilasm::assemble(text, s, error)) << error;
  return s.stream[stream];
}

// Writes two lower-case hex digits per byte with no separators, so {0x0a, 0xff} gives "0aff". buf
// holds the two digits and the terminator.
std::string hex(const std::vector<uint8_t>& v) {
  std::string s;
  char buf[4];
  for (uint8_t b : v) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

// Each expected string is split into its fields. A record opens with a 16-bit little-endian
// length, then the op byte and the class byte: "node op=200 class=44" gives 0400, c8 (200) and 2c
// (44).
TEST(Ilasm, RecordBytes) {
  struct row {
    const char* text;
    const char* hex;
  };
  const row rows[] = {
      {"ret", "0400" "1f" "01"},
      {"const value=7 size=4 type=5", "1000" "1b" "06" "07000000" "04000000" "05" "000000"},
      {"symbol num=5 size=4 type=5 sc=7 name=\"x\"",
       "2100" "00" "0f" "05000000" "04000000" "00000000" "00000000" "00000000" "05" "07" "00" "00" "0000"
       "0100" "78"},
      {"wordlist num=2 words=1,-1", "1400" "57" "11" "02000000" "0200" "0000" "01000000" "ffffffff"},
      {"options flags=0x101 s99=101 s77=4",
       "1a00" "00" "0c" "0000" "0000" "01010000" "65" "04" "00" "00" "0000" "0000" "0000" "0000" "0000"},
      {"import sym=3 ordinal=2 module=\"AB\" entry=\"c\"",
       "1b00" "00" "0c" "0000" "0500" "00" "000000" "03000000" "02000000" "0200" "0100" "4142" "63"},
      {"goto label=3 class=8 len=2 pad=1", "0200" "0a" "08" "03000000" "0000" "0000" "00"},
      {"node op=200 class=44", "0400" "c8" "2c"},
      {"ret class=symbol", "0400" "1f" "0f"},
      {"raw hex:0102", "0102"},
      {"init esize=8 sym=1 etype=11 value=f64:-0.0",
       "2400" "00" "16" "00000000" "08000000" "00000000" "01000000" "00000000" "0b" "000000"
       "0000000000000080"},
  };
  // SCOPED_TRACE puts the row's text on any failure, since all rows share one test.
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(hex(bytes_of(r.text)), r.hex);
  }
}

// Each text is assembled, dumped and assembled again, and both byte strings must match. This
// includes records the layouts cannot describe, which must come back through raw lines.
TEST(Ilasm, DumpsAreLossless) {
  const char* texts[] = {
      "symbol num=5 size=4 sflags=0x80000000 type=5 sc=7 name=\"x\\n\\\"y\\\"\"\n",
      "import sym=3 ordinal=2 module=\"DOSCALLS\" entry=\"DosFoo\"\n",
      "var sym=5\nvar class=19 sym=5 w3=255\nnode op=200\n",
      "raw hex:0500ff010203\n",      // a record the layouts cannot describe
      "raw hex:0100\n",              // a length below the header: the rest stands as it is
      "symbol num=1 namelen=9 name=\"ab\"\n",  // name length past the record
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> first = bytes_of(text);
    std::string dumped = ilasm::dump_stream(first.data(), first.size());
    EXPECT_EQ(hex(bytes_of(dumped)), hex(first)) << dumped;
  }
  // A record that matches its opcode's defaults dumps as the bare mnemonic, with no op=, class= or
  // len=.
  EXPECT_EQ(ilasm::dump_stream(bytes_of("ret").data(), 4), "ret\n");
}

// IL text dumped before the escaped form was shared wrote every control byte
// as lower-case hex; hand-written text may use upper case or \0. All read as
// the same bytes, and a dump writes the one form.
TEST(Ilasm, TextsReadInEveryEscapeForm) {
  // Three spellings of the same six name bytes: lower-case hex, upper-case hex, and named escapes
  // mixed with \x22 and \x5C.
  const char* spellings[] = {
      "symbol num=1 name=\"\\x00\\x09\\x0a\\xe9\\\"\\\\\"",
      "symbol num=1 name=\"\\x00\\x09\\x0A\\xE9\\\"\\\\\"",
      "symbol num=1 name=\"\\0\\t\\n\\xe9\\x22\\x5C\"",
  };
  // The record ends with the name's length and bytes.
  const std::string name = "0600" "00090ae9225c";
  // Only the record's tail is compared: the name's length (0600, that is 6) and its bytes.
  for (const char* text : spellings) {
    SCOPED_TRACE(text);
    std::string record = hex(bytes_of(text));
    // ASSERT stops the row before substr gets a start position past a record shorter than the
    // name.
    ASSERT_GE(record.size(), name.size());
    EXPECT_EQ(record.substr(record.size() - name.size()), name);
  }
  // The dump writes the one form: \x00 for the NUL byte, \t and \n for tab and newline, and
  // lower-case hex otherwise.
  std::vector<uint8_t> bytes = bytes_of(spellings[0]);
  EXPECT_NE(ilasm::dump_stream(bytes.data(), bytes.size()).find("name=\"\\x00\\t\\n\\xe9\\\"\\\\\""),
            std::string::npos);
}

TEST(Ilasm, ErrorsNameTheLine) {
  struct row {
    const char* text;
    const char* error;
  };
  const row rows[] = {
      {"ret\nfrobnicate", "line 2: unknown record 'frobnicate'"},
      {"symbol nmu=1", "line 1: no field 'nmu' in this record"},
      {"symbol num=x", "line 1: bad number for num: 'x'"},
      {"symbol name=\"open", "line 1: unterminated text"},
      {".stream 4", "line 1: .stream takes 1, 2 or 3"},
      {"init value=hex:0", "line 1: odd hex digit count"},
      {"ret num", "line 1: expected key=value, got 'num'"},
      {"ret op=1 op=2", "line 1: field 'op' given twice"},
  };
  for (const row& r : rows) {
    // A fresh il_streams for each row keeps one row's output out of the next row's.
    ilasm::il_streams s;
    std::string error;
    EXPECT_FALSE(ilasm::assemble(r.text, s, error)) << r.text;
    EXPECT_EQ(error, r.error);
  }
}

TEST(Ilasm, ProgramWritesAndDumpsTheStreams) {
  // TOOLSET_BINARY_DIR is expected from the build; mkdir -p lets the test run again over an
  // existing directory.
  std::string dir = std::string(TOOLSET_BINARY_DIR) + "/tools/ilasm/testrun";
  std::string mk = "mkdir -p " + dir;
  ASSERT_EQ(std::system(mk.c_str()), 0);
  std::ofstream(dir + "/in.il") << ".stream 1\nsymbol num=1 size=4 type=5 sc=7\n.stream 3\nret\neoi\n";
  std::string ilasm = std::string(TOOLSET_BINARY_DIR) + "/bin/ilasm";
  ASSERT_EQ(std::system((ilasm + " " + dir + "/in.il " + dir + "/out").c_str()), 0);
  ASSERT_EQ(std::system((ilasm + " -d " + dir + "/out > " + dir + "/dump.txt").c_str()), 0);
  std::ifstream in(dir + "/dump.txt");
  std::stringstream dump;
  dump << in.rdbuf();
  // Stream 2 is empty, yet the dump still prints its `.stream 2` line.
  EXPECT_EQ(dump.str(), ".stream 1\nsymbol num=1 size=4 type=5 sc=7\n.stream 2\n.stream 3\nret\neoi\n");
  // A missing source must end with a nonzero status; its message is sent to /dev/null.
  EXPECT_NE(std::system((ilasm + " " + dir + "/missing.il " + dir + "/x 2>/dev/null").c_str()), 0);
}

}  // namespace
