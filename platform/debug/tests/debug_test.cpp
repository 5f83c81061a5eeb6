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
#include <signal.h>
#include <thread>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_except.h"
#include "os2/dos_memory.h"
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
    for (const std::string& desc : {std::string(FIXTURES) + "/hooked", std::string(FIXTURES) + "/badexe",
                                   std::string(FIXTURES) + "/ne", std::string(PROGRAMS) + "/run"}) {
      const std::string cmd = std::string(LXGEN) + " " + desc + ".desc " + dir_.string();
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
         // The top of the 64 KB stack object, less the return address that
         // ends the thread when the entry returns.
         EXPECT_EQ(b.ESP, 0xF10000u - 4);
       }},
      {"write the registers", DBG_C_WriteReg,
       [](uDB_t& b) {
         b.Tid = 1, b.EIP = 0x10048, b.CS = 0x5B, b.DS = b.SS = b.ES = 0x53, b.EAX = 7;
       },
       DBG_N_Success,
       [&](const uDB_t&) {
         uDB_t r = command(pid, DBG_C_ReadReg);
         r.Tid = 1;
         ASSERT_EQ(DosDebug(&r), NO_ERROR);
         EXPECT_EQ(r.EIP, 0x10048u);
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
      // The stub at 0x10048 is a RET, with ESP 0 as written above: the
      // return address cannot be read.
      {"go", DBG_C_Go, none, DBG_N_Exception,
       [&](const uDB_t& b) {
         EXPECT_EQ(b.Value, 1);  // first chance
         EXPECT_EQ(b.Tid, 1u);
         EXPECT_EQ(b.Addr, 0x10048u);
         EXPECT_EQ(b.EIP, 0x10048u);
         std::uint32_t report[9] = {};
         uDB_t r = command(pid, DBG_C_ReadMemBuf);
         r.Addr = ULONG(reinterpret_cast<std::uintptr_t>(b.Buffer)), r.Len = sizeof report, r.Buffer = report;
         ASSERT_EQ(DosDebug(&r), NO_ERROR);
         ASSERT_EQ(r.Cmd, DBG_N_Success);
         EXPECT_EQ(report[0], 0xC0000005u);  // access violation
         EXPECT_EQ(report[3], 0x10048u);     // at the RET
         EXPECT_EQ(report[5], 1u);           // reading
         EXPECT_EQ(report[6], 0u);           // address 0
       }},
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

// A started, connected program whose start-up notifications were taken.
class RunTest : public DebugTest {
 protected:
  PID run(const std::string& program) {
    PID pid = 0;
    EXPECT_EQ(start(program, pid), NO_ERROR);
    uDB_t b = command(pid, DBG_C_Connect);
    b.Value = DBG_L_386;
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
    do {
      b = command(pid, DBG_C_Stop);
      EXPECT_EQ(DosDebug(&b), NO_ERROR);
    } while (b.Cmd == DBG_N_ModuleLoad);
    EXPECT_EQ(b.Cmd, DBG_N_Success);
    return pid;
  }
  static uDB_t go(PID pid) {
    uDB_t b = command(pid, DBG_C_Go);
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
    return b;
  }
  static uDB_t resume(PID pid, ULONG tid, ULONG how) {
    uDB_t b = command(pid, DBG_C_Continue);
    b.Tid = tid;
    b.Value = LONG(how);
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
    return b;
  }
  // The report record of an exception notification, read from the debuggee.
  static std::vector<std::uint32_t> report(PID pid, const uDB_t& n) {
    std::vector<std::uint32_t> r(9);
    uDB_t b = command(pid, DBG_C_ReadMemBuf);
    b.Addr = ULONG(reinterpret_cast<std::uintptr_t>(n.Buffer)), b.Len = 36, b.Buffer = r.data();
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
    EXPECT_EQ(b.Cmd, DBG_N_Success);
    return r;
  }
  static void end(PID pid) {
    uDB_t b = command(pid, DBG_C_Term);
    EXPECT_EQ(DosDebug(&b), NO_ERROR);
  }
};

// Functions sit after the ten 8-byte hook stubs, 16 bytes each; bodies
// follow all functions of the object, in order.
constexpr ULONG kFirstFunction = 0x10050;

TEST_F(RunTest, ThreadsAreCreatedRunAndEndInTurn) {
  const PID pid = run("THREADS.EXE");
  struct Want {
    LONG cmd;
    ULONG tid;
    LONG value;
  } const want[] = {
      {DBG_N_ThreadCreate, 2, 0}, {DBG_N_ThreadCreate, 3, 0}, {DBG_N_ThreadTerm, 2, 3},
      {DBG_N_ThreadTerm, 3, 3},   {DBG_N_ProcTerm, 0, 7},
  };
  for (const Want& w : want) {
    SCOPED_TRACE(w.cmd);
    const uDB_t b = go(pid);
    EXPECT_EQ(b.Cmd, w.cmd);
    EXPECT_EQ(b.Value, w.value);
    if (w.cmd != DBG_N_ProcTerm) {
      EXPECT_EQ(b.Tid, w.tid);
    }
    if (w.cmd == DBG_N_ThreadCreate) {
      uDB_t r = command(pid, DBG_C_ReadReg);
      r.Tid = w.tid;
      ASSERT_EQ(DosDebug(&r), NO_ERROR);
      EXPECT_EQ(r.Cmd, DBG_N_Success);
      EXPECT_EQ(r.EIP, kFirstFunction + 16);  // worker
      EXPECT_EQ(r.CS, 0x5B);
    }
  }
  // The end stays the end.
  EXPECT_EQ(go(pid).Cmd, DBG_N_ProcTerm);
  end(pid);
}

// An ended thread's id is given again once a DosWaitThread reported its
// end, never before: thread 2 ends unreported, so the next thread is 3;
// after the wait the lowest free id, 2, comes again.
TEST_F(RunTest, ThreadIdsComeAgainOnceTheirEndWasReported) {
  const PID pid = run("REUSE.EXE");
  const std::pair<LONG, ULONG> want[] = {{DBG_N_ThreadCreate, 2}, {DBG_N_ThreadTerm, 2}, {DBG_N_ThreadCreate, 3},
                                         {DBG_N_ThreadTerm, 3},   {DBG_N_ThreadCreate, 2}, {DBG_N_ThreadTerm, 2}};
  for (const auto& [cmd, tid] : want) {
    const uDB_t b = go(pid);
    EXPECT_EQ(b.Cmd, cmd);
    EXPECT_EQ(b.Tid, tid) << cmd;
  }
  const uDB_t b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, 7);
  end(pid);
}

// int 3 stops with EIP at the 0xCC; Continue with XCPT_CONTINUE_STOP keeps
// the registers, so the same int 3 stops again until the debugger moves EIP;
// the buffer-full signal CC 9B CC is read and stepped over as KSYLVO does.
TEST_F(RunTest, BreakpointsStopAtTheirInt3AndContinueWithTheRegisters) {
  const PID pid = run("BREAK.EXE");
  const ULONG body = kFirstFunction + 16;
  uDB_t b = go(pid);
  ASSERT_EQ(b.Cmd, DBG_N_Exception);
  EXPECT_EQ(b.Value, 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Buffer), XCPT_BREAKPOINT);
  EXPECT_EQ(b.Addr, body);
  EXPECT_EQ(b.EIP, body);
  EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
  b = go(pid);
  ASSERT_EQ(b.Cmd, DBG_N_Exception);
  EXPECT_EQ(b.EIP, body);
  EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
  uDB_t r = command(pid, DBG_C_ReadReg);
  r.Tid = 1;
  ASSERT_EQ(DosDebug(&r), NO_ERROR);
  r.Cmd = DBG_C_WriteReg;
  r.EIP = body + 1;
  ASSERT_EQ(DosDebug(&r), NO_ERROR);
  b = go(pid);
  ASSERT_EQ(b.Cmd, DBG_N_Exception);
  EXPECT_EQ(b.Addr, body + 1);
  uDB_t m = command(pid, DBG_C_ReadMem);
  m.Addr = b.Addr + 1;
  ASSERT_EQ(DosDebug(&m), NO_ERROR);
  EXPECT_EQ(m.Value, 0xCC9B);
  EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
  b.Cmd = DBG_C_WriteReg;
  b.EIP += 3;
  ASSERT_EQ(DosDebug(&b), NO_ERROR);
  b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, 0);
  end(pid);
}

