// Inline built-in functions: the name table and its lookup, the symbol
// reader's treatment of built-in candidates, and each generator's code run
// in the rig, where port, interrupt and return hooks watch it from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/codegen.h"
#include "driver/symbol_stream.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace {

// The names the lookup must know, written out apart from the table.
const char* const kNames[] = {
    "__alloca", "__clear87", "__control87", "__disable", "__enable", "__f2xm1", "__facos", "__fasin",
    "__fcos", "__fcossin", "__fpatan", "__fptan", "__fsin", "__fsincos", "__fsqrt", "__fyl2x",
    "__fyl2xp1", "__getTIBvalue", "__inpb", "__inpd", "__inpw", "__interrupt", "__intreturn", "__lrotl",
    "__lrotr", "__outpb", "__outpd", "__outpw", "__parmdwords", "__rotl", "__rotr", "__status87"};
const char* const kCalledByRuntimeName[] = {"__clear87", "__control87", "__lrotl", "__lrotr",
                                            "__rotl",    "__rotr",      "__status87"};

TEST(BuiltinTable, FindsEveryNameAndNothingElse) {
  ASSERT_EQ(std::size(kNames), static_cast<size_t>(BUILTIN_COUNT - 1));
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    int i = find_builtin(name);
    ASSERT_GT(i, 0);
    EXPECT_STREQ(builtin_table[i].name, name);
    bool runtime = std::find_if(std::begin(kCalledByRuntimeName), std::end(kCalledByRuntimeName),
                                [&](const char* n) { return std::strcmp(n, name) == 0; }) !=
                   std::end(kCalledByRuntimeName);
    EXPECT_EQ(builtin_table[i].flags, runtime ? 1 : 2);
    EXPECT_STREQ(builtin_generator_name(i), name) << "generator rows pair with the name table";
    bool expanded = !runtime && std::strcmp(name, "__alloca") != 0;
    EXPECT_EQ(builtin_generator_of(i) != nullptr, expanded);
    // Every proper prefix and every extension that is not itself a name.
    std::string s = name;
    for (size_t n = 0; n < s.size(); ++n) {
      std::string prefix = s.substr(0, n);
      bool is_name = std::find_if(std::begin(kNames), std::end(kNames),
                                  [&](const char* k) { return prefix == k; }) != std::end(kNames);
      if (!is_name) EXPECT_EQ(find_builtin(prefix.c_str()), 0) << "prefix " << prefix;
    }
    EXPECT_EQ(find_builtin((s + "x").c_str()), 0);
    EXPECT_EQ(find_builtin((s + "\x80").c_str()), 0);
    std::string upper = s;
    upper[2] = static_cast<char>(upper[2] - 32);
    EXPECT_EQ(find_builtin(upper.c_str()), 0);
  }
  EXPECT_EQ(find_builtin(""), 0);
  EXPECT_EQ(find_builtin("_"), 0);
  EXPECT_EQ(find_builtin("\xFF"), 0);
  EXPECT_EQ(find_builtin("~~~~"), 0);
  EXPECT_EQ(builtin_generator_of(0), nullptr);
  EXPECT_EQ(builtin_generator_of(BUILTIN_COUNT), nullptr);
  EXPECT_EQ(builtin_generator_of(-1), nullptr);
}

// A unit of functions; each built-in named is declared as a candidate
// (symbol numbers from 50 in the order given).
struct unit_text {
  std::ostringstream head, body;
  std::vector<std::string> builtins;
  int builtin(const std::string& name, int typerec = 1) {
    int num = 50 + static_cast<int>(builtins.size());
    builtins.push_back(name);
    head << "symbol num=" << num << " type=14 sc=10 sflags=0x40 name=\"" << name << "\"\n"
         << "linkage sym=" << num << " typerec=" << typerec << " linkage=4 frames=1\n";
    return num;
  }
  std::string text() const {
    return ".stream 1\n"
           "typerec num=1 type=5 w2=4\n"
           "typerec num=2 type=16 w2=0\n"
           "typerec num=3 type=6 w2=4\n" +
           head.str() + ".stream 3\n" + body.str();
  }
};

// f of linkage `linkage` with int parameters a (4) and b (5) and the body.
void function(unit_text& u, int num, const std::string& name, int linkage, const std::string& body) {
  u.head << "symbol num=" << num << " type=14 sc=9 name=\"" << name << "\"\n"
         << "linkage sym=" << num << " typerec=1 linkage=" << linkage << " frames=1\n"
         << "symbol num=" << num + 1 << " size=4 type=5 sc=2 owner=" << num << " sflags=0x80000000 name=\"a\"\n"
         << "symbol num=" << num + 2 << " size=4 type=5 sc=2 owner=" << num << " sflags=0x80000000 name=\"b\"\n";
  u.body << "entry sym=" << num << "\nparam sym=" << num + 1 << "\nparam sym=" << num + 2 << "\n"
         << body << "ret\nfuncstart sym=" << num << "\n";
}

