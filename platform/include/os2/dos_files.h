// File services: open, read, write, seek, close and delete files by their
// OS/2 names, with OS/2 return codes.
//
// Names go through the path layer (os2/paths.h): "\" and "/" both separate,
// drive letters map to directories, and a name not found as given is looked
// up case-insensitively.
//
// Handles 0, 1 and 2 are standard input, output and error. DosWrite on 1 and
// 2 goes through the C stdio streams stdout and stderr (fwrite), so text
// written with DosWrite and with printf comes out in program order; stdout
// keeps its buffering and is flushed by DosExit and at normal exit. DosRead
// on 0 reads the descriptor directly (whatever is available, as a pipe would
// deliver it). Every other handle is a file opened by DosOpen.
//
// Devices: a name "\DEV\NAME", or a bare name beginning with "$", names a
// device driver. Installed devices are listed in TOOLSET_DEVICES
// ("$SYLVO=/path/to/driver;$OTHER=/path", names compared without regard to
// case); DosOpen opens a listed device's file as it stands (never creating or
// truncating it), and an unlisted device is ERROR_FILE_NOT_FOUND.
#pragma once

#include "os2def.h"

// The device list variable.
#define DEVICE_MAP_VARIABLE "TOOLSET_DEVICES"

// fsOpenFlags: what to do when the file exists (low nibble) / is new (high nibble).
#define OPEN_ACTION_FAIL_IF_EXISTS 0x0000
#define OPEN_ACTION_OPEN_IF_EXISTS 0x0001
#define OPEN_ACTION_REPLACE_IF_EXISTS 0x0002
#define OPEN_ACTION_FAIL_IF_NEW 0x0000
#define OPEN_ACTION_CREATE_IF_NEW 0x0010

// fsOpenMode: access (bits 0-2), sharing (bits 4-6) and flags.
#define OPEN_ACCESS_READONLY 0x0000
#define OPEN_ACCESS_WRITEONLY 0x0001
#define OPEN_ACCESS_READWRITE 0x0002
#define OPEN_SHARE_DENYREADWRITE 0x0010
#define OPEN_SHARE_DENYWRITE 0x0020
#define OPEN_SHARE_DENYREAD 0x0030
#define OPEN_SHARE_DENYNONE 0x0040
#define OPEN_FLAGS_NOINHERIT 0x0080
#define OPEN_FLAGS_NO_LOCALITY 0x0000
#define OPEN_FLAGS_SEQUENTIAL 0x0100
#define OPEN_FLAGS_RANDOM 0x0200
#define OPEN_FLAGS_RANDOMSEQUENTIAL 0x0300
#define OPEN_FLAGS_NO_CACHE 0x1000
#define OPEN_FLAGS_FAIL_ON_ERROR 0x2000
#define OPEN_FLAGS_WRITE_THROUGH 0x4000
#define OPEN_FLAGS_DASD 0x8000

// *pulAction after a successful DosOpen.
#define FILE_EXISTED 0x0001
#define FILE_CREATED 0x0002
#define FILE_TRUNCATED 0x0003

// File attributes (ulAttribute of DosOpen). FILE_READONLY makes a created
// file read-only for later opens; the others are accepted and not kept.
#define FILE_NORMAL 0x0000
#define FILE_READONLY 0x0001
#define FILE_HIDDEN 0x0002
#define FILE_SYSTEM 0x0004
#define FILE_DIRECTORY 0x0010
#define FILE_ARCHIVED 0x0020

// DosSetFilePtr methods.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define HF_STDIN 0
#define HF_STDOUT 1
#define HF_STDERR 2

