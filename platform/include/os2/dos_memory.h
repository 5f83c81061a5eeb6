// Memory services: private memory objects and named shared memory.
//
// Committed memory reads as zero. Sizes are rounded up to whole 4 KiB pages.
// Named shared memory "\SHAREMEM\name" (prefix and name case-insensitive,
// either separator) is a POSIX shared-memory object visible to every process
// of the same user; it lives until the last process holding it frees it.
// A process that ends (normally, or killed) gives back what it still holds:
// once every holder has freed it or ended, the name no longer exists.
#pragma once

#include "os2def.h"

#define PAG_READ 0x00000001
#define PAG_WRITE 0x00000002
#define PAG_EXECUTE 0x00000004
#define PAG_GUARD 0x00000008
#define PAG_COMMIT 0x00000010
#define PAG_DECOMMIT 0x00000020
#define OBJ_TILE 0x00000040
#define OBJ_PROTECTED 0x00000080
#define OBJ_GETTABLE 0x00000100
#define OBJ_GIVEABLE 0x00000200
#define PAG_DEFAULT 0x00000400
#define PAG_SHARED 0x00002000
#define PAG_FREE 0x00004000
#define PAG_BASE 0x00010000
#define OBJ_ANY 0x00000400

#define fPERM (PAG_EXECUTE | PAG_READ | PAG_WRITE)
#define fALLOC (OBJ_TILE | PAG_COMMIT | fPERM)
#define fSHARE (OBJ_GETTABLE | OBJ_GIVEABLE)
#define fALLOCSHR (OBJ_TILE | PAG_COMMIT | OBJ_GETTABLE | OBJ_GIVEABLE | fPERM)

// Allocates cb bytes with the access of `flags`; without PAG_COMMIT the range
// is only reserved and every access traps. cb 0 or no access bit:
// ERROR_INVALID_PARAMETER; no memory: ERROR_NOT_ENOUGH_MEMORY.
OS2API APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flags);

// Frees a private or shared object by its base address; any other address is
// ERROR_INVALID_ADDRESS.
OS2API APIRET DosFreeMem(PVOID pb);

// Creates shared memory. With a name ("\SHAREMEM\..."), an existing object of
// that name is ERROR_ALREADY_EXISTS and a name without the prefix is
// ERROR_INVALID_NAME. A null name makes unnamed shared memory (shared with
// processes forked afterwards).
OS2API APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flags);

// Unnamed shared memory with OBJ_GIVEABLE lies below 4 GB, at an address
// that traced programs never use, so that it can be given to one.
//
// Gives the giveable object at pb to process pid with the access of `flags`
// (PAG_READ, PAG_WRITE, PAG_EXECUTE, PAG_GUARD): it appears at the same
// address there. Only traced programs (the debug interface's debuggees) can
// be given memory: any other process is ERROR_INVALID_PROCID. pb not the base
// of a giveable object: ERROR_INVALID_ADDRESS.
OS2API APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flags);

// Maps named shared memory created by any process with the access of `flags`.
// A name that does not exist is ERROR_FILE_NOT_FOUND.
OS2API APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flags);

// Reports the object that contains pb: *pcb receives the bytes from pb to the
// object's end, *pFlag its PAG_* attributes (PAG_BASE when pb is its base,
// PAG_SHARED for shared memory). An address in no object is
// ERROR_INVALID_ADDRESS.
OS2API APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag);

// Stand-in for the module loader's shared data objects (a library's data
// object that every process loading it shares). Maps the named shared memory
// whose base is pb a second time, at the page-aligned address `at`, for cb
// bytes (whole pages), replacing what was mapped there. pb keeps the object's
// reference; freeing pb ends the sharing but leaves the pages at `at`.
// pb not a named shared base: ERROR_INVALID_ADDRESS; `at` not page-aligned or
// cb larger than the object: ERROR_INVALID_PARAMETER.
OS2API APIRET PlatformMapSharedDataObject(PVOID pb, PVOID at, ULONG cb);
