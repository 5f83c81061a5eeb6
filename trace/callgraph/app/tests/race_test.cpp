// Commands given while the builder runs a request: the main thread reads the
// builder's state only between a reply and the next request, so expand and
// abridge arriving back to back leave the builder alone (the ThreadSanitizer
// build runs this case too) and the graph never loses its last level. The
// test reaches the program through the window system only until the program
// has ended, so the only threads that share its state are its own.
#include "vorndale_fixture.h"

namespace vorndaletest {
namespace {

// The top-level window titled `title` (or "title:n"), 0 when there is none.
HWND titled(const std::string& title) {
  HWND found = 0;
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  while (HWND h = WinGetNextWindow(e)) {
    const std::string text = pmtest::window_text(h);
    if (text == title || text.rfind(title + ":", 0) == 0) found = h;
  }
  WinEndEnumWindows(e);
  return found;
}

TEST_F(Program, LevelStepsGivenWhileARequestRunsLeaveTheBuilderAlone) {
  // main calls a, b and c; a calls x; x calls y: four levels.
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\DEEP.EXE", {{1, "main"}, {2, "a"}, {3, "b"}, {4, "c"}, {5, "x"}, {6, "y"}}}};
  t.depth[0] = 8;
  t.thread(1);
  t.call(1, 0);
  t.call(2, 1), t.call(5, 1), t.call(6, 1), t.ret(100), t.ret(300), t.ret(200);
  t.call(3, 1), t.ret(400);
  t.call(4, 1), t.ret(500);
  t.ret(10);
  ASSERT_TRUE(t.write((dir_ / "deep.trc").string()));
  driver_.on_message_box({1, "", -1}, {MBID_CANCEL, false, nullptr});
  start({"deep.trc"});
  HWND frame = 0;
  ASSERT_TRUE(idle_until([&] { return (frame = titled("Vorndale - deep.trc")) != 0; })) << failures();
  const HWND client = WinWindowFromID(frame, FID_CLIENT);
  ASSERT_NE(client, 0u);
  // Abridge four times and expand twice, as fast as keys repeat: each
  // command after the first arrives while a request may still run.
  for (USHORT id : {711, 711, 711, 711, 710, 710}) WinPostMsg(client, WM_COMMAND, MPFROMSHORT(id), nullptr);
  idle();
  WinPostMsg(client, WM_CLOSE, nullptr, nullptr);
  EXPECT_EQ(finish(), 0);
  // The program has ended: its state can be read here.
  EXPECT_GE(state().builder.level_limit, 1);
  EXPECT_LE(state().builder.level_limit, state().builder.max_level);
  EXPECT_EQ(state().builder.max_level, 4);
  EXPECT_EQ(failures(), "");
}

}  // namespace
}  // namespace vorndaletest
