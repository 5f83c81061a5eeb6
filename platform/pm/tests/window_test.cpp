// Classes, the window tree, window words, text, coordinates, visibility,
// enabling, focus and activation.
#include <cstring>
#include <thread>

#include "pm_test_util.h"

namespace pmtest {
namespace {

using Windows = PmTest;

// The parent is also made the owner, which is why QW_OWNER of a child equals its parent below;
// pass a style of 0 to create the window hidden.
HWND child(HWND parent, ULONG id, LONG x, LONG y, LONG cx, LONG cy, ULONG style = WS_VISIBLE) {
  return WinCreateWindow(parent, "Recorder", nullptr, style, x, y, cx, cy, parent, HWND_TOP, id, nullptr, nullptr);
}

// A window whose class asks for move notices gets WM_MOVE when an ancestor
// moves it on the screen; one without the style, and a plain resize, get none.
TEST_F(Windows, MovingAParentNotifiesDescendantsWithMoveNotify) {
  ASSERT_TRUE(WinRegisterClass(hab_, "MoveNotify", recorder_proc, CS_MOVENOTIFY, 0));
  HWND top = child(HWND_DESKTOP, 1, 10, 10, 200, 200);
  HWND middle = child(top, 2, 5, 5, 100, 100);
  HWND notified = WinCreateWindow(middle, "MoveNotify", nullptr, WS_VISIBLE, 1, 1, 20, 20, middle, HWND_TOP, 3,
                                  nullptr, nullptr);
  ASSERT_NE(notified, 0u);
  clear_received();
  // A move changes the screen position of every descendant, but only the window whose class has
  // CS_MOVENOTIFY hears of it; middle, a plain Recorder, gets no WM_MOVE.
  ASSERT_TRUE(WinSetWindowPos(top, 0, 40, 50, 0, 0, SWP_MOVE));
  EXPECT_EQ(messages_of(notified, WM_MOVE, WM_MOVE), std::vector<ULONG>{WM_MOVE});
  EXPECT_TRUE(messages_of(middle, WM_MOVE, WM_MOVE).empty());
  clear_received();
  // Origins are bottom-left, so a pure resize leaves the top window's origin at (40, 50) and its
  // children at the same screen spot, and no WM_MOVE is due.
  ASSERT_TRUE(WinSetWindowPos(top, 0, 0, 0, 300, 300, SWP_SIZE));
  EXPECT_TRUE(messages_of(notified, WM_MOVE, WM_MOVE).empty());
}

TEST_F(Windows, CreationSendsCreateThenSizeAndAFailingCreateGivesZero) {
  HWND w = child(HWND_DESKTOP, 1, 10, 20, 30, 40);
  ASSERT_NE(w, 0u);
  // The expected order for a visible window: create, size, adjust position, then show.
  std::vector<ULONG> want = {WM_CREATE, WM_SIZE, WM_ADJUSTWINDOWPOS, WM_SHOW};
  EXPECT_EQ(messages_of(w), want);
  // Setting g_create_result to 1 makes the next creation fail, as the zero handle and the set
  // error show. It must be reset before the following create.
  g_create_result = 1;
  EXPECT_EQ(child(HWND_DESKTOP, 2, 0, 0, 5, 5), 0u);
  EXPECT_NE(WinGetLastError(hab_), 0u);
  g_create_result = 0;
  EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "NoSuchClass", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr),
            0u);
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_INVALID_WINDOW_CLASS);
}

