// VORNDALE's start-up and main window in-process: the golden traces'
// graphs, titles and menu states, the start-up's questions and boxes by
// event count, dialog 800, failed loads and expand and abridge; the
// window's place recorded, changed and read back.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "os2/dos_process.h"
#include "pm_testkit.h"
#include "vorndale_fixture.h"

namespace vorndaletest {
namespace {

// Reads the whole file as raw bytes. A file that is absent or cannot be opened gives an empty
// string, because inserting a stream buffer that yields no characters leaves the output empty. The
// diagram-log poll below relies on that while the log does not exist yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Loads the stamped golden trace, then checks the built model, the cursor, the enabled menu items
// and the graph window's full description against vorndaleq's golden output.
TEST_F(Program, TheStampedTraceShowsItsGraphWithMainSelectedAndTheMenusEnabled) {
  start({"stamped.trc"});
  ASSERT_TRUE(loaded("stamped.trc")) << failures();
  // The model is keyed by node name, and by "caller>callee" for an edge, so three entries here are
  // the two nodes main and leaf and the one edge between them.
  auto m = model();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["main"]["flags"], "3");  // shown and selected
  EXPECT_EQ(m["leaf"]["flags"], "1");
  EXPECT_EQ(m["main>leaf"]["color"], "2");
  EXPECT_EQ(m["main>leaf"]["width"], "4");
  // The selected object is main's node, and the cursor stands on main's point in window
  // coordinates.
  EXPECT_EQ(vorndale_main::currentObject(), node("main"));
  const POINTL cursor = vorndale_main::cursorPoint(), main_at = at_window(node("main"));
  EXPECT_EQ(cursor.x, main_at.x);
  EXPECT_EQ(cursor.y, main_at.y);
  EXPECT_TRUE(vorndale_main::cursorEnabled());
  // The id is streamed after each check so that a failing item names itself.
  for (USHORT id : {274, 833, 266, 267, 268, 269, 270}) EXPECT_TRUE(enabled(id)) << id;
  // The program's global client handle is the same window the fixture's state records.
  EXPECT_EQ(hwndClientWindow, state().client);
  // The graph window holds what vorndaleq's reviewed golden lists for this
  // trace, but for main's selection.
  std::string golden = slurp(fs::path(TOOLSET_SOURCE_DIR) / "tools/vorndaleq/tests/golden/stamped.out");
  // Keeps only the text after the golden's "graph\n" line (6 is that marker's length); the next
  // line cuts off the stderr section that follows.
  golden = golden.substr(golden.find("graph\n") + 6);
  golden = golden.substr(0, golden.find("---- stderr"));
  // vorndaleq lists main with flags=1 because it selects nothing. The window has main selected, so
  // the digit just after "flags=" becomes 3, which matches the model check above.
  const size_t at = golden.find("node main name= flags=1");
  ASSERT_NE(at, std::string::npos);
  golden[at + std::string("node main name= flags=").size()] = '3';
  // The first call, with no buffer, returns the text's length n. The second fills n+1 bytes,
  // including the terminator, and the resize then drops that NUL before comparing.
  const ULONG n = volmDescribe(state().graph, nullptr, 0);
  std::string text(n + 1, '\0');
  volmDescribe(state().graph, text.data(), n + 1);
  text.resize(n);
  EXPECT_EQ(text, golden);
  // Window word 0 of the client holds the graph window's handle.
  EXPECT_EQ(WinQueryWindowULong(state().client, 0), state().graph);
  // close() returns the program's exit code, and 0 means a normal end.
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

// The node holding the cursor is in view: at the start (at the graph's
// origin the window shows the row of callees, main's row lies above it) and
// after every rebuild, however the view was scrolled.
TEST_F(Program, TheGraphOpensWithTheRootInViewAndARebuildBringsItBack) {
  // Builds a trace where main calls 100 callees, each returning after 5 ticks, so the row of
  // callees is far wider than the window and can be paged past.
  craft::Trace t;
  t.stamped = true;
  std::vector<craft::Proc> procs{{1, "main"}};
  for (std::uint16_t i = 0; i < 100; ++i) procs.push_back({std::uint16_t(i + 2), "callee" + std::to_string(i)});
  t.modules = {{1, "C:\\APP\\WIDE.EXE", procs}};
  t.depth[0] = 8;
  t.thread(1);
  t.call(1, 0);
  for (std::uint16_t i = 0; i < 100; ++i) t.call(std::uint16_t(i + 2), 1), t.ret(5);
  t.ret(1);
  ASSERT_TRUE(t.write((dir_ / "wide.trc").string()));
  start({"wide.trc"});
  ASSERT_TRUE(loaded("wide.trc")) << failures();
  // main's box is wider than this window, so its centre, where the cursor
  // stands, is what must be in it.
  auto main_in_view = [] {
    RECTL window{};
    WinQueryWindowRect(state().graph, &window);
    const POINTL cursor = vorndale_main::cursorPoint(), main_at = at_window(node("main"));
    // In view means main's point lies inside the window's rectangle, from 0 to xRight and from 0
    // to yTop, and the cursor stands on exactly that point.
    return main_at.x >= 0 && main_at.y >= 0 && main_at.x <= window.xRight && main_at.y <= window.yTop &&
           cursor.x == main_at.x && cursor.y == main_at.y;
  };
  EXPECT_TRUE(main_in_view());
  EXPECT_EQ(vorndale_main::currentObject(), node("main"));
  // Pages to the right until main is gone, then abridge: the rebuilt graph
  // shows main again with the cursor on it.
  WinSetFocus(HWND_DESKTOP, state().client);
  // Three Ctrl+PageDown key presses page the view to the right, far enough that main's point
  // leaves the window.
  for (int i = 0; i < 3; ++i) driver_.key(VK_PAGEDOWN, KC_CTRL);
  idle();
  ASSERT_FALSE(main_in_view());
  // Abridge causes a rebuild that finishes later, so idle_until waits for main to be back in view
  // rather than checking at once.
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdAbridge), nullptr);
  ASSERT_TRUE(idle_until(main_in_view)) << failures();
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

// A loaded trace is first shown whole: however large its nodes (main's box
// grows with the time spent under it), every node lies in the window.
TEST_F(Program, ALoadedTraceIsFirstShownWhole) {
  // Each case is a set of callees of main, given as procedure id and the ticks spent in it before
  // it returns.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, ULONG>> callees;  // id, ticks
  } cases[] = {
      {"row", {{2, 300}, {3, 400}, {4, 500}}},
      {"one", {{2, 5}}},
      {"many", {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8000}}},
  };
  // Each case starts and closes its own session within this one test. SCOPED_TRACE puts the case
  // name on every failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    craft::Trace t;
    t.stamped = true;
    std::vector<craft::Proc> procs{{1, "main"}};
    // Procedures are named "f" plus their id, for example f2 and f9, and these same keys are
    // looked up as nodes below.
    for (const auto& [id, ticks] : c.callees) procs.push_back({id, "f" + std::to_string(id)});
    t.modules = {{1, "C:\\APP\\FIT.EXE", procs}};
    t.depth[0] = 8;
    t.thread(1);
    t.call(1, 0);
    // main's time includes its callees, so in the "many" case f9's 8000 ticks make main's box much
    // larger than in "one".
    for (const auto& [id, ticks] : c.callees) t.call(id, 1), t.ret(ticks);
    t.ret(10);
    const std::string file = std::string(c.name) + ".trc";
    ASSERT_TRUE(t.write((dir_ / file).string()));
    start({file});
    ASSERT_TRUE(loaded(file)) << failures();
    // A screenshot is saved only when TOOLSET_SHOTS_DIR is set; otherwise nothing is written.
    if (const char* shots = std::getenv("TOOLSET_SHOTS_DIR"))
      pmtest::save_window_png(state().frame, std::string(shots) + "/vorndale_first_" + c.name + ".png");
    RECTL window{};
    WinQueryWindowRect(state().graph, &window);
    std::vector<std::string> keys{"main"};
    for (const auto& [id, ticks] : c.callees) keys.push_back("f" + std::to_string(id));
    for (const std::string& k : keys) {
      RECTL r{};
      // VM_NODERECT fills r with the node's rectangle. VM_QUERYVIEW with VOLMV_CONVERT then turns
      // each corner into window coordinates in place, through pptl.
      WinSendMsg(state().graph, VM_NODERECT, MPFROMLONG(node(k.c_str())), MPFROMP(&r));
      POINTL corners[2] = {{r.xLeft, r.yBottom}, {r.xRight, r.yTop}};
      for (POINTL& p : corners) {
        VOLMVIEW v{};
        v.flMask = VOLMV_CONVERT;
        v.pptl = &p;
        WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
        // Both the bottom-left and the top-right corner must fall inside the window, so the whole
        // box is visible.
        EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= window.xRight && p.y <= window.yTop)
            << k << " reaches " << p.x << "," << p.y << " outside " << window.xRight << "x" << window.yTop;
      }
    }
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(failures(), "");
  }
}

