// ktvlq as a child process: KTVL's start-up on the demo fixture, its
// messages and exit codes, and goals answered from the loaded database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(TOOLSET_BINARY_DIR) + "/bin";
const std::string kDemo = std::string(TEST_SOURCE_DIR) + "/testdata/demo";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class Ktvlq : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ktvlq." + std::to_string(::getpid()) + "." +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    for (const char* f : {"shape.h", "main.cpp", "util.h", "demo.txt"})
      fs::copy_file(kDemo + "/" + f, dir_ / "work" / f);
    ASSERT_EQ(std::system((kBin + "/tvlgen " + quote((dir_ / "work/demo.txt").string()) + " " +
                           quote((dir_ / "work/main.tvl").string()))
                              .c_str()),
              0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a command in the work directory with DPATH unset unless given.
  Outcome run(const std::string& program, const std::vector<std::string>& args, const std::string& env = "",
              const std::string& where = "work") {
    std::string cmd = "cd " + quote((dir_ / where).string()) + " && env -u DPATH " + env + " " + quote(program);
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " >" + quote((dir_ / "out").string()) + " 2>" + quote((dir_ / "err").string());
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir_ / "out"), read_file(dir_ / "err")};
  }
  Outcome ktvlq(const std::vector<std::string>& args, const std::string& env = "") { return run(kBin + "/ktvlq", args, env); }

  // A copy of ktvlq in a directory of its own, beside the given rule file text.
  std::string lone_ktvlq(const std::string* rules) {
    fs::create_directories(dir_ / "lone");
    fs::copy_file(kBin + "/ktvlq", dir_ / "lone/ktvlq");
    if (rules) std::ofstream(dir_ / "lone/ktvldbq.pro") << *rules;
    return (dir_ / "lone/ktvlq").string();
  }

  fs::path dir_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST_F(Ktvlq, VerboseStartUpAndAQuery) {
  Outcome r = ktvlq({"/V2", "main", "--", "pd_class(ID,Name,class)", "%(Name)", "%(Name)", "d", "--",
                 "pd_class(ID,Name,class)", "%(Name)", "%(Name)", "a"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "Reading database file " + kBin + "/ktvldbq.pro...");
  EXPECT_EQ(out[1], "Reading browser file ./main.tvl...");
  EXPECT_EQ(out[2].rfind("The browser file ./main.tvl has been loaded into the browser database (time=", 0), 0u);
  EXPECT_TRUE(std::regex_search(out[2], std::regex("\\(time=[0-9]+\\.[0-9]{3}\\)\\.$"))) << out[2];
  std::string tail;
  for (std::size_t i = 34; i < out.size(); ++i) tail += out[i] + "\n";
  EXPECT_EQ(tail,
            "goal pd_class(ID,Name,class)\nSquare\nShape\nCircle\nstatus 0 rows 3\n"
            "goal pd_class(ID,Name,class)\nCircle\nShape\nSquare\nstatus 0 rows 3\n");
}

TEST_F(Ktvlq, StatisticsEqualTheFactsSwiPrologCounts) {
  if (std::system("swipl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "swipl is not installed";
  Outcome r = ktvlq({"/V2", "main.tvl"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 34u);
  // The facts as the loader asserted them, counted by SWI-Prolog per name.
  Outcome dump = run(kBin + "/tvlrun", {"-l", "main.tvl", "--dump"});
  ASSERT_EQ(dump.code, 0);
  std::ofstream(dir_ / "facts.pl") << dump.out.substr(dump.out.find('\n') + 1);
  const char* names[] = {"class", "template", "function", "variable", "typedef", "macro", "enumeration_tag",
                         "enumerator", "label", "block", "try", "catch", "throw", "exception_specifier", "file",
                         "source2xcoff", "include", "directory", "defined", "declared", "used", "used_implicit",
                         "used_lvalue", "member", "friend", "initializer", "inherit", "instantiated",
                         "typeof_variable", "typeof_function", "typeof_typedef"};
  std::string list;
  for (const char* n : names) list += std::string(list.empty() ? "" : ",") + n;
  Outcome swi = run("swipl", {"--traditional", "-q", "-g",
                              "forall(member(N,[" + list + "]),(atom_concat(pd_,N,P),(current_predicate(P/A)->"
                              "functor(T,P,A),aggregate_all(count,T,C);C=0),format('~w ~w~n',[N,C]))),halt",
                              (dir_ / "facts.pl").string()});
  ASSERT_EQ(swi.code, 0) << swi.err;
  std::vector<std::string> counts = lines(swi.out);
  ASSERT_EQ(counts.size(), 31u);
  for (std::size_t i = 0; i < 31; ++i) {
    std::istringstream shown(out[3 + i]), counted(counts[i]);
    std::string shown_name, counted_name;
    long shown_n = -1, counted_n = -2;
    shown >> shown_name >> shown_n;
    counted >> counted_name >> counted_n;
    EXPECT_EQ(shown_name, counted_name);
    EXPECT_EQ(shown_n, counted_n) << counted_name;
  }
}

TEST_F(Ktvlq, ExitCodesAndMessages) {
  const std::string broken = "foo :- .\n";
  struct Case {
    std::string name;
    std::string program;  // empty: the built ktvlq
    std::vector<std::string> args;
    std::string env;
    int code;
    std::string err_start;  // the first box
  };
  const Case cases[] = {
      {"no rule file", lone_ktvlq(nullptr), {"main"}, "", 6, "box 28780: The browser database file KTVLDBQ.PRO"},
      {"broken rule file", "", {"main"}, "DPATH=" + (dir_ / "broken").string(), 7,
       "box 28782: There is an illegal rule"},
      {"options refused", "", {"main"}, "KTVLQ_INJECT=options", 7, "box 28825: An invalid fact option (/F)"},
      {"search fails", "", {"main"}, "KTVLQ_INJECT=search=5", 14,
       "box 28821: Internal error: DosSearchPath error rc=5."},
      {"search fails on a second thread", "", {"main"}, "KTVLQ_INJECT=search=5,thread", 14,
       "box 28821: Internal error: DosSearchPath error rc=5."},
      {"engine mutex not created", "", {"main"}, "KTVLQ_INJECT=mutex=8", 15,
       "box 29679: Internal error: DosCreateMutexSem return code = 8."},
      {"options refused on a second thread", "", {"main"}, "KTVLQ_INJECT=options,thread", 7,
       "box 28825: An invalid fact option (/F)"},
      {"bad scope", "", {"/Fvbad", "main", "--", "pd_class(I,N,K)"}, "", 0, "box 28678: An invalid facts-variable"},
      // Browser files named and none loaded: the box says so, no goal runs
      // and the exit code is 1.
      {"missing file", "", {"nosuch", "--", "pd_class(I,N,K)"}, "", 1,
       "box 28786: The browser file nosuch could not be found.\nbox 28822: No browser files were loaded."},
      // A name with no file part is a file that is not there, not a fault.
      {"a lone separator", "", {"/", "--", "pd_class(I,N,K)"}, "", 1,
       "box 28786: The browser file / could not be found.\nbox 28822: No browser files were loaded."},
      {"an empty name", "", {"", "--", "pd_class(I,N,K)"}, "", 1,
       "box 28786: The browser file  could not be found.\nbox 28822: No browser files were loaded."},
      {"no browser file named", "", {"--", "pd_class(I,N,K)"}, "", 0, ""},
      // Anything but a regular file is refused before it is read: a FIFO
      // would block the start-up for ever.
      {"rule file is a FIFO", "", {"main"}, "DPATH=" + (dir_ / "fifo").string(), 7,
       "box 28783: Internal error: Corrupted rule file " + (dir_ / "fifo/ktvldbq.pro").string() + ": KTVLDBQ.PRO."},
      {"rule file is a directory", "", {"main"}, "DPATH=" + (dir_ / "dir").string(), 7,
       "box 28783: Internal error: Corrupted rule file " + (dir_ / "dir/ktvldbq.pro").string() + ": KTVLDBQ.PRO."},
  };
  fs::create_directories(dir_ / "broken");
  std::ofstream(dir_ / "broken/ktvldbq.pro") << broken;
  fs::create_directories(dir_ / "fifo");
  ASSERT_EQ(::mkfifo((dir_ / "fifo/ktvldbq.pro").c_str(), 0600), 0);
  fs::create_directories(dir_ / "dir/ktvldbq.pro");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = c.program.empty() ? ktvlq(c.args, c.env) : run(c.program, c.args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    if (c.code == 1) {
      EXPECT_EQ(r.out.find("goal "), std::string::npos) << r.out;
    }
  }
}

TEST_F(Ktvlq, RelativeNamesFoldAgainstTheCurrentDirectory) {
  fs::create_directories(dir_ / "work/sub");
  Outcome r = run(kBin + "/ktvlq", {"/V1", "..\\main", "--", "pr_unloadable(P)"}, "", "work/sub");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string real = fs::canonical(dir_ / "work").string();
  EXPECT_NE(r.out.find("Reading browser file " + real + "/main.tvl...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("P=" + real + "/main.tvl\n"), std::string::npos) << r.out;
}

// With drive C mapped to the test directory and the current directory
// work/sub on it: names with a drive letter reach the loader as full names,
// a name starting with '\\' is on drive C, a drive-relative name starts at
// the drive's current directory, and "C:.", "C:.\\" and "C:.." name
// directories (nothing loaded, no internal error).
TEST_F(Ktvlq, DriveLetterNames) {
  fs::create_directories(dir_ / "work/sub");
  const std::string drive = "TOOLSET_DRIVE_C=" + quote(dir_.string());
  const std::string real = fs::canonical(dir_ / "work").string();
  struct Case {
    std::vector<std::string> args;
    bool loads;
  };
  const Case cases[] = {
      {{"c:\\work\\main.tvl"}, true}, {{"/Bc:\\work", "main"}, true}, {{"\\work\\main"}, true},
      {{"c:..\\main"}, true},         {{"c:."}, false},                {{"c:.\\"}, false},
      {{"c:.."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = {"/V1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--", "pr_unloadable(P)"});
    Outcome r = run(kBin + "/ktvlq", args, drive, "work/sub");
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
    if (c.loads) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("Reading browser file " + real + "/main.tvl...\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("P=" + real + "/main.tvl\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("box 28822: No browser files were loaded."), std::string::npos) << r.err;
    }
  }
}

// A name that starts with ".." without a separator after it ("..main.tvl")
// is a file of the current directory, not one of its parent; a file named
// twice is loaded once: one time line, and the second naming is no load.
TEST_F(Ktvlq, DottedNamesAndAFileNamedTwice) {
  fs::copy_file(dir_ / "work/main.tvl", dir_ / "work/..main.tvl");
  fs::copy_file(dir_ / "work/main.tvl", dir_ / "..main.tvl");
  const std::string real = fs::canonical(dir_ / "work").string();
  Outcome r = ktvlq({"/V2", "..main.tvl", "--", "pr_unloadable(P)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Reading browser file " + real + "/..main.tvl...\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("P=" + real + "/..main.tvl\n"), std::string::npos) << r.out;

  r = ktvlq({"/V2", "main", "main.tvl", "--", "pr_unloadable(P)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int times = 0;
  for (const std::string& l : lines(r.out)) times += l.find("has been loaded into the browser database") != std::string::npos;
  EXPECT_EQ(times, 1) << r.out;
  EXPECT_NE(r.out.find("status 0 rows 1\n"), std::string::npos) << r.out;
}

// The rule file's path as it is shown: one separator throughout.
TEST_F(Ktvlq, TheRuleFilePathIsShownWithOneSeparator) {
  fs::create_directories(dir_ / "rules");
  fs::copy_file(std::string(TOOLSET_SOURCE_DIR) + "/browser/ktvldbq.pro", dir_ / "rules/ktvldbq.pro");
  Outcome r = ktvlq({"/V1", "main"}, "DPATH=" + (dir_ / "rules").string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(lines(r.out).at(0), "Reading database file " + (dir_ / "rules/ktvldbq.pro").string() + "...");
}

// File names with a drive letter inside a unit: a mapped drive's names are
// the files there; a letter with no mapping keeps its drive form, upper-case,
// and is not taken for a directory below the unit's.
TEST_F(Ktvlq, DriveLetterNamesInsideAUnit) {
  fs::create_directories(dir_ / "c/src");
  std::ofstream(dir_ / "work/drives.txt") << "file \"c:\\\\src\\\\a.cpp\" 1 0 0 3\n"
                                          << "file \"q:/inc/x.h\" 1 0 1 2\n"
                                          << "file \"c:/src/b.h\" 1 0 2 2\n";
  ASSERT_EQ(std::system((kBin + "/tvlgen " + quote((dir_ / "work/drives.txt").string()) + " " +
                         quote((dir_ / "work/drives.tvl").string()))
                            .c_str()),
            0);
  Outcome r = ktvlq({"drives", "--", "source_file(ID,N,P)", "%(P) %(N)", "%(P)", "--", "pd_directory(D,N,P,U)",
                     "%(P)", "%(P)"},
                    "TOOLSET_DRIVE_C=" + quote((dir_ / "c").string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string c = (dir_ / "c").string();
  EXPECT_NE(r.out.find("goal source_file(ID,N,P)\n" + c + "/src/a.cpp a.cpp\n" + c +
                       "/src/b.h b.h\nQ:/inc/x.h x.h\nstatus 0 rows 3\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("work/c:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("work/q:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nQ:\nQ:/inc\n"), std::string::npos) << r.out;
}

// Unloading goes by the names of the sources: the path of a browser file
// names no source, so unsconsult/1 raises its file error on it and changes
// nothing; the rule file's unload_tvl/1 takes the browser file's facts away,
// and loading it again brings them back.
TEST_F(Ktvlq, UnloadingABrowserFileGoesThroughItsSources) {
  const std::string tvl = fs::canonical(dir_ / "work").string() + "/main.tvl";
  Outcome r = ktvlq({"main", "--", "unsconsult('" + tvl + "')", "--", "pr_unloadable(P)", "--",
                     "unload_tvl('" + tvl + "')", "--", "pr_unloadable(P)", "--", "pd_class(I,N,K)", "--",
                     "sconsult('" + tvl + "',RC)", "--", "pr_unloadable(P)", "--", "pd_class(I,N,K)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("goal unsconsult('" + tvl + "')\nstatus 103 rows 0\ngoal pr_unloadable(P)\nP=" + tvl +
                       "\nstatus 0 rows 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("goal unload_tvl('" + tvl + "')\n\nstatus 0 rows 1\ngoal pr_unloadable(P)\nstatus 0 rows 0\n"
                       "goal pd_class(I,N,K)\nstatus 0 rows 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("RC=0\nstatus 0 rows 1\ngoal pr_unloadable(P)\nP=" + tvl + "\nstatus 0 rows 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("status 0 rows 3\n", r.out.rfind("goal pd_class")), std::string::npos) << r.out;
}

// Two browser files of one source: unloading one leaves the other loaded,
// its facts there, and the unloaded one loads again.
TEST_F(Ktvlq, UnloadingOneOfTwoBrowserFilesOfOneSourceKeepsTheOther) {
  const std::string work = fs::canonical(dir_ / "work").string();
  fs::copy_file(dir_ / "work/main.tvl", dir_ / "work/second.tvl");
  Outcome r = ktvlq({"main", "second", "--", "unload_tvl('" + work + "/second.tvl')", "--", "pr_unloadable(P)", "--",
                     "pd_class(I,N,K)", "--", "sconsult('" + work + "/second.tvl',RC)", "--", "pr_unloadable(P)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("goal pr_unloadable(P)\nP=" + work + "/main.tvl\nstatus 0 rows 1\ngoal pd_class(I,N,K)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("status 0 rows 3\n", r.out.find("goal pd_class")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RC=0\n"), std::string::npos) << r.out;
  std::size_t last = r.out.rfind("goal pr_unloadable(P)");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("status 0 rows 2\n", last), std::string::npos) << r.out;
}

// A browser file whose primary source /X excludes: unloading it takes the
// headers its unit named, whose facts no include reaches from the source.
TEST_F(Ktvlq, AnExcludedSourcesHeadersGoWithItsBrowserFile) {
  Outcome r = ktvlq({"/X*.cpp", "main", "--", "pd_class(I,N,K)", "--", "tvl_file(I,P),unload_tvl(P)", "--",
                     "pr_unloadable(P)", "--", "pd_class(I,N,K)", "--", "pd_file(I,N,P,T,K,D)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("status 0 rows 3\ngoal tvl_file"), std::string::npos) << r.out;  // shape.h's classes
  EXPECT_NE(r.out.find("goal pr_unloadable(P)\nstatus 0 rows 0\ngoal pd_class(I,N,K)\nstatus 0 rows 0\n"
                       "goal pd_file(I,N,P,T,K,D)\nstatus 0 rows 0\n"),
            std::string::npos)
      << r.out;
}

// An old build's browser file beside a new one of the same source, started
// as `ktvl main old` (the last named loads first): the new one replaces the
// old whole, so that the old is neither listed nor left as a file; loading
// the old again loads it (not "unchanged") and replaces the new in turn.
TEST_F(Ktvlq, TheLaterOfTwoBuildsOfOneSourceReplacesTheEarlier) {
  std::string text = read_file(dir_ / "work/demo.txt");
  const std::string newer = "file \"main.cpp\" 1000 0 0 6", older = "file \"main.cpp\" 900 0 0 6";
  ASSERT_NE(text.find(newer), std::string::npos);
  text.replace(text.find(newer), newer.size(), older);
  std::ofstream(dir_ / "work/old.txt") << text;
  ASSERT_EQ(std::system((kBin + "/tvlgen " + quote((dir_ / "work/old.txt").string()) + " " +
                         quote((dir_ / "work/old.tvl").string()))
                            .c_str()),
            0);
  const std::string work = fs::canonical(dir_ / "work").string();
  Outcome r = ktvlq({"main", "old", "--", "pr_unloadable(P)", "--", "locate_all_files(F,P,L,C)", "%(P)", "--",
                     "sconsult('" + work + "/old.tvl',RC)", "--", "pr_unloadable(P)", "--",
                     "tvl_file(ID,Path),unload_tvl(Path)", "--", "pd_file(I,N,P,T,K,D)"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("goal pr_unloadable(P)\nP=" + work + "/main.tvl\nstatus 0 rows 1\n"), std::string::npos)
      << r.out;
  std::size_t files = r.out.find("goal locate_all_files"), load = r.out.find("goal sconsult");
  ASSERT_LT(files, load) << r.out;
  EXPECT_EQ(r.out.substr(files, load - files).find(".tvl"), std::string::npos) << r.out;  // no browser file as a source
  EXPECT_NE(r.out.find("RC=0\nstatus 0 rows 1\ngoal pr_unloadable(P)\nP=" + work + "/old.tvl\nstatus 0 rows 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("goal pd_file(I,N,P,T,K,D)\nstatus 0 rows 0\n"), std::string::npos) << r.out;
}

// Two browser files whose units share a header, started in both orders
// (the last named loads first). Its line 1 includes x.h in one unit and y.h
// in the other (a header named by a macro): both includes are facts, and
// unloading a.tvl takes x.h and the include of it, keeping b's. The header
// inc/k.h that /X excludes by the name sub/b's unit writes ("../inc/k.h") is
// loaded from a's unit, which keeps it.
TEST_F(Ktvlq, TwoUnitsSharingAHeaderHoldTheirOwnIncludesAndExclusionsInEitherOrder) {
  const std::string unit = "file \"NAME.cpp\" 1000 0 0 5\nfile \"DIRh.h\" 1000 0 1 4\nfile \"DIRINC.h\" 1000 1 1 3\n"
                           "file \"DIRinc/k.h\" 1000 0 2 4\nrange 3 1 4 0 1\n"
                           "object function \"g\" \"void g()\" none 0\nxref declare 2 6 0 none none\n";
  auto gen = [&](const std::string& rel, std::string text) {
    fs::create_directories((dir_ / "work" / rel).parent_path());
    std::ofstream(dir_ / "work" / (rel + ".txt")) << text;
    ASSERT_EQ(std::system((kBin + "/tvlgen " + quote((dir_ / "work" / (rel + ".txt")).string()) + " " +
                           quote((dir_ / "work" / (rel + ".tvl")).string()))
                              .c_str()),
              0);
  };
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  gen("a", with(with(with(unit, "NAME", "a"), "INC", "x"), "DIR", ""));
  gen("sub/b", with(with(with(unit, "NAME", "b"), "INC", "y"), "DIR", "../"));
  const std::string work = fs::canonical(dir_ / "work").string();
  const std::string h_includes = "pd_include(I,F,1),pd_file(I,'h.h',_,_,_,_),pd_file(F,N,_,_,_,_)";
  for (const char* first : {"a", "sub/b"}) {
    const char* second = first[0] == 'a' ? "sub/b" : "a";
    Outcome r = ktvlq({"/X*../inc/*", second, first, "--", h_includes, "%(N)", "%(N)", "--",
                       "pd_declared(_,F,_,_),pd_file(F,N,_,_,_,_)", "%(N)", "--",
                       "unload_tvl('" + work + "/a.tvl')", "--", h_includes, "%(N)", "--",
                       "pd_include(_,F,_),\\+ pd_file(F,_,_,_,_,_)"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t goals = r.out.find("goal ");
    ASSERT_NE(goals, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(goals),
              "goal " + h_includes + "\nx.h\ny.h\nstatus 0 rows 2\n"
              "goal pd_declared(_,F,_,_),pd_file(F,N,_,_,_,_)\nk.h\nstatus 0 rows 1\n"
              "goal unload_tvl('" + work + "/a.tvl')\n\nstatus 0 rows 1\n"  // a row with no variable
              "goal " + h_includes + "\ny.h\nstatus 0 rows 1\n"
              "goal pd_include(_,F,_),\\+ pd_file(F,_,_,_,_,_)\nstatus 0 rows 0\n")
        << first << " first";
  }
}

// A goal's rows go through its own display pattern, whatever the goal before
// it: a goal that ends with an engine error (103) shows the rows found before
// the error through its own pattern, as one that ran does; a pattern that
// does not parse shows its rows empty. \+ of a goal that raises an error
// fails with the error: no row.
TEST_F(Ktvlq, EachGoalShowsItsRowsThroughItsOwnPattern) {
  const std::string long_atom(3000, 'a');
  struct Case {
    std::vector<std::string> args;  // the goals after main.tvl
    std::string tail;               // the output from the last goal on
  };
  const Case cases[] = {
      {{"--", "X = a, Y = b, W = c", "%(W)", "--", "(Z = " + long_atom + " ; functor(Z, _, _))", "%(Z)"},
       "goal (Z = " + long_atom + " ; functor(Z, _, _))\n" + long_atom + "\nstatus 103 rows 1\n"},
      {{"--", "X = a, Y = b, W = c", "%(W)", "--", "(Z = aaaa ; functor(Z, _, _))", "%(Z)"},
       "goal (Z = aaaa ; functor(Z, _, _))\naaaa\nstatus 103 rows 1\n"},
      {{"--", "(Z = aaaa ; functor(Z, _, _))", "[%l6(Z)] %i/%t"},
       "goal (Z = aaaa ; functor(Z, _, _))\n[aaaa  ] 1/1\nstatus 103 rows 1\n"},
      {{"--", "X = a, Y = b, W = c", "%(W)", "--", "(P = p, Q = q ; Q is foo + 1)", "%(Q)%(P)", "%(P)", "d"},
       "goal (P = p, Q = q ; Q is foo + 1)\nqp\nstatus 103 rows 1\n"},
      {{"--", "(Z = aaaa ; functor(Z, _, _))", "%(Nope)"}, "goal (Z = aaaa ; functor(Z, _, _))\n\nstatus 103 rows 1\n"},
      {{"--", "(Z = aaaa ; functor(Z, _, _))", "%(Z)", "--", "X = a, Y = b, W = c", "%(W)%(X)"},
       "goal X = a, Y = b, W = c\nca\nstatus 0 rows 1\n"},
      {{"--", "X = a, Y = b, W = c", "%(W)", "--", "\\+ X is 1 / 0", "%i"}, "goal \\+ X is 1 / 0\nstatus 103 rows 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() > 3 ? 4 : 1]);
    std::vector<std::string> args{"main.tvl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = ktvlq(args);
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
    const std::size_t last = r.out.rfind("goal ");
    EXPECT_EQ(last == std::string::npos ? r.out : r.out.substr(last), c.tail);
  }
}

// A display width above 100,000 is 100,000, whatever its digits: taken as
// its first six digits, 123456789 made a field of 123,456 and 9999999 one of
// 999,999.
TEST_F(Ktvlq, ADisplayWidthAboveTheBoundIsCapped) {
  struct Case {
    std::string pattern;
    std::size_t field;  // the width the field takes
    bool right;
  };
  const Case cases[] = {{"%l99999(X)", 99999, false},   {"%l100000(X)", 100000, false},
                        {"%l100001(X)", 100000, false}, {"%r9999999(X)", 100000, true},
                        {"%l123456789(X)", 100000, false}, {"%r000000000000007(X)", 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Outcome r = ktvlq({"main.tvl", "--", "X = abc", "[" + c.pattern + "]"});
    EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
    const std::string row = "[" + (c.right ? std::string(c.field - 3, ' ') + "abc" : "abc" + std::string(c.field - 3, ' ')) + "]";
    EXPECT_NE(r.out.find("goal X = abc\n" + row + "\nstatus 0 rows 1\n"), std::string::npos) << r.out.substr(0, 300);
  }
}

// The engine's input and the names of its streams outlast a goal: after a
// goal whose see or tell failed (103), the next goal still reads the file
// seen before and names the file told before.
TEST_F(Ktvlq, AFailedOpenLeavesTheStreamsOfTheGoalsBefore) {
  std::ofstream(dir_ / "work/in.pl") << "p(1).\np(2).\n";
  Outcome r = ktvlq({"main.tvl", "--", "see('in.pl'), read(X)", "--", "see('missing/in.pl')", "--", "read(Y)", "--",
                     "tell('out.pl')", "--", "tell('missing/out.pl')", "--", "seeing(S), telling(T), told"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::size_t first = r.out.find("goal see(");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(first),
            "goal see('in.pl'), read(X)\nX=p(1)\nstatus 0 rows 1\n"
            "goal see('missing/in.pl')\nstatus 103 rows 0\n"
            "goal read(Y)\nY=p(2)\nstatus 0 rows 1\n"
            "goal tell('out.pl')\n\nstatus 0 rows 1\n"
            "goal tell('missing/out.pl')\nstatus 103 rows 0\n"
            "goal seeing(S), telling(T), told\nS=in.pl T=out.pl\nstatus 0 rows 1\n");
  EXPECT_TRUE(fs::exists(dir_ / "work/out.pl"));
}

TEST_F(Ktvlq, StrayRuleFileInTheWorkDirectoryIsNotUsed) {
  std::ofstream(dir_ / "work/ktvldbq.pro") << "foo :- .\n";
  Outcome r = ktvlq({"main", "--", "pd_class(I,N,class)", "%(N)", "%(N)"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Circle\nShape\nSquare\n"), std::string::npos) << r.out;
}

TEST_F(Ktvlq, APathWithAQuoteIsRefused) {
  const std::string crafted = "x'),assertz(marker),consult('y.tvl";
  fs::copy_file(dir_ / "work/main.tvl", dir_ / "work" / crafted);
  // main is named too, so that the goals run: the start-up loads main and
  // refuses the crafted name, whose text never becomes a goal.
  Outcome r = ktvlq({"main", crafted, "--", "marker", "--", "pr_unloadable(P)"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("box 29779: The path " + crafted + " contains a single quote", 0), 0u) << r.err;
  EXPECT_NE(r.out.find("goal marker\nstatus 0 rows 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/main.tvl\nstatus 0 rows 1\n"), std::string::npos) << r.out;
}

}  // namespace

// A plain name is loaded from the first /B directory that has it, also when
// that file is in already: named twice, or named once more by its path, it
// is not looked for in the next directory, whose file of the same name stays
// out.
TEST_F(Ktvlq, APlainNameFoundLoadedInTheFirstIncludeDirectoryIsNotTakenFromTheNext) {
  fs::create_directories(dir_ / "work/d1");
  fs::create_directories(dir_ / "work/d2");
  for (const char* d : {"d1", "d2"}) {
    std::string stem = std::string(d) + "_a";
    std::ofstream(dir_ / "work" / (stem + ".txt")) << "objfile \"" << stem << ".obj\"\nfile \"" << stem
                                                   << ".cpp\" 1000 0 0 1\n";
    ASSERT_EQ(std::system((kBin + "/tvlgen " + quote((dir_ / "work" / (stem + ".txt")).string()) + " " +
                           quote((dir_ / "work" / d / "a.tvl").string()))
                              .c_str()),
              0);
  }
  const std::string real = fs::canonical(dir_ / "work").string();
  const struct {
    std::vector<std::string> args;
    const char* loaded;
  } cases[] = {
      {{"/Bd2;d1", "a", "a"}, "d2"},
      {{"/Bd2;d1", "a.tvl", "a"}, "d2"},
      {{"/Bd1;d2", "a.tvl", (dir_ / "work/d1/a.tvl").string()}, "d1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--", "pr_unloadable(P)"});
    Outcome r = ktvlq(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << c.args[1];
    EXPECT_EQ(r.out, "goal pr_unloadable(P)\nP=" + real + "/" + c.loaded + "/a.tvl\nstatus 0 rows 1\n") << c.args[1];
  }
}

// Under an address-space limit the heap refuses a runaway goal's records
// before the engine's own limit: the goal ends with an engine error (status
// 103) rather than the process, and the goals after it answer. A sanitized
// ktvlq maps more than such a limit allows, and is not run.
TEST_F(Ktvlq, AGoalTheHeapRefusesEndsWithAnErrorAndTheNextGoalsAnswer) {
  auto limited = [&](const std::vector<std::string>& goals) {
    std::string command = "ulimit -v 1200000 && exec " + quote(kBin + "/ktvlq") + " main";
    for (const std::string& g : goals) command += " -- " + quote(g);
    return run("/bin/sh", {"-c", command});
  };
  if (limited({"pr_unloadable(P)"}).code != 0) GTEST_SKIP() << "ktvlq does not start under an address-space limit";
  const std::string runaway2 = "assertz((d2(N) :- M is N + 1, V = f(M), W = f(M), d2(M), true)), d2(0)";
  const std::string runaway3 = "assertz((d3(N) :- M is N + 1, U = f(M), V = f(M), W = f(M), d3(M), true)), d3(0)";
  Outcome r = limited({runaway2, "pr_unloadable(P)", runaway3, "pr_unloadable(P)"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string answers;  // each goal's status, and the rows' file names
  for (const std::string& l : lines(r.out))
    if (l.rfind("status ", 0) == 0) answers += l + "\n";
    else if (l.rfind("P=", 0) == 0) answers += l.substr(l.rfind('/')) + "\n";
  EXPECT_EQ(answers, "status 103 rows 0\n/main.tvl\nstatus 0 rows 1\nstatus 103 rows 0\n/main.tvl\nstatus 0 rows 1\n");
}
