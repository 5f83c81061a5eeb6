// Integer operators and addressing in shapes that the plain cases do not
// reach, written as IL text (or as IL nodes where the text cannot), compiled
// by KQ's compile loop and run in the rig against the host's arithmetic:
// the carry fold over relations of every width, shifts by counts of every
// width and value, subscripts of zero-size elements, local array elements
// reached through two indexes, checked subscripts of computed indexes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "il_program.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

// Order of two values of `size` bytes as the compare code orders them:
// values of up to 4 bytes as unsigned numbers (a 3-byte one as byte 2 above
// the low word); wider aggregates piece by piece from the lowest address
// (dwords, then a word, then a byte), the first piece that differs deciding.
int order_of(int type, const std::vector<uint8_t>& l, const std::vector<uint8_t>& r) {
  auto number = [](const std::vector<uint8_t>& v, size_t at, size_t bytes) {
    uint64_t x = 0;
    for (size_t i = 0; i < bytes; ++i) x |= static_cast<uint64_t>(v[at + i]) << (8 * i);
    return x;
  };
  size_t size = l.size();
  if (type != 13 || size <= 4) {
    uint64_t a = number(l, 0, size), b = number(r, 0, size);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  size_t at = 0;
  for (size_t piece : {4, 2, 1}) {
    while (size - at >= piece) {
      uint64_t a = number(l, at, piece), b = number(r, at, piece);
      if (a != b) return a < b ? -1 : 1;
      at += piece;
      if (piece != 4) break;
    }
  }
  return 0;
}

// n + (a REL b) with n unsigned: the relation's carry is added by ADC or
// SBB only where one CMP decides it (unsigned values of 1, 2 or 4 bytes);
// wider and 3-byte values, integers and aggregates, go through the compare
// code and still add their relation.
TEST(IntOps, ARelationAddedToAnUnsignedValueCountsForEveryWidth) {
  const char* rels[] = {"ge", "gt", "le", "lt"};
  struct width {
    int type, size;
    bool folds;  // one CMP and ADC/SBB
  };
  const width widths[] = {{6, 1, true},   {6, 2, true},   {6, 4, true},   {13, 4, true}, {6, 3, false},
                          {13, 3, false}, {13, 5, false}, {13, 8, false}, {13, 12, false}};
  std::mt19937 rng(71);
  for (const width& w : widths) {
    SCOPED_TRACE("type " + n(w.type) + " size " + n(w.size));
    ilprog::program p;
    p.add_static("a", w.size, w.type);
    p.add_static("b", w.size, w.type);
    p.add_static("n", 4, 6);
    for (const char* rel : rels) {
      p.add_static(std::string("r") + rel, 4, 6);
      p << "var " + p.s("a") << "var " + p.s("b") << std::string(rel) + " type=5 size=4"
        << "conv type=6 size=4"
        << "var " + p.s("n") << "add type=6 size=4"
        << "store " + p.s(std::string("r") + rel);
    }
    rig::compiled_unit unit = rig::compile(p.text());
    ASSERT_TRUE(unit.ok) << unit.error;
    const std::string& listing = unit.function("f")->listing;
    // Folded, the carry goes straight into n: no ADD of the relation's value.
    EXPECT_EQ(listing.find("add ") == std::string::npos, w.folds) << listing;
    for (int trial = 0; trial < 24; ++trial) {
      std::vector<uint8_t> a(static_cast<size_t>(w.size)), b;
      for (uint8_t& x : a) x = static_cast<uint8_t>(rng());
      b = a;
      // Mostly values that differ in one byte only, so that each piece in
      // turn decides; some equal and some wholly different pairs.
      if (trial % 8 == 7) {
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
      } else if (trial % 8 != 6) {
        b[static_cast<size_t>(trial) % b.size()] = static_cast<uint8_t>(rng());
      }
      ilprog::machine m(unit);
      m.emu().write(unit.statics.at("a"), a.data(), a.size());
      m.emu().write(unit.statics.at("b"), b.data(), b.size());
      // The byte after a 3-byte value belongs to neither: it must not count.
      if (w.size == 3) {
        for (const auto& [name, at] : unit.statics)
          ASSERT_TRUE(at != unit.statics.at("a") + 3 && at != unit.statics.at("b") + 3) << name;
        uint8_t pad[2] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        m.emu().write(unit.statics.at("a") + 3, &pad[0], 1);
        m.emu().write(unit.statics.at("b") + 3, &pad[1], 1);
      }
      m.set("n", 100, 4);
      rig::call_result r = m.call();
      ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
      int order = order_of(w.type, a, b);
      const bool holds[] = {order >= 0, order > 0, order <= 0, order < 0};
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(m.get(std::string("r") + rels[k], 4), holds[k] ? 101u : 100u)
            << "a " << rels[k] << " b, trial " << trial << "\n"
            << listing;
    }
  }
}

// x << c, x >> c (logical) and x >> c (arithmetic) for counts of every
// width and signedness and of every byte value. With option slot 113 off a
// count above 31 has a defined result (0, or the sign for the arithmetic
// shift), judged on the count as the int it widens to; with slot 113 on the
// count is masked to 5 bits as the processor does. A narrow count's
// conversion is skipped for SHL and SHR, and the value must not change.
TEST(IntOps, ShiftsByCountsOfEveryWidthAndValue) {
  struct count_kind {
    const char* name;
    int type, size;
    bool converted;  // widened to int by a conversion, else shifting by the narrow value itself
  };
  const count_kind kinds[] = {{"uc", 6, 1, true},  {"sc", 5, 1, true},  {"us", 6, 2, true},
                              {"ss", 5, 2, true},  {"si", 5, 4, false}, {"ui", 6, 4, false},
                              {"ucn", 6, 1, false}, {"scn", 5, 1, false}, {"usn", 6, 2, false}};
  const char* ops[] = {"shl", "shr", "sar"};
  std::vector<uint32_t> counts;
  for (uint32_t c = 0; c < 256; c += 1 + c / 16) counts.push_back(c);
  for (uint32_t c : {255u, 256u, 1000u, 32767u, 32768u, 65535u, 65536u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFE0u,
                     0xFFFFFFFFu})
    counts.push_back(c);
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "slot 113 on" : "slot 113 off");
    ilprog::program p;
    p.add_static("x", 4, 5);
    if (masked) p << "option type=113 value=1";
    for (const count_kind& k : kinds) {
      p.add_static(k.name, k.size, k.type);
      for (const char* op : ops) {
        std::string r = std::string(op) + "_" + k.name;
        p.add_static(r, 4, 5);
        p << "var " + p.s("x") << "var " + p.s(k.name);
        if (k.converted) p << "conv type=5 size=4";
        p << std::string(op) + (std::string(op) == "shr" ? " type=6" : " type=5") + " size=4"
          << "store " + p.s(r);
      }
    }
    // Constant counts: above 31 the defined result with slot 113 off,
    // masked to 5 bits with it on, as a variable count and folding give.
    const int32_t constants[] = {0, 3, 31, 32, 40, 200};
    for (int32_t c : constants)
      for (const char* op : ops) {
        std::string r = std::string(op) + "_k" + n(c);
        p.add_static(r, 4, 5);
        p << "var " + p.s("x") << "const value=" + n(c) + " type=5 size=4"
          << std::string(op) + (std::string(op) == "shr" ? " type=6" : " type=5") + " size=4"
          << "store " + p.s(r);
      }
    rig::compiled_unit unit = rig::compile(p.text());
    ASSERT_TRUE(unit.ok) << unit.error;
    const std::string& listing = unit.function("f")->listing;
    auto shifted = [](uint32_t x, int32_t c32, bool defined, uint32_t* want) {
      bool out = defined && c32 > 31;
      uint32_t s = static_cast<uint32_t>(c32) & 31;
      want[0] = out ? 0 : x << s;
      want[1] = out ? 0 : x >> s;
      want[2] = static_cast<uint32_t>(static_cast<int32_t>(x) >> (out ? 31 : s));
    };
    for (uint32_t x : {0x87654321u, 0x12345678u}) {
      ilprog::machine m(unit);
      m.set("x", x, 4);
      rig::call_result run = m.call();
      ASSERT_TRUE(run.ok) << run.error << "\n" << listing;
      for (int32_t c : constants) {
        uint32_t want[3];
        shifted(x, c, !masked, want);
        for (int o = 0; o < 3; ++o)
          EXPECT_EQ(m.get(std::string(ops[o]) + "_k" + n(c), 4), want[o])
              << std::hex << x << " " << ops[o] << " constant " << std::dec << c << "\n" << listing;
      }
    }
    for (uint32_t x : {0x87654321u, 0x12345678u}) {
      for (uint32_t c : counts) {
        ilprog::machine m(unit);
        m.set("x", x, 4);
        for (const count_kind& k : kinds) m.set(k.name, c, k.size);
        rig::call_result run = m.call();
        ASSERT_TRUE(run.ok) << run.error << "\n" << listing;
        for (const count_kind& k : kinds) {
          // The count as the int its conversion gives.
          int64_t wide = k.type == 5 ? ilprog::sext(c, k.size) : static_cast<int64_t>(c & ilprog::mask_of(k.size));
          uint32_t want[3];
          shifted(x, static_cast<int32_t>(static_cast<uint32_t>(wide)), !masked, want);
          for (int o = 0; o < 3; ++o)
            EXPECT_EQ(m.get(std::string(ops[o]) + "_" + k.name, 4), want[o])
                << std::hex << x << " " << ops[o] << " " << k.name << " " << c << "\n" << listing;
        }
      }
    }
  }
}

