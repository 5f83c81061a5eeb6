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
// These names are expected to carry table flags 1 and to have no inline generator; every other
// name is expected to carry flags 2.
const char* const kCalledByRuntimeName[] = {"__clear87", "__control87", "__lrotl", "__lrotr",
                                            "__rotl",    "__rotr",      "__status87"};

// Index 0 means no built-in, so the table holds one entry more than the names. Each name must be
// found at a positive index, and its generator row must name the same built-in. Near misses must
// give 0: proper prefixes that are not names themselves, one extra character or byte, and a change
// of case.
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
    // __alloca is expected to have neither runtime flags nor a generator; every other name outside
    // the runtime list must have one.
    bool expanded = !runtime && std::strcmp(name, "__alloca") != 0;
    EXPECT_EQ(builtin_generator_of(i) != nullptr, expanded);
    // Every proper prefix and every extension that is not itself a name.
    std::string s = name;
    // n runs from 0, so the empty prefix is checked too. Prefixes that are names are skipped, for
    // example "__fsin" inside "__fsincos" and "__fcos" inside "__fcossin".
    for (size_t n = 0; n < s.size(); ++n) {
      std::string prefix = s.substr(0, n);
      bool is_name = std::find_if(std::begin(kNames), std::end(kNames),
                                  [&](const char* k) { return prefix == k; }) != std::end(kNames);
      if (!is_name) {
        EXPECT_EQ(find_builtin(prefix.c_str()), 0) << "prefix " << prefix;
      }
    }
    EXPECT_EQ(find_builtin((s + "x").c_str()), 0);
    EXPECT_EQ(find_builtin((s + "\x80").c_str()), 0);
    std::string upper = s;
    // Index 2 is the first character after the two underscores, a lowercase letter in every name,
    // so subtracting 32 makes it uppercase in ASCII.
    upper[2] = static_cast<char>(upper[2] - 32);
    EXPECT_EQ(find_builtin(upper.c_str()), 0);
  }
  EXPECT_EQ(find_builtin(""), 0);
  EXPECT_EQ(find_builtin("_"), 0);
  EXPECT_EQ(find_builtin("\xFF"), 0);
  EXPECT_EQ(find_builtin("~~~~"), 0);
  // Generator lookup is also expected to give null at the no-built-in index 0, at BUILTIN_COUNT,
  // and at -1.
  EXPECT_EQ(builtin_generator_of(0), nullptr);
  EXPECT_EQ(builtin_generator_of(BUILTIN_COUNT), nullptr);
  EXPECT_EQ(builtin_generator_of(-1), nullptr);
}

// A unit of functions; each built-in named is declared as a candidate
// (symbol numbers from 50 in the order given).
struct unit_text {
  // head collects the stream-1 declarations and body the stream-3 code; text() joins them behind
  // three fixed typerecs.
  std::ostringstream head, body;
  std::vector<std::string> builtins;
  // Numbers start at 50 and follow the order of calls, so the first built-in declared is symbol 50
  // and the third is 52. The tests write these numbers into call lines.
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
  // The function is numbered num and its parameters num + 1 and num + 2. With f at 10, a is 11 and
  // b is 12, the symbols the bodies read. The body is wrapped in entry and param lines and closed
  // with ret and funcstart.
  u.head << "symbol num=" << num << " type=14 sc=9 name=\"" << name << "\"\n"
         << "linkage sym=" << num << " typerec=1 linkage=" << linkage << " frames=1\n"
         << "symbol num=" << num + 1 << " size=4 type=5 sc=2 owner=" << num << " sflags=0x80000000 name=\"a\"\n"
         << "symbol num=" << num + 2 << " size=4 type=5 sc=2 owner=" << num << " sflags=0x80000000 name=\"b\"\n";
  u.body << "entry sym=" << num << "\nparam sym=" << num + 1 << "\nparam sym=" << num + 2 << "\n"
         << body << "ret\nfuncstart sym=" << num << "\n";
}

// dir is 'o' or 'i'; inputs record value 0. Default equality lets whole event sequences be
// compared.
struct port_event {
  char dir;
  uint16_t port;
  int size;
  uint32_t value;
  bool operator==(const port_event&) const = default;
};

