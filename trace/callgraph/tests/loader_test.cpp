// The loader on crafted traces: results and messages, times with recursion
// and unbalanced streams, limits, module names.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "callgraph.h"
#include "craft.h"
#include "gtest/gtest.h"

namespace fs = std::filesystem;
using vorndale::TraceData;

namespace {

class RecordedMessages final : public vorndale::LoadMessages {
 public:
  void show(int type, const std::string& text) override { shown.emplace_back(type, text); }
  std::vector<std::pair<int, std::string>> shown;
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("loader_test." + std::to_string(getpid()) + ".trc")).string();
  }
  void TearDown() override { fs::remove(path_); }
  int load(const craft::Trace& t, TraceData& data, RecordedMessages& messages,
           const vorndale::TraceLibrary& lib = vorndale::sapi_library()) {
    EXPECT_TRUE(t.write(path_));
    return vorndale::load_trace(data, path_, messages, lib);
  }
  static craft::Trace program() {
    craft::Trace t;
    t.stamped = true;
    t.modules = {{1, "C:\\DIR\\PROG.EXE", {{1, "main"}, {2, "f"}, {3, "g"}}}};
    t.depth[0] = 8;
    return t;
  }
  // The count of caller's entry for callee in the thread's list, 0 when there is none.
  static std::uint32_t calls(const TraceData& d, unsigned caller, unsigned callee, int thread) {
    const std::int64_t e = d.find_entry(d.procedures[caller], thread, std::uint16_t(callee));
    return e < 0 ? 0 : d.count(std::uint32_t(e));
  }
  std::string path_;
};

// main calls f, f calls f, f calls g: f's inclusive time counts the outer
// activation once, its own time every activation's.
TEST_F(LoaderTest, RecursionCountsInclusiveTimeOnceAndOwnTimeOfEveryActivation) {
  craft::Trace t = program();
  t.thread(1);
  t.call(1, 1), t.call(2, 2), t.call(2, 4), t.call(3, 8), t.ret(16), t.ret(32), t.ret(64), t.ret(128);
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  EXPECT_TRUE(m.shown.empty());
  const auto& main = d.procedures[1];
  const auto& f = d.procedures[2];
  const auto& g = d.procedures[3];
  // Each event's time belongs to the frames open before it.
  EXPECT_EQ(main.inclusive_time[0], 2u + 4 + 8 + 16 + 32 + 64 + 128);
  EXPECT_EQ(main.own_time[0], 2u + 128);
  EXPECT_EQ(f.inclusive_time[0], 4u + 8 + 16 + 32 + 64);
  EXPECT_EQ(f.own_time[0], 4u + 8 + 32 + 64);
  EXPECT_EQ(g.inclusive_time[0], 16u);
  EXPECT_EQ(g.own_time[0], 16u);
  EXPECT_EQ(calls(d, 2, 2, 0), 1u);
  EXPECT_EQ(calls(d, 1, 2, 0), 1u);
  EXPECT_EQ(d.own_totals[0], 2u + 128 + 4 + 8 + 32 + 64 + 16);
  EXPECT_EQ(d.threads_present, 1);
  EXPECT_STREQ(d.module_names[1], "PROG");
}

TEST_F(LoaderTest, UnbalancedStreamsChangeNothingOrCloseAtTheEnd) {
  craft::Trace t = program();
  t.thread(1);
  t.ret(5), t.ret(6);  // returns of calls before the trace: nothing
  t.call(1, 7), t.call(2, 3), t.call(1, 10), t.user(1, 20);  // open at the end
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  EXPECT_EQ(d.procedures[1].inclusive_time[0], 33u);
  EXPECT_EQ(d.procedures[1].own_time[0], 3u + 20);
  EXPECT_EQ(d.procedures[2].inclusive_time[0], 30u);
  EXPECT_EQ(d.procedures[2].own_time[0], 10u);
  EXPECT_EQ(calls(d, 2, 1, 0), 1u);
}

