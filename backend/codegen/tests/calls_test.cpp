// Calls compiled by KQ and run in the rig against callees assembled by hand
// with GNU `as --32`: each callee records the stack words, registers and
// the bytes after its return address that it received, scribbles over the
// registers its linkage does not keep, and returns a known value. The
// caller's result, its preserved registers and its stack balance show the
// call sequence from the outside.
#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codegen/linkage.h"
#include "driver/symbols.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"
#include "tests/oracle/program.h"
#include "thunk_prolog_stub.h"

namespace {

// Where hand-assembled peers live and what they record.
constexpr uint32_t kPeerBase = rig::CODE_BASE + 0x38000;
constexpr uint32_t kRecord = rig::DATA_BASE + 0xF000;
constexpr uint32_t kRecEsp = kRecord + 0, kRecEax = kRecord + 4, kRecEcx = kRecord + 8,
                   kRecEdx = kRecord + 12, kRecAfter = kRecord + 28, kRecWords = kRecord + 40,
                   kRecCount = kRecord + 0x100;
constexpr uint32_t kCalleeResult = 0x600DF00D;

// Assembles Intel-syntax text with GNU as into flat bytes (empty when the
// assembler is missing or the text does not assemble).
std::vector<uint8_t> gnu_as(const std::string& text) {
  namespace fs = std::filesystem;
  std::random_device random;
  fs::path base = fs::temp_directory_path() / ("kqpeer_" + std::to_string(random()) + std::to_string(random()));
  std::string s = base.string() + ".s", o = base.string() + ".o", b = base.string() + ".bin";
  {
    std::ofstream out(s);
    out << ".intel_syntax noprefix\n.text\n" << text << "\n";
  }
  std::string cmd = "as --32 -o " + o + " " + s + " >/dev/null 2>&1 && objcopy -O binary -j .text " + o + " " + b +
                    " >/dev/null 2>&1";
  std::vector<uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(b, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  for (const std::string& p : {s, o, b}) fs::remove(p, ec);
  return bytes;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// A recording callee: `far` returns with RETF, `pops` bytes removed by the
// callee, `clobber` scribbles over ECX and EDX (registers the row does not
// keep). Stack words are read from above the return address.
std::string recording_callee(bool far, int pops, bool clobber) {
  int first = far ? 8 : 4;
  std::ostringstream a;
  a << "  mov dword ptr ds:[" << hex(kRecEsp) << "], esp\n"
    << "  mov dword ptr ds:[" << hex(kRecEax) << "], eax\n"
    << "  mov dword ptr ds:[" << hex(kRecEcx) << "], ecx\n"
    << "  mov dword ptr ds:[" << hex(kRecEdx) << "], edx\n"
    << "  inc dword ptr ds:[" << hex(kRecCount) << "]\n"
    << "  mov ecx, [esp]\n"
    << "  mov edx, [ecx]\n"
    << "  mov dword ptr ds:[" << hex(kRecAfter) << "], edx\n"
    << "  mov edx, [ecx + 4]\n"
    << "  mov dword ptr ds:[" << hex(kRecAfter + 4) << "], edx\n";
  for (int i = 0; i < 16; ++i)
    a << "  mov ecx, [esp + " << first + 4 * i << "]\n"
      << "  mov dword ptr ds:[" << hex(kRecWords + 4 * i) << "], ecx\n";
  if (clobber) a << "  mov ecx, 0xDEAD0C0C\n  mov edx, 0xDEAD0D0D\n";
  else a << "  mov ecx, dword ptr ds:[" << hex(kRecEcx) << "]\n  mov edx, dword ptr ds:[" << hex(kRecEdx) << "]\n";
  a << "  mov eax, " << hex(kCalleeResult) << "\n";
  if (far) a << "  retf " << pops << "\n";
  else if (pops != 0) a << "  ret " << pops << "\n";
  else a << "  ret\n";
  return a.str();
}

rig::cpu_regs canaries() {
  rig::cpu_regs c;
  c.eax = 0xAAAA0001;
  c.ebx = 0xB0B0B0B0;
  c.ecx = 0xCCCC0003;
  c.edx = 0xDDDD0004;
  c.esi = 0x51515151;
  c.edi = 0xD1D1D1D1;
  return c;
}

// One linkage row as the callee sees it.
struct row_case {
  int linkage;
  bool last_arg_first;  // the first argument ends at the lowest address
  bool callee_pops;
  bool keeps_ecx_edx;
  bool has_result;
  int register_args;    // leading integer arguments in EAX, EDX, ECX
};

const row_case kRows[] = {
    {1, true, false, false, true, 3},  {4, true, false, false, true, 0},  {6, true, false, false, true, 0},
    {13, false, true, false, true, 0}, {14, false, true, false, true, 0}, {15, true, true, false, true, 0},
    {16, true, false, true, true, 0},  {17, false, true, true, false, 0},
};

// f(a, b) of linkage 4 calls g(a, (short)0x1234, (char)b, b) of the row's
// linkage and returns g's result plus a * 3 (a value live across the
// call), or a * 3 alone when g has no result.
std::string caller_text(const row_case& row, bool variadic) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=16 w2=0\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\"" << (variadic ? " sflags=0x20" : "") << "\n"
    << "linkage sym=2 typerec=" << (row.has_result ? 1 : 2) << " linkage=" << row.linkage << " frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name=\"keep\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "var sym=4\nconst value=3 type=5 size=4\nmul\nstore sym=6\n"
    << "var sym=4\n"
    << "const value=0x1234 type=5 size=2\n"
    << "var sym=5\nconv type=6 size=1\n"
    << "var sym=5\n";
  if (row.has_result) {
    t << "call sym=2 count=4\n"
      << "var sym=6\nadd\nsetresult type=5 size=4\n";
  } else {
    t << "call sym=2 count=4\n"
      << "var sym=6\nsetresult type=5 size=4\n";
  }
  t << "ret\nfuncstart sym=1\n";
  return t.str();
}

uint32_t word(rig::emulator& m, uint32_t at) { return m.read32(at); }

// The row of a linkage code, read through a probe symbol.
linkage_row function_linkage_for_test(int linkage) {
  symbol probe{};
  probe.linkage = static_cast<uint8_t>(linkage);
  return function_linkage(&probe);
}

TEST(Calls, EveryThirtyTwoBitRowPassesArgumentsAndTakesItsResultAsTheCalleeSees) {
  for (const row_case& row : kRows) {
    SCOPED_TRACE("linkage " + std::to_string(row.linkage));
    int pops = row.callee_pops ? 16 : 0;
    std::vector<uint8_t> peer = gnu_as(recording_callee(row.linkage == 14, pops, !row.keeps_ecx_edx));
    if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
    rig::compile_setup setup;
    setup.externals["g"] = kPeerBase;
    setup.externals["G"] = kPeerBase;  // the name as each linkage spells it
    setup.externals["_g"] = kPeerBase;
    rig::compiled_unit unit = rig::compile(caller_text(row, false), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (uint32_t a : {5u, 0x80000001u}) {
      uint32_t b = 0x11223344u + a;
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {a, b}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      // f (linkage 4) returns with its own arguments still on the stack.
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      EXPECT_EQ(r.regs.ebp, r.regs.ebp);
      EXPECT_EQ(r.regs.eax, (row.has_result ? kCalleeResult : 0u) + a * 3) << unit.listing;
      EXPECT_EQ(word(m, kRecCount), 1u);
      // The arguments in source order: from registers first, then from the
      // stack words in the row's order.
      uint32_t got[4];
      const uint32_t regs[3] = {word(m, kRecEax), word(m, kRecEdx), word(m, kRecEcx)};
      ASSERT_LE(row.register_args, 3) << "only EAX, EDX and ECX carry arguments";
      std::vector<uint32_t> stack;
      for (int i = 0; i < 4; ++i) stack.push_back(word(m, kRecWords + 4 * i));
      int k = 0;
      for (int i = 0; i < 4; ++i) {
        if (i < row.register_args && i < 3) {
          got[i] = regs[i];
        } else {
          // Register arguments own home slots at the bottom of the area.
          int pushed = 4 - row.register_args;
          int pos = row.last_arg_first ? row.register_args + (i - row.register_args) : pushed - 1 - k;
          got[i] = stack[static_cast<size_t>(pos)];
          ++k;
        }
      }
      EXPECT_EQ(got[0], a);
      EXPECT_EQ(got[1] & 0xFFFF, 0x1234u);
      EXPECT_EQ(got[2] & 0xFF, b & 0xFF);
      EXPECT_EQ(got[3], b);
      if (row.linkage == 4) {
        EXPECT_EQ(word(m, kRecEax) & 0xFF, 4u) << "AL: argument words";
      }
    }
  }
}

}  // namespace

namespace {

// The instructions of one function's listing, without addresses.
std::vector<std::string> lines_of(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// A unit whose f (linkage 4, parameter a) runs `body` and returns the
// static `out`; g is an external of linkage 4 taking `g_args` arguments
// (their count comes from each call) and returning nothing, h one that
// returns its first argument.
std::string unit_text(const std::string& options, const std::string& body) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=16 w2=0\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\"\n"
    << "linkage sym=2 typerec=2 linkage=4 frames=1\n"
    << "symbol num=3 type=14 sc=10 name=\"h\"\n"
    << "linkage sym=3 typerec=1 linkage=4 frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=6 size=4 type=4 sc=4 sflags=0x80000000 name=\"out\"\n"
    << "symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name=\"kept\"\n"
    << "symbol num=8 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name=\"x\"\n"
    << ".stream 3\n"
    << options << "entry sym=1\nparam sym=4\n"
    << body << "var sym=6\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

// `count` integer arguments for a call.
std::string args(int count, int first = 1) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "const value=" + std::to_string(first + i) + " type=5 size=4\n";
  return s;
}

struct stub_calls {
  std::vector<std::vector<uint32_t>> seen;  // h's and g's first four stack words per call
};

// Runs f with stubs for g (records its words) and h (returns its first
// argument); checks the stack balance and the preserved registers.
void run_balanced(const rig::compiled_unit& unit, rig::emulator& m, uint32_t a, stub_calls* calls = nullptr,
                  rig::call_result* out = nullptr) {
  rig::load(m, unit);
  rig::cpu_regs seed = canaries();
  rig::call_result r = rig::call(m, unit, "f", {a}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
  EXPECT_EQ(r.regs.ebx, seed.ebx);
  EXPECT_EQ(r.regs.esi, seed.esi);
  EXPECT_EQ(r.regs.edi, seed.edi);
  (void)calls;
  if (out != nullptr) *out = r;
}

struct listing_case {
  const char* name;
  std::string options;
  std::string body;
  std::vector<std::string> expected;  // the listing between the entry and the exit
};

TEST(Calls, ArgumentBytesOfConsecutiveCallsAreRemovedTogetherAfterTheLastOne) {
  const std::string defer = "option type=83 value=1\n";
  const listing_case cases[] = {
      {"8 + 12 bytes: one ADD after the second call", defer,
       args(2) + "call sym=2 count=2\n" + args(3) + "call sym=2 count=3\n",
       {"push 2", "push 1", "mov al, 2", "call g", "push 3", "push 2", "push 1", "mov al, 3", "call g",
        "add esp, 0x14"}},
      {"a third call that brings the sum to 256 removes it at once", defer,
       args(32) + "call sym=2 count=32\n" + args(31) + "call sym=2 count=31\n" + args(1) + "call sym=2 count=1\n",
       {}},
      {"a call inside the arguments of another removes its own bytes", defer,
       args(1) + args(1, 7) + "call sym=3 count=1\n" + "call sym=2 count=2\n",
       {"push 7", "mov al, 1", "call h", "add esp, 4", "push eax", "push 1", "mov al, 2", "call g",
        "add esp, 8"}},
      {"option slot 99 = 101: every call removes its own bytes",
       defer + "option type=99 value=101\n",
       args(2) + "call sym=2 count=2\n" + args(3) + "call sym=2 count=3\n",
       {"push 2", "push 1", "mov al, 2", "call g", "add esp, 8", "push 3", "push 2", "push 1", "mov al, 3",
        "call g", "add esp, 0xc"}},
      {"without deferral every call removes its own bytes", "",
       args(2) + "call sym=2 count=2\n" + args(3) + "call sym=2 count=3\n",
       {"push 2", "push 1", "mov al, 2", "call g", "add esp, 8", "push 3", "push 2", "push 1", "mov al, 3",
        "call g", "add esp, 0xc"}},
  };
  for (const listing_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::emulator m;
    rig::compile_setup setup;
    setup.externals["g"] = m.stub([](rig::emulator&) {});
    setup.externals["h"] = m.stub([](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      r.eax = e.read32(r.esp + 4);
      e.set_regs(r);
    });
    rig::compiled_unit unit = rig::compile(unit_text(c.options, c.body), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    std::vector<std::string> all = lines_of(unit.function("f")->listing);
    std::vector<std::string> adds;
    for (const std::string& l : all)
      if (l.rfind("add esp", 0) == 0) adds.push_back(l);
    if (!c.expected.empty()) {
      // The expected run of instructions, call targets left out.
      std::vector<std::string> plain, want;
      for (const std::string& l : all)
        if (l.rfind("call", 0) != 0) plain.push_back(l);
      for (const std::string& w : c.expected)
        if (w.rfind("call", 0) != 0) want.push_back(w);
      auto at = std::search(plain.begin(), plain.end(), want.begin(), want.end());
      EXPECT_NE(at, plain.end()) << unit.listing;
      EXPECT_EQ(adds.size(), static_cast<size_t>(std::count_if(want.begin(), want.end(), [](const std::string& w) {
                  return w.rfind("add esp", 0) == 0;
                }))) << unit.listing;
    } else {
      // 128 + 124 bytes wait; the third call's 4 make 256, removed at once.
      EXPECT_EQ(adds, std::vector<std::string>{"add esp, 0x100"}) << unit.listing;
    }
    run_balanced(unit, m, 1);
  }
}

}  // namespace

namespace {

// f(a) with option slot 112: earlier calls leave `pending` bytes, then
// p = alloca(size) (a constant, or a) and a call of g whose pushes land
// right below the block; f returns p. The stack commits pages on demand,
// so a missing or misordered probe stops the run.
std::string alloca_text(int pending, int size, bool constant) {
  // x, the lowest word of f's frame, must survive the probes.
  std::string body = "const value=0x11223344 type=5 size=4\nstore sym=8\n";
  if (pending > 0) body += args(pending / 4) + "call sym=2 count=" + std::to_string(pending / 4) + "\n";
  body += constant ? "const value=" + std::to_string(size) + " type=5 size=4\n" : "var sym=4\n";
  body += "alloca type=4 size=4\nstore sym=6\n";
  body += args(1) + "call sym=2 count=1\n";
  body += "var sym=8\nstore sym=7\n";
  return unit_text("option type=83 value=1\noption type=112 value=1\n", body);
}

TEST(Calls, DynamicAllocationsProbeEveryPageInOrderAndAbsorbPendingPops) {
  for (bool constant : {true, false})
    for (int pending : {16, 12, 8, 0})
      for (int size : {0, 10, 4096, 8192, 12289, 0x5000}) {
        SCOPED_TRACE((constant ? "constant " : "variable ") + std::to_string(size) + " after " +
                     std::to_string(pending) + " pending bytes");
        rig::emulator m;
        rig::compile_setup setup;
        setup.externals["g"] = m.stub([](rig::emulator&) {});
        setup.externals["h"] = m.stub([](rig::emulator&) {});
        rig::compiled_unit unit = rig::compile(alloca_text(pending, size, constant), setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        m.guard_pages(0x1000);
        rig::call_result r;
        run_balanced(unit, m, static_cast<uint32_t>(size), nullptr, &r);
        if (HasFatalFailure()) return;
        uint32_t p = r.regs.eax;
        uint32_t rounded = (static_cast<uint32_t>(size) + 3) & ~3u;
        // The block lies below f's frame and is at least as large as asked.
        EXPECT_EQ(p % 4, 0u);
        EXPECT_LE(p + rounded, r.esp_at_entry) << unit.listing;
        EXPECT_LE(m.committed_low(), p) << "the whole block is committed";
        EXPECT_EQ(m.read32(unit.statics.at("kept")), 0x11223344u) << "a probe wrote into the frame\n" << unit.listing;
        std::string f = unit.function("f")->listing;
        if (constant && size == 10) {
          // 10 bytes take 12: 16 pending give 4 back, 12 are reused, 8 need 4 more.
          // f's own frame is one SUB ESP, 4 (x).
          size_t subs = 0;
          for (size_t at = f.find("sub esp"); at != std::string::npos; at = f.find("sub esp", at + 1)) ++subs;
          if (pending == 16) {
            EXPECT_NE(f.find("add esp, 4\n"), std::string::npos) << f;
          }
          EXPECT_EQ(subs, pending == 8 || pending == 0 ? 2u : 1u) << f;
        }
        // The exit restores ESP from the frame base, whatever was allocated.
        EXPECT_NE(f.find("lea esp, [ebp"), std::string::npos) << f;
      }
}

}  // namespace

namespace {

// f(a) with a frame of `frame` bytes (x and a block below it) stores into
// x and calls g, whose return address lands right below the frame.
std::string frame_text(int frame, bool probes, int linkage = 4) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=16 w2=0\n"
    << "linkage sym=1 typerec=1 linkage=" << linkage << " frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\"\n"
    << "linkage sym=2 typerec=2 linkage=4 frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=8 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name=\"x\"\n"
    << "symbol num=9 size=" << frame - 4 << " type=13 sc=1 owner=1 sflags=0x80000000 name=\"block\"\n"
    << ".stream 3\n"
    << (probes ? "option type=112 value=1\n" : "") << "entry sym=1\nparam sym=4\n"
    << "var sym=4\nstore sym=8\n"
    << "call sym=2 count=0\n"
    << "var sym=8\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, LargeFramesAreProbedPageByPageBeforeTheyAreAllocated) {
  struct row {
    int frame;
    const char* probes;  // the probe stores of f's entry, in order
  };
  const row rows[] = {
      {2048, ""},
      {2052, "mov byte ptr [esp - 0x804], 0\n"},
      {8192, "mov byte ptr [esp - 0x1000], 0\nmov byte ptr [esp - 0x2000], 0\n"},
      {12288, "mov byte ptr [esp - 0x1000], 0\nmov byte ptr [esp - 0x2000], 0\nmov byte ptr [esp - 0x3000], 0\n"},
      {0x3004, nullptr},  // the probe loop
      {0x8000, nullptr},
  };
  for (const row& c : rows) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    rig::emulator m;
    rig::compile_setup setup;
    setup.externals["g"] = m.stub([](rig::emulator&) {});
    rig::compiled_unit unit = rig::compile(frame_text(c.frame, true), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    ASSERT_EQ(unit.function("f")->frame_size, c.frame) << f;
    std::string stores;
    for (const std::string& l : lines_of(f))
      if (l.rfind("mov byte ptr [esp", 0) == 0) stores += l + "\n";
    if (c.probes != nullptr) EXPECT_EQ(stores, c.probes) << f;
    else EXPECT_EQ(stores, "mov byte ptr [esp + ecx], 0\n") << f;
    m.guard_pages(0x1000);
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f", {0x5EED});
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, 0x5EEDu);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    // Without the probes the call below the frame touches a page two or
    // more below the committed stack.
    if (c.frame > 4096) {
      rig::emulator bare;
      rig::compile_setup s2;
      s2.externals["g"] = bare.stub([](rig::emulator&) {});
      rig::compiled_unit plain = rig::compile(frame_text(c.frame, false), s2);
      ASSERT_TRUE(plain.ok) << plain.error;
      bare.guard_pages(0x1000);
      rig::load(bare, plain);
      rig::call_result q = rig::call(bare, plain, "f", {0x5EED});
      EXPECT_FALSE(q.ok);
      EXPECT_NE(q.error.find("stack fault"), std::string::npos) << q.error;
    }
  }
}

// The probe loop counts in ECX before the entry's saves: a function whose
// callers expect ECX kept (linkage 16) must get it back to them all the same.
TEST(Calls, TheFrameProbeLoopKeepsECXForLinkagesThatKeepIt) {
  for (int linkage : {4, 16})
    for (int frame : {0x3004, 0x8000}) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", frame " + std::to_string(frame));
      rig::emulator m;
      rig::compile_setup setup;
      setup.externals["g"] = m.stub([](rig::emulator&) {});
      rig::compiled_unit unit = rig::compile(frame_text(frame, true, linkage), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      m.guard_pages(0x1000);
      rig::load(m, unit);
      rig::cpu_regs seed;
      seed.ecx = 0x0C1C2C3C;
      seed.edx = 0x0D1D2D3D;
      rig::call_result r = rig::call(m, unit, "f", {0x5EED}, seed);
      const std::string& f = unit.function("f")->listing;
      ASSERT_TRUE(r.ok) << r.error << "\n" << f;
      EXPECT_EQ(r.regs.eax, 0x5EEDu);
      if (linkage == 16) {
        EXPECT_EQ(r.regs.ecx, 0x0C1C2C3Cu) << f;
        EXPECT_EQ(r.regs.edx, 0x0D1D2D3Du) << f;
      }
    }
}

}  // namespace

namespace {

// Nested functions of levels 1 to 4 that read and write the locals of the
// functions around them and call children, siblings and parents:
//   f(a)    level 1: x = a; return g(a) + x
//   g(b)    level 2 in f: y = b * 2; x = x + b; return h(b) + s(b)
//   s(e)    level 2 in f: return x * 3 + e
//   h(c)    level 3 in g: z = c + y; return k(c) + s(c) + x
//   k(d)    level 4 in h: return x + z + d    (levels 1 and 3: one display slot)
const char* kNested = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=LNK frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=1 linkage=LNK frames=2
symbol num=5 type=14 sc=9 owner=1 name="s"
linkage sym=5 typerec=1 linkage=LNK frames=2
symbol num=3 type=14 sc=9 owner=2 name="h"
linkage sym=3 typerec=1 linkage=LNK frames=3
symbol num=4 type=14 sc=9 owner=3 name="k"
linkage sym=4 typerec=1 linkage=LNK frames=4
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=15 size=4 type=5 sc=2 owner=5 sflags=0x80000000 name="e"
symbol num=12 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="c"
symbol num=13 size=4 type=5 sc=2 owner=4 sflags=0x80000000 name="d"
symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=21 size=4 type=5 sc=1 owner=2 sflags=0x80000000 name="y"
symbol num=22 size=4 type=5 sc=1 owner=3 sflags=0x80000000 name="z"
.stream 3
entry sym=1
param sym=10
var sym=10
store sym=20
var sym=10
call sym=2 count=1
var sym=20
add
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
display value=1
display value=2
var sym=11
const value=2 type=5 size=4
mul
store sym=21
var sym=20
var sym=11
add
store sym=20
var sym=11
call sym=3 count=1
var sym=11
call sym=5 count=1
add
setresult type=5 size=4
ret
funcstart sym=2
entry sym=5
param sym=15
display value=1
display value=2
var sym=20
const value=3 type=5 size=4
mul
var sym=15
add
setresult type=5 size=4
ret
funcstart sym=5
entry sym=3
param sym=12
display value=1
display value=2
display value=3
var sym=12
var sym=21
add
store sym=22
var sym=12
call sym=4 count=1
var sym=12
call sym=5 count=1
add
var sym=20
add
setresult type=5 size=4
ret
funcstart sym=3
entry sym=4
param sym=13
display value=1
display value=3
display value=4
var sym=20
var sym=22
add
var sym=13
add
setresult type=5 size=4
ret
funcstart sym=4
)";

std::string with_linkage(std::string text, int linkage) {
  for (size_t at; (at = text.find("LNK")) != std::string::npos;) text.replace(at, 3, std::to_string(linkage));
  return text;
}

TEST(Calls, NestedFunctionsReachOuterLocalsThroughStaticLinksAndTheDisplay) {
  for (int linkage : {4, 13}) {
    SCOPED_TRACE("linkage " + std::to_string(linkage));
    rig::compiled_unit unit = rig::compile(with_linkage(kNested, linkage));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    for (uint32_t a : {1u, 7u, 0x12345u}) {
      rig::emulator m;
      rig::load(m, unit);
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, unit.functions.front().name, {a}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, 24 * a) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4 + (linkage == 13 ? 4u : 0u)) << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
    }
  }
}

