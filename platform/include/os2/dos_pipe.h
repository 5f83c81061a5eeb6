// Named pipes "\PIPE\name" over local sockets, private to the session
// (TOOLSET_SESSION); names are compared without regard to case.
//
// A server creates an instance with DosCreateNPipe; from then on the name
// exists and a client's DosOpen connects (ERROR_PATH_NOT_FOUND while no
// instance exists). The server's DosConnectNPipe waits for that client;
// DosRead, DosWrite and DosClose work on both ends. Writing to a pipe whose
// other end has closed is ERROR_BROKEN_PIPE, never a signal.
#pragma once

#include "os2def.h"

typedef LHANDLE HPIPE;
typedef HPIPE* PHPIPE;

// Open modes.
#define NP_ACCESS_INBOUND 0x0000
#define NP_ACCESS_OUTBOUND 0x0001
#define NP_ACCESS_DUPLEX 0x0002
#define NP_NOINHERIT 0x0080
// Pipe modes.
#define NP_NOWAIT 0x8000
#define NP_WAIT 0x0000
#define NP_TYPE_BYTE 0x0000
#define NP_READMODE_BYTE 0x0000
#define NP_UNLIMITED_INSTANCES 0x00FF

#define NP_INDEFINITE_WAIT ((ULONG)-1)
#define NP_DEFAULT_WAIT 0

#ifndef ERROR_SEM_TIMEOUT
#define ERROR_SEM_TIMEOUT 121
#endif
#define ERROR_BAD_PIPE 230

// Creates an instance of \PIPE\name. NO_ERROR, ERROR_PATH_NOT_FOUND (not a
// \PIPE\ name), ERROR_PIPE_BUSY (an instance of that name exists already),
// ERROR_INVALID_PARAMETER.
OS2API APIRET DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode, ULONG cbOutbuf,
                             ULONG cbInbuf, ULONG msec);

// Waits for a client to open the instance; with NP_NOWAIT in its pipe mode
// returns ERROR_PIPE_NOT_CONNECTED when none waits. ERROR_BAD_PIPE for a
// handle that is no pipe instance.
OS2API APIRET DosConnectNPipe(HPIPE hpipe);

// Ends the client's connection; the instance waits for the next client.
OS2API APIRET DosDisConnectNPipe(HPIPE hpipe);

// Waits until an instance of the name exists, at most msec milliseconds
// (NP_INDEFINITE_WAIT: no limit; NP_DEFAULT_WAIT: 50 ms). A name that does not
// exist yet is waited for too. NO_ERROR, ERROR_SEM_TIMEOUT,
// ERROR_PATH_NOT_FOUND (not a \PIPE\ name).
OS2API APIRET DosWaitNPipe(PCSZ pszName, ULONG msec);
