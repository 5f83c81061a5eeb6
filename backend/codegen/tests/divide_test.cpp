// Division, remainder and modulo written as IL text, compiled by KQ's
// compile loop and run in the rig: every result equals what the test's own
// host arithmetic gives for the same operands (signed and unsigned, 1, 2
// and 4 bytes; constant, memory and register divisors; paired and single).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "il_program.h"

namespace {

using ilprog::mask_of;
using ilprog::sext;

enum class op { quotient, remainder, modulo };

// The host model: C's truncating division on 64-bit values, the modulo's
// negative remainder made non-negative by the divisor's magnitude (signed
// only), truncated to the operand size.
uint32_t model(op o, int type, int size, uint32_t x, uint32_t y) {
  int64_t a, b;
  if (type == 5) {
    a = sext(x, size);
    b = sext(y, size);
  } else {
    a = x & mask_of(size);
    b = y & mask_of(size);
  }
  int64_t q = a / b, r = a % b;
  if (o == op::quotient) return static_cast<uint32_t>(q) & mask_of(size);
  if (o == op::modulo && type == 5 && r < 0) r += b < 0 ? -b : b;
  return static_cast<uint32_t>(r) & mask_of(size);
}

const char* mnemonic(op o) { return o == op::quotient ? "div" : o == op::remainder ? "rem" : "mod"; }

struct result_slot {
  std::string name;
  op o;
  bool constant;
  int32_t c;  // the constant divisor
};

// One program per type and size: x OP divisor for constant divisors (powers
// of two of both signs, 1, -1 and others), a memory divisor (y), a register
// divisor (y ^ zero, computed), and quotient and remainder pairs.
struct division_program {
  int type, size;
  ilprog::program p;
  std::vector<result_slot> slots;

