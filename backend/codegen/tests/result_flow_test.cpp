// A result set where the return it belongs to is not the next one in the
// text: set after the return and reached by a jump back, set before a jump
// to a label whose return lies behind other code while another return
// comes first in the text, or set before a conditional jump whose other
// path runs code before its own return; results in the cases of a
// switch, one calling before the switch's end, and before a switch whose
// cases return or call and return after it; results set in a loop
// (every pass, one pass, before a conditional exit) and in both arms of
// an if with a call after; the address of a local handed to a call whose
// value is the result, with a store after the call; a call's value as the
// result on one path (the call-then-return form at -I 2 and 3) and a
// result set before the jump of the other; and a result that is a call
// with more code before the return. The caller must get the value the
// path set, as C means it, at every -I level. Each f(a) is compiled by KQ
// for linkages 1, 4 and 13 with int, double and 12-byte aggregate results
// and run in the rig on every path; the C text of each runs as gcc -m32
// compiles it where that compiler is at hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "gcc_m32.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace result_flow {

using namespace gcc_peer;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// g(x) keeps x in side and gives x * 2 (an int, in EAX, whatever f's
// result is): a value the caller would see where f's result was lost.
const char* kFlowC = R"(
int side;
int g(int x) { side = x; return x * 2; }
int f1(int a) { int r; goto A; B: g(a); return r; A: r = a + 5; goto B; }
int f2(int a) { int r; if (a == 999) goto X; r = a + 5; goto L; X: r = a + 1; return r; L: g(a); return r; }
int f3(int a) { int r = a + 5; if (a & 1) goto L; return r; L: g(a); return r; }
int f4(int a) { int r; goto A; B: g(a); goto C; A: r = a + 5; goto B; C: g(a + 1); return r; }
int f5(int a) { int r = a + 5; if (a & 1) goto L; g(a); return r; L: return r; }
int f6(int a) { int r = g(a); g(a + 1); return r; }
int f7(int a) { int r; switch (a) { case 4: r = a + 5; break; case 7: r = a + 7; g(a); break; default: r = a + 9; } return r; }
int f8(int a) { int r, i = 0; L: r = a + 5; g(a + i); i = i + 1; if (i < 3) goto L; return r; }
int f9(int a) { int r, i = 0; L: if (i != 1) goto M; r = a + 7; M: g(a + i); i = i + 1; if (i < 3) goto L; return r; }
int f10(int a) { int r, i = 0; L: r = a + 5; if (i == 2) goto E; g(a + i); i = i + 1; goto L; E: return r; }
int f11(int a) { int r; if (a & 1) r = a + 5; else r = a + 1; g(a); return r; }
int f14(int a) { int r = a + 5; switch (a) { case 4: g(a); return r; case 7: break; default: return r; } g(a + 1); return r; }
int f15(int a) { int r = a + 5; if (a & 1) goto L; r = g(a); L: return r; }
int f16(int a) { int r = a + 5; if (a & 1) goto L; return g(a); L: g(a + 1); return r; }
int gp(int* p) { side = *p; *p = *p + 100; return *p * 2; }
int f12(int a) { int x = a + 3; int r = gp(&x); side = x; return r; }
int f13(int a) { int x = a + 3; x = gp(&x); return x; }
)";

// $L: f's and g's linkage; $R: f's result type record. The entry e(a)
// (linkage 4) stores f's result in ri, rd or the 12 bytes of rs.
const char* kFlowHead = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
typerec num=3 type=16 w2=0
typerec num=4 type=13 w2=12
symbol num=1 type=14 sc=9 name="g"
linkage sym=1 typerec=1 linkage=$L frames=1 callinfo=1
symbol num=2 type=14 sc=9 name="gp"
linkage sym=2 typerec=1 linkage=$L frames=1 callinfo=1
symbol num=3 type=14 sc=9 name="f"
linkage sym=3 typerec=$R linkage=$L frames=1 callinfo=1
symbol num=4 type=14 sc=9 name="e"
linkage sym=4 typerec=3 linkage=4 frames=1 callinfo=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000
symbol num=11 size=4 type=4 sc=2 owner=2 sflags=0x80000000
symbol num=12 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=13 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=14 size=12 type=13 sc=1 owner=3 sflags=0x80000000
symbol num=15 size=4 type=5 sc=1 owner=3 sflags=0x80000000
symbol num=16 size=4 type=5 sc=1 owner=3 sflags=0x80000000
symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name="side"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="ri"
symbol num=22 size=8 type=11 sc=4 sflags=0x80000000 name="rd"
symbol num=23 size=12 type=13 sc=4 sflags=0x80000000 name="rs"
.stream 3
entry sym=1
param sym=10
var sym=10
store sym=20
var sym=10
const value=2 type=5 size=4
mul type=5 size=4
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
var sym=11
load typerec=1
store sym=20
var sym=11
var sym=11
load typerec=1
const value=100 type=5 size=4
add type=5 size=4
storeind typerec=1
var sym=11
load typerec=1
const value=2 type=5 size=4
mul type=5 size=4
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
param sym=12
)";

