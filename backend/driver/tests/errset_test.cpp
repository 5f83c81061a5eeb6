// ErrSet: headers by severity, the insertion list (identifier, module, line,
// the caller's texts), growth for long texts, the message service's failures
// and the exit code they leave.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/common.h"
#include "kq/kq.h"
#include "kq_test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Texts of the test message file (testdata/kqtest.txt).
const std::string kLongHeader = "OTHER(" + std::string(150, '-') + "):";
const char* const kUnfilled = "|%4|%5|%6|%7|%8|%9]";

class ErrSetTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_backend_state();
    std::snprintf(message_file, sizeof message_file, "%s/KQTEST.MSG", kqtest::binary_dir().c_str());
  }

  // Runs `report` and returns what it printed on standard output and error.
  template <class F>
  std::pair<std::string, std::string> printed(F report) {
    CaptureStdout();
    CaptureStderr();
    report();
    std::fflush(stdout);
    std::fflush(stderr);
    std::string err = GetCapturedStderr();
    return {GetCapturedStdout(), err};
  }
};

TEST_F(ErrSetTest, HeaderBySeverityAndExitCode) {
  struct { int16_t severity; std::string header; int16_t highest; } cases[] = {
      {0, "INFO:", 0}, {4, "WARNING:", 4}, {12, "ERROR:", 12}, {4, "WARNING:", 12},
      {8, kLongHeader, 12}, {0, "INFO:", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    auto [out, err] = printed([&] { ErrSet(MOD_NONE, 40, c.severity, 99, 0); });
    EXPECT_EQ(out, c.header + " M40[YMR4039|%2|%3" + kUnfilled + "\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(highest_severity, c.highest);
  }
}

TEST_F(ErrSetTest, SeverityEightCountsTowardsTheExitCode) {
  printed([] { ErrSet(MOD_NONE, 40, 8, 0, 0); });
  EXPECT_EQ(highest_severity, 8);
}

TEST_F(ErrSetTest, InsertionTextsWithAndWithoutModule) {
  auto [out, err] = printed([] {
    add_msg_insert("four");
    add_msg_insert("five");
    ErrSet(KQMAIN, 40, 0, 123, 0);
  });
  EXPECT_EQ(out, "INFO: M40[YMR4039|  KQMAIN|(123)|four|five|%6|%7|%8|%9]\n");

  // The pending texts went with that message; the next one has none.
  std::tie(out, err) = printed([] { ErrSet(ROFLOAT, 40, 0, 7, 0); });
  EXPECT_EQ(out, std::string("INFO: M40[YMR4039|  ROFLOAT|(7)") + kUnfilled + "\n");

  std::tie(out, err) = printed([] {
    add_msg_insert("two");
    ErrSet(MOD_NONE, 40, 0, 7, 0);
  });
  EXPECT_EQ(out, "INFO: M40[YMR4039|two|%3|%4|%5|%6|%7|%8|%9]\n");
}

TEST_F(ErrSetTest, SourceNameAndUserLine) {
  std::strcpy(source_name, "prog.c");
  auto [out, err] = printed([] { ErrSet(KQSYM, 41, 4, 5, 65535); });
  EXPECT_EQ(out, "prog.c (65535) : WARNING: M41 YMR4040 file   KQSYM end\n");
}

TEST_F(ErrSetTest, NineInsertionTextsReachTheMessage) {
  auto [out, err] = printed([] {
    for (const char* t : {"4", "5", "6", "7", "8", "9"}) add_msg_insert(t);
    ErrSet(KQCOMM, 40, 0, 1, 0);
  });
  EXPECT_EQ(out, "INFO: M40[YMR4039|  KQCOMM|(1)|4|5|6|7|8|9]\n");
}

TEST_F(ErrSetTest, VeryLongInsertionGrowsTheBuffer) {
  const std::string name = "C:\\" + std::string(257, 'f');   // 260 characters
  const std::string line = "INFO: M41 YMR4040 file " + name + " end\n";
  for (int round = 0; round < 2; ++round) {   // the grown buffer serves again
    auto [out, err] = printed([&] {
      add_msg_insert(name.c_str());
      ErrSet(MOD_NONE, 41, 0, 0, 0);
    });
    EXPECT_EQ(out, line);
  }
}

TEST_F(ErrSetTest, MessageServiceFailures) {
  kqtest::scratch_dir dir;
  dir.write("BAD.MSG", std::string("this is not a message file at all"));
  struct { std::string file; int16_t message; const char* text; } cases[] = {
      {dir.file("MISSING.MSG"), 40, "ErrSet: Cannot find the message file. \r\n"},
      {dir.file("BAD.MSG"), 40, "ErrSet: The message file format is not valid. \r\n"},
      {kqtest::binary_dir() + "/KQTEST.MSG", 42, "ErrSet: Cannot find the message. \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::strcpy(message_file, c.file.c_str());
    highest_severity = 0;
    auto [out, err] = printed([&] { ErrSet(KQMAIN, c.message, 12, 1, 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, c.text);
    // The message could not be printed, yet the run still failed.
    EXPECT_EQ(highest_severity, 12);
  }
}

// Severe messages end the process with 16 after the text is out.
TEST_F(ErrSetTest, SevereEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        std::printf("before ");   // buffered output is flushed, not lost
        ErrSet(MOD_NONE, 40, 16, 1, 0);
      },
      testing::ExitedWithCode(16), "before SEVERE: M40\\[YMR4039\\|%2");
  std::strcpy(message_file, "/nonexistent/KQ.MSG");
  EXPECT_EXIT(ErrSet(MOD_NONE, 40, 16, 1, 0), testing::ExitedWithCode(16),
              "ErrSet: Cannot find the message file");
}

TEST_F(ErrSetTest, TooManyInsertionTextsAreAnInternalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Seven pending texts and a module would make ten.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        for (const char* t : {"4", "5", "6", "7", "8", "9", "10"}) add_msg_insert(t);
        ErrSet(KQCOMM, 40, 0, 1, 0);
      },
      testing::ExitedWithCode(16), "SEVERE: M6 YMR4005  KQERROR\\([0-9]+\\) internal");
  // An eighth pending text.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        for (const char* t : {"1", "2", "3", "4", "5", "6", "7", "8"}) add_msg_insert(t);
      },
      testing::ExitedWithCode(16), "SEVERE: M6 YMR4005  KQERROR\\([0-9]+\\) internal");
}

