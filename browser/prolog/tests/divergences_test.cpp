// Pinned divergences from SWI-Prolog: each block of testdata/divergences.txt
// is a test. The engine must print its pinned output; where swipl is
// installed, swipl must print its own, so each block stays a real difference.
#include <gtest/gtest.h>

#include <vector>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

struct Divergence {
  std::string name;
  std::string program;
  std::string goal;
  std::string engine;
  std::string swipl;
};

std::vector<Divergence> load_divergences() {
  std::vector<Divergence> all;
  std::istringstream in(read_file(std::string(TEST_SOURCE_DIR) + "/testdata/divergences.txt"));
  std::string* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) {
      all.push_back({line.substr(4), "", "", "", ""});
      section = &all.back().program;
    } else if (all.empty()) {
      continue;
    } else if (line.rfind("?- ", 0) == 0) {
      all.back().goal = line.substr(3);
      section = nullptr;
    } else if (line == "--- engine") {
      section = &all.back().engine;
    } else if (line == "--- swipl") {
      section = &all.back().swipl;
    } else if (section && !(section == &all.back().program && line.rfind("#", 0) == 0) && !line.empty()) {
      *section += line + "\n";
    }
  }
  return all;
}

class PinnedDivergence : public testing::TestWithParam<Divergence> {};

TEST_P(PinnedDivergence, EngineAndSwipl) {
  const Divergence& d = GetParam();
  auto pl = scratch_path(".pl");
  write_file(pl, d.program);
  EXPECT_EQ(plrun_file(pl.string(), d.goal).out, d.engine);
  if (have_swipl()) {
    EXPECT_EQ(swipl_file(pl.string(), d.goal).out, d.swipl);
  }
  std::filesystem::remove(pl);
}

INSTANTIATE_TEST_SUITE_P(Divergences, PinnedDivergence, testing::ValuesIn(load_divergences()),
                         [](const testing::TestParamInfo<Divergence>& info) { return info.param.name; });

}  // namespace