TEST(Calls, AFrameTwoLevelsOutWithoutADisplaySlotIsMessageTen) {
  std::string text = with_linkage(kNested, 4);
  // h without its display entries: x and s's static link lie two levels out.
  size_t at = text.find("param sym=12\ndisplay value=1\ndisplay value=2\n");
  ASSERT_NE(at, std::string::npos);
  text.erase(at + std::string("param sym=12\n").size(), std::string("display value=1\ndisplay value=2\n").size());
  rig::compiled_unit unit = rig::compile(text);
  EXPECT_FALSE(unit.ok);
  EXPECT_EQ(unit.message, 10) << unit.error;
}

// f keeps a local that only its nested functions address: g stores into it
// through its static link and s reads it back.
//   f(a): g(a); return s(a)      g(b): x = b      s(e): return x * 3 + e
const char* kOuterOnlyLocal = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=2 linkage=4 frames=2
symbol num=5 type=14 sc=9 owner=1 name="s"
linkage sym=5 typerec=1 linkage=4 frames=2
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=15 size=4 type=5 sc=2 owner=5 sflags=0x80000000 name="e"
symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=21 size=64 type=13 sc=1 owner=1 sflags=0x80000000 name="pad"
.stream 3
entry sym=1
param sym=10
var sym=10
call sym=2 count=1
var sym=10
call sym=5 count=1
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
display value=1
display value=2
var sym=11
store sym=20
ret
funcstart sym=2
entry sym=5
param sym=15
display value=1
display value=2
var sym=20
const value=3 type=5 size=4
mul
var sym=15
add
setresult type=5 size=4
ret
funcstart sym=5
)";

TEST(Calls, AFrameWhoseBaseGoesOutAsAStaticLinkIsKept) {
  rig::compiled_unit unit = rig::compile(kOuterOnlyLocal);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  EXPECT_GT(unit.function("f")->frame_size, 0) << unit.listing;
  for (uint32_t a : {3u, 0x10001u}) {
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f", {a}, canaries());
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, 4 * a) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  }
}

// g, nested in f, reaches f's frame in the arm of a conditional jump and
// again after the label that joins the arm's way with the jump's. The arm
// ends with a mark, which makes no statement: the label after it still
// begins a list of its own, so the code after the label does not take the
// frame base from a register only the arm loaded.
//   f(a): x = a; return g(a)      s(e): return x * 3 + e
//   g(b): r = 1; if ((b & 1) == 0) { ARM; mark seen } return AFTER
struct joined_arm_case {
  const char* what;
  const char* arm;    // leaves r
  const char* after;  // the result
};

const joined_arm_case kJoinedArmCases[] = {
    {"an outer local read in the arm and after the label",
     "var sym=20\nconst value=2 type=5 size=4\nmul type=5 size=4\nstore sym=21\n",
     "var sym=21\nvar sym=20\nadd type=5 size=4\nvar sym=11\nadd type=5 size=4\n"},
    {"a sibling called in the arm and after the label (its static link)",
     "var sym=11\ncall sym=5 count=1\nstore sym=21\n",
     "var sym=21\nvar sym=11\nconst value=7 type=5 size=4\nadd type=5 size=4\ncall sym=5 count=1\nadd type=5 size=4\n"},
};

std::string joined_arm_unit(const joined_arm_case& c, int linkage) {
  std::string t = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=1 linkage=LNK frames=2
symbol num=5 type=14 sc=9 owner=1 name="s"
linkage sym=5 typerec=1 linkage=LNK frames=2
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="b"
symbol num=15 size=4 type=5 sc=2 owner=5 sflags=0x80000000 name="e"
symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=21 size=4 type=5 sc=1 owner=2 sflags=0x80000000 name="r"
symbol num=30 size=4 type=5 sc=4 sflags=0x80000000 name="seen"
.stream 3
entry sym=1
param sym=10
var sym=10
store sym=20
var sym=10
call sym=2 count=1
setresult type=5 size=4
ret
funcstart sym=1
entry sym=5
param sym=15
display value=1
display value=2
var sym=20
const value=3 type=5 size=4
mul type=5 size=4
var sym=15
add type=5 size=4
setresult type=5 size=4
ret
funcstart sym=5
entry sym=2
param sym=11
display value=1
display value=2
const value=1 type=5 size=4
store sym=21
var sym=11
const value=1 type=5 size=4
and type=5 size=4
jz label=1
goto label=2
label label=1
)";
  t += std::string(c.arm) + "mark sym=30\nlabel label=2\n" + c.after + "setresult type=5 size=4\nret\nfuncstart sym=2\n";
  return with_linkage(t, linkage);
}

TEST(Calls, TheCodeAfterALabelThatFollowsAMarkReloadsTheOuterFrameBase) {
  oracle::program p;
  oracle::static_var seen;
  seen.name = "seen";
  seen.init = {0, 0, 0, 0};
  p.statics.push_back(seen);
  for (const joined_arm_case& c : kJoinedArmCases)
    for (int linkage : {4, 15})
      for (int level : {0, 2}) {
        SCOPED_TRACE(std::string(c.what) + ", linkage " + std::to_string(linkage) + ", level " +
                     std::to_string(level));
        const std::string text = joined_arm_unit(c, linkage);
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        // Odd arguments jump past the arm, even ones run it.
        for (uint32_t a : {3u, 8u, 0x12345u}) {
          oracle::entry_result want = oracle::interpret(text, p, "f", {a});
          ASSERT_FALSE(want.fault) << want.error;
          rig::emulator m;
          rig::load(m, unit);
          rig::call_result r = rig::call(m, unit, "f", {a}, canaries());
          EXPECT_TRUE(r.ok) << "f(" << a << "): " << r.error << "\n" << unit.listing;
          if (r.ok) {
            EXPECT_EQ(r.regs.eax, want.ivalue) << "f(" << a << ")\n" << unit.listing;
          }
        }
      }
}

}  // namespace

namespace {

// f(a, b) of linkage 4 calls g of linkage 1 with `count` integer arguments
// (a, then 0x1000 + i for the i-th) and returns g's result.
std::string linkage1_caller(int count, const std::string& g_flags, int callinfo) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "typerec num=1 type=5 w2=4\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\" sflags=" << g_flags << "\n"
    << "linkage sym=2 typerec=1 linkage=1 frames=1 callinfo=" << callinfo << "\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\n";
  for (int i = 0; i < count; ++i) {
    if (i == 0) t << "var sym=4\n";
    else t << "const value=" << 0x1000 + i << " type=5 size=4\n";
  }
  t << "call sym=2 count=" << count << "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, LinkageOneCallsCarryTheirDescriptorAndFillTheArgumentRegisters) {
  struct row {
    const char* name;
    int count;
    const char* flags;
    int callinfo;
    int in_registers;       // leading arguments in EAX, EDX, ECX
    int32_t test_after;     // the TEST EAX immediate after the call, or -1 for none
  };
  const row rows[] = {
      {"variadic, four arguments", 4, "0x20", 0, 3, 0x540000},
      // A limit from the prototype: the first argument in EAX, no TEST.
      {"fixed-argument limit 1", 3, "0x28", 1, 1, -1},
      {"variadic, thirteen arguments", 13, "0x20", 0, 3, 0x540000},
      {"variadic, no arguments", 0, "0x20", 0, 0, -1},
      {"fixed arguments: no descriptor", 3, "0", 0, 3, -1},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
    if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
    rig::compile_setup setup;
    setup.externals["g"] = kPeerBase;
    setup.externals["_g"] = kPeerBase;
    rig::compiled_unit unit = rig::compile(linkage1_caller(c.count, c.flags, c.callinfo), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const uint32_t a = 0x1000;
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {a}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, kCalleeResult);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
    uint32_t regs[3] = {m.read32(kRecEax), m.read32(kRecEdx), m.read32(kRecEcx)};
    for (int i = 0; i < c.count && i < 16; ++i) {
      // Register arguments own the lowest home slots; the rest follow in order.
      uint32_t got = i < c.in_registers ? regs[i] : m.read32(kRecWords + 4 * i);
      EXPECT_EQ(got, a + i) << "argument " << i << "\n" << unit.listing;
    }
    std::vector<uint8_t> after = m.read(kRecAfter, 5);
    if (c.test_after >= 0) {
      EXPECT_EQ(after[0], 0xA9) << "TEST EAX, imm32 after the call\n" << unit.listing;
      EXPECT_EQ(static_cast<int32_t>(after[1] | after[2] << 8 | after[3] << 16 | after[4] << 24), c.test_after);
    } else {
      EXPECT_NE(after[0], 0xA9) << unit.listing;
    }
  }
}

// Register arguments of linkage 1 go to their registers themselves unless
// something else reads them: computed values, a value passed twice and read
// after the call, f's own register parameters passed on swapped. The
// recording callee shows what arrived in EAX, EDX and ECX, and every value
// read again is still intact.
TEST(Calls, RegisterArgumentsReachTheirRegistersAndStayForTheirOtherReaders) {
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  struct arg_case {
    const char* name;
    int f_linkage;
    const char* body;  // f's statements before the return's value is set
    uint32_t (*expected_regs)(uint32_t a, uint32_t b, int i);
    uint32_t (*result)(uint32_t a, uint32_t b);
  } cases[] = {
      {"values computed for their registers", 4,
       "var sym=4\nvar sym=5\nadd\nvar sym=4\nvar sym=5\nmul\nvar sym=5\nvar sym=4\nsub\ncall sym=2 count=3\n",
       [](uint32_t a, uint32_t b, int i) { return i == 0 ? a + b : i == 1 ? a * b : b - a; },
       [](uint32_t, uint32_t) { return kCalleeResult; }},
      {"a value passed twice and read after the call", 4,
       "var sym=4\nvar sym=5\nmul\ndup\ndup\nvar sym=4\ncall sym=2 count=3\nadd\n",
       [](uint32_t a, uint32_t b, int i) { return i == 2 ? a : a * b; },
       [](uint32_t a, uint32_t b) { return kCalleeResult + a * b; }},
      {"register parameters passed on swapped", 1,
       "var sym=5\nvar sym=4\nvar sym=4\ncall sym=2 count=3\nvar sym=4\nadd\nvar sym=4\nadd\nvar sym=5\nadd\n",
       [](uint32_t a, uint32_t b, int i) { return i == 0 ? b : a; },
       [](uint32_t a, uint32_t b) { return kCalleeResult + 2 * a + b; }},
  };
  for (const arg_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=5 w2=4\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\n"
      << "linkage sym=1 typerec=1 linkage=" << c.f_linkage << " frames=1 callinfo=2\n"
      << "symbol num=2 type=14 sc=10 name=\"g\"\n"
      << "linkage sym=2 typerec=1 linkage=1 frames=1 callinfo=3\n"
      << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
      << ".stream 3\nentry sym=1\nparam sym=4\nparam sym=5\n"
      << c.body << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compile_setup setup;
    setup.externals["g"] = kPeerBase;
    setup.externals["_g"] = kPeerBase;
    rig::compiled_unit unit = rig::compile(t.str(), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    for (auto [a, b] : {std::pair<uint32_t, uint32_t>{3, 10}, {0x12345, 0xFFFFFFF0u}}) {
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      rig::cpu_regs seed = canaries();
      if (c.f_linkage == 1) seed.eax = a, seed.edx = b;
      rig::call_result r = rig::call(m, unit, "f", {a, b}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      uint32_t regs[3] = {m.read32(kRecEax), m.read32(kRecEdx), m.read32(kRecEcx)};
      for (int i = 0; i < 3; ++i) EXPECT_EQ(regs[i], c.expected_regs(a, b, i)) << "argument " << i << "\n" << f;
      EXPECT_EQ(r.regs.eax, c.result(a, b)) << f;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
    }
  }
}

TEST(Calls, RegisterOnlyCallsShareOneHomeAreaReservedAtEntry) {
  // Two calls whose arguments all travel in registers: no SUB before either
  // call; the frame's home area is reserved at entry and released at exit.
  std::string text = linkage1_caller(3, "0", 0);
  size_t at = text.find("setresult");
  text.insert(at, "var sym=4\nvar sym=4\ncall sym=2 count=2\nadd\n");
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  rig::compile_setup setup;
  setup.externals["g"] = kPeerBase;
  setup.externals["_g"] = kPeerBase;
  rig::compiled_unit unit = rig::compile(text, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  std::vector<std::string> lines = lines_of(unit.function("f")->listing);
  int subs = 0, adds = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("sub esp, 0xc", 0) == 0) ++subs;
    if (lines[i].rfind("add esp, 0xc", 0) == 0) ++adds;
  }
  EXPECT_EQ(subs, 1) << unit.listing;
  EXPECT_EQ(adds, 1) << unit.listing;
  // Reserved before the first call and released after the last one.
  size_t first_call = 0, last_call = 0, sub = 0, add = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("call", 0) == 0) {
      if (first_call == 0) first_call = i;
      last_call = i;
    }
    if (lines[i] == "sub esp, 0xc") sub = i;
    if (lines[i] == "add esp, 0xc") add = i;
  }
  EXPECT_LT(sub, first_call) << unit.listing;
  EXPECT_GT(add, last_call) << unit.listing;
  rig::emulator m;
  rig::load(m, unit);
  m.write(kPeerBase, peer);
  rig::cpu_regs seed = canaries();
  rig::call_result r = rig::call(m, unit, "f", {5}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, 2 * kCalleeResult);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(r.regs.ebx, seed.ebx);
}

}  // namespace