// A shift by a variable count evaluates first the operand that needs more
// registers: the count when its need is not smaller, else the value (whose
// register the shift then writes). Each row puts a product on one side and a
// plain variable on the other; the product is made before the variable is
// read, and the shift computes the host's value.
TEST(IntOps, AShiftByAVariableCountEvaluatesItsCostlierOperandFirst) {
  const char* const kOps[] = {"shl", "shr", "sar"};
  for (bool costly_value : {true, false}) {
    for (const char* op : kOps) {
      SCOPED_TRACE(std::string(op) +
                   (costly_value ? ": a product shifted by a variable" : ": a variable shifted by a product"));
      ilprog::program p;
      for (const char* v : {"a", "b", "c", "d", "e"}) p.add_static(v, 4, 5);
      p.add_static("r", 4, 5);
      const std::string product = "var " + p.s("a") + "\nvar " + p.s("b") + "\nadd type=5 size=4\nvar " + p.s("c") +
                                  "\nvar " + p.s("d") + "\nadd type=5 size=4\nmul type=5 size=4";
      const std::string plain = "var " + p.s("e");
      p << (costly_value ? product : plain) << (costly_value ? plain : product)
        << std::string(op) + (std::string(op) == "shr" ? " type=6" : " type=5") + " size=4" << "store " + p.s("r");
      rig::compiled_unit unit = rig::compile(p.text());
      ASSERT_TRUE(unit.ok) << unit.error;
      const std::string& listing = unit.function("f")->listing;
      char e_address[32];
      std::snprintf(e_address, sizeof e_address, "[0x%x]", unit.statics.at("e"));
      const size_t multiply = listing.find("imul"), read_e = listing.find(e_address);
      ASSERT_NE(multiply, std::string::npos) << listing;
      ASSERT_NE(read_e, std::string::npos) << listing;
      EXPECT_LT(multiply, read_e) << listing;
      ilprog::machine m(unit);
      const int32_t a = 3, b = 4, c = -2, d = 5, e = 2;  // the product is 21
      for (auto [name, v] : {std::pair{"a", a}, {"b", b}, {"c", c}, {"d", d}, {"e", e}})
        m.set(name, static_cast<uint32_t>(v), 4);
      rig::call_result run = m.call();
      ASSERT_TRUE(run.ok) << run.error << "\n" << listing;
      const uint32_t x = static_cast<uint32_t>(costly_value ? (a + b) * (c + d) : e);
      const uint32_t k = static_cast<uint32_t>(costly_value ? e : (a + b) * (c + d));
      const uint32_t want = std::string(op) == "shl" ? x << k
                            : std::string(op) == "shr" ? x >> k
                                                       : static_cast<uint32_t>(static_cast<int32_t>(x) >> k);
      EXPECT_EQ(m.get("r", 4), want) << listing;
    }
  }
}

