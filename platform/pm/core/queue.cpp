// Anchor blocks, message queues, posted and sent messages across threads,
// timers, retrieval order and the modal loop that dialogs and boxes share.
#include <algorithm>
#include <chrono>
#include <set>

#include "../../dos/thread_internal.h"
#include "pm_internal.h"
#include "toolset/last_error.h"

namespace pm {

using os2::threads::CallScope;
using os2::threads::WaitKind;
using os2::threads::WaitScope;

namespace {

// Declared ahead so the Startup constructor can register it.
void thread_ended();

// A static object whose constructor registers the exit hook during static initialisation, so each
// thread that ends afterwards runs thread_ended.
struct Startup {
  Startup() { os2::threads::add_exit_hook(&thread_ended); }
} startup;

// Tears down the ending thread's queue, its windows and its ThreadState. A thread with no entry is
// left alone. idle_changed is signalled so anyone waiting on idleness sees the thread gone.
void thread_ended() {
  Pm& p = state();
  Lock lk(p.lock);
  TID tid = os2::threads::current();
  auto it = p.threads.find(tid);
  if (it == p.threads.end()) return;
  if (it->second->queue) destroy_queue(lk, *it->second);
  p.threads.erase(tid);
  p.idle_changed.notify_all();
}

// A window filter accepts the window itself or any descendant. A message range applies only if
// either bound is non-zero, so 0,0 takes every message; first 0x100 and last 0x10F accept 0x105
// but reject 0x110.
bool filter_matches(const QMSG& q, HWND filter, ULONG first, ULONG last) {
  if (filter && q.hwnd != filter && !is_ancestor(filter, q.hwnd)) return false;
  if ((first || last) && (q.msg < first || q.msg > last)) return false;
  return true;
}

// Takes the first matching message of a deque, dropping those whose window is gone.
bool take(std::deque<QMSG>& from, QMSG& q, HWND filter, ULONG first, ULONG last, bool remove) {
  // Entries for destroyed windows are erased even when only peeking. Entries with a null hwnd
  // belong to the queue and are kept.
  for (auto it = from.begin(); it != from.end();) {
    if (it->hwnd && !find_window(it->hwnd)) {
      it = from.erase(it);
      continue;
    }
    if (filter_matches(*it, filter, first, last)) {
      q = *it;
      if (remove) from.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

// WM_PAINT is never stored. It is made up for the first window of this thread, in map order, that
// has an invalid region and a visible chain. It comes back on every call until painting clears the
// region.
bool take_paint(ThreadState& ts, QMSG& q, HWND filter, ULONG first, ULONG last) {
  for (auto& [hwnd, w] : state().windows) {
    if (w->tid != ts.tid || !w->invalid || !visible_chain(w.get())) continue;
    QMSG m{hwnd, WM_PAINT, nullptr, nullptr, ULONG(now_ms()), state().pointer_pos, 0};
    if (!filter_matches(m, filter, first, last)) continue;
    q = m;
    return true;
  }
  return false;
}

// Expired timers are first all marked pending, then the first pending one that passes the filter
// is returned. Removing it reschedules from now rather than from the old due time. With interval
// 100, due 1000 and fetched at 1250, the next due time is 1350, so a late timer fires once instead
// of catching up. Peeking leaves it pending.
bool take_timer(Queue& queue, QMSG& q, HWND filter, ULONG first, ULONG last, bool remove) {
  uint64_t now = now_ms();
  for (Timer& t : queue.timers)
    if (!t.pending && now >= t.due) t.pending = true;
  for (Timer& t : queue.timers) {
    if (!t.pending) continue;
    QMSG m{t.hwnd, WM_TIMER, MPFROMLONG(t.id), nullptr, ULONG(now), state().pointer_pos, 0};
    if (!filter_matches(m, filter, first, last)) continue;
    if (remove) {
      t.pending = false;
      t.due = now + t.interval;
    }
    q = m;
    return true;
  }
  return false;
}

// How long an idle wait may sleep before a timer falls due (real clock only).
std::chrono::milliseconds idle_timeout(const Queue& queue) {
  // Caps the sleep at 200 ms, and an overdue timer gives 0. At now 1000 with timers due 1050 and
  // 1500, the wait is 50 ms.
  uint64_t now = now_ms(), next = now + 200;
  for (const Timer& t : queue.timers) next = std::min(next, std::max(t.due, now));
  return std::chrono::milliseconds(next - now);
}

std::string msg_name(ULONG msg) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "msg 0x%04X", unsigned(msg));
  return buf;
}

// Takes a send the target thread has not begun out of its queue.
bool withdraw(Queue& queue, const std::shared_ptr<SendRecord>& rec) {
  // Only a record still queued can be withdrawn. Once serve_sends has popped it, the sender must
  // wait for done.
  auto it = std::find(queue.sends.begin(), queue.sends.end(), rec);
  if (it == queue.sends.end()) return false;
  queue.sends.erase(it);
  return true;
}

// The queue is held by value: the target window, whose member it came from,
// may be destroyed while the send waits.
MRESULT wait_for_send(Lock& lk, std::shared_ptr<Queue> queue, const std::shared_ptr<SendRecord>& rec,
                      const std::string& what) {
  // While waiting, the sender keeps serving sends to its own queue, so two threads sending to each
  // other both make progress. The loop ends when the record is done, withdrawn, reported by the
  // deadlock handler, or the thread is killed.
  Pm& p = state();
  queue->sends.push_back(rec);
  thread_state(queue->tid).cv.notify_all();
  ThreadState& ts = me();
  ts.waiting_send = true;
  WaitScope wait(WaitKind::serving, queue->tid, what);
  auto start = std::chrono::steady_clock::now();
  // A target that sleeps again and again while this send waits is polling
  // instead of reading its queue: it will never serve the send.
  const unsigned long long sleeps_before = os2::threads::sleep_count(queue->tid);
  while (!rec->done) {
    // After serving something, done is checked again at once instead of sleeping.
    if (serve_sends(lk, ts)) continue;
    // A window destroyed before its thread took the message never gets it:
    // the send fails now rather than wait for a thread that may not read its
    // queue again (one that waits on a semaphore once its windows are gone).
    if (!find_window(rec->hwnd) && withdraw(*queue, rec)) break;
    if (p.deadlock_handler) {
      std::string report = os2::threads::find_deadlock(ts.tid);
      // Polling is flagged when a different target thread has slept at least twice since the send
      // was queued.
      if (report.empty() && queue->tid != ts.tid && os2::threads::sleep_count(queue->tid) >= sleeps_before + 2)
        report = "polling: " + os2::threads::name_of(queue->tid) + " polls with DosSleep while " +
                 os2::threads::name_of(ts.tid) + " waits in " + what + " to it\n  " +
                 os2::threads::describe_thread(ts.tid) + "\n  " + os2::threads::describe_thread(queue->tid) +
                 "\n" + os2::threads::dump_threads();
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // A zero send_limit_ms turns the time check off.
      if (report.empty() && p.send_limit_ms && waited.count() > p.send_limit_ms)
        report = "send waited more than " + std::to_string(p.send_limit_ms) + " ms: " +
                 os2::threads::name_of(ts.tid) + " " + what + " to " + os2::threads::name_of(queue->tid) +
                 "\n" + os2::threads::dump_threads();
      if (!report.empty()) {
        // abandoned is set before unlocking, so a target that reaches the record later skips it.
        // The handler runs without the lock so it may call back into the layer.
        rec->abandoned = true;
        auto handler = p.deadlock_handler;
        lk.unlock();
        handler(report);
        lk.lock();
        break;
      }
    }
    // The 20 ms wake-up lets the window and deadlock checks run again even if the target never
    // notifies.
    ts.cv.wait_for(lk, std::chrono::milliseconds(20));
    if (!rec->done && os2::threads::kill_pending()) {  // DosKillThread ends a thread waiting here too
      rec->abandoned = true;
      lk.unlock();
      os2::threads::exit_if_killed();
    }
  }
  ts.waiting_send = false;
  // A send that ended without a result fails with PMERR_INVALID_HWND and returns null.
  if (!rec->done) {
    set_error(pmerr(PMERR_INVALID_HWND));
    return nullptr;
  }
  return rec->result;
}

}  // namespace

Pm& state() {
  static Pm* p = new Pm;  // threads may outlive static destruction
  return *p;
}

// Creates the entry on first use for any tid, even a thread that never used the window system;
// thread_ended removes it.
ThreadState& thread_state(TID tid) {
  auto& slot = state().threads[tid];
  if (!slot) {
    slot = std::make_unique<ThreadState>();
    slot->tid = tid;
  }
  return *slot;
}

ThreadState& me() { return thread_state(os2::threads::current()); }

void set_error(ERRORID code) { toolset::thread_last_error() = code; }
void clear_error() { toolset::thread_last_error() = 0; }

// One counter serves anchor blocks, queues and timer ids, so these handles never collide with each
// other.
ULONG alloc_handle() { return state().next_handle++; }

namespace {

// The sink of the layer's event log: the lines go to the test driver's log
// when one is installed.
void keep_event(const std::string& kind, const std::string& line) {
  // The sink is copied under the lock and called after releasing it, so it may call into the layer
  // without the lock held.
  std::function<void(const std::string&, const std::string&)> log;
  {
    Lock lk(state().lock);
    log = state().log;
  }
  if (log) log(kind, line);
}

// Registered when the window system loads, before any program code runs.
[[maybe_unused]] const bool g_event_sink_set = (toolset::set_event_sink(&keep_event), true);

}  // namespace

// The system's millisecond count (DosQuerySysInfo QSV_MS_COUNT), which a
// test pins and advances; widened to 64 bits so timers survive its wrap.
uint64_t now_ms() {
  // Whenever the 32-bit count is below the last one seen, a wrap of 2^32 is added. Last 0xFFFFFF00
  // followed by 0x100 gives 2^32 + 0x100.
  static uint64_t wraps = 0;
  static ULONG last = 0;
  ULONG ms = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
  if (ms < last) wraps += uint64_t(1) << 32;
  last = ms;
  return wraps + ms;
}

void wake_all_queues() {
  for (auto& [tid, ts] : state().threads) ts->cv.notify_all();
}

// The procedure and spy are copied under the lock, and the lock is released for the call, so a
// procedure may re-enter any API. On return, callers must look windows up again. With no window or
// no procedure, nothing is called and the result is null.
MRESULT call_proc(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window(hwnd);
  if (!w || !w->pfn) return nullptr;
  PFNWP pfn = w->pfn;
  auto spy = state().spy;
  lk.unlock();
  if (spy) spy(hwnd, msg, mp1, mp2);
  MRESULT r = pfn(hwnd, msg, mp1, mp2);
  lk.lock();
  return r;
}

// Runs this thread's queued sends in order. Records whose sender gave up are dropped unrun.
// in_send counts nesting for WinInSendMsg, and a task whose window is gone yields null. Returns
// whether anything ran.
bool serve_sends(Lock& lk, ThreadState& ts) {
  bool any = false;
  while (ts.queue && !ts.queue->sends.empty()) {
    auto rec = ts.queue->sends.front();
    ts.queue->sends.pop_front();
    if (rec->abandoned) continue;
    any = true;
    ++ts.in_send;
    MRESULT r = nullptr;
    if (rec->task) {
      if (find_window(rec->hwnd)) r = rec->task(lk);
    } else {
      r = call_proc(lk, rec->hwnd, rec->msg, rec->mp1, rec->mp2);
    }
    --ts.in_send;
    rec->result = r;
    rec->done = true;
    // Wakes the sender so wait_for_send sees done.
    thread_state(rec->sender).cv.notify_all();
  }
  return any;
}

MRESULT send(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window_or_error(hwnd);
  if (!w) return nullptr;
  // A send to the caller's own window is a direct call and never goes through the queue.
  if (w->tid == os2::threads::current()) return call_proc(lk, hwnd, msg, mp1, mp2);
  auto rec = std::make_shared<SendRecord>();
  rec->hwnd = hwnd;
  rec->msg = msg;
  rec->mp1 = mp1;
  rec->mp2 = mp2;
  rec->sender = os2::threads::current();
  return wait_for_send(lk, w->queue, rec, "WinSendMsg " + msg_name(msg));
}

// Follows the same path as send, but the record carries a function to run under the lock on the
// owning thread. A window without a queue runs it on the caller.
MRESULT run_on_owner(Lock& lk, HWND hwnd, const std::function<MRESULT(Lock&)>& fn) {
  Window* w = find_window_or_error(hwnd);
  if (!w) return nullptr;
  if (w->tid == os2::threads::current() || !w->queue) return fn(lk);
  auto rec = std::make_shared<SendRecord>();
  rec->hwnd = hwnd;
  rec->task = fn;
  rec->sender = os2::threads::current();
  return wait_for_send(lk, w->queue, rec, "a window change");
}

// hwnd 0 posts to the caller's own queue, and the desktop cannot receive posts. Going over the
// size only logs: with size 10, the 11th message is still queued, logged as overflow, and TRUE is
// returned.
bool post(Lock& lk, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  std::shared_ptr<Queue> queue;
  if (hwnd == 0) {
    queue = me().queue;
  } else {
    Window* w = find_window(hwnd);
    if (w && !is_desktop(hwnd)) queue = w->queue;
  }
  if (!queue) {
    set_error(pmerr(hwnd ? PMERR_INVALID_HWND : PMERR_NO_MSG_QUEUE));
    return false;
  }
  queue->posted.push_back(QMSG{hwnd, msg, mp1, mp2, ULONG(now_ms()), state().pointer_pos, 0});
  if (queue->size > 0 && queue->posted.size() > size_t(queue->size)) {
    std::string line = "queue of thread " + std::to_string(queue->tid) + " holds " +
                       std::to_string(queue->posted.size()) + " messages, size " + std::to_string(queue->size);
    auto log = state().log;
    if (log) {
      lk.unlock();
      log("overflow", line);
      lk.lock();
    }
  }
  thread_state(queue->tid).cv.notify_all();
  set_error(0);
  return true;
}

// Each pass serves pending sends, then tries posted messages, input, a made-up WM_PAINT, and
// timers, in that order. Input consumed by accelerator translation loops on to the next input
// message. When waiting with nothing found, it sleeps up to idle_timeout, counted as idle for
// thread_idle, then tries again.
bool fetch(Lock& lk, ThreadState& ts, QMSG& q, HWND filter, ULONG first, ULONG last, bool remove, bool wait) {
  Pm& p = state();
  for (;;) {
    serve_sends(lk, ts);
    std::shared_ptr<Queue> queue = ts.queue;
    if (!queue) return false;
    bool got = take(queue->posted, q, filter, first, last, remove);
    while (!got && take(queue->input, q, filter, first, last, remove)) {
      bool consumed = false;
      if (remove) retarget_to_tracked_menu(ts, q);
      if (q.msg == WM_CHAR && remove) translate_accel_at_retrieval(lk, q, consumed);
      if (!consumed) got = true;
    }
    if (!got) got = take_paint(ts, q, filter, first, last);
    if (!got) got = take_timer(*queue, q, filter, first, last, remove);
    if (got) {
      // Only removed messages set the time WinQueryMsgTime reports.
      if (remove) queue->last_msg_time = q.time;
      return true;
    }
    if (!wait) return false;
    ++ts.idle_waits;
    p.idle_changed.notify_all();
    ts.cv.wait_for(lk, idle_timeout(*queue));
    --ts.idle_waits;
    // DosKillThread ends a thread waiting here.
    lk.unlock();
    os2::threads::exit_if_killed();
    lk.lock();
  }
}

// Only windows of the calling thread are called. A null hwnd or a foreign window returns null.
MRESULT dispatch(Lock& lk, const QMSG& q) {
  if (!q.hwnd) return nullptr;
  Window* w = find_window(q.hwnd);
  if (!w || w->tid != os2::threads::current()) return nullptr;
  return call_proc(lk, q.hwnd, q.msg, q.mp1, q.mp2);
}

void paint_pending(Lock& lk) {
  ThreadState& ts = me();
  std::set<HWND> painted;
  QMSG q;
  while (take_paint(ts, q, 0, 0, 0) && painted.insert(q.hwnd).second) dispatch(lk, q);
}

// Windows are destroyed first, while their procedures can still use the queue. Then every waiting
// sender is released with a null result, and the queue is unregistered. The Queue object lives on
// until its last shared_ptr is dropped.
void destroy_queue(Lock& lk, ThreadState& ts) {
  destroy_thread_windows(lk, ts.tid);
  std::shared_ptr<Queue> queue = ts.queue;
  if (!queue) return;
  for (auto& rec : queue->sends) {
    rec->done = true;
    rec->result = nullptr;
    thread_state(rec->sender).cv.notify_all();
  }
  queue->sends.clear();
  queue->posted.clear();
  queue->input.clear();
  queue->timers.clear();
  state().queues.erase(queue->hmq);
  ts.queue.reset();
}

void inject_input(Lock& lk, HWND target, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Window* w = find_window(target);
  if (!w || !w->queue) return;
  // Mouse input needs the window and every ancestor enabled.
  if (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST)
    for (Window* a = w; a && !is_desktop(a->hwnd); a = find_window(a->parent))
      if (a->style & WS_DISABLED) return;
  // Input goes to its own deque, so fetch ranks it after posted messages.
  w->queue->input.push_back(QMSG{target, msg, mp1, mp2, ULONG(now_ms()), state().pointer_pos, 0});
  thread_state(w->tid).cv.notify_all();
}

// A thread is idle only while blocked in fetch's wait with nothing to deliver: no posts, input or
// sends, no pending or due timer, and no paintable invalid window. A thread without a queue counts
// as idle.
bool thread_idle(const ThreadState& ts) {
  if (!ts.queue) return true;
  const Queue& q = *ts.queue;
  if (ts.idle_waits == 0 || !q.posted.empty() || !q.input.empty() || !q.sends.empty()) return false;
  uint64_t now = now_ms();
  for (const Timer& t : q.timers)
    if (t.pending || now >= t.due) return false;
  for (auto& [hwnd, w] : state().windows)
    if (w->tid == ts.tid && w->invalid && visible_chain(w.get())) return false;
  return true;
}

// Pumps fetch and dispatch until done() holds. WM_QUIT is not dispatched; it is handed back
// through quit_seen and quit. Losing the queue also ends the loop, and modal_depth counts nesting.
void modal_loop(Lock& lk, HAB hab, const std::function<bool()>& done, bool& quit_seen, QMSG& quit) {
  ThreadState& ts = me();
  ++ts.modal_depth;
  while (!done()) {
    QMSG q;
    if (!fetch(lk, ts, q, 0, 0, 0, true, true)) break;
    if (q.msg == WM_QUIT) {
      quit_seen = true;
      quit = q;
      break;
    }
    dispatch(lk, q);
  }
  --ts.modal_depth;
}

}  // namespace pm

using namespace pm;

OS2API HAB WinInitialize(ULONG flOptions) {
  clear_error();
  select_back_end();
  start_script_player();
  Lock lk(state().lock);
  ThreadState& ts = me();
  // There is one anchor block per thread, and repeat calls return the same one.
  if (!ts.hab) ts.hab = alloc_handle();
  return ts.hab;
}

OS2API BOOL WinTerminate(HAB hab) {
  clear_error();
  Lock lk(state().lock);
  ThreadState& ts = me();
  // Only the calling thread's own anchor block is accepted. Clearing it leaves the queue in place.
  if (!hab || ts.hab != hab) {
    set_error(pmerr(PMERR_INVALID_HAB));
    return FALSE;
  }
  ts.hab = 0;
  return TRUE;
}

OS2API HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
  clear_error();
  Lock lk(state().lock);
  ThreadState& ts = me();
  if (ts.queue) {
    set_error(pmerr(PMERR_MSG_QUEUE_ALREADY_EXISTS));
    return 0;
  }
  register_standard_classes(lk);
  auto queue = std::make_shared<Queue>();
  queue->hmq = alloc_handle();
  queue->hab = hab;
  queue->tid = ts.tid;
  // One queue per thread; cmsg of zero or less gives a size of 10, which only sets the overflow
  // log threshold.
  queue->size = cmsg > 0 ? cmsg : 10;
  state().queues[queue->hmq] = queue;
  ts.queue = queue;
  set_error(0);
  return queue->hmq;
}

