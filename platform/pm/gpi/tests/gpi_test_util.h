// Shared helpers of the drawing tests: a window to draw in, golden files and
// a private profile and spool directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../../tests/pm_test_util.h"
#include "pm_record.h"

namespace pmtest {

// Compares with a golden file in testdata; UPDATE_GOLDEN=1 rewrites it instead.
inline void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/" + name;
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), actual) << "golden " << name;
}

class GpiTest : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    clear_recording();
    remove_search_fonts(false);
  }
  // A visible top-level "Recorder" window of the given size.
  HWND window(LONG cx = 200, LONG cy = 100, ULONG id = 1) {
    return WinCreateWindow(HWND_DESKTOP, "Recorder", nullptr, WS_VISIBLE, 0, 0, cx, cy, 0, HWND_TOP, id, nullptr,
                           nullptr);
  }
};

}  // namespace pmtest
