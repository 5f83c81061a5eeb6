// All Names over a generated unit of 100,000 objects and 1,000,000
// cross-references, run through a QueryCursor, formatted with "%(QName)" and
// sorted descending, beside SWI-Prolog solving and sorting the same goal over
// the same facts and rule file: rows per second of processor time and peak
// resident memory of each. A program, not a timed test:
//   browser_query_bench [OBJECTS XREFS]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "prolog/engine.h"
#include "prolog/store.h"
#include "prolog/writer.h"
#include "tvl_bench_unit.h"
#include "ui/ui.h"

using namespace prolog;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGoal = "eval_and_call((all_names(ID,Name,QName,Kind),true,true))";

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

}  // namespace

int main(int argc, char** argv) {
  // Objects and cross-references of the generated unit.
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

  std::clock_t start = std::clock();
  int code = cursor.execute(kGoal, "%(QName)", 0, "%(QName)", 1);
  StringOutStream shown;
  cursor.rewind();
  while (cursor.next() == 0) {
    cursor.format_row(shown);
    shown.write("\n");
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const long rows = cursor.row_count();
  std::printf("engine:  status %d, %ld rows in %.3f s, %.0f rows/s, peak %.1f MiB (%.1f MiB after loading)\n", code,
              rows, seconds, rows / seconds, peak_kb() / 1024.0, loaded_kb / 1024.0);

  write_facts(dir / "facts.pl");
  const std::string out = (dir / "swipl.out").string();
  const std::string command = "swipl --traditional " + std::string(BENCH_SOURCE_DIR) + "/all_names_swipl.pl '" +
                              rules + "' '" + (dir / "facts.pl").string() + "' > '" + out + "' 2>/dev/null";
  if (std::system(command.c_str()) == 0 && fs::file_size(out) > 0) {
    long swi_rows = 0;
    double swi_seconds = 0;
    double swi_kb = 0;
    std::ifstream(out) >> swi_rows >> swi_seconds >> swi_kb;
    std::printf("swipl:   %ld rows in %.3f s, %.0f rows/s, peak %.1f MiB\n", swi_rows, swi_seconds,
                swi_rows / swi_seconds, swi_kb / 1024.0);
    if (swi_rows > 0 && swi_seconds > 0)
      std::printf("ratio:   %.2f of SWI-Prolog's rows per second\n", (rows / seconds) / (swi_rows / swi_seconds));
  } else {
    std::printf("swipl:   not installed or failed\n");
  }
  cursor.reset();
  browser::close_engine_locks();
  fs::remove_all(dir);
  return 0;
}