// Counts that an expression computes, shifting values of 1, 2 and 4 bytes
// with slot 113 off: the range code may be left out only where the count is
// below 32 for every input. A right shift of a 32-bit value by 26 reaches 63
// (y = 0xFFFFFFFF: x >> 63 must be 0, not x >> 31); by 27 and more it stays
// below 32. An arithmetic shift by 26 or more lies in -32..31, and a negative
// count is compared as the int it is, so the check would let it through to
// the processor's masking too; the same shift of an unsigned byte brings in
// zeros and shifts the byte out whole. Masks, remainders,
// relations and narrow values converted to int stand beside them. The host
// model takes the count as an int: above 31 every bit goes out (the sign
// fills an arithmetic shift), below 0 the processor's 5 bits count.
TEST(IntOps, CountsThatExpressionsComputeKeepTheirRangeCheckUnlessBelow32) {
  struct count_expr {
    std::string name, text;
    std::function<int64_t(uint32_t y, uint8_t yb)> value;  // the count as the int the shift sees
  };
  std::vector<count_expr> counts;
  for (int k = 25; k <= 31; ++k) {
    counts.push_back({"shr" + n(k), "var sym=Y\nconst value=" + n(k) + " type=5 size=4\nshr type=6 size=4",
                      [k](uint32_t y, uint8_t) { return static_cast<int64_t>(y >> k); }});
    counts.push_back({"sar" + n(k), "var sym=Y\nconst value=" + n(k) + " type=5 size=4\nsar type=5 size=4",
                      [k](uint32_t y, uint8_t) { return static_cast<int64_t>(static_cast<int32_t>(y) >> k); }});
  }
  for (int k : {26, 31}) {
    // A byte shifted right, the count once its conversion to int is skipped.
    counts.push_back({"bshr" + n(k),
                      "var sym=B\nconst value=" + n(k) + " type=5 size=4\nshr type=6 size=1\nconv type=5 size=4",
                      [](uint32_t, uint8_t) { return int64_t{0}; }});
    counts.push_back({"bsar" + n(k),
                      "var sym=B\nconst value=" + n(k) + " type=5 size=4\nsar type=5 size=1\nconv type=5 size=4",
                      [](uint32_t, uint8_t b) { return int64_t{b & 0x80 ? -1 : 0}; }});
    counts.push_back({"busar" + n(k),
                      "var sym=B\nconst value=" + n(k) + " type=5 size=4\nsar type=6 size=1\nconv type=5 size=4",
                      [](uint32_t, uint8_t) { return int64_t{0}; }});
  }
  for (int m : {15, 31, 32, 63})
    counts.push_back({"and" + n(m), "var sym=Y\nconst value=" + n(m) + " type=5 size=4\nand type=5 size=4",
                      [m](uint32_t y, uint8_t) { return static_cast<int64_t>(static_cast<int32_t>(y) & m); }});
  for (int m : {31, 32, 33}) {
    counts.push_back({"urem" + n(m), "var sym=Y\nconst value=" + n(m) + " type=6 size=4\nrem type=6 size=4",
                      [m](uint32_t y, uint8_t) { return static_cast<int64_t>(y % static_cast<uint32_t>(m)); }});
    counts.push_back({"srem" + n(m), "var sym=Y\nconst value=" + n(m) + " type=5 size=4\nrem type=5 size=4",
                      [m](uint32_t y, uint8_t) { return static_cast<int64_t>(static_cast<int32_t>(y) % m); }});
  }
  counts.push_back({"ub", "var sym=B\nconv type=5 size=4", [](uint32_t, uint8_t b) { return int64_t{b}; }});
  counts.push_back({"sb", "var sym=SB\nconv type=5 size=4",
                    [](uint32_t, uint8_t b) { return int64_t{static_cast<int8_t>(b)}; }});
  counts.push_back({"uw", "var sym=Y\nconv type=6 size=2\nconv type=5 size=4",
                    [](uint32_t y, uint8_t) { return static_cast<int64_t>(y & 0xFFFF); }});
  counts.push_back({"ubshr26", "var sym=Y\nconst value=26 type=5 size=4\nshr type=6 size=4\nconv type=6 size=1\nconv type=5 size=4",
                    [](uint32_t y, uint8_t) { return static_cast<int64_t>((y >> 26) & 0xFF); }});
  counts.push_back({"lt", "var sym=Y\nconst value=1000 type=5 size=4\nlt type=5 size=4",
                    [](uint32_t y, uint8_t) { return int64_t{static_cast<int32_t>(y) < 1000 ? 1 : 0}; }});
  struct shift_kind {
    const char* op;
    int type;
  };
  const shift_kind shifts[] = {{"shl", 5}, {"shr", 6}, {"sar", 5}};
  const int sizes[] = {4, 2, 1};
  ilprog::program p;
  p.add_static("y", 4, 6);
  p.add_static("b", 1, 6);
  p.add_static("sb", 1, 5);
  for (int size : sizes) p.add_static("x" + n(size), size, 5);
  auto with_statics = [&](std::string t) {
    for (auto [from, to] : {std::pair{"sym=Y", "y"}, {"sym=B", "b"}, {"sym=SB", "sb"}})
      for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + 1))
        t.replace(at, std::strlen(from), p.s(to));
    return t;
  };
  for (const count_expr& c : counts)
    for (const shift_kind& sh : shifts)
      for (int size : sizes) {
        std::string r = std::string(sh.op) + n(size) + "_" + c.name;
        p.add_static(r, size, sh.type);
        p << "var " + p.s("x" + n(size)) << with_statics(c.text)
          << std::string(sh.op) + " type=" + n(sh.type) + " size=" + n(size) << "store " + p.s(r);
      }
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error;
  const std::string& listing = unit.function("f")->listing;
  auto model = [](const char* op, int size, uint32_t x, int64_t count) -> uint32_t {
    const uint32_t mask = ilprog::mask_of(size);
    const int64_t sx = ilprog::sext(x, size);
    const int32_t c = static_cast<int32_t>(count);
    if (c > 31) return std::strcmp(op, "sar") == 0 && sx < 0 ? mask : 0;
    const int s = c & 31;
    if (std::strcmp(op, "shl") == 0) return (x << s) & mask;
    if (std::strcmp(op, "shr") == 0) return (x & mask) >> s;
    return static_cast<uint32_t>(sx >> s) & mask;
  };
  for (uint32_t y : {0xFFFFFFFFu, 0x84000000u, 0xFC000000u, 0x80000000u, 0x7FFFFFFFu, 0x08000000u, 0x04000000u,
                     0x12345678u, 0u}) {
    for (uint32_t x : {0x87654321u, 0x12345678u}) {
      const uint8_t yb = static_cast<uint8_t>(y >> 24);
      ilprog::machine m(unit);
      m.set("y", y, 4);
      m.set("b", yb, 1);
      m.set("sb", yb, 1);
      for (int size : sizes) m.set("x" + n(size), x, size);
      rig::call_result run = m.call();
      ASSERT_TRUE(run.ok) << run.error << "\n" << listing;
      for (const count_expr& c : counts)
        for (const shift_kind& sh : shifts)
          for (int size : sizes) {
            const int64_t count = c.value(y, yb);
            EXPECT_EQ(m.get(std::string(sh.op) + n(size) + "_" + c.name, size),
                      model(sh.op, size, x & ilprog::mask_of(size), count))
                << std::hex << "x 0x" << x << ", y 0x" << y << std::dec << ": " << sh.op << " of " << size
                << " bytes by " << c.name << " = " << count;
          }
    }
  }
}

