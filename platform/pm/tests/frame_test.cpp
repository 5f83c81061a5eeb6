// Frames: creation order, what the frame passes to its client, positioning
// with a subclass watching, the system menu, menus, accelerators and the
// switch list.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>

#include "../core/pm_internal.h"
#include "pm_test_util.h"
#include "test_resources.h"

extern char** environ;

namespace pmtest {
namespace {

class Frames : public PmTest {
 protected:
  void SetUp() override {
    PmTest::SetUp();
    // The resource provider is installed before any frame is made, because make_frame loads the
    // kMain resources through it; TearDown clears it before the base teardown runs.
    PmSetResourceProvider(&kResources);
  }
  void TearDown() override {
    PmSetResourceProvider(nullptr);
    PmTest::TearDown();
  }
  // fcf is taken by value, so WinCreateStdWindow writes through a local copy and the caller's
  // flags stay unchanged. The default style shows the frame; passing 0 creates it hidden.
  HWND make_frame(ULONG fcf, HWND* client, ULONG style = WS_VISIBLE) {
    return WinCreateStdWindow(HWND_DESKTOP, style, &fcf, "Recorder", "Title", 0, 0, kMain, client);
  }
  // Retrieves everything queued, as WinGetMsg would, without dispatching.
  std::vector<QMSG> retrieve() {
    std::vector<QMSG> out;
    QMSG q;
    // PM_REMOVE takes each message off the queue, and nothing is dispatched, so accelerator
    // translation can be seen in what the peek returns.
    while (WinPeekMsg(hab_, &q, 0, 0, 0, PM_REMOVE)) {
      // A WM_PAINT keeps coming back while its window's update region is invalid. Validating the
      // whole window stops it, so the loop can end; without this the loop would never drain.
      if (q.msg == WM_PAINT) {
        WinValidateRect(q.hwnd, nullptr, TRUE);
        continue;
      }
      out.push_back(q);
    }
    return out;
  }
};

// These flags are set by checking_client during the client's WM_CREATE and read back by the test.
// g_destroy_frame is the switch that makes that creation fail.
std::atomic<bool> g_controls_existed{false}, g_frame_was_visible{false}, g_destroy_frame{false};

MRESULT EXPENTRY checking_client(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CREATE) {
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    // This records whether the title bar and menu already exist when the client is created, to
    // show that the frame's controls are built first.
    g_controls_existed = WinWindowFromID(frame, FID_TITLEBAR) && WinWindowFromID(frame, FID_MENU);
    g_frame_was_visible = WinIsWindowVisible(frame);
    // Destroying the frame and returning TRUE from WM_CREATE makes WinCreateStdWindow fail and
    // return 0, which is what the second creation below expects.
    if (g_destroy_frame) {
      WinDestroyWindow(frame);
      return MRFROMSHORT(TRUE);
    }
    return nullptr;
  }
  // Every other message goes to recorder_proc, so this client is still logged like the others.
  return recorder_proc(hwnd, msg, mp1, mp2);
}

TEST_F(Frames, CreationOrderAndFailureOfTheClientsCreate) {
  WinRegisterClass(hab_, "Checking", checking_client, 0, 0);
  ULONG fcf = 0x8100CCEF;  // the browser's window flags
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Checking", "T", 0, 0, kMain, &client);
  ASSERT_NE(frame, 0u);
  EXPECT_EQ(WinGetLastError(hab_), 0u);
  EXPECT_TRUE(g_controls_existed);
  // The client's WM_CREATE sees the frame still hidden even though WS_VISIBLE was asked for, so
  // showing must come after the client exists.
  EXPECT_FALSE(g_frame_was_visible);
  for (USHORT id : {FID_SYSMENU, FID_TITLEBAR, FID_MINMAX, FID_MENU, FID_VERTSCROLL, FID_HORZSCROLL, FID_CLIENT})
    EXPECT_NE(WinWindowFromID(frame, id), 0u) << id;
  // Shell position: half the screen, even before anyone looks.
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.cx, 512);
  EXPECT_EQ(swp.cy, 384);
  EXPECT_TRUE(WinIsWindowVisible(client));
  RECTL rc;
  WinQueryWindowRect(client, &rc);
  // 4 sizing border, 20 title, 20 menu, 16 scroll bars.
  EXPECT_EQ(rc.xRight, 512 - 8 - 16);
  // Height loses both borders, the title, the menu and the horizontal scroll bar: 384 - 8 - 20 -
  // 20 - 16 = 320.
  EXPECT_EQ(rc.yTop, 384 - 8 - 20 - 20 - 16);
  // The flag is global, so it is cleared right after the failing call; otherwise every later
  // Checking window would destroy itself.
  g_destroy_frame = true;
  EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Checking", "T", 0, 0, kMain, &client), 0u);
  g_destroy_frame = false;
}

std::vector<std::string> g_frame_events;
PFNWP g_frame_proc;