struct port_event {
  char dir;
  uint16_t port;
  int size;
  uint32_t value;
  bool operator==(const port_event&) const = default;
};

std::ostream& operator<<(std::ostream& o, const port_event& e) {
  return o << e.dir << " port " << e.port << " size " << e.size << " value " << std::hex << e.value;
}

struct port_rig {
  rig::emulator m;
  std::vector<port_event> events;
  uint32_t next_in = 0;
  port_rig() {
    m.on_port_out([this](rig::emulator&, uint16_t port, int size, uint32_t value) {
      events.push_back({'o', port, size, value});
    });
    m.on_port_in([this](rig::emulator&, uint16_t port, int size) {
      events.push_back({'i', port, size, 0});
      return next_in;
    });
  }
};

TEST(Builtins, PortOutputTakesTheImmediateFormUpTo255AndDxOtherwise) {
  unit_text u;
  int outb = u.builtin("__outpb"), outw = u.builtin("__outpw"), outd = u.builtin("__outpd");
  std::ostringstream b;
  // __outpb(0x60, a); __outpb(b, a); __outpw(0x1F0, a); __outpd(-2, a); __outpd(b, a + 1)
  b << "const value=0x60 type=5 size=4\nvar sym=11\ncall sym=" << outb << " count=2\nexprstmt\n"
    << "var sym=12\nvar sym=11\ncall sym=" << outb << " count=2\nexprstmt\n"
    << "const value=0x1F0 type=5 size=4\nvar sym=11\ncall sym=" << outw << " count=2\nexprstmt\n"
    << "const value=-2 type=5 size=4\nvar sym=11\ncall sym=" << outd << " count=2\nexprstmt\n"
    << "var sym=12\nvar sym=11\nconst value=1 type=5 size=4\nadd\ncall sym=" << outd << " count=2\nexprstmt\n"
    << "const value=0 type=5 size=4\nsetresult type=5 size=4\n";
  function(u, 10, "f", 4, b.str());
  rig::compiled_unit unit = rig::compile(u.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  port_rig r;
  rig::load(r.m, unit);
  rig::call_result res = rig::call(r.m, unit, "f", {0x11223344, 0x3F8});
  ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
  std::vector<port_event> want = {{'o', 0x60, 1, 0x44},       {'o', 0x3F8, 1, 0x44},      {'o', 0x1F0, 2, 0x3344},
                                  {'o', 0xFE, 4, 0x11223344}, {'o', 0x3F8, 4, 0x11223345}};
  EXPECT_EQ(r.events, want) << unit.listing;
  const std::string& l = unit.function("f")->listing;
  EXPECT_NE(l.find("out 0x60, al"), std::string::npos) << l;
  EXPECT_NE(l.find("out dx, al"), std::string::npos) << l;
  EXPECT_NE(l.find("out dx, ax"), std::string::npos) << l;
  EXPECT_NE(l.find("out 0xfe, eax"), std::string::npos) << l;
}

}  // namespace