TEST_F(ErrSetTest, SevenPendingTextsWithoutModuleFit) {
  auto [out, err] = printed([] {
    for (const char* t : {"2", "3", "4", "5", "6", "7", "8"}) add_msg_insert(t);
    ErrSet(MOD_NONE, 40, 4, 1, 0);
  });
  EXPECT_EQ(out, "WARNING: M40[YMR4039|2|3|4|5|6|7|8|%9]\n");
}

// The real message file has a text for every message KQ reports.
TEST_F(ErrSetTest, ProductMessageFileHasEveryMessage) {
  std::snprintf(message_file, sizeof message_file, "%s/QVRN1.MSG", kqtest::binary_dir().c_str());
  // Messages reported with a module (identifier, module, line) and those
  // reported without one (identifier, then the file name where one is given).
  const int16_t with_module[] = {6, 7, 8, 9, 10, 11, 15, 16, 17, 20, 22, 24, 27, 28, 35, 43};
  const int16_t without_module[] = {5, 18, 25, 29, 30, 31, 32, 33};
  auto check = [&](int16_t n, int32_t module) {
    SCOPED_TRACE(n);
    auto [out, err] = printed([&] {
      if (module == MOD_NONE) add_msg_insert("FILE.OBJ");
      ErrSet(module, n, 0, 1, 0);
    });
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("YMR" + std::to_string(4000 + n - 1)), std::string::npos) << out;
    EXPECT_EQ(out.find('%'), std::string::npos) << out;
  };
  for (int16_t n : with_module) check(n, KQMAIN);
  for (int16_t n : without_module) check(n, MOD_NONE);
  for (int16_t n : {29, 30, 31, 32}) {
    auto [out, err] = printed([&] {
      add_msg_insert("FILE.OBJ");
      ErrSet(MOD_NONE, n, 0, 1, 0);
    });
    EXPECT_NE(out.find("FILE.OBJ"), std::string::npos) << out;
  }
}

}  // namespace
