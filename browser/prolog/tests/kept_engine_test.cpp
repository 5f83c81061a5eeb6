// One engine kept across goals (plrun -s), each goal's answers beside those
// of a fresh engine: cells numbered near and across the counter's wrap,
// memory exhausted at the engine's limit and refused by the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <vector>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

constexpr const char* kProgram = R"(q(a).
q(b).
lp(0) :- !.
lp(N) :- M is N - 1, lp(M).
deep(N) :- M is N + 1, deep(M), t.
t.
mkt(N) :- T =.. [f, N, N], M is N + 1, mkt(M), keep(T).
keep(_).
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
rng(N, N, [N]) :- !.
rng(I, N, [I|T]) :- J is I + 1, rng(J, N, T).
bind(X) :- X = f(Y, Y).
)";

// Unbound variables named by their first place in each line: the numbers
// depend on the cells made before.
std::string places(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  static const std::regex variable("_[0-9]+");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> seen;
    std::string renamed;
    std::sregex_iterator it(line.begin(), line.end(), variable), end;
    std::size_t from = 0;
    for (; it != end; ++it) {
      auto at = std::find(seen.begin(), seen.end(), it->str());
      if (at == seen.end()) at = seen.insert(seen.end(), it->str());
      renamed += line.substr(from, it->position() - from) + "_V" + std::to_string(at - seen.begin());
      from = it->position() + it->length();
    }
    out += renamed + line.substr(from) + "\n";
  }
  return out;
}

struct Answer {
  std::string text;   // the goal's lines, variables by place
  long long kb = -1;  // resident memory after it
};

// The goals one after the other in one plrun -s (`program` plrun or
// plrun_heap, `env` set before it).
std::vector<Answer> sequence(const std::string& options, const std::vector<std::string>& goals,
                             const std::string& program = "plrun", const std::string& env = "") {
  auto pl = scratch_path(".pl");
  auto in = scratch_path(".in");
  write_file(pl, kProgram);
  std::string lines;
  for (const std::string& g : goals) lines += g + "\n";
  write_file(in, lines);
  RunResult r = run_command(env + " timeout 120 " + std::string(TOOLSET_BINARY_DIR) + "/bin/" + program + " " +
                            options + " -c " + shell_quote(pl.string()) + " -s < " + shell_quote(in.string()));
  std::filesystem::remove(pl);
  std::filesystem::remove(in);
  std::vector<Answer> out(1);
  std::istringstream lines_out(r.out);
  for (std::string line; std::getline(lines_out, line);) {
    if (line.rfind("%%end ", 0) == 0) {
      out.back().text = places(out.back().text);
      out.back().kb = std::stoll(line.substr(6));
      out.emplace_back();
    } else {
      out.back().text += line + "\n";
    }
  }
  out.pop_back();
  return out;
}

// What a fresh engine answers to the goal alone, cells numbered from 0.
std::string fresh(const std::string& options, const std::string& goal) {
  std::vector<Answer> a = sequence(options, {goal});
  return a.empty() ? "(no answer)" : a[0].text;
}

// A goal that made more than 2^31 cells (-j: the numbering moved on so far
// once each goal is read) still undoes the bindings of a failed branch: the
// ages of its cells and of the query's stay in order. So do cells numbered
// across the 32-bit and the 48-bit wrap.
TEST(KeptEngine, CellAgesOrderCellsWhateverTheirNumbers) {
  const std::vector<std::string> kGoals = {
      "lp(100), (q(X), fail ; write(r1(X)), nl)",
      "(bind(X), q(Y), Y = c ; write(r2(X)), nl)",
      "lp(200000)",
      "rng(1, 30, L), nrev(L, R)",
      "q(X)",
  };
  const char* kNumberings[] = {
      "-j 3221225472",                           // 3 * 2^30 cells before each goal
      "-j 140737487355328",                      // 2^47 less a million
      "-n 4294966996",                           // 2^32 less 300
      "-n 281474976710356",                      // 2^48 less 300
      "-n 281474976710356 -j 1099511627776",     // 2^40 before each goal, across 2^48
  };
  std::vector<std::string> want;
  for (const std::string& g : kGoals) want.push_back(fresh("", g));
  EXPECT_EQ(want[0], "r1(_V0)\nX=_V0\nyes 1\n");
  EXPECT_EQ(want[1], "r2(_V0)\nX=_V0\tY=_V1\nyes 1\n");
  for (const char* numbering : kNumberings) {
    SCOPED_TRACE(numbering);
    std::vector<Answer> got = sequence(numbering, kGoals);
    ASSERT_EQ(got.size(), kGoals.size());
    for (std::size_t i = 0; i < kGoals.size(); ++i) EXPECT_EQ(got[i].text, want[i]) << kGoals[i];
  }
  // An unbound variable is written with its cell's whole number, so two
  // cells made across the 32-bit wrap are written apart; the numbers start
  // again at the 48-bit wrap.
  static const std::pair<const char*, const char*> kWritten[] = {
      {"4294967295", "f(_4294967295,_4294967296)\nX=_4294967295\tY=_4294967296\nyes 1\n"},
      {"281474976710655", "f(_281474976710655,_0)\nX=_281474976710655\tY=_0\nyes 1\n"},
  };
  for (const auto& [start, text] : kWritten)
    EXPECT_EQ(run_command(std::string(TOOLSET_BINARY_DIR) + "/bin/plrun -n " + start + " 'write(f(X, Y)), nl'").out, text);
}

