// The run's timeout thread, the Application Termination Window with its
// Stop button and the status window.
#include "run_threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os2/bsedos.h"
#include "os2/dos_timer.h"
#include "os2/pmwin.h"

namespace ksylvo {

namespace {

// The window procedures are static and get no object pointer, so they and
// run_termination_frame/run_status_frame find the run through this; the constructor sets it and
// the destructor clears it only while it still points at that object.
std::atomic<RunThreads*> current_run{nullptr};

// Stack size given to each of the three threads this file starts.
constexpr ULONG kStack = 32768;
constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER | FCF_DBE_APPSTAT;
// Width of the status line: the first text is padded with spaces or cut to this many characters
// before it is drawn.
constexpr std::size_t kStatusField = 42;

// The system menu keeps Move and Window list only.
void trim_system_menu(HWND frame) {
  // A frame without a system menu has nothing to trim.
  const HWND menu = WinWindowFromID(frame, FID_SYSMENU);
  if (!menu) return;
  // The TRUE half of the first parameter makes the menu look in its submenus for each item too.
  for (USHORT item : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_HIDE, SC_CLOSE})
    WinSendMsg(menu, MM_DELETEITEM, MPFROM2SHORT(item, TRUE), 0);
}

}  // namespace

// Returns 0 while no run exists, so callers can test the handle alone.
HWND run_termination_frame() {
  RunThreads* run = current_run.load();
  return run ? run->termination_frame() : 0;
}

HWND run_status_frame() {
  RunThreads* run = current_run.load();
  return run ? run->status_frame() : 0;
}

// The mutex is created already owned (the TRUE argument), which matches owned_ starting true; on
// failure mutex_ stays 0, acquire and release then skip it, and start treats it as fatal.
RunThreads::RunThreads(const RunWindowSettings& settings, PID pid, std::uint8_t* block_head)
    : settings_(settings), pid_(pid), block_(block_head) {
  if (DosCreateMutexSem(nullptr, &mutex_, 0, TRUE) != NO_ERROR) mutex_ = 0;
  DosCreateEventSem(nullptr, &wake_, 0, FALSE);
  current_run.store(this);
}

// close runs first so every thread has ended before the semaphores they wait on are closed.
RunThreads::~RunThreads() {
  close();
  RunThreads* self = this;
  current_run.compare_exchange_strong(self, nullptr);
  if (wake_) DosCloseEventSem(wake_);
  if (mutex_) DosCloseMutexSem(mutex_);
}

