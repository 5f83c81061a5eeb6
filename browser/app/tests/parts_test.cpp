// Pieces of the program checked on their own: the Query Levels number, the
// rows Save As writes, the system level, dialog placement, and requests that
// arrive while a message box is up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/list_window.h"
#include "os2/pmwin.h"
#include "os2/seam.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;

// Dialog placement against an owner on a 1024 x 768 screen: the three rules,
// integer division truncating toward zero, then x and y raised to 0 and
// lowered to the screen less the dialog less 10 (in that order, so a dialog
// wider than the screen ends left of it).
TEST(DialogPlacement, RulesAndScreenEdges) {
  using browser::Placement;
  struct Case {
    const char* name;
    LONG ox, oy, ocx, ocy, dcx, dcy;
    Placement how;
    LONG x, y;
  } cases[] = {
      {"centre", 100, 200, 600, 400, 200, 100, Placement::centre, 300, 350},
      {"mid", 100, 200, 600, 400, 200, 100, Placement::mid, 400, 350},
      {"quarter", 100, 200, 600, 400, 200, 100, Placement::quarter, 250, 150},
      {"odd sizes truncate", 100, 200, 601, 401, 200, 100, Placement::centre, 300, 350},
      {"negative halves truncate toward zero", 500, 300, 100, 51, 301, 100, Placement::centre, 400, 276},
      {"off the left and bottom", -300, -100, 200, 100, 300, 150, Placement::centre, 0, 0},
      {"quarter below the screen", 100, 20, 600, 400, 200, 100, Placement::quarter, 250, 0},
      {"off the right and top", 900, 700, 400, 300, 200, 100, Placement::mid, 814, 658},
      {"wider and taller than the screen", 0, 0, 1024, 768, 1100, 800, Placement::centre, -86, -42},
  };
  for (const Case& c : cases) {
    SWP owner = {}, dialog = {};
    owner.x = c.ox;
    owner.y = c.oy;
    owner.cx = c.ocx;
    owner.cy = c.ocy;
    dialog.cx = c.dcx;
    dialog.cy = c.dcy;
    POINTL p = browser::dialog_position(owner, dialog, 1024, 768, c.how);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
  }
}

TEST(QueryLevels, DigitsUpToTenThousandOnly) {
  struct Case {
    const char* text;
    bool ok;
    int levels;
  } cases[] = {
      {"0", true, 0},       {"1", true, 1},      {"10000", true, 10000}, {" 42 ", true, 42},
      {"10001", false, 0},  {"99999999999", false, 0}, {"4294967297", false, 0},
      {"18446744073709551617", false, 0},  // wraps to 1 in 64 bits
      {"", false, 0},       {"-1", false, 0},    {"1e3", false, 0},      {"12a", false, 0},
  };
  for (const Case& c : cases) {
    int levels = -7;
    EXPECT_EQ(browser::parse_levels(c.text, levels), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(levels, c.levels) << c.text;
    }
  }
}

TEST(SystemLevel, MajorAndMinorComparedAsAPair) {
  struct Case {
    ULONG major, minor;
    int level;
  } cases[] = {{20, 0, 1}, {20, 9, 1}, {20, 10, 2}, {20, 45, 2}, {21, 0, 2}, {30, 5, 2}, {19, 99, 1}, {2, 11, 1}};
  for (const Case& c : cases) EXPECT_EQ(browser::system_level_of(c.major, c.minor), c.level) << c.major << "." << c.minor;
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("ktvlrows." + std::to_string(::getpid()));
    fs::remove(path_);
  }
  void TearDown() override { fs::remove(path_); }

  // Writes through the program's writer; the file's bytes.
  std::string write(const std::vector<std::string>& rows, std::size_t block, bool& ok) {
    HFILE f = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen(path_.c_str(), &f, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
              NO_ERROR);
    ok = browser::write_rows(f, rows, block);
    DosClose(f);
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path path_;
};

TEST_F(Rows, EveryRowOnceInOrderWithCrLfWhateverItsLength) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("row" + std::to_string(i) + std::string(i % 300, 'x'));
  std::vector<std::string> with_long = {"a", std::string(600, 'L'), "b", std::string(30720, 'M'), "c"};
  struct Case {
    const char* what;
    std::vector<std::string> rows;
  } cases[] = {{"none", {}}, {"3000 rows", many}, {"long rows", with_long}, {"one empty row", {""}}};
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& r : c.rows) expected += r + "\r\n";
    bool ok = false;
    EXPECT_EQ(write(c.rows, 30720, ok), expected) << c.what;
    EXPECT_TRUE(ok) << c.what;
  }
}

TEST_F(Rows, AFullDiskIsReported) {
  std::vector<std::string> rows(2000, std::string(100, 'r'));
  SeamDiskFullAfterBytes(50000);
  bool ok = true;
  std::string bytes = write(rows, 30720, ok);
  SeamReset();
  EXPECT_FALSE(ok);
  EXPECT_LE(bytes.size(), 50000u);
}

// Requests posted to a RequestWindow while one of its handlers shows a
// message box run after that handler, in the order they were posted; posted
// to the bare queue they would be lost in the box's loop.
TEST(RequestWindow, RequestsArrivingDuringABoxWaitTheirTurn) {
  pmtest::Driver driver;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  std::vector<std::string> order;
  browser::RequestWindow requests;
  HWND target = 0;
  ASSERT_TRUE(requests.create([&](ULONG msg, MPARAM, MPARAM) {
    order.push_back("start " + std::to_string(msg - WM_USER));
    if (msg == WM_USER + 1) WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "box", "t", 0, MB_OK);
    order.push_back("end " + std::to_string(msg - WM_USER));
  }));
  target = requests.hwnd();
  driver.on_message_box({-1, "box", -1}, {MBID_OK, false, [&](HWND) {
                                            WinPostMsg(target, WM_USER + 2, nullptr, nullptr);
                                            WinPostMsg(target, WM_USER + 3, nullptr, nullptr);
                                          }});
  WinPostMsg(target, WM_USER + 1, nullptr, nullptr);
  QMSG q;
  while (order.size() < 6 && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  EXPECT_EQ(order, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3"}));
  EXPECT_TRUE(driver.failures().empty());
  requests.destroy();
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace
