// The run's threads beside the main thread: the timeout watchdog, the
// Application Termination Window (Stop) and the status window, with the
// run mutex and the state they share with the main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "os2/dos_sem.h"
#include "recorder.h"

namespace ksylvo {

class RunThreads {
 public:
  // The main thread owns the run mutex from here on.
  RunThreads(const RunWindowSettings& settings, PID pid, std::uint8_t* block_head);
  // Closes the windows and waits for every thread that was started.
  ~RunThreads();
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;

  // Starts the timeout thread (timeout > 0), then the window threads when
  // the windows are shown. A thread that cannot start is fatal.
  void start(std::uint32_t timeout_seconds);

  // The main thread lets go of the run mutex while the program runs.
  void release(int code);
  void acquire(int code);

  // The program ended or stopped for good: the timeout thread ends, the
  // termination window closes, the status window shows its last text.
  void finish();
  // Closes the status window (and anything still open) and waits for the
  // threads; the run mutex is let go first.
  void close();

  void invalidate_status();
  void set_counts(std::uint32_t events, std::uint32_t bytes) {
    events_.store(events, std::memory_order_relaxed);
    bytes_.store(bytes, std::memory_order_relaxed);
  }

  std::atomic<bool> running{false};
  bool timed_out() const { return timed_out_.load(); }
  bool stop_pressed() const { return stop_pressed_.load(); }
  HWND termination_frame() const { return termination_frame_.load(); }
  HWND status_frame() const { return status_frame_.load(); }
  HWND status_client() const { return status_client_.load(); }

 private:
  static void timeout_main(ULONG_PTR self);
  static void termination_main(ULONG_PTR self);
  static void status_main(ULONG_PTR self);
  static MRESULT EXPENTRY termination_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  static MRESULT EXPENTRY status_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  void paint_status(HWND hwnd);
  // Sets the stop flag and kills the program, holding the run mutex.
  void kill_program(int take_code, int give_code);
  void fatal(const std::string& text);

  const RunWindowSettings& settings_;
  const PID pid_;
  std::uint8_t* const block_;
  HMTX mutex_ = 0;
  bool owned_ = true;  // by the main thread
  HEV wake_ = 0;       // ends the timeout thread early
  std::uint32_t interval_ = 0;
  TID timeout_tid_ = 0, termination_tid_ = 0, status_tid_ = 0;
  std::atomic<HWND> termination_frame_{0}, termination_client_{0}, status_frame_{0}, status_client_{0};
  std::atomic<bool> finished_{false}, final_painted_{false}, stop_pressed_{false}, timed_out_{false};
  std::atomic<bool> closing_{false}, termination_made_{false};
  std::atomic<std::uint32_t> events_{0}, bytes_{0};
};

}  // namespace ksylvo