// a[k] with elements of no size is a itself whatever k is: an index that
// the optimizer leaves in the subscript (a sum, a value read through a
// pointer, or a checked subscript, which it must not fold) is still
// multiplied, by 0.
TEST(IntOps, ASubscriptOfZeroSizeElementsIsTheArrayItself) {
  struct index_form {
    const char* what;
    std::string il;      // the index
    std::string marks;   // on the subscript
  };
  ilprog::program p;
  p.add_static("a", 16, 13);
  p.add_static("i", 4, 5);
  p.add_static("j", 4, 5);
  p.add_static("ip", 4, 4);
  const index_form forms[] = {
      {"i + j", "var " + p.s("i") + "\nvar " + p.s("j") + "\nadd type=5 size=4", ""},
      {"*ip", "var " + p.s("ip") + "\nload typerec=1", ""},
      {"i, checked against 2000", "var " + p.s("i"), " class=10 offset=1 aux=2000"},
  };
  int k = 0;
  for (const index_form& f : forms) {
    std::string at = "at" + n(k), v = "v" + n(k);
    p.add_static(at, 4, 4);
    p.add_static(v, 4, 5);
    std::string sub = "addrconst " + p.s("a") + "\n" + f.il + "\nsubscript value=0 size=4" +
                      (f.marks.empty() ? " type=4" : f.marks);
    p << sub << "store " + p.s(at) << sub << "load typerec=1 offset=4"
      << "store " + p.s(v);
    ++k;
  }
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error;
  const std::string& listing = unit.function("f")->listing;
  for (int32_t i : {0, 1, 3, 1000}) {
    ilprog::machine m(unit);
    m.set("i", static_cast<uint32_t>(i), 4);
    m.set("j", 5, 4);
    m.set("ip", unit.statics.at("i"), 4);
    m.set("a", 0x11111111, 4);
    m.emu().write32(unit.statics.at("a") + 4, 0x22222222);
    rig::call_result r = m.call();
    ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
    for (int f = 0; f < k; ++f) {
      EXPECT_EQ(m.get("at" + n(f), 4), unit.statics.at("a")) << forms[f].what << ", i " << i << "\n" << listing;
      EXPECT_EQ(m.get("v" + n(f), 4), 0x22222222u) << forms[f].what << ", i " << i << "\n" << listing;
    }
  }
}

