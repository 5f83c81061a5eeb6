// Values computed and discarded by an expression statement: what the value
// reads still runs (a call that gives the address of the value's storage,
// the read of a bit-field through its conversion). Each program is compiled
// by KQ, run in the rig, and every static compared with what the IL
// interpreter leaves there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

// bp() counts its calls in `calls` and returns the address of bf, a
// structure of an unsigned 5-bit field at bit 3 and a signed 12-bit field at
// bit 6 of byte 1.
const char* kDiscardHead = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
typerec num=5 type=4 w2=4
symbol num=1 type=14 sc=9 name="bp"
linkage sym=1 typerec=5 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=10 size=8 type=13
member num=11 size=327683 agg=10 moff=0 type=8
member num=12 size=786438 agg=10 moff=1 type=7
symbol num=20 size=8 type=13 sc=4 sflags=0x80000000 name="bf"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=22 size=4 type=5 sc=4 sflags=0x80000000 name="done"
.stream 3
entry sym=1
var sym=21
const value=1 type=5 size=4
add type=5 size=4
store sym=21
addrconst sym=20
setresult type=4 size=4
ret
funcstart sym=1
entry sym=2
)";

struct discard_case {
  const char* what;
  const char* body;
};

const discard_case kFieldReadCases[] = {
    {"an unsigned field through a returned address, widened twice",
     "call sym=1 count=0\nload sym=11\nconv type=6 size=4\nconv type=5 size=4\nexprstmt\n"},
    {"a signed field through a returned address", "call sym=1 count=0\nload sym=12\nconv type=5 size=4\nexprstmt\n"},
    {"a signed field through a returned address, narrowed",
     "call sym=1 count=0\nload sym=12\nconv type=5 size=2\nexprstmt\n"},
    {"an unsigned field at a constant address", "addrconst sym=20\nload sym=11\nconv type=6 size=4\nexprstmt\n"},
};

// Compiles f = kDiscardHead + body at levels 0 and 2, runs it in the rig and
// compares every static with the interpreter.
void check_discards_against_interpreter(const discard_case* cases, size_t count) {
  oracle::program p;
  auto add_static = [&p](const std::string& name, std::vector<uint8_t> init) {
    oracle::static_var v;
    v.name = name;
    v.size = static_cast<int>(init.size());
    v.init = std::move(init);
    p.statics.push_back(v);
  };
  add_static("bf", {0x5a, 0xc3, 0x81, 0x7e, 0x11, 0x22, 0x33, 0x44});
  add_static("calls", {3, 0, 0, 0});
  add_static("done", {0, 0, 0, 0});
  for (const discard_case* it = cases; it != cases + count; ++it) {
    const discard_case& c = *it;
    const std::string text = std::string(kDiscardHead) + c.body + "const value=7 type=5 size=4\nstore sym=22\nret\nfuncstart sym=2\n";
    oracle::entry_result want = oracle::interpret(text, p, "f", {});
    ASSERT_FALSE(want.fault) << c.what << ": " << want.error;
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << c.what << ": " << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      for (const oracle::static_var& v : p.statics)
        EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), want.statics.at(v.name))
            << v.name << "\n" << unit.function("f")->listing;
    }
  }
}

TEST(DiscardedValues, AConvertedBitFieldReadThatIsDiscardedKeepsItsAddressCalls) {
  check_discards_against_interpreter(kFieldReadCases, std::size(kFieldReadCases));
}

// A three-way branch whose labels are all one (or none) compares nothing,
// but its operands' calls still run.
const discard_case kBranchCases[] = {
    {"all three labels one, the left operand a call",
     "call sym=1 count=0\nconv type=5 size=4\nconst value=3 type=5 size=4\n"
     "branch3 value=100 offset=100 w3=100\nlabel label=100\n"},
    {"all three labels one, the right operand a call",
     "var sym=21\ncall sym=1 count=0\nconv type=5 size=4\nbranch3 value=100 offset=100 w3=100\nlabel label=100\n"},
    {"no label, both operands calls",
     "call sym=1 count=0\nconv type=5 size=4\ncall sym=1 count=0\nconv type=5 size=4\n"
     "branch3 value=0 offset=0 w3=0\n"},
};