// The real binary under the script player draws the main window as the
// entry run here does.
TEST_F(Program, TheRealProgramUnderTheScriptPlayerDrawsTheSameMainWindow) {
  // A name of its own, so that no other process shows the same title.
  const std::string name = "png" + std::to_string(::getpid()) + ".trc";
  // The process id in the file name keeps this window's title apart from any other process's
  // window.
  fs::copy_file(dir_ / "stamped.trc", dir_ / name);
  {
    // The script finds the window by its exact title, saves it as real.png and closes it; real.png
    // is written in dir_ because the command runs there.
    std::ofstream(dir_ / "png.script") << "window \"Vorndale - " + name + "\"\npng real.png\nclose\n";
    const std::string bin = std::string(TOOLSET_BINARY_DIR) + "/bin";
    // The real binary runs in dir_ with its own profile directory, HELP set to the binary
    // directory, and the script player reading png.script. timeout bounds the run at 120 seconds,
    // and stdout and stderr go to files.
    const std::string cmd = "cd '" + dir_.string() + "' && OS2_PROFILE_DIR='" + (dir_ / "profile").string() +
                            "' HELP='" + bin + "' OS2_PM_SCRIPT=png.script timeout 120 '" + bin +
                            "/vorndale' " + name + " > out.txt 2> err.txt";
    const int status = std::system(cmd.c_str());
    // A run ended by a signal fails here. A non-zero exit fails on the next line and shows the
    // captured stderr.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << slurp(dir_ / "err.txt");
  }
  start({name});
  ASSERT_TRUE(loaded(name)) << failures();
  // The in-process window must carry the same title before its image is compared.
  ASSERT_EQ(window_text(state().frame), "Vorndale - " + name);
  ASSERT_TRUE(pmtest::save_window_png(state().frame, (dir_ / "here.png").string()));
  const std::string real = slurp(dir_ / "real.png"), here = slurp(dir_ / "here.png");
  ASSERT_GT(real.size(), 100u);
  // Bytes 1 to 3 of a PNG file are the letters "PNG" from its signature, which confirms the script
  // really wrote an image.
  EXPECT_EQ(real.substr(1, 3), "PNG");
  // Byte-for-byte equality: the real program and the in-process entry must produce identical
  // images.
  EXPECT_TRUE(real == here) << "the two images differ";
  EXPECT_EQ(close(), 0);
}

