// The rig's x87 view, port hooks, instruction counts and return hook, on
// hand-encoded code whose effect is known bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "testrig/rig.h"

namespace {

using bytes = std::vector<uint8_t>;

// 80-bit patterns of FLD1 and FLDPI (round to nearest), low byte first.
const uint8_t kOne[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
const uint8_t kPi[10] = {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40};

TEST(RigX87, StackRegistersStatusControlAndTagWords) {
  rig::emulator m;
  m.reset_x87();
  // fld1; fldpi; ret
  m.write(rig::CODE_BASE, bytes{0xD9, 0xE8, 0xD9, 0xEB, 0xC3});
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  rig::emulator::x87_state s = m.x87();
  EXPECT_EQ(s.top(), 6);
  EXPECT_EQ(s.depth(), 2);
  EXPECT_EQ(std::memcmp(s.st[0], kPi, 10), 0);
  EXPECT_EQ(std::memcmp(s.st[1], kOne, 10), 0);
  EXPECT_EQ(s.value(1), 1.0L);
  EXPECT_EQ(s.control, 0x037F);
  EXPECT_EQ(s.tag, 0x0FFF) << "physical registers 6 and 7 hold values";
  EXPECT_FALSE(s.valid(2));

  // fstp st(0); fstp st(0); fldcw [DATA_BASE]; ret
  m.write32(rig::DATA_BASE, 0x0C7F);
  bytes pop{0xDD, 0xD8, 0xDD, 0xD8, 0xD9, 0x2D, 0, 0, 0, 0, 0xC3};
  for (int i = 0; i < 4; ++i) pop[6 + i] = static_cast<uint8_t>(rig::DATA_BASE >> (8 * i));
  m.write(rig::CODE_BASE, pop);
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  s = m.x87();
  EXPECT_EQ(s.depth(), 0);
  EXPECT_EQ(s.top(), 0);
  EXPECT_EQ(s.tag, 0xFFFF);
  EXPECT_EQ(s.control, 0x0C7F);
  m.reset_x87(0x0362);
  EXPECT_EQ(m.x87().control, 0x0362);
}

TEST(RigX87, ComparesSetConditionCodesInTheStatusWord) {
  rig::emulator m;
  m.reset_x87();
  // fldz; fld1; fcompp; ret: 1 > 0 leaves C0, C2, C3 clear; fldz; fldz; fcompp: C3.
  m.write(rig::CODE_BASE, bytes{0xD9, 0xEE, 0xD9, 0xE8, 0xDE, 0xD9, 0xC3});
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.x87().status & 0x4500, 0);
  m.write(rig::CODE_BASE, bytes{0xD9, 0xEE, 0xD9, 0xEE, 0xDE, 0xD9, 0xC3});
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.x87().status & 0x4500, 0x4000);
  EXPECT_EQ(m.x87().depth(), 0);
}

TEST(RigPorts, InAndOutReachTheHooksWithPortSizeAndValue) {
  rig::emulator m;
  struct out_seen { uint16_t port; int size; uint32_t value; };
  std::vector<out_seen> outs;
  std::vector<std::pair<uint16_t, int>> ins;
  m.on_port_out([&](rig::emulator&, uint16_t port, int size, uint32_t value) { outs.push_back({port, size, value}); });
  m.on_port_in([&](rig::emulator&, uint16_t port, int size) {
    ins.emplace_back(port, size);
    return 0x89ABCDEFu;
  });
  bytes code{
      0x66, 0xBA, 0xF8, 0x03,        // mov dx, 0x3F8
      0xB8, 0x41, 0x42, 0x43, 0x44,  // mov eax, 0x44434241
      0xEE,                          // out dx, al
      0x66, 0xE7, 0x80,              // out 0x80, ax
      0xEF,                          // out dx, eax
      0xE4, 0x60,                    // in al, 0x60
      0x89, 0xC3,                    // mov ebx, eax
      0xED,                          // in eax, dx
      0x89, 0xC1,                    // mov ecx, eax
      0x66, 0xED,                    // in ax, dx
      0xC3};
  m.write(rig::CODE_BASE, code);
  rig::call_result r = m.call(rig::CODE_BASE);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0].port, 0x3F8);
  EXPECT_EQ(outs[0].size, 1);
  EXPECT_EQ(outs[0].value, 0x41u);
  EXPECT_EQ(outs[1].port, 0x80);
  EXPECT_EQ(outs[1].size, 2);
  EXPECT_EQ(outs[1].value, 0x4241u);
  EXPECT_EQ(outs[2].size, 4);
  EXPECT_EQ(outs[2].value, 0x44434241u);
  ASSERT_EQ(ins.size(), 3u);
  EXPECT_EQ(ins[0], (std::pair<uint16_t, int>{0x60, 1}));
  EXPECT_EQ(ins[1], (std::pair<uint16_t, int>{0x3F8, 4}));
  EXPECT_EQ(ins[2], (std::pair<uint16_t, int>{0x3F8, 2}));
  EXPECT_EQ(r.regs.ebx, 0x444342EFu) << "IN AL replaces only AL";
  EXPECT_EQ(r.regs.ecx, 0x89ABCDEFu);
  EXPECT_EQ(r.regs.eax, 0x89ABCDEFu);
}

TEST(RigCount, CountsExecutedInstructionsOnlyWhileOn) {
  rig::emulator m;
  // mov ecx, 10; L: dec ecx; jnz L; ret  -> 1 + 2 * 10 + 1
  m.write(rig::CODE_BASE, bytes{0xB9, 0x0A, 0, 0, 0, 0x49, 0x75, 0xFD, 0xC3});
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.executed(), 0u);
  m.count_instructions(true);
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.executed(), 22u);
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.executed(), 44u);
  m.reset_count();
  m.count_instructions(false);
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_EQ(m.executed(), 0u);
}

TEST(RigReturns, TheHookSeesEveryReturnOfTheCodeWithTheX87StateBeforeIt) {
  rig::emulator m;
  m.reset_x87();
  uint32_t stub = m.stub([](rig::emulator&) {});
  // 0: call +9 (to 14); call stub; fstp st(0); ret   14: fld1; ret
  bytes code{0xE8, 0x09, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xDD, 0xD8, 0xC3, 0x90, 0xD9, 0xE8, 0xC3};
  uint32_t rel = stub - (rig::CODE_BASE + 10);
  for (int i = 0; i < 4; ++i) code[6 + i] = static_cast<uint8_t>(rel >> (8 * i));
  m.write(rig::CODE_BASE, code);
  std::vector<std::pair<uint32_t, int>> seen;
  m.on_return([&](rig::emulator& e, uint32_t eip) { seen.emplace_back(eip - rig::CODE_BASE, e.x87().depth()); });
  rig::call_result r = m.call(rig::CODE_BASE);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(seen.size(), 2u) << "the stub's return is not reported";
  EXPECT_EQ(seen[0], (std::pair<uint32_t, int>{16, 1}));
  EXPECT_EQ(seen[1], (std::pair<uint32_t, int>{12, 0}));
  m.on_return(nullptr);
  seen.clear();
  ASSERT_TRUE(m.call(rig::CODE_BASE).ok);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
