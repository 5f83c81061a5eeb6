// The goal builders as one table: window query state in, goal text out.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

TEST(Goals, ListWindowGoals) {
  // Each case runs the search form or the query form, and a refused case must leave goal exactly
  // as it was.
  struct Case {
    char form;  // 's' Search Database, 'q' Query Object
    // levels is -1 where the scope takes no depth; 3 is passed through into function_calls, while
    // 0 becomes 10000 in function_callers.
    int kind, scope, levels;
    const char* object;
    int category, attribute;
    const char* expect;  // null: refused
  };
  // The object id is pasted as the first argument of the relation, so the builder accepts only a
  // short run of digits; "1),assertz(x", "" and twelve digits are refused.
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
    // A sentinel value, so the test can tell whether a builder wrote anything on refusal.
    std::string goal = "untouched";
    bool built = c.form == 's' ? browser::list_search_goal(c.scope, c.category, c.attribute, goal)
                               : browser::list_query_goal(c.kind, c.scope, c.levels, c.object, c.category,
                                                          c.attribute, goal);
    // A case with null expect must return false, and a case with text must return true and produce
    // that text exactly.
    EXPECT_EQ(built, c.expect != nullptr);
    EXPECT_EQ(goal, c.expect ? c.expect : "untouched");
  }
}

TEST(Goals, ObjectKinds) {
  struct Case {
    const char* text;
    int kind, scope_base;
  };
  // The match is exact and case-sensitive: "Class" and "" are refused, and kind and base end at 0.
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
  // A null text is refused as well.
  EXPECT_FALSE(browser::set_object_kind(nullptr, kind, base));
}

