// Branches written as IL text, compiled by KQ's compile loop and run in the
// rig: run-time checks in their three forms (no handler: a trap the rig's
// interrupt hook sees; a handler label jumped to; a handler routine
// called), three-way branches for every coincidence of their labels, and
// jumps through a computed address. Each outcome is checked against the
// test's own model of which path the inputs must take.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/insn.h"
#include "testrig/compile_run.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

void write_value(rig::emulator& m, uint32_t at, uint32_t v, int size) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  m.write(at, b, static_cast<size_t>(size));
}

// Statics of the check units: x (checked), a and b (a relation's
// operands), r (what the code after the check stores), hit (set by the
// handler label's code).
const char* kCheckDeclarations = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 size=4 type=5 sc=4 sflags=0x80000000 name="x"
symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="a"
symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="b"
symbol num=4 size=4 type=5 sc=4 sflags=0x80000000 name="r"
symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name="hit"
symbol num=6 type=14 sc=10 name="handler"
linkage sym=6 typerec=1 linkage=4 frames=1
symbol num=7 type=15 sc=92 name="on_fail"
)";

enum handler_form { NONE, LABEL, CALLED };
const char* const kHandlerNames[] = {"without a handler", "with a handler label", "with a called handler"};

// One checked statement of a function: the operands pushed before the
// check (the check keeps the one pushed first), whether the check fails for
// given x, a and b, and the value it keeps (what r receives).
struct check_case {
  int kind;
  const char* operands;  // IL pushed before the check
  const char* keeps;     // IL that consumes what the check keeps (or "")
  bool (*fails)(int32_t x, int32_t a, int32_t b);
  int32_t (*kept)(int32_t x, int32_t a, int32_t b);
  const char* what;
};

int32_t keeps_x(int32_t x, int32_t, int32_t) { return x; }

const check_case kChecks[] = {
    {1, "var sym=1\nconst value=-5 type=5 size=4\n", "store sym=4\n",
     [](int32_t x, int32_t, int32_t) { return x > -5; }, keeps_x, "kind 1, bound -5"},
    {2, "var sym=1\nconst value=3 type=5 size=4\n", "store sym=4\n",
     [](int32_t x, int32_t, int32_t) { return x > 3; }, keeps_x, "kind 2, bound 3"},
    {5, "var sym=1\nvar sym=2\n", "store sym=4\n", [](int32_t x, int32_t a, int32_t) { return x > a; }, keeps_x,
     "kind 5, bound a"},
    {3, "var sym=1\nconst value=10 type=5 size=4\n", "store sym=4\n",
     [](int32_t x, int32_t, int32_t) { return x < 10; }, keeps_x, "kind 3, bound 10"},
    {3, "var sym=1\nvar sym=2\n", "store sym=4\n", [](int32_t x, int32_t a, int32_t) { return x < a; }, keeps_x,
     "kind 3, bound a"},
    {4, "var sym=1\n", "store sym=4\n", [](int32_t x, int32_t, int32_t) { return x == 0; }, keeps_x,
     "kind 4, value x"},
    {4, "var sym=2\nvar sym=3\nlt type=5 size=4\n", "",
     [](int32_t, int32_t a, int32_t b) { return !(a < b); }, keeps_x, "kind 4, relation a < b"},
    {6, "var sym=1\nvar sym=2\nvar sym=3\nge type=5 size=4\n", "store sym=4\n",
     [](int32_t, int32_t a, int32_t b) { return !(a >= b); }, keeps_x, "kind 6, relation a >= b"},
    {6, "var sym=3\nvar sym=1\n", "store sym=4\n", [](int32_t x, int32_t, int32_t) { return x == 0; },
     [](int32_t, int32_t, int32_t b) { return b; }, "kind 6, value x"},
};

std::string check_unit(const check_case& c, handler_form h) {
  std::string t = kCheckDeclarations;
  t += "symbol num=100 type=14 sc=9 name=\"f\"\nlinkage sym=100 typerec=1 linkage=4 frames=1\n";
  t += ".stream 3\nentry sym=100\nconst value=0 type=5 size=4\nstore sym=5\n";
  t += c.operands;
  t += "check type=" + n(c.kind) + " value=" + n(h == NONE ? 0 : h == LABEL ? 7 : 6) + "\n";
  t += c.keeps;
  t += "ret\n";
  if (h == LABEL) t += "label label=7 kind=2\nconst value=1 type=5 size=4\nstore sym=5\nret\n";
  t += "funcstart sym=100\n";
  return t;
}

