// Switch statements written as IL text, compiled by KQ's compile loop and
// run in the rig: for every selector value in and around the cases, the
// code reaches the case that the test's host model picks (the first case in
// source order that holds the value, else the default, else none).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "codegen_fixture.h"
#include "gcc_m32.h"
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

// The dispatch compares the whole 32-bit selector, whatever made it: a
// relation's 0 or 1 (a byte widened by AND, in the list before the one that
// holds the dispatch), a byte relation, and signed and unsigned chars and
// shorts, whose case values lie outside their range. Each selector picks
// the case that the host model and gcc -m32 (where at hand) pick.
TEST(Switch, TheDispatchComparesTheWholeSelectorOfEveryWidth) {
  const std::vector<case_spec> cases = {{3, 256, 262}, {2, 3, 3},   {3, -128, -124}, {2, 7, 7},
                                        {2, -1, -1},   {2, INT32_MIN, INT32_MIN},      {2, -56, -56},
                                        {2, 200, 200}, {2, 255, 255}, {2, 65535, 65535}, {3, 0x10000, 0x10002},
                                        {2, 1, 1},     {1, 0, 0}};
  struct shape {
    const char* c;   // the selector in C, of int a and b
    const char* il;  // the same over the statics a and b
    int32_t (*host)(int32_t, int32_t);
  } shapes[] = {
      {"a", "var a", [](int32_t a, int32_t) { return a; }},
      {"(short)a < (short)b", "var a\nconv type=5 size=2\nvar b\nconv type=5 size=2\nlt type=5 size=4",
       [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<int16_t>(a) < static_cast<int16_t>(b)); }},
      {"a < b", "var a\nvar b\nlt type=5 size=1", [](int32_t a, int32_t b) { return static_cast<int32_t>(a < b); }},
      {"(signed char)a", "var a\nconv type=5 size=1", [](int32_t a, int32_t) { return int32_t{static_cast<int8_t>(a)}; }},
      {"(unsigned char)a", "var a\nconv type=6 size=1",
       [](int32_t a, int32_t) { return int32_t{static_cast<uint8_t>(a)}; }},
      {"(short)a", "var a\nconv type=5 size=2", [](int32_t a, int32_t) { return int32_t{static_cast<int16_t>(a)}; }},
      {"(unsigned short)a", "var a\nconv type=6 size=2",
       [](int32_t a, int32_t) { return int32_t{static_cast<uint16_t>(a)}; }},
  };
  std::string c_text;
  for (size_t k = 0; k < std::size(shapes); ++k) {
    c_text += "int sw" + std::to_string(k) + "(int a, int b) {\n  switch (" + shapes[k].c + ") {\n";
    for (size_t i = 0; i < cases.size(); ++i) {
      const case_spec& c = cases[i];
      auto v = [](int32_t x) { return x == INT32_MIN ? std::string("(-2147483647 - 1)") : std::to_string(x); };
      if (c.kind == 1) c_text += "  default:";
      else if (c.kind == 2) c_text += "  case " + v(c.low) + ":";
      else c_text += "  case " + v(c.low) + " ... " + v(c.high) + ":";
      c_text += " return " + std::to_string(i) + ";\n";
    }
    c_text += "  }\n  return -1;\n}\n";
  }
  gcc_peer::gcc_image g = gcc_peer::gcc_m32(c_text);
  const std::vector<int32_t> as = {0,    1,    3,    7,    -1,        255,    200,   -56,        256,
                                   259,  262,  263,  -128, -126,      -124,   -129,  INT32_MIN,  65535,
                                   511,  456,  0x10001,    0x12345678, 0x7FFF0001, -65536 + 200};
  const std::vector<int32_t> bs = {0, 5, -3};
  for (size_t k = 0; k < std::size(shapes); ++k) {
    SCOPED_TRACE(shapes[k].c);
    ilprog::program p;
    p.add_static("a", 4);
    p.add_static("b", 4);
    p.add_static("r", 4);
    std::string sel = shapes[k].il;
    for (const char* name : {"a", "b"}) {
      std::string from = std::string("var ") + name, to = "var " + p.s(name);
      for (size_t at = sel.find(from); at != std::string::npos; at = sel.find(from, at + to.size()))
        sel.replace(at, from.size(), to);
    }
    p << set_r(p, "r", -1) << sel << "switch";
    for (size_t i = 0; i < cases.size(); ++i)
      p << case_line(cases[i]) << set_r(p, "r", static_cast<int32_t>(i)) << "leave class=1";
    p << "endswitch";
    rig::compiled_unit unit = rig::compile(p.text());
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << p.text();
    ilprog::machine m(unit);
    if (g.ok) gcc_peer::load_gcc(m.emu(), g);
    for (int32_t a : as) {
      for (int32_t b : bs) {
        m.set("a", static_cast<uint32_t>(a), 4);
        m.set("b", static_cast<uint32_t>(b), 4);
        ASSERT_TRUE(m.call().ok) << unit.listing;
        int32_t got = static_cast<int32_t>(m.get("r", 4));
        int32_t selector = shapes[k].host(a, b);
        EXPECT_EQ(got, pick(cases, selector)) << "a " << a << " b " << b << " selector " << selector << "\n"
                                              << unit.listing;
        if (g.ok) {
          rig::call_result c = m.emu().call(g.functions.at("sw" + std::to_string(k)),
                                            {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
          ASSERT_TRUE(c.ok) << c.error;
          EXPECT_EQ(got, static_cast<int32_t>(c.regs.eax)) << "a " << a << " b " << b << "\n" << unit.listing;
        }
      }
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

namespace {

// A conditional leave is a branch statement turned into a branch to the end
// of the switch; built as trees and compiled list by list as the compile
// loop does.
class SwitchLists : public CodegenTest {
 protected:
  symbol* sym(int32_t address) {
    symbol& s = symbols_.emplace_back();
    std::memset(&s, 0, sizeof s);
    s.storage_class = 7;
    s.offset = address;
    s.size = 4;
    return &s;
  }
  il_node* var(symbol* s) {
    il_node* n = node(il_op::variable, 5, 4, {});
    n->sym = s;
    return n;
  }
  il_node* store(symbol* s, int32_t v) {
    il_node* c = node(il_op::int_constant, 5, 4, {});
    c->value = v;
    il_node* n = node(il_op::store, 5, 4, {c});
    n->sym = s;
    return n;
  }
  // Generates and allocates one statement list.
  void compile_list(std::initializer_list<il_node*> statements) {
    il_node* first = link_statements(statements);
    stmt_list list{};
    list.first = first;
    gen_list(&list);
    allocate_registers();
    if (start_ == nullptr) start_ = function_first;
    reset_insn_list();
    clear_entry_state();
  }
  std::deque<symbol> symbols_;
  insn* start_ = nullptr;
};

uint32_t static_address(const symbol* s) { return static_cast<uint32_t>(s->offset); }

TEST_F(SwitchLists, ConditionalLeaveBranchesToTheEnd) {
  const uint32_t D = rig::DATA_BASE;
  for (uint8_t branch : {il_op::jump_if_true, il_op::jump_if_false}) {
    next_function();
    start_ = nullptr;
    symbol* s = sym(static_cast<int32_t>(D));
    symbol* t = sym(static_cast<int32_t>(D + 4));
    symbol* r = sym(static_cast<int32_t>(D + 8));
    // switch (s) { case 1: if (branch on t) leave; r = 1; leave; default: r = 2; }
    compile_list({store(r, -1), node(il_op::switch_begin, 0, 0, {var(s)})});
    il_node* one = node(il_op::case_label, 2, 0, {});
    one->value = 1;
    il_node* leave = node(il_op::leave_switch, 0, 0, {var(t)});
    leave->sym = label_symbol(0, 17);
    leave->value = branch;
    compile_list({one, leave});
    compile_list({store(r, 1), node(il_op::leave_switch, 0, 0, {})});
    compile_list({node(il_op::case_label, 1, 0, {}), store(r, 2)});
    compile_list({node(il_op::switch_end, 0, 0, {})});
    rig::assembly code;
    ASSERT_TRUE(rig::assemble(start_, code, static_address)) << code.error;
    std::string listing = rig::disassemble(code.code);
    for (int32_t sv : {0, 1, 2}) {
      for (int32_t tv : {0, 1, -5}) {
        std::vector<uint8_t> data(16);
        for (int i = 0; i < 4; ++i) {
          data[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(sv) >> (8 * i));
          data[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(tv) >> (8 * i));
        }
        rig::run_result got = rig::run(code.code, {}, data);
        ASSERT_TRUE(got.ok) << got.error << "\n" << listing;
        int32_t rv = static_cast<int32_t>(got.data[8] | got.data[9] << 8 | got.data[10] << 16 |
                                          static_cast<uint32_t>(got.data[11]) << 24);
        bool leaves = branch == il_op::jump_if_true ? tv != 0 : tv == 0;
        int32_t want = sv != 1 ? 2 : leaves ? -1 : 1;
        EXPECT_EQ(rv, want) << (branch == il_op::jump_if_true ? "jnz" : "jz") << " s " << sv << " t " << tv << "\n"
                            << listing;
      }
    }
  }
}

}  // namespace
