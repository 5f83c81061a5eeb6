// A function of linkage 16 (or 17) keeps ECX and EDX (and EAX) for its
// caller, but its callees of other linkages change them: the function
// saves and restores them though its own code names none of them, and a
// call whose result it returns stays a call. f calls g, a function of each
// linkage the rig runs that shifts by CL and divides; every register f's
// row keeps must come back as the rig seeded it, and f0 (linkage 4), which
// may hold a value in ECX or EDX across its call of f, must compute what the
// IL interpreter computes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"

namespace {

struct saved_case {
  int f_linkage;  // 16 (int result) or 17 (no result: stores into r)
  int g_linkage;
  bool returns_call;  // f's last statement is the call (the call-then-return candidate)
};

std::string program(const saved_case& c) {
  const std::string fl = std::to_string(c.f_linkage), gl = std::to_string(c.g_linkage);
  const bool void_f = c.f_linkage == 17;
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n"
                  "symbol num=1 type=14 sc=9 name=\"g\"\nlinkage sym=1 typerec=1 linkage=" + gl + " frames=1 callinfo=2\n"
                  "symbol num=2 type=14 sc=9 name=\"f\"\nlinkage sym=2 typerec=" + (void_f ? "2" : "1") +
                  " linkage=" + fl + " frames=1\n"
                  "symbol num=3 type=14 sc=9 name=\"f0\"\nlinkage sym=3 typerec=1 linkage=4 frames=1\n"
                  "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"x\"\n"
                  "symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"y\"\n"
                  "symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=13 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=14 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"a\"\n"
                  "symbol num=15 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name=\"b\"\n"
                  "symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name=\"s\"\n"
                  "symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
                  ".stream 3\n";
  // g(x, y) = (x << (y & 7)) / ((y & 3) + 1)
  t += "entry sym=1\nparam sym=10\nparam sym=11\nvar sym=10\nvar sym=11\nconst value=7 type=5 size=4\n"
       "and type=5 size=4\nshl type=5 size=4\nvar sym=11\nconst value=3 type=5 size=4\nand type=5 size=4\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\ndiv type=5 size=4\nsetresult type=5 size=4\nret\n"
       "funcstart sym=1\n";
  // f(a, b) has g's parameter bytes, so that a call of g it returns (or,
  // without a result, ends with) may become a jump.
  t += "entry sym=2\nparam sym=12\nparam sym=13\n";
  if (void_f) {
    // r = g(a ^ b, a + b); then, as the candidate, g(b, a) as a statement.
    // (Both arguments are symmetric in a and b, whatever order the
    // function's parameters are laid out in.)
    t += "var sym=12\nvar sym=13\nadd type=5 size=4\nvar sym=13\nvar sym=12\nxor type=5 size=4\n"
         "call sym=1 count=2\nstore sym=21\n";
    if (c.returns_call) t += "var sym=12\nvar sym=13\ncall sym=1 count=2\nexprstmt\n";
  } else if (c.returns_call) {
    t += "var sym=12\nvar sym=13\ncall sym=1 count=2\nsetresult type=5 size=4\n";
  } else {
    t += "var sym=13\nvar sym=12\ncall sym=1 count=2\nconst value=1 type=5 size=4\nadd type=5 size=4\n"
         "setresult type=5 size=4\n";
  }
  t += "ret\nfuncstart sym=2\n";
  // f0(a, b) = (short)f(a + b, b) * (short)s, or for a void f:
  // f(a + b, b); s * r.
  t += "entry sym=3\nparam sym=14\nparam sym=15\n";
  if (void_f) {
    t += "var sym=15\nvar sym=14\nvar sym=15\nadd type=5 size=4\ncall sym=2 count=2\nvar sym=20\nvar sym=21\n"
         "mul type=5 size=4\n";
  } else {
    t += "var sym=15\nvar sym=14\nvar sym=15\nadd type=5 size=4\ncall sym=2 count=2\nconv type=5 size=2\n"
         "var sym=20\n"
         "conv type=5 size=2\n"
         "mul type=5 size=2\nconv type=5 size=4\n";
  }
  t += "setresult type=5 size=4\nret\nfuncstart sym=3\n";
  return t;
}

TEST(SavedRegisters, ALinkageThatKeepsScratchRegistersKeepsThemAcrossItsCallsOfOtherLinkages) {
  std::vector<saved_case> cases;
  for (int f_linkage : {16, 17})
    for (int g_linkage : {1, 4, 6, 13, 15})
      for (bool returns_call : {false, true}) cases.push_back({f_linkage, g_linkage, returns_call});
  oracle::program p;
  for (const char* name : {"s", "r"}) {
    oracle::static_var v;
    v.name = name;
    v.init = {name[0] == 's' ? uint8_t{0x37} : uint8_t{0}, name[0] == 's' ? uint8_t{0x01} : uint8_t{0}, 0, 0};
    p.statics.push_back(v);
  }
  const std::vector<std::pair<uint32_t, uint32_t>> args = {{1000, 6}, {77, 1}, {0x1234, 0x13}};
  for (const saved_case& c : cases) {
    const std::string text = program(c);
    for (int level : {0, 2}) {
      SCOPED_TRACE("f of linkage " + std::to_string(c.f_linkage) + " calling g of linkage " +
                   std::to_string(c.g_linkage) + (c.returns_call ? ", the call last" : "") + ", level " +
                   std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& listing = unit.function("f")->listing;
      for (auto [a, b] : args) {
        oracle::entry_result want = oracle::interpret(text, p, "f0", {a, b});
        ASSERT_FALSE(want.fault) << want.error;
        rig::emulator m;
        rig::load(m, unit);
        for (const oracle::static_var& v : p.statics) m.write(unit.statics.at(v.name), v.init);
        rig::call_result r0 = rig::call(m, unit, "f0", {a, b});
        ASSERT_TRUE(r0.ok) << r0.error << "\n" << unit.listing;
        EXPECT_EQ(r0.regs.eax, want.ivalue) << unit.listing;

        rig::cpu_regs seed;
        seed.eax = 0xA1A1A1A1;
        seed.ebx = 0xB2B2B2B2;
        seed.ecx = 0xC3C3C3C3;
        seed.edx = 0xD4D4D4D4;
        seed.esi = 0xE5E5E5E5;
        seed.edi = 0xF6F6F6F6;
        rig::call_result r = rig::call(m, unit, "f", {a + b, b}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
        EXPECT_EQ(r.regs.ebx, seed.ebx) << listing;
        EXPECT_EQ(r.regs.ecx, seed.ecx) << listing;
        EXPECT_EQ(r.regs.edx, seed.edx) << listing;
        EXPECT_EQ(r.regs.esi, seed.esi) << listing;
        EXPECT_EQ(r.regs.edi, seed.edi) << listing;
        if (c.f_linkage == 17) {
          EXPECT_EQ(r.regs.eax, seed.eax) << listing;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A function of linkage 17 keeps all six integer registers for its caller,
// and its row names no integer result register: a result of every kind is
// computed, but an integer one goes nowhere, so that the exit restores each
// register into itself. (Restoring the saved EAX into another register,
// since the result took EAX, gave the caller's EBX its EAX.) A floating
// result stays in ST(0), where the caller's x87 code takes it, and an
// aggregate is built through the hidden address its caller pushed, where
// the caller reads it. g(a, b) stores t = (a << (b & 7)) / ((b & 3) + 1) into
// r and returns t in the result's kind; f0(a, b) calls g(a + b, b) and adds
// a * 3 to r (for an aggregate also its last word, b; for a floating
// result the value itself in place of r).
struct result_kind {
  const char* name;
  char k;        // v none, i integer, f floating, s aggregate
  int type;      // IL type code
  int size;
};

std::string linkage17_program(const result_kind& rk) {
  auto n = [](auto v) { return std::to_string(v); };
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n";
  if (rk.k != 'v') t += "typerec num=3 type=" + n(rk.type) + " w2=" + n(rk.size) + "\n";
  t += "symbol num=1 type=14 sc=9 name=\"g\"\nlinkage sym=1 typerec=" + std::string(rk.k == 'v' ? "2" : "3") +
       " linkage=17 frames=1\n"
       "symbol num=2 type=14 sc=9 name=\"f0\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
       "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
       "symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
       "symbol num=12 size=12 type=13 sc=1 owner=1 sflags=0x80000000 name=\"s\"\n"
       "symbol num=14 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"a\"\n"
       "symbol num=15 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"b\"\n"
       "symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
       "symbol num=22 size=12 type=13 sc=4 sflags=0x80000000 name=\"area\"\n.stream 3\n";
  t += "entry sym=1\nparam sym=10\nparam sym=11\nvar sym=10\nvar sym=11\nconst value=7 type=5 size=4\n"
       "and type=5 size=4\nshl type=5 size=4\nvar sym=11\nconst value=3 type=5 size=4\nand type=5 size=4\n"
       "const value=1 type=5 size=4\nadd type=5 size=4\ndiv type=5 size=4\nstore sym=21\n";
  const std::string ts = " type=" + n(rk.type) + " size=" + n(rk.size) + "\n";
  switch (rk.k) {
    case 'i': case 'f': t += "var sym=21\nconv" + ts + "setresult" + ts; break;
    case 's':
      t += "addrconst sym=12\nvar sym=21\nstoreind typerec=1 offset=0\naddrconst sym=12\nvar sym=10\n"
           "storeind typerec=1 offset=4\naddrconst sym=12\nvar sym=11\nstoreind typerec=1 offset=8\n"
           "var sym=12\nsetresult" + ts;
      break;
    default: break;
  }
  t += "ret\nfuncstart sym=1\nentry sym=2\nparam sym=14\nparam sym=15\n";
  const std::string call = "var sym=14\nvar sym=15\nadd type=5 size=4\nvar sym=15\ncall sym=1 count=2\n";
  switch (rk.k) {
    case 'v': t += call + "var sym=21\n"; break;
    case 'i': t += call + "exprstmt\nvar sym=21\n"; break;
    case 'f': t += call + "conv type=5 size=4\n"; break;
    default: t += call + "exprstmt\nvar sym=21\n"; break;
  }
  t += "var sym=14\nconst value=3 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\nsetresult type=5 size=4\n"
       "ret\nfuncstart sym=2\n";
  return t;
}

TEST(SavedRegisters, ALinkage17FunctionWithAResultOfAnyKindKeepsEveryRegister) {
  const result_kind kinds[] = {
      {"none", 'v', 16, 0},   {"signed byte", 'i', 5, 1}, {"unsigned byte", 'i', 6, 1},
      {"signed word", 'i', 5, 2}, {"unsigned word", 'i', 6, 2}, {"int", 'i', 5, 4},
      {"unsigned int", 'i', 6, 4}, {"float", 'f', 11, 4}, {"double", 'f', 11, 8},
      {"long double", 'f', 11, 10}, {"aggregate", 's', 13, 12},
  };
  const std::vector<std::pair<int32_t, int32_t>> args = {{1000, 6}, {77, 1}, {-0x1234, 0x13}};
  rig::cpu_regs seed;
  seed.eax = 0xA1A1A1A1;
  seed.ebx = 0xB2B2B2B2;
  seed.ecx = 0xC3C3C3C3;
  seed.edx = 0xD4D4D4D4;
  seed.esi = 0xE5E5E5E5;
  seed.edi = 0xF6F6F6F6;
  for (const result_kind& rk : kinds) {
    const std::string text = linkage17_program(rk);
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string("a linkage-17 result: ") + rk.name + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(text, setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& listing = unit.listing;
      for (auto [a, b] : args) {
        const int32_t x = a + b;
        const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(x) << (b & 7)) / ((b & 3) + 1);
        const int32_t want = t + a * 3;
        rig::emulator m;
        rig::load(m, unit);
        m.reset_x87();
        rig::call_result r = rig::call(m, unit, "f0", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << listing;
        EXPECT_EQ(static_cast<int32_t>(r.regs.eax), want) << listing;
        EXPECT_EQ(r.regs.ebx, seed.ebx) << listing;
        EXPECT_EQ(r.regs.esi, seed.esi) << listing;
        EXPECT_EQ(r.regs.edi, seed.edi) << listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        EXPECT_EQ(m.x87().depth(), 0);
        // g called straight: every register as it came, a floating result
        // alone on the x87 stack, an aggregate built at the address pushed
        // after the arguments.
        m.reset_x87();
        std::vector<uint32_t> words = {static_cast<uint32_t>(x), static_cast<uint32_t>(b)};
        const uint32_t area = unit.statics.at("area");
        if (rk.k == 's') words.push_back(area);
        rig::call_result g = rig::call(m, unit, "g", words, seed);
        ASSERT_TRUE(g.ok) << g.error << "\n" << listing;
        if (rk.k == 's') {
          std::vector<uint8_t> built = m.read(area, 12);
          int32_t w[3];
          std::memcpy(w, built.data(), 12);
          EXPECT_EQ(w[0], t);
          EXPECT_EQ(w[1], x);
          EXPECT_EQ(w[2], b);
        }
        EXPECT_EQ(g.regs.eax, seed.eax) << listing;
        EXPECT_EQ(g.regs.ebx, seed.ebx) << listing;
        EXPECT_EQ(g.regs.ecx, seed.ecx) << listing;
        EXPECT_EQ(g.regs.edx, seed.edx) << listing;
        EXPECT_EQ(g.regs.esi, seed.esi) << listing;
        EXPECT_EQ(g.regs.edi, seed.edi) << listing;
        EXPECT_EQ(g.regs.esp, g.esp_at_entry + 4 + 4 * words.size());
        EXPECT_EQ(m.x87().depth(), rk.k == 'f' ? 1 : 0);
      }
    }
    if (rk.k == 'i' || rk.k == 's') {
      // The row has no register to read such a result from: a caller that
      // reads it is refused, never given another register's value.
      std::string reads = text;
      const std::string discard = "call sym=1 count=2\nexprstmt\nvar sym=21\n";
      const size_t at = reads.find(discard);
      ASSERT_NE(at, std::string::npos);
      reads.replace(at, discard.size(),
                    rk.k == 'i' ? "call sym=1 count=2\nconv type=5 size=4\n" : "call sym=1 count=2\nload typerec=1 offset=8\n");
      rig::compiled_unit unit = rig::compile(reads, {});
      EXPECT_FALSE(unit.ok) << unit.listing;
      EXPECT_EQ(unit.message, 6) << rk.name;
    }
  }
}

}  // namespace

namespace {

// A linkage-17 function whose 1- or 2-byte result is a value of its own
// (not a variable's) with code between the result and the return: the
// value was placed in a byte register the exit does not restore (BH), so
// the caller's EBX changed. For each result size and type, e(a) keeps a * 13
// in a local, calls g(a), which sets the result (a * 3 + 1) and stores a
// local before returning, and stores the kept value in q.
TEST(SavedRegisters, ALinkage17FunctionsNarrowResultChangesNoRegisterOfItsCaller) {
  for (int size : {1, 2, 4})
    for (int type : {5, 6})
      for (int level : {0, 1, 2, 3}) {
        const std::string ts = " type=" + std::to_string(type) + " size=" + std::to_string(size) + "\n";
        const std::string text =
            ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\n"
            "typerec num=3 type=" + std::to_string(type) + " w2=" + std::to_string(size) + "\n"
            "symbol num=1 type=14 sc=9 name=\"g\"\nlinkage sym=1 typerec=3 linkage=17 frames=1 callinfo=1\n"
            "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n"
            "symbol num=2 type=14 sc=9 name=\"e\"\nlinkage sym=2 typerec=2 linkage=4 frames=1 callinfo=1\n"
            "symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000\n"
            "symbol num=14 size=4 type=5 sc=4 sflags=0x80000000 name=\"q\"\n"
            "symbol num=11 size=4 type=5 sc=1 owner=1 sflags=0x80000000\n"
            "symbol num=13 size=4 type=5 sc=1 owner=2 sflags=0x80000000\n.stream 3\n"
            "entry sym=1\nparam sym=10\nvar sym=10\nconst value=3 type=5 size=4\nmul type=5 size=4\n"
            "const value=1 type=5 size=4\nadd type=5 size=4\n" + std::string(size < 4 ? "conv" + ts : "") +
            "setresult" + ts +
            "label label=4000\nconst value=0 type=5 size=4\nstore sym=11\nret\nfuncstart sym=1\n"
            "entry sym=2\nparam sym=12\nvar sym=12\nconst value=13 type=5 size=4\nmul type=5 size=4\nstore sym=13\n"
            "var sym=12\ncall sym=1 count=1\nexprstmt\nvar sym=13\nstore sym=14\nret\nfuncstart sym=2\n";
        SCOPED_TRACE("result size " + std::to_string(size) + " type " + std::to_string(type) + ", level " +
                     std::to_string(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error;
        rig::emulator m;
        rig::load(m, unit);
        rig::cpu_regs seed;
        seed.ebx = 0xB2B2B2B2;
        seed.esi = 0xE5E5E5E5;
        seed.edi = 0xF6F6F6F6;
        rig::call_result r = rig::call(m, unit, "e", {5}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
        EXPECT_EQ(r.regs.esi, seed.esi) << unit.listing;
        EXPECT_EQ(r.regs.edi, seed.edi) << unit.listing;
        std::vector<uint8_t> q = m.read(unit.statics.at("q"), 4);
        uint32_t v;
        std::memcpy(&v, q.data(), 4);
        EXPECT_EQ(v, 65u);
      }
}

}  // namespace