// A trace whose buffer wrapped loads with the loader's warning (type 5).
TEST_F(Program, TheLoadersWarningIsAProgramMessageAndTheGraphFollows) {
  // Copies a recorded trace whose buffer wrapped into the session directory.
  fs::copy_file(fs::path(TOOLSET_SOURCE_DIR) / "trace/recorder/tests/traces/wrap.trc", dir_ / "wrap.trc");
  // Every box shown is answered OK, which lets the load continue after the warning.
  driver_.on_message_box({1, "", -1}, {MBID_OK, false, nullptr});
  start({"wrap.trc"});
  ASSERT_TRUE(loaded("wrap.trc")) << failures();
  // Exactly one box appears. Its caption starts with the program's title, the caption ends with
  // "Trace File Error", the text begins "Buffer wrap occurred", and its owner is the frame.
  auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("caption=\"Vorndale -"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("Trace File Error\" text=\"Buffer wrap occurred"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("owner=" + std::to_string(state().frame)), std::string::npos) << boxes[0];
  // The graph is still built after the warning.
  EXPECT_FALSE(model().empty());
  EXPECT_EQ(close(), 0);
}

// File > Open starts each diagram program with the trace file as its one
// argument; the first item starts another VORNDALE on the loaded trace.
TEST_F(Program, FileOpenStartsEachDiagramProgramWithTheTraceFile) {
  // TOOLSET_DIAGRAM_LOG is set before start so the started diagram programs can append to that
  // log.
  const std::string bin = BIN_DIR, log = (dir_ / "diagrams.log").string();
  setenv("TOOLSET_DIAGRAM_LOG", log.c_str(), 1);
  // Maps each program name to a binary in BIN_DIR. VORNDALE.EXE maps to mirvel, which is why the
  // first item, 266, is expected to log "MIRVEL" rather than start another VORNDALE.
  setenv(PROGRAM_MAP_VARIABLE,
         ("MIRVEL.EXE=" + bin + "/mirvel;PEMBRAL.EXE=" + bin + "/pembral;VOSK.EXE=" + bin + "/vosk;TALORIN.EXE=" +
          bin + "/talorin;VORNDALE.EXE=" + bin + "/mirvel")
             .c_str(),
         1);
  start({"stamped.trc"});
  ASSERT_TRUE(loaded("stamped.trc")) << failures();
  std::string expected;
  for (auto [id, line] : std::vector<std::pair<USHORT, const char*>>{{267, "PEMBRAL [stamped.trc]"},
                                                                    {268, "TALORIN [stamped.trc]"},
                                                                    {269, "MIRVEL [stamped.trc]"},
                                                                    {270, "VOSK [stamped.trc]"},
                                                                    {266, "MIRVEL [stamped.trc]"}}) {
    // Each command is posted in turn. The expected text grows by one line each time, because the
    // log keeps every earlier line.
    WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(id), nullptr);
    idle();
    expected += std::string(line) + "\n";
    std::string got;
    // Polls the log up to 500 times, 10 ms apart (about 5 s in all), until it holds at least as
    // many bytes as expected. The diagram programs run as separate processes and write later.
    for (int i = 0; i < 500 && got.size() < expected.size(); ++i) {
      got = slurp(log);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, expected) << id;
  }
  // Removes both variables so later tests in this process start without them.
  unsetenv(PROGRAM_MAP_VARIABLE);
  unsetenv("TOOLSET_DIAGRAM_LOG");
  EXPECT_EQ(close(), 0);
}

// Without a stored profile location the start-up beeps, says so and ends
// with a non-zero code before the window is shown.
TEST_F(Program, WithoutAProfileLocationTheProgramEndsWithANonZeroCode) {
  // Writing no data under the location key removes the stored profile location before start-up.
  ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr, 0));
  driver_.on_message_box({-1, "", -1}, {MBID_OK, false, nullptr});
  // Clears what the seams recorded earlier, so the beep check below sees only this session's one
  // beep.
  SeamReset();
  start({"stamped.trc"});
  // finish() waits for the program to end without closing a window, because none is shown.
  EXPECT_EQ(finish(), 1);
  // Exactly one beep is recorded, as "250 100".
  EXPECT_EQ(beeps(), std::vector<std::string>{"250 100"});
  auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("VORNDALE cannot find the INI file.Run SYLVO first to set its location."),
            std::string::npos)
      << boxes[0];
}

// A location gone while the graph shows (the user profile changed meanwhile):
// closing the window says so and ends with the same non-zero code.
TEST_F(Program, ALocationGoneWhenThePlaceIsSavedEndsWithANonZeroCode) {
  // The location is removed only after the load, so start-up succeeds and only the save at close
  // finds it gone.
  start({"stamped.trc"});
  ASSERT_TRUE(loaded("stamped.trc"));
  ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr, 0));
  driver_.on_message_box({-1, "", -1}, {MBID_OK, false, nullptr});
  // Counts the boxes first, so that exactly one more is expected from the close.
  const std::size_t boxes = driver_.log("msgbox").size();
  EXPECT_EQ(close(), 1);
  ASSERT_EQ(driver_.log("msgbox").size(), boxes + 1);
  EXPECT_NE(driver_.log("msgbox").back().find("VORNDALE cannot find the INI file."), std::string::npos)
      << driver_.log("msgbox").back();
}

// Zero and four listed codes must stay quiet. The same low word paired with another high word is
// shown, for example 0x00081202 while 0x00041202 is quiet.
TEST(CreateError, OnlyTheExpectedCodesAtTheirSeveritiesAreQuiet) {
  struct Case {
    ERRORID error;
    bool shown;
  } cases[] = {{0, false},           {0x00081012, false}, {0x00082006, false}, {0x00041012, false},
               {0x00041202, false},  {0x00042006, true},  {0x00081202, true},  {0x00081001, true},
               {0x000C1012, true},   {0x00001012, true},  {0x00021202, true}};
  // std::hex makes a failing case print its code in hexadecimal, as the table writes it.
  for (const Case& c : cases) EXPECT_EQ(vorndale_main::createErrorShown(c.error), c.shown) << std::hex << c.error;
}

// With an unstamped trace, items 268 and 270 are disabled while 267, 269, 274 and 833 stay
// enabled.
TEST_F(Program, AnUnstampedTraceLeavesExecutionDensityAndTimeLineDisabled) {
  start({"unstamped.trc"});
  ASSERT_TRUE(loaded("unstamped.trc")) << failures();
  EXPECT_FALSE(enabled(268));
  EXPECT_FALSE(enabled(270));
  for (USHORT id : {267, 269, 274, 833}) EXPECT_TRUE(enabled(id)) << id;
  EXPECT_EQ(close(), 0);
}

// The start-up by the trace's event count.
struct CountCase {
  // The case name, used both as the instance suffix and as the printed value.
  const char* name;
  // The event count written into the trace.
  int events;
  ULONG answer;          // to the large-trace question, when asked
  const char* box;       // the text of the one box shown, "" for none
  int exit_code;         // -1: the graph is shown
};

// gtest calls this for the parameter, so failures print the case name instead of the struct's
// bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

// Gives the parameterised test the Program fixture's session helpers.
class EventCount : public Program, public ::testing::WithParamInterface<CountCase> {};

