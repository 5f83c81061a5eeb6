// Helpers of the driver tests: running a program in a child process with its
// output captured, scratch directories, and writing IL stream files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kqtest {

struct run_result {
  int exit_code = -1;     // the child's exit status, or 128 + signal
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs `program` with `args` (argv[0] is the program) and `env_changes`
// ("NAME=value" to set, "NAME" alone to remove) in `cwd` (empty: ours).
// ASan's own handlers of SIGSEGV, SIGBUS and SIGFPE are switched off in the
// child so that the program's exception handler sees the signal.
// With `stop_after_ready`, the child is sent SIGTERM once it
// has shown "ready" on its standard error.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env_changes = {},
                       const std::string& cwd = {}, bool stop_after_ready = false);

std::string kq_path();             // build/bin/kq
std::string binary_dir();          // build/bin (the message files)

// A directory under the system's temporary directory, removed with its
// contents at the end of the scope.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void write(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// One IL record: 16-bit length (header included), opcode byte, class byte,
// then the payload.
std::vector<uint8_t> il_record(uint8_t opcode, uint8_t record_class,
                               const std::vector<uint8_t>& payload = {});

// Records back to back.
std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& records);

// Sets or clears an environment variable for this process (empty = unset
// when `unset` is true).
void set_env(const char* name, const char* value);

}  // namespace kqtest