  division_program(int t, int z) : type(t), size(z) {
    p.add_static("x", z, t);
    p.add_static("y", z, t);
    p.add_static("zero", z, t);
    std::string ts = " type=" + std::to_string(t) + " size=" + std::to_string(z);
    std::vector<int32_t> constants = {1, -1, 2, -2, 4, 8, -8, 16, 3, 7, -7, 10, 100, -100};
    if (z >= 2) constants.insert(constants.end(), {256, -4096, 1000, 0x4000});
    if (z == 4) constants.insert(constants.end(), {0x10000, -0x40000000, 123456, 0x40000000});
    int k = 0;
    auto slot = [&](op o, bool constant, int32_t c) {
      std::string name = "r" + std::to_string(k++);
      p.add_static(name, z, t);
      slots.push_back({name, o, constant, c});
      return name;
    };
    for (op o : {op::quotient, op::remainder, op::modulo}) {
      for (int32_t c : constants) {
        std::string r = slot(o, true, c);
        p << "var " + p.s("x") << "const value=" + std::to_string(c) + ts << std::string(mnemonic(o)) + ts
          << "store " + p.s(r);
      }
      std::string r = slot(o, false, 0);
      p << "var " + p.s("x") << "var " + p.s("y") << std::string(mnemonic(o)) + ts << "store " + p.s(r);
      r = slot(o, false, 0);
      p << "var " + p.s("x") << "var " + p.s("y") << "var " + p.s("zero") << "xor" + ts
        << std::string(mnemonic(o)) + ts << "store " + p.s(r);
    }
    // Pairs: one instruction (or one sign mask) for quotient and remainder.
    auto pair = [&](const std::string& divisor_lines, bool constant, int32_t c) {
      std::string q = slot(op::quotient, constant, c);
      std::string r = slot(op::remainder, constant, c);
      p << "var " + p.s("x") << divisor_lines << "divrem" + ts << "store " + p.s(q) << "store " + p.s(r);
    };
    pair("var " + p.s("y"), false, 0);
    pair("var " + p.s("y") + "\nvar " + p.s("zero") + "\nxor" + ts, false, 0);
    for (int32_t c : {8, -8, 1, -1, 2, 7, -16})
      pair("const value=" + std::to_string(c) + ts, true, c);
  }
};

std::vector<uint32_t> sample_values(int size) {
  uint32_t m = mask_of(size);
  uint32_t min = size == 4 ? 0x80000000u : 1u << (8 * size - 1);
  std::vector<uint32_t> v = {0, 1, 0xFFFFFFFFu, 2, 7, static_cast<uint32_t>(-7), 13, static_cast<uint32_t>(-13),
                             100, static_cast<uint32_t>(-100), 0x80, 0x8000, min, min + 1, min - 1, m - 1,
                             3, static_cast<uint32_t>(-8), 9, 0x7F, 0x12345678u, 0xDEADBEEFu, 255, 0xFF00};
  for (uint32_t& x : v) x &= m;
  return v;
}

TEST(Division, EveryFormMatchesTheHostModel) {
  for (int type : {5, 6}) {
    for (int size : {1, 2, 4}) {
      division_program prog(type, size);
      rig::compiled_unit unit = rig::compile(prog.p.text());
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << prog.p.text();
      uint32_t min = size == 4 ? 0x80000000u : 1u << (8 * size - 1);
      std::vector<uint32_t> values = sample_values(size);
      ilprog::machine m(unit);
      for (uint32_t x : values) {
        for (uint32_t y : values) {
          if ((y & mask_of(size)) == 0) continue;
          // The processor traps on the most negative value divided by -1
          // at 2 and 4 bytes.
          if (type == 5 && size >= 2 && x == min && y == mask_of(size)) continue;
          m.set("x", x, size);
          m.set("y", y, size);
          m.set("zero", 0, size);
          rig::call_result r = m.call();
          ASSERT_TRUE(r.ok) << r.error << " type " << type << " size " << size << " x " << x << " y " << y << "\n"
                            << unit.listing;
          for (const result_slot& s : prog.slots) {
            uint32_t divisor = s.constant ? static_cast<uint32_t>(s.c) : y;
            if ((divisor & mask_of(size)) == 0) continue;
            if (s.constant && type == 5 && size >= 2 && x == min && (divisor & mask_of(size)) == mask_of(size))
              continue;
            uint32_t want = model(s.o, type, size, x, divisor);
            ASSERT_EQ(m.get(s.name, size), want)
                << mnemonic(s.o) << " type " << type << " size " << size << " x 0x" << std::hex << x << " by 0x"
                << (divisor & mask_of(size)) << (s.constant ? " (constant)" : "") << " into " << s.name << "\n"
                << unit.listing;
          }
        }
      }
    }
  }
}

// The worked cases by name, one small program each.
TEST(Division, WorkedCases) {
  struct row {
    const char* what;
    op o;
    int type, size;
    int32_t x, y;
    int32_t want;
  } rows[] = {
      {"-13 % 8", op::remainder, 5, 4, -13, 8, -5},
      {"-13 % -8", op::remainder, 5, 4, -13, -8, -5},
      {"-13 / 8", op::quotient, 5, 4, -13, 8, -1},
      {"-13 / -8", op::quotient, 5, 4, -13, -8, 1},
      {"-7 mod 4", op::modulo, 5, 4, -7, 4, 1},
      {"7 mod -4", op::modulo, 5, 4, 7, -4, 3},
      {"-7 mod 4 (bytes)", op::modulo, 5, 1, -7, 4, 1},
      {"-128 / -1 (bytes)", op::quotient, 5, 1, -128, -1, -128},
      {"-128 % -1 (bytes)", op::remainder, 5, 1, -128, -1, 0},
      {"250 / 7 (unsigned bytes)", op::quotient, 6, 1, 250, 7, 35},
      {"65535 mod 10 (unsigned words)", op::modulo, 6, 2, 65535, 10, 5},
  };
  for (const row& c : rows) {
    for (bool constant : {false, true}) {
      ilprog::program p;
      p.add_static("x", c.size, c.type);
      p.add_static("y", c.size, c.type);
      p.add_static("r", c.size, c.type);
      std::string ts = " type=" + std::to_string(c.type) + " size=" + std::to_string(c.size);
      p << "var " + p.s("x") << (constant ? "const value=" + std::to_string(c.y) + ts : "var " + p.s("y"))
        << std::string(mnemonic(c.o)) + ts << "store " + p.s("r");
      rig::compiled_unit unit = rig::compile(p.text());
      ASSERT_TRUE(unit.ok) << c.what << ": " << unit.error;
      ilprog::machine m(unit);
      m.set("x", static_cast<uint32_t>(c.x), c.size);
      m.set("y", static_cast<uint32_t>(c.y), c.size);
      ASSERT_TRUE(m.call().ok) << c.what << "\n" << unit.listing;
      EXPECT_EQ(m.get("r", c.size), static_cast<uint32_t>(c.want) & mask_of(c.size))
          << c.what << (constant ? " (constant)" : "") << "\n" << unit.listing;
    }
  }
}

}  // namespace