// Subscripts of arr (elements 1 to 8, checked against those bounds): the
// address of a shifted, masked element compared with the array's own
// address, that element read, and the element of an unmasked index b. An
// index in range runs as the interpreter says; one outside traps through
// the bound-range vector.
TEST(IntOps, CheckedSubscriptsOfComputedIndexesReadTheirElementOrTrap) {
  const std::string index = "const value=-2132106116 type=5 size=4\nvar sym=10\nconv type=6 size=1\n"
                            "const value=31 type=6 size=1\nand type=6 size=1\nconv type=5 size=4\n"
                            "shl type=5 size=4\nconst value=7 type=5 size=4\nand type=5 size=4\n"
                            "const value=1 type=5 size=4\nadd type=5 size=4\n";
  const std::string checked = "subscript class=10 value=4 offset=1 w3=1 aux=9 size=0\n";
  const std::string text = std::string(R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=20 size=32 type=13 sc=4 sflags=0x80000000 name="arr"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="ge"
symbol num=22 size=4 type=5 sc=4 sflags=0x80000000 name="x"
symbol num=23 size=4 type=5 sc=4 sflags=0x80000000 name="y"
.stream 3
entry sym=2
param sym=10
param sym=11
addrconst sym=20
addrconst sym=20
)") + index + checked + "ge type=5 size=4\nstore sym=21\naddrconst sym=20\n" + index + checked +
                           "load typerec=1\nstore sym=22\naddrconst sym=20\nvar sym=11\n" + checked +
                           "load typerec=1\nstore sym=23\nret\nfuncstart sym=2\n";
  oracle::program p;
  for (const char* name : {"arr", "ge", "x", "y"}) {
    oracle::static_var v;
    v.name = name;
    v.size = name == std::string("arr") ? 32 : 4;
    for (int i = 0; i < v.size; ++i) v.init.push_back(static_cast<uint8_t>(0x31 * i + 7));
    p.statics.push_back(v);
  }
  struct row {
    uint32_t a, b;
    bool traps;
  };
  // a picks the shift (a & 31); b is the unmasked index, in range for 1 to 8.
  const row rows[] = {{0, 1, false}, {3, 8, false}, {0x1d, 4, false}, {31, 5, false},
                      {2, 9, true},  {5, 0, true},  {7, 0xffffffffu, true}};
  for (int level : {0, 2}) {
    rig::compile_setup setup;
    setup.level = level;
    rig::compiled_unit unit = rig::compile(text, setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (const row& r : rows) {
      SCOPED_TRACE("a " + n(r.a) + ", b " + n(r.b) + ", level " + n(level));
      rig::emulator m;
      rig::load(m, unit);
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      rig::call_result got = rig::call(m, unit, "f", {r.a, r.b});
      if (r.traps) {
        EXPECT_EQ(got.error, "interrupt 5") << unit.function("f")->listing;
        continue;
      }
      oracle::entry_result want = oracle::interpret(text, p, "f", {r.a, r.b});
      ASSERT_FALSE(want.fault) << want.error;
      ASSERT_TRUE(got.ok) << got.error << "\n" << unit.function("f")->listing;
      for (const oracle::static_var& v : p.statics)
        EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), want.statics.at(v.name))
            << v.name << "\n" << unit.function("f")->listing;
    }
  }
}

