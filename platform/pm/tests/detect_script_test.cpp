// The detector behind the script player (OS2_PM_DETECT=DIR), through a
// program: each picture is also written to DIR with its findings beside it,
// findings go to stderr, and a run that met any ends with code 3 and their
// count; without the variable a picture is only a picture. Also: a click
// on a check box that a group box lies over reaches the check box.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Played {
  int code = -1;
  std::string out, err;
};

class DetectScript : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("detect_script." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "shots");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Plays script on the peer showing dialog, with OS2_PM_DETECT=detect
  // when detect is given.
  Played play(const std::string& dialog, const std::string& script, const std::string& detect = "") {
    fs::path file = dir_ / "run.script";
    std::ofstream(file) << script;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("OS2_PM_DETECT=", 0) != 0 && std::string(*e).rfind("OS2_PM_SCRIPT=", 0) != 0)
        env.push_back(*e);
    env.push_back("OS2_PM_SCRIPT=" + file.string());
    if (!detect.empty()) env.push_back("OS2_PM_DETECT=" + detect);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string peer = DETECT_PEER;
    std::string arg = dialog;
    char* argv[] = {peer.data(), arg.data(), nullptr};
    std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Played r;
    if (posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }
  fs::path dir_;
};

TEST_F(DetectScript, PicturesFindingsAndTheExitCode) {
  const std::string shots = (dir_ / "shots").string();
  const std::string detect = (dir_ / "detect").string();
  fs::create_directories(detect);
  const std::string script = "dialog 410\n  png " + shots + "/cut-first.png\nend\nwindow Cut\npng " + shots +
                             "/cut.png\nclose\n";
  // Without the variable the pictures are only pictures.
  Played plain = play("410", script);
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(fs::exists(dir_ / "shots" / "cut.png"));
  EXPECT_TRUE(fs::is_empty(detect));
  // With it, both pictures are checked, the label found cut in each, and
  // the run fails with the count once the program has ended.
  Played checked = play("410", script, detect);
  EXPECT_EQ(checked.code, 3) << checked.err;
  EXPECT_NE(checked.err.find("run.script: 2 findings"), std::string::npos) << checked.err;
  EXPECT_NE(checked.err.find("cut.png: cut-text 411 static \"Compatibility options\""), std::string::npos)
      << checked.err;
  EXPECT_NE(checked.out.find("checked 0"), std::string::npos) << "the program ran to its end";
  for (const char* name : {"cut-first", "cut"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(fs::path(detect) / (std::string(name) + ".png")));
    std::string findings = slurp(fs::path(detect) / (std::string(name) + ".findings"));
    EXPECT_EQ(findings.rfind("cut-text 411 static \"Compatibility options\" at ", 0), 0u) << findings;
    EXPECT_EQ(std::count(findings.begin(), findings.end(), '\n'), 1) << findings;
  }
  // A clean window: an empty findings file and the program's own code.
  Played clean = play("420", "dialog 420\nend\nwindow Wide\npng " + shots + "/wide.png\nclose\n", detect);
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_TRUE(fs::exists(fs::path(detect) / "wide.findings"));
  EXPECT_EQ(slurp(fs::path(detect) / "wide.findings"), "");
}

// Group boxes and static texts let the mouse through to what lies under
// them, so a click on a check box inside a group box checks it.
TEST_F(DetectScript, AClickOnACheckBoxInsideAGroupBoxChecksIt) {
  Played r = play("400", "dialog 400\nend\nwindow \"Group click\"\nclick 402\nclose\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("checked 1"), std::string::npos) << r.out << r.err;
}

}  // namespace

namespace {

// A dialog whose first tab stop its program disables while it starts gives
// the focus to the next enabled one: no disabled control shows a focus
// frame (which the detector sees as a disabled control drawn as enabled).
TEST_F(DetectScript, TheFirstFocusSkipsATabStopDisabledAtTheStart) {
  const std::string detect = (dir_ / "detect").string();
  fs::create_directories(detect);
  Played r = play("430", "dialog 430\nend\nwindow \"Disabled first\"\npng " + (dir_ / "shots").string() +
                             "/first.png\nclose\n", detect);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("focus 403"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(fs::path(detect) / "first.findings"), "");
}

}  // namespace

namespace {

// A box a dialog shows as it starts, before its first paint, is pictured
// with the dialog behind it painted: a person sees the box only once the
// box's loop has painted what its thread had pending.
TEST_F(DetectScript, TheDialogBehindABoxShownAsItStartsIsPicturedPainted) {
  const std::string detect = (dir_ / "detect").string();
  fs::create_directories(detect);
  Played r = play("440",
                  "box \"^Check the options\" ok png " + (dir_ / "shots").string() +
                      "/box.png\ndialog 440\nend\nwindow \"Verify behind\"\nclose\n",
                  detect);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(fs::exists(fs::path(detect) / "box-behind.findings")) << r.err;
  EXPECT_EQ(slurp(fs::path(detect) / "box-behind.findings"), "");
  EXPECT_EQ(slurp(fs::path(detect) / "box.findings"), "");
}

}  // namespace

namespace {

// Each box and file answer of a script serves one box or dialog, taken in
// the order the script gives them: the same question asked twice takes two
// answers, "box *" after them answers only what is left, and a box or file
// dialog that finds its answers used up fails the run, naming it.
TEST_F(DetectScript, EachAnswerServesOneBoxOrFileDialogInOrder) {
  const struct {
    const char* what;
    const char* script;
    int code;
    const char* out;  // standard output, or the failure on standard error
  } cases[] = {
      {"one answer each", "box Save yes\nbox Save no\nbox * cancel\nfile * ok one.txt\nfile * cancel\n", 0,
       "save 1: 6\nsave 2: 7\nexit: 2\nfile 1: 1 one.txt\nfile 2: 2 \n"},
      {"a box whose answer served the box before", "box Save yes\nbox Exit ok\nfile * ok one.txt\n", 3,
       "message box 12 came up with no answer left (its answers served earlier boxes): Save the changes?"},
      {"a file dialog whose answer served the one before", "box Save yes\nbox Save yes\nbox Exit ok\nfile * ok one.txt\n",
       3, "file dialog 0 came up with no answer left (its answers served earlier file dialogs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Played r = play("answers", c.script);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0)
      EXPECT_EQ(r.out, c.out) << r.err;
    else
      EXPECT_NE(r.err.find(c.out), std::string::npos) << r.err;
  }
}

}  // namespace
