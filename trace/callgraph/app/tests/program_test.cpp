// Preferences in the private profile (read back by the profile format's
// own Python reader), the missing profile location, the program message
// types, and the ":n" title against other processes' task-list entries.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "app_fixture.h"
#include "trace_common.h"

// Checks how the program stores and reads its window position in a private profile, what happens
// when no profile location is stored, how each program message type picks its caption and icon,
// and how a title gets a ":n" suffix when other processes already show it. ProgramTest places the
// profile in the temporary directory and makes frame windows to save from, and its stored() reads
// the entry back through the profile format's Python reader rather than the program's own code.
// The title tests start real peer processes, read the title each one prints, and keep them alive
// until they are released. environ is handed to posix_spawn so each peer gets this process's
// environment.
extern char** environ;

namespace apptest {
namespace {

// Application name the PREFERENCES entry is saved under; stored() searches the dump for it.
constexpr const char* kApp = "C:\\TOOLS\\VORNDALE.EXE";

// Returns the command's standard output, or an empty string when popen fails.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

class ProgramTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ini_ = (dir_ / "SYLVO.INI").string();
  }
  // Every test that needs a profile calls this first; without a stored location, loading and
  // saving return kPrefsNoLocation and create no file.
  void storeLocation() { ASSERT_EQ(trace_common::writeIniLocation(ini_.c_str()), 1); }
  HWND frame(LONG x, LONG y, LONG cx, LONG cy) {
    // The maximise button lets the position test maximise the frame.
    ULONG flags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MAXBUTTON | FCF_MINBUTTON;
    HWND client = 0;
    const HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, nullptr, "t", 0, 0, 0, &client);
    EXPECT_NE(f, 0u);
    WinSetWindowPos(f, HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    return f;
  }
  // The stored entry as the Python reader dumps it (hex), "" when absent.
  std::string stored() {
    // Each dump line is application, tab, key name, tab, hex bytes; the text after the head, up to
    // the line's end, is the value.
    const std::string dump = run("python3 " TOOLSET_SOURCE_DIR "/platform/prf/tests/prf_format.py dump '" + ini_ + "'");
    const std::string head = std::string(kApp) + "\tPREFERENCES\t";
    const auto at = dump.find(head);
    if (at == std::string::npos) return "";
    return dump.substr(at + head.size(), dump.find('\n', at) - at - head.size());
  }
  std::string ini_;
};

TEST_F(ProgramTest, PositionStoredAsFourSigned16BitValues) {
  storeLocation();
  const HWND f = frame(-4, 40, 320, 240);
  vorndale_app::Preferences prefs;
  EXPECT_EQ(vorndale_app::savePreferences(kApp, f, prefs), vorndale_app::kPrefsRead);
  // x, y, cx, cy as little-endian signed 16-bit values: -4 is fcff, 40 is 2800, 320 (0x140) is
  // 4001, 240 (0xf0) is f000.
  EXPECT_EQ(stored(), "fcff28004001f000");

  // Maximised, the normal position stays what was saved.
  WinSetWindowPos(f, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE);
  SWP swp{};
  WinQueryWindowPos(f, &swp);
  ASSERT_TRUE(swp.fl & SWP_MAXIMIZE);
  EXPECT_EQ(vorndale_app::savePreferences(kApp, f, prefs), vorndale_app::kPrefsRead);
  EXPECT_EQ(stored(), "fcff28004001f000");

  // Every field starts at 1, so the expected values show that the load overwrote all of them.
  vorndale_app::Preferences read{1, 1, 1, 1};
  EXPECT_EQ(vorndale_app::loadPreferences(kApp, read), vorndale_app::kPrefsRead);
  EXPECT_EQ(read.x, -4);
  EXPECT_EQ(read.y, 40);
  EXPECT_EQ(read.cx, 320);
  EXPECT_EQ(read.cy, 240);
  WinDestroyWindow(f);
}