// The engine's memory limit, reached by goal records and environments or by
// the terms a recursion builds: error 101, and the same engine answers the
// next goals as a fresh one; the solver's pools go back to the heap.
TEST(KeptEngine, AGoalAfterTheMemoryLimitAnswersAsInAFreshEngine) {
  const std::vector<std::string> kGoals = {"deep(0)", "rng(1, 30, L), nrev(L, R)", "mkt(0)", "q(X)", "deep(0)",
                                           "lp(1000), q(X)"};
  std::vector<Answer> got = sequence("-m 32", kGoals);
  ASSERT_EQ(got.size(), kGoals.size());
  for (std::size_t i = 0; i < kGoals.size(); ++i) EXPECT_EQ(got[i].text, fresh("-m 32", kGoals[i])) << kGoals[i];
  EXPECT_EQ(got[0].text, "error 101\n");
  // 128 MB of records were in use; what stays resident is the program's own
  // (a sanitized build's freed memory goes back at once without its
  // quarantine).
  got = sequence("-m 128", {"deep(0)", "q(X)"}, "plrun", "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\"");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "error 101\n");
  EXPECT_LT(got[0].kb, 80 * 1024) << "the solver's pools were kept";
}

// The heap refusing memory far below the engine's limit (plrun_heap's heap
// of 96 MB): records, environments and terms; each goal ends with error 101
// rather than the process, and the next goals answer as in a fresh engine.
TEST(KeptEngine, AGoalTheHeapRefusesEndsWithError101) {
  const std::vector<std::string> kGoals = {"deep(0)", "rng(1, 30, L), nrev(L, R)", "mkt(0)", "q(X)", "deep(0)",
                                           "(bind(X), q(Y), Y = c ; write(r2(X)), nl)"};
  std::vector<Answer> got = sequence("-m 100000", kGoals, "plrun_heap", "PLRUN_HEAP=96");
  ASSERT_EQ(got.size(), kGoals.size());
  for (std::size_t i = 0; i < kGoals.size(); ++i) {
    bool runaway = kGoals[i] == "deep(0)" || kGoals[i] == "mkt(0)";
    EXPECT_EQ(got[i].text, runaway ? "error 101\n" : fresh("", kGoals[i])) << kGoals[i];
  }
}

}  // namespace

namespace {

// A consult the heap refuses (plrun_heap's heap of a few megabytes, each size
// in turn so that the refusal falls on the reader, the store and a directive
// alike): it ends with error 101, at the command line (exit 2, "cannot
// consult") and in a goal, never with the process; the clauses stored before
// stay, and the next goals answer.
TEST(KeptEngine, AConsultTheHeapRefusesEndsWithError101) {
  auto pl = scratch_path(".pl");
  std::string text = ":- assertz(started).\n";
  for (int i = 0; i < 50000; ++i) {
    const std::string n = std::to_string(i);
    text += "f(" + n + ", abcdefghijklmnopqrstuvwxyz, g(" + n + ", h(" + n + ", [1,2,3,4,5,6,7,8,9]))).\n";
  }
  write_file(pl, text);
  const std::string heap = std::string(TOOLSET_BINARY_DIR) + "/bin/plrun_heap";
  for (int mb = 4; mb <= 24; ++mb) {
    SCOPED_TRACE("PLRUN_HEAP=" + std::to_string(mb));
    const std::string env = "PLRUN_HEAP=" + std::to_string(mb) + " ";
    RunResult r = run_command(env + heap + " -c " + shell_quote(pl.string()) + " 'f(3, X, _)'", true);
    // From some size on the file fits (where depends on the build: the
    // sanitized one stores it in less); the smallest heaps must refuse it.
    if (r.exit_code == 0 && mb > 8) break;
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "plrun: cannot consult " + pl.string() + "\n<heap exhausted>\nout of memory\n");
    auto in = scratch_path(".in");
    // In a goal: the clauses kept may leave the heap too full for the next
    // goals' records, but each goal ends with an answer.
    write_file(in, "consult(" + shell_quote(pl.string()) + "), fail\nstarted\natom(a)\n");
    r = run_command(env + heap + " -s < " + shell_quote(in.string()));
    std::filesystem::remove(in);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
    EXPECT_TRUE(std::regex_match(std::regex_replace(r.out, std::regex("%%end [0-9]+"), "%%end"),
                                 std::regex("error 101\n%%end\n(true\nyes 1|error 101)\n%%end\n(true\nyes 1|error 101)\n%%end\n")))
        << r.out;
  }
  std::filesystem::remove(pl);
}

}  // namespace
