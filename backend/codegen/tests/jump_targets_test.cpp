// A call followed by a jump takes the call-then-return form only when the
// code after the jump's label is the return. One label L is referenced by
// the jump after a call (before or after L's definition), by another
// reference (none, a goto, a jz or a jnz, before or after L and before or
// after the call's jump) and L is followed by another call or by the
// return. Every arrangement is compiled by KQ and run in the rig; the calls
// made and their order must be what the IL interpreter computes, and the
// form is taken where L, defined after the jump, is followed by the return.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

// Symbols: g (int result) and gv (no result) record 1, h records 2, the
// other reference records 3, each as log = log * 4 + k. t and r make the
// call's jump and the other reference jump once.
enum : int { G = 1, GV = 2, H = 3, LOG = 4, T = 5, R = 6, FIRST_F = 100 };

struct arrangement {
  std::string order;  // 'T' the call and its jump, 'D' the definition of L, 'R' the other reference
  std::string ref;    // "goto", "jz", "jnz" ("" without R)
  bool h_after_label; // L is followed by a call of h, else by what comes next
  bool void_call;     // gv as a call statement, else g's value discarded
};

std::string log_step(int k) {
  return "var sym=" + std::to_string(LOG) + "\nconst value=4 type=5 size=4\nmul type=5 size=4\nconst value=" +
         std::to_string(k) + " type=5 size=4\nadd type=5 size=4\nstore sym=" + std::to_string(LOG) + "\n";
}

std::string function_body(const arrangement& a, int param) {
  std::ostringstream b;
  for (char part : a.order) {
    switch (part) {
      case 'T':  // if (a && !t) { t = 1; g(); goto L; }
        b << "var sym=" << param << "\njz label=2\nvar sym=" << T << "\njnz label=2\nconst value=1 type=5 size=4\nstore sym="
          << T << "\n";
        if (a.void_call) b << "call sym=" << GV << " count=0\n";
        else b << "call sym=" << G << " count=0\nexprstmt\n";
        b << "goto label=1\nlabel label=2\n";
        break;
      case 'D':
        b << "label label=1\n";
        if (a.h_after_label) b << "call sym=" << H << " count=0\nexprstmt\n";
        break;
      default:
        // log 3; if (++r == 1) goto L: a conditional reference is the last
        // node of its block, so the next block's code (or the return)
        // follows it in the same list; a goto ends its list.
        b << log_step(3) << "var sym=" << R << "\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=" << R
          << "\nvar sym=" << R << "\nconst value=1 type=5 size=4\n";
        if (a.ref == "jnz") b << "eq type=5 size=4\njnz label=1\n";
        else if (a.ref == "jz") b << "ne type=5 size=4\njz label=1\n";
        else b << "ne type=5 size=4\njnz label=3\ngoto label=1\nlabel label=3\n";
    }
  }
  return b.str();
}

std::vector<arrangement> all_arrangements() {
  std::vector<arrangement> out;
  for (bool void_call : {false, true})
    for (bool h : {true, false}) {
      std::string two = "DT";
      do out.push_back({two, "", h, void_call});
      while (std::next_permutation(two.begin(), two.end()));
      for (const char* ref : {"goto", "jz", "jnz"}) {
        std::string three = "DRT";
        do out.push_back({three, ref, h, void_call});
        while (std::next_permutation(three.begin(), three.end()));
      }
    }
  return out;
}

std::string describe(const arrangement& a) {
  std::string s;
  for (char c : a.order)
    s += c == 'T' ? (a.void_call ? "[gv(); goto L]" : "[g(); goto L]")
         : c == 'D' ? (a.h_after_label ? "[L: h()]" : "[L:]")
                    : "[" + a.ref + " L]";
  return s + " return";
}

