// The test driver behind pm_testkit.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>

#include "../../dos/thread_internal.h"
#include "../../dos/seam_state.h"
#include "../controls/clipboard_text.h"
#include "../core/pm_internal.h"
#include "os2/seam.h"
#include "pm_testkit.h"

namespace pmtest {

using namespace pm;

// The build stops here unless the driver's escape value equals the message box escape value.
static_assert(kEscape == kMessageBoxEscape);

// Holds the driver's scripted answers, logs, failures and spy record. The PM callbacks set in the
// constructor capture a raw pointer to it, so the destructor clears them before deleting it.
struct Driver::Impl {
  mutable std::mutex lock;  // guards the fields below; never held with the PM lock
  // Log lines by kind, in arrival order. log() returns a copy of one kind's list, or an empty list
  // for a kind never logged.
  std::map<std::string, std::vector<std::string>> logs;
  // Every failure reported through fail, in order, until clear_failures empties it.
  std::vector<std::string> failures;
  struct BoxEntry {
    MessageBoxMatch match;
    MessageBoxAnswer answer;
    bool used = false;  // a once answer that served its box
  };
  // Message box answers in the order they were registered. The responder takes the first unused
  // match, so an earlier entry shadows later ones for the same box until it is used.
  std::vector<BoxEntry> boxes;
  struct FileDialogEntry {
    FileDialogMatch match;
    FileDialogAnswer answer;
    // A script that drives the dialog itself. An entry carrying one is erased once it serves a
    // dialog.
    std::function<void(HWND)> by_person;
    // Set to the answer's once flag after serving. A used entry is then skipped.
    bool used = false;
  };
  std::vector<FileDialogEntry> file_dialogs;
  // Dialog scripts by dialog id. A second on_dialog for the same id replaces the first, and
  // entries are never consumed.
  std::map<USHORT, std::function<void(HWND)>> dialogs;
  // The spy names each window by its index here, so "w0" is the first window passed to spy.
  std::vector<HWND> spied_windows;
  // One line per message seen by a spied window, as "w<index> <message in hex>".
  std::vector<std::string> spied;
  struct PopupAnswer {
    USHORT id;                           // chosen, 0: dismissed
    std::function<void(HWND)> script;    // or the input a script queues
    std::function<void(HWND)> while_up;  // runs before the choice, the menu up and painted
  };
  // First in, first out: each popup menu takes and removes the front answer.
  std::vector<PopupAnswer> popup_answers;
  std::function<void(const std::string&)> on_failure;
  // Atomic because set_settle_limit writes it without the lock while wait_idle may read it on
  // another thread. wait_idle uses it when given 0.
  std::atomic<ULONG> settle_limit_ms{3000};

  // Records the failure first and then tells the watcher, so a watcher that reads failures()
  // already sees this one.
  void fail(const std::string& what) {
    {
      std::lock_guard<std::mutex> g(lock);
      failures.push_back(what);
    }
    // Called after the guard ends, because told takes the lock itself and std::mutex is not
    // recursive.
    told(what);
  }
  // Tells the failure's watcher, outside the lock, on the failing thread.
  void told(const std::string& what) {
    std::function<void(const std::string&)> watcher;
    {
      std::lock_guard<std::mutex> g(lock);
      // Copying the watcher lets it run without the lock, so it can call back into the driver
      // (failures(), for one) without deadlocking.
      watcher = on_failure;
    }
    if (watcher) watcher(what);
  }
  void add_log(const std::string& kind, const std::string& line) {
    std::lock_guard<std::mutex> g(lock);
    logs[kind].push_back(line);
  }
};

namespace {

// Formats as "0x" plus uppercase hex digits with no padding, so 255 gives "0xFF". 16 bytes hold
// any 32-bit value with its terminator.
std::string hex(ULONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", unsigned(v));
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += char(ch);
    } else if (ch < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += char(ch);
    }
  }
  return out + "\"";
}