// Lists of several callers in two threads, their calls interleaved: each
// list holds its callees in the order of their first calls, with their
// counts, and ends where its own entries end.
TEST_F(LoaderTest, EachListKeepsTheOrderOfFirstCallsAcrossCallersAndThreads) {
  craft::Trace t = program();
  t.depth[1] = 8;
  t.thread(1), t.call(1, 1), t.call(3, 1), t.ret(1);
  t.thread(2), t.call(1, 1), t.call(2, 1), t.call(3, 1), t.ret(1);
  t.thread(1), t.call(2, 1), t.call(3, 1), t.ret(1), t.call(1, 1), t.ret(1), t.ret(1), t.call(3, 1), t.ret(1);
  t.thread(2), t.ret(1), t.call(3, 1), t.ret(1), t.call(2, 1), t.ret(1), t.ret(1);
  t.thread(1), t.call(2, 1), t.ret(1), t.ret(1);
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  auto list = [&](unsigned caller, int thread) {
    std::vector<std::pair<unsigned, unsigned>> out;
    const vorndale::ProcedureRecord& p = d.procedures[caller];
    for (std::uint32_t e = p.list_at[thread]; e < p.list_at[thread + 1]; ++e) out.emplace_back(d.callee(e), d.count(e));
    return out;
  };
  using L = std::vector<std::pair<unsigned, unsigned>>;
  EXPECT_EQ(list(1, 0), (L{{3, 2}, {2, 2}}));
  EXPECT_EQ(list(2, 0), (L{{3, 1}, {1, 1}}));
  EXPECT_EQ(list(3, 0), L{});
  EXPECT_EQ(list(1, 1), (L{{2, 2}, {3, 1}}));
  EXPECT_EQ(list(2, 1), (L{{3, 1}}));
  EXPECT_EQ(d.entry_count, 7u);
}

// A call whose name cannot be fetched (id 0) or beyond the thread's depth
// is dropped with its return; times stay with the frames they belong to.
TEST_F(LoaderTest, DroppedCallsDropTheirReturns) {
  craft::Trace t = program();
  t.depth[0] = 2;
  t.thread(1);
  t.call(1, 1), t.call(0, 2), t.call(2, 4), t.call(3, 8), t.ret(16), t.ret(32), t.ret(64), t.ret(128);
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  // f is called from main (the id 0 call is dropped); g, 3 deep, is named
  // but dropped, and its time is f's own.
  EXPECT_EQ(calls(d, 1, 2, 0), 1u);
  EXPECT_EQ(d.procedures[2].list_at[0], d.procedures[2].list_at[1]);
  EXPECT_STREQ(d.procedures[3].name, "g");
  EXPECT_EQ(d.procedures[3].own_time[0] + d.procedures[3].inclusive_time[0], 0u);
  EXPECT_EQ(d.procedures[2].own_time[0], 8u + 16 + 32);
  EXPECT_EQ(d.procedures[2].inclusive_time[0], 8u + 16 + 32);
  EXPECT_EQ(d.procedures[1].own_time[0], 2u + 4 + 64 + 128);
  EXPECT_EQ(d.procedures[1].inclusive_time[0], 2u + 4 + 8 + 16 + 32 + 64 + 128);
}

// Charging an event costs the same at any depth: a thread 60000 deep with
// 60000 timed events loads at once (charging every open frame would take
// billions of steps).
TEST_F(LoaderTest, DeepStacksLoadInOnePass) {
  craft::Trace t = program();
  t.depth[0] = 60000;
  t.thread(1);
  t.call(1, 0);
  for (int i = 1; i < 60000; ++i) t.call(i % 2 ? 2 : 3, 1);
  for (int i = 0; i < 60000; ++i) t.user(1, 1);
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  EXPECT_EQ(d.procedures[1].inclusive_time[0], 59999u + 60000);
  EXPECT_EQ(d.procedures[2].inclusive_time[0], 59998u + 60000);  // the outermost f only
  EXPECT_EQ(d.procedures[2].own_time[0], 29999u + 60000);        // the top frame is f
  EXPECT_EQ(d.procedures[3].own_time[0], 29999u);
  EXPECT_EQ(d.procedures[3].inclusive_time[0], 59997u + 60000);
  EXPECT_EQ(calls(d, 2, 3, 0), 29999u);
}

TEST_F(LoaderTest, ProcedureLimit) {
  for (unsigned n : {1024u, 1025u}) {
    craft::Trace t = program();
    t.modules[0].procs.clear();
    for (unsigned id = 1; id <= n; ++id) t.modules[0].procs.push_back({std::uint16_t(id), "p" + std::to_string(id)});
    t.thread(1);
    t.call(std::uint16_t(n)), t.ret();
    TraceData d;
    RecordedMessages m;
    const int rc = load(t, d, m);
    if (n == 1024) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(d.procedures[1024].name, "p1024");
      EXPECT_TRUE(m.shown.empty());
    } else {
      EXPECT_EQ(rc, 5);
      ASSERT_EQ(m.shown.size(), 1u);
      EXPECT_EQ(m.shown[0], std::make_pair(4, "Too many procedures in \"" + path_ + "\", 1024 is the limit."));
    }
  }
}