TEST_P(EventCount, AsksOrStopsAsTheCountSays) {
  const CountCase& c = GetParam();
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\BIG.EXE", {{1, "main"}, {2, "f"}}}};
  t.depth[0] = 4;
  t.thread(1);
  // The same two calls in every case; only the event count differs between them.
  t.call(1, 0), t.call(2, 1), t.ret(5), t.ret(1);
  t.event_count = c.events;
  ASSERT_TRUE(t.write((dir_ / "big.trc").string()));
  // Every box is answered with the case's answer, so the large-trace question gets Yes or No.
  driver_.on_message_box({-1, "", -1}, {c.answer, false, nullptr});
  start({"big.trc"});
  if (c.exit_code < 0) {
    ASSERT_TRUE(loaded("big.trc")) << failures();
    // 0x7FFFF is 524287, so only counts of 524288 or more disable 267 and 270. large_yes (524288)
    // has them disabled, while below_large (524287) has them enabled.
    if (c.events > 0x7FFFF) {
      EXPECT_FALSE(enabled(267));
      EXPECT_FALSE(enabled(270));
    } else {
      EXPECT_TRUE(enabled(267));
      EXPECT_TRUE(enabled(270));
    }
    EXPECT_EQ(close(), 0);
  } else {
    EXPECT_EQ(finish(), c.exit_code);
  }
  auto boxes = driver_.log("msgbox");
  // An empty box string means that no box may appear at all.
  if (*c.box) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.box), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("caption=\"Vorndale - big.trc\""), std::string::npos) << boxes[0];
  } else {
    // The message is built only when the check fails, and then boxes holds at least one entry.
    EXPECT_TRUE(boxes.empty()) << boxes[0];
  }
}

// large_yes loads after the question; large_no asks and ends with 0; 524287 loads without any box;
// a count of 0 shows the no-events box and ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Table, EventCount,
    ::testing::Values(CountCase{"large_yes", 524288, MBID_YES, "Load the trace file anyway?", -1},
                      CountCase{"large_no", 524288, MBID_NO, "Load the trace file anyway?", 0},
                      CountCase{"below_large", 524287, MBID_OK, "", -1},
                      CountCase{"no_events", 0, MBID_OK, "No events logged in big.trc.", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Function Search's box for a procedure without a node is captioned with
// the large-trace question's text when that question was asked, and has no
// caption otherwise.
struct SearchCase {
  const char* name;
  int events;
  // The expected caption of the not-in-thread box. It is empty when the question was not asked.
  const char* caption;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchCaption : public Program, public ::testing::WithParamInterface<SearchCase> {};

// Loads find.trc, abridges to level 1 so f has no node, then searches for f through dialog 280.
TEST_P(SearchCaption, TheNotInThreadBoxHasTheQuestionsCaptionOrNone) {
  const SearchCase& c = GetParam();
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\FIND.EXE", {{1, "main"}, {2, "f"}}}};
  t.depth[0] = 4;
  t.thread(1);
  t.call(1, 0), t.call(2, 1), t.ret(5), t.ret(1);
  // With 0 the trace keeps its default count, so the large-trace question is not asked.
  if (c.events) t.event_count = c.events;
  ASSERT_TRUE(t.write((dir_ / "find.trc").string()));
  // The question is answered Yes so that the trace loads, and the not-in-thread box is answered
  // OK. The second pattern matches the whole text.
  driver_.on_message_box({-1, "Load the trace file anyway", -1}, {MBID_YES, false, nullptr});
  driver_.on_message_box({-1, "^Function is not in currently selected thread\\.$", -1}, {MBID_OK, false, nullptr});
  // Walks the container's records in item order, from CMA_FIRST through CMA_NEXT, until a null or
  // -1 reply, and selects every record whose text matches.
  auto select = [](HWND cnr, const std::string& text) {
    auto r = static_cast<PRECORDCORE>(
        PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    for (; r && r != reinterpret_cast<PRECORDCORE>(-1);
         r = static_cast<PRECORDCORE>(
             PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, MPFROMP(r), MPFROM2SHORT(CMA_NEXT, CMA_ITEMORDER)))))
      if (r->pszText && text == r->pszText) WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(r), MPFROM2SHORT(TRUE, CRA_SELECTED));
  };
  bool stayed = false;
  // Closing with f selected shows the box and must leave the dialog open, which stayed records.
  // Closing again with main selected then ends the dialog.
  driver_.on_dialog(280, [&](HWND dlg) {
    const HWND cnr = WinWindowFromID(dlg, 281);
    select(cnr, "f");
    WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
    stayed = WinIsWindow(0, dlg);
    select(cnr, "main");
    WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
  });
  start({"find.trc"});
  ASSERT_TRUE(loaded("find.trc")) << failures();
  // Abridged to level 1, f has no node.
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(vorndale_main::kCmdAbridge), nullptr);
  // The abridge reply arrives later, so this waits until f's node is gone and main's remains.
  ASSERT_TRUE(idle_until([] { return model().count("f") == 0 && model().count("main") == 1; })) << failures();
  idle();  // the builder's reply is in
  // Counts the boxes before the search, so that exactly one new box is expected from it.
  const size_t before = driver_.log("msgbox").size();
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(282), nullptr);
  idle();
  EXPECT_TRUE(stayed);
  const auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), before + 1) << failures();
  // The caption is matched immediately before the text, so an empty caption appears as caption="".
  EXPECT_NE(boxes.back().find(std::string("caption=\"") + c.caption + "\" text=\"Function is not"), std::string::npos)
      << boxes.back();
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(failures(), "");
}

// "asked" uses 524288, the smallest count that triggers the question, and its caption is that
// question's full text.
INSTANTIATE_TEST_SUITE_P(Table, SearchCaption,
                         ::testing::Values(SearchCase{"not_asked", 0, ""},
                                           SearchCase{"asked", 524288,
                                                      "The trace file holds 524,288 or more events. Loading and "
                                                      "drawing them can take a long time. Load the trace file "
                                                      "anyway?"}),
                         [](const auto& info) { return std::string(info.param.name); });