TEST(DiscardedValues, AThreeWayBranchToOneLabelStillMakesItsOperandsCalls) {
  check_discards_against_interpreter(kBranchCases, std::size(kBranchCases));
}


// A discarded value that shares a tree with a statement still to come (a
// check's kept value, the quotient beside its remainder): the temporaries
// that statement still reads keep their stores; those whose every reader is
// discarded go with it. The stored values and the count of calls show the
// temporaries' values.
const discard_case kSharedTreeCases[] = {
    {"a check's kept value read from a saved constant",
     "const value=74565 type=5 size=4\ndup\nxor type=5 size=4\nconst value=7 type=5 size=4\nand type=5 size=4\n"
     "const value=43 type=5 size=4\ncheck value=0 type=5\nexprstmt\n"},
    {"a check's kept value read from a saved variable",
     "var sym=21\ndup\nadd type=5 size=4\nconst value=1000 type=5 size=4\ncheck value=0 type=5\nexprstmt\n"},
    {"the quotient discarded, the remainder of a saved value stored",
     "var sym=21\ndup\nadd type=5 size=4\nconst value=4 type=5 size=4\ndivrem type=5 size=4\nexprstmt\n"
     "store sym=21\n"},
    // Every owner of the shared node inside the discarded tree: its saved
    // loads are freed with the tree, and their stores go with them.
    {"nested saves, both uses discarded, then a label and more statements",
     "var sym=21\ndup\nadd type=5 size=4\ndup\nadd type=5 size=4\nexprstmt\n"
     "label label=100\nvar sym=21\nconst value=9 type=5 size=4\nadd type=5 size=4\nstore sym=21\n"
     "var sym=22\nconst value=5 type=5 size=4\nadd type=5 size=4\nstore sym=22\n"},
    {"quotient and remainder of a saved value both discarded, then a label",
     "var sym=21\ndup\nadd type=5 size=4\nconst value=4 type=5 size=4\ndivrem type=5 size=4\nadd type=5 size=4\n"
     "exprstmt\nlabel label=100\nvar sym=21\nconst value=9 type=5 size=4\nadd type=5 size=4\nstore sym=21\n"
     "var sym=22\nconst value=5 type=5 size=4\nadd type=5 size=4\nstore sym=22\n"},
};

TEST(DiscardedValues, ADiscardedValueSharedWithALaterStatementKeepsItsTemporaries) {
  check_discards_against_interpreter(kSharedTreeCases, std::size(kSharedTreeCases));
}

// f(a): g = (short)(int)d, kept by a check of (int)d <= a whose handler is a
// label past the store. On the check's jump path nothing may be left on the
// x87 stack (the converted value is computed once, into an integer
// register, and not held as a floating copy for the store).
TEST(DiscardedValues, AFloatingValueKeptByACheckThatJumpsPastItsStoreLeavesNoX87Entry) {
  const std::string text = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="a"
symbol num=20 size=8 type=11 sc=4 sflags=0x80000000 name="d"
symbol num=21 size=2 type=5 sc=4 sflags=0x80000000 name="g"
symbol num=215 type=15 sc=0 owner=2
.stream 3
entry sym=2
param sym=10
var sym=20
conv type=5 size=4
var sym=10
check value=215 type=1
conv type=5 size=2
store sym=21
label label=215 kind=2
ret
funcstart sym=2
)";
  oracle::program p;
  oracle::static_var d;
  d.name = "d";
  d.type = 11;
  d.size = 8;
  const double value = 1234.75;
  d.init.resize(8);
  std::memcpy(d.init.data(), &value, 8);
  p.statics.push_back(d);
  oracle::static_var g;
  g.name = "g";
  g.size = 2;
  g.init = {0x11, 0x22};
  p.statics.push_back(g);
  for (uint32_t a : {5000u, 7u}) {  // the check passes (g written), fails (jump past the store)
    oracle::entry_result want = oracle::interpret(text, p, "f", {a});
    ASSERT_FALSE(want.fault) << want.error;
    for (int level : {0, 2}) {
      SCOPED_TRACE("a " + std::to_string(a) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      m.reset_x87(0x027F);
      rig::call_result r = rig::call(m, unit, "f", {a});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(m.x87().depth(), 0) << unit.function("f")->listing;
      EXPECT_EQ(m.read(unit.statics.at("g"), 2), want.statics.at("g")) << unit.function("f")->listing;
    }
  }
}


