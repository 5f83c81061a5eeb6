// A private profile directory per test, set through the profile variable.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os2/pm_prf.h"

class PrfDirTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the pattern is copied into a writable, NUL-ended buffer.
  // Pointing the profile variable at the new directory puts OS2.INI and OS2SYS.INI there for this
  // test.
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "prf_test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    setenv(PRF_DIRECTORY_VARIABLE, dir_.c_str(), 1);
  }
  // Removes the directory with every file the test left in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Truncates any existing file before writing the bytes.
  static void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, so the names are sorted before tests compare them
    // with expected lists.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};
