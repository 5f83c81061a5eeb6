// The shared control block: its head as a reader written apart sees it,
// KSYLVO's own records, and the records the hook logic appends while
// generated programs run under the debuggee host with a virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "fixture_support.h"
#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_except.h"

namespace {

using namespace ksylvo_test;
using ksylvo::ControlBlock;
namespace blk = ksylvo::block;

uDB_t command(PID pid, LONG cmd) {
  uDB_t b{};
  b.Pid = pid;
  b.Cmd = cmd;
  return b;
}

// One raw record as the buffer holds it.
struct Raw {
  int kind, thread;
  std::vector<std::uint32_t> fields;  // the stamp last when stamped
  bool operator==(const Raw& o) const { return kind == o.kind && thread == o.thread && fields == o.fields; }
};

std::ostream& operator<<(std::ostream& out, const Raw& r) {
  out << "{0x" << std::hex << r.kind << std::dec << " t" << r.thread;
  for (std::uint32_t f : r.fields) out << " 0x" << std::hex << f << std::dec;
  return out << "}";
}

// Parses [from, to) of the buffer by the record table; a record that does
// not fit ends the parse with a failure.
std::vector<Raw> parse(const std::uint8_t* from, const std::uint8_t* to, bool stamped) {
  static const std::map<int, int> fields = {{0x00, 0}, {0x10, 1}, {0x20, 1}, {0x30, 1},
                                            {0x40, 1}, {0x50, 2}, {0x60, 2}, {0x70, 2}};
  std::vector<Raw> out;
  while (from < to) {
    const int kind = from[0] & 0xF0;
    EXPECT_LT(kind, 0x80);
    if (kind >= 0x80) break;
    const int n = fields.at(kind) + (stamped && kind < 0x60 ? 1 : 0);
    EXPECT_LE(from + 1 + 4 * n, to);
    if (from + 1 + 4 * n > to) break;
    Raw r{kind, (from[0] & 0x0F) + 1, {}};
    for (int i = 0; i < n; ++i) {
      std::uint32_t v;
      std::memcpy(&v, from + 1 + 4 * i, 4);
      r.fields.push_back(v);
    }
    out.push_back(r);
    from += 1 + 4 * n;
  }
  return out;
}

class BlockTest : public ::testing::Test {
 protected:
  BlockTest() : programs_("block_test") {}

  // Starts a program as KSYLVO does, hooks activated, and sets up a block.
  void start(const std::string& name, const ksylvo::BlockSettings& s) {
    ASSERT_EQ(ksylvo::start_traced_program(name, "", 0, messages_, *program_), 0u);
    for (std::size_t i = 1; i <= program_->reader->module_count(); ++i) program_->reader->activate_module_hooks(i, true);
    ASSERT_EQ(block_->set_up(*program_, s), NO_ERROR);
  }
  // Runs to the end; every stop drains the buffer into `records`. Thread
  // creations log a thread start; the buffer-full signal is stepped over.
  void run_to_end() {
    const PID pid = program_->debuggee.pid;
    for (int stops = 0; stops < 10000; ++stops) {
      uDB_t b = command(pid, DBG_C_Go);
      ASSERT_EQ(DosDebug(&b), NO_ERROR);
      if (b.Cmd == DBG_N_Exception && reinterpret_cast<std::uintptr_t>(b.Buffer) == XCPT_BREAKPOINT) {
        uDB_t c = command(pid, DBG_C_Continue);
        c.Tid = b.Tid, c.Value = LONG(XCPT_CONTINUE_STOP);
        ASSERT_EQ(DosDebug(&c), NO_ERROR);
        std::uint8_t after[2] = {};
        ASSERT_EQ(program_->debuggee.read(b.Addr + 1, after, 2), 0);
        ASSERT_EQ(after[0] | after[1] << 8, 0xCC9B) << "a stray int 3";
        ++signals_;
        b.Pid = pid, b.Cmd = DBG_C_WriteReg, b.EIP += 3;
        ASSERT_EQ(DosDebug(&b), NO_ERROR);
      } else if (b.Cmd == DBG_N_ThreadCreate) {
        block_->log_thread_start(b.Tid);
      } else if (b.Cmd == DBG_N_Exception) {
        uDB_t c = command(pid, DBG_C_Continue);
        c.Tid = b.Tid, c.Value = LONG(XCPT_CONTINUE_STOP);
        ASSERT_EQ(DosDebug(&c), NO_ERROR);
      }
      drain();
      if (b.Cmd == DBG_N_ProcTerm) return;
    }
    FAIL() << "the program did not end";
  }
  void drain() {
    const std::uint32_t start = block_->field(blk::kBufferStart), end = block_->field(blk::kWritePointer);
    const std::uint8_t* base = block_->head() - block_->address();
    const std::vector<Raw> got = parse(base + start, base + end, block_->time_stamps());
    records_.insert(records_.end(), got.begin(), got.end());
    block_->set_field(blk::kWritePointer, start);
  }
  std::uint32_t address_of(const char* proc, std::size_t module = 1) {
    for (const ksylvo::FunctionRecord& f : program_->reader->module_entry(module)->functions) {
      if (ksylvo::name_text(f.name) == proc) return f.address;
    }
    ADD_FAILURE() << proc;
    return 0;
  }
  ~BlockTest() override { ksylvo::terminate_debuggee(*program_); }