// "?" as the argument opens dialog 800. An empty OK beeps and leaves the dialog open, and Cancel
// ends the program with 0.
TEST_F(Program, AQuestionMarkOpensTheStartupDialogWhoseCancelEndsWithZero) {
  int shown = 0;
  std::vector<USHORT> system_items;
  driver_.on_dialog(800, [&](HWND dlg) {
    ++shown;
    MENUITEM item{};
    // Reads the system menu's submenu and collects its item ids in position order.
    WinSendMsg(WinWindowFromID(dlg, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMP(&item));
    const SHORT n = SHORT(LONGFROMMR(WinSendMsg(item.hwndSubMenu, MM_QUERYITEMCOUNT, nullptr, nullptr)));
    for (SHORT i = 0; i < n; ++i)
      system_items.push_back(
          USHORT(LONGFROMMR(WinSendMsg(item.hwndSubMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(i), nullptr))));
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(801), nullptr);  // empty: a beep, the dialog stays
    EXPECT_TRUE(WinIsWindow(0, dlg));
    // Cancel is posted, not sent, so it is handled after this handler returns.
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(802), nullptr);
  });
  SeamReset();
  start({"?"});
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(shown, 1);
  // The system menu holds exactly these three items, in this order.
  EXPECT_EQ(system_items, (std::vector<USHORT>{SC_MOVE, SC_CLOSE, SC_TASKMANAGER}));
  // The one empty OK gives exactly one beep, recorded as "500 32".
  EXPECT_EQ(beeps(), std::vector<std::string>{"500 32"});
  EXPECT_EQ(failures(), "");
}

TEST_F(Program, TheStartupDialogsNameIsLoaded) {
  driver_.on_dialog(800, [&](HWND dlg) {
    // Fills entry 602 with the trace name and presses OK (801).
    WinSetDlgItemText(dlg, 602, "stamped.trc");
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(801), nullptr);
  });
  // With no argument, start-up asks through dialog 800.
  start({});
  ASSERT_TRUE(loaded("stamped.trc")) << failures();
  // The loaded name is stored exactly as typed.
  EXPECT_EQ(state().trace_file, "stamped.trc");
  EXPECT_EQ(close(), 0);
}

// A trace file whose path is as long as a path may be (CCHMAXPATH less the
// NUL) can be typed into the dialog whole, and is loaded.
TEST_F(Program, TheStartupDialogTakesAPathOfTheLongestValidLength) {
  // Adds 60-character directories while one more still leaves room, then one last directory that
  // fills the path to CCHMAXPATH-1 exactly. For example, with a 30-character dir_ and CCHMAXPATH
  // 260: three 60-character directories give 213, and the last directory gets 259-12-213-1=33
  // characters.
  fs::path deep = dir_;
  const std::string leaf = "/stamped.trc";
  while (deep.string().size() + 1 + 60 + leaf.size() < CCHMAXPATH - 1) deep /= std::string(60, 'd');
  deep /= std::string(CCHMAXPATH - 1 - leaf.size() - deep.string().size() - 1, 'e');
  fs::create_directories(deep);
  fs::copy_file(dir_ / "stamped.trc", deep / "stamped.trc");
  const std::string path = (deep / "stamped.trc").string();
  // The loop keeps the last directory between 1 and 60 characters, so the total is always exact.
  ASSERT_EQ(path.size(), std::size_t(CCHMAXPATH - 1));
  driver_.on_dialog(800, [&](HWND dlg) {
    WinSetDlgItemText(dlg, 602, path.c_str());
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(801), nullptr);
  });
  start({});
  ASSERT_TRUE(loaded(path)) << failures();
  EXPECT_EQ(state().trace_file, path);
  EXPECT_EQ(close(), 0);
}

// A missing file shows one box naming it, with the Trace File Error caption, and ends with 1.
TEST_F(Program, ATraceThatCannotBeOpenedEndsWithANonZeroCode) {
  driver_.on_message_box({-1, "", -1}, {MBID_OK, false, nullptr});
  start({"nosuch.trc"});
  EXPECT_EQ(finish(), 1);
  auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("text=\"The file \"nosuch.trc\" does not exist or cannot be read.\""), std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[0].find("Trace File Error"), std::string::npos) << boxes[0];
}

TEST_F(Program, ALoadThatFailsAfterTheChecksEndsWithANonZeroCode) {
  // The start-up's checks pass; the loader refuses more than 1024 procedures.
  craft::Trace t;
  t.stamped = true;
  t.modules = {{1, "C:\\APP\\BAD.EXE", {{1, "main"}}}};
  t.depth[0] = 4;
  // The header claims 5000 procedures. Start-up's checks pass, and the loader then refuses, so
  // finish() sees 1 after some box.
  t.procedure_count = 5000;
  t.thread(1);
  t.call(1, 0), t.ret(1);
  ASSERT_TRUE(t.write((dir_ / "bad.trc").string()));
  driver_.on_message_box({-1, "", -1}, {MBID_OK, false, nullptr});
  start({"bad.trc"});
  EXPECT_EQ(finish(), 1);
  EXPECT_FALSE(driver_.log("msgbox").empty());
}

// At level 2 of 2, expand (710) only shows a box. Abridge (711) goes to level 1, and abridging
// again there only shows a box.
TEST_F(Program, ExpandAtTheDeepestLevelAndAbridgeAtLevelOneShowTheirBoxesAndPostNothing) {
  start({"stamped.trc"});
  ASSERT_TRUE(loaded("stamped.trc")) << failures();
  // Registered after the load, so it answers only the two boxes this test causes.
  driver_.on_message_box({1, "", -1}, {MBID_CANCEL, false, nullptr});
  auto& b = state().builder;
  ASSERT_EQ(b.max_level, 2);
  ASSERT_EQ(b.level_limit, 2);
  // Expand at the deepest level posts no request, so one idle is enough.
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(710), nullptr);
  idle();
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(711), nullptr);
  // The level drops only when the builder's reply arrives, so this waits for it.
  ASSERT_TRUE(idle_until([&] { return b.level_limit == 1; })) << failures();
  WinPostMsg(state().client, WM_COMMAND, MPFROMSHORT(711), nullptr);
  idle();
  // The second abridge at level 1 leaves the limit unchanged.
  EXPECT_EQ(b.level_limit, 1);
  auto boxes = driver_.log("msgbox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find("text=\"The graph is already expanded\nto the maximum extent.\n\n\""), std::string::npos)
      << boxes[0];
  EXPECT_NE(boxes[1].find("text=\"The graph is already abridged\nto the maximum extent.\n\n\""), std::string::npos)
      << boxes[1];
  // Both boxes' caption and id are checked on the first box only.
  EXPECT_NE(boxes[0].find("caption=\"KESTOVAR\""), std::string::npos);
  EXPECT_NE(boxes[0].find("id=1 "), std::string::npos);
  EXPECT_EQ(close(), 0);
}

// ---- The window's place recorded, changed and read back ----

