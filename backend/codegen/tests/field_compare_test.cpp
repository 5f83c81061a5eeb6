// Bit fields compared with 0 (the TEST of the field's bytes with its mask),
// fields that start in a later byte of their storage among them: the 0/1
// value of eq and ne, the jump-if-false and jump-if-true forms, and the
// field's own value as a jump condition, with the field read through its
// static's address and through a local pointer. Compiled by KQ at -I0 and
// -I2, run in the rig and checked against the IL interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "tests/oracle/program.h"

namespace {

struct field_case {
  int position, width;
};

// n = (position + width + 7) / 8 bytes of 1, 2 or 4.
const field_case kFields[] = {
    {10, 17},  // bits 10 to 26: n = 4, mask 0x07fffc00
    {8, 8},    // the second byte alone: n = 2
    {9, 7},    // n = 2, up to the top bit of the word
    {12, 20},  // n = 4, up to bit 31
    {24, 8},   // the top byte: n = 4
    {31, 1},   // the top bit alone
    {3, 9},    // n = 2 from the first byte
    {0, 32},   // the whole dword
};

std::string n(int64_t v) { return std::to_string(v); }

// r0 = (field == 0), r1 = (field != 0), r2 and r3 the same through a jump
// if false and a jump if true, r4 = 1 when the field's value jumps as true.
std::string unit_text(const field_case& f, const std::string& address) {
  std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=4 sc=1 owner=1 sflags=0x80000000
symbol num=5 size=8 type=13
symbol num=31 size=8 type=13 sc=4 sflags=0x80000000 name="s"
)";
  t += "member num=6 size=" + n((static_cast<int64_t>(f.width) << 16) | f.position) + " agg=5 moff=0 type=8\n";
  for (int i = 0; i < 5; ++i)
    t += "symbol num=" + n(40 + i) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"r" + n(i) + "\"\n";
  const std::string field = address + "load sym=6\nconv type=5 size=4\n";
  const std::string zero = "const value=0 type=5 size=4\n";
  auto store = [](int r, int v) { return "const value=" + n(v) + " type=5 size=4\nstore sym=" + n(40 + r) + "\n"; };
  t += ".stream 3\nentry sym=1\n";
  t += field + zero + "eq type=5 size=4\nstore sym=40\n";
  t += field + zero + "ne type=5 size=4\nstore sym=41\n";
  t += store(2, 0) + field + zero + "eq type=5 size=4\njz label=1\n" + store(2, 1) + "label label=1\n";
  t += store(3, 1) + field + zero + "ne type=5 size=4\njnz label=2\n" + store(3, 0) + "label label=2\n";
  t += store(4, 1) + field + "jnz label=3\n" + store(4, 0) + "label label=3\n";
  t += "ret\nfuncstart sym=1\n";
  return t;
}

TEST(FieldCompares, TheFieldsBytesAreTestedWithItsMaskWhereverItStarts) {
  const char* const kAddresses[] = {
      "addrconst sym=31\n",
      "addrconst sym=31\nstore sym=2\nvar sym=2\n",
  };
  const std::vector<std::vector<uint8_t>> kPatterns = {
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
      {0xFF, 0x03, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF},  // all but bits 10 to 26
      {0, 0x04, 0, 0, 0, 0, 0, 0},                   // bit 10 alone
      {0, 0, 0, 0x04, 0, 0, 0, 0},                   // bit 26 alone
      {0xFF, 0, 0, 0, 0, 0, 0, 0},                   // the first byte alone
      {0, 0, 0, 0x80, 0, 0, 0, 0},                   // bit 31 alone
      {0, 0x01, 0, 0, 0, 0, 0, 0},                   // bit 8 alone
  };
  for (const field_case& f : kFields) {
    for (const char* address : kAddresses) {
      const std::string text = unit_text(f, address);
      oracle::program p;
      oracle::static_var s;
      s.name = "s";
      s.size = 8;
      p.statics.push_back(s);
      for (int i = 0; i < 5; ++i) {
        oracle::static_var r;
        r.name = "r" + n(i);
        r.init = {0xEE, 0xEE, 0xEE, 0xEE};
        p.statics.push_back(r);
      }
      std::vector<oracle::entry_result> wants;
      for (const std::vector<uint8_t>& bytes : kPatterns) {
        p.statics[0].init = bytes;
        wants.push_back(oracle::interpret(text, p, "f", {}));
        ASSERT_FALSE(wants.back().fault) << wants.back().error;
      }
      for (int level : {0, 2}) {
        SCOPED_TRACE("bits " + n(f.position) + " to " + n(f.position + f.width - 1) + ", address " + address +
                     "level " + n(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error;
        rig::emulator m;
        rig::load(m, unit);
        for (size_t k = 0; k < kPatterns.size(); ++k) {
          p.statics[0].init = kPatterns[k];
          for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
          rig::call_result r = rig::call(m, unit, "f", {});
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          for (const oracle::static_var& v : p.statics)
            EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), wants[k].statics.at(v.name))
                << v.name << ", pattern " << k << "\n" << unit.listing;
        }
      }
    }
  }
}

}  // namespace
