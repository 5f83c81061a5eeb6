// The link options record: written records read back by an independent
// Python decoder, the record checks (lengths, offsets, values that could
// change a command), check_numeric and the string routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "link/link.h"

using namespace linkopt;

namespace {

// Spells each byte as two lowercase hex digits, high nibble first, so "0x" becomes "3078"; the
// decoder's string lines are compared in this form.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes the record to a fresh mkstemp file, runs link_record.py on it with the PYTHON3
// interpreter, and gathers all its output in 512-byte pieces; if popen fails the result is empty,
// so the comparison fails instead of crashing.
std::string python_reading(const std::vector<uint8_t>& record) {
  char path[] = "/tmp/linkrecXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  close(fd);
  const std::string command = std::string(PYTHON3) + " " + TEST_SOURCE_DIR + "/link_record.py " + path;
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (pipe != nullptr) pclose(pipe);
  // Removed only after pclose has waited for the decoder, which is still reading the file until
  // then.
  unlink(path);
  return out;
}

// Builds the decoder's expected text: the record length, "verdict ok", header bytes 20, 21 and 22
// as two hex digits and byte 24 in plain hex, then one line per slot; for the full record the
// flags line is "flags 87 ff 02 1".
std::string expected_reading(const Options& o, size_t length) {
  char flags[64];
  std::snprintf(flags, sizeof flags, "flags %02x %02x %02x %x\n", o.header[20], o.header[21], o.header[22],
                o.header[24]);
  std::string out = "length " + std::to_string(length) + "\nverdict ok\n" + flags;
  for (size_t i = 0; i < kStringCount; ++i)
    out += "s" + std::to_string(i) + " " + (i == kUnused || o.strings[i].empty() ? "-" : hex(o.strings[i])) + "\n";
  return out;
}

// Each record must satisfy three checks: the decoder reads what was written, relocate_options
// gives back the same strings, and serialising the result again yields the identical bytes.
TEST(LinkRecord, WrittenRecordsReadBackByTheIndependentDecoder) {
  Options empty = default_options();
  empty.strings[kTarget].clear();
  Options full = default_options();
  full.header[20] = 0x87;
  full.header[21] = 0xff;
  full.header[22] = 2;
  full.header[24] = 1;
  full.strings[kStack] = "0x4000";
  full.strings[kSegments] = "16375";
  // A quoted library name holding a blank is accepted alongside plain names.
  full.strings[kLibraries] = "os2386 \"my lib\" x.obj";
  full.strings[kMap] = "\"out map\"";
  full.strings[kCompileAction] = "COMPILE::Quillon Compile";
  full.strings[kAlignment] = "64";
  // Filled only to show that serialisation drops this slot; the expected options clear it again.
  full.strings[kUnused] = "never written";
  for (const Options& o : {empty, default_options(), full}) {
    const std::vector<uint8_t> record = serialise_options(o);
    Options expect = o;
    expect.strings[kUnused].clear();
    EXPECT_EQ(python_reading(record), expected_reading(expect, record.size()));
    Options back;
    ASSERT_EQ(relocate_options(record, back), 0u);
    EXPECT_EQ(back.strings, expect.strings);
    EXPECT_EQ(serialise_options(back), record);
  }
  // With the target cleared the record is the 68-byte header plus one NUL, the same layout crafted
  // builds.
  EXPECT_EQ(serialise_options(empty).size(), 69u);
}

// A record with the given strings placed by hand, so that offsets and ends can be wrong.
std::vector<uint8_t> crafted(const std::vector<std::pair<Slot, std::string>>& strings, size_t cut = 0) {
  // The header, then one NUL, so the first string placed lands at offset 1, counted from the end
  // of the header.
  std::vector<uint8_t> r(default_header().begin(), default_header().end());
  r.push_back(0);
  for (const auto& [slot, text] : strings) {
    const size_t offset = r.size() - kHeaderSize;
    // Each slot's offset is stored low byte first at 36 + 2 * slot; "a.exe" in kTarget gets offset
    // 1 and ends a 75-byte record.
    r[36 + 2 * slot] = static_cast<uint8_t>(offset);
    r[37 + 2 * slot] = static_cast<uint8_t>(offset >> 8);
    r.insert(r.end(), text.begin(), text.end());
    r.push_back(0);
  }
  // cut drops bytes from the end, so a cut of 1 removes the last string's NUL.
  if (cut != 0) r.resize(r.size() - cut);
  return r;
}

TEST(LinkRecord, ChecksEveryOffsetAndValue) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint32_t result;
  };
  // Header only: every offset is 0 and there is no string area at all.
  std::vector<uint8_t> exact(default_header().begin(), default_header().end());  // 68 bytes, every offset 0
  std::vector<uint8_t> exact_offset = exact;
  exact_offset[36 + 2 * kStack] = 1;  // designates byte 69 of a 68-byte record
  std::vector<uint8_t> far = crafted({});
  // Offset 0xFFFF, far past the end of any record this test builds.
  far[36 + 2 * kMap] = 0xFF;
  far[37 + 2 * kMap] = 0xFF;
  const std::vector<Case> cases = {
      {"exactly 68 bytes", exact, 0},
      {"68 bytes and an offset", exact_offset, kMsgBadRecord},
      {"offset beyond the end", far, kMsgBadRecord},
      {"string without its NUL", crafted({{kTarget, "a.exe"}}, 1), kMsgBadRecord},
      {"stack size with quotes", crafted({{kStack, "1\" /x \""}}), kMsgBadRecord},
      // Numbers are range-checked on their pages, not in the record.
      {"stack size of 33 bits", crafted({{kStack, "4294967296"}}), 0},
      {"segments above 16375", crafted({{kSegments, "16376"}}), 0},
      {"code size with a line feed", crafted({{kCodeSize, "1\n/x"}}), kMsgBadRecord},
      {"library with a line feed", crafted({{kLibraries, "a\nb"}}), kMsgBadRecord},
      {"library quote inside a name", crafted({{kLibraries, "a\"b"}}), kMsgBadRecord},
      {"library quoted, then text", crafted({{kLibraries, "\"a b\"c"}}), kMsgBadRecord},
      {"library quoted names", crafted({{kLibraries, "x \"a b\" \"c"}}), 0},
      {"target with an inner quote", crafted({{kTarget, "a\" /x \"b"}}), kMsgBadRecord},
      {"target in quotes", crafted({{kTarget, "\"my app.exe\""}}), 0},
      {"ignore list with a quote", crafted({{kIgnoreLibs, "a\" /x"}}), kMsgBadRecord},
      {"alignment with a line end", crafted({{kAlignment, "16\r"}}), kMsgBadRecord},
      {"definition with a line feed", crafted({{kDefFile, "a\n.def"}}), kMsgBadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record in a block of its own size, so a read past it is caught.
    std::vector<uint8_t> exact_block(c.record);
    // shrink_to_fit is only a request, so the tight block is likely but not guaranteed.
    exact_block.shrink_to_fit();
    Options out;
    EXPECT_EQ(relocate_options(exact_block, out), c.result);
  }
}

