// The simplification walk and its rule families: IL fixtures, each a
// statement stored into c (symbol 4), dumped after simplification.
#include "opt_test_support.h"

namespace {

// One fixture row: the trace label, the IL text that builds a single value, and the dump expected
// for that value once it has been stored into symbol 4 and simplified.
struct simplify_case {
  // Passed to SCOPED_TRACE, so a failing row is reported under this label.
  const char* why;
  // The lines are read in order and each operator takes its operands from the values before it. In
  // the dump, the operand pushed last is printed first.
  const char* expr;      // postfix IL lines leaving one value
  // A constant printed with no "=value" part holds zero. For example, x * 0 folds to
  // "(const:5/4)".
  const char* expected;  // the stored tree after simplification
};

// Runs each expression as a complete unit and compares only the subtree of its store, so the entry
// and funcstart nodes around it never enter the comparison.
class SimplifyTest : public OptTest {
 protected:
  // The dump of the tree stored into c.
  std::string simplified(const std::string& expr) {
    // The expression sits between an entry and a funcstart for symbol 1, and its value is stored
    // into symbol 4. The second argument to units is true, as in every other call in these tests.
    std::string out = units("entry sym=1\n" + expr + "store sym=4\nfuncstart sym=1\n", true);
    // The store node is located by its dump text, so this search depends on how the dump prints
    // that node.
    const std::string head = "(store:";
    size_t at = out.find(head);
    // If no store node appears, the whole dump is returned, so the failed EXPECT_EQ shows what was
    // produced instead.
    if (at == std::string::npos) return out;
    // The first '(' after the store's own opening parenthesis starts the stored subtree.
    size_t open = out.find('(', at + 1);
    size_t end = out.find('\n', at);
    // The length leaves out the store's closing ')' just before the newline. For example,
    // "(store:5/4 @4 (var:5/4 @2))" yields "(var:5/4 @2)".
    return out.substr(open, end - open - 1);
  }
  void run_cases(const simplify_case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(cases[i].why);
      // Resetting before each row keeps one case's simplifier state out of the next.
      reset_all();
      // Option slot 113 is cleared after reset_all, so the reset cannot overwrite the value every
      // row relies on.
      options[113] = 0;
      EXPECT_EQ(simplified(cases[i].expr), cases[i].expected);
    }
  }
};

#define I(v) "const value=" #v " type=5 size=4\n"
#define U(v) "const value=" #v " type=6 size=4\n"
// Symbols 2 and 3 are the variables of the signed cases, and 6 is the variable of the unsigned
// cases. Symbol 4 is never used here, because it is the store target.
#define A "var sym=2\n"
#define B "var sym=3\n"
#define UV "var sym=6\n"

