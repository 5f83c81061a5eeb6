// The main of test programs whose cases each need a process of their own
// (a program's one start-up per process). Asked for one case, it runs it
// here. Asked for more (the program run whole, or a filter that matches
// several), it runs itself once per case, the case's output as it comes, and
// ends with a summary: failed when any case failed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Set in the processes this main starts: they run what they are given.
constexpr const char* kOneCase = "TOOLSET_CASE_PROCESS";

// Runs this program with `args` (argv[0] first); its exit status, or -1.
int run_self(const std::vector<std::string>& args, std::string* output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
  }
  std::fflush(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    close(fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The full names of the cases `--gtest_list_tests` lists ("Suite.Case").
std::vector<std::string> listed_cases(const std::string& listing) {
  std::vector<std::string> cases;
  std::string suite;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (size_t comment = line.find("  #"); comment != std::string::npos) line.erase(comment);
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      size_t first = line.find_first_not_of(' ');
      if (first != std::string::npos) cases.push_back(suite + line.substr(first));
    }
  }
  return cases;
}

bool disabled(const std::string& full_name) {
  return full_name.rfind("DISABLED_", 0) == 0 || full_name.find(".DISABLED_") != std::string::npos ||
         full_name.find("/DISABLED_") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> given(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests) || std::getenv(kOneCase) != nullptr) return RUN_ALL_TESTS();

  // A filter that names one case needs no listing.
  const std::string filter = GTEST_FLAG_GET(filter);
  if (filter.find_first_of("*?:-") == std::string::npos) return RUN_ALL_TESTS();

  setenv(kOneCase, "1", 1);
  std::vector<std::string> list_args = given;
  list_args.push_back("--gtest_list_tests");
  std::string listing;
  if (run_self(list_args, &listing) != 0) {
    std::fprintf(stderr, "%s: could not list the cases to run\n", given[0].c_str());
    return 1;
  }
  std::vector<std::string> cases;
  for (const std::string& c : listed_cases(listing))
    if (GTEST_FLAG_GET(also_run_disabled_tests) || !disabled(c)) cases.push_back(c);
  if (cases.size() <= 1) {
    unsetenv(kOneCase);
    return RUN_ALL_TESTS();
  }

  std::printf("[==========] %zu cases, each in a process of its own\n", cases.size());
  std::vector<std::string> failed;
  for (const std::string& c : cases) {
    std::vector<std::string> args = given;
    args.push_back("--gtest_filter=" + c);
    int status = run_self(args, nullptr);
    if (status != 0) failed.push_back(c + (status < 0 ? " (could not start)" : " (exit status " + std::to_string(status) + ")"));
  }
  std::printf("[==========] %zu cases ran, each in a process of its own\n", cases.size());
  std::printf("[  PASSED  ] %zu cases\n", cases.size() - failed.size());
  if (!failed.empty()) {
    std::printf("[  FAILED  ] %zu of %zu cases, listed below:\n", failed.size(), cases.size());
    for (const std::string& f : failed) std::printf("[  FAILED  ] %s\n", f.c_str());
  }
  return failed.empty() ? 0 : 1;
}