// The subclass turns the frame's position messages into words in g_frame_events, then always
// forwards to the original procedure.
MRESULT EXPENTRY frame_subclass(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_ADJUSTWINDOWPOS) {
    // For WM_ADJUSTWINDOWPOS, mp1 points to the SWP being applied. Hide is tested first, so a
    // request carrying both flags counts as hidden.
    ULONG fl = static_cast<PSWP>(mp1)->fl;
    if (fl & SWP_HIDE)
      g_frame_events.push_back("hidden");
    else if (fl & (SWP_SHOW | SWP_RESTORE))
      g_frame_events.push_back("shown");
  }
  if (msg == WM_MINMAXFRAME && (static_cast<PSWP>(mp1)->fl & SWP_MAXIMIZE)) g_frame_events.push_back("maximized");
  // g_frame_proc holds what WinSubclassWindow returned. It must be assigned before any message
  // reaches this procedure.
  return g_frame_proc(hwnd, msg, mp1, mp2);
}

TEST_F(Frames, AdjustComesBeforeMinMaxAndRestoreKeepsTheNormalRectangle) {
  HWND client;
  // The frame is created with style 0, so it starts hidden and the first SWP_SHOW is a real
  // change.
  HWND frame = make_frame(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_HIDEBUTTON, &client, 0);
  // This sets the normal rectangle (30, 40, 200 x 100) before any maximize, so restore can be
  // checked against it.
  WinSetWindowPos(frame, 0, 30, 40, 200, 100, SWP_MOVE | SWP_SIZE);
  g_frame_events.clear();
  // Events are cleared before subclassing, and again for each step, so each step's list holds only
  // what that one call produced.
  g_frame_proc = WinSubclassWindow(frame, frame_subclass);
  struct Step {
    ULONG fl;
    std::vector<std::string> events;
  } steps[] = {
      {SWP_SHOW, {"shown"}},
      {SWP_HIDE, {"hidden"}},
      {SWP_MAXIMIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER, {"shown", "maximized"}},
      {SWP_RESTORE | SWP_ACTIVATE | SWP_ZORDER, {"shown"}},
  };
  for (const Step& s : steps) {
    g_frame_events.clear();
    // The zero position and size are ignored because no step asks for SWP_MOVE or SWP_SIZE.
    EXPECT_TRUE(WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, s.fl));
    EXPECT_EQ(g_frame_events, s.events) << std::hex << s.fl;
  }
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  // After maximize and restore, the normal x and width are back and neither min nor max is
  // flagged.
  EXPECT_EQ(swp.x, 30);
  EXPECT_EQ(swp.cx, 200);
  EXPECT_EQ(swp.fl & (SWP_MAXIMIZE | SWP_MINIMIZE), 0u);
  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
  WinQueryWindowPos(frame, &swp);
  EXPECT_TRUE(swp.fl & SWP_MAXIMIZE);
  // The maximized frame is the 1024-wide screen plus the 4-pixel sizing border on each side, so
  // the borders fall off the screen.
  EXPECT_EQ(swp.cx, 1024 + 8);
  // The Hide button's command hides the frame through WinSetWindowPos.
  g_frame_events.clear();
  WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_HIDE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
  EXPECT_EQ(g_frame_events, std::vector<std::string>{"hidden"});
  EXPECT_FALSE(WinIsWindowVisible(frame));
}

TEST_F(Frames, TheFramePassesOnItsClientsMessagesButNoUserMessages) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_SYSMENU, &client);
  // The wait and the clear drop creation traffic, so only the messages posted below are judged.
  driver_.wait_idle();
  clear_received();
  WinPostMsg(frame, WM_COMMAND, MPFROMSHORT(7), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  // The number is below WM_USER + 2000, so it falls inside the range read back below and would be
  // seen if the frame passed it on.
  WinPostMsg(frame, WM_USER + 1536, nullptr, nullptr);  // 5632: the frame drops it
  WinPostMsg(frame, WM_CONTROL, MPFROM2SHORT(FID_VERTSCROLL, 1), nullptr);
  WinSendMsg(frame, WM_HELP, MPFROMSHORT(1), nullptr);
  driver_.wait_idle();
  // WM_HELP comes first because it is sent, and so handled at once. The posted WM_COMMAND and
  // WM_CONTROL wait in the queue until the idle wait.
  std::vector<ULONG> want = {WM_HELP, WM_COMMAND, WM_CONTROL};
  EXPECT_EQ(messages_of(client, WM_COMMAND, WM_USER + 2000), want);
  // Closing through the system menu sends WM_CLOSE to the client.
  EXPECT_TRUE(driver_.sysmenu(frame, SC_CLOSE));
  EXPECT_EQ(messages_of(client, WM_CLOSE, WM_CLOSE).size(), 1u);
}

