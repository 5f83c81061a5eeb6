// Asynchronous timers, thread priorities.
//
// A timer runs on the layer's clock: while the clock is pinned (SeamPinClock)
// it falls due when the pinned millisecond count reaches its end, through
// SeamAdvanceClock or DosSleep; otherwise after real time.
#pragma once

#include "os2def.h"
#include "dos_sem.h"

typedef PVOID HSEM;  // an event semaphore's handle, cast
typedef LHANDLE HTIMER;
typedef HTIMER* PHTIMER;

#define ERROR_TS_SEMHANDLE 325
#define ERROR_TS_NOTIMER 326

// Posts the shared or private event semaphore hsem once, msec milliseconds
// from now; the timer's handle goes to *phtimer. A null phtimer or hsem 0:
// ERROR_INVALID_PARAMETER (ERROR_TS_SEMHANDLE for hsem 0).
OS2API APIRET DosAsyncTimer(ULONG msec, HSEM hsem, PHTIMER phtimer);
// Stops a timer that has not fallen due: ERROR_TS_NOTIMER for an unknown,
// stopped or elapsed one.
OS2API APIRET DosStopTimer(HTIMER htimer);

#define PRTYS_PROCESS 0
#define PRTYS_PROCESSTREE 1
#define PRTYS_THREAD 2
#define PRTYC_NOCHANGE 0
#define PRTYC_IDLETIME 1
#define PRTYC_REGULAR 2
#define PRTYC_TIMECRITICAL 3
#define PRTYC_FOREGROUNDSERVER 4
#define PRTYD_MINIMUM (-31)
#define PRTYD_MAXIMUM 31
#define ERROR_INVALID_PCLASS 305
#define ERROR_INVALID_PDELTA 304
#define ERROR_INVALID_SCOPE 306

// Records the request (SeamPriorities) and answers NO_ERROR, or the failure
// SeamFailSetPriority injected; out-of-range arguments are refused. The
// system's scheduling is not changed.
OS2API APIRET DosSetPriority(ULONG scope, ULONG ulClass, LONG delta, ULONG id);
