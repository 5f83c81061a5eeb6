// The rule file ktvldbq.pro: every goal text the browser's windows build runs
// against it over the fixtures' facts, and gives the same rows in the engine
// as in SWI-Prolog consulting the same rule file over the same facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tvl_text.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string run_command(const std::string& cmd, const fs::path& out) {
  std::system((cmd + " > " + shell_quote(out.string()) + " 2>/dev/null").c_str());
  return read_file(out);
}

const char* const kFixtures[] = {"classes", "templates", "enums", "exceptions", "calls"};

// Goal texts in the forms the windows build them; {Name} stands for the id
// of the object whose qualified name (or path below the test directory) is
// Name.
std::vector<std::string> window_goals() {
  std::vector<std::string> g = {"load_pdinterface(done)", "pr_unloadable(Path)", "tvl_file(ID,Path)"};
  // Objects are named by placeholders resolved below; the builders are
  // given a sentinel id in their place.
  const std::string sentinel = "999999999";
  auto named = [&sentinel](std::string goal, const std::string& key) {
    for (std::size_t at; (at = goal.find(sentinel)) != std::string::npos;) goal.replace(at, sentinel.size(), "{" + key + "}");
    return goal;
  };
  std::string built, roots, one;
  // Graph window: Search Database graph and roots goals of every kind.
  for (int scope = 16384; scope <= 16388; ++scope) {
    EXPECT_TRUE(browser::graph_search_goals(scope, built, roots)) << scope;
    g.push_back(built);
    g.push_back(roots);
  }
  // Graph window: Query Object goals, one per relation.
  struct Graph {
    int kind, scope;
    const char* object;
  };
  const Graph graph_queries[] = {{16579, 16400, "/"},          {16579, 16401, "src"}, {16580, 16416, "src/u1.cpp"},
                                 {16580, 16417, "inc/shape.h"}, {16581, 16432, "E"},   {16581, 16433, "B"},
                                 {16582, 16448, "a"},           {16582, 16449, "c"},   {16581, 16434, "Shape"}};
  for (const Graph& q : graph_queries) {
    EXPECT_TRUE(browser::graph_query_goals(q.kind, q.scope, sentinel, built, roots, one)) << q.scope;
    g.push_back(named(built, q.object));
  }
  g.push_back(named(one, "Shape"));
  // List window goals, as the window's goal builders make them: Search
  // Database with each scope, category and attribute, then Query Object
  // with each relation and its tail, and the level-first relations with a
  // level. Objects are named by placeholders resolved below.
  for (int scope = 12288; scope <= 12292; ++scope) {
    EXPECT_TRUE(browser::list_search_goal(scope, 12497, 12513, built)) << scope;
    g.push_back(built);
  }
  for (int category = 12498; category <= 12508; ++category) {
    EXPECT_TRUE(browser::list_search_goal(12292, category, 12513, built)) << category;
    g.push_back(built);
  }
  for (int attribute = 12514; attribute <= 12535; ++attribute) {
    EXPECT_TRUE(browser::list_search_goal(12292, 12497, attribute, built)) << attribute;
    g.push_back(built);
  }
  struct Query {
    int kind, scope, levels;
    const char* object;
  };
  const Query queries_of_list[] = {
      {12498, 12304, -1, "src"},         {12499, 12320, -1, "src/u1.cpp"},  {12499, 12321, -1, "src/u1.cpp"},
      {12499, 12322, -1, "src/u1.cpp"},  {12499, 12323, -1, "inc/shape.h"}, {12499, 12324, -1, "src/u1.cpp"},
      {12499, 12325, -1, "inc/shape.h"}, {12499, 12326, 0, "src/u1.cpp"},   {12499, 12327, 0, "inc/shape.h"},
      {12500, 12336, -1, "Shape"},       {12500, 12337, -1, "B"},           {12500, 12338, -1, "E"},
      {12500, 12339, -1, "B"},           {12500, 12340, -1, "E"},           {12500, 12341, -1, "E"},
      {12500, 12342, -1, "Pal"},         {12500, 12343, -1, "f"},           {12500, 12344, -1, "D"},
      {12500, 12345, -1, "B"},           {12500, 12346, -1, "E"},           {12500, 12347, -1, "B"},
      {12500, 12348, 0, "E"},            {12500, 12349, 0, "B"},            {12500, 12350, -1, "Shape"},
      {12504, 12450, -1, "count"},       {12502, 12368, -1, "Box"},         {12501, 12384, -1, "a"},
      {12501, 12385, -1, "a"},           {12501, 12386, -1, "a"},           {12501, 12387, -1, "a"},
      {12501, 12388, 0, "a"},            {12501, 12389, 0, "a"},            {12503, 12400, -1, "max"},
      {12505, 12416, -1, "Color"},       {12504, 12448, -1, "count"},       {12504, 12449, -1, "tmp"},
      {12499, 12326, 2, "src/u1.cpp"},   {12499, 12327, 1, "inc/shape.h"},  {12500, 12348, 1, "E"},
      {12500, 12349, 0, "B"},            {12501, 12388, 2, "a"},            {12501, 12389, 1, "a"},
  };
  for (const Query& q : queries_of_list) {
    EXPECT_TRUE(browser::list_query_goal(q.kind, q.scope, q.levels, sentinel, 12497, 12513, built)) << q.scope;
    built.replace(built.find(sentinel), sentinel.size(), std::string("{") + q.object + "}");
    g.push_back(built);
  }
  // Every path the List window's query dialogs offer: the Search Database
  // tree and each kind's tree over one object of that kind. The scopes that
  // ask for levels get two.
  for (const browser::FilterPath& p : browser::filter_paths(*browser::filter_tree(browser::QueryWindowKind::list, 0))) {
    EXPECT_TRUE(browser::list_search_goal(p.scope, p.category, p.attribute, built)) << p.scope;
    g.push_back(built);
  }
  struct KindObject {
    const char* kind;
    const char* object;
  };
  const KindObject kind_objects[] = {
      {"directory", "src"},      {"file", "src/u1.cpp"},       {"class", "E"},         {"function", "a"},
      {"class_template", "Box"}, {"function_template", "max"}, {"variable", "count"},  {"enumeration_tag", "Color"},
      {"enumerator", "Red"},     {"typedef", "Byte"},          {"macro", "LIMIT"},
  };
  const int level_scopes[] = {12326, 12327, 12348, 12349, 12388, 12389};
  for (const KindObject& k : kind_objects) {
    int kind = 0, base = 0;
    EXPECT_TRUE(browser::set_object_kind(k.kind, kind, base)) << k.kind;
    const browser::FilterTree* tree = browser::filter_tree(browser::QueryWindowKind::list, kind);
    EXPECT_NE(tree, nullptr) << k.kind;
    if (!tree) continue;
    for (const browser::FilterPath& p : browser::filter_paths(*tree)) {
      int levels = std::count(std::begin(level_scopes), std::end(level_scopes), p.scope) ? 2 : -1;
      EXPECT_TRUE(browser::list_query_goal(kind, p.scope, levels, sentinel, p.category, p.attribute, built))
          << p.scope;
      g.push_back(named(built, k.object));
    }
  }
  // Text window: position goals and What is goals.
  EXPECT_TRUE(browser::locate_search_goal(20480, built));
  g.push_back(built);
  const Graph locates[] = {{20674, 20496, "src"},        {20675, 20512, "src/u1.cpp"}, {20675, 20513, "inc/shape.h"},
                           {20676, 20528, "Shape"},      {20677, 20561, "Shape::area"}, {20680, 20626, "count"},
                           {20681, 20592, "Color"},      {20677, 20562, "b"},          {20680, 20625, "B::n"}};
  for (const Graph& l : locates) {
    EXPECT_TRUE(browser::locate_query_goal(l.kind, l.scope, sentinel, built)) << l.scope;
    g.push_back(named(built, l.object));
  }
  struct WhatIs {
    const char* text;
    long line, column;
    const char* file;
  };
  const WhatIs whatis[] = {{"c", 6, 3, "calls.cpp"}, {"count", 8, 3, "src/u1.cpp"}, {"area", 11, 3, "src/u1.cpp"}};
  for (const WhatIs& w : whatis) {
    EXPECT_TRUE(browser::whatis_goal(w.text, w.line, w.column, sentinel, built)) << w.text;
    g.push_back(named(built, w.file));
  }
  g.push_back("id({Shape::draw},Name),id_kind({Shape::draw},Kind)");
  return g;
}

class RuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("ktvlrules_" + std::to_string(rng()));
    fs::create_directories(dir_);
    for (const char* f : kFixtures) {
      std::vector<std::uint8_t> bytes;
      std::string error;
      ASSERT_TRUE(tvlgen::translate(read_file(fs::path(TEST_SOURCE_DIR) / "../testdata" / (std::string(f) + ".txt")),
                                    bytes, error))
          << error;
      std::ofstream(dir_ / (std::string(f) + ".tvl"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      load_args_ += std::string(" -t 1000000000 -l ") + f + ".tvl";
    }
  }
  void TearDown() override {
    if (!std::getenv("KEEP_RULE_TEST_DIR")) fs::remove_all(dir_);
  }

  std::string tvlrun(const std::string& args) {
    return run_command("cd " + shell_quote(dir_.string()) + " && " + TOOLSET_BINARY_DIR + "/bin/tvlrun -c " +
                           shell_quote(rules_) + load_args_ + " " + args,
                       dir_ / ".out");
  }

  // The goals with their placeholders replaced by ids.
  std::vector<std::string> resolved_goals() {
    std::map<std::string, std::string> ids;
    std::istringstream rows(tvlrun("-g 'all_names(ID,_,Q,_)'"));
    std::string line;
    while (std::getline(rows, line)) {
      if (line.rfind("ID=", 0) != 0) continue;
      std::size_t tab = line.find('\t');
      std::string id = line.substr(3, tab - 3);
      std::string q = line.substr(tab + 3);
      if (q.size() > 1 && q.front() == '\'') q = q.substr(1, q.size() - 2);
      if (q.rfind(dir_.string() + "/", 0) == 0) q = q.substr(dir_.string().size() + 1);
      ids.emplace(q, id);
    }
    ids.emplace("/", ids.count("/") ? ids["/"] : "-1");
    std::vector<std::string> goals;
    for (std::string g : window_goals()) {
      for (std::size_t at; (at = g.find('{')) != std::string::npos;) {
        std::size_t end = g.find('}', at);
        std::string key = g.substr(at + 1, end - at - 1);
        EXPECT_TRUE(ids.count(key)) << "no object " << key;
        g.replace(at, end - at + 1, ids.count(key) ? ids[key] : "-1");
      }
      goals.push_back(g);
    }
    return goals;
  }

  fs::path dir_;
  std::string rules_ = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
  std::string load_args_;
};

