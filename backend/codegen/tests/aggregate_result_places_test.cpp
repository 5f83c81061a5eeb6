// Where a call builds its aggregate result: straight in the destination of
// the store when the callee cannot reach it, else in a temporary that is
// copied after the call. Each program is compiled by KQ and run in the rig;
// the bytes it leaves are those C gives for dst = f() where f returns a
// slice of memory that overlaps dst (the value is taken whole before it is
// stored).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace result_places {
namespace {

std::string n(int64_t v) { return std::to_string(v); }

// The area u (64 bytes, a static) and its pattern.
constexpr int kArea = 64;
uint8_t pattern(int i) { return static_cast<uint8_t>(0x31 + i * 7); }

// How g reaches the bytes it stores and the callee the bytes it reads.
enum class shape {
  static_member,     // u.b = f(), f returns u.a
  through_pointer,   // *(&u + b) = f()
  one_call_further,  // u.b = F(), F returns f()
  local_published,   // l.b = f2(), gp = &l and f2 returns gp->a; l copied to u after
  local_nested,      // l.b = k(), k nested in g returns l.a by name; l copied to u after
};

const char* shape_name(shape s) {
  switch (s) {
    case shape::static_member: return "a static's member";
    case shape::through_pointer: return "through a pointer";
    case shape::one_call_further: return "through a function returning the call";
    case shape::local_published: return "a local whose address a global holds";
    default: return "a local a nested callee reads by name";
  }
}

// f returns u.a (n bytes); F returns f(); f2 returns the n bytes at gp + a;
// g stores as `s` says; k (nested in g) returns g's local l.a.
std::string program(shape s, int size, int a, int b) {
  std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
typerec num=4 type=4 w2=4
)";
  t += "typerec num=3 type=13 w2=" + n(size) + "\n";
  t += "typerec num=5 type=13 w2=" + n(kArea) + "\n";
  t += R"(symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="F"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=6 type=14 sc=9 name="f2"
linkage sym=6 typerec=3 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="g"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=7 type=14 sc=9 owner=3 name="k"
linkage sym=7 typerec=3 linkage=4 frames=2
)";
  t += "symbol num=10 size=" + n(kArea) + " type=13 sc=4 sflags=0x80000000 name=\"u\"\n";
  t += "member num=11 size=" + n(size) + " agg=10 moff=" + n(b) + " type=13\n";
  t += "symbol num=12 size=4 type=4 sc=4 sflags=0x80000000 name=\"gp\"\n";
  t += "symbol num=13 size=" + n(kArea) + " type=13 sc=1 owner=3 sflags=0x80000000 name=\"l\"\n";
  t += "member num=14 size=" + n(size) + " agg=13 moff=" + n(b) + " type=13\n";
  t += "member num=15 size=" + n(size) + " agg=13 moff=" + n(a) + " type=13\n";
  t += ".stream 3\n";
  t += "entry sym=1\naddrconst sym=10\nload typerec=3 offset=" + n(a) + "\nsetresult type=13 size=" + n(size) +
       "\nret\nfuncstart sym=1\n";
  t += "entry sym=2\ncall sym=1 count=0\nload typerec=3\nsetresult type=13 size=" + n(size) + "\nret\nfuncstart sym=2\n";
  t += "entry sym=6\nvar sym=12\nload typerec=3 offset=" + n(a) + "\nsetresult type=13 size=" + n(size) +
       "\nret\nfuncstart sym=6\n";
  t += "entry sym=3\n";
  switch (s) {
    case shape::static_member:
      t += "call sym=1 count=0\nload typerec=3\nstore sym=11\n";
      break;
    case shape::through_pointer:
      t += "addrconst sym=10\ncall sym=1 count=0\nload typerec=3\nstoreind typerec=3 offset=" + n(b) + "\n";
      break;
    case shape::one_call_further:
      t += "call sym=2 count=0\nload typerec=3\nstore sym=11\n";
      break;
    case shape::local_published:
      t += "addrconst sym=13\nstore sym=12\nvar sym=10\nstore sym=13\n"
           "call sym=6 count=0\nload typerec=3\nstore sym=14\nvar sym=13\nstore sym=10\n";
      break;
    case shape::local_nested:
      t += "var sym=10\nstore sym=13\ncall sym=7 count=0\nload typerec=3\nstore sym=14\nvar sym=13\nstore sym=10\n";
      break;
  }
  t += "ret\nfuncstart sym=3\n";
  t += "entry sym=7\ndisplay value=1\ndisplay value=2\nvar sym=15\nsetresult type=13 size=" + n(size) +
       "\nret\nfuncstart sym=7\n";
  return t;
}