TEST(JumpTargets, ACallBeforeAJumpIsATailCallOnlyWhenTheLabelItselfIsFollowedByTheReturn) {
  const std::vector<arrangement> cases = all_arrangements();
  // The unit holds every case's f<i>; the interpreter runs a unit of the
  // callees and one f<i> at a time.
  std::ostringstream head, callees;
  head << ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n";
  const std::pair<int, int> kCallees[] = {{G, 1}, {GV, 1}, {H, 2}};
  const char* names[] = {"", "g", "gv", "h"};
  for (auto [sym, k] : kCallees)
    head << "symbol num=" << sym << " type=14 sc=9 name=\"" << names[sym] << "\"\nlinkage sym=" << sym
         << " typerec=" << (sym == GV ? 2 : 1) << " linkage=4 frames=1\n";
  for (auto [sym, name] : {std::pair{LOG, "log"}, {T, "t"}, {R, "r"}})
    head << "symbol num=" << sym << " size=4 type=5 sc=4 sflags=0x80000000 name=\"" << name << "\"\n";
  for (auto [sym, k] : kCallees) {
    callees << "entry sym=" << sym << "\n" << log_step(k);
    if (sym != GV) callees << "var sym=" << LOG << "\nsetresult type=5 size=4\n";
    callees << "ret\nfuncstart sym=" << sym << "\n";
  }
  auto declaration = [](size_t i) {
    int f = FIRST_F + 2 * static_cast<int>(i);
    return "symbol num=" + std::to_string(f) + " type=14 sc=9 name=\"f" + std::to_string(i) + "\"\nlinkage sym=" +
           std::to_string(f) + " typerec=2 linkage=4 frames=1\nsymbol num=" + std::to_string(f + 1) +
           " size=4 type=5 sc=2 owner=" + std::to_string(f) + " sflags=0x80000000 name=\"a\"\n";
  };
  auto body = [&cases](size_t i) {
    int f = FIRST_F + 2 * static_cast<int>(i);
    return "entry sym=" + std::to_string(f) + "\nparam sym=" + std::to_string(f + 1) + "\n" +
           function_body(cases[i], f + 1) + "ret\nfuncstart sym=" + std::to_string(f) + "\n";
  };
  std::string declarations, bodies;
  for (size_t i = 0; i < cases.size(); ++i) {
    declarations += declaration(i);
    bodies += body(i);
  }
  const std::string text = head.str() + declarations + ".stream 3\n" + callees.str() + bodies;

  oracle::program p;
  for (const char* name : {"log", "t", "r"}) {
    oracle::static_var v;
    v.name = name;
    v.init = {0, 0, 0, 0};
    p.statics.push_back(v);
  }

  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error;
  rig::emulator m;
  rig::load(m, unit);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "f" + std::to_string(i);
    for (uint32_t a : {0u, 1u}) {
      SCOPED_TRACE(describe(cases[i]) + ", a = " + std::to_string(a));
      const std::string alone = head.str() + declaration(i) + ".stream 3\n" + callees.str() + body(i);
      oracle::entry_result want = oracle::interpret(alone, p, name, {a});
      ASSERT_FALSE(want.fault) << want.error;
      for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
      rig::call_result r = rig::call(m, unit, name, {a});
      const rig::compiled_function* fn = unit.function(name);
      ASSERT_TRUE(r.ok) << r.error << "\n" << fn->listing;
      // The call-then-return form where L, defined after the jump, is
      // followed by the return: f then calls nothing.
      const arrangement& c = cases[i];
      bool tail = !c.h_after_label && c.order.back() == 'D' && c.order.find('T') < c.order.find('D');
      EXPECT_EQ(fn->listing.find("call") == std::string::npos, tail) << fn->listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << fn->listing;
      for (const oracle::static_var& v : p.statics) {
        EXPECT_EQ(m.read(unit.statics.at(v.name), 4), want.statics.at(v.name)) << v.name << "\n" << fn->listing;
      }
    }
  }
}

}  // namespace

namespace {

// With labels numbered across units (option slot 123) the label table keeps
// its labels after each function, so a later function that names label 5
// again finds the same label. f1, f2 and f3 each define and use label 5;
// f2 and f3 make a label of their own (6, 7) after finding it: each label
// must stay a label of its own.
TEST(JumpTargets, LabelsKeptAcrossUnitsStayDistinctFromTheNextFunctionsLabels) {
  const char* text = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f1"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="f2"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="f3"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="a"
symbol num=6 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="a"
.stream 3
option type=123 value=1
entry sym=1
param sym=4
var sym=4
jnz label=5
const value=11 type=5 size=4
setresult type=5 size=4
ret
label label=5
const value=10 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=5
var sym=5
jnz label=5
const value=21 type=5 size=4
setresult type=5 size=4
goto label=6
label label=5
const value=20 type=5 size=4
setresult type=5 size=4
label label=6
ret
funcstart sym=2
entry sym=3
param sym=6
var sym=6
jz label=7
var sym=6
const value=1 type=5 size=4
sub type=5 size=4
call sym=2 count=1
const value=100 type=5 size=4
add type=5 size=4
setresult type=5 size=4
goto label=5
label label=7
const value=31 type=5 size=4
setresult type=5 size=4
label label=5
ret
funcstart sym=3
)";
  rig::compiled_unit unit = rig::compile(text);
  ASSERT_TRUE(unit.ok) << unit.error;
  struct row {
    const char* f;
    uint32_t a, want;
  };
  const row rows[] = {{"f1", 0, 11}, {"f1", 1, 10}, {"f2", 0, 21}, {"f2", 1, 20},
                      {"f3", 0, 31}, {"f3", 1, 121}, {"f3", 2, 120}};
  for (const row& r : rows) {
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result c = rig::call(m, unit, r.f, {r.a});
    ASSERT_TRUE(c.ok) << c.error << "\n" << unit.listing;
    EXPECT_EQ(c.regs.eax, r.want) << r.f << "(" << r.a << ")\n" << unit.listing;
  }
}

}  // namespace

