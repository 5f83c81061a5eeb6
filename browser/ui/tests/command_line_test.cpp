// The command line: argv to LoadOptions and the messages shown, against a
// fixed current directory and a fixed set of existing names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "box_log.h"
#include "ui/ui.h"

namespace {

using browser::CommandLine;

// These globals are read by the fakes below; SetUp puts both back, so CurrentDirectoryFailure
// setting 15 cannot leak into later tests.
std::string g_cwd = "/work/src";
APIRET g_cwd_rc = NO_ERROR;
// Only these two names exist for the parser's existence check, which is why "/bin" and
// "/Fdata.tvl" are taken as files while "/Fdata" is read as the Fd option.
const std::set<std::string> kExisting = {"/bin", "/Fdata.tvl"};

APIRET fake_cwd(std::string& dir) {
  // A non-zero g_cwd_rc is handed back unchanged and dir is left alone, so the parser's error path
  // gets the exact code, here 15.
  if (g_cwd_rc != NO_ERROR) return g_cwd_rc;
  dir = g_cwd;
  return NO_ERROR;
}
bool fake_exists(const char* name) { return kExisting.count(name) != 0; }
// The parser is told 64 here, and the cases expect any entry of 64 or more characters to be
// refused with "longer than 63 characters".
std::size_t fake_max() { return 64; }
const browser::CommandLineEnvironment kEnv{fake_cwd, fake_exists, fake_max};

CommandLine parse(const std::vector<std::string>& args) {
  // argv[0] is a program name, as a real main receives it; the c_str pointers stay valid because
  // args outlives the parse call.
  std::vector<const char*> argv{"ktvl"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  CommandLine cl;
  browser::parse_command_line(static_cast<int>(argv.size()), argv.data(), cl, kEnv);
  return cl;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  // '|' goes between entries only, so empty entries stay visible: {"inc", "", "x"} gives "inc||x".
  for (const std::string& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Everything the parser decides, in one comparable text.
std::string summary(const CommandLine& cl) {
  const browser::LoadOptions& o = cl.options;
  // scope may be null, and it is printed as "(null)" so the default compares as text.
  std::string s = "scope=" + std::string(o.facts.scope ? o.facts.scope : "(null)");
  // Each fact switch is a single character, so the default prints as "d=+" and "/Fd-" prints as
  // "d=-".
  s += " d=" + std::string(1, char(o.facts.switch_d)) + " e=" + std::string(1, char(o.facts.switch_e)) +
       " m=" + std::string(1, char(o.facts.switch_m)) + " v=" + std::to_string(o.verbosity);
  s += " B=" + join(o.include_dirs) + " X=" + join(o.facts.header_files) + " S=" + join(cl.source_dirs);
  s += " files=" + join(o.browser_files) + " help=" + std::to_string(cl.help_at_start);
  return s;
}

// The summary an empty command line must produce; most cases build their expectation by replacing
// one field of it.
const std::string kDefault = "scope=(null) d=+ e=+ m=+ v=0 B= X= S= files= help=0";

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with an empty log and the observer installed; TearDown removes it so boxes
    // from other suites are not recorded here.
    testing_boxes::start();
    g_cwd = "/work/src";
    g_cwd_rc = NO_ERROR;
  }
  void TearDown() override { testing_boxes::stop(); }
};

TEST_F(CommandLineTest, ArgumentsToOptionsAndMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string expect;  // summary, with the defaults left out as in kDefault
    std::string boxes;   // "id:text" of each box shown
  };
  auto with = [](const std::string& change) {
    // kDefault with one field replaced: "key=value".
    std::string s = kDefault;
    // The key keeps its '=': for "B=inc||x" the key is "B=", found after the space at " B=", and
    // the field "B=" is replaced up to the next space.
    std::string key = change.substr(0, change.find('=') + 1);
    // "scope=" is the first field and has no leading space, so the search misses and at stays 0,
    // which is where it starts.
    std::size_t at = s.find(" " + key) == std::string::npos ? 0 : s.find(" " + key) + 1;
    if (s.compare(at, key.size(), key) != 0) at = 0;
    std::size_t end = s.find(' ', at);
    // The last field "help=0" has no space after it, so its value runs to the end of the string.
    return s.replace(at, (end == std::string::npos ? s.size() : end) - at, change);
  };
  const Case cases[] = {
      {{}, kDefault, ""},
      // Lists: split at ';', empty pieces in the middle kept, a trailing ';' adds nothing.
      {{"/Bc:\\inc;\\h"}, with("B=c:/inc|/h"), ""},
      {{"/binc;;x;"}, with("B=inc||x"), ""},
      {{"-Xa.h;b*.h", "/x", "-Sdir"}, "scope=(null) d=+ e=+ m=+ v=0 B= X=a.h|b*.h S=dir files= help=0",
       "29873:There must be at least one path supplied with the /X option."},
      {{"/B"}, kDefault, "29872:There must be at least one path supplied with the /B option."},
      {{"/S"}, kDefault, "29874:There must be at least one path supplied with the /S option."},
      // Paths keep their case; option letters fold.
      {{"/BInc/Sub"}, with("B=Inc/Sub"), ""},
      // Fact switches.
      {{"/fd-"}, with("d=-"), ""},
      {{"/Fd"}, with("d=+"), ""},
      {{"/Fe-", "/FM-"}, "scope=(null) d=+ e=- m=- v=0 B= X= S= files= help=0", ""},
      {{"/FdX"}, kDefault,
       "28679:An invalid parameter for the Fd option was specified.  Valid parameters are [+|-]."},
      {{"/Fe-x"}, with("e=-"), ""},
      {{"/Fq"}, kDefault,
       "28676:An invalid fact (/F) option was specified. Valid fact options are /Fd, /Fe, /Fm, and /Fv."},
      {{"/F"}, kDefault,
       "28676:An invalid fact (/F) option was specified. Valid fact options are /Fd, /Fe, /Fm, and /Fv."},
      {{"/Fv"}, with("scope=all"), ""},
      {{"/FvMEMBER+GLOBAL"}, with("scope=member+global"), ""},
      {{"/Fvnone", "/Fvmembers"}, with("scope=none"),
       "28678:An invalid facts-variable (/Fv) option parameter was specified.  Valid facts-variable parameters are "
       "[\"all\"|\"none\"|\"global\"|\"member+global\"]."},
      // Verbosity.
      {{"/V2", "/V"}, kDefault, ""},
      {{"-v1"}, with("v=1"), ""},
      {{"/V3"}, kDefault,
       "28677:An invalid verbosity (/V) option was specified.  Valid verbosity options are /V[0|1|2]."},
      // Help, invalid options.
      {{"?"}, with("help=1"), ""},
      {{"-?"}, kDefault, "28672:An invalid option -? has been specified."},
      {{"-Q"}, kDefault, "28672:An invalid option -Q has been specified."},
      {{"?x"}, with("files=?x"), ""},
      // '/' starts an option only before an option letter, and only when no such file exists.
      {{"/home/a.tvl"}, with("files=/home/a.tvl"), ""},
      {{"/bin"}, with("files=/bin"), ""},
      {{"/Fdata.tvl"}, with("files=/Fdata.tvl"), ""},
      {{"/Fdata"}, kDefault,
       "28679:An invalid parameter for the Fd option was specified.  Valid parameters are [+|-]."},
      // Browser files; '.' and '..' forms fold against the current directory.
      {{"..\\x.tvl"}, with("files=/work/x.tvl"), ""},
      {{"./a/./b/../c.tvl"}, with("files=/work/src/a/c.tvl"), ""},
      {{"."}, with("files=/work/src"), ""},
      {{"sub/"}, with("files=sub"), ""},
      {{"Q:\\dir\\..\\f.tvl"}, with("files=Q:/f.tvl"), ""},
      {{"..foo.tvl"}, with("files=/work/src/..foo.tvl"), ""},
      // An entry too long for the platform is refused, never cut.
      {{std::string(70, 'a')}, kDefault,
       "29778:The path " + std::string(70, 'a') + " is longer than 63 characters and was not used."},
      {{"/B" + std::string(64, 'b') + ";ok"}, with("B=ok"),
       "29778:The path " + std::string(64, 'b') + " is longer than 63 characters and was not used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(join(c.args));
    // The log is cleared per case, otherwise the boxes of earlier cases would join this case's
    // expected text.
    testing_boxes::clear();
    CommandLine cl = parse(c.args);
    EXPECT_EQ(summary(cl), c.expect);
    EXPECT_EQ(testing_boxes::text(), c.boxes);
    // Every case also requires loaded_file_count to match the number of browser files kept.
    EXPECT_EQ(cl.loaded_file_count, cl.options.browser_files.size());
  }
}

TEST_F(CommandLineTest, ListLimits) {
  struct Case {
    char letter;
    ULONG message;
  };
  const Case cases[] = {{'B', 29772}, {'X', 29773}, {'S', 29776}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    // 99 entries, then an argument of three: the 100th stays, the rest of the argument is dropped.
    std::string many = std::string("/") + c.letter;
    // The trailing ';' after d98 adds no entry, so the first argument holds exactly 99 (d0 to
    // d98).
    for (int i = 0; i < 99; ++i) many += "d" + std::to_string(i) + ";";
    testing_boxes::clear();
    CommandLine cl = parse({many, std::string("/") + c.letter + "x;y;z", std::string("/") + c.letter + "w"});
    const std::vector<std::string>& list = c.letter == 'B'   ? cl.options.include_dirs
                                           : c.letter == 'X' ? cl.options.facts.header_files
                                                             : cl.source_dirs;
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[98], "d98");
    EXPECT_EQ(list[99], "x");
    // The test expects exactly two boxes, both with the list's own id, from the overflowing second
    // argument and the refused third one.
    EXPECT_EQ(testing_boxes::ids(), std::to_string(c.message) + " " + std::to_string(c.message));
  }
  std::vector<std::string> files;
  // 101 files, one more than the limit: f0 to f99 are kept and f100 brings one box.
  for (int i = 0; i < 101; ++i) files.push_back("f" + std::to_string(i) + ".tvl");
  testing_boxes::clear();
  CommandLine cl = parse(files);
  ASSERT_EQ(cl.options.browser_files.size(), 100u);
  EXPECT_EQ(cl.options.browser_files.back(), "f99.tvl");
  EXPECT_EQ(cl.loaded_file_count, 100u);
  EXPECT_EQ(testing_boxes::text(), "29777:A maximum of 100 browser files can be loaded on the KTVL command line.");
}

TEST_F(CommandLineTest, CurrentDirectoryFailure) {
  // With the directory query failing, "./a.tvl" stays as given instead of being folded, and the
  // box names the code 15.
  g_cwd_rc = 15;
  CommandLine cl = parse({"./a.tvl", "b.tvl"});
  EXPECT_EQ(join(cl.options.browser_files), "./a.tvl|b.tvl");
  EXPECT_EQ(testing_boxes::text(),
            "29676:Internal error: DosQueryCurrentDir return code = 15.  Please contact your Zeq service "
            "representative.");
}

TEST(FoldPath, Components) {
  // '..' never climbs above "/" or a drive root, "a/.." becomes ".", "..x" and "..." are plain
  // names, and "" stays "".
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/../c", "/a/c"},     {"/a/./b/.", "/a/b"},   {"/a/b/..", "/a"},       {"/..", "/"},
      {"/a/../../b", "/b"},      {"a\\b\\..\\c", "a/c"}, {"a//b/", "a/b"},        {"a/..", "."},
      {"C:\\x\\..\\y", "C:/y"},  {"C:\\..", "C:/"},      {"C:a\\..\\b", "C:b"},   {"/", "/"},
      {"..x/y", "..x/y"},        {"x/...", "x/..."},     {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string p = in;
    browser::fold_path(p);
    EXPECT_EQ(p, out) << in;
  }
}

}  // namespace