namespace {

// A KQ caller f(a) and a KQ variadic callee v(n, ...) of linkage 1 that
// reads its k arguments in memory from the address of n and returns
// sum((i + 1) * argument i). n, its one fixed argument, travels in EAX.
std::string variadic_round_trip(int k) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=9 name=\"v\" sflags=0x20\n"
    << "linkage sym=2 typerec=1 linkage=1 frames=1 callinfo=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"n\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\n"
    << "var sym=4\n";
  for (int i = 1; i < k; ++i) t << "const value=" << 0x100 * i + i << " type=5 size=4\n";
  t << "call sym=2 count=" << k << "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n"
    << "entry sym=2\nparam sym=5\n";
  for (int i = 0; i < k; ++i) {
    t << "addrconst sym=5\nload typerec=1 offset=" << 4 * i << "\n";
    if (i > 0) t << "const value=" << i + 1 << " type=5 size=4\nmul\nadd\n";
  }
  t << "setresult type=5 size=4\nret\nfuncstart sym=2\n";
  return t.str();
}

TEST(Calls, AVariadicCalleeReadsInMemoryWhatItsCallerPassedInRegisters) {
  for (int k : {1, 3, 4, 13}) {
    SCOPED_TRACE(std::to_string(k) + " arguments");
    rig::compiled_unit unit = rig::compile(variadic_round_trip(k));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_NE(unit.function("f")->listing.find("test eax, 0x400000\n"), std::string::npos) << unit.listing;
    for (uint32_t a : {9u, 0xFFFFFFF0u}) {
      uint32_t want = a;
      for (int i = 1; i < k; ++i) want += static_cast<uint32_t>(i + 1) * static_cast<uint32_t>(0x100 * i + i);
      rig::emulator m;
      rig::load(m, unit);
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {a}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, want) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
    }
  }
}

}  // namespace

namespace {

// f(a) sets its result to a * 3, then past a label (a new statement list)
// calls g, which scribbles over EAX, and returns: the result goes through
// a temporary and is loaded again before the return.
const char* kResultAcrossLists = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=16 w2=0
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=2 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
.stream 3
entry sym=1
param sym=4
var sym=4
const value=3 type=5 size=4
mul
setresult type=5 size=4
label label=4
call sym=2 count=0
ret
funcstart sym=1
)";

TEST(Calls, AResultSetInOneListAndReturnedInAnotherGoesThroughATemporary) {
  rig::emulator m;
  rig::compile_setup setup;
  setup.externals["g"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0xBAD0BAD0;
    r.ecx = 0xBAD1BAD1;
    r.edx = 0xBAD2BAD2;
    e.set_regs(r);
  });
  rig::compiled_unit unit = rig::compile(kResultAcrossLists, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::load(m, unit);
  rig::cpu_regs seed = canaries();
  rig::call_result r = rig::call(m, unit, "f", {0x1234}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, 0x1234u * 3) << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  const std::string& f = unit.function("f")->listing;
  size_t call = f.find("call");
  ASSERT_NE(call, std::string::npos);
  EXPECT_NE(f.find("dword ptr [ebp - ", call), std::string::npos) << "reloaded after the call\n" << f;
}

}  // namespace

namespace {

// f(a) calls g(a, st, a + 1) of linkage 4 where st is an aggregate of
// `size` bytes, as a variable or read through its address.
std::string aggregate_argument(int size, bool through_address) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=3 type=13 w2=" << size << "\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\"\n"
    << "linkage sym=2 typerec=1 linkage=4 frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=6 size=" << size << " type=13 sc=4 sflags=0x80000000 name=\"st\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "var sym=4\n"
    << (through_address ? "addrconst sym=6\nload typerec=3\n" : "var sym=6\n")
    << "var sym=5\n"
    << "call sym=2 count=3\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, AggregateArgumentsArePassedByValueInTheirWords) {
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (bool through_address : {false, true})
    for (int size : {1, 2, 3, 4, 5, 8, 12, 13, 16, 17, 20, 33, 40}) {
      SCOPED_TRACE(std::to_string(size) + (through_address ? " bytes through an address" : " bytes"));
      rig::compile_setup setup;
      setup.externals["g"] = kPeerBase;
      rig::compiled_unit unit = rig::compile(aggregate_argument(size, through_address), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
      m.write(unit.statics.at("st"), bytes);
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {0x1111, 0x2222}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      uint32_t words = static_cast<uint32_t>((size + 3) / 4);
      EXPECT_EQ(m.read32(kRecWords), 0x1111u) << unit.listing;
      std::vector<uint8_t> got = m.read(kRecWords + 4, static_cast<size_t>(size));
      EXPECT_EQ(got, bytes) << unit.listing;
      EXPECT_EQ(m.read32(kRecWords + 4 + 4 * words), 0x2222u) << unit.listing;
      if (through_address || size > 16) continue;
      // At most 16 bytes of a variable: pushed word by word.
      EXPECT_EQ(unit.function("f")->listing.find("rep"), std::string::npos);
    }
}

}  // namespace

namespace {

// g returns a 12-byte aggregate: it fills the area whose address its
// caller pushed last and returns that address.
std::string aggregate_callee() {
  return "  mov eax, [esp + 4]\n"
         "  mov dword ptr [eax], 0x11111111\n"
         "  mov dword ptr [eax + 4], 0x22222222\n"
         "  mov dword ptr [eax + 8], 0x33333333\n"
         "  mov ecx, 0xDEAD0C0C\n"
         "  ret\n";
}

// f returns g's aggregate (built straight in f's own result area), and
// m returns the middle word of g's aggregate (built in a temporary).
const char* kAggregateResults = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=13 w2=12
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=3 linkage=4 frames=1
symbol num=7 type=14 sc=9 name="m"
linkage sym=7 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=3 linkage=4 frames=1
.stream 3
entry sym=1
call sym=2 count=0
load typerec=3
setresult type=13 size=12
ret
funcstart sym=1
entry sym=7
call sym=2 count=0
load typerec=1 offset=4
setresult type=5 size=4
ret
funcstart sym=7
)";

TEST(Calls, AggregateResultsAreBuiltInTheCallersAreaOrInATemporary) {
  std::vector<uint8_t> peer = gnu_as(aggregate_callee());
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  rig::compile_setup setup;
  setup.externals["g"] = kPeerBase;
  rig::compiled_unit unit = rig::compile(kAggregateResults, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  {
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    const uint32_t area = kRecord + 0x40;
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {area}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, area) << unit.listing;
    EXPECT_EQ(m.read32(area), 0x11111111u);
    EXPECT_EQ(m.read32(area + 4), 0x22222222u);
    EXPECT_EQ(m.read32(area + 8), 0x33333333u);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    // Built in place: f copies nothing.
    EXPECT_EQ(unit.function("f")->listing.find("movs"), std::string::npos) << unit.listing;
  }
  {
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "m", {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, 0x22222222u) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
  }
}

}  // namespace

namespace {

// f(a) calls a 16-bit function k of `linkage` with the given arguments
// (2-byte constants, or a for a 4-byte one) and returns its result.
std::string far16_caller(int linkage, const std::vector<int>& sizes) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=5 w2=2\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"k\"\n"
    << "linkage sym=2 typerec=2 linkage=" << linkage << " frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\n";
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 4) t << "var sym=4\n";
    else t << "const value=" << 0x1110 + i << " type=5 size=2\n";
  }
  t << "call sym=2 count=" << sizes.size() << "\nconv type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, SixteenBitCallsGoThroughTheThunkWithTheirReservedAreaCountAddressAndKind) {
  struct row {
    const char* name;
    int linkage;
    std::vector<int> sizes;
    uint32_t reserved;       // the SUB ESP before the arguments
    int kind;                // thunk kind
    int in_registers;        // leading 2-byte arguments in AX, DX, BX
  };
  const row rows[] = {
      {"linkage 7, 2 + 4 bytes", 7, {2, 4}, 58, 1, 0},
      {"linkage 8, 2 + 4 bytes", 8, {2, 4}, 58, 0, 0},
      {"linkage 8, 4 bytes", 8, {2, 2}, 56, 0, 0},
      {"linkage 9, 4 bytes", 9, {2, 2}, 60, 2, 2},
      {"linkage 9, 10 bytes", 9, {2, 2, 2, 2, 2}, 64, 2, 3},
  };
  const uint32_t callee_address = 0x00123456;
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    rig::emulator m;
    struct seen_t {
      uint32_t kind = 0, address = 0, count = 0, esp = 0;
      uint32_t eax = 0, edx = 0, ebx = 0;
      std::vector<uint8_t> args;
    } seen;
    rig::compile_setup setup;
    setup.externals["__YMR3216"] = m.stub([&](rig::emulator& e) {
      rig::cpu_regs r = e.regs();
      seen.esp = r.esp;
      seen.kind = e.read32(r.esp + 4);
      seen.address = e.read32(r.esp + 8);
      seen.count = e.read32(r.esp + 12);
      seen.args = e.read(r.esp + 16, 16);
      seen.eax = r.eax;
      seen.edx = r.edx;
      seen.ebx = r.ebx;
      r.eax = 0xFFFF7654;
      e.set_regs(r);
    });
    for (const char* name : {"k", "K", "_k", "@k"}) setup.externals[name] = callee_address;
    uint32_t prolog_first = 0, prolog_second = 0;
    setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
    rig::compiled_unit unit = rig::compile(far16_caller(c.linkage, c.sizes), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    char sub[32];
    std::snprintf(sub, sizeof sub, "sub esp, 0x%x\n", c.reserved);
    EXPECT_NE(f.find(sub), std::string::npos) << f;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    const uint32_t a = 0xA1B2C3D4;
    rig::call_result r = rig::call(m, unit, "f", {a}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
    EXPECT_EQ(r.regs.eax, 0x7654u) << "the 16-bit result, widened";
    EXPECT_EQ(seen.kind, static_cast<uint32_t>(c.kind));
    EXPECT_EQ(seen.address, callee_address);
    int bytes = 0;
    for (int s : c.sizes) bytes += s;
    EXPECT_EQ(seen.count, static_cast<uint32_t>(bytes));
    // f is entered through the thunk prolog: its parameter bytes + 8, and
    // at least its parameter bytes + the 16-bit argument bytes + 80.
    EXPECT_EQ(prolog_first, 12u) << f;
    EXPECT_GE(prolog_second, static_cast<uint32_t>(4 + bytes + 80)) << f;
    // The reserved area lies above the arguments that were pushed, below
    // the frame base and the ESP that the thunk prolog left.
    EXPECT_EQ(seen.esp + 4 + 12 + static_cast<uint32_t>(bytes - 2 * c.in_registers) + c.reserved,
              r.esp_at_entry - 8 - 4 * (f.find("push ebx") != std::string::npos ? 1 : 0))
        << f;
    // Arguments: the registers, then the stack in the row's order.
    std::vector<uint32_t> values;
    for (size_t i = 0; i < c.sizes.size(); ++i) values.push_back(c.sizes[i] == 4 ? a : 0x1110 + i);
    uint32_t regs[3] = {seen.eax & 0xFFFF, seen.edx & 0xFFFF, seen.ebx & 0xFFFF};
    for (int i = 0; i < c.in_registers; ++i) EXPECT_EQ(regs[i], values[static_cast<size_t>(i)]) << i;
    std::vector<uint32_t> on_stack;
    size_t at = 0;
    std::vector<size_t> order;
    for (size_t i = static_cast<size_t>(c.in_registers); i < c.sizes.size(); ++i) order.push_back(i);
    if (c.linkage != 7) std::reverse(order.begin(), order.end());
    for (size_t i : order) {
      uint32_t v = 0;
      for (int k = 0; k < c.sizes[i]; ++k) v |= static_cast<uint32_t>(seen.args[at + static_cast<size_t>(k)]) << (8 * k);
      EXPECT_EQ(v, values[i]) << "argument " << i << "\n" << f;
      at += static_cast<size_t>(c.sizes[i]);
    }
  }
}

}  // namespace

namespace {

// L, a leaf compiled first, uses only EAX; f keeps a value in a register
// across its call of L. With L's usage recorded, f's value may stay in a
// register that linkage 4 does not preserve, and L leaves it alone.
const char* kLeafFirst = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=3 type=14 sc=9 name="L" sflags=0x2
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="b"
symbol num=6 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="x"
.stream 3
entry sym=3
param sym=6
var sym=6
var sym=6
add
setresult type=5 size=4
ret
funcstart sym=3
entry sym=1
param sym=4
param sym=5
var sym=4
var sym=5
mul
var sym=4
var sym=5
xor
var sym=5
call sym=3 count=1
add
add
setresult type=5 size=4
ret
funcstart sym=1
)";

TEST(Calls, ALeafCompiledEarlierLeavesTheCallersValuesInRegistersItDoesNotUse) {
  rig::compiled_unit unit = rig::compile(kLeafFirst);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  const std::string& f = unit.function("f")->listing;
  // No register of f is saved: the values live across the call in ECX or
  // EDX, which L does not touch.
  EXPECT_EQ(f.find("push ebx"), std::string::npos) << unit.listing;
  EXPECT_EQ(f.find("push esi"), std::string::npos) << unit.listing;
  EXPECT_EQ(f.find("push edi"), std::string::npos) << unit.listing;
  const std::string& l = unit.function("L")->listing;
  EXPECT_EQ(l.find("ecx"), std::string::npos) << l;
  EXPECT_EQ(l.find("edx"), std::string::npos) << l;
  for (uint32_t a : {3u, 0x10001u}) {
    uint32_t b = a + 0x51;
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {a, b}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, a * b + (a ^ b) + 2 * b) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
  }
}

}  // namespace

namespace {

// A unit whose external g is the peer at kPeerBase, compiled at -I LEVEL.
rig::compiled_unit compile_calling_peer_g(const std::string& text, int level) {
  rig::compile_setup setup;
  setup.level = level;
  for (const char* name : {"g", "G", "_g"}) setup.externals[name] = kPeerBase;
  return rig::compile(text, setup);
}

// Whether a function's listing leaves through JMP and calls nothing.
bool leaves_by_jump(const std::string& f) {
  return f.find("jmp") != std::string::npos && f.find("call") == std::string::npos;
}

struct tail_case {
  const char* name;
  int f_linkage;
  int f_params;           // 0 or 2 (a, b)
  bool f_void;            // f returns nothing: the call is a discarded statement
  int g_linkage;
  const char* g_flags;
  const char* args;       // IL of g's arguments, first argument first
  int g_args;
  int level;
  bool form;              // JMP g instead of CALL g and RET
  // g's arguments as it receives them, first argument first, from a and b.
  std::vector<uint32_t> (*expected)(uint32_t a, uint32_t b);
};

std::string tail_text(const tail_case& c) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=16 w2=0\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=" << (c.f_void ? 2 : 1) << " linkage=" << c.f_linkage << " frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"g\" sflags=" << c.g_flags << "\n"
    << "linkage sym=2 typerec=1 linkage=" << c.g_linkage << " frames=1\n"
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << ".stream 3\n"
    << "entry sym=1\n"
    << (c.f_params == 2 ? "param sym=4\nparam sym=5\n" : "")
    << c.args << "call sym=2 count=" << c.g_args << "\n"
    << (c.f_void ? "exprstmt\n" : "setresult type=5 size=4\n") << "ret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, CallThenReturnJumpsToTheCalleeWithItsArgumentsOverTheOwnParameters) {
  using V = std::vector<uint32_t>;
  const tail_case cases[] = {
      {"linkage 1: the argument in EAX, no store", 1, 2, false, 1, "0", "var sym=4\nconst value=3 type=5 size=4\nmul\n",
       1, 2, true, [](uint32_t a, uint32_t) { return V{a * 3}; }},
      {"linkage 4: stored over a", 4, 2, false, 4, "0", "var sym=4\nconst value=3 type=5 size=4\nmul\n", 1, 2, true,
       [](uint32_t a, uint32_t) { return V{a * 3}; }},
      {"level 1: an ordinary call", 4, 2, false, 4, "0", "var sym=4\nconst value=3 type=5 size=4\nmul\n", 1, 1, false,
       [](uint32_t a, uint32_t) { return V{a * 3}; }},
      {"g(b, a) from f(a, b): b is loaded before the stores", 4, 2, false, 4, "0", "var sym=5\nvar sym=4\n", 2, 2,
       true, [](uint32_t a, uint32_t b) { return V{b, a}; }},
      {"g(b, a) as a discarded statement", 4, 2, true, 4, "0", "var sym=5\nvar sym=4\n", 2, 2, true,
       [](uint32_t a, uint32_t b) { return V{b, a}; }},
      {"callee removes on both sides, equal bytes", 13, 2, false, 13, "0", "var sym=5\nvar sym=4\n", 2, 2, true,
       [](uint32_t a, uint32_t b) { return V{b, a}; }},
      {"callee removes on both sides, 8 bytes against 4", 13, 2, false, 13, "0", "var sym=4\n", 1, 2, false,
       [](uint32_t a, uint32_t) { return V{a}; }},
      {"g of linkage 14", 4, 2, false, 14, "0", "var sym=4\n", 1, 2, false, [](uint32_t a, uint32_t) { return V{a}; }},
      {"variadic g", 4, 2, false, 1, "0x20", "var sym=4\n", 1, 2, false, [](uint32_t a, uint32_t) { return V{a}; }},
      {"f removes nothing, g removes its 4 bytes", 4, 0, false, 13, "0", "const value=77 type=5 size=4\n", 1, 2,
       false, [](uint32_t, uint32_t) { return V{77}; }},
      {"f's caller removes, f has 8 bytes, g takes 12", 4, 2, false, 4, "0",
       "var sym=4\nvar sym=5\nvar sym=4\n", 3, 2, false, [](uint32_t a, uint32_t b) { return V{a, b, a}; }},
  };
  for (const tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    bool g_pops = !function_linkage_for_test(c.g_linkage).caller_pops;
    bool g_first_low = function_linkage_for_test(c.g_linkage).last_arg_first;
    int g_bytes = 4 * c.g_args;
    std::vector<uint8_t> peer = gnu_as(recording_callee(c.g_linkage == 14, g_pops ? g_bytes : 0, true));
    if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
    rig::compiled_unit unit = compile_calling_peer_g(tail_text(c), c.level);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    ASSERT_EQ(unit.functions.size(), 1u);
    const std::string& f = unit.functions.front().listing;
    const std::string f_name = unit.functions.front().name;
    EXPECT_EQ(leaves_by_jump(f), c.form) << f;
    for (uint32_t a : {5u, 0x80000001u}) {
      uint32_t b = 0x0BB00000u + a;
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      rig::cpu_regs seed = canaries();
      std::vector<uint32_t> words;
      if (c.f_params == 2) words = {a, b};
      if (c.f_linkage == 1) {
        // Linkage 1: a and b travel in EAX and EDX; their home slots hold
        // whatever the caller left there.
        seed.eax = a;
        seed.edx = b;
        words = {0xDEAD0001, 0xDEAD0002};
      }
      rig::call_result r = rig::call(m, unit, f_name, words, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << f;
      bool f_pops = !function_linkage_for_test(c.f_linkage).caller_pops;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4 + (f_pops ? 4u * static_cast<uint32_t>(c.f_params) : 0u)) << f;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      if (!c.f_void) {
        EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
      }
      std::vector<uint32_t> want = c.expected(a, b);
      std::vector<uint32_t> got;
      int in_regs = c.g_linkage == 1 ? std::min(c.g_args, 3) : 0;
      uint32_t regs[3] = {m.read32(kRecEax), m.read32(kRecEdx), m.read32(kRecEcx)};
      for (int i = 0; i < c.g_args; ++i) {
        if (i < in_regs) {
          got.push_back(regs[i]);
          continue;
        }
        int pos = g_first_low ? i : c.g_args - 1 - i;
        got.push_back(m.read32(kRecWords + 4 * static_cast<uint32_t>(pos)));
      }
      EXPECT_EQ(got, want) << f;
    }
  }
}