TEST_F(Frames, SystemMenuHasItsItemsInOrderAndDisablesWhatDoesNotApply) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON, &client);
  HWND sys = WinWindowFromID(frame, FID_SYSMENU);
  // The system menu control has one top-level item, SC_SYSMENU, and its submenu holds the real
  // entries.
  ASSERT_EQ(SHORT1FROMMR(WinSendMsg(sys, MM_QUERYITEMCOUNT, nullptr, nullptr)), 1);
  MENUITEM top;
  ASSERT_TRUE(WinSendMsg(sys, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &top));
  HWND sub = top.hwndSubMenu;
  // This is the expected submenu in position order. With only a min button and no sizing border,
  // restore, size, maximize and hide start disabled. Separators carry id 0 and their enablement is
  // not checked.
  struct Row {
    USHORT id;
    bool separator;
    bool disabled;
  } rows[] = {{SC_RESTORE, false, true},  {SC_MOVE, false, false},     {SC_SIZE, false, true},
              {SC_MINIMIZE, false, false}, {SC_MAXIMIZE, false, true},  {SC_HIDE, false, true},
              {0, true, false},            {SC_CLOSE, false, false},    {0, true, false},
              {SC_TASKMANAGER, false, false}};
  ASSERT_EQ(SHORT1FROMMR(WinSendMsg(sub, MM_QUERYITEMCOUNT, nullptr, nullptr)), 10);
  // Position 10 is one past the last item, so the query returns MIT_ERROR. The cast to SHORT is
  // needed because MIT_ERROR is negative.
  EXPECT_EQ(SHORT(SHORT1FROMMR(WinSendMsg(sub, MM_ITEMIDFROMPOSITION, MPFROMSHORT(10), nullptr))), MIT_ERROR);
  for (SHORT i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    USHORT id = SHORT1FROMMR(WinSendMsg(sub, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr));
    EXPECT_EQ(id, rows[i].id);
    MENUITEM mi;
    ASSERT_TRUE(WinSendMsg(sub, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), &mi));
    EXPECT_EQ(bool(mi.afStyle & MIS_SEPARATOR), rows[i].separator);
    if (!rows[i].separator) {
      EXPECT_EQ(bool(mi.afAttribute & MIA_DISABLED), rows[i].disabled);
    }
  }
  // Disabling Close works through the attribute, and the command is refused.
  WinSendMsg(sys, MM_SETITEMATTR, MPFROM2SHORT(SC_CLOSE, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
  EXPECT_FALSE(driver_.sysmenu(frame, SC_CLOSE));
  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_MINIMIZE);
  // WM_INITMENU makes the frame recompute the items for its now-minimized state: restore becomes
  // enabled and minimize disabled.
  WinSendMsg(frame, WM_INITMENU, MPFROMSHORT(SC_SYSMENU), MPFROMHWND(sub));
  EXPECT_FALSE(SHORT1FROMMR(WinSendMsg(sub, MM_QUERYITEMATTR, MPFROM2SHORT(SC_RESTORE, FALSE),
                                       MPFROMSHORT(MIA_DISABLED))));
  EXPECT_TRUE(SHORT1FROMMR(WinSendMsg(sub, MM_QUERYITEMATTR, MPFROM2SHORT(SC_MINIMIZE, FALSE),
                                      MPFROMSHORT(MIA_DISABLED))));
}

TEST_F(Frames, MenusInitRefuseDisabledItemsAndRunACascadesDefault) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_MENU, &client);
  driver_.wait_idle();
  clear_received();
  // The driver walks the given path of ids. Only View and the cascade's default end in a command;
  // the disabled kCmdLocked gives nothing.
  EXPECT_TRUE(driver_.menu(frame, {kViewMenu, kCmdQualify}));
  EXPECT_FALSE(driver_.menu(frame, {kCmdLocked}));
  EXPECT_TRUE(driver_.menu(frame, {kViewMenu, kSortMenu}));  // conditional cascade: its default item
  std::vector<ULONG> cmds;
  {
    std::lock_guard<std::mutex> g(g_received_lock);
    for (auto& r : g_received)
      if (r.hwnd == client && (r.msg == WM_COMMAND || r.msg == WM_INITMENU)) {
        // 0x10000 is or-ed into WM_INITMENU entries so they cannot be mistaken for a command id in
        // the same list.
        cmds.push_back(r.msg == WM_INITMENU ? 0x10000 | SHORT1FROMMP(r.mp1) : SHORT1FROMMP(r.mp1));
        if (r.msg == WM_COMMAND) {
          EXPECT_EQ(SHORT1FROMMP(r.mp2), CMDSRC_MENU);
        }
      }
  }
  // Each View selection is preceded by its WM_INITMENU. Choosing the sort cascade itself runs its
  // default item, kCmdAscending.
  std::vector<ULONG> want = {0x10000 | kViewMenu, kCmdQualify, 0x10000 | kViewMenu, kCmdAscending};
  EXPECT_EQ(cmds, want);
  HWND menu = WinWindowFromID(frame, FID_MENU);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(kCmdAscending, TRUE),
                                    MPFROMSHORT(MIA_CHECKED))),
            MIA_CHECKED);
  // Insert at the end returns the index; delete by id searches submenus.
  MENUITEM mi{MIT_END, MIS_TEXT, 0, 6000, 0, 0};
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu, MM_INSERTITEM, &mi, (MPARAM) "~New")), 3);
  // TRUE makes the delete search submenus, which is where kCmdDescending lives; the query
  // afterwards confirms it is gone.
  WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(kCmdDescending, TRUE), nullptr);
  EXPECT_FALSE(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(kCmdDescending, TRUE), &mi));
}