// A negative id or style in the match matches anything, and an empty regex matches any text. The
// regex is built anew on each call and may match anywhere in the text.
bool box_matches(const MessageBoxMatch& m, const MessageBoxRequest& r) {
  if (m.id >= 0 && ULONG(m.id) != r.id) return false;
  if (m.style >= 0 && ULONG(m.style) != r.style) return false;
  if (!m.text_regex.empty() && !std::regex_search(r.text, std::regex(m.text_regex))) return false;
  return true;
}

void post_key(USHORT fs, USHORT chr, USHORT vk) {
  Lock lk(state().lock);
  input_key(lk, fs, 0, chr, vk);
}

}  // namespace

// Installs the callbacks through which the window system asks the test what to answer. Each one
// captures the raw impl pointer.
Driver::Driver() : impl_(new Impl) {
  Impl* impl = impl_;
  // Timers and message times run on the pinned system clock, which
  // advance_clock (and DosSleep) moves. A clock the test pinned already stays.
  bool pinned;
  {
    // The scoped block reads clock_pinned under the seam lock and releases it before SeamPinClock
    // or the PM lock is taken. Here the two locks are never held together.
    std::lock_guard g(os2::seam::lock());
    pinned = os2::seam::state().clock_pinned;
  }
  if (!pinned) SeamPinClock(1767225600, 0);  // 2026-01-01 00:00:00 UTC
  Lock lk(state().lock);
  Pm& p = state();
  // Default send limit, which set_send_limit can later change.
  p.send_limit_ms = 2000;
  // Deadlock reports become driver failures.
  p.deadlock_handler = [impl](const std::string& report) { impl->fail(report); };
  // Lines of kind "failure" are recorded as failures, not log lines, so log("failure") stays
  // empty.
  p.log = [impl](const std::string& kind, const std::string& line) {
    if (kind == "failure")
      impl->fail(line);
    else
      impl->add_log(kind, line);
  };
  // Fills answer and help_first from the first unused matching entry and returns true. With no
  // such entry it records a failure and returns false.
  p.msgbox_responder = [impl](const MessageBoxRequest& r, ULONG& answer, bool& help_first) {
    std::function<void(HWND)> while_up;
    std::function<ULONG(const std::string&, ULONG)> choose;
    {
      std::unique_lock<std::mutex> g(impl->lock);
      // Notes whether a matching but used entry was passed, so the failure text can tell "answers
      // ran out" from "never answered".
      bool used_up = false;
      // find_if stops at the first unused match, so used_up only reflects used matches ahead of
      // it.
      auto it = std::find_if(impl->boxes.begin(), impl->boxes.end(), [&](const Impl::BoxEntry& b) {
        if (!box_matches(b.match, r)) return false;
        used_up |= b.used;
        return !b.used;
      });
      if (it == impl->boxes.end()) {
        // Unlocked before fail, which takes the same lock.
        g.unlock();
        impl->fail((used_up ? "message box " + std::to_string(r.id) +
                                  " came up with no answer left (its answers served earlier boxes): "
                            : "unanswered message box " + std::to_string(r.id) + ": ") +
                   r.text);
        return false;
      }
      // A once answer is marked used. A standing answer keeps used false and serves every matching
      // box.
      it->used = it->answer.once;
      answer = it->answer.button;
      help_first = it->answer.help_first;
      // Both are copied so they run outside impl's lock. They are test code that may call the
      // driver, which takes that lock.
      while_up = it->answer.while_up;
      choose = it->answer.choose;
    }
    if (while_up) while_up(r.box);
    // When choose is set, it replaces the button given in the answer, deciding from the box's text
    // and style.
    if (choose) answer = choose(r.text, r.style);
    return true;
  };
  // Takes the first unused entry whose dlg_id matches (negative means any) and whose flags are all
  // present in the request. For example, match flags 0x3 fit request flags 0x7 but not 0x5.
  p.filedlg_responder = [impl](const FileDialogRequest& r, ULONG& result, std::vector<std::string>& names,
                               std::function<void(HWND)>& by_person) {
    std::unique_lock<std::mutex> g(impl->lock);
    bool used_up = false;
    for (auto it = impl->file_dialogs.begin(); it != impl->file_dialogs.end(); ++it) {
      const FileDialogMatch& m = it->match;
      if ((m.dlg_id < 0 || ULONG(m.dlg_id) == r.dlg_id) &&
          (m.flags < 0 || (r.flags & ULONG(m.flags)) == ULONG(m.flags))) {
        if (it->used) {
          used_up = true;
          continue;
        }
        result = it->answer.result;
        names = it->answer.names;
        by_person = it->by_person;
        it->used = it->answer.once;
        auto choose = it->answer.choose;
        // Erasing invalidates it, which is why choose was copied out just before.
        if (by_person) impl->file_dialogs.erase(it);  // a person's script serves one dialog
        if (choose) {
          // choose runs unlocked with the request's initial name and may rewrite result and names.
          g.unlock();
          choose(r.initial, result, names);
        }
        return true;
      }
    }
    g.unlock();
    impl->fail(used_up ? "file dialog " + std::to_string(r.dlg_id) +
                             " came up with no answer left (its answers served earlier file dialogs)"
                       : "unanswered file dialog " + std::to_string(r.dlg_id));
    return false;
  };
  // A dialog with no script is recorded as a failure and dismissed with DID_CANCEL, so the test
  // can continue.
  p.dialog_hook = [impl](USHORT id, HWND dlg) {
    std::function<void(HWND)> script;
    {
      std::lock_guard<std::mutex> g(impl->lock);
      auto it = impl->dialogs.find(id);
      if (it != impl->dialogs.end()) script = it->second;
    }
    if (!script) impl->fail("unscripted dialog " + std::to_string(id));
    if (script)
      script(dlg);
    else
      WinDismissDlg(dlg, DID_CANCEL);
  };
  // Returns the scripted id (0 meaning dismissed), 0 when no answer is queued, or kPopupByInput
  // when a script queued input for the menu to track instead.
  p.popup_responder = [impl](HWND menu) -> USHORT {
    std::function<void(HWND)> script, while_up;
    USHORT id;
    {
      std::unique_lock<std::mutex> g(impl->lock);
      if (impl->popup_answers.empty()) {
        g.unlock();
        impl->fail("unanswered popup menu " + std::to_string(menu));
        return 0;
      }
      id = impl->popup_answers.front().id;
      script = impl->popup_answers.front().script;
      while_up = impl->popup_answers.front().while_up;
      impl->popup_answers.erase(impl->popup_answers.begin());
    }
    if (while_up) while_up(menu);  // the window system has painted the menu up
    if (!script) return id;
    script(menu);  // queues the input the menu then tracks
    return kPopupByInput;
  };
}

