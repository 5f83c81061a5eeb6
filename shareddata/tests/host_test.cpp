// QVRNFIX in foreign hosts: C programs that load it at run time (in any
// order, beside other libraries of the platform, closing it or not) or link
// it, and a holder killed outright. Each host is a process of its own; the
// test reads its exit status, its error output and the area it read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// ---- Across fork, exec and kill ------------------------------------------------

// One step of a process that shares the area: what happens to it.
enum class Fate { exit, kill, close, exec_load, exec_plain };
const char* word(Fate f) {
  switch (f) {
    case Fate::exit: return "exit";
    case Fate::kill: return "kill";
    case Fate::close: return "close";
    case Fate::exec_load: return "exec-load";
    case Fate::exec_plain: return "exec-plain";
  }
  return "?";
}

struct Event {
  bool parent;  // else the forked child
  Fate fate;
};

// The sequences: a process loads the library, writes the area and forks;
// then the parent meets one fate (it ends, is killed, or frees the library
// and lives on) and the child one or two (an exec of a program that loads
// the library or not, then its end), in every order.
std::vector<std::vector<Event>> forkSequences() {
  const Fate parentFates[] = {Fate::exit, Fate::kill, Fate::close};
  const std::vector<std::vector<Fate>> childPaths = {
      {Fate::exit},      {Fate::kill},      {Fate::close},          {Fate::exec_load, Fate::exit},
      {Fate::exec_load, Fate::kill}, {Fate::exec_plain, Fate::exit}, {Fate::exec_plain, Fate::kill}};
  std::vector<std::vector<Event>> out;
  for (Fate p : parentFates)
    for (const auto& path : childPaths)
      for (size_t at = 0; at <= path.size(); ++at) {
        std::vector<Event> seq;
        for (size_t i = 0; i < path.size(); ++i) {
          if (i == at) seq.push_back({true, p});
          seq.push_back({false, path[i]});
        }
        if (at == path.size()) seq.push_back({true, p});
        out.push_back(seq);
      }
  return out;
}

// A model of the area: it lives while some process holds the
// library, forked children and loaded exec'ed programs included, and starts
// from zeros (with an x87 reset) at a load when nobody holds it.
struct AreaModel {
  bool parentHolds = true, childHolds = true;
  bool kept = true;  // the text written before the fork is still there
  bool held() const { return parentHolds || childHolds; }
  void letGo(bool parent) {
    (parent ? parentHolds : childHolds) = false;
    if (!held()) kept = false;
  }
};

