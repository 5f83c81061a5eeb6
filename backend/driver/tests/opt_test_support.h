// Set-up shared by the tree-building and optimizer tests: IL text read into
// units, the units dumped (optionally after the simplification walk) and
// released again.
#pragma once

#include <string>

#include "driver/simplify.h"
#include "driver/stmt_lists.h"
#include "driver/tree_dump.h"
#include "il_test_support.h"
#include "kq_test_support.h"

// Declarations most fixtures share: function f (1) with its result type,
// statics a, b, c (2-4, signed int), v (5, volatile int), u (6, unsigned int),
// function g (7), unsigned char uc (8), signed short ss (9), signed char sc
// (10), unsigned short us (11), pointer p (12).
inline const char* kOptDeclarations = R"(
.stream 1
symbol num=1 type=14 sc=9 name="f"
typerec num=1 type=5 w2=4
linkage sym=1 typerec=1 linkage=4 frames=1
symbol num=2 size=4 type=5 sc=7 name="a"
symbol num=3 size=4 type=5 sc=7 name="b"
symbol num=4 size=4 type=5 sc=7 name="c"
symbol num=5 size=4 type=5 sc=7 aflags=0x08000000 name="v"
symbol num=6 size=4 type=6 sc=7 name="u"
symbol num=7 type=14 sc=10 name="g"
linkage sym=7 typerec=1 linkage=4 frames=1
symbol num=8 size=1 type=6 sc=7 name="uc"
symbol num=9 size=2 type=5 sc=7 name="ss"
symbol num=10 size=1 type=5 sc=7 name="sc"
symbol num=11 size=2 type=6 sc=7 name="us"
symbol num=12 size=4 type=4 sc=7 name="p"
.stream 3
)";

class OptTest : public IlTest {
 protected:
  // Reads every unit of the declarations plus `body`; with `simplify`, runs
  // the simplification walk over each unit that has code. Returns the dumps.
  std::string units(const std::string& body, bool simplify = false) {
    load(std::string(kOptDeclarations) + body);
    std::string out;
    while (stmt_list* unit = read_unit()) {
      if (simplify && first_code_node(unit) != nullptr) unit = simplify_lists(unit);
      out += "unit\n" + dump_lists(unit);
      for (stmt_list* list = unit; list != nullptr; list = list->next) release_list_nodes(list);
      release_lists(unit);
    }
    return out;
  }

  // The message a severe fault of reading `body` ends with (0: none).
  int units_fault(const std::string& body) {
    try {
      units(body);
    } catch (const kq_stop& f) {
      tree_builder_abandon();
      EXPECT_EQ(live_node_count(), 0) << "nodes left after a rejected input";
      return f.message;
    }
    return 0;
  }
};