// The version is the six characters at byte 8: "101000" is the oldest kind and can be converted,
// "101002" is refused, and a record shorter than 68 bytes or with a changed byte 0 fails the
// length or signature check.
TEST(LinkRecord, ClassifiesLengthSignatureAndVersion) {
  std::vector<uint8_t> r = serialise_options(default_options());
  EXPECT_EQ(classify_record(r), RecordKind::current);
  EXPECT_EQ(classify_record(std::span(r).first(67)), RecordKind::bad_length_or_signature);
  EXPECT_EQ(classify_record(std::span(r).first(68)), RecordKind::current);
  std::vector<uint8_t> old = crafted({{kCompileAction, "COMPILE::Old"}, {kStack, "100"}});
  std::memcpy(old.data() + 8, "101000", 6);
  EXPECT_EQ(classify_record(old), RecordKind::oldest);
  Options converted;
  // The third argument asks for conversion; it empties the compile action, keeps the stack size,
  // and the rewritten record carries "101001".
  ASSERT_EQ(relocate_options(old, converted, true), 0u);
  EXPECT_EQ(converted.strings[kCompileAction], "");
  EXPECT_EQ(converted.strings[kStack], "100");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(serialise_options(converted).data()) + 8, 6), "101001");
  std::memcpy(old.data() + 8, "101002", 6);
  EXPECT_EQ(classify_record(old), RecordKind::bad_version);
  old[0] = 'X';
  EXPECT_EQ(classify_record(old), RecordKind::bad_length_or_signature);
}

