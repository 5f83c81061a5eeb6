// The object writer in process: the index and numeric-leaf encoders, the
// record buffer's flush with its patches (spill, growth under an open patch,
// exact multiples of the spill block), the spill file's name and mode, and
// failures through the platform seam (full disk, short write, spill creation),
// each of which ends the run with no object and no spill file left. Every
// object made is checked by the separate test reader (omf_reader.py).
#define INCL_DOS
#include <os2/os2.h>
#include <os2/file_private.h>
#include <os2/seam.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"
#include "omf/object_state.h"
#include "omf/omf.h"
#include "../../../platform/dos/syscalls.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_stop(const kq_stop& stop) { throw stop; }

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The separate reader's verdict on a file: "" when sound, else its message.
std::string reader_check(const std::string& path, const std::string& extra = "") {
  std::string out = path + ".check";
  std::string cmd = "python3 " TEST_SOURCE_DIR "/omf_reader.py check '" + path + "' --max-contents 1024 " + extra +
                    " > '" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return rc == 0 ? std::string() : text.empty() ? "reader failed" : text;
}

// The spill file's name as the host spells it.
std::string spill_path() {
  std::string name = obj_spill_name();
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::vector<std::string> bd_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("BD", 0) == 0) names.push_back(e.path().filename().string());
  return names;
}

