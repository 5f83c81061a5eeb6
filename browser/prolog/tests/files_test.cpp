// The path and file builtins on a temporary directory tree (names with
// spaces and dots, an empty directory), the stream builtins on real files,
// reconsult, and listing output consulted again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "run_helpers.h"

using namespace prolog_test;

namespace {

// Quotes a text as a Prolog atom.
std::string atom(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Listed clauses grouped by predicate: name and arity of each head, read
// from the text (quotes and nesting respected), clause order kept within a
// predicate. The order of predicates follows the store's buckets, which a
// second consult may fill in another order.
std::map<std::string, std::vector<std::string>> clauses_by_predicate(const std::string& listing) {
  std::map<std::string, std::vector<std::string>> by_predicate;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::size_t i = 0;
    bool quoted = false;
    if (!line.empty() && line[0] == '\'') {
      for (i = 1; i < line.size(); ++i)
        if (line[i] == '\'' && !(i + 1 < line.size() && line[++i] == '\'')) break;
    }
    while (i < line.size() && line[i] != '(' && line[i] != '.' && line[i] != ' ') ++i;
    std::string key = line.substr(0, i);
    int arity = 0, depth = 0;
    if (i < line.size() && line[i] == '(') {
      arity = 1;
      for (; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
          if (c == '\'') quoted = false;
        } else if (c == '\'') {
          quoted = true;
        } else if (c == '(' || c == '[') {
          ++depth;
        } else if (c == ')' || c == ']') {
          if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
          ++arity;
        }
      }
    }
    by_predicate[key + "/" + std::to_string(arity)].push_back(line);
  }
  return by_predicate;
}

class FileBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_path("_tree").string();
    std::filesystem::create_directories(root_ + "/empty dir");
    std::filesystem::create_directories(root_ + "/sub");
    for (const char* f : {"a file.txt", "b.c", "name.with.dots.h", "sub/x.pl"}) write_file(root_ + "/" + f, "x.\n");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::string root_;
};

