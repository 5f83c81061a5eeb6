// msgc: sources compiled by the program and read back through the message
// service; source errors name their line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "os2/bsemsg.h"

namespace {

// status is msgc's exit code, or -1 when it did not exit normally; err is everything it wrote to
// stderr.
struct Outcome {
  int status;
  std::string err;
};

class Msgc : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "msgc.XXXXXX").string();
    dir = mkdtemp(templ.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The source is always saved as src.txt, which is why the expected errors below begin with
  // "src.txt:".
  Outcome compile(const std::string& source_text, const std::string& out) {
    const std::string src = dir + "/src.txt";
    std::ofstream(src, std::ios::binary) << source_text;
    return compile_file(src, out);
  }
  Outcome compile_file(const std::string& src, const std::string& out) {
    const std::string err = dir + "/stderr";
    // Paths are single-quoted for the shell, and stderr goes to a file so it can be read back
    // after the run.
    const std::string cmd = std::string(MSGC) + " '" + src + "' -o '" + out + "' 2>'" + err + "'";
    int status = std::system(cmd.c_str());
    std::ifstream in(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
  }
  // A message comes back as its text, or as "rc N" when DosGetMessage fails, so success and
  // failure compare the same way; the 256-byte buffer caps the message length.
  static std::string get(const std::string& file, ULONG number, std::vector<const char*> inserts = {}) {
    char buf[256];
    ULONG len = 0;
    APIRET rc = DosGetMessage(const_cast<PCHAR*>(inserts.data()), static_cast<ULONG>(inserts.size()), buf,
                              sizeof buf, number, file.c_str(), &len);
    return rc == NO_ERROR ? std::string(buf, len) : "rc " + std::to_string(rc);
  }
  std::string dir;
};

TEST_F(Msgc, RoundTrip) {
  const std::string out = dir + "/SAMPLE.MSG";
  Outcome r = compile_file(TEST_SOURCE_DIR "/testdata/sample.txt", out);
  ASSERT_EQ(r.status, 0) << r.err;
  // A "%" that is not followed by a digit is kept as it is.
  EXPECT_EQ(get(out, 1), "First line\nsecond line, 100% sure\n");
  EXPECT_EQ(get(out, 2, {"a", "b"}), "Insert a and b.\n");
  EXPECT_EQ(get(out, 3), "No line end");
  EXPECT_EQ(get(out, 10), "Empty continuation\n\nafter\n");
  EXPECT_EQ(get(out, 0), "Number zero\n");
  // Message 4 is not in the file, so the call fails with 317 and the result reads "rc 317".
  EXPECT_EQ(get(out, 4), "rc 317");
}

// The output is written through a scratch file beside it that is made new:
// files of the names it would take are passed over and left as they were.
TEST_F(Msgc, FilesNamedLikeTheScratchFileStay) {
  const std::string out = dir + "/OUT.MSG";
  // With both of these names taken, msgc has to create OUT.MSG.tmp.2 as its scratch file.
  for (const char* name : {"/OUT.MSG.tmp", "/OUT.MSG.tmp.1"}) std::ofstream(dir + name, std::ios::binary) << "mine";
  ASSERT_EQ(compile("COMPONENT A\n0001: x\n", out).status, 0);
  EXPECT_EQ(get(out, 1), "x\n");
  for (const char* name : {"/OUT.MSG.tmp", "/OUT.MSG.tmp.1"}) {
    std::ifstream in(dir + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine") << name;
  }
  // After the rename, the run's own scratch file must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/OUT.MSG.tmp.2")) << "the run's own scratch file is gone";
}

TEST_F(Msgc, CrLfSourcesGiveTheSameFile) {
  ASSERT_EQ(compile("COMPONENT A\n0001: x\n+y\n", dir + "/lf.msg").status, 0);
  ASSERT_EQ(compile("COMPONENT A\r\n0001: x\r\n+y\r\n", dir + "/crlf.msg").status, 0);
  std::ifstream a(dir + "/lf.msg", std::ios::binary), b(dir + "/crlf.msg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST_F(Msgc, SourceErrorsNameTheLine) {
  struct Case {
    const char* source;
    const char* error;
  };
  // Each error is matched as a substring of stderr; "12345678901" has 11 digits, more than the 9
  // allowed.
  const Case cases[] = {
      {"0001: no component\n", "src.txt:1: expected COMPONENT"},
      {"COMPONENT TOOLONG\n", "src.txt:1: component id"},
      {"COMPONENT A\n0001: a\n0001: b\n", "src.txt:3: message 1 defined twice"},
      {"COMPONENT A\n+orphan\n", "src.txt:2: continuation line without a message"},
      {"COMPONENT A\n0001 missing colon\n", "src.txt:2: expected NNNN: text"},
      {"COMPONENT A\n12345678901: big\n", "src.txt:2: message number too large"},
      {"# only a comment\n", "no COMPONENT line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string out = dir + "/bad.msg";
    Outcome r = compile(c.source, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Output is renamed into place only after a successful write, so a failed parse must leave no
    // file.
    EXPECT_FALSE(std::filesystem::exists(out)) << "no output after an error";
  }
  // A source file that does not exist also fails with status 1.
  EXPECT_EQ(compile_file(dir + "/none.txt", dir + "/x.msg").status, 1);
}

// The file built at build time by tool_message_file, found through DPATH.
TEST_F(Msgc, BuiltByTheCmakeHelper) {
  // DPATH is set only for this lookup by bare file name and then removed again, so other tests are
  // not affected.
  setenv("DPATH", TOOLSET_BINARY_DIR "/bin", 1);
  EXPECT_EQ(get("MSGCTEST.MSG", 2, {"x", "y"}), "Insert x and y.\n");
  unsetenv("DPATH");
}

}  // namespace
