// Switch statements written as IL text, compiled by KQ's compile loop and
// run in the rig: for every selector value in and around the cases, the
// code reaches the case that the test's host model picks (the first case in
// source order that holds the value, else the default, else none).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "driver/driver.h"
#include "driver/il_nodes.h"
#include "driver/symbols.h"
#include "il_program.h"
#include "testrig/rig.h"

namespace {

struct case_spec {
  int kind;  // 1 default, 2 single value, 3 range
  int32_t low, high;
};

// The host model: the index of the case that runs, or -1.
int pick(const std::vector<case_spec>& cases, int32_t s) {
  for (size_t i = 0; i < cases.size(); ++i) {
    const case_spec& c = cases[i];
    if (c.kind == 2 && s == c.low) return static_cast<int>(i);
    if (c.kind == 3 && s >= c.low && s <= c.high) return static_cast<int>(i);
  }
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].kind == 1) return static_cast<int>(i);
  return -1;
}

std::string case_line(const case_spec& c) {
  std::string line = "case type=" + std::to_string(c.kind);
  if (c.kind >= 2) line += " value=" + std::to_string(c.low);
  if (c.kind == 3) line += " size=" + std::to_string(c.high);
  return line;
}

std::string set_r(ilprog::program& p, const char* name, int32_t v) {
  return "const value=" + std::to_string(v) + " type=5 size=4\nstore " + p.s(name);
}

// Selector values at, around and between the cases.
std::vector<int32_t> probes(const std::vector<case_spec>& cases) {
  std::set<int32_t> v = {0, 1, -1, 2, 100, INT32_MIN, INT32_MAX};
  for (const case_spec& c : cases) {
    if (c.kind == 1) continue;
    for (int32_t x : {c.low, c.high}) {
      v.insert(x);
      if (x != INT32_MIN) v.insert(x - 1);
      if (x != INT32_MAX) v.insert(x + 1);
    }
  }
  return {v.begin(), v.end()};
}

TEST(Switch, EverySelectorReachesTheCaseTheModelPicks) {
  struct scenario {
    const char* what;
    std::vector<case_spec> cases;
    bool leave_each;  // every case ends with a leave (else they run into the next)
  } scenarios[] = {
      {"single values, a range, a value inside the range, a default",
       {{2, 5, 5}, {3, 10, 20}, {2, 12, 12}, {1, 0, 0}}, true},
      {"case 0 before a range, a range of one value", {{2, 0, 0}, {3, 3, 3}, {3, 7, 9}, {1, 0, 0}}, true},
      {"no cases, no default", {}, true},
      {"a default only", {{1, 0, 0}}, true},
      {"no default", {{2, -3, -3}, {3, 100, 200}, {2, 150, 150}}, true},
      {"overlapping ranges: the first wins", {{3, -10, 10}, {3, 0, 20}, {2, 15, 15}, {3, -100, -5}}, true},
      {"the limits of the selector", {{2, INT32_MIN, INT32_MIN}, {3, INT32_MAX - 2, INT32_MAX}, {2, 0, 0}}, true},
      {"a default between cases", {{2, 1, 1}, {1, 0, 0}, {3, 4, 6}}, true},
  };
  for (const scenario& sc : scenarios) {
    ilprog::program p;
    p.add_static("s", 4);
    p.add_static("r", 4);
    p << set_r(p, "r", -1) << "var " + p.s("s") << "switch";
    for (size_t i = 0; i < sc.cases.size(); ++i) {
      p << case_line(sc.cases[i]) << set_r(p, "r", static_cast<int32_t>(i));
      if (sc.leave_each) p << "leave class=1";
    }
    p << "endswitch";
    rig::compiled_unit unit = rig::compile(p.text());
    ASSERT_TRUE(unit.ok) << sc.what << ": " << unit.error << "\n" << p.text();
    ilprog::machine m(unit);
    for (int32_t s : probes(sc.cases)) {
      m.set("s", static_cast<uint32_t>(s), 4);
      m.set("r", 0xDEAD, 4);
      rig::call_result r = m.call();
      ASSERT_TRUE(r.ok) << sc.what << ": " << r.error << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(m.get("r", 4)), pick(sc.cases, s))
          << sc.what << ", selector " << s << "\n" << unit.listing;
    }
  }
}

