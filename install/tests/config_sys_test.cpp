// The CONFIG.SYS editor over the edge cases of its input, and the file it
// writes: beside itself first, so that a failed write changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/install.h"
#include "os2/seam.h"
#include "test_support.h"

using install::config_row;

namespace {

// Builds a row that is matched against, and added as, a line of the form "SET name=value". The
// separator joins list elements, and a separator of 0 makes the value a single whole value rather
// than a list. Trailing asks for a separator after the added value: PATH gets "C:\T\BIN;" but
// HELPNDX gets "+QVRNLRM.NDX" with nothing after it.
config_row set_row(const char* name, const char* value, char separator, bool trailing) {
  config_row r;
  r.name = name;
  r.value = value;
  r.separator = separator;
  r.trailing_separator = trailing;
  r.set_variable = true;
  return r;
}

// Same fields as set_row, but the line is a bare "name=value" statement, so a "SET LIBPATH=X" line
// does not match it and a LIBPATH line is added instead.
config_row statement_row(const char* name, const char* value, char separator, bool trailing) {
  config_row r = set_row(name, value, separator, trailing);
  r.set_variable = false;
  return r;
}

// The shared rows cover a list ending with a separator (PATH, LIBPATH), a list without one
// (HELPNDX), a single value (TMP) and a statement with no separator whose other lines are kept
// (DEVICE).
const config_row kPath = set_row("PATH", "C:\\T\\BIN", ';', true);
const config_row kLibpath = statement_row("LIBPATH", "C:\\T\\DLL", ';', true);
const config_row kHelpndx = set_row("HELPNDX", "QVRNLRM.NDX", '+', false);
const config_row kTmp = set_row("TMP", "C:\\T\\TMP", 0, false);
const config_row kDevice = statement_row("DEVICE", "C:\\T\\SYS\\QVRNSYLV.SYS", 0, true);

// Each case runs apply_config_rows on a whole file image in memory, so line ends, a Ctrl-Z at the
// end and lead bytes are seen exactly as the bytes in the string.
TEST(ConfigSys, EditsLinesAsTheTableSays) {
  struct Case {
    const char* what;
    // With a code page set, 0x81 is a lead byte, so the byte after it belongs to the same
    // character and is never taken as ';' or as the final byte.
    const char* cp;  // code page, null for single-byte
    std::string in;
    std::vector<config_row> rows;
    std::string out;
    // Expected findings: other_tmp is set when a TMP line with another value comes before the
    // row's own line, and other_device when a DEVICE line names the same driver file in another
    // directory.
    bool other_tmp = false, other_device = false;
  };
  // Rules the cases pin down: a name only matches from column 0, and blanks before '=' belong to
  // the name. Values are compared without regard to case, but blanks around an element make it a
  // different element. Additions go at the end with CR LF, and a final Ctrl-Z becomes CR LF. An
  // empty list gets the separator before the value, e.g. "SET PATH=" becomes "SET
  // PATH=;C:\T\BIN;".
  const Case cases[] = {
      {"list ending with ; gets the value and ;", nullptr, "SET PATH=C:\\OS2;\r\n", {kPath},
       "SET PATH=C:\\OS2;C:\\T\\BIN;\r\n"},
      {"list without final ; gets ; before the value", nullptr, "SET PATH=C:\\OS2\r\n", {kPath},
       "SET PATH=C:\\OS2;C:\\T\\BIN;\r\n"},
      {"missing statement is added without ;", nullptr, "REM nothing\r\n", {kLibpath},
       "REM nothing\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"HELPNDX gets + and the index", nullptr, "SET HELPNDX=OWN.NDX\r\n", {kHelpndx},
       "SET HELPNDX=OWN.NDX+QVRNLRM.NDX\r\n"},
      {"value first after = is present", nullptr, "SET PATH=C:\\T\\BIN;C:\\OS2;\r\n", {kPath},
       "SET PATH=C:\\T\\BIN;C:\\OS2;\r\n"},
      {"value later in the list is present", nullptr, "SET PATH=C:\\OS2;c:\\t\\bin;D:\\X\r\n", {kPath},
       "SET PATH=C:\\OS2;c:\\t\\bin;D:\\X\r\n"},
      {"a longer name is not the value", nullptr, "SET PATH=C:\\T\\BIN2;\r\n", {kPath},
       "SET PATH=C:\\T\\BIN2;C:\\T\\BIN;\r\n"},
      {"other TMP stays and a line is added", nullptr, "SET TMP=D:\\OTHER\r\n", {kTmp},
       "SET TMP=D:\\OTHER\r\nSET TMP=C:\\T\\TMP\r\n", true},
      {"same TMP is done", nullptr, "SET TMP=c:\\t\\tmp\r\n", {kTmp}, "SET TMP=c:\\t\\tmp\r\n"},
      {"Ctrl-Z at the end becomes CR LF", nullptr, "SET X=1\r\n\x1A", {kLibpath},
       "SET X=1\r\n\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"last line without an end gets CR LF", nullptr, "SET X=1", {kLibpath}, "SET X=1\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"empty file stays empty before the additions", nullptr, "", {kPath}, "SET PATH=C:\\T\\BIN;\r\n"},
      {"a 1-byte file", nullptr, "A", {kPath}, "A\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"a 1-byte file of a lead byte", "932", "\x81", {kPath}, "\x81\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"a lead byte before the last byte", "932", "SET A=\x81\x1A", {kLibpath},
       "SET A=\x81\x1A\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"the same bytes without lead bytes", nullptr, "SET A=\x81\x1A", {kLibpath},
       "SET A=\x81\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"an indented SET line names no row: a line is added", nullptr, "   SET PATH=C:\\OS2;\r\n", {kPath},
       "   SET PATH=C:\\OS2;\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"a blank before = belongs to the name", nullptr, "SET PATH = C:\\OS2\r\n", {kPath},
       "SET PATH = C:\\OS2\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"both at once", nullptr, "  SET PATH =C:\\OS2\r\n", {kPath}, "  SET PATH =C:\\OS2\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"an indented statement names no row", nullptr, " LIBPATH=.\r\n", {kLibpath},
       " LIBPATH=.\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"a blank after = stays before the list", nullptr, "SET PATH= C:\\OS2\r\n", {kPath},
       "SET PATH= C:\\OS2;C:\\T\\BIN;\r\n"},
      {"set in lower case, blanks after SET", nullptr, "set   path=C:\\OS2;\r\n", {kPath},
       "set   path=C:\\OS2;C:\\T\\BIN;\r\n"},
      {"blanks and a stray CR after the list stay, after the new value", nullptr,
       "SET PATH=C:\\OS2;\r   \nLIBPATH=.;C:\\OS2\\DLL \t\r\n", {kPath},
       "SET PATH=C:\\OS2;C:\\T\\BIN;\r   \r\nLIBPATH=.;C:\\OS2\\DLL \t\r\n"},
      {"the value before a stray CR is present", nullptr, "SET HELPNDX=OWN.NDX+QVRNLRM.NDX\r\r\n", {kHelpndx},
       "SET HELPNDX=OWN.NDX+QVRNLRM.NDX\r\r\n"},
      {"an empty list of blanks gets the separator first", nullptr, "SET PATH= \r \r\n", {kPath},
       "SET PATH=;C:\\T\\BIN; \r \r\n"},
      {"LF alone keeps the last character", nullptr, "SET PATH=C:\\OS2\nREM x\n", {kPath},
       "SET PATH=C:\\OS2;C:\\T\\BIN;\r\nREM x\n"},
      {"REM lines are never matched", nullptr, "REM SET PATH=C:\\OS2\r\n", {kPath},
       "REM SET PATH=C:\\OS2\r\nSET PATH=C:\\T\\BIN;\r\n"},
      {"a statement row does not match a SET line", nullptr, "SET LIBPATH=X\r\n", {kLibpath},
       "SET LIBPATH=X\r\nLIBPATH=C:\\T\\DLL\r\n"},
      {"an empty list gets the separator first", nullptr, "SET PATH=\r\n", {kPath}, "SET PATH=;C:\\T\\BIN;\r\n"},
      {"an empty HELPNDX gets + first", nullptr, "SET HELPNDX=\r\n", {kHelpndx}, "SET HELPNDX=+QVRNLRM.NDX\r\n"},
      {"other DEVICE lines stay, our line is added", nullptr, "DEVICE=C:\\OS2\\COM.SYS\r\n", {kDevice},
       "DEVICE=C:\\OS2\\COM.SYS\r\nDEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n"},
      {"another trace driver is flagged", nullptr, "DEVICE=D:\\OLD\\qvrnsylv.sys\r\n", {kDevice},
       "DEVICE=D:\\OLD\\qvrnsylv.sys\r\nDEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n", false, true},
      {"our trace driver is done", nullptr, "DEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n", {kDevice},
       "DEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n"},
      {"a trail byte equal to ; does not split", "932", "SET PATH=A\x81;B\r\n",
       {set_row("PATH", "B", ';', true)}, "SET PATH=A\x81;B;B;\r\n"},
      {"a lead byte ending the list does not swallow the separator", "932", "SET HELPNDX=A\x81\r\n", {kHelpndx},
       "SET HELPNDX=A +QVRNLRM.NDX\r\n"},
      {"a trail byte equal to ; is no final separator", "932", "SET PATH=A\x81;\r\n", {kPath},
       "SET PATH=A\x81;;C:\\T\\BIN;\r\n"},
      // Blanks are part of an element: a value with a blank before or after it is another element.
      {"a blank before the value is another element", nullptr, "SET PATH=C:\\OS2; C:\\T\\BIN;\r\n", {kPath},
       "SET PATH=C:\\OS2; C:\\T\\BIN;C:\\T\\BIN;\r\n"},
      {"a blank after the value is another element", nullptr, "SET PATH=C:\\T\\BIN ;\r\n", {kPath},
       "SET PATH=C:\\T\\BIN ;C:\\T\\BIN;\r\n"},
      {"a TMP with a blank after it is another TMP", nullptr, "SET TMP=C:\\T\\TMP \r\n", {kTmp},
       "SET TMP=C:\\T\\TMP \r\nSET TMP=C:\\T\\TMP\r\n", true},
      // Another TMP or driver line before the installer's own: nothing is added, nothing told.
      {"another TMP, then ours", nullptr, "SET TMP=D:\\OTHER\r\nSET TMP=C:\\T\\TMP\r\n", {kTmp},
       "SET TMP=D:\\OTHER\r\nSET TMP=C:\\T\\TMP\r\n"},
      {"another trace driver, then ours", nullptr,
       "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\nDEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n", {kDevice},
       "DEVICE=D:\\OLD\\QVRNSYLV.SYS\r\nDEVICE=C:\\T\\SYS\\QVRNSYLV.SYS\r\n"},
      {"rows in one run", nullptr, "SET PATH=C:\\OS2;\r\nLIBPATH=.;C:\\OS2\\DLL\r\n", {kPath, kLibpath, kTmp},
       "SET PATH=C:\\OS2;C:\\T\\BIN;\r\nLIBPATH=.;C:\\OS2\\DLL;C:\\T\\DLL;\r\nSET TMP=C:\\T\\TMP\r\n"},
  };
  // The environment variable is set or cleared before each case, so one case's code page never
  // carries into the next.
  for (const Case& c : cases) {
    if (c.cp)
      setenv("TOOLSET_CODEPAGE", c.cp, 1);
    else
      unsetenv("TOOLSET_CODEPAGE");
    // Rebuilds the lead-byte table from TOOLSET_CODEPAGE as set just above; without this call the
    // environment change would not reach apply_config_rows.
    install::init_dbcs_table();
    // A fresh copy per case, because apply_config_rows takes the rows by reference and updates
    // their pending flags.
    std::vector<config_row> rows = c.rows;
    // A new findings object per case, so a flag set by one case cannot satisfy the next.
    install::config_findings found;
    EXPECT_EQ(install::apply_config_rows(c.in, rows, found), c.out) << c.what;
    EXPECT_EQ(found.other_tmp, c.other_tmp) << c.what;
    EXPECT_EQ(found.other_trace_driver, c.other_device) << c.what;
    // After a run, every row has been either found in the file or added to it, so none stays
    // pending.
    for (const config_row& r : rows) EXPECT_FALSE(r.pending) << c.what;
  }
  // Leaves the process single-byte for the tests after this one, whichever case ran last.
  unsetenv("TOOLSET_CODEPAGE");
  install::init_dbcs_table();
}

// Feeding the output back in must give the same bytes: every value added by the first run is found
// by the second, so nothing is appended twice.
TEST(ConfigSys, ASecondRunChangesNothing) {
  const std::string first_in = "SET PATH=C:\\OS2;\r\nLIBPATH=.;C:\\OS2\\DLL\r\nSET HELPNDX=OWN.NDX\r\n";
  const std::vector<config_row> table = {kPath, kLibpath, kHelpndx, kTmp, kDevice};
  std::vector<config_row> rows = table;
  install::config_findings found;
  const std::string once = install::apply_config_rows(first_in, rows, found);
  // The rows are reset from the table because the first run changed their pending flags; the
  // reused findings are not checked here.
  rows = table;
  EXPECT_EQ(install::apply_config_rows(once, rows, found), once);
}

// Each test gets its own scratch directory standing in for drive C, so the real file functions
// read and write CONFIG.SYS there.
class ConfigSysFile : public testing::Test {
 protected:
  void SetUp() override { drive = scratch.map_drive('C'); }
  // Clears any injected write faults and the drive mapping, so a fault armed in one test cannot
  // fire in another.
  void TearDown() override {
    SeamReset();
    unsetenv("TOOLSET_DRIVE_C");
  }
  install_test::Scratch scratch;
  std::string drive;
};

// Return value 0 means success, and the directory must hold only CONFIG.SYS afterwards: the file
// written beside it first is gone once the edit is done.
TEST_F(ConfigSysFile, WritesTheFileAndLeavesNoScratchFile) {
  install_test::write_all(drive + "/CONFIG.SYS", "SET PATH=C:\\OS2;\r\n");
  std::vector<config_row> rows = {kPath};
  install::config_findings found;
  ASSERT_EQ(install::edit_config_sys(rows, 'C', found), 0u);
  EXPECT_EQ(install_test::read_all(drive + "/CONFIG.SYS"), "SET PATH=C:\\OS2;C:\\T\\BIN;\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive), std::filesystem::directory_iterator()), 1);
}

// Every injected failure must return ERROR_DISK_FULL, a short write included, and must leave
// CONFIG.SYS byte for byte as it was, with no extra file left beside it.
TEST_F(ConfigSysFile, AFailedWriteLeavesTheFileAsItWas) {
  const std::string original = "SET PATH=C:\\OS2;\r\n";
  struct Case {
    const char* what;
    void (*inject)();
  };
  // The counts index the write calls: write 1 is the new copy beside the file and write 2 is the
  // copy over CONFIG.SYS, so the last case fails after the new copy is already complete.
  const Case cases[] = {
      {"short write", [] { SeamShortWrite(1, 5); }},
      {"disk full on the first write", [] { SeamDiskFullOnWrite(1); }},
      {"disk full part way", [] { SeamDiskFullAfterBytes(10); }},
      {"disk full on the copy over the file", [] { SeamDiskFullOnWrite(2); }},
  };
  for (const Case& c : cases) {
    install_test::write_all(drive + "/CONFIG.SYS", original);
    c.inject();
    std::vector<config_row> rows = {kPath};
    install::config_findings found;
    // The cast gives both sides of EXPECT_EQ the ULONG type that edit_config_sys returns.
    EXPECT_EQ(install::edit_config_sys(rows, 'C', found), static_cast<ULONG>(ERROR_DISK_FULL)) << c.what;
    // The fault is cleared before reading back, so the check reads the file as the failed edit
    // left it.
    SeamReset();
    EXPECT_EQ(install_test::read_all(drive + "/CONFIG.SYS"), original) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive), std::filesystem::directory_iterator()), 1)
        << c.what;
  }
  // The retry completes.
  std::vector<config_row> rows = {kPath};
  install::config_findings found;
  EXPECT_EQ(install::edit_config_sys(rows, 'C', found), 0u);
  EXPECT_EQ(install_test::read_all(drive + "/CONFIG.SYS"), "SET PATH=C:\\OS2;C:\\T\\BIN;\r\n");
}

// With no CONFIG.SYS present, the file is created holding only the added lines.
TEST_F(ConfigSysFile, AMissingFileIsCreated) {
  std::vector<config_row> rows = {kLibpath};
  install::config_findings found;
  ASSERT_EQ(install::edit_config_sys(rows, 'C', found), 0u);
  EXPECT_EQ(install_test::read_all(drive + "/CONFIG.SYS"), "LIBPATH=C:\\T\\DLL\r\n");
}

}  // namespace