// A fault is reported at its instruction, first chance then last chance,
// with its report record; then the process ends with 0xFFFF.
TEST_F(RunTest, FaultsGoFromFirstToLastChanceToTheEnd) {
  struct Case {
    const char* program;
    ULONG number, address;
    std::uint32_t params, info0;
  } const cases[] = {
      // main's body calls inner; inner's body follows it (5 + 7 bytes).
      {"ACCESS.EXE", XCPT_ACCESS_VIOLATION, kFirstFunction + 32 + 12, 2, 2},  // a write
      {"READ.EXE", XCPT_ACCESS_VIOLATION, kFirstFunction + 16, 2, 1},         // a read
      {"DIVIDE.EXE", XCPT_INTEGER_DIVIDE_BY_ZERO, kFirstFunction + 16 + 2, 0, 0},
      {"ILLEGAL.EXE", XCPT_ILLEGAL_INSTRUCTION, kFirstFunction + 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const PID pid = run(c.program);
    for (LONG chance : {1, 2}) {
      const uDB_t b = chance == 1 ? go(pid) : resume(pid, 1, XCPT_CONTINUE_SEARCH);
      ASSERT_EQ(b.Cmd, DBG_N_Exception);
      EXPECT_EQ(b.Value, chance);
      EXPECT_EQ(b.Tid, 1u);
      EXPECT_EQ(b.Addr, c.address);
      EXPECT_EQ(b.EIP, c.address);
      const std::vector<std::uint32_t> r = report(pid, b);
      EXPECT_EQ(r[0], c.number);
      EXPECT_EQ(r[3], c.address);
      EXPECT_EQ(r[4], c.params);
      if (c.params) {
        EXPECT_EQ(r[5], c.info0);
        EXPECT_EQ(r[6], 0u);  // at address 0
      }
    }
    const uDB_t b = resume(pid, 1, XCPT_CONTINUE_SEARCH);
    EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
    EXPECT_EQ(b.Value, 0xFFFF);
    end(pid);
  }
}

// DosExit(EXIT_PROCESS) from thread 1: each other thread, in turn, reports
// the process's termination and ends; then the process ends with the code.
TEST_F(RunTest, DosExitEndsTheOtherThreadsFirst) {
  const PID pid = run("EXITALL.EXE");
  EXPECT_EQ(go(pid).Cmd, DBG_N_ThreadCreate);
  EXPECT_EQ(go(pid).Cmd, DBG_N_ThreadCreate);
  for (ULONG tid : {2u, 3u}) {
    SCOPED_TRACE(tid);
    uDB_t b = go(pid);
    ASSERT_EQ(b.Cmd, DBG_N_Exception);
    EXPECT_EQ(b.Tid, tid);
    EXPECT_EQ(report(pid, b)[0], 0xC0010001u);  // XCPT_PROCESS_TERMINATE
    EXPECT_EQ(resume(pid, tid, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
    b = go(pid);
    EXPECT_EQ(b.Cmd, DBG_N_ThreadTerm);
    EXPECT_EQ(b.Tid, tid);
  }
  const uDB_t b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, 5);
  end(pid);
}

// A program that runs across many thread quanta ends with main's result.
TEST_F(RunTest, ALongLoopRunsToItsEnd) {
  const PID pid = run("RETURNS.EXE");
  const uDB_t b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, 0);  // main's index, its return value
  end(pid);
}

// DosKillProcess is a real signal to the host: the thread sees the
// asynchronous termination, then the process ends with kKilledExit. A
// signal the host cannot catch ends it too: the debugger sees the same end.
TEST_F(RunTest, KillsEndTheProgramWhileItRuns) {
  const PID pid = run("SLEEPER.EXE");
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
  });
  uDB_t b = go(pid);
  killer.join();
  ASSERT_EQ(b.Cmd, DBG_N_Exception);
  EXPECT_EQ(b.Tid, 1u);
  EXPECT_EQ(report(pid, b)[0], 0xC0010002u);  // XCPT_ASYNC_PROCESS_TERMINATE
  EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
  b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, os2::debug::kKilledExit);
  end(pid);

  const PID second = run("SLEEPER.EXE");
  std::thread hard([second] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid_t(second), SIGKILL);
  });
  b = go(second);
  hard.join();
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, os2::debug::kKilledExit);
  b = command(second, DBG_C_Go);
  const APIRET after = DosDebug(&b);
  EXPECT_EQ(after, ERROR_INVALID_PROCID);
  EXPECT_EQ(DosKillProcess(DKP_PROCESS, second), ERROR_INVALID_PROCID);
}