// The callbacks capture impl, so they are cleared under the PM lock before impl is deleted. A
// callback arriving later would otherwise reach freed memory.
Driver::~Driver() {
  {
    Lock lk(state().lock);
    Pm& p = state();
    p.deadlock_handler = nullptr;
    p.log = nullptr;
    p.msgbox_responder = nullptr;
    p.filedlg_responder = nullptr;
    p.dialog_hook = nullptr;
    p.popup_responder = nullptr;
    p.spy = nullptr;
  }
  delete impl_;
}

void Driver::set_send_limit(ULONG ms) {
  Lock lk(state().lock);
  state().send_limit_ms = ms;
}

void Driver::name_thread(TID tid, const std::string& name) { os2::threads::set_name(tid, name); }

ULONG Driver::now() const {
  Lock lk(state().lock);
  return ULONG(now_ms());
}

void Driver::set_settle_limit(ULONG ms) { impl_->settle_limit_ms = ms; }

// Loops until no other thread with a queue is busy, the caller's queue holds only WM_QUIT, and the
// screen reports nothing more to settle. Past the deadline it records a failure and returns false.
// A limit of 0 uses the settle limit, 3000 ms unless changed.
bool Driver::wait_idle(ULONG limit_ms) {
  if (limit_ms == 0) limit_ms = impl_->settle_limit_ms;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  TID self = os2::threads::current();
  for (;;) {
    // The caller's own queue is pumped here because the caller is blocked in this loop and cannot
    // dispatch it otherwise.
    bool own_has_queue;
    {
      Lock lk(state().lock);
      own_has_queue = bool(me().queue);
    }
    if (own_has_queue) {
      // A WM_QUIT waiting for the caller stays, but what is behind it is still handled.
      std::vector<QMSG> quits;
      {
        Lock lk(state().lock);
        auto& posted = me().queue->posted;
        for (auto it = posted.begin(); it != posted.end();)
          if (it->msg == WM_QUIT) {
            quits.push_back(*it);
            it = posted.erase(it);
          } else {
            ++it;
          }
      }
      QMSG q;
      // Peeks first so that a WM_QUIT posted during dispatch stops the pump without being removed.
      while (WinPeekMsg(0, &q, 0, 0, 0, PM_NOREMOVE) && q.msg != WM_QUIT) {
        WinPeekMsg(0, &q, 0, 0, 0, PM_REMOVE);
        WinDispatchMsg(0, &q);
      }
      // The queue is checked again because it may be gone after dispatch.
      Lock lk(state().lock);
      if (me().queue) {
        auto& posted = me().queue->posted;
        posted.insert(posted.begin(), quits.begin(), quits.end());
      }
    }
    bool settled = false;
    {
      Lock lk(state().lock);
      bool idle = true;
      for (auto& [tid, ts] : state().threads)
        if (tid != self && ts->queue && !thread_idle(*ts)) idle = false;
      ThreadState& mine = me();
      if (mine.queue) {
        const Queue& q = *mine.queue;
        bool only_quits = std::all_of(q.posted.begin(), q.posted.end(), [](const QMSG& m) { return m.msg == WM_QUIT; });
        if (!q.sends.empty() || !only_quits || !q.input.empty()) idle = false;
      }
      if (idle) {
        settled = true;
      } else if (std::chrono::steady_clock::now() > deadline) {
        lk.unlock();
        impl_->fail("wait_idle: threads did not settle\n" + os2::threads::dump_threads());
        return false;
      }
      // Waits at most 2 ms for an idle change, then loops to pump and check again.
      if (!settled) state().idle_changed.wait_for(lk, std::chrono::milliseconds(2));
    }
    // A screen may have input or exposed areas for the model still.
    Screen* s = screen.load();
    // settle() returning true means the screen did more work, so another round follows. With no
    // screen, a settled model returns at once.
    if (settled && !(s && s->settle())) return true;
    if (settled && std::chrono::steady_clock::now() > deadline) {
      impl_->fail("wait_idle: the screen kept the model busy");
      return false;
    }
  }
}

