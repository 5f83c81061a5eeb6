// The query dialogs' filter trees: the look-ups on a tree, the Graph window's
// trees against its table of offered choices, and every tree against the
// goal builders (each path it offers builds a goal, each relation is offered).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/ui.h"

namespace {

using browser::FilterTree;
using browser::QueryWindowKind;

TEST(FilterTrees, ChoiceLookups) {
  struct Case {
    std::uint32_t mask;
    int id;     // choice_position(id, 100, mask)
    int place;  // expected; and choice_at_position(mask, place, 100) == id when
                // place > 0
  };
  const Case cases[] = {
      {0b1011, 100, 1}, {0b1011, 101, 2}, {0b1011, 102, 0},      {0b1011, 103, 3},
      {0b1011, 99, 0},  {0b1011, 132, 0}, {0x80000000u, 131, 1}, {0, 100, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mask) + " " + std::to_string(c.id));
    EXPECT_EQ(browser::choice_position(c.id, 100, c.mask), c.place);
    if (c.place > 0) {
      EXPECT_EQ(browser::choice_at_position(c.mask, c.place, 100), c.id);
    }
  }
  EXPECT_EQ(browser::choice_at_position(0b1011, 4, 100), -1);
  EXPECT_EQ(browser::choice_at_position(0b1011, 0, 100), -1);
  EXPECT_EQ(browser::choice_at_position(0, 1, 100), -1);
}

TEST(FilterTrees, NodeIndexFollowsChildCounts) {
  // The Graph window's file tree: Includes (Expand/Collapse), Inclusions
  // (<None> only), Program Structure (Expand/Collapse).
  const FilterTree *t = browser::filter_tree(QueryWindowKind::graph, 16580);
  ASSERT_NE(t, nullptr);
  struct Case {
    int count, start, index;
  };
  const Case cases[] = {{0, 1, 1}, {0, 3, 3}, {1, 1, 4},  {1, 2, 5},  {2, 1, 6},
                        {3, 1, 7}, {3, 2, 8}, {3, 3, -1}, {9, 1, -1}, {-1, 1, -1}};
  for (const Case &c : cases)
    EXPECT_EQ(browser::filter_node_index(*t, c.count, c.start), c.index) << c.count << " " << c.start;
}

// A tree as text: "scope[*]:category[*](attribute[*] ...) ...;" in dialog
// order, '*' marking each level's default.
std::string render(const FilterTree &t) {
  std::string out;
  auto mark = [](int id, int default_id) { return std::to_string(id) + (id == default_id ? "*" : ""); };
  const browser::FilterNode &root = t.nodes[0];
  for (int s = 1; s <= root.child_count; ++s) {
    out += mark(browser::choice_at_position(root.mask, s, t.scope_base), root.default_choice) + ":";
    const browser::FilterNode &cats = t.nodes[s];
    for (int c = 1; c <= cats.child_count; ++c) {
      out += mark(browser::choice_at_position(cats.mask, c, t.category_base), cats.default_choice) + "(";
      const browser::FilterNode &attrs = t.nodes[browser::filter_node_index(t, s, c)];
      for (int a = 1; a <= attrs.child_count; ++a)
        out += mark(browser::choice_at_position(attrs.mask, a, t.attribute_base), attrs.default_choice) +
               (a < attrs.child_count ? " " : "");
      out += c < cats.child_count ? ") " : ")";
    }
    out += ";";
  }
  return out;
}

TEST(FilterTrees, GraphWindowOffers) {
  // Categories: 16576 <None>, 16577 Expand All, 16578 Collapse All.
  // Attributes: 16592 <None>, 16593 Derived Classes, 16594 Included Files,
  // 16595 Called Functions, 16596 No Filter.
  const std::string ec = "16577*(16592*) 16578(16592*);";
  const std::string closed = "16576*(16592*);";
  struct Case {
    int kind;
    std::string tree;
  };
  const Case cases[] = {
      {0, "16384:" + ec + "16385*:16577*(16593* 16596) 16578(16593* 16596);16386:" + ec +
              "16387:16577*(16594* 16596) 16578(16594* "
              "16596);16388:16577*(16595* 16596) 16578(16595* 16596);"},
      {16579, "16400:" + ec + "16401*:" + ec},                      // directory
      {16580, "16416:" + ec + "16417:" + closed + "16418*:" + ec},  // file
      {16581, "16432:" + closed + "16433:" + ec + "16434*:" + ec},  // class
      {16582, "16448:" + ec + "16449:" + closed + "16450*:" + ec},  // function
      {16583, "16464*:" + ec},                                      // class_template
      {16584, "16480*:" + ec},                                      // function_template
      {16585, "16496*:" + closed},                                  // variable
      {16586, "16512*:" + ec},                                      // enumeration_tag
      {16587, "16528*:" + closed},                                  // enumerator
      {16588, "16544*:" + closed},                                  // typedef
      {16589, "16560*:" + closed},                                  // macro
  };
  for (const Case &c : cases) {
    const FilterTree *t = browser::filter_tree(QueryWindowKind::graph, c.kind);
    ASSERT_NE(t, nullptr) << c.kind;
    EXPECT_EQ(render(*t), c.tree) << c.kind;
  }
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::graph, 16578), nullptr);
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::graph, 16590), nullptr);
}