TEST_F(Windows, ClassesAreProcessWideExactAndReplaceable) {
  // The class is registered on a thread that then terminates, yet it stays visible to this thread,
  // so classes belong to the process.
  std::thread([] {
    HAB hab = WinInitialize(0);
    WinRegisterClass(hab, "FromAnotherThread", recorder_proc, CS_MOVENOTIFY, 12);
    WinTerminate(hab);
  }).join();
  CLASSINFO ci;
  ASSERT_TRUE(WinQueryClassInfo(hab_, "FromAnotherThread", &ci));
  EXPECT_EQ(ci.cbWindowData, 12u);
  EXPECT_EQ(ci.pfnWindowProc, recorder_proc);
  // The lookup compares names exactly, so a lower-case spelling finds nothing.
  EXPECT_FALSE(WinQueryClassInfo(hab_, "fromanotherthread", &ci));
  ASSERT_TRUE(WinQueryClassInfo(hab_, WC_FRAME, &ci));
  EXPECT_NE(ci.pfnWindowProc, nullptr);
  // Registering an existing name again replaces its info: the window data size goes from 12 to 20.
  ASSERT_TRUE(WinRegisterClass(hab_, "FromAnotherThread", recorder_proc, CS_SIZEREDRAW, 20));
  ASSERT_TRUE(WinQueryClassInfo(hab_, "FromAnotherThread", &ci));
  EXPECT_EQ(ci.cbWindowData, 20u);
  HWND w = WinCreateWindow(HWND_OBJECT, "FromAnotherThread", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  char name[32];
  // 17 is the length of "FromAnotherThread" without its terminator; the buffer of 32 holds it
  // whole.
  EXPECT_EQ(WinQueryClassName(w, sizeof name, name), 17);
  EXPECT_STREQ(name, "FromAnotherThread");
}

TEST_F(Windows, WordsAreBoundsCheckedAndQwlUserHoldsAPointer) {
  HWND w = object_window();
  int local = 0;
  EXPECT_TRUE(WinSetWindowPtr(w, QWL_USER, &local));
  EXPECT_EQ(WinQueryWindowPtr(w, QWL_USER), &local);
  // Offset 12 is the last four-byte slot that fits in the 16 bytes of words this window is
  // expected to have.
  EXPECT_TRUE(WinSetWindowULong(w, 12, 0xCAFEF00D));
  EXPECT_EQ(WinQueryWindowULong(w, 12), 0xCAFEF00Du);
  EXPECT_FALSE(WinSetWindowULong(w, 13, 1));  // 13 + 4 > 16 bytes
  EXPECT_EQ(ERRORIDERROR(WinGetLastError(hab_)), PMERR_PARAMETER_OUT_OF_RANGE);
  EXPECT_EQ(WinQueryWindowUShort(w, QWS_ID), 1);
  // With the same bits as mask and value, only MS_CONDITIONALCASCADE is set and the rest of the
  // style is kept.
  EXPECT_TRUE(WinSetWindowBits(w, QWL_STYLE, MS_CONDITIONALCASCADE, MS_CONDITIONALCASCADE));
  EXPECT_TRUE(WinQueryWindowULong(w, QWL_STYLE) & MS_CONDITIONALCASCADE);
  // A class without window words still has QWL_USER.
  HWND s = WinCreateWindow(HWND_OBJECT, WC_STATIC, "x", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  EXPECT_TRUE(WinSetWindowPtr(s, QWL_USER, &local));
  EXPECT_EQ(WinQueryWindowPtr(s, QWL_USER), &local);
}

TEST_F(Windows, TreeIdsZOrderAndEnumeration) {
  // b is created after a and so starts above it; the explicit z-order move at 500 is what puts a
  // first in the enumeration.
  HWND a = child(HWND_DESKTOP, 1, 0, 0, 100, 100);
  HWND b = child(HWND_DESKTOP, 2, 0, 0, 100, 100);
  HWND c1 = child(a, 11, 0, 0, 10, 10), c2 = child(a, 12, 0, 0, 10, 10);
  EXPECT_EQ(WinWindowFromID(a, 12), c2);
  EXPECT_EQ(WinWindowFromID(a, 99), 0u);
  EXPECT_EQ(WinQueryWindow(c1, QW_PARENT), a);
  EXPECT_EQ(WinQueryWindow(c1, QW_OWNER), a);
  EXPECT_EQ(WinQueryWindow(a, QW_TOP), c2);  // the newest child is on top
  EXPECT_EQ(WinQueryWindow(c2, QW_NEXT), c1);
  EXPECT_TRUE(WinIsChild(c1, a));
  EXPECT_FALSE(WinIsChild(a, c1));
  EXPECT_TRUE(WinSetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER));
  std::vector<HWND> order;
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  for (HWND h; (h = WinGetNextWindow(e));) order.push_back(h);
  WinEndEnumWindows(e);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], a);
  EXPECT_EQ(order[1], b);
  // Destroying a also destroys c1, and each of them gets exactly one WM_DESTROY.
  EXPECT_TRUE(WinDestroyWindow(a));
  EXPECT_FALSE(WinIsWindow(hab_, c1));
  std::vector<ULONG> destroy = messages_of(a, WM_DESTROY, WM_DESTROY);
  EXPECT_EQ(destroy.size(), 1u);
  EXPECT_EQ(messages_of(c1, WM_DESTROY, WM_DESTROY).size(), 1u);
}