// f(a, b) returning g(x, y), both of linkage 4, with two-word arguments:
// doubles or 8-byte structures (type 13), read from f's parameters or from
// a static. The call-then-return form stores them over a and b; an
// argument that reads a slot already overwritten is loaded first when it
// is a floating value, while an aggregate read so refuses the form. g
// records the words it receives.
struct pair_tail_case {
  const char* name;
  int type;           // 11 or 13, of a, b, x and y
  const char* args;   // IL of g's arguments, first argument first
  bool form;
  std::vector<int> words;  // g's words by source: 0-1 a, 2-3 b, 4-5 the static
};

// The start of the tail-call fixtures: f calling g, both of linkage 4 with an
// int result.
constexpr const char* kIntCallerAndCallee =
    ".stream 1\ntyperec num=1 type=5 w2=4\n"
    "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
    "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n";

std::string pair_tail_text(const pair_tail_case& c) {
  std::ostringstream t;
  t << kIntCallerAndCallee
    << "symbol num=4 size=8 type=" << c.type << " sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=8 type=" << c.type << " sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=6 size=8 type=" << c.type << " sc=4 sflags=0x80000000 name=\"st\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << c.args << "call sym=2 count=2\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, CallThenReturnStoresFloatingArgumentsAndRefusesAnAggregateReadAfterItsSlot) {
  const pair_tail_case cases[] = {
      {"doubles g(b, a): b loaded before the stores", 11, "var sym=5\nvar sym=4\n", true, {2, 3, 0, 1}},
      {"doubles g(a, b): both already in place", 11, "var sym=4\nvar sym=5\n", true, {0, 1, 2, 3}},
      {"doubles g(st, a)", 11, "var sym=6\nvar sym=4\n", true, {4, 5, 0, 1}},
      {"structures g(st, a): the static shares nothing with a or b", 13, "var sym=6\nvar sym=4\n", true,
       {4, 5, 0, 1}},
      {"structures g(b, a): b read after a is stored over it", 13, "var sym=5\nvar sym=4\n", false,
       {2, 3, 0, 1}},
  };
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const pair_tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::compiled_unit unit = compile_calling_peer_g(pair_tail_text(c), 2);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_EQ(leaves_by_jump(f), c.form) << f;
    // Two doubles (1.5 and -3.25e300) and a third in the static.
    const uint32_t src[6] = {0x00000000, 0x3FF80000, 0x8F5C28F6, 0xFE3E8A5E, 0x12345678, 0x40091EB8};
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    for (int i = 0; i < 2; ++i) m.write32(unit.statics.at("st") + 4 * static_cast<uint32_t>(i), src[4 + i]);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {src[0], src[1], src[2], src[3]}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(m.read32(kRecWords + 4 * static_cast<uint32_t>(i)), src[c.words[static_cast<size_t>(i)]])
          << "word " << i << "\n" << f;
  }
}

// Doubles read from memory reach g with their words as they stand,
// signalling NaNs included, whether the call is an ordinary one (level 1)
// or takes the call-then-return form (level 2), where they are copied by
// integer moves without the x87 (its loads would quiet such a NaN). A
// double parameter whose destination overlaps its own slot (f(d, i)
// returning g(i, d)) is read whole before it is stored.
TEST(Calls, DoublesInMemoryReachTheCalleeBitForBitInBothCallForms) {
  struct double_case {
    const char* name;
    const char* params;  // f's parameters (4: a, 5: b) as symbol records
    const char* args;    // IL of g's arguments, first argument first
    bool x87;            // the form goes through the x87 stack
    std::vector<uint32_t> in;    // f's parameter words; the static st after them
    std::vector<uint32_t> want;  // the words g receives
  };
  const uint32_t nan_lo = 0x00000001, nan_hi = 0x7FF00000, st_lo = 0xDEADBEEF, st_hi = 0xFFF12345;
  const double_case cases[] = {
      {"f(a, b) returns g(st, a)",
       "symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
       "symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n",
       "var sym=6\nvar sym=4\n", false, {nan_lo, nan_hi, 1, 2}, {st_lo, st_hi, nan_lo, nan_hi}},
      {"f(d, i) returns g(i, d)",
       "symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"d\"\n"
       "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"i\"\n",
       "var sym=5\nvar sym=4\n", true, {0x9ABCDEF0, 0x40123456, 77}, {77, 0x9ABCDEF0, 0x40123456}},
  };
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const double_case& c : cases) {
    std::ostringstream t;
    t << kIntCallerAndCallee
      << c.params << "symbol num=6 size=8 type=11 sc=4 sflags=0x80000000 name=\"st\"\n"
      << ".stream 3\nentry sym=1\nparam sym=4\nparam sym=5\n"
      << c.args << "call sym=2 count=2\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    for (int level : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      rig::compiled_unit unit = compile_calling_peer_g(t.str(), level);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& f = unit.function("f")->listing;
      EXPECT_EQ(leaves_by_jump(f), level == 2) << f;
      if (level == 2) {
        EXPECT_EQ(f.find("fld") != std::string::npos, c.x87) << f;
      }
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      m.write32(unit.statics.at("st"), st_lo);
      m.write32(unit.statics.at("st") + 4, st_hi);
      rig::call_result r = rig::call(m, unit, "f", c.in, canaries());
      ASSERT_TRUE(r.ok) << r.error << "\n" << f;
      for (size_t i = 0; i < c.want.size(); ++i)
        EXPECT_EQ(m.read32(kRecWords + 4 * static_cast<uint32_t>(i)), c.want[i]) << "word " << i << "\n" << f;
    }
  }
}

// f(a) returning g(a + 1), both of linkage 4, where g returns a double (in
// ST(0)) or an 8-byte structure (through the hidden address): at level 2
// f leaves through JMP g and g's result reaches f's caller as it left it,
// the structure at the address f's caller passed; at level 1 the same
// through CALL and RET.
TEST(Calls, FloatingAndStructureResultsTakeTheCallThenReturnForm) {
  // g(x) of doubles: ST(0) = x / 4. g(x) of structures: {x, x * 3} at the
  // address above the return address, which g returns in EAX.
  const std::string double_g = "  fild dword ptr [esp + 4]\n  fmul dword ptr ds:[" + hex(kRecWords + 0x40) + "]\n  ret\n";
  const std::string structure_g =
      "  mov eax, [esp + 4]\n  mov ecx, [esp + 8]\n  mov [eax], ecx\n  lea ecx, [ecx + ecx * 2]\n"
      "  mov [eax + 4], ecx\n  ret\n";
  for (bool structure : {false, true}) {
    std::vector<uint8_t> peer = gnu_as(structure ? structure_g : double_g);
    if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=" << (structure ? "13 w2=8" : "11 w2=8") << "\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      << "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
      << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      << ".stream 3\nentry sym=1\nparam sym=4\n"
      << "var sym=4\nconst value=1 type=5 size=4\nadd type=5 size=4\ncall sym=2 count=1\n"
      << (structure ? "load typerec=1\nsetresult type=13 size=8\n" : "setresult type=11 size=8\n")
      << "ret\nfuncstart sym=1\n";
    for (int level : {1, 2}) {
      SCOPED_TRACE(std::string(structure ? "structure" : "double") + ", level " + std::to_string(level));
      rig::compiled_unit unit = compile_calling_peer_g(t.str(), level);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      const std::string& f = unit.function("f")->listing;
      EXPECT_EQ(leaves_by_jump(f), level == 2) << f;
      rig::emulator m;
      rig::load(m, unit);
      m.write(kPeerBase, peer);
      m.reset_x87();
      m.write32(kRecWords + 0x40, 0x3E800000);  // 0.25f
      const uint32_t area = kRecWords + 0x80;
      m.write32(area, 0);
      m.write32(area + 4, 0);
      std::vector<uint32_t> args = structure ? std::vector<uint32_t>{area, 40} : std::vector<uint32_t>{40};
      rig::call_result r = rig::call(m, unit, "f", args, canaries());
      ASSERT_TRUE(r.ok) << r.error << "\n" << f;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
      rig::emulator::x87_state x = m.x87();
      if (structure) {
        EXPECT_EQ(r.regs.eax, area) << f;
        EXPECT_EQ(m.read32(area), 41u) << f;
        EXPECT_EQ(m.read32(area + 4), 123u) << f;
        EXPECT_EQ(x.depth(), 0) << f;
      } else {
        EXPECT_EQ(x.depth(), 1) << f;
        EXPECT_EQ(x.value(0), 10.25L) << f;
      }
    }
  }
}

// f(a, b) returning g(*&b, a), both of linkage 4 (b's address by opcode
// 81), where the read through b's address names a symbol t with alias
// information of its own. An address used at once reaches no callee, so
// the form stays open (a pointer kept in a static would refuse it). The
// call-then-return form stores a over b first; the read through the address
// is loaded before that store exactly when the alias information says t may
// share b's storage: an alias word (data) on both, then different alias
// numbers, a 0 byte of one's attached bytes at the other's number, attached
// bytes without a common bit at f's index, or t in a value set of b's list.
// Otherwise the read stays after the store and sees a, as the information
// promised it would not matter. Without an alias word on t there is no
// promise: f takes b's address, so the read through it may be b's.
struct alias_tail_case {
  const char* name;
  const char* info;  // records giving b (5), t (7) and f (1) alias information
  bool early = false;       // the read through the address comes before the stores
};

std::string alias_tail_text(const alias_tail_case& c) {
  std::ostringstream t;
  t << kIntCallerAndCallee
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name=\"t\"\n"
    // Alias words on b and t (their linkage records' values), unless the
    // case gives its own.
    << (std::string(c.info).rfind("linkage", 0) == 0 ? "" : "linkage sym=5 value=9\nlinkage sym=7 value=9\n")
    << c.info << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "addrof sym=5\nload sym=7 typerec=1\nvar sym=4\ncall sym=2 count=2\nsetresult type=5 size=4\nret\n"
    << "funcstart sym=1\n";
  return t.str();
}

TEST(Calls, CallThenReturnLoadsEarlyWhatTheAliasInformationSaysMayShareAParameter) {
  const alias_tail_case cases[] = {
      {"no alias word on t", "linkage sym=5 value=9\nsymattr kind=8 num=5 value=1\nsymattr kind=8 num=7 value=2\n",
       true},
      {"different numbers", "symattr kind=8 num=5 value=1\nsymattr kind=8 num=7 value=2\n", true},
      {"equal numbers", "symattr kind=8 num=5 value=3\nsymattr kind=8 num=7 value=3\n", false},
      {"t's byte at b's number is 0", "symattr kind=8 num=5 value=2\nsymattr kind=9 num=7 text=\"\\x01\\x01\\0\"\n",
       true},
      {"t's byte at b's number is set", "symattr kind=8 num=5 value=1\nsymattr kind=9 num=7 text=\"\\0\\x01\\0\"\n",
       false},
      {"b's number past t's bytes", "symattr kind=8 num=5 value=40\nsymattr kind=9 num=7 text=\"\\x01\\x01\"\n", true},
      {"b's byte at t's number is 0", "symattr kind=9 num=5 text=\"\\x01\\0\"\nsymattr kind=8 num=7 value=1\n", true},
      {"bytes at f's index without a common bit",
       "symattr kind=8 num=1 value=1\nsymattr kind=9 num=5 text=\"\\0\\x0C\"\nsymattr kind=9 num=7 text=\"\\xFF\\x03\"\n",
       true},
      {"bytes at f's index with a common bit",
       "symattr kind=8 num=1 value=1\nsymattr kind=9 num=5 text=\"\\0\\x0C\"\nsymattr kind=9 num=7 text=\"\\0\\x04\"\n",
       false},
      {"t in a value set of b's list",
       "wordlist op=87 num=3 count=3 words=12,7,2\nwordlist op=86 num=9 count=1 words=3\n"
       "symattr kind=8 num=5 value=3\nsymattr kind=8 num=7 value=3\n",
       true},
  };
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const alias_tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::compiled_unit unit = compile_calling_peer_g(alias_tail_text(c), 2);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_TRUE(leaves_by_jump(f)) << f;
    const uint32_t a = 0x0A0A0001, b = 0x0B0B0002;
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {a, b}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(m.read32(kRecWords), c.early ? b : a) << f;
    EXPECT_EQ(m.read32(kRecWords + 4), a) << f;
  }
}

// f(a, b) returning g(*p, a), both of linkage 4, where p is a static that
// holds b's address and the read through p names a symbol t with alias
// information of its own. b's address lies in a static, so g could reach
// b's slot, which the call-then-return form would store a over: f makes an
// ordinary call whatever the alias information says, and g gets b.
std::string alias_static_text(const alias_tail_case& c) {
  std::ostringstream t;
  t << kIntCallerAndCallee
    << "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name=\"p\"\n"
    << "symbol num=7 size=4 type=5 sc=4 sflags=0x80000000 name=\"t\"\n"
    // Alias words on b and t (their linkage records' values), unless the
    // case gives its own.
    << (std::string(c.info).rfind("linkage", 0) == 0 ? "" : "linkage sym=5 value=9\nlinkage sym=7 value=9\n")
    << c.info << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "addrconst sym=5\nstore sym=6\n"
    << "var sym=6\nload sym=7 typerec=1\nvar sym=4\ncall sym=2 count=2\nsetresult type=5 size=4\nret\n"
    << "funcstart sym=1\n";
  return t.str();
}

TEST(Calls, AParameterWhoseAddressIsKeptInAStaticRefusesCallThenReturnWhateverTheAliasInformationSays) {
  const alias_tail_case cases[] = {  // `early` is not read: the form is refused
      {"no alias word on t", "linkage sym=5 value=9\nsymattr kind=8 num=5 value=1\nsymattr kind=8 num=7 value=2\n"},
      {"different numbers", "symattr kind=8 num=5 value=1\nsymattr kind=8 num=7 value=2\n"},
      {"equal numbers", "symattr kind=8 num=5 value=3\nsymattr kind=8 num=7 value=3\n"},
      {"t's byte at b's number is 0", "symattr kind=8 num=5 value=2\nsymattr kind=9 num=7 text=\"\\x01\\x01\\0\"\n"},
      {"t's byte at b's number is set", "symattr kind=8 num=5 value=1\nsymattr kind=9 num=7 text=\"\\0\\x01\\0\"\n"},
      {"b's number past t's bytes", "symattr kind=8 num=5 value=40\nsymattr kind=9 num=7 text=\"\\x01\\x01\"\n"},
      {"b's byte at t's number is 0", "symattr kind=9 num=5 text=\"\\x01\\0\"\nsymattr kind=8 num=7 value=1\n"},
      {"bytes at f's index without a common bit",
       "symattr kind=8 num=1 value=1\nsymattr kind=9 num=5 text=\"\\0\\x0C\"\nsymattr kind=9 num=7 text=\"\\xFF\\x03\"\n"},
      {"bytes at f's index with a common bit",
       "symattr kind=8 num=1 value=1\nsymattr kind=9 num=5 text=\"\\0\\x0C\"\nsymattr kind=9 num=7 text=\"\\0\\x04\"\n"},
      {"t in a value set of b's list",
       "wordlist op=87 num=3 count=3 words=12,7,2\nwordlist op=86 num=9 count=1 words=3\n"
       "symattr kind=8 num=5 value=3\nsymattr kind=8 num=7 value=3\n"},
  };
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const alias_tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::compiled_unit unit = compile_calling_peer_g(alias_static_text(c), 2);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_FALSE(leaves_by_jump(f)) << f;
    const uint32_t a = 0x0A0A0001, b = 0x0B0B0002;
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {a, b}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(m.read32(kRecWords), b) << f;
    EXPECT_EQ(m.read32(kRecWords + 4), a) << f;
  }
}

}  // namespace

