// The script player: plays a script through the test driver inside a
// running program. Each input command waits for the program to settle; a
// command that cannot be done, or a driver failure (an unanswered box, a
// dialog without an answer, threads that never settle), ends the program
// with exit code 3 and the script's line on stderr, so a script run is
// pass or fail. A driver failure ends it at once, on the thread that met
// it: a box left unanswered cannot slip by when the program ends right
// after it. The program ends as a kill ends it: its exit list runs (on its
// first thread), so what it puts back at its end is put back.
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os2/bsedos.h"
#include "os2/pmwin.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace pmtest {

namespace {

// How long the program may take to settle after a command (a loaded machine
// is slow), and how long `window` and `expect` wait by default; each scaled
// with the build (a sanitized program is several times slower), since each
// only tells a hang.
constexpr ULONG kScale = TOOLSET_TIME_SCALE;
constexpr ULONG kSettleMs = 60000 * kScale;
constexpr ULONG kWaitMs = 30000 * kScale;
constexpr ULONG kExitWaitMs = 30000 * kScale;
// How long the program's exit list may take after a stop before the process
// ends without it (an exit routine that hangs, or a first thread that never
// takes the termination).
constexpr ULONG kStopExitMs = 20000 * kScale;

// Set by a stop: the last routine of the exit list ends the process with code 3.
std::atomic<bool> g_stopped{false};

// The top-level window with this title; a visible one before a hidden one.
HWND find_top(const std::string& title) {
  HWND hidden = 0;
  for (HWND h : child_windows(HWND_DESKTOP)) {
    if (window_text(h) != title) continue;
    if (WinIsWindowVisible(h)) return h;
    if (!hidden) hidden = h;
  }
  return hidden;
}

// A window with this id anywhere below root, breadth first.
HWND find_id(HWND root, USHORT id) {
  std::deque<HWND> todo{root};
  while (!todo.empty()) {
    HWND h = todo.front();
    todo.pop_front();
    for (HWND c : child_windows(h)) {
      if (WinQueryWindowUShort(c, QWS_ID) == id) return c;
      todo.push_back(c);
    }
  }
  return 0;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

USHORT number(const std::string& s) { return USHORT(std::strtoul(s.c_str(), nullptr, 10)); }

bool is_id(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

bool save_with_popups(HWND top, const std::string& path);
HWND box_owner(HWND box);
bool save_together(const std::vector<HWND>& all, const std::string& path);

class Player {
 public:
  Player(std::string path, std::vector<ScriptStep> steps) : path_(std::move(path)), steps_(std::move(steps)) {
    driver_.on_failure([this](const std::string& what) { stop(what); });
    // The driver's own waits (a close, a menu) settle as the commands do.
    driver_.set_settle_limit(kSettleMs);
  }

  // The answers a script gives before its first input are in place before
  // the program goes on, so a box or dialog at start-up finds them.
  void answer_ahead() {
    for (; first_ < steps_.size(); ++first_) {
      const std::string& v = steps_[first_].verb;
      if (v != "box" && v != "file" && v != "dialog" && v != "popup") break;
      std::string error;
      step(steps_[first_], error);
    }
  }

  void run() {
    for (size_t i = first_; i < steps_.size(); ++i) {
      const ScriptStep& s = steps_[i];
      line_ = s.line;
      std::string error;
      if (!step(s, error)) stop(error);
      check();
    }
    line_ = 0;
    // The script has ended; the program should now end by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(kExitWaitMs));
    stop("the program did not end within " + std::to_string(kExitWaitMs / 1000) + " s of the last line");
  }

 private:
  [[noreturn]] void stop(const std::string& what) {
    // The first thread to stop reports; any other (an exit routine that
    // meets a failure too) waits for the end.
    if (!stopping_.try_lock())
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    const int line = line_;
    std::fprintf(stderr, "script %s", path_.c_str());
    if (line) std::fprintf(stderr, ": line %d", line);
    std::fprintf(stderr, ": %s\n", what.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    g_stopped = true;
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopExitMs));
      std::fprintf(stderr, "script: the program's exit list did not end within %u s\n", unsigned(kStopExitMs / 1000));
      std::fflush(stderr);
      std::_Exit(3);
    }).detach();
    // The exit list runs on the first thread, as on a kill: there here, and
    // from any other thread through a termination signal, which the first
    // thread takes outside the layer's locks.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) DosExit(EXIT_PROCESS, 3);
    kill(getpid(), SIGTERM);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  void check() {
    std::vector<std::string> failed = driver_.failures();
    if (failed.empty()) return;
    // A box answered wrongly can come back many times: each text once.
    std::vector<std::string> distinct;
    for (const std::string& f : failed)
      if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
    std::string all;
    for (const std::string& f : distinct) all += (all.empty() ? "" : "\n  ") + f;
    stop(all);
  }

  void settle(ULONG ms = kSettleMs) {
    if (!driver_.wait_idle(ms)) check();
  }

  bool need_window(std::string& error) {
    if (current_ && WinIsWindow(0, current_)) return true;
    error = "no window chosen (\"window TITLE\" first)";
    return false;
  }

  bool step(const ScriptStep& s, std::string& error) {
    const std::string& v = s.verb;
    const auto& a = s.args;
    if (v == "wait") {
      settle(a.empty() ? kSettleMs : ULONG(std::strtoul(a[0].c_str(), nullptr, 10)));
    } else if (v == "window") {
      ULONG ms = a.size() > 1 ? ULONG(std::strtoul(a[1].c_str(), nullptr, 10)) : kWaitMs;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      for (;;) {
        // The time limit is the window's; settling keeps its own.
        settle();
        if ((current_ = find_top(a[0]))) break;
        if (std::chrono::steady_clock::now() > deadline) {
          error = "no window titled \"" + a[0] + "\"";
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (v == "key") {
      for (const std::string& k : a) {
        USHORT vk, mods;
        char ch;
        script_key(k, vk, ch, mods);
        if (vk)
          driver_.key(vk, mods);
        else
          driver_.chr(ch, mods);
        settle();
      }
    } else if (v == "type") {
      driver_.type(a[0]);
      settle();
    } else if (v == "menu") {
      if (!need_window(error)) return false;
      std::vector<USHORT> path;
      for (const std::string& id : a) path.push_back(number(id));
      if (!driver_.menu(current_, path)) {
        error = "menu path " + joined(a) + " cannot be chosen (missing or disabled)";
        return false;
      }
      settle();
    } else if (v == "open") {
      if (!need_window(error)) return false;
      std::vector<USHORT> path;
      for (const std::string& id : a) path.push_back(number(id));
      if (!driver_.open_menu(current_, path)) {
        error = "menu path " + joined(a) + " cannot be opened (missing, disabled or no submenu)";
        return false;
      }
      settle();
    } else if (v == "popup") {
      if (a.size() < 3) {
        driver_.popup_choice(number(a[0]));
      } else {
        // The script's window with the menu up over it, before the choice
        // (the menu alone when no window is chosen).
        std::string file = a[2];
        driver_.popup_choice(number(a[0]), [this, file, line = s.line](HWND menu) {
          HWND under = current_;
          if (!under || !WinIsWindowVisible(under)) under = menu;
          if (!save_with_popups(under, file)) stop("cannot write \"" + file + "\"");
          std::string error;
          if (!detect(under, file, line, error)) stop(error);
        });
      }
    } else if (v == "box") {
      // An id, "*" for any box, or a pattern its text must contain.
      MessageBoxMatch m;
      if (a[0] == "*")
        m.id = -1;
      else if (is_id(a[0]))
        m.id = int(number(a[0]));
      else
        m.text_regex = a[0];
      MessageBoxAnswer ans;
      ans.once = true;  // each answer serves one box
      ans.button = script_button(a[1]);
      ans.help_first = a.size() > 2 && a[2] == "help";
      if (a.size() > 3 && a[a.size() - 2] == "png") {
        // The box as it shows, before the answer.
        std::string file = a.back();
        ans.while_up = [this, file, line = s.line](HWND box) {
          std::vector<HWND> shown;
          HWND owner = box_owner(box);
          if (owner) shown.push_back(owner);
          shown.push_back(box);
          paint_now(box);  // the owner as it last painted: its thread may be busy
          if (!save_together(shown, file)) stop("cannot write \"" + file + "\"");
          // The detector looks at the box and at the window behind it, as it
          // shows while the box is up.
          std::string error;
          if (owner) {
            std::string behind = file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0
                                     ? file.substr(0, file.size() - 4) + "-behind.png"
                                     : file + "-behind";
            if (!detect(owner, behind, line, error)) stop(error);
          }
          if (!detect(box, file, line, error)) stop(error);
        };
      }
      driver_.on_message_box(m, ans);
    } else if (v == "file") {
      FileDialogMatch m;
      m.dlg_id = a[0] == "*" ? -1 : int(number(a[0]));
      FileDialogAnswer ans;
      ans.once = true;  // each answer serves one file dialog
      ans.result = a[1] == "ok" ? DID_OK : DID_CANCEL;
      ans.names.assign(a.begin() + 2, a.end());
      driver_.on_file_dialog(m, ans);
    } else if (v == "dialog") {
      add_dialog(number(a[0]), s.block);
    } else if (v == "clock") {
      driver_.advance_clock(ULONG(std::strtoul(a[0].c_str(), nullptr, 10)));
    } else if (v == "click" || v == "rclick" || v == "dblclick") {
      if (!need_window(error)) return false;
      HWND target = find_id(current_, number(a[0]));
      if (!target) {
        error = "no window with id " + a[0] + " in \"" + window_text(current_) + "\"";
        return false;
      }
      // rclick: with mouse button 2, which asks for the window's popup menu.
      const int button = v == "rclick" ? 2 : 1;
      if (v != "dblclick" && a.size() == 3) {
        RECTL r;
        WinQueryWindowRect(target, &r);
        LONG x = std::stol(a[1]), y = std::stol(a[2]);
        POINTL pt{x < 0 ? r.xRight + x : x, y < 0 ? r.yTop + y : y};
        WinMapWindowPoints(target, HWND_DESKTOP, &pt, 1);
        driver_.click(pt.x, pt.y, button);
      } else if (v != "dblclick") {
        driver_.click_window(target, button);
      } else {
        RECTL r;
        WinQueryWindowRect(target, &r);
        POINTL pt{r.xRight / 2, r.yTop / 2};
        WinMapWindowPoints(target, HWND_DESKTOP, &pt, 1);
        driver_.dblclick(pt.x, pt.y);
      }
      settle();
    } else if (v == "png") {
      if (!need_window(error)) return false;
      if (!save_with_popups(current_, a[0])) {
        error = "cannot write \"" + a[0] + "\"";
        return false;
      }
      if (!detect(current_, a[0], s.line, error)) return false;
    } else if (v == "fresh") {
      // The window (or its child ID) shows what a full repaint draws: a
      // part it was not told to repaint after a change shows as a difference.
      if (!need_window(error)) return false;
      HWND target = a.empty() ? HWND(current_) : find_id(current_, number(a[0]));
      if (!target) {
        error = "no window with id " + a[0] + " in \"" + window_text(current_) + "\"";
        return false;
      }
      settle();
      LONG cx = 0, cy = 0;
      const std::vector<uint32_t> now = render_window(target, cx, cy);
      WinInvalidateRect(target, nullptr, TRUE);
      settle();
      const std::vector<uint32_t> full = render_window(target, cx, cy);
      size_t differing = now.size() == full.size() ? 0 : full.size();
      for (size_t i = 0; i < now.size() && i < full.size(); ++i) differing += now[i] != full[i];
      if (differing) {
        error = std::to_string(differing) + " pels of \"" + window_text(target) + "\" differ from a full repaint";
        return false;
      }
    } else if (v == "snapshot") {
      std::ofstream out(a[0], std::ios::binary);
      out << driver_.snapshot();
      if (!out.flush()) {
        error = "cannot write \"" + a[0] + "\"";
        return false;
      }
    } else if (v == "size") {
      // The window sized as a person drags its border.
      if (!need_window(error)) return false;
      if (!driver_.resize(current_, LONG(number(a[0])), LONG(number(a[1])))) {
        error = "the window cannot be sized";
        return false;
      }
      settle();
    } else if (v == "close") {
      if (!need_window(error)) return false;
      driver_.close(current_);
      current_ = 0;
      settle();
    } else if (v == "expect" || v == "expect-not") {
      // Work on threads without a queue (a query, a load) is not seen by the
      // idle wait: the script names what the window shows when it is done.
      if (!need_window(error)) return false;
      ULONG ms = a.size() > 2 ? ULONG(std::strtoul(a[2].c_str(), nullptr, 10)) : kWaitMs;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      bool want_equal = v == "expect";
      for (;;) {
        settle();
        check();
        HWND target = find_id(current_, number(a[0]));
        std::string shown = target ? window_text(target) : std::string();
        if (target && (shown == a[1]) == want_equal) break;
        if (std::chrono::steady_clock::now() > deadline) {
          error = target ? "window " + a[0] + " shows \"" + shown + "\"" : "no window with id " + a[0];
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else if (v == "echo") {
      std::printf("%s\n", joined(a).c_str());
      std::fflush(stdout);
    }
    return true;
  }

  // Each time the dialog comes up it takes the next block queued for its id.
  void add_dialog(USHORT id, const std::vector<ScriptStep>& block) {
    bool first;
    {
      std::lock_guard g(lock_);
      first = dialogs_.find(id) == dialogs_.end();
      dialogs_[id].push_back(block);
    }
    if (!first) return;
    driver_.on_dialog(id, [this, id](HWND dlg) {
      std::vector<ScriptStep> block;
      bool answered = false;
      {
        std::lock_guard g(lock_);
        auto& queued = dialogs_[id];
        if (!queued.empty()) {
          block = std::move(queued.front());
          queued.pop_front();
          answered = true;
        }
      }
      if (!answered) stop("dialog " + std::to_string(id) + " came up with no answer left");
      for (const ScriptStep& s : block) {
        std::string error;
        if (!dialog_step(dlg, s, error)) stop("line " + std::to_string(s.line) + ": " + error);
      }
    });
  }

  // Paints a window and its descendants now.
  static void paint_now(HWND hwnd) {
    WinUpdateWindow(hwnd);
    for (HWND c : child_windows(hwnd)) paint_now(c);
  }

  bool dialog_step(HWND dlg, const ScriptStep& s, std::string& error) {
    if (s.verb == "png") {
      // The dialog as it first shows, before the block's other commands.
      paint_now(dlg);
      if (!save_window_png(dlg, s.args[0])) return (error = "cannot write \"" + s.args[0] + "\"", false);
      return detect(dlg, s.args[0], s.line, error);
    }
    USHORT id = number(s.args[0]);
    HWND ctl = id ? WinWindowFromID(dlg, id) : 0;
    if (s.verb != "dismiss" && !ctl) {
      error = "the dialog has no control " + s.args[0];
      return false;
    }
    if (s.verb == "select") {
      LONG n = LONG(reinterpret_cast<intptr_t>(WinSendMsg(ctl, LM_QUERYITEMCOUNT, nullptr, nullptr)));
      for (LONG i = 0; i < n; ++i) {
        char buf[512] = {};
        WinSendMsg(ctl, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), buf);
        if (s.args[1] == buf) {
          WinSendMsg(ctl, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
          return true;
        }
      }
      error = "control " + s.args[0] + " has no item \"" + s.args[1] + "\"";
      return false;
    }
    if (s.verb == "text") return WinSetWindowText(ctl, s.args[1].c_str()) || (error = "cannot set the text", false);
    if (s.verb == "check") {
      WinSendMsg(ctl, BM_SETCHECK, MPFROMSHORT(number(s.args[1])), nullptr);
    } else if (s.verb == "send") {
      WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(id), nullptr);
    } else if (s.verb == "post") {
      WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(id), nullptr);
    } else if (s.verb == "dismiss") {
      WinDismissDlg(dlg, id);
    }
    return true;
  }

  // With OS2_PM_DETECT set, the detector looks at each picture's window;
  // the count of findings decides the exit code.
  bool detect(HWND hwnd, const std::string& path, int line, std::string& error) {
    long n = detect_picture(hwnd, path, "script " + path_ + ": line " + std::to_string(line), error);
    if (n < 0) return false;
    findings_ += n;
    return true;
  }

 public:
  long findings() const { return findings_; }
  const std::string& path() const { return path_; }

 private:
  std::atomic<long> findings_{0};
  Driver driver_;
  std::string path_;
  std::vector<ScriptStep> steps_;
  size_t first_ = 0;
  std::atomic<int> line_{0};  // read by a failing program thread
  std::mutex stopping_;      // held by the thread that reports
  std::atomic<HWND> current_{0};  // read by a popup menu's answer on the program's thread
  std::mutex lock_;  // guards dialogs_, used on dialog threads
  std::map<USHORT, std::deque<std::vector<ScriptStep>>> dialogs_;
};

// The one player of the process; it lives until the process ends.
Player* g_player = nullptr;

// Last on the exit list: a stopped script ends the process with code 3,
// after the program's own exit routines (a termination would otherwise end
// it by its signal).
void end_stopped(ULONG) {
  if (!g_stopped) return;
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(3);
}

// Last on the exit list: a script whose pictures showed findings fails
// the run, whatever the program's own code.
void report_findings(ULONG) {
  if (!g_player || g_player->findings() == 0) return;
  std::fprintf(stderr, "script %s: %ld findings\n", g_player->path().c_str(), g_player->findings());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(3);
}

// A window's rectangle on the desktop.
RECTL desktop_rect(HWND hwnd) {
  RECTL r{};
  WinQueryWindowRect(hwnd, &r);
  WinMapWindowPoints(hwnd, HWND_DESKTOP, reinterpret_cast<POINTL*>(&r), 2);
  return r;
}

// Saves top as a person sees it: with the menus and lists open over it.
bool save_with_popups(HWND top, const std::string& path) {
  LONG cx = 0, cy = 0, ox = 0, oy = 0;
  std::vector<uint32_t> pixels = render_with_menus(top, cx, cy, ox, oy);
  return write_png(pixels, cx, cy, path);
}

// The top-level window a box belongs to: its owner's frame, or 0.
HWND box_owner(HWND box) {
  HWND h = WinQueryWindow(box, QW_OWNER);
  while (h && h != HWND_DESKTOP) {
    HWND parent = WinQueryWindow(h, QW_PARENT);
    if (!parent || parent == HWND_DESKTOP) break;
    h = parent;
  }
  return h && h != HWND_DESKTOP && h != box && WinIsWindowVisible(h) ? h : 0;
}

// Saves the windows, the first at the bottom, as they lie on the desktop.
bool save_together(const std::vector<HWND>& all, const std::string& path) {
  if (all.size() == 1) return save_window_png(all[0], path);
  RECTL u = desktop_rect(all[0]);
  for (HWND h : all) {
    RECTL r = desktop_rect(h);
    u.xLeft = std::min(u.xLeft, r.xLeft);
    u.yBottom = std::min(u.yBottom, r.yBottom);
    u.xRight = std::max(u.xRight, r.xRight);
    u.yTop = std::max(u.yTop, r.yTop);
  }
  const LONG cx = u.xRight - u.xLeft, cy = u.yTop - u.yBottom;
  if (cx <= 0 || cy <= 0 || cx > 8192 || cy > 8192) return false;
  std::vector<uint32_t> canvas(size_t(cx) * size_t(cy), 0x808080);
  for (HWND h : all) {
    LONG wx = 0, wy = 0;
    std::vector<uint32_t> pels = render_window(h, wx, wy);
    if (wx <= 0 || wy <= 0 || pels.size() != size_t(wx) * size_t(wy)) return false;
    RECTL r = desktop_rect(h);
    const LONG left = r.xLeft - u.xLeft, top_row = u.yTop - r.yTop;
    for (LONG y = 0; y < wy; ++y) {
      LONG row = top_row + y;
      if (row < 0 || row >= cy) continue;
      for (LONG x = 0; x < wx; ++x) {
        LONG col = left + x;
        if (col >= 0 && col < cx) canvas[size_t(row) * size_t(cx) + size_t(col)] = pels[size_t(y) * size_t(wx) + size_t(x)];
      }
    }
  }
  return write_png(canvas, cx, cy, path);
}

}  // namespace

bool save_window_png(HWND hwnd, const std::string& path) {
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> pixels = render_window(hwnd, cx, cy);
  return write_png(pixels, cx, cy, path);
}

bool write_png(const std::vector<uint32_t>& pixels, LONG cx, LONG cy, const std::string& path) {
  if (cx <= 0 || cy <= 0 || pixels.size() != size_t(cx) * size_t(cy)) return false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (LONG y = 0; y < cy; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
    for (LONG x = 0; x < cx; ++x) row[x] = pixels[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(surface);
  bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace pmtest

extern "C" int pmtest_script_start(const char* path) {
  using namespace pmtest;
  if (g_player) return 0;
  // A directory opens as a stream and then fails every read: played, it
  // would be an empty script that ends the program with success.
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::directory) {
    std::fprintf(stderr, "script %s: is a directory\n", path);
    return 1;
  }
  // A FIFO without a writer would block the open for good, and a device may
  // never end.
  if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular) {
    std::fprintf(stderr, "script %s: is not a regular file\n", path);
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "script %s: cannot be read\n", path);
    return 1;
  }
  std::string text;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    std::fprintf(stderr, "script %s: cannot be read\n", path);
    return 1;
  }
  std::vector<ScriptStep> steps;
  std::string error;
  if (!parse_script(text, steps, error)) {
    std::fprintf(stderr, "script %s: %s\n", path, error.c_str());
    return 1;
  }
  g_player = new Player(path, std::move(steps));
  if (const char* dir = std::getenv("OS2_PM_DETECT"); dir && *dir) DosExitList(0xFF00 | EXLST_ADD, report_findings);
  // After the findings' report; it also makes termination signals run the
  // exit list, which a stop uses.
  DosExitList(0xFF00 | EXLST_ADD, end_stopped);
  g_player->answer_ahead();
  std::thread([] { g_player->run(); }).detach();
  return 0;
}
