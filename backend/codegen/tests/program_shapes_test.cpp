// Program shapes that hand-written cases had missed, each compiled by KQ,
// run in the rig and compared with what C gives for the same program: the
// host's own arithmetic, and where GNU's 32-bit C compiler is at hand, the
// same program compiled with gcc -m32 and run in the same rig.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gcc_m32.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

using namespace gcc_peer;

// ---------------------------------------------------------------------------
// Structure results passed on as arguments: each call's 8- or 20-byte
// result is built while the arguments of the outer call are being pushed.

const char* kStructArgsC = R"(
struct S8 { int p, q; };
struct S20 { int v[5]; };
struct S8 mk8(int a, int b) { struct S8 s; s.p = a * 3 + b; s.q = b - a; return s; }
struct S8 mk8y(int a, int b) { struct S8 s; s.p = a + 100; s.q = b * 5; return s; }
struct S20 mk20(int a, int b, int c) { struct S20 s; s.v[0] = a; s.v[1] = b; s.v[2] = c; s.v[3] = a + b; s.v[4] = a * c; return s; }
struct S20 mk0(void) { struct S20 s = {{1, 2, 3, 4, 5}}; return s; }
int use2(int a, struct S8 s, struct S20 t) {
  return a + s.p * 2 + s.q * 3 + t.v[0] * 5 + t.v[1] * 7 + t.v[2] * 11 + t.v[3] * 13 + t.v[4] * 17;
}
int f(int a, int b) {
  return use2(a, mk8(a, b), mk20(b, a, 2)) - use2(b, mk8(b, a), mk20(a, b, b)) + use2(a, mk8y(a, b), mk0()) * 3;
}
)";

const char* kStructArgsIl = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=13 w2=8
typerec num=3 type=13 w2=20
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="mk8"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="mk8y"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=4 type=14 sc=9 name="mk20"
linkage sym=4 typerec=3 linkage=4 frames=1
symbol num=5 type=14 sc=9 name="mk0"
linkage sym=5 typerec=3 linkage=4 frames=1
symbol num=6 type=14 sc=9 name="use2"
linkage sym=6 typerec=1 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="a"
symbol num=13 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=14 size=8 type=13 sc=1 owner=2 sflags=0x80000000 name="s"
symbol num=15 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="a"
symbol num=16 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="b"
symbol num=17 size=8 type=13 sc=1 owner=3 sflags=0x80000000 name="s"
symbol num=18 size=4 type=5 sc=2 owner=4 sflags=0x80000000 name="a"
symbol num=19 size=4 type=5 sc=2 owner=4 sflags=0x80000000 name="b"
symbol num=20 size=4 type=5 sc=2 owner=4 sflags=0x80000000 name="c"
symbol num=21 size=20 type=13 sc=1 owner=4 sflags=0x80000000 name="s"
symbol num=22 size=20 type=13 sc=1 owner=5 sflags=0x80000000 name="s"
symbol num=23 size=4 type=5 sc=2 owner=6 sflags=0x80000000 name="a"
symbol num=24 size=8 type=13 sc=2 owner=6 sflags=0x80000000 name="s"
symbol num=25 size=20 type=13 sc=2 owner=6 sflags=0x80000000 name="t"
.stream 3
entry sym=2
param sym=12
param sym=13
addrconst sym=14
var sym=12
const value=3 type=5 size=4
mul type=5 size=4
var sym=13
add type=5 size=4
storeind typerec=1 offset=0
addrconst sym=14
var sym=13
var sym=12
sub type=5 size=4
storeind typerec=1 offset=4
var sym=14
setresult type=13 size=8
ret
funcstart sym=2
entry sym=3
param sym=15
param sym=16
addrconst sym=17
var sym=15
const value=100 type=5 size=4
add type=5 size=4
storeind typerec=1 offset=0
addrconst sym=17
var sym=16
const value=5 type=5 size=4
mul type=5 size=4
storeind typerec=1 offset=4
var sym=17
setresult type=13 size=8
ret
funcstart sym=3
entry sym=4
param sym=18
param sym=19
param sym=20
addrconst sym=21
var sym=18
storeind typerec=1 offset=0
addrconst sym=21
var sym=19
storeind typerec=1 offset=4
addrconst sym=21
var sym=20
storeind typerec=1 offset=8
addrconst sym=21
var sym=18
var sym=19
add type=5 size=4
storeind typerec=1 offset=12
addrconst sym=21
var sym=18
var sym=20
mul type=5 size=4
storeind typerec=1 offset=16
var sym=21
setresult type=13 size=20
ret
funcstart sym=4
entry sym=5
addrconst sym=22
const value=1 type=5 size=4
storeind typerec=1 offset=0
addrconst sym=22
const value=2 type=5 size=4
storeind typerec=1 offset=4
addrconst sym=22
const value=3 type=5 size=4
storeind typerec=1 offset=8
addrconst sym=22
const value=4 type=5 size=4
storeind typerec=1 offset=12
addrconst sym=22
const value=5 type=5 size=4
storeind typerec=1 offset=16
var sym=22
setresult type=13 size=20
ret
funcstart sym=5
entry sym=6
param sym=23
param sym=24
param sym=25
var sym=23
addrconst sym=24
load typerec=1 offset=0
const value=2 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=24
load typerec=1 offset=4
const value=3 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=25
load typerec=1 offset=0
const value=5 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=25
load typerec=1 offset=4
const value=7 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=25
load typerec=1 offset=8
const value=11 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=25
load typerec=1 offset=12
const value=13 type=5 size=4
mul type=5 size=4
add type=5 size=4
addrconst sym=25
load typerec=1 offset=16
const value=17 type=5 size=4
mul type=5 size=4
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=6
entry sym=1
param sym=10
param sym=11
var sym=10
var sym=10
var sym=11
call sym=2 count=2
load typerec=2
var sym=11
var sym=10
const value=2 type=5 size=4
call sym=4 count=3
load typerec=3
call sym=6 count=3
var sym=11
var sym=11
var sym=10
call sym=2 count=2
load typerec=2
var sym=10
var sym=11
var sym=11
call sym=4 count=3
load typerec=3
call sym=6 count=3
sub type=5 size=4
var sym=10
var sym=10
var sym=11
call sym=3 count=2
load typerec=2
call sym=5 count=0
load typerec=3
call sym=6 count=3
const value=3 type=5 size=4
mul type=5 size=4
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
)";

int32_t struct_args_model(int32_t a, int32_t b) {
  struct s8 { int32_t p, q; };
  struct s20 { int32_t v[5]; };
  auto mk8 = [](int32_t x, int32_t y) { return s8{x * 3 + y, y - x}; };
  auto mk8y = [](int32_t x, int32_t y) { return s8{x + 100, y * 5}; };
  auto mk20 = [](int32_t x, int32_t y, int32_t z) { return s20{{x, y, z, x + y, x * z}}; };
  auto use2 = [](int32_t x, s8 s, s20 t) {
    return x + s.p * 2 + s.q * 3 + t.v[0] * 5 + t.v[1] * 7 + t.v[2] * 11 + t.v[3] * 13 + t.v[4] * 17;
  };
  return use2(a, mk8(a, b), mk20(b, a, 2)) - use2(b, mk8(b, a), mk20(a, b, b)) +
         use2(a, mk8y(a, b), s20{{1, 2, 3, 4, 5}}) * 3;
}

