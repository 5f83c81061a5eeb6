// Golden listings of compares whose instruction sequence is the point: the
// mask test narrowed to one byte, string compares of 7, 8 and 11 bytes, a
// two-part compare, a 16:32 pointer against null and the jump-free values
// of a register against zero. IL text compiled by KQ's compile loop, the
// code decoded by Capstone in Intel syntax. UPDATE_GOLDEN=1 rewrites the
// file; review the diff by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "testrig/compile_run.h"

namespace {

// Each case is compiled as a unit of its own, so these statics are declared again ahead of every
// body. The bodies refer to them only by number: 1 is x, 2 is r, 5 and 6 are the 11-byte pair, 7
// and 8 the 8-byte pair, 9 and 10 the 7-byte pair, 11 and 12 the 6-byte pair, and 13 is fp.
const char* kDeclarations = R"(.stream 1
typerec num=1 type=5 w2=4
symbol num=1 size=4 type=5 sc=4 sflags=0x80000000 name="x"
symbol num=2 size=4 type=5 sc=4 sflags=0x80000000 name="r"
symbol num=3 size=4 type=6 sc=4 sflags=0x80000000 name="u"
symbol num=4 size=4 type=6 sc=4 sflags=0x80000000 name="z"
symbol num=5 size=11 type=13 sc=4 sflags=0x80000000 name="a11"
symbol num=6 size=11 type=13 sc=4 sflags=0x80000000 name="b11"
symbol num=7 size=8 type=13 sc=4 sflags=0x80000000 name="a8"
symbol num=8 size=8 type=13 sc=4 sflags=0x80000000 name="b8"
symbol num=9 size=7 type=13 sc=4 sflags=0x80000000 name="a7"
symbol num=10 size=7 type=13 sc=4 sflags=0x80000000 name="b7"
symbol num=11 size=6 type=13 sc=4 sflags=0x80000000 name="a6"
symbol num=12 size=6 type=13 sc=4 sflags=0x80000000 name="b6"
symbol num=13 size=6 type=35 sc=4 sflags=0x80000000 name="fp"
symbol num=14 size=4 type=1 sc=4 sflags=0x80000000 name="w"
)";

// The title is written as a "; " line ahead of the function's listing, so it also labels that
// section in the golden file and in any diff.
struct golden_case {
  const char* title;
  // Operands come before the operator that takes them, so "var sym=7", "var sym=8", "lt" reads a8
  // < b8. A store or jump takes the value produced last.
  const char* body;  // statements of a function
};

// The order of this array is the order of the sections in the golden file. Adding, removing or
// reordering a case changes the file, which then has to be rewritten with UPDATE_GOLDEN.
const golden_case kCases[] = {
    {"r = (x & 0x00ff0000) == 0, x in memory: TEST of byte 2 with 0xff",
     "const value=0x00ff0000 type=5 size=4\nvar sym=1\nand type=5 size=4\nconst value=0 type=5 size=4\n"
     "eq type=5 size=4\nstore sym=2\n"},
    {"if ((x & 0x80000000) != 0): TEST of byte 3 with 0x80, JE over the store",
     "const value=0x80000000 type=5 size=4\nvar sym=1\nand type=5 size=4\nconst value=0 type=5 size=4\n"
     "ne type=5 size=4\njz label=1\nconst value=1 type=5 size=4\nstore sym=2\nlabel label=1\n"},
    {"if ((x & -1) == 0): the all-ones mask compares with 0",
     "const value=-1 type=5 size=4\nvar sym=1\nand type=5 size=4\nconst value=0 type=5 size=4\n"
     "eq type=5 size=4\njz label=2\nconst value=1 type=5 size=4\nstore sym=2\nlabel label=2\n"},
    {"if (a11 == b11), 11 bytes: REPE CMPSD, then CMPSW and CMPSB behind part exits",
     "var sym=5\nvar sym=6\neq type=5 size=4\njz label=3\nconst value=1 type=5 size=4\nstore sym=2\n"
     "label label=3\n"},
    {"r = a8 < b8, 8 bytes: MOV ECX, 2; REPE CMPSD; SETA, the flags being right minus left",
     "var sym=7\nvar sym=8\nlt type=5 size=4\nstore sym=2\n"},
    {"r = a7 != b7, 7 bytes: CMPSD without REPE, then the 3-byte rest",
     "var sym=9\nvar sym=10\nne type=5 size=4\nstore sym=2\n"},
    {"if (a6 == b6), 6 bytes: the low dwords, JNE skip, the high words, JE label",
     "var sym=11\nvar sym=12\neq type=5 size=4\njnz label=4\nconst value=1 type=5 size=4\nstore sym=2\n"
     "label label=4\n"},
    {"r = fp == null, a 16:32 pointer: the selector word ORed with the offset",
     "var sym=13\nconst value=0 type=5 size=4\nconv type=35 size=6\neq type=5 size=4\nstore sym=2\n"},
    {"r = (x + u) < 0 signed, a single-use register: SHR by 31, no compare",
     "var sym=1\nvar sym=4\nadd type=5 size=4\nconst value=0 type=5 size=4\nlt type=5 size=4\nstore sym=2\n"},
    {"r = (u + z) == 0, a single-use register: ADD all ones, SBB, INC",
     "var sym=3\nvar sym=4\nadd type=6 size=4\nconst value=0 type=6 size=4\neq type=5 size=4\nstore sym=2\n"},
    {"r = 0 < w, w of type code 1 kept on the right: CMP w, 0 and SETA",
     "const value=0 type=1 size=4\nvar sym=14\nlt type=5 size=4\nstore sym=2\n"},
};

TEST(CompareGolden, WorkedCases) {
  std::string out;
  for (const golden_case& c : kCases) {
    std::string text = kDeclarations;
    // Symbol 100 lies above every declared number, so the function "f" never collides with a
    // static.
    text += "symbol num=100 type=14 sc=9 name=\"f\"\nlinkage sym=100 typerec=1 linkage=4 frames=1\n";
    text += ".stream 3\nentry sym=100\n";
    text += c.body;
    text += "ret\nfuncstart sym=100\n";
    rig::compiled_unit unit = rig::compile(text);
    // A unit that fails to compile ends the whole test here, and the message names the case.
    ASSERT_TRUE(unit.ok) << c.title << ": " << unit.error;
    out += std::string("; ") + c.title + "\n" + unit.function("f")->listing + "\n";
  }
  // TEST_SOURCE_DIR points into the source tree, so a rewrite replaces the file that the
  // comparison reads.
  std::string path = std::string(TEST_SOURCE_DIR) + "/testdata/compare_golden.txt";
  // The variable only has to exist: any value, even an empty one, selects the rewrite. The test
  // then returns without comparing, so it passes.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    // Binary mode writes the text byte for byte, with no line-ending translation, so the later
    // read matches on every host.
    std::ofstream(path, std::ios::binary) << out;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file fails here instead of being compared as empty text.
  ASSERT_TRUE(in.good()) << path;
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared at once: a change in any case fails the test, and the message shows
  // both complete texts.
  EXPECT_EQ(out, want);
}

}  // namespace
