// Input streams: TMP paths, the record buffer over files and shared memory
// (with continuation files), truncated and broken streams, and opening with
// a full handle table.
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define INCL_DOS
#include <os2/os2.h>

#include "common/common.h"
#include "driver/il_nodes.h"
#include "driver/streams.h"
#include "kq/kq.h"
#include "kq_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Keeps TMP as it was around each test.
class StreamsTest : public testing::Test {
 protected:
  // Records whether TMP was set, and its value, before reset_backend_state starts the test from
  // reset backend state, so TearDown can restore TMP exactly.
  void SetUp() override {
    const char* tmp = std::getenv("TMP");
    had_tmp_ = tmp != nullptr;
    if (had_tmp_) saved_tmp_ = tmp;
    reset_backend_state();
  }
  // close_input runs even when a test left streams open; then TMP is restored, or unset again when
  // it was unset before (set_env with nullptr).
  void TearDown() override {
    close_input();
    kqtest::set_env("TMP", had_tmp_ ? saved_tmp_.c_str() : nullptr);
  }

 private:
  // Kept apart from saved_tmp_ because an unset TMP and an empty one are different cases for
  // tmp_path, as the first two TmpPathCases rows show.
  bool had_tmp_ = false;
  std::string saved_tmp_;
};

// tmp_path's return value is dropped here; only the built path matters to the length and death
// tests that use this helper.
std::string path_for(const char* name) {
  char buffer[TMP_PATH_SIZE];
  tmp_path(buffer, sizeof buffer, name);
  return buffer;
}

// The rows show that only the first ';'-separated entry is used, that a trailing backslash is not
// doubled, that quotes let ';' and spaces into a directory, and that an empty first entry, empty
// quotes or no TMP give the bare name; forward slashes are left as they are.
TEST_F(StreamsTest, TmpPathCases) {
  struct { const char* tmp; const char* path; } cases[] = {
      {nullptr, "f.w"},
      {"", "f.w"},
      {"C:\\A;D:\\B", "C:\\A\\f.w"},
      {"C:\\TMP\\;D:\\", "C:\\TMP\\f.w"},
      {"\"C:\\MY TEMP;X\";D:\\", "C:\\MY TEMP;X\\f.w"},
      {"\"\"", "f.w"},
      {";D:\\", "f.w"},
      {"/tmp", "/tmp\\f.w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmp != nullptr ? c.tmp : "(unset)");
    kqtest::set_env("TMP", c.tmp);
    char buffer[TMP_PATH_SIZE];
    // The return value is 4 for every TMP here, so it does not follow the length of the built
    // path.
    EXPECT_EQ(tmp_path(buffer, sizeof buffer, "f.w"), 4u);
    EXPECT_STREQ(buffer, c.path);
  }
}

TEST_F(StreamsTest, LongestPathsThatFit) {
  // Directory, backslash and name: 260 characters fit in 261 bytes.
  std::string dir(200, 'd');
  kqtest::set_env("TMP", dir.c_str());
  EXPECT_EQ(path_for(std::string(59, 'n').c_str()).size(), 260u);
  // A directory that ends in a backslash: the backslash is not appended, and
  // the longest accepted path is 259 characters.
  dir = std::string(199, 'd') + "\\";
  kqtest::set_env("TMP", dir.c_str());
  EXPECT_EQ(path_for(std::string(59, 'n').c_str()).size(), 259u);
  kqtest::set_env("TMP", nullptr);
  // With TMP unset there is no directory part, so the name alone may use all 259 characters;
  // BadTmpIsMessage24 shows that 260 is refused.
  EXPECT_EQ(path_for(std::string(259, 'n').c_str()).size(), 259u);
}

// Each case is one past a limit from LongestPathsThatFit: 200 + 1 + 60 = 261, 199 + 1 + 60 = 260
// where 259 is the most, a 260-character bare name, and an unclosed quote. dup2 sends stdout to
// stderr so the expected message is matched.
TEST_F(StreamsTest, BadTmpIsMessage24) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct { std::string tmp; std::string name; } cases[] = {
      {std::string(200, 'd'), std::string(60, 'n')},            // 261 characters
      {std::string(199, 'd') + "\\", std::string(60, 'n')},     // 259 + 1
      {"", std::string(260, 'n')},
      {"\"C:\\NO END", "f.w"},                                   // no closing quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmp);
    EXPECT_EXIT(
        {
          dup2(2, 1);
          kqtest::set_env("TMP", c.tmp.c_str());
          path_for(c.name.c_str());
        },
        testing::ExitedWithCode(16), "YMR4023  KQCOMM");
  }
}

