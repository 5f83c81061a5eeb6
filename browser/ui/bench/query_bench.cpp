// The goals the List, Graph and Text windows build, over a generated unit of
// 100,000 objects and 1,000,000 cross-references, each run through a
// QueryCursor as its window runs it (display pattern, sort pattern and order)
// and every row formatted, beside SWI-Prolog solving the same goals over the
// same facts and rule file, formatting each row's shown column and sorting.
// Goals about one object run for several objects and their times add up.
// Prints rows per second of processor time of each side and their ratio, and
// the peak resident memory of each. A program, not a timed test:
//   browser_query_bench [OBJECTS XREFS [LABEL]]
// runs every row, or with LABEL only the rows whose label holds that text.
// With BENCH_PERF_CONTROL naming perf record's control fifo (perf record -D -1
// --control fifo:PATH), profiling is enabled for the rows only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "prolog/engine.h"
#include "prolog/store.h"
#include "prolog/writer.h"
#include "tvl_bench_unit.h"
#include "ui/ui.h"

using namespace prolog;
namespace fs = std::filesystem;

namespace {

long peak_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void write_facts(const fs::path& path) {
  StringOutStream text;
  g_quoting = true;
  for (std::uint32_t b = 0; b < kPredicateBuckets; ++b)
    for (ClausePredicate* p = g_predicates.clauses[b]; p; p = p->next)
      if (p->functor->name->text().rfind("pd_", 0) == 0)
        for (ClauseNode* c = p->first; c; c = c->next)
          if (c->head) {
            write_term(text, c->head);
            text.write(".\n");
          }
  for (std::uint32_t b = 0; b < kPredicateBuckets; ++b)
    for (ExtPredicate* t = g_predicates.tables[b]; t; t = t->next)
      if (t->functor->name->text().rfind("pd_", 0) == 0)
        for (TupleNode* n = t->first; n; n = n->next)
          if (n->term) {
            write_term(text, n->term);
            text.write(".\n");
          }
  g_quoting = false;
  std::ofstream(path) << text.text();
}

// One row of the benchmark: the goals a window sends (one, or one per object
// asked about), how the window shows and sorts their answers.
struct Row {
  std::string label;
  std::vector<std::string> goals;
  const char* display;  // a column pattern "%(Name)"; the column SWI-Prolog formats
  const char* sort;     // none: the rows stay in solving order
  int descending;
  long rows = 0;
  double seconds = 0;
};

// The ids the first column of a goal's answers holds, at most `limit`.
std::vector<std::string> ids(browser::QueryCursor& cursor, const char* goal, int limit) {
  std::vector<std::string> out;
  if (cursor.execute(goal, nullptr, limit) != 0) return out;
  for (int r = 0; r < cursor.row_count(); ++r) out.push_back(cursor.cell(r, 0));
  return out;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') q += c;
    q += c;
  }
  return q + "'";
}

