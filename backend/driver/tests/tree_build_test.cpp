// Tree building, statement lists and units: IL fixtures read into units and
// dumped; the builder's stack faults; leftover values; pruning.
#include "opt_test_support.h"

namespace {

// In each case, why names it in the failure trace and body is the IL record text. Expected is the
// dump of every unit read from the body, where a node shows opcode:type/size, @ and a symbol
// number (@t for a temporary), = and a value, and *n on a node held by more than one parent.
struct tree_case {
  const char* why;
  const char* body;
  const char* expected;
};

TEST_F(OptTest, TreesListsAndUnits) {
  // For divide with remainder, the builder pushes the remainder and then the quotient. The store
  // to sym 4 pops the quotient and the store to sym 2 pops the remainder, and both nodes hold the
  // same two operands, each used twice.
  const tree_case cases[] = {
      {"a - b: operand 1 is b, operand 2 is a",
       "entry sym=1\nvar sym=2\nvar sym=3\nsub type=5 size=4\nstore sym=4\nret\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @4 (sub:5/4 (var:5/4 @3) (var:5/4 @2)))\n  (ret:0/0)\n"
       "list calls=0\n  (funcstart:14/0 @1)\n"},
      {"a jump right after a return is dropped with the jumps after it",
       "entry sym=1\nret\ngoto label=1\ngoto label=2\nvar sym=2\nstore sym=3\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (ret:0/0)\n"
       "list calls=0\n  (store:5/4 @3 (var:5/4 @2))\n  (funcstart:14/0 @1)\n"},
      {"a unit ends after the function start; the next function is a new unit",
       "entry sym=1\nfuncstart sym=1\nentry sym=7\nret\nfuncstart sym=7\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (funcstart:14/0 @1)\n"
       "unit\nlist calls=0\n  (entry:14/0 @7)\n  (ret:0/0)\nlist calls=0\n  (funcstart:14/0 @7)\n"},
      {"a label begins a list",
       "entry sym=1\nvar sym=2\nstore sym=3\nlabel label=4\nvar sym=3\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 (var:5/4 @2))\n"
       "list calls=0\n  (label:4/4 =4)\n  (store:5/4 @2 (var:5/4 @3))\n  (funcstart:14/0 @1)\n"},
      {"a label after a mark still begins a list",
       "entry sym=1\nvar sym=2\nstore sym=3\nmark sym=2\nlabel label=4\nvar sym=3\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 (var:5/4 @2))\n"
       "list calls=0\n  (label:4/4 =4)\n  (store:5/4 @2 (var:5/4 @3))\n  (funcstart:14/0 @1)\n"},
      {"a label after a save of no entries still begins a list",
       "entry sym=1\nvar sym=2\nstore sym=3\nsave offset=0\nlabel label=4\nvar sym=3\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 (var:5/4 @2))\n"
       "list calls=0\n  (label:4/4 =4)\n  (store:5/4 @2 (var:5/4 @3))\n  (funcstart:14/0 @1)\n"},
      {"a mark before a list's first statement stays out of it",
       "entry sym=1\nret\nmark sym=2\nlabel label=4\nvar sym=3\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (ret:0/0)\n"
       "list calls=0\n  (label:4/4 =4)\n  (store:5/4 @2 (var:5/4 @3))\n  (funcstart:14/0 @1)\n"},
      {"discarded expressions: a volatile read stays, the others go (the first becomes a no-op)",
       "entry sym=1\nret\nvar sym=2\nexprstmt\nvar sym=5\nexprstmt\nconst value=3 type=5 size=4\nvar sym=3\n"
       "add type=5 size=4\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (ret:0/0)\n"
       "list calls=0\n  (nop:5/4)\n  (exprstmt:5/4 (var:5/4 @5))\n  (funcstart:14/0 @1)\n"},
      {"a discarded call stays and counts",
       "entry sym=1\ncall sym=7 count=0\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=1\n  (entry:14/0 @1)\n  (exprstmt:5/4 (call:5/4 @7))\n  (funcstart:14/0 @1)\n"},
      {"a discarded load through an unknown pointer stays",
       "entry sym=1\nvar sym=12\nload typerec=1\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (exprstmt:5/4 (load:5/4 =1 (var:4/4 @12)))\n  (funcstart:14/0 @1)\n"},
      {"a discarded load through a pointer to volatile storage stays",
       "entry sym=1\nvar sym=12\nload sym=5 typerec=1\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (exprstmt:5/4 (load:5/4 @5 =1 (var:4/4 @12)))\n  (funcstart:14/0 @1)\n"},
      {"divide with remainder: the quotient on top, the remainder below, operands shared",
       "entry sym=1\nvar sym=2\nvar sym=3\ndivrem type=5 size=4\nstore sym=4\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @4 (div:5/4 (var:5/4 @3 *2) (var:5/4 @2 *2)))\n"
       "  (store:5/4 @2 (rem:5/4 (var:5/4 @3 *2) (var:5/4 @2 *2)))\n  (funcstart:14/0 @1)\n"},
      {"duplicate: X is saved in a temporary, its load stays where X was",
       "entry sym=1\nvar sym=2\ndup\nadd type=5 size=4\nstore sym=3\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @t (var:5/4 @2 *2))\n"
       "  (store:5/4 @3 (add:5/4 (var:5/4 @2 *2) (var:5/4 @t)))\n  (funcstart:14/0 @1)\n"},
      {"a discarded read of a saved temporary deletes the temporary's store too",
       "entry sym=1\nret\nvar sym=2\ndup\nstore sym=3\nexprstmt\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (ret:0/0)\n"
       "list calls=0\n  (nop:5/4)\n  (store:5/4 @3 (var:5/4 @2))\n  (funcstart:14/0 @1)\n"},
      {"swap exchanges the two top entries",
       "entry sym=1\nvar sym=2\nvar sym=3\nswap\nsub type=5 size=4\nstore sym=4\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @4 (sub:5/4 (var:5/4 @2) (var:5/4 @3)))\n  (funcstart:14/0 @1)\n"},
      {"a class-13 load with a displacement gets an add-immediate over its address",
       "entry sym=1\nvar sym=12\nload sym=2 offset=8\nstore sym=3\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @3 (load:5/4 @2 (addimm:4/4 =8 (var:4/4 @12))))\n"
       "  (funcstart:14/0 @1)\n"},
      {"arguments given by number become the call's operands",
       "entry sym=1\nvar sym=2\nargnum offset=1\nvar sym=3\nargnum offset=0\ncall sym=7 count=2\nstore sym=4\n"
       "funcstart sym=1\n",
       "unit\nlist calls=1\n  (entry:14/0 @1)\n  (store:5/4 @4 (call:5/4 @7 (var:5/4 @3) (var:5/4 @2)))\n"
       "  (funcstart:14/0 @1)\n"},
      {"a comparison is a signed int",
       "entry sym=1\nvar sym=8\nvar sym=8\nlt\nstore sym=2\nfuncstart sym=1\n",
       "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @2 (lt:5/4 (var:6/1 @8) (var:6/1 @8)))\n"
       "  (funcstart:14/0 @1)\n"},
  };
  // For duplicate, the temporary's load is pushed and then swapped below the original. The add
  // then pops var 2 as operand 1 and the load of the temporary as operand 2.
  for (const tree_case& c : cases) {
    SCOPED_TRACE(c.why);
    reset_all();
    // For the numbered arguments, argnum offset 1 takes var 2 and offset 0 takes var 3. The call
    // fills its operand k from the pending argument numbered k, so var 3 comes first.
    EXPECT_EQ(units(c.body), c.expected);
  }
}

// Every body here must stop with message 6, the number the builder raises when a pop, a stack
// entry, a save or an argument number falls outside its stacks.
TEST_F(OptTest, StackFaultsAreMessage6) {
  const struct {
    const char* why;
    const char* body;
  } cases[] = {
      {"popping an empty operand stack", "entry sym=1\nadd type=5 size=4\nstore sym=2\n"},
      {"one operand for two", "entry sym=1\nvar sym=2\nsub type=5 size=4\nstore sym=2\n"},
      {"a store without a value", "entry sym=1\nstore sym=2\n"},
      {"swap of one entry", "entry sym=1\nvar sym=2\nswap\n"},
      {"an argument number below 0", "entry sym=1\nvar sym=2\nargnum offset=-1\n"},
      {"an argument number far beyond the stack", "entry sym=1\nvar sym=2\nargnum offset=100000\n"},
      {"an argument without a value", "entry sym=1\nargnum offset=0\n"},
      {"a call with more operands than pending arguments",
       "entry sym=1\nvar sym=2\nargnum offset=0\ncall sym=7 count=3\nexprstmt\n"},
      {"saving 256 entries", "entry sym=1\nvar sym=2\nsave offset=256 value=0\n"},
      {"saving an entry below the stack", "entry sym=1\nvar sym=2\nsave offset=1 value=3\n"},
      {"a duplicate of nothing", "entry sym=1\ndup\n"},
      // The look-ahead read after a statement that leaves values is not a
      // record: the statement must be freed with the rest.
      {"a bad record after a statement with leftover values",
       "entry sym=1\nvar sym=2\nvar sym=3\nstore sym=4\nraw hex:0400ff01\n"},
      // A saved temporary outside a function is refused once the unit is
      // read: the unit's lists are freed with it.
      {"a saved temporary outside a function",
       "var sym=2\ndup\nstore sym=3\nstore sym=4\nvar sym=2\nvar sym=3\nvar sym=4\nvar sym=2\nvar sym=3\n"
       "var sym=4\nvar sym=2\nvar sym=3\ncall sym=7 count=8\nexprstmt\n"},
  };
  // Argument numbers are checked against 0 and 0x8000 before the value is popped, so 100000 fails
  // even with a value on the stack. A save count of 256 fails the count limit, and a distance of 3
  // reaches below a one-entry stack.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reset_all();
    EXPECT_EQ(units_fault(c.body), 6);
  }
}

