// Floating values a caller keeps on the x87 stack across a call: callees of
// every linkage that are leaves (shallow, or using every x87 register),
// that call ordinary floating code, or that are written elsewhere; values
// kept in an expression around the call and as the register arguments of
// a linkage-1 call whose first argument is the call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string num(int64_t v) { return std::to_string(v); }

enum class callee_kind {
  shallow,   // a leaf: a + 1
  deep,      // a leaf whose one expression needs every x87 register
  calls,     // h(a) + 1, h an ordinary (linkage 4) function that needs every x87 register
  external,  // written elsewhere: fills the whole x87 stack and empties it again
};
const char* kind_name(callee_kind k) {
  switch (k) {
    case callee_kind::shallow: return "a shallow leaf";
    case callee_kind::deep: return "a leaf that uses every x87 register";
    case callee_kind::calls: return "a callee of ordinary floating code";
    default: return "an external callee";
  }
}

// A balanced tree of sums and differences over the leaves x + i, i = lo to
// hi - 1: 2^(d-1) leaves need d registers. `value` is its value (exact).
std::string tree(int x, int lo, int hi, double xv, double& value) {
  if (hi - lo == 1) {
    value = xv + lo;
    return "var sym=" + num(x) + "\nconst value=" + num(lo) + " type=5 size=4\nconv type=11 size=8\nadd type=11 size=8\n";
  }
  int mid = (lo + hi) / 2;
  double l, r;
  std::string t = tree(x, lo, mid, xv, l) + tree(x, mid, hi, xv, r);
  bool sum = mid % 3 != 1;
  value = sum ? l + r : l - r;
  return t + (sum ? "add" : "sub") + " type=11 size=8\n";
}

// g written elsewhere: eight FLDZ and eight FSTP ST(0) (every register used,
// the stack left empty), then its result: 0.0 in ST(0), or 0 in EAX. A
// linkage-1 g first pops its argument from ST(0); a callee that removes
// its arguments returns with RET 8.
std::vector<uint8_t> external_g(int linkage, bool int_result) {
  std::vector<uint8_t> code;
  if (linkage == 1) code.insert(code.end(), {0xDD, 0xD8});
  for (int i = 0; i < 8; ++i) code.insert(code.end(), {0xD9, 0xEE});
  for (int i = 0; i < 8; ++i) code.insert(code.end(), {0xDD, 0xD8});
  if (int_result) code.insert(code.end(), {0x31, 0xC0});
  else code.insert(code.end(), {0xD9, 0xEE});
  if (linkage == 13 || linkage == 15 || linkage == 17) code.insert(code.end(), {0xC2, 0x08, 0x00});
  else code.push_back(0xC3);
  return code;
}

struct x87_case {
  int linkage;        // g's
  callee_kind kind;
  int kept;           // values the caller keeps across the call of g
  bool args;          // kept as register arguments of k(g(a), a + 100, ...) (linkage 1), else in a tree
  bool int_result;    // g returns an int (the caller converts it), else a double
  bool callee_first;  // g (and h) compiled before the caller
  int level;
};

std::string case_name(const x87_case& c) {
  return "linkage " + num(c.linkage) + ", " + kind_name(c.kind) + ", " + num(c.kept) + " kept " +
         (c.args ? "as register arguments" : "in an expression") + (c.int_result ? ", an int result" : "") +
         ", callee " + (c.callee_first ? "first" : "last") + ", level " + num(c.level);
}

