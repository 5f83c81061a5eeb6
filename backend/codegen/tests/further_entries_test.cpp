// Further entry points: a function symbol entered by a label (stream flag
// bit 0) whose entry record stands inside another function's code. KQ
// compiles f with such an entry e, and a caller h compiled after f that
// keeps values live across its calls of f and e; the rig runs h and the
// IL interpreter says what h must compute. What the code after the entry
// records (a call, dynamic stack space, a 16-bit call, setjmp, the AL
// count) belongs to f, whose frame, saved registers and exits every entry
// shares; a call-only call before the entry keeps its home area; register
// parameters of linkage 1 arrive at every entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"
#include "thunk_prolog_stub.h"

namespace {

const char* const kInt = " type=5 size=4\n";
std::string num(int64_t v) { return std::to_string(v); }

// Where f's code does one of these: nothing; before the entry (f's own
// code, which jumps around the entry); after the entry; in the tail that
// both reach.
enum place { NOWHERE, BEFORE, AFTER, TAIL };

struct entry_case {
  const char* name;
  int linkage;
  place call = NOWHERE;      // acc += g(acc, b): g changes ECX and EDX
  place alloca = NOWHERE;    // 24 bytes of stack, written and read back
  place home = NOWHERE;      // acc += k(acc): linkage 1, its one argument in EAX, kept in its home slot
  place call16 = NOWHERE;    // acc += k16((short)acc), a 16-bit callee
  place setjmp = NOWHERE;    // setjmp, and f's tail returns t(a, ...), which longjmps back once
  place parmdwords = NOWHERE;  // acc += __parmdwords()
  bool record = false;       // f has a registration record (made at every entry, unlinked at every exit)
  bool pressure = false;     // f's result a tree that uses every register
  bool floating = false;     // f's first parameter a double (else an int)
  bool entry_first = false;  // h calls e before f
  int level = 0;
};

// Symbols: 1 g, 2 k, 3 f, 4 e, 5 h, 6 setjmp, 7 longjmp, 8 k16, 9 t,
// 10 __parmdwords; parameters and locals from 20; statics from 40.
std::string text(const entry_case& c) {
  const std::string L = num(c.linkage);
  const bool void_f = c.linkage == 17;
  const std::string rt = void_f ? "2" : "1";
  const std::string at = c.floating ? "3" : "1";
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\ntyperec num=3 type=11 w2=8\n"
                  "typerec num=4 type=5 w2=2\ntyperec num=5 type=4 w2=4\ntyperec num=6 type=6 w2=1\n";
  t += "symbol num=1 type=14 sc=9 sflags=2 name=\"g\"\nlinkage sym=1 typerec=1 linkage=4 frames=1 callinfo=2\n"
       "symbol num=20 size=4 type=5 sc=2 owner=1 sflags=0x80000000\nsymbol num=21 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
  t += "symbol num=2 type=14 sc=9 sflags=2 name=\"k\"\nlinkage sym=2 typerec=1 linkage=1 frames=1 callinfo=1\n"
       "symbol num=22 size=4 type=5 sc=2 owner=2 sflags=0x80000000\nsymbol num=23 size=4 type=4 sc=1 owner=2 sflags=0x80000000\n";
  t += "symbol num=3 type=14 sc=9 sflags=2 name=\"f\"\nlinkage sym=3 typerec=" + rt + " linkage=" + L +
       " frames=1 callinfo=2\n";
  t += std::string("symbol num=24 size=") + (c.floating ? "8 type=11" : "4 type=5") + " sc=2 owner=3 sflags=0x80000000\n"
       "symbol num=25 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
       "symbol num=26 size=4 type=5 sc=1 owner=3 sflags=0x80000000\nsymbol num=27 size=4 type=4 sc=1 owner=3 sflags=0x80000000\n"
       "symbol num=28 size=4 type=5 sc=1 owner=3 sflags=0x80000000\n";
  t += "symbol num=4 type=14 sc=9 sflags=3 name=\"e\"\nlinkage sym=4 typerec=" + rt + " linkage=" + L +
       " frames=1 callinfo=2\n";
  if (c.record) t += "symattr kind=2 num=3 value=3\n";
  t += "symbol num=5 type=14 sc=9 name=\"h\"\nlinkage sym=5 typerec=1 linkage=4 frames=1 callinfo=2\n";
  t += std::string("symbol num=29 size=") + (c.floating ? "8 type=11" : "4 type=5") + " sc=2 owner=5 sflags=0x80000000\n"
       "symbol num=30 size=4 type=5 sc=2 owner=5 sflags=0x80000000\nsymbol num=31 size=4 type=5 sc=1 owner=5 sflags=0x80000000\n";
  t += "symbol num=6 type=14 sc=10 sflags=64 name=\"setjmp\"\nlinkage sym=6 typerec=1 linkage=4 frames=1 callinfo=1\n"
       "symbol num=7 type=14 sc=10 name=\"longjmp\"\nlinkage sym=7 typerec=2 linkage=4 frames=1 callinfo=2\n"
       "symbol num=8 type=14 sc=10 name=\"k16\"\nlinkage sym=8 typerec=4 linkage=7 frames=1 callinfo=1\n"
       "symbol num=10 type=14 sc=10 sflags=64 name=\"__parmdwords\"\nlinkage sym=10 typerec=6 linkage=4 frames=1\n";
  t += "symbol num=9 type=14 sc=9 name=\"t\"\nlinkage sym=9 typerec=" + rt + " linkage=" + L + " frames=1 callinfo=2\n";
  t += std::string("symbol num=32 size=") + (c.floating ? "8 type=11" : "4 type=5") + " sc=2 owner=9 sflags=0x80000000\n"
       "symbol num=33 size=4 type=5 sc=2 owner=9 sflags=0x80000000\n";
  for (int i = 0; i < 4; ++i) t += "symbol num=" + num(34 + i) + " size=4 type=5 sc=1 owner=9 sflags=0x80000000\n";
  for (const char* s : {"40 size=4 type=5 sc=4 sflags=0x80000000 name=\"r0\"", "41 size=4 type=5 sc=4 sflags=0x80000000 name=\"r1\"",
                        "42 size=4 type=5 sc=4 sflags=0x80000000 name=\"o\"", "43 size=24 type=13 sc=4 sflags=0x80000000 name=\"jb\"",
                        "44 size=4 type=5 sc=4 sflags=0x80000000 name=\"jv\"", "45 size=4 type=5 sc=4 sflags=0x80000000 name=\"rj\""})
    t += std::string("symbol num=") + s + "\n";
  t += ".stream 3\n";
  // g(x, y) = (x << (y & 7)) / ((y & 3) + 1) + x
  t += "entry sym=1\nparam sym=20\nparam sym=21\nvar sym=20\nvar sym=21\nconst value=7 type=5 size=4\nand type=5 size=4\n"
       "shl type=5 size=4\nvar sym=21\nconst value=3 type=5 size=4\nand type=5 size=4\nconst value=1 type=5 size=4\n"
       "add type=5 size=4\ndiv type=5 size=4\nvar sym=20\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  // k(x) = (x ^ 85) + 1, x written through a pointer to it
  t += "entry sym=2\nparam sym=22\naddrconst sym=22\nstore sym=23\nvar sym=23\nvar sym=23\nload typerec=1\n"
       "const value=85 type=5 size=4\nxor type=5 size=4\nstoreind typerec=1\nvar sym=23\nload typerec=1\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=2\n";
  const std::string A = std::string("var sym=24\n") + (c.floating ? "round type=5 size=4\n" : "");
  const std::string result_store = void_f ? "store sym=42\n" : "setresult type=5 size=4\n";
  // t(a, y): fills its frame, longjmps back to f's setjmp once, then a * 2 + y + what it filled.
  t += "entry sym=9\nparam sym=32\nparam sym=33\n";
  for (int i = 0; i < 4; ++i) t += "const value=" + num(0x5A5A0001 + i * 0x01010101) + kInt + "store sym=" + num(34 + i) + "\n";
  t += "var sym=44\njz label=90\nconst value=0 type=5 size=4\nstore sym=44\naddrconst sym=43\nconst value=7 type=5 size=4\n"
       "call sym=7 count=2\nlabel label=90\nvar sym=32\n" + std::string(c.floating ? "round type=5 size=4\n" : "") +
       "const value=2 type=5 size=4\nmul type=5 size=4\nvar sym=33\nadd type=5 size=4\nvar sym=34\nvar sym=35\nxor type=5 size=4\n"
       "var sym=36\nxor type=5 size=4\nvar sym=37\nxor type=5 size=4\nadd type=5 size=4\n" + result_store + "ret\nfuncstart sym=9\n";
  auto facts = [&](place p) {
    std::string s;
    if (c.call == p)
      s += "var sym=26\nvar sym=26\nvar sym=25\ncall sym=1 count=2\nadd type=5 size=4\nstore sym=26\n";
    if (c.alloca == p)
      s += "const value=24 type=5 size=4\nalloca type=4 size=4\nstore sym=27\nvar sym=27\nvar sym=26\nstoreind typerec=1\n"
           "var sym=27\nvar sym=25\nstoreind typerec=1 offset=4\nvar sym=27\nload typerec=1\nconst value=2 type=5 size=4\n"
           "mul type=5 size=4\nvar sym=27\nload typerec=1 offset=4\nadd type=5 size=4\nstore sym=26\n";
    if (c.home == p) s += "var sym=26\nvar sym=26\ncall sym=2 count=1\nadd type=5 size=4\nstore sym=26\n";
    if (c.call16 == p)
      s += "var sym=26\nvar sym=26\nconv type=5 size=2\ncall sym=8 count=1\nconv type=5 size=4\nadd type=5 size=4\nstore sym=26\n";
    if (c.parmdwords == p) s += "var sym=26\ncall sym=10 count=0\nconv type=5 size=4\nadd type=5 size=4\nstore sym=26\n";
    if (c.setjmp == p)
      s += "var sym=26\nconst value=17 type=5 size=4\nadd type=5 size=4\nstore sym=28\naddrconst sym=43\ncall sym=6 count=1\n"
           "store sym=45\nvar sym=45\njnz label=81\nconst value=1 type=5 size=4\nstore sym=44\ngoto label=82\nlabel label=81\n"
           "var sym=45\nconst value=1000 type=5 size=4\nmul type=5 size=4\nvar sym=25\nadd type=5 size=4\nvar sym=28\n"
           "add type=5 size=4\nstore sym=26\nlabel label=82\n";
    return s;
  };
  // f(a, b) with its further entry e.
  t += "entry sym=3\nparam sym=24\nparam sym=25\n" + A + "const value=3 type=5 size=4\nmul type=5 size=4\nvar sym=25\n"
       "add type=5 size=4\nstore sym=26\n" + facts(BEFORE) + "goto label=80\nentry sym=4\n" + A +
       "const value=7 type=5 size=4\nmul type=5 size=4\nvar sym=25\nadd type=5 size=4\nconst value=1 type=5 size=4\n"
       "add type=5 size=4\nstore sym=26\n" + facts(AFTER) + "label label=80\n" + facts(TAIL);
  std::string value = "var sym=26\nconst value=13 type=5 size=4\nmul type=5 size=4\n";
  if (c.pressure) {
    // a tree of sixteen leaves over acc, a and b
    std::string tree;
    for (int i = 0; i < 16; ++i) {
      tree += (i % 3 == 0 ? A : i % 3 == 1 ? std::string("var sym=26\n") : std::string("var sym=25\n")) +
              "const value=" + num(i * 7 + 3) + kInt + "add" + kInt;
      for (int m = i + 1; (m & 1) == 0; m >>= 1) {
        static const char* kOps[] = {"mul", "xor", "add", "sub"};
        tree += std::string(kOps[(i + m) % 4]) + kInt;
      }
    }
    value += tree;
  } else {
    value += A;
  }
  value += "add type=5 size=4\n";
  if (c.setjmp != NOWHERE) {  // returns t(a, value): a candidate for the call-then-return form
    t += "var sym=24\n" + value + "call sym=9 count=2\n" + (void_f ? "" : "setresult type=5 size=4\n");
  } else {
    t += value + result_store;
  }
  t += "ret\nfuncstart sym=3\n";
  // h(a, b): r0, r1 = a * 13 + (b ^ 5) + the first entry's value, the same with the second.
  t += "entry sym=5\nparam sym=29\nparam sym=30\n";
  const std::string X = std::string("var sym=29\n") + (c.floating ? "round type=5 size=4\n" : "");
  for (int k = 0; k < 2; ++k) {
    const std::string target = (k == 0) == c.entry_first ? "4" : "3";
    std::string kept = X + "const value=13 type=5 size=4\nmul type=5 size=4\nvar sym=30\nconst value=" + num(5 + k) +
                       kInt + "xor type=5 size=4\nadd type=5 size=4\n";
    std::string call = "var sym=29\nvar sym=30\ncall sym=" + target + " count=2\n";
    if (void_f) {
      t += kept + "store sym=31\n" + call + "var sym=31\nvar sym=42\nadd type=5 size=4\nstore sym=" + num(40 + k) + "\n";
    } else {
      t += kept + call + "add type=5 size=4\nstore sym=" + num(40 + k) + "\n";
    }
  }
  t += X + "var sym=30\nadd type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=5\n";
  return t;
}

// What the rig gives for what the interpreter stands in: setjmp and
// longjmp (setjmp, a recognised name, is called by linkage 1: its buffer in
// EAX), the 16-bit call routine (every 16-bit callee returns 0x1234) and
// the thunk prolog.
void add_stubs(rig::emulator& m, rig::compile_setup& setup) {
  setup.externals["setjmp"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    uint32_t words[6] = {e.read32(r.esp), r.esp + 4, r.ebx, r.esi, r.edi, r.ebp};
    for (uint32_t i = 0; i < 6; ++i) e.write32(r.eax + 4 * i, words[i]);
    r.eax = 0;
    e.set_regs(r);
  });
  setup.externals["longjmp"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    uint32_t buffer = e.read32(r.esp + 4), v = e.read32(r.esp + 8);
    uint32_t back = e.read32(buffer);
    r.esp = e.read32(buffer + 4) - 4;
    r.ebx = e.read32(buffer + 8);
    r.esi = e.read32(buffer + 12);
    r.edi = e.read32(buffer + 16);
    r.ebp = e.read32(buffer + 20);
    r.eax = v != 0 ? v : 1;
    e.write32(r.esp, back);
    e.set_regs(r);
  });
  uint32_t far16 = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0x1234;
    e.set_regs(r);
  });
  setup.externals["__YMR3216"] = far16;
  for (const char* name : {"k16", "_k16"}) setup.externals[name] = far16;
  static uint32_t first = 0, second = 0;
  setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &first, &second);
}