TEST(RuntimeChecks, TheHandlerRunsOrTheCheckTrapsExactlyWhenTheCheckFails) {
  const int32_t samples[] = {-6, -5, -4, 0, 1, 2, 3, 4, 10, 11, 12, INT32_MIN, INT32_MAX};
  for (const check_case& c : kChecks) {
    for (handler_form h : {NONE, LABEL, CALLED}) {
      rig::emulator m;
      int calls = 0, traps = 0, vector = -1;
      uint32_t handler = m.stub([&](rig::emulator&) { ++calls; });
      m.on_interrupt([&](rig::emulator&, int v) {
        ++traps;
        vector = v;
        return true;
      });
      rig::compile_setup setup;
      setup.externals["handler"] = handler;
      std::string text = check_unit(c, h);
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << c.what << " " << kHandlerNames[h] << ": " << unit.error << "\n" << text;
      rig::load(m, unit);
      for (int32_t x : samples) {
        for (int32_t a : {-5, 0, 3}) {
          for (int32_t b : {-5, 0, 3}) {
            calls = traps = 0;
            write_value(m, unit.statics.at("x"), static_cast<uint32_t>(x), 4);
            write_value(m, unit.statics.at("a"), static_cast<uint32_t>(a), 4);
            write_value(m, unit.statics.at("b"), static_cast<uint32_t>(b), 4);
            write_value(m, unit.statics.at("r"), 0xDEADBEEF, 4);
            rig::call_result res = rig::call(m, unit, "f", {});
            ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
            bool fails = c.fails(x, a, b);
            std::string what = std::string(c.what) + " " + kHandlerNames[h] + ", x " + n(x) + " a " + n(a) + " b " +
                               n(b) + "\n" + unit.listing;
            EXPECT_EQ(traps, h == NONE && fails ? 1 : 0) << what;
            if (traps != 0) {
              EXPECT_EQ(vector, 5) << what;
            }
            EXPECT_EQ(calls, h == CALLED && fails ? 1 : 0) << what;
            EXPECT_EQ(m.read32(unit.statics.at("hit")), h == LABEL && fails ? 1u : 0u) << what;
            // The kept value reaches its consumer whenever the check passes
            // or the trap or the called handler returns, whichever path the
            // code took around the call.
            if (*c.keeps != '\0' && !(h == LABEL && fails)) {
              EXPECT_EQ(m.read32(unit.statics.at("r")), static_cast<uint32_t>(c.kept(x, a, b))) << what;
            }
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
}

// Three-way branches: labels 1 (greater), 2 (equal) and 3 (less) each
// store their own mark; an absent label falls through (mark 0). The label
// fields name the same label to make them coincide.
TEST(ThreeWayBranches, EveryCoincidenceOfTheLabelsReachesTheLabelOfTheOrder) {
  struct labels {
    int greater, equal, less;
  };
  std::vector<labels> sets;
  for (int g = 0; g <= 3; ++g)
    for (int e = 0; e <= 3; ++e)
      for (int l = 0; l <= 3; ++l) sets.push_back({g, e, l});
  for (int size : {1, 2, 4}) {
    for (int type : {5, 6}) {
      std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n";
      std::string ty = " type=" + n(type) + " size=" + n(size);
      t += "symbol num=1 size=" + n(size) + ty.substr(0, ty.find(" size")) + " sc=4 sflags=0x80000000 name=\"a\"\n";
      t += "symbol num=2 size=" + n(size) + ty.substr(0, ty.find(" size")) + " sc=4 sflags=0x80000000 name=\"b\"\n";
      t += "symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name=\"mark\"\n";
      t += "symbol num=4 size=" + n(size) + ty.substr(0, ty.find(" size")) + " sc=4 sflags=0x80000000 name=\"z\"\n";
      for (size_t i = 0; i < sets.size(); ++i)
        t += "symbol num=" + n(100 + i) + " type=14 sc=9 name=\"f" + n(i) +
             "\"\nlinkage sym=" + n(100 + i) + " typerec=1 linkage=4 frames=1\n";
      t += ".stream 3\n";
      int label = 1;
      for (size_t i = 0; i < sets.size(); ++i) {
        const labels& s = sets[i];
        int base = label;
        label += 4;
        auto number = [&](int which) { return which == 0 ? 0 : base + which; };
        t += "entry sym=" + n(100 + i) + "\n";
        // Alternate which operand is the constant-free memory side and
        // which a register, to reach both orientations of the compare.
        if (i % 2 == 0) t += "var sym=1\nvar sym=2\n";
        else t += "var sym=1\nvar sym=2\nvar sym=4\nadd" + ty + "\n";
        t += "branch3 value=" + n(number(s.greater)) + " offset=" + n(number(s.equal)) + " w3=" +
             n(number(s.less)) + "\n";
        t += "const value=0 type=5 size=4\nstore sym=3\nret\n";
        for (int which = 1; which <= 3; ++which)
          t += "label label=" + n(base + which) + "\nconst value=" + n(which) + " type=5 size=4\nstore sym=3\nret\n";
        t += "funcstart sym=" + n(100 + i) + "\n";
      }
      rig::compiled_unit unit = rig::compile(t);
      ASSERT_TRUE(unit.ok) << unit.error;
      rig::emulator m;
      rig::load(m, unit);
      std::vector<uint32_t> values = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                      0xFFFFFFFFu};
      uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
      for (size_t i = 0; i < sets.size(); ++i) {
        const labels& s = sets[i];
        for (uint32_t a : values) {
          for (uint32_t b : {0u, 1u, 0x80u, 0x8000u, 0xFFFFFFFFu}) {
            a &= mask;
            b &= mask;
            write_value(m, unit.statics.at("a"), a, size);
            write_value(m, unit.statics.at("b"), b, size);
            write_value(m, unit.statics.at("mark"), 0xDEAD, 4);
            write_value(m, unit.statics.at("z"), 0, size);
            rig::call_result res = rig::call(m, unit, "f" + n(static_cast<int64_t>(i)), {});
            ASSERT_TRUE(res.ok) << res.error;
            int64_t sa = a, sb = b;
            if (type == 5) {
              int shift = 64 - 8 * size;
              sa = static_cast<int64_t>(static_cast<uint64_t>(a) << shift) >> shift;
              sb = static_cast<int64_t>(static_cast<uint64_t>(b) << shift) >> shift;
            }
            int taken = sa > sb ? s.greater : sa == sb ? s.equal : s.less;
            EXPECT_EQ(m.read32(unit.statics.at("mark")), static_cast<uint32_t>(taken))
                << "labels greater " << s.greater << " equal " << s.equal << " less " << s.less << ", a " << a
                << " b " << b << ", size " << size << " type " << type << "\n"
                << unit.function("f" + n(static_cast<int64_t>(i)))->listing;
            if (::testing::Test::HasFailure()) return;
          }
        }
      }
    }
  }
}

// A jump through an address kept in a variable, and the padding that
// follows jumps.
TEST(Jumps, AnIndirectJumpReachesTheLabelWhoseAddressTheVariableHolds) {
  std::string t = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 size=4 type=4 sc=4 sflags=0x80000000 name="p"
symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="mark"
symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name="which"
symbol num=10 type=15 sc=92 name="one"
symbol num=11 type=15 sc=92 name="two"
symbol num=100 type=14 sc=9 name="f"
linkage sym=100 typerec=1 linkage=4 frames=1
.stream 3
entry sym=100
addrconst sym=10
store sym=1
var sym=3
jz label=5
addrconst sym=11
store sym=1
label label=5
var sym=1
jumpind class=8 label=0
label label=10 kind=2
const value=1 type=5 size=4
store sym=2
ret
label label=11 kind=2
const value=2 type=5 size=4
store sym=2
goto label=6
label label=6
ret
funcstart sym=100
)";
  for (int slot77 : {3, 4}) {
    std::string text = t;
    if (slot77 == 4) text.replace(text.find(".stream 3\n"), 10, ".stream 3\noption value=4 type=77\n");
    std::vector<std::pair<int, uint32_t>> aligns;  // the code before each ALIGN, and the ALIGN's flags
    rig::compile_setup setup;
    setup.inspect = [&](const insn* first, const symbol*) {
      const insn* before = nullptr;
      for (const insn* i = first; i != nullptr; i = i->next) {
        if (i->code == IC_ALIGN && before != nullptr && (before->code == IC_JMP))
          aligns.push_back({i->imm, i->flags & 0x800000u});
        if (i->code != IC_LABEL) before = i;
      }
    };
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error;
    rig::emulator m;
    rig::load(m, unit);
    for (uint32_t which : {0u, 1u}) {
      m.write32(unit.statics.at("which"), which);
      m.write32(unit.statics.at("mark"), 0);
      rig::call_result res = rig::call(m, unit, "f", {});
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("mark")), which == 0 ? 1u : 2u) << unit.listing;
    }
    // The indirect jump, then the goto: ALIGN 16 at slot 77 = 4 (forced
    // padding after the goto only), else ALIGN 4.
    ASSERT_EQ(aligns.size(), 2u) << unit.listing;
    EXPECT_EQ(aligns[0].first, slot77 == 4 ? 16 : 4);
    EXPECT_EQ(aligns[0].second, 0u);
    EXPECT_EQ(aligns[1].first, slot77 == 4 ? 16 : 4);
    EXPECT_EQ(aligns[1].second, slot77 == 4 ? 0x800000u : 0u);
  }
}

}  // namespace