// Code the debugger changes while the program is stopped is what runs
// next, whether written with WriteMemBuf or through an alias, even when the
// old code already ran: an int 3 run in a loop is replaced by a NOP after
// its first stop. Left in place, it stops on every pass.
TEST_F(RunTest, CodeWrittenWhileStoppedIsWhatRunsNext) {
  const ULONG int3 = kFirstFunction + 32 + 25;  // bp's body, after main's loop
  for (const char* how : {"left", "WriteMemBuf", "alias"}) {
    SCOPED_TRACE(how);
    const PID pid = run("LOOPBP.EXE");
    int stops = 0;
    for (uDB_t b = go(pid); b.Cmd == DBG_N_Exception; b = go(pid)) {
      ASSERT_EQ(b.Addr, int3);
      ++stops;
      std::uint8_t nop = 0x90;
      if (std::string(how) == "WriteMemBuf") {
        uDB_t w = command(pid, DBG_C_WriteMemBuf);
        w.Addr = int3, w.Len = 1, w.Buffer = &nop;
        ASSERT_EQ(DosDebug(&w), NO_ERROR);
      } else if (std::string(how) == "alias") {
        uDB_t a = command(pid, DBG_C_MapRWAlias);
        a.Addr = 0x10000, a.Len = 4096;
        ASSERT_EQ(DosDebug(&a), NO_ERROR);
        ASSERT_EQ(a.Cmd, DBG_N_Success);
        static_cast<std::uint8_t*>(a.Buffer)[int3 - 0x10000] = nop;
        a = command(pid, DBG_C_UnMapAlias);
        ASSERT_EQ(DosDebug(&a), NO_ERROR);
      } else {
        b.Cmd = DBG_C_WriteReg;
        b.EIP = int3 + 1;
        ASSERT_EQ(DosDebug(&b), NO_ERROR);
      }
      EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
      ASSERT_LE(stops, 3);
    }
    EXPECT_EQ(stops, std::string(how) == "left" ? 3 : 1);
    end(pid);
  }
}

