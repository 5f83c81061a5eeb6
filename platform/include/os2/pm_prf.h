// Profile services (Prf*): named values in profile files, grouped by
// application and key. The user and system profiles are always open; other
// profile files are opened by name.
#pragma once

#include "os2def.h"

#if __has_include("pm_types.h")
#include "pm_types.h"
#endif
#ifndef PM_TYPES_DEFINED
// Anchor-block handle; the window-system header takes this over when present.
typedef LHANDLE HAB;
#endif

typedef LHANDLE HINI;
typedef HINI* PHINI;

// HINI_PROFILE queries the user profile, then the system profile, and writes
// to the user profile.
#define HINI_PROFILE ((HINI)0)
#define HINI_USERPROFILE ((HINI)0xFFFFFFFFu)
#define HINI_SYSTEMPROFILE ((HINI)0xFFFFFFFEu)
#define HINI_USER HINI_USERPROFILE
#define HINI_SYSTEM HINI_SYSTEMPROFILE

// The directory that holds the user profile (OS2.INI) and the system profile
// (OS2SYS.INI); when unset, $HOME/.os2.
#define PRF_DIRECTORY_VARIABLE "OS2_PROFILE_DIR"

// Opens (and creates when missing) a private profile. 0 on failure.
OS2API HINI PrfOpenProfile(HAB hab, PCSZ pszFileName);
OS2API BOOL PrfCloseProfile(HINI hini);

// A missing key gives the default; the stored text is read as a decimal
// number with an optional sign.
OS2API LONG PrfQueryProfileInt(HINI hini, PCSZ pszApp, PCSZ pszKey, LONG sDefault);
// Copies at most cchBufferMax - 1 bytes and a NUL; returns the count with the
// NUL, or 0 when nothing was found and there is no default.
// A NULL application lists the application names, a NULL key the key names of
// the application, each NUL-terminated, the list ended by another NUL.
OS2API ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                                   PVOID pBuffer, ULONG cchBufferMax);
OS2API BOOL PrfQueryProfileSize(HINI hini, PCSZ pszApp, PCSZ pszKey, PULONG pulReqLen);
// Copies min(*pulBufferMax, size) bytes and stores that count; TRUE only when
// the whole value fitted.
OS2API BOOL PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer,
                                PULONG pulBufferMax);

// The names of the user and system profiles (their full paths, each with a
// NUL). A name that does not fit its buffer (or a null one) leaves the
// buffers as they are: each cch gets the length it needs and the call
// returns FALSE.
typedef struct _PRFPROFILE {
  ULONG cchUserName;
  PSZ pszUserName;
  ULONG cchSysName;
  PSZ pszSysName;
} PRFPROFILE, *PPRFPROFILE;
OS2API BOOL PrfQueryProfile(HAB hab, PPRFPROFILE pPrfProfile);

// A NULL value deletes the key, a NULL key deletes the application.
// A write, or an open, that fails leaves its cause for WinGetLastError:
// severity error and, as the id, the OS/2 code of the file operation that
// failed (ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ...), ERROR_INVALID_DATA for
// a file that is no profile, ERROR_INVALID_PARAMETER for a bad name or handle
// (our own values: the system documents none for these).
OS2API BOOL PrfWriteProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszData);
OS2API BOOL PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, const VOID* pData,
                                ULONG cchDataLen);