OS2API BOOL WinDestroyMsgQueue(HMQ hmq) {
  clear_error();
  CallScope call("WinDestroyMsgQueue");
  Lock lk(state().lock);
  ThreadState& ts = me();
  // HMQ_CURRENT stands for the caller's own queue.
  if (!ts.queue || (hmq != ts.queue->hmq && hmq != HMQ_CURRENT)) {
    set_error(pmerr(PMERR_INVALID_HMQ));
    return FALSE;
  }
  destroy_queue(lk, ts);
  state().idle_changed.notify_all();
  set_error(0);
  return TRUE;
}

OS2API BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways) {
  clear_error();
  Lock lk(state().lock);
  auto it = state().queues.find(hmq == HMQ_CURRENT && me().queue ? me().queue->hmq : hmq);
  if (it == state().queues.end()) {
    set_error(pmerr(PMERR_INVALID_HMQ));
    return FALSE;
  }
  it->second->cancel_shutdown = fCancelAlways != 0;
  set_error(0);
  return TRUE;
}

OS2API BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
  clear_error();
  if (!pqmsg) return FALSE;
  CallScope call("WinGetMsg");
  Lock lk(state().lock);
  ThreadState& ts = me();
  if (!ts.queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    *pqmsg = QMSG{};
    return FALSE;
  }
  // Waits until a message arrives and returns FALSE only for WM_QUIT.
  fetch(lk, ts, *pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, true, true);
  set_error(0);
  return pqmsg->msg != WM_QUIT;
}

