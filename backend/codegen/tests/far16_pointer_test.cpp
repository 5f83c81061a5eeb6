// Calls of 16-bit functions through pointers, compiled by KQ and run in the
// rig: the thunk stub records the block it receives (kind, 16:16 callee
// address, byte count, arguments); a flat pointer reaches it converted by
// the _DosFlatToSel stub, a 16:16 pointer as it is.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "thunk_prolog_stub.h"

namespace {

// f(p, a) calls through p, a 16:16 pointer (type 22) or a flat one, a
// function of `linkage` with (a as 4 bytes, 0x1110 as 2 bytes) and returns
// its result.
std::string far16_pointer_caller(int linkage, bool far_pointer) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=4 size=4 type=" << (far_pointer ? 22 : 2) << " sc=2 owner=1 sflags=0x80000000 name=\"p\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "var sym=5\nconst value=0x1110 type=5 size=2\nvar sym=4\n"
    << "calli count=2 auxbyte=" << linkage << " type=5\n"
    << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Far16PointerCalls, ThePointerReachesTheThunkAsA1616Address) {
  struct row {
    int linkage;
    int kind;          // thunk kind
    uint32_t reserved; // the SUB ESP before the arguments
  };
  const row rows[] = {{7, 1, 58}, {8, 0, 58}, {9, 2, 64}};
  const uint32_t a = 0xA1B2C3D4;
  for (const row& c : rows)
    for (bool far_pointer : {true, false}) {
      SCOPED_TRACE("linkage " + std::to_string(c.linkage) + (far_pointer ? ", 16:16 pointer" : ", flat pointer"));
      rig::emulator m;
      struct seen_t {
        uint32_t kind = 0, address = 0, count = 0, esp = 0, eax = 0, edx = 0, ebx = 0;
        std::vector<uint8_t> args;
        int conversions = 0;
        uint32_t converted_from = 0;
      } seen;
      rig::compile_setup setup;
      setup.externals["_DosFlatToSel"] = m.stub([&](rig::emulator& e) {
        rig::cpu_regs r = e.regs();
        ++seen.conversions;
        seen.converted_from = r.eax;
        r.eax = 0x004F0000u | (r.eax & 0xFFFF);
        e.set_regs(r);
      });
      setup.externals["__YMR3216"] = m.stub([&](rig::emulator& e) {
        rig::cpu_regs r = e.regs();
        seen.esp = r.esp;
        seen.kind = e.read32(r.esp + 4);
        seen.address = e.read32(r.esp + 8);
        seen.count = e.read32(r.esp + 12);
        seen.args = e.read(r.esp + 16, 8);
        seen.eax = r.eax;
        seen.edx = r.edx;
        seen.ebx = r.ebx;
        r.eax = 0xFFFF7654;
        e.set_regs(r);
      });
      uint32_t prolog_first = 0, prolog_second = 0;
      setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
      rig::compiled_unit unit = rig::compile(far16_pointer_caller(c.linkage, far_pointer), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& f = unit.function("f")->listing;
      char sub[32];
      std::snprintf(sub, sizeof sub, "sub esp, 0x%x\n", c.reserved);
      EXPECT_NE(f.find(sub), std::string::npos) << f;
      rig::load(m, unit);
      rig::cpu_regs seed;
      seed.ebx = 0xB0B0B0B0;
      seed.esi = 0x51515151;
      seed.edi = 0xD1D1D1D1;
      const uint32_t p = far_pointer ? 0x00470010u : 0x00123456u;
      rig::call_result r = rig::call(m, unit, "f", {p, a}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << f;
      EXPECT_EQ(r.regs.eax & 0xFFFF, 0x7654u) << f;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      // f calls 16-bit code: entered through the thunk prolog with its
      // parameter bytes + 8 and, at least, parameter bytes + the 6
      // argument bytes + 80.
      EXPECT_EQ(prolog_first, 16u) << f;
      EXPECT_GE(prolog_second, 8u + 6 + 80) << f;
      EXPECT_EQ(seen.kind, static_cast<uint32_t>(c.kind));
      EXPECT_EQ(seen.count, 6u);
      EXPECT_EQ(seen.conversions, far_pointer ? 0 : 1);
      if (!far_pointer) {
        EXPECT_EQ(seen.converted_from, p);
      }
      EXPECT_EQ(seen.address, far_pointer ? p : 0x004F3456u) << f;
      // The arguments (a, 0x1110): linkage 9 passes a in AX and DX and
      // 0x1110 in BX; the others push both in the row's order.
      auto word = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) v |= static_cast<uint32_t>(seen.args[at + static_cast<size_t>(k)]) << (8 * k);
        return v;
      };
      if (c.linkage == 9) {
        EXPECT_EQ(seen.eax & 0xFFFF, a & 0xFFFF) << f;
        EXPECT_EQ(seen.edx & 0xFFFF, a >> 16) << f;
        EXPECT_EQ(seen.ebx & 0xFFFF, 0x1110u) << f;
      } else if (c.linkage == 7) {  // first argument at the lowest address
        EXPECT_EQ(word(0, 4), a) << f;
        EXPECT_EQ(word(4, 2), 0x1110u) << f;
      } else {
        EXPECT_EQ(word(0, 2), 0x1110u) << f;
        EXPECT_EQ(word(2, 4), a) << f;
      }
    }
}

}  // namespace