// Opens or creates a file. Returns NO_ERROR and fills *phf and *pulAction,
// or: ERROR_OPEN_FAILED when the action flags refuse (existing file with
// OPEN_ACTION_FAIL_IF_EXISTS, missing file with OPEN_ACTION_FAIL_IF_NEW),
// ERROR_PATH_NOT_FOUND when a directory of the name is missing,
// ERROR_ACCESS_DENIED, ERROR_TOO_MANY_OPEN_FILES (see DosSetRelMaxFH),
// ERROR_INVALID_PARAMETER for unknown action flags, ERROR_INVALID_ACCESS for
// an unknown access mode or replacing a file opened read-only,
// ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_DRIVE for an unmapped drive.
// A directory cannot be opened (ERROR_ACCESS_DENIED).
// cbFile is the initial size of a created or replaced file. peaop2 must be null.
// Sharing modes are accepted and not enforced.
OS2API APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                      ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2);

// Reads up to cb bytes; *pcbActual is 0 at the end of the file (NO_ERROR).
// A handle opened without read access: ERROR_ACCESS_DENIED.
OS2API APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cb, PULONG pcbActual);

// Writes cb bytes, retrying partial transfers. On a full disk returns
// ERROR_DISK_FULL with *pcbActual the bytes that did reach the file. A handle
// opened without write access: ERROR_ACCESS_DENIED.
OS2API APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cb, PULONG pcbActual);

OS2API APIRET DosClose(HFILE hFile);

// Deletes a file (not a directory: ERROR_ACCESS_DENIED).
OS2API APIRET DosDelete(PCSZ pszFile);

// Moves the file pointer; *pibActual receives the new position. A position
// before the start is ERROR_NEGATIVE_SEEK. pibActual may be null.
OS2API APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG pibActual);

// Changes the process's file-handle limit by *pcbReqCount (may be 0 or
// negative) and returns the new limit in *pcbCurMaxFH. A limit that cannot be
// raised further is ERROR_NOT_ENOUGH_MEMORY, with the current limit returned.
OS2API APIRET DosSetRelMaxFH(PLONG pcbReqCount, PULONG pcbCurMaxFH);

// ---- Directory searches and path information ----------------------------

// Packed FAT date and time of a directory entry, in local time.
typedef struct _FDATE {
  USHORT day : 5;    // 1..31
  USHORT month : 4;  // 1..12
  USHORT year : 7;   // years since 1980
} FDATE, *PFDATE;
typedef struct _FTIME {
  USHORT twosecs : 5;  // seconds / 2
  USHORT minutes : 6;
  USHORT hours : 5;
} FTIME, *PFTIME;

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

#define HDIR_SYSTEM 1
#define HDIR_CREATE ((HDIR)0xFFFFFFFFu)

// Information levels of DosFindFirst and DosQueryPathInfo.
#define FIL_STANDARD 1
#define FIL_QUERYFULLNAME 5  // DosQueryPathInfo only

// Attribute bits that an entry must carry, in the high byte of flAttribute.
#define MUST_HAVE_READONLY (FILE_READONLY << 8)
#define MUST_HAVE_HIDDEN (FILE_HIDDEN << 8)
#define MUST_HAVE_SYSTEM (FILE_SYSTEM << 8)
#define MUST_HAVE_DIRECTORY (FILE_DIRECTORY << 8)
#define MUST_HAVE_ARCHIVED (FILE_ARCHIVED << 8)

typedef ULONG HDIR;
typedef HDIR* PHDIR;

// One entry of a search, level FIL_STANDARD. Entries follow each other in
// the caller's buffer; oNextEntryOffset is the byte distance to the next one
// (0 on the last). An entry takes offsetof(achName) + cchName + 1 bytes,
// rounded up to 4.
typedef struct _FILEFINDBUF3 {
  ULONG oNextEntryOffset;
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
  UCHAR cchName;
  CHAR achName[CCHMAXPATHCOMP];
} FILEFINDBUF3, *PFILEFINDBUF3;

typedef struct _FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  ULONG cbFile;
  ULONG cbFileAlloc;
  ULONG attrFile;
} FILESTATUS3, *PFILESTATUS3;