// std::_Exit ends the process at once, without destructors or atexit handlers, after the optional
// callback and the stderr line.
void RunThreads::fatal(const std::string& text) {
  if (settings_.fatal) settings_.fatal(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::_Exit(1);
}

// owned_ makes a second release a no-op; code is appended to the internal-error text so the
// failing call site can be told apart.
void RunThreads::release(int code) {
  if (!owned_) return;
  owned_ = false;
  if (mutex_ && DosReleaseMutexSem(mutex_) != NO_ERROR)
    fatal(settings_.texts.internal_error + "  " + std::to_string(code));
}

void RunThreads::acquire(int code) {
  if (owned_) return;
  if (mutex_ && DosRequestMutexSem(mutex_, SEM_INDEFINITE_WAIT) != NO_ERROR)
    fatal(settings_.texts.internal_error + "  " + std::to_string(code));
  owned_ = true;
}

// A missing mutex is checked before any thread exists, so no thread ever runs without it.
void RunThreads::start(std::uint32_t timeout_seconds) {
  // Without the run mutex the threads cannot share the program safely.
  if (!mutex_) fatal(settings_.texts.internal_error + "  201");
  if (timeout_seconds) {
    // For example 30 seconds gives a wait of 30000 ms per check.
    interval_ = timeout_seconds * 1000;
    if (DosCreateThread(&timeout_tid_, timeout_main, ULONG_PTR(this), CREATE_READY | STACK_SPARSE, kStack) !=
        NO_ERROR) {
      timeout_tid_ = 0;
      fatal(settings_.texts.no_timeout_thread);
    }
  }
  // With no windows shown only the timeout thread runs.
  if (!settings_.show) return;
  if (DosCreateThread(&termination_tid_, termination_main, ULONG_PTR(this), CREATE_READY | STACK_SPARSE, kStack) !=
      NO_ERROR) {
    termination_tid_ = 0;
    fatal(settings_.texts.no_termination_thread);
  }
  if (DosCreateThread(&status_tid_, status_main, ULONG_PTR(this), CREATE_READY | STACK_SPARSE, kStack) != NO_ERROR) {
    status_tid_ = 0;
    fatal(settings_.texts.no_status_window);
  }
}

// Called from the timeout and termination threads, so it takes the mutex directly instead of
// through acquire, whose owned_ flag tracks the main thread only.
void RunThreads::kill_program(int take_code, int give_code) {
  if (mutex_ && DosRequestMutexSem(mutex_, SEM_INDEFINITE_WAIT) != NO_ERROR)
    fatal(settings_.texts.internal_error + "  " + std::to_string(take_code));
  // running goes false first so the timeout loop stops counting and the status window shows its
  // non-running text.
  running.store(false);
  // DosEnterCritSec suspends this process's other threads while the stop flag is written and the
  // program is killed.
  DosEnterCritSec();
  if (block_) {
    std::uint16_t flags;
    // The two-byte flags word is read, OR-ed and written back through memcpy, so other bits are
    // kept and no alignment of the block is assumed.
    std::memcpy(&flags, block_ + block::kFlags, 2);
    flags |= block::kStopRequested;
    std::memcpy(block_ + block::kFlags, &flags, 2);
  }
  // Nothing goes into the main thread's debug buffer: its Go sees the
  // process end.
  DosKillProcess(DKP_PROCESS, pid_);
  // The critical section is left before fatal so the process is not ended with other threads still
  // suspended.
  if (mutex_ && DosReleaseMutexSem(mutex_) != NO_ERROR) {
    DosExitCritSec();
    fatal(settings_.texts.internal_error + "  " + std::to_string(give_code));
  }
  DosExitCritSec();
}

// Ends the program when it ran a whole interval without writing an event.
void RunThreads::timeout_main(ULONG_PTR arg) {
  auto* self = reinterpret_cast<RunThreads*>(arg);
  // Failing to get time-critical priority only beeps; the watchdog still runs.
  if (DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0) != NO_ERROR) DosBeep(440, 35);
  std::uint32_t seen = 0;
  for (;;) {
    // finish posts wake_, which returns NO_ERROR and ends the thread; ERROR_TIMEOUT means one full
    // interval passed.
    const APIRET rc = DosWaitEventSem(self->wake_, self->interval_);
    if (rc == NO_ERROR || self->finished_.load()) return;  // the run ended
    if (rc != ERROR_TIMEOUT) {
      DosBeep(440, 35);
      return;
    }
    // While the program is stopped the interval does not count and seen is left as it was.
    if (!self->running.load()) continue;
    // The block is read under the run mutex: the main thread drains it
    // only while it holds the mutex.
    if (self->mutex_ && DosRequestMutexSem(self->mutex_, SEM_INDEFINITE_WAIT) != NO_ERROR)
      self->fatal(self->settings_.texts.internal_error + "  103");
    // now stays 0 when there is no block or its buffer start is still 0.
    std::uint32_t now = 0;
    if (self->block_) {
      std::uint32_t start;
      std::memcpy(&start, self->block_ + block::kBufferStart, 4);
      if (start) std::memcpy(&now, self->block_ + block::kWritePointer, 4);
    }
    // Idle means the write pointer did not move since the last check; seen starts at 0, so a
    // nonzero pointer is never idle at the first check, e.g. 0x20000 then 0x20000 again kills on
    // the second.
    const bool idle = now == seen && !self->finished_.load();
    seen = now;
    if (!idle) {
      if (self->mutex_) DosReleaseMutexSem(self->mutex_);
      continue;
    }
    // The mutex is let go before kill_program, which requests it again itself.
    if (self->mutex_) DosReleaseMutexSem(self->mutex_);
    // Set before the kill so the main thread can tell a timeout from other ends once the process
    // is gone.
    self->timed_out_.store(true);
    self->kill_program(103, 105);
    DosBeep(440, 35);
    return;
  }
}