std::vector<uint32_t> words(const entry_case& c, int32_t a, int32_t b) {
  std::vector<uint32_t> w;
  if (c.floating) {
    double d = a;
    uint32_t x[2];
    std::memcpy(x, &d, 8);
    w = {x[0], x[1]};
  } else {
    w = {static_cast<uint32_t>(a)};
  }
  w.push_back(static_cast<uint32_t>(b));
  return w;
}

void check_case(const entry_case& c) {
  SCOPED_TRACE(std::string(c.name) + ", f of linkage " + num(c.linkage) + ", level " + num(c.level));
  const std::string il = text(c);
  oracle::program p;
  for (const char* name : {"r0", "r1", "o", "jv", "rj"}) {
    oracle::static_var v;
    v.name = name;
    v.init.assign(4, 0);
    p.statics.push_back(v);
  }
  rig::emulator m;
  rig::compile_setup setup;
  setup.level = c.level;
  add_stubs(m, setup);
  rig::compiled_unit unit = rig::compile(il, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  for (auto [a, b] : {std::pair<int32_t, int32_t>{5, 11}, {-100001, -37}, {1, 2}}) {
    oracle::entry_result want = oracle::interpret(il, p, "h", words(c, a, b));
    ASSERT_FALSE(want.fault) << want.error;
    rig::load(m, unit);
    m.reset_x87(0x027F);
    // Garbage below the caller's stack, as a stack that ran other code holds.
    std::vector<uint8_t> garbage(0x4000, 0xCC);
    m.write(rig::MACHINE_STACK_TOP - 0x4000, garbage);
    m.write32(rig::TIB_BASE, 0xFFFFFFFF);  // the registration records' chain, empty
    rig::cpu_regs seed;
    seed.ebx = 0x0B0B0B0B;
    seed.esi = 0x05151515;
    seed.edi = 0x0D1D1D1D;
    rig::call_result r = rig::call(m, unit, "h", words(c, a, b), seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
    EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
    EXPECT_EQ(r.regs.esi, seed.esi) << unit.listing;
    EXPECT_EQ(r.regs.edi, seed.edi) << unit.listing;
    EXPECT_EQ(m.x87().depth(), 0) << unit.listing;
    EXPECT_EQ(m.read32(rig::TIB_BASE), 0xFFFFFFFFu) << "FS:[0]\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, want.ivalue);
    for (size_t i = 0; i < p.statics.size(); ++i) {
      auto changed = want.changed_statics.find(static_cast<int>(i));
      std::vector<uint8_t> expected = changed != want.changed_statics.end() ? changed->second : p.statics[i].init;
      EXPECT_EQ(m.read(unit.statics.at(p.statics[i].name), 4), expected)
          << "static " << p.statics[i].name << " after h(" << a << ", " << b << ")\n" << unit.listing;
    }
  }
}

// Each fact recorded after the entry (or, for the home area, before it, and
// a registration record, which the function has as a whole): a further
// entry used to take what the tree builder recorded after it for itself
// and build its frame from its own symbol, so the function's exits, prolog
// and callers did without.
TEST(FurtherEntries, WhatTheCodeAfterAnEntryRecordsBelongsToItsFunction) {
  std::vector<entry_case> cases;
  for (int linkage : {1, 4, 13, 16, 17}) {
    // No LEA ESP at the exits: the saved registers were popped from the block.
    entry_case a{"dynamic stack space after the entry", linkage};
    a.alloca = AFTER;
    a.pressure = true;
    cases.push_back(a);
    // The thunk prolog at the entry only, and no POP ESP at the exits.
    entry_case x{"a 16-bit call after the entry", linkage};
    x.call16 = AFTER;
    cases.push_back(x);
    // The home area of a call before the entry: not reserved, so k's home
    // slot was one of f's saved registers.
    entry_case h{"a register-only call before the entry", linkage};
    h.home = BEFORE;
    h.pressure = true;
    cases.push_back(h);
    // The entry made no registration record, the exits unlinked one.
    entry_case r{"a registration record", linkage};
    r.record = true;
    r.entry_first = true;
    cases.push_back(r);
  }
  for (int linkage : {4, 13, 15}) {
    // f kept its leaf mark: h held a value in ECX across f, which g changes.
    entry_case c{"a call after the entry, reached from f too", linkage};
    c.call = TAIL;
    cases.push_back(c);
    // f took the call-then-return form: longjmp came back into a frame t had filled.
    entry_case s{"setjmp after the entry", linkage};
    s.setjmp = AFTER;
    s.entry_first = true;
    s.level = 2;
    cases.push_back(s);
  }
  // f did not store its caller's AL count: read after the join, it was garbage.
  entry_case al{"__parmdwords after the entry", 4};
  al.parmdwords = TAIL;
  cases.push_back(al);
  for (const entry_case& c : cases) check_case(c);
}

// Linkage 1: the entry's caller passes a and b in EAX and EDX (a double in
// ST(0)); they were stored into their slots only at f's own entry, so e
// read what was there (garbage when e is called first).
TEST(FurtherEntries, RegisterParametersArriveAtEveryEntry) {
  for (bool floating : {false, true})
    for (bool entry_first : {false, true})
      for (int level : {0, 2}) {
        entry_case c{floating ? "(double, int) parameters" : "(int, int) parameters", 1};
        c.floating = floating;
        c.entry_first = entry_first;
        c.level = level;
        check_case(c);
      }
}

// A further entry of a linkage, nesting level or result other than its
// function's would build the function's frame and leave its result where
// callers of another row, level or result do not look: KQ stops with
// message 6 instead of compiling it. An entry without a result is what its
// callers take no result from: compiled.
TEST(FurtherEntries, AnEntryOfAnotherLinkageLevelOrResultThanItsFunctionIsRefused) {
  struct variant {
    const char* name;
    const char* to;
    bool refused;
  };
  const variant variants[] = {
      {"e of linkage 13", "linkage sym=4 typerec=1 linkage=13 frames=1", true},
      {"e at nesting level 2", "linkage sym=4 typerec=1 linkage=4 frames=2", true},
      {"e returning a double", "linkage sym=4 typerec=3 linkage=4 frames=1", true},
      {"e returning a short", "linkage sym=4 typerec=4 linkage=4 frames=1", true},
      {"e returning nothing", "linkage sym=4 typerec=2 linkage=4 frames=1", false},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    entry_case c{v.name, 4};
    std::string il = text(c);
    const std::string from = "linkage sym=4 typerec=1 linkage=4 frames=1";
    il.replace(il.find(from), from.size(), v.to);
    if (!v.refused)  // h takes no value from e: it calls f twice
      for (size_t at = il.find("call sym=4 "); at != std::string::npos; at = il.find("call sym=4 ", at))
        il.replace(at, 11, "call sym=3 ");
    rig::emulator m;
    rig::compile_setup setup;
    add_stubs(m, setup);
    rig::compiled_unit unit = rig::compile(il, setup);
    EXPECT_EQ(unit.ok, !v.refused) << unit.error;
    EXPECT_EQ(unit.message, v.refused ? 6 : 0) << unit.error;
  }
}

// What a caller of an entry without a result, or of an entry marked for
// another argument list, does not take part in: f's result travels in f's
// own way (a hidden result address, the x87 stack) and f's parameters come
// from its own row of arguments. h(a, b) calls e(a, b) and returns
// r0 * 100 + r1, which f's code set from its parameters. Before, KQ
// compiled every such entry: f read its parameters a word off (the hidden
// address's slot) and stored its result through the caller's first
// argument, left its double on the x87 stack of a caller that took none,
// or, variadic, found no descriptor after the call and read home slots
// nobody wrote. Now the entries a caller cannot call correctly are refused
// with message 6, and the rest run.
TEST(FurtherEntries, AnEntryWhoseCallersCannotTakeItsFunctionsConventionIsRefused) {
  struct variant {
    const char* name;
    int linkage;
    const char* f_result;  // f's type record (w2 the size)
    const char* f_flags;   // f's stream flags (bit 5: a variable argument list)
    const char* e_result;
    const char* e_flags;
    const char* e_callinfo;
    bool refused;
  };
  const variant variants[] = {
      {"f returns an aggregate, e nothing", 4, "type=13 w2=8", "0", "type=16 w2=0", "1", "2", true},
      {"f returns an aggregate of 4 bytes, e nothing", 1, "type=13 w2=4", "0", "type=16 w2=0", "1", "2", true},
      {"f returns a double, e nothing", 4, "type=11 w2=8", "0", "type=16 w2=0", "1", "2", true},
      {"f returns a double, e nothing, linkage 1", 1, "type=11 w2=8", "0", "type=16 w2=0", "1", "2", true},
      {"f has a variable argument list, e not", 1, "type=5 w2=4", "32", "type=5 w2=4", "1", "2", true},
      {"e has a variable argument list, f not", 1, "type=5 w2=4", "0", "type=5 w2=4", "33", "2", true},
      {"e takes one fixed argument, f two", 1, "type=5 w2=4", "0", "type=5 w2=4", "1", "1", true},
      {"f returns an int, e nothing", 4, "type=5 w2=4", "0", "type=16 w2=0", "1", "2", false},
      {"f returns an int, e nothing, linkage 1", 1, "type=5 w2=4", "0", "type=16 w2=0", "1", "2", false},
      {"both have a variable argument list", 1, "type=5 w2=4", "32", "type=5 w2=4", "33", "2", false},
      {"e takes one fixed argument, f two, linkage 4", 4, "type=5 w2=4", "0", "type=5 w2=4", "1", "1", false},
  };
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string L = num(v.linkage);
    std::string il = std::string(".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 ") + v.f_result +
                     "\ntyperec num=3 " + v.e_result + "\ntyperec num=4 type=13 w2=8\n";
    il += std::string("symbol num=1 type=14 sc=9 sflags=") + v.f_flags + " name=\"f\"\nlinkage sym=1 typerec=2 linkage=" +
          L + " frames=1 callinfo=2\n";
    il += std::string("symbol num=2 type=14 sc=9 sflags=") + v.e_flags + " name=\"e\"\nlinkage sym=2 typerec=3 linkage=" +
          L + " frames=1 callinfo=" + v.e_callinfo + "\n";
    il += "symbol num=3 type=14 sc=9 name=\"h\"\nlinkage sym=3 typerec=1 linkage=4 frames=1 callinfo=2\n"
          "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000\nsymbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
          "symbol num=12 size=4 type=5 sc=2 owner=3 sflags=0x80000000\nsymbol num=13 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
          "symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name=\"r0\"\n"
          "symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name=\"r1\"\n"
          "symbol num=22 size=8 type=13 sc=4 sflags=0x80000000 name=\"s\"\n"
          "symbol num=23 size=8 type=11 sc=4 sflags=0x80000000 name=\"d\"\n";
    const std::string f_type = std::string(v.f_result).substr(5, 2);
    std::string result;
    if (f_type == "13") {
      const std::string size = std::string(v.f_result).substr(std::string(v.f_result).find("w2=") + 3);
      result = "addrconst sym=22\nload typerec=2\nsetresult type=13 size=" + size + "\n";
    } else if (f_type == "11") {
      result = "var sym=23\nsetresult type=11 size=8\n";
    } else {
      result = "var sym=10\nsetresult type=5 size=4\n";
    }
    il += ".stream 3\nentry sym=1\nparam sym=10\nparam sym=11\ngoto label=5\nentry sym=2\nlabel label=5\n"
          "var sym=10\nstore sym=20\nvar sym=11\nstore sym=21\n" + result + "ret\nfuncstart sym=1\n";
    il += "entry sym=3\nparam sym=12\nparam sym=13\nvar sym=12\nvar sym=13\ncall sym=2 count=2\n";
    if (std::string(v.e_result) != "type=16 w2=0") il += "store sym=20\n";
    il += "var sym=20\nconst value=100 type=5 size=4\nmul type=5 size=4\nvar sym=21\nadd type=5 size=4\n"
          "setresult type=5 size=4\nret\nfuncstart sym=3\n";
    rig::emulator m;
    rig::compile_setup setup;
    rig::compiled_unit unit = rig::compile(il, setup);
    EXPECT_EQ(unit.ok, !v.refused) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.message, v.refused ? 6 : 0) << unit.error;
    if (!unit.ok) continue;
    for (auto [a, b] : {std::pair<int32_t, int32_t>{5, 11}, {-100001, -37}}) {
      rig::load(m, unit);
      m.reset_x87(0x027F);
      std::vector<uint8_t> garbage(0x4000, 0xCC);
      m.write(rig::MACHINE_STACK_TOP - 0x4000, garbage);
      rig::cpu_regs seed;
      seed.ebx = 0x0B0B0B0B;
      seed.esi = 0x05151515;
      seed.edi = 0x0D1D1D1D;
      rig::call_result r = rig::call(m, unit, "h", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}, seed);
      if (!r.ok) {
        ADD_FAILURE() << r.error << "\n" << unit.listing;
        break;
      }
      EXPECT_EQ(r.regs.eax, static_cast<uint32_t>(a * 100 + b)) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
      EXPECT_EQ(r.regs.esi, seed.esi) << unit.listing;
      EXPECT_EQ(r.regs.edi, seed.edi) << unit.listing;
      EXPECT_EQ(m.x87().depth(), 0) << unit.listing;
    }
  }
}