// cnt() counts its calls in `calls` and returns the new count; __fsincos
// stores the cosine of its first argument through its second. A check keeps
// the value below the one it tests (kind 4: the value it tests) for the
// store to `done` after it; handler 30 is the label past that store.
const char* kCheckHead = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="cnt"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=19 type=14 sc=10 sflags=0x40 name="__fsincos"
linkage sym=19 typerec=2 linkage=4 frames=1
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=22 size=4 type=5 sc=4 sflags=0x80000000 name="done"
symbol num=23 size=4 type=5 sc=4 sflags=0x80000000 name="zero"
symbol num=24 size=8 type=11 sc=4 sflags=0x80000000 name="sc"
symbol num=25 size=8 type=11 sc=4 sflags=0x80000000 name="sine"
symbol num=26 size=6 type=13 sc=4 sflags=0x80000000 name="a6"
symbol num=27 size=6 type=13 sc=4 sflags=0x80000000 name="b6"
symbol num=28 size=11 type=13 sc=4 sflags=0x80000000 name="a11"
symbol num=29 size=11 type=13 sc=4 sflags=0x80000000 name="b11"
symbol num=31 size=6 type=35 sc=4 sflags=0x80000000 name="fa"
symbol num=32 size=6 type=35 sc=4 sflags=0x80000000 name="fb"
symbol num=30 type=15 sc=0 owner=2
.stream 3
entry sym=1
var sym=21
const value=1 type=5 size=4
add type=5 size=4
store sym=21
var sym=21
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
)";

struct check_case {
  const char* what;
  const char* operands;  // what the check takes from the operand stack
  int kind;
  bool label;  // handler 30 (a label past the store), else none (the check must pass)
  const char* store = "store sym=22\n";  // of the kept value
  bool called = false;  // handler cnt(), called, in place of the label
};

#define CNT "call sym=1 count=0\n"
#define SINE "const value=0 type=5 size=4\nconv type=11 size=8\naddrconst sym=24\ncall sym=19 count=2\n"
#define SINCOS SINE "const value=1000 type=5 size=4\nconv type=11 size=8\ndiv type=11 size=8\nconv type=5 size=4\n"
#define K(v) "const value=" #v " type=5 size=4\n"

const check_case kCheckCases[] = {
    {"kind 6, a call kept, 0 tested", CNT K(0), 6, true},
    {"kind 6, a call kept, a folded 0 tested", CNT "var sym=23\n" K(10) "shl type=5 size=4\n" K(0) "and type=5 size=4\n", 6, true},
    {"kind 6, a call kept, a variable 0 tested", CNT "var sym=23\n", 6, true},
    {"kind 6, a call kept, a relation that fails tested", CNT "var sym=23\n" K(5) "gt type=5 size=4\n", 6, true},
    {"kind 6, a call kept, passes", CNT K(1), 6, true},
    {"kind 6, a call kept, no handler", CNT K(1), 6, false},
    {"kind 6, the cosine stored by the kept value's built-in, 0 tested", SINCOS K(0), 6, true},
    {"kind 6, the cosine stored, a variable 0 tested", SINCOS "var sym=23\n", 6, true},
    {"kind 6, the cosine stored, no handler", SINCOS K(7), 6, false},
    {"kind 6, the floating sine kept, the cosine stored, passes", SINE K(2), 6, true, "store sym=25\n"},
    {"kind 6, a constant kept, a call tested", K(9) CNT K(1) "sub type=5 size=4\n", 6, true},
    {"kind 4, a call and 0 tested and kept", CNT K(0) "and type=5 size=4\n", 4, true},
    {"kind 4, a call less 1 tested and kept", CNT K(1) "sub type=5 size=4\n", 4, true},
    {"kind 1, a call kept above a constant bound", CNT K(-100), 1, true},
    {"kind 2, a call kept above a constant bound", CNT K(-100), 2, true},
    {"kind 5, a call kept above a constant bound", CNT K(-100), 5, true},
    {"kind 5, a call kept, no handler", CNT K(100), 5, false},
    {"kind 1, a constant kept above a called bound", K(100) CNT, 1, true},
    {"kind 3, a call kept below a constant bound", CNT K(100), 3, true},
    {"kind 3, a constant kept below a called bound", K(-5) CNT, 3, true},
    {"kind 3, the cosine stored, kept below a constant bound", SINCOS K(100), 3, true},
    {"kind 1, the cosine stored, no handler", SINCOS K(100), 1, false},
};

