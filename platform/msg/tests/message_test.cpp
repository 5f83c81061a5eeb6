// The message service: insertion rules, the buffer contract, the lookup of
// the file and each failure code. Message files are built here byte by byte,
// independently of msgc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "os2/bsedos.h"
#include "os2/bsemsg.h"

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Lays out the msgfile.h format with texts in the given order right after the index. Callers list
// numbers in ascending order when they want a valid file.
std::string message_file(const std::vector<std::pair<uint32_t, std::string>>& messages) {
  std::string head = "MSGF";
  head += std::string("\x01\x00\x00\x00", 4);
  head += std::string("TST\0", 4);
  put_u32(head, static_cast<uint32_t>(messages.size()));
  std::string texts;
  // Texts start after the header and index: with five messages, 16 + 12 * 5 = 76.
  const uint32_t base = static_cast<uint32_t>(16 + 12 * messages.size());
  for (const auto& [number, text] : messages) {
    put_u32(head, number);
    put_u32(head, base + static_cast<uint32_t>(texts.size()));
    put_u32(head, static_cast<uint32_t>(text.size()));
    texts += text;
  }
  return head + texts;
}

class Messages : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "msgtest.XXXXXX").string();
    dir = mkdtemp(templ.data());
    file = dir + "/TEST.MSG";
    // Number 5 is deliberately absent, and 3 ends in %0.
    write(file, message_file({{1, "Plain text\n"},
                              {2, "A %1 B %2\n"},
                              {3, "Severe error%0"},
                              {4, "Hello world\n"},
                              {9, "%1%2%3%4%5%6%7%8%9"}}));
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    // DPATH is cleared so a test that sets it cannot affect the next one.
    unsetenv("DPATH");
  }
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  APIRET get(ULONG number, std::vector<const char*> inserts, std::string& text, ULONG cb = 256,
             const std::string& name = "") {
    // Eight '#' guard bytes past cb reveal any write beyond the buffer.
    std::vector<char> buf(cb + 8, '#');
    // The sentinel shows whether the call wrote the length.
    ULONG len = 12345;
    APIRET rc = DosGetMessage(const_cast<PCHAR*>(inserts.data()), static_cast<ULONG>(inserts.size()), buf.data(),
                              cb, number, (name.empty() ? file : name).c_str(), &len);
    // Keeps only what fits in the buffer, because the returned length may exceed cb.
    text.assign(buf.data(), len < cb ? len : cb);
    EXPECT_EQ(std::string(buf.data() + cb, 8), "########") << "nothing written past the buffer";
    last_length = len;
    return rc;
  }
  std::string dir, file;
  ULONG last_length = 0;
};