TEST(ProgramShapes, StructureResultsPassedOnAsArgumentsReachTheirCallee) {
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{1, 2}, {2, 1}, {0, 0}, {-7, 40}, {1000, -3}};
  gcc_image g = gcc_m32(kStructArgsC);
  for (int level : {-1, 1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(kStructArgsIl, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (auto [a, b] : pairs) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      rig::emulator m;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(r.regs.eax), struct_args_model(a, b)) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      if (g.ok) {
        load_gcc(m, g);
        rig::call_result c = m.call(g.functions.at("f"), {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(c.regs.eax, r.regs.eax);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// for (;;) { x = 1; g(); continue; }: the loop's back jump comes twice, and
// the second, which cannot be reached, is dropped while its list is read.
// g is a stub that ends the run at its fifth call by returning straight to
// the sentinel above f's frame; a g() wrongly made a jump to g returns to
// f's caller after one call.

std::string endless_loop_text(int linkage) {
  return ".stream 1\n"
         "typerec num=1 type=16 w2=0\n"
         "symbol num=1 type=14 sc=9 name=\"f\"\n"
         "linkage sym=1 typerec=1 linkage=" + std::to_string(linkage) + " frames=1\n"
         "symbol num=2 type=14 sc=10 name=\"g\"\n"
         "linkage sym=2 typerec=1 linkage=" + std::to_string(linkage) + " frames=1\n"
         "symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name=\"x\"\n"
         ".stream 3\n"
         "entry sym=1\n"
         "label label=1\n"
         "const value=1 type=5 size=4\nstore sym=3\n"
         "call sym=2 count=0\n"
         "goto label=1\n"
         "goto label=1\n"
         "label label=2\n"
         "ret\n"
         "funcstart sym=1\n";
}

// A stub that counts its calls and, at the `limit`-th, returns to the
// sentinel that the rig's call left above the caller's frame.
uint32_t run_ending_stub(rig::emulator& m, int* calls, int limit) {
  return m.stub([calls, limit](rig::emulator& e) {
    if (++*calls < limit) return;
    rig::cpu_regs r = e.regs();
    uint32_t at = r.esp;
    while (at < rig::MACHINE_STACK_TOP - 4 && e.read32(at) != rig::SENTINEL) at += 4;
    r.esp = at;
    e.set_regs(r);
  });
}

TEST(ProgramShapes, AnEndlessLoopWithATwiceWrittenBackJumpKeepsCallingItsCallee) {
  for (int linkage : {1, 4}) {
    for (int level : {-1, 1, 2}) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", level " + std::to_string(level));
      rig::emulator m;
      int calls = 0;
      rig::compile_setup setup;
      setup.level = level;
      uint32_t g = run_ending_stub(m, &calls, 5);
      for (const char* name : {"g", "G", "_g"}) setup.externals[name] = g;
      rig::compiled_unit unit = rig::compile(endless_loop_text(linkage), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(calls, 5) << unit.listing;
    }
  }
}

// ---------------------------------------------------------------------------
// A double function with results on two paths to one return: f(n, a, b)
// is n ? a : b, each result followed by code (a store) or by a jump
// straight to the return. h(k, a, b) adds up f(i & 1, a, b) for i < k, so
// a value left behind on the x87 stack by any path overflows it within
// eight calls.

struct float_paths_case {
  const char* name;
  const char* then_path;  // after f's first result (n != 0)
  const char* else_path;  // after the second result, which falls into the return's label
};

std::string float_paths_text(const float_paths_case& c) {
  return std::string(R"(.stream 1
typerec num=1 type=11 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="h"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=6 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name="seen"
symbol num=8 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="k"
symbol num=9 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="a"
symbol num=10 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=11 size=8 type=11 sc=1 owner=2 sflags=0x80000000 name="sum"
symbol num=12 size=4 type=5 sc=1 owner=2 sflags=0x80000000 name="i"
.stream 3
entry sym=1
param sym=4
param sym=5
param sym=6
var sym=4
jz label=1
var sym=5
setresult type=11 size=8
)") + c.then_path + R"(label label=1
var sym=6
setresult type=11 size=8
)" + c.else_path + R"(label label=2
ret
funcstart sym=1
entry sym=2
param sym=8
param sym=9
param sym=10
const value=0 type=5 size=4
conv type=11 size=8
store sym=11
const value=0 type=5 size=4
store sym=12
label label=10
var sym=11
var sym=12
const value=1 type=5 size=4
and type=5 size=4
var sym=9
var sym=10
call sym=1 count=3
add type=11 size=8
store sym=11
var sym=12
const value=1 type=5 size=4
add type=5 size=4
store sym=12
var sym=12
var sym=8
lt type=5 size=4
jnz label=10
var sym=11
setresult type=11 size=8
ret
funcstart sym=2
)";
}

std::vector<uint32_t> double_words(double d) {
  uint32_t w[2];
  std::memcpy(w, &d, 8);
  return {w[0], w[1]};
}

TEST(ProgramShapes, FloatingResultsOnSeveralPathsToOneReturnShareItsTemporary) {
  const float_paths_case cases[] = {
      {"stores after both results", "const value=1 type=5 size=4\nstore sym=7\ngoto label=2\n",
       "const value=2 type=5 size=4\nstore sym=7\n"},
      {"a jump straight to the return, a store on the other path", "goto label=2\n",
       "const value=2 type=5 size=4\nstore sym=7\n"},
      {"a store and a jump, nothing on the other path", "const value=1 type=5 size=4\nstore sym=7\ngoto label=2\n",
       ""},
  };
  const double a = 3.0, b = 5.5;
  for (const float_paths_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::compiled_unit unit = rig::compile(float_paths_text(c));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (uint32_t n : {1u, 0u}) {
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      std::vector<uint32_t> args = {n};
      for (double d : {a, b})
        for (uint32_t w : double_words(d)) args.push_back(w);
      rig::call_result r = rig::call(m, unit, "f", args);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      rig::emulator::x87_state x = m.x87();
      EXPECT_EQ(x.depth(), 1) << "n = " << n << "\n" << unit.listing;
      EXPECT_EQ(static_cast<double>(x.value(0)), n != 0 ? a : b) << "n = " << n << "\n" << unit.listing;
    }
    // Twelve calls from compiled code: half of them a, half b.
    rig::emulator m;
    rig::load(m, unit);
    m.reset_x87();
    std::vector<uint32_t> args = {12};
    for (double d : {a, b})
      for (uint32_t w : double_words(d)) args.push_back(w);
    rig::call_result r = rig::call(m, unit, "h", args);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    rig::emulator::x87_state x = m.x87();
    EXPECT_EQ(x.depth(), 1) << unit.listing;
    EXPECT_EQ(static_cast<double>(x.value(0)), 6 * a + 6 * b) << unit.listing;
  }
}

// ---------------------------------------------------------------------------
// *g(111) = mk(222): mk's 12-byte result built in place at the address g
// returns, with and without deferred argument pops. g records its
// argument; mk(v) returns {v, v + 1, v + 2}.

std::string in_place_at_call_text(bool defer, int offset) {
  std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=13 w2=12
typerec num=4 type=4 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="g"
linkage sym=2 typerec=4 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="mk"
linkage sym=3 typerec=3 linkage=4 frames=1
symbol num=5 size=20 type=13 sc=4 sflags=0x80000000 name="st"
symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name="seen"
symbol num=7 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="k"
symbol num=8 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="v"
symbol num=9 size=12 type=13 sc=1 owner=3 sflags=0x80000000 name="s"
.stream 3
)";
  if (defer) t += "option type=83 value=1\n";
  t += R"(entry sym=2
param sym=7
var sym=7
store sym=6
addrconst sym=5
setresult type=4 size=4
ret
funcstart sym=2
entry sym=3
param sym=8
addrconst sym=9
var sym=8
storeind typerec=1 offset=0
addrconst sym=9
var sym=8
const value=1 type=5 size=4
add type=5 size=4
storeind typerec=1 offset=4
addrconst sym=9
var sym=8
const value=2 type=5 size=4
add type=5 size=4
storeind typerec=1 offset=8
var sym=9
setresult type=13 size=12
ret
funcstart sym=3
entry sym=1
const value=111 type=5 size=4
call sym=2 count=1
)";
  if (offset != 0) t += "const value=" + std::to_string(offset) + " type=5 size=4\naddradd type=4 size=4\n";
  t += R"(const value=222 type=5 size=4
call sym=3 count=1
load typerec=3
storeind typerec=3
const value=0 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
)";
  return t;
}

TEST(ProgramShapes, AnAggregateResultBuiltAtAnAddressACallComputesGetsItsOwnArguments) {
  for (bool defer : {false, true}) {
    for (int offset : {0, 8}) {
      SCOPED_TRACE(std::string(defer ? "deferred pops" : "pops after each call") + ", offset " +
                   std::to_string(offset));
      rig::compiled_unit unit = rig::compile(in_place_at_call_text(defer, offset));
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(m.read32(unit.statics.at("seen")), 111u) << unit.listing;
      uint32_t st = unit.statics.at("st") + static_cast<uint32_t>(offset);
      for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(m.read32(st + 4 * i), 222u + i) << unit.listing;
    }
  }
}

// ---------------------------------------------------------------------------
// n + (a REL b) with unsigned n: the carry fold adds an unsigned relation's
// carry; a relation of doubles is a floating compare, never an integer CMP
// of their words.

TEST(ProgramShapes, AFloatingRelationAddedToAnUnsignedValueIsAFloatingCompare) {
  const char* rels[] = {"ge", "gt", "le", "lt"};
  const std::vector<std::pair<double, double>> pairs = {{1.0, 2.0}, {2.0, 1.0}, {-1.0, 1.0}, {2.0, 2.0},
                                                        {1.5, 1.25}, {-3.0, -2.0}};
  for (const char* rel : rels) {
    SCOPED_TRACE(rel);
    std::string text = std::string(R"(.stream 1
typerec num=1 type=6 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=6 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=6 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name="b"
.stream 3
entry sym=1
param sym=4
param sym=5
param sym=6
var sym=5
var sym=6
)") + rel + R"( type=5 size=4
conv type=6 size=4
var sym=4
add type=6 size=4
setresult type=6 size=4
ret
funcstart sym=1
)";
    rig::compiled_unit unit = rig::compile(text);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (auto [a, b] : pairs) {
      bool holds = rel[0] == 'g' ? (rel[1] == 'e' ? a >= b : a > b) : (rel[1] == 'e' ? a <= b : a < b);
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      std::vector<uint32_t> args = {100};
      for (double d : {a, b})
        for (uint32_t w : double_words(d)) args.push_back(w);
      rig::call_result r = rig::call(m, unit, "f", args);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, holds ? 101u : 100u) << a << " " << rel << " " << b << "\n" << unit.listing;
      EXPECT_EQ(m.x87().depth(), 0);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Shared nodes: a division with remainder reads each operand once for both
// results, so loads through pointers (and a floating conversion of the
// quotient) have several consumers; every consumer must see the value.

TEST(ProgramShapes, LoadsSharedByAQuotientAndARemainderServeEveryConsumer) {
  const char* text = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="p"
symbol num=3 size=4 type=4 sc=2 owner=1 sflags=0x80000000 name="q"
symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="quo"
symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name="rem"
symbol num=6 size=8 type=11 sc=4 sflags=0x80000000 name="d"
.stream 3
entry sym=1
param sym=2
param sym=3
var sym=2
load typerec=1 offset=4
var sym=3
load typerec=1
divrem type=5 size=4
store sym=4
store sym=5
var sym=4
conv type=11 size=8
var sym=5
conv type=11 size=8
mul type=11 size=8
store sym=6
var sym=2
load typerec=1 offset=4
var sym=3
load typerec=1
sub type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
)";
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  const uint32_t at = rig::DATA_BASE + 0x9000;
  for (auto [x, y] : std::vector<std::pair<int32_t, int32_t>>{{17, 5}, {-17, 5}, {100, -7}, {3, 9}}) {
    rig::emulator m;
    rig::load(m, unit);
    m.reset_x87();
    m.write32(at + 4, static_cast<uint32_t>(x));
    m.write32(at + 16, static_cast<uint32_t>(y));
    rig::call_result r = rig::call(m, unit, "f", {at, at + 16});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(r.regs.eax), x - y) << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("quo"))), x / y) << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("rem"))), x % y) << unit.listing;
    double d;
    std::vector<uint8_t> bytes = m.read(unit.statics.at("d"), 8);
    std::memcpy(&d, bytes.data(), 8);
    EXPECT_EQ(d, static_cast<double>(x / y) * static_cast<double>(x % y)) << unit.listing;
    EXPECT_EQ(m.x87().depth(), 0);
  }
}

// Values duplicated on the operand stack (dup) have several consumers: a
// floating sum converted and multiplied, a product stored and compared, a
// sum passed to a call and used after it, and loads through a pointer
// passed to a callee that writes through that pointer before the other
// consumer reads the value. g(x) writes 99 (or 99.0) through p and
// returns x + 1.
struct shared_case {
  const char* name;
  const char* body;
  std::function<void(double a, double b, double c, int32_t k, std::map<std::string, double>& want)> model;
};