// Checks that jump past the store while a floating value the store still
// reads is on the x87 stack: the kept built-in result (kind 6), or the
// operands of a relation the simplifier reads twice, `(sine > 2.0) != 0`
// (kind 3, kqoracle seed 435398). The value leaves the stack before the
// jump and comes back from memory where the check passes. Then checks
// that test a floating condition: a relation, NOT, a value.
#define AGG(a, b, rel) "var sym=" #a "\nvar sym=" #b "\n" #rel " type=5 size=4\n"
#define RELATION "var sym=25\n" K(2) "conv type=11 size=8\ngt type=5 size=4\n" K(0) "ne type=5 size=4\n"
const check_case kFloatingCheckCases[] = {
    {"kind 6, the floating sine kept, the cosine stored, 0 tested", SINE K(0), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, a relation that fails tested", SINE "var sym=23\n" K(5) "gt type=5 size=4\n", 6,
     true, "store sym=25\n"},
    {"kind 3, a relation of the sine kept below a larger bound", RELATION K(5), 3, true},
    {"kind 3, a relation of the sine kept above a smaller bound", RELATION K(0), 3, true},
    {"kind 1, a relation of the sine kept above a smaller bound", RELATION K(0), 1, true},
    {"kind 6, a relation of the sine kept, 0 tested", RELATION K(0), 6, true},
    {"kind 6, a relation of the sine kept and tested again", RELATION RELATION, 6, true},
    {"kind 6, a relation of the sine that fails tested", K(9) "var sym=25\n" K(20) "conv type=11 size=8\ngt type=5 size=4\n",
     6, true},
    {"kind 6, a relation of the sine that holds tested", K(9) "var sym=25\n" K(2) "conv type=11 size=8\ngt type=5 size=4\n",
     6, true},
    {"kind 6, a relation of the sine that holds tested, no handler",
     K(9) "var sym=25\n" K(2) "conv type=11 size=8\ngt type=5 size=4\n", 6, false},
    {"kind 6, a floating zero tested", K(9) "var sym=23\nconv type=11 size=8\n", 6, true},
    {"kind 6, the sine tested, no handler", K(9) "var sym=25\n", 6, false},
    {"kind 6, NOT of the sine tested", K(9) "var sym=25\nlnot type=5 size=4\n", 6, true},
    {"kind 4, a relation of the sine tested and kept", RELATION, 4, true},
    // The test is a compare in parts whose first part can jump past the
    // rest (a6 and b6 differ in their first dword, a11 and b11 are equal,
    // fa and fb differ in their offsets), or the handler is called.
    {"kind 6, the floating sine kept, 6-byte aggregates, ne", SINE AGG(26, 27, ne), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 6-byte aggregates, eq", SINE AGG(26, 27, eq), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 6-byte aggregates, lt", SINE AGG(26, 27, lt), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 6-byte aggregates, ge", SINE AGG(26, 27, ge), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 11-byte aggregates, ne", SINE AGG(28, 29, ne), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 11-byte aggregates, eq", SINE AGG(28, 29, eq), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 16:32 pointers, ne", SINE AGG(31, 32, ne), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, 16:32 pointers, eq", SINE AGG(31, 32, eq), 6, true, "store sym=25\n"},
    {"kind 6, the floating sine kept, passes, called handler", SINE K(1), 6, false, "store sym=25\n", true},
    {"kind 6, the floating sine kept, fails, called handler", SINE K(0), 6, false, "store sym=25\n", true},
    {"kind 6, the floating sine kept, 6-byte aggregates, eq, called handler", SINE AGG(26, 27, eq), 6, false,
     "store sym=25\n", true},
    {"kind 6, the floating sine kept, 11-byte aggregates, eq, called handler", SINE AGG(28, 29, eq), 6, false,
     "store sym=25\n", true},
    {"kind 6, a relation of the sine that holds tested, called handler",
     K(9) "var sym=25\n" K(2) "conv type=11 size=8\ngt type=5 size=4\n", 6, false, "store sym=22\n", true},
    {"kind 6, a relation of the sine that fails tested, called handler",
     K(9) "var sym=25\n" K(20) "conv type=11 size=8\ngt type=5 size=4\n", 6, false, "store sym=22\n", true},
    {"kind 3, a relation of the sine kept below a larger bound, called handler", RELATION K(5), 3, false,
     "store sym=22\n", true},
};
#undef AGG
#undef RELATION

#undef CNT
#undef SINCOS
#undef SINE
#undef K

// Runs each case at levels 0 and 2 against the interpreter: every static,
// and an empty x87 stack after the call.
void check_cases_against_interpreter(const check_case* cases, size_t count) {
  oracle::program p;
  auto add_static = [&p](const std::string& name, std::vector<uint8_t> init) {
    oracle::static_var v;
    v.name = name;
    v.size = static_cast<int>(init.size());
    v.init = std::move(init);
    p.statics.push_back(v);
  };
  add_static("calls", {3, 0, 0, 0});
  add_static("done", {0x55, 0, 0, 0});
  add_static("zero", {0, 0, 0, 0});
  add_static("sc", {0, 0, 0, 0, 0, 0, 0xf8, 0xbf});
  add_static("sine", {0, 0, 0, 0, 0, 0, 0x24, 0x40});
  add_static("a6", {1, 2, 3, 4, 5, 6});
  add_static("b6", {2, 2, 3, 4, 5, 6});
  add_static("a11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  add_static("b11", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  add_static("fa", {1, 0, 0, 0, 7, 0});
  add_static("fb", {2, 0, 0, 0, 7, 0});
  for (size_t k = 0; k < count; ++k) {
    const check_case& c = cases[k];
    const std::string text = std::string(kCheckHead) + c.operands + "check value=" +
                             (c.called ? "1" : c.label ? "30" : "0") + " type=" + std::to_string(c.kind) + "\n" +
                             c.store + (c.label ? "label label=30 kind=2\n" : "") + "ret\nfuncstart sym=2\n";
    oracle::entry_result want = oracle::interpret(text, p, "f", {});
    ASSERT_FALSE(want.fault) << c.what << ": " << want.error;
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      m.reset_x87(0x027F);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(m.x87().depth(), 0) << unit.function("f")->listing;
      for (const oracle::static_var& v : p.statics)
        EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), want.statics.at(v.name))
            << v.name << "\n" << unit.function("f")->listing;
    }
  }
}

