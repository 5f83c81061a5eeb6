// QVRNFIX: the worked values of the mixing function, and the data area and
// x87 reset as separate processes see them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <cstdint>
#include <cstdio>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the probe and returns its first output line.
std::string probe(const std::string& arguments) {
  fs::path out = fs::temp_directory_path() / ("qvrnfix_probe_" + std::to_string(getpid()) + ".out");
  std::string command = std::string(QVRNFIX_PROBE) + " " + arguments + " > " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  fs::remove(out);
  return line;
}

bool waitFor(const fs::path& file) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One test, run by one process that never loads the library itself: every
// step depends on which processes hold the shared area.
TEST(Qvrnfix, MixingAndTheAreaAsSeparateProcessesSeeIt) {
  const struct {
    uint32_t x, result;
  } cases[] = {{0x00000000, 0x00000000}, {0x00000001, 0x00001000}, {0x00000002, 0x00002000},
               {0x00000008, 0x00009000}, {0x00000FFF, 0x00E00000}, {0x00100000, 0x20000001},
               {0x12345678, 0x2DCB7123}, {0x80000000, 0x00000800}, {0xFFFFFFFF, 0x00000FFF}};
  for (const auto& c : cases) {
    char x[16], expected[16];
    std::snprintf(x, sizeof x, "%08X", c.x);
    std::snprintf(expected, sizeof expected, "%08X", c.result);
    EXPECT_EQ(probe(std::string("mix ") + x), expected) << x;
  }

  // The area is exported as the 1024-byte object itself, not a pointer to it.
  EXPECT_EQ(probe("size"), "1024");

  // A directory of this run's own: runs of other build trees use the same
  // temporary directory at the same time.
  fs::path dir = fs::temp_directory_path() / ("qvrnfix_test." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path ready = dir / "ready", release = dir / "release";
  fs::remove(ready);
  fs::remove(release);

  // Nobody holds the library: this load is the first in the system.
  EXPECT_EQ(probe("cw"), "037F");
  EXPECT_EQ(probe("read 8"), "........");

  // A first process keeps the library loaded with its text in the area.
  std::string hold = std::string(QVRNFIX_PROBE) + " hold first " + ready.string() + " " +
                     release.string() + " &";
  ASSERT_EQ(std::system(hold.c_str()), 0);
  ASSERT_TRUE(waitFor(ready));
  EXPECT_EQ(probe("read 8"), "first...");
  probe("write second");
  EXPECT_EQ(probe("read 8"), "second..");
  EXPECT_EQ(probe("cw"), "027F") << "a later load reset the x87 again";

  // When the last holder goes, the next load starts from zeros.
  std::ofstream(release) << "go\n";
  for (int i = 0; i < 500 && probe("read 1") != "."; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(probe("read 8"), "........");
  fs::remove_all(dir);
}

}  // namespace