// Only an entry of exactly 8 bytes is taken; another size leaves zeros, so
// the window opens at (0, 0) with the start-up's default size.
TEST_F(ProgramTest, EntryOfAnotherSizeLeavesZeros) {
  storeLocation();
  const struct {
    std::size_t size;
    int result;
  } cases[] = {{6, vorndale_app::kPrefsNotRead}, {10, vorndale_app::kPrefsNotRead}, {8, vorndale_app::kPrefsRead}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The length constructor keeps the embedded zero bytes. With 8 bytes, x is 0x10 = 16 and cy,
    // the last pair, is 0x40 = 64; 6 or 10 bytes are refused.
    const std::string bytes = std::string("\x10\x00\x20\x00\x30\x00\x40\x00\x50\x00", c.size);
    const HINI ini = PrfOpenProfile(hab_, ini_.c_str());
    ASSERT_NE(ini, 0u);
    ASSERT_TRUE(PrfWriteProfileData(ini, kApp, "PREFERENCES", bytes.data(), ULONG(bytes.size())));
    PrfCloseProfile(ini);
    // Starting at 7 shows that a refused entry clears the fields to zero rather than leaving them
    // as they were.
    vorndale_app::Preferences prefs{7, 7, 7, 7};
    EXPECT_EQ(vorndale_app::loadPreferences(kApp, prefs), c.result);
    const bool taken = c.result == vorndale_app::kPrefsRead;
    EXPECT_EQ(prefs.x, taken ? 16 : 0);
    EXPECT_EQ(prefs.cy, taken ? 64 : 0);
  }
}

TEST_F(ProgramTest, NoStoredLocationBeepsAndTellsToRunTheRecorderFirst) {
  driver_->on_message_box({0, "VORNDALE cannot find the INI file\\.Run SYLVO first to set its location\\.", MB_OK},
                          pmtest::MessageBoxAnswer{});
  vorndale_app::Preferences prefs;
  EXPECT_EQ(vorndale_app::loadPreferences(kApp, prefs), vorndale_app::kPrefsNoLocation);
  const HWND f = frame(10, 10, 100, 100);
  EXPECT_EQ(vorndale_app::savePreferences(kApp, f, prefs), vorndale_app::kPrefsNoLocation);
  ULONG beeps[8] = {};
  // The seam reports two values, 250 and 100.
  ASSERT_EQ(SeamBeeps(beeps, 4), 2u);
  EXPECT_EQ(beeps[0], 250u);
  EXPECT_EQ(beeps[1], 100u);
  const auto boxes = driver_->log("msgbox");
  // Both the load and the save show the box, each with id 0 and an empty caption.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find(" id=0 "), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("caption=\"\""), std::string::npos) << boxes[0];
  // Neither call may create the profile when no location is stored.
  EXPECT_FALSE(fs::exists(ini_));
  WinDestroyWindow(f);
}

TEST_F(ProgramTest, MessageTypesCaptionAndIcon) {
  const struct {
    int type;
    const char* caption;
    ULONG icon;
  } cases[] = {{0, "Vorndale - Usage", MB_INFORMATION},          {1, "Vorndale - Startup Error", MB_CRITICAL},
               {2, "Vorndale - Parameter Error", MB_WARNING},    {3, "Vorndale - Processing Error", MB_WARNING},
               {4, "Vorndale - Trace File Error", MB_CRITICAL},  {5, "Vorndale - Trace File Error", MB_WARNING}};
  const HWND owner = frame(0, 0, 100, 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The expected box carries id 1 and the style MB_OK plus the case's icon, so the icon is
    // checked here and the caption in the log below.
    driver_->on_message_box({1, "type " + std::to_string(c.type), LONG(MB_OK | c.icon)}, pmtest::MessageBoxAnswer{});
    EXPECT_EQ(vorndale_app::showProgramMessage(owner, c.type, "type " + std::to_string(c.type)), ULONG(MBID_OK));
    const auto boxes = driver_->log("msgbox");
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().find("owner=" + std::to_string(owner) + " id=1 "), std::string::npos) << boxes.back();
    EXPECT_NE(boxes.back().find("caption=\"" + std::string(c.caption) + "\""), std::string::npos) << boxes.back();
  }
  WinDestroyWindow(owner);
}

