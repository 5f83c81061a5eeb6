// Process-wide services: environment, exit, error-popup setting, system
// information, date and time, process information blocks, sleeping.
//
// The process id and the clock can be pinned by tests (os2/seam.h).
#pragma once

#include "os2def.h"

// DosExit actions.
#define EXIT_THREAD 0
#define EXIT_PROCESS 1

// DosError settings (bits may be combined).
#define FERR_DISABLEHARDERR 0x00000000
#define FERR_ENABLEHARDERR 0x00000001
#define FERR_ENABLEEXCEPTION 0x00000000
#define FERR_DISABLEEXCEPTION 0x00000002

// DosQuerySysInfo items (each a ULONG).
#define QSV_MAX_PATH_LENGTH 1
#define QSV_MAX_TEXT_SESSIONS 2
#define QSV_MAX_PM_SESSIONS 3
#define QSV_MAX_VDM_SESSIONS 4
#define QSV_BOOT_DRIVE 5
#define QSV_DYN_PRI_VARIATION 6
#define QSV_MAX_WAIT 7
#define QSV_MIN_SLICE 8
#define QSV_MAX_SLICE 9
#define QSV_PAGE_SIZE 10
#define QSV_VERSION_MAJOR 11
#define QSV_VERSION_MINOR 12
#define QSV_VERSION_REVISION 13
#define QSV_MS_COUNT 14
#define QSV_TIME_LOW 15
#define QSV_TIME_HIGH 16
#define QSV_TOTPHYSMEM 17
#define QSV_TOTRESMEM 18
#define QSV_TOTAVAILMEM 19
#define QSV_MAXPRMEM 20
#define QSV_MAXSHMEM 21
#define QSV_TIMER_INTERVAL 22
#define QSV_MAX_COMP_LENGTH 23
#define QSV_MAX QSV_MAX_COMP_LENGTH

typedef struct _DATETIME {
  UCHAR hours;
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;
  UCHAR month;
  USHORT year;
  SHORT timezone;  // minutes from UTC (west positive), -1 when unknown
  UCHAR weekday;   // 0 = Sunday
} DATETIME, *PDATETIME;

// Process information block. Addresses are pointer-sized.
typedef struct _PIB {
  PID pib_ulpid;
  PID pib_ulppid;
  HMODULE pib_hmte;
  PCHAR pib_pchcmd;  // program path (absolute, as named: links not followed), NUL, arguments (blank-separated), NUL, NUL
  PCHAR pib_pchenv;  // NAME=value strings, each NUL-terminated, ending with an empty one; then the
                     // program's full path (as in pib_pchcmd) and a NUL
  ULONG pib_flstatus;
  ULONG pib_ultype;  // 2: text-mode program
} PIB, *PPIB;

typedef struct _TIB2 {
  TID tib2_ultid;
  ULONG tib2_ulpri;
  ULONG tib2_version;
  USHORT tib2_usMCCount;
  USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
  PVOID tib_pexchain;    // head of this thread's exception handler chain
  PVOID tib_pstack;
  PVOID tib_pstacklimit;
  PTIB2 tib_ptib2;
  ULONG tib_version;
  ULONG tib_ordinal;
} TIB, *PTIB;

// Finds the value of an environment variable: *ppszValue points at the text
// after "NAME=" (valid until the environment changes). Names are matched
// exactly. Not set: ERROR_ENVVAR_NOT_FOUND, *ppszValue untouched.
OS2API APIRET DosScanEnv(PCSZ pszName, PCSZ* ppszValue);

// EXIT_PROCESS flushes every C stdio stream and ends the process with
// `result` (its low 8 bits become the Linux exit status). EXIT_THREAD ends
// the calling thread; on the process's first thread it ends the process as
// EXIT_PROCESS does.
OS2API void DosExit(ULONG action, ULONG result) __attribute__((noreturn));

// Records the hard-error and exception-popup setting (no pop-ups exist here);
// an undefined bit is ERROR_INVALID_PARAMETER. Read back with SeamErrorSetting.
OS2API APIRET DosError(ULONG error);

// Copies the ULONG items iStart..iLast into pBuf. An unknown item or a
// reversed range is ERROR_INVALID_PARAMETER; a buffer smaller than the items
// is ERROR_BUFFER_OVERFLOW. QSV_MS_COUNT counts milliseconds since the layer
// started (monotonic); QSV_TIME_LOW/HIGH are the seconds since 1970-01-01 UTC.
OS2API APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);

// The current local date and time.
OS2API APIRET DosGetDateTime(PDATETIME pdt);

// The calling thread's and the process's information blocks (either pointer
// may be null). The blocks stay valid for the life of the thread / process.
OS2API APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);

// Sleeps for msec milliseconds (0 gives up the time slice).
OS2API APIRET DosSleep(ULONG msec);