// Reads of a local array's bytes through addresses computed from the frame
// base and two indexes: right values, and with option slot 122 (the stack
// not reachable through DS) every such read that is not made through EBP
// carries the SS override.
TEST(IntOps, LocalArrayElementsReachedThroughTwoIndexesAreStackAccesses) {
  const char* forms[] = {"&b[i] + j", "(&b[i])[j]", "rows[i].c[j], rows of 12"};
  for (bool stack_apart : {false, true}) {
    SCOPED_TRACE(stack_apart ? "slot 122" : "no slot 122");
    ilprog::program p;
    int b = p.add_local("b", 40, 13);
    p.add_static("i", 4, 5);
    p.add_static("j", 4, 5);
    if (stack_apart) p << "option type=122 value=1";
    for (int k = 0; k < 3; ++k) p.add_static("r" + n(k), 4, 5);
    for (int at = 0; at < 40; at += 4)
      p << "addrconst sym=" + n(b) << "const value=" + n(0x01020304 * (at / 4 + 1)) + " type=5 size=4"
        << "storeind typerec=1 offset=" + n(at);
    std::string i = "var " + p.s("i"), j = "var " + p.s("j");
    p << "addrconst sym=" + n(b) << i << "subscript value=1 type=4 size=4" << j << "addradd type=4 size=4"
      << "load typerec=1"
      << "store " + p.s("r0");
    p << "addrconst sym=" + n(b) << i << "subscript value=1 type=4 size=4" << j
      << "subscript value=1 type=4 size=4"
      << "load typerec=1"
      << "store " + p.s("r1");
    p << "addrconst sym=" + n(b) << i << "subscript value=12 type=4 size=4" << j
      << "subscript value=1 type=4 size=4"
      << "load typerec=1"
      << "store " + p.s("r2");
    rig::compiled_unit unit = rig::compile(p.text());
    ASSERT_TRUE(unit.ok) << unit.error;
    const std::string& listing = unit.function("f")->listing;
    if (stack_apart) {
      size_t at = 0;
      while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        std::string line = listing.substr(at, end - at);
        at = end + 1;
        bool computed = line.find("ptr [") != std::string::npos && line.find("ptr [0x") == std::string::npos &&
                        line.find("[ebp") == std::string::npos && line.find("[esp") == std::string::npos;
        if (computed) {
          EXPECT_NE(line.find("ss:"), std::string::npos) << line << "\n" << listing;
        }
      }
    }
    std::vector<uint8_t> image(40);
    for (int w = 0; w < 10; ++w)
      for (int q = 0; q < 4; ++q)
        image[static_cast<size_t>(4 * w + q)] = static_cast<uint8_t>((0x01020304u * static_cast<uint32_t>(w + 1)) >> (8 * q));
    auto dword_at = [&image](int o) {
      uint32_t v = 0;
      for (int q = 0; q < 4; ++q) v |= static_cast<uint32_t>(image[static_cast<size_t>(o + q)]) << (8 * q);
      return v;
    };
    for (auto [iv, jv] : std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {2, 5}, {0, 11}, {1, 1}}) {
      ilprog::machine m(unit);
      m.set("i", static_cast<uint32_t>(iv), 4);
      m.set("j", static_cast<uint32_t>(jv), 4);
      rig::call_result r = m.call();
      ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
      const int offsets[3] = {iv + jv, iv + jv, 12 * iv + jv};
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(m.get("r" + n(k), 4), dword_at(offsets[k])) << forms[k] << ", i " << iv << ", j " << jv << "\n"
                                                              << listing;
    }
  }
}

uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

// IL nodes the text form cannot build: one count node read by a left
// shift, two arithmetic right shifts and a store, so that the first SAR
// finds the count shared and already meant for ECX (the left shift asked
// for it). The copy the range code needs goes to the count's later users;
// every shift and the stored count must still be right.
class ShiftNodes : public CodegenTest {
 public:
  symbol* at(uint32_t offset) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = 7;
    s.offset = static_cast<int32_t>(rig::DATA_BASE + offset);
    s.size = 4;
    return &s;
  }
  il_node* var(symbol* s) {
    il_node* v = node(il_op::variable, 5, 4, {});
    v->sym = s;
    return v;
  }
  il_node* store(symbol* s, il_node* v) {
    il_node* st = node(il_op::store, 5, 4, {v});
    st->sym = s;
    return st;
  }
  std::deque<symbol> symbols_;
};

TEST_F(ShiftNodes, ASharedCountMeantForECXServesTheArithmeticShiftAndItsOtherUsers) {
  for (int32_t slot113 : {0, 1}) {
    SCOPED_TRACE("slot 113 = " + n(slot113));
    for (int32_t c : {0, 5, 31, 32, 40, 255, 1000, -1}) {
      SCOPED_TRACE("count " + n(c));
      next_function();
      clear_entry_state();
      options[113] = slot113;
      symbol *cs = at(0x10), *xs = at(0x14), *ys = at(0x18), *zs = at(0x1C);
      symbol *rs = at(0x20), *ra = at(0x24), *rb = at(0x28), *rc = at(0x2C);
      il_node* count = var(cs);
      std::vector<il_node*> statements = {
          store(rs, node(il_op::shift_left, 5, 4, {count, var(xs)})),
          store(ra, node(il_op::shift_right_arith, 5, 4, {count, var(ys)})),
          store(rb, node(il_op::shift_right_arith, 5, 4, {count, var(zs)})),
          store(rc, count),
      };
      il_node* last = nullptr;
      for (il_node* st : statements) {
        st->uses = st->refs = 1;
        if (last != nullptr) last->next = st;
        st->prev = last;
        last = st;
      }
      statements.front()->prev = last;
      stmt_list list{};
      list.first = statements.front();
      gen_list(&list);
      allocate_registers();
      rig::assembly code;
      ASSERT_TRUE(rig::assemble(function_first, code, static_address)) << code.error;
      std::vector<uint8_t> data(0x40, 0);
      const uint32_t x = 0x12345678, y = 0x87654321, z = 0x7654321;
      for (auto [off, v] : {std::pair<uint32_t, uint32_t>{0x10, static_cast<uint32_t>(c)}, {0x14, x}, {0x18, y}, {0x1C, z}})
        for (int q = 0; q < 4; ++q) data[off + static_cast<uint32_t>(q)] = static_cast<uint8_t>(v >> (8 * q));
      rig::run_result run = rig::run(code.code, {}, data);
      ASSERT_TRUE(run.ok) << run.error << "\n" << rig::disassemble(code.code);
      auto word = [&run](uint32_t off) {
        uint32_t v = 0;
        for (int q = 0; q < 4; ++q) v |= static_cast<uint32_t>(run.data[off + static_cast<uint32_t>(q)]) << (8 * q);
        return v;
      };
      bool out = slot113 == 0 && c > 31;
      uint32_t k = static_cast<uint32_t>(c) & 31;
      EXPECT_EQ(word(0x20), out ? 0 : x << k) << rig::disassemble(code.code);
      EXPECT_EQ(word(0x24), static_cast<uint32_t>(static_cast<int32_t>(y) >> (out ? 31 : k)))
          << rig::disassemble(code.code);
      EXPECT_EQ(word(0x28), static_cast<uint32_t>(static_cast<int32_t>(z) >> (out ? 31 : k)))
          << rig::disassemble(code.code);
      EXPECT_EQ(word(0x2C), static_cast<uint32_t>(c)) << rig::disassemble(code.code);
    }
  }
}

}  // namespace

