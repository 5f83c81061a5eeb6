// Threads of the process: creation, waiting, killing and critical sections.
#pragma once

#include <cstdint>

#include "os2def.h"

// A thread argument may carry a pointer, so it is pointer-sized.
typedef uintptr_t ULONG_PTR;

typedef void (*PFNTHREAD)(ULONG_PTR arg);

#define CREATE_READY 0
#define CREATE_SUSPENDED 1
#define STACK_SPARSE 0
#define STACK_COMMITTED 2

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

#ifndef ERROR_INVALID_THREADID
#define ERROR_INVALID_THREADID 309
#endif
#ifndef ERROR_THREAD_NOT_TERMINATED
#define ERROR_THREAD_NOT_TERMINATED 405
#endif
#ifndef ERROR_CRITSEC_UNDERFLOW
#define ERROR_CRITSEC_UNDERFLOW 484
#endif

// Starts pfn(arg) on a new thread; *ptid receives its id (1 is the main thread).
OS2API APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG_PTR arg, ULONG flags, ULONG cbStack);
// Waits for thread *ptid to end (0: any thread of the process; *ptid then names it).
OS2API APIRET DosWaitThread(PTID ptid, ULONG option);
// Ends a thread at its next wait inside the layer (semaphores, message queues).
OS2API APIRET DosKillThread(TID tid);
// A process-wide section: only one thread at a time is inside; nests per thread.
OS2API APIRET DosEnterCritSec(void);
OS2API APIRET DosExitCritSec(void);
// The calling thread's id, as DosGetInfoBlocks would give it in the thread block.
OS2API TID DosQueryCurrentThreadId(void);
