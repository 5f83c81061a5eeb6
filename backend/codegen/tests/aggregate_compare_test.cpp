// Compares of aggregates above 4 bytes and of 16:32 pointers, written as IL
// text, compiled by KQ's compile loop and run in the rig, as 0/1 values, as
// jumps and as values compared with 0. The host model: aggregates order as
// unsigned pieces taken from the lowest address (dwords, then a word, then
// a byte), the first piece that differs deciding; 16:32 pointers are equal
// when offset and selector are, and every relation but eq reads as "not
// equal".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testrig/compile_run.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

const char* const kRelations[6] = {"eq", "ge", "gt", "le", "lt", "ne"};

bool holds(int rel, int order) {  // order: -1, 0, 1 of left against right
  switch (rel) {
    case 0: return order == 0;
    case 1: return order >= 0;
    case 2: return order > 0;
    case 3: return order <= 0;
    case 4: return order < 0;
    default: return order != 0;
  }
}

int aggregate_order(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r) {
  size_t size = l.size();
  size_t at = 0;
  auto piece = [&](size_t bytes) {
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < bytes; ++i) {
      a |= static_cast<uint64_t>(l[at + i]) << (8 * i);
      b |= static_cast<uint64_t>(r[at + i]) << (8 * i);
    }
    at += bytes;
    return a < b ? -1 : a > b ? 1 : 0;
  };
  while (size - at >= 4)
    if (int o = piece(4)) return o;
  if (size - at >= 2)
    if (int o = piece(2)) return o;
  if (size - at == 1) return piece(1);
  return 0;
}

// Functions "v": each relation's value; "f", "t": each relation through a
// jump if false and a jump if true; "z": the relation's value compared
// with 0 ((left REL right) == 0).
std::string relation_bodies(const std::string& left, const std::string& right, int& label) {
  std::string t;
  for (int rel = 0; rel < 6; ++rel) {
    auto res = [rel](int form) { return n(10 + 4 * rel + form); };
    t += left + right + kRelations[rel] + " type=5 size=4\nstore sym=" + res(0) + "\n";
    int skip = label++, over = label++;
    t += "const value=0 type=5 size=4\nstore sym=" + res(1) + "\n" + left + right + kRelations[rel] +
         " type=5 size=4\njz label=" + n(skip) + "\nconst value=1 type=5 size=4\nstore sym=" + res(1) +
         "\nlabel label=" + n(skip) + "\n";
    t += "const value=1 type=5 size=4\nstore sym=" + res(2) + "\n" + left + right + kRelations[rel] +
         " type=5 size=4\njnz label=" + n(over) + "\nconst value=0 type=5 size=4\nstore sym=" + res(2) +
         "\nlabel label=" + n(over) + "\n";
    t += left + right + kRelations[rel] + " type=5 size=4\nconst value=0 type=5 size=4\neq type=5 size=4\nstore sym=" +
         res(3) + "\n";
  }
  return t;
}

std::string result_symbols() {
  std::string t;
  for (int rel = 0; rel < 6; ++rel)
    for (int j = 0; j < 4; ++j)
      t += "symbol num=" + n(10 + 4 * rel + j) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"" + "vftz"[j] +
           std::string(kRelations[rel]) + "\"\n";
  return t;
}

void expect_results(rig::emulator& m, const rig::compiled_unit& unit, const std::string& fn, int order,
                    bool far, const std::string& what) {
  for (int rel = 0; rel < 6; ++rel) {
    bool want = far ? (rel == 0 ? order == 0 : order != 0) : holds(rel, order);
    for (char form : {'v', 'f', 't', 'z'}) {
      uint32_t got = m.read32(unit.statics.at(form + std::string(kRelations[rel])));
      EXPECT_EQ(got, want != (form == 'z') ? 1u : 0u) << kRelations[rel] << " form " << form << ", " << what << "\n"
                                                      << unit.function(fn)->listing;
    }
  }
}