TEST_F(Frames, AcceleratorsAreTranslatedInsideWinGetMsg) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_MENU | FCF_ACCELTABLE, &client);
  driver_.wait_idle();
  // Focus goes to the client so the driver's keystrokes land in this thread's queue, where
  // accelerators are translated.
  WinSetFocus(HWND_DESKTOP, client);
  driver_.wait_idle();
  // msg 0 means nothing but key-ups may arrive; cmd 0 skips the check on mp1's id.
  struct Case {
    const char* what;
    std::function<void()> press;
    ULONG msg;
    USHORT cmd;
  } cases[] = {
      {"Ctrl+b", [&] { driver_.chr('b', KC_CTRL); }, WM_COMMAND, kCmdFind},
      {"Ctrl+B", [&] { driver_.chr('B', KC_CTRL | KC_SHIFT); }, WM_COMMAND, kCmdFind},
      {"Alt+I", [&] { driver_.chr('I', KC_ALT | KC_SHIFT); }, WM_COMMAND, kCmdQualify},
      {"F3 on a disabled item", [&] { driver_.key(VK_F3); }, 0, 0},
      {"F8 without a menu item", [&] { driver_.key(VK_F8); }, WM_COMMAND, kCmdNoItem},
      {"F1", [&] { driver_.key(VK_F1); }, WM_HELP, 0},
      {"Alt+F4", [&] { driver_.key(VK_F4, KC_ALT); }, WM_SYSCOMMAND, SC_CLOSE},
      {"Alt+V naming a menu bar item", [&] { driver_.chr('v', KC_ALT); }, WM_SYSCOMMAND, SC_APPMENU},
      {"Alt+Z naming none", [&] { driver_.chr('z', KC_ALT); }, WM_CHAR, 0},
      {"Ctrl+Alt+V", [&] { driver_.chr('v', KC_CTRL | KC_ALT); }, WM_CHAR, 0},
      {"plain b", [&] { driver_.chr('b'); }, WM_CHAR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.press();
    std::vector<QMSG> got = retrieve();
    std::vector<QMSG> downs;
    for (const QMSG& q : got)
      if (q.msg != WM_CHAR || !(SHORT1FROMMP(q.mp1) & KC_KEYUP)) downs.push_back(q);
    if (c.msg == 0) {
      EXPECT_TRUE(downs.empty());
      continue;
    }
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].msg, c.msg);
    if (c.msg != WM_CHAR) {
      EXPECT_EQ(downs[0].hwnd, frame);
      EXPECT_EQ(SHORT2FROMMP(downs[0].mp2) == 0 ? SHORT1FROMMP(downs[0].mp2) : SHORT1FROMMP(downs[0].mp2),
                CMDSRC_ACCELERATOR);
    }
    if (c.cmd) {
      EXPECT_EQ(SHORT1FROMMP(downs[0].mp1), c.cmd);
    }
  }
  // The Alt+V above was retrieved and never dispatched: a later SC_APPMENU
  // only lights the bar, and opens no View from that old letter.
  auto tracked = [] {
    // The internal state lock is held while reading which menu is tracked, because that value is
    // shared state of the core.
    pm::Lock lk(pm::state().lock);
    return pm::tracked_menu();
  };
  MENUITEM view{};
  // This fetches the View item only to get its submenu handle, which must stay hidden.
  WinSendMsg(WinWindowFromID(frame, FID_MENU), MM_QUERYITEM, MPFROM2SHORT(kViewMenu, FALSE), &view);
  // The first SC_APPMENU starts tracking the bar without opening View; a second one ends tracking,
  // so tracked() becomes 0.
  WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_APPMENU), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  EXPECT_EQ(tracked(), WinWindowFromID(frame, FID_MENU));
  EXPECT_FALSE(WinIsWindowVisible(view.hwndSubMenu));
  WinSendMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_APPMENU), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  EXPECT_EQ(tracked(), HWND(0));
}

TEST_F(Frames, TitleFollowsIntoTheSwitchEntry) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_TASKLIST, &client);
  // FCF_TASKLIST gave the frame a switch entry, found here by its window handle.
  HSWITCH hsw = WinQuerySwitchHandle(frame, 0);
  ASSERT_NE(hsw, 0u);
  // Setting the frame's text updates both the switch entry and the title bar control, as the two
  // checks below show.
  WinSetWindowText(frame, "VORNDALE - trace.trc");
  SWCNTRL sw;
  ASSERT_EQ(WinQuerySwitchEntry(hsw, &sw), 0u);
  EXPECT_STREQ(sw.szSwtitle, "VORNDALE - trace.trc");
  EXPECT_EQ(sw.idProcess, ULONG(getpid()));
  char title[64];
  WinQueryWindowText(WinWindowFromID(frame, FID_TITLEBAR), sizeof title, title);
  EXPECT_STREQ(title, "VORNDALE - trace.trc");
  WinDestroyWindow(frame);
  // Destroying the frame removes its entry, so querying the old handle now fails with a nonzero
  // result.
  EXPECT_NE(WinQuerySwitchEntry(hsw, &sw), 0u);
}

TEST_F(Frames, SwitchListShowsOtherProcessesAndDropsDeadOnes) {
  // The second process (switch_peer, beside this test) adds an entry titled VORNDALE.
  const std::string peer = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "switch_peer").string();
  ASSERT_TRUE(std::filesystem::exists(peer)) << peer;
  char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>("VORNDALE"), nullptr};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The peer's stdout goes into the pipe, so the test can wait for its "ready" line before reading
  // the switch list.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ), 0);
  // The parent closes its write end so read returns 0 if the peer exits without writing "ready";
  // otherwise the loop would block forever.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while (out.find("ready") == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  // VORNDALE numbers itself from other processes' entries with its title.
  ULONG count = WinQuerySwitchList(hab_, nullptr, 0);
  std::vector<char> block(sizeof(SWBLOCK) + count * sizeof(SWENTRY));
  auto* sb = reinterpret_cast<PSWBLOCK>(block.data());
  ULONG got = WinQuerySwitchList(hab_, sb, ULONG(block.size()));
  int others = 0;
  for (ULONG i = 0; i < got; ++i)
    if (sb->aswentry[i].swctl.idProcess == ULONG(pid) && std::strcmp(sb->aswentry[i].swctl.szSwtitle, "VORNDALE") == 0)
      ++others;
  EXPECT_EQ(others, 1);
  // Killed, and not reaped yet: the process has ended though its parent
  // (this test) has not been told, so its entry goes.
  kill(pid, SIGKILL);
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, so its pid cannot be reused yet; the entry must still
  // disappear because the process has ended.
  ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
  got = WinQuerySwitchList(hab_, sb, ULONG(block.size()));
  for (ULONG i = 0; i < got; ++i) EXPECT_NE(sb->aswentry[i].swctl.idProcess, ULONG(pid));
  // Once the child is reaped, the list must still lack the pid.
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  got = WinQuerySwitchList(hab_, sb, ULONG(block.size()));
  for (ULONG i = 0; i < got; ++i) EXPECT_NE(sb->aswentry[i].swctl.idProcess, ULONG(pid));
}