// Moves the pinned clock and wakes every queue so timers due by the new time can fire, then waits
// for the resulting work.
void Driver::advance_clock(ULONG ms) {
  SeamAdvanceClock(ms);
  {
    Lock lk(state().lock);
    wake_all_queues();
  }
  wait_idle();
}

// Posts WM_QUIT to every queue not marked cancel_shutdown and wakes its thread. It does not wait.
void Driver::shutdown() {
  Lock lk(state().lock);
  for (auto& [hmq, q] : state().queues) {
    if (q->cancel_shutdown) continue;
    q->posted.push_back(QMSG{0, WM_QUIT, nullptr, nullptr, ULONG(now_ms()), state().pointer_pos, 0});
    thread_state(q->tid).cv.notify_all();
  }
}

// Posts a press and a release. Space, Enter and Newline also carry a character with KC_CHAR, so
// VK_ENTER sends chr '\r'.
void Driver::key(USHORT vkey, USHORT kc_mods) {
  USHORT chr = 0;
  if (vkey == VK_SPACE) chr = ' ';
  if (vkey == VK_ENTER || vkey == VK_NEWLINE) chr = '\r';
  USHORT fs = USHORT(KC_VIRTUALKEY | KC_SCANCODE | kc_mods | (chr ? KC_CHAR : 0));
  post_key(fs, chr, vkey);
  post_key(USHORT(fs | KC_KEYUP | KC_PREVDOWN), chr, vkey);
}