TEST_F(Windows, TextGoesThroughTheWindowProcedure) {
  HWND w = object_window();
  EXPECT_TRUE(WinSetWindowText(w, "Hello, world"));
  EXPECT_EQ(WinQueryWindowTextLength(w), 12);
  char buf[6];
  // A buffer of 6 holds 5 characters and the terminator, so the copy is cut to "Hello" and the
  // count returned is 5.
  EXPECT_EQ(WinQueryWindowText(w, sizeof buf, buf), 5);
  EXPECT_STREQ(buf, "Hello");
  // One set and two queries, the length and the text, each arrive as a window-params message, so
  // the text is held by the window procedure.
  EXPECT_EQ(messages_of(w, WM_SETWINDOWPARAMS, WM_QUERYWINDOWPARAMS).size(), 3u);
}

TEST_F(Windows, CoordinatesStartBottomLeftAndMapBetweenWindows) {
  HWND a = child(HWND_DESKTOP, 1, 100, 200, 300, 400);
  HWND c = child(a, 2, 10, 20, 50, 60);
  SWP swp;
  ASSERT_TRUE(WinQueryWindowPos(c, &swp));
  EXPECT_EQ(swp.x, 10);
  EXPECT_EQ(swp.y, 20);
  RECTL r;
  WinQueryWindowRect(c, &r);
  EXPECT_EQ(r.xRight, 50);
  EXPECT_EQ(r.yTop, 60);
  POINTL pts[2] = {{0, 0}, {5, 6}};
  // c's origin (10, 20) inside a at (100, 200) maps to (110, 220), and (5, 6) maps to (115, 226).
  WinMapWindowPoints(c, HWND_DESKTOP, pts, 2);
  EXPECT_EQ(pts[0].x, 110);
  EXPECT_EQ(pts[0].y, 220);
  EXPECT_EQ(pts[1].y, 226);
  // (115, 225) lies inside c, which spans x 110 to 160 and y 220 to 280 on the screen.
  POINTL hit{115, 225};
  EXPECT_EQ(WinWindowFromPoint(HWND_DESKTOP, &hit, TRUE), c);
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 1024);
  // The test screen is 1024 by 768, and the full-screen height is 20 less than that.
  EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYFULLSCREEN), 768 - 20);
}

TEST_F(Windows, VisibilityNeedsEveryAncestorAndEnableIsTheWindowsOwnBit) {
  // a is created hidden, so c is not visible despite its own WS_VISIBLE until a is shown.
  HWND a = child(HWND_DESKTOP, 1, 0, 0, 10, 10, 0);
  HWND c = child(a, 2, 0, 0, 5, 5);
  EXPECT_FALSE(WinIsWindowVisible(c));
  WinShowWindow(a, TRUE);
  EXPECT_TRUE(WinIsWindowVisible(c));
  // Disabling a clears only a's bit; c still reports itself enabled, and a gets one WM_ENABLE.
  EXPECT_TRUE(WinEnableWindow(a, FALSE));
  EXPECT_FALSE(WinIsWindowEnabled(a));
  EXPECT_TRUE(WinIsWindowEnabled(c));
  EXPECT_EQ(messages_of(a, WM_ENABLE, WM_ENABLE).size(), 1u);
  WinEnableWindow(a, FALSE);  // no change, no message
  EXPECT_EQ(messages_of(a, WM_ENABLE, WM_ENABLE).size(), 1u);
}