namespace {

TEST(Builtins, PortInputZeroExtendsBytesAndKeepsWordsSixteenBits) {
  unit_text u;
  int inb = u.builtin("__inpb"), inw = u.builtin("__inpw"), ind = u.builtin("__inpd");
  std::ostringstream b;
  // The value read by each form, stored to a static of the test's choice:
  // s1 = __inpb(0x61); s2 = __inpw(a); s3 = __inpd(0x100); return __inpb(a) + a
  u.head << "symbol num=30 size=4 type=5 sc=4 sflags=0x80000000 name=\"s1\"\n"
         << "symbol num=31 size=4 type=5 sc=4 sflags=0x80000000 name=\"s2\"\n"
         << "symbol num=32 size=4 type=5 sc=4 sflags=0x80000000 name=\"s3\"\n";
  b << "const value=0x61 type=5 size=4\ncall sym=" << inb << " count=1\nstore sym=30\n"
    << "var sym=11\ncall sym=" << inw << " count=1\nconv type=6 size=2\nconv type=6 size=4\nstore sym=31\n"
    << "const value=0x100 type=5 size=4\ncall sym=" << ind << " count=1\nstore sym=32\n"
    << "var sym=11\ncall sym=" << inb << " count=1\nvar sym=11\nadd\nsetresult type=5 size=4\n";
  function(u, 10, "f", 4, b.str());
  rig::compiled_unit unit = rig::compile(u.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  port_rig r;
  r.next_in = 0xFFFFFFF0;  // all ones above the low nibble: sign-extension shows
  rig::load(r.m, unit);
  rig::call_result res = rig::call(r.m, unit, "f", {0x60, 0});
  ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
  std::vector<port_event> want = {{'i', 0x61, 1, 0}, {'i', 0x60, 2, 0}, {'i', 0x100, 4, 0}, {'i', 0x60, 1, 0}};
  EXPECT_EQ(r.events, want) << unit.listing;
  EXPECT_EQ(r.m.read32(unit.statics.at("s1")), 0xF0u) << unit.listing;
  EXPECT_EQ(r.m.read32(unit.statics.at("s2")), 0xFFF0u) << unit.listing;
  EXPECT_EQ(r.m.read32(unit.statics.at("s3")), 0xFFFFFFF0u) << unit.listing;
  EXPECT_EQ(res.regs.eax, 0xF0u + 0x60u) << unit.listing;
}

TEST(Builtins, InterruptsReachTheHookAndTheInterruptFlagFollowsCliAndSti) {
  struct row {
    const char* body_builtin;
    int arg;            // -1: none
    int vector;         // interrupt expected, -1 none
    int interrupt_flag; // IF after the run, -1 unchanged
    const char* text;   // in the listing
  };
  const row rows[] = {
      {"__interrupt", 3, 3, -1, "int3"},
      {"__interrupt", 0x21, 0x21, -1, "int 0x21"},
      {"__disable", -1, -1, 0, "cli"},
      {"__enable", -1, -1, 1, "sti"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.body_builtin + std::to_string(c.arg));
    unit_text u;
    int fn = u.builtin(c.body_builtin, 2);
    std::ostringstream b;
    if (c.arg >= 0) b << "const value=" << c.arg << " type=5 size=4\n";
    b << "call sym=" << fn << " count=" << (c.arg >= 0 ? 1 : 0) << "\nconst value=5 type=5 size=4\nsetresult type=5 size=4\n";
    function(u, 10, "f", 4, b.str());
    rig::compiled_unit unit = rig::compile(u.text());
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_NE(unit.function("f")->listing.find(c.text), std::string::npos) << unit.listing;
    for (uint32_t flags : {0x2u, 0x202u}) {
      rig::emulator m;
      std::vector<int> seen;
      m.on_interrupt([&](rig::emulator&, int v) {
        seen.push_back(v);
        return true;
      });
      rig::load(m, unit);
      rig::cpu_regs seed;
      seed.eflags = flags;
      rig::call_result res = rig::call(m, unit, "f", {0, 0}, seed);
      ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
      EXPECT_EQ(res.regs.eax, 5u);
      EXPECT_EQ(seen, c.vector < 0 ? std::vector<int>{} : std::vector<int>{c.vector});
      uint32_t want_if = c.interrupt_flag < 0 ? (flags & 0x200) : c.interrupt_flag ? 0x200u : 0u;
      EXPECT_EQ(res.regs.eflags & 0x200, want_if);
    }
  }
}

TEST(Builtins, IretdReturnsThroughTheInterruptFrame) {
  unit_text u;
  int iret = u.builtin("__intreturn", 2);
  std::ostringstream b;
  b << "call sym=" << iret << " count=0\nconst value=5 type=5 size=4\nsetresult type=5 size=4\n";
  function(u, 10, "f", 4, b.str());
  rig::compiled_unit unit = rig::compile(u.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  EXPECT_NE(unit.function("f")->listing.find("iretd"), std::string::npos) << unit.listing;
  // An interrupt frame by hand: EFLAGS, CS, then a jump to f, whose entry
  // pushes EBP; the test's EBP is where IRETD continues.
  rig::emulator m;
  rig::load(m, unit);
  const uint32_t at = rig::CODE_BASE + 0x3F000, back = at + 8;
  // pushfd; push 8; jmp f; back: mov eax, 0x1234; ret
  uint32_t rel = unit.function("f")->address - (at + 8);
  std::vector<uint8_t> code{0x9C, 0x6A, 0x08, 0xE9, 0, 0, 0, 0, 0xB8, 0x34, 0x12, 0, 0, 0xC3};
  for (int i = 0; i < 4; ++i) code[4 + i] = static_cast<uint8_t>(rel >> (8 * i));
  m.write(at, code);
  rig::cpu_regs seed;
  seed.ebp = back;
  rig::call_result res = m.call(at, {}, seed);
  ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
  EXPECT_EQ(res.regs.eax, 0x1234u);
  EXPECT_EQ(res.regs.esp, res.esp_at_entry + 4) << "IRETD removed EIP, CS and EFLAGS";
}

TEST(Builtins, GetTibValueReadsTheThreadInformationBlockThroughFs) {
  unit_text u;
  int tib = u.builtin("__getTIBvalue");
  std::ostringstream b;
  // return __getTIBvalue(0x18) - __getTIBvalue(a)
  b << "const value=0x18 type=5 size=4\ncall sym=" << tib << " count=1\n"
    << "var sym=11\ncall sym=" << tib << " count=1\nsub\nsetresult type=5 size=4\n";
  function(u, 10, "f", 4, b.str());
  rig::compiled_unit unit = rig::compile(u.text());
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  const std::string& l = unit.function("f")->listing;
  EXPECT_NE(l.find("fs:[0x18]"), std::string::npos) << l;
  rig::emulator m;
  rig::load(m, unit);
  m.write32(rig::TIB_BASE + 0x18, 0x7000ABCD);
  m.write32(rig::TIB_BASE + 0x2C, 0x00001234);
  rig::call_result res = rig::call(m, unit, "f", {0x2C, 0});
  ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
  EXPECT_EQ(res.regs.eax, 0x7000ABCDu - 0x1234u) << l;
}

// g (linkage 4) calls f with `count` arguments; f returns __parmdwords().
std::string parmdwords_unit(int f_linkage, int count) {
  unit_text u;
  int pd = u.builtin("__parmdwords", 4);
  u.head << "typerec num=4 type=6 w2=1\n";
  function(u, 10, "f", f_linkage,
           "call sym=" + std::to_string(pd) + " count=0\nconv type=6 size=4\nsetresult type=5 size=4\n");
  std::ostringstream b;
  for (int i = 0; i < count; ++i) b << "const value=" << 100 + i << " type=5 size=4\n";
  b << "call sym=10 count=" << count << "\nsetresult type=5 size=4\n";
  function(u, 20, "g", 4, b.str());
  return u.text();
}

TEST(Builtins, ParmdwordsReadsTheCountALinkageFourCallerPassesInAl) {
  for (int count : {0, 1, 3, 7}) {
    SCOPED_TRACE(count);
    rig::compiled_unit unit = rig::compile(parmdwords_unit(4, count));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed;
    seed.eax = 0xFFFFFFFF;
    rig::call_result res = rig::call(m, unit, "g", {0, 0}, seed);
    ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
    EXPECT_EQ(res.regs.eax, static_cast<uint32_t>(count)) << unit.listing;
    // f called directly with AL = 0xC8 reads it unsigned.
    seed.eax = 0x123456C8;
    res = rig::call(m, unit, "f", {0, 0}, seed);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.regs.eax, 0xC8u) << unit.listing;
  }
}

TEST(Builtins, ParmdwordsWithoutACountSlotIsMessage43) {
  for (int linkage : {1, 6, 16}) {
    SCOPED_TRACE(linkage);
    rig::compiled_unit unit = rig::compile(parmdwords_unit(linkage, 2));
    EXPECT_FALSE(unit.ok) << unit.listing;
    EXPECT_EQ(unit.message, 43) << unit.error;
  }
}

TEST(Builtins, NamesCalledAtRunTimeLoseOneUnderscoreOthersTwo) {
  rig::emulator m;
  rig::compile_setup setup;
  setup.externals["_rotl"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0x100;
    e.set_regs(r);
  });
  setup.externals["frob"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0x20;
    e.set_regs(r);
  });
  unit_text u;
  int rotl = u.builtin("__rotl"), frob = u.builtin("__frob");
  std::ostringstream b;
  b << "var sym=11\nconst value=3 type=5 size=4\ncall sym=" << rotl << " count=2\n"
    << "var sym=11\ncall sym=" << frob << " count=1\nadd\nsetresult type=5 size=4\n";
  function(u, 10, "f", 4, b.str());
  rig::compiled_unit unit = rig::compile(u.text(), setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::load(m, unit);
  rig::call_result res = rig::call(m, unit, "f", {1, 0});
  ASSERT_TRUE(res.ok) << res.error << "\n" << unit.listing;
  EXPECT_EQ(res.regs.eax, 0x120u) << unit.listing;
}

}  // namespace

#include "codegen_fixture.h"

namespace {

using BuiltinGen = CodegenTest;

// A linkage-4 function whose entry made no count slot (the reader saw no
// call of the built-in by its stream name): the generator has no slot to
// read and ends the run with message 43 instead of reading through null.
TEST_F(BuiltinGen, ParmdwordsInALinkageFourFunctionWithoutItsSlotIsMessage43) {
  function_.linkage = 4;
  al_count_variable = nullptr;
  symbol callee{};
  callee.linkage = 18;
  callee.builtin_index = find_builtin("__parmdwords");
  il_node* call = node(il_op::call, 6, 1, {});
  call->sym = &callee;
  EXPECT_EXIT(gen_builtin_call(call), ::testing::ExitedWithCode(16), "");
}

}  // namespace