// The char is widened through unsigned char so bytes above 0x7F are not sign-extended: 0xE9 stays
// 0xE9, not 0xFFE9.
void Driver::chr(char c, USHORT kc_mods) {
  USHORT fs = USHORT(KC_CHAR | KC_SCANCODE | kc_mods);
  post_key(fs, (unsigned char)c, 0);
  post_key(USHORT(fs | KC_KEYUP | KC_PREVDOWN), (unsigned char)c, 0);
}

void Driver::key_event(USHORT fs, USHORT chr, USHORT vkey) { post_key(fs, chr, vkey); }

// Sends one press/release pair per byte, with no modifiers. A multibyte UTF-8 character becomes
// several chars.
void Driver::type(const std::string& text) {
  for (char c : text) chr(c);
}

// Moves the pointer first. The release (down + 1, the matching up message) is sent only if the
// press found a window.
void Driver::click(LONG x, LONG y, int button) {
  WinSetPointerPos(HWND_DESKTOP, x, y);
  ULONG down = button == 2 ? WM_BUTTON2DOWN : button == 3 ? WM_BUTTON3DOWN : WM_BUTTON1DOWN;
  Lock lk(state().lock);
  if (input_button(lk, x, y, down, true)) input_button(lk, x, y, down + 1, true);
}

// A full click, then the double-click message and its release (dbl - 1) at the same point.
void Driver::dblclick(LONG x, LONG y, int button) {
  click(x, y, button);
  ULONG dbl = button == 2 ? WM_BUTTON2DBLCLK : button == 3 ? WM_BUTTON3DBLCLK : WM_BUTTON1DBLCLK;
  Lock lk(state().lock);
  if (input_button(lk, x, y, dbl, true)) input_button(lk, x, y, dbl - 1, true);
}

// Drags with button 1 only. The release goes straight to the pressed window in its own
// coordinates: the desktop point minus the window's desktop origin.
void Driver::drag(LONG x0, LONG y0, LONG x1, LONG y1) {
  Lock lk(state().lock);
  // The pointer is held in the pressed window until the release.
  HWND h = input_button(lk, x0, y0, WM_BUTTON1DOWN, true);
  if (!h) return;
  input_motion(lk, x1, y1, h);
  LONG ox = 0, oy = 0;
  to_desktop(h, ox, oy);
  inject_input(lk, h, WM_BUTTON1UP, MPFROM2SHORT(x1 - ox, y1 - oy), nullptr);
  state().pointer_pos = POINTL{x1, y1};
}

void Driver::move(LONG x, LONG y) {
  Lock lk(state().lock);
  input_motion(lk, x, y, 0);
}

void Driver::wheel(int notches) {
  Lock lk(state().lock);
  input_wheel(lk, notches);
}

// Clicks the centre of the window's rectangle, mapped to the desktop, so a 200x100 window is
// clicked at its (100, 50). Does nothing if the rectangle query fails.
void Driver::click_window(HWND hwnd, int button) {
  RECTL r;
  if (!WinQueryWindowRect(hwnd, &r)) return;
  POINTL pt{r.xRight / 2, r.yTop / 2};
  WinMapWindowPoints(hwnd, HWND_DESKTOP, &pt, 1);
  click(pt.x, pt.y, button);
}

