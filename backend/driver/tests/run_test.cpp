// KQ end to end: the real program on stream files and shared memory, its
// messages and exit codes.
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define INCL_DOS
#include <os2/os2.h>

#include "codegen/codegen.h"
#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "kq/kq.h"
#include "kq_test_support.h"

namespace {

using kqtest::run_program;
using kqtest::run_result;

// args is taken by value so the caller's vector keeps no argv[0]. TMP and the working directory
// both point into the scratch folder, so relative stream names resolve there and temporaries land
// there.
run_result kq(const kqtest::scratch_dir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), kqtest::kq_path());
  return run_program(kqtest::kq_path(), args, {"TMP=" + dir.path().string()}, dir.path().string());
}

void write_streams(const kqtest::scratch_dir& dir, const std::string& base) {
  // The header stream holds one unit record with 22 zero payload bytes (26 bytes in all). The .wi
  // stream is empty, and .w holds a 4-byte end_of_input record.
  dir.write(base + ".wh", kqtest::il_record(0, il_class::unit, std::vector<uint8_t>(22)));
  dir.write(base + ".wi", std::vector<uint8_t>{});
  dir.write(base + ".w", kqtest::il_record(il_op::end_of_input, il_class::no_payload));
}

TEST(KqRun, RunsOnStreamFiles) {
  kqtest::scratch_dir dir;
  write_streams(dir, "t");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"t.wh", "t.wi", "t.w"}, {"-F", "t"}, {"/i", "1", "-s", "t.c", "(f", "t", "-D", "x"}}) {
    run_result r = kq(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(KqRun, SevereMessagesEndTheRunWithSixteen) {
  kqtest::scratch_dir dir;
  write_streams(dir, "t");
  // 64 bytes of 'x' are a file that exists but is not a valid message file.
  dir.write("BAD.MSG", std::string(64, 'x'));
  struct { std::vector<std::string> args; std::string out; std::string err; } cases[] = {
      {{"t.wh", "t.wi"}, "Severe error: YMR4034  KQMAIN\\(\\d+\\) The command line is not valid\\.\n", ""},
      {{"-q", "t.wh", "t.wi", "t.w"}, "Severe error: YMR4034  KQMAIN\\(\\d+\\) The command line is not valid\\.\n", ""},
      {{"-S", "my.c", "t.wh", "t.wi", "t.w", "x"},
       "my\\.c \\(0\\) : Severe error: YMR4034  KQMAIN\\(\\d+\\) The command line is not valid\\.\n", ""},
      {{"t.wh", "none.wi", "t.w"},
       "Severe error: YMR4019  KQCOMM\\(\\d+\\) An intermediate-language input stream cannot be opened\\.\n", ""},
      {{"-e", "NOFILE.MSG", "t.wh", "t.wi"}, "", "ErrSet: Cannot find the message file. \r\n"},
      {{"-e", "BAD.MSG", "t.wh", "t.wi"}, "", "ErrSet: The message file format is not valid. \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + c.err);
    run_result r = kq(dir, c.args);
    EXPECT_EQ(r.exit_code, 16);
    // regex_match must match the whole output, so a trailing extra line fails.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
}

// Shared-memory streams: blocks still held at the end of the run are released.
TEST(KqRun, SharedStreamsAreReleased) {
  kqtest::scratch_dir dir;
  // The process id keeps shared-memory names apart between concurrent runs.
  const std::string base = "kqrun" + std::to_string(getpid());
  const char* suffixes[3] = {".wh", ".wi", ".w"};
  {
    PVOID blocks[3] = {};
    for (int k = 0; k < 3; ++k) {
      std::string name = "\\SHAREMEM\\" + base + suffixes[k];
      // ASSERT leaves the test on the first allocation failure. The blocks already made are then
      // not freed.
      ASSERT_EQ(DosAllocSharedMem(&blocks[k], name.c_str(), 64, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
      auto* b = static_cast<uint8_t*>(blocks[k]);
      b[4] = 12;   // no data
      b[8] = 0;
    }
    run_result r = kq(dir, {"-m", "-f", base});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    for (int k = 0; k < 3; ++k) {
      DosFreeMem(blocks[k]);
      PVOID again = nullptr;
      std::string name = "\\SHAREMEM\\" + base + suffixes[k];
      // The name can only vanish once both this process and kq have given up their access. The
      // lookup therefore proves that kq released its blocks.
      EXPECT_EQ(DosGetNamedSharedMem(&again, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND) << name;
    }
  }
}

TEST(KqRun, AllocTablesInitialState) {
  reset_backend_state();
  alloc_tables();
  // Every class list must start with 200 null slots. The entry and label tables must start zeroed
  // over 2000 and 1500 entries.
  for (void** list : tables.class_lists)
    for (int k = 0; k < 200; ++k) ASSERT_EQ(list[k], nullptr);
  for (int k = 0; k < 2000; ++k) ASSERT_EQ(tables.entries[k], 0u);
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(tables.label_entries[k], 0u);
  // Each pool starts with a pointer to its own first free byte.
  for (void* pool : tables.pools) {
    char* first_free = nullptr;
    // memcpy reads the pointer stored in the pool's first bytes without assuming its alignment.
    std::memcpy(&first_free, pool, sizeof first_free);
    EXPECT_EQ(first_free, static_cast<char*>(pool) + sizeof(char*));
  }
  EXPECT_NE(tables.arena_blocks[0], tables.arena_blocks[1]);
}

// State left in every layer is gone after the one reset: options, messages
// and the run tables (common), the later-stage table and the symbol table
// (driver), the name table (code generator), and the arena.
TEST(KqRun, ResetReturnsEveryLayerToItsStart) {
  reset_backend_state();
  std::vector<std::string> words = {"kq", "-O", "out.obj", "-I", "1", "a", "b", "c"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  parse_command_line(static_cast<int>(argv.size()), argv.data());
  // Stderr is captured so that the warning ErrSet prints does not show up in the test output.
  testing::internal::CaptureStderr();
  ErrSet(MOD_NONE, 2, SEV_WARNING, 0, 0);
  testing::internal::GetCapturedStderr();
  alloc_tables();
  later_stages.store_name = store_name;
  regs_init(1);
  emit_init("out.obj", "");
  store_name(1, "a.c", 3);
  symbol_slot(600);
  // These asserts prove the set-up took effect, so the checks after the reset test the reset
  // itself and not state that was never set.
  ASSERT_EQ(level, 1);
  ASSERT_EQ(highest_severity, SEV_WARNING);
  ASSERT_NE(source_file_name(1), nullptr);

  reset_backend_state();
  for (int index : option_index) EXPECT_EQ(index, 0);
  // 3 is the level when -I is not given.
  EXPECT_EQ(level, 3);
  EXPECT_STREQ(object_name, "");
  EXPECT_EQ(highest_severity, 0);
  EXPECT_EQ(tables.entries, nullptr);
  EXPECT_EQ(later_stages.store_name, nullptr);
  EXPECT_EQ(source_file_name(1), nullptr);
  EXPECT_EQ(symbol_table.capacity, 0);
  EXPECT_EQ(arena_base, nullptr);
  EXPECT_EQ(live_node_count(), 0);
}

}  // namespace