TEST_F(SimplifyTest, FoldingAndIdentities) {
  // Each row is worked through a power of two or a truncation. For example, 8 = 2^3, so division
  // becomes a shift by 3 and remainder becomes a mask of 7. 300 stored in one byte keeps 300 - 256
  // = 44. 200 as a signed byte is 200 - 256 = -56. The rows with a -1 constant of type 6 and a
  // zero divisor are expected to stay unfolded.
  const simplify_case cases[] = {
      {"x + 0", A I(0) "add type=5 size=4\n", "(var:5/4 @2)"},
      {"x * 1", A I(1) "mul type=5 size=4\n", "(var:5/4 @2)"},
      {"x / 1", A I(1) "div type=5 size=4\n", "(var:5/4 @2)"},
      {"x | 0", A I(0) "or type=5 size=4\n", "(var:5/4 @2)"},
      {"x ^ 0", A I(0) "xor type=5 size=4\n", "(var:5/4 @2)"},
      {"x & -1", A I(-1) "and type=5 size=4\n", "(var:5/4 @2)"},
      {"x << 0", A I(0) "shl type=5 size=4\n", "(var:5/4 @2)"},
      {"x * 0", A I(0) "mul type=5 size=4\n", "(const:5/4)"},
      {"x % -1 (signed)", A I(-1) "rem type=5 size=4\n", "(const:5/4)"},
      {"f() * 0 keeps the call", "call sym=7 count=0\n" I(0) "mul type=5 size=4\n",
       "(mul:5/4 (const:5/4) (call:5/4 @7))"},
      {"x | -1", A I(-1) "or type=5 size=4\n", "(const:5/4 =-1)"},
      {"x / -1 (signed) is a negation", A I(-1) "div type=5 size=4\n", "(neg:5/4 (var:5/4 @2))"},
      {"x ^ -1 is a bitwise not", A I(-1) "xor type=5 size=4\n", "(bnot:5/4 (var:5/4 @2))"},
      {"unsigned x / 8 is a logical shift", UV U(8) "div type=6 size=4\n", "(shr:6/4 (const:6/4 =3) (var:6/4 @6))"},
      {"signed x / 8 stays", A I(8) "div type=5 size=4\n", "(div:5/4 (const:5/4 =8) (var:5/4 @2))"},
      {"signed x * 8 is shl", A I(8) "mul type=5 size=4\n", "(shl:5/4 (const:5/4 =3) (var:5/4 @2))"},
      {"unsigned x * 8 is shlu", UV U(8) "mul type=6 size=4\n", "(shlu:6/4 (const:6/4 =3) (var:6/4 @6))"},
      {"unsigned x % 8 is a mask", UV U(8) "rem type=6 size=4\n", "(and:6/4 (const:6/4 =7) (var:6/4 @6))"},
      {"signed x % 8 stays", A I(8) "rem type=5 size=4\n", "(rem:5/4 (const:5/4 =8) (var:5/4 @2))"},
      {"signed modulo 8 is a mask", A I(8) "mod type=5 size=4\n", "(and:5/4 (const:5/4 =7) (var:5/4 @2))"},
      {"unsigned x / 0xFFFFFFFF is no negation", UV U(-1) "div type=6 size=4\n",
       "(div:6/4 (const:6/4 =-1) (var:6/4 @6))"},
      {"unsigned x % 0xFFFFFFFF is not 0", UV U(-1) "rem type=6 size=4\n",
       "(rem:6/4 (const:6/4 =-1) (var:6/4 @6))"},
      {"1 << 32 folds to 0", I(1) I(32) "shl type=5 size=4\n", "(const:5/4)"},
      {"-8 >> 40 folds to -1", I(-8) I(40) "sar type=5 size=4\n", "(const:5/4 =-1)"},
      {"2^31 >> 33 (unsigned) folds to 0", U(-2147483648) U(33) "shr type=6 size=4\n", "(const:6/4)"},
      {"signed x << -2 is x >> 2", A I(-2) "shl type=5 size=4\n", "(sar:5/4 (const:5/4 =2) (var:5/4 @2))"},
      {"unsigned x << -2 stays", UV U(-2) "shlu type=6 size=4\n", "(shlu:6/4 (const:6/4 =-2) (var:6/4 @6))"},
      {"(char)300", I(300) "conv type=5 size=1\n", "(const:5/1 =44)"},
      {"(signed char)200", I(200) "conv type=5 size=1\n", "(const:5/1 =-56)"},
      {"(unsigned short)-1", I(-1) "conv type=6 size=2\n", "(const:6/2 =65535)"},
      {"(int)(signed char)-1", "const value=-1 type=5 size=1\nconv type=5 size=4\n", "(const:5/4 =-1)"},
      {"(int)(unsigned char)255", "const value=255 type=6 size=1\nconv type=5 size=4\n", "(const:5/4 =255)"},
      {"(y + 3) + 4", A "addimm value=3 type=5 size=4\naddimm value=4 type=5 size=4\n",
       "(addimm:5/4 =7 (var:5/4 @2))"},
      {"(y + 3) - 5", A "addimm value=3 type=5 size=4\nsubimm value=5 type=5 size=4\n",
       "(addimm:5/4 =-2 (var:5/4 @2))"},
      {"x + 0 as an add-immediate", A "addimm value=0 type=5 size=4\n", "(var:5/4 @2)"},
      {"7 / 0 stays", I(7) I(0) "div type=5 size=4\n", "(div:5/4 (const:5/4) (const:5/4 =7))"},
      {"7 % 0 stays", I(7) I(0) "rem type=5 size=4\n", "(rem:5/4 (const:5/4) (const:5/4 =7))"},
      {"x & 12 & 10 combine", A I(12) "and type=5 size=4\n" I(10) "and type=5 size=4\n",
       "(and:5/4 (const:5/4 =8) (var:5/4 @2))"},
      {"address constant compared with 0", "addrconst sym=2\n" I(0) "ne\n", "(const:5/4 =1)"},
      {"address constant times 4 is left alone", "addrconst sym=2\naddimm value=8 type=4 size=4\n" I(4) "mul type=4 size=4\n",
       "(mul:4/4 (const:5/4 =4) (addrconst:4/4 @2 +8))"},
      {"address constant divided by 2 is left alone", "addrconst sym=2\naddimm value=8 type=4 size=4\n" I(2) "div type=4 size=4\n",
       "(div:4/4 (const:5/4 =2) (addrconst:4/4 @2 +8))"},
      {"INT_MIN / -1 folds without a fault", I(-2147483648) I(-1) "div type=5 size=4\n",
       "(const:5/4 =-2147483648)"},
  };
  // std::size counts the rows of the array, so rows can be added without changing this call.
  run_cases(cases, std::size(cases));
}

