// The exports of QVRNYLK2 as the project host calls them (C linkage, by
// name).
#pragma once

#include "fendrel/fendrel.h"
#include "os2/os2.h"

#define QVRNYLK2_EXPORT __attribute__((visibility("default")))

extern "C" {
// The link options notebook over the host's record (10 OPTIONS arguments):
// 0 OK, 2 cancelled, 8 failed.
QVRNYLK2_EXPORT ULONG FDLQUERYLINKOPTIONS(HWND owner, HMODULE module, const char* project, const char* title,
                                          const host_action* action, ULONG use_defaults, ULONG* size, void* record,
                                          host_realloc_fn grow, ULONG file_scope);
// The link command, the files' marks, targets, dependencies and the library
// search path (18 TARGET arguments): 0, or 8 after a message.
QVRNYLK2_EXPORT ULONG FDLQUERYLINKTARGET(void** slot, HWND owner, HMODULE module, const char* project,
                                         const char* title, ULONG unused, ULONG record_size, void* record,
                                         ULONG command_size, char* command, ULONG path_size, char* path,
                                         file_list* files, name_list* targets, name_list* dependencies,
                                         host_realloc_fn grow, host_notify_fn notify, ULONG file_scope);
}