// f nested two levels deep reads its outermost function's variable after
// its further entry, through the display its entry fills: a further entry
// fills the same display slots from the static link its caller passed (KQ
// used to forget the slots at the entry and stop with message 10).
TEST(FurtherEntries, ANestedFunctionsFurtherEntryFillsItsDisplay) {
  // o(n): v = n * 3; return m(n)        m(n) (nested in o): return f(n) + e(n)
  // f(n) (nested in m): goto J; e: ; J: return v + n
  const char* il = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="o"
linkage sym=1 typerec=1 linkage=4 frames=1 callinfo=1
symbol num=2 type=14 sc=9 owner=1 name="m"
linkage sym=2 typerec=1 linkage=4 frames=2 callinfo=1
symbol num=3 type=14 sc=9 owner=2 name="f"
linkage sym=3 typerec=1 linkage=4 frames=3 callinfo=1
symbol num=4 type=14 sc=9 sflags=1 owner=2 name="e"
linkage sym=4 typerec=1 linkage=4 frames=3 callinfo=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000
symbol num=11 size=4 type=5 sc=1 owner=1 sflags=0x80000000
symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000
symbol num=13 size=4 type=5 sc=2 owner=3 sflags=0x80000000
.stream 3
entry sym=1
param sym=10
var sym=10
const value=3 type=5 size=4
mul type=5 size=4
store sym=11
var sym=10
call sym=2 count=1
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=12
display value=1
display value=2
var sym=12
call sym=3 count=1
var sym=12
const value=100 type=5 size=4
add type=5 size=4
call sym=4 count=1
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
param sym=13
display value=1
display value=2
display value=3
goto label=5
entry sym=4
label label=5
var sym=11
var sym=13
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=3
)";
  rig::compiled_unit unit = rig::compile(il);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::emulator m;
  rig::load(m, unit);
  for (int32_t n : {1, 7, -20}) {
    oracle::entry_result want = oracle::interpret(il, oracle::program{}, "o", {static_cast<uint32_t>(n)});
    ASSERT_FALSE(want.fault) << want.error;
    EXPECT_EQ(want.ivalue, static_cast<uint32_t>(n * 3 + n + n * 3 + n + 100));
    rig::call_result r = rig::call(m, unit, "o", {static_cast<uint32_t>(n)});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, want.ivalue) << unit.listing;
  }
}