// Nested switches: one with its own end label, one that shares the
// enclosing switch's end (its leave and its end go there), and five levels
// deep (the stack grows past its first four frames).
TEST(Switch, NestedSwitches) {
  ilprog::program p;
  p.add_static("s", 4);
  p.add_static("t", 4);
  p.add_static("r", 4);
  p.add_static("r2", 4);
  p << set_r(p, "r", -1) << set_r(p, "r2", -1) << "var " + p.s("s") << "switch";
  p << "case type=2 value=1"
    << "var " + p.s("t") << "switch"
    << "case type=2 value=1" << set_r(p, "r2", 10) << "leave class=1"
    << "case type=2 value=2" << set_r(p, "r2", 20)
    << "endswitch" << set_r(p, "r", 100) << "leave class=1";
  p << "case type=2 value=2"
    << "var " + p.s("t") << "switch class=18 " + p.s("s")
    << "case type=2 value=1" << set_r(p, "r2", 30) << "leave class=1"
    << "case type=1" << set_r(p, "r2", 40)
    << "endswitch" << set_r(p, "r", 200) << "leave class=1";
  p << "case type=1" << set_r(p, "r", 300) << "endswitch";
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << p.text();
  ilprog::machine m(unit);
  for (int32_t s : {0, 1, 2, 3}) {
    for (int32_t t : {0, 1, 2, 3}) {
      m.set("s", static_cast<uint32_t>(s), 4);
      m.set("t", static_cast<uint32_t>(t), 4);
      ASSERT_TRUE(m.call().ok) << unit.listing;
      int32_t want_r = -1, want_r2 = -1;
      if (s == 1) {
        want_r2 = t == 1 ? 10 : t == 2 ? 20 : -1;
        want_r = 100;
      } else if (s == 2) {
        // The inner switch ends where the outer one does.
        want_r2 = t == 1 ? 30 : 40;
      } else {
        want_r = 300;
      }
      EXPECT_EQ(static_cast<int32_t>(m.get("r", 4)), want_r) << "s " << s << " t " << t << "\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(m.get("r2", 4)), want_r2) << "s " << s << " t " << t << "\n" << unit.listing;
    }
  }
}

TEST(Switch, FiveLevelsDeep) {
  ilprog::program p;
  for (int level = 1; level <= 5; ++level) p.add_static("s" + std::to_string(level), 4);
  p.add_static("r", 4);
  p << set_r(p, "r", -1);
  for (int level = 1; level <= 5; ++level)
    p << "var " + p.s("s" + std::to_string(level)) << "switch" << "case type=2 value=" + std::to_string(level);
  p << set_r(p, "r", 5) << "leave class=1";
  for (int level = 5; level >= 1; --level) {
    p << "case type=1" << set_r(p, "r", 10 * level) << "endswitch";
    if (level > 1) p << "leave class=1";
  }
  rig::compiled_unit unit = rig::compile(p.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << p.text();
  ilprog::machine m(unit);
  // The first level whose selector misses runs its default; all hit: 5.
  for (int miss = 1; miss <= 6; ++miss) {
    for (int level = 1; level <= 5; ++level)
      m.set("s" + std::to_string(level), static_cast<uint32_t>(level == miss ? 0 : level), 4);
    ASSERT_TRUE(m.call().ok) << unit.listing;
    EXPECT_EQ(static_cast<int32_t>(m.get("r", 4)), miss <= 5 ? 10 * miss : 5) << "miss at " << miss << "\n"
                                                                              << unit.listing;
  }
}

}  // namespace