// A need of 200 is accepted, 201 is message 6.
TEST_F(OptTest, RegisterNeedLimit) {
  // A node's need is one more than its largest operand need. Var 2 has 1, each negation adds 1 and
  // the store one more, so 198 negations give the store 200, the limit, and 199 give 201.
  auto chain = [](int negations) {
    std::string body = "entry sym=1\nvar sym=2\n";
    for (int i = 0; i < negations; ++i) body += "neg type=5 size=4\n";
    return body + "store sym=3\nfuncstart sym=1\n";
  };
  EXPECT_EQ(units_fault(chain(198)), 0);
  reset_all();
  EXPECT_EQ(units_fault(chain(199)), 6);
}

// Values left on the stack at the end of a list: reported once, each stored
// into a temporary before the list's last statement (the loads stay on the
// stack, kept as they are at the next list end), and freed with the unit.
TEST_F(OptTest, LeftoverValuesAreReportedAndKeptInTemporaries) {
  // The message file is set to the build's copy so that the leftover report prints its text on
  // standard output.
  std::snprintf(message_file, sizeof message_file, "%s/QVRN1.MSG", kqtest::binary_dir().c_str());
  testing::internal::CaptureStdout();
  // After ret the stack still holds var 2 and var 3. Ret ends the list, so each value is stored in
  // a temporary ahead of ret, in push order, and their loads stay on the stack through the next
  // list.
  std::string out = units("entry sym=1\nvar sym=2\nvar sym=3\nret\nvar sym=4\nstore sym=2\nfuncstart sym=1\n");
  std::string printed = testing::internal::GetCapturedStdout();
  // Reported once, at the list end they were left at, not again at the
  // function's end where they still wait.
  EXPECT_NE(printed.find("YMR4005"), std::string::npos) << printed;
  // find and rfind give the same position only when the text occurs once: the loads still waiting
  // at funcstart are not reported again.
  EXPECT_EQ(printed.find("YMR4005"), printed.rfind("YMR4005")) << printed;
  EXPECT_EQ(out,
            "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @t (var:5/4 @2))\n  (store:5/4 @t (var:5/4 @3))\n"
            "  (ret:0/0)\nlist calls=0\n  (store:5/4 @2 (var:5/4 @4))\n  (funcstart:14/0 @1)\n");
  // No node may outlive the read, the temporaries' stores and loads included.
  EXPECT_EQ(live_node_count(), 0);
}