MRESULT EXPENTRY RunThreads::termination_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // self may be null; the button then falls back to the built-in Stop text.
  RunThreads* self = current_run.load();
  switch (msg) {
    case WM_CREATE: {
      const HWND frame = WinQueryWindow(hwnd, QW_PARENT);
      // Sizes in dialog units, mapped to pixels by WinMapDlgPoints: the frame 180x45, the button
      // at 62,8 and 50x13.
      POINTL size[3] = {{180, 45}, {62, 8}, {50, 13}};
      WinMapDlgPoints(frame, size, 3, TRUE);
      WinSetWindowPos(frame, HWND_TOP, 5, 5, size[0].x, size[0].y, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER);
      WinCreateWindow(hwnd, WC_BUTTON, self ? self->settings_.texts.stop.c_str() : "~Stop",
                      WS_VISIBLE | BS_PUSHBUTTON | BS_DEFAULT, size[1].x, size[1].y, size[2].x, size[2].y, hwnd,
                      HWND_TOP, kStopButtonId, nullptr, nullptr);
      return 0;
    }
    case WM_PAINT: {
      RECTL r;
      // The update rectangle is replaced by the whole client rectangle, so every paint fills all
      // of it.
      const HPS hps = WinBeginPaint(hwnd, 0, &r);
      WinQueryWindowRect(hwnd, &r);
      WinFillRect(hps, &r, CLR_BACKGROUND);
      WinEndPaint(hps);
      return 0;
    }
    case WM_COMMAND:
      // Stop only records the press and closes the window; the kill happens in termination_main
      // after its message loop ends.
      if (SHORT1FROMMP(mp1) == kStopButtonId) {
        if (self) self->stop_pressed_.store(true);
        WinPostMsg(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void RunThreads::termination_main(ULONG_PTR arg) {
  auto* self = reinterpret_cast<RunThreads*>(arg);
  // Each thread that makes windows needs its own anchor block and message queue.
  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, kTerminationClass, termination_proc, CS_SIZEREDRAW, 0);
  ULONG flags = kFrameFlags;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kTerminationClass,
                                        self->settings_.texts.termination_title.c_str(), 0, 0, kTerminationFrameId,
                                        &client);
  if (frame) {
    trim_system_menu(frame);
    self->termination_client_.store(client);
    self->termination_frame_.store(frame);
    // Set on success and on failure alike, so the status thread's wait always ends.
    self->termination_made_.store(true);
    // The run may have ended while the window was being made.
    if (self->finished_.load() || self->closing_.load()) WinPostMsg(client, WM_CLOSE, 0, 0);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    // The handles are cleared before the window goes, so finish and close stop posting to it.
    self->termination_client_.store(0);
    self->termination_frame_.store(0);
    WinDestroyWindow(frame);
  } else {
    self->termination_made_.store(true);  // the status window waits no longer
  }
  // Only a Stop press kills the program; a close from finish or close leaves it alone.
  if (self->stop_pressed_.load()) self->kill_program(104, 106);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

void RunThreads::paint_status(HWND hwnd) {
  RECTL r;
  const HPS hps = WinBeginPaint(hwnd, 0, &r);
  // Once the finished text has been drawn, later paints draw nothing more.
  if (!final_painted_.load()) {
    // Other threads of the process are held while the run flags and counts are read and drawn, so
    // both lines describe one state.
    DosEnterCritSec();
    GpiErase(hps);
    const bool finished = finished_.load(), run = running.load();
    // Finished shows the terminated text, running shows gathering, and anything else shows
    // flushing in red.
    std::string first = finished ? settings_.texts.terminated : run ? settings_.texts.gathering
                                                                     : settings_.texts.flushing;
    first.resize(kStatusField, ' ');
    GpiSetColor(hps, !finished && !run ? CLR_RED : CLR_DEFAULT);
    POINTL at{10, 10};
    GpiCharStringAt(hps, &at, LONG(kStatusField), const_cast<PCH>(first.data()));
    if (finished) final_painted_.store(true);
    GpiSetColor(hps, CLR_DEFAULT);
    const std::uint32_t events = events_.load(std::memory_order_relaxed);
    std::string second = " ";
    // The counts line appears only while running with at least one event; otherwise a single space
    // is drawn.
    if (run && events) {
      char text[160];
      std::snprintf(text, sizeof text, "%u %s    %u %s", unsigned(events), settings_.texts.events.c_str(),
                    unsigned(bytes_.load(std::memory_order_relaxed)), settings_.texts.bytes.c_str());
      second = text;
    }
    at = {10, 40};
    GpiCharStringAt(hps, &at, LONG(second.size()), const_cast<PCH>(second.data()));
    DosExitCritSec();
  }
  WinEndPaint(hps);
}

MRESULT EXPENTRY RunThreads::status_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // With no current run WM_PAINT falls to WinDefWindowProc.
  if (msg == WM_PAINT) {
    if (RunThreads* self = current_run.load()) {
      self->paint_status(hwnd);
      return 0;
    }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void RunThreads::status_main(ULONG_PTR arg) {
  auto* self = reinterpret_cast<RunThreads*>(arg);
  const HAB hab = WinInitialize(0);
  const HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinRegisterClass(hab, kStatusClass, status_proc, CS_SIZEREDRAW, 0);
  ULONG flags = kFrameFlags;
  HWND client = 0;
  const HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kStatusClass, self->settings_.texts.status_title.c_str(),
                                        0, 0, 0, &client);
  if (frame) {
    trim_system_menu(frame);
    // Placed beside the termination window once that exists.
    while (!self->termination_made_.load() && !self->closing_.load()) DosSleep(10);
    const HWND beside = self->termination_frame_.load();
    SWP swp{};
    // Placed 10 pixels right of the termination frame with the same size; without it the window is
    // only shown and brought to the top.
    if (beside && WinQueryWindowPos(beside, &swp))
      WinSetWindowPos(frame, HWND_TOP, swp.x + swp.cx + 10, swp.y, swp.cx, swp.cy,
                      SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ZORDER);
    else
      WinSetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER);
    self->status_client_.store(client);
    self->status_frame_.store(frame);
    // finish leaves the status window open to show its last text; only closing_ closes it, here
    // for a close that began during setup.
    if (self->closing_.load()) WinPostMsg(client, WM_CLOSE, 0, 0);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
    self->status_client_.store(0);
    self->status_frame_.store(0);
    WinDestroyWindow(frame);
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

void RunThreads::invalidate_status() {
  // FALSE leaves child windows out; the repaint then runs on the status thread.
  if (const HWND client = status_client_.load()) WinInvalidateRect(client, nullptr, FALSE);
}

void RunThreads::finish() {
  // exchange makes every call after the first a no-op.
  if (finished_.exchange(true)) return;
  running.store(false);
  if (wake_) DosPostEventSem(wake_);
  if (const HWND client = termination_client_.load()) WinPostMsg(client, WM_CLOSE, 0, 0);
  invalidate_status();
}

void RunThreads::close() {
  finish();
  // The mutex is let go before the waits below, since the timeout thread and kill_program may be
  // blocked requesting it and would otherwise never end.
  release(0);
  closing_.store(true);
  if (const HWND client = termination_client_.load()) WinPostMsg(client, WM_CLOSE, 0, 0);
  if (const HWND client = status_client_.load()) WinPostMsg(client, WM_CLOSE, 0, 0);
  // Each TID is zeroed, so the destructor's second close waits for nothing.
  for (TID* tid : {&timeout_tid_, &termination_tid_, &status_tid_}) {
    if (*tid) DosWaitThread(tid, DCWW_WAIT);
    *tid = 0;
  }
}

}  // namespace ksylvo