// Giveable memory lies below 4 GB and appears at the same address in the
// traced program it is given to: the program stores into it, the debugger
// sees the store; only debuggees can be given memory.
TEST_F(RunTest, GivenMemoryIsSharedAtTheSameAddress) {
  PVOID block = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&block, nullptr, 70000, OBJ_GIVEABLE | PAG_COMMIT | PAG_WRITE), NO_ERROR);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  EXPECT_LT(at, 0x100000000u);
  EXPECT_EQ(at % 4096, 0u);
  PVOID plain = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&plain, nullptr, 4096, PAG_COMMIT | PAG_WRITE), NO_ERROR);

  const PID pid = run("GIVEN.EXE");
  EXPECT_EQ(DosGiveSharedMem(block, PID(getpid()), PAG_READ | PAG_WRITE), ERROR_INVALID_PROCID);
  EXPECT_EQ(DosGiveSharedMem(plain, pid, PAG_READ | PAG_WRITE), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosGiveSharedMem(static_cast<char*>(block) + 4096, pid, PAG_READ | PAG_WRITE), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosGiveSharedMem(block, pid, 0), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosGiveSharedMem(block, pid, PAG_READ | PAG_WRITE), NO_ERROR);

  // The program's pointer at 0x20000 gets the block's last word.
  std::uint32_t target = std::uint32_t(at) + 69996;
  uDB_t w = command(pid, DBG_C_WriteMemBuf);
  w.Addr = 0x20000, w.Len = 4, w.Buffer = &target;
  ASSERT_EQ(DosDebug(&w), NO_ERROR);
  ASSERT_EQ(w.Cmd, DBG_N_Success);
  static_cast<std::uint8_t*>(block)[10] = 0xA5;  // the debugger writes, the debuggee reads
  std::uint8_t seen = 0;
  uDB_t r = command(pid, DBG_C_ReadMemBuf);
  r.Addr = ULONG(at) + 10, r.Len = 1, r.Buffer = &seen;
  ASSERT_EQ(DosDebug(&r), NO_ERROR);
  EXPECT_EQ(seen, 0xA5);

  uDB_t b = go(pid);
  ASSERT_EQ(b.Cmd, DBG_N_Exception);  // the int 3 before the store
  EXPECT_EQ(resume(pid, 1, XCPT_CONTINUE_STOP).Cmd, DBG_N_Success);
  b.Cmd = DBG_C_WriteReg;
  b.EIP += 1;
  ASSERT_EQ(DosDebug(&b), NO_ERROR);
  b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  std::uint32_t stored = 0;
  std::memcpy(&stored, static_cast<char*>(block) + 69996, 4);
  EXPECT_EQ(stored, 0x12345678u);
  end(pid);
  EXPECT_EQ(DosFreeMem(block), NO_ERROR);
  EXPECT_EQ(DosFreeMem(plain), NO_ERROR);
}