// g(a) of c.linkage; e(a), linkage 4, keeps values across the call of g:
// - in an expression, it stores V_k - (V_k-1 - (... - (V_1 - g(a)))) into
//   o0, where V_i is a tree that needs i registers, as much as the operand
//   beside it, so it is evaluated first and stays on the stack across the
//   call;
// - as arguments, it calls k(g(a), a + 100, ..., a + 100 * kept), k of
//   linkage 1, whose floating arguments travel in x87 registers and are
//   evaluated before g is called; k stores each into o<i>.
// A leaf carries the front end's leaf mark. `want` gets each o<i>.
std::string program(const x87_case& c, double a, std::vector<double>& want) {
  const bool leaf_g = c.kind == callee_kind::shallow || c.kind == callee_kind::deep;
  const std::string rt = c.int_result ? " type=5 size=4\n" : " type=11 size=8\n";
  std::string decl = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=8\ntyperec num=3 type=16 w2=0\n";
  decl += "symbol num=2 type=14 sc=" + std::string(c.kind == callee_kind::external ? "10" : "9") + " name=\"g\"" +
          (leaf_g ? " sflags=0x2" : "") + "\nlinkage sym=2 typerec=" + (c.int_result ? "1" : "2") +
          " linkage=" + num(c.linkage) + " frames=1 callinfo=1\n"
          "symbol num=20 size=8 type=11 sc=2 owner=2 sflags=0x80000000\n"
          "symbol num=3 type=14 sc=9 name=\"h\" sflags=0x2\nlinkage sym=3 typerec=2 linkage=4 frames=1 callinfo=1\n"
          "symbol num=30 size=8 type=11 sc=2 owner=3 sflags=0x80000000\n"
          "symbol num=1 type=14 sc=9 name=\"e\"\nlinkage sym=1 typerec=3 linkage=4 frames=1 callinfo=1\n"
          "symbol num=10 size=8 type=11 sc=2 owner=1 sflags=0x80000000\n";
  const int outputs = c.args ? c.kept + 1 : 1;
  for (int i = 0; i < outputs; ++i)
    decl += "symbol num=" + num(50 + i) + " size=8 type=11 sc=4 sflags=0x80000000 name=\"o" + num(i) + "\"\n";
  std::string h, g;
  double gv = 0;  // the external g's result
  switch (c.kind) {
    case callee_kind::shallow:
      gv = a + 1;
      g = "var sym=20\nconst value=1 type=5 size=4\nconv type=11 size=8\nadd type=11 size=8\n";
      break;
    case callee_kind::deep:
      g = tree(20, 0, 128, a, gv);
      break;
    case callee_kind::calls: {
      double hv = 0;
      h = "entry sym=3\nparam sym=30\n" + tree(30, 0, 128, a, hv) + "setresult type=11 size=8\nret\nfuncstart sym=3\n";
      gv = hv + 1;
      g = "var sym=20\ncall sym=3 count=1\nconst value=1 type=5 size=4\nconv type=11 size=8\nadd type=11 size=8\n";
      break;
    }
    default:
      break;
  }
  if (c.kind != callee_kind::external)
    g = "entry sym=2\nparam sym=20\n" + g + (c.int_result ? "round type=5 size=4\n" : "") + "setresult" + rt +
        "ret\nfuncstart sym=2\n";
  const std::string call_g = "var sym=10\ncall sym=2 count=1\n" + std::string(c.int_result ? "conv type=11 size=8\n" : "");
  std::string e = "entry sym=1\nparam sym=10\n", k;
  want.clear();
  if (c.args) {
    decl += "symbol num=4 type=14 sc=9 name=\"k\"\nlinkage sym=4 typerec=3 linkage=1 frames=1 callinfo=" +
            num(outputs) + "\n";
    k = "entry sym=4\n";
    for (int i = 0; i < outputs; ++i) {
      decl += "symbol num=" + num(40 + i) + " size=8 type=11 sc=2 owner=4 sflags=0x80000000\n";
      k += "param sym=" + num(40 + i) + "\n";
    }
    for (int i = 0; i < outputs; ++i) k += "var sym=" + num(40 + i) + "\nstore sym=" + num(50 + i) + "\n";
    k += "ret\nfuncstart sym=4\n";
    e += call_g;
    want.push_back(gv);
    for (int i = 1; i < outputs; ++i) {
      e += "var sym=10\nconst value=" + num(100 * i) + " type=5 size=4\nconv type=11 size=8\nadd type=11 size=8\n";
      want.push_back(a + 100 * i);
    }
    e += "call sym=4 count=" + num(outputs) + "\n";
  } else {
    std::vector<double> vs;
    int leaf = 1000;
    for (int i = c.kept; i >= 1; --i) {
      double v = 0;
      e += tree(10, leaf, leaf + (1 << (i - 1)), a, v);
      leaf += 1 << (i - 1);
      vs.push_back(v);
    }
    e += call_g;
    for (int i = 0; i < c.kept; ++i) e += "sub type=11 size=8\n";
    e += "store sym=50\n";
    double v = gv;
    for (size_t i = vs.size(); i-- > 0;) v = vs[i] - v;
    want.push_back(v);
  }
  e += "ret\nfuncstart sym=1\n";
  return decl + ".stream 3\n" + (c.callee_first ? h + g + k + e : e + k + g + h);
}

