// Test support: programs written by lxgen into a scratch folder, started as
// KSYLVO starts them, with the message boxes recorded.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder.h"

namespace ksylvo_test {

namespace fs = std::filesystem;

struct RecordedMessages final : ksylvo::Messages {
  std::vector<std::string> shown;
  bool answer = true;
  void table_message(HWND, int id, ULONG) override { shown.push_back("table " + std::to_string(id)); }
  bool formatted(HWND, ULONG, const std::string& text) override {
    shown.push_back("formatted" + text);
    return answer;
  }
};

// A scratch folder holding the programs of the named descriptions (and of
// any text written with describe()), the current directory and LIBPATH.
class Programs {
 public:
  explicit Programs(const std::string& tag) {
    dir_ = fs::temp_directory_path() / (tag + "." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    saved_ = fs::current_path();
    fs::current_path(dir_);
    setenv("LIBPATH", dir_.c_str(), 1);
  }
  ~Programs() {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  bool generate(const std::string& fixture) {
    return run(std::string(FIXTURES) + "/" + fixture + ".desc");
  }
  bool describe(const std::string& name, const std::string& text) {
    const fs::path desc = dir_ / (name + ".desc");
    std::ofstream(desc) << text;
    return run(desc.string());
  }
  const fs::path& dir() const { return dir_; }

 private:
  bool run(const std::string& desc) {
    const std::string cmd = std::string(LXGEN) + " '" + desc + "' '" + dir_.string() + "'";
    return std::system(cmd.c_str()) == 0;
  }
  fs::path dir_, saved_;
};

}  // namespace ksylvo_test