namespace {

// A result followed by a jump back to a label that a return follows, the
// label's list generated (and its node released) before: the value reaches
// that return in the result register, or in the temporary that return
// reloads when another result reaches it past other code. Shapes with and
// without a later return of their own, int and double results, a call's
// value at -I2 (no call-then-return form there); each function compiled at
// -I0 and -I2 and run against the IL interpreter.
TEST(JumpTargets, AResultBeforeAJumpBackToAReturnLabelReachesThatReturn) {
  enum : int { G = 1, GS = 2, F0 = 10 };
  struct shape {
    bool dbl;
    std::string body;  // over parameter sym A (written "@A")
  };
  auto value = [](bool dbl, int v) {
    std::string t = "const value=" + std::to_string(v) + " type=5 size=4\n";
    return dbl ? t + "conv type=11 size=8\nsetresult type=11 size=8\n" : t + "setresult type=5 size=4\n";
  };
  // if (a == 0) { r = 1; [g = 5;] L: return; } if (a == 2) goto M; r = 7; goto L; [M: r = 9; return;]
  auto body = [&](bool dbl, bool through_temp, bool later_return, const std::string& back_value) {
    std::string t = "var sym=@A\njnz label=2\n" + value(dbl, 1);
    if (through_temp) t += "const value=5 type=5 size=4\nstore sym=" + std::to_string(GS) + "\n";
    t += "label label=1\nret\nlabel label=2\n";
    if (later_return) t += "var sym=@A\nconst value=2 type=5 size=4\neq type=5 size=4\njnz label=3\n";
    t += back_value + "goto label=1\n";
    if (later_return) t += "label label=3\n" + value(dbl, 9) + "ret\n";
    return t;
  };
  const std::string call_value = "var sym=@A\ncall sym=" + std::to_string(G) + " count=1\nsetresult type=5 size=4\n";
  std::vector<shape> shapes;
  for (bool dbl : {false, true})
    for (bool through_temp : {false, true})
      for (bool later_return : {false, true})
        shapes.push_back({dbl, body(dbl, through_temp, later_return, value(dbl, 7))});
  for (bool later_return : {false, true}) shapes.push_back({false, body(false, false, later_return, call_value)});

  std::string head = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=8\n"
                     "symbol num=" + std::to_string(G) + " type=14 sc=9 name=\"g\"\nlinkage sym=" +
                     std::to_string(G) + " typerec=1 linkage=4 frames=1\nsymbol num=3 size=4 type=5 sc=2 owner=" +
                     std::to_string(G) + " sflags=0x80000000\nsymbol num=" + std::to_string(GS) +
                     " size=4 type=5 sc=4 sflags=0x80000000 name=\"gs\"\n";
  std::string callee = "entry sym=" + std::to_string(G) +
                       "\nparam sym=3\nvar sym=3\nconst value=3 type=5 size=4\nmul type=5 size=4\nsetresult type=5 "
                       "size=4\nret\nfuncstart sym=" + std::to_string(G) + "\n";
  auto declaration = [](size_t i, bool dbl) {
    int f = F0 + 2 * static_cast<int>(i);
    return "symbol num=" + std::to_string(f) + " type=14 sc=9 name=\"f" + std::to_string(i) + "\"\nlinkage sym=" +
           std::to_string(f) + " typerec=" + (dbl ? "2" : "1") + " linkage=4 frames=1\nsymbol num=" +
           std::to_string(f + 1) + " size=4 type=5 sc=2 owner=" + std::to_string(f) + " sflags=0x80000000\n";
  };
  auto definition = [&shapes](size_t i) {
    int f = F0 + 2 * static_cast<int>(i);
    std::string b = shapes[i].body;
    for (size_t at = b.find("@A"); at != std::string::npos; at = b.find("@A")) b.replace(at, 2, std::to_string(f + 1));
    return "entry sym=" + std::to_string(f) + "\nparam sym=" + std::to_string(f + 1) + "\n" + b + "funcstart sym=" +
           std::to_string(f) + "\n";
  };
  oracle::program p;
  oracle::static_var gs;
  gs.name = "gs";
  gs.init = {0, 0, 0, 0};
  p.statics.push_back(gs);
  for (int level : {0, 2}) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      const shape& s = shapes[i];
      std::string text = head + declaration(i, s.dbl) + ".stream 3\n" + callee + definition(i);
      SCOPED_TRACE("f" + std::to_string(i) + " at -I" + std::to_string(level) + ":\n" + definition(i));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      if (!unit.ok) {
        ADD_FAILURE() << unit.error;
        continue;
      }
      const std::string name = "f" + std::to_string(i);
      for (uint32_t a : {0u, 1u, 2u}) {
        oracle::entry_result want = oracle::interpret(text, p, name, {a});
        ASSERT_FALSE(want.fault) << want.error;
        rig::emulator m;
        rig::load(m, unit);
        m.reset_x87();
        rig::call_result r = rig::call(m, unit, name, {a});
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
        rig::emulator::x87_state x = m.x87();
        if (s.dbl) {
          ASSERT_EQ(x.depth(), 1) << "a = " << a << "\n" << unit.listing;
          EXPECT_EQ(static_cast<double>(x.value(0)), want.dvalue) << "a = " << a << "\n" << unit.listing;
        } else {
          EXPECT_EQ(x.depth(), 0) << unit.listing;
          EXPECT_EQ(r.regs.eax, want.ivalue) << "a = " << a << "\n" << unit.listing;
        }
      }
    }
  }
}

}  // namespace