TEST_F(LoaderTest, ResultsAndMessages) {
  using Shown = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* what;
    void (*shape)(craft::Trace&);
    int result;
    int messages;  // 0 none, 1 no events, 2 both warnings
  } cases[] = {
      {"no events", [](craft::Trace& t) {
         t.stream.clear();
         t.event_count = 0;
       }, 4, 1},
      {"no procedures", [](craft::Trace& t) { t.procedure_count = 0; }, 4, 1},
      {"module 1 not listed", [](craft::Trace& t) { t.modules[0].index = 2; }, 3, 0},
      {"id above the count", [](craft::Trace& t) { t.procedure_count = 2; }, 10, 0},
      {"module above its limit", [](craft::Trace& t) {
         t.modules.push_back({5, "X", {{4, "x"}}});
         t.call(4);
       }, 10, 0},
      {"bad stream item", [](craft::Trace& t) { t.stream.push_back(0xFC); }, 8, 0},
      {"wrap and one hour", [](craft::Trace& t) { t.flags = 3; }, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    craft::Trace t = program();
    t.thread(1);
    t.call(1), t.call(3), t.ret(), t.ret();
    c.shape(t);
    TraceData d;
    RecordedMessages m;
    EXPECT_EQ(load(t, d, m), c.result);
    const Shown none, no_events{{4, "No events logged in \"" + path_ + "\"\n"}},
        warnings{{5, "Buffer wrap occurred - times are not accurate!"},
                 {5, "Trace duration greater than the one-hour maximum. Times are not available"}};
    EXPECT_EQ(m.shown, c.messages == 0 ? none : c.messages == 1 ? no_events : warnings);
  }
  TraceData d;
  RecordedMessages m;
  EXPECT_EQ(vorndale::load_trace(d, "/nonexistent/A.TRC", m), 1);
  EXPECT_EQ(m.shown, (Shown{{4, "The file \"/nonexistent/A.TRC\" does not exist or cannot be read."}}));
}

// Events of a thread outside 1 to 16 cannot come from a file; a library
// that gives them stops the load.
std::uint16_t g_thread = 0;
std::uint16_t event_of_thread(PFHANDLE h, TraceEvent* e) {
  const std::uint16_t rc = _pfEvent(h, e);
  if (rc == PF_OK && e->kind == PF_EVENT_CALL) e->thread = g_thread;
  return rc;
}

TEST_F(LoaderTest, ThreadsOutsideOneToSixteenStopTheLoad) {
  vorndale::TraceLibrary lib = vorndale::sapi_library();
  lib.event = event_of_thread;
  for (std::uint16_t thread : {0, 17, 16}) {
    g_thread = thread;
    craft::Trace t = program();
    t.depth[15] = 4;
    t.thread(1);
    t.call(1), t.ret();
    TraceData d;
    RecordedMessages m;
    EXPECT_EQ(load(t, d, m, lib), thread == 16 ? 0 : 9) << thread;
  }
}

// Events from a script in place of the file's stream (the file gives the
// procedures and depths).
std::vector<TraceEvent> g_script;
std::size_t g_script_at = 0;
std::uint16_t scripted_event(PFHANDLE, TraceEvent* e) {
  *e = TraceEvent{};
  if (g_script_at < g_script.size())
    *e = g_script[g_script_at++];
  else
    e->kind = PF_EVENT_END;
  return PF_OK;
}