// An entry whose process id now belongs to a later process (here this one,
// started at another time than the entry says) is an ended process's entry.
TEST_F(Frames, SwitchListDropsAnEntryWhoseProcessIdWasGivenAgain) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("switchreuse." + std::to_string(getpid()));
  // TOOLSET_SWITCH_LIST points the switch list at a private file that the test writes by hand.
  setenv("TOOLSET_SWITCH_LIST", file.c_str(), 1);
  // The entry line names this process's own id, but with a start value unlike this process's, so
  // the list must treat it as a dead process's entry.
  std::ofstream(file) << "next 9\n"
                      << "7 " << getpid() << ":1 0 1 0 VORNDALE\n";
  SWCNTRL own{};
  own.uchVisibility = SWL_VISIBLE;
  std::snprintf(own.szSwtitle, sizeof own.szSwtitle, "own");
  const HSWITCH hsw = WinAddSwitchEntry(&own);
  ASSERT_NE(hsw, 0u);
  std::vector<char> block(sizeof(SWBLOCK) + 8 * sizeof(SWENTRY));
  auto* sb = reinterpret_cast<PSWBLOCK>(block.data());
  const ULONG got = WinQuerySwitchList(hab_, sb, ULONG(block.size()));
  // Only the newly added "own" entry survives; the stale VORNDALE line is dropped.
  ASSERT_EQ(got, 1u);
  EXPECT_STREQ(sb->aswentry[0].swctl.szSwtitle, "own");
  EXPECT_EQ(sb->aswentry[0].hswitch, hsw);
  EXPECT_EQ(WinRemoveSwitchEntry(hsw), 0u);
  // Removing the last entry deletes the file itself.
  EXPECT_FALSE(fs::exists(file));
  unsetenv("TOOLSET_SWITCH_LIST");
}

TEST_F(Frames, SwitchListFileLivesUnderTmpdirOnlyWhileItHasEntries) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("switchlist." + std::to_string(getpid()));
  // Removing the directory first clears leftovers from an earlier run with the same pid, which
  // would spoil the file count.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* had = std::getenv("TMPDIR");
  const std::string saved = had ? had : "";
  // TMPDIR is pointed at the fresh directory so the switch list file is created there and can be
  // counted.
  setenv("TMPDIR", dir.c_str(), 1);
  // listed() counts the files in that directory; 1 means the switch list file exists.
  auto listed = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator{}); };

  // A frame of this process: the file exists while its entry does.
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_TASKLIST, &client);
  ASSERT_NE(WinQuerySwitchHandle(frame, 0), 0u);
  EXPECT_EQ(listed(), 1);
  WinDestroyWindow(frame);
  EXPECT_EQ(listed(), 0);

  // A process that ends with its entry still listed takes the entry along.
  const std::string peer = (fs::read_symlink("/proc/self/exe").parent_path() / "switch_peer").string();
  // The "end" argument sends the peer through a run that ends while its entry is still listed, as
  // this section's comment says; the test expects exit status 0.
  char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>("VORNDALE"), const_cast<char*>("end"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The peer's stdout goes to /dev/null because nothing here waits for its output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listed(), 0);

  // TMPDIR is restored, or removed if it was unset, so later tests use the usual temp directory.
  if (had)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Frames, ResizingHonoursTheTrackingMinimumAndPointersLoad) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_ICON, &client);
  TRACKINFO ti{};
  ASSERT_TRUE(WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(0), &ti));
  EXPECT_EQ(ti.cxBorder, 4);
  // Border, system menu, two buttons and one more button's width; border and title bar.
  EXPECT_EQ(ti.ptlMinTrackSize.x, 8 + 4 * 20);
  // The minimum height is the two borders plus the 20-pixel title bar: 28.
  EXPECT_EQ(ti.ptlMinTrackSize.y, 8 + 20);
  // Resizing to 10 x 10 is clamped up to the tracking minimum checked just below.
  ASSERT_TRUE(driver_.resize(frame, 10, 10));
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  EXPECT_EQ(swp.cx, ti.ptlMinTrackSize.x);
  EXPECT_EQ(swp.cy, ti.ptlMinTrackSize.y);
  EXPECT_NE(LONGFROMMR(WinSendMsg(frame, WM_QUERYICON, nullptr, nullptr)), 0u);
  // Pointer id 1 exists in kResources; 4242 does not, so its load returns 0.
  HPOINTER p = WinLoadPointer(HWND_DESKTOP, 0, 1);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 4242), 0u);
  POINTERINFO pi;
  ASSERT_TRUE(WinQueryPointerInfo(p, &pi));
  EXPECT_EQ(pi.xHotspot, 16);
  EXPECT_TRUE(WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE)));
  // The current pointer reads back as the SPTR_WAIT value itself.
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), HPOINTER(SPTR_WAIT));
  EXPECT_TRUE(WinDestroyPointer(p));
  // The second destroy of the same handle fails.
  EXPECT_FALSE(WinDestroyPointer(p));
}

