// Helpers of the installer tests: a scratch directory mapped as drives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace install_test {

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
