// Kits made by kitgen, unpacked group by group through ZUPKA.EXE, with the
// unpacker's exit codes asked as their messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.h"
#include "test_support.h"

using install_test::read_all;
using install_test::write_all;

namespace {

// Input for kitgen: each group line gives its diskette, mask, target directory ('-' unpacks into
// the target itself) and packed file, and the text lines after it give files and contents with \n
// and \r escapes; the copy line puts NOTES.TXT from diskette 2 into \DOC unpacked.
const char* kDescription =
    "# two diskettes, four groups\n"
    "name GROUPS\n"
    "disk QVRN_1\n"
    "disk QVRN_2\n"
    "group 1 0x400 \\BIN BIN.ZUP\n"
    "text KQ.EXE kq\\n\n"
    "text SUB\\TOOL.CMD @echo off\\r\\n\n"
    "group 1 0x80000 \\LIB LIB.ZUP\n"
    "text QVRNCC.LIB lib\n"
    "group 2 0x1 - ROOT.ZUP\n"
    "text ROOT.TXT root\n"
    "copy 2 \\DOC NOTES.TXT\n"
    "text NOTES.TXT read me\n"
    "readme Read me first\n"
    "help Help text\n";

class Unpack : public testing::Test {
 protected:
  // Builds the kit, points the unpacker's argument log at the scratch directory, and copies
  // ZUPKA.EXE into the target, from where run_unpacker starts it.
  void SetUp() override {
    c = scratch.map_drive('C');
    kit = scratch.file("the kit");
    write_all(scratch.file("kit.txt"), kDescription);
    // Each path is quoted because the kit directory's name holds a blank.
    const std::string cmd = std::string(KITGEN) + " '" + scratch.file("kit.txt") + "' '" + kit + "' " + ZUPKA;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::filesystem::create_directories(c + "/MY TOOLS");
    ctx.target_dir = "C:\\MY TOOLS";
    // Records every question; while answers remain, the first is removed and the reply is Retry
    // (true), and with none left it is Cancel (false).
    ctx.ask = [this](const install::question& q) {
      asked.push_back(q);
      return answers.empty() ? false : (answers.erase(answers.begin()), true);
    };
    setenv("TOOLSET_ZUPKA_LOG", scratch.file("zupka.log").c_str(), 1);
    ASSERT_EQ(install::copy_replacing(ctx.ask, kit + "/ZUPKA.EXE", ctx.target_dir), 1);
  }
  void TearDown() override {
    // Clears the variables that steer the unpacker, so a forced exit code stays within its own
    // test.
    for (const char* v : {"TOOLSET_DRIVE_C", "TOOLSET_ZUPKA_LOG", "TOOLSET_ZUPKA_EXIT", "TOOLSET_ZUPKA_EXIT_ONCE"})
      unsetenv(v);
  }
  install_test::Scratch scratch;
  std::string c, kit;
  install::unpack_context ctx;
  std::vector<install::question> asked;
  std::vector<bool> answers;  // true: Retry, one per question; none left: Cancel
};

TEST_F(Unpack, AKitFromKitgenInstallsEveryGroup) {
  install::kit_description description;
  ASSERT_EQ(install::read_kit_description(0, kit + "/KITSET.INI", description), 0u);
  ASSERT_EQ(description.groups.size(), 4u);
  for (const auto& d : description.disks) EXPECT_EQ(install::file_exists(kit + "/" + d.label), 0u) << d.label;
  // The first group's size is the sum of its files: 3 bytes of "kq\n" and 11 of "@echo off\r\n".
  EXPECT_EQ(description.groups[0].size, 3u + 11u);
  for (const auto& g : description.groups) {
    const std::string dir = install::join_path(ctx.target_dir, g.target);
    ASSERT_EQ(install::make_directory_tree(dir), 0u);
    ASSERT_EQ(install::run_unpacker(ctx, g.mask, kit + "/" + g.source, dir), 1) << g.source;
  }
  // No question was asked; the copy group runs without the unpacker, so four groups leave three
  // lines in the log below.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(read_all(c + "/MY TOOLS/BIN/KQ.EXE"), "kq\n");
  EXPECT_EQ(read_all(c + "/MY TOOLS/BIN/SUB/TOOL.CMD"), "@echo off\r\n");
  EXPECT_EQ(read_all(c + "/MY TOOLS/LIB/QVRNCC.LIB"), "lib");
  EXPECT_EQ(read_all(c + "/MY TOOLS/ROOT.TXT"), "root");
  EXPECT_EQ(read_all(c + "/MY TOOLS/DOC/NOTES.TXT"), "read me");
  // Three arguments each, blanks and all.
  EXPECT_EQ(read_all(scratch.file("zupka.log")),
            "[" + kit + "/BIN.ZUP] [C:\\MY TOOLS\\BIN] [/C]\n"
            "[" + kit + "/LIB.ZUP] [C:\\MY TOOLS\\LIB] [/C]\n"
            "[" + kit + "/ROOT.ZUP] [C:\\MY TOOLS] [/C]\n");
}

TEST_F(Unpack, ExitCodesAskTheirMessages) {
  struct Case {
    const char* code;
    ULONG message;
  };
  // Exit codes 1, 2 and 3 ask 24, 27 and 29; any other code, here 9 and 200, asks 30. No answers
  // are queued, so each question is cancelled and run_unpacker returns 0.
  const Case cases[] = {{"1", 24}, {"2", 27}, {"3", 29}, {"9", 30}, {"200", 30}};
  for (const Case& k : cases) {
    setenv("TOOLSET_ZUPKA_EXIT", k.code, 1);
    asked.clear();
    EXPECT_EQ(install::run_unpacker(ctx, 0x400, kit + "/BIN.ZUP", "C:\\MY TOOLS"), 0) << k.code;
    ASSERT_EQ(asked.size(), 1u) << k.code;
    EXPECT_EQ(asked[0].message, k.message) << k.code;
    EXPECT_EQ(asked[0].inserts.back(), k.code);
  }
  // asked is cleared each round, so this is the question for 200, whose only insert is that code.
  EXPECT_EQ(asked[0].inserts.size(), 1u);
}

TEST_F(Unpack, RetryRunsTheUnpackerAgain) {
  setenv("TOOLSET_ZUPKA_EXIT", "2", 1);
  // With the marker path given, the unpacker fails with 2 on its first run only; the one queued
  // Retry reaches a second run that unpacks.
  setenv("TOOLSET_ZUPKA_EXIT_ONCE", scratch.file("failed-once").c_str(), 1);
  answers = {true};
  std::filesystem::create_directories(c + "/MY TOOLS/BIN");
  EXPECT_EQ(install::run_unpacker(ctx, 0x400, kit + "/BIN.ZUP", "C:\\MY TOOLS\\BIN"), 1);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, 27u);
  EXPECT_EQ(read_all(c + "/MY TOOLS/BIN/KQ.EXE"), "kq\n");
}

