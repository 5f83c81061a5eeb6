// Calls at the end of a function that must stay ordinary calls, compiled
// by KQ at every -I level and run in the rig: a result set before the last
// call (which the call-then-return form would replace by the callee's),
// and a callee that may hold a pointer into the caller's frame (which the
// form releases before the jump). Each C program is run as C means it (the
// host's arithmetic) and, where GNU's 32-bit C compiler is at hand, as
// gcc -m32 compiles it. Calls whose arguments only read the frame keep the
// form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gcc_m32.h"
#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace tail_refusals {

using namespace gcc_peer;

// Returns a copy of text with every occurrence of from replaced by to. Each search resumes just
// past the text it inserted, so a replacement that itself contains from is not scanned again. For
// example, replacing "$L" by "4" in "a=$L b=$L" gives "a=4 b=4".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Gives ebx, esi and edi distinct patterns before a call. The tests then compare those registers
// afterwards, so the code under test must leave all three as they were.
rig::cpu_regs canaries() {
  rig::cpu_regs seed;
  seed.ebx = 0xB0B0B0B0;
  seed.esi = 0x51515151;
  seed.edi = 0xD1D1D1D1;
  return seed;
}

// Whether f's code leaves by a jump to a function instead of calling it
// (its object-module name as its linkage makes it).
bool jumps_out(const rig::compiled_unit& unit) {
  // Looks f up under each of the three spellings its linkage may give it; the first one found is
  // used.
  const rig::compiled_function* f = nullptr;
  for (const char* name : {"f", "F", "_f"})
    if (f == nullptr) f = unit.function(name);
  // A missing f is reported as a test failure here, and the function then returns false.
  if (f == nullptr) ADD_FAILURE() << "no f in\n" << unit.listing;
  // Counts as the jump form only when f's listing has a "jmp" and no "call" anywhere, so a listing
  // with both counts as an ordinary call.
  return f != nullptr && f->listing.find("jmp") != std::string::npos && f->listing.find("call") == std::string::npos;
}

// Each program is compiled once per entry here, as compile_setup.level.
const int kLevels[] = {0, 2, 3, -1};  // -1: the default level (3)
// Each value replaces $L in the IL text, so f and its callees share that linkage in every run.
const int kLinkages[] = {1, 4, 13, 15};

// ---------------------------------------------------------------------------
// A result set before the last call: f(a) sets its result, then calls g
// (its value thrown away) or the void gv, then returns. g and gv are of
// f's linkage and take its argument bytes, so the call is a candidate.

const char* kResultC = R"(
int side;
int g(int x) { side = x; return x * 2; }
void gv(int x) { side = x + 1; }
int f1(int a) { int r = a; g(a); return r; }
int f2(int a) { int r = a * 3; gv(a); return r; }
double f3(int a) { double r = a; g(a); return r; }
double f4(int a) { double r = a * 3; gv(a); return r; }
int f5(int a) { int r; goto A; B: g(a); goto L; A: r = a + 5; goto B; L: return r; }
)";

// The declarations; $L is f's, g's and gv's linkage, $R f's result type
// record. The entry e(a) (linkage 4) stores f's result in ri or rd.
const char* kResultHead = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=2 type=11 w2=8
typerec num=3 type=16 w2=0
symbol num=1 type=14 sc=9 name="g"
linkage sym=1 typerec=1 linkage=$L frames=1 callinfo=1
symbol num=2 type=14 sc=9 name="gv"
linkage sym=2 typerec=3 linkage=$L frames=1 callinfo=1
symbol num=3 type=14 sc=9 name="f"
linkage sym=3 typerec=$R linkage=$L frames=1 callinfo=1
symbol num=4 type=14 sc=9 name="e"
linkage sym=4 typerec=3 linkage=4 frames=1 callinfo=1
symbol num=10 size=4 type=5 sc=2 owner=1 sflags=0x80000000
symbol num=11 size=4 type=5 sc=2 owner=2 sflags=0x80000000
symbol num=12 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=13 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=20 size=4 type=5 sc=4 sflags=0x80000000 name="side"
symbol num=21 size=4 type=5 sc=4 sflags=0x80000000 name="ri"
symbol num=22 size=8 type=11 sc=4 sflags=0x80000000 name="rd"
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
const value=1 type=5 size=4
add type=5 size=4
store sym=20
ret
funcstart sym=2
entry sym=3
param sym=12
)";

