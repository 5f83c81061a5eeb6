// Relations written as IL text, compiled by KQ's compile loop and called in
// the rig: the 0/1 value and the jump-if-false and jump-if-true forms of
// every relation, signed and unsigned, over boundary values, checked
// against the host's own comparison of the same numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testrig/compile_run.h"

namespace {

// The index into this array is the relation code that host_relation switches on (0 is eq, 5 is
// ne). It also names the result statics vREL, fREL and tREL.
const char* const kRelations[6] = {"eq", "ge", "gt", "le", "lt", "ne"};

// The host's answer: left REL right, both read as `size`-byte numbers.
bool host_relation(int rel, uint32_t left, uint32_t right, int size, bool is_signed) {
  // For example, at size 1 with left 0xFF and right 0x01: signed, the mask is 0xFF and the top bit
  // is set, so left becomes -1 and lt is true. Unsigned, the test is 255 < 1, which is false.
  int bits = 8 * size;
  uint64_t mask = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
  int64_t l, r;
  if (is_signed) {
    auto extend = [&](uint32_t v) {
      uint64_t x = v & mask;
      // When the operand's top bit is set, every bit above the mask is set too, which sign-extends
      // the value to 64 bits.
      if (x >> (bits - 1)) x |= ~mask;
      return static_cast<int64_t>(x);
    };
    l = extend(left);
    r = extend(right);
  } else {
    l = static_cast<int64_t>(left & mask);
    r = static_cast<int64_t>(right & mask);
  }
  // The default case covers code 5 (ne) and any other code.
  switch (rel) {
    case 0: return l == r;
    case 1: return l >= r;
    case 2: return l > r;
    case 3: return l <= r;
    case 4: return l < r;
    default: return l != r;
  }
}

std::vector<uint32_t> boundary_values(int size) {
  std::vector<uint32_t> v = {0, 1, 0xFFFFFFFFu, 2, 0x7F, 0x80, 0xFF, 0x8000, 0x7FFF, 0xFFFF};
  if (size == 4) {
    v.push_back(0x7FFFFFFFu);
    v.push_back(0x80000000u);
    v.push_back(0x12345678u);
  }
  if (size == 2) v.push_back(0x1234);
  // Every value is cut to the operand size and duplicates are kept. At size 1, 0xFFFFFFFF, 0xFF
  // and 0xFFFF all become 0xFF and 0x8000 becomes 0, so some pairs run more than once.
  for (uint32_t& x : v) x &= size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return v;
}

// Operand forms of the IL text: a static in memory, a register (the
// static plus a run-time zero), a constant.
enum form { MEM, REG, CONST };

// The builder collects the text of every function in one unit. next_label is shared across
// functions, which keeps labels unique within the unit. Function numbers start at 100, above the
// data symbols 1 to 3 and 10 to 27.
struct il_builder {
  int size;
  int type;
  std::string text;
  int next_label = 1;
  int next_symbol = 100;

  std::string typed() const { return " type=" + std::to_string(type) + " size=" + std::to_string(size); }
  std::string operand(form f, const char* name_sym, uint32_t k) const {
    switch (f) {
      case MEM: return std::string("var sym=") + name_sym + "\n";
      // Symbol 3 is z, which the call loop writes as 0 before every call.
      case REG: return std::string("var sym=") + name_sym + "\nvar sym=3\nadd" + typed() + "\n";
      // The constant is printed as a signed 32-bit number: 0xFFFFFFFF becomes -1 and 0x80000000
      // becomes -2147483648.
      default: return "const value=" + std::to_string(static_cast<int32_t>(k)) + typed() + "\n";
    }
  }
  // One function: each relation of left and right stored as a value, and
  // its truth as seen by a jump if false and by a jump if true.
  void function(const std::string& name, form lf, form rf, uint32_t k) {
    int fn = next_symbol++;
    text += ".stream 1\nsymbol num=" + std::to_string(fn) + " type=14 sc=9 name=\"" + name + "\"\n";
    text += "linkage sym=" + std::to_string(fn) + " typerec=1 linkage=4 frames=1\n.stream 3\n";
    text += "entry sym=" + std::to_string(fn) + "\n";
    // The left operand always reads a (symbol 1) and the right reads b (symbol 2). The operand
    // text is emitted again for each form, because every relation consumes its operands.
    std::string l = operand(lf, "1", k), r = operand(rf, "2", k);
    for (int rel = 0; rel < 6; ++rel) {
      // Slot 10+3*rel receives the value, 11+3*rel the jump-if-false result and 12+3*rel the
      // jump-if-true result. For lt (rel 4) these are 22, 23 and 24, which unit() names vlt, flt
      // and tlt.
      std::string base = std::to_string(10 + 3 * rel);
      text += l + r + kRelations[rel] + typed() + "\nstore sym=" + base + "\n";
      int skip = next_label++;
      // The slot is preset to 0. When the relation is false, jz jumps past the store of 1, so the
      // slot ends as 1 only when the relation holds.
      text += "const value=0 type=5 size=4\nstore sym=" + std::to_string(11 + 3 * rel) + "\n";
      text += l + r + kRelations[rel] + typed() + "\njz label=" + std::to_string(skip) + "\n";
      text += "const value=1 type=5 size=4\nstore sym=" + std::to_string(11 + 3 * rel) + "\n";
      text += "label label=" + std::to_string(skip) + "\n";
      int over = next_label++;
      // The slot is preset to 1. When the relation is true, jnz jumps over the store of 0.
      text += "const value=1 type=5 size=4\nstore sym=" + std::to_string(12 + 3 * rel) + "\n";
      text += l + r + kRelations[rel] + typed() + "\njnz label=" + std::to_string(over) + "\n";
      text += "const value=0 type=5 size=4\nstore sym=" + std::to_string(12 + 3 * rel) + "\n";
      text += "label label=" + std::to_string(over) + "\n";
    }
    text += "ret\nfuncstart sym=" + std::to_string(fn) + "\n";
  }
  std::string unit() const {
    std::string head = ".stream 1\ntyperec num=1 type=5 w2=4\n";
    head += "symbol num=1 size=" + std::to_string(size) + " type=" + std::to_string(type) +
            " sc=4 sflags=0x80000000 name=\"a\"\n";
    head += "symbol num=2 size=" + std::to_string(size) + " type=" + std::to_string(type) +
            " sc=4 sflags=0x80000000 name=\"b\"\n";
    head += "symbol num=3 size=" + std::to_string(size) + " type=" + std::to_string(type) +
            " sc=4 sflags=0x80000000 name=\"z\"\n";
    // There are eighteen 4-byte result statics, three per relation, named by "vft"[j] followed by
    // the relation name.
    for (int rel = 0; rel < 6; ++rel)
      for (int j = 0; j < 3; ++j)
        head += "symbol num=" + std::to_string(10 + 3 * rel + j) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"" +
                "vft"[j] + std::string(kRelations[rel]) + "\"\n";
    return head + text;
  }
};

// Writes the first `size` bytes of v in host memory order, which are its low bytes on a
// little-endian host.
void write_value(rig::emulator& m, uint32_t at, uint32_t v, int size) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  m.write(at, b, static_cast<size_t>(size));
}