TEST_F(Frames, PopupMenusSendInitAndPostTheChoiceToTheirOwner) {
  HWND client;
  make_frame(FCF_TITLEBAR, &client);
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  ASSERT_NE(popup, 0u);
  WinSetOwner(popup, client);
  // The driver's answer is queued before WinPopupMenu, because the menu's modal loop asks the
  // driver for it.
  driver_.popup_choice(kCmdFind);
  clear_received();
  EXPECT_TRUE(WinPopupMenu(client, client, popup, 10, 10, 0, PU_HCONSTRAIN | PU_VCONSTRAIN | PU_KEYBOARD));
  driver_.wait_idle();
  std::vector<ULONG> cmds = messages_of(client, WM_COMMAND, WM_MENUEND);
  // messages_of covers a range of message numbers, so paint messages inside it are removed before
  // comparing.
  std::erase(cmds, ULONG(WM_PAINT));
  std::vector<ULONG> want = {WM_INITMENU, WM_MENUSELECT, WM_MENUEND, WM_COMMAND};
  // Both lists are sorted because only which messages arrived is asserted, not their order.
  std::sort(cmds.begin(), cmds.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(cmds, want);
  EXPECT_EQ(driver_.log("popup").size(), 1u);
}

TEST_F(Frames, PopupMenusRunTheirOwnModalLoop) {
  // What the thread's loop has queued is served while the menu is up; the
  // choice is posted and so handled after WinPopupMenu returns.
  struct Row {
    const char* name;
    // An answer of 0 means the driver dismisses the menu without choosing.
    USHORT answer;       // 0: dismissed
    bool quit_first;     // a WM_QUIT waits in the queue
    bool want_command;
  };
  const Row rows[] = {
      {"chosen", kCmdFind, false, true},
      {"dismissed", 0, false, false},
      {"disabled item refused", kCmdLocked, false, false},
      {"WM_QUIT dismisses and stays", kCmdFind, true, false},
  };
  HWND client;
  make_frame(FCF_TITLEBAR, &client);
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  ASSERT_NE(popup, 0u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    driver_.wait_idle();
    clear_received();
    driver_.popup_choice(row.answer);
    // WM_QUIT is posted to the thread's queue (window 0) before the menu opens; the menu must end
    // on it and leave it queued.
    if (row.quit_first) WinPostMsg(0, WM_QUIT, MPFROMLONG(7), nullptr);
    // The modal loop must serve this message while the menu is up, except in the WM_QUIT row,
    // which ends the menu first.
    WinPostMsg(client, WM_USER + 1, nullptr, nullptr);
    ASSERT_TRUE(WinPopupMenu(client, client, popup, 10, 10, 0, PU_MOUSEBUTTON1));
    EXPECT_FALSE(WinIsWindowVisible(popup));
    if (!row.quit_first) {
      EXPECT_EQ(messages_of(client, WM_USER + 1, WM_USER + 1).size(), 1u);
    }
    // When WM_QUIT ends the menu, no WM_MENUEND reaches the client.
    EXPECT_EQ(messages_of(client, WM_MENUEND, WM_MENUEND).size(), row.quit_first ? 0u : 1u);
    // retrieve() shows the posted choice still waiting, since the chosen command is posted rather
    // than sent.
    std::vector<QMSG> queued = retrieve();
    bool command = false, quit = false;
    for (const QMSG& q : queued) {
      if (q.msg == WM_COMMAND && SHORT1FROMMP(q.mp1) == row.answer) {
        command = true;
        EXPECT_EQ(SHORT1FROMMP(q.mp2), CMDSRC_MENU);
      }
      if (q.msg == WM_QUIT) quit = LONGFROMMP(q.mp1) == 7;
    }
    EXPECT_EQ(command, row.want_command);
    EXPECT_EQ(quit, row.quit_first);
  }
  // Each of the four rows logs one menu, and the disabled kCmdLocked adds one refusal entry: 5 in
  // all.
  EXPECT_EQ(driver_.log("popup").size(), 5u);  // four menus, one refusal
}

TEST_F(Frames, APopupMenuWithoutAnAnswerIsDismissedAndFailsTheTest) {
  HWND client;
  make_frame(FCF_TITLEBAR, &client);
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  // No popup_choice was set, so the driver records a failure and dismisses the menu; the test
  // clears that failure so the fixture does not report it.
  ASSERT_TRUE(WinPopupMenu(client, client, popup, 10, 10, 0, PU_KEYBOARD));
  ASSERT_EQ(driver_.failures().size(), 1u);
  EXPECT_NE(driver_.failures()[0].find("unanswered popup menu"), std::string::npos);
  driver_.clear_failures();
  EXPECT_FALSE(WinIsWindowVisible(popup));
  for (const QMSG& q : retrieve()) EXPECT_NE(q.msg, ULONG(WM_COMMAND));
}

// This runs without the fixture and its driver, so queue, resources and class are set up and torn
// down by hand.
TEST(PopupMenuWithoutDriver, IsDismissedAtOnceSoNothingWaits) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_NE(hmq, 0u);
  PmSetResourceProvider(&kResources);
  ASSERT_TRUE(WinRegisterClass(hab, "Recorder", recorder_proc, 0, 16));
  clear_received();
  // An object window serves as owner; with no driver, the menu only sends INITMENU and MENUEND and
  // posts no command.
  HWND owner = WinCreateWindow(HWND_OBJECT, "Recorder", nullptr, 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  ASSERT_NE(popup, 0u);
  EXPECT_TRUE(WinPopupMenu(owner, owner, popup, 0, 0, 0, PU_MOUSEBUTTON1));
  std::vector<ULONG> want = {WM_INITMENU, WM_MENUEND};
  EXPECT_EQ(messages_of(owner, WM_INITMENU, WM_MENUEND), want);
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) EXPECT_NE(q.msg, ULONG(WM_COMMAND));
  PmSetResourceProvider(nullptr);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST_F(Frames, SnapshotListsWindowsWithTheirState) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_MENU, &client);
  WinSetFocus(HWND_DESKTOP, client);
  std::string json = driver_.snapshot();
  char hwnd[16];
  // The frame handle is formatted the same way the snapshot prints it, as upper-case hex with 0x.
  std::snprintf(hwnd, sizeof hwnd, "0x%X", unsigned(frame));
  EXPECT_NE(json.find(std::string("\"hwnd\": \"") + hwnd + "\", \"class\": \"#1\""), std::string::npos);
  EXPECT_NE(json.find("\"text\": \"Title\""), std::string::npos);
  EXPECT_NE(json.find("\"text\": \"~View\""), std::string::npos);
  EXPECT_NE(json.find("\"focus\": true"), std::string::npos);
  EXPECT_NE(json.find("\"active\": true"), std::string::npos);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Frames, DoubleClickOnTheSystemMenuCloses) {
  HWND client;
  HWND frame = make_frame(FCF_TITLEBAR | FCF_SYSMENU, &client);
  WinSetWindowPos(frame, 0, 100, 100, 300, 200, SWP_MOVE | SWP_SIZE);
  driver_.wait_idle();
  HWND sys = WinWindowFromID(frame, FID_SYSMENU);
  // The point (10, 10) lies inside the system menu control; it is mapped to desktop coordinates
  // for the driver.
  POINTL mid{10, 10};
  WinMapWindowPoints(sys, HWND_DESKTOP, &mid, 1);
  driver_.dblclick(mid.x, mid.y);
  driver_.wait_idle();
  EXPECT_EQ(messages_of(client, WM_CLOSE, WM_CLOSE).size(), 1u);
  // A disabled frame takes no mouse input: its dialog is open.
  WinEnableWindow(frame, FALSE);
  driver_.dblclick(mid.x, mid.y);
  driver_.wait_idle();
  EXPECT_EQ(messages_of(client, WM_CLOSE, WM_CLOSE).size(), 1u);
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// The messages a frame (w0) and its client (w1) get for each positioning call, in order.
TEST_F(Frames, PositioningMessageSequences) {
  HWND client;
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU;
  // The frame is created hidden, so the "show and activate" row is a real change.
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Recorder", "T", 0, 0, kMain, &client);
  // The spy names the frame w0 and the client w1, in the order given.
  driver_.spy({frame, client});
  // seq lists the spied messages in order for one WinSetWindowPos call; a call with no flags must
  // produce none.
  struct Row {
    const char* what;
    HWND behind;
    LONG x, y, cx, cy;
    ULONG fl;
    std::vector<std::string> seq;
  } rows[] = {
      {"size and move", 0, 10, 10, 300, 200, SWP_SIZE | SWP_MOVE, {"w0 0x8", "w0 0x7", "w1 0x7"}},
      {"show and activate", HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER,
       // ADJUST, SHOW; the client gains the focus: FOCUSCHANGE, the frame's ACTIVATE passed on, SETSELECTION, SETFOCUS
       {"w0 0x8", "w0 0x5", "w1 0x43", "w0 0xD", "w1 0xD", "w1 0x10", "w1 0xF"}},
      {"maximize", HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER,
       {"w0 0x8", "w0 0x46", "w0 0x7", "w1 0x7"}},
      {"restore", HWND_TOP, 0, 0, 0, 0, SWP_RESTORE, {"w0 0x8", "w0 0x46", "w0 0x7", "w1 0x7"}},
      {"hide", 0, 0, 0, 0, 0, SWP_HIDE, {"w0 0x8", "w1 0x43", "w1 0x10", "w1 0xF", "w0 0xD", "w1 0xD", "w0 0x5"}},
      {"nothing asked", 0, 0, 0, 0, 0, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    driver_.clear_spied();
    EXPECT_TRUE(WinSetWindowPos(frame, r.behind, r.x, r.y, r.cx, r.cy, r.fl));
    EXPECT_EQ(driver_.spied(), r.seq);
  }
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

TEST_F(Frames, PopupMenusArePlacedOnTheirItemAndKeptOnTheScreen) {
  HWND popup = WinLoadMenu(HWND_OBJECT, 0, kMain);
  ASSERT_NE(popup, 0u);
  HWND client;
  make_frame(FCF_TITLEBAR, &client);
  // Answer 0 dismisses the menu, so only its placement is observed.
  driver_.popup_choice(0);
  // Three rows of 20: View, Find, Locked.
  ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client, popup, 500, 400, kCmdFind, PU_POSITIONONITEM | PU_KEYBOARD));
  SWP swp;
  WinQueryWindowPos(popup, &swp);
  EXPECT_EQ(swp.cy, 3 * 20);
  // The second item from the top has its middle on the point.
  EXPECT_EQ(swp.y + swp.cy - 20 - 10, 400);
  EXPECT_EQ(swp.x + swp.cx / 2, 500);
  driver_.popup_choice(0);
  // Opened at (1020, 5) with both constraints, the menu is pushed left until its right edge meets
  // the 1024-wide screen; y = 5 is kept.
  ASSERT_TRUE(WinPopupMenu(HWND_DESKTOP, client, popup, 1020, 5, 0, PU_HCONSTRAIN | PU_VCONSTRAIN));
  WinQueryWindowPos(popup, &swp);
  EXPECT_EQ(swp.x + swp.cx, 1024);
  EXPECT_EQ(swp.y, 5);
  EXPECT_FALSE(WinIsWindowVisible(popup));  // dismissed
}

}  // namespace
}  // namespace pmtest

