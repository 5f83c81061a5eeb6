// The loader end to end: tvlrun loads generated .tvl files into a fresh
// engine and prints the facts, result codes and messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tvl_text.h"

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

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    // Upper-case letters in the working directory: paths keep their case.
    // Always directly below /tmp, so that the directories above it, which
    // take identifiers, are the same on every machine.
    dir_ = fs::path("/tmp") / ("TvlLoad_" + std::to_string(rng()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a .tvl at a path below the test directory from a text.
  void write_tvl(const std::string& rel, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void write_fixture(const std::string& rel, const std::string& name) {
    write_tvl(rel, read_file(fs::path(TEST_SOURCE_DIR) / "../testdata" / (name + ".txt")));
  }
  void write_text(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }

  // Runs tvlrun in the test directory; the directory's path reads $DIR and
  // its own name $NAME. What it writes to stderr follows "stderr:".
  // env: assignments put before the command ("NAME=VALUE ").
  std::string run(const std::vector<std::string>& args, std::string env = "") {
    replace_all(env, "$DIR", dir_.string());
    std::string cmd = "cd " + shell_quote(dir_.string()) + " && " + env + TOOLSET_BINARY_DIR + "/bin/tvlrun";
    for (std::string a : args) {
      replace_all(a, "$DIR", dir_.string());
      cmd += " " + shell_quote(a);
    }
    fs::path out = dir_ / ".out";
    fs::path err = dir_ / ".err";
    std::system((cmd + " > " + shell_quote(out.string()) + " 2> " + shell_quote(err.string())).c_str());
    std::string s = read_file(out);
    std::string e = read_file(err);
    if (!e.empty()) s += "stderr:\n" + e;
    replace_all(s, dir_.string(), "$DIR");
    replace_all(s, dir_.filename().string(), "$NAME");
    return s;
  }

  void expect_golden(const std::string& name, const std::string& actual) {
    fs::path golden = fs::path(TEST_SOURCE_DIR) / "../testdata" / (name + ".golden");
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << actual;
    EXPECT_EQ(actual, read_file(golden)) << "golden " << golden;
  }

  fs::path dir_;
};

TEST_F(Loader, GoldenFactSets) {
  struct Golden {
    const char* name;
    std::vector<std::string> fixtures;  // fixture name, .tvl path
  };
  const Golden cases[] = {
      {"classes", {"classes", "u1.tvl"}},
      {"templates", {"templates", "tmpl.tvl"}},
      {"enums", {"enums", "enums.tvl"}},
      {"exceptions", {"exceptions", "exc.tvl"}},
      {"second_unit", {"classes", "u1.tvl", "second_unit", "other/u2.tvl"}},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < g.fixtures.size(); i += 2) {
      write_fixture(g.fixtures[i + 1], g.fixtures[i]);
      args.insert(args.end(), {"-t", "1000000000", "-l", g.fixtures[i + 1]});
    }
    args.insert(args.end(), {"--dump", "--stats"});
    expect_golden(g.name, run(args));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

}  // namespace

namespace {

std::string fixture(const std::string& name) {
  return read_file(fs::path(TEST_SOURCE_DIR) / "../testdata" / (name + ".txt"));
}

std::string with(std::string text, const std::string& from, const std::string& to) {
  replace_all(text, from, to);
  return text;
}

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(Loader, ResultCodesAndMessages) {
  write_fixture("u1.tvl", "classes");
  write_tvl("bad.tvl", fixture("classes") + "set magic 7");
  fs::create_directories(dir_ / "dir.tvl");
  std::string out = run({"-t", "1000000000", "-l", "u1.tvl", "-l", "u1.tvl", "-l", "missing.tvl", "-l", "dir.tvl",
                         "-l", "bad.tvl", "-g", "pd_file(I,'u1.tvl',_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "load u1.tvl 10\n"
            "message 28786 $DIR/missing.tvl\n"
            "load missing.tvl 2\n"
            "message 28788 $DIR/dir.tvl\n"
            "load dir.tvl 5\n"
            "message 28788 $DIR/bad.tvl\n"
            "load bad.tvl 6\n"
            "I=0\nyes 1\n");
}

// A file written while the platform's clock is pinned carries the pinned
// time, and the loader reads it through the platform: pd_file shows it, and a
// later pin makes the next load a reload.
TEST_F(Loader, PinnedClockShowsInTheLoadersTimes) {
  write_fixture("src.tvl", "classes");
  std::string out = run({"--pin", "1000000200", "--copy", "src.tvl", "u1.tvl", "-l", "u1.tvl",
                         "-g", "pd_file(_,'u1.tvl',_,T,_,_)", "--pin", "1000000300", "--copy", "src.tvl", "u1.tvl",
                         "-l", "u1.tvl", "-g", "pd_file(_,'u1.tvl',_,T,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "T=1000000200\nyes 1\n"
            "load u1.tvl 0\n"
            "T=1000000300\nyes 1\n");
}

// A cross-reference of an unknown type is reported through the loader's
// messages, not written around them.
TEST_F(Loader, UnknownCrossReferenceTypeIsAWarning) {
  write_tvl("badx.tvl", fixture("classes") + "\nxref 18 1 1 0 0 0\nxref 40 1 1 0 0 0");
  std::string out = run({"-l", "badx.tvl"});
  EXPECT_EQ(out,
            "warning Bad XREF type\n"
            "message 28788 $DIR/badx.tvl\n"
            "load badx.tvl 7\n");
}

TEST_F(Loader, CraftedFilesAreRejected) {
  const std::string b = fixture("classes");
  write_tvl("huge.tvl", b + "set n_xref 0xFFFFFFFF\nset n_object 0x7FFFFFFF");
  write_tvl("cycle.tvl", b + "object class \"A\" none 9 0\nobject class \"B\" none 8 0");
  write_tvl("colon.tvl", "rawstrings \":x.cpp\\x00\"\nfile 0 1 0 0 5\nrange 0 1 5 0 0");
  write_tvl("beyond.tvl", b + "range 0 1 1 99 1");
  std::string out = run({"-l", "huge.tvl", "-l", "cycle.tvl", "-l", "beyond.tvl", "-l", "colon.tvl",
                         "-g", "pd_file(_,N,_,_,_,_)"});
  EXPECT_TRUE(has_line(out, "load huge.tvl 7")) << out;
  EXPECT_TRUE(has_line(out, "load cycle.tvl 7")) << out;
  EXPECT_TRUE(has_line(out, "load beyond.tvl 7")) << out;
  EXPECT_TRUE(has_line(out, "load colon.tvl 0")) << out;
  EXPECT_TRUE(has_line(out, "N=':x.cpp'")) << out;  // a name may hold ':'
  EXPECT_TRUE(has_line(out, "yes 2")) << out;       // the source and colon.tvl itself
}

TEST_F(Loader, ReloadOfAChangedFileKeepsItsIdentifiers) {
  write_fixture("u1.tvl", "classes");
  std::string out = run({"-t", "1000000000", "-l", "u1.tvl", "-t", "1000000100", "-l", "u1.tvl",
                         "-g", "pd_file(I,'u1.tvl',_,T,_,_)", "-g", "pd_source2xcoff(S,X,O)",
                         "-g", "pd_variable(I,'Shape::area',_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "load u1.tvl 0\n"
            "I=0\tT=1000000100\nyes 1\n"
            "S=1\tX=0\tO='u1.obj'\nyes 1\n"
            "I=9\nyes 1\n");
}

TEST_F(Loader, ChangedSourceIsUnloadedBeforeItsNewFacts) {
  write_fixture("u1.tvl", "classes");
  write_tvl("new.tvl", with(fixture("classes"), "\"src/u1.cpp\" 1000", "\"src/u1.cpp\" 1001"));
  std::string out = run({"-t", "1000000000", "-l", "u1.tvl", "--copy", "new.tvl", "u1.tvl", "-t", "1000000100", "-l", "u1.tvl",
                         "-g", "pd_file(I,'u1.cpp',_,T,_,_)", "-g", "pd_variable(I,count,_,_,_,_)",
                         "-g", "pd_initializer(I,_,F)", "-g", "pd_variable(I,'Shape::area',_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "load u1.tvl 0\n"
            "I=1\tT=1001\nyes 1\n"  // one pd_file, the same FileId
            "I=13\nyes 1\n"
            "I=13\tF=1\nyes 1\n"
            "I=9\nyes 1\n");  // the unchanged header keeps its facts
}

TEST_F(Loader, UnloadScenarios) {
  write_fixture("u1.tvl", "classes");
  write_fixture("other/u2.tvl", "second_unit");
  std::string out = run({"-t", "1000000000", "-l", "u1.tvl", "-t", "1000000000", "-l", "other/u2.tvl",
                         "-u", "$DIR/nowhere.cpp", "-u", "src/u1.cpp", "-u", "$DIR/src/u1.cpp",
                         "-g", "pd_variable(I,N,_,_,_,_)", "-g", "pd_source2xcoff(S,X,_)",
                         "-u", "$DIR/inc/shape.h", "-g", "pd_member(C,M,_,_)", "-g", "pd_variable(I,N,_,_,_,_)",
                         "-g", "pd_class(I,N,_)", "-g", "pd_inherit(A,B,_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "load other/u2.tvl 0\n"
            "unload $DIR/nowhere.cpp 2\n"
            "unload src/u1.cpp 2\n"  // relative paths never match
            "unload $DIR/src/u1.cpp 0\n"
            "I=9\tN='Shape::area'\n"  // declared in the header: stays
            "I=19\tN=extra\n"
            "yes 2\n"
            "S=17\tX=16\nyes 1\n"
            "unload $DIR/inc/shape.h 0\n"
            "no\n"
            "I=19\tN=extra\nyes 1\n"
            "no\n"    // the header's classes go with it
            "no\n");  // and so does the base-class relation recorded there
}

// A browser file's path names no source: unloading it by path is refused
// (2) and changes nothing, so loading it again finds it unchanged. The rule
// file's unload_tvl/1 unloads its sources and takes its pd_file fact away;
// loaded again, it comes back under the same FileId.
TEST_F(Loader, UnloadedBrowserFileLoadsAgain) {
  write_fixture("u1.tvl", "classes");
  const std::string rules = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
  std::string out = run({"-c", rules, "-t", "1000000000", "-l", "u1.tvl", "-u", "$DIR/u1.tvl", "-l", "u1.tvl",
                         "-g", "pd_file(I,'u1.tvl',_,_,_,_)", "-g", "unload_tvl('$DIR/u1.tvl')", "-g",
                         "pd_file(I,_,_,_,_,_)", "-l", "u1.tvl", "-g", "pd_file(I,'u1.tvl',_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "unload $DIR/u1.tvl 2\n"
            "load u1.tvl 10\n"
            "I=0\nyes 1\n"
            "true\nyes 1\n"
            "no\n"  // its sources, the header they alone included, and its own fact are gone
            "load u1.tvl 0\n"
            "I=0\nyes 1\n");
}

TEST_F(Loader, RejectedReloadKeepsTheOldFactsReachable) {
  write_fixture("u1.tvl", "classes");
  write_tvl("broken.tvl", fixture("classes") + "range 0 1 1 99 1");
  std::string out = run({"-t", "1000000000", "-l", "u1.tvl", "--copy", "broken.tvl", "u1.tvl", "-t", "1000000100", "-l", "u1.tvl",
                         "-g", "pd_source2xcoff(S,X,_)", "-g", "pd_file(X,'u1.tvl',_,T,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "message 28788 $DIR/u1.tvl\n"
            "load u1.tvl 7\n"
            "S=1\tX=0\nyes 1\n"
            "X=0\tT=1000000000\nyes 1\n");
}

TEST_F(Loader, ExcludedHeaderStaysExcludedAfterItsReload) {
  write_fixture("u1.tvl", "classes");
  write_tvl("new.tvl", with(fixture("classes"), "\"inc/shape.h\" 900", "\"inc/shape.h\" 950"));
  std::string out = run({"-x", "*shape.h", "-t", "1000000000", "-l", "u1.tvl", "-g", "pd_class(I,N,_)",
                         "--copy", "new.tvl", "u1.tvl", "-t", "1000000100", "-l", "u1.tvl", "-g", "pd_class(I,N,_)",
                         "-g", "pd_variable(I,N,_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "no\n"
            "load u1.tvl 0\n"
            "no\n"
            "I=13\tN=count\nI=15\tN=tmp\nyes 2\n");  // the source's own; none of the header's
}

// A header whose include line includes another file in each unit (a header
// named by a macro): each loaded unit's include is a fact, in either load
// order, and an include of a file no loaded browser file names any more
// goes with that file.
TEST_F(Loader, EachUnitsIncludeOfASharedLineIsAFact) {
  const std::string unit = "file \"NAME.cpp\" 1000 0 0 5\nfile \"h.h\" 1000 0 1 4\nfile \"INC.h\" 1000 1 1 3\n";
  write_tvl("a.tvl", with(with(unit, "NAME", "a"), "INC", "x"));
  write_tvl("b.tvl", with(with(unit, "NAME", "b"), "INC", "y"));
  const std::string rules = std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro";
  write_text("inc.pro", "h_inc(N) :- pd_include(I,F,1), pd_file(I,'h.h',_,_,_,_), pd_file(F,N,_,_,_,_).\n"
                        "dangling :- pd_include(_,F,_), \\+ pd_file(F,_,_,_,_,_).\n");
  auto h_includes = [](const char* name) { return std::string("h_inc('") + name + "')"; };
  for (const char* first : {"a.tvl", "b.tvl"}) {
    const char* second = first[0] == 'a' ? "b.tvl" : "a.tvl";
    std::string out = run({"-c", rules, "-c", "inc.pro", "-l", first, "-l", second, "-g", h_includes("x.h"), "-g", h_includes("y.h"),
                           "-g", "unload_tvl('$DIR/a.tvl')", "-g", "dangling",
                           "-g", h_includes("y.h")});
    EXPECT_EQ(out, "load " + std::string(first) + " 0\nload " + second + " 0\n" +
                       "true\nyes 1\ntrue\nyes 1\n"  // both units' includes of line 1
                       "true\nyes 1\n"
                       "no\n"  // no include of a file that is gone
                       "true\nyes 1\n")
        << first << " first";
  }
}

// A header that one unit's pattern excludes (by the name that unit writes)
// and another unit keeps holds what the keeping unit recorded, whichever
// of the two was loaded first.
TEST_F(Loader, AHeaderOneUnitKeepsIsLoadedWhicheverComesFirst) {
  const std::string unit = "file \"NAME.cpp\" 1000 0 0 5\nfile \"HDR\" 1000 0 1 4\nrange 1 1 4 0 1\n"
                           "object function \"g\" \"void g()\" none 0\nxref declare 2 6 0 none none\n";
  write_tvl("a.tvl", with(with(unit, "NAME", "a"), "HDR", "inc/h.h"));
  write_tvl("sub/b.tvl", with(with(unit, "NAME", "b"), "HDR", "../inc/h.h"));
  for (const char* first : {"a.tvl", "sub/b.tvl"}) {
    const char* second = first[0] == 'a' ? "sub/b.tvl" : "a.tvl";
    std::string out = run({"-x", "../inc/*", "-l", first, "-l", second,
                           "-g", "pd_declared(_,F,L,_),pd_file(F,B,_,_,_,_)"});
    EXPECT_EQ(out, "load " + std::string(first) + " 0\nload " + second + " 0\nF=2\tL=2\tB='h.h'\nyes 1\n")
        << first << " first";
  }
}

TEST_F(Loader, ErrorsOfTheRuleFileAreReportedAndUnloadGoesOn) {
  write_fixture("u1.tvl", "classes");
  write_text("rules.pro", "pr_remove_location(F) :- retract(pd_used(_,F,_,_)), fail.\n"
                          "pr_remove_location(F) :- X is F + nothing, write(X).\n");
  std::string out = run({"-c", "rules.pro", "-t", "1000000000", "-l", "u1.tvl", "-u", "$DIR/src/u1.cpp",
                         "-g", "pd_initializer(_,_,_)", "-g", "pd_used(_,1,_,_)", "-g", "pd_variable(_,count,_,_,_,_)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "unload $DIR/src/u1.cpp 0\n"
            "no\nno\nno\n"  // the rest of the unload ran
            // once for the source, once for its header: the browser file
            // whose primary source it is went with it, and so did the
            // header only that browser file named
            "stderr:\n<arithmetic error>\ninteger or expression required\n"
            "<arithmetic error>\ninteger or expression required\n");
}

// A rule that consults while its walk is open: compaction must wait for the
// loader's goal, or the walk steps onto a clause compaction has freed.
TEST_F(Loader, ARuleConsultingDuringItsWalkKeepsTheWalksClauses) {
  write_fixture("u1.tvl", "classes");
  write_text("more", "more(1).\n");
  write_text("rules.pro", "wk(1). wk(2). wk(3).\n"
                          "first(1) :- retract(wk(2)).\nfirst(2).\nfirst(3).\n"
                          "pr_remove_location(_) :- wk(X), first(X), consult(more), write(X), nl, fail.\n"
                          "pr_remove_location(_).\n");
  std::string out = run({"-c", "rules.pro", "-t", "1000000000", "-l", "u1.tvl", "-u", "$DIR/src/u1.cpp", "-g", "wk(X)"});
  EXPECT_EQ(out,
            "load u1.tvl 0\n"
            "1\n2\n3\n"  // the walk began before the retract: it still sees wk(2)
            "3\n"        // the header's unload, after the browser file's went with its source
            "unload $DIR/src/u1.cpp 0\n"
            "X=1\nX=3\nyes 2\n");
}

TEST_F(Loader, BrowserFileBuiltins) {
  write_fixture("u1.tvl", "classes");
  std::string out = run({"-g", "sconsult('x.tvl',RC)", "-g", "sconsult('x.tvl',0)", "-g", "sconsult(X,RC)",
                         "-g", "sconsult(x)", "-g", "sconsult(f(x))", "-g", "unsconsult('/nowhere.cpp')",
                         "-g", "unsconsult(X)", "-g", "sconsult('u1.tvl',RC)", "-g", "unsconsult('$DIR/src/u1.cpp')"});
  EXPECT_EQ(out,
            "message 28786 $DIR/x.tvl\nRC=2\nyes 1\n"
            "message 28786 $DIR/x.tvl\nno\n"
            "error 4\n"
            "message 28786 $DIR/x\ntrue\nyes 1\n"
            "error 4\n"
            "error 5\n"
            "error 4\n"
            "RC=0\nyes 1\n"
            "true\nyes 1\n"
            "stderr:\n<type error>\nsconsult/2\n<type error>\nsconsult/1\n<file error>\n/nowhere.cpp\n"
            "<type error>\nunsconsult/1\n");
}

TEST_F(Loader, ReferenceCountsAcrossUnits) {
  // Two sources declare the same global function: its facts stay until the
  // last of them is unloaded.
  const std::string unit = "file \"NAME.cpp\" 1 0 0 5\nrange 0 1 5 0 1\n"
                           "object function \"g\" \"void g()\" none 0\nxref declare 1 1 0 none none\n";
  write_tvl("a.tvl", with(unit, "NAME", "a"));
  write_tvl("b.tvl", with(unit, "NAME", "b"));
  std::string out = run({"-l", "a.tvl", "-l", "b.tvl", "-g", "pd_function(I,_,_,_,_,_,_,_,_,_,_)",
                         "-g", "pd_declared(I,F,_,_)", "-u", "$DIR/a.cpp", "-g", "pd_function(I,_,_,_,_,_,_,_,_,_,_)",
                         "-u", "$DIR/b.cpp", "-g", "pd_function(I,_,_,_,_,_,_,_,_,_,_)"});
  EXPECT_EQ(out,
            "load a.tvl 0\nload b.tvl 0\n"
            "I=5\nyes 1\n"
            "I=5\tF=1\nI=5\tF=7\nyes 2\n"
            "unload $DIR/a.cpp 0\nI=5\nyes 1\n"
            "unload $DIR/b.cpp 0\nno\n");
}

// A name on a drive the platform does not map keeps its drive form; the
// drive is a directory below the root, and a name relative to the drive
// ("Q:rel.h") has its base name after the drive, in that directory.
TEST_F(Loader, NamesOnAnUnmappedDrive) {
  write_tvl("d.tvl", "file \"m.cpp\" 1000 0 0 5\nfile \"q:rel.h\" 7 0 1 3\nfile \"q:sub/deep.h\" 7 0 2 3\n"
                     "file \"q:/abs/x.h\" 7 0 3 3\n");
  std::string out = run({"-l", "d.tvl", "-g", "pd_file(_,B,P,_,_,D), regexp_match(P, '^Q:'), pd_directory(D,DN,DP,U), "
                         "pd_directory(U,_,UP,_)"});
  EXPECT_EQ(out,
            "load d.tvl 0\n"
            "B='rel.h'\tP='Q:rel.h'\tD=8\tDN='Q:'\tDP='Q:'\tU=7\tUP='/'\n"
            "B='deep.h'\tP='Q:sub/deep.h'\tD=9\tDN=sub\tDP='Q:sub'\tU=8\tUP='Q:'\n"
            "B='x.h'\tP='Q:/abs/x.h'\tD=10\tDN=abs\tDP='Q:/abs'\tU=8\tUP='Q:'\n"
            "yes 3\n");
}

// A browser file named by a drive letter, with backslashes, in another case
// or by a relative path is the one file the platform resolves the name to:
// loaded once (10 after), its sources in its own directory.
TEST_F(Loader, EverySpellingOfABrowserFileIsOneFile) {
  write_tvl("sub/a.tvl", "file \"a.cpp\" 1000 0 0 5\nfile \"inc/h.h\" 1000 0 1 3\n");
  fs::create_directories(dir_ / "x");
  std::string out = run({"-l", "Q:\\sub\\a.tvl", "-l", "sub\\a.tvl", "-l", "SUB/A.TVL", "-l", "x/../sub/a.tvl",
                         "-l", "$DIR/sub/a.tvl", "-g", "pd_file(_,B,P,_,_,_)"},
                        "TOOLSET_DRIVE_Q=$DIR ");
  EXPECT_EQ(out,
            "load Q:\\sub\\a.tvl 0\nload sub\\a.tvl 10\nload SUB/A.TVL 10\nload x/../sub/a.tvl 10\n"
            "load $DIR/sub/a.tvl 10\n"
            "B='a.cpp'\tP='$DIR/sub/a.cpp'\nB='h.h'\tP='$DIR/sub/inc/h.h'\nB='a.tvl'\tP='$DIR/sub/a.tvl'\nyes 3\n");
}

// A recorded time of 0xFFFFFFFF is a time like any other: a file not loaded
// yet is loaded, and the same time found again is "unchanged".
TEST_F(Loader, TheLargestRecordedTimeIsNoLoadedMark) {
  const std::string unit = "file \"m.cpp\" none 0 0 5\nfile \"h.h\" none 0 4 3\nrange 0 1 5 0 1\n"
                           "object function \"g\" \"void g()\" none 0\nxref declare 1 1 0 none none\n";
  write_tvl("t.tvl", unit);
  write_tvl("t2.tvl", unit + "objfile \"t2.obj\"\n");
  std::string out = run({"-t", "1000000000", "-l", "t.tvl", "-g", "pd_file(I,B,_,T,_,_), T < 0",
                         "-g", "pd_function(I,N,_,_,_,_,_,_,_,_,_)", "--copy", "t2.tvl", "t.tvl", "-t", "1000000100",
                         "-l", "t.tvl", "-g", "pd_file(I,B,_,T,_,_), T < 0", "-g", "pd_declared(I,F,_,_)"});
  EXPECT_EQ(out,
            "load t.tvl 0\n"
            "I=1\tB='m.cpp'\tT=-1\nI=2\tB='h.h'\tT=-1\nyes 2\n"
            "I=6\tN=g\nyes 1\n"
            "load t.tvl 0\n"
            "I=1\tB='m.cpp'\tT=-1\nI=2\tB='h.h'\tT=-1\nyes 2\n"
            "I=6\tF=1\nyes 1\n");
}

TEST_F(Loader, LoadOptionMatrix) {
  write_fixture("opt.tvl", "options");
  const std::vector<std::string> goals = {
      "-g", "pd_variable(_,N,_,_,_,_)", "-g", "pd_member(_,_,A,N)", "-g", "pd_macro(_,N,_)",
      "-g", "pd_enumeration_tag(_,N)", "-g", "pd_enumerator(_,N,_)", "-g", "pd_typedef(_,N,_)",
      "-g", "pd_used(I,_,1,_)"};
  struct Row {
    std::vector<std::string> options;
    const char* expected;  // one line per goal, solutions joined by ' '
  };
  const Row rows[] = {
      {{}, "N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
      {{"-s", "all"}, "N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
      {{"-s", "global"}, "N=gv yes 1|no|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
      {{"-s", "member+global"}, "N='K::sm' N=gv yes 2|A=public\tN=1 yes 1|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
      {{"-s", "none"}, "no|no|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
      {{"-e", "-"}, "N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|N='M' yes 1|no|no|N='T' yes 1|I=5 yes 1"},
      {{"-m", "-"}, "N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|no|N='E' yes 1|N='E1' yes 1|N='T' yes 1|no"},
      {{"-d", "-"}, "N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|N='M' yes 1|N='E' yes 1|N='E1' yes 1|no|I=5 yes 1"},
      // An invalid scope leaves the scope as it was; the valid switch applies.
      {{"-s", "member&global", "-m", "-"},
       "invalid options|N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|no|N='E' yes 1|N='E1' yes 1|N='T' yes 1|no"},
      {{"-e", "x"}, "invalid options|N='K::sm' N=gv N=lv yes 3|A=public\tN=1 yes 1|N='M' yes 1|N='E' yes 1|N='E1' yes 1|N='T' yes 1|I=5 yes 1"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"-l", "opt.tvl"});
    args.insert(args.end(), goals.begin(), goals.end());
    std::string out = run(args);
    replace_all(out, "load opt.tvl 0\n", "");
    // One group per goal: its solutions and its closing line.
    std::string grouped;
    std::istringstream lines(out);
    std::string line;
    bool open_group = false;
    while (std::getline(lines, line)) {
      grouped += open_group ? " " : grouped.empty() ? "" : "|";
      grouped += line;
      open_group = !(line.rfind("yes", 0) == 0 || line == "no" || line == "invalid options");
    }
    SCOPED_TRACE(::testing::PrintToString(r.options));
    EXPECT_EQ(grouped, r.expected);
  }
}

}  // namespace

#include "tvlload/load_goal.h"

namespace {

TEST(LoadGoal, PathsWithAQuoteAreRefused) {
  std::string goal = "unchanged";
  EXPECT_TRUE(tvl::make_path_goal("sconsult('", "/src/a:b.tvl", "',RC)", goal));
  EXPECT_EQ(goal, "sconsult('/src/a:b.tvl',RC)");
  EXPECT_FALSE(tvl::make_path_goal("unload_tvl('", "/x/a'),halt,('.tvl", "')", goal));
  EXPECT_EQ(goal, "sconsult('/src/a:b.tvl',RC)");
}

TEST(LoadGoal, StartupMapsEveryLoadResult) {
  const int cases[][2] = {{0, 0}, {10, 10}, {2, 11}, {3, 12}, {5, 13}, {6, 13}, {7, 13}, {9, 13}, {-1, 13}, {8, -1}, {4, 4}};
  for (auto [rc, expected] : cases) {
    SCOPED_TRACE(rc);
    EXPECT_EQ(tvl::startup_load_result(rc), expected);
  }
}

}  // namespace
