// The file dialog as a person uses it: the lists filled from the entry's
// directory and pattern, changing directory, picking one or several files.
// The expected listings come from std::filesystem, not from the dialog.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pm_record.h"
#include "pm_test_util.h"

namespace fs = std::filesystem;

namespace pmtest {
namespace {

// Fixture that builds a fresh temporary tree for each test and makes it the working directory, so
// relative entries such as "sub_a" resolve inside it. TearDown restores the old directory before
// deleting the tree.
class FileDialog : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // mkdtemp fills in the X's in place and returns null on failure; the ASSERT then ends SetUp
    // before root_ is set.
    char templ[] = "/tmp/filedlg_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    // "sub_a" must come before "sub_a/deep" because create_directory makes only the last component
    // of the path.
    for (const char* d : {"sub_b", "sub_a", "sub_a/deep"}) fs::create_directory(root_ / d);
    // Each file holds its own name. The upper-case "Z.tvl" and "c.TXT" let the tests check byte
    // ordering and case-insensitive patterns.
    for (const char* f : {"b.txt", "a.txt", "c.TXT", "readme", "x.tvl", "Z.tvl", "sub_a/inner.txt", "sub_b/one.tvl"})
      std::ofstream(root_ / f) << f;
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    // The old directory is restored first so the process is not left inside the tree being
    // removed; the error_code overload of remove_all does not throw.
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(root_, ec);
    PmTest::TearDown();
  }

  // The directory's subdirectories (with ".." first unless it is the root)
  // or its regular files, in byte order, as the filesystem lists them.
  static std::vector<std::string> fs_names(const fs::path& dir, bool directories) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty loop instead of an
    // exception, so a directory listing of one is just {".."}.
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (directories ? e.is_directory() : e.is_regular_file()) out.push_back(e.path().filename().string());
    // std::string compares bytes, so capitals sort first: "Z.tvl" comes before "a.txt".
    std::sort(out.begin(), out.end());
    // ".." is inserted after sorting so it always heads the list; root_ gives {"..", "sub_a",
    // "sub_b"}.
    if (directories && dir != "/") out.insert(out.begin(), "..");
    return out;
  }
  static std::vector<std::string> fs_dirs(const fs::path& dir) { return fs_names(dir, true); }
  static std::vector<std::string> fs_files(const fs::path& dir) { return fs_names(dir, false); }

 public:
  // Reads the item count first, then each item's text. The buffer starts empty, so an item that
  // cannot be read shows up as "".
  static std::vector<std::string> items(HWND dlg, USHORT id) {
    HWND list = WinWindowFromID(dlg, id);
    std::vector<std::string> out;
    LONG n = LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char text[CCHMAXPATH] = "";
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(SHORT(i), sizeof text), MPFROMP(text));
      out.push_back(text);
    }
    return out;
  }
  static std::string entry(HWND dlg) {
    char text[CCHMAXPATH] = "";
    WinQueryDlgItemText(dlg, DID_FILENAME_ED, sizeof text, text);
    return text;
  }

  // Scrolls the item to the top of its list and clicks (or double-clicks) it.
  void click_item(HWND dlg, USHORT id, const std::string& name, bool twice = false) {
    HWND list = WinWindowFromID(dlg, id);
    std::vector<std::string> all = items(dlg, id);
    auto it = std::find(all.begin(), all.end(), name);
    ASSERT_NE(it, all.end()) << name;
    // With the item scrolled to the top row, a point 6 pels in from the left and 3 pels below the
    // list's top edge lands on it. PM's y axis grows upward, so that point is yTop - 3.
    WinSendMsg(list, LM_SETTOPINDEX, MPFROMSHORT(SHORT(it - all.begin())), nullptr);
    RECTL r;
    WinQueryWindowRect(list, &r);
    POINTL p{r.xLeft + 6, r.yTop - 3};
    // The driver clicks at desktop coordinates, so the point is mapped out of the list's own
    // coordinates first.
    WinMapWindowPoints(list, HWND_DESKTOP, &p, 1);
    if (twice)
      driver_.dblclick(p.x, p.y);
    else
      driver_.click(p.x, p.y);
    // Lets the click be handled before the caller reads the lists or the entry.
    driver_.wait_idle();
  }
  void press(HWND dlg, USHORT button) {
    driver_.click_window(WinWindowFromID(dlg, button));
    driver_.wait_idle();
  }
  void type_entry(HWND dlg, const std::string& text) {
    // Sets the text directly rather than typing it, then focuses the entry so that a following
    // Enter or button press acts on what is in it.
    WinSetDlgItemText(dlg, DID_FILENAME_ED, text.c_str());
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, DID_FILENAME_ED));
  }

  // Runs the dialog with the script acting as the person.
  FILEDLG run(const std::string& initial, ULONG flags, std::function<void(HWND)> script, PFNWP proc = nullptr) {
    // The script has to be registered before WinFileDlg, because the results are only read from fd
    // after WinFileDlg has returned.
    driver_.on_file_dialog_person({-1, -1}, std::move(script));
    // Value-initialising zeroes every field the test does not set, such as the pattern pointers
    // and the result fields.
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    fd.fl = flags;
    fd.pfnDlgProc = proc;
    // snprintf cuts an over-long initial text to fit the buffer and always ends it with a
    // terminator.
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s", initial.c_str());
    HWND dlg = WinFileDlg(HWND_DESKTOP, 0, &fd);
    EXPECT_NE(dlg, 0u);
    // The handle stays a window after the dialog ends, so it is destroyed here; the test only
    // needs the fd that is returned by value.
    if (dlg) WinDestroyWindow(dlg);
    return fd;
  }

  fs::path root_, old_cwd_;
};