TEST_F(OptTest, PairResultCallLeavesTwoEntries) {
  // Stream 1 declares a pair type (type 23, w2 16) and two functions of that type; stream 3 holds
  // the statements.
  std::string decl = R"(
.stream 1
typerec num=2 type=23 w2=16
symbol num=20 type=14 sc=9 name="h"
linkage sym=20 typerec=2 linkage=4 frames=1
symbol num=21 type=14 sc=10 name="k"
linkage sym=21 typerec=2 linkage=4 frames=1
.stream 3
)";
  // The call to k has type 23, so it is split into two type 11 nodes of size 8, with the second
  // half pushed below the call. Setresult pops both, the call first, because h, the function being
  // read, is of type 23 too.
  std::string out = units(decl + "entry sym=20\ncall sym=21 count=0\nsetresult\nfuncstart sym=20\n");
  EXPECT_EQ(out,
            "unit\nlist calls=1\n  (entry:14/0 @20)\n  (setresult:23/8 (call:11/8 @21) (pairhalf:11/8))\n"
            "  (funcstart:14/0 @20)\n");
}

TEST_F(OptTest, ParametersAreChainedToTheFunction) {
  std::string decl = R"(
.stream 1
symbol num=30 size=4 type=5 sc=2 owner=1 name="p1"
symbol num=31 size=4 type=5 sc=2 owner=1 name="p2"
.stream 3
)";
  // The two param records after the entry chain the parameter symbols to the function through
  // first_record, in record order.
  load(std::string(kOptDeclarations) + decl + "entry sym=1\nparam sym=30\nparam sym=31\nret\nfuncstart sym=1\n");
  stmt_list* unit = read_unit();
  ASSERT_NE(unit, nullptr);
  symbol* f = symbol_slot(1);
  ASSERT_NE(f->first_record, nullptr);
  EXPECT_EQ(static_cast<symbol*>(f->first_record)->number, 30u);
  EXPECT_EQ(static_cast<symbol*>(static_cast<symbol*>(f->first_record)->first_record)->number, 31u);
  // The unit is freed here by hand: the nodes of each list first, then the lists themselves.
  for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
  release_lists(unit);
}

}  // namespace