// --- Record streams -------------------------------------------------------

// Records of pseudo-random lengths (4 to 3000 bytes, a few near the 32,767
// maximum) whose bytes tell their stream and position.
bytes make_stream(int which, size_t total) {
  // payload is 0 to 2996; with the 4-byte record header this gives the 4 to 3000 bytes of the
  // comment above, and 32763 + 4 = 32767. Each byte is which * 31 + index + k mod 256, so a byte
  // from another stream or record breaks the comparisons. The loop stops only after total is
  // reached, so a stream may run past total by up to one record.
  bytes out;
  uint32_t seed = 12345u + static_cast<uint32_t>(which);
  int index = 0;
  while (out.size() < total) {
    seed = seed * 1103515245u + 12345u;
    size_t payload = (seed >> 8) % 2997;
    // Indexes 5, 22, 39 and so on get the longest record.
    if (index % 17 == 5) payload = 32763;   // the longest record there is
    bytes data(payload);
    for (size_t k = 0; k < payload; ++k) data[k] = static_cast<uint8_t>(which * 31 + index + k);
    // The op byte is the record index kept to 7 bits and the class byte is the stream number.
    bytes r = kqtest::il_record(static_cast<uint8_t>(index & 0x7F), static_cast<uint8_t>(which), data);
    out.insert(out.end(), r.begin(), r.end());
    ++index;
  }
  return out;
}

// content holds the whole record, header included; state is input_state at the moment the record
// was seen.
struct seen_record {
  bytes content;
  int state;
  bool operator==(const seen_record&) const = default;
};

// Records come out in the reader's own order across the three streams. After the last one the
// reader must keep returning nullptr and report input_state 3.
std::vector<seen_record> read_everything(const std::string names[3], bool shared) {
  std::vector<seen_record> seen;
  open_input(names[0].c_str(), names[1].c_str(), names[2].c_str(), shared);
  int32_t available = 0;
  while (const uint8_t* r = next_record(&available)) {
    // The length is read as a signed little-endian 16-bit value, so bytes 0xFF 0xFF give -1, the
    // negative length case of BrokenStreamsAreReported.
    int32_t length = static_cast<int16_t>(r[0] | r[1] << 8);
    EXPECT_GE(available, length);
    seen.push_back({bytes(r, r + length), input_state});
    consume_record(length);
  }
  EXPECT_EQ(next_record(&available), nullptr);   // stays at the end
  EXPECT_EQ(input_state, 3);
  close_input();
  return seen;
}