// Returns false for an empty path, a missing menu bar, or a path item without a submenu or
// disabled. The last item is chosen directly without the pointer, then the driver waits for idle.
bool Driver::menu(HWND frame, const std::vector<USHORT>& path) {
  if (path.empty()) return false;
  HWND menu = WinWindowFromID(frame, FID_MENU);
  if (!menu) return false;
  HWND owner = WinQueryWindow(menu, QW_OWNER);
  // As a user goes: each item on the way is highlighted (WM_MENUSELECT, not
  // chosen) and each submenu opened (WM_INITMENU), then the last is chosen.
  HWND current = menu;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    MENUITEM mi{};
    if (!WinSendMsg(current, MM_QUERYITEM, MPFROM2SHORT(path[i], FALSE), &mi) || !mi.hwndSubMenu) return false;
    if (mi.afAttribute & MIA_DISABLED) return false;
    WinSendMsg(owner, WM_MENUSELECT, MPFROM2SHORT(path[i], FALSE), MPFROMHWND(current));
    WinSendMsg(owner, WM_INITMENU, MPFROMSHORT(path[i]), MPFROMHWND(mi.hwndSubMenu));
    current = mi.hwndSubMenu;
  }
  MENUITEM last{};
  // The last item gets WM_MENUSELECT only if it exists. Whether choose_menu_item succeeds decides
  // the result.
  if (WinSendMsg(current, MM_QUERYITEM, MPFROM2SHORT(path.back(), FALSE), &last))
    WinSendMsg(owner, WM_MENUSELECT, MPFROM2SHORT(path.back(), FALSE), MPFROMHWND(current));
  bool ok;
  {
    Lock lk(state().lock);
    ok = choose_menu_item(lk, current, path.back(), false);
  }
  wait_idle();
  return ok;
}

// Follows the same route as menu, through the system menu's SC_SYSMENU submenu to the item sc.
bool Driver::sysmenu(HWND frame, USHORT sc) {
  HWND sys = WinWindowFromID(frame, FID_SYSMENU);
  if (!sys) return false;
  MENUITEM mi{};
  if (!WinSendMsg(sys, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE), &mi)) return false;
  WinSendMsg(frame, WM_MENUSELECT, MPFROM2SHORT(SC_SYSMENU, FALSE), MPFROMHWND(sys));
  WinSendMsg(frame, WM_INITMENU, MPFROMSHORT(SC_SYSMENU), MPFROMHWND(mi.hwndSubMenu));
  MENUITEM item{};
  if (WinSendMsg(mi.hwndSubMenu, MM_QUERYITEM, MPFROM2SHORT(sc, FALSE), &item))
    WinSendMsg(frame, WM_MENUSELECT, MPFROM2SHORT(sc, FALSE), MPFROMHWND(mi.hwndSubMenu));
  bool ok;
  {
    Lock lk(state().lock);
    ok = choose_menu_item(lk, mi.hwndSubMenu, sc, false);
  }
  wait_idle();
  return ok;
}

// Queues an answer whose script sends input to the menu. The responder then returns kPopupByInput,
// not the stored 0.
void Driver::popup_input(std::function<void(HWND menu)> script) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->popup_answers.push_back({0, std::move(script), nullptr});
}

// Always returns true. Answers are used in the order they were queued.
bool Driver::popup_choice(USHORT id) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->popup_answers.push_back({id, nullptr, nullptr});
  return true;
}

void Driver::popup_choice(USHORT id, std::function<void(HWND menu)> while_up) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->popup_answers.push_back({id, nullptr, std::move(while_up)});
}

// Every path item must have an enabled submenu. Returns false if any submenu is not visible after
// waiting, and leaves the menus open on success.
bool Driver::open_menu(HWND frame, const std::vector<USHORT>& path) {
  HWND current = WinWindowFromID(frame, FID_MENU);
  if (!current || path.empty()) return false;
  // As a person goes: a click on the bar's item, then the pointer onto each
  // item on the way, which opens its submenu.
  for (size_t i = 0; i < path.size(); ++i) {
    MENUITEM mi{};
    RECTL r{};
    if (!WinSendMsg(current, MM_QUERYITEM, MPFROM2SHORT(path[i], FALSE), &mi) || !mi.hwndSubMenu ||
        (mi.afAttribute & MIA_DISABLED) || !WinSendMsg(current, MM_QUERYITEMRECT, MPFROM2SHORT(path[i], FALSE), &r))
      return false;
    // Aims at the item's centre: rect (10,0)-(50,20) gives (30,10) in menu coordinates.
    POINTL pt{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
    WinMapWindowPoints(current, HWND_DESKTOP, &pt, 1);
    if (i == 0)
      click(pt.x, pt.y);
    else
      move(pt.x, pt.y);
    wait_idle();
    if (!WinIsWindowVisible(mi.hwndSubMenu)) return false;
    current = mi.hwndSubMenu;
  }
  return true;
}

// Clamps to the frame's track limits, raising the maximum to the minimum when it is smaller. For
// example, min 100, max 50 and cx 30 give 100.
bool Driver::resize(HWND frame, LONG cx, LONG cy) {
  TRACKINFO ti{};
  if (!WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(0), &ti)) return false;
  cx = std::clamp(cx, ti.ptlMinTrackSize.x, std::max(ti.ptlMinTrackSize.x, ti.ptlMaxTrackSize.x));
  cy = std::clamp(cy, ti.ptlMinTrackSize.y, std::max(ti.ptlMinTrackSize.y, ti.ptlMaxTrackSize.y));
  SWP swp;
  WinQueryWindowPos(frame, &swp);
  // Moves y by the height change so the top edge stays put in bottom-up coordinates. For example,
  // y=100 with cy going from 300 to 200 gives y=200.
  bool ok = WinSetWindowPos(frame, 0, swp.x, swp.y + swp.cy - cy, cx, cy, SWP_SIZE | SWP_MOVE);
  wait_idle();
  return ok;
}