using Names = std::vector<std::string>;

std::atomic<int> g_custom_inits{0};
// Forwards every message, WM_INITDLG included, to WinDefFileDlgProc, so the default list filling
// still happens after the count.
MRESULT EXPENTRY passing_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) ++g_custom_inits;
  return WinDefFileDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(FileDialog, TheEntrysDirectoryAndPatternFillTheListsInOrder) {
  const std::string root = root_.string();
  struct Case {
    std::string initial;
    fs::path dir;       // the directory listed
    Names files;        // empty with all_files: every regular file of dir
    bool all_files;
    std::string entry;  // the entry once the lists are filled
  };
  std::vector<Case> cases = {
      {"", root_, {}, true, ""},
      {"*", root_, {}, true, "*"},
      {"*.tvl", root_, {"Z.tvl", "x.tvl"}, false, "*.tvl"},  // the platform's matching ignores case
      {"?.TXT", root_, {"a.txt", "b.txt", "c.TXT"}, false, "?.TXT"},
      {"save.tvl", root_, {}, true, "save.tvl"},  // a name to save under lists every file
      {"sub_a", root_ / "sub_a", {}, true, "*"},
      {root + "/sub_a/", root_ / "sub_a", {}, true, "*"},
      {"sub_a/*.txt", root_ / "sub_a", {"inner.txt"}, false, "*.txt"},
      {root + "\\sub_b\\*.tvl", root_ / "sub_b", {"one.tvl"}, false, "*.tvl"},
      {"/", "/", {}, true, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("initial \"" + c.initial + "\"");
    Names dirs, files;
    std::string shown;
    FILEDLG fd = run(c.initial, FDS_OPEN_DIALOG, [&](HWND dlg) {
      dirs = items(dlg, DID_DIRECTORY_LB);
      files = items(dlg, DID_FILES_LB);
      shown = entry(dlg);
      // Esc ends the dialog as DID_CANCEL, and a cancelled dialog reports no files, as the checks
      // below expect.
      driver_.key(VK_ESC);
      driver_.wait_idle();
    });
    EXPECT_EQ(dirs, fs_dirs(c.dir));
    EXPECT_EQ(files, c.all_files ? fs_files(c.dir) : c.files);
    EXPECT_EQ(shown, c.entry);
    EXPECT_EQ(fd.lReturn, LONG(DID_CANCEL));
    EXPECT_EQ(fd.ulFQFCount, 0u);
  }
  // A directory that does not exist leaves both lists empty.
  Names dirs{"x"}, files{"x"};
  run("no_such_dir/*.tvl", FDS_OPEN_DIALOG, [&](HWND dlg) {
    dirs = items(dlg, DID_DIRECTORY_LB);
    files = items(dlg, DID_FILES_LB);
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  });
  EXPECT_TRUE(dirs.empty());
  EXPECT_TRUE(files.empty());
  // A procedure that passes WM_INITDLG on gets the same lists.
  g_custom_inits = 0;
  run("*.tvl", FDS_OPEN_DIALOG, [&](HWND dlg) {
    files = items(dlg, DID_FILES_LB);
    press(dlg, DID_CANCEL);
  }, passing_proc);
  // Exactly one WM_INITDLG reached the custom procedure.
  EXPECT_EQ(g_custom_inits.load(), 1);
  EXPECT_EQ(files, (Names{"Z.tvl", "x.tvl"}));
  // The labels are drawn: each shows text pels of a colour besides its background,
  run("*", FDS_OPEN_DIALOG, [&](HWND dlg) {
    for (USHORT id : {DID_FILENAME_TXT, DID_DIRECTORY_TXT, DID_FILES_TXT}) {
      SCOPED_TRACE(id);
      LONG cx = 0, cy = 0;
      std::vector<uint32_t> pels = pmtest::render_window(WinWindowFromID(dlg, id), cx, cy);
      ASSERT_FALSE(pels.empty());
      // The first pel is taken as the background; more than ten pels of another colour count as
      // drawn text.
      EXPECT_GT(std::count_if(pels.begin(), pels.end(), [&](uint32_t p) { return p != pels[0]; }), 10);
      // and none lies under the title bar.
      SWP label, title;
      WinQueryWindowPos(WinWindowFromID(dlg, id), &label);
      WinQueryWindowPos(WinWindowFromID(dlg, FID_TITLEBAR), &title);
      // Because y grows upward, a label's top edge (y + cy) must sit at or below the bottom of the
      // title bar.
      EXPECT_LE(label.y + label.cy, title.y);
    }
    press(dlg, DID_CANCEL);
  });
}

TEST_F(FileDialog, APersonChangesDirectoryByDoubleClickAndByTypingThenPicksAFile) {
  std::vector<std::string> steps;
  // The pattern "*.t*" stays in the entry across directory changes until a typed pattern replaces
  // it, as the expected steps show.
  FILEDLG fd = run("*.t*", FDS_OPEN_DIALOG, [&](HWND dlg) {
    auto record = [&](const std::string& what) {
      steps.push_back(what + ": " + testing::PrintToString(items(dlg, DID_DIRECTORY_LB)) + " " +
                      testing::PrintToString(items(dlg, DID_FILES_LB)) + " entry=" + entry(dlg));
    };
    click_item(dlg, DID_DIRECTORY_LB, "sub_a", true);
    record("dblclick sub_a");
    click_item(dlg, DID_DIRECTORY_LB, "..", true);
    record("dblclick ..");
    type_entry(dlg, "sub_b");
    driver_.key(VK_NEWLINE);  // Enter presses the default button, OK
    driver_.wait_idle();
    record("typed sub_b");
    // Typed from sub_b, this path resolves to sub_a with the pattern "*.txt".
    type_entry(dlg, "../sub_a/deep/../*.txt");
    press(dlg, DID_OK);
    record("typed a pattern");
    type_entry(dlg, "..");
    press(dlg, DID_OK);
    record("typed ..");
    // Enter on a directory changes into it too.
    click_item(dlg, DID_DIRECTORY_LB, "sub_b");
    driver_.key(VK_NEWLINE);
    driver_.wait_idle();
    record("enter on sub_b");
    click_item(dlg, DID_DIRECTORY_LB, "..", true);
    // Clicking a file puts its name in the entry in place of the pattern.
    click_item(dlg, DID_FILES_LB, "b.txt");
    record("clicked b.txt");
    // The dialog is still up here, so it is the final OK that ends it with b.txt.
    EXPECT_TRUE(WinIsWindowVisible(dlg));
    press(dlg, DID_OK);
  });
  std::vector<std::string> want = {
      R"(dblclick sub_a: { "..", "deep" } { "inner.txt" } entry=*.t*)",
      R"(dblclick ..: { "..", "sub_a", "sub_b" } { "Z.tvl", "a.txt", "b.txt", "c.TXT", "x.tvl" } entry=*.t*)",
      R"(typed sub_b: { ".." } { "one.tvl" } entry=*.t*)",
      R"(typed a pattern: { "..", "deep" } { "inner.txt" } entry=*.txt)",
      R"(typed ..: { "..", "sub_a", "sub_b" } { "a.txt", "b.txt", "c.TXT" } entry=*.txt)",
      R"(enter on sub_b: { ".." } {} entry=*.txt)",
      R"(clicked b.txt: { "..", "sub_a", "sub_b" } { "a.txt", "b.txt", "c.TXT" } entry=b.txt)",
  };
  EXPECT_EQ(steps, want);
  EXPECT_EQ(fd.lReturn, LONG(DID_OK));
  EXPECT_STREQ(fd.szFullFile, (root_ / "b.txt").c_str());
  EXPECT_EQ(fd.ulFQFCount, 1u);
  EXPECT_EQ(fd.papszFQFilename, nullptr);  // one name without FDS_MULTIPLESEL
  auto log = driver_.log("filedlg");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("initial=\"*.t*\" answer=1"), std::string::npos) << log[0];
}