// VORNDALE's preferences against a model of their rules: the place a
// session leaves (moved and sized, maximised, minimised, saved by command
// 145) is where the next one opens, after the stored entry or the profile's
// location changed between them; and every stored field at its bounds
// opens the window there (a width or height of 0 becomes 500 or 400) and
// is stored back as the window then stands. `make walk-vorndale` walks
// every stored pair (VORNDALE_PREFERENCES_WALK=whole); here a few.
class PreferencesWalk : public Program {
 protected:
  // A frame's place: position x,y and size cx,cy.
  struct Place {
    LONG x, y, cx, cy;
    // The defaulted operator compares all four fields.
    bool operator==(const Place&) const = default;
  };
  // Formats a place as "x,y cxxcy", for example "10,20 300x200", so that failing comparisons print
  // readably.
  static std::string text(const Place& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y) + " " + std::to_string(p.cx) + "x" + std::to_string(p.cy);
  }
  std::string ini() const { return (dir_ / "SYLVO.INI").string(); }
  // Writes the bytes as VORNDALE's PREFERENCES entry in the session's SYLVO.INI, opened by path.
  void store(const std::string& bytes) {
    const HINI h = PrfOpenProfile(0, ini().c_str());
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(PrfWriteProfileData(h, "VORNDALE", "PREFERENCES", const_cast<char*>(bytes.data()), ULONG(bytes.size())));
    PrfCloseProfile(h);
  }
  // Packs the four values as 16-bit little-endian pairs. For example, 300 becomes 0x2C 0x01, and
  // -1 becomes 0xFF 0xFF.
  static std::string entry(const Place& p) {
    std::string b(8, '\0');
    const LONG v[4] = {p.x, p.y, p.cx, p.cy};
    for (int i = 0; i < 4; ++i) b[2 * i] = char(v[i] & 0xFF), b[2 * i + 1] = char((v[i] >> 8) & 0xFF);
    return b;
  }
  // The stored place, or none.
  bool stored(Place& out) {
    const HINI h = PrfOpenProfile(0, ini().c_str());
    if (!h) return false;
    char b[16] = {};
    ULONG n = sizeof b;
    const bool ok = PrfQueryProfileData(h, "VORNDALE", "PREFERENCES", b, &n) && n == 8;
    PrfCloseProfile(h);
    auto s16 = [&](int i) { return LONG(std::int16_t(std::uint8_t(b[2 * i]) | std::uint8_t(b[2 * i + 1]) << 8)); };
    out = {s16(0), s16(1), s16(2), s16(3)};
    return ok;
  }
  // The frame's current position and size, as the window system reports them.
  Place framePlace() {
    SWP swp{};
    WinQueryWindowPos(state().frame, &swp);
    return {swp.x, swp.y, swp.cx, swp.cy};
  }
};

TEST_F(PreferencesWalk, StoredFieldsAtTheirBoundsOpenTheWindowThere) {
  const bool whole = std::getenv("VORNDALE_PREFERENCES_WALK") &&
                     std::string(std::getenv("VORNDALE_PREFERENCES_WALK")) == "whole";
  // Six place pairs squared at 300x200, then six size pairs squared at 10,20: 72 cases in all.
  const LONG places[] = {-32768, -1, 0, 1, 100, 32767};
  const LONG sizes[] = {-32768, -1, 0, 1, 300, 32767};
  std::vector<Place> cases;
  for (LONG a : places)
    for (LONG b : places) cases.push_back({a, b, 300, 200});
  for (LONG a : sizes)
    for (LONG b : sizes) cases.push_back({10, 20, a, b});
  std::size_t walked = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // Without whole, only k = 4, 13, ..., 67 run, which is 8 sessions.
    if (!whole && k % 9 != 4) continue;
    const Place& c = cases[k];
    SCOPED_TRACE(text(c));
    ++walked;
    store(entry(c));
    start({"stamped.trc"});
    ASSERT_TRUE(loaded("stamped.trc")) << failures();
    // Only a width or height of 0 is replaced: {10,20,0,0} opens at 10,20 with 500x400. Every
    // other stored value is expected as it stands.
    const Place want{c.x, c.y, c.cx == 0 ? 500 : c.cx, c.cy == 0 ? 400 : c.cy};
    EXPECT_EQ(text(framePlace()), text(want));
    const Place opened = framePlace();
    EXPECT_EQ(close(), 0);
    Place back{};
    ASSERT_TRUE(stored(back));
    // The entry stored at close must match the place the window opened at, not the stored input.
    EXPECT_EQ(text(back), text(opened));  // stored as the window stood
    EXPECT_EQ(failures(), "");
    // The first failing case ends the walk so that later sessions don't pile up failures.
    if (HasFailure()) return;
  }
  std::printf("preferences at their bounds: %zu sessions\n", walked);
}

