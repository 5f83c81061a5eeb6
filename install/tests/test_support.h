// Helpers of the installer tests: a scratch directory mapped as drives.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace install_test {

// How many times longer this build takes than the optimized one (the
// sanitizers slow it several times): each limit of a wait scales with it.
constexpr int kTimeScale = TOOLSET_TIME_SCALE;

// Waits until `done` holds; false when it did not within `seconds` (scaled).
// The limit only tells a hang: a loaded machine takes what it takes.
template <typename Done>
bool wait_until(Done done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * kTimeScale);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Scratch {
 public:
  Scratch() {
    std::string templ = (std::filesystem::temp_directory_path() / "insttest.XXXXXX").string();
    path_ = mkdtemp(templ.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Maps drive `letter` to a fresh subdirectory of the same name.
  std::string map_drive(char letter) {
    std::string dir = file(std::string(1, letter));
    std::filesystem::create_directories(dir);
    setenv((std::string("TOOLSET_DRIVE_") + letter).c_str(), dir.c_str(), 1);
    return dir;
  }

 private:
  std::string path_;
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace install_test