// Calls are counted a byte a pair while loading (going round from 255 to 1
// into a wide part), in batches, logged in blocks of 65536 first calls, and
// a list entry holds counts up to 30: counts around each of these edges,
// in several threads, interleaved, against a plain count of the script.
TEST_F(LoaderTest, CallCountsAgreeWithAPlainCountAroundEveryEdge) {
  const std::uint32_t counts[] = {1, 29, 30, 31, 32, 254, 255, 256, 257, 509, 510, 511, 512, 65535, 65536, 65537};
  constexpr unsigned kProcs = 300;
  g_script.clear();
  g_script_at = 0;
  using Lists = std::map<std::pair<int, unsigned>, std::vector<std::pair<unsigned, std::uint32_t>>>;
  Lists want;  // (thread, caller) -> callees in the order of first calls, with counts
  std::vector<unsigned> stack[16];
  auto call = [&](int thread, unsigned id) {
    g_script.push_back(TraceEvent{PF_EVENT_CALL, std::uint16_t(thread), std::uint16_t(id), 1});
    std::vector<unsigned>& s = stack[thread - 1];
    if (!s.empty()) {
      auto& list = want[{thread, s.back()}];
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == id; });
      if (it == list.end()) list.emplace_back(id, 1);
      else ++it->second;
    }
    s.push_back(id);
  };
  auto ret = [&](int thread) {
    g_script.push_back(TraceEvent{PF_EVENT_RETURN, std::uint16_t(thread), 0, 1});
    stack[thread - 1].pop_back();
  };
  // Threads 1 and 2: main calls procedure 2 + k counts[k] times, round
  // robin (thread 2 in the other order), the threads taking turns.
  call(1, 1), call(2, 1);
  std::uint32_t left[2][16];
  for (int k = 0; k < 16; ++k) left[0][k] = left[1][k] = counts[k];
  for (bool any = true; any;) {
    any = false;
    for (int k = 0; k < 16; ++k)
      for (int th = 0; th < 2; ++th) {
        const int which = th ? 15 - k : k;
        if (!left[th][which]) continue;
        --left[th][which], any = true;
        call(th + 1, 2 + unsigned(which)), ret(th + 1);
      }
  }
  ret(1), ret(2);
  // Thread 16: every pair of procedures 2 to 300 once, more first calls
  // than a log block holds.
  for (unsigned a = 2; a <= kProcs; ++a)
    for (unsigned b = 2; b <= kProcs; ++b) call(16, a), call(16, b), ret(16), ret(16);
  craft::Trace t = program();
  t.modules[0].procs.clear();
  for (unsigned id = 1; id <= kProcs; ++id) t.modules[0].procs.push_back({std::uint16_t(id), "p" + std::to_string(id)});
  t.depth[0] = t.depth[1] = t.depth[15] = 4;
  t.thread(1), t.call(1), t.ret();
  vorndale::TraceLibrary lib = vorndale::sapi_library();
  lib.event = scripted_event;
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m, lib), 0);
  Lists got;
  std::size_t entries = 0;
  for (int thread = 1; thread <= 16; ++thread)
    for (unsigned caller = 0; caller <= kProcs; ++caller) {
      const vorndale::ProcedureRecord& p = d.procedures[caller];
      for (std::uint32_t e = p.list_at[thread - 1]; e < p.list_at[thread]; ++e, ++entries)
        got[{thread, caller}].emplace_back(d.callee(e), d.count(e));
    }
  EXPECT_EQ(entries, d.entry_count);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, list] : want) EXPECT_EQ(got[key], list) << "thread " << key.first << " caller " << key.second;
  g_script.clear();
}

// TINFO's thread count (offset 26) is 0 here while all 16 threads have
// stacks: each is released (the leak check of the sanitizer build sees it).
TEST_F(LoaderTest, StacksOfAllThreadsAreReleased) {
  craft::Trace t = program();
  for (int i = 0; i < 16; ++i) t.depth[i] = 3;
  for (int i = 1; i <= 16; ++i) t.thread(i), t.call(1, 1);
  TraceData d;
  RecordedMessages m;
  ASSERT_EQ(load(t, d, m), 0);
  EXPECT_EQ(d.threads_present, 0xFFFF);
  ASSERT_EQ(load(t, d, m), 0);  // a second load frees the first
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.procedures[1].thread_mask & (1 << i), i == 0 ? 1 : 0);
}

TEST(ModuleBaseName, DriveDirectoryAndExtensionAreCut) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\DIR\\PROG.EXE", "PROG"}, {"PROG", "PROG"},         {"C:\\A.B\\PROG", ""},
      {"/HOME/X/PROG.EXE", "PROG"},  {"C:PROG.DLL", "PROG"},   {"C:\\DIR\\", ""},
      {".EXE", ""},                  {"A.B.C", "A.B"},         {"", ""}};
  for (const auto& [path, base] : cases) EXPECT_EQ(vorndale::module_base_name(path), base) << path;
}

}  // namespace
