// The run's threads: the timeout ending a program that stopped writing
// events and sparing one that keeps writing, Stop pressed through the test
// driver while the buffer drains, the status window's texts and colours,
// and where the two windows stand. Every trace these runs leave is read
// back by the decoder written apart from the writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fixture_support.h"
#include "os2/dos_timer.h"
#include "os2/pmwin.h"
#include "os2/seam.h"
#include "pm_record.h"
#include "pm_testkit.h"
#include "run_threads.h"

namespace {

using namespace ksylvo_test;

// IDLE writes 21 events, then runs on without a hooked call. BUSY calls a
// procedure every 400 ms (real time) eight times: 18 events over 3.2 s, so a
// 2-second timeout spares it even on a loaded machine.
// DRAINS fills the 64 KB buffer again and again, then runs on idle; FOREVER
// never stops filling it.
constexpr char kPrograms[] = R"(
module program IDLE.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 10 leaf
do loop 4000000000 idle
proc leaf
do work 1
proc idle nohook
do work 1

module program BUSY.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 8 leaf
proc leaf
do sleep 400

module program DRAINS.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 40000 leaf
do loop 4000000000 idle
proc leaf
do work 1
proc idle nohook
do work 1

module program FOREVER.EXE
object code 0x10000
hook 1
clock virtual
entry main
objfile MAIN.OBJ
proc main
do loop 4000000000 leaf
proc leaf
do work 1
)";

ksylvo::RunSettings stamped(std::uint32_t timeout) {
  ksylvo::RunSettings s;
  s.block.time_stamps = true;
  s.block.buffer_size = 1;
  s.block.call_depth[0] = 10;
  s.timeout = timeout;
  return s;
}

// The decoder accepts the whole file (every section its length, TINFO's
// counts as the stream gives them).
bool decodes(const std::string& path) {
  const std::string cmd = "python3 '" TEST_SOURCE_DIR "/trc_decode.py' '" + path + "' > /dev/null";
  return std::system(cmd.c_str()) == 0;
}

struct Recorded {
  ksylvo::RunResult result;
  ULONG rc = 1;
};

Recorded record(const std::string& program_name, const ksylvo::RunSettings& settings) {
  Recorded run;
  RecordedMessages messages;
  ksylvo::TracedProgram program;
  if (ksylvo::start_traced_program(program_name, "", 0, messages, program) != 0) return run;
  program.reader->activate_module_hooks(1, true);
  ksylvo::OutputFile file;
  if (file.create(program_name + ".TRC") != 0) return run;
  run.rc = ksylvo::run_trace(program, file, program_name + ".TRC", settings, run.result);
  return run;
}

std::vector<ULONG> beeps() {
  ULONG pairs[32];
  const ULONG n = SeamBeeps(pairs, 16);
  return std::vector<ULONG>(pairs, pairs + 2 * std::min<ULONG>(n, 16));
}

