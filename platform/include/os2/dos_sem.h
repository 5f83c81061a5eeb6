// Event and mutex semaphores. Names "\SEM32\..." are shared between the
// processes of one session; unnamed ones serve the process.
#pragma once

#include "os2def.h"

// Event and mutex handles are both LHANDLE typedefs, so the compiler does not tell one kind from
// the other.
typedef LHANDLE HEV;
typedef HEV* PHEV;
typedef LHANDLE HMTX;
typedef HMTX* PHMTX;

// Attribute bit for the flAttr argument of the create calls.
#define DC_SEM_SHARED 0x01
// Timeout values for the wait and request calls: the all-ones ULONG means no time limit, 0 means
// return at once.
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0UL

#ifndef ERROR_TOO_MANY_SEM_REQUESTS
// Each error code is defined here only when no earlier header has defined it, so an existing
// definition takes precedence and is not redefined.
#define ERROR_TOO_MANY_SEM_REQUESTS 103
#endif
#ifndef ERROR_SEM_OWNER_DIED
#define ERROR_SEM_OWNER_DIED 105
#endif
#ifndef ERROR_SEM_NOT_FOUND
#define ERROR_SEM_NOT_FOUND 187
#endif
#ifndef ERROR_DUPLICATE_NAME
#define ERROR_DUPLICATE_NAME 285
#endif
#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288
#endif
#ifndef ERROR_TOO_MANY_OPENS
#define ERROR_TOO_MANY_OPENS 291
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298
#endif
#ifndef ERROR_ALREADY_POSTED
#define ERROR_ALREADY_POSTED 299
#endif
#ifndef ERROR_ALREADY_RESET
#define ERROR_ALREADY_RESET 300
#endif
#ifndef ERROR_SEM_BUSY
#define ERROR_SEM_BUSY 301
#endif

// Event semaphores: pszName is a "\SEM32\..." name shared within the session, or absent for a
// process-private one.
OS2API APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
OS2API APIRET DosOpenEventSem(PCSZ pszName, PHEV phev);
OS2API APIRET DosCloseEventSem(HEV hev);
OS2API APIRET DosPostEventSem(HEV hev);
OS2API APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);
OS2API APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);
OS2API APIRET DosQueryEventSem(HEV hev, PULONG pulPostCt);

// Mutex semaphores, named the same way.
OS2API APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState);
OS2API APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx);
OS2API APIRET DosCloseMutexSem(HMTX hmtx);
OS2API APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
OS2API APIRET DosReleaseMutexSem(HMTX hmtx);
OS2API APIRET DosQueryMutexSem(HMTX hmtx, PPID ppid, PTID ptid, PULONG pulCount);
