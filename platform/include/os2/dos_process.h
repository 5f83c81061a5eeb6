// Processes and sessions: starting programs (DosExecPgm, DosStartSession),
// waiting for and ending child processes.
//
// A program is found by its base name in the program map, the environment
// variable TOOLSET_PROGRAMS ("VIEW.EXE=/usr/bin/viewer;ZUPKA.EXE=/opt/zupka":
// names compared without regard to case; an empty path means "record the
// session, start nothing"), and otherwise through the path layer as an
// executable file. DosStartSession looks for a bare name (no directory, no
// drive) that the map lacks in the running program's directory only, as
// given, as NAME.EXE, or as the executable `name` without ".EXE"; never in
// the current directory. Programs are started with posix_spawn, never through a
// shell; their argument string is split at blanks, double quotes grouping.
#pragma once

#include <string>
#include <vector>

#include "os2def.h"

#ifndef ERROR_WAIT_NO_CHILDREN
#define ERROR_BAD_FORMAT 11
#define ERROR_WAIT_NO_CHILDREN 128
#define ERROR_CHILD_NOT_COMPLETE 129
#define ERROR_NOT_DESCENDANT 188
#define ERROR_INVALID_PROCID 303
#define ERROR_SMG_START_IN_BACKGROUND 457
#endif

// The program map variable.
#define PROGRAM_MAP_VARIABLE "TOOLSET_PROGRAMS"

// ---- DosExecPgm ----
#define EXEC_SYNC 0
#define EXEC_ASYNC 1         // result discarded; DosWaitChild does not see it
#define EXEC_ASYNCRESULT 2   // DosWaitChild collects the result
#define EXEC_TRACE 3
#define EXEC_BACKGROUND 4

// Termination codes.
#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3
#define TC_EXCEPTION 4

typedef struct _RESULTCODES {
  ULONG codeTerminate;  // TC_*; for an asynchronous start, the process id
  ULONG codeResult;     // the exit code
} RESULTCODES, *PRESULTCODES;

// pArg: the program name, NUL, the argument string, NUL, NUL (or NULL).
// pEnv: NAME=VALUE strings each ended by NUL, then NUL (or NULL: inherit).
// On failure the program's name goes into pObjname (cbObjname bytes).
OS2API APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                         PRESULTCODES pRes, PCSZ pName);

// ---- DosWaitChild ----
#define DCWA_PROCESS 0
#define DCWA_PROCESSTREE 1
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

// Waits for the child `pid` (0: any child started with EXEC_ASYNCRESULT).
OS2API APIRET DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid);

// ---- DosKillProcess ----
#define DKP_PROCESSTREE 0
#define DKP_PROCESS 1

// Ends a child process (with its descendants for DKP_PROCESSTREE); its
// termination code becomes TC_KILLPROCESS.
OS2API APIRET DosKillProcess(ULONG action, PID pid);

// ---- DosStartSession ----
#define SSF_RELATED_INDEPENDENT 0
#define SSF_RELATED_CHILD 1
#define SSF_FGBG_FORE 0
#define SSF_FGBG_BACK 1
#define SSF_TRACEOPT_NONE 0
#define SSF_TRACEOPT_TRACE 1
#define SSF_TRACEOPT_TRACEALL 2
#define SSF_INHERTOPT_SHELL 0
#define SSF_INHERTOPT_PARENT 1
#define SSF_TYPE_DEFAULT 0
#define SSF_TYPE_FULLSCREEN 1
#define SSF_TYPE_WINDOWABLEVIO 2
#define SSF_TYPE_PM 3
#define SSF_CONTROL_VISIBLE 0x0000
#define SSF_CONTROL_INVISIBLE 0x0001
#define SSF_CONTROL_MAXIMIZE 0x0002
#define SSF_CONTROL_MINIMIZE 0x0004
#define SSF_CONTROL_NOAUTOCLOSE 0x0008
#define SSF_CONTROL_SETPOS 0x8000

// Length is the structure's 32-bit size: 60 (or sizeof(STARTDATA)) for all
// fields; the shorter OS/2 lengths 24, 30, 32 and 50 leave the later fields 0.
typedef struct _STARTDATA {
  USHORT Length;
  USHORT Related;
  USHORT FgBg;
  USHORT TraceOpt;
  PSZ PgmTitle;
  PSZ PgmName;
  PBYTE PgmInputs;
  PBYTE TermQ;
  PBYTE Environment;
  USHORT InheritOpt;
  USHORT SessionType;
  PSZ IconFile;
  ULONG PgmHandle;
  USHORT PgmControl;
  USHORT InitXPos;
  USHORT InitYPos;
  USHORT InitXSize;
  USHORT InitYSize;
  USHORT Reserved;
  PSZ ObjectBuffer;
  ULONG ObjectBuffLen;
} STARTDATA, *PSTARTDATA;

#define STARTDATA_LENGTH 60

OS2API APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);

namespace os2::session {

// What a DosStartSession call asked for, as the session log keeps it.
struct SessionRecord {
  ULONG session_id = 0;
  PID pid = 0;  // 0 when nothing was started
  USHORT related = 0, fgbg = 0, trace = 0, inherit = 0, session_type = 0, control = 0;
  USHORT x = 0, y = 0, cx = 0, cy = 0;
  std::string title, program, inputs, icon_file;
  ULONG object_buffer_length = 0;
  std::string started;  // the host program run, empty when only recorded
  APIRET result = 0;
};

std::vector<SessionRecord> session_log();
void clear_session_log();

// Starts a session whose TraceOpt is not SSF_TRACEOPT_NONE: the debug
// interface installs one to run the program as its debuggee. Returns an
// OS/2 code and the process id. Without one, traced sessions start like
// any other.
using TracedStarter = APIRET (*)(const SessionRecord& session, PID& pid);
void set_traced_starter(TracedStarter starter);

}  // namespace os2::session

// ---- DosExitList ----
// Routines run when the process ends in an orderly way: DosExit of the
// process, a return from main or exit(), and a termination signal (SIGTERM,
// SIGINT, SIGHUP, SIGQUIT: termination code TC_KILLPROCESS). They run once,
// on the ending thread, in ascending order (the order code's second byte;
// equal orders in the order they were added). A routine ends with
// DosExitList(EXLST_EXIT, 0), which does not return, or by returning.
#define EXLST_ADD 1
#define EXLST_REMOVE 2
#define EXLST_EXIT 3

typedef void (*PFNEXITLIST)(ULONG termcode);

// NO_ERROR, ERROR_INVALID_FUNCTION (an unknown function, or EXLST_EXIT
// outside an exit routine), ERROR_INVALID_PARAMETER (no routine to add or
// remove), ERROR_FILE_NOT_FOUND (removing a routine never added).
OS2API APIRET DosExitList(ULONG ordercode, PFNEXITLIST pfn);