OS2API BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl) {
  clear_error();
  if (!pqmsg) return FALSE;
  CallScope call("WinPeekMsg");
  Lock lk(state().lock);
  ThreadState& ts = me();
  if (!ts.queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    return FALSE;
  }
  // Never waits, and removes the message only with PM_REMOVE.
  bool got = fetch(lk, ts, *pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, (fl & PM_REMOVE) != 0, false);
  set_error(0);
  return got;
}

OS2API MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg) {
  clear_error();
  if (!pqmsg) return nullptr;
  Lock lk(state().lock);
  return dispatch(lk, *pqmsg);
}

OS2API BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  Lock lk(state().lock);
  return post(lk, hwnd, msg, mp1, mp2);
}

OS2API BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  Lock lk(state().lock);
  auto it = state().queues.find(hmq);
  if (it == state().queues.end()) {
    set_error(pmerr(PMERR_INVALID_HMQ));
    return FALSE;
  }
  // The message has a null hwnd, and no overflow check is made.
  it->second->posted.push_back(QMSG{0, msg, mp1, mp2, ULONG(now_ms()), state().pointer_pos, 0});
  thread_state(it->second->tid).cv.notify_all();
  set_error(0);
  return TRUE;
}

OS2API MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  clear_error();
  CallScope call("WinSendMsg");
  Lock lk(state().lock);
  return send(lk, hwnd, msg, mp1, mp2);
}