// Lets gtest print events when the sequences differ.
std::ostream& operator<<(std::ostream& o, const port_event& e) {
  return o << e.dir << " port " << e.port << " size " << e.size << " value " << std::hex << e.value;
}

// Records every port access in order. Each input returns next_in.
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

// f receives a = 0x11223344 and b = 0x3F8. Byte output sends 0x44, word output 0x3344, and the
// last dword a + 1, 0x11223345. The constant -2 shows as port 0xFE in the event and the listing.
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
  // The constant ports 0x60 and -2 must use the immediate form. The register port and 0x1F0, which
  // is above 255, must go through DX.
  const std::string& l = unit.function("f")->listing;
  EXPECT_NE(l.find("out 0x60, al"), std::string::npos) << l;
  EXPECT_NE(l.find("out dx, al"), std::string::npos) << l;
  EXPECT_NE(l.find("out dx, ax"), std::string::npos) << l;
  EXPECT_NE(l.find("out 0xfe, eax"), std::string::npos) << l;
}

}  // namespace

namespace {

// Each port read sees 0xFFFFFFF0. The byte read must give 0xF0, the word read 0xFFF0 after the
// IL's unsigned conversions, and the dword read every bit. The return value is 0xF0 + 0x60, with a
// = 0x60 also used as the port.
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

// Each row is compiled once and run with IF clear (EFLAGS 0x2) and set (0x202); in EFLAGS, bit 1
// is always set. The result 5 shows the code after the built-in ran. __interrupt must reach the
// hook with its vector and leave IF unchanged; cli must clear IF and sti set it.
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
    // These built-ins are declared with typerec 2; the port and TIB ones use the default 1.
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

// The test builds the frame by hand at CODE_BASE + 0x3F000 and calls it. The pushed 8 becomes CS.
// The jump's displacement is measured from at + 8, the end of the 5-byte jump that starts at
// offset 3. f's entry pushes EBP, seeded to back, so IRETD pops back as EIP, then CS and EFLAGS.
// The mov at back sets EAX and ret returns through the call's own return address, leaving ESP 4
// above its entry value.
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

// The TIB words at 0x18 and 0x2C are seeded and a = 0x2C, so f returns 0x7000ABCD - 0x1234. The
// constant offset must appear as a direct fs:[0x18] operand.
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

// EAX is seeded with all ones, so g's result equals count only if the caller sets the count and f
// reads just that. f called directly with EAX 0x123456C8 must return 0xC8: only AL is read, and it
// is zero-extended.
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

// With f at linkages 1, 6 and 16, the unit must fail to compile with message 43.
TEST(Builtins, ParmdwordsWithoutACountSlotIsMessage43) {
  for (int linkage : {1, 6, 16}) {
    SCOPED_TRACE(linkage);
    rig::compiled_unit unit = rig::compile(parmdwords_unit(linkage, 2));
    EXPECT_FALSE(unit.ok) << unit.listing;
    EXPECT_EQ(unit.message, 43) << unit.error;
  }
}

// __rotl is in the runtime-called list and must reach the external "_rotl". __frob is not a table
// name and must reach "frob". The stubs set EAX to 0x100 and 0x20 whatever their arguments, so the
// sum 0x120 shows both calls went to those externals.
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
  // The callee is the __parmdwords built-in and no count variable exists. gen_builtin_call must
  // end the process with exit code 16, which EXPECT_EXIT watches in a child process.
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

#include <cmath>

namespace {

using ld = long double;

// A unit whose f(a, b) (doubles, linkage 4) returns `expr` as an extended
// value; `expr` is IL over the parameters 11 (a) and 12 (b) and calls of
// the built-ins named, declared as extended-valued (symbols from 50).
std::string float_unit(const std::vector<std::string>& builtins, const std::string& expr, int slot77 = 3) {
  // f takes two 8-byte parameters, 11 and 12, plus a static `other` of 10 bytes. The built-ins are
  // declared from symbol 50 in the order given. The slot-77 option line comes before f's entry.
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=11 w2=10\n"
    << "typerec num=2 type=5 w2=4\n"
    << "symbol num=10 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=10 typerec=1 linkage=4 frames=1\n"
    << "symbol num=11 size=8 type=11 sc=2 owner=10 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=12 size=8 type=11 sc=2 owner=10 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=13 size=10 type=11 sc=4 sflags=0x80000000 name=\"other\"\n";
  for (size_t i = 0; i < builtins.size(); ++i)
    t << "symbol num=" << 50 + i << " type=14 sc=10 sflags=0x40 name=\"" << builtins[i] << "\"\n"
      << "linkage sym=" << 50 + i << " typerec=1 linkage=4 frames=1\n";
  t << ".stream 3\noption value=" << slot77 << " type=77\n"
    << "entry sym=10\nparam sym=11\nparam sym=12\n"
    << expr << "setresult type=11 size=10\nret\nfuncstart sym=10\n";
  return t.str();
}

// depths holds the x87 depth seen at each return. depth_after, control and value are read from the
// x87 state once the call ends.
struct float_run {
  bool ok = false;
  std::string error;
  ld value = 0;
  std::vector<int> depths;  // x87 depth at each return
  int depth_after = -1;
  uint16_t control = 0;
  ld other = 0;             // the static `other`
};

// The x87 state is reset before the call, so the depth counts only what f leaves. The doubles are
// copied into four 32-bit argument words, a in the first two and b in the last two. value is ST(0)
// after the call. The 10 bytes of `other` are copied into a long double.
float_run run_float(const rig::compiled_unit& unit, double a, double b) {
  float_run out;
  rig::emulator m;
  rig::load(m, unit);
  m.reset_x87();
  m.on_return([&](rig::emulator& e, uint32_t) { out.depths.push_back(e.x87().depth()); });
  uint32_t w[4];
  std::memcpy(w, &a, 8);
  std::memcpy(w + 2, &b, 8);
  rig::call_result r = rig::call(m, unit, "f", {w[0], w[1], w[2], w[3]});
  out.ok = r.ok;
  out.error = r.error;
  rig::emulator::x87_state s = m.x87();
  out.value = s.value(0);
  out.depth_after = s.depth();
  out.control = s.control;
  if (unit.statics.count("other")) {
    std::vector<uint8_t> bytes = m.read(unit.statics.at("other"), 10);
    std::memcpy(&out.other, bytes.data(), 10);
  }
  return out;
}

// The rig's x87 emulation computes the transcendental functions in double
// precision: they are compared with libm's long double functions within
// 1e-15 times the larger of 1 and the value; FSQRT is exact.
void expect_close(ld got, ld want, bool exact) {
  // A NaN expectation needs a NaN result; infinities and exact rows must match exactly. Otherwise
  // the tolerance scales with the value: 1e-15 for 0.5, and 1e-5 for 1e10.
  if (exact || std::isnan(want) || std::isinf(want)) {
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << static_cast<double>(got);
    else EXPECT_EQ(got, want);
    return;
  }
  ld tolerance = std::max<ld>(std::fabs(want), 1) * 1e-15L;
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), static_cast<double>(tolerance))
      << "want " << static_cast<double>(want);
}

