// A value read from a variable, duplicated, and used again after a call
// keeps what was read: the callee may change the variable (a static, or a
// local whose address it was given), so the register or x87 slot that held
// the value must not be refilled from the variable after the call. Each
// program is compiled by KQ, run in the rig, and every static compared with
// what the IL interpreter leaves there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

// g sets d0 = 9.5 and a<i> = 100 + i; gp(p) sets *p = 9.5.
const char* kHead = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="g"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="gp"
linkage sym=2 typerec=3 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="f"
linkage sym=3 typerec=3 linkage=4 frames=1
symbol num=4 size=4 type=4 sc=2 owner=2 sflags=0x80000000 name="p"
symbol num=5 size=8 type=11 sc=1 owner=3 sflags=0x80000000 name="l"
symbol num=10 size=8 type=11 sc=4 sflags=0x80000000 name="d0"
symbol num=11 size=8 type=11 sc=4 sflags=0x80000000 name="d1"
symbol num=12 size=8 type=11 sc=4 sflags=0x80000000 name="d2"
)";

constexpr int kInts = 5;

std::string int_name(char kind, int i) { return std::string(1, kind) + std::to_string(i); }
int int_sym(char kind, int i) { return (kind == 'a' ? 20 : kind == 'b' ? 30 : 40) + i; }

std::string program(const std::string& f_body) {
  std::string t = kHead;
  for (char kind : {'a', 'b', 'c'})
    for (int i = 0; i < kInts; ++i)
      t += "symbol num=" + std::to_string(int_sym(kind, i)) + " size=4 type=5 sc=4 sflags=0x80000000 name=\"" +
           int_name(kind, i) + "\"\n";
  t += ".stream 3\nentry sym=1\nconst value=19 type=5 size=4\nconv type=11 size=8\nconst value=2 type=5 size=4\n"
       "conv type=11 size=8\ndiv type=11 size=8\nstore sym=10\n";
  for (int i = 0; i < kInts; ++i)
    t += "const value=" + std::to_string(100 + i) + " type=5 size=4\nstore sym=" + std::to_string(int_sym('a', i)) +
         "\n";
  t += "ret\nfuncstart sym=1\n"
       "entry sym=2\nparam sym=4\nvar sym=4\nconst value=19 type=5 size=4\nconv type=11 size=8\n"
       "const value=2 type=5 size=4\nconv type=11 size=8\ndiv type=11 size=8\nstoreind typerec=2\nret\n"
       "funcstart sym=2\n"
       "entry sym=3\n" +
       f_body + "ret\nfuncstart sym=3\n";
  return t;
}

struct kept_case {
  const char* what;
  std::string body;
};

std::vector<kept_case> cases() {
  std::vector<kept_case> out;
  out.push_back({"a static double", "var sym=10\ndup\ncall sym=1 count=0\nstore sym=11\nstore sym=12\n"});
  // l = 1.25, then its address goes to gp.
  out.push_back({"a local double whose address the callee is given",
                 "const value=5 type=5 size=4\nconv type=11 size=8\nconst value=4 type=5 size=4\n"
                 "conv type=11 size=8\ndiv type=11 size=8\nstore sym=5\n"
                 "var sym=5\ndup\naddrconst sym=5\ncall sym=2 count=1\nstore sym=11\nstore sym=12\n"});
  // Five integers live across the call: more than the registers it keeps.
  std::string ints;
  for (int i = 0; i < kInts; ++i) ints += "var sym=" + std::to_string(int_sym('a', i)) + "\ndup\n";
  ints += "call sym=1 count=0\n";
  for (int i = kInts - 1; i >= 0; --i)
    ints += "store sym=" + std::to_string(int_sym('b', i)) + "\nstore sym=" + std::to_string(int_sym('c', i)) + "\n";
  out.push_back({"five static integers", ints});
  // The same reads written as loads through the variables' addresses,
  // which become variable reads only after the tree is built.
  out.push_back({"a static double read through its address",
                 "addrconst sym=10\nload typerec=2\ndup\ncall sym=1 count=0\nstore sym=11\nstore sym=12\n"});
  std::string loads, relations;
  for (int i = 0; i < kInts; ++i) {
    std::string a = std::to_string(int_sym('a', i));
    loads += "addrconst sym=" + a + "\nload typerec=1\nconv type=6 size=4\ndup\n";
    // (a<i> < 50) != 0: the relation is copied for the saved value, and the
    // copy and the relation share the read of a<i>.
    relations += "var sym=" + a + "\nconst value=50 type=5 size=4\nlt type=5 size=4\nconst value=0 type=5 size=4\n"
                 "ne type=5 size=4\ndup\n";
  }
  loads += "call sym=1 count=0\n";
  relations += "call sym=1 count=0\n";
  for (int i = kInts - 1; i >= 0; --i) {
    std::string stores = "store sym=" + std::to_string(int_sym('b', i)) + "\nstore sym=" +
                         std::to_string(int_sym('c', i)) + "\n";
    loads += "conv type=5 size=4\nstore sym=" + std::to_string(int_sym('b', i)) + "\nconv type=5 size=4\nstore sym=" +
             std::to_string(int_sym('c', i)) + "\n";
    relations += stores;
  }
  out.push_back({"five static integers read through their addresses, converted", loads});
  out.push_back({"five relations of static integers tested against 0", relations});
  return out;
}

TEST(KeptCopies, ADuplicatedReadUsedAfterACallThatChangesItsVariableKeepsTheValueRead) {
  oracle::program p;
  auto add_static = [&p](const std::string& name, std::vector<uint8_t> init) {
    oracle::static_var v;
    v.name = name;
    v.size = static_cast<int>(init.size());
    v.init = std::move(init);
    p.statics.push_back(v);
  };
  auto double_bytes = [](double d) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  add_static("d0", double_bytes(1.25));
  add_static("d1", double_bytes(0));
  add_static("d2", double_bytes(0));
  for (char kind : {'a', 'b', 'c'})
    for (int i = 0; i < kInts; ++i)
      add_static(int_name(kind, i), {static_cast<uint8_t>(kind == 'a' ? i + 1 : 0), 0, 0, 0});

  for (const kept_case& c : cases()) {
    const std::string text = program(c.body);
    oracle::entry_result want = oracle::interpret(text, p, "f", {});
    ASSERT_FALSE(want.fault) << c.what << ": " << want.error;
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.reset_x87();
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      rig::call_result r = rig::call(m, unit, "f", {});
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      for (const oracle::static_var& v : p.statics)
        EXPECT_EQ(m.read(unit.statics.at(v.name), static_cast<uint32_t>(v.size)), want.statics.at(v.name))
            << v.name << "\n" << unit.function("f")->listing;
      EXPECT_EQ(m.x87().depth(), 0) << unit.function("f")->listing;
    }
  }
}

}  // namespace
