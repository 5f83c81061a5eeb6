// Loading a dynamic-link module by name and finding its entry points.
#pragma once

#include "os2def.h"

// Any procedure, cast to its real type by the caller (as in pm_types.h).
typedef void (*PFN)(void);

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127
#endif
#ifndef ERROR_INVALID_ORDINAL
#define ERROR_INVALID_ORDINAL 182
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193
#endif

// Loads the module pszModName and returns its handle in *phmod. A name
// without a path separator is a module name ("QVRNYCX2", an ending ".DLL" is
// dropped) and is the shared library lib<NAME>.so looked for in each
// directory of LIBPATH (split at ';', or at ':' when there is none), then
// beside the program, then in the program's ../lib, through the path layer
// (so the name matches in any case); a name with a separator
// is the library's own path (through the path layer). Loading a module again
// gives the same handle and counts one more use. Returns NO_ERROR,
// ERROR_FILE_NOT_FOUND (no such library; its name, cut to fit, goes to
// pszObjNameBuf), ERROR_BAD_EXE_FORMAT (the file is not a shared library),
// ERROR_MOD_NOT_FOUND (a shared library that does not load, e.g. one whose own
// dependencies are missing; the loader's reason goes to pszObjNameBuf),
// ERROR_INVALID_NAME (an empty name) or ERROR_INVALID_PARAMETER (null
// pointers). pszObjNameBuf may be null when cbObjNameBuf is 0.
OS2API APIRET DosLoadModule(PSZ pszObjNameBuf, ULONG cbObjNameBuf, PCSZ pszModName, PHMODULE phmod);

// Ends one use of a module; the last one unloads it. NO_ERROR or
// ERROR_INVALID_HANDLE (not a handle DosLoadModule gave, or already freed).
OS2API APIRET DosFreeModule(HMODULE hmod);

// The address of the entry point pszProcName of the module. Modules export by
// name only, so a nonzero ordinal is ERROR_INVALID_ORDINAL. Returns NO_ERROR,
// ERROR_PROC_NOT_FOUND (no such export), ERROR_INVALID_HANDLE, or
// ERROR_INVALID_PARAMETER (null name with ordinal 0, null ppfn).
OS2API APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszProcName, PFN* ppfn);
