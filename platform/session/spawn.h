// Starting programs for DosExecPgm and DosStartSession: finding the host
// program, splitting the argument string, posix_spawn, and the table of the
// children this process started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os2/os2def.h"

namespace os2::process {

// How a child's end is reported.
enum class ChildKind {
  waitable,     // DosWaitChild collects it
  synchronous,  // collected by the call that started it
  detached,  // reaped quietly (EXEC_ASYNC, sessions)
};

// The host program for an OS/2 program name. `record_only` is set when the
// program map names it with an empty path. Returns NO_ERROR or an OS/2 code.
// With `beside_program`, a bare name not in the map is looked for in the
// running program's directory only (as given, as NAME.EXE, or as the
// executable `name` without ".EXE"), never in the current directory.
APIRET find_program(const std::string& name, std::string& host_path, bool& record_only, bool beside_program = false);

// The running program's directory with its final separator, from the path
// stored after the environment block; empty when it has none.
std::string own_directory();

// Splits an argument string at blanks and tabs; double quotes group and are
// dropped, \" is a quote.
std::vector<std::string> split_arguments(const std::string& text);

// Starts `path` with `argv` (argv[0] included) and `env` (empty: inherit), in
// a process group of its own, and records it. Returns NO_ERROR or a code.
APIRET spawn(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env,
             ChildKind kind, pid_t& pid);

}  // namespace os2::process

struct _RESULTCODES;

namespace os2::process {

// Collects the end of child `pid` (0: any waitable child). Returns NO_ERROR,
// ERROR_CHILD_NOT_COMPLETE (nowait and still running), ERROR_WAIT_NO_CHILDREN
// or ERROR_INVALID_PROCID.
APIRET wait_child(pid_t pid, bool nowait, _RESULTCODES& result, pid_t& who);

// Asks a child (or its process group) to end.
APIRET kill_child(pid_t pid, bool tree);

}  // namespace os2::process
