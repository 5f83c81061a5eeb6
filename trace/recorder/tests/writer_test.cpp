// The trace file's output buffer, its date and number formatting, and runs
// whose writes fail or that last more than an hour.
#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "fixture_support.h"
#include "os2/dos_memory.h"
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
// delta here. Unstamped calls have no delta: ids up to 0x7FFF take two
// bytes, 0x8000 three; a module holds at most 26213 functions, so the
// 32769 procedures are a program's and a DLL's. The item's size is where
// the decoder finds the next one.
TEST(RunTrace, IdAndStringIndexBoundaries) {
  Programs programs("writer_bounds");
  std::string ids = "module program IDS.EXE\nobject code 0x10000\nhook 1\nclock virtual\nentry main\nobjfile MAIN.OBJ\n"
                    "proc main\n";
  for (int i = 0; i <= 8190; ++i) ids += "do call p" + std::to_string(i) + "\n";
  ids += "procs 8191 p\n";
  std::string users = "module program USERS.EXE\nobject code 0x10000\nhook 1\nclock virtual\nentry main\n"
                      "objfile MAIN.OBJ\nproc main\n";
  for (int i = 0; i <= 4095; ++i) users += "do user t" + std::to_string(i) + "\n";
  // main 1, q0 to q19999 2 to 20001, r0 to r12767 (the DLL's) 20002 to 32769.
  std::string unstamped = "module dll UIDLIB.DLL\nobject code 0x400000\nhook 1\nobjfile LIB.OBJ\nprocs 12768 r\n"
                          "module program UIDS.EXE\nobject code 0x10000\nimport UIDLIB\nhook 1\nentry main\n"
                          "objfile MAIN.OBJ\nproc main\n";
  for (int i = 0; i < 20000; ++i) unstamped += "do call q" + std::to_string(i) + "\n";
  for (int i = 0; i < 12768; ++i) unstamped += "do call r" + std::to_string(i) + "\n";
  unstamped += "procs 20000 q\n";
  ASSERT_TRUE(programs.describe("ids", ids));
  ASSERT_TRUE(programs.describe("users", users));
  ASSERT_TRUE(programs.describe("unstamped", unstamped));
  struct Case {
    const char* program;
    const char* item;
    std::uint32_t size;
  } const cases[] = {
      {"IDS", "call 8191 +0", 3},  {"IDS", "call 8192 long +0", 4},
      {"USERS", "user 4095 +0", 3}, {"USERS", "user 4096 +0", 4},
      {"UIDS", "call 32767", 2},    {"UIDS", "call 32768 long", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.item);
    const std::string trace = std::string(c.program) + ".TRC";
    if (!fs::exists(programs.dir() / trace)) {
      RecordedMessages messages;
      ksylvo::TracedProgram program;
      ASSERT_EQ(ksylvo::start_traced_program(c.program, "", 0, messages, program), 0u);
      for (std::size_t i = 1; i <= program.reader->module_count(); ++i) program.reader->activate_module_hooks(i, true);
      ksylvo::OutputFile file;
      ASSERT_EQ(file.create(trace), 0u);
      ksylvo::RunSettings s = settings();
      s.block.buffer_size = 4;
      s.block.time_stamps = std::string(c.program) != "UIDS";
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

// A buffer a program left, drained through the test seam, makes a whole
// trace file: the decoder written apart from the writer reads it, stamped
// and unstamped, with its calls and returns on both threads.
TEST(DrainSeam, TheDrainedFileIsAWholeTrace) {
  class NoMemory final : public ksylvo::Debuggee {
   public:
    std::uint32_t object_address(std::uint32_t, std::uint32_t) override { return 0; }
    int read(std::uint32_t, void*, std::uint32_t) override { return 1; }
    int write(std::uint32_t, const void*, std::uint32_t) override { return 1; }
  };
  namespace b = ksylvo::block;
  Programs programs("writer_seam");
  constexpr std::uint32_t kBuffer = 4096, kSize = b::kHeadSize + kBuffer + 16 * b::kThreadArea;
  for (const bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "unstamped");
    PVOID at = nullptr;
    ASSERT_EQ(DosAllocSharedMem(&at, nullptr, kSize, OBJ_GIVEABLE | PAG_COMMIT | PAG_WRITE), 0u);
    auto* block = static_cast<std::uint8_t*>(at);
    std::memset(block, 0, kSize);
    const std::uint32_t base = std::uint32_t(reinterpret_cast<std::uintptr_t>(block));
    auto put = [&](std::uint32_t off, std::uint32_t v) { std::memcpy(block + off, &v, 4); };
    std::uint32_t w = b::kHeadSize, stamp = 500;
    auto record = [&](std::uint8_t kind, std::uint32_t address) {
      block[w++] = kind;
      if (kind & 0x40) put(w, address), w += 4;
      if (stamped) put(w, stamp += 10), w += 4;
    };
    // Thread 1: A calls B; thread 2: A.
    record(0x40, 0x20000), record(0x40, 0x20100), record(0x41, 0x20000), record(0x00, 0), record(0x01, 0),
        record(0x00, 0);
    put(b::kBufferStart, base + b::kHeadSize);
    put(b::kBufferLimit, base + b::kHeadSize + kBuffer - b::kLongestRecord);
    put(b::kThreadAreas, base + b::kHeadSize + kBuffer);
    put(b::kWritePointer, base + w);
    put(b::kThreadCount, 2);
    put(b::kStartTime, 500), put(b::kEndTime, stamp);
    NoMemory memory;
    ksylvo::TracedProgram program;
    program.reader = std::make_unique<ksylvo::Reader>(memory);
    ksylvo::RunSettings s;
    s.block.time_stamps = stamped;
    s.block.buffer_size = 1;
    ksylvo::OutputFile file;
    ASSERT_EQ(file.create("SEAM.TRC"), 0u);
    EXPECT_TRUE(ksylvo::drain_block_for_test(program, block, s, file));
    file.close();
    DosFreeMem(block);
    const std::string out = (programs.dir() / "seam.txt").string();
    ASSERT_EQ(std::system(("python3 " TRC_DECODE " SEAM.TRC > " + out).c_str()), 0) << read_all(out);
    const std::string decoded = read_all(out);
    EXPECT_NE(decoded.find(stamped ? "info stamped yes" : "info stamped no"), std::string::npos) << decoded;
    for (const char* line : {"switch 2", "trace events 6 users 0 markers 0 threads 2 depths 2,1"})
      EXPECT_NE(decoded.find(line), std::string::npos) << line << "\n" << decoded;
    // The unknown module is dated with the time of the run.
    EXPECT_TRUE(std::regex_search(
        decoded, std::regex("module 0 UNKNOWN flags 0x20 date \\d\\d/\\d\\d/\\d{4}:\\d\\d:\\d\\d procedures 2")))
        << decoded;
    EXPECT_EQ(decoded.find("UNKNOWN flags 0x20 date 00/00/0000"), std::string::npos) << decoded;
  }
}

// At most 500 system-exception texts a run: the 501st last-chance
// exception leaves no event and no text. The first two show the bare prefix
// of a number outside the table and the prefix of a thread without a call
// depth (filed under thread 1).
TEST(DrainSeam, TheFiveHundredAndFirstExceptionTextIsNotLogged) {
  class NoMemory final : public ksylvo::Debuggee {
   public:
    std::uint32_t object_address(std::uint32_t, std::uint32_t) override { return 0; }
    int read(std::uint32_t, void*, std::uint32_t) override { return 1; }
    int write(std::uint32_t, const void*, std::uint32_t) override { return 1; }
  };
  namespace b = ksylvo::block;
  Programs programs("writer_texts");
  constexpr std::uint32_t kBuffer = 4096, kSize = b::kHeadSize + kBuffer + b::kThreadArea;
  PVOID at = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&at, nullptr, kSize, OBJ_GIVEABLE | PAG_COMMIT | PAG_WRITE), 0u);
  auto* block = static_cast<std::uint8_t*>(at);
  std::memset(block, 0, kSize);
  const std::uint32_t base = std::uint32_t(reinterpret_cast<std::uintptr_t>(block));
  auto put = [&](std::uint32_t off, std::uint32_t v) { std::memcpy(block + off, &v, 4); };
  put(b::kBufferStart, base + b::kHeadSize);
  put(b::kBufferLimit, base + b::kHeadSize + kBuffer - b::kLongestRecord);
  put(b::kThreadAreas, base + b::kHeadSize + kBuffer);
  put(b::kWritePointer, base + b::kHeadSize);
  put(b::kThreadCount, 1);
  put(b::kCallDepth, 10);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> exceptions = {{0x12345678, 1}, {0xC000009D, 3}};
  exceptions.resize(501, {0xC0000005, 1});
  NoMemory memory;
  ksylvo::TracedProgram program;
  program.reader = std::make_unique<ksylvo::Reader>(memory);
  ksylvo::RunSettings s;
  s.block.buffer_size = 1;
  ksylvo::OutputFile file;
  ASSERT_EQ(file.create("TEXTS.TRC"), 0u);
  EXPECT_TRUE(ksylvo::drain_block_for_test(program, block, s, file, exceptions));
  file.close();
  DosFreeMem(block);
  std::vector<std::uint32_t> positions;
  std::vector<std::string> items;
  listed_positions(programs.dir() / "TEXTS.TRC", positions, items);
  ASSERT_EQ(items.size(), 501u);  // the thread switch and 500 user events
  EXPECT_EQ(items[0], "switch 1");
  EXPECT_EQ(std::count(items.begin(), items.end(), "user 1"), 1);
  EXPECT_EQ(items.empty() ? "" : items.back(), "user 500");
  const std::string out = (programs.dir() / "texts.txt").string();
  ASSERT_EQ(std::system(("python3 " TRC_DECODE " TEXTS.TRC > " + out).c_str()), 0) << read_all(out);
  const std::string decoded = read_all(out);
  for (const char* line : {"info stamped no date-form ok modules 0 listing 0 procedures 0 texts 500\n",
                           "trace events 500 users 500 markers 0 threads 1 depths \n", "text 1 System Exception: \n",
                           "text 2 System Exception on thread 3: Priviliged instruction\n",
                           "text 500 System Exception: Access violation\n"})
    EXPECT_NE(decoded.find(line), std::string::npos) << line << decoded.substr(decoded.size() - 300);
  EXPECT_EQ(decoded.find("text 501"), std::string::npos);
}

}  // namespace
