// Control-program services (Dos*): includes each area's declarations.
#pragma once

#include "os2def.h"
#include "bseerr.h"
#if __has_include("dos_files.h")
#include "dos_files.h"
#endif
#if __has_include("dos_memory.h")
#include "dos_memory.h"
#endif
#if __has_include("dos_except.h")
#include "dos_except.h"
#endif
#if __has_include("dos_misc.h")
#include "dos_misc.h"
#endif
#if __has_include("dos_thread.h")
#include "dos_thread.h"
#endif
#if __has_include("dos_sem.h")
#include "dos_sem.h"
#endif
#if __has_include("dos_process.h")
#include "dos_process.h"
#endif
#if __has_include("dos_drives.h")
#include "dos_drives.h"
#endif
#if __has_include("dos_pipe.h")
#include "dos_pipe.h"
#endif
#if __has_include("dos_search.h")
#include "dos_search.h"
#endif
#if __has_include("dos_module.h")
#include "dos_module.h"
#endif
#include "bsemsg.h"
#if __has_include("dos_nls.h")
#include "dos_nls.h"
#endif
