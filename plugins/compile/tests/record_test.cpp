// The options record against an independent Python decoder and encoder
// (record_codec.py): each crafted record must read the same, byte for byte,
// and the same strings must serialise to the same bytes.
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

// Each byte becomes two lowercase digits, high nibble first; 0x5C gives "5c". This is the form in
// which the expected text files write bytes.
std::string hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
std::string hex(const std::string& s) { return hex({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }

std::string unhex(const std::string& text) {
  std::string out;
  // Pairs of hex digits become bytes. An odd trailing digit is ignored because the loop needs i +
  // 1 < size.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps every byte of the record as written.
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The C++ reading of a record, in the Python decoder's form.
std::string reading(std::span<const uint8_t> record) {
  // The names are indexed by the RecordKind value, so their order follows the enum: current,
  // older, oldest, bad.
  static const char* const kKinds[] = {"current", "older", "oldest", "bad"};
  RecordKind kind = classify_record(record);
  std::string out = std::string("kind ") + kKinds[static_cast<int>(kind)] + "\n";
  Options options;
  // Each kind goes to its own reader, and a bad record gets kMsgBadRecord without being read. A
  // nonzero code ends the text after the "result" line.
  uint32_t rc = kind == RecordKind::current  ? relocate_options(record, options)
                : kind == RecordKind::older  ? convert_options_101001(record, options)
                : kind == RecordKind::oldest ? convert_options_101000(record, options)
                                             : kMsgBadRecord;
  out += "result " + std::to_string(rc) + "\n";
  if (rc != 0) return out;
  out += "header " + hex(options.header) + "\n";
  for (size_t i = 0; i < kStringCount; ++i) out += "s" + std::to_string(i) + " " + hex(options.strings[i]) + "\n";
  // Writing the decoded options back out checks the round trip in the same comparison.
  out += "serialised " + hex(serialise_options(options)) + "\n";
  return out;
}

class RecordCodec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory name mixes the random seed with low bits of a static address. The Python
    // script, run once for the suite, writes the .rec/.txt and .strings/.expect pairs into it.
    dir_ = fs::temp_directory_path() / ("record_codec_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(&dir_) & 0xFFFF));
    fs::remove_all(dir_);
    std::string command = std::string(PYTHON3) + " " + TEST_SOURCE_DIR "/record_codec.py cases " + dir_.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static fs::path dir_;
};
fs::path RecordCodec::dir_;

}  // namespace

TEST_F(RecordCodec, CraftedRecordsReadAsThePythonDecoderReadsThem) {
  size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().extension() != ".rec") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // An exact-size heap copy, so that ASan sees any read past the end.
    std::vector<uint8_t> bytes = read_bytes(entry.path());
    // At least one byte is allocated, so an empty record still has a valid pointer while the span
    // keeps length 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(reading({exact.get(), bytes.size()}), read_text(fs::path(entry.path()).replace_extension(".txt")));
    ++cases;
  }
  // Requiring at least one case stops an empty or missing directory from passing silently.
  EXPECT_GT(cases, 0u);
}

TEST_F(RecordCodec, StringsSerialiseAsThePythonEncoderWritesThem) {
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().extension() != ".strings") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Options options;
    options.header = default_header();
    std::ifstream in(entry.path());
    std::string line;
    // Each line is one string in hex, in order. When the file runs out, the remaining strings stay
    // empty.
    for (size_t i = 0; i < kStringCount && std::getline(in, line); ++i) options.strings[i] = unhex(line);
    // The newline is appended because the .expect file ends with one.
    EXPECT_EQ(hex(serialise_options(options)) + "\n", read_text(fs::path(entry.path()).replace_extension(".expect")));
  }
}

TEST(Record, DefaultIs177BytesWithEveryOffsetAt176) {
  std::vector<uint8_t> record = default_record();
  ASSERT_EQ(record.size(), 177u);
  EXPECT_EQ(record[176], 0);
  Options options;
  ASSERT_EQ(relocate_options(record, options), 0u);
  // In the default record, every table offset names byte 176, the single nul at the end.
  for (uint16_t field : kTableOffsetFields) EXPECT_EQ(get_u16(options.header, field), 176u);
  EXPECT_EQ(get_u32(options.header, 116), 65536u);
  EXPECT_EQ(get_u32(options.header, 124), 65536u);
  EXPECT_EQ(serialise_options(options), record);
}

TEST(Record, EveryStringGivenAddsItsLengthAndNul) {
  Options options;
  options.header = default_header();
  size_t total = 0;
  for (size_t i = 0; i < kStringCount; ++i) {
    options.strings[i] = std::string(i + 1, static_cast<char>('a' + i));
    total += i + 1;
  }
  std::vector<uint8_t> record = serialise_options(options);
  // The 17 counts one terminating nul for each string given, on top of the 177-byte default and
  // the string lengths.
  EXPECT_EQ(record.size(), 177 + 17 + total);
  Options back;
  ASSERT_EQ(relocate_options(record, back), 0u);
  EXPECT_EQ(back.strings, options.strings);
}

TEST(Record, OffsetsBeyondSixteenBitsAreNotWritten) {
  Options options;
  options.header = default_header();
  options.strings[kExecutable] = std::string(70000, 'x');
  options.strings[kObject] = "o";
  // No 16-bit offset can reach past 65535, so a 70000-byte string makes serialise_options return
  // an empty vector rather than a record.
  EXPECT_TRUE(serialise_options(options).empty());
}