enum result_kind { R_INT, R_DOUBLE, R_AGG };

// The result statement of f for a + K: an int, a double, or a local
// aggregate {a + K, a, K} returned whole.
std::string set_result(result_kind kind, int k) {
  std::string value = "var sym=12\nconst value=" + std::to_string(k) + " type=5 size=4\nadd type=5 size=4\n";
  switch (kind) {
    case R_DOUBLE:
      return value + "conv type=11 size=8\nsetresult type=11 size=8\n";
    case R_AGG:
      return value + "store class=13 sym=14 typerec=1 offset=0\nvar sym=12\nstore class=13 sym=14 typerec=1 offset=4\n"
                     "const value=" + std::to_string(k) + " type=5 size=4\nstore class=13 sym=14 typerec=1 offset=8\n"
                     "var sym=14\nsetresult type=13 size=12\n";
    default:
      return value + "setresult type=5 size=4\n";
  }
}

struct flow_case {
  const char* name;
  const char* c_name;  // the same function in kFlowC
  const char* body;    // f's code after its parameter; $S5 sets a + 5, $S1 a + 1 (and so on); $I++ adds 1 to i
  std::function<int(int)> model;  // the k of the value a + k that f returns
  std::function<int(int)> side;
  bool int_only = false;          // the result is g's int value
};

const char* kCallG = "var sym=12\ncall sym=1 count=1\nexprstmt\n";