TEST_F(PreferencesWalk, ASessionsPlaceIsTheNextOnesAfterEachChange) {
  const bool whole = std::getenv("VORNDALE_PREFERENCES_WALK") &&
                     std::string(std::getenv("VORNDALE_PREFERENCES_WALK")) == "whole";
  // With SYLVO.INI removed before each start, the window opens here.
  const Place first{0, 0, 500, 400};  // nothing stored yet
  const Place moved{40, 30, 600, 450};
  struct Action {
    const char* name;
    std::function<void()> run;
    Place left;  // the place the session stores at its end
  };
  auto place = [](const Place& p) {
    WinSetWindowPos(state().frame, HWND_TOP, p.x, p.y, p.cx, p.cy, SWP_MOVE | SWP_SIZE);
  };
  // Without SWP_MOVE or SWP_SIZE the zero coordinates are not applied; only the show flag acts.
  auto show = [](ULONG how) { WinSetWindowPos(state().frame, HWND_TOP, 0, 0, 0, 0, how); };
  // The model: maximised or minimised sessions leave the first place. Command 145 saves the moved
  // place before maximising, and restoring returns to the moved place.
  const Action actions[] = {
      {"nothing", [] {}, first},
      {"moved and sized", [&] { place(moved); }, moved},
      {"maximised", [&] { show(SWP_MAXIMIZE); }, first},
      {"moved, sized, maximised", [&] { place(moved), show(SWP_MAXIMIZE); }, first},
      {"moved, sized, saved, maximised",
       [&] {
         place(moved);
         WinSendMsg(state().client, WM_COMMAND, MPFROMSHORT(145), nullptr);
         show(SWP_MAXIMIZE);
       },
       moved},
      {"minimised", [&] { show(SWP_MINIMIZE); }, first},
      {"maximised and restored", [&] { place(moved), show(SWP_MAXIMIZE), show(SWP_RESTORE); }, moved},
  };
  // What changes between the session that stores a place and the next one.
  enum Change { nothing, resized, relocated, unlocated };
  const char* const changes[] = {"nothing", "the entry stored with 6 bytes", "another profile located",
                                 "no profile located"};
  std::size_t walked = 0;
  for (std::size_t a = 0; a < std::size(actions); ++a) {
    for (int change = nothing; change <= unlocated; ++change) {
      // Without whole, only pairs where action index modulo 4 equals the change run. That gives 7
      // sessions, one per action.
      if (!whole && int(a % 4) != change) continue;
      SCOPED_TRACE(std::string(actions[a].name) + ", then " + changes[change]);
      ++walked;
      // Points the profile location at this directory's SYLVO.INI and removes that file, so each
      // pair starts with nothing stored.
      ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", ini().c_str()));
      fs::remove(ini());
      start({"stamped.trc"});
      ASSERT_TRUE(loaded("stamped.trc")) << failures();
      EXPECT_EQ(text(framePlace()), text(first));
      actions[a].run();
      idle();
      EXPECT_EQ(close(), 0);
      Place want = actions[a].left;
      if (change == resized) {
        // A 6-byte entry fails stored()'s 8-byte rule, and the next session is expected to open at
        // first.
        store(std::string("\x10\x00\x20\x00\x30\x00", 6));
        want = first;
      } else if (change == relocated) {
        // The other profile has no entry, so the next session is expected to open at first.
        ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI",
                                          (dir_ / "OTHER.INI").c_str()));
        want = first;
      } else if (change == unlocated) {
        // With the location removed, the next start shows the cannot-find box and ends with 1.
        // continue skips the second loaded session.
        ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", nullptr));
        driver_.on_message_box({0, "VORNDALE cannot find the INI file\\.", -1}, {MBID_OK, false, nullptr});
        const std::size_t boxes = driver_.log("msgbox").size();
        start({"stamped.trc"});
        EXPECT_EQ(finish(), 1);
        EXPECT_EQ(driver_.log("msgbox").size(), boxes + 1);
        fs::remove(dir_ / "OTHER.INI");
        continue;
      }
      // The next session must open where the model says the previous one left it.
      start({"stamped.trc"});
      ASSERT_TRUE(loaded("stamped.trc")) << failures();
      EXPECT_EQ(text(framePlace()), text(want));
      EXPECT_EQ(close(), 0);
      fs::remove(dir_ / "OTHER.INI");
      EXPECT_EQ(failures(), "");
      if (HasFailure()) return;
    }
  }
  std::printf("preferences sessions: %zu pairs\n", walked);
}

// ---- The start-up walked against a model of its rules ----