// Each row compiles once. Every input must leave the result alone on the x87 stack, both at f's
// return and afterwards, with the control word still 0x037F, the value FNINIT sets. One-argument
// __fpatan is compared with atanl of a. __fsqrt of -1 is expected to be NaN.
TEST(FloatBuiltins, TranscendentalsMatchTheHostsLongDoubleFunctions) {
  struct row {
    const char* name;
    int args;  // 1: f(a) of a; 2: f(a, b)
    ld (*host)(ld a, ld b);
    bool exact;
    std::vector<std::pair<double, double>> inputs;
  };
  const std::vector<row> rows = {
      {"__fsqrt", 1, [](ld a, ld) { return sqrtl(a); }, true, {{2, 0}, {0.25, 0}, {1e300, 0}, {-0.0, 0}, {-1, 0}}},
      {"__fsin", 1, [](ld a, ld) { return sinl(a); }, false, {{0.5, 0}, {-1.25, 0}, {3.0, 0}, {0.0, 0}}},
      {"__fcos", 1, [](ld a, ld) { return cosl(a); }, false, {{0.5, 0}, {-1.25, 0}, {3.0, 0}, {0.0, 0}}},
      {"__f2xm1", 1, [](ld a, ld) { return exp2l(a) - 1; }, false, {{0.5, 0}, {-0.75, 0}, {0.0, 0}, {1e-3, 0}}},
      {"__fptan", 1, [](ld a, ld) { return tanl(a); }, false, {{0.5, 0}, {-1.25, 0}, {0.0, 0}}},
      {"__fyl2x", 2, [](ld a, ld b) { return b * log2l(a); }, false, {{8, 3}, {10, -0.5}, {0.125, 2}}},
      {"__fyl2xp1", 2, [](ld a, ld b) { return b * log2l(1 + a); }, false, {{0.25, 3}, {-0.125, -2}, {0, 1}}},
      {"__fpatan", 1, [](ld a, ld) { return atanl(a); }, false, {{0.5, 0}, {-3, 0}, {0.0, 0}, {1e10, 0}}},
      {"__fasin", 1, [](ld a, ld) { return asinl(a); }, false, {{0.5, 0}, {-0.25, 0}, {0.0, 0}, {0.99, 0}}},
      {"__facos", 1, [](ld a, ld) { return acosl(a); }, false, {{0.5, 0}, {-0.25, 0}, {0.0, 0}, {0.99, 0}}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    // One-argument rows pass a; two-argument rows pass a then b, which the host function takes in
    // that order.
    std::string expr = c.args == 1 ? "var sym=11\ncall sym=50 count=1\n" : "var sym=11\nvar sym=12\ncall sym=50 count=2\n";
    rig::compiled_unit unit = rig::compile(float_unit({c.name}, expr));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (auto [a, b] : c.inputs) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      float_run r = run_float(unit, a, b);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      expect_close(r.value, c.host(a, b), c.exact);
      EXPECT_EQ(r.depth_after, 1) << "the result alone on the x87 stack\n" << unit.listing;
      EXPECT_EQ(r.depths, std::vector<int>{1}) << unit.listing;
      EXPECT_EQ(r.control, 0x037F);
    }
  }
}

