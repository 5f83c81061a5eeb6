// Nested functions compiled in any order: a front end of a language with
// nested procedures often writes the inner ones first, so a function's code
// may be generated before the code of the function around it, or before any
// call of it. What the callee removes on return and where an outer frame's
// static link lies must not depend on that order.
//
//   f(a, b, c) = fn(a) * 3 + k() * 7              level 1, linkage 4
//     fn(x)    = fnn(x + 1) + c                   level 2
//       fnn(y) = b * 100 + x * 10 + y             level 3, linkage 4: reads
//                                                 levels 1 and 2
//     k()      = a + 1                            level 2, no parameters
//
// Each unit is compiled by KQ and run in the rig; the result is compared
// with the formula computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

const char* kBodies[4] = {
    // f
    "entry sym=1\nparam sym=10\nparam sym=11\nparam sym=12\n"
    "var sym=10\ncall sym=2 count=1\nconst value=3 type=5 size=4\nmul type=5 size=4\n"
    "call sym=4 count=0\nconst value=7 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n"
    "setresult type=5 size=4\nret\nfuncstart sym=1\n",
    // fn
    "entry sym=2\nparam sym=13\ndisplay value=1\ndisplay value=2\n"
    "var sym=13\nconst value=1 type=5 size=4\nadd type=5 size=4\ncall sym=3 count=1\n"
    "var sym=12\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=2\n",
    // fnn
    "entry sym=3\nparam sym=14\ndisplay value=1\ndisplay value=2\ndisplay value=3\n"
    "var sym=11\nconst value=100 type=5 size=4\nmul type=5 size=4\n"
    "var sym=13\nconst value=10 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n"
    "var sym=14\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=3\n",
    // k
    "entry sym=4\ndisplay value=1\ndisplay value=2\n"
    "var sym=10\nconst value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=4\n",
};

std::string program(int fn_linkage, int k_linkage, const std::array<int, 4>& order) {
  std::string t =
      ".stream 1\ntyperec num=1 type=5 w2=4\n"
      "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      "symbol num=2 type=14 sc=9 owner=1 name=\"fn\"\nlinkage sym=2 typerec=1 linkage=" +
      std::to_string(fn_linkage) +
      " frames=2 callinfo=1\n"
      "symbol num=3 type=14 sc=9 owner=2 name=\"fnn\"\nlinkage sym=3 typerec=1 linkage=4 frames=3\n"
      "symbol num=4 type=14 sc=9 owner=1 name=\"k\"\nlinkage sym=4 typerec=1 linkage=" +
      std::to_string(k_linkage) +
      " frames=2\n"
      "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      "symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
      "symbol num=12 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"c\"\n"
      "symbol num=13 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"x\"\n"
      "symbol num=14 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"y\"\n"
      ".stream 3\n";
  for (int i : order) t += kBodies[i];
  return t;
}

uint32_t model(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t fn = b * 100 + a * 10 + (a + 1) + c;
  return fn * 3 + (a + 1) * 7;
}

TEST(NestedOrder, ANestedFunctionReadsOuterFramesAndRemovesItsStaticLinkWhateverTheOrderOfGeneration) {
  // 0 f, 1 fn, 2 fnn, 3 k
  const std::vector<std::pair<const char*, std::array<int, 4>>> orders = {
      {"callers first", {0, 1, 2, 3}},
      {"callees first", {2, 1, 3, 0}},
      {"inner before its parent, after f", {0, 2, 3, 1}},
      {"k first, f between fnn and fn", {3, 2, 0, 1}},
  };
  for (int fn_linkage : {1, 4, 13, 15})
    for (int k_linkage : {4, 13, 15})
      for (const auto& [what, order] : orders)
        for (int level : {0, 2}) {
          SCOPED_TRACE(std::string(what) + ", fn of linkage " + std::to_string(fn_linkage) + ", k of linkage " +
                       std::to_string(k_linkage) + ", level " + std::to_string(level));
          rig::compile_setup setup;
          setup.level = level;
          rig::compiled_unit unit = rig::compile(program(fn_linkage, k_linkage, order), setup);
          ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
          for (auto [a, b, c] : {std::array<uint32_t, 3>{2, 3, 4}, std::array<uint32_t, 3>{1000, 7, 0x10000}}) {
            rig::emulator m;
            rig::load(m, unit);
            rig::cpu_regs seed;
            seed.ebx = 0xB2B2B2B2;
            seed.esi = 0xE5E5E5E5;
            seed.edi = 0xF6F6F6F6;
            rig::call_result r = rig::call(m, unit, "f", {a, b, c}, seed);
            ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
            EXPECT_EQ(r.regs.eax, model(a, b, c)) << unit.listing;
            EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
            // f keeps them for its caller, restoring them from where its
            // callees left the stack.
            EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
            EXPECT_EQ(r.regs.esi, seed.esi) << unit.listing;
            EXPECT_EQ(r.regs.edi, seed.edi) << unit.listing;
          }
        }
}

}  // namespace
