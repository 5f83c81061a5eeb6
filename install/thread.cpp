// The worker thread: its object window and the question protocol by which it
// hands every question and status line to the main thread.
#include <string>

#include "install/install.h"
#include "os2/pm_win.h"

namespace install {

namespace {

constexpr const char* kThreadClass = "Thread";
installer_state* the_state = nullptr;  // one worker per process

// The io of a run: every call goes to `dialog` through ask_main.
worker_io dialog_io(installer_state& state, HWND dialog) {
  worker_io io;
  io.ask = [&state, dialog](const question& q) {
    return ask_main(state, dialog, WM_INST_ASK, MPFROMLONG(q.message), MPFROMP(&q));
  };
  io.copying = [&state, dialog](const std::string& from, const std::string& to) {
    ask_main(state, dialog, WM_INST_COPYING, MPFROMP(from.c_str()), MPFROMP(to.c_str()));
  };
  io.progress = [&state, dialog](uint32_t done) {
    ask_main(state, dialog, WM_INST_PROGRESS, MPFROMLONG(done), nullptr);
  };
  io.status = [&state, dialog](ULONG id) { ask_main(state, dialog, WM_INST_STATUS, MPFROMLONG(id), nullptr); };
  return io;
}

MRESULT EXPENTRY thread_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  installer_state& state = *the_state;
  switch (msg) {
    case WM_INST_RUN: {
      worker_io io = dialog_io(state, state.status_dialog);
      const ULONG rc = run_installation(*state.inst, io);
      WinPostMsg(state.status_dialog, rc == 0 ? WM_INST_DONE : WM_INST_STOPPED, nullptr, nullptr);
      return nullptr;
    }
    case WM_INST_UPDATE: {
      worker_io io = dialog_io(state, state.update_dialog);
      const ULONG rc = run_update(*state.inst, static_cast<char>(LONGFROMMP(mp1)), io);
      ask_main(state, state.update_dialog, rc == 0 ? WM_INST_DONE : WM_INST_STOPPED, nullptr, nullptr);
      return nullptr;
    }
    case WM_INST_QUIT:
      WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
      return nullptr;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// Ends the program through the prompt dialog: message and inserts in `failure`.
void post_failure(installer_state& state, ULONG message) {
  if (state.failure.message != message) state.failure = {message, {}};
  WinPostMsg(state.prompt_dialog, WM_INST_NOWINDOW, MPFROMLONG(message), MPFROMP(&state.failure));
}

void worker_main(ULONG_PTR arg) {
  installer_state& state = *reinterpret_cast<installer_state*>(arg);
  // Every question and every failure goes to the prompt dialog first: wait until it exists.
  DosWaitEventSem(state.prompt_ready, SEM_INDEFINITE_WAIT);
  HAB hab = WinInitialize(0);
  HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : 0;
  if (hmq == 0) {
    post_failure(state, 10);
    if (hab) WinTerminate(hab);
    return;
  }
  // A notice of the preparation (a failed help copy) goes to the prompt dialog.
  auto tell = [&state](const question& q) {
    return ask_main(state, state.prompt_dialog, WM_INST_ASK, MPFROMLONG(q.message), MPFROMP(&q));
  };
  if (const ULONG message = prepare_installation(hab, *state.inst, &state.failure, tell); message != 0) {
    post_failure(state, message);
  } else {
    // The window exists before the prompt closes, so the main thread may
    // post 4099 as soon as it handles the close.
    if (WinRegisterClass(hab, kThreadClass, thread_window_proc, 0, 0))
      state.thread_window = WinCreateWindow(HWND_OBJECT, kThreadClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, nullptr,
                                            nullptr);
    if (state.thread_window == 0) {
      post_failure(state, 10);
    } else {
      ask_main(state, state.prompt_dialog, WM_CLOSE, nullptr, nullptr);
      QMSG qmsg;
      while (WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
      WinDestroyWindow(state.thread_window);
      state.thread_window = 0;
    }
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

}  // namespace

ULONG create_question_semaphore(installer_state& state) {
  return DosCreateEventSem(kQuestionSemaphore, &state.question_sem, 0, FALSE);
}

bool ask_main(installer_state& state, HWND window, ULONG msg, MPARAM mp1, MPARAM mp2) {
  ULONG posts = 0;
  DosResetEventSem(state.question_sem, &posts);
  if (!WinPostMsg(window, msg, mp1, mp2)) return false;
  DosWaitEventSem(state.question_sem, SEM_INDEFINITE_WAIT);
  return state.continue_flag != 0;
}

ULONG start_worker(installer_state& state, TID& tid) {
  the_state = &state;
  return DosCreateThread(&tid, worker_main, reinterpret_cast<ULONG_PTR>(&state), CREATE_READY, 8190);
}

}  // namespace install