// The column a display pattern "%(X)" shows.
std::string shown_column(const char* pattern) {
  std::string p = pattern;
  return p.substr(2, p.size() - 3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t objects = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 100000;
  const std::uint32_t xrefs = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 1000000;
  const fs::path dir = fs::temp_directory_path() / ("query_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string rules = std::string(BROWSER_SOURCE_DIR) + "/ktvldbq.pro";
  {
    std::vector<std::uint8_t> bytes = tvlgen::bench_unit(objects, xrefs);
    std::ofstream(dir / "bench.tvl", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  init_engine();
  tvl::init_loader();
  if (browser::create_engine_locks() != NO_ERROR) return 1;
  browser::QueryCursor cursor;
  StringOutStream quiet;
  std::string consult;
  if (!browser::consult_goal(rules, consult) || cursor.print(consult.c_str(), quiet, "-") != 0 ||
      cursor.row_count() != 1 || cursor.print("load_pdinterface(done)", quiet, "-") != 0) {
    std::fprintf(stderr, "the rule file did not load\n");
    return 1;
  }
  if (tvl::load_tvl_file((dir / "bench.tvl").string()) != 0) {
    std::fprintf(stderr, "the unit did not load\n");
    return 1;
  }
  const long loaded_kb = peak_kb();

  // The objects asked about: the class, functions and variables.
  const std::vector<std::string> classes = ids(cursor, "pd_class(ID,_,_)", 1);
  const std::vector<std::string> functions = ids(cursor, "pd_function(ID,_,_,_,_,_,_,_,_,_,_)", 100);
  const std::vector<std::string> variables = ids(cursor, "pd_variable(ID,_,_,_,_,_)", 100);
  if (classes.empty() || functions.empty() || variables.empty()) {
    std::fprintf(stderr, "the unit has no class, function or variable\n");
    return 1;
  }
  // What a function calls walks every function: ten of them. Goals that
  // answer at once run 5,000 times, so that their time stands well above the
  // clock's noise on a loaded machine.
  const std::vector<std::string> some_functions(functions.begin(), functions.begin() + std::min<std::size_t>(functions.size(), 10));
  constexpr int kQuick = 5000;
  const std::vector<std::string> class_quick(kQuick, classes[0]);
  // v repeated until it makes kQuick goals (at least once).
  auto quick = [](const std::vector<std::string>& v) {
    std::vector<std::string> out;
    do out.insert(out.end(), v.begin(), v.end());
    while (out.size() < static_cast<std::size_t>(kQuick));
    return out;
  };

  std::vector<Row> table;
  auto list_search = [&](const char* label, int scope) {
    std::string goal;
    browser::list_search_goal(scope, 0, 0, goal);
    table.push_back({label, {goal}, "%(QName)", "%(QName)", 1});
  };
  auto list_query = [&](const char* label, int kind, int scope, int levels, const std::vector<std::string>& of) {
    Row row{label, {}, "%(QName)", "%(QName)", 1};
    for (const std::string& id : of) {
      std::string goal;
      browser::list_query_goal(kind, scope, levels, id, 0, 0, goal);
      row.goals.push_back(goal);
    }
    table.push_back(row);
  };
  auto graph = [&](const char* label, const std::vector<std::string>& goals) {
    table.push_back({label, goals, "%(Name)", "%(Name)", 0});
  };
  auto text = [&](const char* label, int kind, int scope, const std::vector<std::string>& of) {
    Row row{label, {}, "%(Path)", nullptr, 0};
    for (const std::string& id : of) {
      std::string goal;
      browser::locate_query_goal(kind, scope, id, goal);
      row.goals.push_back(goal);
    }
    table.push_back(row);
  };
  list_search("list all_names", 12292);
  list_search("list all_globals", 12291);
  list_search("list class_scopes", 12289);
  list_search("list file_scopes", 12290);
  list_search("list local_scopes", 12288);
  list_query("list class_declaration", 12500, 12336, -1, classes);
  list_query("list class_members", 12500, 12338, -1, classes);
  list_query("list class_members public", 12500, 12339, -1, classes);
  list_query("list class_all_base", 12500, 12346, -1, class_quick);
  list_query("list class_all_derived", 12500, 12347, -1, class_quick);
  list_query("list function_calls", 12501, 12384, -1, some_functions);
  list_query("list function_callers", 12501, 12385, -1, quick(functions));
  list_query("list variable usage", 12504, 12448, -1, quick(variables));
  list_query("list variable impacted", 12504, 12450, -1, quick(variables));
  {
    std::string inherit, inherit_roots, structure, structure_roots, calls, call_roots;
    browser::graph_search_goals(16385, inherit, inherit_roots);
    browser::graph_search_goals(16386, structure, structure_roots);
    browser::graph_search_goals(16388, calls, call_roots);
    std::vector<std::string> inherit_quick;
    for (int i = 0; i < kQuick / 2; ++i) inherit_quick.insert(inherit_quick.end(), {inherit, inherit_roots});
    graph("graph inherit", inherit_quick);
    graph("graph structure", {structure, structure_roots});
    // The call graph of every root walks every function per root; its roots
    // goal alone is run here, and the call graph per function below.
    graph("graph call roots", {call_roots});
    std::vector<std::string> per_function, per_class;
    for (const std::string& f : some_functions) {
      std::string g, roots, one;
      browser::graph_query_goals(16582, 16448, f, g, roots, one);
      per_function.push_back(g);
    }
    std::string g, roots, one;
    browser::graph_query_goals(16581, 16433, classes[0], g, roots, one);
    std::vector<std::string> class_derived;
    for (int i = 0; i < kQuick / 2; ++i) class_derived.insert(class_derived.end(), {g, one});
    graph("graph class derived", class_derived);
    graph("graph function calls", per_function);
  }
  text("text variable used", 20678, 20546, quick(variables));
  text("text variable defined", 20678, 20544, quick(variables));
  text("text function declared", 20676, 20529, quick(functions));
  {
    std::string all_files;
    browser::locate_search_goal(20480, all_files);
    table.push_back({"text all files", std::vector<std::string>(kQuick, all_files), "%(Path)", nullptr, 0});
  }

  if (argc > 3) std::erase_if(table, [&](const Row& r) { return r.label.find(argv[3]) == std::string::npos; });
  const char* perf_control = std::getenv("BENCH_PERF_CONTROL");
  if (perf_control) std::ofstream(perf_control) << "enable\n";
  for (Row& row : table) {
    StringOutStream shown;
    std::clock_t start = std::clock();
    for (const std::string& goal : row.goals) {
      if (cursor.execute(goal.c_str(), row.display, 0, row.sort, row.descending) != 0) {
        std::fprintf(stderr, "%s: the goal failed: %s\n", row.label.c_str(), goal.c_str());
        return 1;
      }
      cursor.rewind();
      while (cursor.next() == 0) {
        cursor.format_row(shown);
        shown.write("\n");
      }
      row.rows += cursor.row_count();
    }
    row.seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  if (perf_control) std::ofstream(perf_control) << "disable\n";
  const long engine_kb = peak_kb();

  // SWI-Prolog runs the same goals: row(Label, Display, Sort, Goals).
  write_facts(dir / "facts.pl");
  {
    std::ofstream goals(dir / "goals.pl");
    for (const Row& row : table) {
      goals << "row(" << quoted(row.label) << ", " << quoted(shown_column(row.display)) << ", "
            << (row.sort ? (row.descending ? "descending" : "ascending") : "none") << ", [";
      for (std::size_t i = 0; i < row.goals.size(); ++i) goals << (i ? ", " : "") << quoted(row.goals[i]);
      goals << "]).\n";
    }
  }
  const std::string out = (dir / "swipl.out").string();
  const std::string command = "swipl --traditional " + std::string(BENCH_SOURCE_DIR) + "/query_swipl.pl '" + rules +
                              "' '" + (dir / "facts.pl").string() + "' '" + (dir / "goals.pl").string() + "' > '" +
                              out + "' 2>/dev/null";
  const bool swi = std::system(command.c_str()) == 0 && fs::file_size(out) > 0;
  std::ifstream swi_out(out);
  std::printf("%-26s %8s %9s %11s %8s %9s %11s %7s\n", "goal", "rows", "engine s", "engine r/s", "swipl n", "swipl s",
              "swipl r/s", "ratio");
  double swi_kb = 0;
  for (const Row& row : table) {
    long swi_rows = -1;
    double swi_seconds = 0;
    if (swi) swi_out >> swi_rows >> swi_seconds;
    const double engine_rate = row.rows / std::max(row.seconds, 1e-6);
    // A goal with no rows compares goals per second.
    const double engine_speed = (row.rows ? row.rows : 1) / std::max(row.seconds, 1e-6);
    const double swi_speed = (swi_rows > 0 ? swi_rows : 1) / std::max(swi_seconds, 1e-6);
    std::printf("%-26s %8ld %9.3f %11.0f %8ld %9.3f %11.0f %7.2f%s\n", row.label.c_str(), row.rows, row.seconds,
                engine_rate, swi_rows, swi_seconds, swi_rows / std::max(swi_seconds, 1e-6),
                swi ? engine_speed / swi_speed : 0.0, swi && swi_rows != row.rows ? "  (row counts differ)" : "");
  }
  if (swi) swi_out >> swi_kb;
  std::printf("peak memory: engine %.1f MiB (%.1f MiB after loading), swipl %.1f MiB\n", engine_kb / 1024.0,
              loaded_kb / 1024.0, swi_kb / 1024.0);
  if (!swi) std::printf("swipl: not installed or failed\n");
  cursor.reset();
  browser::close_engine_locks();
  fs::remove_all(dir);
  return 0;
}
