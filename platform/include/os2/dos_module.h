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
#ifndef ERROR_INVALID_EXE_SIGNATURE
#define ERROR_INVALID_EXE_SIGNATURE 191
#endif
#ifndef ERROR_EXE_MARKED_INVALID
#define ERROR_EXE_MARKED_INVALID 192
#endif

// DosQueryAppType flags. Bits 0-2 are the application type.
#define FAPPTYP_NOTSPEC 0x0000
#define FAPPTYP_NOTWINDOWCOMPAT 0x0001
#define FAPPTYP_WINDOWCOMPAT 0x0002
#define FAPPTYP_WINDOWAPI 0x0003
#define FAPPTYP_BOUND 0x0008
#define FAPPTYP_DLL 0x0010
#define FAPPTYP_DOS 0x0020
#define FAPPTYP_PHYSDRV 0x0040
#define FAPPTYP_VIRTDRV 0x0080
#define FAPPTYP_PROTDLL 0x0100
#define FAPPTYP_32BIT 0x4000
#define FAPPTYP_EXETYPE 0x0007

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

// The type of the program file pszName (taken as given, through the path
// layer; no extension is added and no path searched), read from its header:
// - an MZ file whose new header (offset 0x3C) is "LX" or "LE": FAPPTYP_32BIT
//   with the module flags' application type, FAPPTYP_DLL for a library
//   (FAPPTYP_PROTDLL added for a protected-memory one), FAPPTYP_PHYSDRV or
//   FAPPTYP_VIRTDRV for a device driver; "NE": the same without 32BIT; any
//   other MZ file FAPPTYP_DOS;
// - an ELF file: an executable (ET_EXEC, or ET_DYN marked position-independent
//   executable in its dynamic section) is FAPPTYP_WINDOWCOMPAT | FAPPTYP_32BIT,
//   any other ET_DYN file is a library, FAPPTYP_DLL | FAPPTYP_32BIT.
// Returns NO_ERROR, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED (a directory or an unreadable file),
// ERROR_INVALID_EXE_SIGNATURE (not a program file: text, an empty file),
// ERROR_BAD_EXE_FORMAT (a header shorter than its fixed part, an ELF object
// or core file),
// ERROR_EXE_MARKED_INVALID (an LX/LE module flagged not loadable) or
// ERROR_INVALID_PARAMETER (null pointers). *pFlags is 0 unless NO_ERROR.
OS2API APIRET DosQueryAppType(PCSZ pszName, PULONG pFlags);