TEST_F(Unpack, AMissingUnpackerIsAskedAsAFailedStart) {
  // With ZUPKA.EXE gone from the target the start itself fails, asking 28 rather than an exit-code
  // message.
  std::filesystem::remove(c + "/MY TOOLS/ZUPKA.EXE");
  EXPECT_EQ(install::run_unpacker(ctx, 0x400, kit + "/BIN.ZUP", "C:\\MY TOOLS"), 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, 28u);
}

TEST_F(Unpack, CopyOnlyReplacesAReadOnlyFileAndLeavesItWritable) {
  std::filesystem::create_directories(c + "/MY TOOLS/DOC");
  write_all(c + "/MY TOOLS/DOC/NOTES.TXT", "old");
  FILESTATUS3 fs{};
  fs.attrFile = FILE_READONLY;
  ASSERT_EQ(DosSetPathInfo("C:\\MY TOOLS\\DOC\\NOTES.TXT", FIL_STANDARD, &fs, sizeof fs, 0), NO_ERROR);
  // The copy-only mask copies the file into the directory instead of unpacking; the read-only file
  // there is replaced and the result is writable.
  EXPECT_EQ(install::run_unpacker(ctx, install::kCopyOnlyMask, kit + "/NOTES.TXT", "C:\\MY TOOLS\\DOC"), 1);
  EXPECT_EQ(read_all(c + "/MY TOOLS/DOC/NOTES.TXT"), "read me");
  struct stat st {};
  stat((c + "/MY TOOLS/DOC/NOTES.TXT").c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  // A copy that cannot be made asks 53 with both paths.
  EXPECT_EQ(install::run_unpacker(ctx, install::kCopyOnlyMask, kit + "/NONE", "C:\\MY TOOLS\\DOC"), 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, 53u);
  EXPECT_EQ(asked[0].inserts[1], "C:\\MY TOOLS\\DOC");
}

TEST_F(Unpack, WorkingCopiesKeepAndRestoreEarlierFiles) {
  write_all(c + "/KITSET.INI", "the user's own");
  {
    install::working_copy copy;
    // make puts the kit's file at C:\KITSET.INI and keeps the user's file; leaving the scope
    // restores it.
    ASSERT_EQ(copy.make(kit + "/KITSET.INI", "C:\\KITSET.INI"), 0u);
    EXPECT_EQ(read_all(c + "/KITSET.INI"), read_all(kit + "/KITSET.INI"));
  }
  EXPECT_EQ(read_all(c + "/KITSET.INI"), "the user's own");
  // Two entries remain, KITSET.INI and the MY TOOLS directory from SetUp, so the kept copy has
  // been removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c), std::filesystem::directory_iterator()), 2)
      << "the kept file is gone again";
  {
    install::working_copy copy;
    // With no earlier file at the destination, ending the copy deletes what make wrote.
    ASSERT_EQ(copy.make(kit + "/KITSET.HLP", "C:\\HELP.HLP"), 0u);
    EXPECT_TRUE(std::filesystem::exists(c + "/HELP.HLP"));
  }
  EXPECT_FALSE(std::filesystem::exists(c + "/HELP.HLP"));
}

}  // namespace

