// Finding a file along a list of directories, and the program's own module
// name.
#pragma once

#include "os2def.h"

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24
#endif

// DosSearchPath flags (may be combined).
#define SEARCH_PATH 0x0000           // pszPathOrName is the ';'-separated list itself
#define SEARCH_CUR_DIRECTORY 0x0001  // the current directory is searched first
#define SEARCH_ENVIRONMENT 0x0002    // pszPathOrName names an environment variable holding the list
#define SEARCH_IGNORENETERRS 0x0004  // accepted; there are no network drives

// Looks for pszFilename in each directory of the list in turn (empty entries
// are skipped; "\" or "/" separate; drive letters go through the path layer)
// and writes the first existing name, as the entry followed by a separator and
// pszFilename, into pBuf. A file name with wildcards (OS/2 rules, as
// DosFindFirst) is found where some entry matches it; the name written keeps
// the wildcards; only files match them. The current directory, when searched, gives its
// absolute path. Returns NO_ERROR, ERROR_FILE_NOT_FOUND (no directory holds
// it), ERROR_ENVVAR_NOT_FOUND (SEARCH_ENVIRONMENT and the variable is not
// set), ERROR_BUFFER_OVERFLOW (the name found and its NUL do not fit in cbBuf;
// nothing written) or ERROR_INVALID_PARAMETER (a null or empty argument, an
// undefined flag bit).
OS2API APIRET DosSearchPath(ULONG flCtrl, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf);

// The full path of a module. The program's own module is the pib_hmte of its
// process information block. Returns NO_ERROR, ERROR_INVALID_HANDLE (not a
// module of this process), ERROR_BAD_LENGTH (the name and its NUL do not fit
// in cbName) or ERROR_INVALID_PARAMETER (a null buffer).
OS2API APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, PCHAR pch);