  Programs programs_;
  RecordedMessages messages_;
  // Ends the current program and forgets its block.
  void reset() {
    ksylvo::terminate_debuggee(*program_);
    program_ = std::make_unique<ksylvo::TracedProgram>();
    block_ = std::make_unique<ControlBlock>();
    records_.clear();
    signals_ = 0;
  }

  std::unique_ptr<ksylvo::TracedProgram> program_ = std::make_unique<ksylvo::TracedProgram>();
  std::unique_ptr<ControlBlock> block_ = std::make_unique<ControlBlock>();
  std::vector<Raw> records_;
  int signals_ = 0;
};

constexpr char kPrograms[] = R"(
module program CALLS.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do work 100
do call leaf
do user hello
do work 7
do call leaf
do work 5
proc leaf
do work 3

module program MANY.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 5000 leaf
proc leaf
do work 1

module program DEEP.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do call alpha
proc alpha
do call beta
proc beta
do call gamma
proc gamma

module program FILES.EXE
object code 0x10000
hook 1
clock virtual
doscalls
entry main
objfile MAIN.OBJ
proc main
do open A.TXT
do work 4
do dup
do write x
do close

module program FAILS.EXE
object code 0x10000
hook 1
clock virtual
initerror 3
entry main
objfile MAIN.OBJ
proc main
)";

TEST_F(BlockTest, TheHeadIsWhatAReaderOfTheLayoutExpects) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  struct Case {
    bool stamps, wrap, files, trigger;
    std::uint32_t size;
    std::vector<std::uint32_t> depths;
  } const cases[] = {
      {true, true, true, false, 1, {5, 0, 7}},  // threads 1 and 3: three areas
      {false, false, false, true, 32, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    ksylvo::TracedProgram program;
    ASSERT_EQ(ksylvo::start_traced_program("CALLS", "", 0, messages_, program), 0u);
    ksylvo::BlockSettings s;
    s.time_stamps = c.stamps, s.wrap = c.wrap, s.file_access = c.files, s.trigger_marked = c.trigger;
    s.buffer_size = c.size;
    std::string depths;
    for (std::size_t t = 0; t < 16; ++t) {
      s.call_depth[t] = t < c.depths.size() ? c.depths[t] : 0;
      depths += (t ? "," : "") + std::to_string(s.call_depth[t]);
    }
    ControlBlock block;
    ASSERT_EQ(block.set_up(program, s), NO_ERROR);
    ASSERT_TRUE(block.made());
    // The program's $$PROSEGPTR32 holds the block's address.
    std::uint32_t pointer = 0;
    ASSERT_EQ(program.debuggee.read(program.reader->module_entry(1)->hooks[ksylvo::kProSegPtr], &pointer, 4), 0);
    EXPECT_EQ(pointer, block.address());
    const fs::path head = programs_.dir() / "head.bin";
    std::ofstream(head, std::ios::binary).write(reinterpret_cast<const char*>(block.head()), 448);
    const std::string cmd = "python3 " TEST_SOURCE_DIR "/block_check.py " + head.string() + " " +
                            std::to_string(block.address()) + " " + (c.stamps ? "1 " : "0 ") + (c.wrap ? "1 " : "0 ") +
                            (c.files ? "1 " : "0 ") + (c.trigger ? "1 " : "0 ") + std::to_string(c.size) + " " + depths;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ksylvo::terminate_debuggee(program);
  }
}

TEST_F(BlockTest, NoThreadWithADepthOrNoBufferMakesNoBlock) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  for (std::uint32_t size : {0u, 1u}) {
    ksylvo::TracedProgram program;
    ASSERT_EQ(ksylvo::start_traced_program("CALLS", "", 0, messages_, program), 0u);
    ksylvo::BlockSettings s;
    s.buffer_size = size;
    if (size == 0) s.call_depth[0] = 5;
    ControlBlock block;
    EXPECT_EQ(block.set_up(program, s), NO_ERROR);
    EXPECT_FALSE(block.made());
    // Nothing touches a block that is not there.
    EXPECT_EQ(block.log_thread_start(1), 0);
    block.log_system_exception(0xC0000005, 1);
    EXPECT_TRUE(block.texts().empty());
    ksylvo::terminate_debuggee(program);
  }
}