TEST(NumberedTitle, OtherEntriesOfTheSameTitle) {
  const std::string t = "Vorndale - C:\\A.TRC";
  const struct {
    std::vector<std::string> others;
    std::string title;
  } cases[] = {
      {{}, t},
      {{"Vorndale - C:\\B.TRC", "KSYLVO"}, t},
      {{t}, t + ":2"},
      {{t, t + ":2"}, t + ":3"},
      {{t + ":5"}, t + ":6"},
      {{t + ":7", t}, t + ":8"},
      {{t + "X"}, t + ":2"},          // begins with the title: counts 1
      {{t + ":"}, t + ":1"},          // no number after ":" counts 0
      {{"Vorndale - C:\\A.TR"}, t},  // shorter: no match
  };
  // The result is one more than the highest number among entries that begin with t: no ":" counts
  // 1 and a bare ":" counts 0. An entry that is shorter than t does not count.
  for (const auto& c : cases) EXPECT_EQ(vorndale_app::numberedTitle(t, c.others), c.title);
}

// Real processes on one trace: the second is ":2", the third ":3". (A task
// list entry holds 63 characters, so the title is kept short.)
TEST_F(ProgramTest, SecondProcessOnTheSameTraceIsNumbered) {
  // The peers get the hold file's path. It is removed only after all three have printed their
  // titles, and then each must exit with status 0.
  const std::string hold = (dir_ / "hold").string();
  std::ofstream(hold) << "x";
  const std::string title = "Vorndale - C:\\TRACES\\PROG.TRC";
  std::vector<FILE*> peers;
  std::vector<std::string> titles;
  for (int i = 0; i < 3; ++i) {
    FILE* p = popen(("'" TITLE_PEER "' '" + title + "' '" + hold + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    peers.push_back(p);
    char line[512] = {};
    // Reading each peer's title before starting the next means the earlier entries are already
    // present when the next peer picks its number.
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    titles.emplace_back(line, strcspn(line, "\n"));
  }
  fs::remove(hold);
  for (FILE* p : peers) EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(titles, (std::vector<std::string>{title, title + ":2", title + ":3"}));
}

// A process killed on the trace (not yet reaped by the process that started
// it) leaves no entry behind: the next one on the trace is not numbered.
TEST_F(ProgramTest, AKilledProcessLeavesNoNumberBehind) {
  const std::string hold = (dir_ / "hold").string();
  std::ofstream(hold) << "x";
  const std::string title = "Vorndale - C:\\TRACES\\KILLED.TRC";
  // The peer's standard output goes into a pipe. The parent closes the write end so that a read
  // gets end-of-file once the peer is gone.
  auto start = [&](pid_t& pid, int& out) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::string peer = TITLE_PEER;
    char* argv[] = {peer.data(), const_cast<char*>(title.c_str()), const_cast<char*>(hold.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, peer.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
  };
  // Reads one byte at a time until a newline or end-of-file, so a killed peer gives a short line
  // and the read does not block.
  auto shown = [](int out) {
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };
  pid_t first = 0, second = 0;
  int first_out = -1, second_out = -1;
  start(first, first_out);
  EXPECT_EQ(shown(first_out), title);
  kill(first, SIGKILL);
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping, so the killed process stays unreaped while the
  // second one starts; that is the case under test.
  ASSERT_EQ(waitid(P_PID, id_t(first), &info, WEXITED | WNOWAIT), 0);
  start(second, second_out);
  EXPECT_EQ(shown(second_out), title);
  fs::remove(hold);
  // Both are reaped here; WNOWAIT left the first one unreaped.
  for (pid_t pid : {first, second}) waitpid(pid, nullptr, 0);
  close(first_out);
  close(second_out);
}

}  // namespace
}  // namespace apptest
