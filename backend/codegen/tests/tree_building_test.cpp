// What the tree builder and the statement lists make of IL shapes that C
// programs give: a member of a member named by every record class, a goto
// right after a list end that falls through, the record closing the types
// inside a function, arguments given by number around a call nested in
// another call's arguments (directly and through a pointer), a discarded
// load through a pointer, and values left on the stack at the end of a list
// or right before a label. Each program is compiled by KQ at every level
// and run in the rig.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

constexpr int kLevels[] = {-1, 0, 2, 3};

struct run_out {
  bool compiled = false;
  int severity = 0;
  std::string error;
  bool ran = false;
  uint32_t eax = 0;
  std::string listing;
};

// Compiles `il` at `level`, calls `fn` with `args` and returns EAX.
run_out compile_and_call(const std::string& il, int level, const std::string& fn,
                         const std::vector<uint32_t>& args = {}) {
  run_out out;
  rig::compile_setup setup;
  setup.level = level;
  rig::compiled_unit unit = rig::compile(il, setup);
  out.severity = unit.severity;
  out.error = unit.error;
  out.listing = unit.listing;
  if (!unit.ok) return out;
  out.compiled = true;
  rig::emulator m;
  rig::load(m, unit);
  rig::call_result r = rig::call(m, unit, fn, args);
  out.ran = r.ok;
  if (!r.ok) out.error = r.error;
  out.eax = r.regs.eax;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// A member of a member. s (static) and l (automatic in every function) are
// 16-byte aggregates: a at 0, t at 4 (x at 0, then at 4 either b, an int,
// or u, which holds y at 0 and c at 4). s.t.b lies at s + 8 and s.t.u.c at
// s + 12: the offsets of every enclosing member count, whichever record
// class names the member.

namespace {

// Symbols: 20 s, 21 s.a, 22 s.t, 23 s.t.x, 24 s.t.b, 25 s.t.u, 26 s.t.u.y,
// 27 s.t.u.c; the same members of l from 41 (l is 40, in each function).
std::string member_head(int depth, int functions) {
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\n";
  t += "symbol num=20 size=16 type=13 sc=4 sflags=0x80000000 name=\"s\"\n";
  auto members = [&](int agg, int first) {
    const std::string a = std::to_string(agg), n = std::to_string(first);
    t += "member num=" + std::to_string(first + 1) + " size=4 agg=" + a + " moff=0 type=5\n";
    t += "member num=" + std::to_string(first + 2) + " size=12 agg=" + a + " moff=4 type=13\n";
    const std::string tt = std::to_string(first + 2);
    t += "member num=" + std::to_string(first + 3) + " size=4 agg=" + tt + " moff=0 type=5\n";
    if (depth == 2) {
      t += "member num=" + std::to_string(first + 4) + " size=4 agg=" + tt + " moff=4 type=5\n";
    } else {
      t += "member num=" + std::to_string(first + 5) + " size=8 agg=" + tt + " moff=4 type=13\n";
      const std::string u = std::to_string(first + 5);
      t += "member num=" + std::to_string(first + 6) + " size=4 agg=" + u + " moff=0 type=5\n";
      t += "member num=" + std::to_string(first + 7) + " size=4 agg=" + u + " moff=4 type=5\n";
    }
  };
  members(20, 20);
  for (int f = 1; f <= functions; ++f) {
    const std::string fs = std::to_string(f), l = std::to_string(100 * f);
    t += "symbol num=" + fs + " type=14 sc=9 name=\"f" + fs + "\"\nlinkage sym=" + fs + " typerec=1 linkage=4 frames=1\n";
    t += "symbol num=" + std::to_string(100 * f + 50) + " size=4 type=5 sc=2 owner=" + fs + " sflags=0x80000000\n";
    t += "symbol num=" + l + " size=16 type=13 sc=1 owner=" + fs + " sflags=0x80000000\n";
    members(100 * f, 100 * f);
  }
  return t;
}

// The innermost member (s.t.b or s.t.u.c) of the aggregate numbered `agg`.
int inner(int agg, int depth) { return agg + (depth == 2 ? 4 : 7); }

struct member_class {
  const char* name;
  std::string (*read)(int sym);
  std::string (*write)(int sym);  // the value is on the stack
};

std::string s(int v) { return std::to_string(v); }
const member_class kMemberClasses[] = {
    {"class 18", [](int m) { return "var sym=" + s(m) + "\n"; }, [](int m) { return "store sym=" + s(m) + "\n"; }},
    {"class 19", [](int m) { return "node op=var class=19 sym=" + s(m) + " w3=0\n"; },
     [](int m) { return "node op=store class=19 sym=" + s(m) + " w3=0\n"; }},
    {"class 13", [](int m) { return "var class=13 sym=" + s(m) + " offset=0\n"; },
     [](int m) { return "store class=13 sym=" + s(m) + " offset=0\n"; }},
    {"class 13 with a type record", [](int m) { return "var class=13 sym=" + s(m) + " typerec=1 offset=0\n"; },
     [](int m) { return "store class=13 sym=" + s(m) + " typerec=1 offset=0\n"; }},
    {"class 14", [](int m) { return "node op=var class=14 sym=" + s(m) + " typerec=1 offset=0 w3=0\n"; },
     [](int m) { return "node op=store class=14 sym=" + s(m) + " typerec=1 offset=0 w3=0\n"; }},
    {"class 36", [](int m) { return "var class=36 sym=" + s(m) + " offset=0\n"; },
     [](int m) { return "store class=36 sym=" + s(m) + " offset=0\n"; }},
    {"opcode 81", [](int m) { return "addrof sym=" + s(m) + "\nload typerec=1\n"; },
     [](int m) { return "addrof sym=" + s(m) + "\nswap\nstoreind typerec=1\n"; }},
    {"opcode 81, class 13", [](int m) { return "addrof class=13 sym=" + s(m) + " offset=0\nload typerec=1\n"; },
     [](int m) { return "addrof class=13 sym=" + s(m) + " offset=0\nswap\nstoreind typerec=1\n"; }},
    {"opcode 81, class 14", [](int m) { return "node op=addrof class=14 sym=" + s(m) + " offset=0 w3=0\nload typerec=1\n"; },
     [](int m) { return "node op=addrof class=14 sym=" + s(m) + " offset=0 w3=0\nswap\nstoreind typerec=1\n"; }},
    {"address constant, class 18", [](int m) { return "addrconst sym=" + s(m) + "\nload typerec=1\n"; },
     [](int m) { return "addrconst sym=" + s(m) + "\nswap\nstoreind typerec=1\n"; }},
    {"address constant, class 19",
     [](int m) { return "node op=addrconst class=19 sym=" + s(m) + " w3=0\nload typerec=1\n"; },
     [](int m) { return "node op=addrconst class=19 sym=" + s(m) + " w3=0\nswap\nstoreind typerec=1\n"; }},
    {"address constant, class 13 with a type record",
     [](int m) { return "addrconst class=13 sym=" + s(m) + " typerec=1 offset=0\nload typerec=1\n"; },
     [](int m) { return "addrconst class=13 sym=" + s(m) + " typerec=1 offset=0\nswap\nstoreind typerec=1\n"; }},
};

// The word at byte `at` of aggregate `agg`, read through its address.
std::string word_at(int agg, int at) {
  return "addrconst class=13 sym=" + s(agg) + " offset=" + s(at) + "\nload typerec=1\n";
}

}  // namespace

TEST(MemberOfAMember, EveryRecordClassNamesTheSameByteOfAStatic) {
  for (int depth : {2, 3})
    for (const member_class& c : kMemberClasses) {
      const int at = depth == 2 ? 8 : 12;
      std::string il = member_head(depth, 1);
      // s holds 0x11 at every word but its member's, which holds 0x99.
      for (int w = 0; w < 16; w += 4)
        il += "init off=" + s(w) + " esize=4 sym=20 etype=5 value=i32:" + s(w == at ? 0x99 : 0x11) + "\n";
      il += ".stream 3\nentry sym=1\n" + c.read(inner(20, depth)) + "setresult type=5 size=4\nret\nfuncstart sym=1\n";
      for (int level : kLevels) {
        SCOPED_TRACE("depth " + s(depth) + ", " + c.name + ", level " + s(level));
        run_out r = compile_and_call(il, level, "f1");
        EXPECT_TRUE(r.compiled && r.ran) << r.error;
        EXPECT_EQ(r.eax, 0x99u) << r.listing;
      }
    }
}

TEST(MemberOfAMember, EveryRecordClassStoresIntoTheSameByteOfAnAutomaticAggregate) {
  for (int depth : {2, 3})
    for (const member_class& c : kMemberClasses) {
      const int at = depth == 2 ? 8 : 12, l = 100;
      std::string il = member_head(depth, 1) + ".stream 3\nentry sym=1\nparam sym=150\n";
      for (int w = 0; w < 16; w += 4)
        il += "const value=0 type=5 size=4\nstore class=13 sym=" + s(l) + " typerec=1 offset=" + s(w) + "\n";
      il += "var sym=150\n" + c.write(inner(l, depth));
      // Each word of l as a decimal digit: the member's word is the one at `at`.
      il += word_at(l, 0);
      for (int w = 4; w < 16; w += 4)
        il += "const value=10 type=5 size=4\nmul type=5 size=4\n" + word_at(l, w) + "add type=5 size=4\n";
      il += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
      for (int level : kLevels) {
        SCOPED_TRACE("depth " + s(depth) + ", " + c.name + ", level " + s(level));
        run_out r = compile_and_call(il, level, "f1", {7});
        EXPECT_TRUE(r.compiled && r.ran) << r.error;
        EXPECT_EQ(r.eax, at == 8 ? 70u : 7u) << r.listing;
      }
    }
}

// Through a pointer to the outermost aggregate, a load or store naming the
// member reaches the member's place in it.
TEST(MemberOfAMember, ALoadAndAStoreThroughAPointerNamingTheMemberReachItsPlace) {
  struct pointer_class {
    const char* name;
    const char* load;
    const char* store;
  };
  const pointer_class kClasses[] = {
      {"class 13", "load sym=", "storeind sym="},
      {"class 18", "node op=load class=18 sym=", "node op=storeind class=18 sym="},
      {"class 19", "node op=load class=19 w3=0 sym=", "node op=storeind class=19 w3=0 sym="},
  };
  for (int depth : {2, 3})
    for (const pointer_class& c : kClasses) {
      const int at = depth == 2 ? 8 : 12, m = inner(20, depth);
      // f1(v): s.<member> = v through &s, then the member read through &s
      // plus 1000 times the word at `at` read by its address.
      std::string il = member_head(depth, 1) + ".stream 3\nentry sym=1\nparam sym=150\n";
      il += "addrconst sym=20\nvar sym=150\n" + std::string(c.store) + s(m) + "\n";
      il += "addrconst sym=20\n" + std::string(c.load) + s(m) + "\n" + word_at(20, at) +
            "const value=1000 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\n";
      il += "setresult type=5 size=4\nret\nfuncstart sym=1\n";
      for (int level : kLevels) {
        SCOPED_TRACE("depth " + s(depth) + ", " + c.name + ", level " + s(level));
        run_out r = compile_and_call(il, level, "f1", {7});
        EXPECT_TRUE(r.compiled && r.ran) << r.error;
        EXPECT_EQ(r.eax, 7007u) << r.listing;
      }
    }
}

// ---------------------------------------------------------------------------
// A goto right after a list end. Only a list end that cannot fall through
// (a goto, a return, an indirect jump, a switch, a leave) makes the goto
// after it unreachable; the debug record that closes a unit's types (opcode
// 54) ends a list but falls through, so the goto after it is the function's
// first jump.

TEST(GotoAfterAListEnd, AGotoAfterTheRecordClosingTheTypesIsTaken) {
  struct before_goto {
    const char* what;
    const char* records;
  };
  const before_goto kCases[] = {
      {"the types closed", "dbg54 value=0\n"},
      {"the types closed twice", "dbg54 value=0\ndbg54 value=0\n"},
      {"a type record, then the types closed", "dbg55 value=1 text=\"t\"\ndbg54 value=0\n"},
      {"the types closed, then a line", "dbg54 value=0\nline value=1 offset=3\n"},
      {"a line, then the types closed", "line value=1 offset=3\ndbg54 value=0\n"},
      {"the types closed with value 1", "dbg54 value=1\n"},
      {"a type record, then the types closed with value 1", "dbg55 value=1 text=\"t\"\ndbg54 value=1\n"},
  };
  const std::string head =
      ".stream 1\ntyperec num=1 type=5 w2=4\nsymbol num=1 type=14 sc=9 name=\"f\"\n"
      "linkage sym=1 typerec=1 linkage=4 frames=1\n.stream 3\nentry sym=1\n";
  const std::string tail =
      "goto label=1\nconst value=111 type=5 size=4\nsetresult type=5 size=4\nret\nlabel label=1\n"
      "const value=222 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  for (const before_goto& c : kCases)
    for (int level : kLevels) {
      SCOPED_TRACE(std::string(c.what) + ", level " + s(level));
      run_out r = compile_and_call(head + c.records + tail, level, "f");
      EXPECT_TRUE(r.compiled && r.ran) << r.error;
      EXPECT_EQ(r.eax, 222u) << r.listing;
    }
}

// ---------------------------------------------------------------------------
// The record closing the types with value 1 ends a unit between functions;
// inside a function it ends a list and the function stays one unit (a unit
// after it would have no entry and no frame). f(5) and g(5) are compiled
// from one text; the record also stands between them and before them.

TEST(UnitEnds, TheRecordClosingTheTypesWithValueOneKeepsAFunctionWhole) {
  struct body_case {
    const char* what;
    const char* body;
    uint32_t want;
  };
  const body_case kCases[] = {
      {"a local stored before it, read after it",
       "var sym=2\nconst value=3 type=5 size=4\nmul type=5 size=4\nstore sym=3\ndbg54 value=1\nvar sym=3\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\nret\n", 16},
      {"right after the parameter",
       "dbg54 value=1\nvar sym=2\nconst value=3 type=5 size=4\nmul type=5 size=4\nsetresult type=5 size=4\nret\n", 15},
      {"between the result and the return",
       "var sym=2\nconst value=3 type=5 size=4\nmul type=5 size=4\nsetresult type=5 size=4\ndbg54 value=1\nret\n", 15},
      {"after a jump if zero, before the code it skips",
       "var sym=2\njz label=1\ndbg54 value=1\nconst value=111 type=5 size=4\nsetresult type=5 size=4\nret\n"
       "label label=1\nconst value=222 type=5 size=4\nsetresult type=5 size=4\nret\n", 111},
      {"in a loop's body",
       "const value=0 type=5 size=4\nstore sym=3\nlabel label=1\nvar sym=3\nvar sym=2\nadd type=5 size=4\nstore sym=3\n"
       "dbg54 value=1\nvar sym=3\nconst value=50 type=5 size=4\nlt type=5 size=4\njnz label=1\nvar sym=3\n"
       "setresult type=5 size=4\nret\n", 50},
  };
  const std::string head =
      ".stream 1\ntyperec num=1 type=5 w2=4\n"
      "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      "symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
      "symbol num=3 size=4 type=5 sc=1 owner=1 sflags=0x80000000\n"
      "symbol num=4 type=14 sc=9 name=\"g\"\nlinkage sym=4 typerec=1 linkage=4 frames=1\n"
      "symbol num=5 size=4 type=5 sc=2 owner=4 sflags=0x80000000\n.stream 3\n";
  // g(x) = x + 1000, after f.
  const std::string g = "entry sym=4\nparam sym=5\nvar sym=5\nconst value=1000 type=5 size=4\nadd type=5 size=4\n"
                        "setresult type=5 size=4\nret\nfuncstart sym=4\n";
  for (const body_case& c : kCases)
    for (int level : kLevels) {
      SCOPED_TRACE(std::string(c.what) + ", level " + s(level));
      const std::string il =
          head + "dbg54 value=1\nentry sym=1\nparam sym=2\n" + c.body + "funcstart sym=1\ndbg54 value=1\n" + g;
      run_out r = compile_and_call(il, level, "f", {5});
      EXPECT_EQ(r.severity, 0);
      EXPECT_TRUE(r.compiled && r.ran) << r.error;
      EXPECT_EQ(r.eax, c.want) << r.listing;
      run_out after = compile_and_call(il, level, "g", {5});
      EXPECT_TRUE(after.compiled && after.ran) << after.error;
      EXPECT_EQ(after.eax, 1005u);
    }
}

// ---------------------------------------------------------------------------
// Arguments given by number (opcode 106; number 0 is the last argument)
// around a call nested in another call's arguments: the numbers an outer
// call was given stay its own across the inner call. f(a, b) = 100a + b,
// g() = 7, g1(x) = 3x; e(x) computes the expression, x = 5.

TEST(ArgumentNumbers, AnOuterCallKeepsItsArgumentsAcrossANestedCall) {
  struct nested {
    const char* what;
    const char* body;
    uint32_t want;
  };
  const nested kCases[] = {
      {"f(x, g()), each argument numbered after its value",
       "var sym=9\nargnum offset=1\ncall sym=2 count=0\nargnum offset=0\ncall sym=1 count=2\n", 507},
      {"f(x, g()), the last argument first",
       "call sym=2 count=0\nargnum offset=0\nvar sym=9\nargnum offset=1\ncall sym=1 count=2\n", 507},
      {"f(g(), x), the last argument first",
       "var sym=9\nargnum offset=0\ncall sym=2 count=0\nargnum offset=1\ncall sym=1 count=2\n", 705},
      {"f(g(), x), each argument numbered after its value",
       "call sym=2 count=0\nargnum offset=1\nvar sym=9\nargnum offset=0\ncall sym=1 count=2\n", 705},
      {"f(x, g1(x + 1)), both calls by number",
       "var sym=9\nargnum offset=1\nvar sym=9\nconst value=1 type=5 size=4\nadd type=5 size=4\nargnum offset=0\n"
       "call sym=3 count=1\nargnum offset=0\ncall sym=1 count=2\n", 518},
      {"f(x, g1(x + 1)), the inner call's argument on the stack",
       "var sym=9\nargnum offset=1\nvar sym=9\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
       "call sym=3 count=1\nargnum offset=0\ncall sym=1 count=2\n", 518},
      {"f(x, g1(x + 1)), the outer call's arguments on the stack",
       "var sym=9\nvar sym=9\nconst value=1 type=5 size=4\nadd type=5 size=4\nargnum offset=0\n"
       "call sym=3 count=1\ncall sym=1 count=2\n", 518},
      {"f(g1(x), f(x, g())), every call by number",
       "var sym=9\nargnum offset=0\ncall sym=3 count=1\nargnum offset=1\nvar sym=9\nargnum offset=1\n"
       "call sym=2 count=0\nargnum offset=0\ncall sym=1 count=2\nargnum offset=0\ncall sym=1 count=2\n", 2007},
      {"(*&f)(x, g()), the pointer numbered 0 and given first",
       "addrconst sym=1\nargnum offset=0\nvar sym=9\nargnum offset=2\ncall sym=2 count=0\nargnum offset=1\n"
       "calli count=2 auxbyte=4 type=5 value=4\n", 507},
      {"(*&f)(g(), x), the pointer numbered 0 and given last",
       "var sym=9\nargnum offset=1\ncall sym=2 count=0\nargnum offset=2\naddrconst sym=1\nargnum offset=0\n"
       "calli count=2 auxbyte=4 type=5 value=4\n", 705},
      {"f(x, (*&g1)(x + 1)), the inner call through a pointer by number",
       "var sym=9\nargnum offset=1\nvar sym=9\nconst value=1 type=5 size=4\nadd type=5 size=4\nargnum offset=1\n"
       "addrconst sym=3\nargnum offset=0\ncalli count=1 auxbyte=4 type=5 value=4\nargnum offset=0\n"
       "call sym=1 count=2\n", 518},
      {"(*&f)(x, (*&g1)(x + 1)), the inner call's operands on the stack",
       "addrconst sym=1\nargnum offset=0\nvar sym=9\nargnum offset=2\nvar sym=9\nconst value=1 type=5 size=4\n"
       "add type=5 size=4\naddrconst sym=3\ncalli count=1 auxbyte=4 type=5 value=4\nargnum offset=1\n"
       "calli count=2 auxbyte=4 type=5 value=4\n", 518},
      {"x + f(x, g()), a value below the arguments",
       "var sym=9\nvar sym=9\nargnum offset=1\ncall sym=2 count=0\nargnum offset=0\ncall sym=1 count=2\n"
       "add type=5 size=4\n", 512},
  };
  const std::string head =
      ".stream 1\ntyperec num=1 type=5 w2=4\n"
      "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      "symbol num=2 type=14 sc=9 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
      "symbol num=3 type=14 sc=9 name=\"g1\"\nlinkage sym=3 typerec=1 linkage=4 frames=1\n"
      "symbol num=4 type=14 sc=9 name=\"e\"\nlinkage sym=4 typerec=1 linkage=4 frames=1\n"
      "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
      "symbol num=6 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
      "symbol num=7 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
      "symbol num=9 size=4 type=5 sc=2 owner=4 sflags=0x80000000\n"
      ".stream 3\n"
      "entry sym=1\nparam sym=5\nparam sym=6\nvar sym=5\nconst value=100 type=5 size=4\nmul type=5 size=4\n"
      "var sym=6\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n"
      "entry sym=2\nconst value=7 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=2\n"
      "entry sym=3\nparam sym=7\nvar sym=7\nconst value=3 type=5 size=4\nmul type=5 size=4\n"
      "setresult type=5 size=4\nret\nfuncstart sym=3\n"
      "entry sym=4\nparam sym=9\n";
  for (const nested& c : kCases)
    for (int level : kLevels) {
      SCOPED_TRACE(std::string(c.what) + ", level " + s(level));
      run_out r = compile_and_call(head + c.body + "setresult type=5 size=4\nret\nfuncstart sym=4\n", level, "e", {5});
      EXPECT_TRUE(r.compiled && r.ran) << r.error;
      EXPECT_EQ(r.eax, c.want) << r.listing;
    }
}

// ---------------------------------------------------------------------------
// A load through a pointer whose value is thrown away: made when it names no
// symbol (the IL cannot mark it volatile otherwise) or names volatile
// storage (a volatile member, a member of a volatile aggregate, also when a
// class-13 record resolved the member to its aggregate); deleted when it
// names ordinary storage. f(p) loads through p and returns 1: called with a
// null pointer, a load that is made faults.

TEST(DiscardedLoads, ALoadThroughAPointerIsMadeUnlessItNamesOrdinaryStorage) {
  struct load_case {
    const char* what;
    const char* load;
    bool kept;
  };
  const load_case kCases[] = {
      {"naming no symbol", "load typerec=1\n", true},
      {"naming no symbol, at an offset", "load typerec=1 offset=8\n", true},
      {"of a sum naming no symbol", "load typerec=1\nconst value=3 type=5 size=4\nadd type=5 size=4\n", true},
      {"naming an ordinary member", "load sym=31\n", false},
      {"naming a volatile member", "load sym=32\n", true},
      {"naming a volatile member by class 14", "node op=load class=14 sym=32 typerec=1 offset=4 w3=0\n", true},
      {"naming a member of a volatile aggregate", "load sym=41\n", true},
      {"naming a member of a member of a volatile aggregate", "load sym=43\n", true},
  };
  const std::string head =
      ".stream 1\ntyperec num=1 type=5 w2=4\nsymbol num=1 type=14 sc=9 name=\"f\"\n"
      "linkage sym=1 typerec=1 linkage=4 frames=1\nsymbol num=2 size=4 type=4 sc=2 owner=1 sflags=0x80000000\n"
      "symbol num=30 size=8 type=13\nmember num=31 size=4 agg=30 moff=0 type=5\n"
      "member num=32 size=4 agg=30 moff=4 type=5 aflags=0x08000000\n"
      "symbol num=40 size=12 type=13 aflags=0x08000000\nmember num=41 size=4 agg=40 moff=0 type=5\n"
      "member num=42 size=8 agg=40 moff=4 type=13\nmember num=43 size=4 agg=42 moff=4 type=5\n"
      ".stream 3\nentry sym=1\nparam sym=2\nvar sym=2\n";
  for (const load_case& c : kCases)
    for (int level : kLevels) {
      SCOPED_TRACE(std::string(c.what) + ", level " + s(level));
      run_out r = compile_and_call(head + c.load + "exprstmt\nconst value=1 type=5 size=4\nsetresult type=5 size=4\n"
                                   "ret\nfuncstart sym=1\n", level, "f", {0});
      ASSERT_TRUE(r.compiled) << r.error;
      if (c.kept) {
        EXPECT_FALSE(r.ran) << "the load was not made\n" << r.listing;
      } else {
        EXPECT_TRUE(r.ran) << r.error << "\n" << r.listing;
        EXPECT_EQ(r.eax, 1u);
      }
    }
}

// ---------------------------------------------------------------------------
// Values left on the operand stack at the end of a statement list: message
// 6 at severity 12, and the run goes on. A later list that takes a value
// reads what it was where it was computed (before a variable it reads
// changes, a call made once).

TEST(LeftoverValues, AValueLeftAtTheEndOfAListIsKeptForTheStatementThatTakesIt) {
  struct leftover_case {
    const char* what;
    const char* body;
    uint32_t want;  // f(5), with g() = 7 adding 1 to the static n each call
  };
  const leftover_case kCases[] = {
      {"a sum left before a store and a label",
       "var sym=2\nconst value=5 type=5 size=4\nadd type=5 size=4\nconst value=0 type=5 size=4\nstore sym=3\n"
       "label label=1\nsetresult type=5 size=4\n", 10},
      {"a product left before a goto",
       "var sym=2\nconst value=3 type=5 size=4\nmul type=5 size=4\ngoto label=1\nlabel label=1\n"
       "setresult type=5 size=4\n", 15},
      {"the parameter read before it changes",
       "var sym=2\nconst value=40 type=5 size=4\nstore sym=2\nlabel label=1\nvar sym=2\nadd type=5 size=4\n"
       "setresult type=5 size=4\n", 45},
      {"two values left, taken in two lists",
       "var sym=2\nconst value=100 type=5 size=4\nconst value=0 type=5 size=4\nstore sym=3\nlabel label=1\n"
       "mul type=5 size=4\nconst value=1 type=5 size=4\nstore sym=3\nlabel label=2\nsetresult type=5 size=4\n", 500},
      {"a sum left right before a loop's label",
       "const value=0 type=5 size=4\nstore sym=3\nvar sym=2\nconst value=5 type=5 size=4\nadd type=5 size=4\n"
       "label label=1\nvar sym=2\nconst value=40 type=5 size=4\nadd type=5 size=4\nstore sym=2\nvar sym=3\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\nstore sym=3\nvar sym=3\nconst value=3 type=5 size=4\n"
       "lt type=5 size=4\njnz label=1\nsetresult type=5 size=4\n", 10},
      {"a sum left right before a loop's label, first in its list",
       "dbg54 value=0\nvar sym=2\nconst value=5 type=5 size=4\nadd type=5 size=4\nlabel label=1\nvar sym=2\n"
       "const value=40 type=5 size=4\nadd type=5 size=4\nstore sym=2\nvar sym=2\nconst value=100 type=5 size=4\n"
       "lt type=5 size=4\njnz label=1\nvar sym=2\nadd type=5 size=4\nsetresult type=5 size=4\n", 135},
      {"two values left right before a label",
       "var sym=2\nconst value=100 type=5 size=4\nmul type=5 size=4\nvar sym=2\nlabel label=1\n"
       "const value=0 type=5 size=4\nstore sym=2\nadd type=5 size=4\nsetresult type=5 size=4\n", 505},
      {"a call's value left across two labels",
       "call sym=4 count=0\nconst value=0 type=5 size=4\nstore sym=3\nlabel label=1\nlabel label=2\n"
       "var sym=5\nconst value=10 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\n", 17},
  };
  const std::string head =
      ".stream 1\ntyperec num=1 type=5 w2=4\nsymbol num=1 type=14 sc=9 name=\"f\"\n"
      "linkage sym=1 typerec=1 linkage=4 frames=1\nsymbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
      "symbol num=3 size=4 type=5 sc=1 owner=1 sflags=0x80000000\n"
      "symbol num=4 type=14 sc=9 name=\"g\"\nlinkage sym=4 typerec=1 linkage=4 frames=1\n"
      "symbol num=5 size=4 type=5 sc=4 sflags=0x80000000 name=\"n\"\n"
      ".stream 3\nentry sym=4\nvar sym=5\nconst value=1 type=5 size=4\nadd type=5 size=4\nstore sym=5\n"
      "const value=7 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=4\n"
      "entry sym=1\nparam sym=2\n";
  for (const leftover_case& c : kCases)
    for (int level : kLevels) {
      SCOPED_TRACE(std::string(c.what) + ", level " + s(level));
      run_out r = compile_and_call(head + c.body + "ret\nfuncstart sym=1\n", level, "f", {5});
      EXPECT_EQ(r.severity, 12);
      EXPECT_TRUE(r.compiled && r.ran) << r.error;
      EXPECT_EQ(r.eax, c.want) << r.listing;
    }
}
