// The address of a symbol (opcode 81, `addrof`) of every storage class (a
// static, an automatic variable, a parameter, a linkage-1 parameter that
// arrives in a register) read by every reader of an address: a load and a
// store through it, a pointer it is stored in, an argument, a relation, a
// jump, an address sum, a subscript, a floating load and a block copy
// through it, a 16:32 conversion and a result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string num(int64_t v) { return std::to_string(v); }

enum class storage { static_var, automatic, parameter, register_parameter };
const char* storage_name(storage s) {
  switch (s) {
    case storage::static_var: return "a static";
    case storage::automatic: return "an automatic variable";
    case storage::parameter: return "a parameter";
    default: return "a register parameter";
  }
}

// T's type: an int, a double, or a 12-byte aggregate (an array of three
// ints). x is kept in T's first word (and, in an aggregate, in its last).
enum class kind { integer, floating, aggregate };
const char* kind_name(kind k) {
  switch (k) {
    case kind::integer: return "an int";
    case kind::floating: return "a double";
    default: return "a 12-byte aggregate";
  }
}

// A reader: the lines of e's body after T holds x (symbol 20 is T), what
// it stores into r (symbol 30), and r's value for x.
struct reader {
  const char* name;
  std::string body;
  int32_t (*want)(int32_t x);
};

const std::string kT = "addrof sym=20\n";
const std::string kInt = " type=5 size=4\n";

const std::vector<reader>& readers() {
  static const std::vector<reader> v = {
      {"a load through it", kT + "load typerec=1\nconst value=1" + kInt + "add" + kInt + "store sym=30\n",
       [](int32_t x) { return x + 1; }},
      {"a store through it", kT + "var sym=21\nconst value=3" + kInt + "mul" + kInt + "storeind typerec=1\n" +
                                 "var sym=20\nstore sym=30\n",
       [](int32_t x) { return x * 3; }},
      {"a pointer it is stored in", kT + "store sym=31\nvar sym=31\nload typerec=1\nconst value=2" + kInt + "add" +
                                        kInt + "store sym=30\n",
       [](int32_t x) { return x + 2; }},
      {"an argument", kT + "call sym=4 count=1\nvar sym=20\nstore sym=30\n", [](int32_t x) { return x + 5; }},
      {"relations", kT + "addrconst sym=20\neq" + kInt + "const value=2" + kInt + "mul" + kInt + kT +
                        "const value=0 type=4 size=4\nne" + kInt + "add" + kInt + "store sym=30\n",
       [](int32_t) { return 3; }},
      {"a jump", "const value=0" + kInt + "store sym=30\n" + kT + "jz label=4000\nconst value=1" + kInt +
                     "store sym=30\nlabel label=4000\n",
       [](int32_t) { return 1; }},
      {"an address sum", kT + "const value=4" + kInt + "addradd type=4 size=4\nconst value=-4" + kInt +
                             "addradd type=4 size=4\nload typerec=1\nstore sym=30\n",
       [](int32_t x) { return x; }},
      {"a subscript", kT + "var sym=21\nvar sym=21\nsub" + kInt + "subscript value=4\nload typerec=1\nstore sym=30\n",
       [](int32_t x) { return x; }},
      {"a floating load through it", kT + "load typerec=5\nstore sym=33\naddrconst sym=33\nload typerec=1\nstore sym=30\n",
       [](int32_t x) { return x; }},
      {"a block copy through it", kT + "load typerec=6\nstore sym=34\naddrconst sym=34\nload typerec=1\nstore sym=30\n",
       [](int32_t x) { return x; }},
      {"a 16:32 conversion", kT + "conv type=35 size=6\nstore sym=32\naddrconst sym=32\nload typerec=1\n" + kT +
                                 "eq" + kInt + "const value=2" + kInt + "mul" + kInt +
                                 "addrconst sym=32\nload typerec=2 offset=4\nconv type=5 size=4\nconst value=" +
                                 num(rig::DATA_SELECTOR) + kInt + "eq" + kInt + "add" + kInt + "store sym=30\n",
       [](int32_t) { return 3; }},
  };
  return v;
}

