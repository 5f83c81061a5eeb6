// Project files rewritten for the installation directory, checked by an
// independent reader (prj_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "install/install.h"
#include "os2/seam.h"
#include "test_support.h"

using install_test::read_all;
using install_test::write_all;

namespace {

// Two bytes, low byte first: u16(0xFFFE) gives 0xFE then 0xFF, the order in which the project file
// stores each 16-bit field.
std::string u16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Builds a file in the new layout: the 0xFFFE magic, each string with its NUL, then each block
// after its 16-bit length; prj({"a"}, {"1"}) gives FE FF 61 00 01 00 31.
std::string prj(const std::vector<std::string>& strings, const std::vector<std::string>& blocks) {
  std::string out = u16(0xFFFE);
  for (const auto& s : strings) out += s + std::string(1, '\0');
  for (const auto& b : blocks) out += u16(static_cast<unsigned>(b.size())) + b;
  return out;
}

// Returns everything the reader printed, errors included through 2>&1, or an empty string when it
// cannot start; each string shows as sN, each block as bN with its size and first eight bytes in
// hex.
std::string check(const std::string& file) {
  const std::string cmd = "python3 " + std::string(TEST_SOURCE_DIR) + "/prj_check.py '" + file + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class Project : public testing::Test {
 protected:
  void SetUp() override { c = scratch.map_drive('C'); }
  void TearDown() override {
    // Clears any injected write failure and the drive mapping before the next test.
    SeamReset();
    unsetenv("TOOLSET_DRIVE_C");
  }
  install_test::Scratch scratch;
  std::string c;
};

TEST_F(Project, RewritesDirectoryAndCaseAndCopiesBlocksThrough) {
  const std::vector<std::string> blocks = {std::string(1024, 'a'), std::string(1024, 'b'), std::string(2000, 'c'),
                                           std::string(400, 'd'),  std::string(400, 'e'),  std::string(8, 'f')};
  write_all(c + "/HELLO.PRJ", prj({"Hello sample", "c:\\old\\hello", "hello.exe", "hello.mak", "notes"}, blocks));
  // Strings 3 and 4 come out upper-cased and string 2 becomes the target directory, upper-cased;
  // strings 1 and 5 and all six blocks pass through.
  ASSERT_EQ(install::rewrite_project_file("C:\\HELLO.PRJ", "C:\\OUT.PRJ", "C:\\Tools\\Fendrl\\hello"), 0u);
  EXPECT_EQ(check(c + "/OUT.PRJ"),
            "s1\tHello sample\ns2\tC:\\TOOLS\\FENDRL\\HELLO\ns3\tHELLO.EXE\ns4\tHELLO.MAK\ns5\tnotes\n"
            "b1\t1024\t6161616161616161\nb2\t1024\t6262626262626262\nb3\t2000\t6363636363636363\n"
            "b4\t400\t6464646464646464\nb5\t400\t6565656565656565\nb6\t8\t6666666666666666\n");
}

TEST_F(Project, TheOlderLayoutIsWrittenInTheNewOne) {
  // Older layout: 0xFFFF, three strings, then a count of 2 and that many NUL-ended names; the
  // names open the first 1024-byte block, strings 4 and 5 come out empty and the other blocks are
  // zero-filled at the new sizes.
  write_all(c + "/OLD.PRJ", u16(0xFFFF) + std::string("one\0two\0three\0", 14) + u16(2) + std::string("x.c\0y.c\0", 8));
  ASSERT_EQ(install::rewrite_project_file("C:\\OLD.PRJ", "C:\\OUT.PRJ", "C:\\P"), 0u);
  EXPECT_EQ(check(c + "/OUT.PRJ"),
            "s1\tone\ns2\tC:\\P\ns3\tTHREE\ns4\t\ns5\t\n"
            "b1\t1024\t782e6300792e6300\nb2\t1024\t0000000000000000\nb3\t400\t0000000000000000\n"
            "b4\t400\t0000000000000000\nb5\t400\t0000000000000000\nb6\t8\t0000000000000000\n");
}

TEST_F(Project, InvalidFilesAreMessage9999) {
  const std::string good = prj({"a", "b", "c", "d", "e"}, {"1", "2", "3", "4", "5", "6"});
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "\xFE"},
      {"another magic", u16(0x1234) + good.substr(2)},
      {"string 1 of 101 characters", prj({std::string(101, 'x'), "b", "c", "d", "e"}, {"1", "2", "3", "4", "5", "6"})},
      {"string 5 of 260 characters", prj({"a", "b", "c", "d", std::string(260, 'x')}, {"1", "2", "3", "4", "5", "6"})},
      {"older layout without its list", u16(0xFFFF) + std::string("a\0b\0c\0", 6) + u16(3) + std::string("x\0", 2)},
  };
  // Every prefix, from one byte to one short of the whole file, must be refused, so no field is
  // read past the end.
  for (size_t cut = 1; cut < good.size(); ++cut) cases.push_back({"cut short", good.substr(0, cut)});
  for (const Case& k : cases) {
    write_all(c + "/BAD.PRJ", k.bytes);
    EXPECT_EQ(install::rewrite_project_file("C:\\BAD.PRJ", "C:\\OUT.PRJ", "C:\\P"), 9999u)
        << k.what << " (" << k.bytes.size() << " bytes)";
  }
  // A source that cannot be opened reports the open failure, not 9999.
  EXPECT_EQ(install::rewrite_project_file("C:\\NONE.PRJ", "C:\\OUT.PRJ", "C:\\P"),
            static_cast<ULONG>(ERROR_OPEN_FAILED));
}

TEST_F(Project, AShortWriteLeavesTheDestinationAsItWas) {
  write_all(c + "/HELLO.PRJ", prj({"a", "b", "c", "d", "e"}, {"1", "2", "3", "4", "5", "6"}));
  write_all(c + "/OUT.PRJ", "earlier");
  // The short write makes the rewrite fail with ERROR_DISK_FULL while OUT.PRJ keeps its earlier
  // bytes.
  SeamShortWrite(1, 4);
  EXPECT_EQ(install::rewrite_project_file("C:\\HELLO.PRJ", "C:\\OUT.PRJ", "C:\\P"),
            static_cast<ULONG>(ERROR_DISK_FULL));
  EXPECT_EQ(read_all(c + "/OUT.PRJ"), "earlier");
  SeamReset();
  // With the seam reset the same rewrite succeeds, so the failure came from the injected write
  // alone.
  EXPECT_EQ(install::rewrite_project_file("C:\\HELLO.PRJ", "C:\\OUT.PRJ", "C:\\P"), 0u);
}

}  // namespace