// Every form of check whose kept value or tested value has an effect: the
// effect happens whether the check passes or jumps past the store.
TEST(DiscardedValues, ACheckMakesItsOperandsCallsWhetherItPassesOrJumps) {
  check_cases_against_interpreter(kCheckCases, std::size(kCheckCases));
}

// A check that jumps leaves the x87 stack empty at its label, and the store
// it jumps past reads the floating value it kept where it passes.
TEST(DiscardedValues, ACheckThatJumpsTakesNoFloatingValueAlong) {
  check_cases_against_interpreter(kFloatingCheckCases, std::size(kFloatingCheckCases));
}

// With page probes on (option 112), a dynamic allocation of 0x3100 bytes
// inside a check's test probes the stack in a loop: the loop's backward jump
// is not one of the test's own, and its turns find the kept sine alike.
TEST(DiscardedValues, ACheckWhoseTestProbesTheStackKeepsTheFloatingValueItKeeps) {
  oracle::program p;
  oracle::static_var sine;
  sine.name = "sine";
  sine.size = 8;
  sine.init = {0, 0, 0, 0, 0, 0, 0x24, 0x40};
  p.statics.push_back(sine);
  std::string head = kCheckHead;
  head.replace(head.find(".stream 3\n"), 10, ".stream 3\noption type=112 value=1\n");
  const std::string test = "const value=1 type=5 size=4\nconv type=11 size=8\naddrconst sym=24\ncall sym=19 count=2\n"
                           "const value=12544 type=5 size=4\nalloca type=4 size=4\n";
  for (const char* handler : {"30", "1"}) {
    const std::string text = head + test + "check value=" + handler + " type=6\nstore sym=25\n" +
                             (handler == std::string("30") ? "label label=30 kind=2\n" : "") + "ret\nfuncstart sym=2\n";
    oracle::entry_result want = oracle::interpret(text, p, "f", {});
    ASSERT_FALSE(want.fault) << want.error;
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string("handler ") + handler + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.write(unit.statics.at("sine"), sine.init);
      m.reset_x87(0x027F);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(m.x87().depth(), 0) << unit.function("f")->listing;
      EXPECT_EQ(m.read(unit.statics.at("sine"), 8), want.statics.at("sine")) << unit.function("f")->listing;
    }
  }
}

