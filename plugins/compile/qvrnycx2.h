// The exports of QVRNYCX2 as the project host calls them (C linkage, by
// name), and the library's ordinal table.
#pragma once

#include "fendrel/fendrel.h"
#include "os2/os2.h"

#define QVRNYCX2_EXPORT __attribute__((visibility("default")))

extern "C" {
// Copies the 13 bytes "QVRNERRS.HLP" and its NUL into buffer: 1, or 0 for
// a null buffer.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILEHELPFILE(PSZ buffer);
// The help panel of an output line's message (20000 + its number), or 0
// when the line does not parse or its file part exceeds 290 bytes.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILERESOURCEID(PSZ line);
// Parses the selected line of the output list box and the others, sets each
// parsed item's handle and fills the file list box; 0, or 1 on failure.
// The options notebook over the host's record (10 OPTIONS arguments): 0 OK,
// 2 cancelled, 8 failed.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILEOPTIONS(HWND owner, HMODULE module, const char* project, const char* title,
                                             const host_action* action, ULONG use_defaults, ULONG* size,
                                             void* record, host_realloc_fn grow, ULONG file_scope);
// The compiler's parameters, the files' marks, targets, dependencies and the
// search path (18 TARGET arguments): 0, or 8 after a message.
QVRNYCX2_EXPORT ULONG FDLQUERYCOMPILETARGET(void** slot, HWND owner, HMODULE module, const char* project,
                                            const char* title, ULONG unused, ULONG record_size, void* record,
                                            ULONG command_size, char* command, ULONG path_size, char* path,
                                            file_list* files, name_list* targets, name_list* dependencies,
                                            host_realloc_fn grow, host_notify_fn notify, ULONG file_scope);
// Releases a dependency context parked in the host's slot (null: nothing).
QVRNYCX2_EXPORT void FDLCOMPILEFREEBUFFER(void* context);
QVRNYCX2_EXPORT ULONG FDLCOMPILEPARSEERROR(HWND output, ULONG unused, PUSHORT first_index, PUSHORT last_index, HWND files,
                           PUSHORT file_index);
}

struct Qvrnycx2Ordinal {
  ULONG ordinal;
  const char* name;
};
constexpr int kQvrnycx2OrdinalCount = 6;
extern QVRNYCX2_EXPORT const Qvrnycx2Ordinal kQvrnycx2Ordinals[kQvrnycx2OrdinalCount];