struct result_case {
  const char* name;
  const char* c_name;   // the same function in kResultC
  bool floating;        // a double result
  const char* body;     // f's code after its parameter, up to its return
  // Returned as a double so int and double results share one field; int cases cast it back to
  // int32_t before comparing.
  std::function<double(int)> model;
  std::function<int(int)> side;  // side after the call
};

// f sets its result, makes a last call whose value is dropped or void, then returns. The result
// that e stores must be the one set before the call, never g's return value, at every linkage and
// level.
TEST(TailRefusals, AResultSetBeforeTheLastCallIsTheOneReturned) {
  // exprstmt drops g's value; the gv call needs none because gv is void.
  const char* kCallG = "var sym=12\ncall sym=1 count=1\nexprstmt\n";
  const char* kCallGv = "var sym=12\ncall sym=2 count=1\n";
  const result_case cases[] = {
      {"r = a; g(a); return r", "f1", false,
       "var sym=12\nsetresult type=5 size=4\n$G1ret\n", [](int a) { return double(a); },
       [](int a) { return a; }},
      {"r = a * 3; gv(a); return r", "f2", false,
       "var sym=12\nconst value=3 type=5 size=4\nmul type=5 size=4\nsetresult type=5 size=4\n$G2ret\n",
       [](int a) { return double(a * 3); }, [](int a) { return a + 1; }},
      {"double r = a; g(a); return r", "f3", true,
       "var sym=12\nconv type=11 size=8\nsetresult type=11 size=8\n$G1ret\n", [](int a) { return double(a); },
       [](int a) { return a; }},
      {"double r = a * 3; gv(a); return r", "f4", true,
       "var sym=12\nconst value=3 type=5 size=4\nmul type=5 size=4\nconv type=11 size=8\nsetresult type=11 size=8\n"
       "$G2ret\n",
       [](int a) { return double(a * 3); }, [](int a) { return a + 1; }},
      {"goto A; B: g(a); goto L; A: r = a + 5; goto B; L: return r", "f5", false,
       "goto label=1\nlabel label=2\n$G1goto label=3\nlabel label=1\nvar sym=12\nconst value=5 type=5 size=4\n"
       "add type=5 size=4\nsetresult type=5 size=4\ngoto label=2\nlabel label=3\nret\n",
       [](int a) { return double(a + 5); }, [](int a) { return a; }},
  };
  // peer.ok is false when gcc -m32 cannot be run; then only KQ's code is checked.
  gcc_image peer = gcc_m32(kResultC);
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Splices the call IL in at the $G1/$G2 markers. Neither call text contains "$G", so the order
    // of the two replacements does not matter.
    std::string body = replace_all(replace_all(c.body, "$G1", kCallG), "$G2", kCallGv);
    for (int linkage : kLinkages) {
      // Closes f and appends e, which passes its parameter to f and stores f's result in rd (sym
      // 22) for a double or ri (sym 21) for an int.
      std::string text = kResultHead + body + "funcstart sym=3\nentry sym=4\nparam sym=13\nvar sym=13\n"
                         "call sym=3 count=1\nstore sym=" + (c.floating ? "22" : "21") + "\nret\nfuncstart sym=4\n";
      // $R picks typerec 2 (the 8-byte record) for double results and typerec 1 for int ones.
      text = replace_all(replace_all(text, "$L", std::to_string(linkage)), "$R", c.floating ? "2" : "1");
      for (int level : kLevels) {
        SCOPED_TRACE("linkage " + std::to_string(linkage) + ", level " + std::to_string(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        // A positive, a negative and a larger value; for f4, 40000 * 3 = 120000.
        for (int a : {5, -7, 40000}) {
          // A fresh emulator per run, so side, ri and rd hold nothing from an earlier run.
          rig::emulator m;
          rig::load(m, unit);
          // Cleared first so that the depth check below sees only what this call left behind.
          m.reset_x87();
          rig::cpu_regs seed = canaries();
          rig::call_result r = rig::call(m, unit, "e", {static_cast<uint32_t>(a)}, seed);
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          // After e returns, the stack pointer must sit exactly one word above its value at entry.
          EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
          EXPECT_EQ(r.regs.ebx, seed.ebx);
          EXPECT_EQ(r.regs.esi, seed.esi);
          EXPECT_EQ(r.regs.edi, seed.edi);
          // A double result, or a value from g, must not remain on the x87 stack once e has stored
          // rd.
          EXPECT_EQ(m.x87().depth(), 0) << "values left on the x87 stack\n" << unit.listing;
          if (c.floating) {
            // rd is read as two 32-bit words, lowest address first, and copied into a double.
            // Exact equality holds because the results are small integers, which convert to double
            // exactly.
            uint32_t words[2] = {m.read32(unit.statics.at("rd")), m.read32(unit.statics.at("rd") + 4)};
            double got;
            std::memcpy(&got, words, 8);
            EXPECT_EQ(got, c.model(a)) << "a = " << a << "\n" << unit.listing;
          } else {
            EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("ri"))), static_cast<int32_t>(c.model(a)))
                << "a = " << a << "\n" << unit.listing;
          }
          // side proves the last call still ran, with a, whichever form the compiler chose.
          EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("side"))), c.side(a));
        }
      }
    }
    // The same C functions (f1 to f5) compiled by gcc -m32 must give the same result and side.
    if (peer.ok) {
      for (int a : {5, -7, 40000}) {
        rig::emulator m;
        load_gcc(m, peer);
        m.reset_x87();
        rig::call_result r = m.call(peer.functions.at(c.c_name), {static_cast<uint32_t>(a)});
        ASSERT_TRUE(r.ok) << r.error;
        if (c.floating) {
          // gcc's double result is read from the top of the x87 stack; int results come from eax.
          EXPECT_EQ(static_cast<double>(m.x87().value(0)), c.model(a)) << "gcc -m32";
        } else {
          EXPECT_EQ(static_cast<int32_t>(r.regs.eax), static_cast<int32_t>(c.model(a))) << "gcc -m32";
        }
        EXPECT_EQ(static_cast<int32_t>(m.read32(peer.data_symbols.at("side"))), c.side(a)) << "gcc -m32";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// A callee that may hold a pointer into the caller's frame: f(a, b) makes a
// value in one of its frame objects and its last call reaches it (as an
// argument, through a copy, or through a static the pointer escaped into).
// Each callee fills a frame of its own first, where f's frame was when the
// form released it.

const char* kFrameC = R"(
struct T { int u, m, v; };
int side;
int *gq;
static int mix(int y) {
  volatile int w[4];
  w[0] = y ^ 0x5A5A0001; w[1] = y ^ 0x5B5B0102; w[2] = y ^ 0x5C5C0203; w[3] = y ^ 0x5D5D0304;
  return ((w[0] ^ w[1] ^ w[2]) + w[3]) & 0x7FFF;
}
int gp(int *p, int y) { int w = mix(y); side = *p * 1000 + y + w; return side; }
int g2(int d, int y) { int w = mix(y); side = *gq * 1000 + y + w; return side; }
int gw(int *p, int y) { int w = mix(y); *p = *p * 3 + y; side = *p * 1000 + y + w; return side; }
void gv(int *p, int y) { int w = mix(y); side = *p * 1000 + y + w; }
void keep(int *p) { gq = p; }
int gi(int x, int y) { side = x * 1000 + y; return side; }
int f1(int a, int b) { int x = 7 * a + 3; return gp(&x, b); }
int f3(int a, int b) { return gp(&b, a); }
int f4(int a, int b) { struct T t; t.m = 7 * a + 3; return gp(&t.m, b); }
int f5(int a, int b) { int x = 7 * a + 3; int *q = &x; return gp(q, b); }
int f6(int a, int b) { int x = 7 * a + 3; gq = &x; return g2(0, b); }
int f7(int a, int b) { int x = 7 * a + 3; keep(&x); return g2(0, b); }
int f8(int a, int b) { int x = 7 * a + 3; return gw(&x, b); }
void f9(int a, int b) { int x = 7 * a + 3; gv(&x, b); }
void f10(int a, int b) { int x = 7 * a + 3; gp(&x, b); }
int k1(int a, int b) { int arr[4]; arr[1] = a; return gi(arr[1] + b, a); }
int k2(int a, int b) { return gi(a + 1, b); }
void k3(int a, int b) { gi(a, b); }
)";

// Host model of the C mix. It works on unsigned values so that the add wraps modulo 2^32 like a
// 32-bit machine add. The mask keeps the result in 0..32767.
int mix(int y) {
  uint32_t u = static_cast<uint32_t>(y);
  return static_cast<int>((((u ^ 0x5A5A0001) ^ (u ^ 0x5B5B0102) ^ (u ^ 0x5C5C0203)) + (u ^ 0x5D5D0304)) & 0x7FFF);
}
// The value stored in side by every callee that reads through a pointer, with v the value read and
// y its second argument. For f1 with a = 2 and b = 17, v = 7 * 2 + 3 = 17, giving 17000 + 17 +
// mix(17).
int through(int v, int y) { return v * 1000 + y + mix(y); }

// $L: the linkage of f and its callees (keep is of linkage 4); $R: f's
// result type record. Locals of f: x (32), t (33) with member m (34) at 4,
// q (35), arr (36).
const char* kFrameHead = R"(
.stream 1
typerec num=1 type=5 w2=4
typerec num=3 type=16 w2=0
typerec num=4 type=13 w2=16
typerec num=5 type=13 w2=12
typerec num=6 type=4 w2=4
symbol num=1 type=14 sc=9 name="gp"
linkage sym=1 typerec=1 linkage=$L frames=1 callinfo=2
symbol num=2 type=14 sc=9 name="g2"
linkage sym=2 typerec=1 linkage=$L frames=1 callinfo=2
symbol num=3 type=14 sc=9 name="gw"
linkage sym=3 typerec=1 linkage=$L frames=1 callinfo=2
symbol num=4 type=14 sc=9 name="gv"
linkage sym=4 typerec=3 linkage=$L frames=1 callinfo=2
symbol num=5 type=14 sc=9 name="keep"
linkage sym=5 typerec=3 linkage=4 frames=1 callinfo=1
symbol num=6 type=14 sc=9 name="f"
linkage sym=6 typerec=$R linkage=$L frames=1 callinfo=2
symbol num=7 type=14 sc=9 name="e"
linkage sym=7 typerec=3 linkage=4 frames=1 callinfo=2
symbol num=8 type=14 sc=9 name="gi"
linkage sym=8 typerec=1 linkage=$L frames=1 callinfo=2
symbol num=10 size=4 type=4 sc=2 owner=1 sflags=0x80000000
symbol num=11 size=4 type=5 sc=2 owner=1 sflags=0x80000000
symbol num=12 size=16 type=13 sc=1 owner=1 sflags=0x80000000
symbol num=13 size=4 type=5 sc=2 owner=2 sflags=0x80000000
symbol num=14 size=4 type=5 sc=2 owner=2 sflags=0x80000000
symbol num=15 size=16 type=13 sc=1 owner=2 sflags=0x80000000
symbol num=16 size=4 type=4 sc=2 owner=3 sflags=0x80000000
symbol num=17 size=4 type=5 sc=2 owner=3 sflags=0x80000000
symbol num=18 size=16 type=13 sc=1 owner=3 sflags=0x80000000
symbol num=19 size=4 type=4 sc=2 owner=4 sflags=0x80000000
symbol num=20 size=4 type=5 sc=2 owner=4 sflags=0x80000000
symbol num=21 size=16 type=13 sc=1 owner=4 sflags=0x80000000
symbol num=22 size=4 type=4 sc=2 owner=5 sflags=0x80000000
symbol num=23 size=4 type=5 sc=2 owner=8 sflags=0x80000000
symbol num=24 size=4 type=5 sc=2 owner=8 sflags=0x80000000
symbol num=30 size=4 type=5 sc=2 owner=6 sflags=0x80000000
symbol num=31 size=4 type=5 sc=2 owner=6 sflags=0x80000000
symbol num=32 size=4 type=5 sc=1 owner=6 sflags=0x80000000
symbol num=33 size=12 type=13 sc=1 owner=6 sflags=0x80000000
member num=34 size=4 agg=33 moff=4 type=5
symbol num=35 size=4 type=4 sc=1 owner=6 sflags=0x80000000
symbol num=36 size=16 type=13 sc=1 owner=6 sflags=0x80000000
symbol num=40 size=4 type=5 sc=2 owner=7 sflags=0x80000000
symbol num=41 size=4 type=5 sc=2 owner=7 sflags=0x80000000
symbol num=50 size=4 type=5 sc=4 sflags=0x80000000 name="side"
symbol num=51 size=4 type=5 sc=4 sflags=0x80000000 name="ri"
symbol num=52 size=4 type=4 sc=4 sflags=0x80000000 name="gq"
.stream 3
)";