// Calls, returns and a user event with exact virtual time stamps.
TEST_F(BlockTest, HookedCallsReturnsAndUserEventsAreRecordedWithTheirTimes) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  ksylvo::BlockSettings s;
  s.time_stamps = true, s.buffer_size = 1, s.call_depth[0] = 10;
  start("CALLS", s);
  run_to_end();
  const std::uint32_t main = address_of("main") + 5, leaf = address_of("leaf") + 5;
  ASSERT_EQ(records_.size(), 7u) << ::testing::PrintToString(records_);
  const std::uint32_t text = records_[3].fields[0];
  const std::vector<Raw> want = {
      {0x40, 1, {main, 0}}, {0x40, 1, {leaf, 100}}, {0x00, 1, {103}},  {0x20, 1, {text, 103}},
      {0x40, 1, {leaf, 110}}, {0x00, 1, {113}},     {0x00, 1, {118}},
  };
  EXPECT_EQ(records_, want);
  char hello[6] = {};
  ASSERT_EQ(program_->debuggee.read(text, hello, 6), 0);
  EXPECT_STREQ(hello, "hello");
  EXPECT_EQ(block_->field(blk::kStartTime), 0u);
  EXPECT_EQ(block_->field(blk::kEndTime), 118u);
  EXPECT_EQ(block_->clock(), 118u);  // KSYLVO's clock reads the program's
}

// The DOSCALLS stub's file calls: with file access on, DosOpen is a call
// whose return first names the new handle (the name's address less the
// bias, no stamp), the calls on a handle are keyed by it, and DosDupHandle's
// return first copies the key (no stamp); with it off they are plain calls.
TEST_F(BlockTest, FileCallsAreKeyedByTheirHandlesWithFileAccessOn) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "file access" : "no file access");
    ksylvo::BlockSettings s;
    s.time_stamps = true, s.buffer_size = 1, s.call_depth[0] = 10, s.file_access = files;
    reset();
    start("FILES", s);
    ASSERT_EQ(program_->reader->module_count(), 2u);
    ASSERT_EQ(std::string(program_->reader->module_entry(2)->base()), "_DOSCALL.DLL");
    run_to_end();
    const std::uint32_t main = address_of("main") + 5, open = address_of("DosOpen", 2) + 5,
                        dup = address_of("DosDupHandle", 2) + 5, write = address_of("DosWrite", 2) + 5,
                        close = address_of("DosClose", 2) + 5;
    std::vector<Raw> want;
    if (files) {
      ASSERT_GE(records_.size(), 3u);
      ASSERT_EQ(records_[2].fields.size(), 2u);
      const std::uint32_t name = records_[2].fields[1] + block_->field(blk::kNameBias);
      char text[6] = {};
      ASSERT_EQ(program_->debuggee.read(name, text, 6), 0);
      EXPECT_STREQ(text, "A.TXT");
      EXPECT_NE(block_->field(blk::kNameBias), 0u);
      want = {{0x40, 1, {main, 0}}, {0x40, 1, {open, 0}},     {0x60, 1, {3, records_[2].fields[1]}},
              {0x00, 1, {0}},       {0x50, 1, {3, dup, 4}},   {0x70, 1, {3, 4}},
              {0x00, 1, {4}},       {0x50, 1, {4, write, 4}}, {0x00, 1, {4}},
              {0x50, 1, {4, close, 4}}, {0x00, 1, {4}},       {0x00, 1, {4}}};
    } else {
      EXPECT_EQ(block_->field(blk::kNameBias), 0u);
      want = {{0x40, 1, {main, 0}}, {0x40, 1, {open, 0}},  {0x00, 1, {0}}, {0x40, 1, {dup, 4}},
              {0x00, 1, {4}},       {0x40, 1, {write, 4}}, {0x00, 1, {4}}, {0x40, 1, {close, 4}},
              {0x00, 1, {4}},       {0x00, 1, {4}}};
    }
    EXPECT_EQ(records_, want);
    std::filesystem::remove("A.TXT");
  }
}

// The call depth limits what is recorded: the calls below it are neither
// recorded nor do their returns come back.
TEST_F(BlockTest, TheCallDepthLimitsTheRecordedLevels) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  ksylvo::BlockSettings s;
  s.buffer_size = 1, s.call_depth[0] = 2;
  start("DEEP", s);
  run_to_end();
  const std::vector<Raw> want = {{0x40, 1, {address_of("main") + 5}}, {0x40, 1, {address_of("alpha") + 5}},
                                 {0x00, 1, {}}, {0x00, 1, {}}};
  EXPECT_EQ(records_, want);
}

