// Bit-fields placed by a type record (its first word the first bit, its
// second the width) read through the address constant of a static: the
// read turns into a read of the static and keeps the record. Compiled by KQ,
// run in the rig and compared with the IL interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace record_field_read_test {

struct field_case {
  int at, bit, width;  // byte of the load's offset, first bit in it, width
  bool is_signed;
};

const field_case kFields[] = {
    {0, 0, 5, true},     // bit 0, inside the first byte
    {0, 0, 12, false},   // bit 0, into the second byte
    {3, 0, 16, true},    // bit 24 of the object, whole bytes
    {2, 5, 6, true},     // crosses a byte
    {1, 6, 15, false},   // three bytes
    {4, 7, 9, false},    // from bit 39 of the object
    {0, 3, 30, true},    // five bytes
    {1, 2, 31, false},
};

// How the address reaches the read, and the sizes the field is read into.
const char* const kAddresses[] = {"addrconst sym=20\n", "addrconst sym=20\nconst value=0 type=5 size=4\naddradd type=4 size=4\n"};

std::string unit_text(const field_case& f, const char* address) {
  std::string t = R"(.stream 1
typerec num=3 type=16 w2=0
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=20 size=12 type=13 sc=4 sflags=0x80000000 name="bt"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="r4"
symbol num=22 size=2 type=5 sc=4 sflags=0x80000000 name="r2"
symbol num=23 size=1 type=6 sc=4 sflags=0x80000000 name="r1"
)";
  t += "typerec num=60 type=" + std::string(f.is_signed ? "7" : "8") + " w1=" + std::to_string(f.bit) +
       " w2=" + std::to_string(f.width) + "\n.stream 3\nentry sym=2\n";
  const std::string read = std::string(address) + "load typerec=60 offset=" + std::to_string(f.at) + "\n";
  t += read + "conv type=5 size=4\nstore sym=21\n";
  t += read + "conv type=5 size=2\nstore sym=22\n";
  t += read + "conv type=6 size=1\nstore sym=23\n";
  t += "ret\nfuncstart sym=2\n";
  return t;
}

TEST(RecordFieldRead, AFieldReadThroughAStaticsAddressConstantKeepsItsTypeRecord) {
  const std::vector<std::vector<uint8_t>> kPatterns = {
      {0xF5, 0x9C, 0x3E, 0xA7, 0x81, 0xD2, 0x6B, 0xFF, 0x5A, 0xC3, 0x0F, 0x77},
      {0x0A, 0x63, 0xC1, 0x58, 0x7E, 0x2D, 0x94, 0x00, 0xA5, 0x3C, 0xF0, 0x88},
  };
  for (const field_case& f : kFields)
    for (const char* address : kAddresses) {
      const std::string text = unit_text(f, address);
      for (int level : {0, 2}) {
        SCOPED_TRACE("field at byte " + std::to_string(f.at) + " bit " + std::to_string(f.bit) + " width " +
                     std::to_string(f.width) + (f.is_signed ? " signed" : " unsigned") + ", level " +
                     std::to_string(level) + "\n" + text);
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error;
        for (const std::vector<uint8_t>& bytes : kPatterns) {
          oracle::program p;
          for (auto [name, init] : {std::pair<const char*, std::vector<uint8_t>>{"bt", bytes},
                                    {"r4", {1, 2, 3, 4}}, {"r2", {5, 6}}, {"r1", {7}}}) {
            oracle::static_var v;
            v.name = name;
            v.size = static_cast<int>(init.size());
            v.init = init;
            p.statics.push_back(v);
          }
          oracle::entry_result want = oracle::interpret(text, p, "f", {});
          ASSERT_FALSE(want.fault) << want.error;
          rig::emulator m;
          rig::load(m, unit);
          for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
          rig::call_result r = rig::call(m, unit, "f", {});
          ASSERT_TRUE(r.ok) << r.error;
          for (const oracle::static_var& v : p.statics)
            EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), want.statics.at(v.name))
                << v.name << "\n" << unit.function("f")->listing;
        }
      }
    }
}

}  // namespace record_field_read_test