namespace {

// Nodes whose type or size has no integer result here: address types
// divide and subtract as unsigned values; anything else, an absolute value
// of an odd size and a case kind outside 1-3 end the run with message 6.
TEST(Division, TypesAndSizesWithoutAnIntegerResult) {
  struct row {
    const char* what;
    const char* lines;  // x and y are 4-byte statics, r the result
    int message;        // 0: compiles and r = want
    uint32_t want;
  } rows[] = {
      {"division of data addresses: unsigned", "var sym=2\nvar sym=3\ndiv type=4 size=4\nstore sym=4", 0,
       0xF0000000u / 3u},
      {"remainder of type 1: unsigned", "var sym=2\nvar sym=3\nrem type=1 size=4\nstore sym=4", 0, 0xF0000000u % 3u},
      {"subtraction of code addresses", "var sym=2\nvar sym=3\nsub type=2 size=4\nstore sym=4", 0, 0xF0000000u - 3u},
      {"division of an aggregate type", "var sym=2\nvar sym=3\ndiv type=13 size=4\nstore sym=4", 6, 0},
      {"subtraction of a 16:16 pointer", "var sym=2\nvar sym=3\nsub type=22 size=4\nstore sym=4", 6, 0},
      {"division of 3 bytes", "var sym=2\nvar sym=3\ndiv type=5 size=3\nstore sym=4", 6, 0},
      {"absolute value of 3 bytes", "var sym=2\nabs type=5 size=3\nstore sym=4", 6, 0},
      {"case kind 4", "var sym=2\nswitch\ncase type=4 value=1\nendswitch", 6, 0},
      {"case kind 0", "var sym=2\nswitch\ncase type=0 value=1\nendswitch", 6, 0},
      {"a leave outside a switch", "leave class=1", 6, 0},
      {"an end without a switch", "endswitch", 6, 0},
  };
  for (const row& c : rows) {
    ilprog::program p;
    p.add_static("x", 4, 6);
    p.add_static("y", 4, 6);
    p.add_static("r", 4, 6);
    p << c.lines;
    rig::compiled_unit unit = rig::compile(p.text());
    if (c.message != 0) {
      EXPECT_FALSE(unit.ok) << c.what << "\n" << unit.listing;
      EXPECT_EQ(unit.message, c.message) << c.what << ": " << unit.error;
      continue;
    }
    ASSERT_TRUE(unit.ok) << c.what << ": " << unit.error;
    ilprog::machine m(unit);
    m.set("x", 0xF0000000u, 4);
    m.set("y", 3, 4);
    ASSERT_TRUE(m.call().ok) << c.what << "\n" << unit.listing;
    EXPECT_EQ(m.get("r", 4), c.want) << c.what << "\n" << unit.listing;
  }
}

}  // namespace