namespace pmtest {
namespace {

// A drag on the sizing border sizes the frame within its tracking limits,
// one on the title bar moves it; what the frame and client hear besides the
// mouse is what the driver's resize sends.
TEST_F(Frames, TheBorderSizesAndTheTitleBarMovesTheFrame) {
  HWND client;
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_MENU;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "T", 0, 0, kMain, &client);
  HWND title = WinWindowFromID(frame, FID_TITLEBAR);
  TRACKINFO ti{};
  // Only the minimum height is taken from this query; it is used in the "top edge" row.
  ASSERT_TRUE(WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(TF_MOVE), &ti));
  LONG min_cy = ti.ptlMinTrackSize.y;
  // t is a point inside the title bar, mapped to the desktop before each title drag.
  POINTL t{20, 5};
  auto place = [&] { WinSetWindowPos(frame, 0, 100, 100, 400, 300, SWP_SIZE | SWP_MOVE); };
  auto pos = [&] {
    SWP swp;
    WinQueryWindowPos(frame, &swp);
    return std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy};
  };
  // Leaves out mouse and paint traffic.
  auto heard = [&] {
    driver_.wait_idle();
    std::vector<std::string> out;
    for (const std::string& s : driver_.spied()) {
      std::string msg = s.substr(s.find(' ') + 1);
      // These four numbers are the mouse and paint traffic that heard() leaves out.
      if (msg != "0x70" && msg != "0x71" && msg != "0x72" && msg != "0x23") out.push_back(s);
    }
    driver_.clear_spied();
    return out;
  };
  driver_.spy({frame, client});
  place();
  // This discards the messages caused by place(), so by_driver holds only what resize sent.
  heard();
  ASSERT_TRUE(driver_.resize(frame, 450, 300));
  std::vector<std::string> by_driver = heard();
  ASSERT_FALSE(by_driver.empty());
  struct Row {
    const char* name;
    POINTL from, to;  // desktop
    std::vector<LONG> want;
  };
  const Row rows[] = {
      {"right edge", {499, 250}, {549, 250}, {100, 100, 450, 300}},
      {"bottom left corner", {100, 100}, {80, 60}, {80, 60, 420, 340}},
      {"top edge, down past the minimum", {300, 399}, {300, 100}, {100, 100, 400, min_cy}},
      {"left edge, out past the maximum", {100, 250}, {-2000, 250}, {500 - ti.ptlMaxTrackSize.x, 100, ti.ptlMaxTrackSize.x, 300}},
      {"inside the client: nothing", {300, 250}, {350, 250}, {100, 100, 400, 300}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    place();
    heard();
    driver_.drag(r.from.x, r.from.y, r.to.x, r.to.y);
    std::vector<std::string> got = heard();
    EXPECT_EQ(pos(), r.want);
    if (std::string(r.name) == "right edge") {
      // A border drag to 450 x 300 must send the frame and client the same messages as the
      // driver's resize to that size.
      EXPECT_EQ(got, by_driver);
    }
  }
  // The title bar moves it, keeping its size; not while it is maximized.
  place();
  POINTL from = t;
  WinMapWindowPoints(title, HWND_DESKTOP, &from, 1);
  driver_.drag(from.x, from.y, from.x + 30, from.y - 20);
  driver_.wait_idle();
  // The title drag by (+30, -20) moves the frame from (100, 100) to (130, 80) with its size
  // unchanged.
  EXPECT_EQ(pos(), (std::vector<LONG>{130, 80, 400, 300}));
  WinSetWindowPos(frame, 0, 0, 0, 0, 0, SWP_MAXIMIZE);
  std::vector<LONG> maximized = pos();
  from = t;
  WinMapWindowPoints(title, HWND_DESKTOP, &from, 1);
  // Maximized, the same title drag leaves position and size as they were.
  driver_.drag(from.x, from.y, from.x + 30, from.y - 20);
  driver_.wait_idle();
  EXPECT_EQ(pos(), maximized);
}

}  // namespace
}  // namespace pmtest