// d = x + x * arr[i] with x = d * d, the subscript checked against 0..7
// with a label routine (30, past the store) or a called one (cnt): an index
// out of range jumps there, or calls cnt, with x computed and still to be
// read. The x87 stack is empty at the label and d keeps its value; past
// the call and the jump over it x comes back where the code reads it.
TEST(DiscardedValues, ABoundsCheckThatJumpsTakesNoFloatingValueAlong) {
  for (const char* routine : {"30", "1"}) {  // a label past the store, or cnt() called
    const bool called = routine == std::string("1");
    const std::string text = std::string(R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="cnt"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="i"
symbol num=20 size=32 type=13 sc=4 sflags=0x80000000 name="arr"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=25 size=8 type=11 sc=4 sflags=0x80000000 name="d"
symbol num=30 type=15 sc=0 owner=2
.stream 3
entry sym=1
var sym=21
const value=1 type=5 size=4
add type=5 size=4
store sym=21
var sym=21
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=10
var sym=25
var sym=25
mul type=11 size=8
dup
addrconst sym=20
var sym=10
subscript class=10 value=4 offset=1 w3=0 aux=8 size=)") + routine + R"(
load typerec=1
conv type=11 size=8
mul type=11 size=8
add type=11 size=8
store sym=25
label label=30 kind=2
ret
funcstart sym=2
)";
    std::vector<uint8_t> arr(32);
    for (int k = 0; k < 8; ++k) arr[static_cast<size_t>(4 * k)] = static_cast<uint8_t>(k + 2);  // arr[k] = k + 2
    for (int level : {0, 2}) {
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      for (int32_t i : {3, 8, -1, 0}) {
        SCOPED_TRACE(std::string(called ? "called routine" : "label routine") + ", i " + std::to_string(i) +
                     ", level " + std::to_string(level));
        const bool in_range = i >= 0 && i < 8;
        rig::emulator m;
        rig::load(m, unit);
        m.write(unit.statics.at("arr"), arr);
        const double d = 1.5;
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &d, 8);
        m.write(unit.statics.at("d"), bytes);
        m.reset_x87(0x027F);
        rig::call_result r = rig::call(m, unit, "f", {static_cast<uint32_t>(i)});
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(m.x87().depth(), 0) << unit.function("f")->listing;
        EXPECT_EQ(m.read32(unit.statics.at("calls")), called && !in_range ? 1u : 0u) << unit.function("f")->listing;
        // A called routine returns into the read of the element out of range: d is not known then.
        if (called && !in_range) continue;
        const double x = d * d;
        const double want = in_range ? x + x * (i + 2) : d;
        std::vector<uint8_t> got = m.read(unit.statics.at("d"), 8);
        double v;
        std::memcpy(&v, got.data(), 8);
        EXPECT_EQ(v, want) << unit.function("f")->listing;
      }
    }
  }
}

}  // namespace