// The same argument used twice: the built-in works on a copy and the
// other use still sees the argument unchanged (sqrt(a) + a).
TEST(FloatBuiltins, ASharedArgumentIsCopiedBeforeTheInstructionChangesIt) {
  // dup makes both the built-in and add use a, so the exact sum sqrt(a) + a holds only if the
  // built-in worked on a copy.
  rig::compiled_unit unit =
      rig::compile(float_unit({"__fsqrt"}, "var sym=11\ndup\ncall sym=50 count=1\nadd\n"));
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  for (double a : {2.0, 9.0, 0.5}) {
    float_run r = run_float(unit, a, 0);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.value, sqrtl(static_cast<ld>(a)) + static_cast<ld>(a)) << unit.listing;
  }
}

// __fsincos returns the sine and stores the cosine through its pointer;
// __fcossin the other way round.
TEST(FloatBuiltins, SinCosReturnsOneResultAndStoresTheOther) {
  // addrconst sym=13 passes the address of `other`. The stored result is checked there, and the
  // returned one in ST(0).
  for (bool sine_first : {true, false}) {
    SCOPED_TRACE(sine_first ? "__fsincos" : "__fcossin");
    rig::compiled_unit unit = rig::compile(float_unit(
        {sine_first ? "__fsincos" : "__fcossin"}, "var sym=11\naddrconst sym=13\ncall sym=50 count=2\n"));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (double a : {0.5, -2.0, 0.0, 3.0}) {
      float_run r = run_float(unit, a, 0);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      ld s = sinl(a), c = cosl(a);
      expect_close(r.value, sine_first ? s : c, false);
      expect_close(r.other, sine_first ? c : s, false);
      EXPECT_EQ(r.depth_after, 1) << unit.listing;
    }
  }
}