struct relation_case {
  int size;
  int type;
};

class Relations : public ::testing::TestWithParam<relation_case> {};

TEST_P(Relations, ValuesAndBranchesAgreeWithTheHost) {
  const relation_case c = GetParam();
  bool is_signed = c.type == 5;
  // The aggregate initialiser leaves next_label and next_symbol at their defaults.
  il_builder b{c.size, c.type, {}};
  std::vector<uint32_t> values = boundary_values(c.size);
  struct fn {
    std::string name;
    form lf, rf;
    uint32_t k;
  };
  std::vector<fn> fns;
  // There are four memory and register pairings, in which k is unused.
  for (form lf : {MEM, REG})
    for (form rf : {MEM, REG}) fns.push_back({"f" + std::to_string(fns.size()), lf, rf, 0});
  // Each value becomes a constant on both sides, against MEM and REG: four functions per value. At
  // size 4 that is 13 values, so 52 functions plus the 4 above.
  for (uint32_t k : values) {
    for (form other : {MEM, REG}) {
      fns.push_back({"f" + std::to_string(fns.size()), CONST, other, k});
      fns.push_back({"f" + std::to_string(fns.size()), other, CONST, k});
    }
  }
  // All functions are compiled as one unit, once per parameter.
  for (const fn& f : fns) b.function(f.name, f.lf, f.rf, f.k);
  std::string text = b.unit();
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error;
  rig::emulator m;
  rig::load(m, unit);
  for (const fn& f : fns) {
    // A constant side runs only with its own k, because that value is fixed in the code. The
    // static on that side is still written, but nothing reads it.
    std::vector<uint32_t> lefts = f.lf == CONST ? std::vector<uint32_t>{f.k} : values;
    std::vector<uint32_t> rights = f.rf == CONST ? std::vector<uint32_t>{f.k} : values;
    for (uint32_t l : lefts) {
      for (uint32_t r : rights) {
        write_value(m, unit.statics.at("a"), l, c.size);
        write_value(m, unit.statics.at("b"), r, c.size);
        // z is reset before each call so that a REG operand equals its static.
        write_value(m, unit.statics.at("z"), 0, c.size);
        rig::call_result res = rig::call(m, unit, f.name, {});
        ASSERT_TRUE(res.ok) << res.error << "\n" << unit.function(f.name)->listing;
        for (int rel = 0; rel < 6; ++rel) {
          uint32_t want = host_relation(rel, l, r, c.size, is_signed) ? 1 : 0;
          std::string what = std::string(kRelations[rel]) + " left 0x" + std::to_string(l) + " right 0x" +
                             std::to_string(r) + " forms " + std::to_string(f.lf) + "/" + std::to_string(f.rf);
          EXPECT_EQ(m.read32(unit.statics.at(std::string("v") + kRelations[rel])), want)
              << "value of " << what << "\n" << unit.function(f.name)->listing;
          EXPECT_EQ(m.read32(unit.statics.at(std::string("f") + kRelations[rel])), want) << "jump if false, " << what;
          EXPECT_EQ(m.read32(unit.statics.at(std::string("t") + kRelations[rel])), want) << "jump if true, " << what;
          // HasFailure reports any failure in this test so far, so the loop stops at the first
          // wrong relation.
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// Six parameters: sizes 1, 2 and 4, each with type 5, which is read as signed, and type 6, read as
// unsigned.
INSTANTIATE_TEST_SUITE_P(SizesAndSigns, Relations,
                         ::testing::Values(relation_case{1, 5}, relation_case{1, 6}, relation_case{2, 5},
                                           relation_case{2, 6}, relation_case{4, 5}, relation_case{4, 6}),
                         [](const ::testing::TestParamInfo<relation_case>& i) {
                           // The suffixes come out as, for example, signed1 or unsigned4.
                           return std::string(i.param.type == 5 ? "signed" : "unsigned") +
                                  std::to_string(i.param.size);
                         });

}  // namespace