TEST_F(Messages, Insertions) {
  struct Case {
    ULONG number;
    std::vector<const char*> inserts;
    std::string expect;
  };
  const Case cases[] = {
      {1, {}, "Plain text\n"},
      {2, {"x", "yy"}, "A x B yy\n"},
      {2, {"only"}, "A only B %2\n"},  // a number above the count stays as written
      {2, {"%2", "z"}, "A %2 B z\n"},  // insertion texts are not scanned again
      {3, {}, "Severe error"},
      {9, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    std::string text;
    ASSERT_EQ(get(c.number, c.inserts, text), NO_ERROR);
    EXPECT_EQ(text, c.expect);
    EXPECT_EQ(last_length, c.expect.size());
  }
}

TEST_F(Messages, InsertMessageRules) {
  struct Case {
    const char* text;
    std::vector<const char*> inserts;
    const char* expect;
  };
  const Case cases[] = {
      {"100%% sure", {}, "100% sure"},
      {"cut%0here", {}, "cut"},
      {"trailing %", {}, "trailing %"},
      {"%x and %", {}, "%x and %"},
      {"%1%1", {"ab"}, "abab"},
      {"[%1]", {nullptr}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[64];
    ULONG len = 0;
    ASSERT_EQ(DosInsertMessage(const_cast<PCHAR*>(c.inserts.data()), static_cast<ULONG>(c.inserts.size()), c.text,
                               static_cast<ULONG>(std::strlen(c.text)), buf, sizeof buf, &len),
              NO_ERROR);
    EXPECT_EQ(std::string(buf, len), c.expect);
  }
  ULONG len;
  char buf[4];
  // Ten insertions is over the limit, and the count is refused before the null table is looked at.
  EXPECT_EQ(DosInsertMessage(nullptr, 10, "x", 1, buf, sizeof buf, &len), ERROR_MR_INV_IVCOUNT);
}

// A text longer than the buffer is cut at the buffer's end; the returned
// length is the whole length, so a caller can grow and fetch again.
TEST_F(Messages, BufferContract) {
  std::string text;
  // "Hello world\n" is 12 bytes, so a 5-byte buffer gets "Hello" and the length 12.
  ASSERT_EQ(get(4, {}, text, 5), NO_ERROR);
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(last_length, 12u);
  ASSERT_EQ(get(4, {}, text, 12), NO_ERROR);  // exact fit
  EXPECT_EQ(text, "Hello world\n");
  EXPECT_EQ(last_length, 12u);
  // "A " (2) + 21 insertion bytes + " B " (3) + "b" (1) + "\n" (1) = 28 bytes, of which the first
  // 10 are "A a long i".
  ASSERT_EQ(get(2, {"a long insertion text", "b"}, text, 10), NO_ERROR);
  EXPECT_EQ(text, "A a long i");
  EXPECT_EQ(last_length, 28u);
  ULONG len = 0;
  EXPECT_EQ(DosGetMessage(nullptr, 0, nullptr, 0, 4, file.c_str(), &len), NO_ERROR);
  EXPECT_EQ(len, 12u) << "a zero-sized buffer asks for the length";
}

TEST_F(Messages, FailureCodes) {
  std::string text;
  EXPECT_EQ(get(1, {}, text, 256, dir + "/MISSING.MSG"), ERROR_FILE_NOT_FOUND);
  // A missing directory in the path is also reported as file not found.
  EXPECT_EQ(get(1, {}, text, 256, dir + "/nodir/X.MSG"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(get(5, {}, text), ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(last_length, 0u);
  EXPECT_EQ(get(1, {}, text, 256, dir), ERROR_MR_UN_ACC_MSGF) << "a directory cannot be read as a file";
  std::vector<const char*> ten(10, "x");
  // Ten insertions exceed the count the service allows.
  EXPECT_EQ(get(1, ten, text), ERROR_MR_INV_IVCOUNT);
  ULONG len;
  char buf[8];
  // Here the file name is the missing pointer.
  EXPECT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, 1, nullptr, &len), ERROR_INVALID_PARAMETER);
}

TEST_F(Messages, DamagedFilesAreBadFormat) {
  // This file is 48 bytes: header 16, index entries at 16 and 28, texts at 40 and 44.
  const std::string good = message_file({{1, "one\n"}, {2, "two\n"}});
  auto with = [&](size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Worked cases: count 3 puts texts at 52 > 48; number 1 at 28 repeats the first; offset 8 is
  // inside the index; length 255 makes 40 + 255 > 48; offset 0xFFFFFFFF overflows 32 bits; cutting
  // one byte leaves the second text ending past the file.
  const Case cases[] = {
      {"empty", ""},
      {"header cut", good.substr(0, 15)},
      {"magic", with(0, "MSGX")},
      {"version", with(4, std::string("\x02\x00", 2))},
      {"count beyond the file", with(12, std::string("\x03\x00\x00\x00", 4))},
      {"huge count", with(12, std::string("\xFF\xFF\xFF\xFF", 4))},
      {"numbers not ascending", with(28, std::string("\x01\x00\x00\x00", 4))},
      {"text offset inside the index", with(20, std::string("\x08\x00\x00\x00", 4))},
      {"text past the end", with(24, std::string("\xFF\x00\x00\x00", 4))},
      {"offset+length wraps", with(20, std::string("\xFF\xFF\xFF\xFF", 4))},
      {"file cut inside the texts", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, c.bytes);
    std::string text;
    EXPECT_EQ(get(1, {}, text), ERROR_MR_INV_MSGF_FORMAT);
  }
  // The unchanged file still reads, so each refusal above comes from the bytes changed.
  write(file, good);
  std::string text;
  ASSERT_EQ(get(2, {}, text), NO_ERROR);
  EXPECT_EQ(text, "two\n");
}

TEST_F(Messages, BareNamesSearchDpathThenTheProgramDirectory) {
  std::string text;
  // The process id makes the bare name unlikely to exist anywhere else on the search path.
  const std::string bare = "TESTDP" + std::to_string(getpid()) + ".MSG";
  std::filesystem::create_directory(dir + "/second");
  write(dir + "/second/" + bare, message_file({{7, "from dpath\n"}}));
  // The first entry does not exist, so the search goes on. The second uses backslashes and already
  // ends in one, so no '/' is added.
  setenv("DPATH", (dir + "/empty;" + dir + "\\second\\").c_str(), 1);
  ASSERT_EQ(get(7, {}, text, 256, bare), NO_ERROR);
  EXPECT_EQ(text, "from dpath\n");
  // With a directory part there is no search.
  EXPECT_EQ(get(7, {}, text, 256, "./" + bare), ERROR_FILE_NOT_FOUND);
  unsetenv("DPATH");
  // With DPATH unset and no such file beside the program, the name is not found.
  EXPECT_EQ(get(7, {}, text, 256, bare), ERROR_FILE_NOT_FOUND);

  const std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/" + bare;
  write(beside, message_file({{7, "beside the program\n"}}));
  APIRET rc = get(7, {}, text, 256, bare);
  // The file beside the test program is removed before asserting, so a failed check does not leave
  // it behind.
  std::filesystem::remove(beside);
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_EQ(text, "beside the program\n");
}

TEST_F(Messages, PutMessageWritesToAHandle) {
  HFILE h;
  ULONG action;
  ASSERT_EQ(DosOpen((dir + "/out").c_str(), &h, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  char text[] = "line\n";
  EXPECT_EQ(DosPutMessage(h, 5, text), NO_ERROR);
  DosClose(h);
  std::ifstream in(dir + "/out");
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "line\n");
  EXPECT_EQ(DosPutMessage(0xFFFFFFFF, 5, text), ERROR_INVALID_HANDLE);
}

}  // namespace