// e(x) makes T hold x (a static or an automatic variable is stored; a
// parameter is x itself), then runs the reader; k(p) adds 5 to *p. The
// result reader returns T's address instead.
std::string program(storage s, const reader* r, kind k = kind::integer) {
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=6 w2=2\ntyperec num=3 type=16 w2=0\n"
                  "typerec num=4 type=4 w2=4\ntyperec num=5 type=11 w2=4\ntyperec num=6 type=13 w2=4\n";
  t += "symbol num=4 type=14 sc=9 name=\"k\"\nlinkage sym=4 typerec=3 linkage=4 frames=1 callinfo=1\n"
       "symbol num=40 size=4 type=4 sc=2 owner=4 sflags=0x80000000\n";
  const bool reg = s == storage::register_parameter;
  t += "symbol num=1 type=14 sc=9 name=\"e\"\nlinkage sym=1 typerec=" + std::string(r == nullptr ? "4" : "3") +
       " linkage=" + (reg ? "1" : "4") + " frames=1 callinfo=1\n";
  const bool param = s == storage::parameter || reg;
  t += "symbol num=21 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
  if (param) t.replace(t.find("symbol num=21"), 13, "symbol num=20");
  else t += std::string("symbol num=20 ") +
            (k == kind::integer ? "size=4 type=5" : k == kind::floating ? "size=8 type=11" : "size=12 type=13") +
            " sc=" + (s == storage::static_var ? "4" : "1 owner=1") + " sflags=0x80000000 name=\"T\"\n";
  t += "symbol num=30 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
       "symbol num=31 size=4 type=4 sc=4 sflags=0x80000000 name=\"pp\"\n"
       "symbol num=32 size=6 type=35 sc=4 sflags=0x80000000 name=\"fp\"\n"
       "symbol num=33 size=4 type=11 sc=4 sflags=0x80000000 name=\"fl\"\n"
       "symbol num=34 size=4 type=13 sc=4 sflags=0x80000000 name=\"ag\"\n";
  t += ".stream 3\nentry sym=4\nparam sym=40\nvar sym=40\nvar sym=40\nload typerec=1\nconst value=5" + kInt + "add" +
       kInt + "storeind typerec=1\nret\nfuncstart sym=4\n";
  std::string e = "entry sym=1\nparam sym=" + std::string(param ? "20" : "21") + "\n";
  const std::string first_word = "class=13 sym=20 typerec=1 offset=0\n";
  if (!param && k == kind::integer) e += "var sym=21\nstore sym=20\n";
  if (!param && k != kind::integer) e += "var sym=21\nstore " + first_word;
  if (k == kind::aggregate) e += "var sym=21\nstore class=13 sym=20 typerec=1 offset=8\n";
  std::string body = r != nullptr ? r->body : kT + "setresult type=4 size=4\n";
  // T's first word read by name.
  if (k != kind::integer)
    for (size_t at; (at = body.find("var sym=20\n")) != std::string::npos;) body.replace(at, 11, "var " + first_word);
  // x is symbol 21: the parameter, or T itself when T is the parameter.
  if (param)
    for (size_t at; (at = body.find("var sym=21")) != std::string::npos;) body.replace(at, 10, "var sym=20");
  return t + e + body + "ret\nfuncstart sym=1\n";
}

void run(storage s, const reader* r, int level, kind k = kind::integer) {
  SCOPED_TRACE(std::string(storage_name(s)) + (k != kind::integer ? std::string(" holding ") + kind_name(k) : "") +
               " read by " + (r != nullptr ? r->name : "a result") + ", level " + num(level));
  const std::string text = program(s, r, k);
  rig::compile_setup setup;
  setup.level = level;
  rig::compiled_unit unit = rig::compile(text, setup);
  if (!unit.ok) {
    ADD_FAILURE() << "refused: " << unit.error << "\n" << text;
    return;
  }
  rig::emulator m;
  rig::load(m, unit);
  rig::cpu_regs seed;
  seed.ebx = 0xB2B2B2B2;
  seed.esi = 0xE5E5E5E5;
  seed.edi = 0xF6F6F6F6;
  for (int32_t x : {0, 7, -123456}) {
    // A register parameter arrives in EAX; its home slot is the caller's.
    if (s == storage::register_parameter) seed.eax = static_cast<uint32_t>(x);
    rig::call_result c = rig::call(m, unit, "e", {static_cast<uint32_t>(x)}, seed);
    ASSERT_TRUE(c.ok) << c.error << "\n" << unit.listing;
    EXPECT_EQ(c.regs.ebx, seed.ebx);
    EXPECT_EQ(c.regs.esi, seed.esi);
    EXPECT_EQ(c.regs.edi, seed.edi);
    EXPECT_EQ(c.regs.esp, c.esp_at_entry + 4);
    if (r != nullptr) {
      EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("r"))), r->want(x))
          << "x " << x << "\n" << unit.function("e")->listing;
      continue;
    }
    // The address returned: the static's; a parameter's slot above the
    // return address; an automatic variable's slot below it.
    switch (s) {
      case storage::static_var: EXPECT_EQ(c.regs.eax, unit.statics.at("T")); break;
      case storage::automatic:
        EXPECT_LT(c.regs.eax, c.esp_at_entry);
        EXPECT_GE(c.regs.eax, c.esp_at_entry - 64);
        break;
      default: EXPECT_EQ(c.regs.eax, c.esp_at_entry + 4) << unit.function("e")->listing;
    }
  }
}

TEST(AddressOf, TheAddressOfASymbolOfEveryStorageClassInEveryReader) {
  for (storage s : {storage::static_var, storage::automatic, storage::parameter, storage::register_parameter})
    for (int level : {0, 2}) {
      for (const reader& r : readers()) run(s, &r, level);
      run(s, nullptr, level);
    }
}