struct place_case {
  int size, a, b;  // the result's size, where the callee reads it, where g stores it
};

// Overlaps with the destination above the source and below it, by a word, by
// part of a word and by all but a word; and apart.
const place_case kPlaces[] = {
    {8, 0, 4},   {8, 4, 0},   {12, 0, 4},  {12, 8, 2},  {12, 2, 9},  {20, 0, 8},  {20, 16, 4},
    {20, 4, 5},  {40, 0, 4},  {40, 20, 0}, {40, 3, 21}, {40, 24, 20}, {8, 0, 40}, {40, 0, 24},
};

TEST(AggregateResultPlaces, AResultOverTheBytesTheCalleeReadsIsTheValueBeforeTheStore) {
  for (shape s : {shape::static_member, shape::through_pointer, shape::one_call_further, shape::local_published,
                  shape::local_nested}) {
    for (const place_case& c : kPlaces) {
      if (c.a + c.size > kArea || c.b + c.size > kArea) continue;
      for (int level : {0, 3}) {
        SCOPED_TRACE(std::string(shape_name(s)) + ": " + n(c.size) + " bytes read at " + n(c.a) + ", stored at " +
                     n(c.b) + ", -I " + n(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(program(s, c.size, c.a, c.b), setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        rig::emulator m;
        rig::load(m, unit);
        std::vector<uint8_t> before(kArea);
        for (int i = 0; i < kArea; ++i) before[static_cast<size_t>(i)] = pattern(i);
        const uint32_t u = unit.statics.at("u");
        m.write(u, before);
        rig::cpu_regs seed;
        seed.ebx = 0xB0B0B0B0;
        seed.esi = 0x51515151;
        seed.edi = 0xD1D1D1D1;
        rig::call_result r = rig::call(m, unit, "g", {}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        std::vector<uint8_t> want = before;
        for (int i = 0; i < c.size; ++i)
          want[static_cast<size_t>(c.b + i)] = before[static_cast<size_t>(c.a + i)];
        EXPECT_EQ(m.read(u, kArea), want) << unit.listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        EXPECT_EQ(r.regs.ebx, seed.ebx);
        EXPECT_EQ(r.regs.esi, seed.esi);
        EXPECT_EQ(r.regs.edi, seed.edi);
      }
    }
  }
}

// A local whose address nothing takes, which no nested function reads: no
// callee can reach it, so the call builds its 40-byte result there and g
// copies nothing.
TEST(AggregateResultPlaces, ALocalNoCalleeReachesIsBuiltInPlace) {
  std::string t = R"(.stream 1
typerec num=2 type=16 w2=0
typerec num=3 type=13 w2=40
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="g"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=10 size=40 type=13 sc=4 sflags=0x80000000 name="u"
symbol num=13 size=40 type=13 sc=1 owner=3 sflags=0x80000000 name="l"
member num=14 size=4 agg=13 moff=8 type=5
.stream 3
entry sym=1
var sym=10
setresult type=13 size=40
ret
funcstart sym=1
entry sym=3
call sym=1 count=0
load typerec=3
store sym=13
var sym=14
const value=1 type=5 size=4
add type=5 size=4
store sym=14
ret
funcstart sym=3
)";
  for (int level : {0, 3}) {
    SCOPED_TRACE("-I " + n(level));
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(t, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.function("g")->listing.find("movs"), std::string::npos) << unit.listing;
  }
}

}  // namespace
}  // namespace result_places