// Splits each stream's bytes: the first `cut` go into a shared block, the
// rest into the continuation file (flag set when there is a rest).
class shared_streams_fixture {
 public:
  // Each block is laid out as the reader expects: bytes 4 to 7 hold the end offset, byte 8 the
  // continuation flag, and data start at byte 12. cut is clamped to the stream size, so a cut of
  // 1,000,000 puts the whole stream in the block and writes no file.
  shared_streams_fixture(const kqtest::scratch_dir& dir, const std::string names[3],
                         const bytes streams[3], const size_t cuts[3], bool flag_without_rest = false) {
    for (int k = 0; k < 3; ++k) {
      size_t cut = std::min(cuts[k], streams[k].size());
      bool rest = cut < streams[k].size();
      std::string shared_name = "\\SHAREMEM\\" + names[k];
      PVOID block = nullptr;
      EXPECT_EQ(DosAllocSharedMem(&block, shared_name.c_str(), static_cast<ULONG>(12 + cut),
                                  PAG_COMMIT | PAG_READ | PAG_WRITE),
                NO_ERROR);
      auto* b = static_cast<uint8_t*>(block);
      // The end offset counts the 12-byte header; a cut of 100 gives 112.
      uint32_t end = static_cast<uint32_t>(12 + cut);
      std::memcpy(b + 4, &end, 4);   // little-endian host
      b[8] = rest || flag_without_rest ? 1 : 0;
      std::memcpy(b + 12, streams[k].data(), cut);
      blocks_[k] = block;
      names_[k] = shared_name;
      // With flag_without_rest and no rest, an empty continuation file is written, and a test can
      // remove it.
      if (rest || flag_without_rest) dir.write(names[k], bytes(streams[k].begin() + static_cast<long>(cut), streams[k].end()));
    }
  }
  ~shared_streams_fixture() {
    for (PVOID b : blocks_) DosFreeMem(b);
  }
  // After the reader and we have let go of a block, its name is gone.
  bool released(int k) {
    DosFreeMem(blocks_[k]);
    blocks_[k] = nullptr;
    PVOID again = nullptr;
    APIRET rc = DosGetNamedSharedMem(&again, names_[k].c_str(), PAG_READ);
    if (rc == NO_ERROR) DosFreeMem(again);
    return rc == ERROR_FILE_NOT_FOUND;
  }

 private:
  PVOID blocks_[3] = {};
  std::string names_[3];
};

// The process id goes into the name so that separate runs use different shared memory names.
std::string unique(const char* suffix) {
  return "kqt" + std::to_string(getpid()) + suffix;
}

// Records are grouped by the stream input_state names and joined; each group must equal its stream
// byte for byte, which checks both order and completeness.
TEST_F(StreamsTest, FileStreamsYieldEveryRecordInOrder) {
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const std::string names[3] = {"s.wh", "s.wi", "s.w"};
  const bytes streams[3] = {make_stream(0, 70000), make_stream(1, 100), make_stream(2, 40000)};
  for (int k = 0; k < 3; ++k) dir.write(names[k], streams[k]);

  std::vector<seen_record> seen = read_everything(names, false);
  bytes joined[3];
  for (const seen_record& r : seen) {
    ASSERT_GE(r.state, 0);
    ASSERT_LE(r.state, 2);
    joined[r.state].insert(joined[r.state].end(), r.content.begin(), r.content.end());
  }
  for (int k = 0; k < 3; ++k) EXPECT_EQ(joined[k], streams[k]) << "stream " << k;
}

// r is a header-only end_of_input record; states lists the stream of each record seen, so an empty
// file yields nothing and reading goes on to the next stream.
TEST_F(StreamsTest, EmptyStreamsAreSkipped) {
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const std::string names[3] = {"e.wh", "e.wi", "e.w"};
  const bytes r = kqtest::il_record(il_op::end_of_input, il_class::no_payload);
  struct { bytes s[3]; std::vector<int> states; } cases[] = {
      {{{}, {}, {}}, {}},
      {{{}, {}, r}, {2}},
      {{r, {}, r}, {0, 2}},
      {{{}, r, {}}, {1}},   // an empty first stream goes on to the second
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 3; ++k) dir.write(names[k], c.s[k]);
    std::vector<int> states;
    for (const seen_record& s : read_everything(names, false)) states.push_back(s.state);
    EXPECT_EQ(states, c.states);
  }
}

// The file reading serves as the reference: each way of cutting must give the same records,
// content and state alike.
TEST_F(StreamsTest, SharedStreamCutAnywhereReadsLikeTheFile) {
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const bytes streams[3] = {make_stream(3, 50000), make_stream(4, 3000), make_stream(5, 60000)};
  std::string file_names[3] = {"f.wh", "f.wi", "f.w"};
  for (int k = 0; k < 3; ++k) dir.write(file_names[k], streams[k]);
  const std::vector<seen_record> from_files = read_everything(file_names, false);

  const size_t whole = 1000000;
  const size_t cases[][3] = {
      {whole, whole, whole},          // all in the blocks, no continuation
      {0, 0, 0},                      // empty blocks, everything in the files
      {12345, 1000, 33000},           // cut inside records
      {1, 3, 2},                      // cut inside a length field
      {static_cast<size_t>(streams[0][0] | streams[0][1] << 8), 3000, 32768},   // cut at a record's end
  };
  int round = 0;
  for (const auto& cuts : cases) {
    SCOPED_TRACE(round);
    // Names differ in every round so that a block still held from an earlier round cannot be
    // opened by mistake.
    std::string names[3] = {unique("a.wh") + std::to_string(round), unique("a.wi") + std::to_string(round),
                            unique("a.w") + std::to_string(round)};
    ++round;
    shared_streams_fixture blocks(dir, names, streams, cuts);
    EXPECT_EQ(read_everything(names, true), from_files);
    // The reader must have let go of every block by the end of read_everything.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(blocks.released(k)) << "block " << k;
  }
}