// longjmp to a buffer whose setjmp call has returned has no defined
// result: the interpreter must refuse the program (a generator fault), not
// go on in whatever activation now stands where the caller of setjmp stood.
// a() fills jb and returns; then b(), called from the same place or one
// call deeper (through c()), longjmps with it: the activation found at a's
// place has a's frame address but another function.
TEST(FurtherEntries, TheInterpreterRefusesALongjmpToACallThatHasReturned) {
  const std::string decls = R"(.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="main"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 name="a"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=3 type=14 sc=9 name="b"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=4 type=14 sc=9 name="c"
linkage sym=4 typerec=1 linkage=4 frames=1
symbol num=6 type=14 sc=10 sflags=64 name="setjmp"
linkage sym=6 typerec=1 linkage=4 frames=1 callinfo=1
symbol num=7 type=14 sc=10 name="longjmp"
linkage sym=7 typerec=2 linkage=4 frames=1 callinfo=2
symbol num=40 size=4 type=5 sc=4 sflags=0x80000000 name="r"
symbol num=41 size=24 type=13 sc=4 sflags=0x80000000 name="jb"
symbol num=42 size=4 type=5 sc=4 sflags=0x80000000 name="first"
.stream 3
entry sym=2
const value=1 type=5 size=4
const value=2 type=5 size=4
addrconst sym=41
call sym=6 count=1
add type=5 size=4
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
var sym=42
jz label=1
const value=0 type=5 size=4
store sym=42
addrconst sym=41
const value=5 type=5 size=4
call sym=7 count=2
label label=1
const value=9 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=3
entry sym=4
call sym=3 count=0
setresult type=5 size=4
ret
funcstart sym=4
)";
  struct row {
    const char* name;
    const char* second;  // what main calls after a()
  };
  const row rows[] = {
      {"another function called where a was", "call sym=3 count=0\n"},
      {"another function one call deeper", "call sym=4 count=0\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // main: first = 1; r = a(); return r + second()
    const std::string il = decls +
                           "entry sym=1\nconst value=1 type=5 size=4\nstore sym=42\ncall sym=2 count=0\nstore sym=40\n"
                           "var sym=40\n" + r.second + "add type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    oracle::program p;
    for (const char* name : {"r", "first"}) {
      oracle::static_var v;
      v.name = name;
      v.init.assign(4, 0);
      p.statics.push_back(v);
    }
    oracle::entry_result want = oracle::interpret(il, p, "main", {});
    EXPECT_TRUE(want.fault) << "result " << want.ivalue;
    EXPECT_NE(want.error.find("longjmp to a call that has returned"), std::string::npos) << want.error;
  }
}

}  // namespace