TEST(FilterTrees, ListAndTextWindowOffers) {
  // The List window offers what applies to each kind of row; the Text
  // window's trees end at the scope.
  struct Case {
    QueryWindowKind window;
    int kind, scope;
    std::string categories;  // of that scope, in dialog order
    int category;
    std::string attributes;  // of that category
  };
  const Case cases[] = {
      // All Names: every kind of name; a class offers its keys, roots and
      // access.
      {QueryWindowKind::list, 0, 12292, "12497* 12500 12501 12502 12503 12504 12505 12506 12507 12508", 12500,
       "12513* 12514 12515 12516 12531 12532 12533 12534 12535"},
      // A function: access, virtual forms, Ctor/Dtor, Operator, Inline and the
      // rest.
      {QueryWindowKind::list, 0, 12291, "12497* 12500 12501 12502 12503 12504 12505 12506 12507 12508", 12501,
       "12513* 12514 12515 12516 12517 12518 12519 12520 12521 12522 12523 "
       "12524 12525 12526 12527 12528 12529"},
      {QueryWindowKind::list, 0, 12288, "12497* 12500 12501 12502 12503 12504 12505 12506 12507 12508", 12504,
       "12513* 12514 12515 12516 12527 12528 12529 12530"},
      {QueryWindowKind::list, 0, 12292, "12497* 12500 12501 12502 12503 12504 12505 12506 12507 12508", 12508,
       "12512*"},
      // A directory lists directories and files, nothing to filter below.
      {QueryWindowKind::list, 12498, 12304, "12497* 12498 12499", 12499, "12512*"},
      // Included files and impacted files are files only: the level closes.
      {QueryWindowKind::list, 12499, 12324, "12496*", 12496, "12512*"},
      {QueryWindowKind::list, 12500, 12351, "12496*", 12496, "12512*"},
      // Base classes are classes: no category, the class attributes.
      {QueryWindowKind::list, 12500, 12344, "12497*", 12497, "12513* 12514 12515 12516 12531 12532 12533 12534 12535"},
      {QueryWindowKind::list, 12501, 12388, "12497*", 12497,
       "12513* 12514 12515 12516 12517 12518 12519 12520 12521 12522 12523 "
       "12524 12525 12526 12527 12528 12529"},
      {QueryWindowKind::text, 0, 20480, "20672*", 20672, "20688*"},
      {QueryWindowKind::text, 20677, 20562, "20672*", 20672, "20688*"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.scope));
    const FilterTree *t = browser::filter_tree(c.window, c.kind);
    ASSERT_NE(t, nullptr);
    const std::string text = render(*t);
    const std::string key = std::to_string(c.scope);
    std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    std::string scope_part = text.substr(at, text.find(';', at) - at);
    std::string cats;
    for (std::size_t p = scope_part.find(':') + 1; p < scope_part.size();) {
      std::size_t open = scope_part.find('(', p), close = scope_part.find(')', open);
      cats += (cats.empty() ? "" : " ") + scope_part.substr(p, open - p);
      std::string id = scope_part.substr(p, open - p);
      if (id.back() == '*') id.pop_back();
      if (id == std::to_string(c.category)) {
        EXPECT_EQ(scope_part.substr(open + 1, close - open - 1), c.attributes);
      }
      p = close + 2;
    }
    EXPECT_EQ(cats, c.categories);
  }
}