TEST_F(FileDialog, OkEndsWithTheFullPathsOfWhatWasChosen) {
  const std::string root = root_.string();
  struct Case {
    std::string name;
    ULONG flags;
    std::function<void(FileDialog&, HWND)> act;
    Names paths;  // szFullFile is the first; with FDS_MULTIPLESEL the list holds them all
  };
  std::vector<Case> cases = {
      {"typed relative name", FDS_SAVEAS_DIALOG,
       [](FileDialog& t, HWND dlg) { t.type_entry(dlg, "sub_b/new.tvl"); }, {root + "/sub_b/new.tvl"}},
      {"typed absolute name stays as typed", FDS_SAVEAS_DIALOG,
       [](FileDialog& t, HWND dlg) { t.type_entry(dlg, "/elsewhere/out.tvl"); }, {"/elsewhere/out.tvl"}},
      {"double click on a file", FDS_OPEN_DIALOG,
       [](FileDialog& t, HWND dlg) { t.click_item(dlg, DID_FILES_LB, "x.tvl", true); }, {root + "/x.tvl"}},
      {"one of a multiple selection", FDS_OPEN_DIALOG | FDS_MULTIPLESEL,
       [](FileDialog& t, HWND dlg) { t.click_item(dlg, DID_FILES_LB, "readme"); }, {root + "/readme"}},
      {"three selected, one deselected", FDS_OPEN_DIALOG | FDS_MULTIPLESEL,
       [](FileDialog& t, HWND dlg) {
         // With multiple selection each click toggles an item, so the second click on "readme"
         // below removes it again.
         for (const char* f : {"x.tvl", "a.txt", "readme", "Z.tvl"}) t.click_item(dlg, DID_FILES_LB, f);
         t.click_item(dlg, DID_FILES_LB, "readme");  // a second click deselects
         // The entry shows the first selected item in list order, not click order: "Z.tvl" sorts
         // before "a.txt".
         EXPECT_EQ(entry(dlg), "Z.tvl");             // the first selected item
       },
       {root + "/Z.tvl", root + "/a.txt", root + "/x.tvl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILEDLG fd = run("*", c.flags, [&](HWND dlg) {
      c.act(*this, dlg);
      // A double click on a file already ends the dialog, so OK is pressed only while the dialog
      // is still visible.
      if (WinIsWindowVisible(dlg)) press(dlg, DID_OK);
    });
    ASSERT_EQ(fd.lReturn, LONG(DID_OK));
    EXPECT_EQ(std::string(fd.szFullFile), c.paths[0]);
    EXPECT_EQ(fd.ulFQFCount, c.paths.size());
    if (c.flags & FDS_MULTIPLESEL) {
      ASSERT_NE(fd.papszFQFilename, nullptr);
      // The list is an array of PSZ holding ulFQFCount names, followed by a null entry.
      PSZ* list = *fd.papszFQFilename;
      Names got;
      for (ULONG i = 0; i < fd.ulFQFCount; ++i) got.push_back(list[i]);
      EXPECT_EQ(got, c.paths);
      EXPECT_EQ(list[fd.ulFQFCount], nullptr);
      EXPECT_TRUE(WinFreeFileDlgList(fd.papszFQFilename));
    } else {
      EXPECT_EQ(fd.papszFQFilename, nullptr);
    }
  }
}

