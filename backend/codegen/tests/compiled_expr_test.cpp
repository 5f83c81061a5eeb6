// Expressions written as IL text, compiled by KQ's compile loop with their
// function's entry and exit, and called in the rig.
#include <gtest/gtest.h>

#include "testrig/compile_run.h"

namespace {

// f(a, b): r = (a + b) * 3; s = a << b; t = (short)(a ^ b) stored as 2 bytes.
const char* kArithmetic = R"(
.stream 1
symbol num=1 type=14 sc=9 name="f"
typerec num=1 type=5 w2=4
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r"
symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="s"
symbol num=6 size=2 type=5 sc=4 sflags=0x80000000 name="t"
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"
.stream 3
entry sym=1
param sym=4
param sym=5
var sym=4
var sym=5
add
const value=3 type=5 size=4
mul
store sym=2
var sym=4
var sym=5
shl
store sym=3
var sym=4
var sym=5
xor
store sym=6
ret
funcstart sym=1
)";

uint32_t read32(rig::emulator& m, uint32_t at) {
  std::vector<uint8_t> b = m.read(at, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

TEST(CompiledExpressions, ParametersFlowThroughArithmeticIntoStatics) {
  rig::compiled_unit unit = rig::compile(kArithmetic);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  struct row {
    uint32_t a, b;
  };
  for (row c : {row{1, 2}, row{0xFFFFFFF0u, 3}, row{7, 40}, row{0x12345678u, 31}}) {
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f", {c.a, c.b});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(read32(m, unit.statics.at("r")), (c.a + c.b) * 3u);
    // Counts above 31 clear the value (slot 113 is off).
    EXPECT_EQ(read32(m, unit.statics.at("s")), c.b > 31 ? 0u : c.a << c.b) << c.b;
    std::vector<uint8_t> t = m.read(unit.statics.at("t"), 2);
    EXPECT_EQ(static_cast<uint32_t>(t[0] | t[1] << 8), (c.a ^ c.b) & 0xFFFFu);
  }
}

}  // namespace
