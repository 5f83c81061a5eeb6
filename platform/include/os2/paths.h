// The path layer: turns an OS/2-style name into the real Linux path.
//
//   - "\" and "/" are both separators; the result uses "/". Under a
//     double-byte code page the name is walked by characters: a 0x5C that is
//     the second byte of a character is part of it, not a separator.
//   - A drive prefix "X:" maps to the directory named by the environment
//     variable TOOLSET_DRIVE_X (X upper-cased), e.g. TOOLSET_DRIVE_C=/srv/c
//     makes "C:\dir\f.c" into "/srv/c/dir/f.c". An unset variable is
//     ERROR_INVALID_DRIVE.
//   - A drive-relative name ("X:dir\f.c", no "\" after the colon) starts
//     from the drive's current directory (os2/dos_files.h): the process's
//     directory for the current drive, the drive's own one otherwise.
//   - Names are text of the process code page (TOOLSET_CODEPAGE, 850 when
//     unset) inside the programs and UTF-8 on the host: the name is
//     translated before anything else (a byte sequence that is no text of
//     the code page is ERROR_INVALID_NAME), and a name holding a control
//     character (below 0x20) is ERROR_INVALID_NAME, as the system refuses
//     one. Names handed back to programs (found files, full and current
//     names, module names, the command line) are translated the other way:
//     a character the code page lacks becomes 0x1A, which no name may hold,
//     so such a file is shown and can be named in no call.
//   - When the name does not exist as given, it is resolved component by
//     component: a component found exactly is kept, otherwise the first
//     entry of its directory (in byte order) that matches it ignoring ASCII
//     case is taken. The first component that matches nothing, and all after
//     it, are kept as given (so a new file can be created in a directory that
//     was itself found case-insensitively).
#pragma once

#include <string>

#include "os2def.h"


namespace os2 {

// Resolves `name` into `out`. Returns NO_ERROR, ERROR_INVALID_DRIVE (an
// unmapped drive), ERROR_PATH_NOT_FOUND (a drive's name whose ".." climbs
// above the drive's root), ERROR_INVALID_NAME (null or empty) or
// ERROR_FILENAME_EXCED_RANGE (longer than the system allows, as UTF-8).
__attribute__((visibility("default"))) APIRET host_path(const char* name, std::string& out);

// A name of the process code page as the host's UTF-8; ERROR_INVALID_NAME
// when its bytes are no text of the code page. Names of ASCII alone stay.
__attribute__((visibility("default"))) APIRET host_name(const char* name, std::string& out);

// A host name (UTF-8) as text of the process code page; a character the page
// lacks, and a byte that is no UTF-8, become 0x1A.
__attribute__((visibility("default"))) std::string codepage_name(const std::string& host);

// True when the name carries a directory part or a drive ("\", "/" or "X:").
__attribute__((visibility("default"))) bool has_directory_part(const char* name);

}  // namespace os2
