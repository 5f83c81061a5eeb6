// Side-by-side corpus: every program of corpus/ is run with each of its
// goals (lines "%? GOAL") in plrun and in SWI-Prolog (swipl --traditional,
// character escapes off); both must print the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(TEST_SOURCE_DIR) + "/corpus"))
    if (e.path().extension() == ".pl") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> goals_of(const std::filesystem::path& file) {
  std::vector<std::string> goals;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("%? ", 0) == 0) goals.push_back(line.substr(3));
  return goals;
}

TEST(Corpus, EngineAgreesWithSwipl) {
  if (!have_swipl()) GTEST_SKIP() << "swipl is not installed (scripts/bootstrap installs swi-prolog-nox); "
                                     "the side-by-side corpus was not run";
  for (const auto& file : corpus_files()) {
    std::vector<std::string> goals = goals_of(file);
    EXPECT_FALSE(goals.empty()) << file;
    for (const std::string& goal : goals) {
      SCOPED_TRACE(file.filename().string() + " ?- " + goal);
      RunResult engine = plrun_file(file.string(), goal);
      RunResult swipl = swipl_file(file.string(), goal);
      EXPECT_EQ(engine.out, swipl.out);
      EXPECT_EQ(engine.exit_code, swipl.exit_code);
    }
  }
}

}  // namespace