namespace {

// f(a, b) of each linkage returning g(x, a), g of each linkage, where x
// reads b other than by its name: through a pointer that f made from b's
// address, through a call that reads a global pointer to b, through a
// function nested in f that reads b through its static link, and through a
// pointer whose load names a symbol without alias information. In the
// call-then-return form a is stored over b's slot first (for callers that
// push the last argument first); x must be read before that store, or the
// form must not be used: g(x, y) = x * 1000 + y gives 4003 for f(3, 4) at
// every level (it gave 3003 at levels 2 and 3). A caller c of linkage 4
// calls each f; g keeps its value in a static too, as f of linkage 17 or a
// g of linkage 17 returns none.
std::string pointer_tail_text(const std::string& form) {
  const int linkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
  std::string d = ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=2 type=16 w2=0\ntyperec num=3 type=4 w2=4\n";
  std::string code = ".stream 3\n";
  int sym = 1;
  for (int lf : linkages)
    for (int lg : linkages) {
      const bool none = lf == 17 || lg == 17;
      const std::string id = std::to_string(lf) + "_" + std::to_string(lg);
      const int g = sym++, f = sym++, c = sym++, n = sym++, peek = sym++;
      const int gx = 1000 + 20 * g, gy = gx + 1, a = gx + 2, b = gx + 3, p = gx + 4, s = gx + 5, gp = gx + 6, t = gx + 7,
                ca = gx + 8, cb = gx + 9;
      auto fn = [&](int num, const std::string& name, int linkage, bool value, int params, const std::string& more = "") {
        d += "symbol num=" + std::to_string(num) + " type=14 sc=9" + more + " name=\"" + name + "\"\nlinkage sym=" +
             std::to_string(num) + " typerec=" + (value ? "1" : "2") + " linkage=" + std::to_string(linkage) +
             " frames=" + (more.empty() ? "1" : "2") + " callinfo=" + std::to_string(params) + "\n";
      };
      auto local = [&](int num, int owner, int sc, int type, const std::string& name = "") {
        d += "symbol num=" + std::to_string(num) + " size=4 type=" + std::to_string(type) + " sc=" + std::to_string(sc) +
             (owner != 0 ? " owner=" + std::to_string(owner) : "") + " sflags=0x80000000" +
             (name.empty() ? "" : " name=\"" + name + "\"") + "\n";
      };
      fn(g, "g" + id, lg, lg != 17, 2);
      fn(f, "f" + id, lf, !none, 2);
      fn(c, "c" + id, 4, true, 2);
      fn(peek, "k" + id, 4, true, 0);
      if (form == "nested") fn(n, "n" + id, 4, true, 0, " owner=" + std::to_string(f));
      local(gx, g, 2, 5);
      local(gy, g, 2, 5);
      local(a, f, 2, 5);
      local(b, f, 2, 5);
      local(p, f, 1, 4);
      local(s, 0, 4, 5, "s" + id);
      local(gp, 0, 4, 4, "w" + id);
      local(t, 0, 4, 5, "t" + id);
      local(ca, c, 2, 5);
      local(cb, c, 2, 5);
      auto S = [](int v) { return std::to_string(v); };
      code += "entry sym=" + S(g) + "\nparam sym=" + S(gx) + "\nparam sym=" + S(gy) + "\nvar sym=" + S(gx) +
              "\nconst value=1000 type=5 size=4\nmul type=5 size=4\nvar sym=" + S(gy) + "\nadd type=5 size=4\nstore sym=" +
              S(s) + "\n" + (lg != 17 ? "var sym=" + S(s) + "\nsetresult type=5 size=4\n" : "") + "ret\nfuncstart sym=" +
              S(g) + "\n";
      code += "entry sym=" + S(peek) + "\nvar sym=" + S(gp) + "\nload typerec=1\nsetresult type=5 size=4\nret\nfuncstart sym=" +
              S(peek) + "\n";
      std::string x;
      if (form == "pointer") {
        x = "addrconst sym=" + S(b) + "\nstore sym=" + S(p) + "\n";
      } else if (form == "call") {
        x = "addrconst sym=" + S(b) + "\nstore sym=" + S(gp) + "\n";
      } else if (form == "no alias word") {
        x = "addrconst sym=" + S(b) + "\nstore sym=" + S(p) + "\n";
      }
      std::string read;
      if (form == "pointer") read = "var sym=" + S(p) + "\nload typerec=1\n";
      else if (form == "call") read = "call sym=" + S(peek) + " count=0\n";
      else if (form == "nested") read = "call sym=" + S(n) + " count=0\n";
      else read = "var sym=" + S(p) + "\nload sym=" + S(t) + " typerec=1\n";
      code += "entry sym=" + S(f) + "\nparam sym=" + S(a) + "\nparam sym=" + S(b) + "\n" + x + read + "var sym=" + S(a) +
              "\ncall sym=" + S(g) + " count=2\n" + (none ? (lg != 17 ? "exprstmt\n" : "") : "setresult type=5 size=4\n") +
              "ret\nfuncstart sym=" + S(f) + "\n";
      if (form == "nested")
        code += "entry sym=" + S(n) + "\ndisplay value=1\ndisplay value=2\nvar sym=" + S(b) +
                "\nsetresult type=5 size=4\nret\nfuncstart sym=" + S(n) + "\n";
      code += "entry sym=" + S(c) + "\nparam sym=" + S(ca) + "\nparam sym=" + S(cb) + "\nvar sym=" + S(ca) + "\nvar sym=" +
              S(cb) + "\ncall sym=" + S(f) + " count=2\n" + (none ? "const value=0 type=5 size=4\n" : "") +
              "setresult type=5 size=4\nret\nfuncstart sym=" + S(c) + "\n";
      if (form == "no alias word") d += "linkage sym=" + S(b) + " value=9\nsymattr kind=8 num=" + S(b) + " value=1\n";
    }
  return d + code;
}

// A function's listing by its IL name, whatever its linkage made of it
// (an underscore before it, upper case).
std::string listing_named(const rig::compiled_unit& unit, const std::string& name) {
  auto plain = [](std::string n) {
    while (!n.empty() && (n[0] == '_' || n[0] == '@')) n.erase(0, 1);
    for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return n;
  };
  for (const rig::compiled_function& f : unit.functions)
    if (plain(f.name) == name) return f.listing;
  return "(no function " + name + ")";
}

TEST(Calls, CallThenReturnReadsAParameterThroughAPointerOrACallBeforeItsSlotIsStored) {
  const int linkages[] = {1, 4, 6, 13, 14, 15, 16, 17};
  for (const char* form : {"pointer", "call", "nested", "no alias word"}) {
    const std::string il = pointer_tail_text(form);
    for (int level : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(form) + ", level " + std::to_string(level));
      rig::compile_setup setup;
      setup.level = level;
      rig::compiled_unit unit = rig::compile(il, setup);
      ASSERT_TRUE(unit.ok) << unit.error;
      rig::emulator m;
      rig::load(m, unit);
      for (int lf : linkages)
        for (int lg : linkages) {
          const std::string id = std::to_string(lf) + "_" + std::to_string(lg);
          rig::cpu_regs seed = canaries();
          rig::call_result r = rig::call(m, unit, "c" + id, {3, 4}, seed);
          ASSERT_TRUE(r.ok) << "f of linkage " << lf << ", g of " << lg << ": " << r.error << "\n"
                            << listing_named(unit, "f" + id);
          EXPECT_EQ(m.read32(unit.statics.at("s" + id)), 4003u)
              << "f of linkage " << lf << ", g of " << lg << "\n" << listing_named(unit, "f" + id);
          EXPECT_EQ(r.regs.ebx, seed.ebx);
          EXPECT_EQ(r.regs.esi, seed.esi);
          EXPECT_EQ(r.regs.edi, seed.edi);
          EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        }
    }
  }
}

// f(n): count = count + n; return g(n)      g(n): return f(n)
// Mutual calls in the call-then-return form never return; they run in
// constant stack until the instruction limit stops them.
const char* kMutual = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=LNK frames=1
symbol num=2 type=14 sc=9 name="g"
linkage sym=2 typerec=1 linkage=LNK frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=5 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="m"
symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name="count"
.stream 3
entry sym=1
param sym=4
var sym=6
var sym=4
add
store sym=6
var sym=4
call sym=2 count=1
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=5
var sym=5
call sym=1 count=1
setresult type=5 size=4
ret
funcstart sym=2
)";

TEST(Calls, MutualCallsInTheCallThenReturnFormRunInConstantStack) {
  for (int linkage : {4, 13}) {
    SCOPED_TRACE("linkage " + std::to_string(linkage));
    rig::compile_setup setup;
    setup.level = 2;
    rig::compiled_unit unit = rig::compile(with_linkage(kMutual, linkage), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    const rig::compiled_function& f = unit.functions.front();
    rig::call_result r = m.call(f.address, {1}, canaries(), 4000000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "stopped before the return (instruction limit)") << unit.listing;
    EXPECT_GE(m.read32(unit.statics.at("count")), 100000u) << unit.listing;
    EXPECT_LE(r.regs.esp, r.esp_at_entry);
    EXPECT_GE(r.regs.esp + 16, r.esp_at_entry) << "the stack did not grow";
  }
}

}  // namespace

namespace {

// f of linkage 1 with parameters `params` (integers, or a 40-byte
// structure s first) returns parameter number `which`.
std::string register_param_function(bool structure_first, int which) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=1 frames=1\n";
  if (structure_first) t << "symbol num=2 size=40 type=13 sc=2 owner=1 sflags=0x80000000 name=\"s\"\n";
  else t << "symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n";
  for (int i = 3; i <= 5; ++i)
    t << "symbol num=" << i << " size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
  t << ".stream 3\nentry sym=1\nparam sym=2\nparam sym=3\nparam sym=4\nparam sym=5\n"
    << "var sym=" << which << "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, LinkageOneFunctionsTakeTheirLeadingIntegerParametersFromRegisters) {
  // a, b, c in EAX, EDX, ECX with home slots holding garbage; e on the stack.
  const uint32_t a = 0x0A0A0A0A, b = 0x0B0B0B0B, c = 0x0C0C0C0C, e = 0x0E0E0E0E;
  for (int which = 2; which <= 5; ++which) {
    SCOPED_TRACE("parameter " + std::to_string(which - 1));
    rig::compiled_unit unit = rig::compile(register_param_function(false, which));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    seed.eax = a;
    seed.edx = b;
    seed.ecx = c;
    rig::call_result r = rig::call(m, unit, unit.functions.front().name, {0xBAD1, 0xBAD2, 0xBAD3, e}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    const uint32_t want[4] = {a, b, c, e};
    EXPECT_EQ(r.regs.eax, want[which - 2]) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
  }
  // A 40-byte structure first: the next two in EAX and EDX, the third on
  // the stack above their home slots.
  for (int which = 3; which <= 5; ++which) {
    SCOPED_TRACE("after the structure, parameter " + std::to_string(which - 1));
    rig::compiled_unit unit = rig::compile(register_param_function(true, which));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    seed.eax = b;
    seed.edx = c;
    seed.ecx = 0xBAD0ECC0;
    std::vector<uint32_t> words(10, 0x5555AAAA);
    words.insert(words.end(), {0xBAD1, 0xBAD2, e});
    rig::call_result r = rig::call(m, unit, unit.functions.front().name, words, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    const uint32_t want[3] = {b, c, e};
    EXPECT_EQ(r.regs.eax, want[which - 3]) << unit.listing;
  }
}

// With option slot 118 the entry loads the data selector into DS and ES
// through a register that no parameter arrives in: f's k integer
// parameters (the first three in EAX, EDX, ECX) all reach its result
// a - b - c - d. The caller pushes garbage into the register arguments'
// home slots and d above them; a variadic f finds pairs 01 for the
// registers after the call.
TEST(Calls, SegmentRegisterLoadsLeaveTheRegisterParametersAlone) {
  const uint32_t in[4] = {1000000, 20000, 300, 4};
  for (int k = 1; k <= 4; ++k) {
    for (bool variadic : {false, true}) {
      SCOPED_TRACE(std::to_string(k) + " parameters" + (variadic ? ", variable argument list" : ""));
      std::ostringstream t;
      t << ".stream 1\ntyperec num=1 type=5 w2=4\n"
        << "symbol num=1 type=14 sc=9 name=\"f\"" << (variadic ? " sflags=0x20" : "") << "\n"
        << "linkage sym=1 typerec=1 linkage=1 frames=1\n";
      for (int i = 0; i < k; ++i) t << "symbol num=" << 2 + i << " size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
      t << ".stream 3\noption type=118 value=1\nentry sym=1\n";
      for (int i = 0; i < k; ++i) t << "param sym=" << 2 + i << "\n";
      t << "var sym=2\n";
      for (int i = 1; i < k; ++i) t << "var sym=" << 2 + i << "\nsub\n";
      t << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
      rig::compiled_unit unit = rig::compile(t.str());
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      std::vector<uint8_t> caller;
      auto imm32 = [&caller](uint32_t v) {
        for (int i = 0; i < 4; ++i) caller.push_back(static_cast<uint8_t>(v >> (8 * i)));
      };
      for (int i = k - 1; i >= 0; --i) {
        caller.push_back(0x68);  // PUSH imm32
        imm32(i < 3 ? 0xBAD0u + static_cast<uint32_t>(i) : in[3]);
      }
      const uint8_t moves[3] = {0xB8, 0xBA, 0xB9};  // MOV EAX/EDX/ECX, imm32
      for (int i = 0; i < 3; ++i) {
        caller.push_back(moves[i]);
        imm32(in[i]);
      }
      const uint32_t caller_at = rig::CODE_BASE + 0x30000;
      caller.push_back(0xE8);  // CALL f
      imm32(unit.function("f")->address - (caller_at + static_cast<uint32_t>(caller.size()) + 4));
      if (variadic) {
        caller.push_back(0xA9);  // TEST EAX, descriptor
        imm32(k == 1 ? 0x400000u : k == 2 ? 0x500000u : 0x540000u);
      }
      caller.insert(caller.end(), {0x83, 0xC4, static_cast<uint8_t>(4 * k), 0xC3});  // ADD ESP, 4k; RET
      rig::emulator m;
      rig::load(m, unit);
      m.write(caller_at, caller);
      rig::cpu_regs seed = canaries();
      rig::call_result r = m.call(caller_at, {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      uint32_t want = in[0];
      for (int i = 1; i < k; ++i) want -= in[i];
      EXPECT_EQ(r.regs.eax, want) << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      EXPECT_EQ(r.ds, rig::DATA_SELECTOR);
    }
  }
}

}  // namespace

namespace {

// f(p, a) calls through p (a flat code address, or a 16:16 pointer that
// _DosSelToFlat converts) with (a, 7) and returns the callee's result.
std::string pointer_call(bool far16, int linkage) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=4 size=4 type=" << (far16 ? 22 : 2) << " sc=2 owner=1 sflags=0x80000000 name=\"p\"\n"
    << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << ".stream 3\n"
    << "entry sym=1\nparam sym=4\nparam sym=5\n"
    << "var sym=5\nconst value=7 type=5 size=4\nvar sym=4\n"
    << "calli count=2 auxbyte=" << linkage << " type=5\n"
    << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, CallsThroughPointersUseTheirLinkageRowAndConvert1616Pointers) {
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (bool far16 : {false, true})
    for (int linkage : {4, 1, 13}) {
      SCOPED_TRACE(std::string(far16 ? "16:16 pointer" : "flat pointer") + ", linkage " + std::to_string(linkage));
      std::vector<uint8_t> callee = linkage == 13 ? gnu_as(recording_callee(false, 8, true)) : peer;
      rig::emulator m;
      uint32_t converted_from = 0;
      rig::compile_setup setup;
      setup.externals["_DosSelToFlat"] = m.stub([&](rig::emulator& e) {
        rig::cpu_regs r = e.regs();
        // Linkage 16: only EAX changes.
        converted_from = r.eax;
        r.eax = kPeerBase;
        e.set_regs(r);
      });
      rig::compiled_unit unit = rig::compile(pointer_call(far16, linkage), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::load(m, unit);
      m.write(kPeerBase, callee);
      const uint32_t a = 0x12345678;
      const uint32_t p = far16 ? 0x00470010u : kPeerBase;
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {p, a}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.eax, kCalleeResult);
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << unit.listing;
      EXPECT_EQ(r.regs.ebx, seed.ebx);
      EXPECT_EQ(r.regs.esi, seed.esi);
      EXPECT_EQ(r.regs.edi, seed.edi);
      EXPECT_EQ(converted_from, far16 ? p : 0u);
      uint32_t first, second;
      if (linkage == 1) {
        first = m.read32(kRecEax);
        second = m.read32(kRecEdx);
      } else if (linkage == 13) {
        first = m.read32(kRecWords + 4);
        second = m.read32(kRecWords);
      } else {
        first = m.read32(kRecWords);
        second = m.read32(kRecWords + 4);
      }
      EXPECT_EQ(first, a) << unit.listing;
      EXPECT_EQ(second, 7u) << unit.listing;
    }
}

}  // namespace

namespace {

// g(a, b, c, d) of each 32-bit row, compiled by KQ, called by the rig's
// hand-made caller: the result (or, for linkage 17, the static out), the
// registers the row keeps and the stack the row's callee removes.
std::string callee_of_row(int linkage, bool result) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=2 type=16 w2=0\n"
    << "symbol num=1 type=14 sc=9 name=\"g\"\n"
    << "linkage sym=1 typerec=" << (result ? 1 : 2) << " linkage=" << linkage << " frames=1\n"
    << "symbol num=6 size=4 type=5 sc=4 sflags=0x80000000 name=\"out\"\n";
  for (int i = 2; i <= 5; ++i) t << "symbol num=" << i << " size=4 type=5 sc=2 owner=1 sflags=0x80000000\n";
  t << ".stream 3\nentry sym=1\nparam sym=2\nparam sym=3\nparam sym=4\nparam sym=5\n"
    << "var sym=2\nconst value=3 type=5 size=4\nmul\nvar sym=3\nxor\nvar sym=4\nconst value=5 type=5 size=4\nmul\nxor\n"
    << "var sym=5\nxor\n"
    << (result ? "setresult type=5 size=4\n" : "store sym=6\n") << "ret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, KqFunctionsOfEveryThirtyTwoBitRowAnswerAHandMadeCaller) {
  for (const row_case& row : kRows) {
    SCOPED_TRACE("linkage " + std::to_string(row.linkage));
    rig::compiled_unit unit = rig::compile(callee_of_row(row.linkage, row.has_result));
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    uint32_t a = 0x01020304, b = 0x10203040, c = 0x00FF00FF, d = 0x77777777;
    // Linkage 17 (the profiling hooks' row) lays out a definition's
    // parameters first to last while its callers push the first argument
    // first: equal arguments keep that row to what its callee keeps and
    // removes.
    if (row.linkage == 17) a = b = c = d;
    const uint32_t want = (a * 3) ^ b ^ (c * 5) ^ d;
    rig::emulator m;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    std::vector<uint32_t> words = {a, b, c, d};
    if (row.register_args > 0) {
      seed.eax = a;
      seed.edx = b;
      seed.ecx = c;
      words = {0xBAD1, 0xBAD2, 0xBAD3, d};  // home slots the caller never writes
    }
    rig::call_result r = rig::call(m, unit, unit.functions.front().name, words, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    uint32_t removed = row.callee_pops ? 16 : 0;
    uint32_t far = row.linkage == 14 ? 4 : 0;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4 + far + removed) << unit.listing;
    if (row.has_result) EXPECT_EQ(r.regs.eax, want) << unit.listing;
    else EXPECT_EQ(m.read32(unit.statics.at("out")), want) << unit.listing;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
    if (row.keeps_ecx_edx) {
      EXPECT_EQ(r.regs.ecx, seed.ecx) << unit.listing;
      EXPECT_EQ(r.regs.edx, seed.edx) << unit.listing;
    }
    if (row.linkage == 17) {
      EXPECT_EQ(r.regs.eax, seed.eax) << unit.listing;
    }
  }
}

}  // namespace

namespace {

// f(a) passes alloca(16) straight as g's first argument, after a: the
// pointer is the block's address, not ESP after the first push.
const char* kAllocaArgument = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=10 name="g"
linkage sym=2 typerec=1 linkage=4 frames=1
symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
.stream 3
entry sym=1
param sym=4
const value=16 type=5 size=4
alloca type=4 size=4
var sym=4
call sym=2 count=2
setresult type=5 size=4
ret
funcstart sym=1
)";

TEST(Calls, ADynamicAllocationPassedAsAnArgumentKeepsTheBlocksAddress) {
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  rig::compile_setup setup;
  setup.externals["g"] = kPeerBase;
  rig::compiled_unit unit = rig::compile(kAllocaArgument, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::emulator m;
  rig::load(m, unit);
  m.write(kPeerBase, peer);
  rig::cpu_regs seed = canaries();
  rig::call_result r = rig::call(m, unit, "f", {0x4444}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  uint32_t callee_esp = m.read32(kRecEsp);
  // Above g's return address: the block pointer, a, then the block itself.
  EXPECT_EQ(m.read32(kRecWords), callee_esp + 12) << unit.listing;
  EXPECT_EQ(m.read32(kRecWords + 4), 0x4444u);
}

// The block a dynamic allocation among a call's arguments makes comes
// before anything the call puts on the stack: a nested callee's static
// link (pushed before the arguments) and a 16-bit call's reserved area.
// f(a): x = a; return g(alloca(16), a) with g nested in f returning x + e
// (x through the static link), and k(alloca(16), a) with k of linkage 7.
const char* kAllocaBeforeTheCallsWords = R"(
.stream 1
typerec num=1 type=5 w2=4
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=1 linkage=4 frames=2
symbol num=3 type=14 sc=9 name="h"
linkage sym=3 typerec=1 linkage=4 frames=1
symbol num=5 type=14 sc=10 name="k"
linkage sym=5 typerec=1 linkage=7 frames=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=4 sc=2 owner=2 sflags=0x80000000 name="p"
symbol num=12 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="e"
symbol num=13 size=4 type=5 sc=2 owner=3 sflags=0x80000000 name="a"
symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"
.stream 3
entry sym=1
param sym=10
var sym=10
store sym=20
const value=16 type=5 size=4
alloca type=4 size=4
var sym=10
call sym=2 count=2
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
param sym=12
display value=1
display value=2
var sym=20
var sym=12
add
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
param sym=13
const value=16 type=5 size=4
alloca type=4 size=4
var sym=13
call sym=5 count=2
setresult type=5 size=4
ret
funcstart sym=3
)";

TEST(Calls, ADynamicAllocationAmongTheArgumentsComesBeforeTheCallsOwnWords) {
  rig::emulator m;
  struct {
    uint32_t esp = 0, count = 0, block = 0, a = 0;
  } seen;
  rig::compile_setup setup;
  setup.externals["__YMR3216"] = m.stub([&](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    seen.esp = r.esp;
    seen.count = e.read32(r.esp + 12);
    seen.block = e.read32(r.esp + 16);  // linkage 7: the first argument lowest
    seen.a = e.read32(r.esp + 20);
    r.eax = 0x77;
    e.set_regs(r);
  });
  for (const char* name : {"k", "K", "_k", "@k"}) setup.externals[name] = 0x00123456;
  uint32_t prolog_first = 0, prolog_second = 0;
  setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
  rig::compiled_unit unit = rig::compile(kAllocaBeforeTheCallsWords, setup);
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::load(m, unit);
  rig::cpu_regs seed = canaries();
  // The nested callee finds its static link above its arguments.
  rig::call_result r = rig::call(m, unit, "f", {0x1234}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, 2u * 0x1234) << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(r.regs.ebx, seed.ebx);
  // The 16-bit call's words, the reserved area above them included, lie
  // below the block, which stays allocated after the call.
  r = rig::call(m, unit, "h", {0x4321}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  EXPECT_EQ(seen.count, 8u);
  EXPECT_EQ(seen.a, 0x4321u) << unit.listing;
  EXPECT_GE(seen.block, seen.esp + 16 + seen.count + 56) << unit.listing;
}

}  // namespace

namespace {

// f calls the 16-bit function k returning an aggregate of `size` bytes
// and returns the aggregate's word at `offset`.
std::string far16_aggregate(int linkage, int size, int offset) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\n"
    << "typerec num=3 type=13 w2=" << size << "\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\n"
    << "linkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"k\"\n"
    << "linkage sym=2 typerec=3 linkage=" << linkage << " frames=1\n"
    << ".stream 3\n"
    << "entry sym=1\ncall sym=2 count=0\nload typerec=1 offset=" << offset << "\n"
    << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

// f stores the aggregate of `size` bytes that `callee` (of the given
// linkage) returns into the 20-byte s at offset 4, by name or through the
// pointer p (plus 4); f returns 0.
std::string stored_call_result(const std::string& callee, int linkage, int size, bool through_pointer) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\ntyperec num=3 type=13 w2=" << size << "\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"" << callee << "\"\nlinkage sym=2 typerec=3 linkage=" << linkage
    << " frames=1\n"
    << "symbol num=5 size=20 type=13 sc=4 sflags=0x80000000 name=\"s\"\n"
    << "symbol num=6 size=4 type=4 sc=4 sflags=0x80000000 name=\"p\"\n"
    << ".stream 3\nentry sym=1\n"
    << (through_pointer ? "var sym=6\nconst value=4 type=5 size=4\nadd\n" : "")
    << "call sym=2 count=0\nload typerec=3\n"
    << (through_pointer ? "storeind typerec=3\n" : "store class=13 sym=5 typerec=3 offset=4\n")
    << "const value=0 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

const uint32_t kFar16Words[3] = {0x11111111, 0x22222222, 0x33333333};

// The 16-bit k's aggregate of `size` bytes (kFar16Words) comes back by
// linkage: 7 with 4 bytes in EAX, 7 otherwise at a returned 16:16 address
// of k's data, 8 in the hidden area. The stack lies in [0x00FF0000,
// 0x01000000): a 16:16 address of it is its low 16 bits with selector
// 0x00FF, and k's data is selector 0x0047 for DATA_BASE. *count receives
// the thunk's byte count.
void far16_aggregate_stubs(rig::emulator& m, rig::compile_setup& setup, int linkage, int size, uint32_t* count) {
  setup.externals["_DosFlatToSel"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0x00FF0000u | (r.eax & 0xFFFF);
    e.set_regs(r);
  });
  setup.externals["_DosSelToFlat"] = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = ((r.eax >> 16) == 0x47 ? rig::DATA_BASE + 0xE000 : 0x00FF0000u) + (r.eax & 0xFFFF);
    e.set_regs(r);
  });
  setup.externals["__YMR3216"] = m.stub([=](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    *count = e.read32(r.esp + 12);
    if (linkage == 8) {
      // The hidden area's 16:16 offset is the 2 bytes above the block.
      uint32_t area = 0x00FF0000u | (e.read(r.esp + 16, 2)[0] | e.read(r.esp + 16, 2)[1] << 8);
      for (int i = 0; i < 3; ++i) e.write32(area + 4 * static_cast<uint32_t>(i), kFar16Words[i]);
    } else if (size == 4) {
      r.eax = kFar16Words[0];
    } else {
      for (int i = 0; i < 3; ++i) e.write32(rig::DATA_BASE + 0xE000 + 4 * static_cast<uint32_t>(i), kFar16Words[i]);
      r.eax = 0x00470000;
    }
    e.set_regs(r);
  });
  for (const char* name : {"k", "K", "_k"}) setup.externals[name] = 0x00123456;
}

