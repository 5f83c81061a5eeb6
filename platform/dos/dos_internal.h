// Internal to the platform layer: links between the Dos service files.
#pragma once

#include "os2/os2def.h"

// The calling thread's OS/2 thread id (for DosGetInfoBlocks). misc.cpp holds
// a weak default that answers 1 for every thread; the thread services define
// the real numbering by defining this function.
TID platform_current_tid();

// The head of the calling thread's exception handler chain (except.cpp).
PVOID exception_chain_head();

// The boot drive (1 = A) from TOOLSET_BOOT_DRIVE, C by default (drives.cpp).
ULONG platform_boot_drive();

#include <string>

namespace os2 {

// Where a drive-relative name ("X:name") on drive `letter` starts: when the
// drive is the current one, *here is set and names are relative to the
// process's directory; otherwise `sub` receives the drive's current directory
// below its root ("/"-separated, "" at the root). curdir.cpp.
void drive_current_dir(char letter, bool* here, std::string& sub);

// The name with each separator "\\" as "/", walked by characters: under a
// double-byte code page a 0x5C that is the second byte of a character stays.
std::string with_slashes(const std::string& name);

}  // namespace os2

namespace os2::pipes {

// Named pipes (pipes.cpp): whether a name is a \PIPE\ name, a client's open,
// whether a descriptor is a pipe end, and forgetting a handle being closed.
bool is_pipe_name(PCSZ name);
APIRET open_client(PCSZ name, bool inherit, HFILE& handle);
bool is_pipe_handle(int fd);
void forget(int fd);

}  // namespace os2::pipes

namespace os2::exitlist {
// Runs the exit routines once (exitlist.cpp); later calls do nothing.
void run(ULONG termcode);
}  // namespace os2::exitlist

namespace os2::signals {
// Installs the layer's handler for the termination signals alone (except.cpp).
void install_termination_handlers();
}  // namespace os2::signals

// Timers and priorities for traced runs (timer.cpp).
namespace os2::timers {

// The pinned clock moved: timers it made due post their semaphores. Call it
// with no layer lock held.
void clock_moved();

}  // namespace os2::timers
