// Functions whose results reach one shared return by different paths: some
// jump there or fall into it with the value in the result register, others
// have code between the result and the return. Each is compiled by KQ and
// run in the rig on both paths; the caller sees each path's own value.
#include <gtest/gtest.h>

#include <string>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

// f(n) of linkage 4; g scribbles over EAX, ECX and EDX; keep is a static.
const char* kHead = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name="keep"
.stream 3
entry sym=1
param sym=4
)";

struct path_case {
  const char* name;
  const char* body;    // after the parameter, up to the return
  uint32_t zero_keep;  // keep after f(0), whose result is 7
  uint32_t other_keep; // keep after f(n), n != 0, whose result is n * 3
};

const path_case kPathCases[] = {
    {"the first path jumps to the return; the second stores after its result and falls in",
     R"(var sym=4
jnz label=1
const value=7 type=5 size=4
setresult type=5 size=4
goto label=2
label label=1
var sym=4
const value=3 type=5 size=4
mul
setresult type=5 size=4
const value=5 type=5 size=4
store sym=6
label label=2
ret
)",
     0, 5},
    {"the first path jumps to the return; the second calls g in a list of its own before it",
     R"(var sym=4
jnz label=1
const value=7 type=5 size=4
setresult type=5 size=4
goto label=2
label label=1
var sym=4
const value=3 type=5 size=4
mul
setresult type=5 size=4
label label=3
call sym=2 count=0
label label=2
ret
)",
     0, 0},
    {"the first path stores after its result and jumps; the second falls into the return",
     R"(var sym=4
jz label=1
var sym=4
const value=3 type=5 size=4
mul
setresult type=5 size=4
const value=5 type=5 size=4
store sym=6
goto label=2
label label=1
const value=7 type=5 size=4
setresult type=5 size=4
label label=2
ret
)",
     0, 5},
    {"both paths store after their results",
     R"(var sym=4
jz label=1
var sym=4
const value=3 type=5 size=4
mul
setresult type=5 size=4
const value=5 type=5 size=4
store sym=6
goto label=2
label label=1
const value=7 type=5 size=4
setresult type=5 size=4
const value=9 type=5 size=4
store sym=6
label label=2
ret
)",
     9, 5},
};

TEST(ResultPaths, EveryPathReturnsItsOwnValueThroughTheSharedReturn) {
  for (const path_case& c : kPathCases) {
    SCOPED_TRACE(c.name);
    std::string text = std::string(kHead) + c.body + "funcstart sym=1\n";
    for (uint32_t n : {0u, 1u, 0x1234u}) {
      rig::emulator m;
      rig::compile_setup setup;
      setup.externals["g"] = m.stub([](rig::emulator& e) {
        rig::cpu_regs r = e.regs();
        r.eax = 0xBAD0BAD0;
        r.ecx = 0xBAD1BAD1;
        r.edx = 0xBAD2BAD2;
        e.set_regs(r);
      });
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::load(m, unit);
      rig::cpu_regs seed;
      seed.eax = 0xAAAA0001;
      seed.ebx = 0xB0B0B0B0;
      seed.esi = 0x51515151;
      seed.edi = 0xD1D1D1D1;
      rig::call_result r = rig::call(m, unit, "f", {n}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, n == 0 ? 7u : n * 3) << "n = " << n << "\n" << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("keep")), n == 0 ? c.zero_keep : c.other_keep) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
    }
  }
}

// f(n) returns a 12-byte aggregate: one of two statics, copied into the
// area whose address its caller passed. The second path calls g, which
// scribbles over EAX, between its result and the shared return: the
// address f returns must still be that area.
const char* kAggregateHead = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
typerec num=3 type=13 w2=12
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=6 size=12 type=13 sc=4 sflags=0x80000000 name="s1"
symbol num=7 size=12 type=13 sc=4 sflags=0x80000000 name="s2"
.stream 3
entry sym=1
param sym=4
var sym=4
jnz label=1
var sym=6
setresult type=13 size=12
goto label=2
label label=1
var sym=7
setresult type=13 size=12
label label=3
call sym=2 count=0
label label=2
ret
funcstart sym=1
)";

TEST(ResultPaths, AnAggregateResultKeepsItsAddressAcrossACallBeforeTheSharedReturn) {
  for (uint32_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    rig::emulator m;
    rig::compile_setup setup;
    setup.externals["g"] = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      r.eax = 0xBAD0BAD0;
      e.set_regs(r);
    });
    rig::compiled_unit unit = rig::compile(kAggregateHead, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::load(m, unit);
    for (int i = 0; i < 3; ++i) {
      m.write32(unit.statics.at("s1") + 4 * i, 0x11110000u + i);
      m.write32(unit.statics.at("s2") + 4 * i, 0x22220000u + i);
    }
    const uint32_t area = rig::DATA_BASE + 0xF040;
    rig::call_result r = rig::call(m, unit, "f", {area, n});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, area) << unit.listing;
    uint32_t base = n == 0 ? 0x11110000u : 0x22220000u;
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(m.read32(area + 4 * i), base + i) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  }
}

}  // namespace
