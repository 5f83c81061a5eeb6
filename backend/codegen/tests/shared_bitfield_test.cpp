// A bit-field read through a pointer whose value has several consumers (the
// read shared through dup): each consumer sees the field's value, extended
// by its signedness, whatever size it narrows it to. Compiled by KQ and run
// in the rig against the field taken out of the bytes on the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

struct field_case {
  int moff, position, width;
  bool is_signed;
};

const field_case kFields[] = {
    {0, 3, 20, false},  // three bytes
    {0, 2, 8, true},    // crosses a byte
    {1, 7, 25, false},  // five bytes
    {3, 0, 16, true},   // whole bytes
    {2, 5, 3, false},   // inside one byte
    {0, 1, 31, true},
};

// How the address reaches the read: a parameter, a local pointer, a call.
struct address_case {
  const char* name;
  const char* text;
};
const address_case kAddresses[] = {
    {"a pointer parameter", "var sym=3\n"},
    {"a local pointer", "var sym=3\nstore sym=8\nvar sym=8\n"},
    {"a pointer a call returns", "var sym=3\ncall sym=20 count=1\n"},
};

// After the address: the shared read, its two consumers, and the result.
struct shape_case {
  const char* name;
  const char* text;
};
const shape_case kShapes[] = {
    {"the converted field shared, one use narrowed to 16 bits",
     "load sym=12\nconv type=5 size=4\ndup\nconv type=5 size=2\nstore sym=5\nstore sym=2\n"},
    {"the field itself shared, converted by each consumer",
     "load sym=12\ndup\nconv type=5 size=2\nstore sym=5\nconv type=5 size=4\nstore sym=2\n"},
};

std::string unit_text(const field_case& f, const address_case& a, const shape_case& s) {
  std::string t = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=4 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1 callinfo=1
symbol num=3 size=4 type=4 sc=2 owner=1 sflags=0x80000000
symbol num=20 type=14 sc=9 name="same"
linkage sym=20 typerec=2 linkage=4 frames=1 callinfo=1
symbol num=21 size=4 type=4 sc=2 owner=20 sflags=0x80000000
symbol num=5 size=2 type=5 sc=4 sflags=0x80000000 name="h"
symbol num=6 size=8 type=13 sc=4 sflags=0x80000000 name="bf"
symbol num=2 size=4 type=5 sc=1 owner=1 sflags=0x80000000
symbol num=8 size=4 type=4 sc=1 owner=1 sflags=0x80000000
symbol num=11 size=8 type=13
)";
  t += "member num=12 size=" + std::to_string((f.width << 16) | f.position) + " agg=11 moff=" +
       std::to_string(f.moff) + " type=" + (f.is_signed ? "7" : "8") + "\n";
  t += ".stream 3\nentry sym=1\nparam sym=3\n";
  t += a.text;
  t += s.text;
  t += "var sym=2\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  t += "entry sym=20\nparam sym=21\nvar sym=21\nsetresult type=2 size=4\nret\nfuncstart sym=20\n";
  return t;
}

uint32_t field_value(const std::vector<uint8_t>& bytes, const field_case& f) {
  uint64_t bits = 0;
  for (int i = 0; i < 5; ++i) bits |= static_cast<uint64_t>(bytes[static_cast<size_t>(f.moff + i)]) << (8 * i);
  uint32_t v = static_cast<uint32_t>((bits >> f.position) & ((uint64_t{1} << f.width) - 1));
  if (f.is_signed && (v >> (f.width - 1)) != 0) v |= ~static_cast<uint32_t>((uint64_t{1} << f.width) - 1);
  return v;
}

TEST(SharedBitFieldRead, EveryConsumerSeesTheFieldValue) {
  const std::vector<std::vector<uint8_t>> kPatterns = {
      {0xF5, 0x9C, 0x3E, 0xA7, 0x81, 0xD2, 0x6B, 0xFF},
      {0x0A, 0x63, 0xC1, 0x58, 0x7E, 0x2D, 0x94, 0x00},
  };
  for (const field_case& f : kFields)
    for (const address_case& a : kAddresses)
      for (const shape_case& s : kShapes)
        for (int level : {0, 2}) {
          std::string where = std::string(a.name) + ", " + s.name + ", field at byte " + std::to_string(f.moff) +
                              " bit " + std::to_string(f.position) + " width " + std::to_string(f.width) +
                              (f.is_signed ? " signed" : " unsigned") + ", level " + std::to_string(level);
          rig::compile_setup setup;
          setup.level = level;
          rig::compiled_unit unit = rig::compile(unit_text(f, a, s), setup);
          ASSERT_TRUE(unit.ok) << where << ": " << unit.error;
          rig::emulator m;
          rig::load(m, unit);
          for (const std::vector<uint8_t>& bytes : kPatterns) {
            m.write(unit.statics.at("bf"), bytes);
            m.write(unit.statics.at("h"), std::vector<uint8_t>{0x11, 0x22});
            rig::call_result r = rig::call(m, unit, "f", {unit.statics.at("bf")});
            ASSERT_TRUE(r.ok) << where << ": " << r.error;
            uint32_t want = field_value(bytes, f);
            EXPECT_EQ(r.regs.eax, want) << where << "\n" << unit.listing;
            std::vector<uint8_t> h = m.read(unit.statics.at("h"), 2);
            EXPECT_EQ(static_cast<uint32_t>(h[0] | (h[1] << 8)), want & 0xFFFF) << where << "\n" << unit.listing;
          }
        }
}

}  // namespace