// A callee's body: its frame w (16 bytes) filled from y first, then the
// value V read through pointer P (written as V * 3 + y first when
// `writes`): side = V * 1000 + y + ((w0 ^ w1 ^ w2) + w3) & 0x7FFF,
// returned when `returns`.
std::string frame_callee(int fn, int p, int y, int w, const std::string& pointer, bool writes, bool returns) {
  // fn, p, y and w are the symbol numbers of the callee, its pointer parameter, its int parameter
  // and its 16-byte local w.
  auto n = [](int v) { return std::to_string(v); };
  std::string t = "entry sym=" + n(fn) + "\nparam sym=" + n(p) + "\nparam sym=" + n(y) + "\n";
  // The same four constants that mix uses in kFrameC and on the host.
  const int64_t k[4] = {0x5A5A0001, 0x5B5B0102, 0x5C5C0203, 0x5D5D0304};
  // Fills w from y before anything is read through P. If f's frame had been released before the
  // jump, these stores could land where f's value was and change what is read.
  for (int i = 0; i < 4; ++i)
    t += "var sym=" + n(y) + "\nconst value=" + std::to_string(k[i]) + " type=5 size=4\nxor type=5 size=4\n"
         "store class=13 sym=" + n(w) + " typerec=1 offset=" + n(4 * i) + "\n";
  // The pointer is pushed twice: once as the target of storeind and once to load the old value.
  // The stored value is old * 3 + y.
  if (writes)
    t += pointer + pointer + "load typerec=1\nconst value=3 type=5 size=4\nmul type=5 size=4\nvar sym=" + n(y) +
         "\nadd type=5 size=4\nstoreind typerec=1\n";
  // Pushes V * 1000 + y, with V read through P after any write.
  t += pointer + "load typerec=1\nconst value=1000 type=5 size=4\nmul type=5 size=4\nvar sym=" + n(y) +
       "\nadd type=5 size=4\n";
  // Pushes w0, then w1 and xor, w2 and xor, w3 and add, which leaves (w0 ^ w1 ^ w2) + w3 on the
  // stack.
  for (int i = 0; i < 4; ++i)
    t += "var class=13 sym=" + n(w) + " typerec=1 offset=" + n(4 * i) + "\n" +
         (i == 3 ? "add type=5 size=4\n" : i > 0 ? "xor type=5 size=4\n" : "");
  // Masks the mix value, adds it to V * 1000 + y and stores the sum in side (sym 50).
  t += "const value=32767 type=5 size=4\nand type=5 size=4\nadd type=5 size=4\nstore sym=50\n";
  // Returning callees return side, so f's result equals side in the cases that return.
  if (returns) t += "var sym=50\nsetresult type=5 size=4\n";
  return t + "ret\nfuncstart sym=" + n(fn) + "\n";
}