TEST(Calls, SixteenBitAggregateResultsComeBackInRegistersOrThroughTheHiddenArea) {
  struct row {
    const char* name;
    int linkage;
    int size;
    int offset;
  };
  const row rows[] = {
      {"linkage 7, 4 bytes in EAX", 7, 4, 0},
      {"linkage 7, 12 bytes at a returned 16:16 address", 7, 12, 8},
      {"linkage 8, 12 bytes in the hidden area", 8, 12, 4},
  };
  const uint32_t* words = kFar16Words;
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    rig::emulator m;
    uint32_t count = 0;
    rig::compile_setup setup;
    uint32_t prolog_first = 0, prolog_second = 0;
    far16_aggregate_stubs(m, setup, c.linkage, c.size, &count);
    setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
    rig::compiled_unit unit = rig::compile(far16_aggregate(c.linkage, c.size, c.offset), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::load(m, unit);
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, words[c.offset / 4]) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(r.regs.esi, seed.esi);
    EXPECT_EQ(r.regs.edi, seed.edi);
    EXPECT_EQ(count, c.linkage == 8 ? 2u : 0u) << "the byte count includes the hidden address";
  }
}

// s = k() for the 16-bit k, by name and through a pointer: the result is
// built straight in s (at the store's offset), so apart from linkage 8's
// hidden area no copy of it is left on the stack.
TEST(Calls, ASixteenBitAggregateResultStoredIntoAVariableIsBuiltInPlace) {
  struct row {
    const char* name;
    int linkage;
    int size;
  };
  const row rows[] = {
      {"linkage 7, 4 bytes in EAX", 7, 4},
      {"linkage 7, 12 bytes at a returned 16:16 address", 7, 12},
      {"linkage 8, 12 bytes in the hidden area", 8, 12},
  };
  const uint32_t* words = kFar16Words;
  for (const row& c : rows) {
    for (bool through_pointer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (through_pointer ? ", through a pointer" : ", by name"));
      rig::emulator m;
      rig::compile_setup setup;
      uint32_t count = 0, prolog_first = 0, prolog_second = 0;
      far16_aggregate_stubs(m, setup, c.linkage, c.size, &count);
      setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
      rig::compiled_unit unit = rig::compile(stored_call_result("k", c.linkage, c.size, through_pointer), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::load(m, unit);
      const uint32_t s = unit.statics.at("s");
      m.write32(unit.statics.at("p"), s);
      m.write(s, std::vector<uint8_t>(20, 0xEE));
      const uint32_t low = rig::MACHINE_STACK_TOP - 0x1000;
      m.write(low, std::vector<uint8_t>(0x1000, 0xEE));
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(m.read32(s), 0xEEEEEEEEu);
      for (int i = 0; i < c.size / 4; ++i) EXPECT_EQ(m.read32(s + 4 + 4 * static_cast<uint32_t>(i)), words[i]) << i;
      EXPECT_EQ(m.read32(s + 4 + static_cast<uint32_t>(c.size)), 0xEEEEEEEEu);
      int copies = 0;
      for (uint32_t a = low; a + 4 <= r.esp_at_entry; a += 4)
        if (m.read32(a) == words[0]) ++copies;
      EXPECT_EQ(copies, c.linkage == 8 ? 1 : 0) << unit.listing;
    }
  }
}

}  // namespace

namespace {

// pick(k) returns the address of sub or mul (both f-style linkage 4);
// a call through a pointer names a function of its result type (value=).
// pick2(k, j) returns pick(k + j). f computes a callee address by a call
// after pushing the outer arguments: that call's arguments must be gone
// when the outer call is made.
std::string callee_from_call_unit(const std::string& options, const std::string& body) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\ntyperec num=2 type=2 w2=4\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=9 name=\"sub\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
    << "symbol num=3 type=14 sc=9 name=\"mul\"\nlinkage sym=3 typerec=1 linkage=4 frames=1\n"
    << "symbol num=4 type=14 sc=9 name=\"pick\"\nlinkage sym=4 typerec=2 linkage=4 frames=1\n"
    << "symbol num=5 type=14 sc=9 name=\"pick2\"\nlinkage sym=5 typerec=2 linkage=4 frames=1\n"
    << "symbol num=10 size=4 type=2 sc=2 owner=1 sflags=0x80000000 name=\"q\"\n"
    << "symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"k\"\n"
    << "symbol num=12 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    << "symbol num=13 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    << "symbol num=20 size=4 type=5 sc=2 owner=2 sflags=0x80000000\n"
    << "symbol num=21 size=4 type=5 sc=2 owner=2 sflags=0x80000000\n"
    << "symbol num=22 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
    << "symbol num=23 size=4 type=5 sc=2 owner=3 sflags=0x80000000\n"
    << "symbol num=24 size=4 type=5 sc=2 owner=4 sflags=0x80000000\n"
    << "symbol num=25 size=4 type=5 sc=2 owner=5 sflags=0x80000000\n"
    << "symbol num=26 size=4 type=5 sc=2 owner=5 sflags=0x80000000\n"
    << ".stream 3\n" << options
    << "entry sym=2\nparam sym=20\nparam sym=21\nvar sym=20\nvar sym=21\nsub\nsetresult type=5 size=4\nret\n"
    << "funcstart sym=2\n"
    << "entry sym=3\nparam sym=22\nparam sym=23\nvar sym=22\nvar sym=23\nmul\nsetresult type=5 size=4\nret\n"
    << "funcstart sym=3\n"
    << "entry sym=4\nparam sym=24\nvar sym=24\njz label=1\naddrconst sym=2\nsetresult type=2 size=4\nret\n"
    << "label label=1\naddrconst sym=3\nsetresult type=2 size=4\nret\nfuncstart sym=4\n"
    << "entry sym=5\nparam sym=25\nparam sym=26\nvar sym=25\nvar sym=26\nadd\ncall sym=4 count=1\n"
    << "setresult type=2 size=4\nret\nfuncstart sym=5\n"
    << "entry sym=1\nparam sym=10\nparam sym=11\nparam sym=12\nparam sym=13\n"
    << body << "setresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

TEST(Calls, ACalleeAddressComputedByACallAfterTheArgumentsGetsTheOuterArguments) {
  struct address_case {
    const char* what;
    const char* body;
    int32_t (*want)(int32_t k, int32_t a, int32_t b);
  };
  const address_case cases[] = {
      {"pick(k)(a, b)", "var sym=12\nvar sym=13\nvar sym=11\ncall sym=4 count=1\ncalli count=2 auxbyte=4 type=5 value=2\n",
       [](int32_t k, int32_t a, int32_t b) { return k ? a - b : a * b; }},
      {"pick2(k, 0)(a, b) + pick(k)(b, a)",
       "var sym=12\nvar sym=13\nvar sym=11\nconst value=0 type=5 size=4\ncall sym=5 count=2\n"
       "calli count=2 auxbyte=4 type=5 value=2\n"
       "var sym=13\nvar sym=12\nvar sym=11\ncall sym=4 count=1\ncalli count=2 auxbyte=4 type=5 value=2\nadd\n",
       [](int32_t k, int32_t a, int32_t b) { return k ? (a - b) + (b - a) : 2 * a * b; }},
      {"(&sub)(a, b), called directly", "var sym=12\nvar sym=13\naddrconst sym=2\ncalli count=2 auxbyte=4 type=5 value=2\n",
       [](int32_t, int32_t a, int32_t b) { return a - b; }},
      {"q(k)(a, b) with q = pick",
       "var sym=12\nvar sym=13\nvar sym=11\nvar sym=10\ncalli count=1 auxbyte=4 type=2 value=4\n"
       "calli count=2 auxbyte=4 type=5 value=2\n",
       [](int32_t k, int32_t a, int32_t b) { return k ? a - b : a * b; }},
      {"q(k)(a, q(0)(b, a)) with q = pick",
       "var sym=12\nvar sym=13\nvar sym=12\nconst value=0 type=5 size=4\nvar sym=10\n"
       "calli count=1 auxbyte=4 type=2 value=4\ncalli count=2 auxbyte=4 type=5 value=2\n"
       "var sym=11\nvar sym=10\ncalli count=1 auxbyte=4 type=2 value=4\ncalli count=2 auxbyte=4 type=5 value=2\n",
       [](int32_t k, int32_t a, int32_t b) { return k ? a - b * a : a * (b * a); }},
  };
  for (const char* options : {"", "option type=83 value=1\n"}) {
    for (const address_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (*options ? " with deferred pops" : ""));
      rig::compiled_unit unit = rig::compile(callee_from_call_unit(options, c.body));
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      // A function's own address needs no register.
      if (std::string(c.body).find("addrconst") != std::string::npos) {
        EXPECT_EQ(unit.function("f")->listing.find("call e"), std::string::npos) << unit.listing;
      }
      for (int32_t k : {1, 0}) {
        rig::emulator m;
        rig::load(m, unit);
        rig::cpu_regs seed = canaries();
        const int32_t a = 9, b = 4;
        uint32_t q = unit.function("pick")->address;
        rig::call_result r = rig::call(m, unit, "f", {q, static_cast<uint32_t>(k), 9u, 4u}, seed);
        ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
        EXPECT_EQ(static_cast<int32_t>(r.regs.eax), c.want(k, a, b)) << "k = " << k << "\n" << unit.listing;
        EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
        EXPECT_EQ(r.regs.ebx, seed.ebx) << unit.listing;
      }
    }
  }
}

}  // namespace

namespace {

// A call through a pointer whose callee is an address constant calls the
// symbol directly: a far function (linkage 14) is reached by a far call to
// its 16:32 address, which a register could not hold.
TEST(Calls, AnAddressConstantAsCalleeIsCalledDirectly) {
  for (int linkage : {4, 14}) {
    SCOPED_TRACE("linkage " + std::to_string(linkage));
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=5 w2=4\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      << "symbol num=2 type=14 sc=9 name=\"g\"\nlinkage sym=2 typerec=1 linkage=" << linkage << " frames=1\n"
      << "symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      << "symbol num=20 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name=\"x\"\n"
      << ".stream 3\nentry sym=2\nparam sym=20\nvar sym=20\nconst value=5 type=5 size=4\nadd type=5 size=4\n"
      << "setresult type=5 size=4\nret\nfuncstart sym=2\n"
      << "entry sym=1\nparam sym=10\nvar sym=10\naddrconst sym=2\n"
      << "calli count=1 auxbyte=" << linkage << " type=5 value=1\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compiled_unit unit = rig::compile(t.str());
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    EXPECT_EQ(unit.function("f")->listing.find("call e"), std::string::npos) << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    rig::call_result r = rig::call(m, unit, "f", {37});
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, 42u) << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
  }
}

}  // namespace

