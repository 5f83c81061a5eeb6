// The trace file's output buffer, its date and number formatting, and runs
// whose writes fail or that last more than an hour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "fixture_support.h"
#include "os2/seam.h"

namespace {

using namespace ksylvo_test;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Format, DecimalDigitsFillTheirPlacesFromTheRight) {
  struct Case {
    std::uint16_t value;
    int width;
    const char* before;
    const char* after;
    int count;
  } const cases[] = {
      {0, 0, "xxxxxx", "0xxxxx", 1},      {65535, 0, "xxxxxx", "65535x", 5}, {42, 4, "xxxxxx", "xx42xx", 2},
      {12345, 3, "xxxxxx", "345xxx", 3},  {7, 1, "abc", "7bc", 1},          {100, 5, "......", "..100.", 3},
  };
  for (const Case& c : cases) {
    char buffer[8];
    std::strcpy(buffer, c.before);
    EXPECT_EQ(ksylvo::format_decimal(c.value, buffer, c.width), c.count) << c.value;
    EXPECT_STREQ(buffer, c.after) << c.value << " width " << c.width;
  }
}

TEST(Format, TimeStampsOfNowAndOfFiles) {
  Programs programs("writer_stamp");
  SeamPinClock(978307200 + 3600 * 13 + 60 * 4 + 6, 0);  // 2001-01-01 13:04:06 UTC
  setenv("TZ", "UTC", 1);  // file times are shown in local time
  tzset();
  EXPECT_EQ(ksylvo::format_time_stamp(""), "01/01/0113:04:06");
  {
    ksylvo::OutputFile f;  // written under the pinned clock: its time is the pinned one
    ASSERT_EQ(f.create((programs.dir() / "f.txt").string()), 0u);
    ASSERT_EQ(f.write("x", 1), 0u);
  }
  EXPECT_EQ(ksylvo::format_time_stamp((programs.dir() / "f.txt").string()), "01/01/0113:04:06");
  EXPECT_EQ(ksylvo::format_time_stamp((programs.dir() / "missing").string()), "00/00/0000:00:00");
  SeamReset();
}

// Writes and seeks against a model of the file: seeks inside the buffered
// range patch in memory, others go to the file.
TEST(OutputFileTest, WritesAndBackPatchesLandWhereTheModelSays) {
  Programs programs("writer_out");
  const std::string path = (programs.dir() / "out.trc").string();
  ksylvo::OutputFile file;
  ASSERT_EQ(file.create(path), 0u);
  std::string model;
  auto write = [&](const std::string& bytes) {
    ASSERT_EQ(file.write(bytes.data(), std::uint32_t(bytes.size())), 0u);
    const std::size_t at = file.position() - bytes.size();
    if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
    model.replace(at, bytes.size(), bytes);
  };
  auto seek = [&](std::uint32_t at) { ASSERT_EQ(file.seek(at), 0u); };
  write(std::string(100, 'a'));
  seek(10), write("PATCH"), seek(100);             // inside the buffer
  write(std::string(70000, 'b'));                  // two flushes
  seek(5), write("FAR"), seek(70100);              // before the buffer: through the file
  write(std::string(10, 'c'));
  seek(70050), write("NEAR");                      // inside again, the end kept
  EXPECT_EQ(file.position(), 70054u);
  file.close();
  EXPECT_EQ(read_all(path), model);
}

constexpr char kRun[] = R"(
module program RUN.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 200 leaf
do sleep 1500
proc leaf
do work 1

module program MANY.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 20000 leaf
proc leaf
do work 1
)";

ksylvo::RunSettings settings() {
  ksylvo::RunSettings s;
  s.block.time_stamps = true;
  s.block.buffer_size = 1;
  s.block.call_depth[0] = 10;
  return s;
}

// A write that fails during the run (120 KB of events, flushed 32 KB at a
// time) sets stopFlag; the sections are not written and the head stays as
// first written.
TEST(RunTrace, ADiskFullDuringTheRunSetsTheStopFlag) {
  Programs programs("writer_full");
  ASSERT_TRUE(programs.describe("run", kRun));
  RecordedMessages messages;
  ksylvo::TracedProgram program;
  ASSERT_EQ(ksylvo::start_traced_program("MANY", "", 0, messages, program), 0u);
  program.reader->activate_module_hooks(1, true);
  ksylvo::OutputFile file;
  ASSERT_EQ(file.create("RUN.TRC"), 0u);
  SeamDiskFullAfterBytes(246);  // the head fits, the events do not
  ksylvo::RunResult result;
  EXPECT_EQ(ksylvo::run_trace(program, file, "RUN.TRC", settings(), result), 0u);
  SeamReset();
  EXPECT_TRUE(result.stop_flag);
  const std::string written = read_all(programs.dir() / "RUN.TRC");
  ASSERT_GE(written.size(), 246u);
  std::uint32_t trace_length = 1;
  std::memcpy(&trace_length, written.data() + 24 + 16 + 12, 4);
  EXPECT_EQ(trace_length, 0u);  // the directory as first written
}

// A run that outlasts the one-hour timer (the pinned clock moved while the
// program sleeps) sets header flag 0x0002.
TEST(RunTrace, ARunOverOneHourIsFlagged) {
  Programs programs("writer_hour");
  ASSERT_TRUE(programs.describe("run", kRun));
  RecordedMessages messages;
  ksylvo::TracedProgram program;
  ASSERT_EQ(ksylvo::start_traced_program("RUN", "", 0, messages, program), 0u);
  program.reader->activate_module_hooks(1, true);
  ksylvo::OutputFile file;
  ASSERT_EQ(file.create("RUN.TRC"), 0u);
  SeamPinClock(978307200, 1000);
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SeamAdvanceClock(3600001);
  });
  ksylvo::RunResult result;
  EXPECT_EQ(ksylvo::run_trace(program, file, "RUN.TRC", settings(), result), 0u);
  later.join();
  SeamReset();
  EXPECT_TRUE(result.over_one_hour);
  EXPECT_FALSE(result.large_trace);
  EXPECT_EQ(result.events, 402u);
  const std::string written = read_all(programs.dir() / "RUN.TRC");
  ASSERT_GE(written.size(), 24u);
  EXPECT_EQ(written[8], 0x02);
  EXPECT_EQ(result.summary, "402 events logged to \"RUN.TRC\"");
}

}  // namespace