TEST(AggregateCompares, OrderAndEqualityFollowThePiecesFromTheLowestAddress) {
  std::mt19937 rng(17);
  for (int size : {5, 6, 7, 8, 9, 10, 11, 12, 16}) {
    std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n";
    t += "symbol num=1 size=" + n(size) + " type=13 sc=4 sflags=0x80000000 name=\"a\"\n";
    t += "symbol num=2 size=" + n(size) + " type=13 sc=4 sflags=0x80000000 name=\"b\"\n";
    t += result_symbols();
    t += "symbol num=100 type=14 sc=9 name=\"f\"\nlinkage sym=100 typerec=1 linkage=4 frames=1\n";
    t += ".stream 3\nentry sym=100\n";
    int label = 1;
    t += relation_bodies("var sym=1\n", "var sym=2\n", label);
    t += "ret\nfuncstart sym=100\n";
    rig::compiled_unit unit = rig::compile(t);
    ASSERT_TRUE(unit.ok) << unit.error;
    rig::emulator m;
    rig::load(m, unit);
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<uint8_t> a(static_cast<size_t>(size)), b;
      for (uint8_t& x : a) x = static_cast<uint8_t>(rng());
      b = a;
      if (trial % 6 != 0) {
        // Differ at one byte, the others equal: every piece in turn decides.
        size_t at = static_cast<size_t>(trial) % a.size();
        b[at] = static_cast<uint8_t>(b[at] + 1 + rng() % 255);
        if (trial % 5 == 0) b[a.size() - 1] ^= 0x80;
      }
      if (trial % 2) std::swap(a, b);
      m.write(unit.statics.at("a"), a);
      m.write(unit.statics.at("b"), b);
      rig::call_result res = rig::call(m, unit, "f", {});
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      expect_results(m, unit, "f", aggregate_order(a, b), false, "size " + n(size) + " trial " + n(trial));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// 16:32 pointers: memory against memory, against a null constant on
// either side, and against the 16:32 form of a flat data address.
TEST(FarPointerCompares, EqualityOfOffsetAndSelector) {
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n";
  t += "symbol num=1 size=6 type=35 sc=4 sflags=0x80000000 name=\"p\"\n";
  t += "symbol num=2 size=6 type=35 sc=4 sflags=0x80000000 name=\"q\"\n";
  t += "symbol num=3 size=4 type=4 sc=4 sflags=0x80000000 name=\"flat\"\n";
  t += result_symbols();
  struct fn {
    const char* name;
    const char* left;
    const char* right;
  };
  const fn fns[] = {
      {"mem_mem", "var sym=1\n", "var sym=2\n"},
      {"mem_null", "var sym=1\n", "const value=0 type=5 size=4\nconv type=35 size=6\n"},
      {"null_mem", "const value=0 type=5 size=4\nconv type=35 size=6\n", "var sym=1\n"},
      {"mem_conv", "var sym=1\n", "var sym=3\nconv type=35 size=6\n"},
      {"conv_mem", "var sym=3\nconv type=35 size=6\n", "var sym=1\n"},
  };
  for (size_t i = 0; i < std::size(fns); ++i)
    t += "symbol num=" + n(100 + i) + " type=14 sc=9 name=\"" + fns[i].name + "\"\nlinkage sym=" + n(100 + i) +
         " typerec=1 linkage=4 frames=1\n";
  t += ".stream 3\n";
  int label = 1;
  for (size_t i = 0; i < std::size(fns); ++i)
    t += "entry sym=" + n(100 + i) + "\n" + relation_bodies(fns[i].left, fns[i].right, label) +
         "ret\nfuncstart sym=" + n(100 + i) + "\n";
  rig::compiled_unit unit = rig::compile(t);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << t;
  rig::emulator m;
  rig::load(m, unit);
  struct far {
    uint32_t offset;
    uint16_t selector;
  };
  const uint16_t data_selector = rig::DATA_SELECTOR;
  const far samples[] = {{0, 0}, {0, data_selector}, {0x1234, 0}, {0x1234, data_selector},
                         {0x1234, 0x18}, {0x80000000u, data_selector}, {0xFFFFFFFFu, 0xFFFF}};
  auto put = [&](const char* name, far v) {
    uint8_t bytes[6];
    std::memcpy(bytes, &v.offset, 4);
    std::memcpy(bytes + 4, &v.selector, 2);
    m.write(unit.statics.at(name), bytes, 6);
  };
  for (const far& p : samples) {
    for (const far& q : samples) {
      for (uint32_t flat : {0u, 0x1234u, 0x80000000u}) {
        put("p", p);
        put("q", q);
        m.write32(unit.statics.at("flat"), flat);
        far converted{flat, data_selector};
        for (const fn& f : fns) {
          rig::call_result res = rig::call(m, unit, f.name, {});
          ASSERT_TRUE(res.ok) << res.error << "\n" << unit.function(f.name)->listing;
          std::string s = f.name;
          far left = p, right = s == "mem_mem" ? q : s == "mem_conv" ? converted : far{0, 0};
          if (s == "null_mem" || s == "conv_mem") {
            left = s == "null_mem" ? far{0, 0} : converted;
            right = p;
          }
          int order = left.offset == right.offset && left.selector == right.selector ? 0 : 1;
          expect_results(m, unit, f.name, order, true,
                         s + " p " + n(p.offset) + ":" + n(p.selector) + " q " + n(q.offset) + ":" +
                             n(q.selector) + " flat " + n(flat));
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