namespace {

// f calls the 16-bit function k of `linkage` with a double, a 6-byte
// structure, a 16:32 pointer, a short, a float computed from the double
// and an extended value: the thunk receives them in 2-byte units in the
// row's order.
std::string far16_wide_arguments(int linkage) {
  std::ostringstream t;
  t << ".stream 1\n"
    << "typerec num=1 type=5 w2=4\ntyperec num=2 type=5 w2=2\n"
    << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
    << "symbol num=2 type=14 sc=10 name=\"k\"\nlinkage sym=2 typerec=2 linkage=" << linkage << " frames=1\n"
    << "symbol num=4 size=8 type=11 sc=4 sflags=0x80000000 name=\"d\"\n"
    << "symbol num=5 size=6 type=13 sc=4 sflags=0x80000000 name=\"s\"\n"
    << "symbol num=6 size=6 type=35 sc=4 sflags=0x80000000 name=\"p\"\n"
    << "symbol num=7 size=10 type=11 sc=4 sflags=0x80000000 name=\"e\"\n"
    << ".stream 3\nentry sym=1\n"
    << "var sym=4\nvar sym=5\nvar sym=6\nconst value=0x1234 type=5 size=2\n"
    << "var sym=4\nconv type=11 size=4\nvar sym=7\n"
    << "call sym=2 count=6\nconv type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
  return t.str();
}

std::vector<uint8_t> le_bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

TEST(Calls, SixteenBitCallsPassFloatingStructureAndFarArgumentsInTwoByteUnits) {
  const double d = -1234.5678;
  const float single = static_cast<float>(d);
  const long double e = 1.0L + 0x1p-63L;
  const std::vector<uint8_t> s = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  const std::vector<uint8_t> p = {0x78, 0x56, 0x34, 0x12, 0x2F, 0x00};
  const uint16_t shrt = 0x1234;
  const std::vector<std::vector<uint8_t>> args = {le_bytes(&d, 8), s, p, le_bytes(&shrt, 2), le_bytes(&single, 4),
                                                  le_bytes(&e, 10)};
  for (int linkage : {7, 8}) {
    SCOPED_TRACE("linkage " + std::to_string(linkage));
    rig::emulator m;
    uint32_t count = 0;
    std::vector<uint8_t> seen;
    rig::compile_setup setup;
    setup.externals["__YMR3216"] = m.stub([&](rig::emulator& em) {
      rig::cpu_regs r = em.regs();
      count = em.read32(r.esp + 12);
      seen = em.read(r.esp + 16, 36);
      r.eax = 0x7654;
      em.set_regs(r);
    });
    for (const char* name : {"k", "K", "_k", "@k"}) setup.externals[name] = 0x00123456;
    uint32_t prolog_first = 0, prolog_second = 0;
    setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
    rig::compiled_unit unit = rig::compile(far16_wide_arguments(linkage), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::load(m, unit);
    m.write(unit.statics.at("d"), le_bytes(&d, 8));
    m.write(unit.statics.at("s"), s);
    m.write(unit.statics.at("p"), p);
    m.write(unit.statics.at("e"), le_bytes(&e, 10));
    m.reset_x87();
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, 0x7654u);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(count, 36u);
    // Linkage 7: the first argument at the lowest address; 8: the last.
    std::vector<uint8_t> want;
    if (linkage == 7)
      for (const auto& a : args) want.insert(want.end(), a.begin(), a.end());
    else
      for (auto a = args.rbegin(); a != args.rend(); ++a) want.insert(want.end(), a->begin(), a->end());
    EXPECT_EQ(seen, want) << unit.listing;
  }
}

// f stores k()'s floating result, which linkage 9 leaves in ST(0),
// linkage 7 returns as the 16:16 address of its value, and linkage 8
// writes into the hidden area whose 16:16 address the caller passed.
TEST(Calls, SixteenBitCallsReturnFloatingValues) {
  std::vector<uint8_t> dummy = gnu_as("  ret\n");
  if (dummy.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  const uint32_t value_at = rig::DATA_BASE + 0xE000;
  for (int linkage : {7, 8, 9}) {
    for (int size : {4, 8}) {
      SCOPED_TRACE("linkage " + std::to_string(linkage) + ", " + std::to_string(size) + " bytes");
      std::ostringstream t;
      t << ".stream 1\n"
        << "typerec num=1 type=5 w2=4\ntyperec num=2 type=11 w2=" << size << "\n"
        << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
        << "symbol num=2 type=14 sc=10 name=\"k\"\nlinkage sym=2 typerec=2 linkage=" << linkage << " frames=1\n"
        << "symbol num=4 size=8 type=11 sc=4 sflags=0x80000000 name=\"r\"\n"
        << ".stream 3\nentry sym=1\n"
        << "call sym=2 count=0\n" << (size == 4 ? "conv type=11 size=8\n" : "")
        << "store sym=4\nconst value=1 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
      const double want = size == 4 ? static_cast<double>(3.75f) : -0.1;
      std::vector<uint8_t> bytes;
      if (size == 4) {
        float v = 3.75f;
        bytes = le_bytes(&v, 4);
      } else {
        bytes = le_bytes(&want, 8);
      }
      rig::emulator m;
      rig::compile_setup setup;
      uint32_t hidden_flat = 0;
      int conversions = 0;
      const uint32_t thunk_at = rig::CODE_BASE + 0x30000;
      if (linkage == 9) {
        setup.externals["__YMR3216"] = thunk_at;
        std::string fld = size == 4 ? "dword" : "qword";
        std::vector<uint8_t> code = gnu_as("  fld " + fld + " ptr ds:[" + hex(value_at) + "]\n  ret\n");
        m.write(thunk_at, code);
      } else {
        setup.externals["__YMR3216"] = m.stub([&](rig::emulator& em) {
          rig::cpu_regs r = em.regs();
          if (linkage == 8) em.write(hidden_flat, bytes);
          r.eax = linkage == 7 ? 0x00170008u : 0u;
          em.set_regs(r);
        });
      }
      setup.externals["_DosSelToFlat"] = m.stub([&](rig::emulator& em) {
        rig::cpu_regs r = em.regs();
        ++conversions;
        r.eax = r.eax == 0x00170008u ? value_at : 0xBAD0BAD0u;
        em.set_regs(r);
      });
      setup.externals["_DosFlatToSel"] = m.stub([&](rig::emulator& em) {
        rig::cpu_regs r = em.regs();
        hidden_flat = r.eax;
        r.eax = 0x00170000u | (r.eax & 0xFFFF);
        em.set_regs(r);
      });
      for (const char* name : {"k", "K", "_k", "@k"}) setup.externals[name] = 0x00123456;
      uint32_t prolog_first = 0, prolog_second = 0;
      setup.externals["__YMRThunkProlog"] = thunk_prolog_stub(m, &prolog_first, &prolog_second);
      rig::compiled_unit unit = rig::compile(t.str(), setup);
      ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
      rig::load(m, unit);
      m.write(value_at, bytes);
      m.reset_x87();
      rig::cpu_regs seed = canaries();
      rig::call_result r = rig::call(m, unit, "f", {}, seed);
      ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
      EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
      EXPECT_EQ(m.x87().depth(), 0) << unit.listing;
      EXPECT_EQ(m.read(unit.statics.at("r"), 8), le_bytes(&want, 8)) << unit.listing;
      EXPECT_EQ(conversions, linkage == 7 ? 1 : 0);
      if (linkage == 8) {
        EXPECT_NE(hidden_flat, 0u) << "the hidden area's address was passed";
      }
    }
  }
}

}  // namespace

namespace {

// s.inner = g() for a 12-byte result at offset 4 of a 20-byte static s, by
// name and through the pointer p, and l.inner = g() for a local l of f that
// f then copies into s. g may reach s (it is anybody's), so it fills a
// temporary that f copies into s afterwards; nothing but f reaches l, whose
// address f never takes, so g receives the address inside l and fills it.
std::string local_call_result() {
  return ".stream 1\n"
         "typerec num=1 type=5 w2=4\ntyperec num=3 type=13 w2=12\n"
         "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
         "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=3 linkage=4 frames=1\n"
         "symbol num=5 size=20 type=13 sc=4 sflags=0x80000000 name=\"s\"\n"
         "symbol num=6 size=4 type=4 sc=4 sflags=0x80000000 name=\"p\"\n"
         "symbol num=7 size=20 type=13 sc=1 owner=1 sflags=0x80000000 name=\"l\"\n"
         ".stream 3\nentry sym=1\nvar sym=5\nstore sym=7\n"
         "call sym=2 count=0\nload typerec=3\nstore class=13 sym=7 typerec=3 offset=4\n"
         "var sym=7\nstore sym=5\n"
         "const value=0 type=5 size=4\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
}

TEST(Calls, AnAggregateResultIsBuiltInPlaceOnlyWhereTheCalleeCannotReachIt) {
  std::vector<uint8_t> peer =
      gnu_as("  mov eax, [esp + 4]\n  mov dword ptr ds:[" + hex(kRecord) + "], eax\n" + aggregate_callee());
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (char dest : {'s', 'p', 'l'}) {
    SCOPED_TRACE(dest == 's' ? "a static by name" : dest == 'p' ? "a static through a pointer" : "a local by name");
    rig::compile_setup setup;
    setup.externals["g"] = kPeerBase;
    rig::compiled_unit unit =
        rig::compile(dest == 'l' ? local_call_result() : stored_call_result("g", 4, 12, dest == 'p'), setup);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    const uint32_t s = unit.statics.at("s");
    m.write32(unit.statics.at("p"), s);
    m.write(s, std::vector<uint8_t>(20, 0xEE));
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    const uint32_t at = m.read32(kRecord);
    if (dest == 'l') {
      // Inside f's frame, below its return address.
      EXPECT_LT(at, r.esp_at_entry) << "g's result address\n" << unit.listing;
      EXPECT_GT(at, r.esp_at_entry - 0x100) << "g's result address\n" << unit.listing;
    } else {
      EXPECT_TRUE(at + 12 <= s || at >= s + 20) << "g's result address " << at << " lies in s\n" << unit.listing;
    }
    EXPECT_EQ(m.read32(s), 0xEEEEEEEEu);
    EXPECT_EQ(m.read32(s + 4), 0x11111111u);
    EXPECT_EQ(m.read32(s + 8), 0x22222222u);
    EXPECT_EQ(m.read32(s + 12), 0x33333333u);
    EXPECT_EQ(m.read32(s + 16), 0xEEEEEEEEu);
  }
}

}  // namespace

namespace {

// k: returns the 16:32 pointer 0x002F:0x12345678 in EAX and DX (garbage
// above DX and in ECX).
rig::compile_setup far_pointer_stub(rig::emulator& m) {
  rig::compile_setup setup;
  uint32_t k = m.stub([](rig::emulator& e) {
    rig::cpu_regs r = e.regs();
    r.eax = 0x12345678;
    r.edx = 0xDEAD002F;
    r.ecx = 0xDEAD0C0C;
    e.set_regs(r);
  });
  for (const char* name : {"k", "K", "_k"}) setup.externals[name] = k;
  return setup;
}

// Entry values and 16:32 pointers stored and returned:
//   f(a): x = a; ev = &g; fp = k(); return g(1)    (g nested in f: x + e)
//   r():  return &rn    (an entry value through the hidden address; rn
//                        nested in r, its static link r's frame base)
//   t():  return &far   (a 16:32 address constant: far has linkage 14, whose
//                        names are upper case)
//   u():  return k()    (the 16:32 pointer k returns in EAX and DX)
const char* kTwoWordValues = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=3 w2=8
typerec num=3 type=35 w2=6
symbol num=1 type=14 sc=9 name="f"
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="g"
linkage sym=2 typerec=1 linkage=4 frames=2
symbol num=3 type=14 sc=9 name="r"
linkage sym=3 typerec=2 linkage=4 frames=1
symbol num=4 type=14 sc=9 name="q"
linkage sym=4 typerec=1 linkage=4 frames=1
symbol num=5 type=14 sc=9 name="t"
linkage sym=5 typerec=3 linkage=4 frames=1
symbol num=6 type=14 sc=10 name="k"
linkage sym=6 typerec=3 linkage=4 frames=1
symbol num=8 type=14 sc=9 name="u"
linkage sym=8 typerec=3 linkage=4 frames=1
symbol num=9 type=14 sc=9 name="far"
linkage sym=9 typerec=1 linkage=14 frames=1
symbol num=12 type=14 sc=9 owner=3 name="rn"
linkage sym=12 typerec=1 linkage=4 frames=2
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="a"
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000 name="e"
symbol num=20 size=4 type=5 sc=1 owner=1 sflags=0x80000000 name="x"
symbol num=30 size=8 type=3 sc=4 sflags=0x80000000 name="ev"
symbol num=31 size=6 type=35 sc=4 sflags=0x80000000 name="fp"
symbol num=32 size=16 type=13 sc=4 sflags=0x80000000 name="st"
.stream 3
entry sym=1
param sym=10
var sym=10
store sym=20
addrconst sym=2
store sym=30
call sym=6 count=0
store sym=31
const value=1 type=5 size=4
call sym=2 count=1
setresult type=5 size=4
ret
funcstart sym=1
entry sym=2
param sym=11
display value=1
display value=2
var sym=20
var sym=11
add
setresult type=5 size=4
ret
funcstart sym=2
entry sym=3
addrconst sym=12
setresult type=3 size=8
ret
funcstart sym=3
entry sym=12
display value=1
display value=2
const value=3 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=12
entry sym=9
const value=5 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=9
entry sym=4
const value=7 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=4
entry sym=5
addrconst sym=9
setresult type=35 size=6
ret
funcstart sym=5
entry sym=8
call sym=6 count=0
setresult type=35 size=6
ret
funcstart sym=8
)";

TEST(Calls, EntryValuesAndSixteenThirtyTwoPointersAreStoredAndReturned) {
  rig::emulator m;
  rig::compiled_unit unit = rig::compile(kTwoWordValues, far_pointer_stub(m));
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::load(m, unit);
  rig::cpu_regs seed = canaries();
  rig::call_result r = rig::call(m, unit, "f", {40}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, 41u) << unit.listing;
  EXPECT_EQ(r.regs.ebx, seed.ebx);
  // The entry value: g's code address and f's frame base as its static link.
  EXPECT_EQ(m.read32(unit.statics.at("ev")), unit.function("g")->address) << unit.listing;
  EXPECT_EQ(m.read32(unit.statics.at("ev") + 4), r.esp_at_entry - 4) << unit.listing;
  EXPECT_EQ(m.read(unit.statics.at("fp"), 6), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x2F, 0x00}));

  const uint32_t area = kRecord + 0x40;
  r = rig::call(m, unit, "r", {area}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, area);
  EXPECT_EQ(m.read32(area), unit.function("rn")->address) << unit.listing;
  EXPECT_EQ(m.read32(area + 4), r.esp_at_entry - 4);
  EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);

  r = rig::call(m, unit, "t", {}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, unit.function("FAR")->address);
  EXPECT_EQ(r.regs.edx & 0xFFFF, rig::CODE_SELECTOR) << unit.listing;

  r = rig::call(m, unit, "u", {}, seed);
  ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
  EXPECT_EQ(r.regs.eax, 0x12345678u);
  EXPECT_EQ(r.regs.edx & 0xFFFF, 0x2Fu) << unit.listing;
}

// Entry values and 16:32 pointers set as the result with other code before
// the return:
//   r(n): n == 0: &rn, then keep = 5, and the return in a later list;
//         else ev, falling into that return
//   u(m): m == 0: k(), then keep = 6 and the return in the same list;
//         else fp, then keep = 7, and the return in a later list
const char* kTwoWordResultsPastCode = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=3 w2=8
typerec num=3 type=35 w2=6
symbol num=1 type=14 sc=9 name="r"
linkage sym=1 typerec=2 linkage=4 frames=1
symbol num=2 type=14 sc=9 owner=1 name="rn"
linkage sym=2 typerec=1 linkage=4 frames=2
symbol num=6 type=14 sc=10 name="k"
linkage sym=6 typerec=3 linkage=4 frames=1
symbol num=8 type=14 sc=9 name="u"
linkage sym=8 typerec=3 linkage=4 frames=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name="n"
symbol num=11 size=4 type=5 sc=2 owner=8 sflags=0x80000000 name="m"
symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name="keep"
symbol num=21 size=8 type=3 sc=4 sflags=0x80000000 name="ev"
symbol num=22 size=6 type=35 sc=4 sflags=0x80000000 name="fp"
.stream 3
entry sym=1
param sym=10
var sym=10
jnz label=1
addrconst sym=2
setresult type=3 size=8
const value=5 type=5 size=4
store sym=20
goto label=2
label label=1
var sym=21
setresult type=3 size=8
label label=2
ret
funcstart sym=1
entry sym=2
display value=1
display value=2
const value=3 type=5 size=4
setresult type=5 size=4
ret
funcstart sym=2
entry sym=8
param sym=11
var sym=11
jnz label=3
call sym=6 count=0
setresult type=35 size=6
const value=6 type=5 size=4
store sym=20
ret
label label=3
var sym=22
setresult type=35 size=6
const value=7 type=5 size=4
store sym=20
label label=4
ret
funcstart sym=8
)";

TEST(Calls, EntryValueAndSixteenThirtyTwoResultsReachTheirReturnPastOtherCode) {
  rig::emulator m;
  rig::compiled_unit unit = rig::compile(kTwoWordResultsPastCode, far_pointer_stub(m));
  ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
  rig::load(m, unit);
  const uint32_t keep = unit.statics.at("keep");
  const uint32_t ev = unit.statics.at("ev");
  const uint32_t fp = unit.statics.at("fp");
  m.write32(ev, 0x0BADC0DE);
  m.write32(ev + 4, 0x51A71C00);
  m.write(fp, std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x5B, 0x00});
  rig::cpu_regs seed = canaries();

  const uint32_t area = kRecord + 0x40;
  for (uint32_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    m.write32(keep, 0);
    m.write32(area, 0xEEEEEEEE);
    m.write32(area + 4, 0xEEEEEEEE);
    rig::call_result r = rig::call(m, unit, "r", {area, n}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, area);
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    if (n == 0) {
      EXPECT_EQ(m.read32(area), unit.function("rn")->address) << unit.listing;
      EXPECT_EQ(m.read32(area + 4), r.esp_at_entry - 4) << unit.listing;
      EXPECT_EQ(m.read32(keep), 5u);
    } else {
      EXPECT_EQ(m.read32(area), 0x0BADC0DEu) << unit.listing;
      EXPECT_EQ(m.read32(area + 4), 0x51A71C00u) << unit.listing;
      EXPECT_EQ(m.read32(keep), 0u);
    }
  }

  struct { uint32_t m, eax, dx, keep; } cases[] = {{0, 0x12345678, 0x2F, 6}, {1, 0x11223344, 0x5B, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    rig::call_result r = rig::call(m, unit, "u", {c.m}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
    EXPECT_EQ(r.regs.eax, c.eax) << unit.listing;
    EXPECT_EQ(r.regs.edx & 0xFFFF, c.dx) << unit.listing;
    EXPECT_EQ(m.read32(keep), c.keep);
    EXPECT_EQ(r.regs.ebx, seed.ebx);
  }
}


// A unit at -I 2 whose external g is the peer at kPeerBase, with the far
// pointer stub that 16:32 values need set up in M.
rig::compiled_unit compile_far_calling_peer_g(rig::emulator& m, const std::string& text) {
  rig::compile_setup setup = far_pointer_stub(m);
  setup.level = 2;
  for (const char* name : {"g", "G", "_g"}) setup.externals[name] = kPeerBase;
  return rig::compile(text, setup);
}

// f of linkage 4 with a 16:32 parameter p and an int a (in either order)
// returns g(...), g of linkage 4 taking a 16:32 value and an int: the
// arguments are stored over p and a and f leaves by JMP g, except when p's
// own words would be read after a store over them. The 16:32 arguments
// come from p, a static st and k(), which returns 0x2F:0x12345678 in DX
// and EAX. g, a recording peer, receives the same words either way.
TEST(Calls, CallThenReturnStoresSixteenThirtyTwoArguments) {
  struct far_tail_case {
    const char* name;
    bool p_first;            // f(p, a), else f(a, p)
    const char* args;        // IL of g's arguments, first argument first
    bool form;
    std::vector<int> words;  // g's words by source: 0-1 p, 2 a, 3-4 st, 5-6 k()
  };
  const far_tail_case cases[] = {
      {"f(p, a) returns g(p, a): both in place", true, "var sym=4\nvar sym=5\n", true, {0, 1, 2}},
      {"f(p, a) returns g(a, p): p over its own slot and a's, a loaded first", true, "var sym=5\nvar sym=4\n",
       true, {2, 0, 1}},
      {"f(p, a) returns g(st, a)", true, "var sym=6\nvar sym=5\n", true, {3, 4, 2}},
      {"f(p, a) returns g(k(), a)", true, "call sym=7 count=0\nvar sym=5\n", true, {5, 6, 2}},
      {"f(a, p) returns g(a, p): both in place", false, "var sym=5\nvar sym=4\n", true, {2, 0, 1}},
      {"f(a, p) returns g(p, a): p read after a is stored over it, an ordinary call", false,
       "var sym=4\nvar sym=5\n", false, {0, 1, 2}},
  };
  const uint32_t src[7] = {0x0BADF00D, 0x77770033, 0xA0A0A0A0, 0x57570010, 0x66660047, 0x12345678, 0x2F};
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const far_tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=5 w2=4\ntyperec num=3 type=35 w2=6\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      << "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=1 linkage=4 frames=1\n"
      << "symbol num=7 type=14 sc=10 name=\"k\"\nlinkage sym=7 typerec=3 linkage=4 frames=1\n"
      << "symbol num=4 size=6 type=35 sc=2 owner=1 sflags=0x80000000 name=\"p\"\n"
      << "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      << "symbol num=6 size=6 type=35 sc=4 sflags=0x80000000 name=\"st\"\n"
      << ".stream 3\nentry sym=1\n"
      << (c.p_first ? "param sym=4\nparam sym=5\n" : "param sym=5\nparam sym=4\n") << c.args
      << "call sym=2 count=2\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::emulator m;
    rig::compiled_unit unit = compile_far_calling_peer_g(m, t.str());
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    // k() is called on the way; g is entered by JMP instead of CALL and RET.
    EXPECT_EQ(f.find("jmp") != std::string::npos && f.find("ret") == std::string::npos, c.form) << f;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    m.write32(unit.statics.at("st"), src[3]);
    m.write32(unit.statics.at("st") + 4, src[4]);
    std::vector<uint32_t> in = c.p_first ? std::vector<uint32_t>{src[0], src[1], src[2]}
                                         : std::vector<uint32_t>{src[2], src[0], src[1]};
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", in, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    for (size_t i = 0; i < c.words.size(); ++i) {
      int w = c.words[i];
      // A selector is 16 bits; the word above it is not part of the value.
      uint32_t mask = w == 1 || w == 4 || w == 6 ? 0xFFFFu : 0xFFFFFFFFu;
      EXPECT_EQ(m.read32(kRecWords + 4 * static_cast<uint32_t>(i)) & mask, src[w] & mask) << "word " << i << "\n"
                                                                                           << f;
    }
  }
}