TEST_F(SimplifyTest, NormalisationOfTwoOperandNodes) {
  // Rows cover operand swapping, negation pushing and narrowing. A comparison becomes narrow only
  // when both sides fit the narrow type. For example, 1000 fits in a short and is compared as one,
  // while 100000 is above 32767 and stays wide. 200 fits in an unsigned byte, so both sides are
  // retyped to 6/1.
  const simplify_case cases[] = {
      {"a - b leaves the walk as a subtraction", A B "sub type=5 size=4\n", "(sub:5/4 (var:5/4 @3) (var:5/4 @2))"},
      {"5 - x", I(5) A "sub type=5 size=4\n", "(addimm:5/4 =5 (neg:5/4 (var:5/4 @2)))"},
      {"x - 3", A I(3) "sub type=5 size=4\n", "(addimm:5/4 =-3 (var:5/4 @2))"},
      {"(-a) * (-b)", A "neg type=5 size=4\n" B "neg type=5 size=4\nmul type=5 size=4\n",
       "(mul:5/4 (var:5/4 @3) (var:5/4 @2))"},
      {"(-a) + (-b)", A "neg type=5 size=4\n" B "neg type=5 size=4\nadd type=5 size=4\n",
       "(neg:5/4 (add:5/4 (var:5/4 @3) (var:5/4 @2)))"},
      {"(-a) % (-b) signed", A "neg type=5 size=4\n" B "neg type=5 size=4\nrem type=5 size=4\n",
       "(neg:5/4 (rem:5/4 (var:5/4 @3) (var:5/4 @2)))"},
      {"(-a) % (-b) unsigned stays", UV "neg type=6 size=4\n" UV "neg type=6 size=4\nrem type=6 size=4\n",
       "(rem:6/4 (neg:6/4 (var:6/4 @6)) (neg:6/4 (var:6/4 @6)))"},
      {"(-a) / (-b) unsigned stays", UV "neg type=6 size=4\n" UV "neg type=6 size=4\ndiv type=6 size=4\n",
       "(div:6/4 (neg:6/4 (var:6/4 @6)) (neg:6/4 (var:6/4 @6)))"},
      {"(-a) - (-b)", A "neg type=5 size=4\n" B "neg type=5 size=4\nsub type=5 size=4\n",
       "(add:5/4 (var:5/4 @3) (neg:5/4 (var:5/4 @2)))"},
      {"7 < x becomes x > 7", I(7) A "lt\n", "(gt:5/4 (const:5/4 =7) (var:5/4 @2))"},
      {"(x < y) == 0 becomes x >= y", A B "lt\n" I(0) "eq\n", "(ge:5/4 (var:5/4 @3) (var:5/4 @2))"},
      {"(x < y) != 0 becomes x < y", A B "lt\n" I(0) "ne\n", "(lt:5/4 (var:5/4 @3) (var:5/4 @2))"},
      {"&s.a < &s.b folds to 1", "addrconst sym=2\naddrconst sym=2\naddimm value=4 type=4 size=4\nlt\n", "(const:5/4 =1)"},
      {"a & (b & 255): the constant moves out", A B I(255) "and type=5 size=4\nand type=5 size=4\n",
       "(and:5/4 (const:5/4 =255) (and:5/4 (var:5/4 @2) (var:5/4 @3)))"},
      {"a * (b * 3): the constant moves out", A B I(3) "mul type=5 size=4\nmul type=5 size=4\n",
       "(mul:5/4 (const:5/4 =3) (mul:5/4 (var:5/4 @2) (var:5/4 @3)))"},
      {"a chain is ordered calls, others, variables, constants",
       I(1) "var sym=4\nadd type=5 size=4\ncall sym=7 count=0\nadd type=5 size=4\n" B "add type=5 size=4\n",
       "(add:5/4 (call:5/4 @7) (add:5/4 (addimm:5/4 =1 (var:5/4 @4)) (var:5/4 @3)))"},
      {"a sum of unsigned chars stored as an unsigned char is a byte addition",
       "var sym=8\nconv type=5 size=4\nvar sym=8\nconv type=5 size=4\nadd type=5 size=4\nconv type=6 size=1\n"
       "conv type=5 size=4\n",
       "(conv:5/4 (add:6/1 (var:6/1 @8) (var:6/1 @8)))"},
      {"the same sum used as an int stays wide",
       "var sym=8\nconv type=5 size=4\nvar sym=8\nconv type=5 size=4\nadd type=5 size=4\n",
       "(add:5/4 (conv:5/4 (var:6/1 @8)) (conv:5/4 (var:6/1 @8)))"},
      {"a comparison of two sign-extended shorts is done on the shorts",
       "var sym=9\nconv type=5 size=4\nvar sym=9\nconv type=5 size=4\nlt\n",
       "(lt:5/4 (var:5/2 @9) (var:5/2 @9))"},
      {"zero-extended unsigned chars compared as signed ints: on the bytes",
       "var sym=8\nconv type=5 size=4\nvar sym=8\nconv type=5 size=4\ngt\n",
       "(gt:5/4 (var:6/1 @8) (var:6/1 @8))"},
      {"a short compared with a constant it can hold is compared as a short",
       "var sym=9\nconv type=5 size=4\n" I(1000) "lt\n", "(lt:5/4 (const:5/2 =1000) (var:5/2 @9))"},
      {"a short compared with a constant it cannot hold stays wide",
       "var sym=9\nconv type=5 size=4\n" I(100000) "lt\n",
       "(lt:5/4 (const:5/4 =100000) (conv:5/4 (var:5/2 @9)))"},
      {"a zero-extended unsigned char against a signed constant: both retyped unsigned bytes",
       "var sym=8\nconv type=5 size=4\n" I(200) "lt\n", "(lt:5/4 (const:6/1 =200) (conv:6/1 (var:6/1 @8)))"},
      {"a logical shift of a sign-extended char is not narrowed",
       "var sym=10\nconv type=5 size=4\n" I(2) "shr type=5 size=4\nconv type=5 size=1\n",
       "(conv:5/1 (shr:5/4 (const:5/4 =2) (conv:5/4 (var:5/1 @10))))"},
      {"a modulo of unsigned chars is not narrowed",
       "var sym=8\nconv type=6 size=4\nvar sym=8\nconv type=6 size=4\nmod type=6 size=4\nconv type=6 size=1\n",
       "(conv:6/1 (mod:6/4 (conv:6/4 (var:6/1 @8)) (conv:6/4 (var:6/1 @8))))"},
  };
  // Same runner as the folding rows, so every row gets the same reset and the same option setting.
  run_cases(cases, std::size(cases));
}

