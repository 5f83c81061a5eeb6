// Exception handlers over POSIX signals.
//
// Each thread has its own chain of registration records; the newest
// (innermost) handler is called first. A fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised on a thread is reported to that thread's chain; a
// termination or interrupt signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) is
// reported as XCPT_SIGNAL to the chain of the thread that receives it.
// When every handler returns XCPT_CONTINUE_SEARCH the signal takes its
// default action (the process ends by that signal). XCPT_CONTINUE_EXECUTION
// resumes with the context record as the handler left it.
//
// The registration record must stay valid (and is normally on the stack of
// the registering function) until it is unset.
#pragma once

#include "os2def.h"

#define XCPT_CONTINUE_SEARCH 0x00000000
#define XCPT_CONTINUE_EXECUTION 0xFFFFFFFF
#define XCPT_CONTINUE_STOP 0x00716668

// fHandlerFlags
#define EH_NONCONTINUABLE 0x01
#define EH_UNWINDING 0x02
#define EH_EXIT_UNWIND 0x04
#define EH_STACK_INVALID 0x08
#define EH_NESTED_CALL 0x10

#define XCPT_GUARD_PAGE_VIOLATION 0x80000001
#define XCPT_BREAKPOINT 0xC000009F
#define XCPT_SINGLE_STEP 0xC00000A0
#define XCPT_ACCESS_VIOLATION 0xC0000005
#define XCPT_ILLEGAL_INSTRUCTION 0xC000001C
#define XCPT_FLOAT_DENORMAL_OPERAND 0xC0000094
#define XCPT_FLOAT_DIVIDE_BY_ZERO 0xC0000095
#define XCPT_FLOAT_INEXACT_RESULT 0xC0000096
#define XCPT_FLOAT_INVALID_OPERATION 0xC0000097
#define XCPT_FLOAT_OVERFLOW 0xC0000098
#define XCPT_FLOAT_STACK_CHECK 0xC0000099
#define XCPT_FLOAT_UNDERFLOW 0xC000009A
#define XCPT_INTEGER_DIVIDE_BY_ZERO 0xC000009B
#define XCPT_INTEGER_OVERFLOW 0xC000009C
#define XCPT_PRIVILEGED_INSTRUCTION 0xC000009D
#define XCPT_IN_PAGE_ERROR 0xC0000006
#define XCPT_SIGNAL 0xC0010003

// ExceptionInfo[0] of XCPT_SIGNAL.
#define XCPT_SIGNAL_INTR 1
#define XCPT_SIGNAL_KILLPROC 3
#define XCPT_SIGNAL_BREAK 4

// ExceptionInfo[0] of XCPT_ACCESS_VIOLATION; ExceptionInfo[1] is the address.
#define XCPT_UNKNOWN_ACCESS 0x00000000
#define XCPT_READ_ACCESS 0x00000001
#define XCPT_WRITE_ACCESS 0x00000002
#define XCPT_EXECUTE_ACCESS 0x00000004

#define EXCEPTION_MAXIMUM_PARAMETERS 4

// ContextFlags: which groups of the context record are valid.
#define CONTEXT_CONTROL 0x00000001
#define CONTEXT_INTEGER 0x00000002
#define CONTEXT_SEGMENTS 0x00000004
#define CONTEXT_FLOATING_POINT 0x00000008
#define CONTEXT_FULL (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS | CONTEXT_FLOATING_POINT)

typedef struct _EXCEPTIONREPORTRECORD {
  ULONG ExceptionNum;
  ULONG fHandlerFlags;
  struct _EXCEPTIONREPORTRECORD* NestedExceptionReportRecord;
  PVOID ExceptionAddress;
  ULONG cParameters;
  uintptr_t ExceptionInfo[EXCEPTION_MAXIMUM_PARAMETERS];  // addresses need the full width
} EXCEPTIONREPORTRECORD, *PEXCEPTIONREPORTRECORD;

struct _EXCEPTIONREGISTRATIONRECORD;
struct _CONTEXT;

typedef ULONG (*_ERR)(PEXCEPTIONREPORTRECORD, struct _EXCEPTIONREGISTRATIONRECORD*, struct _CONTEXT*, PVOID);
typedef _ERR ERR;

typedef struct _EXCEPTIONREGISTRATIONRECORD {
  struct _EXCEPTIONREGISTRATIONRECORD* prev_structure;
  _ERR ExceptionHandler;
} EXCEPTIONREGISTRATIONRECORD, *PEXCEPTIONREGISTRATIONRECORD;

// The machine state at the exception. Registers that hold addresses or may
// hold them are pointer-sized (they carry the 64-bit registers of the host);
// the segment registers are zero.
typedef struct _CONTEXT {
  ULONG ContextFlags;
  ULONG ctx_SegGs, ctx_SegFs, ctx_SegEs, ctx_SegDs;
  uintptr_t ctx_RegEdi, ctx_RegEsi, ctx_RegEax, ctx_RegEbx, ctx_RegEcx, ctx_RegEdx;
  uintptr_t ctx_RegEbp;
  uintptr_t ctx_RegEip;
  ULONG ctx_SegCs;
  ULONG ctx_EFlags;
  uintptr_t ctx_RegEsp;
  ULONG ctx_SegSs;
} CONTEXTRECORD, *PCONTEXTRECORD;

// Adds the record at the head of the calling thread's chain.
OS2API APIRET DosSetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec);

// Removes the record from the calling thread's chain (normally its head); a
// record that is not in the chain is ERROR_INVALID_PARAMETER.
OS2API APIRET DosUnsetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec);