TEST(Goals, PathGoalsRefuseQuotes) {
  struct Case {
    bool (*build)(const std::string&, std::string&);
    const char* path;
    const char* expect;
  };
  // Each path is wrapped in single quotes, so any path that contains a quote is refused and the
  // goal is not written.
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

namespace {

// Kind 0 means the search form, which fills graph and roots; the query form also fills one, the
// goal for the single object.
TEST(Goals, GraphGoals) {
  struct Case {
    int kind, scope;
    const char* object;
    const char* graph;  // null: refused
    const char* roots;
  };
  // 16389 has no search goal, 16448 belongs to a kind other than 16589, and "x" is not a number,
  // so all three are refused with every output untouched.
  const Case cases[] = {
      {0, 16385, "",
       "inherit_top_root(ID,Name,_),inherit_downward(ID,10000,CID,CName,PID,PName,[Color|Style],Expand),"
       "id_kind(CID,CKind),id_kind(PID,PKind)",
       "inherit_top_root(ID,Name,_),id_kind(ID,Kind)"},
      {0, 16388, "",
       "call_top_root(ID,Name,_),call_downward(ID,10000,CID,CName,PID,PName,Color,Expand),id_kind(CID,CKind),"
       "id_kind(PID,PKind),Style=Color",
       "call_top_root(ID,Name,_),id_kind(ID,Kind)"},
      {0, 16389, "", nullptr, nullptr},
      {16582, 16449, "12",
       "call_upward(12,10000,CID,CName,PID,PName,Color,Expand),id_kind(CID,CKind),id_kind(PID,PKind),ID=12,"
       "id(ID,Name),Style=Color",
       "call_top_root(ID,Name,_),id_kind(ID,Kind)"},
      {16581, 16433, "8",
       "inherit_downward(8,10000,CID,CName,PID,PName,[Color|Style],Expand),id_kind(CID,CKind),id_kind(PID,PKind),"
       "ID=8,id(ID,Name)",
       "ID=8,id(ID,Name),id_kind(ID,Kind)"},
      {16589, 16560, "3",
       "program_structure_downward(3,10000,CID,CName,PID,PName,Color,Expand),id_kind(CID,CKind),"
       "id_kind(PID,PKind),ID=3,id(ID,Name),Style=Color",
       "ID=3,id(ID,Name),id_kind(ID,Kind)"},
      {16589, 16448, "3", nullptr, nullptr},
      {16582, 16448, "x", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.scope));
    // Three sentinels, so a refusal that wrote any one of the outputs would be caught.
    std::string graph = "untouched", roots = "untouched", one = "untouched";
    bool built = c.kind == 0 ? browser::graph_search_goals(c.scope, graph, roots)
                             : browser::graph_query_goals(c.kind, c.scope, c.object, graph, roots, one);
    EXPECT_EQ(built, c.graph != nullptr);
    EXPECT_EQ(graph, c.graph ? c.graph : "untouched");
    EXPECT_EQ(roots, c.roots ? c.roots : "untouched");
    if (c.kind && built) {
      // Every query form that builds gives the same one-object goal, with the object id in place
      // of ID.
      EXPECT_EQ(one, "ID=" + std::string(c.object) + ",id(ID,Name),id_kind(ID,Kind)");
    }
  }
}

TEST(Goals, WindowObjectKinds) {
  struct Case {
    // The graph and text look-ups are separate tables, each with its own kind and scope base per
    // object kind.
    const char* text;
    int graph_kind, graph_base, text_kind, text_base;
  };
  const Case cases[] = {
      {"directory", 16579, 16400, 20674, 20496},      {"file", 16580, 16416, 20675, 20512},
      {"class", 16581, 16432, 20676, 20528},          {"function", 16582, 16448, 20677, 20560},
      {"class_template", 16583, 16464, 20678, 20544}, {"macro", 16589, 16560, 20684, 20656},
      {"typedef", 16588, 16544, 20683, 20640},        {"nothing", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int gk = 0, gb = 0, tk = 0, tb = 0;
    // "nothing" is refused by both look-ups, and all four outputs stay 0.
    EXPECT_EQ(browser::graph_object_kind(c.text, gk, gb), c.graph_kind != 0) << c.text;
    EXPECT_EQ(browser::text_object_kind(c.text, tk, tb), c.text_kind != 0) << c.text;
    EXPECT_EQ(gk, c.graph_kind) << c.text;
    EXPECT_EQ(gb, c.graph_base) << c.text;
    EXPECT_EQ(tk, c.text_kind) << c.text;
    EXPECT_EQ(tb, c.text_base) << c.text;
  }
}

TEST(Goals, TextWindowGoals) {
  std::string goal;
  // Scope 20480 builds the search goal, while 20481 is refused.
  ASSERT_TRUE(browser::locate_search_goal(20480, goal));
  EXPECT_EQ(goal, "locate_all_files(FileID,Path,Line,Col)");
  EXPECT_FALSE(browser::locate_search_goal(20481, goal));
  struct Case {
    int kind, scope;
    const char* object;
    const char* expect;
  };
  // The scope must belong to the kind (20642 is refused for 20683), and "9)" is refused as a
  // non-numeric id.
  const Case cases[] = {
      {20677, 20560, "1234", "locate_defined(1234,FileID,Path,Line,Col)"},
      {20675, 20513, "5", "locate_used(5,FileID,Path,Line,Col)"},
      {20683, 20640, "9", "locate_declared(9,FileID,Path,Line,Col)"},
      {20683, 20642, "9", nullptr},
      {20674, 20496, "9)", nullptr},
  };
  for (const Case& c : cases) {
    goal = "untouched";
    EXPECT_EQ(browser::locate_query_goal(c.kind, c.scope, c.object, goal), c.expect != nullptr) << c.scope;
    EXPECT_EQ(goal, c.expect ? c.expect : "untouched");
  }
  struct WhatIs {
    std::string text;
    long line, column;
    const char* file;
    const char* expect;
  };
  const WhatIs whatis[] = {
      {"count", 12, 5, "3", "whatis(\"count\",Name,12,5,3,ID,Type,Annotation)"},
      {"say \"hi\"", 1, 1, "3", "whatis(\"say 'hi'\",Name,1,1,3,ID,Type,Annotation)"},
      {std::string(60, 'n'), 2, 3, "4",
       nullptr},  // replaced below: cut to 50
      {"a\\", 1, 1, "3", nullptr},
      {"x", 0, 1, "3", nullptr},
      {"x", 1, 1, "3,4", nullptr},
  };
  for (const WhatIs& w : whatis) {
    goal = "untouched";
    bool built = browser::whatis_goal(w.text, w.line, w.column, w.file, goal);
    // The 60-character entry is found by its size and checked here, because it builds with the
    // text cut to 50 characters instead of being refused.
    if (w.text.size() == 60) {
      EXPECT_TRUE(built);
      EXPECT_EQ(goal, "whatis(\"" + std::string(50, 'n') + "\",Name,2,3,4,ID,Type,Annotation)");
      continue;
    }
    EXPECT_EQ(built, w.expect != nullptr) << w.text;
    EXPECT_EQ(goal, w.expect ? w.expect : "untouched");
  }
}

}  // namespace
