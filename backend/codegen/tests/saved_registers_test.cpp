// A function of linkage 16 (or 17) keeps ECX and EDX (and EAX) for its
// caller, but its callees of other linkages change them: the function
// saves and restores them though its own code names none of them, and a
// call whose result it returns stays a call. f calls g, a function of each
// linkage the rig runs that shifts by CL and divides; every register f's
// row keeps must come back as the rig seeded it, and f0 (linkage 4), which
// may hold a value in ECX or EDX across its call of f, must compute what the
// IL interpreter computes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

struct saved_case {
  int f_linkage;  // 16 (int result) or 17 (no result: stores into r)
  int g_linkage;
  bool returns_call;  // f's last statement is the call (the call-then-return candidate)
};

std::string program(const saved_case& c) {
  const std::string fl = std::to_string(c.f_linkage), gl = std::to_string(c.g_linkage);
  const bool void_f = c.f_linkage == 17;
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n"
                  "symbol num=1 type=14 sc=9 name=\"g\"\nlinkage sym=1 typerec=1 linkage=" + gl + " frames=1 callinfo=2\n"
                  "symbol num=2 type=14 sc=9 name=\"f\"\nlinkage sym=2 typerec=" + (void_f ? "2" : "1") +
                  " linkage=" + fl + " frames=1\n"
                  "symbol num=3 type=14 sc=9 name=\"f0\"\nlinkage sym=3 typerec=1 linkage=4 frames=1\n"
                  "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"x\"\n"
                  "symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"y\"\n"
                  "symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=13 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=14 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=15 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name=\"s\"\n"
                  "symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
                  ".stream 3\n";
  // g(x, y) = (x << (y & 7)) / ((y & 3) + 1)
  t += "entry sym=1\nparam sym=10\nparam sym=11\nvar sym=10\nvar sym=11\nconst value=7 type=5 size=4\n"
       "and type=5 size=4\nshl type=5 size=4\nvar sym=11\nconst value=3 type=5 size=4\nand type=5 size=4\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\ndiv type=5 size=4\nsetresult type=5 size=4\nret\n"
       "funcstart sym=1\n";
  // f(a, b) has g's parameter bytes, so that a call of g it returns (or,
  // without a result, ends with) may become a jump.
  t += "entry sym=2\nparam sym=12\nparam sym=13\n";
  if (void_f) {
    // r = g(a ^ b, a + b); then, as the candidate, g(b, a) as a statement.
    // (Both arguments are symmetric in a and b, whatever order the
    // function's parameters are laid out in.)
    t += "var sym=12\nvar sym=13\nadd type=5 size=4\nvar sym=13\nvar sym=12\nxor type=5 size=4\n"
         "call sym=1 count=2\nstore sym=21\n";
    if (c.returns_call) t += "var sym=12\nvar sym=13\ncall sym=1 count=2\nexprstmt\n";
  } else if (c.returns_call) {
    t += "var sym=12\nvar sym=13\ncall sym=1 count=2\nsetresult type=5 size=4\n";
  } else {
    t += "var sym=13\nvar sym=12\ncall sym=1 count=2\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
         "setresult type=5 size=4\n";
  }
  t += "ret\nfuncstart sym=2\n";
  // f0(a, b) = (short)f(a + b, b) * (short)s, or for a void f:
  // f(a + b, b); s * r.
  t += "entry sym=3\nparam sym=14\nparam sym=15\n";
  if (void_f) {
    t += "var sym=15\nvar sym=14\nvar sym=15\nadd type=5 size=4\ncall sym=2 count=2\nvar sym=20\nvar sym=21\n"
         "mul type=5 size=4\n";
  } else {
    t += "var sym=15\nvar sym=14\nvar sym=15\nadd type=5 size=4\ncall sym=2 count=2\nconv type=5 size=2\n"
         "var sym=20\n"
         "conv type=5 size=2\n"
         "mul type=5 size=2\nconv type=5 size=4\n";
  }
  t += "setresult type=5 size=4\nret\nfuncstart sym=3\n";
  return t;
}

TEST(SavedRegisters, ALinkageThatKeepsScratchRegistersKeepsThemAcrossItsCallsOfOtherLinkages) {
  std::vector<saved_case> cases;
  for (int f_linkage : {16, 17})
    for (int g_linkage : {1, 4, 6, 13, 15})
      for (bool returns_call : {false, true}) cases.push_back({f_linkage, g_linkage, returns_call});
  oracle::program p;
  for (const char* name : {"s", "r"}) {
    oracle::static_var v;
    v.name = name;
    v.init = {name[0] == 's' ? uint8_t{0x37} : uint8_t{0}, name[0] == 's' ? uint8_t{0x01} : uint8_t{0}, 0, 0};
    p.statics.push_back(v);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> args = {{1000, 6}, {77, 1}, {0x1234, 0x13}};
  for (const saved_case& c : cases) {
    const std::string text = program(c);
    for (int level : {0, 2}) {
      SCOPED_TRACE("f of linkage " + std::to_string(c.f_linkage) + " calling g of linkage " +
                   std::to_string(c.g_linkage) + (c.returns_call ? ", the call last" : "") + ", level " +
                   std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& listing = unit.function("f")->listing;
      for (auto [a, b] : args) {
        oracle::entry_result want = oracle::interpret(text, p, "f0", {a, b});
        ASSERT_FALSE(want.fault) << want.error;
        rig::emulator m;
        rig::load(m, unit);
        for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
        rig::call_result r0 = rig::call(m, unit, "f0", {a, b});
        ASSERT_TRUE(r0.ok) << r0.error << "\n" << unit.listing;
        EXPECT_EQ(r0.regs.eax, want.ivalue) << unit.listing;

        rig::cpu_regs seed;
        seed.eax = 0xA1A1A1A1;
        seed.ebx = 0xB2B2B2B2;
        seed.ecx = 0xC3C3C3C3;
        seed.edx = 0xD4D4D4D4;
        seed.esi = 0xE5E5E5E5;
        seed.edi = 0xF6F6F6F6;
        rig::call_result r = rig::call(m, unit, "f", {a + b, b}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
        EXPECT_EQ(r.regs.ebx, seed.ebx) << listing;
        EXPECT_EQ(r.regs.ecx, seed.ecx) << listing;
        EXPECT_EQ(r.regs.edx, seed.edx) << listing;
        EXPECT_EQ(r.regs.esi, seed.esi) << listing;
        EXPECT_EQ(r.regs.edi, seed.edi) << listing;
        if (c.f_linkage == 17) {
          EXPECT_EQ(r.regs.eax, seed.eax) << listing;
        }
      }
    }
  }
}

}  // namespace
