// Conversions between 16:16 pointers and flat addresses, compiled by KQ and
// run in the rig against stand-ins of the runtime's routines (a tiled
// model: selector >> 3 is the 64K tile). A zero pointer is not converted
// and stays zero; an address constant is converted without a test; the
// bits of a 16:16 pointer read as an integer are unchanged.
#include <gtest/gtest.h>

#include <string>

#include "il_program.h"

namespace {

uint32_t sel_to_flat(uint32_t p) { return ((p >> 19) << 16) | (p & 0xFFFF); }
uint32_t flat_to_sel(uint32_t a) { return ((((a >> 16) << 3) | 7) << 16) | (a & 0xFFFF); }

TEST(Far16Convert, PointersConvertThroughTheRuntimeAndZeroStaysZero) {
  ilprog::program p;
  p.add_static("fp", 4, 22);
  p.add_static("q", 4, 4);
  p.add_static("n", 4, 5);
  p.add_static("buf", 16, 13);
  for (const char* out : {"flat1", "flat2"}) p.add_static(out, 4, 4);
  for (const char* out : {"far1", "far2"}) p.add_static(out, 4, 22);
  p.add_static("u", 4, 6);
  p << "var " + p.s("fp") << "conv type=4 size=4" << "store " + p.s("flat1");
  p << "var " + p.s("q") << "conv type=22 size=4" << "store " + p.s("far1");
  p << "addrconst class=13 " + p.s("buf") + " offset=8" << "conv type=22 size=4" << "store " + p.s("far2");
  p << "var " + p.s("fp") << "conv type=6 size=4" << "store " + p.s("u");
  // n is read before the call and used after it, on both paths.
  p << "var " + p.s("n") << "var " + p.s("fp") << "conv type=4 size=4" << "add type=4 size=4"
    << "store " + p.s("flat2");
  // A computed pointer read again after its conversion keeps its bits.
  p.add_static("flat3", 4, 4);
  p.add_static("fpsum", 4, 22);
  p.add_static("bits", 4, 6);
  p << "var " + p.s("bits") << "conv type=22 size=4" << "dup" << "conv type=4 size=4"
    << "store " + p.s("flat3") << "store " + p.s("fpsum");
  rig::compile_setup setup;
  setup.externals["_DosSelToFlat"] = rig::STUB_BASE;
  setup.externals["_DosFlatToSel"] = rig::STUB_BASE + rig::STUB_SPACING;
  rig::compiled_unit unit = rig::compile(p.text(), setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  // Four zero tests (not for the address constant), five calls.
  auto count = [&](const std::string& what) {
    int k = 0;
    for (size_t at = unit.listing.find("\n" + what); at != std::string::npos;
         at = unit.listing.find("\n" + what, at + 1))
      ++k;
    return k;
  };
  EXPECT_EQ(count("je "), 4) << unit.listing;
  EXPECT_EQ(count("call "), 5) << unit.listing;
  const uint32_t pointers[] = {0, 0x000F1234, 0x00871000, 0xFFFFFFFF};
  const uint32_t addresses[] = {0, 0x00201000, 0x12345678};
  for (uint32_t fp : pointers)
    for (uint32_t q : addresses) {
      SCOPED_TRACE("fp " + std::to_string(fp) + " q " + std::to_string(q));
      ilprog::machine m(unit);
      int to_flat = 0, to_sel = 0;
      bool kept = true;
      auto guard = [&kept](rig::emulator& e, const rig::cpu_regs& before) {
        rig::cpu_regs r = e.regs();
        kept = kept && r.ebx == before.ebx && r.ecx == before.ecx && r.edx == before.edx && r.esi == before.esi &&
               r.edi == before.edi;
      };
      ASSERT_EQ(m.emu().stub([&](rig::emulator& e) {
        ++to_flat;
        rig::cpu_regs r = e.regs();
        EXPECT_NE(r.eax, 0u) << "a zero pointer reached _DosSelToFlat";
        r.eax = sel_to_flat(r.eax);
        e.set_regs(r);
        guard(e, r);
      }),
                rig::STUB_BASE);
      m.emu().stub([&](rig::emulator& e) {
        ++to_sel;
        rig::cpu_regs r = e.regs();
        r.eax = flat_to_sel(r.eax);
        e.set_regs(r);
        guard(e, r);
      });
      m.set("fp", fp, 4);
      m.set("q", q, 4);
      m.set("n", 0x100, 4);
      m.set("bits", fp, 4);
      rig::call_result r = m.call();
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      uint32_t flat = fp == 0 ? 0 : sel_to_flat(fp);
      EXPECT_EQ(m.get("flat1", 4), flat);
      EXPECT_EQ(m.get("flat2", 4), flat + 0x100);
      EXPECT_EQ(m.get("far1", 4), q == 0 ? 0 : flat_to_sel(q));
      EXPECT_EQ(m.get("far2", 4), flat_to_sel(unit.statics.at("buf") + 8));
      EXPECT_EQ(m.get("u", 4), fp);
      EXPECT_EQ(m.get("fpsum", 4), fp);
      EXPECT_EQ(m.get("flat3", 4), flat);
      EXPECT_EQ(to_flat, fp == 0 ? 0 : 3);
      EXPECT_EQ(to_sel, (q == 0 ? 0 : 1) + 1);
      EXPECT_TRUE(kept);
    }
}

}  // namespace