namespace allocation_address {

// pv = (int)alloca(n) OP v; done = cnt(): the allocation's address is ESP
// itself, and the operation must leave ESP as it is (before, it was done in
// ESP and the call after it wrote through a wild stack pointer). The
// values absorb the address (and 0, or -1, mul 0), so pv is known; xor
// gives an address-dependent pv, of which only the run and cnt's count are
// checked.
TEST(IntOps, AnOperationOnADynamicAllocationsAddressLeavesTheStackPointerAlone) {
  struct row {
    const char* op;
    uint32_t v;
    bool known;
  };
  const row rows[] = {{"and", 0, true}, {"or", 0xFFFFFFFFu, true}, {"mul", 0, true}, {"xor", 0xFFFFFFFFu, false}};
  for (const row& r : rows) {
    const std::string text = std::string(R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="cnt"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="calls"
symbol num=22 size=4 type=5 sc=4 sflags=0x80000000 name="done"
symbol num=23 size=4 type=5 sc=4 sflags=0x80000000 name="v"
symbol num=28 size=4 type=5 sc=4 sflags=0x80000000 name="n"
symbol num=29 size=4 type=5 sc=4 sflags=0x80000000 name="pv"
.stream 3
entry sym=1
var sym=21
const value=1 type=5 size=4
add type=5 size=4
store sym=21
var sym=21
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
var sym=28
alloca type=4 size=4
conv type=5 size=4
var sym=23
)") + r.op + R"( type=5 size=4
store sym=29
call sym=1 count=0
store sym=22
ret
funcstart sym=2
)";
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(r.op) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.write32(unit.statics.at("calls"), 4);
      m.write32(unit.statics.at("v"), r.v);
      m.write32(unit.statics.at("n"), 16);
      rig::call_result res = rig::call(m, unit, "f", {});
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("calls")), 5u) << unit.listing;
      EXPECT_EQ(m.read32(unit.statics.at("done")), 5u) << unit.listing;
      if (r.known) {
        EXPECT_EQ(m.read32(unit.statics.at("pv")), std::string(r.op) == "or" ? 0xFFFFFFFFu : 0u) << unit.listing;
      }
    }
  }
}

}  // namespace allocation_address
