// QVRNFIX in foreign hosts: C programs that load it at run time (in any
// order, beside other libraries of the platform, closing it or not) or link
// it, and a holder killed outright. Each host is a process of its own; the
// test reads its exit status, its error output and the area it read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool exited = false;
  int code = -1;  // exit status, or the signal
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class Host : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvrnfix_host." + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A session of this test's own: nobody else holds the area meanwhile.
    std::string session = std::string("qvrnfixhost.") + testing::UnitTest::GetInstance()->current_test_info()->name() +
                          "." + std::to_string(getpid());
    setenv("TOOLSET_SESSION", session.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  pid_t start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  Outcome finish(pid_t pid) {
    Outcome r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    r.out = slurp(dir_ / "out");
    r.err = slurp(dir_ / "err");
    return r;
  }

  Outcome run(const std::string& program, const std::vector<std::string>& args) { return finish(start(program, args)); }

  static void expect_clean(const Outcome& r) {
    EXPECT_TRUE(r.exited) << "ended by signal " << r.code << "\n" << r.err;
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* bad : {"double free", "free()", "AddressSanitizer", "runtime error", "Aborted"})
      EXPECT_EQ(r.err.find(bad), std::string::npos) << bad << " in:\n" << r.err;
  }

  fs::path dir_;
};

TEST_F(Host, EveryLoadOrderExitsCleanly) {
  struct Case {
    const char* steps;
    const char* read_back;
  } cases[] = {
      {"open fix write hello read 8", "hello...\n"},
      {"open fix write hello read 8 close fix", "hello...\n"},
      {"open platform open fix write ab read 3", "ab.\n"},
      {"open platform open fix write ab read 3 close platform", "ab.\n"},
      {"open platform open fix write ab read 3 close fix close platform", "ab.\n"},
      {"open fix open cc write cc read 3", "cc.\n"},
      {"open cc open fix write cc read 3 close cc", "cc.\n"},
      {"open fix open cc write cc read 3 close fix close cc", "cc.\n"},
      // Closing the only holder lets the area go: the next load starts from zeros.
      {"open fix write gone read 4 close fix open fix read 4", "gone\n....\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Outcome r = run(FOREIGN_HOST, words(c.steps));
    expect_clean(r);
    EXPECT_EQ(r.out, c.read_back);
  }
  Outcome linked = run(FOREIGN_LINKED, {"linked", "8"});
  expect_clean(linked);
  EXPECT_EQ(linked.out, "linked..\n");
}

// A holder killed outright gives its hold back: the next load is a first
// load again (x87 reset, zeroed area).
TEST_F(Host, KilledHolderLeavesNothingBehind) {
  fs::path ready = dir_ / "ready", release = dir_ / "release";
  pid_t holder = start(QVRNFIX_PROBE, {"hold", "killed", ready.string(), release.string()});
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  Outcome seen = run(FOREIGN_HOST, {"open", "fix", "read", "6"});
  expect_clean(seen);
  EXPECT_EQ(seen.out, "killed\n");

  ASSERT_EQ(kill(holder, SIGKILL), 0);
  Outcome dead = finish(holder);
  EXPECT_FALSE(dead.exited);

  Outcome cw = run(QVRNFIX_PROBE, {"cw"});
  expect_clean(cw);
  EXPECT_EQ(cw.out, "037F\n") << "the load after the holder's death is not a first load";
  Outcome after = run(FOREIGN_HOST, {"open", "fix", "read", "6"});
  expect_clean(after);
  EXPECT_EQ(after.out, "......\n");
}

}  // namespace
