// A program's command line in its code page, through real processes: an
// argument that arrives as UTF-8 is code-page text in argv and in the
// process block, shows in a message box exactly as the same text written in
// the code page does, and a name one program hands another (DosExecPgm)
// arrives as the text it sent.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "os2/os2.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hex(const std::string& s) {
  std::string out;
  char two[3];
  for (unsigned char c : s) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class CodePageArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("names_peer." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the peer with the arguments after its output file, its box
  // answered and pictured into `picture`; answers what it wrote.
  std::string play(const std::vector<std::string>& args, const std::string& picture) {
    const fs::path script = dir_ / "run.script";
    std::ofstream(script) << "box * ok png \"" << picture << "\"\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("OS2_PM_SCRIPT=", 0) != 0 && std::string(*e).rfind("OS2_PM_DETECT=", 0) != 0 &&
          std::string(*e).rfind("TOOLSET_CODEPAGE=", 0) != 0)
        env.push_back(*e);
    env.push_back("OS2_PM_SCRIPT=" + script.string());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string peer = NAMES_PEER, out = (dir_ / "out.txt").string();
    std::vector<std::string> all{peer, out};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, peer.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return "not started";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with " + std::to_string(status);
    return read_whole_file(out);
  }
  // What the peer writes for one argument (after its output file) that it
  // received as `text`.
  std::string received(const std::string& text) {
    return "argv " + hex(text) + "\ncommand " + hex((dir_ / "out.txt").string() + " " + text) + "\n";
  }
  fs::path dir_;
};

TEST_F(CodePageArguments, AUtf8ArgumentIsCodePageTextAndShowsAsSuch) {
  const std::string a = (dir_ / "a.png").string(), b = (dir_ / "b.png").string(), c = (dir_ / "c.png").string();
  // "café.trc" as the shell hands it: é is 0x82 in code page 850, in argv
  // and in the process block alike.
  EXPECT_EQ(play({"caf\xC3\xA9.trc"}, a), received("caf\x82.trc"));
  // The box shows what a box of the code page's own text shows...
  play({"--escaped", "caf\\x82.trc"}, b);
  ASSERT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_EQ(read_whole_file(a), read_whole_file(b));
  // ...and not what the UTF-8 bytes taken as code-page text would show.
  play({"--escaped", "caf\\xc3\\xa9.trc"}, c);
  ASSERT_TRUE(fs::exists(c));
  EXPECT_NE(read_whole_file(a), read_whole_file(c));
  // A character code page 850 lacks arrives as 0x1A, which no name takes.
  EXPECT_EQ(play({"\xE2\x82\xAC.trc"}, c), received("\x1A.trc"));
}

TEST_F(CodePageArguments, ANameOneProgramStartsAnotherWithArrivesAsSent) {
  const std::string out = (dir_ / "out.txt").string();
  const std::string args = std::string(NAMES_PEER) + '\0' + out + " caf\x82.trc" + '\0' + '\0';
  CHAR failed[256] = {};
  RESULTCODES result{};
  ASSERT_EQ(DosExecPgm(failed, sizeof failed, EXEC_SYNC, args.c_str(), nullptr, &result, NAMES_PEER), NO_ERROR);
  EXPECT_EQ(result.codeResult, 0u);
  EXPECT_EQ(read_whole_file(out), received("caf\x82.trc"));
}

}  // namespace