// A buffer that does not wrap signals when it is full; after the drain the
// program goes on and nothing is lost. Wrapping instead keeps the newest.
TEST_F(BlockTest, AFullBufferSignalsOrWraps) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  for (bool wrap : {false, true}) {
    SCOPED_TRACE(wrap ? "wrap" : "signal");
    ksylvo::BlockSettings s;
    s.time_stamps = true, s.buffer_size = 1, s.call_depth[0] = 10, s.wrap = wrap;
    reset();
    start("MANY", s);
    run_to_end();
    // 1 + 2 x 5000 + 1 records of 9 bytes: 90,018 bytes through 65,536.
    if (!wrap) {
      EXPECT_EQ(signals_, 1);
      ASSERT_EQ(records_.size(), 10002u);
      for (std::size_t i = 1; i + 1 < records_.size(); ++i) {
        const std::uint32_t want_time = std::uint32_t(i / 2);  // each leaf works 1 tick
        ASSERT_EQ(records_[i].fields.back(), want_time) << i;
      }
      EXPECT_EQ(block_->field(blk::kWrapPoint), 0u);
    } else {
      EXPECT_EQ(signals_, 0);
      EXPECT_NE(block_->field(blk::kWrapPoint), 0u);
    }
  }
}

TEST_F(BlockTest, ThreadStartsAndSystemExceptionsAreKsylvosOwnRecords) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  ksylvo::BlockSettings s;
  s.buffer_size = 1, s.call_depth[0] = 4, s.call_depth[2] = 4;
  start("CALLS", s);
  // Open levels left in a thread's area: a count of 1 to 127.
  struct Case {
    std::uint32_t thread, open, count;
  } const cases[] = {{1, 0, 0}, {1, 3 * 8, 3}, {3, 200 * 8, 127}, {3, 4, 1}, {4, 8, 0}, {2, 16, 2}};
  for (const Case& c : cases) {
    if (std::uint8_t* area = block_->thread_area(c.thread)) std::memcpy(area, &c.open, 4);
    block_->set_field(blk::kDepthLeft + 4 * (c.thread - 1), 0);
    EXPECT_EQ(block_->log_thread_start(c.thread), 0);
    if (c.count) {
      EXPECT_EQ(block_->field(blk::kDepthLeft + 4 * (c.thread - 1)), s.call_depth[c.thread - 1]);
      EXPECT_EQ(block_->thread_area(c.thread)[0], 0);
    }
  }
  block_->log_system_exception(0xC0000005, 1);
  block_->log_system_exception(0x12345678, 3);
  block_->log_system_exception(0xC000009D, 2);   // thread 2 has no depth: filed under 1
  block_->log_system_exception(0xC0000005, 17);  // beyond the traced threads
  drain();
  const std::vector<Raw> want = {{0x10, 1, {3}}, {0x10, 3, {127}}, {0x10, 3, {1}}, {0x10, 2, {2}},
                                 {0x30, 1, {0}}, {0x30, 3, {1}},   {0x30, 1, {2}}, {0x30, 1, {3}}};
  EXPECT_EQ(records_, want);
  const std::vector<std::string> texts = {"System Exception: Access violation", "System Exception: ",
                                          "System Exception on thread 2: Priviliged instruction",
                                          "System Exception on thread 17: Access violation"};
  EXPECT_EQ(block_->texts(), texts);
  // 500 texts a run; the 501st is not logged.
  for (int i = 4; i < 600; ++i) {
    block_->log_system_exception(0xC0000005, 1);
    block_->set_field(blk::kWritePointer, block_->field(blk::kBufferStart));
  }
  EXPECT_EQ(block_->texts().size(), 500u);
}

// A full buffer that does not wrap takes no thread start and sets fullTime.
TEST_F(BlockTest, AFullBufferHoldsBackAThreadStart) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  ksylvo::BlockSettings s;
  s.time_stamps = true, s.buffer_size = 1, s.call_depth[0] = 4;
  start("CALLS", s);
  run_to_end();
  std::uint32_t open = 8;
  std::memcpy(block_->thread_area(1), &open, 4);
  block_->set_field(blk::kWritePointer, block_->field(blk::kBufferLimit) + 1);
  block_->set_field(blk::kFullTime, 77);
  EXPECT_EQ(block_->log_thread_start(1), 1);
  EXPECT_EQ(block_->field(blk::kFullTime), 118u);  // the program's clock at its end
  EXPECT_EQ(block_->field(blk::kWritePointer), block_->field(blk::kBufferLimit) + 1);
}

TEST_F(BlockTest, AFailedInitialisationIsReportedInTheBlock) {
  ASSERT_TRUE(programs_.describe("programs", kPrograms));
  ksylvo::BlockSettings s;
  s.buffer_size = 1, s.call_depth[0] = 4;
  start("FAILS", s);
  run_to_end();
  EXPECT_EQ(block_->field(blk::kInitError), 3u);
  EXPECT_TRUE(records_.empty());
}

}  // namespace
