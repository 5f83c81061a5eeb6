// The rig's machine and compile-and-run routine: calls return to the
// sentinel, stubs run test code, selectors load from the GDT, FS addresses
// the thread information block, interrupts reach the hook, and IL text goes
// through KQ's compile loop into code that runs.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(RigEmulator, CallsReturnToTheSentinelWithArgumentsAboveIt) {
  rig::emulator m;
  ASSERT_TRUE(m.good());
  // mov eax, [esp+4]; add eax, [esp+8]; ret
  m.write(rig::CODE_BASE, bytes{0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3});
  rig::call_result r = m.call(rig::CODE_BASE, {40, 2});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs.eax, 42u);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
}

TEST(RigEmulator, StubsRunTestCodeAndSeeTheirCaller) {
  rig::emulator m;
  uint32_t seen_return = 0;
  uint32_t stub = m.stub([&](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    seen_return = e.read32(r.esp);
    r.eax = 7;
    e.set_regs(r);
  }, 4);
  // push 1; call stub; ret
  bytes code{0x6A, 0x01, 0xE8, 0, 0, 0, 0, 0xC3};
  uint32_t rel = stub - (rig::CODE_BASE + 7);
  for (int i = 0; i < 4; ++i) code[3 + i] = static_cast<uint8_t>(rel >> (8 * i));
  m.write(rig::CODE_BASE, code);
  rig::call_result r = m.call(rig::CODE_BASE);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs.eax, 7u);
  EXPECT_EQ(seen_return, rig::CODE_BASE + 7);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << "RET 4 of the stub removes the argument";
}

TEST(RigEmulator, SelectorsFsAndFarReturnsWork) {
  rig::emulator m;
  // mov ax, 0x10; mov ds, ax; mov eax, fs:[0]; push 0x08; push offset L; retf; L: ret
  bytes code{0x66, 0xB8, 0x10, 0x00, 0x8E, 0xD8, 0x64, 0xA1, 0, 0, 0, 0,
             0x6A, 0x08, 0x68, 0, 0, 0, 0, 0xCB, 0xC3};
  uint32_t l = rig::CODE_BASE + 20;
  for (int i = 0; i < 4; ++i) code[15 + i] = static_cast<uint8_t>(l >> (8 * i));
  m.write(rig::CODE_BASE, code);
  rig::call_result r = m.call(rig::CODE_BASE);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.regs.eax, 0xFFFFFFFFu) << "FS:[0] starts as the end of the registration chain";
  EXPECT_EQ(r.ds, rig::DATA_SELECTOR);
  EXPECT_EQ(r.fs, rig::TIB_SELECTOR);
}

TEST(RigEmulator, InterruptsStopTheRunUnlessTheHookResumes) {
  rig::emulator m;
  m.write(rig::CODE_BASE, bytes{0xCD, 0x05, 0xB8, 0x01, 0, 0, 0, 0xC3});  // int 5; mov eax, 1; ret
  rig::call_result stopped = m.call(rig::CODE_BASE);
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "interrupt 5");
  int seen = -1;
  m.on_interrupt([&](rig::emulator&, int vector) {
    seen = vector;
    return true;
  });
  rig::call_result resumed = m.call(rig::CODE_BASE);
  ASSERT_TRUE(resumed.ok) << resumed.error;
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(resumed.regs.eax, 1u);
}

TEST(RigEmulator, TheStackHasTheTestsSize) {
  rig::emulator small(0x1000);
  std::vector<uint32_t> too_many(0x1000 / 4);
  EXPECT_FALSE(small.call(rig::CODE_BASE, too_many).ok);
  rig::emulator big(0x40000);
  big.write(rig::CODE_BASE, bytes{0xC3});
  std::vector<uint32_t> words(70000 / 4, 1);
  rig::call_result r = big.call(rig::CODE_BASE, words);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(big.stack_bottom(), rig::MACHINE_STACK_TOP - 0x40000);
}

// A linkage-4 function that does nothing: entry, return, function start.
const char* kEmptyFunction = R"(
.stream 1
symbol num=1 type=14 sc=9 name="f"
typerec num=1 type=5 w2=4
linkage sym=1 typerec=1 linkage=4 frames=1
.stream 3
entry sym=1
ret
funcstart sym=1
)";

TEST(RigCompile, AnEmptyFunctionRunsAndKeepsEveryPreservedRegister) {
  rig::compiled_unit unit = rig::compile(kEmptyFunction);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  ASSERT_NE(unit.function("f"), nullptr);
  rig::emulator m;
  rig::load(m, unit);
  rig::cpu_regs canaries;
  canaries.ebx = 0xB0B0B0B0;
  canaries.esi = 0x51515151;
  canaries.edi = 0xD1D1D1D1;
  canaries.ebp = 0xBEBEBEBE;
  rig::call_result r = rig::call(m, unit, "f", {1, 2}, canaries);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.ebx, canaries.ebx);
  EXPECT_EQ(r.regs.esi, canaries.esi);
  EXPECT_EQ(r.regs.edi, canaries.edi);
  EXPECT_EQ(r.regs.ebp, canaries.ebp);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << "the caller removes the arguments";
}

TEST(RigCompile, BadIlTextAndSevereMessagesAreReported) {
  EXPECT_FALSE(rig::compile("nonsense here\n").ok);
  rig::compiled_unit unit = rig::compile(".stream 3\nentry sym=77\n");
  EXPECT_FALSE(unit.ok);
  EXPECT_NE(unit.message, 0);
}

// Units KQ refuses (message 6) while nodes with more than two operands (the
// calls) are still held by the tree being built or by the statement lists:
// everything the run allocated is given back when the rig resets for the
// next unit. The leak checker of the sanitized build is the judge.
TEST(RigCompile, ARefusedUnitLeavesNothingAllocated) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs the leak checker of the sanitized build";
#else
  const std::string head = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=3 type=14 sc=10 name="g"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=1 owner=1 sflags=0x80000000
.stream 3
entry sym=1
)";
  const char* const kBodies[] = {
      // a call's result waiting as an operand when an operation lacks its other one
      "const value=1 type=5 size=4\nconst value=2 type=5 size=4\nconst value=3 type=5 size=4\n"
      "call sym=3 count=3\nadd type=5 size=4\nsetresult type=5 size=4\n",
      // a finished call statement in the list, then a bad one
      "const value=1 type=5 size=4\nconst value=2 type=5 size=4\nconst value=3 type=5 size=4\n"
      "const value=4 type=5 size=4\ncall sym=3 count=4\nstore sym=2\nadd type=5 size=4\n"
      "setresult type=5 size=4\n",
  };
  for (const char* body : kBodies) {
    rig::compiled_unit unit = rig::compile(head + body + "ret\nfuncstart sym=1\n");
    EXPECT_FALSE(unit.ok) << body;
    EXPECT_NE(unit.message, 0) << body;
  }
  ASSERT_TRUE(rig::compile(kEmptyFunction).ok);
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak report above shows what a refused unit kept";
#endif
}

}  // namespace