// A program that stops writing events is ended one to two intervals later
// with a beep; one that writes an event in every interval runs to its end;
// one that drains its buffer for a while and then idles is ended too. The
// timeout thread asks for the time-critical class; when it cannot have it,
// it beeps at once and keeps watching.
TEST(RunTimeout, EndsOnlyAProgramThatStoppedWritingEvents) {
  Programs programs("run_timeout");
  ASSERT_TRUE(programs.describe("run", kPrograms));
  struct Case {
    const char* program;
    bool fail_priority;
    bool ended;
    std::uint32_t events;  // 0: not fixed
    std::vector<ULONG> beeps;
  } const cases[] = {
      {"IDLE", false, true, 21, {440, 35}},
      {"BUSY", false, false, 18, {}},
      {"DRAINS", true, true, 80001, {440, 35, 440, 35}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    SeamReset();
    if (c.fail_priority) SeamFailSetPriority(ERROR_ACCESS_DENIED);
    const auto begun = std::chrono::steady_clock::now();
    const Recorded run = record(c.program, stamped(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_EQ(run.rc, 0u) << run.result.message;
    EXPECT_EQ(run.result.timed_out, c.ended);
    EXPECT_FALSE(run.result.stop_pressed);
    EXPECT_EQ(run.result.events, c.events);
    EXPECT_EQ(run.result.summary, std::to_string(c.events) + " events logged to \"" + c.program + ".TRC\"");
    EXPECT_EQ(beeps(), c.beeps);
    if (!c.fail_priority) {
      LONG requests[8] = {};
      ASSERT_EQ(SeamPriorities(requests, 2), 1u);
      EXPECT_EQ(std::vector<LONG>(requests, requests + 4), (std::vector<LONG>{PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0}));
    }
    if (c.ended) {
      EXPECT_LT(seconds, 30.0);
    }
    EXPECT_TRUE(decodes(programs.dir() / (std::string(c.program) + ".TRC")));
  }
  SeamReset();
}

// Without a timeout no thread watches: the program runs to its end however
// long it is idle between events.
TEST(RunTimeout, NoneWithoutATimeout) {
  Programs programs("run_notimeout");
  ASSERT_TRUE(programs.describe("run", kPrograms));
  SeamReset();
  const Recorded run = record("BUSY", stamped(0));
  ASSERT_EQ(run.rc, 0u);
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.events, 18u);
  EXPECT_EQ(SeamPriorities(nullptr, 0), 0u);
}

HWND client_of(HWND frame) { return WinWindowFromID(frame, FID_CLIENT); }

std::string window_text(HWND hwnd) {
  char text[256] = {};
  WinQueryWindowText(hwnd, sizeof text, text);
  return text;
}

bool has_menu_item(HWND frame, USHORT id) {
  MENUITEM item{};
  return WinSendMsg(WinWindowFromID(frame, FID_SYSMENU), MM_QUERYITEM, MPFROM2SHORT(id, TRUE), MPFROMP(&item)) != 0;
}

bool wait_for(const std::function<bool()>& ready, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Stop pressed while the program fills and drains its buffer without end:
// the program is killed, the trace file is complete, and both windows go
// away with the run. The windows: the termination frame at (5, 5) with its
// title, id and Stop button, the status frame 10 pixels to its right with
// the same size, both system menus cut down to Move and Window list.
TEST(RunWindows, StopEndsARunThatDrainsWithoutEnd) {
  Programs programs("run_stop");
  ASSERT_TRUE(programs.describe("run", kPrograms));
  pmtest::Driver driver;
  ksylvo::RunSettings settings = stamped(0);
  settings.windows.show = true;
  Recorded run;
  std::thread runner([&] { run = record("FOREVER", settings); });
  ASSERT_TRUE(wait_for([] { return ksylvo::run_termination_frame() && ksylvo::run_status_frame(); }));
  const HWND termination = ksylvo::run_termination_frame(), status = ksylvo::run_status_frame();
  ASSERT_TRUE(driver.wait_idle());

  EXPECT_EQ(window_text(termination), "Application Termination Window");
  EXPECT_EQ(WinQueryWindowUShort(termination, QWS_ID), ksylvo::kTerminationFrameId);
  EXPECT_EQ(window_text(status), "SYLVO Status Window");
  const HWND stop = WinWindowFromID(client_of(termination), ksylvo::kStopButtonId);
  ASSERT_NE(stop, 0u);
  EXPECT_EQ(window_text(stop), "~Stop");
  SWP t{}, s{};
  ASSERT_TRUE(WinQueryWindowPos(termination, &t) && WinQueryWindowPos(status, &s));
  EXPECT_EQ(t.x, 5);
  EXPECT_EQ(t.y, 5);
  POINTL size{180, 45};
  WinMapDlgPoints(termination, &size, 1, TRUE);
  EXPECT_EQ(t.cx, size.x);
  EXPECT_EQ(t.cy, size.y);
  EXPECT_EQ(s.x, t.x + t.cx + 10);
  EXPECT_EQ(s.y, t.y);
  EXPECT_EQ(s.cx, t.cx);
  EXPECT_EQ(s.cy, t.cy);
  EXPECT_TRUE(WinIsWindowVisible(termination) && WinIsWindowVisible(status));
  for (HWND frame : {termination, status}) {
    EXPECT_TRUE(has_menu_item(frame, SC_MOVE));
    EXPECT_TRUE(has_menu_item(frame, SC_TASKMANAGER));
    for (USHORT gone : {SC_CLOSE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE, SC_HIDE})
      EXPECT_FALSE(has_menu_item(frame, gone)) << gone;
  }

  // Stop once the buffer was drained into the file a few times.
  std::error_code error;
  ASSERT_TRUE(wait_for([&] { return fs::file_size(programs.dir() / "FOREVER.TRC", error) > 100000; }));
  driver.click_window(stop);
  driver.wait_idle();
  runner.join();
  ASSERT_EQ(run.rc, 0u) << run.result.message;
  EXPECT_TRUE(run.result.stop_pressed);
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_GT(run.result.events, 20000u);  // several buffers' worth
  EXPECT_EQ(ksylvo::run_termination_frame(), 0u);
  EXPECT_EQ(ksylvo::run_status_frame(), 0u);
  EXPECT_FALSE(WinIsWindow(0, termination));
  EXPECT_FALSE(WinIsWindow(0, status));
  EXPECT_TRUE(decodes(programs.dir() / "FOREVER.TRC"));
  EXPECT_TRUE(driver.failures().empty());
}

// A run that ends by itself closes both windows; Stop was never pressed.
TEST(RunWindows, CloseWhenTheProgramEnds) {
  Programs programs("run_end");
  ASSERT_TRUE(programs.describe("run", kPrograms));
  pmtest::Driver driver;
  ksylvo::RunSettings settings = stamped(0);
  settings.windows.show = true;
  const Recorded run = record("BUSY", settings);
  ASSERT_EQ(run.rc, 0u);
  EXPECT_FALSE(run.result.stop_pressed);
  EXPECT_EQ(run.result.events, 18u);
  EXPECT_EQ(ksylvo::run_termination_frame(), 0u);
  EXPECT_TRUE(driver.wait_idle());
  EXPECT_TRUE(driver.failures().empty());
}

// The status window's two lines in each state of the run, drawn as the
// recorder kept them: a 42-character first line at (10, 10), red only while
// the buffer drains; the counts at (10, 40) only while the program runs
// and something was written. After the last text it paints nothing new.
TEST(RunWindows, StatusTextsAndColours) {
  pmtest::Driver driver;
  ksylvo::RunWindowSettings settings;
  settings.show = true;
  ksylvo::RunThreads threads(settings, 0, nullptr);
  threads.start(0);
  ASSERT_TRUE(wait_for([&] { return threads.status_client() != 0; }));
  const HWND client = threads.status_client();
  struct State {
    bool running, finished;
    std::uint32_t events, bytes;
    const char* first;
    LONG colour;
    const char* second;
  } const states[] = {
      {false, false, 0, 0, "Flushing buffer...   avoid desktop input!", CLR_RED, " "},
      {true, false, 0, 0, "Gathering trace events...                ", CLR_DEFAULT, " "},
      {true, false, 12, 345, "Gathering trace events...                ", CLR_DEFAULT, "12 Events    345 Bytes"},
      {false, false, 12, 345, "Flushing buffer...   avoid desktop input!", CLR_RED, " "},
      {false, true, 99, 999, "Application terminated...   please wait. ", CLR_DEFAULT, " "},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.first);
    threads.running.store(s.running);
    threads.set_counts(s.events, s.bytes);
    if (s.finished)
      threads.finish();  // which shows the last text
    else
      threads.invalidate_status();
    ASSERT_TRUE(driver.wait_idle());
    const std::vector<pmtest::RecOp> ops = pmtest::window_ops(client);
    const std::vector<pmtest::RecOp> texts = pmtest::ops_of_kind(ops, "text");
    std::string listing;
    for (const pmtest::RecOp& op : ops) listing += pmtest::format_op(op) + "\n";
    ASSERT_EQ(texts.size(), 2u) << listing;
    // The string table's text in a 42-character field.
    std::string shown = s.first;
    shown.resize(42, ' ');
    const pmtest::RecOp* first = pmtest::find_text(ops, shown);
    ASSERT_NE(first, nullptr) << listing;
    EXPECT_EQ(first->color, s.colour) << pmtest::format_op(*first);
    const pmtest::RecOp* second = pmtest::find_text(ops, s.second);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->color, CLR_DEFAULT) << pmtest::format_op(*second);
    ASSERT_FALSE(first->pts.empty() || second->pts.empty());
    EXPECT_EQ(first->pts[0].x, 10);
    EXPECT_EQ(first->pts[0].y, 10);
    EXPECT_EQ(second->pts[0].x, 10);
    EXPECT_EQ(second->pts[0].y, 40);
  }
  std::string last;
  for (const pmtest::RecOp& op : pmtest::window_ops(client)) last += pmtest::format_op(op) + "\n";
  pmtest::clear_recording();
  threads.running.store(true);
  threads.set_counts(5, 6);
  threads.invalidate_status();
  ASSERT_TRUE(driver.wait_idle());
  EXPECT_TRUE(pmtest::ops_of_kind(pmtest::window_ops(client), "text").empty() ||
              pmtest::find_text(pmtest::window_ops(client), "5 Events    6 Bytes") == nullptr);
  threads.close();
  EXPECT_TRUE(driver.failures().empty());
}

}  // namespace