// Builds the callees in this order: gp reads through its parameter, g2 through the static gq, gw
// writes through its parameter before reading, and gv reads without returning. keep stores its
// pointer into gq, and gi computes x * 1000 + y with no frame and no pointer.
std::string frame_callees() {
  return frame_callee(1, 10, 11, 12, "var sym=10\n", false, true) +
         frame_callee(2, 13, 14, 15, "var sym=52\n", false, true) +
         frame_callee(3, 16, 17, 18, "var sym=16\n", true, true) +
         frame_callee(4, 19, 20, 21, "var sym=19\n", false, false) +
         "entry sym=5\nparam sym=22\nvar sym=22\nstore sym=52\nret\nfuncstart sym=5\n"
         "entry sym=8\nparam sym=23\nparam sym=24\nvar sym=23\nconst value=1000 type=5 size=4\nmul type=5 size=4\n"
         "var sym=24\nadd type=5 size=4\nstore sym=50\nvar sym=50\nsetresult type=5 size=4\nret\nfuncstart sym=8\n";
}

struct frame_case {
  const char* name;
  const char* c_name;
  bool returns;       // f returns an int (else it is void)
  // True only where the last call's arguments merely read f's frame; such a call may still become
  // a jump.
  bool keeps_form;    // the last call still takes the call-then-return form
  const char* body;   // f's code after its parameters, up to the return
  std::function<int(int, int)> side;  // side after the call (f's result too, when it returns)
};

