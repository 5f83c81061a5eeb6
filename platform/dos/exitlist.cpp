// DosExitList: routines run once when the process ends in an orderly way.
#include <csetjmp>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "dos_internal.h"
#include "os2/bseerr.h"
#include "os2/dos_process.h"

namespace {

struct Routine {
  PFNEXITLIST fn;
  ULONG order;
};

std::mutex g_exit_mutex;
// Insertion places each routine after those of an equal order, so equal orders run in registration
// order.
std::vector<Routine> g_routines;  // kept sorted by order, stable
bool g_ran = false;
// Points at the jmp_buf of the routine this thread is running, so EXLST_EXIT can return control to
// the loop in run.
thread_local std::jmp_buf* t_next = nullptr;  // set while an exit routine runs

void at_exit() { os2::exitlist::run(TC_EXIT); }

}  // namespace

namespace os2::exitlist {

void run(ULONG termcode) {
  std::vector<Routine> routines;
  {
    std::lock_guard lock(g_exit_mutex);
    // The atexit hook and the termination path both call run; the flag, set under the lock, lets
    // only the first call run the routines.
    if (g_ran) return;
    g_ran = true;
    // The list is copied so routines run without the lock held; a routine that adds or removes
    // entries would otherwise block on it.
    routines = g_routines;
  }
  for (const Routine& r : routines) {
    std::jmp_buf next;
    // A zero return starts the routine; a return of 1 comes from EXLST_EXIT and moves on to the
    // next routine.
    if (setjmp(next) == 0) {
      t_next = &next;
      r.fn(termcode);
    }
    t_next = nullptr;
  }
}

}  // namespace os2::exitlist

APIRET DosExitList(ULONG ordercode, PFNEXITLIST pfn) {
  // The low byte is the function and the next byte the order: 0x0301 gives function 0x01 and order
  // 3.
  const ULONG function = ordercode & 0xFF;
  if (function == EXLST_EXIT) {
    if (t_next == nullptr) return ERROR_INVALID_FUNCTION;
    std::longjmp(*t_next, 1);
  }
  if (function != EXLST_ADD && function != EXLST_REMOVE) return ERROR_INVALID_FUNCTION;
  if (pfn == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(g_exit_mutex);
  if (function == EXLST_REMOVE) {
    for (auto it = g_routines.begin(); it != g_routines.end(); ++it)
      if (it->fn == pfn) {
        g_routines.erase(it);
        return NO_ERROR;
      }
    return ERROR_FILE_NOT_FOUND;
  }
  static std::once_flag once;
  // The first add registers the atexit hook and the termination handlers, once per process.
  std::call_once(once, [] {
    std::atexit(at_exit);
    os2::signals::install_termination_handlers();
  });
  const ULONG order = (ordercode >> 8) & 0xFF;
  auto pos = g_routines.begin();
  while (pos != g_routines.end() && pos->order <= order) ++pos;
  g_routines.insert(pos, Routine{pfn, order});
  return NO_ERROR;
}
