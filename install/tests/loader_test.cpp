// The loader's request: sent once when the loader runs, nothing without it,
// and a loader that never opens its pipe costs only the wait's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "install/install.h"
#include "test_support.h"

namespace {

// The loader's names are shared by a session: each test has a session of its
// own, so that tests running side by side do not meet.
class Loader : public testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TOOLSET_SESSION");
    setenv("TOOLSET_SESSION",
           (std::string(base ? base : "t") + "." + testing::UnitTest::GetInstance()->current_test_info()->name())
               .c_str(),
           1);
  }
};

// Waits until the file holds "ready" (the loader has announced itself).
bool wait_ready(const std::string& file) {
  return install_test::wait_until([&] { return install_test::read_all(file).find("ready") != std::string::npos; });
}

TEST_F(Loader, TheRequestGoesOutOnceWhenTheLoaderRuns) {
  install_test::Scratch scratch;
  EXPECT_FALSE(install::notify_loader(100)) << "no loader, nothing sent";
  const std::string log = scratch.file("loader.log"), out = scratch.file("out");
  const std::string cmd = "TOOLSET_QVRNLOAD_LOG=" + log + " " + QVRNLOAD + " 1 > " + out;
  FILE* loader = popen(cmd.c_str(), "w");
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(wait_ready(out));
  EXPECT_TRUE(install::notify_loader(5000));
  EXPECT_EQ(pclose(loader), 0);
  EXPECT_EQ(install_test::read_all(log), "03" + std::string(351 * 2, '0') + "\n");
}

TEST_F(Loader, ASilentLoaderStopsNothing) {
  install_test::Scratch scratch;
  const std::string out = scratch.file("out");
  FILE* loader = popen((std::string(QVRNLOAD) + " --silent > " + out).c_str(), "w");
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(wait_ready(out));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(install::notify_loader(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5 * install_test::kTimeScale));
  pclose(loader);
}

}  // namespace
