// Runs VORNDALE's entry in-process under the window system's test driver:
// a private profile, the traces in a temporary directory, the program on a
// thread of its own.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "craft.h"
#include "os2/dos_thread.h"
#include "os2/seam.h"
#include "pm_program.h"
#include "pm_testkit.h"
#include "program.h"

namespace vorndaletest {

namespace fs = std::filesystem;
using vorndale_main::state;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = pmtest::scratch_dir("vorndaleapp");
    setenv("HELP", (std::string(TOOLSET_BINARY_DIR) + "/bin").c_str(), 1);
    for (const char* t : {"stamped.trc", "unstamped.trc", "threads.trc"})
      fs::copy_file(fs::path(TOOLSET_SOURCE_DIR) / "trace/recorder/tests/traces" / t, dir_ / t);
    // The private profile's location, as the trace recorder stores it.
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "SYLVO", "LOC SYLVO INI", (dir_ / "SYLVO.INI").c_str()));
    ASSERT_EQ(DosSetCurrentDir(dir_.c_str()), NO_ERROR);
  }

  void TearDown() override {
    if (program_.started()) {
      if (state().client) WinPostMsg(state().client, WM_CLOSE, nullptr, nullptr);
      finish();
    }
    DosSetCurrentDir("/");
    fs::remove_all(dir_);
  }

  void start(std::vector<std::string> args) { ASSERT_TRUE(program_.start(std::move(args))); }
  int finish() { return program_.finish(); }

  template <typename Pred>
  bool idle_until(Pred ready, int limit_ms = 30000) {
    return pmtest::idle_until(driver_, ready, limit_ms, 60000);
  }
  void idle() { ASSERT_TRUE(driver_.wait_idle(20000)); }

  static std::string window_text(HWND hwnd) { return pmtest::window_text(hwnd); }
  // The load has been answered: the title names the trace (with ":n" when
  // other processes, such as tests running beside this one, show it too).
  bool loaded(const std::string& name) {
    return idle_until([&] {
      if (!state().frame) return false;
      const std::string title = window_text(state().frame), want = "Vorndale - " + name;
      return title == want || title.rfind(want + ":", 0) == 0;
    });
  }
  // Closes the main window; the entry's exit code.
  int close() {
    WinPostMsg(state().client, WM_CLOSE, nullptr, nullptr);
    return finish();
  }

  static bool enabled(USHORT id) {
    HWND menu = WinWindowFromID(state().frame, FID_MENU);
    return !(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_DISABLED))) &
             MIA_DISABLED);
  }

  // The graph window's model: node lines by key, arc lines by "from>to".
  static std::map<std::string, std::map<std::string, std::string>> model() {
    std::map<std::string, std::map<std::string, std::string>> out;
    const HWND graph = state().graph;
    const ULONG n = volmDescribe(graph, nullptr, 0);
    std::string text(n + 1, '\0');
    volmDescribe(graph, text.data(), n + 1);
    std::istringstream lines(text.substr(0, n));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string what, key, w;
      words >> what;
      std::map<std::string, std::string> f;
      while (words >> w) {
        if (w.find('=') == std::string::npos) key = w;
        else f[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
      }
      out[what == "node" ? key : f["from"] + ">" + f["to"]] = f;
    }
    return out;
  }
 public:
  // Also for window procedures a test puts in.
  static ULONG node(const char* key) {
    return LONGFROMMR(WinSendMsg(state().graph, VM_FINDKEY, nullptr, MPFROMP(const_cast<char*>(key))));
  }
  // A node's centre in window units.
  static POINTL at_window(ULONG object) {
    LONG p[2] = {0, 0};
    WinSendMsg(state().graph, VM_POSITION, MPFROMLONG(object), MPFROMP(p));
    POINTL pt{p[0], p[1]};
    VOLMVIEW v{};
    v.flMask = VOLMV_CONVERT;
    v.lDirection = 0;
    v.pptl = &pt;
    WinSendMsg(state().graph, VM_QUERYVIEW, nullptr, MPFROMP(&v));
    return pt;
  }

 protected:
  static std::vector<std::string> beeps() {
    ULONG b[64];
    ULONG n = std::min<ULONG>(SeamBeeps(b, 32), 32);
    std::vector<std::string> out;
    for (ULONG i = 0; i < n; ++i) out.push_back(std::to_string(b[2 * i]) + " " + std::to_string(b[2 * i + 1]));
    return out;
  }
  std::string failures() const { return pmtest::failure_lines(driver_); }

  fs::path dir_;
  pmtest::Driver driver_;
  pmtest::ProgramThread program_{vorndale_main::vorndale_main, "vorndale"};
};

}  // namespace vorndaletest
