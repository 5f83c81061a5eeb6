// The message service: numbered message texts from message files, with
// insertion texts %1..%9.
//
// Message files are built from text sources by tools/msgc (format in
// platform/msg/msgfile.h).
//
// Finding the file: the name is used as given, through the path layer. When
// that file does not exist and the name has no directory part and no drive,
// the directories listed in the environment variable DPATH (separated by
// ";") are tried in order, then the directory of the running program; so a
// program in build/bin finds the message files built into build/bin.
//
// Text rules, applied while the text is copied out:
//   %1..%9  the insertion text of that number (from pTable). A number above
//           cTable is copied unchanged ("%7").
//   %0      ends the message: nothing after it is delivered. msgc also uses
//           it in the source to end a message without its line end.
//   %%      a single "%".
//   a "%" before any other character is copied as it is.
// A message's text carries its own line end ("\n") unless its source ended
// with %0. No terminating NUL is written.
//
// Buffer contract (the same for every caller): at most cbData bytes are
// written to pData, never more. *pcbMsg receives the full length of the
// message after insertion. When *pcbMsg > cbData the text was cut at cbData
// bytes and the call still returns NO_ERROR: a caller that wants the whole
// text grows its buffer to at least *pcbMsg bytes and fetches again; a caller
// with a fixed buffer uses min(*pcbMsg, cbData) bytes.
//
// Failures (nothing is written, *pcbMsg is 0):
//   ERROR_FILE_NOT_FOUND      (2)   the message file was not found
//   ERROR_MR_MID_NOT_FOUND    (317) the file holds no message of that number
//   ERROR_MR_UN_ACC_MSGF      (318) the file exists but cannot be read
//   ERROR_MR_INV_MSGF_FORMAT  (319) the file is not a valid message file
//   ERROR_MR_INV_IVCOUNT      (320) cTable is above 9
//   ERROR_INVALID_PARAMETER   (87)  a null pointer where one is required
//   ERROR_NOT_ENOUGH_MEMORY   (8)   memory ran out; no exception leaves the call
#pragma once

#include "os2def.h"
#include "bseerr.h"

#define MAX_MSG_INSERTIONS 9

OS2API APIRET DosGetMessage(PCHAR* pTable, ULONG cTable, PCHAR pData, ULONG cbData, ULONG msgnumber,
                            PCSZ pszFile, PULONG pcbMsg);

// As DosGetMessage. msgseg names messages bound into the program; none are,
// so it may be null and is otherwise ignored.
OS2API APIRET DosTrueGetMessage(PVOID msgseg, PCHAR* pTable, ULONG cTable, PCHAR pData, ULONG cbData,
                                ULONG msgnumber, PCSZ pszFile, PULONG pcbMsg);

// Applies the text rules above to cbMsg bytes at pszMsg, with the same buffer
// contract and ERROR_MR_INV_IVCOUNT.
OS2API APIRET DosInsertMessage(PCHAR* pTable, ULONG cTable, PCSZ pszMsg, ULONG cbMsg, PCHAR pBuf, ULONG cbBuf,
                               PULONG pcbMsg);

// Writes cbMsg bytes of a message to a file handle (1 and 2: standard output
// and error, see os2/dos_files.h).
OS2API APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf);