TEST_F(FileBuiltins, DirListsEveryEntryWithTheDirectoryAsPath) {
  const std::string r = root_;
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/*") + ", N, P)").out,
            "N=a file.txt\tP=" + r + "/a file.txt\n" +          //
                "N=b.c\tP=" + r + "/b.c\n" +                    //
                "N=empty dir\tP=" + r + "/empty dir\n" +        //
                "N=name.with.dots.h\tP=" + r + "/name.with.dots.h\n" +  //
                "N=sub\tP=" + r + "/sub\n" + "yes 5\n");
  // The path is joined with the separator the pattern uses.
  EXPECT_EQ(plrun("", "dir(" + atom(r + "\\*.c") + ", N, P)").out, "N=b.c\tP=" + r + "\\b.c\nyes 1\n");
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/*.h") + ", N, _)").out, "N=name.with.dots.h\nyes 1\n");
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/empty dir/*") + ", N, P)").out, "no\n");
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/missing/*") + ", N, P)").out, "no\n");
  // A bound name ends the enumeration at the first entry with another name.
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/*") + ", 'b.c', P)").out, "no\n");
  EXPECT_EQ(plrun("", "dir(" + atom(r + "/*") + ", 'a file.txt', P)").out,
            "P=" + r + "/a file.txt\nyes 1\n");
}

TEST_F(FileBuiltins, FileModTime) {
  ASSERT_EQ(std::system(("touch -d @1000000000 " + shell_quote(path("b.c"))).c_str()), 0);
  EXPECT_EQ(plrun("", "filemodtime(" + atom(path("b.c")) + ", T)").out, "T=1000000000\nyes 1\n");
  EXPECT_EQ(plrun("", "filemodtime(" + atom(path("a file.txt")) + ", T1), filemodtime(" + atom(path("a file.txt")) +
                          ", T2), T1 = T2, integer(T1)")
                .out.substr(0, 3),
            "T1=");
  ASSERT_EQ(std::system(("touch -d @1000000002 " + shell_quote(path("empty dir"))).c_str()), 0);
  EXPECT_EQ(plrun("", "filemodtime(" + atom(path("empty dir")) + ", T)").out, "T=1000000002\nyes 1\n");
  EXPECT_EQ(plrun("", "filemodtime(" + atom(path("none")) + ", T)").out, "no\n");
}

TEST_F(FileBuiltins, DivpathOnRealPaths) {
  EXPECT_EQ(plrun("", "divpath(" + atom(path("name.with.dots.h")) + ", D, F)").out,
            "D=" + root_ + "\tF=name.with.dots.h\nyes 1\n");
  std::string out = plrun("", "divpath('.', D, F)").out;
  EXPECT_NE(out.find("yes 1"), std::string::npos) << out;
}

TEST_F(FileBuiltins, SeeReadTellConsult) {
  write_file(path("in.pl"), "a(1). b(2).\nc(x, 'Y z').\n");
  EXPECT_EQ(plrun("", "see(" + atom(path("in.pl")) + "), read(A), read(B), seeing(S), read(C), seen, seeing(T)").out,
            "A=a(1)\tB=c(x,Y z)\tS=" + path("in.pl") + "\tC=end_of_file\tT=user_input\nyes 1\n");
  std::string out_file = path("out dir.pl");
  EXPECT_EQ(plrun("", "tell(" + atom(out_file) + "), telling(F), writeq(foo('A b', [1])), write('.'), nl, told, " +
                          "telling(G), consult(" + atom(out_file) + "), foo(X, Y)")
                .out,
            "F=" + out_file + "\tG=user_output\tX=A b\tY=[1]\nyes 1\n");
  EXPECT_EQ(read_file(out_file), "foo('A b',[1]).\n");
}

// Sequences of the stream builtins on one file: naming the current output
// again starts the file anew; whatever opens a file being written (see,
// consult, reconsult) reads what was written to it, flushed or not; a file
// being read can be told, and a read then finds the file as it is when the
// read starts; a failed open leaves the current file. Where SWI-Prolog
// shares the answer, it must give it too; where it keeps the stream open (a
// second tell or see of the same file goes on with it), or reads nothing of
// a file not yet written out, its own answer is pinned.
TEST_F(FileBuiltins, StreamSequencesOnOneFile) {
  struct Case {
    const char* goal;  // $O and $I stand for the files' atoms
    const char* out;   // what plrun prints
    const char* o;     // the file O afterwards
    const char* i;     // the file I afterwards (it holds two clauses before)
    const char* swipl; // SWI-Prolog's output where it differs, "" where it agrees
  };
  static const Case kCases[] = {
      {"tell($O), write(a), nl, tell($O), write(b), nl, told", "true\nyes 1\n", "b\n", nullptr, nullptr},
      {"tell($O), write(a), tell($I), tell($O), write(b), told", "true\nyes 1\n", "b", "", nullptr},
      {"tell($O), write('p(1).'), nl, see($O), read(X), seen, told", "X=p(1)\nyes 1\n", "p(1).\n", nullptr,
       "X=end_of_file\nyes 1\n"},
      {"tell($O), write('p(1). '), see($O), read(X), read(Y), told", "X=p(1)\tY=end_of_file\nyes 1\n", "p(1). ",
       nullptr,
       "X=end_of_file\tY=end_of_file\nyes 1\n"},
      {"tell($O), write('p(1). '), consult($O), told, p(X)", "X=1\nyes 1\n", "p(1). ", nullptr, "no\n"},
      {"tell($O), write('p(1).'), nl, reconsult($O), told, p(X)", "X=1\nyes 1\n", "p(1).\n", nullptr, nullptr},
      {"tell($O), write('p(1).'), nl, told, see($O), read(X)", "X=p(1)\nyes 1\n", "p(1).\n", nullptr, ""},
      {"see($I), tell($I), write('p(9).'), nl, told, read(X)", "X=p(9)\nyes 1\n", nullptr, "p(9).\n", nullptr},
      {"see($I), read(X), tell($I), told, read(Y)", "X=i(1)\tY=i(2)\nyes 1\n", nullptr, "", ""},
      {"see($I), read(X), see($I), read(Y)", "X=i(1)\tY=i(1)\nyes 1\n", nullptr, "i(1).\ni(2).\n",
       "X=i(1)\tY=i(2)\nyes 1\n"},
      {"see($I), consult($I), read(X)", "X=i(1)\nyes 1\n", nullptr, "i(1).\ni(2).\n", ""},
      {"tell($O), write(a), tell('/nonexistent/dir/f')", "error 5\n", "a", nullptr, nullptr},
  };
  auto with_files = [](std::string text, const std::string& o, const std::string& i) {
    for (std::size_t at; (at = text.find("$O")) != std::string::npos;) text.replace(at, 2, atom(o));
    for (std::size_t at; (at = text.find("$I")) != std::string::npos;) text.replace(at, 2, atom(i));
    return text;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.goal);
    const std::string o = path("o.pl"), i = path("i.pl");
    std::filesystem::remove(o);
    write_file(i, "i(1).\ni(2).\n");
    EXPECT_EQ(plrun("", with_files(c.goal, o, i)).out, c.out);
    if (c.o) {
      EXPECT_EQ(read_file(o), c.o);
    }
    if (c.i) {
      EXPECT_EQ(read_file(i), c.i);
    }
    if (!c.swipl || !have_swipl()) continue;
    std::filesystem::remove(o);
    write_file(i, "i(1).\ni(2).\n");
    const auto program = scratch_path(".pl");
    write_file(program, ":- dynamic p/1.\n");
    EXPECT_EQ(swipl_file(program.string(), with_files(c.goal, o, i)).out, *c.swipl ? c.swipl : c.out);
    std::filesystem::remove(program);
  }
}

// A write the file does not take (a full disk through the platform's test
// seam, a file-size limit) is error 5 of the goal, whichever builtin wrote
// out what was lost: write/1 and writeq/1 when the buffer fills, nl/0,
// listing/0 and listing/1, told/0, and tell/1 and see/1, which write out
// the current file before they open another; at the program's end, the
// loss is told on standard error. The file holds the start of what was
// written. A short write is no loss. A device opens for writing as it
// stands: /dev/null takes everything.
TEST_F(FileBuiltins, OutputLostIsError5OfTheGoal) {
  const std::string program =
      "wr(0) :- !.\n"
      "wr(N) :- write(line(N, abcdefghijklmnopqrstuvwxyz)), nl, M is N - 1, wr(M).\n"
      "wq(0) :- !.\n"
      "wq(N) :- writeq(f(N, 'A quoted atom, of some length, to fill the buffer')), M is N - 1, wq(M).\n"
      "f(1, abcdefghijklmnopqrstuvwxyz).\nf(2, abcdefghijklmnopqrstuvwxyz).\n";
  std::string facts;  // 10 KB listed: more than the file's buffer holds
  for (int i = 0; i < 120; ++i) facts += "big(" + std::to_string(i) + ", 'a long quoted text to fill the listing').\n";
  struct Case {
    const char* goal;    // $O stands for the file
    const char* inject;  // PLRUN_INJECT
    const char* out;     // what plrun prints
    std::size_t size;    // the file's size afterwards
    bool end_told = false;  // the loss is told on standard error at the end
  };
  static const Case kCases[] = {
      {"tell($O), wr(200), told", "full-after=1000", "error 5\n", 1000},
      {"tell($O), wr(200), told", "short=2:100", "true\nyes 1\n", 7292},
      {"tell($O), wr(200), told", "full-on=1", "error 5\n", 0},
      {"tell($O), wq(100)", "full-after=4000", "error 5\n", 4000},
      {"tell($O), listing(big/2), told", "full-on=1", "error 5\n", 0},
      {"tell($O), listing(big/2), told", "full-after=5000", "error 5\n", 5000},
      // listing/0 stops and succeeds, the error staying raised: the goal
      // ends with it.
      {"tell($O), listing", "full-on=1", "error 5\n", 0},
      {"tell($O), write(abc), nl", "full-on=1", "error 5\n", 0},
      {"tell($O), write(abc), told", "full-after=2", "error 5\n", 2},
      {"tell($O), write(abc), tell(user_output)", "full-on=1", "error 5\n", 0},
      {"tell($O), write(abc), tell('/dev/null')", "full-on=1", "error 5\n", 0},
      {"tell($O), write(abc), see($O)", "full-on=1", "error 5\n", 0},
      {"tell($O), write(abc)", "full-on=1", "true\nyes 1\n", 0, true},
      {"tell($O), write(abc), nl, told, tell('/dev/null'), wr(200), told", "", "true\nyes 1\n", 4},
  };
  const std::string o = path("o.txt");
  auto pl = scratch_path(".pl");
  write_file(pl, program + facts);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.goal) + " " + c.inject);
    std::filesystem::remove(o);
    std::string goal = c.goal;
    for (std::size_t at; (at = goal.find("$O")) != std::string::npos;) goal.replace(at, 2, atom(o));
    RunResult r = run_command("PLRUN_INJECT=" + std::string(c.inject) + " " + plrun_path() + " -c " +
                                  shell_quote(pl.string()) + " " + shell_quote(goal),
                              true);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(std::filesystem::exists(o) ? std::filesystem::file_size(o) : 0, c.size);
    EXPECT_EQ(r.err.find("can't write") != std::string::npos, c.end_told || r.out.find("error 5") != std::string::npos)
        << r.err;
  }
  // A file-size limit: the process goes on (the system's signal for it is
  // not its end) and the goal ends with error 5; the same engine closes the
  // file and writes one within the limit.
  write_file(path("goals"), "tell(" + atom(o) + "), wr(200), told\ntold\ntell(" + atom(path("s.txt")) +
                                 "), write('ok.'), nl, told, see(" + atom(path("s.txt")) + "), read(X), seen\n");
  RunResult r = run_command("ulimit -f 2 && exec " + plrun_path() + " -c " + shell_quote(pl.string()) + " -s < " +
                            shell_quote(path("goals")));
  EXPECT_EQ(std::regex_replace(r.out, std::regex("%%end [0-9]+"), "%%end"),
            "error 5\n%%end\ntrue\nyes 1\n%%end\nX=ok\nyes 1\n%%end\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(std::filesystem::file_size(o), 512u);
  EXPECT_LT(std::filesystem::file_size(o), 7292u);
  std::filesystem::remove(pl);
}

// Standard output is the engine's "user_output": what the system does not
// take there (a full device, the file-size limit) is lost output as a file's
// is, error 5 of the goal, never a yes, and the process is not ended by the
// file-size limit's signal.
TEST_F(FileBuiltins, StandardOutputLostIsError5OfTheGoal) {
  std::string program;  // 10 KB listed: more than standard output's buffer holds
  for (int i = 0; i < 120; ++i) program += "big(" + std::to_string(i) + ", 'a long quoted text to fill the listing').\n";
  auto pl = scratch_path(".pl");
  write_file(pl, program);
  const std::string o = path("stdout.txt");
  struct Case {
    const char* goal;
    const char* to;  // where standard output goes: a device, or "$O" for a file of 2 blocks at most
  };
  static const Case kCases[] = {
      {"write(abc), nl", "/dev/full"},
      {"writeq('A b'), nl, write(after)", "/dev/full"},
      {"listing(big/2)", "/dev/full"},
      {"listing", "/dev/full"},
      {"tell(user_output), write(abc), nl", "/dev/full"},
      {"listing(big/2)", "$O"},
      {"listing", "$O"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.goal) + " > " + c.to);
    std::filesystem::remove(o);
    const bool file = std::string(c.to) == "$O";
    RunResult r = run_command(std::string("(") + (file ? "ulimit -f 2 && " : "") + "exec " + plrun_path() + " -c " +
                                  shell_quote(pl.string()) + " " + shell_quote(c.goal) + " > " +
                                  (file ? shell_quote(o) : std::string(c.to)) + ")",
                              true);
    EXPECT_EQ(r.exit_code, 1) << "the goal's answer, not a yes nor the file-size signal";
    EXPECT_NE(r.err.find("<file error>\ncan't write\n"), std::string::npos) << r.err;
    if (file) {
      // What the limit took: a block or two (the shell's blocks are 512 or 1024 bytes) of the 10 KB.
      EXPECT_GE(std::filesystem::file_size(o), 512u);
      EXPECT_LE(std::filesystem::file_size(o), 2048u);
    }
  }
  // Standard output that takes what is written answers as before.
  RunResult r = run_command(plrun_path() + " -c " + shell_quote(pl.string()) + " 'write(abc), nl, listing(big/2)'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, 4), "abc\n");
  std::filesystem::remove(pl);
}

TEST_F(FileBuiltins, Reconsult) {
  write_file(path("r.pl"), "p(1).\np(2).\n");
  EXPECT_EQ(plrun("p(0).\n", "reconsult(" + atom(path("r.pl")) + "), reconsult(" + atom(path("r.pl")) + "), p(X)").out,
            "X=1\nX=2\nyes 2\n");
  write_file(path("bad.pl"), "p(5).\np(6) :- .\np(7).\n");
  EXPECT_EQ(plrun("p(0).\n", "reconsult(" + atom(path("bad.pl")) + ")").out, "error 2\n");
  EXPECT_EQ(plrun("", "reconsult(" + atom(path("missing.pl")) + ")").out, "error 5\n");
}

TEST_F(FileBuiltins, ListingConsultedAgainGivesTheSameClauses) {
  const std::string program =
      ":- db_ext(t/2).\n"
      "t(a, 1).\nt('B c', -2).\n"
      "p.\np(1).\np(1, 2).\n"
      "q('Quoted atom', [a, 'B'|T], T, \"codes\", - 1, 1 - (-1), a- (b:-c)).\n"
      "r(X, Y) :- q(X, _, Y, _, _, _, _), !, (X = a -> true ; \\+ Y = b), write(X).\n"
      "s((a, b)).\ns((a :- b)).\ns(f(';', '|', '[]', [])).\n"
      "u(X) :- X is 2 * (3 + 4) mod 5, X > -1.\n";
  auto first = scratch_path(".pl");
  write_file(first, program);
  auto listed = scratch_path(".pl");
  auto relisted = scratch_path(".pl");
  auto tables = scratch_path(".pl");
  write_file(tables, ":- db_ext(t/2).\n");

  RunResult a = plrun_file(first.string(), "tell(" + atom(listed.string()) + "), listing, told");
  EXPECT_EQ(a.out, "true\nyes 1\n");
  RunResult b = run_command(plrun_path() + " -c " + shell_quote(tables.string()) + " -c " +
                            shell_quote(listed.string()) + " " +
                            shell_quote("tell(" + atom(relisted.string()) + "), listing, told"));
  EXPECT_EQ(b.out, "true\nyes 1\n");
  std::string text = read_file(listed);
  EXPECT_EQ(clauses_by_predicate(read_file(relisted)), clauses_by_predicate(text));
  EXPECT_EQ(clauses_by_predicate(text).size(), 8u) << text;
  EXPECT_NE(text.find("t('B c',-2).\n"), std::string::npos) << text;
  EXPECT_NE(text.find("p(1,2).\n"), std::string::npos) << text;
  EXPECT_NE(text.find("r(_0,_1) :- "), std::string::npos) << text;
  for (const auto& f : {first, listed, relisted, tables}) std::filesystem::remove(f);
}

TEST(Listing, ByNameAndBuiltins) {
  EXPECT_EQ(plrun("p(1, 2).\np.\np(1).\nq.\n", "listing(p)").out, "p.\np(1).\np(1,2).\ntrue\nyes 1\n");
  EXPECT_EQ(plrun("p(1, 2).\np.\np(1).\n", "listing(p/1)").out, "p(1).\ntrue\nyes 1\n");
  std::string builtins = plrun("", "listing(0)").out;
  EXPECT_NE(builtins.find("listing/1\nlisting/0\n"), std::string::npos) << builtins;
  EXPECT_NE(builtins.find("dir/3\n"), std::string::npos) << builtins;
  EXPECT_EQ(plrun(":- db_ext(t/1).\nt(a).\np(1).\n", "listing(1)").out, "t(a).\ntrue\nyes 1\n");
  EXPECT_EQ(plrun(":- db_ext(t/1).\nt(a).\np(1).\n", "listing(2)").out, "p(1).\ntrue\nyes 1\n");
}

}  // namespace