// Posts HM_DISMISS_WINDOW to every window of the help instance after releasing the lock. It then
// logs a dismiss line even when no window matched.
void Driver::close_help(HWND instance) {
  std::vector<HWND> targets;
  {
    Lock lk(state().lock);
    for (auto& [hwnd, w] : state().windows)
      if (w->help_instance == instance) targets.push_back(hwnd);
  }
  for (HWND h : targets) WinPostMsg(h, HM_DISMISS_WINDOW, nullptr, nullptr);
  impl_->add_log("help", "instance=" + std::to_string(instance) + " kind=dismiss panel=0 trigger=driver");
}

// Sends HM_ERROR to each window's client if it has one, otherwise to the window itself.
void Driver::help_error(HWND instance, ULONG error) {
  std::vector<HWND> targets;
  {
    Lock lk(state().lock);
    for (auto& [hwnd, w] : state().windows)
      if (w->help_instance == instance) targets.push_back(hwnd);
  }
  for (HWND h : targets) {
    HWND client = WinWindowFromID(h, FID_CLIENT);
    WinSendMsg(client ? client : h, HM_ERROR, MPFROMLONG(error), nullptr);
  }
}

// Posts SC_CLOSE from another source (CMDSRC_OTHER), so the frame handles it through its queue,
// then waits for idle.
void Driver::close(HWND frame) {
  WinPostMsg(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  wait_idle();
}

// Writes the desktop and object window trees as JSON under one PM lock. Rects are in desktop
// coordinates, visible and enabled come from the style bits, and menus add their items.
std::string Driver::snapshot() const {
  Lock lk(state().lock);
  Pm& p = state();
  std::ostringstream out;
  std::function<void(HWND, int)> emit = [&](HWND hwnd, int depth) {
    Window* w = find_window(hwnd);
    if (!w) return;
    std::string pad(size_t(depth) * 2, ' ');
    LONG dx = 0, dy = 0;
    to_desktop(hwnd, dx, dy);
    out << pad << "{\"hwnd\": \"" << hex(hwnd) << "\", \"class\": " << json_string(w->cls) << ", \"id\": " << w->id
        << ", \"text\": " << json_string(w->text) << ", \"style\": \"" << hex(w->style) << "\", \"visible\": "
        << ((w->style & WS_VISIBLE) ? "true" : "false") << ", \"enabled\": "
        << ((w->style & WS_DISABLED) ? "false" : "true") << ", \"rect\": [" << dx << ", " << dy << ", "
        << dx + w->cx << ", " << dy + w->cy << "], \"parent\": \"" << hex(w->parent) << "\", \"owner\": \""
        << hex(w->owner) << "\", \"thread\": " << w->tid << ", \"focus\": " << (p.focus == hwnd ? "true" : "false")
        << ", \"active\": " << (p.active == hwnd ? "true" : "false");
    if (w->menu) {
      out << ", \"items\": [";
      for (size_t i = 0; i < w->menu->items.size(); ++i) {
        const MenuItem& m = w->menu->items[i];
        out << (i ? ", " : "") << "{\"id\": " << m.id << ", \"text\": " << json_string(m.text) << ", \"style\": \""
            << hex(m.style) << "\", \"attr\": \"" << hex(m.attr) << "\"";
        if (m.style & MIS_BITMAP) {
          auto bm = p.bitmaps.find(m.hItem);
          // A bitmap handle the PM does not know gives 0.
          out << ", \"bitmap\": " << (bm == p.bitmaps.end() ? 0 : bm->second.id);
        }
        out << "}";
      }
      out << "]";
    }
    out << ", \"children\": [";
    bool first = true;
    for (HWND c : w->children) {  // z-order, top first
      out << (first ? "\n" : ",\n");
      first = false;
      emit(c, depth + 1);
    }
    out << "]}";
  };
  out << "{\"pointer\": \"" << hex(p.pointer) << "\", \"desktop\":\n";
  emit(HWND_DESKTOP, 1);
  out << ",\n\"object\":\n";
  emit(HWND_OBJECT, 1);
  out << "}\n";
  return out.str();
}

// Entries are appended, so earlier registrations win for boxes they match.
void Driver::on_message_box(const MessageBoxMatch& match, const MessageBoxAnswer& answer) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->boxes.push_back({match, answer});
}

