// Runs the browser's entry in-process under the window system's test driver:
// a private profile with LogoDisplayTime 0, the demo browser file in a
// temporary directory, the program on a thread of its own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "os2/pmwin.h"
#include "pm_program.h"
#include "pm_record.h"
#include "pm_testkit.h"
#include "tvl_text.h"

namespace ktvltest {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The icon pictures of the program's resource script: id to 32 rows of 32
// pels, '.' transparent, hex digits colour indexes.
inline std::map<ULONG, std::vector<std::string>> script_icons() {
  std::map<ULONG, std::vector<std::string>> icons;
  std::istringstream in(read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/ktvl.pmrc"));
  std::string line;
  ULONG id = 0;
  while (std::getline(in, line)) {
    if (unsigned n; std::sscanf(line.c_str(), "pointer %u picture 32 32", &n) == 1) {
      id = n;
    } else if (id && line.rfind("  \"", 0) == 0 && line.size() == 36) {
      icons[id].push_back(line.substr(3, 32));
    } else if (id && line == "end") {
      id = 0;
    }
  }
  return icons;
}

// The default colour table's RGB of a picture's hex digit.
inline uint32_t index_rgb(char digit) {
  static const uint32_t kTable[16] = {0xFFFFFF, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0x000000,
                                      0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC};
  return kTable[std::stoi(std::string(1, digit), nullptr, 16)];
}

// Whether the icon an operation drew shows in a window's picture pel for pel
// as the script pictures it, scaled to the size drawn (nearest pel), with
// `background` where the picture is transparent; the first differing pel
// is written to `why`.
inline bool shows_picture(const std::vector<uint32_t>& pels, LONG cx, LONG cy, const pmtest::RecOp& icon,
                   const std::vector<std::string>& rows, uint32_t background, std::string& why) {
  const LONG x0 = icon.pts[0].x, y0 = icon.pts[0].y, size = icon.pts[1].x - x0;
  if (size <= 0 || x0 < 0 || y0 < 0 || x0 + size > cx || y0 + size > cy) {
    why = "drawn at " + std::to_string(x0) + "," + std::to_string(y0) + " size " + std::to_string(size);
    return false;
  }
  for (LONG y = 0; y < size; ++y)
    for (LONG x = 0; x < size; ++x) {
      const char pel = rows[size_t(31 - y * 32 / size)][size_t(x * 32 / size)];
      const uint32_t want = pel == '.' ? background : index_rgb(pel);
      const uint32_t got = pels[size_t((cy - 1 - (y0 + y)) * cx + x0 + x)];
      if (got != want) {
        char text[96];
        std::snprintf(text, sizeof text, "pel %ld,%ld from the bottom left is %06x, not %06x", long(x), long(y),
                      unsigned(got), unsigned(want));
        why = text;
        return false;
      }
    }
  return true;
}

// A named pipe and the other end of it, opened on a thread of its own with
// a blocking open: the open returns once the program opens the pipe, so a
// test learns whether the program opened it without the program waiting for
// ever. The end lets go of a watch still waiting.
class PipeWatch {
 public:
  // `program_writes`: the end the program would open is the writing one.
  PipeWatch(const fs::path& pipe, bool program_writes) : pipe_(pipe), program_writes_(program_writes) {
    if (mkfifo(pipe.c_str(), 0666) != 0) return;
    watcher_ = std::thread([this] {
      const int fd = ::open(pipe_.c_str(), program_writes_ ? O_RDONLY : O_WRONLY);
      opened_ = !releasing_;
      if (fd >= 0) ::close(fd);
    });
  }
  ~PipeWatch() { release(); }
  bool made() const { return watcher_.joinable() || opened_; }
  // Whether the program opened the pipe; lets the watch go.
  bool opened_by_program() {
    release();
    return opened_;
  }

 private:
  void release() {
    if (!watcher_.joinable()) return;
    releasing_ = true;
    // A non-blocking open of the other end ends the watcher's open.
    const int fd = ::open(pipe_.c_str(), (program_writes_ ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    watcher_.join();
    if (fd >= 0) ::close(fd);
  }

  fs::path pipe_;
  bool program_writes_;
  std::atomic<bool> releasing_{false}, opened_{false};
  std::thread watcher_;
};

class Program : public ::testing::Test {
 public:
  static std::vector<std::string> list_items_of(HWND list) { return list_items(list); }

 protected:
  void SetUp() override {
    dir_ = pmtest::scratch_dir("ktvlapp");
    // The driver's own waits (menus, keys, answers) give a loaded machine
    // as long as the fixture's do; an idle program returns at once.
    driver_.set_settle_limit(20000);
    setenv("DPATH", (std::string(TOOLSET_SOURCE_DIR) + "/browser").c_str(), 1);
    setenv("HELP", (std::string(TOOLSET_BINARY_DIR) + "/bin").c_str(), 1);
    write_demo(dir_ / "demo.tvl");
    ASSERT_TRUE(PrfWriteProfileString(HINI_USERPROFILE, "PM_ControlPanel", "LogoDisplayTime", "0"));
    ASSERT_EQ(DosSetCurrentDir(dir_.c_str()), NO_ERROR);
  }

  void TearDown() override {
    // A case that stopped early still ends the program.
    if (program_.started()) exit_browser();
    DosSetCurrentDir("/");
    fs::remove_all(dir_);
  }

  static void write_demo(const fs::path& to) {
    std::string text = read_text(fs::path(TOOLSET_SOURCE_DIR) / "browser/ui/tests/testdata/demo/demo.txt");
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  void start(std::vector<std::string> args) { ASSERT_TRUE(program_.start(std::move(args))); }

  // Waits for the program's entry to return; its exit code.
  int finish() { return program_.finish(); }

  void idle() { ASSERT_TRUE(driver_.wait_idle(20000)); }

  // Idle, and the program has come to `ready` (the threads may not exist
  // yet when the first wait starts).
  template <typename Pred>
  bool idle_until(Pred ready, int limit_ms = 30000) {
    return pmtest::idle_until(driver_, ready, limit_ms, 120000);
  }
  // The start-up has ended: the List window the start-up opens is registered.
  bool started_up() {
    return idle_until([] {
      for (const browser::RegistrySlot& s : browser::registry::slots())
        if (s.kind == browser::kListWindow && s.control_state == 2) return true;
      return false;
    });
  }

  // The start-up's Graph and Text windows are open and every window but the
  // Control window is listed in it.
  static bool start_up_windows_listed() {
    if (windows(browser::kGraphWindow).size() != 1 || windows(browser::kTextWindow).size() != 1) return false;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.kind != browser::kControlWindow && s.control_state != 2) return false;
    return true;
  }

  // The registered windows of one kind.
  static std::vector<browser::RegistrySlot> windows(int kind) {
    std::vector<browser::RegistrySlot> out;
    for (const browser::RegistrySlot& s : browser::registry::slots())
      if (s.kind == kind) out.push_back(s);
    return out;
  }

  static std::vector<std::string> list_items(HWND list) {
    std::vector<std::string> out;
    LONG n = LONGFROMMP(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
    for (LONG i = 0; i < n; ++i) {
      char text[1024] = {};
      WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), text);
      out.push_back(text);
    }
    return out;
  }

  static std::string window_text(HWND hwnd) { return pmtest::window_text(hwnd); }

  // The pointer a window's client asks for over its controls: "wait" while
  // the window is busy, else "arrow".
  static std::string pointer_over(browser::BrowserWindow* w) {
    const HPOINTER arrow = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
    MRESULT p = WinSendMsg(w->client_hwnd, WM_CONTROLPOINTER, MPFROMSHORT(0), MPFROMLONG(arrow));
    return HPOINTER(LONGFROMMR(p)) == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE) ? "wait" : "arrow";
  }

  // Picks an item by its text in a dialog's list box; false when absent.
  static bool pick(HWND dlg, USHORT list, const std::string& text) {
    std::vector<std::string> items = list_items(WinWindowFromID(dlg, list));
    auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end()) return false;
    WinSendDlgItemMsg(dlg, list, LM_SELECTITEM, MPFROMLONG(it - items.begin()), MPFROMLONG(TRUE));
    return true;
  }

  // Answers a List window's Search Database dialog with a scope and a category.
  void answer_search(const std::string& scope, const std::string& category) {
    driver_.on_dialog(5084, [scope, category](HWND dlg) {
      bool ok = pick(dlg, 5086, scope);
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(5094), nullptr);
      ok = ok && pick(dlg, 5086, category);
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(ok ? 5087 : 5089), nullptr);
    });
  }

  // Lines of the driver's log of `kind` that hold `text`.
  int log_count(const std::string& kind, const std::string& text) const {
    int n = 0;
    for (const std::string& line : driver_.log(kind)) n += line.find(text) != std::string::npos;
    return n;
  }
  int box_count(const std::string& text) const { return log_count("msgbox", text); }

  HWND control_frame() {
    auto c = windows(browser::kControlWindow);
    return c.empty() ? 0 : c[0].window->frame_hwnd.load();
  }

  // Exit through the Control window's menu, answering Yes; the entry's code.
  int exit_browser() {
    driver_.on_message_box({-1, "Are you sure you want to exit", -1}, {MBID_YES, false, nullptr});
    auto control = windows(browser::kControlWindow);
    EXPECT_EQ(control.size(), 1u);
    if (control.empty()) return -1;
    bool chosen = driver_.menu(control[0].window->frame_hwnd, {7020, 7029});
    EXPECT_TRUE(chosen);
    if (!chosen) return -1;
    return finish();
  }

  std::string failures() const { return pmtest::failure_lines(driver_); }

  pmtest::Driver driver_;
  fs::path dir_;
  pmtest::ProgramThread program_{browser::ktvl_main, "ktvl"};
};

}  // namespace ktvltest
