// Helpers of the driver tests (see kq_test_support.h).
#include "kq_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <random>

extern char** environ;

namespace kqtest {

namespace {

// Builds the child's environment as sorted NAME=value strings. The std::map dedupes names and
// orders them, and environ entries without an '=' are dropped.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Set before the caller's changes are applied, so a change can still override or remove
  // ASAN_OPTIONS.
  vars["ASAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0";
  for (const std::string& change : changes) {
    size_t eq = change.find('=');
    if (eq == std::string::npos)
      vars.erase(change);
    else
      vars[change.substr(0, eq)] = change.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The product's and the tests' message files are found along DPATH.
const bool dpath_set = [] {
  // The last argument 0 keeps a DPATH that is already set. The lambda runs during static
  // initialisation, before any test.
  setenv("DPATH", (std::string(TOOLSET_BINARY_DIR) + "/bin").c_str(), 0);
  return true;
}();

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env_changes, const std::string& cwd,
                       bool stop_after_ready) {
  run_result result;
  int out_pipe[2];
  int err_pipe[2];
  // On a pipe failure the result has exit_code -1 and empty output.
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;

  std::vector<std::string> env_strings = child_environment(env_changes);
  std::vector<char*> argv;
  // posix_spawn takes char* const[], hence the casts. The strings in args and env_strings must
  // outlive the spawn, which they do here.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child must not hold the read ends, or they stay open in it.
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so that read returns 0 once the child has exited. Otherwise
  // the loop below would never see end of file and would only stop at the poll timeout.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // If the spawn fails, exit_code stays -1 and out and err stay empty.
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  bool stopped = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, 10000) <= 0) {   // a hung child fails the test, not the run
      kill(pid, SIGKILL);
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A closed stream is marked with fd -1, which poll ignores.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
      // Zero is end of file and -1 is an error; both retire that stream.
      if (got <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_count;
        continue;
      }
      sinks[k]->append(chunk, static_cast<size_t>(got));
    }
    // The whole of err so far is searched, so a "ready" split across two reads is still found. The
    // stopped flag sends SIGTERM only once, and the loop goes on to collect what the child writes
    // while ending.
    if (stop_after_ready && !stopped && result.err.find("ready") != std::string::npos) {
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  // Only streams still open after a timeout or a poll error are closed here.
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // A killed child reports 128 plus the signal: SIGKILL after a timeout gives 137, and SIGTERM
  // gives 143.
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

std::string kq_path() { return std::string(TOOLSET_BINARY_DIR) + "/bin/kq"; }
std::string binary_dir() { return std::string(TOOLSET_BINARY_DIR) + "/bin"; }

namespace {

constexpr const char* kScratchRoot = "KQTEST_SCRATCH_ROOT";

std::filesystem::path make_folder(const std::filesystem::path& in) {
  // mkdtemp replaces the six X's in place and creates the folder, so it needs a writable,
  // NUL-terminated copy of the pattern.
  std::string pattern = (in / "kqtest.XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // Never the folder it lies in: the scratch folder's owner removes what it holds.
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder like " + pattern);
  return std::filesystem::path(buffer.data());
}

void remove_root() {
  std::error_code ignored;
  // Reads the environment rather than the static path. Only the process that made the root
  // registers this.
  if (const char* root = std::getenv(kScratchRoot)) std::filesystem::remove_all(root, ignored);
}

// The folder every scratch folder of this test program lies in, removed when
// the program ends. A death test's child (the "threadsafe" style runs the
// test again in a new process) ends inside the test, before any destructor:
// it inherits the root, so what it made goes with the parent's root.
const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root = [] {
    // A value naming a folder that no longer exists is ignored, and a new root is made.
    if (const char* inherited = std::getenv(kScratchRoot); inherited && std::filesystem::is_directory(inherited))
      return std::filesystem::path(inherited);
    std::filesystem::path made = make_folder(std::filesystem::temp_directory_path());
    // The root is exported with overwrite so that children inherit it.
    setenv(kScratchRoot, made.c_str(), 1);
    std::atexit(remove_root);
    return made;
  }();
  return root;
}

}  // namespace

// Each scratch_dir gets its own kqtest.XXXXXX folder inside the shared root.
scratch_dir::scratch_dir() : path_(make_folder(scratch_root())) {}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void scratch_dir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  // trunc replaces an existing file of that name, and binary writes the bytes unchanged.
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void scratch_dir::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<uint8_t> il_record(uint8_t opcode, uint8_t record_class,
                               const std::vector<uint8_t>& payload) {
  // The length counts the 4 header bytes and is stored low byte first. For example, a 22-byte
  // payload gives 26, stored as 0x1A, 0x00. Only payloads up to 65531 bytes fit the two bytes.
  size_t length = payload.size() + 4;
  std::vector<uint8_t> record(length);
  record[0] = static_cast<uint8_t>(length & 0xFF);
  record[1] = static_cast<uint8_t>(length >> 8);
  record[2] = opcode;
  record[3] = record_class;
  std::copy(payload.begin(), payload.end(), record.begin() + 4);
  return record;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> all;
  // Records are appended in the given order with no padding.
  for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
  return all;
}

void set_env(const char* name, const char* value) {
  // A null value unsets the variable; any other value replaces an existing one.
  if (value == nullptr)
    unsetenv(name);
  else
    setenv(name, value, 1);
}

}  // namespace kqtest
