// Test helpers: run plrun or SWI-Prolog on a program and a goal and collect
// what they print.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace prolog_test {

inline std::filesystem::path scratch_path(const std::string& suffix) {
  static std::mt19937_64 rng{std::random_device{}()};
  return std::filesystem::temp_directory_path() / ("plrun_test_" + std::to_string(rng()) + suffix);
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Single quotes for the shell.
inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct RunResult {
  std::string out;
  int exit_code;
  std::string err;  // standard error, when asked for
};

inline RunResult run_command(const std::string& command, bool keep_errors = false) {
  auto out = scratch_path(".out");
  auto err = scratch_path(".err");
  int status = std::system((command + " > " + out.string() + " 2>" + (keep_errors ? err.string() : "/dev/null")).c_str());
  // std::system gives the wait status: the exit code sits in its second byte.
  RunResult r{read_file(out), status & 0x7f ? -1 : (status >> 8) & 0xff, keep_errors ? read_file(err) : ""};
  std::filesystem::remove(out);
  if (keep_errors) std::filesystem::remove(err);
  return r;
}

inline std::string plrun_path() { return std::string(TOOLSET_BINARY_DIR) + "/bin/plrun"; }

// plrun on a program file and a goal; with keep_errors, its standard error
// is kept too.
inline RunResult plrun_file(const std::string& file, const std::string& goal, bool keep_errors = false) {
  std::string c = plrun_path();
  if (!file.empty()) c += " -c " + shell_quote(file);
  return run_command(c + " " + shell_quote(goal), keep_errors);
}

inline RunResult plrun(const std::string& program, const std::string& goal, bool keep_errors = false) {
  if (program.empty()) return plrun_file("", goal, keep_errors);
  auto pl = scratch_path(".pl");
  write_file(pl, program);
  RunResult r = plrun_file(pl.string(), goal, keep_errors);
  std::filesystem::remove(pl);
  return r;
}

inline bool have_swipl() {
  static int found = std::system("swipl --version > /dev/null 2>&1") == 0 ? 1 : 0;
  return found;
}

inline RunResult swipl_file(const std::string& file, const std::string& goal) {
  return run_command("swipl --traditional " + shell_quote(std::string(TEST_SOURCE_DIR) + "/swipl_driver.pl") +
                     " -- " + shell_quote(file) + " " + shell_quote(goal));
}

}  // namespace prolog_test
