// The goal builders as one table: window query state in, goal text out.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

TEST(Goals, ListWindowGoals) {
  struct Case {
    char form;  // 's' Search Database, 'q' Query Object
    int kind, scope, levels;
    const char* object;
    int category, attribute;
    const char* expect;  // null: refused
  };
  const Case cases[] = {
      {'s', 0, 12292, -1, "", 12500, 12513, "eval_and_call((all_names(ID,Name,QName,Kind),Kind=class,true))"},
      {'s', 0, 12288, -1, "", 12497, 12518, "eval_and_call((local_scopes(ID,Name,QName,Kind),true,virtual(ID)))"},
      {'s', 0, 12291, -1, "", 12496, 12534,
       "eval_and_call((all_globals(ID,Name,QName,Kind),true,(class(ID);struct(ID))))"},
      {'s', 0, 12293, -1, "", 0, 0, nullptr},
      {'q', 12501, 12385, -1, "1234", 12497, 12513,
       "eval_and_call((function_direct_callers(1234,ID,Name,QName,Kind),true,true))"},
      {'q', 12501, 12388, 3, "1234", 12497, 12513,
       "eval_and_call((function_calls(3,1234,ID,Name,QName,Kind),true,true))"},
      {'q', 12501, 12389, 0, "7", 12496, 12512,
       "eval_and_call((function_callers(10000,7,ID,Name,QName,Kind),true,true))"},
      {'q', 12500, 12339, -1, "17", 12501, 12518,
       "eval_and_call((class_members(17,ID,Name,QName,Kind,Mode,BaseAccess,MemAccess),(Mode=immediate;(Mode=base,"
       "BaseAccess=public)),MemAccess=public,Kind=function,virtual(ID)))"},
      {'q', 12499, 12320, -1, "5", 12508, 12513,
       "eval_and_call((file_declaration(5,ID,Name,QName,Kind, direct),Kind=macro,true))"},
      {'q', 12500, 12336, -1, "8", 12497, 12516,
       "eval_and_call((class_declaration(8,ID,Name,QName,Kind,Access),true,private(ID)))"},
      {'q', 12498, 12304, -1, "4", 12499, 12513, "eval_and_call((directory_list(4,ID,Name,QName,Kind),Kind=file,true))"},
      {'q', 12508, 12481, -1, "9", 12497, 12513, "eval_and_call((impacted_file(9,ID,Name,QName,Kind),true,true))"},
      // Combinations the tables do not hold, and ids that are not numbers.
      {'q', 12501, 12336, -1, "1", 12497, 12513, nullptr},
      {'q', 12500, 12337, -1, "1),assertz(x", 12497, 12513, nullptr},
      {'q', 12500, 12337, -1, "", 12497, 12513, nullptr},
      {'q', 12500, 12337, -1, "123456789012", 12497, 12513, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.scope) + " " + c.object);
    std::string goal = "untouched";
    bool built = c.form == 's' ? browser::list_search_goal(c.scope, c.category, c.attribute, goal)
                               : browser::list_query_goal(c.kind, c.scope, c.levels, c.object, c.category,
                                                          c.attribute, goal);
    EXPECT_EQ(built, c.expect != nullptr);
    EXPECT_EQ(goal, c.expect ? c.expect : "untouched");
  }
}

TEST(Goals, ObjectKinds) {
  struct Case {
    const char* text;
    int kind, scope_base;
  };
  const Case cases[] = {{"directory", 12498, 12304}, {"file", 12499, 12320},      {"class", 12500, 12336},
                        {"function", 12501, 12384},  {"class_template", 12502, 12368},
                        {"function_template", 12503, 12400}, {"variable", 12504, 12448},
                        {"enumeration_tag", 12505, 12416}, {"enumerator", 12506, 12432},
                        {"typedef", 12507, 12464},   {"macro", 12508, 12480},     {"Class", 0, 0},
                        {"", 0, 0}};
  for (const Case& c : cases) {
    int kind = 0, base = 0;
    EXPECT_EQ(browser::set_object_kind(c.text, kind, base), c.kind != 0) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(base, c.scope_base) << c.text;
  }
  int kind = 0, base = 0;
  EXPECT_FALSE(browser::set_object_kind(nullptr, kind, base));
}

TEST(Goals, PathGoalsRefuseQuotes) {
  struct Case {
    bool (*build)(const std::string&, std::string&);
    const char* path;
    const char* expect;
  };
  const Case cases[] = {
      {browser::load_file_goal, "/w/a.tvl", "sconsult('/w/a.tvl',RC)"},
      {browser::unload_file_goal, "/w/a.tvl", "unload_tvl('/w/a.tvl')"},
      {browser::consult_goal, "/w/ktvldbq.pro", "consult('/w/ktvldbq.pro')"},
      {browser::load_file_goal, "/w/x'),assertz(m),('.tvl", nullptr},
      {browser::unload_file_goal, "it's.tvl", nullptr},
      {browser::consult_goal, "'", nullptr},
  };
  for (const Case& c : cases) {
    std::string goal = "untouched";
    EXPECT_EQ(c.build(c.path, goal), c.expect != nullptr) << c.path;
    EXPECT_EQ(goal, c.expect ? c.expect : "untouched");
  }
  // Long paths are built whole, never cut at a fixed buffer.
  std::string goal, path = "/" + std::string(600, 'p') + ".tvl";
  ASSERT_TRUE(browser::load_file_goal(path, goal));
  EXPECT_EQ(goal, "sconsult('" + path + "',RC)");
}

}  // namespace
