// The List window's Save As with its write failing in each way the disk can
// fail it: a full disk at the first write or part way through it, a write
// that takes fewer bytes than it was given (none, some, all but one), over a
// file that exists and onto a new name; and a fault at a later write, which
// the list's one buffer never reaches. Each failure tells the user once,
// keeps the old file whole (a new name is left without a file), and offers
// the Save As again; the repeated one is cancelled.
#include <filesystem>
#include <fstream>

#include "app/list_window.h"
#include "ktvl_fixture.h"
#include "os2/seam.h"

namespace ktvltest {
namespace {

TEST_F(Program, ListSaveAsWithEachWriteFailure) {
  driver_.on_dialog(5084, [](HWND dlg) {
    bool ok = pick(dlg, 5086, "All Names");
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
    ok = ok && pick(dlg, 5086, "class");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
  });
  start({"demo.tvl"});
  ASSERT_TRUE(started_up()) << failures();
  ASSERT_TRUE(idle_until(start_up_windows_listed)) << failures();
  browser::RegistrySlot slot = windows(browser::kListWindow)[0];
  auto* w = dynamic_cast<browser::ListWindow*>(slot.window);
  ASSERT_NE(w, nullptr);
  browser::post_main(browser::UM_SHOW_WINDOW, MPFROMLONG(slot.tid));
  ASSERT_TRUE(idle_until([w] { return w->query_scope.load() != 0 && !w->busy(); })) << failures();
  std::string rows;
  for (const std::string& r : list_items(WinWindowFromID(w->client_hwnd, 4965))) rows += r + "\r\n";
  ASSERT_GT(rows.size(), 10u);
  const ULONG whole = static_cast<ULONG>(rows.size());

  struct Case {
    const char* name;
    void (*inject)(ULONG whole);
    bool fails;
  };
  const Case cases[] = {
      {"disk full at the first write", [](ULONG) { SeamDiskFullOnWrite(1); }, true},
      {"disk full after 0 bytes", [](ULONG) { SeamDiskFullAfterBytes(0); }, true},
      {"disk full after 10 bytes", [](ULONG) { SeamDiskFullAfterBytes(10); }, true},
      {"disk full one byte short", [](ULONG n) { SeamDiskFullAfterBytes(n - 1); }, true},
      {"first write takes nothing", [](ULONG) { SeamShortWrite(1, 0); }, true},
      {"first write takes 7 bytes", [](ULONG) { SeamShortWrite(1, 7); }, true},
      {"first write one byte short", [](ULONG n) { SeamShortWrite(1, n - 1); }, true},
      {"disk full at the second write", [](ULONG) { SeamDiskFullOnWrite(2); }, false},
      {"second write takes nothing", [](ULONG) { SeamShortWrite(2, 0); }, false},
  };
  int failed_boxes = 0, dialogs = 0;
  driver_.on_message_box({-1, "An error occurred while writing", -1}, {MBID_OK, false, [&](HWND) {
                            ++failed_boxes;
                            SeamReset();
                          }});
  driver_.on_message_box({-1, "already exists", -1}, {MBID_YES, false, nullptr});
  const fs::path old_file = dir_ / "old.txt";
  for (const Case& c : cases) {
    for (bool exists : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (exists ? ", over a file" : ", a new name"));
      const fs::path target = exists ? old_file : dir_ / "new.txt";
      fs::remove(target);
      if (exists) std::ofstream(target, std::ios::binary) << "old\r\n";
      failed_boxes = dialogs = 0;
      // The first file dialog names the file; a second one (offered again
      // after a failure) is cancelled.
      driver_.on_file_dialog_person({5134, -1}, [&dialogs, target](HWND dlg) {
        ++dialogs;
        WinSetDlgItemText(dlg, DID_FILENAME_ED, target.string().c_str());
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), nullptr);
      });
      driver_.on_file_dialog_person({5134, -1}, [&dialogs](HWND dlg) {
        ++dialogs;
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), nullptr);
      });
      c.inject(whole);
      ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4984, 4985}));
      idle();
      ASSERT_TRUE(idle_until([&] { return dialogs == (c.fails ? 2 : 1); })) << failures();
      SeamReset();
      EXPECT_EQ(failed_boxes, c.fails ? 1 : 0);
      if (!c.fails) {
        EXPECT_EQ(read_text(target), rows);
        // The Cancel answer was not used: a Save As of the user's takes it.
        ASSERT_TRUE(driver_.menu(w->frame_hwnd, {4984, 4985}));
        idle();
        ASSERT_TRUE(idle_until([&] { return dialogs == 2; })) << failures();
      } else if (exists) {
        EXPECT_EQ(read_text(target), "old\r\n");
      } else {
        EXPECT_FALSE(fs::exists(target));
      }
    }
  }
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("$$$"), std::string::npos) << e.path();
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace ktvltest
