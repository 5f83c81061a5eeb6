// A graph window built from a crafted trace, with the program state filled
// as the start-up fills it, private profile, spool and session directories,
// and the test driver answering boxes and dialogs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "callgraph.h"
#include "craft.h"
#include "gtest/gtest.h"
#include "os2/prf_fixtures.h"
#include "os2/seam.h"
#include "pm_testkit.h"
#include "vorndale_app.h"

namespace apptest {

namespace fs = std::filesystem;

class NoMessages final : public vorndale::LoadMessages {
 public:
  void show(int, const std::string&) override {}
};

// main calls f twice (f calls g once each time) and g once itself; thread 2
// calls lonely; "unused" (id 6) never runs. Times in ticks.
inline craft::Trace program(bool stamped, std::uint32_t f_ticks = 1000, std::uint32_t g_ticks = 500) {
  craft::Trace t;
  t.stamped = stamped;
  t.modules = {{1, "C:\\APP\\PROG.EXE", {{1, "main"}, {2, "f"}, {5, "lonely"}, {6, "unused"}}},
               {2, "C:\\LIB\\UTIL.DLL", {{3, "g"}, {4, "zeta"}}}};
  t.depth[0] = 4, t.depth[1] = 1;
  t.thread(1);
  t.call(1, 0);
  for (int i = 0; i < 2; ++i) t.call(2, 1), t.call(3, f_ticks), t.ret(g_ticks), t.ret(1);
  t.call(3, 1), t.ret(g_ticks);
  t.call(4, 1), t.ret(1);
  t.ret(1);
  t.thread(2);
  t.call(5, 1), t.ret(3);
  return t;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorndale_app." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "spool");
    // Named semaphores and the switch list of this process alone: cases
    // run side by side.
    static const std::string session = [] {
      const char* base = std::getenv("TOOLSET_SESSION");
      return (base ? base : "vorndaleapp") + std::string(".") + std::to_string(getpid());
    }();
    setenv("TOOLSET_SESSION", session.c_str(), 1);
    setenv("OS2_PROFILE_DIR", (dir_ / "profiles").string().c_str(), 1);
    setenv("OS2_SPOOL_DIR", (dir_ / "spool").string().c_str(), 1);
    setenv("OS2_SPOOL_PDF", "1", 1);
    ASSERT_TRUE(PrfSeedDesktopFixtures());
    driver_ = std::make_unique<pmtest::Driver>();
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_EQ(volmRegister(hab_, 0), 0u);
    graph_ = WinCreateWindow(HWND_DESKTOP, VOLM_CLASS, "", WS_VISIBLE, 0, 0, 600, 400, 0, HWND_TOP, 254, nullptr,
                             nullptr);
    ASSERT_NE(graph_, 0u);
    builder_.data = &data_;
    builder_.messages = &messages_;
    trace_ = (dir_ / "PROG.TRC").string();
    auto& s = vorndale_app::programState();
    s = vorndale_app::ProgramState{};
    s.hab = hab_;
    s.graph = graph_;
    s.data = &data_;
    s.builder = &builder_;
    s.trace_file = trace_;
  }
  void TearDown() override {
    vorndale_app::endPrinting();
    vorndale_app::programState() = vorndale_app::ProgramState{};
    if (driver_) {
      driver_->wait_idle();
      for (const auto& f : driver_->failures()) ADD_FAILURE() << f;
    }
    if (graph_) WinDestroyWindow(graph_);
    if (hmq_) WinDestroyMsgQueue(hmq_);
    if (hab_) WinTerminate(hab_);
    driver_.reset();
    SeamReset();
    fs::remove_all(dir_);
  }
  int load(const craft::Trace& t) {
    EXPECT_TRUE(t.write(trace_));
    vorndale::BuilderRequest r;
    r.graph = graph_;
    r.file_name = trace_;
    return vorndale::run_request(builder_, vorndale::kBuildLoad, r);
  }
  vorndale::ProcedureRecord& proc(unsigned id) { return data_.procedures[id]; }

  fs::path dir_;
  std::unique_ptr<pmtest::Driver> driver_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HWND graph_ = 0;
  std::string trace_;
  vorndale::TraceData data_;
  NoMessages messages_;
  vorndale::GraphBuilder builder_;
};

}  // namespace apptest