// Each f hands its last callee a way to reach one of f's frame objects, and that call must stay a
// call. The k cases show that calls which only read the frame still take the form at levels other
// than 0.
TEST(TailRefusals, ACalleeThatMayHoldAPointerIntoTheFrameGetsAnOrdinaryCall) {
  // Pushes 7 * a + 3 from f's first parameter (sym 30), the value later stored in x.
  const std::string x = "var sym=30\nconst value=7 type=5 size=4\nmul type=5 size=4\nconst value=3 type=5 size=4\n"
                        "add type=5 size=4\n";
  const std::string ret = "setresult type=5 size=4\n";
  auto seven = [](int a) { return 7 * a + 3; };
  // x is stored in local 32 and its address passed as an address constant; b2 passes the same
  // address through addrof.
  const std::string b1 = x + "store sym=32\naddrconst sym=32\nvar sym=31\ncall sym=1 count=2\n" + ret;
  const std::string b2 = x + "store sym=32\naddrof sym=32\nvar sym=31\ncall sym=1 count=2\n" + ret;
  // The address of f's own parameter b (sym 31) is passed, so the callee reads from f's parameter
  // area.
  const std::string b3 = "addrconst sym=31\nvar sym=30\ncall sym=1 count=2\n" + ret;
  const std::string b3o = "addrof sym=31\nvar sym=30\ncall sym=1 count=2\n" + ret;
  // Stores into t at offset 4, then passes the address of member m (sym 34), which lies at that
  // same offset.
  const std::string b4 = x + "store class=13 sym=33 typerec=1 offset=4\naddrconst sym=34\nvar sym=31\ncall sym=1 count=2\n" + ret;
  // The pointer reaches gp through the local q (sym 35) rather than directly.
  const std::string b5 = x + "store sym=32\naddrconst sym=32\nstore sym=35\nvar sym=35\nvar sym=31\ncall sym=1 count=2\n" + ret;
  // The pointer escapes through the static gq, and g2 reads through gq, not through an argument.
  const std::string b6 = x + "store sym=32\naddrconst sym=32\nstore sym=52\nconst value=0 type=5 size=4\nvar sym=31\n"
                             "call sym=2 count=2\n" + ret;
  // keep stores the pointer in gq, so the escape happens inside a call rather than in f.
  const std::string b7 = x + "store sym=32\naddrconst sym=32\ncall sym=5 count=1\nconst value=0 type=5 size=4\n"
                             "var sym=31\ncall sym=2 count=2\n" + ret;
  const std::string b8 = x + "store sym=32\naddrconst sym=32\nvar sym=31\ncall sym=3 count=2\n" + ret;
  const std::string b9 = x + "store sym=32\naddrconst sym=32\nvar sym=31\ncall sym=4 count=2\n";
  const std::string b10 = x + "store sym=32\naddrconst sym=32\nvar sym=31\ncall sym=1 count=2\nexprstmt\n";
  // k1 writes a into arr at offset 4 and reads it back. The argument is a value computed from the
  // frame, not an address, so the form is still allowed.
  const std::string k1 = "addrconst sym=36\nvar sym=30\nstoreind typerec=1 offset=4\naddrconst sym=36\n"
                         "load typerec=1 offset=4\nvar sym=31\nadd type=5 size=4\nvar sym=30\ncall sym=8 count=2\n" + ret;
  const std::string k2 = "var sym=30\nconst value=1 type=5 size=4\nadd type=5 size=4\nvar sym=31\ncall sym=8 count=2\n" + ret;
  const std::string k3 = "var sym=30\nvar sym=31\ncall sym=8 count=2\nexprstmt\n";
  const frame_case cases[] = {
      {"int x = 7a + 3; return gp(&x, b) (address constant)", "f1", true, false, b1.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"int x = 7a + 3; return gp(&x, b) (address-of)", "f1", true, false, b2.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"return gp(&b, a) (address constant)", "f3", true, false, b3.c_str(),
       [](int a, int b) { return through(b, a); }},
      {"return gp(&b, a) (address-of)", "f3", true, false, b3o.c_str(),
       [](int a, int b) { return through(b, a); }},
      {"t.m = 7a + 3; return gp(&t.m, b)", "f4", true, false, b4.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"int *q = &x; return gp(q, b)", "f5", true, false, b5.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"gq = &x; return g2(0, b)", "f6", true, false, b6.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"keep(&x); return g2(0, b)", "f7", true, false, b7.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"return gw(&x, b), gw writing *p", "f8", true, false, b8.c_str(),
       [&](int a, int b) { return through(seven(a) * 3 + b, b); }},
      {"gv(&x, b), a void call", "f9", false, false, b9.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"gp(&x, b) discarded", "f10", false, false, b10.c_str(),
       [&](int a, int b) { return through(seven(a), b); }},
      {"arr[1] = a; return gi(arr[1] + b, a)", "k1", true, true, k1.c_str(),
       [](int a, int b) { return (a + b) * 1000 + a; }},
      {"return gi(a + 1, b)", "k2", true, true, k2.c_str(), [](int a, int b) { return (a + 1) * 1000 + b; }},
      {"gi(a, b) discarded", "k3", false, true, k3.c_str(), [](int a, int b) { return a * 1000 + b; }},
  };
  // Includes a negative a and a b above 1000, so that x * 1000 and y overlap in the decimal digits
  // of side.
  const std::pair<int, int> args[] = {{2, 17}, {13, 3}, {-40, 1001}};
  gcc_image peer = gcc_m32(kFrameC);
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int linkage : kLinkages) {
      // e forwards both of its parameters to f and stores f's result in ri (sym 51) only when f
      // returns an int.
      std::string text = kFrameHead + frame_callees() + "entry sym=6\nparam sym=30\nparam sym=31\n" + c.body +
                         "ret\nfuncstart sym=6\nentry sym=7\nparam sym=40\nparam sym=41\nvar sym=40\nvar sym=41\n"
                         "call sym=6 count=2\n" + (c.returns ? "store sym=51\n" : "") + "ret\nfuncstart sym=7\n";
      // $R becomes typerec 1 (int) or typerec 3 (the zero-width record) for void versions of f.
      text = replace_all(replace_all(text, "$L", std::to_string(linkage)), "$R", c.returns ? "1" : "3");
      for (int level : kLevels) {
        SCOPED_TRACE("linkage " + std::to_string(linkage) + ", level " + std::to_string(level));
        rig::compile_setup setup;
        setup.level = level;
        rig::compiled_unit unit = rig::compile(text, setup);
        ASSERT_TRUE(unit.ok) << unit.error << "\n" << unit.listing;
        // Level 0 never takes the form, and the frame cases never do at any level.
        EXPECT_EQ(jumps_out(unit), c.keeps_form && level != 0)
            << unit.listing;
        for (auto [a, b] : args) {
          // A fresh emulator per argument pair, so side, ri and gq start unset.
          rig::emulator m;
          rig::load(m, unit);
          rig::cpu_regs seed = canaries();
          rig::call_result r = rig::call(m, unit, "e", {static_cast<uint32_t>(a), static_cast<uint32_t>(b)}, seed);
          ASSERT_TRUE(r.ok) << r.error << "\n" << unit.listing;
          EXPECT_EQ(r.regs.esp, r.esp_at_entry + 4);
          EXPECT_EQ(r.regs.ebx, seed.ebx);
          EXPECT_EQ(r.regs.esi, seed.esi);
          EXPECT_EQ(r.regs.edi, seed.edi);
          // Serves as the expected side and, for returning cases, as f's result, since the callees
          // return side.
          const int want = c.side(a, b);
          EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("side"))), want) << a << ", " << b << "\n" << unit.listing;
          if (c.returns) {
            EXPECT_EQ(static_cast<int32_t>(m.read32(unit.statics.at("ri"))), want) << a << ", " << b;
          }
        }
      }
    }
    // gcc's versions of the same C functions must agree on side and, where f returns, on eax.
    if (peer.ok) {
      for (auto [a, b] : args) {
        rig::emulator m;
        load_gcc(m, peer);
        rig::call_result r = m.call(peer.functions.at(c.c_name), {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(static_cast<int32_t>(m.read32(peer.data_symbols.at("side"))), c.side(a, b)) << "gcc -m32";
        if (c.returns) {
          EXPECT_EQ(static_cast<int32_t>(r.regs.eax), c.side(a, b)) << "gcc -m32";
        }
      }
    }
  }
}

}  // namespace tail_refusals