// The address of an object of any type is an address: of a double or of an
// aggregate (opcode 81 gives its node the symbol's own type) every reader
// gets the 32-bit address, plain and with an offset added (an element of
// an array passed to a function). Before, the aggregate's address plus an
// offset as an argument stopped KQ with message 6 (KQCALL1) at every level.
TEST(AddressOf, TheAddressOfAnObjectOfAnyTypeIsAnAddress) {
  const reader at_offset = {
      "an argument at an offset", kT + "const value=8" + kInt + "addradd type=4 size=4\ncall sym=4 count=1\n"
                                  "var class=13 sym=20 typerec=1 offset=8\nstore sym=30\n",
      [](int32_t x) { return x + 5; }};
  for (kind k : {kind::floating, kind::aggregate})
    for (storage s : {storage::static_var, storage::automatic})
      for (int level : {0, 2, 3, -1}) {
        for (const reader& r : readers()) run(s, &r, level, k);
        if (k == kind::aggregate) run(s, &at_offset, level, k);
        run(s, nullptr, level, k);
      }
}

// The address of a member (opcode 81 naming the member symbol) is its
// aggregate's address plus the member's offset, as an address constant of
// the member (opcode 29) gives it: for a static and for an automatic
// aggregate, read through, stored through, compared with the address
// constant and returned. e(x) stores x into the member at 4 and 0 into
// the one at 8, then reads and writes them through their opcode-81
// addresses. KQ used to take the member's own offset for the whole
// address: the automatic one's slot at the frame base plus 4 (the return
// address), and the static one named a member symbol that is never placed.
TEST(AddressOf, TheAddressOfAMemberIsItsAggregatesAddressPlusItsOffset) {
  for (bool automatic : {false, true})
    for (int level : {0, 2}) {
      SCOPED_TRACE(std::string(automatic ? "an automatic" : "a static") + " aggregate, level " + num(level));
      std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=4 w2=4\n";
      t += "symbol num=1 type=14 sc=9 name=\"e\"\nlinkage sym=1 typerec=1 linkage=4 frames=1 callinfo=1\n"
           "symbol num=20 size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
      t += std::string("symbol num=21 size=12 type=13 sc=") + (automatic ? "1 owner=1" : "4") +
           " sflags=0x80000000 name=\"S\"\n"
           "member num=22 size=4 agg=21 moff=0 type=5\nmember num=23 size=4 agg=21 moff=4 type=5\n"
           "member num=24 size=4 agg=21 moff=8 type=5\n";
      t += "symbol num=30 size=4 type=5 sc=4 sflags=0x80000000 name=\"r\"\n"
           "symbol num=31 size=4 type=5 sc=4 sflags=0x80000000 name=\"r2\"\n"
           "symbol num=32 size=4 type=5 sc=4 sflags=0x80000000 name=\"r3\"\n";
      t += ".stream 3\nentry sym=1\nparam sym=20\nconst value=-1" + kInt + "store sym=22\nvar sym=20\nstore sym=23\n"
           "const value=0" + kInt + "store sym=24\n"
           // r = *&S.b + 1
           "addrof sym=23\nload typerec=1\nconst value=1" + kInt + "add" + kInt + "store sym=30\n"
           // *&S.c = x * 3; r2 = S.c
           "addrof sym=24\nvar sym=20\nconst value=3" + kInt + "mul" + kInt + "storeind typerec=1\n"
           "var sym=24\nstore sym=31\n"
           // r3 = (&S.b == address constant of S.b) * 2 + (&S.c != &S.b)
           "addrof sym=23\naddrconst sym=23\neq" + kInt + "const value=2" + kInt + "mul" + kInt +
           "addrof sym=24\naddrof sym=23\nne" + kInt + "add" + kInt + "store sym=32\n"
           // the result: S.a + the address of S.c less that of S (8)
           "var sym=22\naddrof sym=24\naddrconst sym=21\nsub type=5 size=4\nadd" + kInt +
           "setresult type=5 size=4\nret\nfuncstart sym=1\n";
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(t, setup);
      if (!unit.ok) {
        ADD_FAILURE() << "refused: " << unit.error << "\n" << t;
        continue;
      }
      rig::emulator m;
      rig::load(m, unit);
      rig::cpu_regs seed;
      seed.ebx = 0xB2B2B2B2;
      seed.esi = 0xE5E5E5E5;
      seed.edi = 0xF6F6F6F6;
      for (int32_t x : {0, 7, -123456}) {
        rig::call_result c = rig::call(m, unit, "e", {static_cast<uint32_t>(x)}, seed);
        ASSERT_TRUE(c.ok) << c.error << "\n" << unit.listing;
        EXPECT_EQ(c.regs.ebx, seed.ebx);
        EXPECT_EQ(c.regs.esi, seed.esi);
        EXPECT_EQ(c.regs.edi, seed.edi);
        EXPECT_EQ(c.regs.esp, c.esp_at_entry + 4);
        const std::string listing = unit.function("e")->listing;
        EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("r"))), x + 1) << "x " << x << "\n" << listing;
        EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("r2"))), x * 3) << "x " << x << "\n" << listing;
        EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("r3"))), 3) << "x " << x << "\n" << listing;
        EXPECT_EQ(static_cast<int32_t>(c.regs.eax), 7) << "x " << x << "\n" << listing;
        if (!automatic) {
          EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("S") + 4)), x) << listing;
          EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("S") + 8)), x * 3) << listing;
        }
      }
    }
}

}  // namespace