TEST_F(StreamsTest, SharedBlockIsReleasedWhenItsDataAreUsedUp) {
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const bytes data = make_stream(6, 500);
  const bytes streams[3] = {data, data, data};
  const std::string names[3] = {unique("r1"), unique("r2"), unique("r3")};
  // Stream 0 lies wholly in its block with no file; stream 1 has 100 bytes in the block and 400 in
  // the file.
  const size_t cuts[3] = {data.size(), 100, 0};
  shared_streams_fixture blocks(dir, names, streams, cuts);

  // Reading exactly the block's bytes releases it; nothing more is read.
  stream* s = stream_open(names[0].c_str(), true);
  bytes got(data.size());
  EXPECT_EQ(stream_read(got.data(), static_cast<uint32_t>(got.size()), s), data.size());
  EXPECT_EQ(got, data);
  EXPECT_EQ(s->shared_block, nullptr);
  EXPECT_TRUE(blocks.released(0));
  EXPECT_EQ(stream_read(got.data(), 10, s), 0u);

  // A block that continues: its bytes, then the file's, in one read.
  stream* t = stream_open(names[1].c_str(), true);
  EXPECT_EQ(stream_read(got.data(), 60, t), 60u);
  EXPECT_NE(t->shared_block, nullptr);
  // The 440 bytes are the 40 left in the block, then 400 from the file; the block is released
  // during this read.
  EXPECT_EQ(stream_read(got.data() + 60, static_cast<uint32_t>(data.size()), t), data.size() - 60);
  EXPECT_EQ(got, data);
  EXPECT_EQ(t->shared_block, nullptr);
  EXPECT_TRUE(blocks.released(1));
  // s and t come from stream_open, not open_input, so the test closes the handle and deletes them
  // itself.
  DosClose(t->file_handle);
  delete s;
  delete t;
}

TEST_F(StreamsTest, BrokenStreamsAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const bytes good = kqtest::il_record(1, 2, bytes(10, 7));
  bytes cut_record = kqtest::concat({good, kqtest::il_record(1, 2, bytes(50, 7))});
  // Dropping the final byte leaves the 54-byte second record one byte short.
  cut_record.resize(cut_record.size() - 1);
  bytes odd_byte = good;
  odd_byte.push_back(9);
  struct { const char* what; bytes first; const char* expected; } cases[] = {
      {"ends inside a record", cut_record, "YMR4021  KQCOMM"},
      {"ends inside a length field", odd_byte, "YMR4021  KQCOMM"},
      {"length below the header", bytes{3, 0, 1, 2, 0, 0}, "YMR4021  KQCOMM"},
      {"negative length", bytes{0xFF, 0xFF, 1, 2}, "YMR4021  KQCOMM"},
  };
  const std::string names[3] = {"b.wh", "b.wi", "b.w"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write(names[0], c.first);
    dir.write(names[1], bytes{});
    dir.write(names[2], bytes{});
    EXPECT_EXIT(
        {
          dup2(2, 1);
          read_everything(names, false);
        },
        testing::ExitedWithCode(16), c.expected);
  }
}

TEST_F(StreamsTest, MissingStreamsAreMessage20) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  EXPECT_EXIT(
      {
        dup2(2, 1);
        stream_open("absent.w", false);
      },
      testing::ExitedWithCode(16), "YMR4019  KQCOMM");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        stream_open(unique("absent").c_str(), true);
      },
      testing::ExitedWithCode(16), "YMR4019  KQCOMM");
}