// Every way of naming the trace (the first argument, none, "?" and "?…",
// a second argument that is not read) and, where the Startup Information
// dialog asks, every sequence of up to three actions in it (OK and Close,
// each on an empty and on a filled entry, Cancel), with each kind of trace
// (stamped, unstamped, large answered Yes or No, empty, missing): the
// dialog, its beeps, the boxes, the exit code and the menu the loaded trace
// enables, against the model. `make walk-vorndale` walks every case
// (VORNDALE_STARTUP_WALK=whole); here a slice.
TEST_F(Program, StartupWalk) {
  const bool whole = std::getenv("VORNDALE_STARTUP_WALK") &&
                     std::string(std::getenv("VORNDALE_STARTUP_WALK")) == "whole";
  // Writes a stamped two-call trace whose header carries the given event count.
  auto crafted = [&](const char* name, int events) {
    craft::Trace t;
    t.stamped = true;
    t.modules = {{1, "C:\\APP\\BIG.EXE", {{1, "main"}, {2, "f"}}}};
    t.depth[0] = 4;
    t.thread(1);
    t.call(1, 0), t.call(2, 1), t.ret(5), t.ret(1);
    t.event_count = events;
    ASSERT_TRUE(t.write((dir_ / name).string()));
  };
  // 0x80000 is 524288, the smallest count that triggers the large-trace question.
  crafted("large.trc", 0x80000);
  crafted("empty.trc", 0);
  enum Kind { kStamped, kUnstamped, kLargeYes, kLargeNo, kEmpty, kMissing, kKinds };
  // Indexed by Kind; both large kinds share one file and differ only in the answer.
  const char* const files[] = {"stamped.trc", "unstamped.trc", "large.trc", "large.trc", "empty.trc", "nosuch.trc"};
  const char* const kinds[] = {"stamped", "unstamped", "large, Yes", "large, No", "empty", "missing"};
  enum Act { kOkEmpty, kCloseEmpty, kOkName, kCloseName, kCancel, kActs };
  const char* const acts[] = {"OK empty", "Close empty", "OK named", "Close named", "Cancel"};
  // No argument, "?", "?x", the kind's file name, and that name followed by "+A", which is not
  // read.
  const std::vector<std::vector<std::string>> forms = {{}, {"?"}, {"?x"}, {"NAME"}, {"NAME", "+A"}};
  std::vector<std::vector<int>> sequences;  // ended by their last action, or left open
  // For n from 0 to 2, every mix of n empty OKs and Closes ends with a named OK, a named Close or
  // Cancel. For n of 3, the empties are left open. That makes 3+6+12+8=29 sequences.
  for (int n = 0; n <= 3; ++n)
    for (int code = 0; code < (1 << n); ++code) {
      std::vector<int> empties;
      for (int i = 0; i < n; ++i) empties.push_back(code >> i & 1 ? kCloseEmpty : kOkEmpty);
      if (n == 3) {
        sequences.push_back(empties);
        continue;
      }
      for (int last : {kOkName, kCloseName, kCancel}) {
        auto seq = empties;
        seq.push_back(last);
        sequences.push_back(seq);
      }
    }
  std::size_t walked = 0, k = 0;
  const auto began = std::chrono::steady_clock::now();
  for (const auto& form : forms)
    for (int kind = 0; kind < kKinds; ++kind) {
      // The dialog asks when there is no argument or the first begins with '?', as "?x" does.
      const bool asks = form.empty() || form[0][0] == '?';
      const std::vector<std::vector<int>> once{{}};
      // Forms that do not ask run once, with an empty sequence.
      for (const auto& seq : asks ? sequences : once) {
        // k counts every case, asked or not: 3 asking forms times 6 kinds times 29, plus 12, gives
        // 534. The slice runs k = 11, 72, ..., 499, which is 9 sessions.
        if (!whole && k++ % 61 != 11) continue;
        ++walked;
        // A label such as "VORNDALE ?, large, Yes: OK empty Close named" names the failing
        // session.
        std::string trail = "VORNDALE";
        for (const auto& a : form) trail += " " + (a == "NAME" ? std::string(files[kind]) : a);
        trail += std::string(", ") + kinds[kind] + ":";
        for (int a : seq) trail += std::string(" ") + acts[a];
        SCOPED_TRACE(trail);
        // The model.
        std::size_t beeps_wanted = 0;
        bool cancelled = asks;  // until a named OK or Close
        // Each empty OK or Close beeps once, and any named OK or Close ends the cancellation.
        for (int a : seq) {
          if (a == kOkEmpty || a == kCloseEmpty) ++beeps_wanted;
          if (a == kOkName || a == kCloseName) cancelled = false;
        }
        std::vector<std::string> boxes_wanted;
        int code = 0;
        bool loads = false;
        // Missing: one box and code 1. Empty: the no-events box and code 1. Large: the question,
        // and a load only on Yes. Otherwise the trace loads with no box.
        if (!cancelled) {
          if (kind == kMissing) {
            boxes_wanted = {"does not exist or cannot be read"}, code = 1;
          } else if (kind == kEmpty) {
            boxes_wanted = {"No events logged in empty.trc."}, code = 1;
          } else if (kind == kLargeYes || kind == kLargeNo) {
            boxes_wanted = {"Load the trace file anyway?"}, loads = kind == kLargeYes;
          } else {
            loads = true;
          }
        }
        // The program.
        SeamReset();
        driver_.clear_failures();
        const std::size_t boxes_before = driver_.log("msgbox").size();
        // A handler is registered only when the model expects a box, so an unexpected box goes
        // unanswered.
        if (!cancelled && (kind == kLargeYes || kind == kLargeNo))
          driver_.on_message_box({-1, "Load the trace file anyway", -1},
                                 {ULONG(kind == kLargeYes ? MBID_YES : MBID_NO), false, nullptr, true});
        if (!cancelled && (kind == kEmpty || kind == kMissing))
          driver_.on_message_box({-1, "", -1}, {MBID_OK, false, nullptr, true});
        int shown = 0;
        bool open_after = false;
        // Performs each action on entry 602: OK as 801, Cancel as 802, otherwise WM_CLOSE. It
        // stops once the dialog is hidden.
        driver_.on_dialog(800, [&](HWND dlg) {
          ++shown;
          for (int a : seq) {
            const bool named = a == kOkName || a == kCloseName;
            WinSetDlgItemText(dlg, 602, named ? files[kind] : "");
            if (a == kOkName || a == kOkEmpty) WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(801), nullptr);
            else if (a == kCancel) WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(802), nullptr);
            else WinSendMsg(dlg, WM_CLOSE, nullptr, nullptr);
            // What the dialog posted itself is done before the next action.
            QMSG q{};
            const HAB hab = WinQueryAnchorBlock(dlg);
            while (WinIsWindowVisible(dlg) && WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
            if (!WinIsWindowVisible(dlg)) break;
          }
          open_after = WinIsWindowVisible(dlg);
          // A dialog still open after all its actions is cancelled, so the session can end.
          if (open_after) WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(802), nullptr);
        });
        std::vector<std::string> args;
        for (const auto& a : form) args.push_back(a == "NAME" ? files[kind] : a);
        start(args);
        std::vector<std::string> seen;
        // -2 matches neither expected code, 0 or 1.
        int got = -2;
        if (loads) {
          if (!loaded(files[kind])) {
            seen.push_back("not loaded");
            got = finish();
          } else {
            const bool unstamped = kind == kUnstamped, large = kind == kLargeYes;
            // Large-Yes disables 267 and 270, and unstamped disables 268 and 270. A stamped trace
            // has every item enabled.
            const std::pair<USHORT, bool> menu[] = {{266, true},       {267, !large}, {268, !unstamped},
                                                    {269, true},       {270, !unstamped && !large},
                                                    {274, true},       {833, true}};
            for (auto [id, on] : menu)
              if (enabled(id) != on) seen.push_back("item " + std::to_string(id) + (on ? " disabled" : " enabled"));
            got = close();
          }
        } else {
          got = finish();
        }
        if (got != code) seen.push_back("exit code " + std::to_string(got));
        if (shown != int(asks)) seen.push_back("dialog shown " + std::to_string(shown) + " times");
        // Open is expected only for an asked dialog never given a name and not ended by Cancel,
        // for example three empty actions in a row.
        const bool open_wanted = asks && cancelled && (seq.empty() || seq.back() != kCancel);
        if (open_after != open_wanted) seen.push_back(open_after ? "the dialog stayed open" : "the dialog closed");
        std::size_t b = 0;
        // Only "500 32" beeps, the empty-entry beep, are counted.
        for (const auto& beep : beeps()) b += beep == "500 32";
        if (b != beeps_wanted) seen.push_back(std::to_string(b) + " beeps");
        const auto boxes = driver_.log("msgbox");
        // New boxes are matched in order, each by its expected substring. On any mismatch, all of
        // them are listed.
        std::vector<std::string> box_texts(boxes.begin() + long(boxes_before), boxes.end());
        bool boxes_match = box_texts.size() == boxes_wanted.size();
        for (std::size_t i = 0; boxes_match && i < box_texts.size(); ++i)
          boxes_match = box_texts[i].find(boxes_wanted[i]) != std::string::npos;
        if (!boxes_match)
          for (const auto& t : box_texts) seen.push_back("box " + t);
        if (!failures().empty()) seen.push_back(failures());
        // Every difference collected above is reported by this one check.
        EXPECT_EQ(seen, std::vector<std::string>{});
        if (HasFailure()) return;
      }
    }
  // Prints the number of sessions and the elapsed seconds.
  std::printf("start-up: %zu sessions, %.1f s\n", walked,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
}  // namespace vorndaletest