TEST_F(Windows, FocusChangeSequenceAndActivation) {
  HWND a = child(HWND_DESKTOP, 1, 0, 0, 10, 10);
  HWND a1 = child(a, 11, 0, 0, 5, 5);
  HWND b = child(HWND_DESKTOP, 2, 0, 0, 10, 10);
  // Giving focus to a1 activates its top-level ancestor a.
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, a1));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a1);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
  clear_received();
  // The spy names windows by their index in this list, so a is w0, a1 is w1 and b is w2 in the
  // expected strings.
  driver_.spy({a, a1, b});
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, b));
  std::vector<std::string> want = {
      "w1 0x43", "w1 0x10", "w1 0xF", "w0 0xD",  // loser: FOCUSCHANGE, SETSELECTION, SETFOCUS; its top deactivates
      "w2 0x43", "w2 0xD",  "w2 0x10", "w2 0xF",  // gainer: FOCUSCHANGE, ACTIVATE, SETSELECTION, SETFOCUS
  };
  EXPECT_EQ(driver_.spied(), want);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
}

TEST_F(Windows, FramesSaveTheFocusTheyLoseAndRestoreItOnActivation) {
  ULONG fcf = FCF_TITLEBAR;
  HWND client1 = 0, client2 = 0;
  HWND f1 = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "one", 0, 0, 1, &client1);
  HWND f2 = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "two", 0, 0, 2, &client2);
  HWND inner = child(client1, 5, 0, 0, 5, 5);
  WinSetFocus(HWND_DESKTOP, inner);
  // Moving focus into the other frame makes f1 save the window that lost focus, inner, in its
  // focus-save word.
  WinSetFocus(HWND_DESKTOP, client2);
  EXPECT_EQ(WinQueryWindowULong(f1, QWL_HWNDFOCUSSAVE), inner);
  // Reactivating f1 hands the focus back to the saved window rather than to f1's client.
  WinSetWindowPos(f1, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE | SWP_ZORDER);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), inner);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f1);
  EXPECT_EQ(WinQueryWindowULong(f2, QWL_HWNDFOCUSSAVE), client2);
}

TEST_F(Windows, StateChangesFromAnotherThreadRunOnTheOwnerThread) {
  HWND w = child(HWND_DESKTOP, 1, 0, 0, 10, 10);
  std::atomic<bool> done{false};
  std::thread other([&] {
    HAB hab = WinInitialize(0);
    // This call and the next block the other thread until the owner thread's loop at 605 lets them
    // run there.
    WinSetWindowPos(w, 0, 5, 5, 20, 20, SWP_MOVE | SWP_SIZE);
    WinSetWindowText(w, "set elsewhere");
    WinTerminate(hab);
    done = true;
  });
  // The other thread blocks until this thread retrieves messages.
  while (!done) driver_.wait_idle();
  other.join();
  SWP swp;
  WinQueryWindowPos(w, &swp);
  EXPECT_EQ(swp.cx, 20);
  // Every recorded message for w, including those caused from the other thread, must have been
  // handled on the test's thread.
  std::lock_guard<std::mutex> g(g_received_lock);
  for (auto& r : g_received)
    if (r.hwnd == w) {
      EXPECT_EQ(r.thread, DosQueryCurrentThreadId());
    }
}

