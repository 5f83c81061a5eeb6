// Golden listings (Intel syntax, decoded by Capstone) of worked cases that
// pin a sequence: signed division by a power of two with CDQ, a quotient
// and remainder pair, the modulo fix-up, the jump-free logical not and
// absolute value, and the 100-byte fills. Each case is IL text compiled by
// KQ's compile loop with its function's entry and exit. UPDATE_GOLDEN=1
// rewrites the file; review the diff by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "il_program.h"

namespace {

// Compiles with the default setup and returns the unit's whole listing; a failed compile becomes a
// single "error: ..." line, so the golden comparison shows the compiler's message instead of
// stopping the test.
std::string listing_of(const ilprog::program& p) {
  rig::compiled_unit unit = rig::compile(p.text());
  if (!unit.ok) return "error: " + unit.error + "\n";
  return unit.listing;
}

// Cases of the unary operators and of the fills.
std::string extra_cases() {
  std::string out;
  // Each case adds a section made of "; title", then its listing, then a blank line, so the golden
  // file reads as a sequence of titled listings in the order the cases are added.
  auto add_case = [&](const char* title, const ilprog::program& p) {
    out += std::string("; ") + title + "\n" + listing_of(p) + "\n";
  };
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("r", 4);
    // The IL is stack order: x is pushed, lnot replaces it with its logical not, and store pops
    // the result into r.
    p << "var " + p.s("x") << "lnot type=5 size=4" << "store " + p.s("r");
    add_case("r = !m, m a dword in memory: CMP m, 0; SETE", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("y", 4);
    p.add_static("r", 4);
    // The xor leaves its result in a register, which is the case the title sets against the memory
    // operand m above.
    p << "var " + p.s("x") << "var " + p.s("y") << "xor type=5 size=4" << "lnot type=5 size=4" << "store " + p.s("r");
    add_case("r = !(x ^ y), 4 bytes in a register: ADD r, 0xffffffff; SBB r, r; INC r", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 2);
    p.add_static("y", 2);
    p.add_static("r", 2);
    p << "var " + p.s("x") << "var " + p.s("y") << "xor type=5 size=2" << "lnot type=5 size=2" << "store " + p.s("r");
    add_case("r = !(x ^ y), 2 bytes in a register: ADD r, 0xffff; the SBB and INC on the whole register", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("r", 4);
    p << "var " + p.s("x") << "abs type=5 size=4" << "store " + p.s("r");
    add_case("r = abs x, 4 bytes: CDQ; XOR EAX, EDX; SUB EAX, EDX", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 1);
    p.add_static("r", 1);
    p << "var " + p.s("x") << "abs type=5 size=1" << "store " + p.s("r");
    add_case("r = abs x, 1 byte: MOV S, x; SAR S, 7; XOR x, S; SUB x, S", p);
  }
  {
    ilprog::program p;
    p.add_static("buf", 100, 13);
    p.add_static("v", 1);
    // The address is pushed first and the byte value second; value=100 on the fill gives the byte
    // count.
    p << "addrconst " + p.s("buf") << "var " + p.s("v") << "fill value=100";
    add_case("fill 100 bytes of buf (aligned static) with a byte in a register", p);
  }
  {
    ilprog::program p;
    p.add_static("buf", 100, 13);
    p << "addrconst " + p.s("buf") << "const value=0 type=6 size=1" << "fill value=100";
    add_case("fill 100 bytes of buf (aligned static) with 0", p);
  }
  {
    ilprog::program p;
    p.add_local("buf", 104, 13);
    // offset=2 starts the fill 2 bytes into the 104-byte frame variable, so the 100 bytes end at
    // byte 102 and stay inside it.
    p << "addrconst class=13 " + p.s("buf") + " offset=2" << "const value=0 type=6 size=1" << "fill value=100";
    add_case("fill 100 bytes of a frame variable at 4k + 2 with 0: a word, ADD EDI, 2, REP STOSD, a word", p);
  }
  {
    ilprog::program p;
    p.add_static("buf", 16, 13);
    // 10 bytes split as two doublewords (8 bytes) and a word (2 bytes), as the title states.
    p << "addrconst " + p.s("buf") << "const value=0x41 type=6 size=1" << "fill value=10";
    add_case("fill 10 bytes (aligned) with 0x41: two doublewords and a word", p);
  }
  // The sizes 7, 16 and 20 match the three copy shapes named in the title: 7 is 4 + 2 + 1 bytes,
  // 16 is four doublewords, and 20 is five doublewords with REP MOVSD and ECX set to 5.
  for (int size : {7, 16, 20}) {
    ilprog::program p;
    p.add_static("a", 20, 13);
    p.add_static("b", 20, 13);
    // typerec 2 is declared with the loop's width, and the var and store below name typerec=2, so
    // each copy moves exactly `size` bytes; both statics are 20 bytes, so the largest size still
    // fits.
    p << "typerec num=2 type=13 w2=" + std::to_string(size);
    p << "var class=13 " + p.s("a") + " typerec=2 offset=0" << "store class=13 " + p.s("b") + " typerec=2 offset=0";
    std::string title = "copy of " + std::to_string(size) + " aligned bytes" +
                        (size == 7 ? ": a doubleword, a word, a byte" : size == 16 ? ": four doublewords through one register"
                                                                                   : ": REP MOVSD, ECX 5");
    add_case(title.c_str(), p);
  }
  {
    ilprog::program p;
    p.add_static("u", 4, 6);
    p.add_static("a", 4, 6);
    p.add_static("b", 4, 6);
    p.add_static("r", 4, 6);
    // u, a and b are pushed in that order; gt compares a with b, conv turns the result unsigned,
    // and sub subtracts it from u.
    p << "var " + p.s("u") << "var " + p.s("a") << "var " + p.s("b") << "gt type=5 size=4" << "conv type=6 size=4"
      << "sub type=6 size=4" << "store " + p.s("r");
    add_case("r = u - (a > b), unsigned: CMP, SBB u, 0", p);
  }
  {
    ilprog::program p;
    p.add_static("s", 4);
    p.add_static("r", 4);
    p << "var " + p.s("s") << "switch";
    int k = 0;
    // k counts from 0, so each case body stores its own index into r and then leaves; the listing
    // therefore shows which constant belongs to which case.
    for (const char* c : {"case type=2 value=5", "case type=3 value=10 size=20", "case type=2 value=12",
                          "case type=3 value=3 size=3", "case type=2 value=0"})
      p << std::string(c) << "const value=" + std::to_string(k++) + " type=5 size=4" << "store " + p.s("r")
        << "leave class=1";
    // No default case is added, so for any other value of s, r is left as it was.
    p << "endswitch";
    add_case("switch: cases 5, 10..20, 12, 3..3, 0: CMP 5 / JE; SUB 10, CMP 10 / JBE; CMP 2 / JE; SUB -7, "
             "OR / JBE; CMP -3 / JE; no default",
             p);
  }
  return out;
}

TEST(ArithGolden, WorkedCases) {
  std::string out;
  auto add_case = [&](const char* title, const ilprog::program& p) {
    out += std::string("; ") + title + "\n" + listing_of(p) + "\n";
  };
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("r", 4);
    p << "var " + p.s("x") << "const value=8 type=5 size=4" << "div type=5 size=4" << "store " + p.s("r");
    add_case("r = x / 8, signed: CDQ; AND EDX, 7; ADD EAX, EDX; SAR EAX, 3", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("r", 4);
    p << "var " + p.s("x") << "const value=-8 type=5 size=4" << "div type=5 size=4" << "store " + p.s("r");
    add_case("r = x / -8, signed: ends with NEG", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("r", 4);
    p << "var " + p.s("x") << "const value=8 type=5 size=4" << "rem type=5 size=4" << "store " + p.s("r");
    add_case("r = x % 8, signed: the magnitude masked, the sign put back", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("q", 4);
    p.add_static("r", 4);
    // divrem leaves two results on the stack; the first store receives the quotient and the second
    // the remainder, matching q and r in the title.
    p << "var " + p.s("x") << "const value=8 type=5 size=4" << "divrem type=5 size=4" << "store " + p.s("q")
      << "store " + p.s("r");
    add_case("q = x / 8, r = x % 8, paired: one CDQ, no IDIV", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4, 6);
    p.add_static("y", 4, 6);
    p.add_static("q", 4, 6);
    p.add_static("r", 4, 6);
    p << "var " + p.s("x") << "var " + p.s("y") << "divrem type=6 size=4" << "store " + p.s("q")
      << "store " + p.s("r");
    add_case("q = x / y, r = x % y, unsigned pair: one DIV", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 1);
    p.add_static("y", 1);
    p.add_static("r", 1);
    p << "var " + p.s("x") << "var " + p.s("y") << "div type=5 size=1" << "store " + p.s("r");
    add_case("r = x / y, signed bytes: the divisor loaded with MOVSX, 16-bit IDIV", p);
  }
  {
    ilprog::program p;
    p.add_static("x", 4);
    p.add_static("y", 4);
    p.add_static("r", 4);
    p << "var " + p.s("x") << "var " + p.s("y") << "mod type=5 size=4" << "store " + p.s("r");
    add_case("r = x mod y, signed: IDIV, then the divisor's magnitude added to a negative remainder", p);
  }
  // The unary and fill cases come after the division cases; changing this order changes the output
  // and breaks the match with the golden file.
  out += extra_cases();
  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/arith_golden.txt";
  // Only the presence of UPDATE_GOLDEN is checked, so any value, even an empty one, rewrites the
  // file; the test then returns without comparing.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    // Binary mode writes line endings unchanged, so the file matches the binary-mode read below
    // byte for byte.
    std::ofstream(path, std::ios::binary) << out;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable golden file fails here with its path instead of comparing against
  // empty text.
  ASSERT_TRUE(in.good()) << path;
  std::stringstream want;
  want << in.rdbuf();
  // All cases are compared as one string, so a change in any single case fails the test with one
  // mismatch.
  EXPECT_EQ(out, want.str());
}

}  // namespace