TEST_F(RuleFile, WindowGoalsGiveTheSameRowsAsSwiProlog) {
  std::vector<std::string> goals = resolved_goals();
  std::string args, goal_lines;
  for (const std::string& g : goals) {
    args += " -g " + shell_quote(g);
    goal_lines += g + "\n";
  }
  std::string engine = tvlrun(args + " --dump");
  // Split the engine's answer into the goals' rows and the facts.
  std::string rows, facts;
  std::istringstream lines(engine);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("load ", 0) == 0) continue;
    (line.rfind("pd_", 0) == 0 ? facts : rows) += line + "\n";
  }
  EXPECT_EQ(rows.find("error"), std::string::npos) << rows;
  // Every goal answers, and the goals that should find rows do.
  EXPECT_NE(rows.find("CName=b\tPID="), std::string::npos) << rows;
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "swipl is not installed";
  std::ofstream(dir_ / "facts.pl") << facts;
  std::ofstream(dir_ / "goals.txt") << goal_lines;
  std::string swi = run_command("swipl --traditional " + shell_quote(std::string(TEST_SOURCE_DIR) + "/swipl_rules.pl") +
                                    " -- " + shell_quote(rules_) + " " + shell_quote((dir_ / "facts.pl").string()) +
                                    " " + shell_quote((dir_ / "goals.txt").string()),
                                dir_ / ".swi");
  // Compare goal by goal so that a difference names its goal.
  auto split = [](const std::string& text) {
    std::vector<std::string> answers(1);
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
      answers.back() += l + "\n";
      if (l.rfind("yes ", 0) == 0 || l == "no" || l.rfind("error", 0) == 0) answers.emplace_back();
    }
    answers.pop_back();
    return answers;
  };
  // The one known difference of the two writers: the engine's writeq quotes
  // the atom '/', SWI-Prolog's does not.
  for (std::size_t at; (at = rows.find("='/'")) != std::string::npos;) rows.replace(at, 4, "=/");
  std::vector<std::string> mine = split(rows), theirs = split(swi);
  if (std::getenv("SHOW_EMPTY_GOALS"))
    for (std::size_t i = 0; i < mine.size() && i < goals.size(); ++i)
      if (mine[i] == "no\n") std::printf("empty: %s\n", goals[i].c_str());
  ASSERT_EQ(mine.size(), goals.size()) << rows;
  ASSERT_EQ(theirs.size(), goals.size()) << swi.substr(swi.size() > 2000 ? swi.size() - 2000 : 0);
  for (std::size_t i = 0; i < goals.size(); ++i) EXPECT_EQ(mine[i], theirs[i]) << goals[i];
}

