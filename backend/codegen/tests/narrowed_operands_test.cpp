// A double narrowed to float and used as an operand of a float operation:
// the operation sees the rounded single value, not the double it was read
// from (a float widened to double may be read in place, as the x87 unit
// widens on load; a narrowing may not). Each program is compiled by KQ, run
// in the rig, and the result compared with the same operations done on the
// host in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

const char* kNarrowedHead = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=10 size=8 type=11 sc=4 sflags=0x80000000 name="d1"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="d2"
symbol num=12 size=4 type=11 sc=4 sflags=0x80000000 name="f0"
symbol num=13 size=4 type=11 sc=4 sflags=0x80000000 name="f1"
symbol num=14 size=4 type=5 sc=4 sflags=0x80000000 name="i0"
symbol num=15 size=8 type=11 sc=4 sflags=0x80000000 name="r"
.stream 3
entry sym=1
)";

struct inputs {
  double d1, d2;
  float f1;
  int32_t i0;
};

struct narrowed_case {
  const char* what;
  const char* body;
  bool to_r;  // the result is the double r, else the float f0
  double (*model)(const inputs&);
};

// (float)x is "var / conv type=11 size=4" of a double x. The host computes
// each single operation in single precision, as the IL asks.
const narrowed_case kCases[] = {
    {"f0 = (float)i0 * (float)d1",
     "var sym=14\nconv type=11 size=4\nvar sym=10\nconv type=11 size=4\nmul type=11 size=4\nstore sym=12\n", false,
     [](const inputs& v) -> double { return static_cast<float>(v.i0) * static_cast<float>(v.d1); }},
    {"f0 = (float)d1 * (float)i0",
     "var sym=10\nconv type=11 size=4\nvar sym=14\nconv type=11 size=4\nmul type=11 size=4\nstore sym=12\n", false,
     [](const inputs& v) -> double { return static_cast<float>(v.d1) * static_cast<float>(v.i0); }},
    {"f0 = (float)d1 + (float)d2",
     "var sym=10\nconv type=11 size=4\nvar sym=11\nconv type=11 size=4\nadd type=11 size=4\nstore sym=12\n", false,
     [](const inputs& v) -> double { return static_cast<float>(v.d1) + static_cast<float>(v.d2); }},
    {"f0 = f1 - (float)d1", "var sym=13\nvar sym=10\nconv type=11 size=4\nsub type=11 size=4\nstore sym=12\n", false,
     [](const inputs& v) -> double { return v.f1 - static_cast<float>(v.d1); }},
    {"f0 = (float)d1 / f1", "var sym=10\nconv type=11 size=4\nvar sym=13\ndiv type=11 size=4\nstore sym=12\n", false,
     [](const inputs& v) -> double { return static_cast<float>(v.d1) / v.f1; }},
    {"r = |(float)d1|", "var sym=10\nconv type=11 size=4\nabs type=11 size=4\nconv type=11 size=8\nstore sym=15\n",
     true, [](const inputs& v) -> double { return std::fabs(static_cast<float>(v.d1)); }},
    {"r = -(float)d1", "var sym=10\nconv type=11 size=4\nneg type=11 size=4\nconv type=11 size=8\nstore sym=15\n",
     true, [](const inputs& v) -> double { return -static_cast<float>(v.d1); }},
    // The single value stored straight into a double.
    {"r = (float)d1", "var sym=10\nconv type=11 size=4\nstore sym=15\n", true,
     [](const inputs& v) -> double { return static_cast<float>(v.d1); }},
    // A widening is read in place and stays right (3 * d1 is exact in the
    // x87 unit's precision, so one rounding to double, as on the host).
    {"r = (double)f1 * d1", "var sym=13\nconv type=11 size=8\nvar sym=10\nmul type=11 size=8\nstore sym=15\n", true,
     [](const inputs& v) -> double { return static_cast<double>(v.f1) * v.d1; }},
};

template <class T>
std::vector<uint8_t> bytes_of(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

TEST(NarrowedOperands, ADoubleNarrowedToFloatEntersAFloatOperationRounded) {
  // Values whose single rounding changes the result of one case or more.
  for (double d1 : {2.0 / 7, 1.0000001, 123.456, 0.001, 1.0 / 3}) {
    const inputs in{d1, 1.0 / 3, 3.0f, -12};
    for (const narrowed_case& c : kCases) {
      const std::string text =
          std::string(kNarrowedHead) + c.body + "const value=1 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
      const double want = c.model(in);
      for (int level : {0, 2}) {
        SCOPED_TRACE(std::string(c.what) + ", d1 = " + std::to_string(d1) + ", level " + std::to_string(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        rig::emulator m;
        rig::load(m, unit);
        m.reset_x87();
        m.write(unit.statics.at("d1"), bytes_of(in.d1));
        m.write(unit.statics.at("d2"), bytes_of(in.d2));
        m.write(unit.statics.at("f1"), bytes_of(in.f1));
        m.write(unit.statics.at("i0"), bytes_of(in.i0));
        rig::call_result r = rig::call(m, unit, "f", {});
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        if (c.to_r)
          EXPECT_EQ(m.read(unit.statics.at("r"), 8), bytes_of(want)) << unit.listing;
        else
          EXPECT_EQ(m.read(unit.statics.at("f0"), 4), bytes_of(static_cast<float>(want))) << unit.listing;
      }
    }
  }
}

}  // namespace