TEST(ProgramShapes, DuplicatedValuesServeEveryConsumer) {
  const std::string head = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="gd"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="gi"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=10 size=8 type=11 sc=4 sflags=0x80000000 name="a"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="b"
symbol num=12 size=8 type=11 sc=4 sflags=0x80000000 name="c"
symbol num=13 size=8 type=11 sc=4 sflags=0x80000000 name="r1"
symbol num=14 size=8 type=11 sc=4 sflags=0x80000000 name="r2"
symbol num=15 size=4 type=5 sc=4 sflags=0x80000000 name="i1"
symbol num=16 size=4 type=5 sc=4 sflags=0x80000000 name="i2"
symbol num=17 size=8 type=11 sc=4 sflags=0x80000000 name="md"
symbol num=18 size=4 type=5 sc=4 sflags=0x80000000 name="mi"
symbol num=19 size=4 type=4 sc=4 sflags=0x80000000 name="pd"
symbol num=20 size=4 type=4 sc=4 sflags=0x80000000 name="pi"
symbol num=21 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name="x"
symbol num=22 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="y"
symbol num=4 type=14 sc=9 name="g1"
linkage sym=4 typerec=2 linkage=1 frames=1 callinfo=1
symbol num=23 size=8 type=11 sc=2 owner=4 sflags=0x80000000 name="x"
.stream 3
entry sym=4
param sym=23
var sym=23
var sym=23
add type=11 size=8
setresult type=11 size=8
ret
funcstart sym=4
entry sym=2
param sym=21
var sym=19
const value=99 type=5 size=4
conv type=11 size=8
storeind typerec=2
var sym=21
const value=1 type=5 size=4
conv type=11 size=8
add type=11 size=8
setresult type=11 size=8
ret
funcstart sym=2
entry sym=3
param sym=22
var sym=20
const value=99 type=5 size=4
storeind typerec=1
var sym=22
const value=1 type=5 size=4
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=3
entry sym=1
)";
  const shared_case cases[] = {
      {"a sum converted to an integer and multiplied",
       "var sym=10\nvar sym=11\nadd type=11 size=8\ndup\nconv type=5 size=4\nstore sym=15\nvar sym=12\n"
       "mul type=11 size=8\nstore sym=13\n",
       [](double a, double b, double c, int32_t, std::map<std::string, double>& w) {
         w["i1"] = static_cast<int32_t>(a + b);
         w["r1"] = (a + b) * c;
       }},
      {"a product stored and compared",
       "var sym=10\nvar sym=11\nmul type=11 size=8\ndup\nstore sym=13\nvar sym=12\ngt type=5 size=4\n"
       "conv type=5 size=4\nstore sym=15\n",
       [](double a, double b, double c, int32_t, std::map<std::string, double>& w) {
         w["r1"] = a * b;
         w["i1"] = a * b > c ? 1 : 0;
       }},
      {"a sum passed to a call and used after it",
       "var sym=10\nvar sym=11\nadd type=11 size=8\ndup\ncall sym=2 count=1\nstore sym=14\nvar sym=12\n"
       "mul type=11 size=8\nstore sym=13\n",
       [](double a, double b, double c, int32_t, std::map<std::string, double>& w) {
         w["r2"] = a + b + 1;
         w["r1"] = (a + b) * c;
         w["md"] = 99;
       }},
      {"a double loaded through a pointer, passed to a call that writes there, used after it",
       "var sym=19\nload typerec=2\ndup\ncall sym=2 count=1\nstore sym=14\nvar sym=12\nmul type=11 size=8\n"
       "store sym=13\n",
       [](double, double, double c, int32_t, std::map<std::string, double>& w) {
         w["r2"] = 7.25 + 1;
         w["r1"] = 7.25 * c;
         w["md"] = 99;
       }},
      {"an integer loaded through a pointer, passed to a call that writes there, used after it",
       "var sym=20\nload typerec=1\ndup\ncall sym=3 count=1\nstore sym=15\nconst value=3 type=5 size=4\n"
       "mul type=5 size=4\nstore sym=16\n",
       [](double, double, double, int32_t k, std::map<std::string, double>& w) {
         w["i1"] = k + 1;
         w["i2"] = k * 3;
         w["mi"] = 99;
       }},
      {"a sum converted to an integer twice",
       "var sym=10\nvar sym=11\nadd type=11 size=8\ndup\nconv type=5 size=4\nstore sym=15\nconv type=5 size=4\n"
       "store sym=16\n",
       [](double a, double b, double, int32_t, std::map<std::string, double>& w) {
         w["i1"] = static_cast<int32_t>(a + b);
         w["i2"] = static_cast<int32_t>(a + b);
       }},
      {"a variable stored and negated",
       "var sym=10\ndup\nstore sym=13\nneg type=11 size=8\nstore sym=14\n",
       [](double a, double, double, int32_t, std::map<std::string, double>& w) {
         w["r1"] = a;
         w["r2"] = -a;
       }},
      {"a product passed in an x87 register and used after the call",
       "var sym=10\nvar sym=11\nmul type=11 size=8\ndup\ncall sym=4 count=1\nstore sym=14\nvar sym=12\n"
       "add type=11 size=8\nstore sym=13\n",
       [](double a, double b, double c, int32_t, std::map<std::string, double>& w) {
         w["r2"] = a * b + a * b;
         w["r1"] = a * b + c;
       }},
      {"a sum tested by a branch and stored on both paths",
       "var sym=10\nvar sym=11\nadd type=11 size=8\ndup\nstore sym=13\nvar sym=13\njz label=1\n"
       "var sym=13\nvar sym=12\nmul type=11 size=8\nstore sym=14\ngoto label=2\nlabel label=1\n"
       "var sym=12\nstore sym=14\nlabel label=2\n",
       [](double a, double b, double c, int32_t, std::map<std::string, double>& w) {
         w["r1"] = a + b;
         w["r2"] = a + b != 0 ? (a + b) * c : c;
       }},
      {"a loaded integer pushed twice",
       "var sym=20\nload typerec=1\ndup\ncall sym=3 count=1\nstore sym=15\ncall sym=3 count=1\nstore sym=16\n",
       [](double, double, double, int32_t k, std::map<std::string, double>& w) {
         w["i1"] = k + 1;
         w["i2"] = k + 1;
         w["mi"] = 99;
       }},
  };
  for (const shared_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::compiled_unit unit = rig::compile(head + c.body + "ret\nfuncstart sym=1\n");
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (auto [a, b, cc, k] : std::vector<std::tuple<double, double, double, int32_t>>{
             {1.5, 2.25, 4.0, 12}, {-3.0, 0.5, -2.0, -7}, {1e6, 3.0, 0.125, 0x12345}}) {
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      auto put = [&](const char* n, double v) { m.write(unit.statics.at(n), &v, 8); };
      put("a", a);
      put("b", b);
      put("c", cc);
      put("md", 7.25);
      m.write32(unit.statics.at("mi"), static_cast<uint32_t>(k));
      m.write32(unit.statics.at("pd"), unit.statics.at("md"));
      m.write32(unit.statics.at("pi"), unit.statics.at("mi"));
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      std::map<std::string, double> want;
      c.model(a, b, cc, k, want);
      for (auto& [name, v] : want) {
        double got;
        if (name[0] == 'i' || name == "mi") {
          got = static_cast<int32_t>(m.read32(unit.statics.at(name)));
        } else {
          std::vector<uint8_t> bytes = m.read(unit.statics.at(name), 8);
          std::memcpy(&got, bytes.data(), 8);
        }
        EXPECT_EQ(got, v) << name << " for " << a << ", " << b << ", " << cc << ", " << k << "\n" << unit.listing;
      }
      EXPECT_EQ(m.x87().depth(), 0) << unit.listing;
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Initialised statics written out of order in two chains, a user-named
// segment's and the default data's: a write behind one chain's high-water
// mark, then writes into the other, then the first chain's next write,
// which must land at its own offset and not continue the back-write's
// record. f returns the words' weighted sum, and every word is read.

TEST(ProgramShapes, InitialValuesWrittenOutOfOrderInTwoChainsLandAtTheirOffsets) {
  struct order_case {
    const char* name;
    std::vector<std::pair<int, int>> writes;  // (array, word) in record order
  };
  const order_case cases[] = {
      {"a back-write in the default data between named writes",
       {{0, 1}, {0, 2}, {1, 1}, {1, 0}, {0, 3}, {1, 3}, {1, 2}, {0, 0}}},
      {"a back-write in the named segment between default writes",
       {{1, 1}, {1, 2}, {0, 1}, {0, 0}, {1, 3}, {0, 3}, {0, 2}, {1, 0}}},
      {"back-writes in both, alternating", {{0, 2}, {1, 2}, {0, 0}, {1, 0}, {0, 3}, {1, 3}, {0, 1}, {1, 1}}},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ".stream 1\n"
                       "typerec num=1 type=5 w2=4\n"
                       "symbol num=1 type=14 sc=9 name=\"f\"\n"
                       "linkage sym=1 typerec=1 linkage=4 frames=1\n"
                       "unitdir value=15 w3=1\nsymattr kind=4 num=1 text=\"MYSEG\"\n"
                       "symbol num=2 size=16 type=13 sc=4 seg=1 sflags=0x80000000 name=\"named\"\n"
                       "symbol num=3 size=16 type=13 sc=4 sflags=0x80000000 name=\"plain\"\n";
    uint32_t want[2][4] = {};
    for (auto [array, word] : c.writes) {
      uint32_t value = 0x11111111u * static_cast<uint32_t>(1 + word) + (array == 0 ? 0x100u : 0x200u);
      want[array][word] = value;
      text += "init off=" + std::to_string(4 * word) + " esize=4 sym=" + std::to_string(2 + array) +
              " etype=5 value=i32:" + std::to_string(static_cast<int32_t>(value)) + "\n";
    }
    text += ".stream 3\nentry sym=1\nconst value=0 type=5 size=4\n";
    for (int array = 0; array < 2; ++array)
      for (int word = 0; word < 4; ++word)
        text += "addrconst sym=" + std::to_string(2 + array) + "\nload typerec=1 offset=" + std::to_string(4 * word) +
                "\nconst value=" + std::to_string(1 + word + 4 * array) + " type=5 size=4\nmul type=5 size=4\n"
                "add type=5 size=4\n";
    text += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compiled_unit unit = rig::compile(text);
    ASSERT_TRUE(unit.ok) << unit.error;
    rig::emulator m;
    rig::load(m, unit);
    uint32_t sum = 0;
    for (int array = 0; array < 2; ++array)
      for (int word = 0; word < 4; ++word) {
        uint32_t got = m.read32(unit.statics.at(array == 0 ? "named" : "plain") + 4 * static_cast<uint32_t>(word));
        EXPECT_EQ(got, want[array][word]) << (array == 0 ? "named" : "plain") << " word " << word;
        sum += want[array][word] * static_cast<uint32_t>(1 + word + 4 * array);
      }
    rig::call_result r = rig::call(m, unit, "f", {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.regs.eax, sum) << unit.listing;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A 10-byte floating parameter takes a 12-byte slot on both sides of a call:
// the caller reserves its size rounded up to a word, so the callee must find
// the parameters after it 12 bytes further on, not 10.

TEST(ProgramShapes, ParametersAfterATenByteFloatingParameterAreWhereTheCallerPutThem) {
  const char* shapes[] = {"ei", "iei", "eei", "ieie", "eiei"};
  for (int linkage : {4, 6, 13}) {
    for (const char* shape : shapes) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", parameters " + shape);
      std::string n = std::to_string(std::strlen(shape));
      std::string text = ".stream 1\ntyperec num=1 type=5 w2=4\n"
                         "symbol num=1 type=14 sc=9 name=\"f\"\n"
                         "linkage sym=1 typerec=1 linkage=4 frames=1\n"
                         "symbol num=2 type=14 sc=9 name=\"g\"\n"
                         "linkage sym=2 typerec=1 linkage=" + std::to_string(linkage) +
                         " frames=1 callinfo=" + n + "\n";
      for (size_t k = 0; shape[k] != 0; ++k)
        text += "symbol num=" + std::to_string(10 + k) + (shape[k] == 'e' ? " size=10 type=11" : " size=4 type=5") +
                " sc=2 owner=2 sflags=0x80000000\n";
      // f: return g(...) with arguments 3 + 4k (extended ones as long double).
      text += ".stream 3\nentry sym=1\n";
      int32_t want = 0;
      for (size_t k = 0; shape[k] != 0; ++k) {
        int32_t v = 3 + 4 * static_cast<int32_t>(k);
        text += "const value=" + std::to_string(v) + " type=5 size=4\n";
        if (shape[k] == 'e') text += "conv type=11 size=10\n";
        want += v * static_cast<int32_t>(k + 1);
      }
      text += "call sym=2 count=" + n + "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
      // g: the sum of each parameter times its place (1, 2, ...).
      text += "entry sym=2\n";
      for (size_t k = 0; shape[k] != 0; ++k) text += "param sym=" + std::to_string(10 + k) + "\n";
      text += "const value=0 type=5 size=4\n";
      for (size_t k = 0; shape[k] != 0; ++k) {
        text += "var sym=" + std::to_string(10 + k) + "\n";
        if (shape[k] == 'e') text += "conv type=5 size=4\n";
        text += "const value=" + std::to_string(k + 1) + " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
      }
      text += "setresult type=5 size=4\nret\nfuncstart sym=2\n";
      rig::compiled_unit unit = rig::compile(text);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      rig::cpu_regs seed;
      seed.ebx = 0xB2B2B2B2;
      seed.esi = 0x5E5E5E5E;
      seed.edi = 0xD1D1D1D1;
      rig::call_result r = rig::call(m, unit, "f", {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(r.regs.eax), want) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      EXPECT_EQ(m.x87().depth(), 0);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A linkage-1 function with a variable argument list reads its fixed
// floating parameters (4, 8, 10 and 16 bytes) and the words after them in
// memory, where its entry spilled what its caller passed in registers: the
// caller's home slots, the callee's parameter slots and the spill's steps
// agree for every width. The caller sees the callee defined in the unit
// (the fixed parameters bound the registers) or external (every argument
// may travel in a register). Argument k is 3 + 4k, floating ones plus 1/8;
// the callee adds up (k + 1) times each integer and each floating value
// times 8, as the same C program compiled by gcc -m32 does. The call is made
// by name, through the callee's address or through a pointer read from a
// static table, the pointer calls naming the callee as the called function's
// type, and through the address by a record that names no type: the caller
// passes what the callee's spill reads whichever way it is called, and f
// keeps EBX, ESI and EDI, which a spill stepping off its slots overwrote.

enum class call_form { by_name, through_address, through_table, through_untyped_address };

struct variadic_params_case {
  const char* fixed;     // i int, f float, d double, e 10-byte extended, q 16-byte extended
  const char* variadic;  // i, d, e or q
};

int32_t vararg_size(char c) { return c == 'i' || c == 'f' ? 4 : c == 'd' ? 8 : c == 'e' ? 10 : 16; }
int32_t vararg_slot(char c) { return (vararg_size(c) + 3) / 4 * 4; }

std::string variadic_params_text(const variadic_params_case& c, bool external, call_form form) {
  std::string fixed = c.fixed, all = fixed + c.variadic;
  auto n = [](auto v) { return std::to_string(v); };
  auto sz = [&](char t) { return n(vararg_size(t)); };
  std::string text = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=4\n"
                     "typerec num=3 type=11 w2=8\ntyperec num=4 type=11 w2=10\ntyperec num=5 type=11 w2=16\n"
                     "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                     "symbol num=2 type=14 sc=9 name=\"vdef\" sflags=0x20\n"
                     "linkage sym=2 typerec=1 linkage=1 frames=1 callinfo=" + n(fixed.size()) + "\n";
  if (external)
    text += "symbol num=3 type=14 sc=10 name=\"v\" sflags=0x20\n"
            "linkage sym=3 typerec=1 linkage=1 frames=1 callinfo=" + n(fixed.size()) + "\n";
  text += "typerec num=6 type=2 w2=4\nsymbol num=4 size=8 type=13 sc=4 sflags=0x80000000 name=\"tbl\"\n";
  for (size_t k = 0; k < fixed.size(); ++k)
    text += "symbol num=" + n(10 + k) + " size=" + sz(fixed[k]) + " type=" + (fixed[k] == 'i' ? "5" : "11") +
            " sc=2 owner=2 sflags=0x80000000\n";
  auto typerec = [](char t) { return t == 'i' ? "1" : t == 'f' ? "2" : t == 'd' ? "3" : t == 'e' ? "4" : "5"; };
  // f: return v(...).
  const std::string callee = external ? "3" : "2";
  text += ".stream 3\nentry sym=1\n";
  if (form == call_form::through_table)
    text += "addrconst sym=4\naddrconst sym=" + callee + "\nstoreind typerec=6 offset=4\n";
  for (size_t k = 0; k < all.size(); ++k) {
    int32_t v = 3 + 4 * static_cast<int32_t>(k);
    if (all[k] == 'i') {
      text += "const value=" + n(v) + " type=5 size=4\n";
    } else {
      std::string s = sz(all[k]);
      text += "const value=" + n(8 * v + 1) + " type=5 size=4\nconv type=11 size=" + s +
              "\nconst value=8 type=5 size=4\nconv type=11 size=" + s + "\ndiv type=11 size=" + s + "\n";
    }
  }
  const std::string count = " count=" + n(all.size()) + "\n";
  switch (form) {
    case call_form::by_name: text += "call sym=" + callee + count; break;
    case call_form::through_address: text += "addrconst sym=" + callee + "\ncalli class=21 sym=" + callee + count; break;
    case call_form::through_table:
      text += "addrconst sym=4\nload typerec=6 offset=4\ncalli class=21 sym=" + callee + count;
      break;
    case call_form::through_untyped_address:  // a record that names no type: the address tells
      text += "addrconst sym=" + callee + "\ncalli auxbyte=1 type=5 value=4" + count;
      break;
  }
  text += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  // vdef: the fixed parameters by name, the others from the words after
  // the last one.
  text += "entry sym=2\n";
  for (size_t k = 0; k < fixed.size(); ++k) text += "param sym=" + n(10 + k) + "\n";
  text += "const value=0 type=5 size=4\n";
  int32_t offset = vararg_slot(fixed.back());
  for (size_t k = 0; k < all.size(); ++k) {
    char t = all[k];
    if (k < fixed.size()) {
      text += "var sym=" + n(10 + k) + "\n";
    } else {
      text += "addrconst sym=" + n(10 + fixed.size() - 1) + "\nload typerec=" + typerec(t) +
              " offset=" + n(offset) + "\n";
      offset += vararg_slot(t);
    }
    if (t != 'i')
      text += "const value=8 type=5 size=4\nconv type=11 size=" + sz(t) + "\nmul type=11 size=" + sz(t) +
              "\nconv type=5 size=4\n";
    text += "const value=" + n(k + 1) + " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
  }
  text += "setresult type=5 size=4\nret\nfuncstart sym=2\n";
  return text;
}

// The same program in C as v<id> and f<id>, for the shapes C has (no
// 16-byte extended values).
std::string variadic_params_c(const variadic_params_case& c, const std::string& id) {
  std::string fixed = c.fixed, all = fixed + c.variadic;
  auto ctype = [](char t) -> std::string {
    return t == 'i' ? "int" : t == 'f' ? "float" : t == 'd' ? "double" : "long double";
  };
  std::string text = "int v" + id + "(";
  for (size_t k = 0; k < fixed.size(); ++k) text += (k ? ", " : "") + ctype(fixed[k]) + " p" + std::to_string(k);
  text += ", ...) {\n  va_list ap;\n  va_start(ap, p" + std::to_string(fixed.size() - 1) + ");\n  int s = 0;\n";
  for (size_t k = 0; k < all.size(); ++k) {
    std::string value = k < fixed.size() ? "p" + std::to_string(k) : "va_arg(ap, " + ctype(all[k]) + ")";
    if (all[k] != 'i') value = "(int)(" + value + " * 8)";
    text += "  s += " + std::to_string(k + 1) + " * " + value + ";\n";
  }
  text += "  va_end(ap);\n  return s;\n}\nint f" + id + "(void) { return v" + id + "(";
  for (size_t k = 0; k < all.size(); ++k) {
    int v = 3 + 4 * static_cast<int>(k);
    text += (k ? ", " : "") + (all[k] == 'i' ? std::to_string(v) : "(" + ctype(all[k]) + ")" + std::to_string(v) + ".125");
  }
  return text + "); }\n";
}

TEST(ProgramShapes, AVariadicCalleeFindsItsFixedFloatingParametersWhereItsCallerPutThem) {
  const variadic_params_case cases[] = {
      {"ei", "i"},     {"fi", "i"},     {"di", "i"},  {"qi", "i"},     {"ie", "ii"},   {"if", "ii"},
      {"fdei", "di"},  {"effe", "idi"}, {"ddddi", "i"}, {"dddfi", "i"}, {"dddei", "i"}, {"fffff", "i"},
      {"i", "eid"},    {"ii", "qd"},    {"f", "dd"},  {"e", "ee"},
  };
  std::string c_text = "#include <stdarg.h>\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    if (std::strchr(cases[i].fixed, 'q') == nullptr && std::strchr(cases[i].variadic, 'q') == nullptr)
      c_text += variadic_params_c(cases[i], std::to_string(i));
  gcc_image g = gcc_m32(c_text);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const variadic_params_case& c = cases[i];
    std::string all = std::string(c.fixed) + c.variadic;
    int32_t want = 0;
    for (size_t k = 0; k < all.size(); ++k) {
      int32_t v = 3 + 4 * static_cast<int32_t>(k);
      want += static_cast<int32_t>(k + 1) * (all[k] == 'i' ? v : 8 * v + 1);
    }
    for (int k = 0; k < 8; ++k) {
      const bool external = k % 2 == 1;
      const call_form form = static_cast<call_form>(k / 2);
      static const char* const kForms[] = {"", ", through its address", ", through a pointer from a table",
                                           ", through its address by a record naming no type"};
      SCOPED_TRACE(std::string("fixed ") + c.fixed + ", variable " + c.variadic + (external ? ", external" : "") +
                   kForms[k / 2]);
      std::string text = variadic_params_text(c, external, form);
      rig::compile_setup setup;
      setup.externals["v"] = rig::CODE_BASE;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      if (external) {
        setup.externals["v"] = unit.function("vdef")->address;
        unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        ASSERT_EQ(unit.function("vdef")->address, setup.externals["v"]);
      }
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      rig::cpu_regs seed;
      seed.ebx = 0xB2B2B2B2;
      seed.esi = 0x5E5E5E5E;
      seed.edi = 0xD1D1D1D1;
      rig::call_result r = rig::call(m, unit, "f", {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(r.regs.eax), want) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      EXPECT_EQ(m.x87().depth(), 0);
      if (g.ok && g.functions.count("f" + std::to_string(i)) != 0) {
        load_gcc(m, g);
        m.reset_x87();
        rig::call_result p = m.call(g.functions.at("f" + std::to_string(i)), {});
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(static_cast<int32_t>(p.regs.eax), want) << "gcc -m32";
      }
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Structure results returned straight from another call (the
// call-then-return form at -I 2) while the caller has already copied an
// argument above: use2's 20-byte argument lies right above the arguments
// of the structure call made for its second argument. A callee with more
// argument bytes than the function has of its own (the hidden result
// address not counted) would store the surplus over that copy, and with a
// callee that removes its own arguments its RET would take bytes that were
// never pushed; rows that differ in who removes the arguments differ on
// the hidden address word too. Equal counts take the form.

const char* kStructTailC = R"(
struct S8 { int p, q; };
struct S20 { int v[5]; };
static struct S20 z0 = {{1, 2, 3, 4, 5}};
struct S8 mk8x(int a, int b, int c) { struct S8 s; s.p = a * 3 + c; s.q = b - a; return s; }
struct S8 mk8(int a, int b) { struct S8 s; s.p = a * 5 - b; s.q = b + 9; return s; }
struct S8 mk8w(void) { struct S8 s; s.p = 40; s.q = -6; return s; }
struct S8 mk8y(int a, int b) { return mk8x(b, a, 3); }
struct S8 mk8v(int a, int b) { return mk8(b, a); }
struct S8 mk8z(void) { return mk8w(); }
struct S8 k13x(int a, int b, int c) { struct S8 s; s.p = a - c * 7; s.q = b * 2 + c; return s; }
struct S8 k13(int a, int b) { struct S8 s; s.p = a * 11; s.q = b - 13; return s; }
struct S8 k13y(int a, int b) { return k13x(b, a, 4); }
struct S8 k13v(int a, int b) { return k13(b, a); }
struct S20 mk0(void) { return z0; }
int use2(int a, struct S8 s, struct S20 t) {
  return a + s.p * 2 + s.q * 3 + t.v[0] * 5 + t.v[1] * 7 + t.v[2] * 11 + t.v[3] * 13 + t.v[4] * 17;
}
int f(int a, int b) {
  return use2(a, mk8y(a, b), mk0()) + 3 * use2(b, mk8v(a, b), mk0()) + 5 * use2(a, mk8z(), mk0()) +
         7 * use2(b, k13y(a, b), mk0()) + 11 * use2(a, k13v(a, b), mk0());
}
)";

int32_t struct_tail_model(int32_t a, int32_t b) {
  struct s8 { int32_t p, q; };
  auto mk8x = [](int32_t x, int32_t y, int32_t z) { return s8{x * 3 + z, y - x}; };
  auto mk8 = [](int32_t x, int32_t y) { return s8{x * 5 - y, y + 9}; };
  auto k13x = [](int32_t x, int32_t y, int32_t z) { return s8{x - z * 7, y * 2 + z}; };
  auto k13 = [](int32_t x, int32_t y) { return s8{x * 11, y - 13}; };
  auto use2 = [](int32_t x, s8 s) {
    return x + s.p * 2 + s.q * 3 + 1 * 5 + 2 * 7 + 3 * 11 + 4 * 13 + 5 * 17;
  };
  return use2(a, mk8x(b, a, 3)) + 3 * use2(b, mk8(b, a)) + 5 * use2(a, s8{40, -6}) + 7 * use2(b, k13x(b, a, 4)) +
         11 * use2(a, k13(b, a));
}

std::string struct_tail_il() {
  struct fn {
    const char* name;
    int linkage;
    int params;
    const char* body;  // after the entry and the parameters; p0, p1, p2 and s stand for symbols
  };
  // Structure builders store into their local s; the forwarders return a
  // call's structure; mk0 returns the static z0.
  const fn fns[] = {
      {"mk8x", 4, 3, "p0 3 * p2 + @0 p1 p0 - @4"},
      {"mk8", 4, 2, "p0 5 * p1 - @0 p1 9 + @4"},
      {"mk8w", 13, 0, "40 @0 -6 @4"},
      {"mk8y", 4, 2, "p1 p0 3 call:mk8x:3"},
      {"mk8v", 4, 2, "p1 p0 call:mk8:2"},
      {"mk8z", 4, 0, "call:mk8w:0"},
      {"k13x", 13, 3, "p0 p2 7 * - @0 p1 2 * p2 + @4"},
      {"k13", 13, 2, "p0 11 * @0 p1 13 - @4"},
      {"k13y", 13, 2, "p1 p0 4 call:k13x:3"},
      {"k13v", 13, 2, "p1 p0 call:k13:2"},
  };
  std::string head = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=13 w2=8\ntyperec num=3 type=13 w2=20\n"
                     "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                     "symbol num=2 type=14 sc=9 name=\"use2\"\nlinkage sym=2 typerec=1 linkage=1 frames=1 callinfo=3\n"
                     "symbol num=3 type=14 sc=9 name=\"mk0\"\nlinkage sym=3 typerec=3 linkage=13 frames=1\n"
                     "symbol num=4 size=20 type=13 sc=7 sflags=0x80000000 name=\"z0\"\n";
  for (int k = 0; k < 5; ++k)
    head += "init off=" + std::to_string(4 * k) + " esize=4 sym=4 etype=5 value=i32:" + std::to_string(k + 1) + "\n";
  // f's a, b; use2's a, s, t.
  head += "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
          "symbol num=6 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
          "symbol num=7 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
          "symbol num=8 size=8 type=13 sc=2 owner=2 sflags=0x80000000 name=\"s\"\n"
          "symbol num=9 size=20 type=13 sc=2 owner=2 sflags=0x80000000 name=\"t\"\n";
  std::string body = ".stream 3\nentry sym=2\nparam sym=7\nparam sym=8\nparam sym=9\nvar sym=7\n";
  const int weights8[2] = {2, 3};
  for (int k = 0; k < 2; ++k)
    body += "addrconst sym=8\nload typerec=1 offset=" + std::to_string(4 * k) + "\nconst value=" +
            std::to_string(weights8[k]) + " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
  const int weights20[5] = {5, 7, 11, 13, 17};
  for (int k = 0; k < 5; ++k)
    body += "addrconst sym=9\nload typerec=1 offset=" + std::to_string(4 * k) + "\nconst value=" +
            std::to_string(weights20[k]) + " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
  body += "setresult type=5 size=4\nret\nfuncstart sym=2\n"
          "entry sym=3\nvar sym=4\nsetresult type=13 size=20\nret\nfuncstart sym=3\n";
  std::map<std::string, int> number;
  int next = 20;
  for (const fn& g : fns) number[g.name] = next, next += 5;
  for (const fn& g : fns) {
    int n = number[g.name];
    head += "symbol num=" + std::to_string(n) + " type=14 sc=9 name=\"" + g.name + "\"\nlinkage sym=" +
            std::to_string(n) + " typerec=2 linkage=" + std::to_string(g.linkage) + " frames=1\n";
    for (int k = 0; k < g.params; ++k)
      head += "symbol num=" + std::to_string(n + 1 + k) + " size=4 type=5 sc=2 owner=" + std::to_string(n) +
              " sflags=0x80000000\n";
    head += "symbol num=" + std::to_string(n + 4) + " size=8 type=13 sc=1 owner=" + std::to_string(n) +
            " sflags=0x80000000\n";
    body += "entry sym=" + std::to_string(n) + "\n";
    for (int k = 0; k < g.params; ++k) body += "param sym=" + std::to_string(n + 1 + k) + "\n";
    // A builder's value before "@k" is stored at s + k.
    const bool builds = std::strchr(g.body, '@') != nullptr;
    const std::string s_address = "addrconst sym=" + std::to_string(n + 4) + "\n";
    if (builds) body += s_address;
    std::istringstream words(g.body);
    std::string w;
    while (words >> w) {
      if (w[0] == 'p') {
        body += "var sym=" + std::to_string(n + 1 + (w[1] - '0')) + "\n";
      } else if (w[0] == '@') {
        body += "storeind typerec=1 offset=" + w.substr(1) + "\n";
        if (words.peek() != EOF) body += s_address;
      } else if (w.rfind("call:", 0) == 0) {
        size_t c = w.find(':', 5);
        body += "call sym=" + std::to_string(number[w.substr(5, c - 5)]) + " count=" + w.substr(c + 1) +
                "\nload typerec=2\n";
      } else if (w == "*" || w == "+" || w == "-") {
        body += std::string(w == "*" ? "mul" : w == "+" ? "add" : "sub") + " type=5 size=4\n";
      } else {
        body += "const value=" + w + " type=5 size=4\n";
      }
    }
    if (builds) body += "var sym=" + std::to_string(n + 4) + "\n";
    body += "setresult type=13 size=8\nret\nfuncstart sym=" + std::to_string(n) + "\n";
  }
  // f: the five use2 calls, weighted 1, 3, 5, 7, 11.
  const std::pair<const char*, const char*> uses[] = {
      {"5", "var sym=5\nvar sym=6\ncall sym=%mk8y count=2\n"},
      {"6", "var sym=5\nvar sym=6\ncall sym=%mk8v count=2\n"},
      {"5", "call sym=%mk8z count=0\n"},
      {"6", "var sym=5\nvar sym=6\ncall sym=%k13y count=2\n"},
      {"5", "var sym=5\nvar sym=6\ncall sym=%k13v count=2\n"},
  };
  const int weights[5] = {1, 3, 5, 7, 11};
  body += "entry sym=1\nparam sym=5\nparam sym=6\nconst value=0 type=5 size=4\n";
  for (int k = 0; k < 5; ++k) {
    std::string inner = uses[k].second;
    size_t at = inner.find('%');
    size_t end = inner.find(' ', at);
    inner = inner.substr(0, at) + std::to_string(number[inner.substr(at + 1, end - at - 1)]) + inner.substr(end);
    body += std::string("var sym=") + uses[k].first + "\n" + inner + "load typerec=2\ncall sym=3 count=0\n"
            "load typerec=3\ncall sym=2 count=3\nconst value=" + std::to_string(weights[k]) +
            " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
  }
  body += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  return head + body;
}

TEST(ProgramShapes, AStructureReturnedStraightFromACallLeavesTheCallersArgumentsAlone) {
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{1, 2}, {2, 1}, {0, 0}, {-7, 40}, {1000, -3}};
  gcc_image g = gcc_m32(kStructTailC);
  const std::string text = struct_tail_il();
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    if (level == 2) {
      // Equal argument counts take the form; one argument more does not.
      // (Linkage-13 names are upper case.)
      for (const char* name : {"mk8v", "mk8y", "mk8z", "K13V", "K13Y"}) {
        const rig::compiled_function* fn = unit.function(name);
        ASSERT_NE(fn, nullptr) << name;
        bool jumps = fn->listing.find("jmp ") != std::string::npos;
        EXPECT_EQ(jumps, std::string(name) == "mk8v" || std::string(name) == "K13V") << name << "\n" << fn->listing;
      }
    }
    for (auto [a, b] : pairs) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      rig::emulator m;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(r.regs.eax), struct_tail_model(a, b)) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      if (g.ok) {
        load_gcc(m, g);
        rig::call_result c = m.call(g.functions.at("f"), {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(static_cast<int32_t>(c.regs.eax), struct_tail_model(a, b)) << "gcc -m32";
      }
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A nested function g(b) whose last statement calls mk(b), a structure
// function of the outer level, for its effect: g's static link lies above
// its argument, where mk's parameter area has nothing, and mk's hidden
// result address would be g's own b. The call stays an ordinary call (mk
// builds its result in a temporary of g) at every -I level.
//   f(a): g(a); return t        g(b): mk(b)        mk(c): t = c * 7; return {c, c + 1}

const char* kNestedStructStatement = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
typerec num=3 type=13 w2=8
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=2 linkage=4 frames=2
symbol num=3 type=14 sc=9 name="mk"
linkage sym=3 typerec=3 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=12 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="c"
symbol num=13 size=8 type=13 sc=1 owner=3 sflags=0x80000000 name="s"
symbol num=14 size=4 type=5 sc=4 sflags=0x80000000 name="t"
.stream 3
entry sym=1
param sym=10
var sym=10
call sym=2 count=1
var sym=14
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
display value=1
display value=2
var sym=11
call sym=3 count=1
exprstmt
ret
funcstart sym=2
entry sym=3
param sym=12
var sym=12
const value=7 type=5 size=4
mul
store sym=14
addrconst sym=13
var sym=12
storeind typerec=1 offset=0
addrconst sym=13
var sym=12
const value=1 type=5 size=4
add
storeind typerec=1 offset=4
var sym=13
setresult type=13 size=8
ret
funcstart sym=3
)";

TEST(ProgramShapes, ANestedFunctionsLastStructureCallStaysACall) {
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(kNestedStructStatement, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.function("g")->listing.find("jmp "), std::string::npos) << unit.listing;
    for (uint32_t a : {5u, 0x1234u}) {
      rig::emulator m;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {a});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, 7 * a) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A structure function without parameters whose linkage removes its
// arguments (13, 14 and 15; result types 13 and 37): its return removes the
// hidden result address its caller pushed, and a nested one its static link
// too. Compiled before its caller, and called while an argument of the
// enclosing call already lies on the stack:
//   f(a) = use(mk(), a)     mk() = {7, 11}     use(s, a) = s.p * 2 + s.q * 3 + a * 5
// (use of linkage 4 pushes a first, then calls mk.)

std::string parameterless_structure_text(int linkage, int type, bool nested) {
  std::string t = std::to_string(type);
  return ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=" + t + " w2=8\n"
         "symbol num=1 type=14 sc=9" + (nested ? " owner=3" : "") + " name=\"mk\"\nlinkage sym=1 typerec=2 linkage=" +
         std::to_string(linkage) + " frames=" + (nested ? "2" : "1") + "\n"
         "symbol num=2 type=14 sc=9 name=\"use\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
         "symbol num=3 type=14 sc=9 name=\"f\"\nlinkage sym=3 typerec=1 linkage=4 frames=1\n"
         "symbol num=10 size=8 type=" + t + " sc=1 owner=1 sflags=0x80000000 name=\"s\"\n"
         "symbol num=11 size=8 type=" + t + " sc=2 owner=2 sflags=0x80000000 name=\"s\"\n"
         "symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
         "symbol num=13 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"a\"\n"
         ".stream 3\n"
         "entry sym=1\naddrconst sym=10\nconst value=7 type=5 size=4\nstoreind typerec=1 offset=0\n"
         "addrconst sym=10\nconst value=11 type=5 size=4\nstoreind typerec=1 offset=4\n"
         "var sym=10\nsetresult type=" + t + " size=8\nret\nfuncstart sym=1\n"
         "entry sym=2\nparam sym=11\nparam sym=12\n"
         "addrconst sym=11\nload typerec=1 offset=0\nconst value=2 type=5 size=4\nmul\n"
         "addrconst sym=11\nload typerec=1 offset=4\nconst value=3 type=5 size=4\nmul\nadd\n"
         "var sym=12\nconst value=5 type=5 size=4\nmul\nadd\nsetresult type=5 size=4\nret\nfuncstart sym=2\n"
         "entry sym=3\nparam sym=13\ncall sym=1 count=0\nload typerec=2\nvar sym=13\ncall sym=2 count=2\n"
         "setresult type=5 size=4\nret\nfuncstart sym=3\n";
}

TEST(ProgramShapes, AParameterlessStructureFunctionRemovesItsHiddenAddress) {
  struct shape {
    int linkage, type;
    bool nested;  // mk nested in f: its static link lies above the hidden address
  };
  std::vector<shape> shapes;
  for (int linkage : {13, 14, 15})
    for (int type : {13, 37}) shapes.push_back({linkage, type, false});
  shapes.push_back({13, 13, true});
  shapes.push_back({15, 37, true});
  for (const shape& c : shapes) {
    SCOPED_TRACE("linkage " + std::to_string(c.linkage) + ", result type " + std::to_string(c.type) +
                 (c.nested ? ", nested" : ""));
    rig::compiled_unit unit = rig::compile(parameterless_structure_text(c.linkage, c.type, c.nested));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (uint32_t a : {1u, 1000u}) {
      rig::emulator m;
      rig::load(m, unit);
      rig::call_result r = rig::call(m, unit, "f", {a});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, 7u * 2 + 11 * 3 + a * 5) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A relation of doubles compared with 0: (a REL b) == 0 is not the inverse
// relation, which is false for a NaN operand where the test is true. Every
// relation in both orders of the test, and as a branch, over NaN, the
// infinities and signed zeros.

const char* const kRels[] = {"lt", "gt", "le", "ge", "eq", "ne"};
const char* const kRelC[] = {"<", ">", "<=", ">=", "==", "!="};

// Forms of the test: 0 (a REL b) == 0, 1 (a REL b) != 0, 2 0 == (a REL b),
// 3 if ((a REL b) == 0) return 1; return 0;
std::string float_zero_test_il(const char* rel, int form) {
  std::string cmp = std::string("var sym=5\nvar sym=6\n") + rel + " type=5 size=4\n";
  std::string zero = "const value=0 type=5 size=4\n";
  std::string body;
  switch (form) {
    case 0: body = cmp + zero + "eq type=5 size=4\nsetresult type=5 size=4\n"; break;
    case 1: body = cmp + zero + "ne type=5 size=4\nsetresult type=5 size=4\n"; break;
    case 2: body = zero + cmp + "eq type=5 size=4\nsetresult type=5 size=4\n"; break;
    default:
      body = cmp + zero + "eq type=5 size=4\njz label=1\nconst value=1 type=5 size=4\nsetresult type=5 size=4\n"
             "goto label=2\nlabel label=1\n" + zero + "setresult type=5 size=4\nlabel label=2\n";
  }
  return ".stream 1\ntyperec num=1 type=5 w2=4\n"
         "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
         "symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
         "symbol num=6 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
         ".stream 3\nentry sym=1\nparam sym=5\nparam sym=6\n" + body + "ret\nfuncstart sym=1\n";
}

TEST(ProgramShapes, AFloatingRelationTestedAgainstZeroHoldsForNaNAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {1.0, 2.0, -0.0, 0.0, inf, -inf, nan};
  std::string c_text;
  for (int k = 0; k < 6; ++k) {
    std::string r = std::string("(a ") + kRelC[k] + " b)";
    c_text += "int f" + std::to_string(k) + "_0(double a, double b) { return " + r + " == 0; }\n" +
              "int f" + std::to_string(k) + "_1(double a, double b) { return " + r + " != 0; }\n" +
              "int f" + std::to_string(k) + "_2(double a, double b) { return 0 == " + r + "; }\n" +
              "int f" + std::to_string(k) + "_3(double a, double b) { if (" + r + " == 0) return 1; return 0; }\n";
  }
  gcc_image g = gcc_m32(c_text);
  for (int k = 0; k < 6; ++k) {
    for (int form = 0; form < 4; ++form) {
      SCOPED_TRACE(std::string(kRels[k]) + ", form " + std::to_string(form));
      rig::compiled_unit unit = rig::compile(float_zero_test_il(kRels[k], form));
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      if (g.ok) load_gcc(m, g);
      for (double a : values) {
        for (double b : values) {
          bool rel = k == 0 ? a < b : k == 1 ? a > b : k == 2 ? a <= b : k == 3 ? a >= b : k == 4 ? a == b : a != b;
          uint32_t want = form == 1 ? rel : !rel;
          std::vector<uint32_t> args = double_words(a);
          for (uint32_t w : double_words(b)) args.push_back(w);
          m.reset_x87();
          rig::call_result r = rig::call(m, unit, "f", args);
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          EXPECT_EQ(r.regs.eax, want) << a << " " << kRels[k] << " " << b << "\n" << unit.listing;
          EXPECT_EQ(m.x87().depth(), 0);
          if (g.ok) {
            m.reset_x87();
            rig::call_result c = m.call(g.functions.at("f" + std::to_string(k) + "_" + std::to_string(form)), args);
            ASSERT_TRUE(c.ok) << c.error;
            EXPECT_EQ(c.regs.eax, want) << "gcc: " << a << " " << kRels[k] << " " << b;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Comparisons of two addresses in one object fold to an int: -5 < (&s[0] <
// &s[1]) is 1, as gcc computes it.

TEST(ProgramShapes, AFoldedAddressComparisonIsASignedInt) {
  const char* c_text = R"(
int s[4];
int f_lt(void) { return -5 < (&s[0] < &s[1]); }
int f_ge(void) { return -5 < (&s[0] >= &s[1]); }
int f_gt(void) { return (&s[2] > &s[1]) > -1; }
int f_neg(void) { return -(&s[3] != &s[1]) < 0; }
)";
  // The IL of each: -5 < (&s + 0 REL &s + 4), (&s + 8 > &s + 4) > -1,
  // -(&s + 12 != &s + 4) < 0.
  auto addr = [](int offset) { return "addrconst class=13 sym=2 offset=" + std::to_string(offset) + "\n"; };
  const std::string m5 = "const value=-5 type=5 size=4\n";
  const std::pair<const char*, std::string> cases[] = {
      {"f_lt", m5 + addr(0) + addr(4) + "lt type=5 size=4\nlt type=5 size=4\n"},
      {"f_ge", m5 + addr(0) + addr(4) + "ge type=5 size=4\nlt type=5 size=4\n"},
      {"f_gt", addr(8) + addr(4) + "gt type=5 size=4\nconst value=-1 type=5 size=4\ngt type=5 size=4\n"},
      {"f_neg", addr(12) + addr(4) + "ne type=5 size=4\nneg type=5 size=4\nconst value=0 type=5 size=4\n"
                                     "lt type=5 size=4\n"},
  };
  const int32_t want[] = {1, 1, 1, 1};
  gcc_image g = gcc_m32(c_text);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    std::string text = ".stream 1\ntyperec num=1 type=5 w2=4\n"
                       "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                       "symbol num=2 size=16 type=13 sc=4 sflags=0x80000000 name=\"s\"\n"
                       ".stream 3\nentry sym=1\n" +
                       cases[i].second + "setresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compiled_unit unit = rig::compile(text);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f", {});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(r.regs.eax), want[i]) << unit.listing;
    if (g.ok) {
      load_gcc(m, g);
      rig::call_result c = m.call(g.functions.at(cases[i].first), {});
      ASSERT_TRUE(c.ok) << c.error;
      EXPECT_EQ(static_cast<int32_t>(c.regs.eax), want[i]) << "gcc";
    }
  }
}

// ---------------------------------------------------------------------------
// if (a) { g(); goto again; } n = 1; again: h(); if (n) goto again; return;
// The later jnz to `again` is followed by the return, but `again` itself is
// followed by h(): g() must be a call, not a jump to g. h clears n at its
// third call, so the loop ends.

TEST(ProgramShapes, ACallBeforeAJumpToALoopIsNotATailCall) {
  const char* c_text = R"(
int a, n, trace, calls;
void g(void) { trace = trace * 4 + 1; }
void h(void) { trace = trace * 4 + 2; if (++calls >= 3) n = 0; }
void f(void) {
  if (a) { g(); goto again; }
  n = 1;
again:
  h();
  if (n) goto again;
}
)";
  const char* il = R"(.stream 1
typerec num=1 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="g"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="h"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="a"
symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name="n"
symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name="trace"
symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
.stream 3
entry sym=2
var sym=6
const value=4 type=5 size=4
mul type=5 size=4
const value=1 type=5 size=4
add type=5 size=4
store sym=6
ret
funcstart sym=2
entry sym=3
var sym=6
const value=4 type=5 size=4
mul type=5 size=4
const value=2 type=5 size=4
add type=5 size=4
store sym=6
var sym=7
const value=1 type=5 size=4
add type=5 size=4
store sym=7
var sym=7
const value=3 type=5 size=4
lt type=5 size=4
jnz label=1
const value=0 type=5 size=4
store sym=5
label label=1
ret
funcstart sym=3
entry sym=1
var sym=4
jz label=1
call sym=2 count=0
goto label=2
label label=1
const value=1 type=5 size=4
store sym=5
label label=2
call sym=3 count=0
var sym=5
jnz label=2
ret
funcstart sym=1
)";
  // g, then h three times; or h three times.
  const uint32_t want[] = {2 * 16 + 2 * 4 + 2, 1 * 64 + 2 * 16 + 2 * 4 + 2};
  gcc_image g = gcc_m32(c_text);
  for (int level : {-1, 1, 2}) {
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(il, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (uint32_t a : {0u, 1u}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", a = " + std::to_string(a));
      rig::emulator m;
      rig::load(m, unit);
      m.write32(unit.statics.at("a"), a);
      m.write32(unit.statics.at("n"), a);  // n is still set when g's path jumps into the loop
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("trace")), want[a]) << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("calls")), 3u) << unit.listing;
      if (g.ok) {
        rig::emulator p;
        load_gcc(p, g);
        p.write32(g.data_symbols.at("a"), a);
        p.write32(g.data_symbols.at("n"), a);
        rig::call_result c = p.call(g.functions.at("f"), {});
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(p.read32(g.data_symbols.at("trace")), want[a]) << "gcc";
      }
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A linkage-1 function with a variable argument list finds the arguments
// its caller passed in registers wherever its parameters start: above a
// hidden result address, a static link, or both, and however it is
// called: defined in the unit (its two fixed arguments in EAX and EDX),
// external (every argument may travel in a register, the double in ST(0)),
// or through a pointer held in a variable (the callee is unknown to the
// caller, so it passes as to an external one).
//   v(a, b, ...) with c, d (double), e after: p = a + 2b + 3c + 4e,
//   q = (int)(8d) - a, returned as {p, q} or as p * 3 + q * 5;
//   f(a, b) = 7 * result(v(a, b, 11, 2.5, 13)) + 2 * result(v(b, a, -4, -0.5, 6)).

struct variadic_call_shape {
  bool structure;  // v returns an 8-byte structure (hidden result address)
  bool nested;     // v is nested in f (a static link below its parameters)
  char call;       // 'd' defined in the unit, 'x' external, 'p' through a pointer
};

std::string variadic_call_text(const variadic_call_shape& c) {
  auto n = [](auto v) { return std::to_string(v); };
  const std::string vtype = c.structure ? "2" : "1";
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=13 w2=8\ntyperec num=3 type=11 w2=8\n"
                  "typerec num=4 type=4 w2=4\n"
                  "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                  "symbol num=2 type=14 sc=9 name=\"vdef\" sflags=0x20" + std::string(c.nested ? " owner=1" : "") +
                  "\nlinkage sym=2 typerec=" + vtype + " linkage=1 frames=" + (c.nested ? "2" : "1") + " callinfo=2\n"
                  "symbol num=3 type=14 sc=10 name=\"v\" sflags=0x20\nlinkage sym=3 typerec=" + vtype +
                  " linkage=1 frames=1 callinfo=2\n"
                  "symbol num=4 size=4 type=4 sc=4 sflags=0x80000000 name=\"pv\"\n"
                  "symbol num=10 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=12 size=8 type=13 sc=1 owner=2 sflags=0x80000000 name=\"s\"\n"
                  "symbol num=20 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=21 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=22 size=8 type=13 sc=1 owner=1 sflags=0x80000000 name=\"r\"\n"
                  "symbol num=23 size=8 type=13 sc=1 owner=1 sflags=0x80000000 name=\"r2\"\n"
                  ".stream 3\n";
  // v: p and q from the fixed parameters and the words after b.
  std::string p = "var sym=10\nvar sym=11\nconst value=2 type=5 size=4\nmul\nadd\n"
                  "addrconst sym=11\nload typerec=1 offset=4\nconst value=3 type=5 size=4\nmul\nadd\n"
                  "addrconst sym=11\nload typerec=1 offset=16\nconst value=4 type=5 size=4\nmul\nadd\n";
  std::string q = "addrconst sym=11\nload typerec=3 offset=8\nconst value=8 type=5 size=4\nconv type=11 size=8\n"
                  "mul type=11 size=8\nconv type=5 size=4\nvar sym=10\nsub\n";
  std::string v = "entry sym=2\nparam sym=10\nparam sym=11\n" + std::string(c.nested ? "display value=1\ndisplay value=2\n" : "");
  if (c.structure)
    v += "addrconst sym=12\n" + p + "storeind typerec=1 offset=0\naddrconst sym=12\n" + q +
         "storeind typerec=1 offset=4\nvar sym=12\nsetresult type=13 size=8\n";
  else
    v += p + "const value=3 type=5 size=4\nmul\n" + q + "const value=5 type=5 size=4\nmul\nadd\nsetresult type=5 size=4\n";
  v += "ret\nfuncstart sym=2\n";
  // f: two calls; a structure result is stored into r (r2) and read back.
  std::string f = "entry sym=1\nparam sym=20\nparam sym=21\n";
  if (c.call == 'p') f += "addrconst sym=2\nstore sym=4\n";
  const std::string callee = c.call == 'x' ? "3" : "2";
  auto call = [&](const char* x, const char* y, int cv, int dnum, int ddiv, int ev) {
    const std::string r = x[1] == '0' ? "22" : "23";
    std::string s = std::string("var sym=") + x + "\nvar sym=" + y + "\nconst value=" + n(cv) +
                    " type=5 size=4\nconst value=" + n(dnum) + " type=5 size=4\nconv type=11 size=8\nconst value=" +
                    n(ddiv) + " type=5 size=4\nconv type=11 size=8\ndiv type=11 size=8\nconst value=" + n(ev) +
                    " type=5 size=4\n";
    if (c.call == 'p')
      s += "var sym=4\ncalli count=5 auxbyte=1 type=" + std::string(c.structure ? "13 value=8" : "5 value=4") + "\n";
    else
      s += "call sym=" + callee + " count=5\n";
    if (c.structure)
      s += "load typerec=2\nstore sym=" + r + "\naddrconst sym=" + r + "\nload typerec=1 offset=0\n"
           "const value=3 type=5 size=4\nmul\naddrconst sym=" + r + "\nload typerec=1 offset=4\n"
           "const value=5 type=5 size=4\nmul\nadd\n";
    return s;
  };
  f += call("20", "21", 11, 5, 2, 13) + "const value=7 type=5 size=4\nmul\n" + call("21", "20", -4, -1, 2, 6) +
       "const value=2 type=5 size=4\nmul\nadd\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t + f + v;
}

int32_t variadic_call_model(int32_t a, int32_t b) {
  auto v = [](int32_t x, int32_t y, int32_t c, double d, int32_t e) {
    return (x + 2 * y + 3 * c + 4 * e) * 3 + (static_cast<int32_t>(d * 8) - x) * 5;
  };
  return 7 * v(a, b, 11, 2.5, 13) + 2 * v(b, a, -4, -0.5, 6);
}

const char* kVariadicCallC = R"(
#include <stdarg.h>
struct S8 { int p, q; };
static int p_of(int a, int b, va_list ap) {
  int c = va_arg(ap, int);
  (void)va_arg(ap, double);
  return a + 2 * b + 3 * c + 4 * va_arg(ap, int);
}
static int q_of(int a, va_list ap) {
  (void)va_arg(ap, int);
  return (int)(va_arg(ap, double) * 8) - a;
}
struct S8 vs(int a, int b, ...) {
  struct S8 s; va_list ap;
  va_start(ap, b); s.p = p_of(a, b, ap); va_end(ap);
  va_start(ap, b); s.q = q_of(a, ap); va_end(ap);
  return s;
}
int vi(int a, int b, ...) {
  int p, q; va_list ap;
  va_start(ap, b); p = p_of(a, b, ap); va_end(ap);
  va_start(ap, b); q = q_of(a, ap); va_end(ap);
  return p * 3 + q * 5;
}
struct S8 (*volatile pvs)(int, int, ...) = vs;
int (*volatile pvi)(int, int, ...) = vi;
static int r(struct S8 s) { return s.p * 3 + s.q * 5; }
int fs(int a, int b) { return 7 * r(pvs(a, b, 11, 2.5, 13)) + 2 * r(pvs(b, a, -4, -0.5, 6)); }
int fi(int a, int b) { return 7 * pvi(a, b, 11, 2.5, 13) + 2 * pvi(b, a, -4, -0.5, 6); }
int fn(int a, int b) {
  struct S8 ns(int x, int y, ...) {
    struct S8 s; va_list ap;
    va_start(ap, y); s.p = p_of(x, y, ap); va_end(ap);
    va_start(ap, y); s.q = q_of(x, ap); va_end(ap);
    return s;
  }
  return 7 * r(ns(a, b, 11, 2.5, 13)) + 2 * r(ns(b, a, -4, -0.5, 6));
}
)";

TEST(ProgramShapes, AVariadicCalleeFindsItsRegisterArgumentsAboveAHiddenAddressOrStaticLink) {
  std::vector<variadic_call_shape> shapes;
  for (bool structure : {false, true}) {
    for (char call : {'d', 'x', 'p'}) shapes.push_back({structure, false, call});
    shapes.push_back({structure, true, 'd'});
  }
  gcc_image g = gcc_m32(kVariadicCallC);
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{1, 2}, {-30, 7}};
  if (g.ok) {
    // The C program through gcc -m32: its values are the model's.
    rig::emulator m;
    load_gcc(m, g);
    for (const char* name : {"fs", "fi", "fn"})
      for (auto [a, b] : pairs) {
        m.reset_x87();
        rig::call_result c = m.call(g.functions.at(name), {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        ASSERT_TRUE(c.ok) << name << ": " << c.error;
        EXPECT_EQ(static_cast<int32_t>(c.regs.eax), variadic_call_model(a, b)) << "gcc -m32 " << name;
      }
  }
  for (const variadic_call_shape& c : shapes) {
    SCOPED_TRACE(std::string(c.structure ? "structure" : "int") + " result, " + (c.nested ? "nested, " : "") +
                 (c.call == 'd' ? "defined" : c.call == 'x' ? "external" : "through a pointer"));
    const std::string text = variadic_call_text(c);
    rig::compile_setup setup;
    setup.externals["v"] = rig::CODE_BASE;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    if (c.call == 'x') {
      setup.externals["v"] = unit.function("vdef")->address;
      unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      ASSERT_EQ(unit.function("vdef")->address, setup.externals["v"]);
    }
    for (auto [a, b] : pairs) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      rig::call_result r = rig::call(m, unit, "f", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
      if (!r.ok) {
        ADD_FAILURE() << r.error << "\n" << unit.listing;
        continue;
      }
      EXPECT_EQ(static_cast<int32_t>(r.regs.eax), variadic_call_model(a, b)) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(m.x87().depth(), 0);
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A function reads its parameters where its callers put them, whichever
// end of the argument list its linkage pushes first: 13, 14 and 17 push the
// first argument first (the last parameter lies lowest), 4 and 15 the last.
// g(a, d, c) stores a * 1000 + (int)(d * 8) * 10 + c; fwd(a, d, c) passes
// its parameters on to g as its last statement (at -I 2 by the
// call-then-return form, storing them over its own); f(x, y) calls g(x,
// y / 2.0, y) and h(x, y) calls fwd with the same arguments, each returning
// what g stored (linkage 17 has no result register).

const char* kParamOrderC = R"(
int out;
void g(int a, double d, int c) { out = a * 1000 + (int)(d * 8) * 10 + c; }
void fwd(int a, double d, int c) { g(a, d, c); }
int f(int x, int y) { g(x, y / 2.0, y); return out; }
int h(int x, int y) { fwd(x, y / 2.0, y); return out; }
)";

std::string param_order_text(int linkage) {
  const std::string l = std::to_string(linkage);
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n"
                  "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                  "symbol num=2 type=14 sc=9 name=\"g\"\nlinkage sym=2 typerec=2 linkage=" + l + " frames=1\n"
                  "symbol num=3 type=14 sc=9 name=\"fwd\"\nlinkage sym=3 typerec=2 linkage=" + l + " frames=1\n"
                  "symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name=\"out\"\n"
                  "symbol num=10 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=11 size=8 type=11 sc=2 owner=2 sflags=0x80000000 name=\"d\"\n"
                  "symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"c\"\n"
                  "symbol num=13 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=14 size=8 type=11 sc=2 owner=3 sflags=0x80000000 name=\"d\"\n"
                  "symbol num=15 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"c\"\n"
                  "symbol num=20 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"x\"\n"
                  "symbol num=21 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"y\"\n"
                  "symbol num=5 type=14 sc=9 name=\"h\"\nlinkage sym=5 typerec=1 linkage=4 frames=1\n"
                  "symbol num=22 size=4 type=5 sc=2 owner=5 sflags=0x80000000 name=\"x\"\n"
                  "symbol num=23 size=4 type=5 sc=2 owner=5 sflags=0x80000000 name=\"y\"\n"
                  ".stream 3\n"
                  "entry sym=2\nparam sym=10\nparam sym=11\nparam sym=12\n"
                  "var sym=10\nconst value=1000 type=5 size=4\nmul\n"
                  "var sym=11\nconst value=8 type=5 size=4\nconv type=11 size=8\nmul type=11 size=8\n"
                  "conv type=5 size=4\nconst value=10 type=5 size=4\nmul\nadd\nvar sym=12\nadd\nstore sym=4\n"
                  "ret\nfuncstart sym=2\n"
                  "entry sym=3\nparam sym=13\nparam sym=14\nparam sym=15\n"
                  "var sym=13\nvar sym=14\nvar sym=15\ncall sym=2 count=3\nret\nfuncstart sym=3\n"
                  "entry sym=1\nparam sym=20\nparam sym=21\n"
                  "var sym=20\nvar sym=21\nconv type=11 size=8\nconst value=2 type=5 size=4\nconv type=11 size=8\n"
                  "div type=11 size=8\nvar sym=21\ncall sym=2 count=3\nvar sym=4\nsetresult type=5 size=4\n"
                  "ret\nfuncstart sym=1\n"
                  "entry sym=5\nparam sym=22\nparam sym=23\n"
                  "var sym=22\nvar sym=23\nconv type=11 size=8\nconst value=2 type=5 size=4\nconv type=11 size=8\n"
                  "div type=11 size=8\nvar sym=23\ncall sym=3 count=3\nvar sym=4\nsetresult type=5 size=4\n"
                  "ret\nfuncstart sym=5\n";
  return t;
}

TEST(ProgramShapes, ParametersLieWhereTheLinkagesCallersPushThem) {
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{3, 5}, {-7, 12}, {40, -1}};
  auto model = [](int32_t x, int32_t y) {
    return x * 1000 + static_cast<int32_t>(y / 2.0 * 8) * 10 + y;
  };
  gcc_image g = gcc_m32(kParamOrderC);
  if (g.ok)
    for (const char* name : {"f", "h"})
      for (auto [x, y] : pairs) {
        rig::emulator m;
        load_gcc(m, g);
        rig::call_result c = m.call(g.functions.at(name), {static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(static_cast<int32_t>(c.regs.eax), model(x, y)) << "gcc -m32 " << name;
      }
  for (int linkage : {4, 13, 14, 15, 17})
    for (int level : {1, 2}) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(param_order_text(linkage), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      // fwd's call takes the call-then-return form at -I 2, except for the
      // far linkage 14 (linkages 13 and 14 write names in upper case, 15
      // with a leading underscore).
      const rig::compiled_function* fwd =
          unit.function(linkage == 13 || linkage == 14 ? "FWD" : linkage == 15 ? "_fwd" : "fwd");
      ASSERT_NE(fwd, nullptr) << unit.listing;
      EXPECT_EQ(fwd->listing.find("jmp ") != std::string::npos, level == 2 && linkage != 14) << fwd->listing;
      for (const char* name : {"f", "h"})
      for (auto [x, y] : pairs) {
        SCOPED_TRACE(std::string(name) + "(" + std::to_string(x) + ", " + std::to_string(y) + ")");
        rig::emulator m;
        rig::load(m, unit);
        m.reset_x87();
        rig::call_result r = rig::call(m, unit, name, {static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(static_cast<int32_t>(r.regs.eax), model(x, y)) << unit.listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        EXPECT_EQ(m.x87().depth(), 0);
      }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// f3 (linkage 4, no parameters) returns the 9-byte structure F4() (linkage
// 13, which removes the hidden result address it receives). The two rows
// differ in who removes the arguments, so at -I 2 f3 must stay a call
// building F4's result in its own result area: a JMP would let F4 remove
// the hidden address f3's caller pushed and then have that caller remove it
// again. With option slot 118 f1's exit then popped DS and ES from the
// wrong words. f1(a, b, c) calls f3 as a statement; f2 returns two words
// of f3's result: bytes 17-25 of sa.

const char* kCalleeRemovesStructureC = R"(
struct S9 { unsigned char c[9]; };
unsigned char sa[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAA, 0x5A};
struct S9 F4(void) { struct S9 s; for (int i = 0; i < 9; ++i) s.c[i] = sa[17 + i]; return s; }
struct S9 f3(void) { return F4(); }
void f1(int a, int b, int c) { (void)a; (void)b; (void)c; f3(); }
unsigned f2(void) {
  struct S9 s = f3();
  unsigned x = 0, y = 0;
  for (int i = 3; i >= 0; --i) { x = x << 8 | s.c[i]; y = y << 8 | s.c[5 + i]; }
  return x + y;
}
)";

const char* kCalleeRemovesStructureIl = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
typerec num=29 type=13 w2=9
typerec num=30 type=6 w2=4
symbol num=6 type=14 sc=9 name="F4"
linkage sym=6 typerec=29 linkage=13 frames=1
symbol num=5 type=14 sc=9 name="f3"
linkage sym=5 typerec=29 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="f1"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=4 type=14 sc=9 name="f2"
linkage sym=4 typerec=30 linkage=4 frames=1
symbol num=110 size=32 type=13 sc=4 sflags=0x80000000 name="sa"
init off=0 esize=4 sym=110 etype=5 value=i32:0x03020100
init off=4 esize=4 sym=110 etype=5 value=i32:0x07060504
init off=8 esize=4 sym=110 etype=5 value=i32:0x0b0a0908
init off=12 esize=4 sym=110 etype=5 value=i32:0x0f0e0d0c
init off=16 esize=4 sym=110 etype=5 value=i32:0x44332211
init off=20 esize=4 sym=110 etype=5 value=i32:0x88776655
init off=24 esize=4 sym=110 etype=5 value=i32:0x00005aaa
symbol num=146 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=147 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=148 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=150 size=9 type=13 sc=1 owner=4 sflags=0x80000000
.stream 3
option type=113 value=1
option type=118 value=1
option type=83 value=1
entry sym=6
addrconst sym=110
load typerec=29 offset=17
setresult type=13 size=9
label label=10002
ret
funcstart sym=6
entry sym=5
call sym=6 count=0
load typerec=29
setresult type=13 size=9
label label=10001
ret
funcstart sym=5
entry sym=3
param sym=146
param sym=147
param sym=148
call sym=5 count=0
exprstmt
label label=10000
ret
funcstart sym=3
entry sym=4
call sym=5 count=0
load typerec=29
store sym=150
addrconst sym=150
load typerec=30 offset=0
addrconst sym=150
load typerec=30 offset=5
add type=6 size=4
setresult type=6 size=4
ret
funcstart sym=4
)";

TEST(ProgramShapes, AStructureFunctionReturningACalleeRemovesStructureStaysACall) {
  gcc_image g = gcc_m32(kCalleeRemovesStructureC);
  const uint32_t want = 0x55443322u + 0x5AAA8877u;
  rig::cpu_regs seed;
  seed.ebx = 0xB0B0B0B0;
  seed.esi = 0x51515151;
  seed.edi = 0xD1D1D1D1;
  if (g.ok) {
    rig::emulator m;
    load_gcc(m, g);
    rig::call_result c = m.call(g.functions.at("f2"), {});
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.regs.eax, want) << "gcc -m32";
  }
  for (int level : {1, 2}) {
    SCOPED_TRACE("level " + std::to_string(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(kCalleeRemovesStructureIl, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.function("f3")->listing.find("jmp "), std::string::npos) << unit.function("f3")->listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f1", {1, 2, 3}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
    EXPECT_EQ(r.ds, rig::DATA_SELECTOR);
    EXPECT_EQ(r.es, rig::DATA_SELECTOR);
    r = rig::call(m, unit, "f2", {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, want) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A linkage-1 callee binds its leading parameters to registers only within
// the first 12 words of its parameter list, and must count those words as
// its caller does: an aggregate of a size that is not a multiple of 4
// takes its size rounded up to a word. Each case fills (or nearly fills)
// the 12 words with such aggregates before a scalar; the callee adds up
// the first and last byte of each aggregate and each scalar, weighted by
// place. s<n> is an n-byte aggregate, p a 6-byte 16:32 pointer, i an int,
// d a double. Every argument is a static pushed from memory, and the rig
// enters with junk in the scratch registers, so a parameter read from a
// register its caller never loaded cannot come out right by chance. The
// IL interpreter is the oracle.

struct param_kind {
  int type, size;
};

param_kind param_kind_of(const std::string& t) {
  if (t == "p") return {35, 6};
  if (t == "i") return {5, 4};
  if (t == "d") return {11, 8};
  return {13, std::stoi(t.substr(1))};
}

std::string params_after_aggregates_il(const std::vector<std::string>& params) {
  auto n = [](auto v) { return std::to_string(v); };
  std::string head = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=6 w2=1\n"
                     "symbol num=1 type=14 sc=9 name=\"f\"\n"
                     "linkage sym=1 typerec=1 linkage=1 frames=1 callinfo=" + n(params.size()) + "\n"
                     "symbol num=2 type=14 sc=9 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n";
  std::string callee = ".stream 3\nentry sym=1\n", caller = "entry sym=2\n";
  for (size_t k = 0; k < params.size(); ++k) {
    const param_kind t = param_kind_of(params[k]);
    const std::string kind = " size=" + n(t.size) + " type=" + n(t.type);
    head += "symbol num=" + n(10 + k) + kind + " sc=2 owner=1 sflags=0x80000000\n";
    head += "symbol num=" + n(40 + k) + kind + " sc=4 sflags=0x80000000 name=\"a" + n(k) + "\"\n";
    callee += "param sym=" + n(10 + k) + "\n";
    caller += "var sym=" + n(40 + k) + "\n";
  }
  callee += "const value=0 type=5 size=4\n";
  for (size_t k = 0; k < params.size(); ++k) {
    const param_kind t = param_kind_of(params[k]);
    const std::string weight = "const value=" + n(k + 1) + " type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
    if (t.type == 13 || t.type == 35)
      for (int at : {0, t.size - 1})
        callee += "addrconst sym=" + n(10 + k) + "\nload typerec=2 offset=" + n(at) + "\nconv type=5 size=4\n" + weight;
    else
      callee += "var sym=" + n(10 + k) + "\n" + std::string(t.type == 11 ? "conv type=5 size=4\n" : "") + weight;
  }
  callee += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  caller += "call sym=1 count=" + n(params.size()) + "\nsetresult type=5 size=4\nret\nfuncstart sym=2\n";
  return head + callee + caller;
}

TEST(ProgramShapes, ParametersAfterOddSizedAggregatesAreWhereALinkageOneCallerPutThem) {
  auto repeat = [](int count, const std::string& t) { return std::vector<std::string>(static_cast<size_t>(count), t); };
  auto then = [](std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const std::vector<std::vector<std::string>> cases = {
      then(repeat(4, "s10"), {"i"}),             // 12 words: the int is pushed
      then(repeat(12, "s3"), {"i"}),
      then(repeat(6, "p"), {"i"}),
      {"s20", "s20", "s7", "i"},
      {"s22", "s22", "i", "i"},
      {"s9", "i", "s9", "s9", "s9", "i"},        // the first int in EAX, the last pushed
      then(repeat(4, "s10"), {"d", "i"}),        // the double pushed, not in ST(0)
      then(repeat(3, "s10"), {"s5", "i"}),       // 11 words: the int in EAX on both sides
      then(repeat(4, "s8"), {"i", "d"}),         // 8 words: register int and double
      then(repeat(4, "s12"), {"i"}),             // 12 whole words
  };
  rig::cpu_regs seed;
  seed.eax = 0xA1A1A1A1;
  seed.ecx = 0xC3C3C3C3;
  seed.edx = 0xD4D4D4D4;
  for (const std::vector<std::string>& c : cases) {
    std::string shape;
    for (const std::string& t : c) shape += t + " ";
    const std::string text = params_after_aggregates_il(c);
    for (int round = 0; round < 2; ++round) {
      oracle::program p;
      for (size_t k = 0; k < c.size(); ++k) {
        const param_kind t = param_kind_of(c[k]);
        oracle::static_var v;
        v.name = "a" + std::to_string(k);
        v.type = t.type;
        v.size = t.size;
        v.init.resize(static_cast<size_t>(t.size));
        if (t.type == 5) {
          const uint32_t x = round == 0 ? 1234 + 1000 * static_cast<uint32_t>(k) : 0xFFFFFF00u - static_cast<uint32_t>(k);
          std::memcpy(v.init.data(), &x, 4);
        } else if (t.type == 11) {
          const double x = round == 0 ? 77.0 + static_cast<double>(k) : -4096.5;
          std::memcpy(v.init.data(), &x, 8);
        } else {
          for (size_t b = 0; b < v.init.size(); ++b) v.init[b] = static_cast<uint8_t>(31 * k + 7 * b + 1 + 128 * round);
        }
        p.statics.push_back(v);
      }
      const oracle::entry_result want = oracle::interpret(text, p, "g", {});
      ASSERT_FALSE(want.fault) << want.error;
      for (int level : {0, 2}) {
        SCOPED_TRACE("parameters " + shape + "level " + std::to_string(level) + ", values " + std::to_string(round));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        rig::emulator m;
        rig::load(m, unit);
        m.reset_x87();
        for (const oracle::static_var& s : p.statics) m.write(unit.statics.at(s.name), s.init);
        rig::call_result r = rig::call(m, unit, "g", {}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(r.regs.eax, want.ivalue) << unit.listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        EXPECT_EQ(m.x87().depth(), 0);
      }
    }
  }
}

}  // namespace

namespace {

// Symbols that name their function before the function's own record: f's
// local x and parameter a come first in the symbol stream. They belong to
// f all the same: x gets a slot of f's frame (given none, it was stored
// over the saved frame base, and f's caller lost its EBP), and a is f's
// parameter. A local whose function never comes is refused.
std::string owner_later_text(bool owner_defined) {
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n"
                  "symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name=\"x\"\n"
                  "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n";
  if (owner_defined) t += "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n";
  t += "symbol num=2 type=14 sc=9 name=\"h\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
       "symbol num=21 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"b\"\n"
       "symbol num=22 size=4 type=5 sc=1 owner=2 sflags=0x80000000 name=\"y\"\n.stream 3\n";
  if (owner_defined)
    t += "entry sym=1\nparam sym=10\nvar sym=10\nconst value=7 type=5 size=4\nmul\nstore sym=20\n"
         "var sym=20\nvar sym=20\nadd\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  // h(b): y = b; return f(b + 1) + y, y read from h's frame after the call.
  t += "entry sym=2\nparam sym=21\nvar sym=21\nstore sym=22\nvar sym=21\nconst value=1 type=5 size=4\nadd\n";
  t += owner_defined ? "call sym=1 count=1\n" : "const value=0 type=5 size=4\n";
  t += "var sym=22\nadd\nsetresult type=5 size=4\nret\nfuncstart sym=2\n";
  return t;
}

TEST(ProgramShapes, SymbolsNamingTheirFunctionBeforeItsRecordBelongToIt) {
  rig::compiled_unit unit = rig::compile(owner_later_text(true));
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  for (uint32_t b : {5u, 1000u}) {
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed;
    seed.ebx = 0xB2B2B2B2;
    rig::call_result r = rig::call(m, unit, "h", {b}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, 14 * (b + 1) + b) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
  }
  rig::compiled_unit orphan = rig::compile(owner_later_text(false));
  EXPECT_FALSE(orphan.ok);
  EXPECT_EQ(orphan.message, 6) << orphan.error;
}

}  // namespace
