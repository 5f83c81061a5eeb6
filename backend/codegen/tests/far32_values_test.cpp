// Conversions to 16:32 pointers (type 35) read by every reader of such a
// value: a store by name and through a pointer, an argument of every
// 32-bit linkage, a result (in the registers and through the result
// temporary), an argument of the call-then-return form, and a relation.
// The value of a conversion is the operand resized to 32 bits as the
// offset and, as the selector, 0 for the integer constant 0, the code
// segment's for a code address, the data segment's for anything else (a
// 16:16 pointer is made flat first); a 16:32 value converted stays as it
// is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

std::string n(int64_t v) { return std::to_string(v); }

uint32_t sel_to_flat(uint32_t p) { return ((p >> 19) << 16) | (p & 0xFFFF); }

struct far {
  uint32_t offset;
  uint16_t selector;
  bool operator==(const far&) const = default;
};

// What is converted: its IL (reading the parameter, symbol 10, of type
// `param_type` and `param_size`, where it reads one) and its value for the
// parameter's word x, with the unit's addresses.
struct source {
  const char* name;
  int param_type, param_size;  // 0: no parameter read
  std::string text;
  far (*value)(uint32_t x, const rig::compiled_unit& u);
};

uint32_t sext16(uint32_t x) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x))); }

const std::vector<source>& sources() {
  static const std::vector<source> v = {
      {"the constant 0", 0, 0, "const value=0 type=5 size=4\n", [](uint32_t, const rig::compiled_unit&) { return far{0, 0}; }},
      {"a constant", 0, 0, "const value=2097152 type=5 size=4\n",
       [](uint32_t, const rig::compiled_unit&) { return far{0x200000, rig::DATA_SELECTOR}; }},
      {"an int", 5, 4, "var sym=10\n", [](uint32_t x, const rig::compiled_unit&) { return far{x, rig::DATA_SELECTOR}; }},
      {"a short", 5, 2, "var sym=10\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{sext16(x), rig::DATA_SELECTOR}; }},
      {"an unsigned byte", 6, 1, "var sym=10\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x & 0xFF, rig::DATA_SELECTOR}; }},
      {"a data address", 4, 4, "var sym=10\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x, rig::DATA_SELECTOR}; }},
      {"a code address", 2, 4, "var sym=10\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x, rig::CODE_SELECTOR}; }},
      {"a static's address", 0, 0, "addrconst class=13 sym=60 offset=8\n",
       [](uint32_t, const rig::compiled_unit& u) { return far{u.statics.at("st") + 8, rig::DATA_SELECTOR}; }},
      {"a function's address", 0, 0, "addrconst sym=3\n",
       [](uint32_t, const rig::compiled_unit& u) { return far{u.function("id")->address, rig::CODE_SELECTOR}; }},
      {"a call's int", 5, 4, "var sym=10\ncall sym=3 count=1\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x, rig::DATA_SELECTOR}; }},
      {"a call's 16:32 pointer", 5, 4, "var sym=10\ncall sym=6 count=1\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x, rig::DATA_SELECTOR}; }},
      {"a 16:16 pointer", 22, 4, "var sym=10\n",
       [](uint32_t x, const rig::compiled_unit&) { return far{x == 0 ? 0 : sel_to_flat(x), rig::DATA_SELECTOR}; }},
  };
  return v;
}

// How the conversion's value is read. Each ends with the value stored in
// the 16:32 static `out` (directly or by the callee k), or a relation's
// value in `rel`.
struct reader {
  const char* name;
  int linkage;  // k's (the callee, or the function whose result is read)
  int level;
};

const std::vector<reader>& readers() {
  static const std::vector<reader> v = {
      {"a store", 4, 0},
      {"a store through a pointer", 4, 0},
      {"an argument", 4, 0},
      {"an argument", 1, 0},
      {"an argument", 13, 0},
      {"an argument", 15, 0},
      {"an argument", 16, 0},
      {"an argument", 17, 0},
      {"a result", 4, 0},
      {"a result", 13, 2},
      {"a result", 15, 0},
      {"a result through the temporary", 4, 0},
      {"an argument of the call-then-return form", 4, 2},
      {"a relation with the value stored", 4, 0},
      {"a conversion to an int", 4, 0},
  };
  return v;
}

// e(x) reads the conversion; k and f are the helpers the readers call.
std::string program(const source& s, const reader& r) {
  const std::string conv = s.text + "conv type=35 size=6\n";
  std::string t = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\ntyperec num=3 type=35 w2=6\n";
  t += "symbol num=6 type=14 sc=9 name=\"far\"\nlinkage sym=6 typerec=3 linkage=4 frames=1 callinfo=1\n"
       "symbol num=70 size=4 type=5 sc=2 owner=6 sflags=0x80000000\n";
  t += "symbol num=3 type=14 sc=9 name=\"id\"\nlinkage sym=3 typerec=1 linkage=4 frames=1 callinfo=1\n"
       "symbol num=30 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
       "symbol num=60 size=16 type=13 sc=4 sflags=0x80000000 name=\"st\"\n"
       "symbol num=61 size=6 type=35 sc=4 sflags=0x80000000 name=\"out\"\n"
       "symbol num=62 size=4 type=5 sc=4 sflags=0x80000000 name=\"rel\"\n"
       "symbol num=63 size=4 type=4 sc=4 sflags=0x80000000 name=\"ptr\"\n";
  const bool result = std::string(r.name).rfind("a result", 0) == 0;
  const bool tail = std::string(r.name).find("call-then-return") != std::string::npos;
  // k: takes a 16:32 pointer and stores it into out; or returns the
  // conversion (a result reader).
  t += "symbol num=4 type=14 sc=9 name=\"k\"\nlinkage sym=4 typerec=" + std::string(result ? "3" : "2") +
       " linkage=" + n(r.linkage) + " frames=1 callinfo=" + (result ? "1" : "1") + "\n";
  t += "symbol num=40 size=" + std::string(result ? "4 type=5" : "6 type=35") + " sc=2 owner=4 sflags=0x80000000\n";
  if (result && s.param_type != 0)
    t += "symbol num=41 size=" + n(s.param_size) + " type=" + n(s.param_type) + " sc=1 owner=4 sflags=0x80000000\n";
  // f: the call-then-return form's caller, of k's linkage.
  t += "symbol num=5 type=14 sc=9 name=\"f\"\nlinkage sym=5 typerec=2 linkage=" + n(r.linkage) +
       " frames=1 callinfo=1\nsymbol num=50 size=" + n(s.param_type ? s.param_size : 4) + " type=" +
       n(s.param_type ? s.param_type : 5) + " sc=2 owner=5 sflags=0x80000000\n";
  t += "symbol num=1 type=14 sc=9 name=\"e\"\nlinkage sym=1 typerec=2 linkage=4 frames=1 callinfo=1\n";
  t += "symbol num=10 size=" + n(s.param_type ? s.param_size : 4) + " type=" + n(s.param_type ? s.param_type : 5) +
       " sc=2 owner=1 sflags=0x80000000\n";
  t += ".stream 3\nentry sym=3\nparam sym=30\nvar sym=30\nsetresult type=5 size=4\nret\nfuncstart sym=3\n";
  t += "entry sym=6\nparam sym=70\nvar sym=70\nconv type=35 size=6\nsetresult type=35 size=6\nret\nfuncstart sym=6\n";
  std::string k = "entry sym=4\nparam sym=40\n";
  std::string e = "entry sym=1\nparam sym=10\n";
  std::string f;
  const std::string name = r.name;
  if (result) {
    // k(x) returns the conversion of x (read from a local copy of its int
    // parameter when the source reads one).
    std::string src = s.text;
    if (s.param_type != 0) {
      k += "var sym=40\n" + std::string(s.param_size < 4 || s.param_type != 5 ? "conv type=" + n(s.param_type) +
                                                                                    " size=" + n(s.param_size) + "\n"
                                                                              : "") +
           "store sym=41\n";
      size_t at = src.find("var sym=10");
      src.replace(at, 10, "var sym=41");
    }
    if (name == "a result through the temporary")
      k += src + "conv type=35 size=6\nsetresult type=35 size=6\nlabel label=4000\nconst value=0 type=5 size=4\n"
                 "store sym=62\nret\nfuncstart sym=4\n";
    else
      k += src + "conv type=35 size=6\nsetresult type=35 size=6\nret\nfuncstart sym=4\n";
    e += "var sym=10\n" + std::string(s.param_type != 0 && (s.param_size < 4 || s.param_type != 5) ? "conv type=5 size=4\n" : "") +
         "call sym=4 count=1\nstore sym=61\nret\nfuncstart sym=1\n";
  } else {
    k += "var sym=40\nstore sym=61\nret\nfuncstart sym=4\n";
    if (name == "a store") {
      e += conv + "store sym=61\n";
    } else if (name == "a store through a pointer") {
      e += "addrconst sym=61\nstore sym=63\nvar sym=63\n" + conv + "storeind typerec=3\n";
    } else if (name == "an argument") {
      e += conv + "call sym=4 count=1\n";
    } else if (tail) {
      // f(x) returns k((16:32)x) in the call-then-return form: the
      // conversion is stored over f's own parameter.
      std::string src = s.text;
      size_t at = src.find("var sym=10");
      if (at != std::string::npos) src.replace(at, 10, "var sym=50");
      f = "entry sym=5\nparam sym=50\n" + src + "conv type=35 size=6\ncall sym=4 count=1\nret\nfuncstart sym=5\n";
      e += "var sym=10\ncall sym=5 count=1\n";
    } else if (name == "a conversion to an int") {
      // out = the value; rel = (int) the value made again, its offset.
      e += conv + "store sym=61\n" + conv + "conv type=5 size=4\nstore sym=62\n";
    } else {
      // rel = 8 J + 4 C + 2 S + N: S = (out == (16:32)x) after out =
      // (16:32)x; N = ((16:32)x == null); C = ((16:32)x == (16:32)(code
      // address)x) when x is the parameter; J = (16:32)x != null, by a jump.
      const std::string null = "const value=0 type=5 size=4\nconv type=35 size=6\n";
      e += conv + "store sym=61\nvar sym=61\n" + conv + "eq type=5 size=4\nconst value=2 type=5 size=4\nmul type=5 size=4\n" +
           conv + null + "eq type=5 size=4\nadd type=5 size=4\nstore sym=62\n";
      if (s.param_type != 0 && s.param_type != 22) {
        std::string code = s.text + "conv type=2 size=4\n";
        e += "var sym=62\n" + code + "conv type=35 size=6\n" + conv +
             "eq type=5 size=4\nconst value=4 type=5 size=4\nmul type=5 size=4\nadd type=5 size=4\nstore sym=62\n";
      }
      e += conv + null + "ne type=5 size=4\njz label=4001\nvar sym=62\nconst value=8 type=5 size=4\nadd type=5 size=4\n"
           "store sym=62\nlabel label=4001\n";
    }
    e += "ret\nfuncstart sym=1\n";
  }
  return t + k + f + e;
}

TEST(Far32Values, AConversionTo1632ReadsTheSameInEveryReader) {
  const uint32_t words[] = {0, 1, 0x00201234, 0xFFFF8001};
  for (const reader& r : readers())
    for (const source& s : sources()) {
      SCOPED_TRACE(std::string(s.name) + " read by " + r.name + ", linkage " + n(r.linkage) + ", level " + n(r.level));
      const std::string text = program(s, r);
      rig::compile_setup setup;
      setup.level = r.level;
      setup.externals["_DosSelToFlat"] = rig::STUB_BASE;
      rig::compiled_unit unit = rig::compile(text, setup);
      if (!unit.ok) {
        ADD_FAILURE() << "refused: " << unit.error << "\n" << text;
        continue;
      }
      rig::emulator m;
      rig::load(m, unit);
      ASSERT_EQ(m.stub([](rig::emulator& em) {
        rig::cpu_regs regs = em.regs();
        regs.eax = sel_to_flat(regs.eax);
        em.set_regs(regs);
      }),
                rig::STUB_BASE);
      rig::cpu_regs seed;
      seed.ebx = 0xB2B2B2B2;
      seed.esi = 0xE5E5E5E5;
      seed.edi = 0xF6F6F6F6;
      for (uint32_t x : words) {
        const far want = s.value(x, unit);
        std::vector<uint8_t> junk(6, 0xCC);
        m.write(unit.statics.at("out"), junk);
        rig::call_result c = rig::call(m, unit, "e", {x}, seed);
        ASSERT_TRUE(c.ok) << c.error << "\n" << unit.listing;
        EXPECT_EQ(c.regs.ebx, seed.ebx);
        EXPECT_EQ(c.regs.esi, seed.esi);
        EXPECT_EQ(c.regs.edi, seed.edi);
        EXPECT_EQ(c.regs.esp, c.esp_at_entry + 4);
        std::vector<uint8_t> b = m.read(unit.statics.at("out"), 6);
        far got{};
        std::memcpy(&got.offset, b.data(), 4);
        std::memcpy(&got.selector, b.data() + 4, 2);
        EXPECT_EQ(got.offset, want.offset) << "x " << x << "\n" << unit.listing;
        EXPECT_EQ(got.selector, want.selector) << "x " << x << "\n" << unit.listing;
        if (std::string(r.name) == "a conversion to an int")
          EXPECT_EQ(m.read32(unit.statics.at("rel")), want.offset) << "x " << x << "\n" << unit.function("e")->listing;
        if (std::string(r.name).rfind("a relation", 0) == 0) {
          // Equal to itself stored; null only when it is the constant 0;
          // equal to the code address's conversion only when it is one.
          uint32_t null = want.offset == 0 && want.selector == 0 ? 1 : 0;
          uint32_t code = s.param_type != 0 && s.param_type != 22 && want.selector == rig::CODE_SELECTOR ? 4 : 0;
          EXPECT_EQ(m.read32(unit.statics.at("rel")), 8 * (1 - null) + code + 2 + null)
              << "x " << x << "\n" << unit.function("e")->listing;
        }
      }
    }
}

}  // namespace