class ObjectWriter : public testing::Test {
 protected:
  void SetUp() override {
    reset();
    kq_exit_hook = throw_stop;
    dir_ = fs::temp_directory_path() / ("omfw_" + std::to_string(getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("TMP", dir_.c_str(), 1);
    SeamPinProcessId(4242);
    object_ = (dir_ / "out.obj").string();
  }
  void TearDown() override {
    SeamReset();
    os2::sys::reset_calls();
    reset();
    kq_exit_hook = nullptr;
    unsetenv("TMP");
    fs::remove_all(dir_);
  }
  static void reset() {
    obj_writer_reset();
    reset_driver_state();
    reset_codegen_state();
    reset_common_state();
  }

  void begin() {
    obj_set_name(object_.c_str());
    obj_begin_unit();
  }

  // One code record of `count` bytes (an even count) with a fix-up of its
  // first dword to the code segment, as the assembler leaves them: that
  // dword (an address, as in a table, addend 0), then MOV AL, fill over and
  // over, so that the reader decodes the record as code.
  void code_record(int32_t count, uint8_t fill) {
    uint8_t* p = body.start + code_record_start + 8;
    for (int32_t i = 0; i < count; ++i) p[i] = i < 4 ? 0 : i % 2 == 0 ? 0xB0 : fill;
    code_data_count = count;
    location_counter += count;
    body.current = p + count;
    emit_fixup(nullptr, static_cast<int32_t>(p - body.start), 2);
    close_code_record();
    open_code_record();
  }

  // A complete COMENT record of `count` bytes in the $$SYMBOLS buffer.
  void symbols_comment(int32_t count) {
    uint8_t* p = symbols_buf.current;
    p[0] = 0x88;
    p[1] = static_cast<uint8_t>((count - 3) & 0xff);
    p[2] = static_cast<uint8_t>((count - 3) >> 8);
    p[3] = 0x80;
    p[4] = 0xfe;
    std::memset(p + 5, 'x', static_cast<size_t>(count - 6));
    p[count - 1] = 0;
    symbols_buf.current = p + count;
  }

  // Runs `step` expecting a severe stop with `message`.
  template <class Step>
  void expect_stop(Step step, int16_t message) {
    try {
      step();
      FAIL() << "no severe stop";
    } catch (const kq_stop& stop) {
      EXPECT_EQ(stop.code, 16);
      EXPECT_EQ(stop.message, message);
    }
  }

  void expect_nothing_left() {
    EXPECT_FALSE(fs::exists(object_)) << "object left behind";
    EXPECT_TRUE(bd_files(dir_).empty()) << "spill file left behind";
  }

  fs::path dir_;
  std::string object_;
};

TEST(OmfEncoders, IndexAndNumericLeaf) {
  struct Case {
    bool leaf;
    uint32_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {false, 0, {0x00}},          {false, 127, {0x7f}},         {false, 128, {0x80, 0x80}},
      {false, 255, {0x80, 0xff}},  {false, 256, {0x81, 0x00}},   {false, 32767, {0xff, 0xff}},
      {true, 0, {0x8b, 0x00}},     {true, 255, {0x8b, 0xff}},    {true, 256, {0x85, 0x00, 0x01}},
      {true, 65535, {0x85, 0xff, 0xff}}, {true, 65536, {0x86, 0x00, 0x00, 0x01, 0x00}},
      {true, 0xffffffffu, {0x86, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    uint8_t buf[8] = {};
    uint8_t* p = buf;
    if (c.leaf) put_numeric_leaf(&p, c.value);
    else omf_put_index(&p, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buf, p), c.bytes) << (c.leaf ? "leaf " : "index ") << c.value;
  }
  // Consecutive calls pack without gaps.
  uint8_t buf[8] = {};
  uint8_t* p = buf;
  omf_put_index(&p, 300);
  put_numeric_leaf(&p, 7);
  EXPECT_EQ(std::vector<uint8_t>(buf, p), (std::vector<uint8_t>{0x81, 0x2c, 0x8b, 0x07}));
}

// Every index value and the numeric leaf at every width boundary, read back
// by a decoder that follows the forms' rules: one byte below 128, else the
// high byte with bit 7 set and the low byte; a leaf byte 8B, 85 or 86 and
// one, two or four little-endian bytes, the narrowest that holds the value.
TEST(OmfEncoders, EveryIndexAndLeafBoundaryReadsBack) {
  long cases = 0;
  for (uint32_t v = 0; v <= 32767; ++v, ++cases) {
    uint8_t buf[8] = {};
    uint8_t* p = buf;
    omf_put_index(&p, v);
    size_t n = static_cast<size_t>(p - buf);
    uint32_t back = (buf[0] & 0x80) != 0 ? (static_cast<uint32_t>(buf[0] & 0x7f) << 8) | buf[1] : buf[0];
    ASSERT_EQ(n, v < 128 ? 1u : 2u) << v;
    ASSERT_EQ(back, v) << v;
  }
  std::vector<uint32_t> leaves;
  for (uint32_t v = 0; v <= 70000; ++v) leaves.push_back(v);
  for (int bit = 16; bit < 32; ++bit)
    for (int64_t d = -2; d <= 2; ++d) leaves.push_back(static_cast<uint32_t>((int64_t{1} << bit) + d));
  leaves.push_back(0xfffffffeu);
  leaves.push_back(0xffffffffu);
  for (uint32_t v : leaves) {
    ++cases;
    uint8_t buf[8] = {};
    uint8_t* p = buf;
    put_numeric_leaf(&p, v);
    size_t n = static_cast<size_t>(p - buf);
    size_t width = buf[0] == 0x8b ? 1 : buf[0] == 0x85 ? 2 : buf[0] == 0x86 ? 4 : 0;
    ASSERT_NE(width, 0u) << v;
    ASSERT_EQ(n, 1 + width) << v;
    ASSERT_EQ(width, v <= 0xff ? 1u : v <= 0xffff ? 2u : 4u) << v;
    uint32_t back = 0;
    for (size_t i = 0; i < width; ++i) back |= static_cast<uint32_t>(buf[1 + i]) << (8 * i);
    ASSERT_EQ(back, v);
  }
  std::printf("encoder walk: %ld values\n", cases);
}

// A body that fits in memory never makes a spill file; the object is the
// header, then the body (code record, its FIXUPP32, MODEND).
TEST_F(ObjectWriter, SmallBodyNeedsNoSpillFile) {
  begin();
  code_record(16, 0x90);
  obj_finish_records();
  EXPECT_EQ(obj_spill_name(), nullptr);
  obj_finish_file();
  EXPECT_TRUE(bd_files(dir_).empty());
  EXPECT_EQ(reader_check(object_), "");
  std::vector<uint8_t> obj = read_bytes(object_);
  ASSERT_GE(obj.size(), 6u);
  // THEADR without a module name; MODEND without an entry point last.
  EXPECT_EQ(std::vector<uint8_t>(obj.begin(), obj.begin() + 6), (std::vector<uint8_t>{0x80, 0x03, 0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(std::vector<uint8_t>(obj.end() - 5, obj.end()), (std::vector<uint8_t>{0x8b, 0x02, 0x00, 0x01, 0x00}));
}

// Many code records spill; the spill file is exclusive, 0600, and its
// records reach the object in order with every LEDATA32 followed by its
// FIXUPP32. The same input gives the same object twice.
TEST_F(ObjectWriter, SpilledBodyKeepsDataAndFixupsTogether) {
  std::vector<uint8_t> first;
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      reset();
      kq_exit_hook = throw_stop;
      SeamPinProcessId(4242);
    }
    obj_init_buffers();
    begin();
    bool seen_mode = false;
    for (int i = 0; i < 260; ++i) {
      code_record(1000, static_cast<uint8_t>(i));
      if (i % 7 == 0) {
        // The debug writer's flush of $$SYMBOLS lands between body flushes:
        // a code record parted from its FIXUPP32 would show here.
        symbols_comment(40);
        spill_write(symbols_buf.start, static_cast<size_t>(symbols_buf.current - symbols_buf.start));
        symbols_buf.current = symbols_buf.start;
      }
      if (!seen_mode && obj_spill_name() != nullptr) {
        struct stat st {};
        ASSERT_EQ(stat(spill_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        seen_mode = true;
      }
    }
    EXPECT_TRUE(seen_mode);
    obj_finish_records();
    obj_finish_file();
    EXPECT_TRUE(bd_files(dir_).empty());
    EXPECT_EQ(reader_check(object_), "");
    if (run == 0) first = read_bytes(object_);
    else EXPECT_EQ(read_bytes(object_), first);
  }
}

// A spill name that is taken (by a file or a link) is never written through:
// the writer takes the next free suffix and leaves the other file alone.
TEST_F(ObjectWriter, TakenSpillNameGetsASuffix) {
  std::ofstream((dir_ / "victim").string()) << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "BD4242");
  std::ofstream((dir_ / "BD4242.1").string()) << "mine";
  begin();
  for (int i = 0; i < 200; ++i) code_record(1000, 1);
  ASSERT_NE(obj_spill_name(), nullptr);
  EXPECT_EQ(fs::path(spill_path()).filename(), "BD4242.2");
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(object_), "");
  EXPECT_EQ(read_bytes((dir_ / "victim").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(read_bytes((dir_ / "BD4242.1").string()), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fs::exists(dir_ / "BD4242.2"));
}

// While a patch waits for its target the buffer grows instead of spilling;
// once the target is placed the next flush applies it and writes.
TEST_F(ObjectWriter, BufferGrowsUnderAnOpenPatch) {
  begin();
  symbol target{};
  target.code_offset = -1;
  code_record(1000, 0);
  int32_t field = 8;  // first code byte of the first record
  body_patches.entries[0] = patch_entry{field, &target, 5, 0, 0};
  body_patches.last = 0;
  for (int i = 0; i < 300; ++i) code_record(1000, 0);
  EXPECT_EQ(obj_spill_name(), nullptr) << "nothing may be written while the patch is open";
  EXPECT_GT(body.limit - body.start, 129023);
  target.code_offset = 0x1234;
  for (int i = 0; i < 200; ++i) code_record(1000, 0);
  EXPECT_NE(obj_spill_name(), nullptr);
  EXPECT_EQ(body_patches.last, -1);
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(object_), "");
  // The patched field: 0x1234 - 5 in the first code record's first dword.
  std::vector<uint8_t> obj = read_bytes(object_);
  const uint8_t pattern[] = {0xa1, 0xee, 0x03, 0x01, 0, 0, 0, 0};
  auto at = std::search(obj.begin(), obj.end(), std::begin(pattern), std::end(pattern));
  ASSERT_NE(at, obj.end());
  EXPECT_EQ(at[8], 0x2f);
  EXPECT_EQ(at[9], 0x12);
}

// A spill file of exactly n x 64,512 bytes: the copy ends on a read of 0 bytes.
TEST_F(ObjectWriter, SpillOfWholeBlocks) {
  obj_init_buffers();
  begin();
  for (int i = 0; i < 200 && obj_spill_name() == nullptr; ++i) code_record(1000, 2);
  ASSERT_NE(obj_spill_name(), nullptr);
  auto spilled = static_cast<int32_t>(fs::file_size(spill_path()));
  ASSERT_LT(spilled, 2 * kSpillBlock);
  int32_t pad = 2 * kSpillBlock - spilled;
  while (pad > 0) {
    int32_t n = pad > 1000 ? 1000 : pad;
    if (pad - n > 0 && pad - n < 8) n -= 8;
    symbols_comment(n);
    pad -= n;
  }
  // The $$SYMBOLS buffer goes to the spill file at the finish; no body
  // record may spill before it.
  code_data_count = 0;
  obj_finish_records();
  ASSERT_NE(obj_spill_name(), nullptr);
  EXPECT_EQ(fs::file_size(spill_path()), static_cast<uintmax_t>(2 * kSpillBlock));
  obj_finish_file();
  EXPECT_EQ(reader_check(object_), "");
  EXPECT_TRUE(bd_files(dir_).empty());
}

TEST_F(ObjectWriter, PatchStillOpenAtTheFinishIsAnInternalError) {
  begin();
  symbol target{};
  target.code_offset = -1;
  code_record(100, 0);
  body_patches.entries[0] = patch_entry{8, &target, 0, 0, 0};
  body_patches.last = 0;
  for (int i = 0; i < 200; ++i) code_record(1000, 0);
  expect_stop([] { obj_finish_records(); }, 6);
  expect_nothing_left();
}

// Differences in the $$SYMBOLS data: the distance between two code places,
// from a function's defined offset or a label's offset, in 32-bit fields or
// in 16-bit ones (flag 0x80, and every field in the CV style).
TEST_F(ObjectWriter, SymbolsDifferencesAreCodeDistances) {
  for (int style : {1, 2}) {
    reset();
    SeamPinProcessId(4242);
    options[100] = static_cast<uint8_t>(style);
    obj_init_buffers();
    begin();
    symbol function{}, label{}, end{};
    function.type = 14;
    function.storage_class = 9;
    function.code_offset = 0x10;
    label.storage_class = 92;
    label.code_offset = 0x30;
    end.storage_class = 92;
    end.code_offset = 0x1234;
    symbols_comment(40);
    int32_t at = 8;
    add_symbols_difference(at, &function, &end, 0);
    add_symbols_difference(at + 4, &label, &end, 0x80);
    // The field's own value stays under the sum; in the CV style 0xFFFF, so
    // that a 32-bit sum would carry into the third byte.
    std::memset(symbols_buf.start + at, 0, 6);
    uint32_t own = style == 1 ? 1 : 0xFFFF;
    symbols_buf.start[at] = static_cast<uint8_t>(own);
    symbols_buf.start[at + 1] = static_cast<uint8_t>(own >> 8);
    obj_finish_records();
    obj_finish_file();
    std::vector<uint8_t> obj = read_bytes(object_);
    std::vector<uint8_t> comment(symbols_buf.start, symbols_buf.start + 5);
    auto found = std::search(obj.begin(), obj.end(), comment.begin(), comment.end());
    ASSERT_NE(found, obj.end()) << style;
    size_t p = static_cast<size_t>(found - obj.begin()) + at;
    uint32_t first = obj[p] | obj[p + 1] << 8;
    if (style == 1) first |= static_cast<uint32_t>(obj[p + 2] << 16 | obj[p + 3] << 24);
    EXPECT_EQ(first, (0x1234u - 0x10u + own) & (style == 1 ? 0xFFFFFFFFu : 0xFFFFu)) << style;
    EXPECT_EQ(static_cast<uint32_t>(obj[p + 4] | obj[p + 5] << 8), 0x1234u - 0x30u) << style;
    if (style == 2) {
      EXPECT_EQ(obj[p + 2], 0) << "a CV field is 16 bits";
    }
  }
}

// Failures through the platform seam: each ends the run with its message and
// leaves no spill file, and no object once this run has replaced the older one.
TEST_F(ObjectWriter, SeamFailuresLeaveNothing) {
  struct Case {
    const char* what;
    int16_t message;
    void (*inject)(const fs::path& dir);
    bool at_finish;  // the failure strikes while the object is written
  } cases[] = {
      {"disk full on the spill", 33, [](const fs::path&) { SeamDiskFullOnWrite(1); }, false},
      {"short write on the spill", 33, [](const fs::path&) { SeamShortWrite(1, 10); }, false},
      {"disk full on the copy", 33, [](const fs::path&) { SeamDiskFullAfterBytes(1000); }, true},
      {"short write of the object", 33, [](const fs::path&) { SeamShortWrite(2, 3); }, true},
      {"spill directory missing", 29, [](const fs::path& d) { setenv("TMP", (d / "missing").c_str(), 1); }, false},
      {"spill directory is a file", 29,
       [](const fs::path& d) {
         std::ofstream((d / "plain").string()) << "x";
         setenv("TMP", (d / "plain").c_str(), 1);
       },
       false},
      {"spill directory too long", 29,
       [](const fs::path& d) { setenv("TMP", (d.string() + "/" + std::string(300, 'a')).c_str(), 1); }, false},
      {"access denied", 30,
       [](const fs::path&) {
         os2::sys::calls().open = [](const char* path, int flags, mode_t mode) -> int {
           if (std::strstr(path, "/BD") != nullptr) {
             errno = EACCES;
             return -1;
           }
           return ::open(path, flags, mode);
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    kq_exit_hook = throw_stop;
    SeamReset();
    os2::sys::reset_calls();
    SeamPinProcessId(4242);
    setenv("TMP", dir_.c_str(), 1);
    std::ofstream(object_) << "an older object";
    if (!c.at_finish) c.inject(dir_);
    begin();
    expect_stop(
        [&] {
          for (int i = 0; i < 300; ++i) code_record(1000, 3);
          obj_finish_records();
          if (c.at_finish) c.inject(dir_);
          obj_finish_file();
        },
        c.message);
    SeamReset();
    os2::sys::reset_calls();
    EXPECT_TRUE(bd_files(dir_).empty()) << "spill file left behind";
    // Only an object this run made is removed; one from before stays.
    if (c.at_finish) EXPECT_FALSE(fs::exists(object_));
    else EXPECT_EQ(read_bytes(object_).size(), 15u);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  }
}

// Every system call on the spill file and the object file fails in turn: the
// k-th open, read, write, close or seek of a run that spills both buffers,
// with each error a call can give. Whatever fails, the run stops with the
// message of the error's class and leaves neither file behind; a failure
// that the writer let pass would leave an object that looks whole.
namespace fail_walk {
enum Call { kOpen, kRead, kWrite, kClose, kSeek, kCalls };
const char* const kNames[] = {"open", "read", "write", "close", "lseek"};
struct Plan {
  int call = -1;
  long kth = 0;
  int error = 0;
  long seen[kCalls] = {};
  bool on_spill = false;     // the failing call's file
} plan;
os2::sys::Calls real;
std::vector<int> spill_fds;

bool strike(Call c, int fd) {
  if (fd >= 0 && fd <= 2) return false;
  if (++plan.seen[c] != plan.kth || plan.call != c) return false;
  plan.on_spill = std::find(spill_fds.begin(), spill_fds.end(), fd) != spill_fds.end();
  return true;
}
int open_(const char* path, int flags, mode_t mode) {
  bool spill = std::strstr(path, "/BD") != nullptr;
  if (++plan.seen[kOpen] == plan.kth && plan.call == kOpen) {
    plan.on_spill = spill;
    errno = plan.error;
    return -1;
  }
  int fd = real.open(path, flags, mode);
  if (fd >= 0 && spill) spill_fds.push_back(fd);
  return fd;
}
ssize_t read_(int fd, void* buf, size_t n) {
  if (strike(kRead, fd)) {
    errno = plan.error;
    return -1;
  }
  return real.read(fd, buf, n);
}
ssize_t write_(int fd, const void* buf, size_t n) {
  if (strike(kWrite, fd)) {
    errno = plan.error;
    return -1;
  }
  return real.write(fd, buf, n);
}
int close_(int fd) {
  if (strike(kClose, fd)) {
    real.close(fd);
    errno = plan.error;
    return -1;
  }
  return real.close(fd);
}
off_t lseek_(int fd, off_t offset, int whence) {
  if (strike(kSeek, fd)) {
    errno = plan.error;
    return -1;
  }
  return real.lseek(fd, offset, whence);
}
void install() {
  real = os2::sys::calls();
  spill_fds.clear();
  os2::sys::calls().open = open_;
  os2::sys::calls().read = read_;
  os2::sys::calls().write = write_;
  os2::sys::calls().close = close_;
  os2::sys::calls().lseek = lseek_;
}

// The message an error of `call` ends the run with.
int16_t expected_message(int call, int error, bool short_count, bool on_spill) {
  switch (call) {
    case kOpen:
      if (error == EACCES) return 30;
      if (error == ENOENT) return 29;
      if (error == ENOSPC) return 33;
      if (error == EBUSY) return on_spill ? 15 : 32;
      return 15;
    case kWrite: return short_count || error == ENOSPC ? 33 : 16;
    case kRead: return 16;
    case kClose: return 17;
    default: return 15;
  }
}
}  // namespace fail_walk

TEST_F(ObjectWriter, EveryFileCallFailsInTurn) {
  using namespace fail_walk;
  auto run = [&] {
    obj_init_buffers();
    begin();
    for (int i = 0; i < 200; ++i) {
      code_record(1000, static_cast<uint8_t>(i));
      if (i % 50 == 0) {
        symbols_comment(1000);
        spill_write(symbols_buf.start, static_cast<size_t>(symbols_buf.current - symbols_buf.start));
        symbols_buf.current = symbols_buf.start;
      }
    }
    for (int i = 0; i < 60; ++i) symbols_comment(1000);
    obj_finish_records();
    obj_finish_file();
  };
  // A clean run counts the calls.
  plan = Plan{};
  install();
  run();
  os2::sys::reset_calls();
  ASSERT_EQ(reader_check(object_), "");
  long counts[kCalls];
  std::copy(std::begin(plan.seen), std::end(plan.seen), counts);
  ASSERT_GE(counts[kWrite], 4);
  ASSERT_GE(counts[kRead], 2);
  ASSERT_GE(counts[kOpen], 2);
  struct Error {
    int call;
    int error;
    bool short_count;
  } errors[] = {{kOpen, EACCES, false}, {kOpen, ENOENT, false}, {kOpen, ENOSPC, false}, {kOpen, EBUSY, false},
                {kOpen, EIO, false},    {kRead, EIO, false},    {kWrite, ENOSPC, false}, {kWrite, EIO, false},
                {kWrite, 0, true},      {kClose, EIO, false},   {kSeek, EIO, false}};
  long cases = 0, differing = 0;
  for (const Error& e : errors) {
    for (long k = 1; k <= counts[e.call]; ++k) {
      SCOPED_TRACE(std::string(kNames[e.call]) + " " + std::to_string(k) + " of " +
                   std::to_string(counts[e.call]) + (e.short_count ? " short" : " errno " + std::to_string(e.error)));
      ++cases;
      reset();
      kq_exit_hook = throw_stop;
      SeamReset();
      SeamPinProcessId(4242);
      fs::remove(object_);
      plan = Plan{};
      plan.call = e.call;
      plan.kth = k;
      plan.error = e.error;
      install();
      // A short count is the platform's own (the system call's partial
      // writes are resumed): the k-th DosWrite transfers 10 bytes.
      if (e.short_count) {
        plan.call = -1;
        SeamShortWrite(static_cast<ULONG>(k), 10);
      }
      int16_t got = 0;
      try {
        run();
      } catch (const kq_stop& stop) {
        EXPECT_EQ(stop.code, 16);
        got = stop.message;
      }
      os2::sys::reset_calls();
      SeamReset();
      int16_t want = expected_message(e.call, e.error, e.short_count, plan.on_spill);
      EXPECT_EQ(got, want) << (plan.on_spill ? "on the spill file" : "on the object file");
      EXPECT_TRUE(bd_files(dir_).empty()) << "spill file left behind";
      EXPECT_FALSE(fs::exists(object_)) << "object left behind";
      if (got != want || !bd_files(dir_).empty() || fs::exists(object_)) ++differing;
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    }
  }
  std::printf("file-call failure walk: %ld opens, %ld reads, %ld writes, %ld closes, %ld seeks; %ld cases, %ld differing\n",
              counts[kOpen], counts[kRead], counts[kWrite], counts[kClose], counts[kSeek], cases, differing);
}

// The spill directory from every form of TMP, against a model of the rule:
// unset gives "."; a value that begins with a double quote gives the text up
// to the next one (or the end); otherwise the text before the first ';'; an
// empty result gives "."; one trailing '\' goes. The spill file lands there.
TEST_F(ObjectWriter, SpillDirectoryFromEveryFormOfTmp) {
  auto model = [](const char* value) -> std::string {
    if (value == nullptr) return ".";
    std::string v = value, dir;
    if (!v.empty() && v[0] == '"') {
      size_t close = v.find('"', 1);
      dir = v.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
      dir = v.substr(0, v.find(';'));
    }
    if (dir.empty()) return ".";
    if (dir.back() == '\\') dir.pop_back();
    return dir;
  };
  std::string d = dir_.string();
  std::vector<std::string> values = {d, d + "\\", "\"" + d + "\";elsewhere", "\"" + d, "\"" + d + "\\\";x",
                                     d + ";elsewhere", d + "\\;x", "", "\"\"", ";x"};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(d.c_str()), 0);
  for (size_t i = 0; i <= values.size(); ++i) {
    const char* value = i < values.size() ? values[i].c_str() : nullptr;
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    reset();
    kq_exit_hook = throw_stop;
    SeamPinProcessId(4242);
    if (value != nullptr) setenv("TMP", value, 1);
    else unsetenv("TMP");
    try {
      begin();
      for (int k = 0; k < 200 && obj_spill_name() == nullptr; ++k) code_record(1000, 1);
      ASSERT_NE(obj_spill_name(), nullptr);
      EXPECT_EQ(std::string(obj_spill_name()), model(value) + "\\BD4242");
      obj_finish_records();
      obj_finish_file();
    } catch (const kq_stop& stop) {
      ADD_FAILURE() << "stopped with message " << stop.message << ", spill name "
                    << (obj_spill_name() != nullptr ? obj_spill_name() : "(none)");
    }
    EXPECT_TRUE(bd_files(dir_).empty());
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// A made symbol with a name, for the lists of the symbol records.
symbol* named_symbol(const char* name, uint8_t kind, int16_t cls, int32_t size) {
  symbol* sym = new_run_symbol();
  sym->name = pool_name(name, static_cast<int32_t>(std::strlen(name)));
  sym->storage_class = kind;
  sym->segment = cls;
  sym->size = size;
  sym->align = 4;
  return sym;
}

// The contents of every record of `type` in an object.
std::vector<std::vector<uint8_t>> records(const std::vector<uint8_t>& obj, uint8_t type) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t pos = 0; pos + 3 <= obj.size();) {
    size_t length = obj[pos + 1] | obj[pos + 2] << 8;
    if (obj[pos] == type) out.emplace_back(obj.begin() + static_cast<long>(pos) + 3,
                                           obj.begin() + static_cast<long>(pos + 2 + length));
    pos += 3 + length;
  }
  return out;
}

// FAR communals keep sizes of 64 KB and more (84 and 88 forms); weak
// externals name the external indexes of their pair.
TEST_F(ObjectWriter, CommunalSizesAndWeakExternals) {
  alloc_tables();
  struct Far {
    const char* name;
    int32_t size;
    std::vector<uint8_t> tail;
  } fars[] = {
      {"small", 100, {0x61, 0x01, 0x81, 0x64, 0x00}},
      {"wide", 70000, {0x61, 0x01, 0x84, 0x70, 0x11, 0x01}},
      {"huge", 0x1234567, {0x61, 0x01, 0x88, 0x67, 0x45, 0x23, 0x01}},
  };
  for (const Far& f : fars) list_append(seg16_communal_list, named_symbol(f.name, 5, 16, f.size), true);
  symbol* weak = named_symbol("weak", 6, 0, 4);
  symbol* strong = named_symbol("strong", 6, 0, 4);
  weak->number = 7;
  strong->number = 8;
  symbol_slot(7) = weak;
  symbol_slot(8) = strong;
  list_append(external_variables, weak, true);
  list_append(external_variables, strong, true);
  unit.pairs = static_cast<symbol_pair*>(std::malloc(sizeof(symbol_pair)));
  unit.pairs[0] = {7, 8};
  unit.pair_count = 1;
  begin();
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(object_), "");
  std::vector<uint8_t> obj = read_bytes(object_);
  std::vector<uint8_t> expect;
  for (const Far& f : fars) {
    expect.push_back(static_cast<uint8_t>(std::strlen(f.name)));
    expect.insert(expect.end(), f.name, f.name + std::strlen(f.name));
    expect.push_back(0);
    expect.insert(expect.end(), f.tail.begin(), f.tail.end());
  }
  EXPECT_EQ(records(obj, 0xb0), std::vector<std::vector<uint8_t>>{expect});
  std::vector<std::vector<uint8_t>> comments = records(obj, 0x88);
  EXPECT_NE(std::find(comments.begin(), comments.end(), std::vector<uint8_t>{0x40, 0xa8, 0x01, 0x02}), comments.end());
}

// 130 named data segments: from the 128th name on, SEGDEF carries a two-byte
// name index and its length field counts it; a public of the last segment
// names it with a two-byte base segment index.
TEST_F(ObjectWriter, SegmentIndexesPast127) {
  alloc_tables();
  alloc_user_segments(130);
  for (int32_t j = 1; j <= 130; ++j) {
    char name[16];
    std::snprintf(name, sizeof name, "SEG%03d", j);
    user_segments[j].name = pool_name(name, 6);
    user_segments[j].value = 4;
    user_segments[j].running_size = 8;
  }
  symbol* last = named_symbol("in_last", 4, 10, 4);
  last->named_segment = 130;
  list_append(named_public_list, last, false);
  begin();
  EXPECT_EQ(user_segments[130].index, 133);
  obj_finish_records();
  obj_finish_file();
  EXPECT_EQ(reader_check(object_), "");
  std::vector<std::vector<uint8_t>> segdefs = records(read_bytes(object_), 0x99);
  ASSERT_EQ(segdefs.size(), 133u);
  // Names: 8 fixed, SEG001 is 9, so SEG119 is 127 and SEG120 128.
  EXPECT_EQ(segdefs[3 + 118], (std::vector<uint8_t>{0xa9, 8, 0, 0, 0, 0x7f, 0x05, 0x00}));
  EXPECT_EQ(segdefs[3 + 119], (std::vector<uint8_t>{0xa9, 8, 0, 0, 0, 0x80, 0x80, 0x05, 0x00}));
  std::vector<std::vector<uint8_t>> pubdefs = records(read_bytes(object_), 0x91);
  ASSERT_EQ(pubdefs.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(pubdefs[0].begin(), pubdefs[0].begin() + 3), (std::vector<uint8_t>{0x00, 0x80, 0x85}));
}

// Unit alignment and the code generator's mask by target processor; any
// processor but 4 and 5 is laid out and padded as 3.
TEST_F(ObjectWriter, AlignmentByTargetProcessor) {
  struct Case {
    int32_t processor;
    int32_t alignment;
    uint8_t mask;
    int32_t class1_base;  // after 6 initialised bytes and an empty class 8
  } cases[] = {{3, 4, 3, 8}, {4, 16, 15, 16}, {5, 16, 7, 16}, {0, 4, 3, 8}, {6, 4, 3, 8}, {200, 4, 3, 8}};
  for (const Case& c : cases) {
    reset();
    kq_exit_hook = throw_stop;
    options[77] = c.processor;
    const uint8_t init[6] = {1, 2, 3, 4, 5, 6};
    add_data_bytes(init, 6, 1);
    begin();
    EXPECT_EQ(unit_alignment, c.alignment) << c.processor;
    EXPECT_EQ(alignment_mask, c.mask) << c.processor;
    EXPECT_EQ(area_base[8], c.class1_base) << c.processor;
    EXPECT_EQ(area_base[1], c.class1_base) << c.processor;
  }
}

}  // namespace