TEST_F(SimplifyTest, SubscriptsAndPointerAccesses) {
  // Offsets come from stride times index, less any lower bound. For example, a[3] at stride 4 is 3
  // * 4 = 12, and with w3=1 it is (3 - 1) * 4 = 8. a[i + 1] at stride 4 moves the 1 out as +4.
  // Stride 12 becomes an explicit multiply, while stride 8 is expected to keep its subscript node.
  const simplify_case cases[] = {
      {"*(p + 8) is a load through p with displacement 8", "var sym=12\naddimm value=8 type=4 size=4\n"
                                                          "load typerec=1\n",
       "(load:5/4 =1 +8 (var:4/4 @12))"},
      {"*(&x + 4) is x at offset 4", "addrconst sym=2\naddimm value=4 type=4 size=4\nload typerec=1\n",
       "(var:5/4 @2 +4)"},
      {"a[i + 1] with stride 4 is a[i] + 4", "var sym=12\n" A "addimm value=1 type=5 size=4\n"
                                            "node op=subscript class=10 value=4\n",
       "(addimm:5/4 =4 (subscript:4/4 =4 (var:5/4 @2) (var:4/4 @12)))"},
      {"a[i] with stride 12 is a + 12 * i", "var sym=12\n" A "node op=subscript class=10 value=12\n",
       "(addradd:4/4 (mul:5/4 (const:5/4 =12) (var:5/4 @2)) (var:4/4 @12))"},
      {"a[i] with stride 8 stays", "var sym=12\n" A "node op=subscript class=10 value=8\n",
       "(subscript:4/4 =8 (var:5/4 @2) (var:4/4 @12))"},
      {"a[i] with stride 12 and lower bound 1 stays", "var sym=12\n" A "node op=subscript class=10 value=12 w3=1\n",
       "(subscript:4/4 =12 (var:5/4 @2) (var:4/4 @12))"},
      {"a[3] with the no-fold mark stays", "var sym=12\n" I(3) "node op=subscript class=10 value=4 offset=1\n",
       "(subscript:4/4 =4 +1 (const:5/4 =3) (var:4/4 @12))"},
      {"a[3] with stride 4 and lower bound 1 is an add-immediate of 8",
       "var sym=12\n" I(3) "node op=subscript class=10 value=4 w3=1\n", "(addimm:4/4 =8 (var:4/4 @12))"},
      {"a[3] with stride 4 is an add-immediate of 12", "var sym=12\n" I(3) "node op=subscript class=10 value=4\n",
       "(addimm:4/4 =12 (var:4/4 @12))"},
      {"a load through a[3] is a load with displacement 12",
       "var sym=12\n" I(3) "node op=subscript class=10 value=4\nload typerec=1\n",
       "(load:5/4 =1 +12 (var:4/4 @12))"},
  };
  run_cases(cases, std::size(cases));
}