// Every default is offered by its own node, and the trees are where the
// windows' set_object_kind puts them.
TEST(FilterTrees, DefaultsAreOfferedAndBasesAgree) {
  const char *kinds[] = {
      "directory",       "file",       "class",   "function", "class_template", "function_template", "variable",
      "enumeration_tag", "enumerator", "typedef", "macro"};
  for (const char *k : kinds) {
    int id = 0, base = 0;
    ASSERT_TRUE(browser::set_object_kind(k, id, base));
    const FilterTree *list = browser::filter_tree(QueryWindowKind::list, id);
    ASSERT_NE(list, nullptr) << k;
    EXPECT_EQ(list->scope_base, base) << k;
    ASSERT_TRUE(browser::graph_object_kind(k, id, base));
    const FilterTree *graph = browser::filter_tree(QueryWindowKind::graph, id);
    ASSERT_NE(graph, nullptr) << k;
    EXPECT_EQ(graph->scope_base, base) << k;
    ASSERT_TRUE(browser::text_object_kind(k, id, base));
    const FilterTree *text = browser::filter_tree(QueryWindowKind::text, id);
    ASSERT_NE(text, nullptr) << k;
    EXPECT_EQ(text->scope_base, base) << k;
  }
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::list, 0)->scope_base, 12288);
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::graph, 0)->scope_base, 16384);
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::text, 0)->scope_base, 20480);
  EXPECT_EQ(browser::filter_tree(QueryWindowKind::list, 12497), nullptr);
  for (QueryWindowKind w : {QueryWindowKind::graph, QueryWindowKind::list, QueryWindowKind::text}) {
    for (int kind = 0; kind < 21000; kind = kind == 0 ? 12496 : kind + 1) {
      const FilterTree *t = browser::filter_tree(w, kind);
      if (!t) continue;
      const browser::FilterNode &root = t->nodes[0];
      EXPECT_GT(browser::choice_position(root.default_choice, t->scope_base, root.mask), 0) << kind;
      for (int s = 1; s <= root.child_count; ++s) {
        const browser::FilterNode &cats = t->nodes[s];
        EXPECT_GT(browser::choice_position(cats.default_choice, t->category_base, cats.mask), 0) << kind;
        for (int c = 1; c <= cats.child_count; ++c) {
          const browser::FilterNode &a = t->nodes[browser::filter_node_index(*t, s, c)];
          EXPECT_GT(browser::choice_position(a.default_choice, t->attribute_base, a.mask), 0) << kind;
        }
      }
    }
  }
}

// Every path a tree offers builds a goal, and every relation of a kind is
// offered by its tree.
TEST(FilterTrees, TreesAndGoalBuildersAgree) {
  std::string g, r, o;
  struct Window {
    QueryWindowKind window;
    int first_kind, last_kind;
  };
  const Window windows[] = {{QueryWindowKind::list, 12498, 12508},
                            {QueryWindowKind::graph, 16579, 16589},
                            {QueryWindowKind::text, 20674, 20684}};
  for (const Window &w : windows) {
    for (int kind = 0; kind <= w.last_kind; kind = kind == 0 ? w.first_kind : kind + 1) {
      SCOPED_TRACE(kind);
      const FilterTree *t = browser::filter_tree(w.window, kind);
      ASSERT_NE(t, nullptr);
      auto builds = [&](int scope, int category, int attribute) {
        switch (w.window) {
          case QueryWindowKind::list:
            return kind == 0 ? browser::list_search_goal(scope, category, attribute, g)
                             : browser::list_query_goal(kind, scope, -1, "1", category, attribute, g);
          case QueryWindowKind::graph:
            return kind == 0 ? browser::graph_search_goals(scope, g, r)
                             : browser::graph_query_goals(kind, scope, "1", g, r, o);
          case QueryWindowKind::text:
            return kind == 0 ? browser::locate_search_goal(scope, g) : browser::locate_query_goal(kind, scope, "1", g);
        }
        return false;
      };
      std::set<int> offered;
      for (const browser::FilterPath &p : browser::filter_paths(*t)) {
        EXPECT_TRUE(builds(p.scope, p.category, p.attribute)) << p.scope << " " << p.category << " " << p.attribute;
        offered.insert(p.scope);
      }
      for (int scope = t->scope_base; scope < t->scope_base + 16; ++scope)
        if (builds(scope, t->category_base, t->attribute_base)) {
          EXPECT_TRUE(offered.count(scope)) << scope;
        }
    }
  }
}

}  // namespace
