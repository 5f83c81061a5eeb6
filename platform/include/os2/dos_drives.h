// Drives: the file system attached to a drive and its free space, and the
// boot drive.
//
// A drive letter X exists when TOOLSET_DRIVE_X maps it (os2/paths.h). Its
// kind and free space are settings, so that tests can lay out a machine:
//   TOOLSET_REMOTE_DRIVES=EF   the drives attached to a network file system
//                              ("LAN"); every other drive is local ("HPFS")
//   TOOLSET_FREE_X=bytes       the free space of drive X; without it the free
//                              space of the directory the drive maps to
//   TOOLSET_BOOT_DRIVE=X       the boot drive (QSV_BOOT_DRIVE), C when unset
#pragma once

#include "os2def.h"

// DosQueryFSAttach levels and drive types.
#define FSAIL_QUERYNAME 1
#define FSAIL_DEVNUMBER 2
#define FSAIL_DRVNUMBER 3
#define FSAT_CHARDEV 1
#define FSAT_PSEUDODEV 2
#define FSAT_LOCALDRV 3
#define FSAT_REMOTEDRV 4

#define ERROR_NOT_READY 21

// What DosQueryFSAttach writes: the type, then three counted NUL-terminated
// texts one after the other starting at szName: the device name ("E:"), the
// file-system driver's name and its attach data (empty here). The lengths
// exclude the NULs.
typedef struct _FSQBUFFER2 {
  USHORT iType;
  USHORT cbName;
  USHORT cbFSDName;
  USHORT cbFSAData;
  UCHAR szName[1];
} FSQBUFFER2, *PFSQBUFFER2;

// Level FSAIL_QUERYNAME with a device name "X:" (ulOrdinal ignored). *pcbBuffLength
// is the buffer's size and receives the bytes written. NO_ERROR,
// ERROR_INVALID_DRIVE (an unmapped drive), ERROR_BUFFER_OVERFLOW,
// ERROR_INVALID_LEVEL, ERROR_INVALID_PARAMETER.
OS2API APIRET DosQueryFSAttach(PCSZ pszDeviceName, ULONG ulOrdinal, ULONG ulFSAInfoLevel, PFSQBUFFER2 pfsqb,
                               PULONG pcbBuffLength);

// DosQueryFSInfo levels.
#define FSIL_ALLOC 1
#define FSIL_VOLSER 2

// Level FSIL_ALLOC: free bytes = cUnitAvail * cSectorUnit * cbSector.
typedef struct _FSALLOCATE {
  ULONG idFileSystem;
  ULONG cSectorUnit;
  ULONG cUnit;
  ULONG cUnitAvail;
  USHORT cbSector;
} FSALLOCATE, *PFSALLOCATE;

// ulDrive: 1 = A, 2 = B, ...; 0 the current drive. Counts above 32 bits are
// clamped. NO_ERROR, ERROR_INVALID_DRIVE, ERROR_NOT_READY (the mapped
// directory is missing), ERROR_BUFFER_OVERFLOW, ERROR_INVALID_LEVEL.
OS2API APIRET DosQueryFSInfo(ULONG ulDrive, ULONG ulInfoLevel, PVOID pBuf, ULONG cbBuf);