// A block that says it continues, without the file: message 20, and the
// severe exit releases the blocks still held.
TEST_F(StreamsTest, MissingContinuationIsMessage20) {
  GTEST_FLAG_SET(death_test_style, "fast");   // the child uses our blocks
  kqtest::scratch_dir dir;
  kqtest::set_env("TMP", dir.path().c_str());
  const bytes data = make_stream(7, 100);
  const bytes streams[3] = {data, data, data};
  const std::string names[3] = {unique("c1"), unique("c2"), unique("c3")};
  const size_t cuts[3] = {data.size(), data.size(), data.size()};
  shared_streams_fixture blocks(dir, names, streams, cuts, /*flag_without_rest=*/true);
  // Only stream 0's continuation file is removed, so the failure comes on the first stream, while
  // all three blocks are held.
  std::filesystem::remove(dir.path() / names[0]);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        read_everything(names, true);
      },
      testing::ExitedWithCode(16), "YMR4019  KQCOMM");
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(blocks.released(k)) << "block " << k;
}

// A header whose end offset lies beyond its block is refused before any byte
// past the block can be read.
TEST_F(StreamsTest, HeaderPromisingMoreThanTheBlockIsMessage22) {
  GTEST_FLAG_SET(death_test_style, "fast");   // the child uses our block
  const std::string name = unique("big");
  const std::string shared_name = "\\SHAREMEM\\" + name;
  PVOID block = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&block, shared_name.c_str(), 100, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  ULONG size = 0, flags = 0;
  // The check uses the size that DosQueryMem reports, not the 100 requested, and PAG_BASE shows
  // that b is the start of that region, so end = size + 1 is exactly one byte past the block.
  ASSERT_EQ(DosQueryMem(block, &size, &flags), NO_ERROR);
  EXPECT_TRUE(flags & PAG_BASE);
  auto* b = static_cast<uint8_t*>(block);
  const uint32_t end = size + 1;
  std::memcpy(b + 4, &end, 4);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        stream_open(name.c_str(), true);
      },
      testing::ExitedWithCode(16), "YMR4021  KQCOMM");
  const uint32_t exact = size;   // data up to the block's very end are fine
  std::memcpy(b + 4, &exact, 4);
  stream* s = stream_open(name.c_str(), true);
  EXPECT_EQ(s->end_offset, size);
  // Two references exist, the stream's and the test's, and each is freed.
  DosFreeMem(const_cast<uint8_t*>(s->shared_block));
  DosFreeMem(block);
  delete s;
}

// Both cases run in child processes, so the handle table of the test process is not used up.
TEST_F(StreamsTest, OpenWithRetryRaisesTheHandleLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kqtest::scratch_dir dir;
  dir.write("x", std::string("x"));
  const std::string path = dir.file("x");
  auto fill_handles = [&] {
    // Use up every handle under a small limit.
    LONG lower = -100000;
    ULONG limit = 0;
    DosSetRelMaxFH(&lower, &limit);
    LONG up = 40;
    DosSetRelMaxFH(&up, &limit);
    HFILE h;
    ULONG action;
    // Opens the same file until DosOpen fails, leaving no free handle.
    while (DosOpen(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_SHARE_DENYNONE,
                   nullptr) == NO_ERROR) {
    }
  };
  EXPECT_EXIT(
      {
        fill_handles();
        uint32_t h = 0;
        uint32_t action = 0;
        _exit(open_with_retry(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                              OPEN_SHARE_DENYNONE, nullptr) == NO_ERROR ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // When the limit cannot be raised, the last result comes back at once.
  EXPECT_EXIT(
      {
        fill_handles();
        rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_max = rl.rlim_cur;
        setrlimit(RLIMIT_NOFILE, &rl);
        uint32_t h = 0;
        uint32_t action = 0;
        uint32_t rc = open_with_retry(path.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                                      OPEN_SHARE_DENYNONE, nullptr);
        _exit(rc == ERROR_TOO_MANY_OPEN_FILES ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