// Modules loaded while the program runs are announced with their handles
// and paths (an import after the module importing it); loading a loaded
// module again and the first of two frees announce nothing; the last free
// does; a failed load goes on silently.
TEST_F(RunTest, ModulesLoadedAndFreedWhileRunningAreAnnounced) {
  const PID pid = run("LOADER.EXE");
  struct Want {
    LONG cmd;
    const char* module;
  } const want[] = {{DBG_N_ModuleLoad, "PLUGIN.DLL"}, {DBG_N_ModuleLoad, "DEPEND.DLL"},
                    {DBG_N_ModuleFree, "PLUGIN.DLL"}, {DBG_N_ModuleLoad, "PLUGIN.DLL"},
                    {DBG_N_ProcTerm, nullptr}};
  LONG plugin = 0;
  for (const Want& w : want) {
    SCOPED_TRACE(w.module ? w.module : "end");
    const uDB_t b = go(pid);
    ASSERT_EQ(b.Cmd, w.cmd);
    if (!w.module) {
      EXPECT_EQ(b.Value, 0);
      continue;
    }
    EXPECT_EQ(b.MTE, ULONG(b.Value));
    EXPECT_EQ(module_name(HMODULE(b.Value)), w.module);
    if (std::string(w.module) == "PLUGIN.DLL") {
      if (plugin) {
        EXPECT_EQ(b.Value, plugin);  // the same module, the same handle
      }
      plugin = b.Value;
    }
    // Its code is in the program's memory.
    if (w.cmd == DBG_N_ModuleLoad) {
      uDB_t a = command(pid, DBG_C_NumToAddr);
      a.MTE = ULONG(b.Value), a.Value = 1;
      ASSERT_EQ(DosDebug(&a), NO_ERROR);
      EXPECT_EQ(a.Addr, std::string(w.module) == "PLUGIN.DLL" ? 0x30000u : 0x40000u);
    }
  }
  end(pid);
}

// File calls go to the host's files: a handle and its copy write to one
// file; a read takes what is there and the write after it appends.
TEST_F(RunTest, FileCallsReadAndWriteHostFiles) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::ofstream(dir_ / "in.txt") << "abcde";
  const PID pid = run("FILES.EXE");
  const uDB_t b = go(pid);
  EXPECT_EQ(b.Cmd, DBG_N_ProcTerm);
  EXPECT_EQ(b.Value, 0);
  end(pid);
  fs::current_path(before);
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(dir_ / "out.txt"), "hello world");
  EXPECT_EQ(text(dir_ / "in.txt"), "abcdeabcde");
}

}  // namespace
