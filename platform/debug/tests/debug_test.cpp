// DosDebug over the debuggee host: a traced session started on programs that
// lxgen wrote, the start-up notifications, memory, registers, aliases and the
// end of the session; start-up failures; debuggee module names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_process.h"
#include "os2/dos_search.h"
#include "os2/seam.h"

namespace {

namespace fs = std::filesystem;

class DebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("debug_test." + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (const char* desc : {"hooked", "badexe", "ne"}) {
      const std::string cmd = std::string(LXGEN) + " " + FIXTURES + "/" + desc + ".desc " + dir_.string();
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    setenv("LIBPATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    SeamReset();
    fs::remove_all(dir_);
  }

  APIRET start(const std::string& name, PID& pid) {
    STARTDATA sd{};
    sd.Length = STARTDATA_LENGTH;
    sd.Related = SSF_RELATED_CHILD;
    sd.FgBg = SSF_FGBG_BACK;
    sd.TraceOpt = SSF_TRACEOPT_TRACE;
    const std::string path = (dir_ / name).string();
    sd.PgmName = const_cast<PSZ>(path.c_str());
    sd.InheritOpt = SSF_INHERTOPT_PARENT;
    ULONG session = 0;
    return DosStartSession(&sd, &session, &pid);
  }

  fs::path dir_;
};

uDB_t command(PID pid, LONG cmd) {
  uDB_t b{};
  b.Pid = pid;
  b.Cmd = cmd;
  return b;
}

std::string module_name(HMODULE h) {
  char name[512];
  return DosQueryModuleName(h, sizeof name, name) == NO_ERROR ? fs::path(name).filename().string() : "?";
}

// Each step: the command as set up, then what the buffer and the debuggee
// hold afterwards.
TEST_F(DebugTest, CommandsAnswerWithNotificationRegistersAndMemory) {
  PID pid = 0;
  ASSERT_EQ(start("HOOKED.EXE", pid), NO_ERROR);
  ULONG program = 0;
  std::vector<HMODULE> dlls;
  std::uint8_t bytes[16];
  void* alias = nullptr;
  auto read = [&](ULONG addr, ULONG len) {
    uDB_t b = command(pid, DBG_C_ReadMemBuf);
    b.Addr = addr, b.Len = len, b.Buffer = bytes;
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
    return b.Cmd == DBG_N_Success ? std::vector<std::uint8_t>(bytes, bytes + len) : std::vector<std::uint8_t>{};
  };
  using Bytes = std::vector<std::uint8_t>;
  struct Step {
    const char* name;
    LONG cmd;
    std::function<void(uDB_t&)> set;
    LONG notification;
    std::function<void(const uDB_t&)> check;
  };
  const auto none = [](uDB_t&) {};
  const Step steps[] = {
      {"connect", DBG_C_Connect, [](uDB_t& b) { b.Value = DBG_L_386; }, DBG_N_Success, nullptr},
      {"first DLL", DBG_C_Stop, none, DBG_N_ModuleLoad,
       [&](const uDB_t& b) { dlls.push_back(b.Value); EXPECT_EQ(module_name(b.Value), "PLAINDLL.DLL"); }},
      {"second DLL", DBG_C_Stop, none, DBG_N_ModuleLoad,
       [&](const uDB_t& b) { dlls.push_back(b.Value); EXPECT_EQ(module_name(b.Value), "SYMDLL.DLL"); }},
      {"third DLL", DBG_C_Stop, none, DBG_N_ModuleLoad,
       [&](const uDB_t& b) { dlls.push_back(b.Value); EXPECT_EQ(module_name(b.Value), "_DOSCALL.DLL"); }},
      {"ready", DBG_C_Stop, none, DBG_N_Success,
       [&](const uDB_t& b) {
         program = b.MTE;
         EXPECT_EQ(module_name(b.MTE), "HOOKED.EXE");
         for (HMODULE h : dlls) EXPECT_NE(h, program);
       }},
      {"object 3", DBG_C_NumToAddr, [&](uDB_t& b) { b.MTE = program, b.Value = 3; }, DBG_N_Success,
       [](const uDB_t& b) { EXPECT_EQ(b.Addr, 0x30000u); }},
      {"DLL object 1", DBG_C_NumToAddr, [&](uDB_t& b) { b.MTE = dlls[2], b.Value = 1; }, DBG_N_Success,
       [](const uDB_t& b) { EXPECT_EQ(b.Addr, 0x60000u); }},
      {"object past the table", DBG_C_NumToAddr, [&](uDB_t& b) { b.MTE = program, b.Value = 9; }, DBG_N_Error,
       [](const uDB_t& b) { EXPECT_EQ(b.Value, ERROR_INVALID_ADDRESS); }},
      {"unknown module", DBG_C_NumToAddr, [&](uDB_t& b) { b.MTE = 7, b.Value = 1; }, DBG_N_Error, nullptr},
      // main sits after the ten 8-byte hook stubs and calls _ProfileHook32 at +8.
      {"read the first function", DBG_C_ReadMem, [](uDB_t& b) { b.Addr = 0x10050; }, DBG_N_Success,
       [&](const uDB_t& b) {
         EXPECT_EQ(b.Value, 0xB3E8);  // E8, then the low byte of 0x10008 - 0x10055
         EXPECT_EQ(read(0x10050, 5), (Bytes{0xE8, 0xB3, 0xFF, 0xFF, 0xFF}));
       }},
      {"write over the call", DBG_C_WriteMemBuf,
       [&](uDB_t& b) {
         std::memset(bytes, 0x90, 5);
         b.Addr = 0x10050, b.Len = 5, b.Buffer = bytes;
       },
       DBG_N_Success, [&](const uDB_t&) { EXPECT_EQ(read(0x10050, 6), (Bytes{0x90, 0x90, 0x90, 0x90, 0x90, 0x55})); }},
      {"read unmapped memory", DBG_C_ReadMemBuf, [&](uDB_t& b) { b.Addr = 0x8000, b.Len = 4, b.Buffer = bytes; },
       DBG_N_Error, [](const uDB_t& b) { EXPECT_EQ(b.Value, ERROR_INVALID_ADDRESS); }},
      {"read across the object's end", DBG_C_ReadMemBuf,
       [&](uDB_t& b) { b.Addr = 0x10FFE, b.Len = 4, b.Buffer = bytes; }, DBG_N_Error, nullptr},
      {"registers at the entry", DBG_C_ReadReg, [](uDB_t& b) { b.Tid = 1; }, DBG_N_Success,
       [](const uDB_t& b) {
         EXPECT_EQ(b.EIP, 0x10000u);
         EXPECT_EQ(b.CS, 0x5B);
         EXPECT_EQ(b.DS, 0x53);
         EXPECT_EQ(b.SS, 0x53);
         EXPECT_EQ(b.ESP, 0xF10000u);  // top of the 64 KB stack object
       }},
      {"write the registers", DBG_C_WriteReg,
       [](uDB_t& b) {
         b.Tid = 1, b.EIP = 0x10030, b.CS = 0x5B, b.DS = b.SS = b.ES = 0x53, b.EAX = 7;
       },
       DBG_N_Success,
       [&](const uDB_t&) {
         uDB_t r = command(pid, DBG_C_ReadReg);
         r.Tid = 1;
         ASSERT_EQ(DosDebug(&r), NO_ERROR);
         EXPECT_EQ(r.EIP, 0x10030u);
         EXPECT_EQ(r.EAX, 7u);
       }},
      {"registers of thread 2", DBG_C_ReadReg, [](uDB_t& b) { b.Tid = 2; }, DBG_N_Error, nullptr},
      // Object 1 is one page: 8192 bytes reach an unmapped page, 4096 do not.
      {"alias of two pages", DBG_C_MapRWAlias, [](uDB_t& b) { b.Addr = 0x10000, b.Len = 8192; }, DBG_N_Error, nullptr},
      {"alias of one page", DBG_C_MapRWAlias, [](uDB_t& b) { b.Addr = 0x10000, b.Len = 4096; }, DBG_N_Success,
       [&](const uDB_t& b) {
         alias = b.Buffer;
         ASSERT_NE(alias, nullptr);
         auto* p = static_cast<std::uint8_t*>(alias);
         EXPECT_EQ(p[0x50], 0x90);  // the write above, seen through the alias
         p[0x55] = 0xCC;            // and a write through it, seen by the debuggee
         EXPECT_EQ(read(0x10055, 1), Bytes{0xCC});
       }},
      {"a second alias", DBG_C_MapRWAlias, [](uDB_t& b) { b.Addr = 0x10000, b.Len = 4096; }, DBG_N_Error, nullptr},
      {"remove the alias", DBG_C_UnMapAlias, none, DBG_N_Success, nullptr},
      {"remove it again", DBG_C_UnMapAlias, none, DBG_N_Error, nullptr},
      {"go", DBG_C_Go, none, DBG_N_Error, nullptr},
      {"end", DBG_C_Term, none, DBG_N_Success,
       [&](const uDB_t&) {
         uDB_t b = command(pid, DBG_C_Stop);
         EXPECT_EQ(DosDebug(&b), ERROR_INVALID_PROCID);
         EXPECT_EQ(module_name(program), "?");
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    uDB_t b = command(pid, s.cmd);
    s.set(b);
    ASSERT_EQ(DosDebug(&b), NO_ERROR);
    EXPECT_EQ(b.Cmd, s.notification);
    if (s.check) s.check(b);
  }
}

TEST_F(DebugTest, StartFailsWithTheLoadersCode) {
  std::ofstream(dir_ / "TEXT.EXE") << "not a program\n";
  struct Case {
    const char* program;
    APIRET rc;
  } cases[] = {
      {"NODLL.EXE", ERROR_FILE_NOT_FOUND},     // its DLL is nowhere
      {"BADDLL.EXE", ERROR_BAD_EXE_FORMAT},    // its DLL is cut short
      {"BADCOUNT.EXE", ERROR_BAD_EXE_FORMAT},  // an object count past the file
      {"TEXT.EXE", ERROR_BAD_EXE_FORMAT},
      {"ABSENT.EXE", ERROR_FILE_NOT_FOUND},
      {"NEPROG.EXE", NO_ERROR},  // loads, never runs
      {"hooked.exe", NO_ERROR},  // found ignoring case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    PID pid = 0;
    ASSERT_EQ(start(c.program, pid), c.rc);
    if (c.rc != NO_ERROR) continue;
    uDB_t b = command(pid, DBG_C_Connect);
    b.Value = DBG_L_386;
    ASSERT_EQ(DosDebug(&b), NO_ERROR);
    b = command(pid, DBG_C_Term);
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
  }
}

TEST_F(DebugTest, ModuleNamesComeFromTheDebuggeeUnlessAFailureIsInjected) {
  PID pid = 0;
  ASSERT_EQ(start("HOOKED.EXE", pid), NO_ERROR);
  uDB_t b = command(pid, DBG_C_Stop);
  ASSERT_EQ(DosDebug(&b), NO_ERROR);
  ASSERT_EQ(b.Cmd, DBG_N_ModuleLoad);
  char name[512];
  ASSERT_EQ(DosQueryModuleName(b.Value, sizeof name, name), NO_ERROR);
  EXPECT_EQ(fs::path(name), fs::canonical(dir_ / "PLAINDLL.DLL"));
  EXPECT_EQ(DosQueryModuleName(b.Value, 4, name), ERROR_BAD_LENGTH);
  SeamFailModuleName(ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryModuleName(b.Value, sizeof name, name), ERROR_INVALID_HANDLE);
  b = command(pid, DBG_C_Term);
  EXPECT_EQ(DosDebug(&b), NO_ERROR);
}

}  // namespace