// check_numeric returns 1 for invalid text: an empty string passes, hex needs a lowercase "0x", a
// leading 0 means octal so "08" fails, and signs, blanks and values past max or 32 bits are
// rejected.
TEST(LinkStrings, CheckNumeric) {
  struct Case {
    const char* text;
    uint32_t max;
    int invalid;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFF, 0},           {"0x4000", 0xFFFFFFFF, 0},      {"0X4000", 0xFFFFFFFF, 1},
      {"-1", 0xFFFFFFFF, 1},         {"010", 0xFFFFFFFF, 0},         {"08", 0xFFFFFFFF, 1},
      {"09", 0xFFFFFFFF, 1},         {"0", 0xFFFFFFFF, 0},           {"0x", 0xFFFFFFFF, 1},
      {"12a", 0xFFFFFFFF, 1},        {"4294967295", 0xFFFFFFFF, 0},  {"4294967296", 0xFFFFFFFF, 1},
      {"0x100000000", 0xFFFFFFFF, 1}, {"040000000000", 0xFFFFFFFF, 1}, {"99999999999999999999", 0xFFFFFFFF, 1},
      {"16375", 16375, 0},           {"16376", 16375, 1},            {" 5", 0xFFFFFFFF, 1},
      {"+5", 0xFFFFFFFF, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(check_numeric(c.text, 0, c.max), c.invalid) << c.text;
  // The second argument is a lower bound: 5 is below 6.
  EXPECT_EQ(check_numeric("5", 6, 10), 1);
}

TEST(LinkStrings, BlanksCharactersAndStripping) {
  // Only blanks gives nullptr, whereas find_blank on a blank-free string returns its terminating
  // NUL.
  EXPECT_EQ(skip_blanks("   "), nullptr);
  EXPECT_STREQ(skip_blanks("  ab"), "ab");
  EXPECT_EQ(find_blank(""), nullptr);
  EXPECT_STREQ(find_blank("ab cd"), " cd");
  EXPECT_STREQ(find_blank("abc"), "");
  EXPECT_EQ(dbcs_find_char("", 'a'), nullptr);
  EXPECT_STREQ(dbcs_find_char("x.y", '.'), ".y");
  struct Strip {
    const char* in;
    const char* out;
  };
  // strip_char removes every double quote in place and returns the new length; three quotes leave
  // "" and length 0.
  for (const Strip& s : {Strip{"\"a b\"", "a b"}, Strip{"\"\"\"", ""}, Strip{"a\"", "a"}, Strip{"abc", "abc"}}) {
    std::string buffer = s.in;
    EXPECT_EQ(strip_char(buffer.data(), '"'), std::strlen(s.out)) << s.in;
    EXPECT_STREQ(buffer.c_str(), s.out);
  }
  // The name matches with or without a directory and the .dll suffix, ignoring case, but only as
  // the last path component.
  EXPECT_EQ(is_compile_options_dll("C:\\TOOLS\\qvrnycx2.dll"), 1);
  EXPECT_EQ(is_compile_options_dll("QVRNYCX2"), 1);
  EXPECT_EQ(is_compile_options_dll("QVRNYCX3"), 0);
  EXPECT_EQ(is_compile_options_dll("QVRNYCX2\\other.dll"), 0);
}

TEST(LinkStrings, DoubleByteCharactersStayWhole) {
  // Lead-byte ranges 0x81-0x9F and 0xE0-0xFC, ended by a 0, 0 pair.
  const unsigned char ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  support::dbcs_set_ranges(ranges, sizeof ranges);
  // 0x81 0x22: a double-byte character whose second byte is a double quote.
  std::string buffer = "\"a\x81\x22";
  // strip_char's return value is the new length, so the resize drops the bytes left behind the
  // terminator.
  buffer.resize(strip_char(buffer.data(), '"'));
  EXPECT_EQ(buffer, "a\x81\x22");
  // The test expects the double-byte 0x81 0x40 to be skipped as a blank.
  EXPECT_STREQ(skip_blanks("\x81\x40 x"), "x");
  // 0x82 0x20 is one character, so its trail 0x20 is not a blank; the first blank found is 0x81
  // 0x40.
  EXPECT_STREQ(find_blank("\x82\x20x\x81\x40y"), "\x81\x40y");
  EXPECT_STREQ(dbcs_find_char("\x82\x2e.", '.'), ".");
  // A 0, 0 first pair clears the table and turns double-byte handling off for the tests that
  // follow.
  const unsigned char none[] = {0, 0};
  support::dbcs_set_ranges(none, sizeof none);
}

}  // namespace
