// The trace file's output buffer, its date and number formatting, and runs
// whose writes fail or that last more than an hour.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <algorithm>
#include <cstdio>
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

// largeTrace is set from 524288 events on (TINFO's count above 0x7FFFF):
// 2 + 2 × 262143 events set it; one event fewer (a user event in place of
// a call and its return) does not.
TEST(RunTrace, LargeTraceStartsAt524288Events) {
  Programs programs("writer_large");
  ASSERT_TRUE(programs.describe("large", R"(
module program AT.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 262143 leaf
proc leaf

module program BELOW.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 262142 leaf
do user one
proc leaf
)"));
  struct Case {
    const char* program;
    std::uint32_t events;
    bool large;
  } const cases[] = {{"AT", 524288, true}, {"BELOW", 524287, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RecordedMessages messages;
    ksylvo::TracedProgram program;
    ASSERT_EQ(ksylvo::start_traced_program(c.program, "", 0, messages, program), 0u);
    program.reader->activate_module_hooks(1, true);
    ksylvo::OutputFile file;
    ASSERT_EQ(file.create("LARGE.TRC"), 0u);
    ksylvo::RunSettings s;
    s.block.buffer_size = 32;
    s.block.call_depth[0] = 10;
    ksylvo::RunResult result;
    ASSERT_EQ(ksylvo::run_trace(program, file, "LARGE.TRC", s, result), 0u) << result.message;
    EXPECT_EQ(result.events, c.events);
    EXPECT_EQ(result.large_trace, c.large);
  }
}

// The decoder's listing of a trace file (it shares nothing with the writer):
// each item's file position and what it is.
std::map<std::string, std::uint32_t> listed_positions(const fs::path& trace, std::vector<std::uint32_t>& positions,
                                                      std::vector<std::string>& items) {
  std::map<std::string, std::uint32_t> at;
  const std::string cmd = "python3 '" TEST_SOURCE_DIR "/trc_decode.py' '" + trace.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return at;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    unsigned position = 0;
    char rest[480] = {};
    if (std::sscanf(line, " %u %479[^\n]", &position, rest) != 2) continue;
    positions.push_back(position);
    items.push_back(rest);
    at.emplace(rest, position);
  }
  EXPECT_EQ(pclose(p), 0) << "the decoder refused " << trace;
  return at;
}

// Stamped calls write procedure ids up to 0x1FFF in the two-byte form and
// 0x2000 in the three-byte form (F4 + id), user events string indexes up to
// 0xFFF in two bytes and 0x1000 in three (F8 + index); each with a one-byte
// delta here. The item's size is where the decoder finds the next one.
TEST(RunTrace, IdAndStringIndexBoundaries) {
  Programs programs("writer_bounds");
  std::string ids = "module program IDS.EXE\nobject code 0x10000\nhook 1\nclock virtual\nentry main\nobjfile MAIN.OBJ\n"
                    "proc main\n";
  for (int i = 0; i <= 8190; ++i) ids += "do call p" + std::to_string(i) + "\n";
  ids += "procs 8191 p\n";
  std::string users = "module program USERS.EXE\nobject code 0x10000\nhook 1\nclock virtual\nentry main\n"
                      "objfile MAIN.OBJ\nproc main\n";
  for (int i = 0; i <= 4095; ++i) users += "do user t" + std::to_string(i) + "\n";
  ASSERT_TRUE(programs.describe("ids", ids));
  ASSERT_TRUE(programs.describe("users", users));
  struct Case {
    const char* program;
    const char* item;
    std::uint32_t size;
  } const cases[] = {
      {"IDS", "call 8191 +0", 3},  {"IDS", "call 8192 long +0", 4},
      {"USERS", "user 4095 +0", 3}, {"USERS", "user 4096 +0", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.item);
    const std::string trace = std::string(c.program) + ".TRC";
    if (!fs::exists(programs.dir() / trace)) {
      RecordedMessages messages;
      ksylvo::TracedProgram program;
      ASSERT_EQ(ksylvo::start_traced_program(c.program, "", 0, messages, program), 0u);
      program.reader->activate_module_hooks(1, true);
      ksylvo::OutputFile file;
      ASSERT_EQ(file.create(trace), 0u);
      ksylvo::RunSettings s = settings();
      s.block.buffer_size = 4;
      ksylvo::RunResult result;
      ASSERT_EQ(ksylvo::run_trace(program, file, trace, s, result), 0u) << result.message;
    }
    std::vector<std::uint32_t> positions;
    std::vector<std::string> items;
    listed_positions(programs.dir() / trace, positions, items);
    const auto it = std::find(items.begin(), items.end(), c.item);
    ASSERT_NE(it, items.end());
    const std::size_t k = std::size_t(it - items.begin());
    ASSERT_LT(k + 1, positions.size());
    EXPECT_EQ(positions[k + 1] - positions[k], c.size);
  }
}

}  // namespace
