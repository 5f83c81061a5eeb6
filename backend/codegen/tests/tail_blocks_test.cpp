// The call-then-return form with aggregate and entry-value arguments,
// compiled by KQ at -I 2 and run in the rig: f(s, a) of linkage 4 (s an
// 8-byte aggregate) returns g(...); a stub g records the stack words it
// receives. Arguments that can be stored over f's parameters give a JMP;
// one whose words would be read after they were overwritten keeps the
// ordinary call. Either way g sees the same words and f's caller the same
// result and stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string tail_block_text(const char* args, int count) {
  return std::string(R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=4 size=8 type=13 sc=2 owner=1 sflags=0x80000000 name="s"
symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=6 size=12 type=13 sc=4 sflags=0x80000000 name="st"
symbol num=7 size=8 type=3 sc=4 sflags=0x80000000 name="ev"
.stream 3
entry sym=1
param sym=4
param sym=5
)") + args +
         "call sym=2 count=" + std::to_string(count) + "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
}

TEST(TailBlocks, AggregateAndEntryArgumentsAreStoredOverTheOwnParameters) {
  const uint32_t s0 = 0x5A5A0000, s1 = 0x5A5A0001, a = 0xA0A0A0A0;
  const uint32_t st[3] = {0x57570000, 0x57570001, 0x57570002};
  const uint32_t ev[2] = {0x00EE0010, 0x00EE0020};
  struct tail_block_case {
    const char* name;
    const char* args;  // IL of g's arguments, first argument first
    int count;
    bool form;
    std::vector<uint32_t> words;  // what g receives, lowest address first
  };
  const tail_block_case cases[] = {
      {"g(s, a): both already in place", "var sym=4\nvar sym=5\n", 2, true, {s0, s1, a}},
      {"g(st): a 12-byte static over s and a", "var sym=6\n", 1, true, {st[0], st[1], st[2]}},
      {"g(ev, a): an entry value over s", "var sym=7\nvar sym=5\n", 2, true, {ev[0], ev[1], a}},
      {"g(a, s): s would overlap its own slot, an ordinary call", "var sym=5\nvar sym=4\n", 2, false, {a, s0, s1}},
  };
  for (const tail_block_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::emulator m;
    std::vector<uint32_t> seen;
    uint32_t calls = 0;
    rig::compile_setup setup;
    setup.level = 2;
    uint32_t g = m.stub([&](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      ++calls;
      seen.clear();
      for (uint32_t i = 0; i < 3; ++i) seen.push_back(e.read32(r.esp + 4 + 4 * i));
      r.eax = 0x600DF00D;
      r.ecx = 0xDEAD0C0C;
      r.edx = 0xDEAD0D0D;
      e.set_regs(r);
    });
    for (const char* name : {"g", "G", "_g"}) setup.externals[name] = g;
    rig::compiled_unit unit = rig::compile(tail_block_text(c.args, c.count), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    bool jumps = f.find("jmp") != std::string::npos && f.find("call") == std::string::npos;
    EXPECT_EQ(jumps, c.form) << f;
    rig::load(m, unit);
    for (uint32_t i = 0; i < 3; ++i) m.write32(unit.statics.at("st") + 4 * i, st[i]);
    for (uint32_t i = 0; i < 2; ++i) m.write32(unit.statics.at("ev") + 4 * i, ev[i]);
    rig::cpu_regs seed;
    seed.ebx = 0xB0B0B0B0;
    seed.esi = 0x51515151;
    seed.edi = 0xD1D1D1D1;
    rig::call_result r = rig::call(m, unit, "f", {s0, s1, a}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(seen, c.words) << f;
    EXPECT_EQ(r.regs.eax, 0x600DF00Du) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
  }
}

}  // namespace