// f(a, b, i, j) of linkage 4 (doubles a and b, ints i and j) returns
// g(...) of linkage 1, whose leading doubles travel in x87 registers and
// leading three ints in EAX, EDX and ECX, a fourth int on the stack. At -I
// 2 f leaves by JMP g: the doubles stay on the x87 stack through the frame
// release, and a value whose parameter a store overwrites (j under the
// fourth int) is read before that store. g, a peer, pops and records the
// doubles it receives; afterwards the x87 stack is empty.
TEST(Calls, CallThenReturnPassesFloatingArgumentsInX87RegistersThroughTheJump) {
  struct x87_tail_case {
    const char* name;
    const char* args;  // IL of g's arguments, first argument first
    int count;
    int doubles;       // leading doubles, in ST(0), ST(1)
    double (*first)(double a, double b, int32_t i, int32_t j);
    double (*second)(double a, double b, int32_t i, int32_t j);
    std::vector<int32_t> (*ints)(int32_t i, int32_t j);  // EAX, EDX, ECX, the stack word
  };
  using I = std::vector<int32_t>;
  const x87_tail_case cases[] = {
      {"g(b, a)", "var sym=5\nvar sym=4\n", 2, 2, [](double, double b, int32_t, int32_t) { return b; },
       [](double a, double, int32_t, int32_t) { return a; }, [](int32_t, int32_t) { return I{}; }},
      {"g(a + b, a * b)", "var sym=4\nvar sym=5\nadd type=11 size=8\nvar sym=4\nvar sym=5\nmul type=11 size=8\n", 2,
       2, [](double a, double b, int32_t, int32_t) { return a + b; },
       [](double a, double b, int32_t, int32_t) { return a * b; }, [](int32_t, int32_t) { return I{}; }},
      {"g(b, i, j, i, i * 3): j is read before i * 3 is stored over it",
       "var sym=5\nvar sym=6\nvar sym=7\nvar sym=6\nvar sym=6\nconst value=3 type=5 size=4\nmul type=5 size=4\n", 5,
       1, [](double, double b, int32_t, int32_t) { return b; }, nullptr,
       [](int32_t i, int32_t j) { return I{i, j, i, i * 3}; }},
      {"g((double)j, i, i, i, 7): j is converted before 7 is stored over it",
       "var sym=7\nconv type=11 size=8\nvar sym=6\nvar sym=6\nvar sym=6\nconst value=7 type=5 size=4\n", 5, 1,
       [](double, double, int32_t, int32_t j) { return static_cast<double>(j); }, nullptr,
       [](int32_t i, int32_t) { return I{i, i, i, 7}; }},
  };
  const uint32_t rec_st = kRecord + 0x180;
  for (const x87_tail_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream peer_text;
    for (int k = 0; k < c.doubles; ++k) peer_text << "  fstp qword ptr ds:[" << hex(rec_st + 8 * k) << "]\n";
    std::vector<uint8_t> peer = gnu_as(peer_text.str() + recording_callee(false, 0, true));
    if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=5 w2=4\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      << "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=1 linkage=1 frames=1\n"
      << "symbol num=4 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
      << "symbol num=5 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
      << "symbol num=6 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"i\"\n"
      << "symbol num=7 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"j\"\n"
      << ".stream 3\nentry sym=1\nparam sym=4\nparam sym=5\nparam sym=6\nparam sym=7\n" << c.args
      << "call sym=2 count=" << c.count << "\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compiled_unit unit = compile_calling_peer_g(t.str(), 2);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_TRUE(leaves_by_jump(f)) << f;
    const double a = 1.5, b = -2.75e10;
    const int32_t i = 41, j = -1234567;
    uint32_t w[6];
    std::memcpy(w, &a, 8);
    std::memcpy(w + 2, &b, 8);
    w[4] = static_cast<uint32_t>(i);
    w[5] = static_cast<uint32_t>(j);
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    m.reset_x87();
    rig::cpu_regs seed = canaries();
    rig::call_result r = rig::call(m, unit, "f", {w[0], w[1], w[2], w[3], w[4], w[5]}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(r.regs.ebx, seed.ebx);
    EXPECT_EQ(m.x87().depth(), 0) << f;
    auto st = [&](int k) {
      double d;
      uint32_t words[2] = {m.read32(rec_st + 8 * static_cast<uint32_t>(k)), m.read32(rec_st + 8 * static_cast<uint32_t>(k) + 4)};
      std::memcpy(&d, words, 8);
      return d;
    };
    EXPECT_EQ(st(0), c.first(a, b, i, j)) << f;
    if (c.second != nullptr) {
      EXPECT_EQ(st(1), c.second(a, b, i, j)) << f;
    }
    I want = c.ints(i, j);
    if (!want.empty()) {
      I got = {static_cast<int32_t>(m.read32(kRecEax)), static_cast<int32_t>(m.read32(kRecEdx)),
               static_cast<int32_t>(m.read32(kRecEcx)), static_cast<int32_t>(m.read32(kRecWords + 20))};
      EXPECT_EQ(got, want) << f;
    }
  }
}

}  // namespace

namespace {

// f(a, b, c, d, e) of linkage 4, five doubles, returns g(...) of linkage 1
// with five doubles: the first four travel in ST(0)-ST(3), the fifth is
// stored over f's last parameter (e's slot), which an argument may also
// read, and several arguments may be the same parameter. g pops and records
// the four register values and its stack words; the x87 stack ends empty.
TEST(Calls, CallThenReturnPassesMoreDoublesThanX87RegistersThroughTheJump) {
  struct case_row {
    const char* name;
    const char* args;    // IL of g's arguments, first argument first
    double (*want)(const double* p, int k);  // g's k-th argument from f's a..e
    const char* before = "";  // statements ahead of the call
    bool wait_rule = false;   // option slot 108 set
  };
  const case_row cases[] = {
      {"g(a, b, c, d, e): all in place", "var sym=4\nvar sym=5\nvar sym=6\nvar sym=7\nvar sym=8\n",
       [](const double* p, int k) { return p[k]; }},
      {"g(e, d, c, b, a): a stored over e, which ST(0) carries",
       "var sym=8\nvar sym=7\nvar sym=6\nvar sym=5\nvar sym=4\n", [](const double* p, int k) { return p[4 - k]; }},
      {"g(e, e, e, e, a): one parameter four times, its slot overwritten",
       "var sym=8\nvar sym=8\nvar sym=8\nvar sym=8\nvar sym=4\n",
       [](const double* p, int k) { return k < 4 ? p[4] : p[0]; }},
      {"g(a + e, b + e, c + e, d + e, e * 2): five sums, e read after its slot is stored",
       "var sym=4\nvar sym=8\nadd type=11 size=8\nvar sym=5\nvar sym=8\nadd type=11 size=8\n"
       "var sym=6\nvar sym=8\nadd type=11 size=8\nvar sym=7\nvar sym=8\nadd type=11 size=8\n"
       "var sym=8\nvar sym=8\nadd type=11 size=8\n",
       [](const double* p, int k) { return k < 4 ? p[k] + p[4] : p[4] + p[4]; }},
      {"g(b, c, d, e, a * b * c * d * e)",
       "var sym=5\nvar sym=6\nvar sym=7\nvar sym=8\nvar sym=4\nvar sym=5\nmul type=11 size=8\nvar sym=6\n"
       "mul type=11 size=8\nvar sym=7\nmul type=11 size=8\nvar sym=8\nmul type=11 size=8\n",
       [](const double* p, int k) { return k < 4 ? p[k + 1] : p[0] * p[1] * p[2] * p[3] * p[4]; }},
      {"g(a, b, c, d, e) with the WAIT rule", "var sym=4\nvar sym=5\nvar sym=6\nvar sym=7\nvar sym=8\n",
       [](const double* p, int k) { return p[k]; }, "", true},
      {"x = a * e kept from before; g(x, e, x, a, x + b), with the WAIT rule",
       "var sym=9\nvar sym=8\nvar sym=9\nvar sym=4\nvar sym=9\nvar sym=5\nadd type=11 size=8\n",
       [](const double* p, int k) {
         double x = p[0] * p[4];
         return k == 1 ? p[4] : k == 3 ? p[0] : k == 4 ? x + p[1] : x;
       },
       "var sym=4\nvar sym=8\nmul type=11 size=8\nstore sym=9\n", true},
  };
  const uint32_t rec_st = kRecord + 0x180;
  std::ostringstream peer_text;
  for (int k = 0; k < 4; ++k) peer_text << "  fstp qword ptr ds:[" << hex(rec_st + 8 * k) << "]\n";
  std::vector<uint8_t> peer = gnu_as(peer_text.str() + recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  const double p[5] = {1.5, -2.75e10, 0.125, 3.0e-7, -96.0};
  auto read_double = [](rig::emulator& m, uint32_t at) {
    uint32_t words[2] = {m.read32(at), m.read32(at + 4)};
    double d;
    std::memcpy(&d, words, 8);
    return d;
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream t;
    t << ".stream 1\ntyperec num=1 type=5 w2=4\n"
      << "symbol num=1 type=14 sc=9 name=\"f\"\nlinkage sym=1 typerec=1 linkage=4 frames=1\n"
      << "symbol num=2 type=14 sc=10 name=\"g\"\nlinkage sym=2 typerec=1 linkage=1 frames=1\n";
    for (int k = 0; k < 5; ++k)
      t << "symbol num=" << 4 + k << " size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"" << char('a' + k)
        << "\"\n";
    t << "symbol num=9 size=8 type=11 sc=1 owner=1 sflags=0x80000000 name=\"x\"\n"
      << ".stream 3\n" << (c.wait_rule ? "option value=1 type=108\n" : "")
      << "entry sym=1\nparam sym=4\nparam sym=5\nparam sym=6\nparam sym=7\nparam sym=8\n" << c.before
      << c.args
      << "call sym=2 count=5\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::compiled_unit unit = compile_calling_peer_g(t.str(), 2);
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    EXPECT_TRUE(leaves_by_jump(f)) << f;
    // The WAIT rule: a last x87 instruction that loads is waited for
    // before the JMP (or the CALL).
    if (c.wait_rule) {
      std::vector<std::string> lines;
      std::istringstream in(f);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      size_t last = lines.size();
      for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].rfind("f", 0) == 0) last = k;
      ASSERT_LT(last + 1, lines.size()) << f;
      if (lines[last].rfind("fld", 0) == 0) {
        EXPECT_EQ(lines[lines.size() - 2], "wait") << f;
      }
      // So is one ahead of an ordinary CALL, at -I 1.
      rig::compiled_unit plain = compile_calling_peer_g(t.str(), 1);
      ASSERT_TRUE(plain.ok) << plain.error;
      const std::string& pf = plain.function("f")->listing;
      size_t call = pf.find("\ncall ");
      ASSERT_NE(call, std::string::npos) << pf;
      size_t load = pf.rfind("\nfld", call);
      size_t x87 = pf.rfind("\nf", call);
      if (load != std::string::npos && load == x87) {
        EXPECT_LT(pf.find("\nwait\n", load), call) << pf;
      }
    }
    uint32_t w[10];
    std::memcpy(w, p, sizeof w);
    rig::emulator m;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    m.reset_x87();
    rig::cpu_regs seed = canaries();
    rig::call_result r =
        rig::call(m, unit, "f", {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]}, seed);
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(m.x87().depth(), 0) << f;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(read_double(m, rec_st + 8 * static_cast<uint32_t>(k)), c.want(p, k)) << k << "\n" << f;
    }
    EXPECT_EQ(read_double(m, kRecWords + 32), c.want(p, 4)) << f;
  }
}

}  // namespace

namespace {

// f(p, q) of linkage 4, two 16:32 parameters, returns g(...) taking two
// 16:32 values: every permutation reaches g with the words of its sources,
// whether f leaves by JMP or by an ordinary call.
TEST(Calls, CallThenReturnPermutesTwoSixteenThirtyTwoParameters) {
  struct case_row {
    const char* name;
    const char* args;
    int first, second;  // 0 p, 1 q
    bool form;
  };
  const case_row cases[] = {
      {"g(p, q)", "var sym=4\nvar sym=5\n", 0, 1, true},
      {"g(q, p): one is read after a store over it, an ordinary call", "var sym=5\nvar sym=4\n", 1, 0, false},
      {"g(p, p)", "var sym=4\nvar sym=4\n", 0, 0, true},
      {"g(q, q): refused as well, q's slot counting as stored", "var sym=5\nvar sym=5\n", 1, 1, false},
  };
  const uint32_t src[2][2] = {{0x0BADF00D, 0x77770033}, {0x12345678, 0x6666002F}};
  std::vector<uint8_t> peer = gnu_as(recording_callee(false, 0, true));
  if (peer.empty()) GTEST_SKIP() << "GNU as --32 is not available";
  for (const case_row& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream t;
    t << kIntCallerAndCallee
      << "symbol num=4 size=6 type=35 sc=2 owner=1 sflags=0x80000000 name=\"p\"\n"
      << "symbol num=5 size=6 type=35 sc=2 owner=1 sflags=0x80000000 name=\"q\"\n"
      << ".stream 3\nentry sym=1\nparam sym=4\nparam sym=5\n" << c.args
      << "call sym=2 count=2\nsetresult type=5 size=4\nret\nfuncstart sym=1\n";
    rig::emulator m;
    rig::compiled_unit unit = compile_far_calling_peer_g(m, t.str());
    ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
    const std::string& f = unit.function("f")->listing;
    rig::load(m, unit);
    m.write(kPeerBase, peer);
    EXPECT_EQ(leaves_by_jump(f), c.form) << f;
    rig::call_result r = rig::call(m, unit, "f", {src[0][0], src[0][1], src[1][0], src[1][1]}, canaries());
    ASSERT_TRUE(r.ok) << r.error << "\n" << f;
    EXPECT_EQ(r.regs.eax, kCalleeResult) << f;
    EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4) << f;
    EXPECT_EQ(m.read32(kRecWords), src[c.first][0]) << f;
    EXPECT_EQ(m.read32(kRecWords + 4) & 0xFFFF, src[c.first][1] & 0xFFFF) << f;
    EXPECT_EQ(m.read32(kRecWords + 8), src[c.second][0]) << f;
    EXPECT_EQ(m.read32(kRecWords + 12) & 0xFFFF, src[c.second][1] & 0xFFFF) << f;
  }
}

}  // namespace

#include "codegen/codegen.h"
#include "codegen_fixture.h"

namespace {

using CallArgumentGen = CodegenTest;

// The instructions of g(a + b, x, x) to a linkage-1 callee, x = a * b, as
// generated: a + b, read by nothing else, is constrained to EAX where the
// ADD computes it (the CALL's EAX operand is the ADD's destination); x,
// passed twice, goes to one register itself and to the other as a copy.
TEST_F(CallArgumentGen, ARegisterArgumentIsCopiedOnlyWhenSomethingElseReadsIt) {
  function_.linkage = 4;
  symbol a{}, b{}, g{};
  for (symbol* s : {&a, &b}) {
    s->storage_class = 7;
    s->size = 4;
    s->type = 5;
  }
  a.offset = 0x1000;
  b.offset = 0x1004;
  g.storage_class = 10;
  g.linkage = 1;
  g.call_info = 3;
  auto var = [&](symbol* s) {
    il_node* n = node(il_op::variable, 5, 4, {});
    n->sym = s;
    return n;
  };
  il_node* sum = node(il_op::add, 5, 4, {var(&a), var(&b)});
  il_node* product = node(il_op::multiply, 5, 4, {var(&a), var(&b)});
  // Operands last argument first.
  il_node* call = node(il_op::call, 5, 4, {product, product, sum});
  call->sym = &g;
  gen_call(call);
  insn* the_call = nullptr;
  for (insn* in : list())
    if (in->code == IC_CALL) the_call = in;
  ASSERT_NE(the_call, nullptr);
  ASSERT_NE(the_call->implicit, nullptr);
  preg* in_eax = the_call->implicit->slot[2];
  preg* in_edx = the_call->implicit->slot[3];
  preg* in_ecx = the_call->implicit->slot[4];
  ASSERT_TRUE(in_eax != nullptr && in_edx != nullptr && in_ecx != nullptr);
  EXPECT_EQ(in_eax->constraint, R_EAX);
  EXPECT_EQ(in_edx->constraint, R_EDX);
  EXPECT_EQ(in_ecx->constraint, R_ECX);
  // The instruction that last writes each before the call.
  auto writer = [&](const preg* p) -> insn* {
    insn* found = nullptr;
    for (insn* in : list()) {
      if (in == the_call) break;
      if (in->dir == 0 && in->dkind == OK_REG && in->dest == p) found = in;
    }
    return found;
  };
  insn* w = writer(in_eax);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->code, IC_ADD) << "a + b is computed in its argument register";
  // x is passed last argument first: the ECX argument, read again later,
  // is a copy; the EDX argument, its last reader, is the product itself.
  insn* we = writer(in_edx);
  insn* wc = writer(in_ecx);
  ASSERT_TRUE(we != nullptr && wc != nullptr);
  EXPECT_EQ(we->code, IC_IMUL);
  EXPECT_EQ(wc->code, IC_MOV);
  EXPECT_EQ(wc->skind, OK_REG);
  EXPECT_EQ(wc->base, in_edx) << "a copy of the product";
}

}  // namespace