OS2API BOOL WinInSendMsg(HAB hab) {
  clear_error();
  Lock lk(state().lock);
  // True while the calling thread is running a send from any thread.
  return me().in_send > 0;
}

OS2API HAB WinQueryAnchorBlock(HWND hwnd) {
  clear_error();
  Lock lk(state().lock);
  Window* w = find_window_or_error(hwnd);
  if (!w) return 0;
  // The desktop answers with the caller's anchor block.
  if (is_desktop(hwnd)) return me().hab;
  auto it = state().threads.find(w->tid);
  return it == state().threads.end() ? 0 : it->second->hab;
}

OS2API ULONG WinQueryMsgTime(HAB hab) {
  clear_error();
  Lock lk(state().lock);
  ThreadState& ts = me();
  return ts.queue ? ts.queue->last_msg_time : 0;
}

OS2API ERRORID WinGetLastError(HAB hab) {
  // The error is per thread and is cleared once read.
  ERRORID e = toolset::thread_last_error();
  toolset::thread_last_error() = 0;
  return e;
}

OS2API ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
  clear_error();
  Lock lk(state().lock);
  std::shared_ptr<Queue> queue;
  if (hwnd) {
    Window* w = find_window_or_error(hwnd);
    if (!w) return 0;
    queue = w->queue;
  } else {
    queue = me().queue;
    // Timers without a window get ids in 0x8000..0xBFFF from the handle counter; handle 0x4005
    // gives 0x8005. The id is returned, whereas a window timer returns TRUE.
    idTimer = 0x8000 + (alloc_handle() & 0x3FFF);
  }
  if (!queue) {
    set_error(pmerr(PMERR_NO_MSG_QUEUE));
    return 0;
  }
  uint64_t due = now_ms() + dtTimeout;
  // Restarting the same window and id only changes the interval and due time. The first tick comes
  // dtTimeout ms from now.
  for (Timer& t : queue->timers)
    if (t.hwnd == hwnd && t.id == idTimer) {
      t.interval = dtTimeout;
      t.due = due;
      set_error(0);
      return hwnd ? TRUE : idTimer;
    }
  queue->timers.push_back(Timer{hwnd, idTimer, dtTimeout, due, false});
  thread_state(queue->tid).cv.notify_all();
  set_error(0);
  return hwnd ? TRUE : idTimer;
}