class ForkWalk : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    // Orphans come back to this process, which reaps them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    Host::TearDown();
  }

  static std::string slurpWord(const fs::path& p) {
    std::ifstream in(p);
    std::string w;
    in >> w;
    return w;
  }
  // Waits (at most a minute) for a condition.
  static bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 12000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
  // Gone: reaped here (an orphan or this test's own child) or elsewhere.
  static bool gone(pid_t pid) {
    int status;
    waitpid(pid, &status, WNOHANG);
    return kill(pid, 0) != 0 && errno == ESRCH;
  }
  // Hands a command to a serving process ("SEQ WORD" in ROLE.cmd).
  void send(const std::string& role, int seq, const std::string& what) {
    const fs::path cmd = dir_ / (role + ".cmd");
    { std::ofstream(cmd.string() + ".new") << seq << " " << what << "\n"; }
    fs::rename(cmd.string() + ".new", cmd);
  }
  // A command that the process answers in ROLE.ack.
  bool command(const std::string& role, int seq, const std::string& what) {
    send(role, seq, what);
    return waitFor([&] { return slurpWord(dir_ / (role + ".ack")) == std::to_string(seq); });
  }
  // A newcomer's look: "CW TEXT".
  std::string look() {
    Outcome r = run(QVRNFIX_PROBE, {"look", "6"});
    expect_clean(r);
    return r.out;
  }

  // One sequence: the fork, each event followed by a newcomer's look
  // against the model, then the end of what lives on and a last look.
  void walkOne(const std::vector<Event>& seq, int number, int& looks) {
    setenv("TOOLSET_SESSION", ("qvrnfixfork." + std::to_string(getpid()) + "." + std::to_string(number)).c_str(), 1);
    for (const char* f : {"parent.pid", "child.pid", "parent.ack", "child.ack", "parent.cmd", "child.cmd"})
      fs::remove(dir_ / f);
    const pid_t parent = start(QVRNFIX_PROBE, {"fork", "shared", dir_.string()});
    ASSERT_GT(parent, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir_ / "parent.pid") && fs::exists(dir_ / "child.pid"); }));
    const pid_t child = std::stoi(slurpWord(dir_ / "child.pid"));
    bool parentAlive = true, childAlive = true;
    AreaModel model;
    int seqNo = 0;
    for (const Event& e : seq) {
      const std::string role = e.parent ? "parent" : "child";
      switch (e.fate) {
        case Fate::exit:
        case Fate::kill:
          if (e.fate == Fate::kill)
            ASSERT_EQ(kill(e.parent ? parent : child, SIGKILL), 0);
          else
            send(role, ++seqNo, "exit");
          if (e.parent) {
            const Outcome ended = finish(parent);
            EXPECT_EQ(ended.exited, e.fate == Fate::exit) << ended.err;
          } else {
            ASSERT_TRUE(waitFor([&] { return gone(child); }));
          }
          (e.parent ? parentAlive : childAlive) = false;
          if (e.parent ? model.parentHolds : model.childHolds) model.letGo(e.parent);
          break;
        case Fate::close:
          ASSERT_TRUE(command(role, ++seqNo, "close"));
          model.letGo(e.parent);
          break;
        case Fate::exec_load:
        case Fate::exec_plain:
          ASSERT_TRUE(command(role, ++seqNo, word(e.fate)));
          model.letGo(e.parent);
          if (e.fate == Fate::exec_load) (e.parent ? model.parentHolds : model.childHolds) = true;
          break;
      }
      // A newcomer: a first load when nobody holds the area, else it sees
      // what was written before the fork.
      const std::string want = model.held() ? (model.kept ? "027F shared\n" : "027F ......\n") : "037F ......\n";
      EXPECT_EQ(look(), want) << "after " << role << " " << word(e.fate);
      ++looks;
    }
    if (parentAlive) {
      send("parent", ++seqNo, "exit");
      finish(parent);
    }
    if (childAlive) {
      send("child", ++seqNo, "exit");
      ASSERT_TRUE(waitFor([&] { return gone(child); }));
    }
    EXPECT_EQ(look(), "037F ......\n") << "the area outlived every holder";
    ++looks;
  }

  // Walks the sequences whose number (from 1) `pick` takes; prints the count and time.
  void walk(const char* what, const std::function<bool(int)>& pick) {
    const auto begin = std::chrono::steady_clock::now();
    const auto sequences = forkSequences();
    int number = 0, looks = 0, walked = 0;
    for (const auto& seq : sequences) {
      if (!pick(++number)) continue;
      ++walked;
      std::string said = "sequence " + std::to_string(number) + ":";
      for (const Event& e : seq) said += std::string(" ") + (e.parent ? "parent " : "child ") + word(e.fate);
      SCOPED_TRACE(said);
      walkOne(seq, number, looks);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::printf("%s: QVRNFIX across fork, exec and kill: %d of %zu sequences, %d looks, %lld ms\n", what, walked,
                sequences.size(), looks, static_cast<long long>(ms.count()));
  }
};

// A slice in every test run: every sixth sequence from the third, so each
// fate of the parent comes before and after the child's.
TEST_F(ForkWalk, Slice) {
  walk("ForkWalk.Slice", [](int number) { return number % 6 == 3; });
}

// All of them when QVRNFIX_WALK is set (`make walk-qvrnfix`).
TEST_F(ForkWalk, Whole) {
  if (!std::getenv("QVRNFIX_WALK")) GTEST_SKIP() << "QVRNFIX_WALK=1 walks every sequence";
  walk("ForkWalk.Whole", [](int) { return true; });
}

}  // namespace
