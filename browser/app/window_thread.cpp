// The protocol every window thread follows towards the main thread, and the
// worker beside it. Waits are on event semaphores the other side posts, at
// moments when nothing can send to the waiting thread (it owns no window yet,
// or no longer: a send queued for a window it destroyed fails at once).
#include "app/app.h"

namespace browser {
namespace {

struct WorkerStart {
  BrowserWindow* window;
  HEV ready;
};

void worker_main(ULONG_PTR arg) {
  auto* start = reinterpret_cast<WorkerStart*>(arg);
  BrowserWindow& w = *start->window;
  w.worker_tid = DosQueryCurrentThreadId();
  w.worker_hab = WinInitialize(0);
  w.worker_queue = WinCreateMsgQueue(w.worker_hab, 0);
  RequestWindow requests;
  if (w.worker_queue) {
    HMQ own = w.worker_queue;
    bool made = requests.create([&w, own](ULONG msg, MPARAM mp1, MPARAM mp2) {
      if (msg == QM_QUIT)
        WinPostQueueMsg(own, WM_QUIT, nullptr, nullptr);
      else
        w.on_request(msg, mp1, mp2);
    });
    if (!made) {
      WinDestroyMsgQueue(w.worker_queue);
      w.worker_queue = 0;
    }
  }
  if (!w.worker_queue) {
    WinTerminate(w.worker_hab);
    DosPostEventSem(start->ready);
    return;
  }
  w.worker_requests = requests.hwnd();
  w.worker_ready = true;
  DosPostEventSem(start->ready);
  QMSG q;
  while (WinGetMsg(w.worker_hab, &q, 0, 0, 0)) WinDispatchMsg(w.worker_hab, &q);
  w.worker_requests = 0;
  requests.destroy();
  WinDestroyMsgQueue(w.worker_queue);
  WinTerminate(w.worker_hab);
  WinPostQueueMsg(w.window_queue, WM_QUIT, MPFROMLONG(1), nullptr);
}

}  // namespace

void run_window_thread(BrowserWindow& w, int kind, ULONG flags, const WindowThreadHooks& hooks) {
  const ULONG quit_flag = kind == kControlWindow ? 1 : 0;
  w.kind = kind;
  w.window_tid = DosQueryCurrentThreadId();
  w.window_hab = WinInitialize(0);
  w.window_queue = WinCreateMsgQueue(w.window_hab, hooks.queue_size);
  if (!w.window_queue) {
    WinTerminate(w.window_hab);
    post_main(UM_THREAD_FAILED, MPFROMLONG(quit_flag));
    return;
  }
  HEV ready = 0, registered = 0, released = 0;
  DosCreateEventSem(nullptr, &ready, 0, FALSE);
  DosCreateEventSem(nullptr, &registered, 0, FALSE);
  DosCreateEventSem(nullptr, &released, 0, FALSE);
  auto close_sems = [&] {
    DosCloseEventSem(ready);
    DosCloseEventSem(registered);
    DosCloseEventSem(released);
  };

  WorkerStart start{&w, ready};
  TID worker = 0;
  bool started = DosCreateThread(&worker, worker_main, reinterpret_cast<ULONG_PTR>(&start), 0, 524288) == NO_ERROR;
  if (started) DosWaitEventSem(ready, SEM_INDEFINITE_WAIT);
  if (!started || !w.worker_ready) {
    if (started) DosWaitThread(&worker, DCWW_WAIT);
    close_sems();
    WinDestroyMsgQueue(w.window_queue);
    WinTerminate(w.window_hab);
    post_main(UM_THREAD_FAILED, MPFROMLONG(quit_flag));
    return;
  }

  // A window asked for while the start-up load runs comes once the files are
  // in: it is made with them, as every later window is.
  if (kind != kControlWindow) wait_for_startup();

  WindowAnnouncement ann;
  ann.tid = w.window_tid;
  ann.window = &w;
  ann.kind = kind;
  ann.flags = flags;
  ann.registered = registered;
  ann.released = released;
  post_main(UM_WINDOW_CREATED, MPFROMP(&ann));
  DosWaitEventSem(registered, SEM_INDEFINITE_WAIT);

  bool frame_made = w.create_frame();
  if (hooks.after_frame) hooks.after_frame(w);
  post_main(UM_WINDOW_READY, MPFROMP(&ann));

  QMSG q;
  for (;;) {
    if (!WinGetMsg(w.window_hab, &q, 0, 0, 0)) {
      if (LONGFROMMP(q.mp1) == 0 && w.frame_hwnd) {
        WinPostMsg(w.frame_hwnd, WM_CLOSE, nullptr, nullptr);
        continue;
      }
      if (LONGFROMMP(q.mp1) == 0 && w.worker_requests.load()) {
        w.post_worker(QM_QUIT);
        continue;
      }
      break;
    }
    if (hooks.filter && hooks.filter(w, q)) continue;
    WinDispatchMsg(w.window_hab, &q);
  }

  // The worker may still send to this thread's windows: they go first, so
  // its sends fail at once instead of waiting for a thread that waits for it.
  if (w.frame_hwnd && WinIsWindow(w.window_hab, w.frame_hwnd)) WinDestroyWindow(w.frame_hwnd);
  w.frame_hwnd = w.client_hwnd = w.menu_hwnd = 0;
  w.post_worker(QM_QUIT);
  DosWaitThread(&worker, DCWW_WAIT);

  post_main(UM_WINDOW_CLOSING, MPFROMLONG(w.window_tid));
  DosWaitEventSem(released, SEM_INDEFINITE_WAIT);
  if (hooks.at_end) hooks.at_end(w, frame_made);
  if (!frame_made && kind != kControlWindow) post_main(UM_WINDOW_FAILED, MPFROMLONG(0));
  close_sems();
  WinDestroyMsgQueue(w.window_queue);
  WinTerminate(w.window_hab);
}

}  // namespace browser
