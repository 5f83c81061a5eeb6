// The process's exception handler: a one-line report of where a trap hit
// (file, function, user line), or the termination text for a kill signal;
// both end the process with code 16.
#include <cstdio>
#include <cstring>

#define INCL_DOS
#include <os2/os2.h>

#include "common/errset.h"

namespace {

// The handler is installed exactly when ExceptionHandler is non-null; remove_trap_handler tests
// this.
EXCEPTIONREGISTRATIONRECORD trap_registration;

ULONG trap_handler(PEXCEPTIONREPORTRECORD report, PEXCEPTIONREGISTRATIONRECORD,
                   PCONTEXTRECORD context, PVOID) {
  // No report is made while the exception is passed on for unwinding or during a nested call; only
  // the first dispatch reaches the report below.
  if (report->fHandlerFlags & (EH_UNWINDING | EH_EXIT_UNWIND | EH_NESTED_CALL))
    return XCPT_CONTINUE_SEARCH;
  // A kill signal gets a fixed text, written directly to standard error after standard output is
  // flushed, so the two outputs do not interleave.
  if (report->ExceptionNum == XCPT_SIGNAL) {
    static const char text[] = "Term signal exception received and executed\r\n";
    std::fflush(stdout);
    ULONG written = 0;
    DosWrite(HF_STDERR, text, sizeof text - 1, &written);
    DosExit(EXIT_PROCESS, 16);
  }
  char address_text[32] = "";
  // ":" followed by the hex EIP is added only when the context record carries the control
  // registers.
  if (context != nullptr && (context->ContextFlags & CONTEXT_CONTROL))
    std::snprintf(address_text, sizeof address_text, ":%lX",
                  static_cast<unsigned long>(context->ctx_RegEip));
  char line_text[64] = "";
  int32_t line = current_user_line;
  if (line != 0 && line != -1) {
    if (line < 0)
      std::snprintf(line_text, sizeof line_text, ", in loop starting at line %ld",
                    static_cast<long>(static_cast<uint32_t>(line) & 0x7FFFFFFFu));
    else
      std::snprintf(line_text, sizeof line_text, ", at line %ld", static_cast<long>(line));
  }
  std::printf("Exception #%lX%s occured in file %s, function %s%s.\n",
              static_cast<unsigned long>(report->ExceptionNum), address_text,
              trap_file_name != nullptr ? trap_file_name : "(N/A)",
              trap_function_name != nullptr ? trap_function_name : "(N/A)", line_text);
  std::fflush(stdout);
  // The process always ends with code 16; control never returns to the system's handler search.
  DosExit(EXIT_PROCESS, 16);
}

}  // namespace

void install_trap_handler() {
  trap_registration.prev_structure = nullptr;
  trap_registration.ExceptionHandler = trap_handler;
  DosSetExceptionHandler(&trap_registration);
}

void remove_trap_handler() {
  // A call made before any install, or a second call, does nothing.
  if (trap_registration.ExceptionHandler != nullptr) DosUnsetExceptionHandler(&trap_registration);
  trap_registration.ExceptionHandler = nullptr;
}