// Starts a search for the entries of one directory that match the last
// component of pszFileSpec. Wildcards follow the OS/2 rules: "*" matches any
// run of characters, "?" one character other than "." (or none at the end of
// the name or before a "."), a "." in the pattern also matches the end of a
// name that has no further "." when only "*" and "?" follow it (so "*.*"
// matches every name); letters match ignoring ASCII case.
// Directories carry FILE_DIRECTORY; entries that are neither files nor
// directories (pipes, sockets, devices) carry FILE_SYSTEM; a file its owner
// cannot write carries FILE_READONLY. Entries come in
// byte order of their names, "." and ".." first. Normal files are always
// returned; hidden, system and directory entries only when flAttribute has
// their bit; MUST_HAVE_* bits must all be set on an entry.
//
// *phdir is HDIR_CREATE (a new handle is returned) or HDIR_SYSTEM (the
// process's one system handle, closing an earlier search on it). Up to
// *pcFileNames entries are written; *pcFileNames receives the count.
// Returns NO_ERROR, ERROR_NO_MORE_FILES (nothing matches; no handle is
// kept), ERROR_PATH_NOT_FOUND (the directory is missing),
// ERROR_BUFFER_OVERFLOW (not even one entry fits), ERROR_INVALID_PARAMETER,
// ERROR_INVALID_LEVEL (only FIL_STANDARD), ERROR_INVALID_DRIVE, or
// ERROR_FILENAME_EXCED_RANGE.
OS2API APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf, ULONG cbBuf,
                           PULONG pcFileNames, ULONG ulInfoLevel);

// The next entries of a search: NO_ERROR, ERROR_NO_MORE_FILES at the end
// (the handle stays open until DosFindClose), ERROR_INVALID_HANDLE,
// ERROR_BUFFER_OVERFLOW.
OS2API APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbBuf, PULONG pcFileNames);

OS2API APIRET DosFindClose(HDIR hDir);

// Status of a file or directory by name, level FIL_STANDARD: NO_ERROR,
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BUFFER_OVERFLOW (cbInfoBuf
// below sizeof(FILESTATUS3)), ERROR_INVALID_LEVEL, ERROR_INVALID_NAME and the
// path layer's codes.
// Level FIL_QUERYFULLNAME writes the name's full form instead, as text: the
// real path the path layer resolves it to, made absolute against the
// process's current directory, with "." and ".." folded away ("." gives the
// current directory itself). The file need not exist. A buffer too small for
// the text and its NUL: ERROR_BUFFER_OVERFLOW.
OS2API APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);

// ---- Copying, attributes, directories ------------------------------------
// A read-only file (FILE_READONLY, kept as the owner's write permission) is
// refused to DosOpen for writing, DosDelete, DosForceDelete and DosCopy onto
// it: ERROR_ACCESS_DENIED.

// DosCopy options.
#define DCPY_EXISTING 0x0001  // replace an existing target
#define DCPY_APPEND 0x0002    // append to an existing target
#define DCPY_FAILEAS 0x0004   // accepted (there are no extended attributes)

// Copies one file. The target is a file name, or an existing directory into
// which the file goes under its own name. The copy keeps the source's
// permissions (an executable stays executable) and is made beside the target
// and renamed over it, so a failed copy leaves an earlier target as it was.
// Writes count for the write faults of os2/seam.h. Returns NO_ERROR,
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND (source), ERROR_ACCESS_DENIED
// (the target exists without DCPY_EXISTING or DCPY_APPEND, is read-only, or
// the source is a directory), ERROR_DISK_FULL, ERROR_INVALID_PARAMETER and
// the path layer's codes.
OS2API APIRET DosCopy(PCSZ pszSource, PCSZ pszTarget, ULONG ulOptions);

// Deletes a file at once, without keeping it for recovery; otherwise as DosDelete.
OS2API APIRET DosForceDelete(PCSZ pszFile);

// Creates one directory: ERROR_ACCESS_DENIED when the name exists,
// ERROR_PATH_NOT_FOUND when its parent is missing. peaop2 must be null.
OS2API APIRET DosCreateDir(PCSZ pszDirName, PVOID peaop2);

