// The strict check of KQ's objects: the separate OMF reader
// (backend/omf/tests/omf_reader.py), started once per process in its
// `serve` mode, reads each object from a file under TMPDIR and answers "ok"
// or the first fault it finds (records, fix-ups, segment lengths, bytes
// written twice, and the walk of the debug segments).
#include "object_check.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace oracle {

namespace {

class reader_process {
 public:
  ~reader_process() { stop(); }

  std::string check(const std::vector<uint8_t>& object) {
    if (!start()) return "the OMF reader could not be started";
    const std::filesystem::path file = directory_ / ("o" + std::to_string(++count_) + ".obj");
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(object.data()), static_cast<std::streamsize>(object.size()));
    }
    std::string line = file.string() + "\n";
    std::string answer;
    bool ok = ::write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    for (char c = 0; ok && ::read(from_, &c, 1) == 1 && c != '\n';) answer += c;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!ok || answer.empty()) {
      stop();
      return "the OMF reader ended";
    }
    return answer == "ok" ? std::string() : answer;
  }

 private:
  bool start() {
    if (pid_ > 0) return true;
    std::random_device random;
    directory_ = std::filesystem::temp_directory_path() / ("kqobj_" + std::to_string(random()) + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    if (ec) return false;
    int in[2], out[2];
    if (::pipe(in) != 0) return false;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string python = KQ_ORACLE_PYTHON, reader = KQ_ORACLE_OMF_READER;
    std::vector<char*> argv = {python.data(), reader.data(), const_cast<char*>("serve"),
                               const_cast<char*>("--max-contents"), const_cast<char*>("1024"), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      return false;
    }
    signal(SIGPIPE, SIG_IGN);  // a reader that ended is answered by the read, not by a signal
    pid_ = pid;
    to_ = in[1];
    from_ = out[0];
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  long count_ = 0;
  std::filesystem::path directory_;
};

}  // namespace

std::string strict_object_fault(const std::vector<uint8_t>& object) {
  static reader_process reader;
  return reader.check(object);
}

}  // namespace oracle
