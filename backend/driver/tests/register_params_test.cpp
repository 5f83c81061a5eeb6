// Register parameters of linkage 1 as the optimizer lays them out in the
// trees: which parameters travel in which register, checked against the
// layouts of the calling convention written out by hand.
#include <string>

#include "driver/driver.h"
#include "opt_test_support.h"

namespace {

// Each test sets names_ before calling layout, so that parameter symbols print as letters.
class RegisterParams : public OptTest {
 protected:
  // The first list of the function after optimize_function, one line per
  // node that the register parameters concern.
  std::string layout(const std::string& declarations, const std::string& params, std::string* bindings) {
    // The parameters go into a stream 3 function body between entry and ret, and the body is
    // closed by funcstart.
    load(declarations + ".stream 3\nentry sym=1\n" + params + "ret\nfuncstart sym=1\n");
    stmt_list* unit = read_unit();
    // "no unit" makes the comparison fail visibly instead of dereferencing null.
    if (unit == nullptr) return "no unit";
    unit = optimize_function(unit);
    std::string out;
    // Parameters stay nameless without option A: named by their numbers,
    // 2 to 6 in declaration order as a, b, c, d, e of each case.
    auto name = [this](const symbol* s) {
      // Symbol number 2 maps to names_[0]. For example, with "adbce", symbol 3 prints as d. A null
      // symbol or a number outside names_ prints "?".
      if (s == nullptr || s->number < 2 || s->number - 2 >= names_.size()) return std::string("?");
      return names_.substr(s->number - 2, 1);
    };
    for (il_node* n = unit->first; n != nullptr; n = n->next) {
      // Only these four node kinds are printed; every other node of the list is skipped.
      switch (n->opcode) {
        case il_op::function_entry: out += "entry\n"; break;
        case il_op::parameter: out += "param " + name(n->sym) + "\n"; break;
        case il_op::register_binding:
          out += "bind " + name(n->sym) + " " + std::to_string(n->offset);
          // Further parameters of one binding group hang from operand 0 of the previous one. Each
          // link adds its name and offset, as in "bind p 29 + q 30".
          for (il_node* g = n; g->nops > 0 && g->ops[0] != nullptr; g = g->ops[0])
            out += " + " + name(g->ops[0]->sym) + " " + std::to_string(g->ops[0]->offset);
          out += "\n";
          break;
        case il_op::store:
          // Only stores whose operand 0 is a register_value are shown. That operand's offset is
          // the register number printed.
          if (n->nops > 0 && n->ops[0]->opcode == il_op::register_value)
            out += "store " + name(n->sym) + " <- reg " + std::to_string(n->ops[0]->offset) + "\n";
          break;
        default: break;
      }
    }
    if (bindings != nullptr) {
      // Entries with register 0 are left out, and each printed entry ends with a space, as in "a:1
      // b:4 c:3 ".
      for (const register_binding& e : unit->int_bindings)
        if (e.reg != 0) *bindings += name(e.variable) + ":" + std::to_string(e.reg) + " ";
    }
    // The nodes of each list are released first, while the chain of lists reached through next
    // still exists.
    for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
    release_lists(unit);
    return out;
  }

  std::string names_;  // the name letter of symbols 2, 3, ...
};

// The flags and the linkage number are the only parts that vary between cases. The parameter
// symbols follow in stream 1.
std::string declarations(int linkage, const char* flags, const std::string& params) {
  return ".stream 1\n"
         "typerec num=1 type=5 w2=4\n"
         "symbol num=1 type=14 sc=9 name=\"f\" sflags=" + std::string(flags) + "\n" +
         "linkage sym=1 typerec=1 linkage=" + std::to_string(linkage) + " frames=1\n" + params;
}

// Parameters a, d (double), b, c, e.
const char* kMixed =
    "symbol num=2 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"a\"\n"
    "symbol num=3 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"d\"\n"
    "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"b\"\n"
    "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"c\"\n"
    "symbol num=6 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"e\"\n";

TEST_F(RegisterParams, IntegersTakeEaxEdxEcxAndTheDoubleTheFirstX87Register) {
  // The letters follow symbol numbers 2 to 6, not the names' alphabetical order.
  names_ = "adbce";
  std::string bindings;
  std::string got = layout(declarations(1, "0", kMixed), "param sym=2\nparam sym=3\nparam sym=4\nparam sym=5\nparam sym=6\n",
                           &bindings);
  // The double d is bound before any parameter node. The three integers a, b and c get registers
  // 1, 4 and 3 in declaration order, and e, the fourth integer, gets no binding.
  EXPECT_EQ(got,
            "entry\n"
            "bind d 29\n"
            "param a\nbind a 1\nstore a <- reg 1\n"
            "param d\nstore d <- reg 29\n"
            "param b\nbind b 4\nstore b <- reg 4\n"
            "param c\nbind c 3\nstore c <- reg 3\n"
            "param e\n");
  EXPECT_EQ(register_param_summary, 3);
  EXPECT_EQ(bindings, "a:1 b:4 c:3 ");
}

TEST_F(RegisterParams, AFortyByteStructureFirstLeavesRoomForTwoMore) {
  names_ = "sxyz";
  const char* params =
      "typerec num=2 type=13 w2=40\n"
      "symbol num=2 size=40 type=13 sc=2 owner=1 sflags=0x80000000 name=\"s\"\n"
      "symbol num=3 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"x\"\n"
      "symbol num=4 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"y\"\n"
      "symbol num=5 size=4 type=5 sc=2 owner=1 sflags=0x80000000 name=\"z\"\n";
  std::string got = layout(declarations(1, "0", params), "param sym=2\nparam sym=3\nparam sym=4\nparam sym=5\n", nullptr);
  // The 40-byte structure s gets no binding, and only two integers, x and y, are bound after it; z
  // is not.
  EXPECT_EQ(got, "entry\nparam s\nparam x\nbind x 1\nstore x <- reg 1\nparam y\nbind y 4\nstore y <- reg 4\nparam z\n");
  EXPECT_EQ(register_param_summary, 2);
}

TEST_F(RegisterParams, VariadicFunctionsAndOtherLinkagesGetNoBindings) {
  names_ = "adbce";
  const std::string params = "param sym=2\nparam sym=4\n";
  // With sflags 0x20 under linkage 1, or with linkage 4, only entry and parameter nodes remain.
  EXPECT_EQ(layout(declarations(1, "0x20", kMixed), params, nullptr), "entry\nparam a\nparam b\n");
  EXPECT_EQ(layout(declarations(4, "0", kMixed), params, nullptr), "entry\nparam a\nparam b\n");
}

TEST_F(RegisterParams, ATwoDoubleGroupHangsFromOneBindingNode) {
  names_ = "pq";
  const char* params =
      "symbol num=2 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"p\"\n"
      "symbol num=3 size=8 type=11 sc=2 owner=1 sflags=0x80000000 name=\"q\"\n";
  std::string got = layout(declarations(1, "0", params), "param sym=2\nparam sym=3\n", nullptr);
  // One binding node, emitted before the parameters, carries both doubles: p in 29 and q in 30.
  EXPECT_EQ(got, "entry\nbind p 29 + q 30\nparam p\nstore p <- reg 29\nparam q\nstore q <- reg 30\n");
}

}  // namespace