void run_case(const x87_case& c) {
  SCOPED_TRACE(case_name(c));
  const double a = 3;
  std::vector<double> want;
  const std::string text = program(c, a, want);
  rig::compile_setup setup;
  setup.level = c.level;
  constexpr uint32_t kPeer = rig::CODE_BASE + 0x30000;
  // The linkages decorate the external name differently.
  if (c.kind == callee_kind::external)
    for (const char* name : {"g", "G", "_g"}) setup.externals[name] = kPeer;
  rig::compiled_unit unit = rig::compile(text, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::emulator m;
  rig::load(m, unit);
  if (c.kind == callee_kind::external) m.write(kPeer, external_g(c.linkage, c.int_result));
  m.reset_x87();
  rig::cpu_regs seed;
  seed.ebx = 0xB2B2B2B2;
  seed.esi = 0xE5E5E5E5;
  seed.edi = 0xF6F6F6F6;
  uint32_t words[2];
  std::memcpy(words, &a, 8);
  rig::call_result r = rig::call(m, unit, "e", {words[0], words[1]}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  for (size_t i = 0; i < want.size(); ++i) {
    double got;
    std::memcpy(&got, m.read(unit.statics.at("o" + num(static_cast<int64_t>(i))), 8).data(), 8);
    EXPECT_EQ(got, want[i]) << "o" << i << "\n" << unit.function("e")->listing;
  }
  EXPECT_EQ(m.x87().depth(), 0);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(r.regs.ebx, seed.ebx);
  EXPECT_EQ(r.regs.esi, seed.esi);
  EXPECT_EQ(r.regs.edi, seed.edi);
}

// A caller keeps nothing on the x87 stack across a callee of linkage 16 or
// 17 unless it knows the callee's use of the stack (a leaf compiled
// earlier): those rows keep every integer register, but a callee written
// elsewhere or one that calls ordinary floating code may use all eight
// x87 registers. The ordinary linkages keep nothing across an unknown
// callee either; a leaf compiled first leaves what it does not use.
TEST(X87Kept, ValuesKeptAcrossACallSurviveCalleesOfEveryLinkage) {
  for (int linkage : {4, 13, 16, 17})
    for (callee_kind kind : {callee_kind::shallow, callee_kind::deep, callee_kind::calls, callee_kind::external})
      for (bool first : {true, false}) {
        for (int kept : {1, 7}) run_case({linkage, kind, kept, false, false, first, 2});
        run_case({linkage, kind, 3, true, false, first, 2});
      }
}

// The two shapes the fault was reported with, at every level: the three
// register arguments of k(g16(a), a + 100, a + 200, a + 300) around g16, a
// leaf of 128 leaves written after its caller (o3 was a + 33 where a + 300
// is right); and a g16 that calls an ordinary floating function, with two
// values kept in an expression. And eight values kept across a g16 that
// returns an int, the x87 stack full at its call.
TEST(X87Kept, TheReportedShapesAndAFullStack) {
  for (int level : {0, 1, 2, 3}) {
    run_case({16, callee_kind::deep, 3, true, false, false, level});
    run_case({16, callee_kind::calls, 2, false, false, false, level});
    run_case({17, callee_kind::calls, 2, false, false, true, level});
  }
  for (callee_kind kind : {callee_kind::shallow, callee_kind::deep, callee_kind::calls, callee_kind::external})
    run_case({16, kind, 8, false, true, false, 2});
}

}  // namespace