namespace {

TEST(Kitgen, RefusesBadDescriptions) {
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"no group", "disk QVRN_1\n"},
      {"group on a missing diskette", "disk QVRN_1\ngroup 2 0x1 \\BIN B.ZUP\ntext A a\n"},
      {"file before a group", "disk QVRN_1\ntext A a\n"},
      {"packed file named like the kit's own", "disk QVRN_1\ngroup 1 0x1 \\BIN read.me\ntext A a\n"},
      {"two groups of one packed file", "disk D1\ngroup 1 0x1 - A.ZUP\ngroup 1 0x2 - a.zup\n"},
      {"unknown keyword", "disk D1\nfrobnicate\n"},
  };
  for (const Case& c : cases) {
    install_test::Scratch scratch;
    write_all(scratch.file("kit.txt"), c.text);
    // No quotes: these scratch paths hold no blank.
    const std::string cmd =
        std::string(KITGEN) + " " + scratch.file("kit.txt") + " " + scratch.file("kit") + " " + ZUPKA + " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.what;
  }
}

TEST(Zupka, ANameLeavingTheTargetIsNotWritten) {
  install_test::Scratch scratch;
  std::filesystem::create_directories(scratch.file("t/inner"));
  // Two entries packed by hand, A.TXT holding "a" and "..\X.TXT" holding "z"; the explicit length
  // 35 keeps the embedded NULs.
  const std::string packed("ZUP1\x02\x00\x00\x00\x05\x00" "A.TXT\x01\x00\x00\x00" "a\x08\x00..\\X.TXT\x01\x00\x00\x00z",
                           35);
  write_all(scratch.file("p.zup"), packed);
  const std::string cmd = std::string(ZUPKA) + " " + scratch.file("p.zup") + " " + scratch.file("t/inner") + " /C";
  const int status = std::system(cmd.c_str());
  // WEXITSTATUS takes the exit code out of the wait status: 2 for the name leaving the target,
  // while A.TXT before it was still written.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(read_all(scratch.file("t/inner/A.TXT")), "a");
  EXPECT_FALSE(std::filesystem::exists(scratch.file("t/X.TXT")));
  write_all(scratch.file("q.zup"), "not packed");
  const std::string cmd2 = std::string(ZUPKA) + " " + scratch.file("q.zup") + " " + scratch.file("t") + " /C";
  // Input without the packed layout exits 1; two arguments instead of three exit 9.
  EXPECT_EQ(WEXITSTATUS(std::system(cmd2.c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((std::string(ZUPKA) + " a b").c_str())), 9);
}

}  // namespace