TEST_F(RuleFile, LocationRemovalLeavesWhatSwiPrologLeaves) {
  // Three files (1, 2, 3): a scope chain into file 1, a loop of scopes that
  // leads to no file, location facts held twice, a chain of 101 scopes below
  // file 1, of which 100 count as in it, and a second such chain whose last
  // scope is also defined near file 1. Objects defined in scopes of both
  // files, a diamond, a scope defined in itself; file 3 has a definition of
  // its own, so none of its locations count as in it. After file 3's and
  // file 1's locations are removed, the engine must hold exactly the facts
  // whose scope location_file/2 finds in neither file before the removal, as
  // SWI-Prolog answers that, copies included and in their order.
  std::vector<std::string> facts = {
      "pd_defined(10,1,5,1)",       "pd_defined(11,10,6,1)",      "pd_defined(11,10,6,1)",
      "pd_defined(12,11,7,1)",      "pd_defined(20,2,3,1)",       "pd_defined(30,31,1,1)",
      "pd_defined(31,30,1,1)",      "pd_used(100,12,7,1)",        "pd_used(100,20,3,1)",
      "pd_used(100,12,7,1)",        "pd_used(101,1,2,2)",         "pd_used(102,30,1,1)",
      "pd_used_implicit(11,12,8,2)", "pd_used_implicit(11,12,8,2)", "pd_used_implicit(20,2,9,1)",
      "pd_used_lvalue(100,11,6,4)", "pd_used_lvalue(100,2,4,4)",  "pd_declared(11,10,2,1)",
      "pd_declared(11,10,2,1)",     "pd_declared(20,2,1,1)",      "pd_declared(40,41,1,1)",
      "pd_used(103,600,1,1)",       "pd_used(104,601,1,1)",       "pd_defined(13,20,9,1)",
      "pd_defined(13,11,9,1)",      "pd_used_lvalue(105,13,1,1)", "pd_used_lvalue(105,13,1,1)",
      "pd_defined(14,14,1,1)",      "pd_defined(14,10,1,1)",      "pd_declared(106,14,1,1)",
      "pd_defined(15,12,1,1)",      "pd_defined(15,13,1,1)",      "pd_defined(16,15,1,1)",
      "pd_used_implicit(107,16,1,1)", "pd_defined(3,2,1,1)",      "pd_used(108,3,1,1)",
      "pd_declared(108,3,2,1)",     "pd_defined(17,3,1,1)",       "pd_used(109,17,1,1)",
      "pd_used(110,801,1,1)",       "pd_used(111,31,1,1)"};
  for (int level = 1; level <= 101; ++level) {
    facts.push_back("pd_defined(" + std::to_string(500 + level) + "," + std::to_string(level == 1 ? 1 : 499 + level) + ",1,1)");
    facts.push_back("pd_defined(" + std::to_string(700 + level) + "," + std::to_string(level == 1 ? 1 : 699 + level) + ",1,1)");
  }
  facts.push_back("pd_defined(801,10,2,1)");
  const char* const tables[] = {"pd_defined", "pd_used", "pd_used_implicit", "pd_used_lvalue", "pd_declared"};
  // The engine removes; SWI-Prolog answers which facts lie in neither file.
  std::vector<std::string> goals, expected_goals;
  for (const std::string& f : facts) goals.push_back("assertz(" + f + ")");
  expected_goals = goals;
  goals.insert(goals.end(), {"pr_remove_location(3)", "pr_remove_location(1)"});
  expected_goals.insert(expected_goals.end(), {"fail", "fail"});
  for (const char* t : tables) {
    goals.push_back(std::string(t) + "(O,S,L,C)");
    expected_goals.push_back(std::string(t) + "(O,S,L,C), \\+ location_file(S,1), \\+ location_file(S,3)");
  }
  goals.emplace_back("rf_scope(S,L)");
  expected_goals.emplace_back("rf_scope(S,L)");
  std::string args, goal_lines, expected_lines;
  for (const std::string& g : goals) {
    args += " -g " + shell_quote(g);
    goal_lines += g + "\n";
  }
  for (const std::string& g : expected_goals) expected_lines += g + "\n";
  std::string engine = run_command(std::string(TOOLSET_BINARY_DIR) + "/bin/tvlrun -c " + shell_quote(rules_) + args,
                                   dir_ / ".out");
  EXPECT_NE(engine.find("O=100\tS=20\tL=3\tC=1\n"), std::string::npos) << engine;
  EXPECT_EQ(engine.find("S=12"), std::string::npos) << engine;
  EXPECT_EQ(engine.find("O=103"), std::string::npos) << engine;
  EXPECT_NE(engine.find("O=104\tS=601"), std::string::npos) << engine;
  EXPECT_EQ(engine.find("O=110"), std::string::npos) << engine;
  EXPECT_NE(engine.find("O=108\tS=3"), std::string::npos) << engine;
  if (std::system("swipl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "swipl is not installed";
  auto swipl = [this](const std::string& lines) {
    std::ofstream(dir_ / "facts.pl") << "";
    std::ofstream(dir_ / "goals.txt") << lines;
    return run_command("swipl --traditional " + shell_quote(std::string(TEST_SOURCE_DIR) + "/swipl_rules.pl") + " -- " +
                           shell_quote(rules_) + " " + shell_quote((dir_ / "facts.pl").string()) + " " +
                           shell_quote((dir_ / "goals.txt").string()),
                       dir_ / ".swi");
  };
  EXPECT_EQ(engine, swipl(goal_lines));
  EXPECT_EQ(engine, swipl(expected_lines));
}

TEST_F(RuleFile, UnloadingBrowserFilesThroughTheRules) {
  // One file unloaded by its path, then all of them with the unload-all
  // goal; afterwards no pd_ fact is left but the directories, and every
  // file loads again.
  std::string dir = dir_.string();
  std::string out = tvlrun("-g " + shell_quote("unload_tvl('" + dir + "/classes.tvl')") +
                           " -g 'pr_unloadable(P)' -g 'pd_used(A,B,C,D),fail'" +
                           " -g 'tvl_file(ID,Path),unload_tvl(Path)' -g 'pr_unloadable(P)' --dump" +
                           " -l classes.tvl -l calls.tvl");
  std::string left;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("pd_", 0) == 0 && line.rfind("pd_directory(", 0) != 0) left += line + "\n";
  EXPECT_EQ(left, "");
  EXPECT_NE(out.find("true\nyes 1\nP='" + dir + "/templates.tvl'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("yes 4\nno\n"), std::string::npos) << out;  // four unloaded at once, none left
  EXPECT_NE(out.find("load classes.tvl 0\nload calls.tvl 0\n"), std::string::npos) << out;
}

}  // namespace