TEST_F(Windows, InvalidationGivesOneCoalescedPaintOnTheOwnerThread) {
  HWND w = child(HWND_DESKTOP, 1, 0, 0, 10, 10);
  driver_.wait_idle();
  clear_received();
  // The two invalidations come from a thread with no queue; they must merge into a single WM_PAINT
  // handled on the owner thread.
  std::thread([&] {
    WinInvalidateRect(w, nullptr, FALSE);
    WinInvalidateRect(w, nullptr, FALSE);
  }).join();
  driver_.wait_idle();
  EXPECT_EQ(messages_of(w, WM_PAINT, WM_PAINT).size(), 1u);
  // With updates off, the invalidation leaves the paint count at 1; turning updates back on
  // releases the pending paint, giving 2.
  WinEnableWindowUpdate(w, FALSE);
  WinInvalidateRect(w, nullptr, FALSE);
  driver_.wait_idle();
  EXPECT_EQ(messages_of(w, WM_PAINT, WM_PAINT).size(), 1u);
  WinEnableWindowUpdate(w, TRUE);
  driver_.wait_idle();
  EXPECT_EQ(messages_of(w, WM_PAINT, WM_PAINT).size(), 2u);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Windows, OneFocusOnTheDesktopAcrossThreads) {
  HWND mine = child(HWND_DESKTOP, 1, 0, 0, 10, 10);
  std::atomic<HWND> theirs{0};
  std::atomic<TID> their_tid{0};
  std::thread other([&] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    their_tid = DosQueryCurrentThreadId();
    // The window belongs to this thread, whose own message loop handles its messages until WM_QUIT
    // arrives.
    theirs = child(HWND_DESKTOP, 2, 20, 0, 10, 10);
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  });
  while (!theirs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  WinSetFocus(HWND_DESKTOP, mine);
  // The desktop has one focus: taking it for the other thread's window also makes that window the
  // active one.
  ASSERT_TRUE(WinSetFocus(HWND_DESKTOP, theirs));
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), theirs.load());
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), theirs.load());
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == theirs && r.msg == WM_SETFOCUS) {
        // WM_SETFOCUS for the other window must be handled on that window's own thread.
        EXPECT_EQ(r.thread, their_tid.load());
      }
  }
  // Keys now go to the other thread's window.
  driver_.chr('k');
  driver_.wait_idle();
  // Each typed character gives two WM_CHAR messages, as in the input test at the end.
  EXPECT_EQ(messages_of(theirs, WM_CHAR, WM_CHAR).size(), 2u);
  EXPECT_TRUE(messages_of(mine, WM_CHAR, WM_CHAR).empty());
  // WM_QUIT ends the other thread's GetMsg loop, so the join can return.
  WinPostMsg(theirs, WM_QUIT, nullptr, nullptr);
  other.join();
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Windows, HidingOrDestroyingTheActiveFrameActivatesTheNext) {
  ULONG fcf = FCF_TITLEBAR;
  HWND ca = 0, cb = 0;
  HWND b = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "B", 0, 0, 2, &cb);
  // A is created last, so it is active and its client has focus.
  HWND a = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "A", 0, 0, 1, &ca);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), a);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), ca);
  // Hiding the active frame moves activation to b and focus to b's client.
  WinShowWindow(a, FALSE);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), b);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), cb);
  WinDestroyWindow(b);
  // Nothing is left to activate once b is destroyed.
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), 0u);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), 0u);
  // Gained at creation, lost to A, gained when A hid, lost before destruction.
  EXPECT_EQ(messages_of(cb, WM_SETFOCUS, WM_SETFOCUS).size(), 4u);
}