// These rows compare the dump of the whole unit, because statements are removed, rewritten or
// moved between lists. This test runs directly on OptTest, so option slot 113 is not touched.
TEST_F(OptTest, StatementSimplifiers) {
  const struct {
    const char* why;
    const char* body;
    const char* expected;
  } cases[] = {
      {"a jump-if-not-zero on 0 disappears",
       "entry sym=1\n" I(0) "jnz label=1\n" A "store sym=3\nlabel label=1\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 (var:5/4 @2))\nlist calls=0\n  (label:4/4 =1)\n"
       "  (funcstart:14/0 @1)\n"},
      {"a jump-if-zero on 0 is a jump; the code after it goes, no-code nodes stay",
       "entry sym=1\n" I(0) "jz label=1\n" A "store sym=3\nline offset=9\n" B "store sym=2\nlabel label=1\n"
       "funcstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (goto:4/4 =1)\n  (line:0/0 +9)\nlist calls=0\n  (label:4/4 =1)\n"
       "  (funcstart:14/0 @1)\n"},
      {"a list whose statements all go is unlinked; the chain keeps its last list",
       "entry sym=1\nret\n" I(0) "jnz label=1\nlabel label=2\n" A "store sym=3\nret\nlabel label=1\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (ret:0/0)\n"
       "list calls=0\n  (label:4/4 =2)\n  (store:5/4 @3 (var:5/4 @2))\n  (ret:0/0)\n"
       "list calls=0\n  (label:4/4 =1)\n  (funcstart:14/0 @1)\n"},
      {"x = x goes; v = v (volatile) stays",
       "entry sym=1\n" A "store sym=2\nvar sym=5\nstore sym=5\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @5 (var:5/4 @5))\n  (funcstart:14/0 @1)\n"},
      {"an expression statement that folds away goes; a call stays",
       "entry sym=1\n" A I(0) "mul type=5 size=4\nexprstmt\ncall sym=7 count=0\n" I(0)
       "mul type=5 size=4\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=1\n  (entry:14/0 @1)\n  (exprstmt:5/4 (mul:5/4 (const:5/4) (call:5/4 @7)))\n"
       "  (funcstart:14/0 @1)\n"},
      {"*(&x) = v is the store x = v",
       "entry sym=1\naddrconst sym=3\n" A "storeind typerec=1\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 =1 (var:5/4 @2))\n  (funcstart:14/0 @1)\n"},
      {"a subtraction made inside a statement is restored with its operand order",
       "entry sym=1\n" A B "sub type=5 size=4\nvar sym=4\nadd type=5 size=4\nstore sym=4\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n"
       "  (store:5/4 @4 (sub:5/4 (var:5/4 @3) (add:5/4 (var:5/4 @2) (var:5/4 @4))))\n  (funcstart:14/0 @1)\n"},
  };
  // Each row starts from reset_all, as in run_cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reset_all();
    EXPECT_EQ(units(c.body, true), c.expected);
  }
}