// The instructions over ST(0) and ST(1) (FYL2X, FPATAN) and those that
// push a second result (FSINCOS, FPTAN) among other live values, their
// operands arriving in any stack order: a * b + (fyl2x(b, a) - fsincos(a +
// b, &other) * fptan(b)) / fpatan(a), with the cosine stored in other.
TEST(FloatBuiltins, StackPairInstructionsWorkAmongOtherLiveValues) {
  // The symbols are 50 __fyl2x, 51 __fpatan, 52 __fsincos and 53 __fptan. Passing b then a to
  // __fyl2x gives a * log2(b), which is what the host formula uses. The listing must contain no
  // fxam. Each case runs with slot 77 at 3 and at 5.
  const std::string expr =
      "var sym=11\nvar sym=12\nmul\n"
      "var sym=12\nvar sym=11\ncall sym=50 count=2\n"
      "var sym=11\nvar sym=12\nadd\naddrconst sym=13\ncall sym=52 count=2\n"
      "var sym=12\ncall sym=53 count=1\nmul\nsub\n"
      "var sym=11\ncall sym=51 count=1\ndiv\nadd\n";
  for (int slot77 : {3, 5}) {
    SCOPED_TRACE(slot77);
    rig::compiled_unit unit = rig::compile(float_unit({"__fyl2x", "__fpatan", "__fsincos", "__fptan"}, expr, slot77));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.listing.find("fxam"), std::string::npos) << unit.listing;
    for (auto [a, b] : std::vector<std::pair<double, double>>{{0.5, 2}, {3, 0.25}, {1.5, 1.25}, {-2, 8}}) {
      SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
      float_run r = run_float(unit, a, b);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      ld x = a, y = b;
      ld want = x * y + (x * log2l(y) - sinl(x + y) * tanl(y)) / atanl(x);
      EXPECT_NEAR(static_cast<double>(r.value), static_cast<double>(want), 1e-13 * std::max<double>(1, std::fabs(want)))
          << unit.listing;
      expect_close(r.other, cosl(x + y), false);
      EXPECT_EQ(r.depth_after, 1) << unit.listing;
      EXPECT_EQ(r.depths, std::vector<int>{1}) << unit.listing;
    }
  }
}

// With slot 77 = 3 the arc functions load 1.0 from one data item of the
// compilation; otherwise FLD1.
TEST(FloatBuiltins, TheArcFunctionsShareOneDataItemOfOneAtSlot77Equal3) {
  // With slot 77 at 3, there must be three loads from memory, all with the same operand text, and
  // no fld1. Otherwise there must be three fld1 and no loads. The loaded item must lie inside the
  // unit's data and hold the float 1.0. Both forms must give asin + acos + atan of 0.5.
  const std::string expr =
      "var sym=11\ncall sym=50 count=1\nvar sym=11\ncall sym=51 count=1\nadd\nvar sym=11\ncall sym=52 count=1\nadd\n";
  for (int slot77 : {3, 4}) {
    SCOPED_TRACE(slot77);
    rig::compiled_unit unit = rig::compile(float_unit({"__fasin", "__facos", "__fpatan"}, expr, slot77));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& l = unit.function("f")->listing;
    size_t loads = 0, fld1 = 0;
    std::string first_load;
    std::istringstream lines(l);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("fld dword ptr [0x", 0) == 0) {
        if (first_load.empty()) first_load = line;
        EXPECT_EQ(line, first_load) << "one item for every load";
        ++loads;
      }
      if (line == "fld1") ++fld1;
    }
    EXPECT_EQ(loads, slot77 == 3 ? 3u : 0u) << l;
    EXPECT_EQ(fld1, slot77 == 3 ? 0u : 3u) << l;
    if (slot77 == 3) {
      ASSERT_FALSE(first_load.empty());
      uint32_t at = static_cast<uint32_t>(std::stoul(first_load.substr(first_load.find("0x")), nullptr, 16));
      ASSERT_GE(at, rig::DATA_BASE);
      ASSERT_LT(at + 4, rig::DATA_BASE + unit.data.size() + 1);
      float one;
      std::memcpy(&one, unit.data.data() + (at - rig::DATA_BASE), 4);
      EXPECT_EQ(one, 1.0f);
    }
    float_run r = run_float(unit, 0.5, 0);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    expect_close(r.value, asinl(0.5L) + acosl(0.5L) + atanl(0.5L), false);
  }
}

}  // namespace