// A box owned by the desktop, shown by a thread that owns no window: when it
// closes, the window that was active before it is active again although it
// belongs to another thread, and the keyboard reaches that window.
TEST_F(Windows, ADesktopBoxGivesActivationBackToTheWindowOfAnotherThread) {
  std::atomic<HWND> frame{0}, client{0};
  std::thread other([&] {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    ULONG fcf = FCF_TITLEBAR;
    HWND c = 0;
    // The frame is owned by this other thread, and its loop keeps it serving messages.
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Other", 0, 0, 1, &c);
    client = c;
    frame = f;
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    WinDestroyWindow(f);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  });
  while (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  driver_.wait_idle();
  ASSERT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame.load());
  HWND active_while_up = 0;
  // The driver answers the box whose text is "Not loaded" with MBID_OK and runs the callback while
  // the box is still up.
  driver_.on_message_box({-1, "Not loaded", -1},
                         {MBID_OK, false, [&](HWND) { active_while_up = WinQueryActiveWindow(HWND_DESKTOP); }});
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Not loaded", "", 0, MB_OK), ULONG(MBID_OK));
  // While the box is up the frame is not active; once it closes, activation and focus go back to
  // it.
  EXPECT_NE(active_while_up, frame.load());
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame.load());
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client.load());
  driver_.chr('k');
  driver_.wait_idle();
  EXPECT_EQ(messages_of(client, WM_CHAR, WM_CHAR).size(), 2u);
  // A box whose earlier active window is gone leaves nothing active.
  WinPostMsg(client, WM_QUIT, nullptr, nullptr);
  other.join();
  driver_.on_message_box({-1, "Gone", -1}, {MBID_OK, false, nullptr});
  EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Gone", "", 0, MB_OK), ULONG(MBID_OK));
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), 0u);
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), 0u);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Windows, PresentationParametersInheritFromOwnersAndIndexesConvert) {
  HWND owner = child(HWND_DESKTOP, 1, 0, 0, 10, 10);
  HWND button = child(owner, 2, 0, 0, 5, 5);
  HWND list = child(owner, 3, 0, 0, 5, 5);
  // The index is set only on the owner; button and list inherit through it.
  LONG index = CLR_DARKCYAN;
  ASSERT_TRUE(WinSetPresParam(owner, PP_BACKGROUNDCOLORINDEX, sizeof index, &index));
  ULONG id = 0, rgb = 0;
  // Asked for RGB or an index: the index is found on the owner and converted.
  EXPECT_EQ(WinQueryPresParam(button, PP_BACKGROUNDCOLOR, PP_BACKGROUNDCOLORINDEX, &id, sizeof rgb, &rgb,
                              QPF_ID2COLORINDEX),
            4u);
  EXPECT_EQ(id, ULONG(PP_BACKGROUNDCOLORINDEX));
  EXPECT_EQ(rgb, 0x008080u);
  // With QPF_NOINHERIT the button has nothing of its own, so 0 bytes come back.
  EXPECT_EQ(WinQueryPresParam(button, PP_BACKGROUNDCOLOR, 0, &id, sizeof rgb, &rgb, QPF_NOINHERIT), 0u);
  // Copied from a button to a list box.
  ULONG blue = 0x0000FF;
  WinSetPresParam(button, PP_BACKGROUNDCOLOR, sizeof blue, &blue);
  WinQueryPresParam(button, PP_BACKGROUNDCOLOR, 0, &id, sizeof rgb, &rgb, QPF_NOINHERIT);
  // The RGB read back from the button is set on the list, which gets one WM_PRESPARAMCHANGED for
  // it.
  WinSetPresParam(list, PP_BACKGROUNDCOLOR, sizeof rgb, &rgb);
  ULONG got = 0;
  EXPECT_EQ(WinQueryPresParam(list, PP_BACKGROUNDCOLOR, 0, nullptr, sizeof got, &got, QPF_NOINHERIT), 4u);
  EXPECT_EQ(got, 0x0000FFu);
  EXPECT_EQ(messages_of(list, WM_PRESPARAMCHANGED, WM_PRESPARAMCHANGED).size(), 1u);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Windows, InputArrivesInOrderInWindowCoordinates) {
  HWND a = child(HWND_DESKTOP, 1, 100, 100, 200, 200);
  // c's screen origin is (150, 150), so a drag from (160, 170) to (190, 180) is (10, 20) to (40,
  // 30) in c.
  HWND c = child(a, 2, 50, 50, 100, 100);
  driver_.wait_idle();
  clear_received();
  driver_.advance_clock(10);
  driver_.drag(160, 170, 190, 180);  // starts in c at (10, 20)
  // Focus goes to c so the typed keys reach the same window as the drag.
  WinSetFocus(HWND_DESKTOP, c);
  driver_.type("ok");
  driver_.wait_idle();
  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    // Mouse messages report their position in mp1 and WM_CHAR its character in mp2, so each entry
    // keeps the two halves of the matching parameter.
    for (auto& r : g_received)
      if (r.hwnd == c && (r.msg == WM_CHAR || (r.msg >= WM_MOUSEFIRST && r.msg <= WM_MOUSELAST)))
        got.push_back(std::to_string(r.msg) + ":" + std::to_string(SHORT1FROMMP(r.msg == WM_CHAR ? r.mp2 : r.mp1)) +
                      "," + std::to_string(SHORT2FROMMP(r.msg == WM_CHAR ? r.mp2 : r.mp1)));
  }
  // Each typed character gives two WM_CHAR entries, with 111 and 107 being the codes of 'o' and
  // 'k'.
  std::vector<std::string> want = {"113:10,20", "112:40,30", "114:40,30",  // down, move, up
                                   "122:111,0", "122:111,0", "122:107,0", "122:107,0"};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace pmtest