// Messages 18 and 25 come once per node, even when the node is simplified
// again.
TEST_F(OptTest, ZeroDivisorReportedOncePerNode) {
  // snprintf is bounded by the size of message_file, so a long build path is cut off rather than
  // written past the buffer.
  std::snprintf(message_file, sizeof message_file, "%s/QVRN1.MSG", kqtest::binary_dir().c_str());
  // Two statements divide 7 by a zero divisor, the first with div and the second with rem, so each
  // of the two counted messages has one node that can raise it.
  load(std::string(kOptDeclarations) + "entry sym=1\n" I(7) I(0) "div type=5 size=4\nstore sym=2\n" I(7) I(0)
       "rem type=5 size=4\nstore sym=3\nfuncstart sym=1\n");
  stmt_list* unit = read_unit();
  ASSERT_NE(unit, nullptr);
  // Capture starts before any simplification, so every message printed by either pass lands in the
  // captured string.
  testing::internal::CaptureStdout();
  unit = simplify_lists(unit);
  // This second walk goes over statements already simplified by simplify_lists. A count of one per
  // message shows that the pass repeat does not report the same node again.
  for (il_node* s = unit->first; s != nullptr; s = s->next) simplify_tree(s);
  std::string printed = testing::internal::GetCapturedStdout();
  auto count = [&](const std::string& id) {
    size_t n = 0;
    // Each search starts one character past the last match, so every occurrence is counted,
    // overlapping ones included. An empty capture gives zero.
    for (size_t at = printed.find(id); at != std::string::npos; at = printed.find(id, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("YMR4017"), 1u) << printed;
  EXPECT_EQ(count("YMR4024"), 1u) << printed;
  // Nodes are released list by list before release_lists, because the chain of lists is followed
  // through next and must still be valid during that walk.
  for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
  release_lists(unit);
}

}  // namespace

namespace {

// Two runs over the same input give the same dump: chains of variables,
// temporaries, calls and constants are reordered by rank and declaration
// order, never by where their records lie.
TEST_F(OptTest, TwoRunsGiveIdenticalDumps) {
  // Twenty statements mix variables from symbols 2 to 12, with i % 11 and (i * 7) % 11 picking
  // different pairs. Each statement also includes a dup, a call and the constant i, so every
  // reordering rule has work to do.
  std::string body = "entry sym=1\n";
  for (int i = 0; i < 20; ++i) {
    body += "var sym=" + std::to_string(2 + i % 11) + "\nconv type=5 size=4\n";
    body += "var sym=" + std::to_string(2 + (i * 7) % 11) + "\nconv type=5 size=4\ndup\nadd type=5 size=4\n";
    body += "call sym=7 count=0\nadd type=5 size=4\nconst value=" + std::to_string(i) + " type=5 size=4\n";
    body += "add type=5 size=4\nadd type=5 size=4\nstore sym=4\n";
  }
  body += "ret\nfuncstart sym=1\n";
  std::string first = units(body, true);
  // The reset is needed so that the second run starts from the same simplifier state, leaving
  // record addresses as the only difference.
  reset_all();
  // Records of the second run come from other places in memory.
  std::vector<il_node*> spacers;
  // Three hundred nodes are held live for the second run, so its records are allocated elsewhere.
  // They are released only after that run.
  for (int i = 0; i < 300; ++i) spacers.push_back(new_node(2));
  std::string second = units(body, true);
  for (il_node* n : spacers) release_node(n, false);
  EXPECT_EQ(first, second);
  // Besides checking that the two runs agree, this checks the rank order itself: the call must
  // lead its addition chain.
  EXPECT_NE(first.find("(add:5/4 (call:5/4 @7)"), std::string::npos) << first;
}

}  // namespace

namespace {

// A chain of quotient and remainder pairs shares every level twice: the
// walk, the effect checks and the pruning must not visit each of its
// exponentially many paths.
TEST_F(OptTest, FanOutOfSharedNodesStaysBounded) {
  // Each divrem takes the two values below it and leaves two values that share them. After 120
  // levels, the number of distinct paths is of the order of 2^120, so any walk that follows every
  // path would never finish.
  std::string body = "entry sym=1\nvar sym=2\nvar sym=3\n";
  for (int i = 0; i < 120; ++i) body += "divrem type=5 size=4\n";
  body += "store sym=4\nexprstmt\nret\nfuncstart sym=1\n";
  load(std::string(kOptDeclarations) + body);
  // Simplification below runs only if the unit could be read, so a load failure stops here rather
  // than passing null on.
  stmt_list* unit = read_unit();
  ASSERT_NE(unit, nullptr);
  unit = simplify_lists(unit);
  ASSERT_NE(unit, nullptr);
  for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
  release_lists(unit);
  // After every list and node is released, the live count must be zero, which shows the shared
  // nodes were neither leaked nor dropped too early.
  EXPECT_EQ(live_node_count(), 0);
}

}  // namespace