void Driver::on_file_dialog(const FileDialogMatch& match, const FileDialogAnswer& answer) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->file_dialogs.push_back({match, answer, nullptr});
}

// Its FileDialogAnswer is default-built, and those default fields are what the responder hands
// back alongside the script.
void Driver::on_file_dialog_person(const FileDialogMatch& match, std::function<void(HWND dlg)> script) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->file_dialogs.push_back({match, FileDialogAnswer{}, std::move(script)});
}

void Driver::on_dialog(USHORT id, std::function<void(HWND)> script) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->dialogs[id] = std::move(script);
}

std::vector<std::string> Driver::log(const std::string& kind) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto it = impl_->logs.find(kind);
  return it == impl_->logs.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> Driver::failures() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->failures;
}

void Driver::on_failure(std::function<void(const std::string& what)> watcher) {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->on_failure = std::move(watcher);
}

void Driver::clear_failures() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->failures.clear();
}

// Replaces the spied window list and installs a hook that records only messages to those windows.
// Earlier spied lines stay until clear_spied.
void Driver::spy(const std::vector<HWND>& windows) {
  Impl* impl = impl_;
  {
    std::lock_guard<std::mutex> g(impl->lock);
    impl->spied_windows = windows;
  }
  Lock lk(state().lock);
  // The hook takes impl's lock for each message. It stays installed until the destructor clears
  // it.
  state().spy = [impl](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::lock_guard<std::mutex> g(impl->lock);
    auto& ws = impl->spied_windows;
    auto it = std::find(ws.begin(), ws.end(), hwnd);
    if (it == ws.end()) return;
    impl->spied.push_back("w" + std::to_string(it - ws.begin()) + " " + hex(msg));
  };
}

std::vector<std::string> Driver::spied() const {
  std::lock_guard<std::mutex> g(impl_->lock);
  return impl_->spied;
}

void Driver::clear_spied() {
  std::lock_guard<std::mutex> g(impl_->lock);
  impl_->spied.clear();
}

// ---- The clipboard ----

void Driver::set_clipboard_text(const std::string& text) { pm::controls::put_clipboard_text(text); }

std::string Driver::clipboard_text() const {
  std::string text;
  pm::controls::get_clipboard_text(text);
  return text;
}

// Opens, empties and closes the clipboard on the desktop's anchor block. Return codes are ignored.
void Driver::clear_clipboard() {
  HAB hab = WinQueryAnchorBlock(HWND_DESKTOP);
  WinOpenClipbrd(hab);
  WinEmptyClipbrd(hab);
  WinCloseClipbrd(hab);
}

}  // namespace pmtest
