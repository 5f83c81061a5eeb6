// Starting the traced program: finding it, the start-up failures, module
// names, the redirect to $$PROFINIT32; the patches the marks make, dumped
// with ksylvoq and decoded by objdump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fixture_support.h"
#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/seam.h"

namespace {

using ksylvo_test::Programs;
using ksylvo_test::RecordedMessages;
namespace fs = std::filesystem;

TEST(Start, FindsTheProgramOrReportsWhy) {
  Programs programs("start_find");
  ASSERT_TRUE(programs.generate("hooked"));
  ASSERT_TRUE(programs.generate("badexe"));
  fs::create_directories(programs.dir() / "bin");
  fs::create_directories(programs.dir() / "tool.exe");  // a directory, not the program
  fs::copy_file(programs.dir() / "HOOKED.EXE", programs.dir() / "bin" / "tool.exe");
  fs::copy_file(programs.dir() / "HOOKED.EXE", programs.dir() / "bin" / "PATHONLY.EXE");
  std::ofstream(programs.dir() / "TEXT.EXE") << "not a program\n";
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (programs.dir() / "bin").c_str(), 1);
  struct Case {
    const char* name;
    ULONG rc;
    const char* found;  // base name of the program found
  } cases[] = {
      {"hooked", 0, "HOOKED.EXE"},     // NAME.exe in the current directory
      {"tool.exe", 0, "tool.exe"},     // a directory here: searched along PATH
      {"pathonly", 0, "PATHONLY.EXE"}, // along PATH with the suffix
      {"absent", 2, ""},
      {"NODLL", 2, ""},                // its DLL is missing
      {"TEXT.EXE", 193, ""},           // not an executable
      {"BADDLL", 193, ""},             // its DLL is not an executable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedMessages messages;
    ksylvo::TracedProgram p;
    EXPECT_EQ(ksylvo::start_traced_program(c.name, "", 0, messages, p), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(fs::path(p.program_full_path).filename(), c.found);
    }
    EXPECT_TRUE(messages.shown.empty());
    ksylvo::terminate_debuggee(p);
  }
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(Start, UnnamedModulesAndUnexpectedNotifications) {
  Programs programs("start_names");
  ASSERT_TRUE(programs.generate("hooked"));
  {
    SeamFailModuleName(ERROR_INVALID_HANDLE);
    RecordedMessages messages;
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("HOOKED", "", 0, messages, p), 0u);
    SeamReset();
    ASSERT_EQ(p.reader->module_count(), 4u);
    for (std::size_t i = 2; i <= 4; ++i) {
      EXPECT_EQ(p.reader->module_entry(i)->full_name, "?.DLL");
      EXPECT_EQ(p.reader->module_entry(i)->functions.size(), 0u);
    }
    EXPECT_EQ(p.reader->module_entry(1)->functions.size(), 11u);
    ksylvo::terminate_debuggee(p);
  }
  // A host whose Stop answers with an exception notification.
  setenv("TOOLSET_LXRUN", (std::string(TEST_SOURCE_DIR) + "/fake_host.py").c_str(), 1);
  setenv("FAKE_NOTIFICATION", std::to_string(DBG_N_Exception).c_str(), 1);
  RecordedMessages messages;
  ksylvo::TracedProgram p;
  EXPECT_EQ(ksylvo::start_traced_program("HOOKED", "", 0, messages, p), 0xFFFFu);
  ksylvo::terminate_debuggee(p);
  unsetenv("TOOLSET_LXRUN");
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], "formatted\nHOOKED could not be loaded for tracing (rc=0, ptb.cmd=-7)\n");
}

uDB_t registers(PID pid) {
  uDB_t b{};
  b.Pid = pid;
  b.Cmd = DBG_C_ReadReg;
  b.Tid = 1;
  EXPECT_EQ(DosDebug(&b), NO_ERROR);
  return b;
}

