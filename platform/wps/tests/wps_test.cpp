// Workplace Shell objects: the installer's sequence against a golden store,
// the existence rules, and sharing between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "object_store.h"
#include "os2/pm_wps.h"
#include "os2/pmwin.h"
#include "pm_testkit.h"
#include "prf_fixture.h"

namespace {

// Store tests on top of PrfDirTest, whose dir_ holds the store file.
class WpsTest : public PrfDirTest {
 protected:
  std::string store_text() const { return read_bytes(dir_ + "/" WPS_STORE_FILE); }
};

// Builds the value WinGetLastError returns: the error severity in the high half and the id in the
// low 16 bits, as set_error in wps.cpp does.
constexpr ULONG error_id(ULONG id) { return 0x00080000u | id; }

TEST_F(WpsTest, InstallerSequenceGivesTheGoldenStore) {
  // The installer registers its three classes before it creates any object of them.
  for (auto [cls, module] : {std::pair{"QVTLFolder", "QVTLFLD"}, std::pair{"QVTLProfile", "QVTLPRF"},
                             std::pair{"QVTLProject", "QVTLPRJ"}})
    ASSERT_TRUE(WinRegisterObjectClass(cls, module));
  EXPECT_EQ(WinQueryObject("<ZEQCPP201FOLDER>"), 0u);

  HOBJECT folder = WinCreateObject("WPFolder", "Zeq Quillon Tools^2.01", "OBJECTID=<ZEQCPP201FOLDER>",
                                   "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  ASSERT_NE(folder, 0u);
  // A successful call leaves the last error at 0.
  EXPECT_EQ(WinGetLastError(0), 0u);
  EXPECT_EQ(WinQueryObject("<ZEQCPP201FOLDER>"), folder);
  ASSERT_TRUE(WinSetObjectData(folder, "BACKGROUND=C:\\ZEQCPP\\CPP.BMP;ICONFILE=C:\\ZEQCPP\\CPP.ICO;ICONVIEW=FLOWED"));

  HOBJECT window = WinCreateObject("WPProgram", "Zeq Quillon Tools^2.01 Window", "OBJECTID=<MOVAENV.CMD>",
                                   "<ZEQCPP201FOLDER>", CO_REPLACEIFEXISTS);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(WinSetObjectData(window, "EXENAME=*;PARAMETERS=/K C:\\ZEQCPP\\BIN\\MOVAENV.CMD;"
                                       "PROGTYPE=WINDOWABLEVIO;STARTUPDIR=C:\\ZEQCPP\\;ICONPOS=10,10"));
  // Replacing gives a new object in place of the old one.
  HOBJECT again = WinCreateObject("WPProgram", "Browser", "OBJECTID=<MOVAENV.CMD>", "<ZEQCPP201FOLDER>",
                                  CO_REPLACEIFEXISTS);
  EXPECT_NE(again, 0u);
  // The replacement gets a new handle, and the old handle no longer names an object.
  EXPECT_NE(again, window);
  EXPECT_EQ(WinQueryObject("<MOVAENV.CMD>"), again);
  EXPECT_FALSE(WinSetObjectData(window, "TITLE=x"));
  EXPECT_EQ(WinGetLastError(0), error_id(WPERR_INVALID_OBJECT));

  HOBJECT profile = WinCreateObject("QVTLProfile", "C++ Tools", "OBJECTID=<FDL_PROFILE_CPP>", "<WP_DESKTOP>",
                                    CO_REPLACEIFEXISTS);
  ASSERT_NE(profile, 0u);
  // The quotes in the title are there to test escaping in the golden store.
  HOBJECT project = WinCreateObject("QVTLProject", "Sample \"one\"", "OBJECTID=<ZEQ_SAMPLE1>",
                                    "<FDL_PROFILE_CPP>", CO_REPLACEIFEXISTS);
  ASSERT_NE(project, 0u);
  // The embedded newline must be stored escaped, because a raw one would break the line format.
  ASSERT_TRUE(WinSetObjectData(project, "DIR=C:\\ZEQCPP\\SAMPLES\\S1\nC:\\ZEQCPP\\SAMPLES\\S1\\INC;MASK=*.C;"
                                        "TARGETNAME=S1.EXE;MONITOR=1"));

  // Failures leave the store as it was and say why.
  const std::string before = store_text();
  struct Failure {
    const char* cls;
    const char* setup;
    const char* location;
    ULONG flags;
    ULONG error;
  };
  // In order, these cover: an unknown class, a class name in the wrong case (names are
  // case-sensitive), a folder that does not exist, an id that already exists with CO_FAILIFEXISTS,
  // an id without angle brackets, and flags above CO_UPDATEIFEXISTS.
  const Failure failures[] = {
      {"QVTLMissing", "OBJECTID=<X1>", "<WP_DESKTOP>", CO_REPLACEIFEXISTS, WPERR_INVALID_CLASS},
      {"wpfolder", "OBJECTID=<X1>", "<WP_DESKTOP>", CO_REPLACEIFEXISTS, WPERR_INVALID_CLASS},
      {"WPFolder", "OBJECTID=<X1>", "<NO_SUCH_FOLDER>", CO_REPLACEIFEXISTS, WPERR_INVALID_FOLDER},
      {"WPFolder", "OBJECTID=<ZEQ_SAMPLE1>", "<WP_DESKTOP>", CO_FAILIFEXISTS, WPERR_ALREADY_EXISTS},
      {"WPFolder", "OBJECTID=X1", "<WP_DESKTOP>", CO_REPLACEIFEXISTS, WPERR_INVALID_OBJECTID},
      {"WPFolder", "OBJECTID=<X1>", "<WP_DESKTOP>", 7, WPERR_INVALID_FLAGS},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(std::string(f.cls) + " " + f.setup + " " + f.location);
    EXPECT_EQ(WinCreateObject(f.cls, "t", f.setup, f.location, f.flags), 0u);
    EXPECT_EQ(WinGetLastError(0), error_id(f.error));
  }
  // Compared byte for byte, so no failed call wrote the file.
  EXPECT_EQ(store_text(), before);

  std::string golden = std::string(TEST_SOURCE_DIR) + "/testdata/installer_store.txt";
  // With UPDATE_GOLDEN set, the run rewrites the golden file from its own store, so the next
  // comparison cannot fail.
  if (std::getenv("UPDATE_GOLDEN")) write_bytes(golden, store_text());
  EXPECT_EQ(store_text(), read_bytes(golden));
}

TEST_F(WpsTest, UpdateAndDestroyFollowTheFolderTree) {
  HOBJECT folder = WinCreateObject("WPFolder", "F", "OBJECTID=<F>", "<WP_DESKTOP>", CO_FAILIFEXISTS);
  HOBJECT sub = WinCreateObject("WPFolder", "S", "OBJECTID=<S>", "<F>", CO_FAILIFEXISTS);
  HOBJECT item = WinCreateObject("WPProgram", "P", "OBJECTID=<P>;EXENAME=E.EXE", "<S>", CO_FAILIFEXISTS);
  // With an empty setup string the object has no id, so it lies outside the folder tree by id.
  HOBJECT loose = WinCreateObject("WPProgram", "L", "", "<WP_DESKTOP>", CO_FAILIFEXISTS);
  ASSERT_TRUE(folder && sub && item && loose);
  // CO_UPDATEIFEXISTS returns the same handle and appends the setup string but keeps the first
  // title, as the checks below show.
  EXPECT_EQ(WinCreateObject("WPProgram", "P2", "OBJECTID=<P>;EXENAME=F.EXE", "<S>", CO_UPDATEIFEXISTS), item);

  os2::wps::Store store;
  int line;
  std::string text = store_text();
  ASSERT_TRUE(os2::wps::parse_store({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, store, line));
  ASSERT_EQ(store.objects.size(), 4u);
  // Objects are kept in handle order, so index 2 is item.
  EXPECT_EQ(store.objects[2].title, "P");
  EXPECT_EQ(store.objects[2].setup, (std::vector<std::string>{"OBJECTID=<P>;EXENAME=E.EXE", "OBJECTID=<P>;EXENAME=F.EXE"}));

  // Replacing the top folder takes its contents with it.
  HOBJECT folder2 = WinCreateObject("WPFolder", "F2", "OBJECTID=<F>", "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  // Replacing F removes S (located in <F>) and P (located in <S>), and the new folder takes a
  // handle above every one given so far.
  EXPECT_GT(folder2, loose);
  EXPECT_EQ(WinQueryObject("<S>"), 0u);
  EXPECT_EQ(WinQueryObject("<P>"), 0u);
  EXPECT_TRUE(WinDestroyObject(loose));
  // The object is already gone, so a second destroy fails.
  EXPECT_FALSE(WinDestroyObject(loose));
  EXPECT_TRUE(WinDestroyObject(folder2));
  // Handles are never given twice.
  EXPECT_GT(WinCreateObject("WPFolder", "N", "", "<WP_DESKTOP>", CO_FAILIFEXISTS), folder2);
}

// Each call adds one line to the "wps" log, and a failing call's line ends with the low 16 bits of
// its error.
TEST_F(WpsTest, CallsAreLoggedForTheTestDriver) {
  pmtest::Driver driver;
  HOBJECT folder = WinCreateObject("WPFolder", "F", "OBJECTID=<F>", "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  WinCreateObject("Nothing", "N", "", "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  WinQueryObject("<F>");
  WinSetObjectData(folder, "ICONVIEW=FLOWED");
  WinDestroyObject(folder);
  EXPECT_EQ(driver.log("wps"),
            (std::vector<std::string>{
                "WinCreateObject \"WPFolder\" \"F\" \"OBJECTID=<F>\" \"<WP_DESKTOP>\" 1 -> " + std::to_string(folder),
                "WinCreateObject \"Nothing\" \"N\" \"\" \"<WP_DESKTOP>\" 1 -> 0 error 5889",
                "WinQueryObject \"<F>\" -> " + std::to_string(folder),
                "WinSetObjectData " + std::to_string(folder) + " \"ICONVIEW=FLOWED\" -> 1",
                "WinDestroyObject " + std::to_string(folder) + " -> 1",
            }));
}

TEST_F(WpsTest, ClassesComeAndGo) {
  // Built-in class names cannot be registered, a module name must not be empty, and a class that
  // was never registered cannot be deregistered.
  EXPECT_FALSE(WinRegisterObjectClass("WPFolder", "PMWP"));
  EXPECT_FALSE(WinRegisterObjectClass("QVTLProject", ""));
  EXPECT_FALSE(WinDeregisterObjectClass("QVTLProject"));
  ASSERT_TRUE(WinRegisterObjectClass("QVTLProject", "QVTLPRJ"));
  EXPECT_NE(WinCreateObject("QVTLProject", "p", "", "<WP_DESKTOP>", CO_FAILIFEXISTS), 0u);
  ASSERT_TRUE(WinDeregisterObjectClass("QVTLProject"));
  EXPECT_EQ(WinCreateObject("QVTLProject", "p", "", "<WP_DESKTOP>", CO_FAILIFEXISTS), 0u);
  // WPProgram is built in, so it is never in the store's class list.
  EXPECT_FALSE(WinDeregisterObjectClass("WPProgram"));
}

// Parent and child each create 25 objects with distinct ids at the same time. Every update reads
// and rewrites the store under its lock, so all 50 must survive.
TEST_F(WpsTest, ProcessesShareTheStore) {
  constexpr int kEach = 25;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  for (int i = 0; i < kEach; ++i) {
    std::string setup = "OBJECTID=<" + std::string(child == 0 ? "C" : "P") + std::to_string(i) + ">";
    // Only the child exits on a failure. A failure in the parent shows up in the queries below.
    if (!WinCreateObject("WPProgram", "t", setup.c_str(), "<WP_DESKTOP>", CO_FAILIFEXISTS) && child == 0) _exit(1);
  }
  // _exit ends the child without running the test framework's teardown a second time.
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_NE(WinQueryObject(("<C" + std::to_string(i) + ">").c_str()), 0u);
    EXPECT_NE(WinQueryObject(("<P" + std::to_string(i) + ">").c_str()), 0u);
  }
}

TEST(ObjectStore, RejectsMalformedFiles) {
  struct Case {
    const char* what;
    std::string text;
    int error_line;  // 0 = accepted
  };
  // The \n and \x01 escapes are already in the written form, so the good text must format back
  // unchanged.
  const std::string good = "wpstore 1 3\nclass \"Q\" \"QM\"\nobject 2 \"WPFolder\"\ntitle \"a\\nb\\x01\"\n"
                           "location \"<WP_DESKTOP>\"\nid \"<F>\"\nsetup \"X=1\"\nend\n";
  const Case cases[] = {
      {"empty store", "", 0},
      {"good", good, 0},
      {"no final newline", good.substr(0, good.size() - 1), 1},
      {"wrong version", "wpstore 2 1\n", 1},
      {"handle not below next", "wpstore 1 2\nobject 2 \"WPFolder\"\nend\n", 2},
      {"handle zero", "wpstore 1 2\nobject 0 \"WPFolder\"\nend\n", 2},
      {"handles out of order", "wpstore 1 9\nobject 3 \"A\"\nend\nobject 2 \"B\"\nend\n", 4},
      {"object not ended", "wpstore 1 9\nobject 3 \"A\"\n", 2},
      {"unterminated string", "wpstore 1 9\nobject 3 \"A\nend\n", 2},
      {"bad escape", "wpstore 1 9\nobject 3 \"A\\q\"\nend\n", 2},
      {"short hex escape", "wpstore 1 9\nobject 3 \"A\\x4\"\nend\n", 2},
      {"unknown field", "wpstore 1 9\nobject 3 \"A\"\ncolour \"red\"\nend\n", 3},
      {"huge number", "wpstore 1 99999999999\n", 1},
      {"two blanks", "wpstore  1 9\n", 1},
      {"empty class name", "wpstore 1 9\nclass \"\" \"M\"\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os2::wps::Store store;
    // Starting at -1 shows that parse_store always sets error_line.
    int line = -1;
    bool ok = os2::wps::parse_store({reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()}, store, line);
    EXPECT_EQ(ok, c.error_line == 0);
    EXPECT_EQ(line, c.error_line);
    // An empty store formats to a header line and not to empty text, so that case is left out of
    // the round trip.
    if (ok && !c.text.empty()) {
      EXPECT_EQ(os2::wps::format_store(store), c.text);
    }
  }
}

// Stores written before the escaped form was shared: upper- or lower-case
// hex, a tab as \x09, bytes from 0x80 written as they are. They load, and
// are written back in the one form.
TEST(ObjectStore, ReadsStoresWrittenInEarlierForms) {
  // Contains a tab, an escape byte, a byte above 0x7f, a newline and a quote.
  const std::string expected = "A\tB\x1b\xe9\n\"";
  // Each spelling mixes hex case, \x09 for a tab, a raw high byte, \x0A and \x22, and each must
  // decode to the same title.
  const std::string spellings[] = {
      "A\\x09B\\x1B\xe9\\n\\\"",
      "A\\x09B\\x1b\xe9\\x0A\\\"",
      "A\\tB\\x1b\\xE9\\n\\x22",
  };
  for (const std::string& title : spellings) {
    SCOPED_TRACE(title);
    std::string text = "wpstore 1 3\nobject 2 \"WPFolder\"\ntitle \"" + title +
                       "\"\nlocation \"<WP_DESKTOP>\"\nid \"\"\nend\n";
    os2::wps::Store store;
    int line = -1;
    ASSERT_TRUE(os2::wps::parse_store({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, store, line));
    ASSERT_EQ(store.objects.size(), 1u);
    EXPECT_EQ(store.objects[0].title, expected);
    std::string written = os2::wps::format_store(store);
    // The written form uses \t, lower-case hex, \xe9 for the high byte, \n and \".
    EXPECT_NE(written.find("title \"A\\tB\\x1b\\xe9\\n\\\"\"\n"), std::string::npos) << written;
  }
}

// Every byte value in a title survives writing and reading the store.
TEST(ObjectStore, EveryByteOfATitleComesBack) {
  os2::wps::Store store;
  os2::wps::StoredObject object;
  object.handle = 2;
  object.class_name = "WPFolder";
  // Includes NUL, newline, quote, backslash and every byte from 0x80 up.
  for (int b = 0; b < 256; ++b) object.title += char(b);
  object.location = "<WP_DESKTOP>";
  // next_handle must be above the object's handle, or the written store would not parse back.
  store.next_handle = 3;
  store.objects.push_back(object);
  std::string text = os2::wps::format_store(store);
  os2::wps::Store back;
  int line = -1;
  ASSERT_TRUE(os2::wps::parse_store({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, back, line)) << line;
  ASSERT_EQ(back.objects.size(), 1u);
  EXPECT_EQ(back.objects[0].title, object.title);
}

}  // namespace
