// Comparisons of two constants fold to 0 or 1 typed as the comparison's
// own int value, whatever the constants' sizes and types (signed and
// unsigned bytes and words, addresses), and so do comparisons of two
// addresses in one object (&s[0] < &s[1]): each folded value is stored,
// added to an int, passed to a function and returned, compiled by KQ and
// run in the rig against the host's comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

struct operand {
  int type, size;
  int32_t value;
};

int64_t host_value(const operand& o) {
  if (o.size == 4) return o.type == 5 ? static_cast<int64_t>(o.value) : static_cast<int64_t>(static_cast<uint32_t>(o.value));
  uint32_t mask = (1u << (8 * o.size)) - 1;
  uint32_t v = static_cast<uint32_t>(o.value) & mask;
  if (o.type != 5) return v;
  uint32_t sign = 1u << (8 * o.size - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

bool host_compare(const std::string& op, int64_t a, int64_t b) {
  if (op == "lt") return a < b;
  if (op == "gt") return a > b;
  if (op == "le") return a <= b;
  if (op == "ge") return a >= b;
  if (op == "eq") return a == b;
  return a != b;
}

TEST(FoldedCompare, AFoldedComparisonIsAnIntOfZeroOrOne) {
  const std::pair<operand, operand> pairs[] = {
      {{6, 1, 200}, {6, 1, 100}}, {{5, 1, -3}, {5, 1, 2}},  {{5, 2, -300}, {5, 2, 7}},
      {{6, 2, 65535}, {6, 2, 1}}, {{4, 4, 8}, {4, 4, 8}},   {{4, 4, 16}, {4, 4, 8}},
      {{5, 4, -1}, {5, 4, 1}},    {{6, 4, -1}, {6, 4, 1}},
  };
  // Offsets into the static array s (symbol 6): &s + left against &s + right.
  const std::pair<int32_t, int32_t> address_pairs[] = {{0, 4}, {4, 0}, {8, 8}, {-4, 12}};
  struct compared {
    std::string left, right;
    int64_t a, b;
  };
  std::vector<compared> operands;
  for (const auto& [a, b] : pairs) {
    auto text = [](const operand& o) {
      return "const value=" + std::to_string(o.value) + " type=" + std::to_string(o.type) +
             " size=" + std::to_string(o.size) + "\n";
    };
    operands.push_back({text(a), text(b), host_value(a), host_value(b)});
  }
  for (const auto& [a, b] : address_pairs)
    operands.push_back({"addrconst class=13 sym=6 offset=" + std::to_string(a) + "\n",
                        "addrconst class=13 sym=6 offset=" + std::to_string(b) + "\n", a, b});
  const char* ops[] = {"lt", "gt", "le", "ge", "eq", "ne"};
  std::ostringstream decls, body;
  std::vector<int32_t> want;
  int n = 20;
  for (const compared& c : operands) {
    for (const char* op : ops) {
      int32_t v = host_compare(op, c.a, c.b) ? 1 : 0;
      std::string cmp = c.left + c.right + op + "\n";
      // r = cmp; s = cmp + k; t = g(cmp); u = cmp << 4; v = m < cmp with
      // m = -5 (a signed comparison whatever the constants compared)
      for (int form = 0; form < 5; ++form) {
        decls << "symbol num=" << n << " size=4 type=5 sc=4 sflags=0x80000000 name=\"r" << n << "\"\n";
        switch (form) {
          case 0: body << cmp << "store sym=" << n << "\n"; want.push_back(v); break;
          case 1: body << cmp << "var sym=3\nadd type=5 size=4\nstore sym=" << n << "\n"; want.push_back(v + 1000); break;
          case 2: body << cmp << "call sym=2 count=1\nstore sym=" << n << "\n"; want.push_back(v * 10 + 1); break;
          case 3:
            body << cmp << "const value=4 type=5 size=4\nshl type=5 size=4\nstore sym=" << n << "\n";
            want.push_back(v << 4);
            break;
          default: body << "var sym=5\n" << cmp << "lt\nstore sym=" << n << "\n"; want.push_back(1);
        }
        ++n;
      }
    }
  }
  std::string text = ".stream 1\ntyperec num=1 type=5 w2=4\n"
                     "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
                     "symbol num=2 type=14 sc=9 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
                     "symbol num=3 size=4 type=5 sc=4 sflags=0x80000000 name=\"k\"\n"
                     "symbol num=4 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"x\"\n"
                     "symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name=\"m\"\n"
                     "symbol num=6 size=16 type=13 sc=4 sflags=0x80000000 name=\"s\"\n" +
                     decls.str() +
                     ".stream 3\nentry sym=2\nparam sym=4\nvar sym=4\nconst value=10 type=5 size=4\nmul type=5 size=4\n"
                     "const value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=2\n"
                     "entry sym=1\n" +
                     body.str() + "ret\nfuncstart sym=1\n";
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error;
  rig::emulator m;
  rig::load(m, unit);
  m.write32(unit.statics.at("k"), 1000);
  m.write32(unit.statics.at("m"), static_cast<uint32_t>(-5));
  for (int i = 20; i < n; ++i) m.write32(unit.statics.at("r" + std::to_string(i)), 0xAAAAAAAAu);
  rig::call_result r = rig::call(m, unit, "f", {});
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  for (int i = 20; i < n; ++i)
    EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("r" + std::to_string(i)))), want[static_cast<size_t>(i - 20)])
        << "operands " << (i - 20) / 30 << " op " << ops[(i - 20) / 5 % 6] << " form " << (i - 20) % 5 << "\n"
        << unit.listing;
}

}  // namespace