TEST(Start, Thread1IsRedirectedToTheHookObjectsInitialisation) {
  Programs programs("start_redirect");
  ASSERT_TRUE(programs.generate("hooked"));
  ASSERT_TRUE(programs.generate("noinit"));
  RecordedMessages messages;
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("HOOKED", "", 0, messages, p), 0u);
    const ksylvo::ModuleEntry& m = *p.reader->module_entry(1);
    const uDB_t b = registers(p.debuggee.pid);
    EXPECT_EQ(b.CS, 0x5B);
    EXPECT_EQ(b.EIP, m.hooks[ksylvo::kProfInit]);
    std::uint8_t saved[4];
    ASSERT_EQ(p.debuggee.read(m.hooks[ksylvo::kProfJump] + 2, saved, 4), 0);
    // (CS * 65536) | EIP of the entry 0x10000: EIP's bit 16 falls into CS.
    const std::uint32_t value = saved[0] | saved[1] << 8 | saved[2] << 16 | std::uint32_t(saved[3]) << 24;
    EXPECT_EQ(value, (0x5Bu << 16) | 0x10000u);
    EXPECT_EQ(p.redirected_from, value);
    ksylvo::terminate_debuggee(p);
  }
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("NOINIT", "", 0, messages, p), 0u);
    const uDB_t b = registers(p.debuggee.pid);
    EXPECT_EQ(b.EIP, 0x10000u);
    EXPECT_EQ(b.CS, 0x5B);
    EXPECT_EQ(p.redirected_from, 0u);
    ksylvo::terminate_debuggee(p);
  }
  EXPECT_TRUE(messages.shown.empty());
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// The instructions objdump decodes from ksylvoq's dump, "ADDR: TEXT" a line
// with runs of blanks squeezed.
std::string disassemble(const std::string& marks, std::uint32_t address, std::uint32_t length) {
  char range[64];
  std::snprintf(range, sizeof range, "0x%X %u", address, length);
  const std::string bin = "patched.bin";
  run(std::string(KSYLVOQ) + " " + marks + " --dump " + range + " HOOKED > " + bin);
  char vma[32];
  std::snprintf(vma, sizeof vma, "0x%X", address);
  const std::string listing =
      run("objdump -D -b binary -m i386 --adjust-vma=" + std::string(vma) + " " + bin +
          " | awk -F'\\t' '/^ +[0-9a-f]+:/ {gsub(/ +/, \" \", $3); sub(/^ +/, \"\", $1); print $1 \" \" $3}'");
  return listing;
}

TEST(Patches, MarksWriteWhatObjdumpReads) {
  Programs programs("patches");
  ASSERT_TRUE(programs.generate("hooked"));
  struct Case {
    const char* marks;
    std::uint32_t address, length;
    const char* listing;
  } cases[] = {
      // The hook entries' first bytes: ret until the module's hooks are on;
      // then a NOP falls into the jump to the entry's trap ($$PROFTRIG32
      // always jumps).
      {"", 0x10008, 1, "10008: ret\n"},
      {"--mark hooks:1", 0x10000, 0x30,
       "10000: ret\n10001: ret\n10002: nop\n10003: nop\n10004: nop\n10005: nop\n10006: nop\n10007: nop\n"
       "10008: nop\n10009: jmp 0x7ff00210\n1000e: nop\n1000f: nop\n"
       "10010: nop\n10011: jmp 0x7ff00210\n10016: nop\n10017: nop\n"
       "10018: nop\n10019: jmp 0x7ff00210\n1001e: nop\n1001f: nop\n"
       "10020: jmp 0x7ff00220\n10025: nop\n10026: nop\n10027: nop\n"
       "10028: nop\n10029: jmp 0x7ff00230\n1002e: nop\n1002f: nop\n"},
      // main's hook call switched off: five NOPs.
      {"--mark off:1:1:1", 0x10050, 6, "10050: nop\n10051: nop\n10052: nop\n10053: nop\n10054: nop\n10055: push %ebp\n"},
      // add(int, int) made a trigger: its call goes to $$PROFTRIG32.
      {"--mark trigger:1:1:2", 0x10060, 5, "10060: call 0x10020\n"},
      // The second object file's "counter" is patched, not the first one's.
      {"--mark trigger:1:4:1", 0x100B0, 0x15, "100b0: call 0x10008\n100b5: push %ebp\n100b6: mov %esp,%ebp\n"
                                             "100b8: mov $0x7,%eax\n100bd: pop %ebp\n100be: ret\n100bf: nop\n"
                                             "100c0: call 0x10020\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    EXPECT_EQ(disassemble(c.marks, c.address, c.length), c.listing);
  }
}

}  // namespace