namespace {

// A value saved in a temporary and left on the stack at the end of a list is
// held by the temporary's store: keeping it in a temporary of its own shares
// it with that store, and freeing the unit's leftovers must not free it
// under either. Values still on the stack at the end of the input, and the
// end-of-input node itself, are freed.
TEST_F(OptTest, LeftoversAreFreedOnlyWhenNothingHoldsThem) {
  std::snprintf(message_file, sizeof message_file, "%s/QVRN1.MSG", kqtest::binary_dir().c_str());
  testing::internal::CaptureStdout();
  // Dup stores var 2 in a temporary and leaves its load below var 2. At ret the load is kept as it
  // is while var 2 gets a second temporary, so var 2 has two parents. The call's value is still on
  // the stack when eoi ends the input.
  std::string out = units("entry sym=1\nvar sym=2\ndup\nret\nvar sym=3\ncall sym=7 count=0\neoi\n");
  // The output is captured only to keep the report out of the test log.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "unit\nlist calls=0\n  (entry:14/0 @1)\n  (store:5/4 @t (var:5/4 @2 *2))\n"
            "  (store:5/4 @t (var:5/4 @2 *2))\n  (ret:0/0)\n");
  // Zero live nodes means var 2 was freed once despite both stores, and that the leftover call
  // value and the end-of-input node were freed too.
  EXPECT_EQ(live_node_count(), 0);
}

}  // namespace