TEST(ResultFlow, AResultReachesTheReturnControlTakesNotTheNextOneInTheText) {
  const flow_case cases[] = {
      {"goto A; B: g(a); return; A: r = a + 5; goto B", "f1",
       "goto label=1\nlabel label=2\n$Gret\nlabel label=1\n$S5goto label=2\nret\n",
       [](int) { return 5; }, [](int a) { return a; }},
      {"r = a + 5; goto L past another return; L: g(a); return", "f2",
       "var sym=12\nconst value=999 type=5 size=4\neq type=5 size=4\njnz label=3\n$S5goto label=4\nlabel label=3\n"
       "$S1ret\nlabel label=4\n$Gret\n",
       [](int a) { return a == 999 ? 1 : 5; }, [](int a) { return a == 999 ? 0x5EED : a; }},
      {"r = a + 5; if (a & 1) goto L; return; L: g(a); return", "f3",
       "$S5var sym=12\nconst value=1 type=5 size=4\nand type=5 size=4\njnz label=3\nret\nlabel label=3\n$Gret\n",
       [](int) { return 5; }, [](int a) { return (a & 1) ? a : 0x5EED; }},
      {"goto A; B: g(a); goto C; A: r = a + 5; goto B; C: g(a + 1); return", "f4",
       "goto label=1\nlabel label=2\n$Ggoto label=3\nlabel label=1\n$S5goto label=2\nlabel label=3\n"
       "var sym=12\nconst value=1 type=5 size=4\nadd type=5 size=4\ncall sym=1 count=1\nexprstmt\nret\n",
       [](int) { return 5; }, [](int a) { return a + 1; }},
      {"r = a + 5; if (a & 1) goto L; g(a); return; L: return", "f5",
       "$S5var sym=12\nconst value=1 type=5 size=4\nand type=5 size=4\njnz label=3\n$Gret\nlabel label=3\nret\n",
       [](int) { return 5; }, [](int a) { return (a & 1) ? 0x5EED : a; }},
      {"switch (a) { case 4: r = a + 5; break; case 7: r = a + 7; g(a); break; default: r = a + 9; } return", "f7",
       "var sym=12\nswitch\ncase type=2 value=4\n$S5leave class=1\ncase type=2 value=7\n$S7$Gleave class=1\n"
       "case type=1\n$S9endswitch\nret\n",
       [](int a) { return a == 4 ? 5 : a == 7 ? 7 : 9; }, [](int a) { return a == 7 ? a : 0x5EED; }},
      // Results set in a loop: every pass, on one pass only, or before a
      // conditional exit; results in both arms of an if with a call after.
      {"i = 0; L: r = a + 5; g(a + i); i++; if (i < 3) goto L; return", "f8",
       "const value=0 type=5 size=4\nstore sym=16\nlabel label=1\n$S5var sym=12\nvar sym=16\nadd type=5 size=4\n"
       "call sym=1 count=1\nexprstmt\n$I++var sym=16\nconst value=3 type=5 size=4\nlt type=5 size=4\njnz label=1\nret\n",
       [](int) { return 5; }, [](int a) { return a + 2; }},
      {"i = 0; L: if (i != 1) goto M; r = a + 7; M: g(a + i); i++; if (i < 3) goto L; return", "f9",
       "const value=0 type=5 size=4\nstore sym=16\nlabel label=1\nvar sym=16\nconst value=1 type=5 size=4\n"
       "ne type=5 size=4\njnz label=2\n$S7label label=2\nvar sym=12\nvar sym=16\nadd type=5 size=4\n"
       "call sym=1 count=1\nexprstmt\n$I++var sym=16\nconst value=3 type=5 size=4\nlt type=5 size=4\njnz label=1\nret\n",
       [](int) { return 7; }, [](int a) { return a + 2; }},
      {"i = 0; L: r = a + 5; if (i == 2) goto E; g(a + i); i++; goto L; E: return", "f10",
       "const value=0 type=5 size=4\nstore sym=16\nlabel label=1\n$S5var sym=16\nconst value=2 type=5 size=4\n"
       "eq type=5 size=4\njnz label=2\nvar sym=12\nvar sym=16\nadd type=5 size=4\ncall sym=1 count=1\nexprstmt\n"
       "$I++goto label=1\nlabel label=2\nret\n",
       [](int) { return 5; }, [](int a) { return a + 1; }},
      {"if (a & 1) r = a + 5; else r = a + 1; g(a); return", "f11",
       "var sym=12\nconst value=1 type=5 size=4\nand type=5 size=4\njz label=3\n$S5goto label=4\nlabel label=3\n$S1"
       "label label=4\n$Gret\n",
       [](int a) { return (a & 1) ? 5 : 1; }, [](int a) { return a; }},
      {"r = a + 5; switch (a) { case 4: g(a); return; case 7: break; default: return; } g(a + 1); return", "f14",
       "$S5var sym=12\nswitch\ncase type=2 value=4\n$Gret\ncase type=2 value=7\nleave class=1\ncase type=1\nret\n"
       "endswitch\nvar sym=12\nconst value=1 type=5 size=4\nadd type=5 size=4\ncall sym=1 count=1\nexprstmt\nret\n",
       [](int) { return 5; }, [](int a) { return a == 4 ? 4 : a == 7 ? 8 : 0x5EED; }},
      {"r = a + 5; if (a & 1) goto L; r = g(a); L: return", "f15",
       "$S5var sym=12\nconst value=1 type=5 size=4\nand type=5 size=4\njnz label=3\nvar sym=12\ncall sym=1 count=1\n"
       "setresult type=5 size=4\nlabel label=3\nret\n",
       [](int a) { return (a & 1) ? 5 : a; }, [](int a) { return (a & 1) ? 0x5EED : a; }, true},
      {"r = a + 5; if (a & 1) goto L; return g(a); L: g(a + 1); return", "f16",
       "$S5var sym=12\nconst value=1 type=5 size=4\nand type=5 size=4\njnz label=3\nvar sym=12\ncall sym=1 count=1\n"
       "setresult type=5 size=4\nret\nlabel label=3\nvar sym=12\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
       "call sym=1 count=1\nexprstmt\nret\n",
       [](int a) { return (a & 1) ? 5 : a; }, [](int a) { return (a & 1) ? a + 1 : a; }, true},
      // The address of a local handed to a call whose value is the result,
      // with a store after the call: the callee's write through the address
      // is what the caller reads afterwards.
      {"x = a + 3; r = gp(&x); side = x; return", "f12",
       "var sym=12\nconst value=3 type=5 size=4\nadd type=5 size=4\nstore sym=15\naddrof sym=15\ncall sym=2 count=1\n"
       "setresult type=5 size=4\nvar sym=15\nstore sym=20\nret\n",
       [](int a) { return (a + 103) * 2 - a; }, [](int a) { return a + 103; }, true},
      {"x = a + 3; x = gp(&x); return x", "f13",
       "var sym=12\nconst value=3 type=5 size=4\nadd type=5 size=4\nstore sym=15\naddrof sym=15\ncall sym=2 count=1\n"
       "store sym=15\nvar sym=15\nsetresult type=5 size=4\nret\n",
       [](int a) { return (a + 103) * 2 - a; }, [](int a) { return a + 3; }, true},
      // The result's call is a candidate for the call-then-return form, but
      // the return does not follow it: the second call must still be made.
      {"r = g(a); g(a + 1); return", "f6",
       "var sym=12\ncall sym=1 count=1\nsetresult type=5 size=4\nvar sym=12\nconst value=1 type=5 size=4\n"
       "add type=5 size=4\ncall sym=1 count=1\nexprstmt\nret\n",
       [](int a) { return a; }, [](int a) { return a + 1; }, true},
  };
  gcc_image peer = gcc_m32(kFlowC);
  for (const flow_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (result_kind kind : {R_INT, R_DOUBLE, R_AGG}) {
      if (c.int_only && kind != R_INT) continue;
      SCOPED_TRACE(kind == R_INT ? "int" : kind == R_DOUBLE ? "double" : "12-byte aggregate");
      std::string body = replace_all(replace_all(replace_all(c.body, "$G", kCallG), "$S5", set_result(kind, 5)), "$S1",
                                     set_result(kind, 1));
      body = replace_all(replace_all(body, "$S7", set_result(kind, 7)), "$S9", set_result(kind, 9));
      body = replace_all(body, "$I++", "var sym=16\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=16\n");
      for (int linkage : {1, 4, 13}) {
        std::string take = kind == R_INT ? "store sym=21\n" : kind == R_DOUBLE ? "store sym=22\n" : "load typerec=4\nstore sym=23\n";
        std::string text = kFlowHead + body + "funcstart sym=3\nentry sym=4\nparam sym=13\nvar sym=13\ncall sym=3 count=1\n" +
                           take + "ret\nfuncstart sym=4\n";
        text = replace_all(replace_all(text, "$L", std::to_string(linkage)),
                           "$R", kind == R_INT ? "1" : kind == R_DOUBLE ? "2" : "4");
        for (int level : {0, 2, 3, -1}) {
          SCOPED_TRACE("linkage " + std::to_string(linkage) + ", level " + std::to_string(level));
          rig::compile_setup setup;
          setup.level = level;
          rig::compiled_unit unit = rig::compile(text, setup);
          EXPECT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
          if (!unit.ok) continue;
          for (int a : {4, 7, 999, -3}) {
            rig::emulator m;
            rig::load(m, unit);
            m.reset_x87();
            m.write32(unit.statics.at("side"), 0x5EED);
            rig::cpu_regs seed;
            seed.ebx = 0xB0B0B0B0;
            seed.esi = 0x51515151;
            seed.edi = 0xD1D1D1D1;
            rig::call_result r = rig::call(m, unit, "e", {static_cast<uint32_t>(a)}, seed);
            EXPECT_TRUE(r.ok) << "a = " << a << ": " << r.error << "\n" << unit.listing;
            if (!r.ok) continue;
            EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
            EXPECT_EQ(r.regs.ebx, seed.ebx);
            EXPECT_EQ(r.regs.esi, seed.esi);
            EXPECT_EQ(r.regs.edi, seed.edi);
            EXPECT_EQ(m.x87().depth(), 0) << "values left on the x87 stack\n" << unit.listing;
            const int want = a + c.model(a);
            if (kind == R_DOUBLE) {
              uint32_t words[2] = {m.read32(unit.statics.at("rd")), m.read32(unit.statics.at("rd") + 4)};
              double got;
              std::memcpy(&got, words, 8);
              EXPECT_EQ(got, static_cast<double>(want)) << "a = " << a << "\n" << unit.listing;
            } else if (kind == R_AGG) {
              const uint32_t rs = unit.statics.at("rs");
              EXPECT_EQ(static_cast<int32_t>(m.read32(rs)), want) << "a = " << a << "\n" << unit.listing;
              EXPECT_EQ(static_cast<int32_t>(m.read32(rs + 4)), a) << "a = " << a << "\n" << unit.listing;
              EXPECT_EQ(static_cast<int32_t>(m.read32(rs + 8)), want - a) << "a = " << a << "\n" << unit.listing;
            } else {
              EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("ri"))), want) << "a = " << a << "\n" << unit.listing;
            }
            EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("side"))), c.side(a)) << "a = " << a;
          }
        }
      }
    }
    if (peer.ok) {
      for (int a : {4, 7, 999, -3}) {
        rig::emulator m;
        load_gcc(m, peer);
        m.write32(peer.data_symbols.at("side"), 0x5EED);
        rig::call_result r = m.call(peer.functions.at(c.c_name), {static_cast<uint32_t>(a)});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(static_cast<int32_t>(r.regs.eax), a + c.model(a)) << "gcc -m32, a = " << a;
        EXPECT_EQ(static_cast<int32_t>(m.read32(peer.data_symbols.at("side"))), c.side(a)) << "gcc -m32, a = " << a;
      }
    }
  }
}

}  // namespace result_flow