// Removes an empty directory: ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED (not
// empty, or not a directory).
OS2API APIRET DosDeleteDir(PCSZ pszDirName);

// DosSetPathInfo options.
#define DSPI_WRTTHRU 0x0010

// Sets a file's or directory's status, level FIL_STANDARD: the attributes
// (FILE_READONLY is kept; FILE_ARCHIVED, FILE_HIDDEN and FILE_SYSTEM are
// accepted and not kept; FILE_DIRECTORY may not be set this way) and, where
// its date is non-zero, the last-write time. NO_ERROR, ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_INVALID_LEVEL, ERROR_INVALID_PARAMETER,
// ERROR_BUFFER_OVERFLOW (cbInfoBuf too small).
OS2API APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf, ULONG flOptions);

// ---- Current drive and directory ----------------------------------------
//
// Drives are numbered 1 = A: to 26 = Z:. A drive exists when the path layer
// maps it (TOOLSET_DRIVE_<X> names its directory). The process's current
// directory is the real one of the Linux process, so relative names resolve
// against it. The current drive is the drive last made current with
// DosSetDefaultDisk while the process's directory stays inside it; otherwise
// the mapped drive whose directory holds the process's directory (the
// deepest mapping), and C: when none does. Every other drive keeps a current
// directory of its own (its root at first), which drive-relative names
// ("Q:sub\f.c") start from.

// The current directory of drive `disknum` (0: the current drive), as its
// path from the drive's root without the drive letter and without leading
// "\" ("" at the root, "SRC\INC" below it, real case). On entry *pcbBuf is
// the size of pBuf; when the text and its NUL do not fit, the call returns
// ERROR_BUFFER_OVERFLOW and sets *pcbBuf to the size needed. Also:
// ERROR_INVALID_DRIVE (above 26 or unmapped), ERROR_PATH_NOT_FOUND (the
// process's directory lies outside the current drive's directory),
// ERROR_INVALID_PARAMETER (pcbBuf null, or pBuf null for a fitting size).
OS2API APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf);

// Makes a directory current. Without a drive letter, or on the current
// drive, this changes the process's directory; on another drive it sets
// that drive's current directory only. Returns NO_ERROR,
// ERROR_PATH_NOT_FOUND (missing, not a directory, or outside its drive),
// ERROR_ACCESS_DENIED, ERROR_INVALID_DRIVE, ERROR_FILENAME_EXCED_RANGE or
// ERROR_INVALID_PARAMETER (null).
OS2API APIRET DosSetCurrentDir(PCSZ pszDir);

// The current drive (1 = A:) and the logical drive map: bit 0 for A: up to
// bit 25 for Z:, set for each mapped drive. ERROR_INVALID_PARAMETER when a
// pointer is null.
OS2API APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical);

// Makes drive `disknum` (1 = A:) current: the process's directory becomes
// that drive's current directory (its root when that directory is gone).
// ERROR_INVALID_DRIVE for 0, above 26, or an unmapped drive.
OS2API APIRET DosSetDefaultDisk(ULONG disknum);

// ---- Replacing a file (toolset extension) ----
// Renames pszSource over pszTarget in one step; an existing target's
// permission bits pass to the source first. ERROR_ACCESS_DENIED when either
// is a directory or the target is read-only; the target is untouched on any
// failure.
OS2API APIRET DosReplaceFile(PCSZ pszSource, PCSZ pszTarget);

// ---- The file a name stands for (toolset extension) ----
// Copies into pBuf the full name of the existing file or directory that
// pszName names, every symbolic link on the way followed (a file replaced
// through DosReplaceFile under that name keeps the links to it).
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it does not exist (a link
// to nothing included), ERROR_BUFFER_OVERFLOW when cbBuf is too small.
OS2API APIRET DosQueryRealName(PCSZ pszName, PBYTE pBuf, ULONG cbBuf);