OS2API BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer) {
  clear_error();
  Lock lk(state().lock);
  std::shared_ptr<Queue> queue;
  if (hwnd) {
    Window* w = find_window(hwnd);
    if (w) queue = w->queue;
  } else {
    queue = me().queue;
  }
  if (queue) {
    auto& ts = queue->timers;
    // Removes the first timer matching both window and id.
    auto it = std::find_if(ts.begin(), ts.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == idTimer; });
    if (it != ts.end()) {
      ts.erase(it);
      set_error(0);
      return TRUE;
    }
  }
  set_error(pmerr(PMERR_INVALID_PARAMETERS));
  return FALSE;
}

OS2API BOOL WinSetHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod) {
  clear_error();
  Lock lk(state().lock);
  // HMQ_CURRENT attaches to the calling thread, whatever hab is given.
  std::shared_ptr<Queue> queue = me().queue;
  if (hmq != HMQ_CURRENT) {
    auto it = state().queues.find(hmq);
    queue = it == state().queues.end() ? nullptr : it->second;
  }
  if (!queue || !pfnHook) {
    set_error(pmerr(PMERR_INVALID_HMQ));
    return FALSE;
  }
  // Hooks are appended, so the newest comes last.
  queue->hooks.push_back(HookRec{iHook, pfnHook});
  set_error(0);
  return TRUE;
}

OS2API BOOL WinReleaseHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod) {
  clear_error();
  Lock lk(state().lock);
  std::shared_ptr<Queue> queue = me().queue;
  if (hmq != HMQ_CURRENT) {
    auto it = state().queues.find(hmq);
    queue = it == state().queues.end() ? nullptr : it->second;
  }
  if (queue) {
    auto& hooks = queue->hooks;
    // Searching from the back removes the most recently set matching hook. std::next(it).base()
    // gives the forward iterator to the same element.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
      if (it->kind == iHook && it->fn == pfnHook) {
        hooks.erase(std::next(it).base());
        set_error(0);
        return TRUE;
      }
  }
  set_error(pmerr(PMERR_INVALID_PARAMETERS));
  return FALSE;
}

OS2API BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType) {
  clear_error();
  static const char* const kinds[] = {"warning", "note", "error"};
  // Only logged: types 0 to 2 get a name and any other value its number.
  log_event("alarm", rgfType < 3 ? kinds[rgfType] : std::to_string(rgfType));
  return TRUE;
}
