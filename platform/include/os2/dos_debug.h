// The debug interface: one call, DosDebug, driven by a command buffer.
//
// The debuggee is simulated: a traced session (DosStartSession with
// SSF_TRACEOPT_TRACE) runs the host program lxrun, which loads the LX
// program and the DLLs it imports at their LX addresses in a process of its
// own, runs its 32-bit code under a CPU emulator and answers the commands
// below over a socket pair. Commands not listed fail with
// ERROR_INVALID_FUNCTION.
//
// Go runs the program until the next notification: ThreadCreate (Tid the
// new thread), ThreadTerm (Value its result), Exception (Value 1 first
// chance, 2 last chance; Addr the exception address; Buffer 0xC000009F for
// an int 3, whose EIP is the 0xCC, else the address of the 36-byte report
// record in the debuggee), ProcTerm (Value the exit code). Continue after
// an exception: XCPT_CONTINUE_STOP resumes the thread with its registers and
// answers Success; XCPT_CONTINUE_SEARCH passes the exception on (the
// program has no handlers: the last chance, then the end of the process)
// and answers the next notification. When the process ends, every other
// live thread first reports XCPT_PROCESS_TERMINATE (0xC0010001; after a
// kill XCPT_ASYNC_PROCESS_TERMINATE, 0xC0010002), to be continued.
#pragma once

#include "os2def.h"

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193
#endif

// Commands.
#define DBG_C_ReadMem 1       // 16 bits at Addr into Value
#define DBG_C_ReadReg 3       // registers of thread Tid
#define DBG_C_WriteReg 6      // registers of thread Tid from the buffer
#define DBG_C_Go 7            // run until the next notification
#define DBG_C_Term 8          // end the debuggee and the debug session
#define DBG_C_Stop 10         // next start-up notification
#define DBG_C_NumToAddr 13    // load address of object Value of module MTE
#define DBG_C_MapRWAlias 19   // read/write alias of Len bytes at Addr, in Buffer
#define DBG_C_UnMapAlias 20   // removes the alias
#define DBG_C_Connect 21      // attach to a traced process (Value DBG_L_386)
#define DBG_C_ReadMemBuf 22   // Len bytes at Addr into Buffer
#define DBG_C_WriteMemBuf 23  // Len bytes from Buffer to Addr
#define DBG_C_Continue 27     // thread Tid after its exception, Value XCPT_CONTINUE_STOP or _SEARCH

#define DBG_L_386 1

// Notifications, in Cmd after a call that returned NO_ERROR.
#define DBG_N_Success 0
#define DBG_N_Error (-1)  // Value: the OS/2 code
#define DBG_N_ProcTerm (-6)
#define DBG_N_Exception (-7)
#define DBG_N_ModuleLoad (-8)  // Value: the module handle
#define DBG_N_ThreadTerm (-10)
#define DBG_N_NewProc (-12)
#define DBG_N_AliasFree (-13)
#define DBG_N_ThreadCreate (-15)
#define DBG_N_ModuleFree (-16)

// The debug buffer, fields in the system's order. Buffer is pointer-sized;
// the register block is 32 bits a register, each segment register with its
// limit, base and access bytes before it.
typedef struct _uDB {
  ULONG Pid;
  ULONG Tid;
  LONG Cmd;
  LONG Value;
  ULONG Addr;
  PVOID Buffer;
  ULONG Len;
  ULONG Index;
  ULONG MTE;
  ULONG EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI;
  ULONG EFlags;
  ULONG EIP;
  ULONG CSLim, CSBase;
  UCHAR CSAcc, CSAtr;
  USHORT CS;
  ULONG DSLim, DSBase;
  UCHAR DSAcc, DSAtr;
  USHORT DS;
  ULONG ESLim, ESBase;
  UCHAR ESAcc, ESAtr;
  USHORT ES;
  ULONG FSLim, FSBase;
  UCHAR FSAcc, FSAtr;
  USHORT FS;
  ULONG GSLim, GSBase;
  UCHAR GSAcc, GSAtr;
  USHORT GS;
  ULONG SSLim, SSBase;
  UCHAR SSAcc, SSAtr;
  USHORT SS;
} uDB_t;

// Returns NO_ERROR with the notification in Cmd, or ERROR_INVALID_PARAMETER
// (no buffer), ERROR_INVALID_PROCID (Pid is not a traced process),
// ERROR_INVALID_FUNCTION (an unknown command), ERROR_BROKEN_PIPE (the host
// has gone). A command the debuggee refuses is DBG_N_Error with its code in
// Value: ERROR_INVALID_ADDRESS for memory that is not mapped, an object
// number outside the module, a second alias; ERROR_INVALID_HANDLE for an
// unknown module or thread.
OS2API APIRET DosDebug(uDB_t* pdbgbuf);

namespace os2::debug {

// DBG_N_ProcTerm's value for a debuggee that a signal ended (DosKillProcess
// included) before it could report its own exit code. A program that ends
// through an exception nobody handles reports 0xFFFF.
inline constexpr LONG kKilledExit = 0xFFFE;

// Ends a debuggee as DosKillProcess does: its threads get
// XCPT_ASYNC_PROCESS_TERMINATE and the debugger sees the process end.
// ERROR_INVALID_PROCID when pid is not a debuggee.
APIRET kill_debuggee(PID pid);

// Maps the memory file `fd` (size bytes) at `base` in debuggee pid with the
// access of `flags`; for DosGiveSharedMem. ERROR_INVALID_PROCID when pid is
// not a debuggee, ERROR_INVALID_ADDRESS when the range is taken there.
APIRET give_memory(PID pid, ULONG base, ULONG size, ULONG flags, int fd);

// The full path of a debuggee's module, as the host loaded it; false for a
// handle no debuggee reported. Used by DosQueryModuleName.
bool module_name(HMODULE handle, char* out, ULONG size, ULONG& length);

}  // namespace os2::debug
