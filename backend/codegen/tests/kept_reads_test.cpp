// Reads that the optimizer keeps because they may be observable (through a
// pointer that names no symbol, or of a volatile symbol) are made by the
// compiled code, whatever the value is used for; reads of an ordinary named
// object may go. Each shape reads through a pointer at an unmapped address,
// so a read that is made stops the run with a memory fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

// Between the data area and the stack: nothing is mapped there.
constexpr uint32_t kUnmapped = 0x00800000;

struct shape {
  const char* what;
  const char* body;  // reads through p (symbol 2); r is symbol 3
  bool reads;
  uint32_t r;  // r after a run that makes no read (0x55555555: not stored)
};

// Symbols: 2 p (a static pointer), 3 r (a static int), 4 a volatile int
// that a load names, 5 an ordinary int that a load names.
const shape kShapes[] = {
    {"*p * 0", "var sym=2\nload typerec=1\nconst value=0 type=5 size=4\nmul type=5 size=4\nstore sym=3\n", true, 0},
    {"0 * *p", "const value=0 type=5 size=4\nvar sym=2\nload typerec=1\nmul type=5 size=4\nstore sym=3\n", true, 0},
    {"(*p * 0) + 9",
     "var sym=2\nload typerec=1\nconst value=0 type=5 size=4\nmul type=5 size=4\nconst value=9 type=5 size=4\n"
     "add type=5 size=4\nstore sym=3\n",
     true, 9},
    {"*p;", "var sym=2\nload typerec=1\nexprstmt\n", true, 0x55555555},
    {"volatile *p * 0", "var sym=2\nload sym=4\nconst value=0 type=5 size=4\nmul type=5 size=4\nstore sym=3\n", true,
     0},
    {"named *p * 0", "var sym=2\nload sym=5\nconst value=0 type=5 size=4\nmul type=5 size=4\nstore sym=3\n", false, 0},
    {"named *p;", "var sym=2\nload sym=5\nexprstmt\n", false, 0x55555555},
};

std::string program(const shape& s) {
  return std::string(
             ".stream 1\n"
             "symbol num=1 type=14 sc=9 name=\"f\"\n"
             "typerec num=1 type=5 w2=4\n"
             "linkage sym=1 typerec=1 linkage=4 frames=1\n"
             "symbol num=2 size=4 type=4 sc=4 sflags=0x80000000 name=\"p\"\n"
             "symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
             "symbol num=4 size=4 type=5 sc=4 aflags=0x08000000 sflags=0x80000000 name=\"v\"\n"
             "symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name=\"w\"\n"
             ".stream 3\n"
             "entry sym=1\n") +
         s.body + "const value=7 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
}

TEST(KeptReads, ReadsCountedAsEffectsAreMadeAndOrdinaryOnesMayGo) {
  for (const shape& s : kShapes) {
    SCOPED_TRACE(s.what);
    for (int level : {0, 2}) {
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(program(s), setup);
      ASSERT_TRUE(unit.ok) << unit.error;
      rig::emulator m;
      rig::load(m, unit);
      m.write32(unit.statics.at("p"), kUnmapped);
      m.write32(unit.statics.at("r"), 0x55555555);
      rig::call_result run = rig::call(m, unit, "f", {});
      if (s.reads) {
        EXPECT_FALSE(run.ok) << "no read at -I " << level << "\n" << unit.listing;
        continue;
      }
      ASSERT_TRUE(run.ok) << run.error << "\n" << unit.listing;
      EXPECT_EQ(run.regs.eax, 7u);
      EXPECT_EQ(m.read32(unit.statics.at("r")), s.r);
    }
  }
}

}  // namespace