TEST_F(FileDialog, NamesThatDoNotFitAreLeftOutAndRefused) {
  // A directory whose full path leaves room for short names only.
  std::string deep_name = root_.string();
  while (deep_name.size() + 31 < CCHMAXPATH - 20) deep_name += "/" + std::string(30, 'd');
  deep_name += "/" + std::string(CCHMAXPATH - 20 - deep_name.size() - 1, 'e');
  fs::path deep = deep_name;
  ASSERT_EQ(deep_name.size(), size_t(CCHMAXPATH - 20));
  fs::create_directories(deep);
  std::ofstream(deep / "short") << "x";
  // Only 20 characters of room remain after deep. "/short" fits, but a 40-character name would
  // need 41.
  std::ofstream(deep / std::string(40, 'L')) << "x";
  // Both files exist on disk, so leaving the long name out of the list is the dialog's doing.
  ASSERT_EQ(fs_files(deep).size(), 2u);
  Names files;
  std::string entry_after;
  bool up_after_ok = false;
  FILEDLG fd = run(deep.string() + "/*", FDS_OPEN_DIALOG, [&](HWND dlg) {
    files = items(dlg, DID_FILES_LB);
    // OK on a name that does not fit is refused with one alarm and leaves the dialog up; Cancel
    // then ends it.
    type_entry(dlg, std::string(40, 'N'));  // the full path would not fit in szFullFile
    press(dlg, DID_OK);
    up_after_ok = WinIsWindowVisible(dlg);
    press(dlg, DID_CANCEL);
  });
  EXPECT_EQ(files, Names{"short"});
  EXPECT_TRUE(up_after_ok);
  EXPECT_EQ(fd.lReturn, LONG(DID_CANCEL));
  EXPECT_EQ(driver_.log("alarm").size(), 1u);
}

}  // namespace
}  // namespace pmtest
